/*
 * Builds the send effects of an instrument from its settings and checks both their state and the
 * sound they give. Each test fills in the settings, calls updateSendEffects to bring the effects
 * in line with them, then fetches an effect by index with instrumentSendEffect to inspect it or to
 * run blocks through it. That order matters: settings have no effect on a send until the next
 * update, and an effect exists only after an update that was allowed to allocate. Effects keep
 * their run state between updates, which several tests rely on by comparing against a second,
 * independently built effect.
 */
#include "Engine/Effects/Sends/DelayEffect.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"
#include "Engine/Effects/Sends/PhaserEffect.h"
#include "Engine/Effects/Sends/ReverbEffect.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"

#include "support/FakeSampleMemory.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

class InstrumentSendsTest : public ::testing::Test {
protected:
    // The filter sample rate is stored outside the fixture, so it is set before and after each
    // test to keep one test's rate from reaching the next.
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    void switchAllOn()
    {
        mInstrument.delay.on = mInstrument.chorus.on = mInstrument.flanger.on = 1;
        mInstrument.phaser.on = mInstrument.reverb.on = 1;
    }

    // One block through send k as the render runs it, fed from a scratch
    // bus into an output pair.
    std::vector<float> runSend(int k, const std::vector<float>& input)
    {
        // The result is used without a null check, so the send must already have been built by an
        // update with EffectUpdate::Allocate.
        SendEffectBase* send = instrumentSendEffect(mInstrument, k);
        // The block takes writable pointers, so both channels get their own copy and the caller's
        // input stays intact for the next send.
        std::vector<float> in = input, right = input;
        std::vector<float> outLeft(input.size(), 0.0f), outRight(input.size(), 0.0f);
        send->setSendLevel(1.0f);
        send->process(SendBlock{in.data(), right.data(), outLeft.data(), outRight.data(),
                                static_cast<int32_t>(input.size())});
        return outLeft;
    }

    // Declared first so that it is destroyed last: the instrument and its effects go away while
    // the fake memory is still in place.
    FakeSampleMemoryScope mMemory;
    // No engine: replaced effects are freed at once, settings applied at once.
    ModelServices mServices;
    Instrument mInstrument;
};

} // namespace

TEST_F(InstrumentSendsTest, SendsAppearWhenSwitchedOnAndAllowedToAllocate)
{
    switchAllOn();
    // The result is a mask with one bit for each send that is switched on but could not be built.
    // In place, none of the five may be created, so all five bits are set: 1 + 2 + 4 + 8 + 16 =
    // 0x1f.
    EXPECT_EQ(updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::InPlace), 0x1fu);
    for (int k = 0; k < kNumSendEffects; ++k) {
        EXPECT_EQ(instrumentSendEffect(mInstrument, k), nullptr) << k;
    }
    EXPECT_EQ(updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate), 0u);
    for (int k = 0; k < kNumSendEffects; ++k) {
        SendEffectBase* send = instrumentSendEffect(mInstrument, k);
        ASSERT_NE(send, nullptr) << k;
        EXPECT_TRUE(send->mEnabled);
        EXPECT_EQ(send->mSampleRate, 44100.0f);
        ASSERT_NE(send->mScratchLeft, nullptr);
        ASSERT_NE(send->mScratchRight, nullptr);
        EXPECT_EQ(send->mScratch[0].frames(), kSendBlockFrames);
    }
    // The other tests cast by index with static_cast, which is only valid while each index holds
    // exactly this type.
    EXPECT_TRUE(dynamic_cast<DelayEffect*>(instrumentSendEffect(mInstrument, kSendDelay)));
    EXPECT_TRUE(dynamic_cast<ChorusEffect*>(instrumentSendEffect(mInstrument, kSendChorus)));
    EXPECT_TRUE(dynamic_cast<FlangerEffect*>(instrumentSendEffect(mInstrument, kSendFlanger)));
    EXPECT_TRUE(dynamic_cast<PhaserEffect*>(instrumentSendEffect(mInstrument, kSendPhaser)));
    EXPECT_TRUE(dynamic_cast<ReverbEffect*>(instrumentSendEffect(mInstrument, kSendReverb)));
    // The reverb's return is three times the setting.
    EXPECT_EQ(instrumentSendEffect(mInstrument, kSendReverb)->mReturnLevel, 3.0f);
}

TEST_F(InstrumentSendsTest, AFailedAllocationIsReportedNotHidden)
{
    mInstrument.reverb.on = 1;
    // Zero makes the very first allocation fail; -1 further down lifts the limit again. The failed
    // update must leave a null effect and its bit set, so that a later update can simply try
    // again.
    mMemory.system.failAllocationsAfter = 0;
    EXPECT_EQ(updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate), kSendMissingReverb);
    EXPECT_EQ(instrumentSendEffect(mInstrument, kSendReverb), nullptr);
    mMemory.system.failAllocationsAfter = -1;
    EXPECT_EQ(updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate), 0u);
    EXPECT_NE(instrumentSendEffect(mInstrument, kSendReverb), nullptr);
}

TEST_F(InstrumentSendsTest, SwitchingOffKeepsTheTail)
{
    mInstrument.delay.on = 1;
    // 10 ms at 44100 Hz are 441 frames, longer than one block of 256, so the echo is still inside
    // the delay line when the send is switched off.
    mInstrument.delay.time = 10.0f;
    mInstrument.delay.feedback = 1.0f;
    mInstrument.delay.damping = 0.0f;
    mInstrument.delay.panning = 0.0f;
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    std::vector<float> impulse(256, 0.0f);
    impulse[0] = 1.0f;
    runSend(kSendDelay, impulse);
    mInstrument.delay.on = 0;
    // Even an update that may allocate must not free or clear the effect here; it only drops the
    // enabled flag.
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    EXPECT_FALSE(instrumentSendEffect(mInstrument, kSendDelay)->mEnabled);
    mInstrument.delay.on = 1;
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    // Silence goes in, so whatever comes out was stored before the send was switched off.
    const std::vector<float> out = runSend(kSendDelay, std::vector<float>(256, 0.0f));
    // Counted from the impulse, frame 442 is index 442 - 256 = 186 of the second block, one frame
    // after the 441 of the delay time. A feedback setting of 1.0 is expected to return the echo at
    // 0.98, not at full level.
    EXPECT_NEAR(out[442 - 256], 0.98f, 1e-6);
}

TEST_F(InstrumentSendsTest, AnUnchangedUpdateIsInaudible)
{
    switchAllOn();
    mInstrument.chorus.speed = 2.0f;
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    Instrument reference;
    // Only the settings are copied; the reference gets its own effects from its own update, so the
    // two share no run state.
    reference.delay = mInstrument.delay;
    reference.chorus = mInstrument.chorus;
    reference.flanger = mInstrument.flanger;
    reference.phaser = mInstrument.phaser;
    reference.reverb = mInstrument.reverb;
    updateSendEffects(mServices, reference, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    const std::vector<float> noise = sig::whiteNoise(512, 12, 0.5f);
    for (int block = 0; block < 8; ++block) {
        // An update between every block of one instrument only.
        updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
        for (int k = 0; k < kNumSendEffects; ++k) {
            const std::vector<float> a = runSend(k, noise);
            SendEffectBase* send = instrumentSendEffect(reference, k);
            // The reference runs without setSendLevel, so the match also depends on a new send
            // starting at the level runSend sets, 1.0.
            std::vector<float> in = noise, right = noise, outLeft(512, 0.0f), outRight(512, 0.0f);
            send->process(SendBlock{in.data(), right.data(), outLeft.data(), outRight.data(), 512});
            for (int i = 0; i < 512; ++i) {
                ASSERT_NEAR(a[i], outLeft[i], 1e-5) << "send " << k << " block " << block << " frame " << i;
            }
        }
    }
}

// The instrument's delay is built without clearing its line itself: it
// must still start from silence and echo exactly as a delay made and
// cleared on its own, also after another instrument's delay has run.
TEST_F(InstrumentSendsTest, ABuiltDelayStartsSilentAndEchoesLikeOneClearedByHand)
{
    const std::vector<float> noise = sig::whiteNoise(kSendBlockFrames, 5, 0.5f);
    // The first round's instrument is gone before the second is built, so the second delay may get
    // memory that still holds the first one's noise.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Instrument instrument;
        instrument.delay.on = 1;
        instrument.delay.time = 20.0f;
        instrument.delay.feedback = 0.7f;
        instrument.delay.panning = 0.3f;
        ASSERT_EQ(updateSendEffects(mServices, instrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate), 0u);
        auto reference = std::make_unique<DelayEffect>();
        // The rate has to be set before the settings, because applySettings turns the delay time
        // into frames: 20 ms at 44100 Hz are 882.
        reference->setSampleRate(44100.0f);
        reference->setReturnLevel(instrument.delay.returnLevel);
        reference->applySettings(instrument.delay, 120.0f);
        reference->mEnabled = 1;
        reference->setSendLevel(1.0f);
        auto* built = static_cast<DelayEffect*>(instrumentSendEffect(instrument, kSendDelay));
        ASSERT_NE(built, nullptr);
        built->setSendLevel(1.0f);
        for (int block = 0; block < 6; ++block) {
            std::vector<float> a = noise, b = noise, aRight = noise, bRight = noise;
            std::vector<float> aOut(kSendBlockFrames), aOutRight(kSendBlockFrames), bOut(kSendBlockFrames),
                bOutRight(kSendBlockFrames);
            built->process(SendBlock{a.data(), aRight.data(), aOut.data(), aOutRight.data(), kSendBlockFrames});
            reference->process(SendBlock{b.data(), bRight.data(), bOut.data(), bOutRight.data(), kSendBlockFrames});
            // Compared for exact equality: both delays do the same arithmetic, so any difference
            // means leftover content or a different setup.
            ASSERT_EQ(aOut, bOut) << "block " << block;
            ASSERT_EQ(aOutRight, bOutRight) << "block " << block;
        }
    }
}

TEST_F(InstrumentSendsTest, TempoSyncedTimesAndRates)
{
    mInstrument.delay.on = 1;
    mInstrument.delay.time = 1.0f; // one note length
    mInstrument.delay.noteValue_time.sync = true;
    mInstrument.delay.noteValue_time.length = 1.0f; // a quarter note
    mInstrument.phaser.on = 1;
    mInstrument.phaser.speed = 1.0f;
    mInstrument.phaser.noteValue_speed.sync = true;
    mInstrument.phaser.noteValue_speed.length = 4.0f; // one cycle per whole note
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    auto* delay = static_cast<DelayEffect*>(instrumentSendEffect(mInstrument, kSendDelay));
    // With sync on, time counts note lengths instead of milliseconds: a quarter note at 120 beats
    // per minute lasts 0.5 s, or 22050 frames.
    EXPECT_EQ(delay->delayFrames(), 22050);
    auto* phaser = static_cast<PhaserEffect*>(instrumentSendEffect(mInstrument, kSendPhaser));
    // Four quarter notes last 2 s at this tempo, so the rate is 0.5 Hz, and the oscillator's step
    // is 2 sin(pi * rate / sample rate).
    EXPECT_NEAR(phaser->mLfos[0].k, 2.0 * std::sin(kPi * 0.5 / 44100.0), 1e-9);
    // A new tempo reaches the sends at the next update.
    updateSendEffects(mServices, mInstrument, 44100.0f, 60.0f, kSendBlockFrames, EffectUpdate::InPlace);
    // At 60 beats per minute the quarter note lasts a full second. The effect already exists, so
    // an in-place update is enough.
    EXPECT_EQ(delay->delayFrames(), 44100);
}

TEST_F(InstrumentSendsTest, RateChangeReachesLengthsAtTheNextUpdate)
{
    mInstrument.delay.on = 1;
    mInstrument.delay.time = 100.0f;
    mInstrument.reverb.on = 1;
    updateSendEffects(mServices, mInstrument, 44100.0f, 120.0f, kSendBlockFrames, EffectUpdate::Allocate);
    ASSERT_NE(mInstrument.addGroup(-1, 44100.0f, 120.0f), nullptr);
    auto* delay = static_cast<DelayEffect*>(instrumentSendEffect(mInstrument, kSendDelay));
    // This changes the stored rate of the sends and groups at once, but not the delay's length:
    // 100 ms stays at 4410 frames until the next update recomputes it as 4800.
    setInstrumentSampleRate(mInstrument, 48000.0f);
    EXPECT_EQ(delay->mSampleRate, 48000.0f);
    EXPECT_EQ(delay->delayFrames(), 4410);
    EXPECT_EQ(mInstrument.group(0)->sampleRate, 48000.0f);
    updateSendEffects(mServices, mInstrument, 48000.0f, 120.0f, kSendBlockFrames, EffectUpdate::InPlace);
    EXPECT_EQ(delay->delayFrames(), 4800);
}
