#include "Engine/Core/DiskStreamer.h"
#include "Engine/Render/StreamSlot.h"

#include "StreamTestSupport.h"
#include "support/MemorySettings.h"
#include "support/engine/HsxSettingsScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace stream_test;

namespace {

constexpr int32_t kWindowFrames = 4096;
constexpr int32_t kSampleFrames = 20000;
constexpr int32_t kStartFrame = 300;

struct LoopCase {
    const char* name;
    int32_t start = 0;
    int32_t length = 0; // 0: no loop
    int32_t count = 0;
};

const LoopCase kLoops[] = {
    {"none"},
    {"inside the window", 3000, 600, 0},
    {"short enough to be copied whole", 3000, 200, 0},
    {"across halves", 1500, 3100, 3},
    {"longer than the window, twice", 5000, 9000, 2},
    {"longer than the window, endless", 4100, 12000, 0},
    {"ending on a quarter", 2348, 2048, 4},
    {"from before the sample start", 100, 2500, 0},
    {"from before the sample start, longer than the window", 40, 9000, 2},
};

struct StepCase {
    const char* name;
    double ratio;
    bool pitchBuffer;
    bool follower = false;
};

const StepCase kSteps[] = {
    {"recorded speed", 1.0, false},
    {"slower", 0.73, false},
    {"faster", 1.61, false},
    {"pitch buffer", 1.0, true},
    {"envelope follower on the pitch", 1.0, true, true},
};

class StreamedVoice : public ::testing::Test {
protected:
    FakeSampleMemoryScope memory;
    TempDir dir;
};

// The start of a voice from startFrame with loopCase's loop (if any) as
// its first loop, set into loops.
ReadStart loopedStart(const LoopCase& loopCase, int32_t startFrame, LoopRecord (&loops)[kLoopRecords])
{
    ReadStart start;
    start.position = startFrame;
    if (loopCase.length > 0) {
        loops[0].loopStart = loopCase.start;
        loops[0].loopLength = loopCase.length;
        loops[0].loopCount = loopCase.count;
        loops[0].mode = kLoopUntilEnd;
        start.loopIndex = 0;
    }
    return start;
}

// Plays the same voice from memory and through a stream slot whose worker
// keeps up (it runs between blocks) and compares every frame. The streamed
// voice plays streamedSample, the same file (whole, or only its head). A
// voice that awaits its window has it filled before its first read, as the
// engine holds it until then.
void expectSameFrames(Sample& sample, Sample& streamedSample, const LoopCase& loopCase, const StepCase& step,
                      int blocks, int32_t startFrame = kStartFrame)
{
    LoopRecord loops[kLoopRecords];
    TwinVoice voice;
    voice.start(sample, streamedSample, loops, loopedStart(loopCase, startFrame, loops));
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure(settingsFor(sample, kWindowFrames), DiskStreamer::Mode::Manual));
    StreamSlot* slot = streamer.attach(streamedSample, voice.streamed);
    ASSERT_NE(slot, nullptr);
    if (slot->awaitsWindow())
        streamer.serviceRequests();

    PitchFill fill;
    if (step.follower)
        fill = [](float* pitch, int frames, int) { std::fill(pitch, pitch + frames, 1.0f); };
    else if (step.pitchBuffer)
        fill = [](float* pitch, int frames, int block) {
            for (int f = 0; f < frames; ++f)
                pitch[f] = 1.0f + 0.4f * std::sin(0.01f * static_cast<float>(f + 97 * block));
        };
    for (int b = 0; b < blocks; ++b) {
        const auto [expected, actual] = voice.read(*slot, blockFrames(b), b, step.ratio, fill, step.follower);
        ASSERT_EQ(actual.result.frames, expected.result.frames) << "block " << b;
        ASSERT_EQ(actual.result.status, expected.result.status) << "block " << b;
        for (int c = 0; c < sample.channelCount; ++c)
            for (int f = 0; f < expected.result.frames; ++f)
                ASSERT_EQ(actual.out[c][f], expected.out[c][f]) << "block " << b << " channel " << c << " frame " << f;
        if (expected.result.status == ReadStatus::Done)
            break;
        streamer.serviceRequests();
    }
    EXPECT_EQ(streamer.dropouts(), 0u);
    EXPECT_EQ(streamer.readErrors(), 0u);
    EXPECT_TRUE(slot->primed.load());
}

TEST_F(StreamedVoice, PlaysTheFramesOfTheVoiceHeldInMemory)
{
    const int depths[] = {16, 24, 32};
    for (int bits : depths) {
        for (int channels = 1; channels <= 2; ++channels) {
            auto sample = writeAndLoad(dir, "s.wav", bits, channels, kSampleFrames, 7u + bits + channels);
            ASSERT_TRUE(sample);
            ASSERT_TRUE(DiskStreamer::canStream(*sample));
            for (const LoopCase& loopCase : kLoops) {
                for (const StepCase& step : kSteps) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, loop "
                                                    << loopCase.name << ", " << step.name);
                    expectSameFrames(*sample, *sample, loopCase, step, 120);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A streamed load keeps only the frames up to the end of its preload in
// memory; the worker reads the rest from the file, and the voice plays the
// frames of the same sample held whole, through every loop, at pitches an
// octave down, unchanged and an octave up.
TEST_F(StreamedVoice, SampleHoldingOnlyItsHeadPlaysTheFramesOfTheWholeSample)
{
    const StepCase pitches[] = {
        {"an octave down", 0.5, false},
        {"recorded pitch", 1.0, false},
        {"an octave up", 2.0, false},
        {"pitch buffer", 1.0, true},
        {"envelope follower on the pitch", 1.0, true, true},
    };
    const int depths[] = {16, 24, 32};
    for (int bits : depths) {
        for (int channels = 1; channels <= 2; ++channels) {
            auto whole = writeAndLoad(dir, "s.wav", bits, channels, kSampleFrames, 31u + bits + channels);
            ASSERT_TRUE(whole);
            const StreamingSettings settings = settingsFor(*whole, kWindowFrames);
            auto head = loadStreamed(dir, "s.wav", settings.preloadBytes, kStartFrame);
            ASSERT_TRUE(head);
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            // The preload from the sample start on, and a few frames more.
            EXPECT_EQ(head->firstFrameInMemory(), kStartFrame);
            EXPECT_EQ(head->framesInMemory(), kWindowFrames / 2 + kChannelRoomFrames);
            EXPECT_FALSE(head->holdsWhole());
            EXPECT_EQ(head->frameCount, kSampleFrames);
            EXPECT_LT(head->memorySize(false), whole->memorySize(false) / 4);
            ASSERT_TRUE(DiskStreamer::canStream(*head));
            for (const LoopCase& loopCase : kLoops) {
                for (const StepCase& step : pitches) {
                    SCOPED_TRACE(testing::Message() << "loop " << loopCase.name << ", " << step.name);
                    expectSameFrames(*whole, *head, loopCase, step, 120);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A voice whose start (moved on by a start offset) lies beyond the head, or
// so near its end that the head would run out at once, preloads nothing:
// it awaits its window, which the worker fills from the voice's start, and
// then plays the frames of the whole sample, looped or not, at any pitch.
TEST_F(StreamedVoice, VoiceStartingBeyondTheHeadPlaysTheFramesOfTheWholeSample)
{
    const int32_t headEnd = kStartFrame + kWindowFrames / 2;
    struct StartCase {
        const char* name;
        int32_t position;
        bool awaits;
    };
    const StartCase starts[] = {
        {"at the sample start", kStartFrame, false},
        {"inside the head", kStartFrame + 100, false},
        {"near the head's end", headEnd - 40, true},
        {"at the head's end", headEnd, true},
        {"just beyond the head", headEnd + kChannelRoomFrames + 3, true},
        {"far beyond", 11111, true},
        {"near the sample's end", kSampleFrames - 300, true},
    };
    const StepCase pitches[] = {
        {"recorded pitch", 1.0, false},
        {"faster", 1.61, false},
        {"slower", 0.73, false},
        {"pitch buffer", 1.0, true},
    };
    const int depths[] = {16, 24, 32};
    for (int bits : depths) {
        for (int channels = 1; channels <= 2; ++channels) {
            auto whole = writeAndLoad(dir, "s.wav", bits, channels, kSampleFrames, 53u + bits + channels);
            ASSERT_TRUE(whole);
            const StreamingSettings settings = settingsFor(*whole, kWindowFrames);
            auto head = loadStreamed(dir, "s.wav", settings.preloadBytes, kStartFrame);
            ASSERT_TRUE(head);
            ASSERT_FALSE(head->holdsWhole());
            for (const StartCase& startCase : starts) {
                DiskStreamer streamer;
                ASSERT_TRUE(streamer.configure(settings, DiskStreamer::Mode::Manual));
                StreamSlot* slot = streamer.attach(*head, startCase.position);
                ASSERT_NE(slot, nullptr);
                EXPECT_EQ(slot->awaitsWindow(), startCase.awaits) << startCase.name;
                EXPECT_EQ(slot->requestPending.load(), startCase.awaits) << "it asks for its window at once";
                for (const LoopCase& loopCase : kLoops) {
                    for (const StepCase& step : pitches) {
                        SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, start "
                                                        << startCase.name << ", loop " << loopCase.name << ", "
                                                        << step.name);
                        expectSameFrames(*whole, *head, loopCase, step, 60, startCase.position);
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
        }
    }
}

// What a head-only sample answers about the frames it does not hold: the
// overview and the frames of the whole file (never a read beyond its
// memory), and a voice that plays it without a stream slot ends at once.
TEST_F(StreamedVoice, SampleHoldingOnlyItsHeadNeverReadsPastIt)
{
    auto whole = writeAndLoad(dir, "s.wav", 16, 2, kSampleFrames, 5);
    ASSERT_TRUE(whole);
    auto head = loadStreamed(dir, "s.wav", 4096, 0);
    ASSERT_TRUE(head);
    ASSERT_FALSE(head->holdsWhole());
    const int32_t held = head->framesInMemory();
    EXPECT_EQ(head->frameAsInt16(held - 1, 1), whole->frameAsInt16(held - 1, 1));
    EXPECT_EQ(head->frameAsInt16(held, 0), 0);
    EXPECT_EQ(head->frameAsInt16(kSampleFrames - 1, 1), 0);
    EXPECT_EQ(head->data16[0].valueAt(kSampleFrames), 0.0f);
    // A span across the head's end and up to the last frame, as the zoomed
    // waveform asks for it: the frames past the head come from the file.
    std::vector<int16_t> fromHead[2], fromWhole[2];
    head->framesAsInt16(held - 100, kSampleFrames - held + 110, fromHead);
    whole->framesAsInt16(held - 100, kSampleFrames - held + 110, fromWhole);
    EXPECT_EQ(fromHead[0], fromWhole[0]);
    EXPECT_EQ(fromHead[1], fromWhole[1]);
    EXPECT_EQ(fromHead[1].back(), 0) << "past the last frame";

    // The whole sample's peaks from its frames; the head's from the file
    // (its cache gone, so that they are not simply read back).
    whole->loadOverview();
    LocationPath cache;
    ASSERT_TRUE(sampleCachePath(whole->path, "qov", cache));
    std::remove(cache.toNativeText().c_str());
    head->loadOverview();
    ASSERT_TRUE(head->overview.hasPoints());
    ASSERT_EQ(head->overview.points, whole->overview.points);
    for (int32_t p = 0; p < whole->overview.points; ++p)
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(head->overview.peak(p, c).minimum, whole->overview.peak(p, c).minimum) << p;
            ASSERT_EQ(head->overview.peak(p, c).maximum, whole->overview.peak(p, c).maximum) << p;
        }

    // A head kept from a sample start further in: nothing before it is in
    // memory either, and the frames on both sides come from the file.
    auto later = loadStreamed(dir, "s.wav", 4096, 5000);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->firstFrameInMemory(), 5000);
    const int32_t laterEnd = 5000 + later->framesInMemory();
    EXPECT_EQ(later->frameAsInt16(4999, 0), 0);
    EXPECT_EQ(later->frameAsInt16(5000, 1), whole->frameAsInt16(5000, 1));
    EXPECT_EQ(later->frameAsInt16(laterEnd - 1, 0), whole->frameAsInt16(laterEnd - 1, 0));
    EXPECT_EQ(later->frameAsInt16(laterEnd, 0), 0);
    later->framesAsInt16(4000, laterEnd - 4000 + 500, fromHead);
    whole->framesAsInt16(4000, laterEnd - 4000 + 500, fromWhole);
    EXPECT_EQ(fromHead[0], fromWhole[0]);
    EXPECT_EQ(fromHead[1], fromWhole[1]);

    LoopRecord loops[kLoopRecords];
    SampleReader reader;
    reader.start(head.get(), loops, ReadStart{});
    VoicePlayer voice;
    const Block b = voice.read(256, 0, nullptr, [&](const ReadBuffers& buffers, ReadFlags flags) {
        return reader.read(buffers, 256, 1.0, flags);
    });
    EXPECT_EQ(b.result.status, ReadStatus::Done);
    EXPECT_EQ(b.result.frames, 0);
}

// A preload that reaches the end, a file that is not a plain PCM file, or
// frames that are not the file's: the sample is held whole.
TEST_F(StreamedVoice, SamplesThatCannotStreamAreHeldWhole)
{
    auto whole = writeAndLoad(dir, "s.wav", 24, 1, 1000, 5);
    ASSERT_TRUE(whole);
    auto big = loadStreamed(dir, "s.wav", 3 * 2000, 0);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->holdsWhole());
    auto resampled = std::make_unique<Sample>();
    resampled->streamLimit = 300;
    resampled->targetRate = 48000;
    ASSERT_EQ(resampled->loadFromFile(nativePath(dir.file("s.wav")), true, 0), kLoadOk);
    EXPECT_TRUE(resampled->holdsWhole());
    EXPECT_FALSE(DiskStreamer::canStream(*resampled));
    // Decoded files (REX loops) have no frames in the file to read.
    whole->fileType = kFileTypeRex;
    EXPECT_FALSE(DiskStreamer::canStream(*whole));
}

// A file cut short while its voice streams: the frames the memory and the
// file still hold play as they are, then the voice ends with the underrun
// fade, and the failed reads are counted; nothing outside the window is read.
TEST_F(StreamedVoice, FileCutShortWhileStreamingEndsTheVoiceQuietly)
{
    for (int servicedBefore : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "cut after " << servicedBefore << " worker passes");
        auto whole = writeAndLoad(dir, "cut.wav", 16, 2, kSampleFrames, 9);
        ASSERT_TRUE(whole);
        const StreamingSettings settings = settingsFor(*whole, kWindowFrames);
        auto head = loadStreamed(dir, "cut.wav", settings.preloadBytes, 0);
        ASSERT_TRUE(head);
        DiskStreamer streamer;
        ASSERT_TRUE(streamer.configure(settings, DiskStreamer::Mode::Manual));
        StreamSlot* slot = streamer.attach(*head, 0);
        ASSERT_NE(slot, nullptr);
        LoopRecord loops[kLoopRecords];
        TwinVoice voice;
        voice.start(*whole, *head, loops, ReadStart{});
        ReadStatus status = ReadStatus::Playing;
        for (int b = 0; b < 200 && status != ReadStatus::Done; ++b) {
            if (b == servicedBefore) {
                // The data chunk now ends a little after the preload.
                std::string bytes = readFileBytes(dir.file("cut.wav"));
                bytes.resize(bytes.size() - (kSampleFrames - kWindowFrames) * 4);
                writeFileBytes(dir.file("cut.wav"), bytes);
            }
            const auto [expected, actual] = voice.read(*slot, 512, b, 1.0);
            status = actual.result.status;
            if (status != ReadStatus::Done) {
                ASSERT_EQ(actual.out[0], expected.out[0]) << "block " << b;
                ASSERT_EQ(actual.out[1], expected.out[1]) << "block " << b;
            }
            streamer.serviceRequests();
        }
        EXPECT_EQ(status, ReadStatus::Done);
        EXPECT_LT(voice.streamed.position(), kSampleFrames / 2);
        EXPECT_GE(streamer.readErrors(), 1u);
        EXPECT_EQ(streamer.dropouts(), 1u);
    }
}

// The render never waits: a window that is not refilled ends the voice in
// the sub-block that needs the missing frames, faded from full level down
// to 1/N at its last frame.
TEST_F(StreamedVoice, SlowWorkerEndsTheVoiceWithALinearFade)
{
    auto sample = writeAndLoad(dir, "s.wav", 16, 2, kSampleFrames, 3);
    ASSERT_TRUE(sample);
    struct Case {
        const char* name;
        int servicedBlocks; // blocks after which the worker still ran
        int32_t lastReadable; // the voice cannot play past this frame
    };
    const Case cases[] = {
        {"never primed: the preload runs out", 0, kStartFrame + kWindowFrames / 2},
        {"primed, then silent: the window runs out", 1, kStartFrame + kWindowFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskStreamer streamer;
        ASSERT_TRUE(streamer.configure(settingsFor(*sample, kWindowFrames), DiskStreamer::Mode::Manual));
        StreamSlot* slot = streamer.attach(*sample, kStartFrame);
        ASSERT_NE(slot, nullptr);
        LoopRecord loops[kLoopRecords];
        ReadStart start;
        start.position = kStartFrame;
        TwinVoice voice;
        voice.start(*sample, loops, start);
        bool ended = false;
        for (int b = 0; b < 40 && !ended; ++b) {
            const int n = 512;
            const auto [expected, actual] = voice.read(*slot, n, b, 1.0);
            if (actual.result.status == ReadStatus::Done) {
                ended = true;
                EXPECT_LE(voice.streamed.position(), c.lastReadable);
                EXPECT_GT(voice.streamed.position() + 2 * n, c.lastReadable);
                for (int ch = 0; ch < 2; ++ch)
                    for (int f = 0; f < actual.result.frames; ++f) {
                        const float gain = 1.0f - static_cast<float>(f) / static_cast<float>(n);
                        ASSERT_EQ(actual.out[ch][f], expected.out[ch][f] * gain) << "frame " << f;
                    }
            } else {
                ASSERT_EQ(actual.out[0], expected.out[0]) << "block " << b;
            }
            if (b < c.servicedBlocks)
                streamer.serviceRequests();
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(streamer.dropouts(), 1u);
    }
}

// A worker that stops for good after any one block, wherever the voice then
// is (before a loop's end, with the loop start's quarters asked for but not
// brought in): the voice plays the frames it plays from memory until the
// window runs out, and then ends with a dropout and the underrun fade,
// never playing other frames (those after the loop end, or a quarter's old
// ones) in their place.
TEST_F(StreamedVoice, WorkerStoppingAfterAnyBlockNeverPlaysOtherFrames)
{
    auto sample = writeAndLoad(dir, "s.wav", 24, 2, kSampleFrames, 11);
    ASSERT_TRUE(sample);
    const StepCase steps[] = {{"slower", 0.73, false}, {"faster", 1.61, false}};
    for (const LoopCase& loopCase : kLoops) {
        for (const StepCase& step : steps) {
            for (int lastServiced = 0; lastServiced < 48; ++lastServiced) {
                SCOPED_TRACE(testing::Message() << "loop " << loopCase.name << ", " << step.name
                                                << ", worker stops after block " << lastServiced);
                LoopRecord loops[kLoopRecords];
                TwinVoice voice;
                voice.start(*sample, loops, loopedStart(loopCase, kStartFrame, loops));
                DiskStreamer streamer;
                ASSERT_TRUE(streamer.configure(settingsFor(*sample, kWindowFrames), DiskStreamer::Mode::Manual));
                StreamSlot* slot = streamer.attach(*sample, voice.streamed);
                ASSERT_NE(slot, nullptr);
                for (int b = 0; b < 64; ++b) {
                    const int n = blockFrames(b);
                    const uint32_t dropoutsBefore = streamer.dropouts();
                    const auto [expected, actual] = voice.read(*slot, n, b, step.ratio);
                    const bool dry = streamer.dropouts() != dropoutsBefore;
                    for (int c = 0; c < 2; ++c)
                        for (int f = 0; f < actual.result.frames; ++f) {
                            const float gain = dry ? 1.0f - static_cast<float>(f) / static_cast<float>(n) : 1.0f;
                            ASSERT_EQ(actual.out[c][f], expected.out[c][f] * gain)
                                << "block " << b << " channel " << c << " frame " << f;
                        }
                    if (actual.result.status == ReadStatus::Done)
                        break;
                    ASSERT_EQ(actual.result.frames, n) << "block " << b;
                    if (b < lastServiced)
                        streamer.serviceRequests();
                }
            }
        }
    }
}

TEST_F(StreamedVoice, UnderrunFadeFallsByOneNthPerFrame)
{
    auto sample = writeAndLoad(dir, "s.wav", 32, 1, 4000, 5);
    ASSERT_TRUE(sample);
    // A constant level makes the fade itself visible.
    float* frames = sample->dataFloat[0].samples();
    for (int f = -kChannelRoomFrames; f < 4000 + kChannelRoomFrames; ++f)
        frames[f] = 0.5f;
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure(settingsFor(*sample, 1024), DiskStreamer::Mode::Manual));
    StreamSlot* slot = streamer.attach(*sample, 0);
    ASSERT_NE(slot, nullptr);
    LoopRecord loops[kLoopRecords];
    SampleReader streamed;
    streamed.start(sample.get(), loops, ReadStart{});
    VoicePlayer voice;
    constexpr int n = 200;
    Block last;
    int blocks = 0;
    for (; blocks < 8 && last.result.status != ReadStatus::Done; ++blocks)
        last = voice.read(n, blocks, nullptr, [&](const ReadBuffers& buffers, ReadFlags flags) {
            return streamed.readStreamed(*slot, buffers, n, 1.0, flags);
        });
    ASSERT_EQ(last.result.status, ReadStatus::Done);
    // Never primed: the 512 frames of preload (and the few after them that
    // interpolation may touch) run out in the third sub-block.
    EXPECT_EQ(blocks, 3);
    ASSERT_GT(last.result.frames, 0);
    ASSERT_LT(last.result.frames, n);
    for (int f = 0; f < last.result.frames; ++f)
        EXPECT_EQ(last.out[0][f], 0.5f * (1.0f - static_cast<float>(f) / n)) << f;
}

// Hostile settings, loops, positions, speeds and pitch ratios, with a worker
// that keeps up or falls behind at random: every read stays inside the
// voice's window (the address checks watch the float mono windows, which
// fill their allocations exactly), renders all its frames or ends the
// voice, and plays the sample's frames until a dropout ends it.
TEST_F(StreamedVoice, RandomSettingsReadOnlyWhatTheWindowHolds)
{
    std::mt19937 random(2024);
    const int depths[] = {32, 16, 24};
    int streamedRounds = 0;
    for (int round = 0; round < 60; ++round) {
        const int bits = depths[round % 3];
        const int channels = round % 3 == 0 ? 1 : 1 + static_cast<int>(random() % 2);
        const int frames = 200 + static_cast<int>(random() % 30000);
        auto sample = writeAndLoad(dir, "r.wav", bits, channels, frames, random());
        ASSERT_TRUE(sample);
        const int frameBytes = bytesPerSampleCode(*sample) * channels;
        StreamingSettings settings;
        settings.enabled = true;
        settings.windowBytes = static_cast<int32_t>(256 * frameBytes + random() % (16384 * frameBytes));
        settings.preloadBytes = static_cast<int32_t>(random() % (8192 * frameBytes)) - 64;
        settings.voices = 1;
        DiskStreamer streamer;
        ASSERT_TRUE(streamer.configure(settings, DiskStreamer::Mode::Manual));
        LoopRecord loops[kLoopRecords];
        ReadStart start;
        start.position = static_cast<int32_t>(random() % frames);
        if (random() % 3) {
            loops[0].loopStart = static_cast<int32_t>(random() % frames);
            loops[0].loopLength = static_cast<int32_t>(random() % (frames + 10)) - 5;
            loops[0].loopCount = static_cast<int32_t>(random() % 4);
            loops[0].mode = random() % 2 ? kLoopUntilEnd : kLoopUntilRelease;
            loops[0].loopTuning = random() % 2 ? 1.0f : 0.5f + (random() % 100) / 50.0f;
            start.loopIndex = 0;
        }
        StreamSlot* slot = streamer.attach(*sample, start.position);
        if (!slot) {
            // Too small a window for this sample's frames: it plays from memory.
            EXPECT_FALSE(StreamGeometry::of(settings.preloadBytes, settings.windowBytes, bytesPerSampleCode(*sample),
                                            channels)
                             .valid());
            continue;
        }
        ++streamedRounds;
        TwinVoice voice;
        voice.start(*sample, loops, start);
        const double ratios[] = {1.0, 0.0, 0.37, 2.5, 100.0, -3.0, 1.0000001};
        const double ratio = ratios[random() % 7];
        const bool pitched = random() % 3 == 0;
        const float hostile[] = {1.5f, -1.0f, NAN, INFINITY, 0.0f, 1e6f, 0.25f};
        const PitchFill fill = pitched ? PitchFill([&](float* pitch, int n, int) {
            for (int f = 0; f < n; ++f)
                pitch[f] = hostile[(f * 7 + round) % 7];
        })
                                       : PitchFill();
        const int serviceEvery = 1 + static_cast<int>(random() % 3);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << bits << " bits, " << channels
                                        << " channels, ratio " << ratio);
        for (int b = 0; b < 80; ++b) {
            const int n = blockFrames(b);
            const uint32_t dropoutsBefore = streamer.dropouts();
            const auto [expected, actual] = voice.read(*slot, n, b, ratio, fill);
            ASSERT_TRUE(actual.result.frames == n || actual.result.status == ReadStatus::Done) << "block " << b;
            if (streamer.dropouts() != dropoutsBefore)
                break;
            ASSERT_EQ(actual.result.frames, expected.result.frames) << "block " << b;
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < actual.result.frames; ++f)
                    ASSERT_EQ(actual.out[c][f], expected.out[c][f]) << "block " << b << " frame " << f;
            if (actual.result.status == ReadStatus::Done)
                break;
            if (b % serviceEvery == 0)
                streamer.serviceRequests();
        }
    }
    EXPECT_GT(streamedRounds, 40);
}

TEST(StreamGeometryTest, SizesThatCannotHoldFourQuartersGiveNoWindow)
{
    struct Case {
        int64_t preload;
        int64_t window;
        int bytes;
        int channels;
        bool valid;
        int32_t quarter;
        int32_t preloadFrames;
    };
    const Case cases[] = {
        {196608, 393216, 4, 2, true, 12288, 24576},   // the defaults, float stereo
        {196608, 393216, 2, 1, true, 49152, 98304},   // 16-bit mono: the preload is kept within half the window
        {0, 0, 2, 1, false, 0, 0},                    // streaming settings cleared while voices play
        {-5, -393216, 2, 2, false, 0, 0},             // hostile values
        {100, 4 * 64 * 3 * 2 - 1, 3, 2, false, 0, 0}, // one byte short of four minimum quarters
        {100, 4 * 64 * 3 * 2 + 5, 3, 2, true, 64, 16},
        {1000, 393217, 3, 2, true, 16384, 166},       // not a multiple of the frame size
        {1000, 393216, 0, 2, false, 0, 0},            // unknown format
        {1000, 393216, 2, 3, false, 0, 0},            // three channels
    };
    for (const Case& c : cases) {
        const StreamGeometry g = StreamGeometry::of(c.preload, c.window, c.bytes, c.channels);
        SCOPED_TRACE(testing::Message() << c.window << " bytes of window");
        EXPECT_EQ(g.valid(), c.valid);
        EXPECT_EQ(g.quarter, c.quarter);
        EXPECT_EQ(g.window, 4 * g.quarter);
        EXPECT_EQ(g.half, 2 * g.quarter);
        EXPECT_EQ(g.preload, c.preloadFrames);
        EXPECT_LE(int64_t{g.window} * c.bytes * c.channels, std::max<int64_t>(c.window, 0));
    }
}

TEST_F(StreamedVoice, OnlyPlainFilesWhoseFramesMemoryKeepsStream)
{
    auto sample = writeAndLoad(dir, "s.wav", 16, 1, 1000, 1);
    ASSERT_TRUE(sample);
    EXPECT_TRUE(DiskStreamer::canStream(*sample));
    sample->loadRatio = 2.0; // resampled at load: the file's frames are not the memory's
    EXPECT_FALSE(DiskStreamer::canStream(*sample));
    sample->loadRatio = 1.0;
    sample->format = kSampleFloat; // stored as float from a 16-bit file
    EXPECT_FALSE(DiskStreamer::canStream(*sample));
    sample->format = kSample16Bit;
    Sample unnamed;
    EXPECT_FALSE(DiskStreamer::canStream(unnamed));
}

TEST_F(StreamedVoice, SlotsAreTakenWhileFreeAndGivenBack)
{
    auto sample = writeAndLoad(dir, "s.wav", 16, 1, 10000, 1);
    ASSERT_TRUE(sample);
    DiskStreamer streamer;
    EXPECT_EQ(streamer.attach(*sample, 0), nullptr) << "off until configured";
    ASSERT_TRUE(streamer.configure(settingsFor(*sample, 1024, 2), DiskStreamer::Mode::Manual));
    StreamSlot* a = streamer.attach(*sample, 0);
    StreamSlot* b = streamer.attach(*sample, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(streamer.attach(*sample, 0), nullptr) << "every slot taken";
    // A slot whose last request the worker has not served stays out of use.
    a->requestService();
    a->release();
    EXPECT_EQ(streamer.attach(*sample, 0), nullptr);
    streamer.serviceRequests();
    EXPECT_EQ(streamer.attach(*sample, 0), a);

    StreamingSettings off = settingsFor(*sample, 1024);
    off.enabled = false;
    b->release();
    ASSERT_TRUE(streamer.configure(off, DiskStreamer::Mode::Manual));
    EXPECT_FALSE(streamer.enabled());
    EXPECT_EQ(streamer.attach(*sample, 0), nullptr);
}

TEST_F(StreamedVoice, AMissingFileEndsTheVoiceInsteadOfPlayingGarbage)
{
    auto sample = writeAndLoad(dir, "gone.wav", 16, 1, 10000, 1);
    ASSERT_TRUE(sample);
    std::remove(dir.file("gone.wav").c_str());
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure(settingsFor(*sample, 1024), DiskStreamer::Mode::Manual));
    StreamSlot* slot = streamer.attach(*sample, 0);
    ASSERT_NE(slot, nullptr);
    LoopRecord loops[kLoopRecords];
    SampleReader streamed;
    streamed.start(sample.get(), loops, ReadStart{});
    VoicePlayer voice;
    ReadStatus status = ReadStatus::Playing;
    for (int b = 0; b < 20 && status != ReadStatus::Done; ++b) {
        status = voice.read(256, b, nullptr, [&](const ReadBuffers& buffers, ReadFlags flags) {
            return streamed.readStreamed(*slot, buffers, 256, 1.0, flags);
        }).result.status;
        streamer.serviceRequests();
    }
    EXPECT_EQ(status, ReadStatus::Done);
    EXPECT_LE(streamed.position(), 512);
    EXPECT_GE(streamer.readErrors(), 1u);
}

} // namespace

namespace {

// The stored settings as the engine runs with them, and as the process-wide
// streaming settings tell them.
TEST(StreamingSettingsTest, StoredValuesBecomeTheEngineSettings)
{
    const HsxSettingsScope saved;
    struct Case {
        const char* what;
        std::map<std::string, int32_t, std::less<>> stored;
        StreamingSettings want;
    };
    const Case cases[] = {
        {"nothing stored: off, first-run sizes", {}, {false, 196608, 393216, 64}},
        {"switched on", {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 491520}}, {true, 196608, 491520, 32}},
        {"sizes and voices",
         {{"enableHSX", 1}, {"bufferSizeHSX", 98304}, {"bufferSizeVoiceHSX", 245760}, {"numVoicesHSX", 100}},
         {true, 98304, 245760, 100}},
        {"a window never below the preload",
         {{"enableHSX", 1}, {"bufferSizeHSX", 294912}, {"bufferSizeVoiceHSX", 98304}},
         {true, 294912, 294912, 32}},
        {"voices kept within 8..248",
         {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 393216}, {"numVoicesHSX", 100000}},
         {true, 196608, 393216, 248}},
        {"a window size of 0 gives the defaults",
         {{"enableHSX", 1}, {"bufferSizeHSX", 24576}, {"bufferSizeVoiceHSX", 0}, {"numVoicesHSX", 9}},
         {true, 196608, 393216, 64}},
        {"a window beyond any voice's gives the defaults",
         {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 0x7fffffff}, {"numVoicesHSX", 248}},
         {true, 196608, 393216, 64}},
        {"a negative preload gives the default preload",
         {{"enableHSX", 1}, {"bufferSizeHSX", -24576}, {"bufferSizeVoiceHSX", 98304}},
         {true, 196608, 196608, 32}},
        // 32 voices of 16 MB would take 1 GB: 4 MB windows fit in 256 MB.
        {"the largest window is bounded by the voices' memory",
         {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 0x00ffc000}},
         {true, 196608, 170 * 24576, 32}},
        {"a preload beyond the bounded window comes down with it",
         {{"enableHSX", 1}, {"bufferSizeHSX", 0x00ffc000}, {"bufferSizeVoiceHSX", 0x00ffc000}, {"numVoicesHSX", 248}},
         {true, 22 * 24576, 22 * 24576, 248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySettings store;
        store.ints = c.stored;
        const StreamingSettings got = readStreamingSettings(store);
        EXPECT_EQ(got.enabled, c.want.enabled);
        EXPECT_EQ(got.preloadBytes, c.want.preloadBytes);
        EXPECT_EQ(got.windowBytes, c.want.windowBytes);
        EXPECT_EQ(got.voices, c.want.voices);
        EXPECT_EQ(hsxBufferSize(), c.want.enabled ? c.want.preloadBytes : 0);
        EXPECT_EQ(hsxVoiceBufferSize(), c.want.enabled ? c.want.windowBytes : 0);
        EXPECT_EQ(hsxVoiceCount(), c.want.enabled ? c.want.voices : 0);
        EXPECT_LE(streamMemoryBytes(got), kMaxStreamMemoryBytes);
    }
}

// What the check took away is told a line per value; values taken as
// stored (the first-start ones among them) tell nothing.
TEST(StreamingSettingsTest, WhatTheCheckReducedIsTold)
{
    struct Case {
        const char* what;
        std::map<std::string, int32_t, std::less<>> stored;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}},
        {"taken as stored", {{"bufferSizeHSX", 98304}, {"bufferSizeVoiceHSX", 245760}, {"numVoicesHSX", 248}}, {}},
        {"a window below the preload", {{"bufferSizeHSX", 294912}, {"bufferSizeVoiceHSX", 98304}}, {}},
        {"too few voices", {{"bufferSizeVoiceHSX", 393216}, {"numVoicesHSX", 2}}, {}},
        {"too many voices", {{"bufferSizeVoiceHSX", 393216}, {"numVoicesHSX", 249}}, {"streamed voices: 249 stored, 248"}},
        {"a window beyond any voice's",
         {{"bufferSizeVoiceHSX", 0x7fffffff}},
         {"window of each streamed voice: 2097151 KB stored, 384 KB"}},
        {"a preload beyond any voice's",
         {{"bufferSizeHSX", 0x01000000 + 24576}, {"bufferSizeVoiceHSX", 393216}},
         {"held in memory: 16408 KB stored, 192 KB"}},
        {"the voices' windows beyond the bound",
         {{"bufferSizeHSX", 0x00ffc000}, {"bufferSizeVoiceHSX", 0x00ffc000}, {"numVoicesHSX", 248}},
         {"window of each streamed voice: 16368 KB stored, 528 KB taken, so that 248 voices take at most 256 MB",
          "held in memory: 16368 KB stored, 528 KB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySettings store;
        store.ints = c.stored;
        std::string told = "left over";
        readStoredStreamingSettings(store, &told);
        EXPECT_EQ(told.empty(), c.told.empty()) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), std::ptrdiff_t(c.told.size())) << told;
        for (const std::string& line : c.told)
            EXPECT_NE(told.find(line), std::string::npos) << line << " in " << told;
    }
}

// The streamer bounds whatever settings it is given, so that no setting
// takes more memory than the bound however it reached it.
TEST(StreamingSettingsTest, TheStreamerBoundsItsSlotsMemory)
{
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure({true, 196608, int32_t(kMaxStreamWindowBytes), 250}, DiskStreamer::Mode::Manual));
    EXPECT_TRUE(streamer.enabled());
    EXPECT_EQ(streamer.slotCount(), 250);
    EXPECT_EQ(streamer.settings().windowBytes % kStreamSizeUnit, 0);
    EXPECT_LE(streamMemoryBytes(streamer.settings()), kMaxStreamMemoryBytes);
    EXPECT_GT(streamMemoryBytes(streamer.settings()), kMaxStreamMemoryBytes - 2 * 250 * kStreamSizeUnit);
    EXPECT_EQ(streamer.settings().preloadBytes, 196608);

    // Settings within the bound are taken as given.
    ASSERT_TRUE(streamer.configure({true, 24576, 98304, 4}, DiskStreamer::Mode::Manual));
    EXPECT_EQ(streamer.settings().windowBytes, 98304);
    EXPECT_EQ(streamer.settings().voices, 4);
}

} // namespace
