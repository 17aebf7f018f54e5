/*
 * Plays a sustained loop from a file whose head alone is in memory and requires it to match the
 * fully loaded sample, float for float, without a bump where it wraps. For each combination of
 * depth, channel count, loop placement and surrounding frames, a file is written and loaded twice,
 * whole and as a head. A frame-by-frame voice first finds the wraps, then a TwinVoice reads both
 * samples in varying blocks. The stream works in manual mode, so requests are served by the test
 * between blocks; a read made before that could find its frames absent.
 */
#include "Engine/Core/DiskStreamer.h"
#include "Engine/Render/StreamSlot.h"

#include "StreamTestSupport.h"
#include "support/LoopSeams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace stream_test;
using namespace loop_seams;

namespace {

// settingsFor preloads half of this, 2048 frames. That is less than the loop's 2560, so the head
// stops inside the loop and its last 512 frames have to come through the stream.
constexpr int32_t kSeamWindowFrames = 4096;
constexpr int32_t kSeamSampleFrames = 20000;
constexpr int32_t kLoopFrames = 2560; // forty periods of the cosine
// Long enough for two wraps at the slower ratio: 12000 x 0.61 = 7320 source frames, or 2.86 loops.
constexpr int kOutputFrames = 12000;

struct Placement {
    const char* name;
    int32_t loopStart;
};

const Placement kPlacements[] = {
    {"inside the sample", 9000},
    {"ending one frame before the sample's end", kSeamSampleFrames - 1 - kLoopFrames},
    {"ending at the sample's end", kSeamSampleFrames - kLoopFrames},
};

// A WAV file at a depth (32: float) whose loop from loopStart is seamless
// in itself, with other frames before and after it.
void writeSeamSample(const TempDir& dir, const std::string& name, int bits, int channels, int32_t loopStart,
                     Beyond beyond)
{
    std::vector<int32_t> values;
    for (int f = 0; f < kSeamSampleFrames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The loop's own value is worked out for frames outside it too, because beyondFrame
            // takes it as an argument.
            const int32_t own = loopCosine(c, f, loopStart);
            const bool inside = f >= loopStart && f < loopStart + kLoopFrames;
            values.push_back(inside ? own : beyondFrame(beyond, c, f, own));
        }
    }
    std::string data;
    if (bits == 32) {
        std::vector<float> floats;
        // The values are on a 16-bit scale, so 16384 becomes 0.5 here, and 16384 x 256 at 24 bits,
        // which keeps the level equal across depths.
        for (int32_t v : values)
            floats.push_back(static_cast<float>(v) / 32768.0f);
        data = floatLE(floats);
    } else {
        for (int32_t& v : values)
            v *= 1 << (bits - 16);
        data = pcmLE(values, bits);
    }
    writeFileBytes(dir.file(name), wavFile({channels, bits, 44100}, data));
}

// The memory scope is built before the test body loads a sample and destroyed after the body's
// samples are gone.
class StreamedLoopSeam : public ::testing::Test {
protected:
    FakeSampleMemoryScope memory;
    TempDir dir;
};

} // namespace

// A streamed voice reads the loop's own continuation across its wraps, as
// the voice held in memory does, from a sample that holds only its head,
// whatever the file holds around the loop.
TEST_F(StreamedLoopSeam, ASeamlessLoopPlaysSmoothlyAcrossItsWraps)
{
    // Keyed by loop start and ratio, so three placements and two ratios give six entries, reused
    // across depths, channels and surroundings. The ratios come from the same literals, which
    // makes a double usable as a key.
    std::map<std::pair<int32_t, double>, std::vector<int>> wrapCache;
    for (int bits : {16, 24, 32}) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (const Placement& place : kPlacements) {
                for (Beyond beyond : kBeyondKinds) {
                    writeSeamSample(dir, "s.wav", bits, channels, place.loopStart, beyond);
                    auto whole = std::make_unique<Sample>();
                    ASSERT_EQ(whole->loadFromFile(nativePath(dir.file("s.wav")), true, 0), kLoadOk);
                    const StreamingSettings settings = settingsFor(*whole, kSeamWindowFrames);
                    auto head = loadStreamed(dir, "s.wav", settings.preloadBytes, place.loopStart);
                    ASSERT_TRUE(head);
                    // Guards the test itself: a head that held the whole file would never exercise
                    // the stream.
                    ASSERT_FALSE(head->holdsWhole());
                    for (double ratio : {0.61, 1.37}) {
                        SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, loop "
                                                        << place.name << ", " << beyondName(beyond) << " beyond, ratio "
                                                        << ratio);
                        LoopRecord loops[kLoopRecords];
                        loops[0].loopStart = place.loopStart;
                        loops[0].loopLength = kLoopFrames;
                        loops[0].mode = kLoopUntilEnd;
                        ReadStart start;
                        // Starting at the loop's first frame puts the first wrap about 2560 /
                        // ratio output frames in: near 4197 at 0.61 and 1869 at 1.37.
                        start.position = place.loopStart;
                        start.loopIndex = 0;

                        // The wraps, from a voice held in memory read frame by frame;
                        // they depend only on the loop and the ratio.
                        std::vector<int>& wraps = wrapCache[{place.loopStart, ratio}];
                        if (wraps.empty()) {
                            SampleReader v;
                            v.start(whole.get(), loops, start);
                            VoicePlayer player;
                            int32_t position = v.position();
                            for (int j = 0; j < kOutputFrames; ++j) {
                                const Block b = player.read(1, j, {}, [&](const ReadBuffers& buffers, ReadFlags f) {
                                    return v.read(buffers, 1, ratio, f);
                                });
                                ASSERT_EQ(b.result.frames, 1);
                                // A position that moves back marks a wrap. The comparison is
                                // strict because at ratio 0.61 the whole-frame position can stay
                                // put from one output frame to the next.
                                if (v.position() < position)
                                    wraps.push_back(j);
                                position = v.position();
                            }
                        }

                        TwinVoice voice;
                        // The voices start before the attach, which is given the streamed reader.
                        voice.start(*whole, *head, loops, start);
                        DiskStreamer streamer;
                        ASSERT_TRUE(streamer.configure(settings, DiskStreamer::Mode::Manual));
                        StreamSlot* slot = streamer.attach(*head, voice.streamed);
                        ASSERT_NE(slot, nullptr);
                        // The first read needs its window filled already, since nothing else
                        // serves requests in this test.
                        if (slot->awaitsWindow())
                            streamer.serviceRequests();
                        std::vector<float> out[2];
                        for (int b = 0; int(out[0].size()) < kOutputFrames; ++b) {
                            const auto [expected, actual] = voice.read(*slot, blockFrames(b), b, ratio);
                            ASSERT_EQ(actual.result.frames, blockFrames(b));
                            for (int c = 0; c < channels; ++c) {
                                // Exact equality is meant: both readers get the same ratio and
                                // block sizes, so streaming may not alter a single bit.
                                ASSERT_EQ(actual.out[c], expected.out[c]) << "block " << b << " channel " << c;
                                out[c].insert(out[c].end(), actual.out[c].begin(), actual.out[c].end());
                            }
                            streamer.serviceRequests();
                        }
                        EXPECT_EQ(streamer.dropouts(), 0u);
                        for (int c = 0; c < channels; ++c) {
                            // Whole blocks overshoot, here to 12451 frames, while the wraps were
                            // recorded for the first 12000.
                            out[c].resize(kOutputFrames);
                            // Matching the voice in memory would not reveal a click that both
                            // share, so the output is also measured at the wraps against the rest
                            // of the same signal.
                            const Smoothness m = smoothness(out[c], wraps, 4);
                            ASSERT_GE(m.wraps, 2);
                            EXPECT_LE(m.atWraps, kSeamSlack * m.elsewhere) << "channel " << c;
                        }
                    }
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}
