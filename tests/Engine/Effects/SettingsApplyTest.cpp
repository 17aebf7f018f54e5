/*
 * Checks how stored settings reach the filter modules and insert effects: applyTo() takes a
 * settings struct and a target, after which the tests read the target's fields or run audio
 * through it. Filter settings go straight to a module held in a ModuleBox, or through a
 * FilterEffect that creates, keeps or parks its module to suit the type. Where a derived value
 * depends on the sample rate, such as the lofi hold length or the compressor's release, the rate
 * is set before applyTo(). The last two tests send NaN, infinities and extreme numbers down the
 * same path and ask for finite, bounded output.
 */
#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// storeFilterSampleRate() takes no module, so the rate it keeps outlives a single test. Storing
// 44100 both before and after stops a rate left by one test from reaching the next.
class SettingsApplyTest : public ::testing::Test {
protected:
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }
};

// reset() runs first so that the values below stand over whatever it sets. Order 2 and bypass 1
// are picked to be recognisable in the module: an order still at 0 means the settings never
// arrived.
FilterSettings filterOfType(int32_t type)
{
    FilterSettings s;
    s.reset(type);
    s.cutoff = 0.6f;
    s.resonance = 0.3f;
    s.executionOrder = 2;
    s.bypass = 1;
    return s;
}

// Processes in place, so the caller's vectors hold the output afterwards. The frame count comes
// from the left side alone; the right vector must be at least as long.
void run(InsertEffect& e, std::vector<float>& left, std::vector<float>& right)
{
    e.process(AudioBlock{left.data(), right.data(), static_cast<int32_t>(left.size())});
}

} // namespace

// Settings are ignored by a module of another kind, so a wrong answer from
// moduleKindForFilterType() would show up here as an execution order that is not 2.
TEST_F(SettingsApplyTest, FilterSettingsReachEveryKind)
{
    for (int32_t type = 1; type <= 18; ++type) {
        const FilterSettings s = filterOfType(type);
        ModuleBox box(moduleKindForFilterType(type));
        applyTo(s, *box);
        EXPECT_EQ(box->mExecutionOrder, 2) << type;
        EXPECT_EQ(box->mBypass, 1) << type;
        // Types 1 to 15 take the cutoff as their current one. The equalisers, 17 and 18, are set
        // through their bands instead.
        if (type < 15 || type == 15) {
            EXPECT_EQ(box->mCurrentCutoff, 0.6f) << type;
        }
        // Up to type 14 the target moves together with the current cutoff, so the module has
        // nothing left to glide towards after the settings are applied.
        if (type < 15) {
            EXPECT_EQ(box->mTargetCutoff, 0.6f) << type;
        }
        // The module filters a sine to something finite and not silent.
        std::vector<float> x = sig::sine(2048, 1000.0, 44100.0, 0.3f);
        // A null right pointer makes this a mono block.
        box->process(AudioBlock{x.data(), nullptr, 2048});
        EXPECT_TRUE(sig::allFinite(x)) << type;
        // Only the second half of the 2048 frames is measured, so a start-up transient cannot pass
        // for a signal that the filter lets through.
        EXPECT_GT(sig::peakAbs(x.data() + 1024, 1024), 1e-4) << type;
    }
}

// Type 6 belongs to the four-pole low-pass, so the two-pole module here must ignore all of it. The
// cutoff stays at 0.2 instead of 0.6 and the order at 0 instead of 2.
TEST_F(SettingsApplyTest, FilterSettingsLeaveAModuleOfAnotherKindAlone)
{
    ModuleBox box(kKindLp2Pole);
    box->updateCoefficients(0.2f, 0.1f);
    applyTo(filterOfType(6), *box);
    EXPECT_EQ(box->mCurrentCutoff, 0.2f);
    EXPECT_EQ(box->mExecutionOrder, 0);
}

TEST_F(SettingsApplyTest, EqualiserBandsBeyondTheTypeStayAsTheyWere)
{
    FilterSettings s = filterOfType(kFilterEq2Band);
    // A band is given as position, bandwidth and gain. The third band is filled although the type
    // has two, to show that it is not copied.
    s.bands[0] = {400.0f, 1.0f, 2.0f};
    s.bands[1] = {3000.0f, 0.7f, 0.5f};
    s.bands[2] = {9000.0f, 2.0f, 3.0f};
    ModuleBox box(kKindEq3Band);
    auto& eq = box.as<EqualiserFilter>();
    eq.setBand(2, 100.0f, 1.0f, 1.0f);
    // Reads back what setBand() stored rather than assuming 100, so the last check compares the
    // field with itself before and after.
    const float before = eq.mBands[2].position;
    // Type 17 on a kind-31 module: another kind, nothing happens.
    applyTo(s, eq);
    EXPECT_EQ(eq.mBands[0].gain, 0.0f);
    ModuleBox two(kKindEq2Band);
    auto& eq2 = two.as<EqualiserFilter>();
    applyTo(s, eq2);
    EXPECT_EQ(eq2.mBands[0].gain, 2.0f);
    EXPECT_EQ(eq2.mBands[1].bandWidth, 0.7f);
    // The two-band filter has a third slot in mBands as well; its gain stays 0 although the
    // settings hold 3 there.
    EXPECT_EQ(eq2.mBands[2].gain, 0.0f);
    EXPECT_EQ(eq.mBands[2].position, before);
}

// updateCoefficients() works out the hold period from the factor in force at that moment, so the
// factor has to be set before the cutoff. In the other order the first check would see the period
// of the earlier factor.
TEST_F(SettingsApplyTest, SampleAndHoldTakesItsHoldFactorFirst)
{
    FilterSettings s = filterOfType(14);
    s.cutoff = 0.5f;
    s.resonance = 0.0f;
    ModuleBox box(kKindSampleAndHold);
    auto& f = box.as<SampleAndHoldFilter>();
    // For this type the hold factor travels in spare. One corner period at cutoff 0.5 is a little
    // over 36.75 frames, so a factor of 4 gives 147 and a factor of 1 is cut down to 36.
    s.spare = 4.0f;
    applyTo(s, f);
    EXPECT_EQ(f.mHoldPeriod, 147u);
    // No factor in the settings (no patch element carries it): one period.
    s.spare = 0.0f;
    applyTo(s, f);
    EXPECT_EQ(f.mHoldPeriod, 36u);
}

// Module b first takes a quite different set, then the same one as a. A field that applyTo()
// skipped, or that was computed from an older value, would leave b different from a.
TEST_F(SettingsApplyTest, VersatileEndStateDoesNotDependOnWhatCameBefore)
{
    FilterSettings s = filterOfType(15);
    s.shiftB = 0.3f;
    s.shiftC = 0.1f;
    s.resB = 0.8f;
    s.resC = 0.2f;
    s.typeA = 0.1f;
    s.typeB = 0.6f;
    s.typeC = 1.0f;
    s.bypA = 1.0f;
    s.bypB = 0.4f;
    s.bypC = 0.7f;
    s.gain = 0.8f;
    ModuleBox a(kKindVersatile), b(kKindVersatile);
    FilterSettings other = filterOfType(15);
    other.cutoff = 0.95f;
    other.shiftB = 1.0f;
    other.resB = 0.0f;
    other.bypB = 1.0f;
    applyTo(other, *b);
    applyTo(s, *a);
    applyTo(s, *b);
    // Same curve, same sound.
    std::vector<float> curveA(32), curveB(32);
    // The comparisons are exact, not within a tolerance. No audio has run through either module
    // yet, so both start the noise with equal histories and any difference comes from the
    // parameters.
    a->computeResponse(curveA.data(), 32);
    b->computeResponse(curveB.data(), 32);
    EXPECT_EQ(curveA, curveB);
    std::vector<float> xa = sig::whiteNoise(256, 9), xb = xa;
    a->process(AudioBlock{xa.data(), nullptr, 256});
    b->process(AudioBlock{xb.data(), nullptr, 256});
    EXPECT_EQ(xa, xb);
}

TEST_F(SettingsApplyTest, FilterBlockManagesTheModuleOfItsType)
{
    FilterEffect effect;
    // The effect's rate is set before there is a module; the check on mSampleRate below shows that
    // a module made later still receives 48000.
    effect.setSampleRate(48000.0f);
    FilterEffectSettings block;
    block.executionOrder = 3;
    block.outLevel = 0.7f;
    block.filter.reset(kFilterEq2Band);
    ASSERT_TRUE(applyTo(block, effect));
    EXPECT_EQ(effect.mExecutionOrder, 3);
    EXPECT_EQ(effect.mOutLevel, 0.7f);
    ASSERT_NE(effect.module(), nullptr);
    EXPECT_EQ(effect.module()->mKind, kKindEq2Band);
    // The block and the filter inside it each have an execution order: the effect takes the
    // block's 3, the module takes the filter's own.
    EXPECT_EQ(effect.module()->mExecutionOrder, block.filter.executionOrder);
    EXPECT_FLOAT_EQ(static_cast<EqualiserFilter*>(effect.module())->mSampleRate, 48000.0f);

    // 17 -> 18: a new module, the old one waits in the spare block.
    block.filter.type = kFilterEq3Band;
    ASSERT_TRUE(applyTo(block, effect));
    EXPECT_EQ(effect.module()->mKind, kKindEq3Band);
    EXPECT_EQ(effect.mSpareBlock.module()->mKind, kKindEq2Band);

    // Type none with a positive order: out of the chain, no module.
    block.filter.type = kFilterNone;
    ASSERT_TRUE(applyTo(block, effect));
    EXPECT_EQ(effect.mExecutionOrder, 0);
    EXPECT_EQ(effect.module(), nullptr);
    // The spare block holds the module that was removed last: the three-band equaliser has taken
    // the place of the two-band one.
    EXPECT_EQ(effect.mSpareBlock.module()->mKind, kKindEq3Band);

    // Order 0 or less: the head only; the module keeps its parameters.
    block.filter.type = 3;
    block.executionOrder = 2;
    ASSERT_TRUE(applyTo(block, effect));
    // Sets the cutoff behind the settings' back, so that 0.1 can only survive if the next
    // applyTo() leaves the module alone.
    effect.module()->updateCoefficients(0.1f, 0.0f);
    block.executionOrder = 0;
    block.outLevel = 0.2f;
    block.filter.cutoff = 0.9f;
    // With order 0 the call still succeeds and copies the output level, but the cutoff of 0.9 does
    // not reach the module.
    ASSERT_TRUE(applyTo(block, effect));
    EXPECT_EQ(effect.mOutLevel, 0.2f);
    EXPECT_EQ(effect.module()->mCurrentCutoff, 0.1f);
}

// Changing a parameter while a note sounds must not restart the filter. The same module object
// stays in place and its past output y1 is unchanged, while the new cutoff takes effect without
// another block being processed.
TEST_F(SettingsApplyTest, FilterBlockKeepsHistoriesWhileTheTypeStays)
{
    FilterEffect effect;
    effect.setSampleRate(44100.0f);
    FilterEffectSettings block;
    block.executionOrder = 1;
    block.filter.reset(3);
    applyTo(block, effect);
    DspModule* module = effect.module();
    std::vector<float> x = sig::constant(64, 0.5f);
    module->process(AudioBlock{x.data(), nullptr, 64});
    const float y1 = static_cast<Lp2PoleFilter*>(module)->mHistory[0].y1;
    block.filter.cutoff = 0.8f;
    applyTo(block, effect);
    EXPECT_EQ(effect.module(), module);
    EXPECT_EQ(static_cast<Lp2PoleFilter*>(module)->mHistory[0].y1, y1);
    EXPECT_EQ(module->mCurrentCutoff, 0.8f);
}

// InPlace forbids the change of module that type 6 needs. applyTo() reports this with false and
// leaves the two-pole filter working, so the caller has to apply the same block again with
// Allocate to finish the change.
TEST_F(SettingsApplyTest, FilterBlockWithoutAllocationKeepsTheOldModule)
{
    FilterEffect effect;
    effect.setSampleRate(44100.0f);
    FilterEffectSettings block;
    block.executionOrder = 1;
    block.filter.reset(3);
    applyTo(block, effect);
    block.filter.type = 6;
    EXPECT_FALSE(applyTo(block, effect, EffectUpdate::InPlace)) << "the change of module is left undone";
    EXPECT_EQ(effect.module()->mKind, kKindLp2Pole);
    applyTo(block, effect, EffectUpdate::Allocate);
    EXPECT_EQ(effect.module()->mKind, kKindLp4Pole);
}

// A rejected value is stored in the effect as 0, and the fields derived from it are left
// untouched. Bits of 16 and 0.5 and rates of 0.5 and 15500 are rejected, as is NaN.
TEST_F(SettingsApplyTest, LofiSettingsAreValidated)
{
    struct Case {
        float bits, downSample;
        float effectBits, effectDownSample;
        bool keepsLevels;
    } cases[] = {
        {4.0f, 11025.0f, 4.0f, 11025.0f, false}, {16.0f, 0.5f, 0.0f, 0.0f, true},
        {0.5f, 15500.0f, 0.0f, 0.0f, true},      {std::nanf(""), std::nanf(""), 0.0f, 0.0f, true},
    };
    for (const auto& c : cases) {
        LofiEffect lofi;
        lofi.setSampleRate(44100.0f);
        // 123 and 77 are marks that the accepted case would not produce, so finding them again
        // proves that nothing was derived.
        lofi.mLevels = 123.0f;
        lofi.mHoldLength = 77;
        LofiSettings s;
        s.executionOrder = 1;
        s.bits = c.bits;
        s.downSample = c.downSample;
        applyTo(s, lofi);
        EXPECT_EQ(lofi.mBits, c.effectBits) << c.bits;
        EXPECT_EQ(lofi.mDownSample, c.effectDownSample) << c.downSample;
        if (c.keepsLevels) {
            EXPECT_EQ(lofi.mLevels, 123.0f);
            EXPECT_EQ(lofi.mHoldLength, 77);
        } else {
            // 4 bits give 2^4 = 16 levels, and 44100 / 11025 = 4 frames per held value. The
            // counter starts at the full length.
            EXPECT_EQ(lofi.mLevels, 16.0f);
            EXPECT_EQ(lofi.mHoldLength, 4);
            EXPECT_EQ(lofi.mHoldCounter, 4);
        }
    }
    // A target rate above the sample rate: every frame is taken.
    LofiEffect lofi;
    lofi.setSampleRate(8000.0f);
    LofiSettings s;
    s.downSample = 12000.0f;
    applyTo(s, lofi);
    EXPECT_EQ(lofi.mHoldLength, 0);
    // Noise colour beyond 1 cannot push the noise filter past its pole.
    s.noiseColor = 3.0f;
    applyTo(s, lofi);
    // 3 and -1 end on the same coefficient, 0.1.
    EXPECT_NEAR(lofi.mNoiseCoefficient, 0.1f, 1e-7);
    s.noiseColor = -1.0f;
    applyTo(s, lofi);
    EXPECT_NEAR(lofi.mNoiseCoefficient, 0.1f, 1e-7);
}

TEST_F(SettingsApplyTest, CompressorCoefficients)
{
    CompressorEffect c;
    c.setSampleRate(44100.0f);
    CompressorSettings s;
    s.attack = 0.0f;
    s.release = 300.0f;
    s.model = 0;
    applyTo(s, c);
    // An attack of 0 still gives a usable coefficient, 0.625.
    EXPECT_DOUBLE_EQ(c.mAttackCoefficient, 0.625);
    // The release is in milliseconds: 300 ms at 44100 Hz is 13230 frames, and the coefficient
    // multiplied by itself that many times comes to one third.
    EXPECT_NEAR(c.mReleaseCoefficient, std::pow(1.0 / 3.0, 1.0 / 13230.0), 1e-12);
    EXPECT_NEAR(c.mClassicMinGain, std::pow(0.125, 0.75), 1e-6);

    s.model = 1;
    s.threshold = 0.0f;
    s.attack = 0.0f;
    applyTo(s, c);
    EXPECT_TRUE(std::isfinite(c.mEnhancedInputGain));
    EXPECT_GT(c.mEnhancedInputGain, 0.0f);
    // Threshold 0 does not lead to a division by zero because 0.13 + 0.25 stays in the divisor: 1
    // / 0.38 - 0.884 is about 1.748, and divided by 0.0004 about 4369.
    EXPECT_NEAR(c.mEnhancedInputGain, (1.0f / (0.13f + 0.25f) - 0.884f) / 0.0004f, 1.0f);

    // Another model: threshold, model and link only.
    CompressorEffect d;
    d.setSampleRate(44100.0f);
    // Taken after setSampleRate(), so the last check shows that applyTo() did not recompute the
    // attack for model 2.
    const double attack = d.mAttackCoefficient;
    s.model = 2;
    s.threshold = 0.3f;
    s.stereoLink = 0;
    applyTo(s, d);
    EXPECT_EQ(d.mThreshold, 0.3f);
    EXPECT_EQ(d.mModel, 2);
    EXPECT_EQ(d.mStereoLink, 0);
    EXPECT_EQ(d.mAttackCoefficient, attack);
}

TEST_F(SettingsApplyTest, DistortionAndStereoSettings)
{
    DistortionEffect d;
    d.setSampleRate(44100.0f);
    DistortionSettings s;
    s.damping = 0.5f;
    applyTo(s, d);
    const FirstOrderSection damped = d.mLowPass.mCoefficients;
    EXPECT_NE(damped.b0, 0.0f);
    // A negative damping leaves the low-pass as the earlier 0.5 designed it, while drive and type
    // from the same settings are still taken.
    s.damping = -1.0f;
    s.drive = 0.9f;
    s.type = 1;
    applyTo(s, d);
    EXPECT_EQ(d.mLowPass.mCoefficients.b0, damped.b0);
    EXPECT_EQ(d.mDrive, 0.9f);
    // The current drive jumps to the new value together with the stored one, without a glide.
    EXPECT_EQ(d.mCurrentDrive, 0.9f);
    EXPECT_EQ(d.mType, 1);
    // A sample-rate change resets the type until the settings come again.
    d.setSampleRate(48000.0f);
    EXPECT_EQ(d.mType, 0);

    StereoEffect st;
    StereoSettings ss;
    ss.spread = 0.0f;
    applyTo(ss, st);
    // Spread 0 maps to 0.5 and spread 1 to 1.
    EXPECT_EQ(st.mCurrentValue, 0.5f);
    ss.spread = 1.0f;
    applyTo(ss, st);
    EXPECT_EQ(st.mCurrentValue, 1.0f);
    EXPECT_EQ(st.mValue, 1.0f);
}

// Settings no editor would offer, straight from a damaged or hostile patch:
// every insert effect still produces finite sound.
TEST_F(SettingsApplyTest, HostileInsertSettingsGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e-30f passes a test for being above zero, yet its reciprocal is 1e30 and the square of that
    // overflows a float.
    const float values[] = {nan, inf, -inf, -1e30f, 1e30f, -5.0f, 0.0f, 1e-30f, 40000.0f};
    for (float v : values) {
        // New effects for each value, so output spoiled by one value cannot be blamed on the next.
        // Within a value the compressor and the distortion keep their state from one model or type
        // to the next.
        CompressorEffect comp;
        LofiEffect lofi;
        ShaperEffect shaper;
        StereoEffect stereo;
        DistortionEffect dist;
        InverterEffect inv;
        InsertEffect* all[] = {&comp, &lofi, &shaper, &stereo, &dist, &inv};
        for (InsertEffect* e : all) {
            e->setSampleRate(44100.0f);
        }
        for (int32_t model : {0, 1}) {
            CompressorSettings c;
            c.executionOrder = 1;
            c.threshold = v;
            c.ratio = v;
            c.attack = v;
            c.release = v;
            c.model = model;
            applyTo(c, comp);
            std::vector<float> l = sig::sine(2048, 200.0, 44100.0, 0.9f), r = l;
            run(comp, l, r);
            EXPECT_TRUE(sig::allFinite(l)) << "compressor " << model << " " << v;
        }
        LofiSettings ls;
        ls.executionOrder = 1;
        ls.bits = ls.downSample = ls.noiseLevel = ls.noiseColor = v;
        applyTo(ls, lofi);
        ShaperSettings sh;
        sh.executionOrder = 1;
        sh.shape = v;
        applyTo(sh, shaper);
        StereoSettings st;
        st.executionOrder = 1;
        st.spread = v;
        applyTo(st, stereo);
        DistortionSettings ds;
        ds.executionOrder = 1;
        ds.drive = ds.damping = v;
        for (int32_t type : {0, 1}) {
            ds.type = type;
            applyTo(ds, dist);
            std::vector<float> l = sig::whiteNoise(2048, 3, 0.5f), r = l;
            run(dist, l, r);
            EXPECT_TRUE(sig::allFinite(l)) << "distortion " << type << " " << v;
            // The input noise is made at 0.5, so this also catches output that is finite but has
            // run away.
            EXPECT_LT(sig::peakAbs(l), 10.0) << "distortion " << type << " " << v;
        }
        // The casts give the braced list a single element type, which it needs to be deduced. Left
        // and right get different noise, and both sides are checked.
        for (InsertEffect* e : {static_cast<InsertEffect*>(&lofi), static_cast<InsertEffect*>(&shaper),
                                static_cast<InsertEffect*>(&stereo)}) {
            std::vector<float> l = sig::whiteNoise(2048, 5, 0.5f), r = sig::whiteNoise(2048, 6, 0.5f);
            run(*e, l, r);
            EXPECT_TRUE(sig::allFinite(l)) << e->mKind << " " << v;
            EXPECT_TRUE(sig::allFinite(r)) << e->mKind << " " << v;
            EXPECT_LT(sig::peakAbs(l), 10.0) << e->mKind << " " << v;
        }
    }
}

// Filter settings from a damaged patch: every type still filters to finite
// output.
TEST_F(SettingsApplyTest, HostileFilterSettingsGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {nan, inf, -inf, -1e30f, 1e30f, -3.0f, 7.0f}) {
        for (int32_t type = 1; type <= 18; ++type) {
            FilterSettings s = filterOfType(type);
            s.cutoff = s.resonance = s.shiftB = s.shiftC = s.resB = s.resC = v;
            s.typeA = s.typeB = s.typeC = s.bypA = s.bypB = s.bypC = s.gain = s.spare = v;
            for (EqBand& band : s.bands) {
                band = {v, v, v};
            }
            ModuleBox box(moduleKindForFilterType(type));
            applyTo(s, *box);
            std::vector<float> x = sig::whiteNoise(4096, 9, 0.5f);
            box->process(AudioBlock{x.data(), nullptr, 4096});
            EXPECT_TRUE(sig::allFinite(x)) << "type " << type << " value " << v;
            // Three bands at the largest gain boost 16 times each.
            EXPECT_LT(sig::peakAbs(x), 1e4) << "type " << type << " value " << v;
        }
    }
}
