/*
 * Plays voices through SampleReader and checks which frames come out, at what level, and in what
 * state the reader is left. Typically a test builds a sample whose values reveal the frame they
 * came from, fills an array of loop records, starts a reader, collects output with readAll or
 * renderOnce and compares it with positions worked out independently. Later tests go through
 * Voice, which brings in the kill state and the fade, or set two ways of reading side by side,
 * such as readSteady against read. A reader carries position, loop and fade from call to call, so
 * the order of start, changes and reads is part of what is tested.
 */
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Render/SampleReaderSteady.h"
#include "Engine/Render/Voice.h"

#include "RenderTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

using namespace render_test;

namespace {

// Tests that loop over this table run the same case once per entry, so a difference between the
// two kernel sets shows up as a failed comparison of frames or bits.
const render::RenderKernels* const kKernelTables[] = {&kPlainKernels, &kBestKernels};

// The frames a voice plays at its recorded speed: one case per loop mode on
// a 20-frame ramp.
struct FrameCase {
    const char* name;
    std::vector<LoopRecord> loops; // records 0.. of the zone
    // 1 plays forwards and -1 backwards; the loop bounds in the records are sample frames in both
    // cases, not positions in playing order.
    int direction;
    // More than the frames the voice has left when it is to end, and exactly the length of the
    // frame list when it is to be still playing.
    int total;                     // frames asked for
    // Frame numbers of the sample in the order they are heard, so a reversed voice on 20 frames
    // lists 19 down to 0.
    std::vector<int> frames;       // frames played
    bool ends;
};

// A loop count is the number of repeats after the first pass, so count 2 on frames 4 to 7 plays
// them three times. An alternating loop spends its count on turns: with count 3 it runs 0 to 7, 7
// to 4, 4 to 7, and the third turn leaves the voice going backwards, so it carries on from 7 down
// to 0 and ends there.
std::vector<FrameCase> frameCases()
{
    // The endless cases ask for a whole number of passes. The first looped one takes 8 frames to
    // reach the loop end and four repeats of 4, which makes 24, so the voice is still playing when
    // the reading stops.
    return {
        {"no loop", {}, 1, 40, range(0, 19), true},
        {"no loop, reverse", {}, -1, 40, range(19, 0), true},
        {"until_end, endless", {loop(4, 4, kLoopUntilEnd)}, 1, 24,
         concat({range(0, 7), range(4, 7), range(4, 7), range(4, 7), range(4, 7)}), false},
        {"until_end, count 2: three times, then on", {loop(4, 4, kLoopUntilEnd, 2)}, 1, 40,
         concat({range(0, 7), range(4, 7), range(4, 7), range(8, 19)}), true},
        {"until_release while held", {loop(4, 4, kLoopUntilRelease)}, 1, 16,
         concat({range(0, 7), range(4, 7), range(4, 7)}), false},
        {"oneshot plays as no loop", {loop(4, 4, kLoopOneShot)}, 1, 40, range(0, 19), true},
        {"alternating: each turning frame twice", {loop(4, 4, kLoopUntilEnd, 0, true)}, 1, 24,
         concat({range(0, 7), range(7, 4), range(4, 7), range(7, 4), range(4, 7)}), false},
        {"alternating, count 3, then on backwards", {loop(4, 4, kLoopUntilEnd, 3, true)}, 1, 40,
         concat({range(0, 7), range(7, 4), range(4, 7), range(7, 0)}), true},
        {"reverse until_end", {loop(4, 4, kLoopUntilEnd)}, -1, 24, concat({range(19, 4), range(7, 4), range(7, 4)}),
         false},
        {"reverse, count 1, then on", {loop(4, 4, kLoopUntilEnd, 1)}, -1, 40,
         concat({range(19, 4), range(7, 0)}), true},
        {"reverse alternating", {loop(4, 4, kLoopUntilEnd, 0, true)}, -1, 28,
         concat({range(19, 4), range(4, 7), range(7, 4), range(4, 7)}), false},
        {"loop longer than the sample is cut at its end", {loop(12, 400, kLoopUntilEnd)}, 1, 28,
         concat({range(0, 19), range(12, 19)}), false},
        {"loop start past the end plays the last four frames", {loop(90, 10, kLoopUntilEnd)}, 1, 24,
         concat({range(0, 19), range(16, 19)}), false},
        {"zero length loop is four frames", {loop(8, 0, kLoopUntilEnd)}, 1, 16,
         concat({range(0, 11), range(8, 11)}), false},
        {"two loops: the second takes over", {loop(2, 4, kLoopUntilEnd, 1), loop(10, 4, kLoopUntilEnd, 1)}, 1, 60,
         concat({range(0, 5), range(2, 5), range(6, 13), range(10, 19)}), true},
    };
}

} // namespace

// Each case is repeated in every format, with both kernel tables, and in blocks of 512, 7 and 1.
// The last two make loop seams fall inside, at the edge of, and between calls, so the result must
// not depend on how the frames are divided.
TEST(SampleReader, PlaysTheFramesOfEachLoopMode)
{
    for (const FrameCase& c : frameCases()) {
        for (Format format : kAllFormats) {
            for (int block : {512, 7, 1}) {
                for (const render::RenderKernels* kernels : kKernelTables) {
                    auto s = TestSample::ramp(20);
                    LoopRecord loops[kLoopRecords];
                    // Records beyond the ones of the case keep their default state, which is what
                    // ends the chain of loops in the cases that play on to the end.
                    for (size_t k = 0; k < c.loops.size(); ++k)
                        loops[k] = c.loops[k];
                    SampleReader v;
                    // A case without records starts with no loop index at all rather than pointing
                    // at an empty record 0.
                    setUpReader(v, *s, loops, c.direction, c.loops.empty() ? kNoLoopIndex : 0);
                    RenderOptions options;
                    options.kernels = kernels;
                    const Rendered r = readAll(format, *s, v, c.total, block, options);
                    // The ramp gives each frame its own level, so rampFrames can turn the output
                    // back into frame numbers and compare them exactly, without a tolerance.
                    EXPECT_EQ(rampFrames(r.out[0]), c.frames)
                        << c.name << ", " << formatName(format) << ", blocks of " << block;
                    EXPECT_EQ(r.ended, c.ends) << c.name;
                    // At the recorded speed the position moves by whole frames, so even after many
                    // wraps and turns no remainder may build up.
                    EXPECT_EQ(v.fraction(), 0.0f);
                }
            }
        }
    }
}

// Fills all the records a zone has and checks that each hands over to the next, with until_end and
// until_release taking turns. With a count of 1 an until_release loop gives way by itself,
// although the note is never released here.
TEST(SampleReader, EightLoopsPlayInOrder)
{
    auto s = TestSample::ramp(64);
    LoopRecord loops[kLoopRecords];
    std::vector<int> expected;
    int from = 0;
    for (int k = 0; k < kZoneLoops; ++k) {
        // Loops are 4 frames long and start 7 apart, so 3 plain frames lie between one loop and
        // the next and the handover is seen in the output.
        const int start = 4 + 7 * k;
        loops[k] = loop(start, 4, k % 2 ? kLoopUntilRelease : kLoopUntilEnd, 1);
        // Record 1 starts at 11: the voice comes from frame 8, plays to 14, repeats 11 to 14 once,
        // and goes on from 15.
        expected = concat({expected, range(from, start + 3), range(start, start + 3)});
        from = start + 4;
    }
    // After the last record the voice runs to frame 63 as if there were no loop.
    expected = concat({expected, range(from, 63)});
    for (Format format : kAllFormats) {
        SampleReader v;
        setUpReader(v, *s, loops, 1, 0);
        // Asks for more frames than the expected list holds, so that the voice has to end by
        // itself within the request.
        const Rendered r = readAll(format, *s, v, 200, 64);
        EXPECT_EQ(rampFrames(r.out[0]), expected) << formatName(format);
        EXPECT_TRUE(r.ended);
        // Running out of records must leave the index at none, not at one past the last record.
        EXPECT_EQ(v.loopIndex(), kNoLoopIndex);
    }
}

// Releases the loops in the middle of a repetition, with the next frame being 6. Loop modes then
// differ: the until_release loops give way, while the until_end loop that follows still plays its
// one repeat.
TEST(SampleReader, ReleaseEndsAnUntilReleaseLoopAfterItsRepetition)
{
    auto s = TestSample::ramp(40);
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(4, 4, kLoopUntilRelease);
    loops[1] = loop(10, 4, kLoopUntilRelease);
    // Frames 20 to 23 are heard twice even after the release, because this mode depends on its
    // count and not on the note being held.
    loops[2] = loop(20, 4, kLoopUntilEnd, 1);
    for (Format format : kAllFormats) {
        SampleReader v;
        setUpReader(v, *s, loops, 1, 0);
        Rendered r = readAll(format, *s, v, 10, 10); // 0..7, 4, 5
        v.releaseLoops();
        // Adds its output to the same result, so the comparison below covers the frames from
        // before and after the release as one list. 52 frames are left to expect in all, against
        // 70 asked for.
        renderOnce(format, *s, v, 60, {}, r);
        // The released loop finishes its repetition, wraps once more and gives
        // way; the next until_release loop is skipped.
        const auto expected = concat({range(0, 7), range(4, 7), range(4, 23), range(20, 39)});
        EXPECT_EQ(rampFrames(r.out[0]), expected) << formatName(format);
        EXPECT_TRUE(r.ended);
    }
}

// Splits the playable part over two calls so that the end falls inside the second one, and checks
// that the end is reported there and not one call too early.
TEST(SampleReader, EndsExactlyAtThePlayEnd)
{
    auto s = TestSample::ramp(100);
    for (Format format : kAllFormats) {
        SampleReader v;
        ReadStart from;
        // Playback begins at the play start itself, so the frames before 10 are not heard.
        from.position = from.playStart = 10;
        // A negative offset moves the play end back from the sample end: 100 - 30 = 70, so frame
        // 69 is the last one played.
        from.playEndOffset = -30;
        v.start(&s->sample, nullptr, from);
        Rendered r = readAll(format, *s, v, 50, 50);
        // Stops the test if the first read was not one call of 50 frames, since the checks after
        // it rely on the second call being entry 1.
        ASSERT_EQ(r.produced, std::vector<int>{50});
        EXPECT_FALSE(r.ended);
        renderOnce(format, *s, v, 50, {}, r);
        EXPECT_EQ(r.produced[1], 10) << "frames 60 .. 69";
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(rampFrames(r.out[0]), range(10, 69));

        // Nothing asked for: nothing rendered, and the end is still seen.
        SampleReader w;
        from = ReadStart();
        // Puts the voice right behind the last frame, so it has nothing left to play when it
        // starts.
        from.position = 100;
        w.start(&s->sample, nullptr, from);
        Rendered none = readAll(format, *s, w, 0, 0);
        // The first readAll has a total of zero and makes no call. This single request for zero
        // frames is therefore the one entry in produced, and it must still report the end.
        renderOnce(format, *s, w, 0, {}, none);
        EXPECT_EQ(none.produced, std::vector<int>{0});
        EXPECT_TRUE(none.ended);
    }
}

// Brackets the limit between copying frames and interpolating. A step of 1 + 2^-20 is off by about
// 0.95 millionths and counts as 1; 1 + 2^-19 is off by about 1.9 millionths and does not.
TEST(SampleReader, StepsWithinAMillionthOfOneAreCopied)
{
    auto s = TestSample::ramp(100);
    for (Format format : kAllFormats) {
        SampleReader v;
        setUpReader(v, *s, nullptr);
        RenderOptions options;
        options.ratio = 1.0 + 0x1p-20;
        Rendered r = readAll(format, *s, v, 40, 40, options);
        EXPECT_EQ(rampFrames(r.out[0]), range(0, 39));
        // Copying drops the tiny excess of the step altogether: 40 frames move the position by
        // exactly 40 with no fraction.
        EXPECT_EQ(v.fraction(), 0.0f);
        EXPECT_EQ(v.position(), 40);

        // Starts the same reader again, which resets the position and fraction the first read
        // left.
        setUpReader(v, *s, nullptr);
        options.ratio = 1.0 + 0x1p-19;
        r = readAll(format, *s, v, 40, 40, options);
        // The excess adds up to about 40 * 2^-19, or 0.00008 of a frame. That is far too small to
        // move the whole position past 40, so the fraction is what tells the two paths apart.
        EXPECT_NE(v.fraction(), 0.0f) << "interpolates";
        EXPECT_EQ(v.position(), 40);
    }
}

namespace {

// Frame k of this sample holds k^2 - 20k (in 2^-15 units); the 4-point
// interpolation reproduces a quadratic, so any read position x plays q(x).
double quadratic(double x)
{
    // The curve is zero at 0 and 20 and lowest at 10, with -100 units, so reads in the first
    // frames cover both signs. The division brings the integer units to the output level.
    return (x * x - 20.0 * x) / 32768.0;
}

// The fill function ignores the channel, so every channel holds the same curve.
std::unique_ptr<TestSample> quadraticSample(int frames, int channels = 1)
{
    return std::make_unique<TestSample>(frames, channels, [](int, int k) { return k * k - 20 * k; });
}

} // namespace

// Keeps its own account of the read position and compares each output frame with the curve at that
// position. This covers steps below and above 1, in both directions, with and without a loop.
TEST(SampleReader, InterpolatesAtAnyRatioThroughLoopsAndReverse)
{
    auto s = quadraticSample(100);
    struct Case {
        const char* name;
        LoopRecord record;
        int direction;
        float step;
    };
    const Case cases[] = {
        {"no loop", LoopRecord(), 1, 0.71f},
        {"forward loop", loop(20, 40, kLoopUntilEnd), 1, 0.71f},
        {"fast forward loop", loop(20, 40, kLoopUntilEnd), 1, 2.3f},
        {"reverse", LoopRecord(), -1, 0.71f},
        {"reverse loop", loop(20, 40, kLoopUntilEnd), -1, 1.3f},
    };
    for (const Case& c : cases) {
        for (Format format : kAllFormats) {
            LoopRecord loops[kLoopRecords];
            loops[0] = c.record;
            SampleReader v;
            setUpReader(v, *s, loops, c.direction, 0);
            // The step goes in as the ratio, and it is a float on both sides, so the position
            // tracked below takes the same steps as the reader.
            RenderOptions options;
            options.ratio = c.step;
            const Rendered r = readAll(format, *s, v, 300, 64, options);
            // The position in playback coordinates, wrapping like the loop.
            // Where the interpolation reads across the loop's seam it reads
            // the loop's own frames, not the quadratic's (LoopSeamTest).
            double x = 0.0;
            bool wrapped = false;
            // In playing order the loop of frames 20 to 59 begins at 20 forwards. Backwards it is
            // mirrored within the 100 frames and begins at 100 - 60 = 40, where frame 99 - 40 = 59
            // is heard.
            const double loopStart = c.direction > 0 ? 20.0 : 100.0 - 60.0;
            const bool looping = c.record.mode == kLoopUntilEnd;
            for (size_t j = 0; j < r.out[0].size(); ++j) {
                const double frame = c.direction > 0 ? x : 99.0 - x;
                // A 4-point read at x uses the frame before it and the two after it. From 58 on in
                // the forward loop it would reach frame 60, behind the seam, and below 21 it
                // reaches frame 19. The lower limit counts only after a wrap, because on the first
                // pass the frames before the loop are the real neighbours.
                const bool acrossSeam = looping && (x >= loopStart + 38.0 || (wrapped && x < loopStart + 1.0));
                if (!acrossSeam) {
                    ASSERT_NEAR(r.out[0][j], quadratic(frame), 5e-5)
                        << c.name << " " << formatName(format) << " " << j;
                }
                x += c.step;
                // One subtraction is enough, as the largest step here, 2.3, is far shorter than
                // the 40-frame loop.
                if (looping && x >= loopStart + 40.0) {
                    x -= 40.0;
                    wrapped = true;
                }
            }
        }
    }
}

// Compares every frame with a linear mix computed in the test, on a read long enough for the fade
// to be passed twice.
TEST(SampleReader, CrossfadeMixesTheFramesOneLoopBack)
{
    auto s = TestSample::ramp(3000);
    // The level the ramp holds at a frame. Since it is linear in the frame number, a wrong partner
    // frame or a wrong gain shifts the result visibly.
    auto f = [](int frame) { return double(frame + kRampOffset) / 32768.0; };
    for (Format format : kAllFormats) {
        for (int direction : {1, -1}) {
            LoopRecord loops[kLoopRecords];
            // The loop lies in the middle third of the 3000 frames, so its mirror image has the
            // same bounds and one formula for the playback position serves both directions.
            loops[0] = loop(1000, 1000, kLoopUntilEnd, 0, false, 100);
            SampleReader v;
            setUpReader(v, *s, loops, direction, 0);
            const Rendered r = readAll(format, *s, v, 3200, 512);
            // Forwards the last 100 frames of the loop, 1900 .. 1999, mix in
            // 900 .. 999; backwards the mirror image: 1099 .. 1000 mix in
            // 2099 .. 2000.
            auto expected = [&](int j) {
                const int p = j < 2000 ? j : 1000 + (j - 2000) % 1000; // playback position
                const int inLoop = p - 1000;
                const int frame = direction > 0 ? p : 2999 - p;
                if (j < 1900 || inLoop < 900)
                    return f(frame);
                // The gain starts at 0 on the first fade frame and stays just below 1 on the last.
                // At position 1950 it is 0.5, so forwards frames 1950 and 950 are heard in equal
                // parts.
                const double g = (inLoop - 900) / 100.0;
                // One loop back in playing order means a lower frame number forwards and a higher
                // one backwards: at position 1950 a reversed voice plays frame 1049 and mixes in
                // 2049.
                const int earlier = direction > 0 ? frame - 1000 : frame + 1000;
                return (1.0 - g) * f(frame) + g * f(earlier);
            };
            for (int j = 0; j < 3200; ++j)
                ASSERT_NEAR(r.out[0][j], expected(j), 1e-6) << formatName(format) << " direction " << direction
                                                            << " frame " << j;
        }
    }
}

// The fade that is actually played is the smallest of the length asked for, the frames before the
// loop and the loop length. Each case makes a different one the limit, or leaves no room for a
// fade at all.
TEST(SampleReader, CrossfadeIsBoundedByTheLoopStartAndLength)
{
    auto s = TestSample::ramp(3000);
    auto f = [](int frame) { return double(frame + kRampOffset) / 32768.0; };
    struct Case {
        LoopRecord record;
        // The fade length expected after clamping, not the one in the record.
        int fadeFrames;
    };
    const Case cases[] = {
        {loop(50, 1000, kLoopUntilEnd, 0, false, 100), 50},   // never mixes in frames before 0
        {loop(500, 200, kLoopUntilEnd, 0, false, 400), 200},  // never longer than the loop
        {loop(500, 200, kLoopUntilEnd, 0, false, 1000000), 200},
        {loop(0, 200, kLoopUntilEnd, 0, false, 100), 0},
    };
    for (const Case& c : cases) {
        LoopRecord loops[kLoopRecords];
        loops[0] = c.record;
        SampleReader v;
        setUpReader(v, *s, loops, 1, 0);
        const int end = c.record.loopStart + c.record.loopLength;
        // The first pass up to the loop end and two full repeats, so the fade is checked on
        // arrival and again after wraps.
        const int total = end + 2 * c.record.loopLength;
        const Rendered r = readAll(Format::Float, *s, v, total, 100);
        // A fade cut down to nothing must not end the voice or shorten a call; the loop below also
        // indexes the output up to total.
        ASSERT_EQ(int(r.out[0].size()), total) << "the voice keeps rendering";
        for (int j = 0; j < total; ++j) {
            const int p = j < end ? j : c.record.loopStart + (j - end) % c.record.loopLength;
            // For the loop at 500 with 200 frames and a fade of 400, the fade is cut to 200 and
            // starts at 700 - 200 = 500, the loop start itself.
            const int fadeStart = end - c.fadeFrames;
            double value = f(p);
            if (j >= c.record.loopStart && p >= fadeStart && c.fadeFrames > 0) {
                const double g = double(p - fadeStart) / c.fadeFrames;
                // In that same case position 600 has a gain of 100 / 200 = 0.5 and mixes in frame
                // 400, which lies before the loop but still inside the sample.
                value = (1.0 - g) * f(p) + g * f(p - c.record.loopLength);
            }
            ASSERT_NEAR(r.out[0][j], value, 1e-6) << "fade " << c.fadeFrames << " frame " << j;
        }
    }
}

// Stops in the middle of a fade and looks at the gain the reader carries over. The next call has
// to go on from that gain with the same slope instead of starting a new fade.
TEST(SampleReader, CrossfadeSpanningTwoCallsStaysOnOneLine)
{
    auto s = TestSample::ramp(3000);
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(1000, 1000, kLoopUntilEnd, 0, false, 100);
    SampleReader v;
    setUpReader(v, *s, loops, 1, 0);
    // Five reads of 390 frames stop at 1950. The fade began at 1900, inside the fifth read, so 50
    // of its 100 frames are done.
    Rendered r = readAll(Format::Float, *s, v, 1950, 390);
    EXPECT_EQ(v.crossfading(), 1);
    EXPECT_NEAR(v.crossfadeGain(), 0.5f, 1e-5);
    // Another 30 frames bring the fade to 80 of 100.
    renderOnce(Format::Float, *s, v, 30, {}, r);
    EXPECT_NEAR(v.crossfadeGain(), 0.8f, 1e-5);
}

// Checks how the two sources of pitch combine. When the follower sets the pitch its ratio replaces
// the buffer value, otherwise the two are multiplied. The ratios used are read back from the pitch
// buffer.
TEST(SampleReader, PitchBufferAndFollower)
{
    // The channel is ignored, so both channels hold the same frames and any difference in the
    // output can only come from positions that drifted apart.
    auto s = std::make_unique<TestSample>(2000, 2, [](int, int k) { return (k * 37) % 1000; });
    for (Format format : kAllFormats) {
        for (bool sets : {true, false}) {
            for (int direction : {1, -1}) {
                ScriptedFollower follower;
                follower.ratio = [](int j) { return 1.0f + 0.01f * float(j % 7); };
                LoopRecord loops[kLoopRecords];
                loops[0] = loop(300, 150, kLoopUntilEnd, 0, false, 40);
                SampleReader v;
                setUpReader(v, *s, loops, direction, 0);
                RenderOptions options;
                options.pitchBuffered = true;
                options.pitch = [](int j) { return 0.9f + 0.001f * float(j); };
                options.follower = &follower;
                options.followerSets = sets;
                const Rendered r = readAll(format, *s, v, 1024, 256, options);
                ASSERT_EQ(r.out[0].size(), 1024u);
                EXPECT_EQ(r.out[0], r.out[1]) << "both channels play the same positions";
                // 1024 frames in reads of 256 give four blocks, and each one that is begun must
                // also be ended.
                EXPECT_EQ(follower.blocks, 4);
                EXPECT_EQ(follower.endedBlocks, 4);
                ASSERT_EQ(follower.heard.size(), 1024u) << "one step per frame, channel 0 only";
                for (size_t j = 0; j < 1024; ++j) {
                    // Pitch and follower indices count from the start of each read, not from the
                    // start of the voice.
                    const int inBlock = int(j % 256);
                    ASSERT_EQ(follower.indices[j], inBlock);
                    ASSERT_EQ(follower.heard[j], r.out[0][j]) << "the follower hears the frame just played";
                    const float expected = sets ? follower.ratio(inBlock) : options.pitch(inBlock) * follower.ratio(inBlock);
                    // Compared exactly: the expected value is formed by the same single float
                    // multiplication.
                    ASSERT_EQ(r.pitch[j], expected);
                }
            }
        }
    }
}

// A control value is scaled by the 10000 frames of the sample and added to the value in the
// record. A start value of 0.5 moves the loop from 1000 to 6000, and a length value of 0.1 makes
// 500 frames into 1500.
TEST(SampleReader, LoopStartAndLengthFollowTheirControlValues)
{
    auto s = TestSample::ramp(10000);
    struct Case {
        bool startModulated;
        bool lengthModulated;
        float start;
        float length;
        int direction;
        // Expected in playing order. For the reversed case the loop starts at 10000 - 1500 = 8500
        // before the control value is added.
        int32_t regionStart;
        int32_t regionLength;
    };
    // The limits follow from the sample size. The loop end stays at or below 9999, so a 500-frame
    // loop starts at 9499 at the latest and a loop from 1000 has at most 8999 frames; a length
    // does not fall below 4. A NaN leaves the recorded start as it was.
    const Case cases[] = {
        {true, false, 0.5f, 0.0f, 1, 6000, 500},
        {true, false, 1.0f, 0.0f, 1, 9499, 500},
        {true, false, -1.0f, 0.0f, 1, 0, 500},
        {false, true, 0.0f, 0.1f, 1, 1000, 1500},
        {false, true, 0.0f, 1.0f, 1, 1000, 8999},
        {false, true, 0.0f, -1.0f, 1, 1000, 4},
        {true, true, 0.25f, 0.05f, 1, 3500, 1000},
        {true, false, 0.5f, 0.0f, -1, 8500 + 5000 > 9499 ? 9499 : 13500, 500},
        {true, false, NAN, 0.0f, 1, 1000, 500},
        // The second update clamps the start with the length the first left.
        {true, true, INFINITY, -INFINITY, 1, 9995, 4},
    };
    for (const Case& c : cases) {
        LoopRecord loops[kLoopRecords];
        loops[0] = loop(1000, 500, kLoopUntilEnd);
        SampleReader v;
        setUpReader(v, *s, loops, c.direction, 0);
        RenderOptions options;
        options.loopStartModulated = c.startModulated;
        options.loopLengthModulated = c.lengthModulated;
        // The index is ignored, so each update within the read sees the same value and the region
        // can settle.
        options.loopStart = [&](int) { return c.start; };
        options.loopLength = [&](int) { return c.length; };
        // Long enough for a second update at frame 32, which the last case needs: the first clamps
        // the start to 9499 with 500 frames, and the second to 9999 - 4 = 9995 with the length now
        // at 4.
        readAll(Format::Int16, *s, v, 64, 64, options);
        EXPECT_EQ(v.loopRegionStart(), c.regionStart) << c.start << " " << c.length;
        EXPECT_EQ(v.loopRegionLength(), c.regionLength) << c.start << " " << c.length;
        EXPECT_EQ(v.controlFrameCounter(), 64);
    }
}

// Uses values that grow with their index, so the resulting loop start tells which control value
// was applied last, and splits the reads so that they do not line up with the 32-frame grid.
TEST(SampleReader, ControlValuesApplyEvery32Frames)
{
    auto s = TestSample::ramp(10000);
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(1000, 500, kLoopUntilEnd);
    SampleReader v;
    setUpReader(v, *s, loops, 1, 0);
    RenderOptions options;
    options.loopStartModulated = true;
    // Value 0 moves the start by 100 frames and value 1 by 200, which gives 1100 and 1200 from the
    // recorded 1000.
    options.loopStart = [](int index) { return 0.01f * float(index + 1); };
    Rendered r;
    renderOnce(Format::Float, *s, v, 20, options, r);
    ASSERT_EQ(v.controlFrameCounter(), 20) << "the next boundary is 12 frames away";
    renderOnce(Format::Float, *s, v, 12, options, r);
    EXPECT_EQ(v.loopRegionStart(), 1100) << "the pass start takes value 0, the 12 frames reach no boundary";
    renderOnce(Format::Float, *s, v, 40, options, r);
    // The new call's pass head again takes value 0, then frame 0 of this call
    // is a boundary (value 0 again), frame 32 the next (value 1).
    EXPECT_EQ(v.loopRegionStart(), 1200);
    // The counter runs on over the calls, 20 + 12 + 40, so the grid belongs to the voice and not
    // to the single read.
    EXPECT_EQ(v.controlFrameCounter(), 72);
}

TEST(SampleReader, ModulatedBoundsSnapToZeroCrossings)
{
    // Declared before the sample, so it is destroyed after the sample and its list of crossings
    // are gone.
    FakeSampleMemoryScope memory;
    auto s = TestSample::ramp(4000);
    // The second argument is the sample length the list is made for; here it matches the ramp.
    ASSERT_TRUE(s->sample.zeroCrossings.resize(4, 4000));
    const int32_t markers[] = {0, 1000, 2100, 3000};
    for (int k = 0; k < 4; ++k)
        s->sample.zeroCrossings.setPosition(k, markers[k]);

    struct Case {
        int direction;
        int32_t regionStart;
        int32_t regionLength;
    };
    // Forwards start 1900 snaps to 2100, the end 2500 to 3000. Backwards the
    // start 1700 (mirrored 2300) snaps to 1900 (mirrored 2100), the end 2100
    // (mirrored 1900) to the marker before it, 1000, that is 3000.
    const Case cases[] = {{1, 2100, 900}, {-1, 1900, 1100}};
    for (const Case& c : cases) {
        LoopRecord loops[kLoopRecords];
        loops[0] = loop(1900, 400, kLoopUntilEnd);
        SampleReader v;
        ReadStart from = startAt(c.direction, 0);
        // Without this flag the region would stay where the control values put it, off the
        // markers.
        from.snapLoopToSlices = true;
        v.start(&s->sample, loops, from);
        RenderOptions options;
        // Only the flag is set, so that a control update takes place. The loop start it works from
        // is still the recorded one.
        options.loopStartModulated = true;
        readAll(Format::Float, *s, v, 32, 32, options);
        EXPECT_EQ(v.loopRegionStart(), c.regionStart);
        EXPECT_EQ(v.loopRegionLength(), c.regionLength);
    }
}

// The first combination of format and kernels is kept as the reference, and all the others must
// equal it exactly, in both channels. The cases mix loops, fades, pitch buffers, a follower and
// moving loop bounds, since each can lead the reader along a different path.
TEST(SampleReader, TheThreeFormatsAndBothKernelSetsPlayTheSameBits)
{
    // A fixed seed keeps the sample the same on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-30000, 30000);
    std::vector<int32_t> data(2 * 1100);
    for (auto& x : data)
        x = value(random);
    // The offset leaves room for the frames around the sample: indices from -16 to 1083 fit into
    // the 1100 values of a channel. The values are whole 16-bit steps, so every format can hold
    // them exactly and equal bits are possible.
    TestSample s(1068, 2, [&](int c, int k) { return data[c * 1100 + k + 16]; });

    struct Case {
        LoopRecord record;
        int direction;
        float step;
        bool pitch;
        bool follower;
        bool modulated;
    };
    const Case cases[] = {
        {LoopRecord(), 1, 1.0f, false, false, false},
        {LoopRecord(), -1, 0.73f, false, false, false},
        {loop(200, 300, kLoopUntilEnd), 1, 1.37f, false, false, false},
        {loop(200, 300, kLoopUntilEnd, 0, true), 1, 0.61f, true, false, false},
        {loop(200, 300, kLoopUntilEnd, 0, false, 120), 1, 1.0f, false, false, false},
        {loop(200, 300, kLoopUntilEnd, 0, false, 120), -1, 0.83f, false, false, false},
        {loop(200, 300, kLoopUntilEnd, 0, false, 120), 1, 1.1f, true, true, false},
        {loop(200, 300, kLoopUntilEnd, 0, false, 120), -1, 1.1f, true, true, false},
        {loop(200, 300, kLoopUntilEnd), 1, 0.9f, true, false, true},
        {loop(200, 300, kLoopUntilEnd, 0, true), -1, 1.0f, false, false, true},
        // Loops too long to be copied whole: only their seams are.
        {loop(200, 700, kLoopUntilEnd), 1, 1.37f, false, false, false},
        {loop(200, 700, kLoopUntilEnd, 0, true), -1, 0.61f, true, false, false},
        {loop(200, 700, kLoopUntilEnd, 0, false, 120), -1, 0.83f, false, false, false},
        {loop(200, 700, kLoopUntilEnd, 0, false, 120), 1, 1.1f, true, true, false},
        {loop(200, 700, kLoopUntilEnd), 1, 0.9f, true, false, true},
    };
    for (const Case& c : cases) {
        std::vector<float> reference[2];
        bool first = true;
        for (Format format : kAllFormats) {
            for (const render::RenderKernels* kernels : kKernelTables) {
                LoopRecord loops[kLoopRecords];
                loops[0] = c.record;
                SampleReader v;
                setUpReader(v, s, loops, c.direction, 0);
                ScriptedFollower follower;
                follower.ratio = [](int j) { return 0.97f + 0.003f * float(j % 11); };
                RenderOptions options;
                options.kernels = kernels;
                options.ratio = c.step;
                options.pitchBuffered = c.pitch;
                options.pitch = [](int j) { return 1.0f + 0.25f * std::sin(0.05f * float(j)); };
                options.follower = c.follower ? &follower : nullptr;
                options.loopStartModulated = c.modulated;
                options.loopLengthModulated = c.modulated;
                options.loopStart = [](int j) { return 0.01f * float(j); };
                options.loopLength = [](int j) { return 0.002f * float(j); };
                // 333 is not a multiple of 32, so the control boundaries move through the reads.
                const Rendered r = readAll(format, s, v, 2000, 333, options);
                if (first) {
                    reference[0] = r.out[0];
                    reference[1] = r.out[1];
                    first = false;
                    // Guards against equal but nearly empty results. The shortest case, without a
                    // loop at the recorded speed, still gives 1068 frames.
                    ASSERT_GT(reference[0].size(), 1000u);
                } else {
                    const bool plain = kernels == &kPlainKernels;
                    ASSERT_EQ(r.out[0], reference[0]) << formatName(format) << " plain " << plain;
                    ASSERT_EQ(r.out[1], reference[1]) << formatName(format) << " plain " << plain;
                }
            }
        }
    }
}

// A pitch-buffer read through the advance kernels plays what the
// pitch-buffer kernel plays, at the same level: frames, cleaned ratios and
// state, through loop seams and to the sample's end, mono and stereo, in
// reads of any length.
TEST(SampleReader, AReadByAdvancesPlaysThePitchKernelsBits)
{
    // Without advance kernels in the best table both readers would take the same path and the
    // comparison would show nothing.
    if (!kBestKernels.pitchAdvances)
        GTEST_SKIP() << "this processor's kernels read pitch buffers with the pitch kernel";
    // A copy of the best table with only the advance entries removed, so the reader falls back to
    // the pitch kernel while everything else remains at the same level.
    render::RenderKernels pitchKernels = kBestKernels;
    pitchKernels.pitchAdvances = nullptr;
    pitchKernels.floatFrames.interpolateAdvance = nullptr;
    pitchKernels.int24Frames.interpolateAdvance = nullptr;
    pitchKernels.int16Frames.interpolateAdvance = nullptr;

    std::mt19937 random(29);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // Two channels of 3068 frames with 16 more on either side, 3100 values each; a mono sample
    // uses the first half.
    std::vector<int32_t> data(2 * 3100);
    for (auto& x : data)
        x = value(random);
    const auto sample = [&](int channels) {
        return std::make_unique<TestSample>(3068, channels, [&](int c, int k) { return data[c * 3100 + k + 16]; });
    };
    struct Case {
        const char* name;
        LoopRecord record;
        float ratio;
        std::function<float(int)> pitch;
    };
    const auto vibrato = [](int j) { return 1.0f + 0.02f * std::sin(0.013f * float(j)); };
    // One frame in nine gets a ratio that has to be cleaned, and each bad value gets its turn:
    // index 4 gives 0, 13 gives 300, 22 infinity, 31 NaN and 40 gives -2. The frames between them
    // have ordinary ratios from 0.5 to about 1.1.
    const auto dirty = [](int j) {
        const float odd[] = {-2.0f, std::nanf(""), INFINITY, 300.0f, 0.0f};
        return j % 9 == 4 ? odd[j % 5] : 0.5f + 0.003f * float(j % 200);
    };
    const Case cases[] = {
        {"to the sample's end", LoopRecord(), 1.37f, vibrato},
        {"a long loop's seam", loop(400, 1500, kLoopUntilEnd), 0.83f, vibrato},
        {"a short loop, copied", loop(900, 300, kLoopUntilEnd), 1.1f, vibrato},
        {"a crossfaded loop", loop(400, 1500, kLoopUntilEnd, 0, false, 200), 0.97f, vibrato},
        {"ratios to clean", loop(400, 1500, kLoopUntilEnd), 1.0f, dirty},
        {"steps whose advances truncate", loop(400, 1500, kLoopUntilEnd), 0.001f, vibrato},
        {"the largest step", loop(400, 1500, kLoopUntilEnd), kMaxVoiceStep, vibrato},
    };
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            const auto s = sample(channels);
            for (Format format : kAllFormats) {
                // 33 leaves a remainder for kernels that work on groups of frames, while 512 and
                // 64 do not.
                for (int block : {512, 64, 33}) {
                    Rendered r[2];
                    SampleReader readers[2];
                    // Both readers get the same start and options; the kernel table is the only
                    // difference between the two passes.
                    for (int k = 0; k < 2; ++k) {
                        LoopRecord loops[kLoopRecords];
                        loops[0] = c.record;
                        setUpReader(readers[k], *s, loops, 1, 0);
                        RenderOptions options;
                        options.kernels = k == 0 ? &kBestKernels : &pitchKernels;
                        options.ratio = c.ratio;
                        options.pitchBuffered = true;
                        options.pitch = c.pitch;
                        r[k] = readAll(format, *s, readers[k], 6000, block, options);
                    }
                    const std::string where = std::string(c.name) + ", " + formatName(format) + ", "
                                              + std::to_string(channels) + " channels, reads of "
                                              + std::to_string(block);
                    // Keeps the comparison from passing on two voices that ended almost at once.
                    ASSERT_GT(r[0].out[0].size(), 100u) << where;
                    ASSERT_EQ(r[0].out[0], r[1].out[0]) << where;
                    ASSERT_EQ(r[0].out[1], r[1].out[1]) << where;
                    ASSERT_EQ(r[0].produced, r[1].produced) << where;
                    // Compares the bytes of the ratios each reader left in its pitch buffer, which
                    // also tells 0 from -0 and does not fail on equal NaNs as a float comparison
                    // would.
                    ASSERT_EQ(0, std::memcmp(r[0].pitch.data(), r[1].pitch.data(), r[0].pitch.size() * sizeof(float)))
                        << where;
                    ASSERT_EQ(r[0].status, r[1].status) << where;
                    // Equal output could still hide a different position for the next read, so the
                    // final state is compared as well.
                    EXPECT_EQ(readers[0].position(), readers[1].position()) << where;
                    EXPECT_EQ(readers[0].fraction(), readers[1].fraction()) << where;
                }
            }
        }
    }
}

// Reading a second channel must not move the position, the fade or the control count a second
// time. The same voice is therefore played in mono and stereo, and channel 0 and the final state
// have to agree.
TEST(SampleReader, StereoKeepsTheStateOfMono)
{
    auto mono = TestSample::ramp(3000, 1);
    auto stereo = TestSample::ramp(3000, 2);
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(1000, 700, kLoopUntilEnd, 0, false, 150);
    SampleReader a;
    SampleReader b;
    setUpReader(a, *mono, loops, 1, 0);
    setUpReader(b, *stereo, loops, 1, 0);
    RenderOptions options;
    options.ratio = 1.21f;
    options.loopStartModulated = true;
    // Each further control value moves the loop start by 3 of the 3000 frames, so the region is
    // changing while the fade is in use.
    options.loopStart = [](int j) { return 0.001f * float(j); };
    const Rendered ra = readAll(Format::Int16, *mono, a, 4000, 500, options);
    const Rendered rb = readAll(Format::Int16, *stereo, b, 4000, 500, options);
    EXPECT_EQ(ra.out[0], rb.out[0]);
    ASSERT_EQ(rb.out[1].size(), rb.out[0].size());
    EXPECT_EQ(a.position(), b.position());
    EXPECT_EQ(a.fraction(), b.fraction());
    EXPECT_EQ(a.crossfadeGain(), b.crossfadeGain());
    EXPECT_EQ(a.controlFrameCounter(), b.controlFrameCounter());
    EXPECT_EQ(a.loopRegionStart(), b.loopRegionStart());
}

// Whatever the zone's loops hold, every call renders all its frames or ends
// the voice, and no read leaves the channel's room (the buffers are exactly
// sized, so AddressSanitizer sees any stray read).
TEST(SampleReader, HostileSettingsEndOrClampWithoutStrayReads)
{
    // All settings of all trials come from this one sequence. Adding, removing or moving a draw
    // changes every trial after it, so a trial number from a failure is only good for the
    // unchanged test.
    std::mt19937 random(2024);
    // Picks one entry with equal odds; an entry listed twice, like the zeros below, therefore
    // comes up twice as often.
    auto pick = [&](std::initializer_list<int32_t> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(random));
    };
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // Indexed below with a remainder by 10, and the next two arrays by 6 and 8, so these numbers
    // have to change along with the lists.
    const float steps[] = {0.0f, 1e-30f, 0.25f, 1.0f, 1.7f, 63.0f, 1e9f, -2.0f, NAN, INFINITY};
    const float pitches[] = {1.0f, 0.0f, -1.0f, 1e12f, NAN, 300.0f};
    const float controls[] = {0.0f, 0.5f, -1.0f, 1.0f, 7.0f, -1e9f, NAN, INFINITY};

    for (int trial = 0; trial < 1500; ++trial) {
        const int frames = pick({0, 1, 3, 4, 5, 9, 64, 300});
        const int channels = chance(50) ? 2 : 1;
        auto s = TestSample::ramp(frames, channels);
        LoopRecord loops[kLoopRecords];
        for (int k = 0; k < kZoneLoops; ++k) {
            // A skipped record keeps its default state, which leaves gaps in the chain of loops.
            if (!chance(60))
                continue;
            loops[k].loopStart = pick({0, 1, 2, 5, 50, 299, 300, 301, 100000, -5, INT32_MAX});
            loops[k].loopLength = pick({0, 1, 4, 7, 100, 300, 100000, -3, INT32_MAX});
            loops[k].loopCount = pick({0, 1, 2, -1, 100});
            loops[k].mode = static_cast<uint8_t>(pick({0, 1, 3, 4, 3, 4, 200}));
            loops[k].alternatingLoop = chance(30);
            loops[k].xfadeLength = pick({0, 0, 1, 3, 40, 299, 100000, -10, INT32_MAX});
            loops[k].loopTuning = chance(80) ? 1.0f : steps[random() % 10];
            loops[k].loopEdited = chance(20);
        }
        // The starting loop index may also be negative or far too large.
        ReadStart from = startAt(chance(50) ? 1 : -1, pick({0, 1, 7, 8, -3, 99}));
        from.position = pick({0, 0, 1, 150, 299, 300, 5000, -1, -100, INT32_MIN / 2});
        from.playStart = pick({0, 0, 5, 400});
        from.playEndOffset = pick({0, 0, -1, -100, 50, -400});
        // Usually a plain 0.25; in one start out of ten a value outside the range of a fraction,
        // or not a number.
        from.fraction = chance(10) ? (chance(50) ? 7.5 : NAN) : 0.25;
        from.snapLoopToSlices = chance(30);
        from.preview = chance(10);
        SampleReader v;
        v.start(&s->sample, loops, from);
        const float pitch = pitches[random() % 6];
        const float control = controls[random() % 8];
        ScriptedFollower follower;
        follower.ratio = [&](int) { return pitch; };
        RenderOptions options;
        options.ratio = steps[random() % 10];
        options.pitchBuffered = chance(40);
        // Two frames in three take the odd pitch and every third plays at 1, so good and bad
        // ratios stand side by side in one read.
        options.pitch = [&](int j) { return j % 3 ? pitch : 1.0f; };
        options.follower = chance(30) ? &follower : nullptr;
        options.followerSets = chance(50);
        options.loopStartModulated = chance(30);
        options.loopLengthModulated = chance(30);
        options.loopStart = [&](int) { return control; };
        options.loopLength = [&](int j) { return j % 2 ? control : 0.3f; };
        const Format format = kAllFormats[trial % 3];
        const int block = pick({1, 5, 64, 512});
        Rendered r;
        // An endless loop or a step of zero may never end the voice, so the number of calls is
        // limited.
        for (int call = 0; call < 12 && !r.ended; ++call) {
            renderOnce(format, *s, v, block, options, r);
            ASSERT_TRUE(r.produced.back() == block || r.ended)
                << "trial " << trial << " call " << call << ": a call must render its frames or end the voice";
        }
        // A single NaN or infinity among the steps, gains or control values must not reach the
        // output.
        for (float x : r.out[0])
            ASSERT_TRUE(std::isfinite(x)) << "trial " << trial;
    }
}

namespace {

// A pooled-style sample whose channel data the sample class itself holds.
struct OwnDataSample {
    // Writes a ramp in the storage format that belongs to the bit depth. The channels differ by
    // 1000 steps, so a test can tell them apart and still recover the frame numbers.
    OwnDataSample(int bits, int frames, int channels)
    {
        sample.allocateData(channels, bits, 44100.0f, frames);
        for (int c = 0; c < channels; ++c) {
            ChannelData& data = sample.channel(sample.format, c);
            for (int k = 0; k < frames; ++k) {
                const int32_t v = k + kRampOffset + 1000 * c;
                // All three branches store the same level: a 16-bit step is written as it is,
                // multiplied by 256 for 24 bits, or converted to a float. This is why one expected
                // list serves every bit depth.
                if (sample.format == kSample16Bit)
                    reinterpret_cast<int16_t*>(data.frame0)[k] = static_cast<int16_t>(v);
                else if (sample.format == kSample24Bit)
                    writeInt24(data.frame0 + 3 * k, v * 256);
                else
                    reinterpret_cast<float*>(data.frame0)[k] = intToFloat(v);
            }
            // Done once the channel is filled, so the edges are made with the real frames in
            // place.
            data.padEdges();
        }
    }
    Sample sample;
};

// Owns the memory for one read and the ReadBuffers that point into it. A copy would still point
// into the arrays of the original, so it has to be used where it was created.
struct LoopBuffers {
    LoopBuffers()
    {
        buffers.out[0] = out[0];
        buffers.out[1] = out[1];
        buffers.pitch = pitch;
        // Loop start and length share one array, so they would receive the same control values if
        // a test turned both on.
        buffers.loopStart = control;
        buffers.loopLength = control;
    }
    alignas(64) float out[2][kRenderSubBlockFrames] = {};
    alignas(64) float pitch[kRenderSubBlockFrames] = {};
    // One value for each kLoopControlFrames frames of a sub-block, not one per frame.
    float control[kRenderSubBlockFrames / kLoopControlFrames] = {};
    ReadBuffers buffers;
};

} // namespace

TEST(SampleReader, PlaysTheSampleOwnChannelData)
{
    FakeSampleMemoryScope memory;
    for (int bits : {16, 24, 32}) {
        OwnDataSample s(bits, 100, 2);
        ASSERT_TRUE(s.sample.channelsReady());
        LoopRecord loops[kLoopRecords];
        loops[0] = loop(40, 20, kLoopUntilEnd);
        Voice v;
        v.reader.start(&s.sample, loops, startAt(1, 0));
        LoopBuffers b;
        // Goes through the voice instead of the reader alone, so the kill state is checked along
        // with the frames.
        const int frames = v.readSample(b.buffers, 100, ReadFlags::None);
        ASSERT_EQ(frames, 100) << bits;
        EXPECT_EQ(v.killState, kVoicePlaying);
        const std::vector<float> left(b.out[0], b.out[0] + 100);
        const std::vector<float> right(b.out[1], b.out[1] + 100);
        // 60 frames up to the loop end and two repeats of 20 make up the 100 asked for.
        const auto expected = concat({range(0, 59), range(40, 59), range(40, 59)});
        EXPECT_EQ(rampFrames(left), expected) << bits;
        // The right channel lies 1000 steps higher, which reads back as frame numbers 1000 too
        // large.
        auto shifted = rampFrames(right);
        for (int& f : shifted)
            f -= 1000;
        EXPECT_EQ(shifted, expected) << bits;
    }
}

// Covers samples whose description does not match what they hold. The voice must render nothing
// and be done at once, because there is no data to play the frames from.
TEST(SampleReader, ASampleWithoutPlayableDataEndsTheVoice)
{
    FakeSampleMemoryScope memory;
    struct Case {
        const char* name;
        int bits;
        int32_t format;      // forced after allocation; -1 keeps it
        int32_t frameCount;  // forced after allocation; -1 keeps it
    };
    const Case cases[] = {
        {"no data", 0, -1, -1},
        {"unknown format", 16, 9, -1},
        {"format without its channels", 16, kSampleFloat, -1},
        {"more frames than the channels hold", 24, -1, 5000},
    };
    for (const Case& c : cases) {
        Sample sample;
        // The case with 0 bits skips the allocation and leaves the sample as constructed.
        if (c.bits)
            sample.allocateData(1, c.bits, 44100.0f, 100);
        if (c.format >= 0)
            sample.format = c.format;
        // Claims 5000 frames although only 100 were allocated, so the check has to look at the
        // channels and not at the count alone.
        if (c.frameCount >= 0)
            sample.frameCount = c.frameCount;
        Voice v;
        v.reader.start(&sample, nullptr, ReadStart());
        LoopBuffers b;
        EXPECT_EQ(v.readSample(b.buffers, 64, ReadFlags::None), 0) << c.name;
        EXPECT_EQ(v.killState, kVoiceDone) << c.name;
    }
    // A voice whose reader was never started has no sample, and ends in the same way.
    Voice orphan;
    LoopBuffers b;
    EXPECT_EQ(orphan.readSample(b.buffers, 64, ReadFlags::None), 0);
    EXPECT_EQ(orphan.killState, kVoiceDone);
}

TEST(SampleReader, TheVoiceEnvelopeFollowerDrivesThePitch)
{
    FakeSampleMemoryScope memory;
    OwnDataSample s(16, 4000, 1);
    for (bool sets : {true, false}) {
        EnvelopeFollower follower;
        follower.setSampleRate(44100.0f);
        follower.setTypeB(0.6f, 0.4f, 20.0f);
        follower.setAmount(0.75f, false);
        // Copied before the follower has heard anything, so both begin in the same state. The twin
        // is later fed the rendered frames and has to arrive at the same ratios.
        EnvelopeFollower twin(follower);

        LoopRecord loops[kLoopRecords];
        SampleReader v;
        v.start(&s.sample, loops, ReadStart());
        LoopBuffers b;
        // A constant that differs from 1, so the product and the plain follower ratio cannot be
        // confused.
        for (int j = 0; j < kRenderSubBlockFrames; ++j)
            b.pitch[j] = 0.5f;
        EnvelopeFollowerPitch link(follower);
        const ReadFlags flags = sets ? ReadFlags::PitchBuffer | ReadFlags::FollowerSet : ReadFlags::PitchBuffer;
        const int frames = v.read(b.buffers, 300, 1.0, flags, &link).frames;
        ASSERT_EQ(frames, 300);
        for (int j = 0; j < frames; ++j) {
            // The twin hears one frame at a time, in playing order, as the real follower did
            // during the read; each step depends on what was heard before.
            float heard = b.out[0][j];
            twin.setInputBuffer(&heard);
            const float r = twin.pitchRatioAt(j);
            // With FollowerSet the buffer holds the ratio alone, otherwise the 0.5 from before
            // times the ratio.
            ASSERT_EQ(b.pitch[j], sets ? r : 0.5f * r) << j;
        }
        // At the constant 0.5 alone, 300 frames would take the voice only to position 150.
        EXPECT_GT(v.position(), 150) << "the ratios moved the voice";
    }
}

// Combines control values, snapping and a fade with markers that mostly lie outside the 300
// frames. Whatever is chosen, the region must stay within the sample and hold at least 4 frames.
TEST(SampleReader, SnappingToMarkersOutsideTheSampleStaysInside)
{
    FakeSampleMemoryScope memory;
    auto s = TestSample::ramp(300);
    // A marker list made for another sample: positions before it and far
    // beyond its end.
    ASSERT_TRUE(s->sample.zeroCrossings.resize(4, 100000));
    const int32_t markers[] = {-5000, 20, 90000, 100000};
    for (int k = 0; k < 4; ++k)
        s->sample.zeroCrossings.setPosition(k, markers[k]);
    for (int direction : {1, -1}) {
        for (float control : {-1.0f, 0.0f, 0.4f, 1.0f}) {
            LoopRecord loops[kLoopRecords];
            loops[0] = loop(100, 50, kLoopUntilEnd, 0, false, 30);
            SampleReader v;
            ReadStart from = startAt(direction, 0);
            from.snapLoopToSlices = true;
            v.start(&s->sample, loops, from);
            RenderOptions options;
            options.loopStartModulated = true;
            options.loopLengthModulated = true;
            options.loopStart = [&](int) { return control; };
            options.loopLength = [&](int) { return control; };
            const Rendered r = readAll(Format::Int24, *s, v, 2000, 128, options);
            // The loop has no count, so the voice may not end either, however the region is moved.
            ASSERT_EQ(r.out[0].size(), 2000u);
            EXPECT_GE(v.loopRegionStart(), 0);
            EXPECT_GE(v.loopRegionLength(), 4);
            EXPECT_LE(v.loopRegionStart() + v.loopRegionLength(), 300);
        }
    }
}

TEST(SampleReader, AnAlternatingLoopFollowsAWindowTheControlValuesHoldInPlace)
{
    // The start value pins the loop to the start of the playback order in
    // both directions, so every turn mirrors the voice away from the window
    // the control values put back: the voice must follow the window, not
    // stall or end.
    auto s = TestSample::ramp(300);
    for (int direction : {1, -1}) {
        LoopRecord loops[kLoopRecords];
        // Three frames short of a third of the sample, so the window at one end and its mirror
        // image at the other lie well apart.
        loops[0] = loop(100, 94, kLoopUntilEnd, 0, true);
        SampleReader v;
        setUpReader(v, *s, loops, direction, 0);
        RenderOptions options;
        options.loopStartModulated = true;
        // Moves the start down by the whole sample length, which is clamped to 0.
        options.loopStart = [](int) { return -1.0f; };
        const Rendered r = readAll(Format::Float, *s, v, 4000, 256, options);
        ASSERT_EQ(r.out[0].size(), 4000u) << direction;
        EXPECT_FALSE(r.ended);
        // The first 200 frames are left out. After that the frames must come from the window, 0 to
        // 94, or from its mirror image, where frame 94 becomes 299 - 94 = 205.
        for (int f : rampFrames({r.out[0].begin() + 200, r.out[0].end()}))
            ASSERT_TRUE((f >= 0 && f < 95) || (f >= 205 && f < 300)) << f;
    }
}

namespace {

// Noise and distortion of a sine sample read at ratio, in dB against the
// sine: the output is compared with the exact sine at the step the reader
// plays (the ratio as a float), so detuning counts as much as noise.
double sineErrorDb(Format format, double ratio)
{
    constexpr double kPeriod = 400.0; // frames of the stored sine
    constexpr double kAmplitude = 30000.0 / 32768.0;
    constexpr int kOutput = 16384;
    // The voice moves ratio frames per output frame; the 64 more keep it from reaching the sample
    // end before all output is rendered.
    const int frames = static_cast<int>(kOutput * ratio) + 64;
    TestSample s(frames, 1, [&](int, int k) {
        return static_cast<int32_t>(std::lround(30000.0 * std::sin(2.0 * M_PI * k / kPeriod)));
    });
    SampleReader reader;
    setUpReader(reader, s, nullptr);
    RenderOptions options;
    options.ratio = ratio;
    const Rendered r = readAll(format, s, reader, kOutput, kRenderSubBlockFrames, options);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a double.
    EXPECT_EQ(r.out[0].size(), size_t(kOutput));
    // The reader works with the float nearest to the ratio. At 3.7 the two differ by about 5e-8,
    // which adds up to nearly a thousandth of a frame over the output and would otherwise be
    // counted as error.
    const double step = static_cast<float>(ratio);
    double signal = 0.0;
    double error = 0.0;
    for (size_t n = 0; n < r.out[0].size(); ++n) {
        const double expected = kAmplitude * std::sin(2.0 * M_PI * step * double(n) / kPeriod);
        signal += expected * expected;
        error += (r.out[0][n] - expected) * (r.out[0][n] - expected);
    }
    // A ratio of powers, so -90 dB means an error power of one billionth of the signal. Rounding a
    // sine of this size to 16 bits accounts for about -97 dB.
    return 10.0 * std::log10(error / signal);
}

} // namespace

TEST(SampleReader, AnyRatioPlaysAsCleanlyAsADyadicOne)
{
    // At ratio 2 every position is exact and only the sample's own 16-bit
    // rounding is left. A read position summed in single precision drifts at
    // other ratios and lands near -55 dB at 3.7.
    for (Format format : kAllFormats) {
        const double dyadic = sineErrorDb(format, 2.0);
        EXPECT_LT(dyadic, -90.0) << formatName(format);
        for (double ratio : {3.7, 1.37, 0.731}) {
            // The margin of 3 dB allows about twice the error power of the exact ratio, far less
            // than a drifting position would cause.
            EXPECT_LT(sineErrorDb(format, ratio), dyadic + 3.0) << formatName(format) << " ratio " << ratio;
        }
    }
}

// The step is exactly 1, which would normally mean copying, but a start between two frames has to
// be interpolated all the way or the half frame would be lost.
TEST(SampleReader, AFractionalStartIsKeptAtTheRecordedSpeed)
{
    auto s = quadraticSample(100);
    for (Format format : kAllFormats) {
        for (int direction : {1, -1}) {
            SampleReader reader;
            ReadStart from = startAt(direction);
            from.position = 10;
            from.fraction = 0.5;
            reader.start(&s->sample, nullptr, from);
            const Rendered r = readAll(format, *s, reader, 40, 40);
            ASSERT_EQ(r.out[0].size(), 40u);
            for (int j = 0; j < 40; ++j) {
                // Playing order runs from 10.5 to 49.5; backwards this is mirrored to 88.5 down to
                // 49.5.
                const double x = 10.5 + j;
                ASSERT_NEAR(r.out[0][j], quadratic(direction > 0 ? x : 99.0 - x), 5e-5)
                    << formatName(format) << " direction " << direction << " frame " << j;
            }
            // 40 whole steps leave the half frame untouched, and 0.5 is exact in binary, so the
            // state can be compared without a tolerance.
            EXPECT_EQ(reader.position(), 50);
            EXPECT_EQ(reader.fraction(), 0.5);
        }
    }
}

// Loop 0 allows one repeat. A preview then starts to fade instead of going on to the next record,
// and keeps playing the sample behind the loop until it ends.
TEST(SampleReader, APreviewFadesOutWhenItsLoopRunsOut)
{
    FakeSampleMemoryScope memory;
    OwnDataSample s(16, 20, 1);
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(4, 4, kLoopUntilEnd, 1);
    // Would hold an ordinary voice between 10 and 13 for good. Here it must be ignored.
    loops[1] = loop(10, 4, kLoopUntilEnd);
    Voice v;
    // The preview is announced twice: this flag belongs to the voice, and from.preview goes to the
    // reader.
    v.setFlag(VoiceFlag::Preview);
    ReadStart from = startAt(1, 0);
    from.preview = true;
    v.reader.start(&s.sample, loops, from);
    LoopBuffers b;
    ASSERT_EQ(v.readSample(b.buffers, 8, ReadFlags::None), 8) << "0 .. 7, up to the loop end";
    EXPECT_EQ(v.killState, kVoicePlaying);
    ASSERT_EQ(v.readSample(b.buffers, 4, ReadFlags::None), 4);
    EXPECT_EQ(v.killState, kVoiceFading) << "the loop ran out: no next loop for a preview";
    EXPECT_EQ(v.reader.loopIndex(), kNoLoopIndex);
    EXPECT_EQ(v.fadeTimeMs, kPreviewFadeMs);
    EXPECT_EQ(v.fadeStep[0], -1.0f);
    EXPECT_EQ(v.fadeStep[1], -1.0f);
    EXPECT_EQ(rampFrames({b.out[0], b.out[0] + 4}), range(4, 7)) << "it plays on while it fades";
    // The rest of the sample, frames 8 to 19. A voice caught by the second loop would have filled
    // all 64.
    EXPECT_EQ(v.readSample(b.buffers, 64, ReadFlags::None), 12);
    EXPECT_EQ(v.killState, kVoiceDone);
}

namespace {

// A reader that reads on with readSteady wherever it answers, and else as
// read() does, against one that only ever reads.
struct SteadyPair {
    SteadyPair(const Sample& sample, const LoopRecord* loops)
    {
        // Both readers share the sample and the records and start alike, so any later difference
        // comes from the way they read.
        full.start(&sample, loops, startAt(1, 0));
        steady.start(&sample, loops, startAt(1, 0));
    }
    // One read of n frames at ratio by both; false when they differ.
    bool readBoth(int n, double ratio, const render::RenderKernels& kernels, std::string& why)
    {
        // The full reader goes first and writes to its own buffers, so the two outputs can be
        // compared afterwards.
        const ReadResult expected = full.read(a.buffers, n, ratio, ReadFlags::None, nullptr, kernels);
        ReadStatus status = ReadStatus::Playing;
        // A negative answer means the steady read declined. It must then have left the reader
        // untouched, because the full read below carries on from the same state.
        int frames = steady.readSteady(b.buffers.out, n, ratio, kernels, status);
        if (frames >= 0) {
            ++steadyReads;
        } else {
            ++fullReads;
            const ReadResult r = steady.read(b.buffers, n, ratio, ReadFlags::None, nullptr, kernels);
            frames = r.frames;
            status = r.status;
        }
        const int channels = full.sample()->channelCount;
        why.clear();
        // Frame counts come first, since the channel comparison further down relies on both
        // readers having rendered the same number. The state is compared after every read, so a
        // mismatch is reported at the read that caused it.
        if (frames != expected.frames || status != expected.status)
            why = "frames or status";
        else if (steady.position() != full.position() || steady.fraction() != full.fraction())
            why = "position";
        else if (steady.loopIndex() != full.loopIndex() || steady.loopCountLeft() != full.loopCountLeft()
                 || steady.loopActive() != full.loopActive())
            why = "loop";
        for (int c = 0; c < channels && why.empty(); ++c)
            if (!std::equal(a.out[c], a.out[c] + frames, b.out[c]))
                why = "frames of channel " + std::to_string(c);
        return why.empty();
    }
    SampleReader full;
    SampleReader steady;
    LoopBuffers a;
    LoopBuffers b;
    // Show how often the shortcut was taken, so a test can tell a matching steady read from one
    // that always declined.
    int steadyReads = 0;
    int fullReads = 0;
};

// Takes the record by value, so the one passed in stays as it was.
LoopRecord tuned(LoopRecord record, float tuning)
{
    record.loopTuning = tuning;
    return record;
}

// Both readers of a SteadyPair play a sample holding the record, in every
// format, channel count and kernel table, in blocks of block frames, read k
// at ratioAt(k), comparing every read; then check(pair).
template <class RatioAt, class Check>
void playBothWays(const char* name, const LoopRecord& record, int block, RatioAt ratioAt, Check check)
{
    // A failed ASSERT returns from this helper alone: the remaining combinations of that case are
    // skipped, and the calling test goes on with its next case.
    for (int bits : {16, 24, 32}) {
        for (int channels : {1, 2}) {
            for (const render::RenderKernels* kernels : kKernelTables) {
                OwnDataSample s(bits, 3000, channels);
                LoopRecord loops[kLoopRecords];
                loops[0] = record;
                SteadyPair pair(s.sample, loops);
                std::string why;
                // Looped voices stop after 200 reads; a voice that runs past its loops stops once
                // it reaches the 3000 frames of the sample, so the two numbers belong together.
                for (int k = 0; k < 200 && pair.full.position() < 3000; ++k)
                    ASSERT_TRUE(pair.readBoth(block, ratioAt(k), *kernels, why))
                        << name << ", " << bits << " bits, " << channels << " channels, read " << k << ": " << why;
                check(pair);
            }
        }
    }
}

} // namespace

// Equal results alone would also come from a steady read that never answers, so each case also
// states how often it has to answer.
TEST(SampleReader, ASteadyReadPlaysOnAsTheFullReadDoes)
{
    FakeSampleMemoryScope memory;
    struct Case {
        const char* name;
        LoopRecord record;
        double ratio;
        int block;
        // Whether the steady read answers: at least once, also where it
        // wraps in the loop itself, or never after the first read.
        enum { kSome, kThroughSeams, kLooksOnly } steadyReads = kSome;
    };
    const Case cases[] = {
        {"no loop, recorded speed", LoopRecord(), 1.0, 64},
        {"no loop, interpolated", LoopRecord(), 1.37, 64},
        {"no loop, slower, short blocks", LoopRecord(), 0.61, 32},
        {"long loop", loop(600, 900, kLoopUntilEnd), 1.21, 64, Case::kThroughSeams},
        {"long loop, recorded speed", loop(600, 900, kLoopUntilEnd), 1.0, 32, Case::kThroughSeams},
        {"long loop, long blocks", loop(600, 900, kLoopUntilEnd), 1.77, 512, Case::kThroughSeams},
        {"short loop", loop(700, 212, kLoopUntilEnd), 1.9, 64, Case::kThroughSeams},
        {"short loop, slower", loop(700, 212, kLoopUntilEnd), 1.13, 64, Case::kThroughSeams},
        {"short loop, an octave up", loop(700, 212, kLoopUntilEnd), 2.0, 64, Case::kThroughSeams},
        {"short loop, recorded speed", loop(700, 212, kLoopUntilEnd), 1.0, 64, Case::kThroughSeams},
        {"short loop, blocks of no eights", loop(700, 212, kLoopUntilEnd), 2.37, 36, Case::kThroughSeams},
        {"short loop, long blocks", loop(2000, 212, kLoopUntilEnd), 2.52, 512, Case::kThroughSeams},
        {"short loop read through in one block", loop(700, 40, kLoopUntilEnd), 1.7, 64, Case::kThroughSeams},
        {"short loop, tuned", tuned(loop(700, 212, kLoopUntilEnd), 1.5f), 1.3, 64, Case::kThroughSeams},
        {"loop shorter than a step", loop(700, 4, kLoopUntilEnd), 5.3, 32, Case::kThroughSeams},
        {"loop shorter than a step, twice", loop(700, 5, kLoopUntilEnd), 11.7, 32, Case::kThroughSeams},
        {"too many frames to lay out", loop(2400, 500, kLoopUntilEnd), 4.5, 512, Case::kLooksOnly},
        {"counted short loop, then on to the end", loop(700, 212, kLoopUntilEnd, 3), 1.9, 64},
        {"crossfaded loop", loop(600, 900, kLoopUntilEnd, 0, false, 200), 0.83, 64},
        {"alternating loop", loop(600, 900, kLoopUntilEnd, 0, true), 1.13, 64},
        {"counted loop, then on to the end", loop(600, 300, kLoopUntilEnd, 2), 1.5, 64},
    };
    for (const Case& c : cases) {
        playBothWays(c.name, c.record, c.block, [&c](int) { return c.ratio; }, [&c](const SteadyPair& pair) {
            if (c.steadyReads == Case::kLooksOnly) {
                // A block of 512 at 4.5 covers 2304 frames, several times the 500-frame loop, and
                // every read has to fall back to the full one.
                EXPECT_EQ(pair.steadyReads, 0) << c.name;
            } else {
                EXPECT_GT(pair.steadyReads, 0) << c.name;
            }
            if (c.steadyReads == Case::kThroughSeams) {
                // At most one full read for ten steady ones, rounded down: of 200 reads no more
                // than 18 may be full. Falling back at every seam of a short loop would exceed
                // that.
                EXPECT_LE(pair.fullReads, pair.steadyReads / 10) << c.name;
            }
        });
    }
}

// A wheel's vibrato: the pitch changes from one read to the next, through
// the recorded speed now and then.
TEST(SampleReader, ASteadyReadFollowsAMovingPitchAsTheFullReadDoes)
{
    FakeSampleMemoryScope memory;
    struct Case {
        const char* name;
        LoopRecord record;
        double centre;
        int block;
    };
    const Case cases[] = {
        {"no loop", LoopRecord(), 1.3, 64},
        {"long loop", loop(600, 900, kLoopUntilEnd), 1.21, 64},
        {"long loop, around the recorded speed", loop(600, 900, kLoopUntilEnd), 1.0, 32},
        {"short loop", loop(700, 212, kLoopUntilEnd), 1.9, 64},
        {"short loop, blocks of no eights", loop(700, 212, kLoopUntilEnd), 1.37, 36},
        {"short loop, tuned", tuned(loop(700, 212, kLoopUntilEnd), 1.5f), 1.3, 64},
        {"loop shorter than a step", loop(700, 4, kLoopUntilEnd), 5.3, 32},
        {"crossfaded loop", loop(600, 900, kLoopUntilEnd, 0, false, 200), 0.83, 64},
        {"counted loop, then on to the end", loop(600, 300, kLoopUntilEnd, 2), 1.5, 64},
    };
    for (const Case& c : cases) {
        // Every fifth read at the centre itself, which is the recorded speed
        // in one case.
        const auto ratioAt = [&c](int k) {
            // Swings by 0.08 of an octave, which is up to about 5.7 percent above the centre. The
            // sine moves on by 0.7 per read, so neighbouring reads have clearly different steps.
            return k % 5 == 0 ? c.centre : c.centre * std::exp2(0.08 * std::sin(0.7 * k));
        };
        playBothWays(c.name, c.record, c.block, ratioAt,
                     [&c](const SteadyPair& pair) { EXPECT_GT(pair.steadyReads, 0) << c.name; });
    }
}

// First shows which reads may follow one another without a full read, then makes one change at a
// time and checks that the steady read declines after it.
TEST(SampleReader, ASteadyReadLooksAgainAfterAnythingButAStraightRead)
{
    FakeSampleMemoryScope memory;
    OwnDataSample s(16, 3000, 1);
    LoopRecord loops[kLoopRecords];
    // This mode reacts to the release, which the note-off case below depends on.
    loops[0] = loop(600, 900, kLoopUntilRelease);
    const render::RenderKernels& kernels = render::renderKernels();
    LoopBuffers b;
    SampleReader reader;
    ReadStatus status = ReadStatus::Playing;
    const auto readOn = [&] { return reader.readSteady(b.buffers.out, 64, 1.25, kernels, status); };
    const auto read = [&](double ratio) { reader.read(b.buffers, 64, ratio, ReadFlags::None, nullptr, kernels); };

    reader.start(&s.sample, loops, startAt(1, 0));
    // A full read has to come first after a start; until then there is nothing for a steady read
    // to carry on.
    EXPECT_EQ(readOn(), -1) << "nothing read yet";
    read(1.25);
    EXPECT_EQ(readOn(), 64);
    EXPECT_EQ(reader.readSteady(b.buffers.out, 64, 1.5, kernels, status), 64) << "another pitch reads on";
    // Puts the voice on a whole frame, since a fraction left over would make the read at 1.0
    // interpolate instead of copy.
    reader.setEnginePosition(reader.position(), 0.0);
    read(1.0);
    EXPECT_EQ(reader.readSteady(b.buffers.out, 64, 1.0, kernels, status), 64) << "a copy at the recorded speed";
    // The other way round is refused: after a copy the steady read may only go on copying.
    EXPECT_EQ(reader.readSteady(b.buffers.out, 64, 1.25, kernels, status), -1)
        << "a copy that would have to interpolate";

    struct Change {
        const char* what;
        std::function<void()> change;
    };
    // Several entries write to the record while the reader is playing. The reader notices without
    // a new start, so it looks at the caller's records, and these have to outlive it.
    const Change changes[] = {
        {"a new start", [&] { reader.start(&s.sample, loops, startAt(1, 0)); }},
        {"a moved loop", [&] { reader.offsetLoop(500, 700); }},
        {"the note-off", [&] { reader.releaseLoops(); }},
        {"an edit of the loop points", [&] { loops[0].loopEdited = 1; }},
        {"another loop mode", [&] { loops[0].mode = kLoopUntilEnd; }},
        {"a crossfade", [&] { loops[0].xfadeLength = 100; }},
        {"another tuning", [&] { loops[0].loopTuning = 1.5f; }},
        {"an engine's position", [&] { reader.setEnginePosition(reader.position() + 3, 0.25); }},
        {"a read with a pitch buffer",
         [&] { reader.read(b.buffers, 64, 1.25, ReadFlags::PitchBuffer, nullptr, kernels); }},
    };
    for (const Change& c : changes) {
        // Undoes what an earlier change wrote to the record, so each case tests its own change
        // alone.
        loops[0] = loop(600, 900, kLoopUntilRelease);
        reader.start(&s.sample, loops, startAt(1, 0));
        read(1.25);
        // Proves that the steady read was answering just before the change; otherwise the refusal
        // below would say nothing.
        ASSERT_EQ(readOn(), 64) << c.what;
        c.change();
        EXPECT_EQ(readOn(), -1) << c.what;
    }
}
