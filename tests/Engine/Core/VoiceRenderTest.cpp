// The per-voice render: one voice on a short synthetic sample, rendered
// straight into buffers (gains, fades, offsets, channel layouts), and notes
// through the headless driver in each sample format.

#include "Engine/Core/VoiceRender.h"
#include "Engine/Render/Voice.h"
#include "Engine/Samples/ChannelData.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Smaller than one 16-bit step (1/32768, about 3.05e-5), so a sample value one step off fails
// while float rounding in the gains passes.
constexpr float kRenderTolerance = 1e-5f;

// value(channel, frame), exactly representable in every format.
using SampleValue = std::function<float(int, int)>;

// Runs from -32/128 to 31/128 on channel 0 and repeats every 64 frames; channel 1 sits 8/128
// higher. Frame 0 gives -0.25 on channel 0 and -0.1875 on channel 1. Neighbouring frames differ by
// at least 1/128, so a read one frame off or from the wrong channel stands far outside the
// tolerance.
float rampValue(int channel, int frame)
{
    return static_cast<float>((frame % 64) - 32 + 8 * channel) / 128.0f;
}

Sample* makeFormatSample(EngineTestRig& rig, int bits, int channels, int frames, const SampleValue& value)
{
    return rig.makeFormatSample(bits, channels, frames, value);
}

// A voice at unit pitch on sample from its first frame, with both gains at
// gain.
void startVoice(Voice& voice, const Sample* sample, float gain = 1.0f)
{
    // Tests that loop over cases reuse one voice, so a new one is built under the same index.
    // Otherwise the next case would begin with the finished kill state, fade or ramp of the last.
    voice = Voice(voice.index);
    voice.reader.start(sample, nullptr, ReadStart{});
    voice.activate();
    voice.holdGains(gain);
}

// A non-zero fill shows whether the render adds to what the buffers hold, overwrites it or leaves
// it alone. Both sides must hold at least frames times blocks of the renderBlocks call.
struct Output {
    explicit Output(int frames, float fill = 0.0f) : left(frames, fill), right(frames, fill) {}
    std::vector<float> left;
    std::vector<float> right;
};

// Renders blocks of frames into out from frame at, counting the start offset
// and fade delay down between blocks as the engine does.
void renderBlocks(VoiceRenderScratch& scratch, Voice& voice, Output& out, int frames, int blocks, bool monoOutput = false)
{
    // Once the voice is done no further block is rendered, so the rest of out keeps its fill.
    for (int b = 0; b < blocks && voice.killState != kVoiceDone; ++b) {
        const size_t at = static_cast<size_t>(b * frames);
        // A null right pointer is how the render is told that the output is mono.
        renderVoice(scratch, out.left.data() + at, monoOutput ? nullptr : out.right.data() + at, voice, frames);
        // Offsets count from the start of the coming block, so they must shrink after each one: a
        // start 700 frames away is 188 away after a block of 512. Without this the voice would
        // wait the same distance again in every block.
        voice.countDownBlock(frames);
    }
}

class VoiceRenderTest : public ::testing::Test {
protected:
    // Declared first, so destroyed last: the voice's reader points at samples on this heap.
    EngineTestRig rig; // its engine makes the heap the samples live on
    VoiceRenderScratchPtr scratch = makeVoiceRenderScratch();
    Voice voice;
};

} // namespace

TEST_F(VoiceRenderTest, EachFormatAndLayoutPlaysItsFramesAtUnitGain)
{
    struct Case {
        int bits;
        int channels;
    };
    const Case cases[] = {{16, 1}, {16, 2}, {24, 1}, {24, 2}, {32, 1}, {32, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit, " << c.channels << " channel(s)");
        const Sample* sample = makeFormatSample(rig, c.bits, c.channels, 4000, rampValue);
        ASSERT_NE(sample, nullptr);
        startVoice(voice, sample);
        Output out(1024);
        // Two blocks rather than one, so frame 512 also shows that the read position carries over
        // the block boundary.
        renderBlocks(*scratch, voice, out, 512, 2);
        for (int f = 0; f < 1024; ++f) {
            ASSERT_NEAR(out.left[f], rampValue(0, f), kRenderTolerance) << "frame " << f;
            // A mono sample gives channel 0 here and must sound the same on both sides; a stereo
            // one gives channel 1.
            ASSERT_NEAR(out.right[f], rampValue(c.channels - 1, f), kRenderTolerance) << "frame " << f;
        }
        // Only 1024 of the 4000 frames have been played, so the voice must still be running.
        EXPECT_EQ(voice.killState, kVoicePlaying);
    }
}

TEST_F(VoiceRenderTest, AddsIntoTheOutputsFromItsStartOffset)
{
    const Sample* sample = makeFormatSample(rig, 16, 1, 4000, rampValue);
    startVoice(voice, sample, 0.5f);
    voice.delayStart(700); // past the first 512-frame block
    Output out(1024, 1.0f);
    renderBlocks(*scratch, voice, out, 512, 2);
    for (int f = 0; f < 700; ++f)
        ASSERT_EQ(out.left[f], 1.0f) << "untouched before the start, frame " << f;
    // Sample frame 0 lands on output frame 700, 188 frames into the second block: 1 + 0.5 * -0.25
    // = 0.875.
    for (int f = 700; f < 1024; ++f)
        ASSERT_NEAR(out.left[f], 1.0f + 0.5f * rampValue(0, f - 700), kRenderTolerance) << "frame " << f;
}

TEST_F(VoiceRenderTest, EachSideRampsFromItsGainToItsTargetWithoutAJump)
{
    // A stereo sample of constant 0.5 on both channels, so every frame shows its gain.
    const Sample* sample = makeFormatSample(rig, 16, 2, 4000, [](int, int) { return 0.5f; });
    startVoice(voice, sample);
    voice.rampGain(0, 1.0f, 0.5f);
    voice.rampGain(1, 0.2f, 1.0f);
    constexpr int kBlock = 256;
    Output out(2 * kBlock);
    renderBlocks(*scratch, voice, out, kBlock, 2);
    // Gain change per frame: about -0.00195 on the left and 0.003125 on the right. The sample's
    // 0.5 halves what is heard.
    const float expectedStep[2] = {(0.5f - 1.0f) / kBlock, (1.0f - 0.2f) / kBlock};
    const std::vector<float>* sides[2] = {&out.left, &out.right};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "left" : "right");
        const std::vector<float>& side = *sides[k];
        EXPECT_NEAR(side[0], 0.5f * (k == 0 ? 1.0f : 0.2f), kRenderTolerance) << "the first frame keeps the old gain";
        // The ramp takes exactly one block: frame 255 is still one step short, and the target is
        // first reached on frame 256, where the next block begins.
        for (int f = 1; f < kBlock; ++f)
            ASSERT_NEAR(side[f] - side[f - 1], 0.5f * expectedStep[k], kRenderTolerance) << "frame " << f;
        for (int f = kBlock; f < 2 * kBlock; ++f)
            ASSERT_NEAR(side[f], 0.5f * voice.targetGain[k], kRenderTolerance) << "holds its target, frame " << f;
    }
}

TEST_F(VoiceRenderTest, MonoOutputTakesBothChannelsOfAStereoSampleOnOneRamp)
{
    const Sample* sample = makeFormatSample(rig, 24, 2, 4000, rampValue);
    startVoice(voice, sample);
    // Only side 0 gets a ramp; side 1 stays at the held gain of 1. Both sample channels must still
    // follow side 0, so frame 256 gives 0.5 * (-0.25 - 0.1875) = -0.21875.
    voice.rampGain(0, 0.0f, 1.0f);
    Output out(512);
    renderBlocks(*scratch, voice, out, 512, 1, true);
    for (int f = 0; f < 512; ++f) {
        const float g = static_cast<float>(f) / 512.0f;
        ASSERT_NEAR(out.left[f], g * (rampValue(0, f) + rampValue(1, f)), kRenderTolerance) << "frame " << f;
    }
}

TEST_F(VoiceRenderTest, KillFadeFallsLinearlyFromItsFrameToSilenceAndEndsTheVoice)
{
    struct Case {
        float ms;
        int delay;
        int fadeFrames; // at 44.1 kHz
    };
    // The 600-frame delay runs through four whole blocks of 128 and begins the fade 88 frames into
    // the fifth. A fade of 0 ms still takes one frame.
    const Case cases[] = {{10.0f, 20, 441}, {10.0f, 600, 441}, {1.0f, 0, 44}, {0.0f, 50, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms from frame " << c.delay);
        // Far longer than the 4096 frames rendered, so only the fade can end the voice.
        const Sample* sample = makeFormatSample(rig, 32, 1, 40000, [](int, int) { return 0.5f; });
        startVoice(voice, sample, 0.8f);
        voice.beginFadeOut(c.ms, c.delay);
        constexpr int kBlock = 128;
        Output out(4096);
        renderBlocks(*scratch, voice, out, kBlock, 4096 / kBlock);
        EXPECT_EQ(voice.killState, kVoiceDone);
        const float full = 0.5f * 0.8f;
        const float decrement = full / std::max(c.ms * 44.1f, 1.0f);
        for (int f = 0; f < c.delay; ++f)
            ASSERT_NEAR(out.left[f], full, kRenderTolerance) << "frame " << f;
        for (int f = c.delay; f < 4096; ++f) {
            // The first fade frame is already one decrement down, hence the + 1. At 1 ms the
            // decrement is 0.4 / 44.1: after 44 of them a trace is left on frame 43 of the fade,
            // and frame 44 is clamped to zero.
            const float expected = std::max(full - decrement * static_cast<float>(f - c.delay + 1), 0.0f);
            ASSERT_NEAR(out.left[f], expected, kRenderTolerance) << "frame " << f;
            ASSERT_NEAR(out.right[f], expected, kRenderTolerance) << "frame " << f;
        }
        EXPECT_EQ(out.left[c.delay + c.fadeFrames], 0.0f) << "silent once the fade has run";
    }
}

TEST_F(VoiceRenderTest, AFadeBeginningMidRampFallsFromTheRampsGainThere)
{
    const Sample* sample = makeFormatSample(rig, 32, 1, 40000, [](int, int) { return 0.5f; });
    startVoice(voice, sample);
    voice.rampGain(0, 1.0f, 0.5f);
    voice.rampGain(1, 1.0f, 0.5f);
    constexpr int kDelay = 100;
    voice.beginFadeOut(1.0f, kDelay);
    constexpr int kBlock = 256;
    Output out(kBlock);
    renderBlocks(*scratch, voice, out, kBlock, 1);
    const float step = (0.5f - 1.0f) / kBlock;
    for (int f = 0; f < kDelay; ++f)
        ASSERT_NEAR(out.left[f], 0.5f * (1.0f + step * static_cast<float>(f)), kRenderTolerance) << "frame " << f;
    // The gain has come down to 1 - 100 * 0.5 / 256 = 0.8047 by then. The fade divides that value,
    // not the ramp's start or target, over its 44.1 frames, and the ramp stops acting.
    const float atFade = 1.0f + step * kDelay;
    const float decrement = atFade / 44.1f;
    for (int f = kDelay; f < kBlock; ++f) {
        const float expected = 0.5f * std::max(atFade - decrement * static_cast<float>(f - kDelay + 1), 0.0f);
        ASSERT_NEAR(out.left[f], expected, kRenderTolerance) << "frame " << f;
    }
}

TEST_F(VoiceRenderTest, SampleEndSoundsItsLastFramesThenEndsTheVoice)
{
    // The end falls inside the first 512-frame block, so the render has to stop partway through
    // it.
    const Sample* sample = makeFormatSample(rig, 16, 1, 300, [](int, int) { return 0.25f; });
    startVoice(voice, sample);
    Output out(1024);
    renderBlocks(*scratch, voice, out, 512, 2);
    EXPECT_EQ(voice.killState, kVoiceDone);
    EXPECT_NEAR(out.left[299], 0.25f, kRenderTolerance);
    EXPECT_EQ(out.left[300], 0.0f);
}

TEST_F(VoiceRenderTest, VoiceWithNothingToPlayEndsAtOnceWithoutSound)
{
    // No sample at all, and a sample whose format holds no data.
    Sample empty;
    const Sample* samples[] = {nullptr, &empty};
    for (const Sample* sample : samples) {
        startVoice(voice, sample);
        // With a fill other than zero, clearing the buffer would fail as surely as adding sound to
        // it.
        Output out(512, 0.125f);
        renderBlocks(*scratch, voice, out, 512, 1);
        EXPECT_EQ(voice.killState, kVoiceDone);
        for (float v : out.left)
            ASSERT_EQ(v, 0.125f);
    }
}

TEST(VoiceRenderNotes, NotesInEachFormatReachTheOutputsPannedByTheirGroup)
{
    struct Case {
        int bits;
        float pan;
        float left;
        float right;
    };
    // The balance law: only the far side is turned down.
    const Case cases[] = {{16, 0.5f, 1.0f, 1.0f}, {24, 1.0f, 0.0f, 1.0f}, {32, 0.25f, 1.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit at pan " << c.pan);
        EngineTestRig rig(128);
        Sample* sample = makeFormatSample(rig, c.bits, 1, 8000, [](int, int) { return 0.5f; });
        ASSERT_NE(sample, nullptr);
        rig.addZone(0, sample, 0, 127);
        rig.instrument->group(0)->pan = c.pan;
        rig.publish();
        rig.driver->schedule({noteOnAt(100, 60)});
        rig.driver->renderFrames(1024);
        // The note starts at frame 100, so this is the last frame before it.
        EXPECT_EQ(rig.driver->channel(0)[99], 0.0f);
        EXPECT_NEAR(rig.driver->channel(0)[500], 0.5f * c.left, 1e-4f);
        EXPECT_NEAR(rig.driver->channel(1)[500], 0.5f * c.right, 1e-4f);
    }
}

TEST(VoiceRenderNotes, VoicesFeedingSendsThemselvesSoundAsThoseThatDoNot)
{
    // The same notes (mono and stereo sample, a level edit mid-note and a
    // release), once mixed straight and once gained in place for per-voice sends.
    const auto render = [](bool perVoice, int channels) {
        EngineTestRig rig(128);
        Sample* sample = makeFormatSample(rig, 16, channels, 8000, rampValue);
        Zone* zone = rig.addZone(0, sample, 0, 127);
        // Off centre, so the two sides differ and a swapped or shared gain would show.
        rig.instrument->group(0)->pan = 0.3f;
        rig.publish();
        rig.instrument->sendModes[0] = perVoice ? kSendPerGroup : kSendOff;
        rig.driver->schedule({noteOnAt(10, 60), noteOffAt(2000, 60)});
        rig.driver->renderFrames(1000);
        zone->zoneVolume = 0.5f;
        // The edit is made while the note sounds; this call brings the new zone volume to the
        // voices already playing. The note-off at 2000 then falls in the second render, so the
        // release is compared at the edited level.
        rig.engine->refreshVoiceLevels(0);
        rig.driver->renderFrames(4096);
        return std::vector<std::vector<float>>{rig.driver->channel(0), rig.driver->channel(1)};
    };
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channel(s)");
        const auto straight = render(false, channels);
        // Each call builds its own rig, so both renders start from the same state and differ only
        // in the send mode.
        const auto inPlace = render(true, channels);
        for (int c = 0; c < 2; ++c)
            for (size_t f = 0; f < straight[c].size(); ++f)
                ASSERT_NEAR(inPlace[c][f], straight[c][f], 1e-6f) << "channel " << c << ", frame " << f;
    }
}
