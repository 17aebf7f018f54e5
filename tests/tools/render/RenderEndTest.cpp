// Where gwRender's file ends: the song's frames always, then the sound up to
// its last audible frame, quiet stretches inside it included, until the
// output has stayed quiet for the wait or the longest is reached.

#include "RenderEnd.h"
#include "WavStreamWriter.h"

#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// At 8 frames a second the render waits 16 quiet frames.
constexpr int kEndRate = 8;
constexpr int kEndBlockFrames = 4;
constexpr int kEndSignalFrames = 200;

struct EndCase {
    const char* name;
    int64_t song;
    int64_t longest;
    std::vector<std::pair<int, float>> left; // frames that are not 0
    std::vector<std::pair<int, float>> right; // none: a mono render
    int expectedFrames;
};

std::vector<float> framesOf(const std::vector<std::pair<int, float>>& frames)
{
    std::vector<float> s(kEndSignalFrames, 0.0f);
    for (const auto& [frame, value] : frames)
        s[static_cast<size_t>(frame)] = value;
    return s;
}

std::vector<std::pair<int, float>> loudFrames(int from, int to)
{
    std::vector<std::pair<int, float>> frames;
    for (int f = from; f < to; ++f)
        frames.emplace_back(f, 0.5f);
    return frames;
}

} // namespace

TEST(RenderEnd, TheFileEndsWithTheLastAudibleFrame)
{
    constexpr float kAudible = RenderEnd::kAudible;
    std::vector<std::pair<int, float>> songThenTail = loudFrames(0, 4);
    songThenTail.emplace_back(9, 0.25f);
    std::vector<std::pair<int, float>> quietInside = loudFrames(0, 4);
    quietInside.insert(quietInside.end(), {{12, 0.25f}, {13, -0.25f}});
    const EndCase cases[] = {
        {"the song's frames whatever they hold", 6, 100, {}, {}, 6},
        {"the last audible frame ends the file", 4, 100, songThenTail, {}, 10},
        {"a frame at the audible level is heard", 0, 100, {{2, kAudible}}, {}, 3},
        {"a frame below it is not", 0, 100, {{2, 0.99f * kAudible}}, {}, 0},
        {"a negative frame is heard", 0, 100, {{5, -0.5f}}, {}, 6},
        {"a quiet stretch inside the sound stays", 4, 100, quietInside, {}, 14},
        {"the second channel's sound", 0, 100, loudFrames(0, 4), {{6, 0.25f}}, 7},
        {"the longest cuts the sound", 2, 6, loudFrames(0, 20), {}, 6},
        {"a stretch quiet for the wait ends the file", 0, 100, {{0, 0.5f}, {24, 0.5f}}, {}, 1},
    };
    TempDir dir;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.right.empty() ? 1 : 2;
        const std::vector<float> input[2] = {framesOf(c.left), framesOf(c.right)};
        const std::string path = dir.file("out.wav");
        WavStreamWriter wav;
        ASSERT_TRUE(wav.open(path, channels, kEndRate));
        RenderEnd end(wav, channels, kEndRate, c.song, c.longest);
        for (int at = 0; !end.done() && at + kEndBlockFrames <= kEndSignalFrames; at += kEndBlockFrames) {
            const float* block[2] = {input[0].data() + at, input[1].data() + at};
            end.take(block, kEndBlockFrames);
        }
        ASSERT_TRUE(end.done()) << "the render never ends";
        ASSERT_TRUE(wav.finish());

        const std::string bytes = readFileBytes(path);
        ASSERT_GE(bytes.size(), WavStreamWriter::kHeaderBytes);
        std::vector<float> written((bytes.size() - WavStreamWriter::kHeaderBytes) / sizeof(float));
        std::memcpy(written.data(), bytes.data() + WavStreamWriter::kHeaderBytes, written.size() * sizeof(float));
        std::vector<float> expected;
        for (int f = 0; f < c.expectedFrames; ++f)
            for (int ch = 0; ch < channels; ++ch)
                expected.push_back(input[ch][static_cast<size_t>(f)]);
        EXPECT_EQ(written, expected);
    }
}

// The render cuts the sound where it reaches its longest while the sound is
// audible within its last 10 ms; the peak told is that of its last 100 ms.
TEST(RenderEnd, ItTellsWhenTheLongestCutsTheSoundAndHowLoudItWas)
{
    // 1000 frames a second: the last 10 frames decide, the last 100 give
    // the peak.
    constexpr int kCutRate = 1000;
    constexpr int64_t kLongest = 400;
    const struct {
        const char* name;
        int soundEnd; // the frame after the last audible one
        float level;
        bool cut;
        float peak;
    } cases[] = {
        {"sounding to the end", 400, 0.25f, true, 0.25f},
        {"audible in the last 10 ms", 391, 0.5f, true, 0.5f},
        {"quiet for the last 10 ms", 390, 0.5f, false, 0.5f},
        {"quiet for the last 200 ms", 200, 0.5f, false, 0.0f},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> signal(kLongest + 64, 0.0f);
        for (int f = 0; f < c.soundEnd; ++f)
            signal[static_cast<size_t>(f)] = f % 2 ? c.level : -c.level;
        WavStreamWriter wav;
        ASSERT_TRUE(wav.open(dir.file("cut.wav"), 1, kCutRate));
        // Two seconds of quiet are 2000 frames: the longest ends every case.
        RenderEnd end(wav, 1, kCutRate, 0, kLongest);
        for (size_t at = 0; !end.done() && at + 32 <= signal.size(); at += 32) {
            const float* block[1] = {signal.data() + at};
            end.take(block, 32);
        }
        ASSERT_TRUE(end.done());
        EXPECT_EQ(end.cutSound(), c.cut);
        if (c.cut) {
            EXPECT_EQ(end.endPeak(), c.peak);
        }
        wav.abandon();
    }
}
