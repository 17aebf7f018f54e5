#include "Engine/Render/SampleReader.h"

#include "RenderTestSupport.h"
#include "support/LoopSeams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace render_test;
using namespace loop_seams;

namespace {

constexpr int kFrames = 2000;
// Whole periods of the cosine: a short loop, which a read copies whole, and
// a longer one, whose seams it copies.
constexpr int kLoopLengths[] = {256, 640};
constexpr int kFadeFrames = 48;

enum class Mode { Forward, Alternating, Crossfaded };

// Where the loop ends in play order: inside the sample, one frame before
// its last frame, or at its last frame.
enum class Place { Middle, OneFrameBeforeEnd, AtEnd };

struct SeamCase {
    const char* name;
    Mode mode;
    int direction;
    Place place;
};

const SeamCase kSeamCases[] = {
    {"forward", Mode::Forward, 1, Place::Middle},
    {"forward, one frame before the end", Mode::Forward, 1, Place::OneFrameBeforeEnd},
    {"forward, at the end", Mode::Forward, 1, Place::AtEnd},
    {"backward", Mode::Forward, -1, Place::Middle},
    {"backward, one frame before the end", Mode::Forward, -1, Place::OneFrameBeforeEnd},
    {"backward, at the end", Mode::Forward, -1, Place::AtEnd},
    {"alternating", Mode::Alternating, 1, Place::Middle},
    {"alternating, at the end", Mode::Alternating, 1, Place::AtEnd},
    {"alternating backward", Mode::Alternating, -1, Place::Middle},
    {"alternating backward, one frame before the end", Mode::Alternating, -1, Place::OneFrameBeforeEnd},
    {"crossfaded", Mode::Crossfaded, 1, Place::Middle},
    {"crossfaded, one frame before the end", Mode::Crossfaded, 1, Place::OneFrameBeforeEnd},
    {"crossfaded, at the end", Mode::Crossfaded, 1, Place::AtEnd},
    {"crossfaded backward", Mode::Crossfaded, -1, Place::Middle},
    {"crossfaded backward, at the end", Mode::Crossfaded, -1, Place::AtEnd},
};

constexpr double kRatios[] = {0.61, 1.37};

// The loop's first frame in play order.
int playLoopStart(Place place, int length)
{
    return place == Place::Middle              ? 512
           : place == Place::OneFrameBeforeEnd ? kFrames - 1 - length
                                               : kFrames - length;
}

// A sample whose loop is seamless in itself: the loop cosine in play order,
// with other frames beyond the loop end, and, where no crossfade needs
// them, before the loop start too.
std::unique_ptr<TestSample> seamSample(const SeamCase& c, int length, Beyond beyond, int channels)
{
    const int start = playLoopStart(c.place, length);
    const int end = start + length;
    const bool before = c.mode != Mode::Crossfaded;
    return std::make_unique<TestSample>(kFrames, channels, [=](int channel, int frame) {
        const int q = c.direction > 0 ? frame : kFrames - 1 - frame;
        const int32_t own = loopCosine(channel, q, start);
        if (q < end && (q >= start || !before))
            return own;
        return beyondFrame(beyond, channel, frame, own);
    });
}

LoopRecord seamLoop(const SeamCase& c, int length)
{
    const int start = playLoopStart(c.place, length);
    const int fileStart = c.direction > 0 ? start : kFrames - start - length;
    return loop(fileStart, length, kLoopUntilEnd, 0, c.mode == Mode::Alternating,
                c.mode == Mode::Crossfaded ? kFadeFrames : 0);
}

// Crossfaded voices start at the sample's start, as they mix in the frames
// before the loop; the others at the loop start.
ReadStart seamStart(const SeamCase& c, int length)
{
    ReadStart from = startAt(c.direction, 0);
    if (c.mode != Mode::Crossfaded)
        from.position = playLoopStart(c.place, length);
    return from;
}

// A mono float sample read one frame at a time: its frames, and the output
// frames that follow a wrap.
struct FrameByFrame {
    std::vector<float> out;
    std::vector<int> wraps;
};

FrameByFrame readFrameByFrame(const TestSample& s, const LoopRecord* loops, const ReadStart& from, double ratio,
                              int total)
{
    SampleReader v;
    v.start(&s.sample, loops, from);
    float out[2][1];
    ReadBuffers buffers;
    buffers.out[0] = out[0];
    buffers.out[1] = out[1];
    const float* channels[2] = {s.floatFrame0(0), nullptr};
    FrameByFrame r;
    int32_t position = v.position();
    int32_t direction = v.direction();
    for (int j = 0; j < total; ++j) {
        if (v.readFrames<FloatFrames>(channels, buffers, 1, ratio, ReadFlags::None).frames != 1)
            break;
        r.out.push_back(out[0][0]);
        if (v.position() < position || v.direction() != direction)
            r.wraps.push_back(j);
        position = v.position();
        direction = v.direction();
    }
    return r;
}

// Plays the case's loop of length frames at ratio over each kind of frames
// beyond it, in each channel count and format, and compares the sharpness
// at its wraps with that elsewhere; read a frame at a time, a loop without
// a crossfade plays the same.
void expectSmoothWraps(const SeamCase& c, int length, double ratio)
{
    LoopRecord loops[kLoopRecords];
    loops[0] = seamLoop(c, length);
    const ReadStart from = seamStart(c, length);
    // Up to the loop end and on through three wraps.
    const int total = static_cast<int>((playLoopStart(c.place, length) - from.position + 4 * length) / ratio);
    const FrameByFrame single = readFrameByFrame(*seamSample(c, length, Beyond::Silence, 1), loops, from, ratio, total);
    const std::vector<int>& wraps = single.wraps;
    for (Beyond beyond : kBeyondKinds) {
        for (int channels : {1, 2}) {
            const auto s = seamSample(c, length, beyond, channels);
            for (Format format : kAllFormats) {
                SCOPED_TRACE(testing::Message() << c.name << ", loop of " << length << " frames, ratio " << ratio
                                                << ", " << beyondName(beyond) << " beyond, " << channels
                                                << " channels, " << formatName(format));
                SampleReader v;
                v.start(&s->sample, loops, from);
                RenderOptions options;
                options.ratio = ratio;
                const Rendered r = readAll(format, *s, v, total, 307, options);
                ASSERT_EQ(int(r.out[0].size()), total);
                // (A crossfade's gain steps are worked out again at each
                // read, so they depend on where the reads start.)
                if (c.mode != Mode::Crossfaded && beyond == Beyond::Silence && channels == 1
                    && format == Format::Float) {
                    EXPECT_EQ(r.out[0], single.out);
                }
                for (int channel = 0; channel < channels; ++channel) {
                    const Smoothness m = smoothness(r.out[channel], wraps, 4);
                    ASSERT_GE(m.wraps, 2);
                    EXPECT_LE(m.atWraps, kSeamSlack * m.elsewhere) << "channel " << channel;
                }
            }
        }
    }
}

// Plays a loop of length frames over a sample that continues it on both
// sides, and the same sample unlooped, and compares them bit for bit.
void expectUnloopedFrames(TestSample& s, int direction, int length, bool pitchBuffered, Format format)
{
    const int frames = s.frames();
    LoopRecord loops[kLoopRecords];
    loops[0] = loop(direction > 0 ? 512 : frames - 512 - length, length, kLoopUntilEnd);
    RenderOptions options;
    options.ratio = 1.37;
    options.pitchBuffered = pitchBuffered;
    options.pitch = [](int j) { return 1.0f + 0.3f * std::sin(0.02f * float(j)); };
    SampleReader looped;
    setUpReader(looped, s, loops, direction, 0);
    const Rendered a = readAll(format, s, looped, 1500, 211, options);
    SampleReader unlooped;
    setUpReader(unlooped, s, nullptr, direction);
    const Rendered b = readAll(format, s, unlooped, 1500, 211, options);
    ASSERT_EQ(a.out[0].size(), 1500u);
    ASSERT_EQ(b.out[0].size(), 1500u);
    EXPECT_EQ(a.out[0], b.out[0]);
    EXPECT_EQ(a.out[1], b.out[1]);
}

} // namespace

// The interpolation at a wrap reads the loop's own continuation (the loop
// start's frames after the loop end, the mirrored frames where an
// alternating loop turns), never the frames the sample holds beyond the
// loop: a seamless loop plays no sharper at its wraps than anywhere else.
TEST(LoopSeam, ASeamlessLoopPlaysSmoothlyAcrossItsWrapsWhateverFollowsIt)
{
    for (const SeamCase& c : kSeamCases) {
        for (int length : kLoopLengths) {
            for (double ratio : kRatios) {
                expectSmoothWraps(c, length, ratio);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// A loop whose sample already continues it on both sides plays exactly as
// before: as the same frames unlooped, bit for bit.
TEST(LoopSeam, ALoopTheSampleAlreadyContinuesPlaysAsTheSampleUnlooped)
{
    for (int channels : {1, 2}) {
        TestSample s(3000, channels, [](int channel, int frame) { return loopCosine(channel, frame, 512); });
        for (int direction : {1, -1}) {
            for (int length : kLoopLengths) {
                for (bool pitchBuffered : {false, true}) {
                    for (Format format : kAllFormats) {
                        SCOPED_TRACE(testing::Message() << channels << " channels, direction " << direction
                                                        << ", loop of " << length << " frames"
                                                        << (pitchBuffered ? ", pitch buffer, " : ", ")
                                                        << formatName(format));
                        expectUnloopedFrames(s, direction, length, pitchBuffered, format);
                    }
                }
            }
        }
    }
}
