/*
 * Builds small SND files byte by byte and plays a scripted REX library to check what
 * Sample::loadFromFile makes of both formats. The SND tests write a header and a ramp to a
 * temporary folder, load the file and compare frames, loop, tuning and result code. The REX tests
 * put a FakeRexLibrary in use through setRexLibrary, so the bytes on disk don't matter: the
 * answers, refusals and handle counts come from the fake's fields. That setting outlives a single
 * load, so the fixture sets it back to null when a test ends.
 */
#include "Engine/Rex/RexLibrary.h"
#include "Engine/Samples/Sample.h"

#include "support/NativePath.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Header fields as sndFile() lays them out. The defaults give a mono file without a loop and
// without frames, so a test has to set at least end.
struct SndHeader {
    // In tenths of a semitone: 10 gives a pitch factor of 2^(1/12), and -120 is an octave down,
    // 0.5.
    int8_t tune = 0;
    // One less than the channel count: 0 is mono, 1 is stereo, and 2 is refused as damaged.
    uint8_t stereo = 0;
    // In frames. The reader skips this many, so 10 in a mono file moves the data offset by 20
    // bytes, and start 10 with end 510 leaves 500 frames.
    uint32_t start = 0;
    // The loop starts at this minus loopLength: 400 and 100 give 300, even when start is 10.
    uint32_t loopEnd = 0;
    uint32_t end = 0;
    uint32_t loopLength = 0;
    uint8_t loopOn = 0;
    uint16_t rate = 22050;
};

std::string sndFile(const SndHeader& h, const std::vector<int32_t>& values)
{
    // 20 filler bytes, 2 for tune and stereo, 16 for the four 32-bit fields, 2 for the loop switch
    // and a zero, and 2 for the rate: the samples begin at byte 42.
    std::string bytes(20, 'x');
    bytes += static_cast<char>(h.tune);
    bytes += static_cast<char>(h.stereo);
    bytes += le32(h.start) + le32(h.loopEnd) + le32(h.end) + le32(h.loopLength);
    bytes += static_cast<char>(h.loopOn);
    bytes += '\0';
    bytes += le16(h.rate);
    return bytes + pcmLE(values, 16);
}

// Each value tells its position: value 10 is 10 * 10 - 3000 = -2900. Above n = 3577 the values no
// longer fit 16 bits.
std::vector<int32_t> rampValues(int n)
{
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i * 10 - 3000);
    return v;
}

// Samples are locals of the test bodies, so they are destroyed before the memory scope held here
// ends.
class SndReaderTest : public ::testing::Test {
protected:
    int load(Sample& sample, const std::string& name, const std::string& bytes, bool loadData = true)
    {
        writeFileBytes(dir.file(name), bytes);
        return sample.loadFromFile(nativePath(dir.file(name)), loadData, 0);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

TEST_F(SndReaderTest, ReadsFramesLoopAndTune)
{
    SndHeader h;
    h.start = 10;
    h.end = 510;
    h.loopEnd = 400;
    h.loopLength = 100;
    h.loopOn = 1;
    h.tune = 10;
    Sample sample;
    ASSERT_EQ(load(sample, "a.snd", sndFile(h, rampValues(600))), kLoadOk);
    EXPECT_EQ(sample.fileType, kFileTypeSnd);
    EXPECT_FALSE(sample.bigEndian);
    EXPECT_EQ(sample.frameCount, 500);
    EXPECT_EQ(sample.channelCount, 1);
    EXPECT_EQ(sample.sampleRate, 22050);
    EXPECT_EQ(sample.dataOffset, 42 + 20);
    EXPECT_EQ(sample.data16[0].samples()[0], 10 * 10 - 3000);
    EXPECT_NEAR(sample.pitchFactor, std::exp2(1.0 / 12.0), 1e-12);
    EXPECT_EQ(sample.fileLoops[0].loopStart, 300);
    EXPECT_EQ(sample.fileLoops[0].loopLength, 100);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopUntilEnd);

    // Loading again does not tune twice.
    ASSERT_EQ(sample.loadFromFile(nativePath(dir.file("a.snd")), true, 0), kLoadOk);
    EXPECT_NEAR(sample.pitchFactor, std::exp2(1.0 / 12.0), 1e-12);

    h.tune = -120;
    h.stereo = 1;
    h.start = 0;
    h.end = 100;
    Sample stereo;
    // 200 interleaved values make 100 stereo frames, so the right channel begins with the second
    // value. The upper-case extension must be recognised as well.
    ASSERT_EQ(load(stereo, "B.SND", sndFile(h, rampValues(200))), kLoadOk);
    EXPECT_EQ(stereo.channelCount, 2);
    EXPECT_EQ(stereo.data16[1].samples()[0], 10 - 3000);
    EXPECT_DOUBLE_EQ(stereo.pitchFactor, 0.5);
}

TEST_F(SndReaderTest, LoopRules)
{
    // Each file has 200 frames. In the third case 400 - 10 = 390 lies past the end, so the start
    // is held at 200 - 4 = 196 and the length is cut to the 4 frames left. In the fourth 10 - 50
    // is negative: the start becomes 0 and the length stays 50.
    const struct {
        const char* what;
        uint32_t loopEnd, loopLength;
        uint8_t loopOn;
        int mode, start, length;
    } cases[] = {
        {"three frames: no loop", 100, 3, 1, kLoopOff, 0, 0},
        {"switched off", 100, 50, 0, kLoopOff, 0, 0},
        {"start held before the last four frames", 400, 10, 1, kLoopUntilEnd, 196, 4},
        {"start before the data", 10, 50, 1, kLoopUntilEnd, 0, 50},
    };
    for (const auto& c : cases) {
        SndHeader h;
        h.end = 200;
        h.loopEnd = c.loopEnd;
        h.loopLength = c.loopLength;
        h.loopOn = c.loopOn;
        Sample sample;
        ASSERT_EQ(load(sample, "l.snd", sndFile(h, rampValues(200))), kLoadOk) << c.what;
        EXPECT_EQ(sample.fileLoops[0].mode, c.mode) << c.what;
        EXPECT_EQ(sample.fileLoops[0].loopStart, c.start) << c.what;
        EXPECT_EQ(sample.fileLoops[0].loopLength, c.length) << c.what;
    }
}

TEST_F(SndReaderTest, DamagedAndForeignFiles)
{
    SndHeader good;
    good.end = 100;
    const std::string data = sndFile(good, rampValues(100));
    Sample other;
    EXPECT_EQ(load(other, "a.raw", data), kLoadWrongFormat) << "only the extension tells SND files";

    // Changes a copy of the good header, so one case cannot affect the next.
    auto with = [&](auto change) {
        SndHeader h = good;
        change(h);
        return sndFile(h, rampValues(100));
    };
    // 30 bytes end inside the 42-byte header. The start of 1000000 comes with a sound range of 100
    // frames, so only a comparison with the file's real size can refuse it.
    const struct {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"short header", data.substr(0, 30), kLoadDamaged},
        {"three channels", with([](SndHeader& h) { h.stereo = 2; }), kLoadDamaged},
        {"rate below 1000", with([](SndHeader& h) { h.rate = 999; }), kLoadDamaged},
        {"end before start", with([](SndHeader& h) { h.start = 50; h.end = 10; }), kLoadDamaged},
        {"start past the data", with([](SndHeader& h) { h.start = 1000000; h.end = 1000100; }), kLoadDamaged},
    };
    for (const auto& c : cases) {
        Sample sample;
        EXPECT_EQ(load(sample, "d.snd", c.bytes), c.result) << c.what;
    }
    // An end far past the data takes the frames the file holds.
    Sample huge;
    ASSERT_EQ(load(huge, "h.snd", with([](SndHeader& h) { h.end = 0x7FFFFFF0; })), kLoadOk);
    EXPECT_EQ(huge.frameCount, 100);
}

// A REX library that plays back a scripted loop and counts its use.
class FakeRexLibrary : public RexLibrary {
public:
    int open() override
    {
        ++opens;
        return openAnswer;
    }
    void close() override
    {
        ++closes;
        // Noted at the moment of closing, because a destroy() after it would lower liveHandles and
        // hide the wrong order.
        handlesAtClose = liveHandles;
    }
    int create(RexHandle* handle, const void* data, int32_t size) override
    {
        *handle = 42;
        created = size;
        ++liveHandles;
        return kRexOk;
    }
    void destroy(RexHandle* handle) override
    {
        // A handle already set to zero does not lower the count, so destroying one loop twice
        // cannot cover for another that is still held.
        if (*handle)
            --liveHandles;
        *handle = 0;
        ++destroyed;
    }
    int getInfo(RexHandle, int32_t size, RexInfo* out) override
    {
        *out = info;
        // Succeeds only if the caller states a structure size of 32 bytes; getSliceInfo() asks for
        // 8 in the same way.
        return size == 32 ? kRexOk : 0;
    }
    int getSliceInfo(RexHandle, int32_t slice, int32_t size, RexSliceInfo* out) override
    {
        // A sliceCount larger than the slices vector ends up here, which is how a test provokes a
        // refused slice.
        if (slice >= static_cast<int32_t>(slices.size()) || size != 8)
            return 0;
        *out = slices[static_cast<size_t>(slice)];
        return kRexOk;
    }
    int setOutputSampleRate(RexHandle, int32_t rate) override
    {
        outputRate = rate;
        return kRexOk;
    }
    int renderSlice(RexHandle, int32_t slice, int32_t frames, float* buffers[2]) override
    {
        if (slice == failingSlice)
            return 0;
        for (int ch = 0; ch < 2; ++ch) {
            if (!buffers[ch])
                continue;
            // One level per slice and opposite signs per channel show where a frame came from:
            // slice 1 gives 0.25 on the left and -0.25 on the right.
            for (int32_t k = 0; k < frames; ++k)
                buffers[ch][k] = (ch ? -0.5f : 0.5f) * static_cast<float>(slice + 1) / 4.0f;
        }
        return kRexOk;
    }

    // The tempo is in thousandths of a beat per minute and a quarter note is 15360 length units:
    // 120000 and 61440 mean 4 beats at 120, which is 2 seconds or 88200 frames at 44100 Hz.
    RexInfo info{2, 44100, 0, 0, 120000, 61440, {}};
    std::vector<RexSliceInfo> slices;
    int openAnswer = kRexOk;
    // -1 matches no slice, so every slice renders.
    int failingSlice = -1;
    int opens = 0, closes = 0, destroyed = 0;
    // Loops the library still held when it was closed: the library frees
    // them with itself, so each one left is a loop the reader lost.
    int liveHandles = 0, handlesAtClose = -1;
    int32_t created = 0, outputRate = 0;
};

class RexReaderTest : public ::testing::Test {
protected:
    RexReaderTest() { setRexLibrary(&rex); }
    // The destructor body runs before the members are destroyed, so the pointer is cleared while
    // rex still exists.
    ~RexReaderTest() override { setRexLibrary(nullptr); }

    int load(Sample& sample)
    {
        writeFileBytes(dir.file("loop.rx2"), "a loop the fake library does not look at");
        return sample.loadFromFile(nativePath(dir.file("loop.rx2")), true, 0);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
    FakeRexLibrary rex;
};

TEST_F(RexReaderTest, SlicesAtTheirMusicalPositions)
{
    rex.info.sliceCount = 4;
    rex.slices = {{0, 30000}, {15360, 100}, {30720, 100}, {46080, 30000}};
    Sample sample;
    sample.targetRate = 44100;
    ASSERT_EQ(load(sample), kLoadOk);
    EXPECT_EQ(rex.outputRate, 44100);
    EXPECT_EQ(sample.frameCount, 88200);
    EXPECT_EQ(sample.channelCount, 2);
    EXPECT_EQ(sample.format, kSample16Bit);
    EXPECT_EQ(sample.fileType, kFileTypeNone);
    EXPECT_FLOAT_EQ(sample.tempo, 120.0f);
    ASSERT_EQ(sample.rexSlices.count(), 5);
    // Four slices give five entries, the last one marking the end. By plain arithmetic the
    // quarters fall at 22050, 44100 and 66150; the reader's positions are one frame lower.
    const int32_t expected[] = {0, 22049, 44099, 66149, 88200};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sample.rexSlices.position(i), expected[i]) << i;
    EXPECT_EQ(sample.rexSlices.length(), 88200);
    // Slice 1 overwrites slice 0 where they overlap; slice 3 is cut at the end.
    EXPECT_EQ(sample.data16[0].samples()[100], static_cast<int16_t>(0.125f * 32767.0f));
    EXPECT_EQ(sample.data16[0].samples()[22049], static_cast<int16_t>(0.25f * 32767.0f));
    EXPECT_EQ(sample.data16[1].samples()[22049], static_cast<int16_t>(-0.25f * 32767.0f));
    // Slice 0 fills frames 0 to 29999 and slice 2 begins only at 44099.
    EXPECT_EQ(sample.data16[0].samples()[30000], 0) << "no slice reaches here";
    // Slice 3 begins at 66149 and would run on to 96149, but the sample holds 88200 frames.
    EXPECT_EQ(sample.data16[0].samples()[88199], static_cast<int16_t>(0.5f * 32767.0f));
    EXPECT_EQ(rex.opens, 1);
    EXPECT_EQ(rex.closes, 1);
    EXPECT_EQ(rex.destroyed, 1);
}

TEST_F(RexReaderTest, ALibraryOpenedBeforeIsUsedAndKeptBalanced)
{
    // This answer counts as success, and the reader's open() still needs its own close().
    rex.openAnswer = kRexAlreadyLoaded;
    rex.info.sliceCount = 1;
    rex.slices = {{0, 10}};
    Sample sample;
    EXPECT_EQ(load(sample), kLoadOk);
    EXPECT_EQ(rex.closes, 1);
}

TEST_F(RexReaderTest, RefusalsCloseTheLibraryOnce)
{
    // Each case spoils one thing in a working loop of one slice. Tempo 1 stretches 4 beats to
    // 240000 seconds, over 10 billion frames at 44100 Hz. A sliceCount of 3 fails at slice 1,
    // which has no entry. When open() itself fails there is nothing to close, hence 0 closes.
    const struct {
        const char* what;
        void (*change)(FakeRexLibrary&);
        int result;
        int closes;
    } cases[] = {
        {"library missing", [](FakeRexLibrary& r) { r.openAnswer = kRexNotFound; }, kLoadDamaged, 0},
        {"tempo 0", [](FakeRexLibrary& r) { r.info.tempo = 0; }, kLoadDamaged, 1},
        {"no length", [](FakeRexLibrary& r) { r.info.ppqLength = 0; }, kLoadDamaged, 1},
        {"three channels", [](FakeRexLibrary& r) { r.info.channels = 3; }, kLoadDamaged, 1},
        {"too long", [](FakeRexLibrary& r) { r.info.tempo = 1; }, kLoadUnsupported, 1},
        {"slice info refused", [](FakeRexLibrary& r) { r.info.sliceCount = 3; }, kLoadDamaged, 1},
        {"render refused", [](FakeRexLibrary& r) { r.failingSlice = 0; }, kLoadDamaged, 1},
        {"negative slice length", [](FakeRexLibrary& r) { r.slices[0].sampleLength = -5; }, kLoadDamaged, 1},
    };
    for (const auto& c : cases) {
        FakeRexLibrary fresh;
        fresh.info.sliceCount = 1;
        fresh.slices = {{0, 10}};
        c.change(fresh);
        // Takes the place of the fixture's rex, since load() goes through the library set last.
        setRexLibrary(&fresh);
        Sample sample;
        EXPECT_EQ(load(sample), c.result) << c.what;
        EXPECT_EQ(fresh.closes, c.closes) << c.what;
        if (c.closes) {
            EXPECT_EQ(fresh.handlesAtClose, 0) << c.what << ": the loop is deleted before the library closes";
        }
    }
}

TEST(RexLibraryTest, WithoutTheLibraryRexFilesAreDamaged)
{
    // Declared before the sample, so it is destroyed after it.
    FakeSampleMemoryScope memory;
    TempDir dir;
    setRexLibrary(nullptr);
    EXPECT_EQ(rexLibrary().open(), kRexNotFound);
    RexHandle handle = 0;
    EXPECT_EQ(rexLibrary().create(&handle, "x", 1), kRexNotLoaded);
    writeFileBytes(dir.file("a.rex"), "REX");
    Sample sample;
    EXPECT_EQ(sample.loadFromFile(nativePath(dir.file("a.rex")), true, 0), kLoadDamaged);
}

} // namespace
