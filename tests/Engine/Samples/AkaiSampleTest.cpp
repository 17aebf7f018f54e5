/*
 * Checks how an AKAI sample is turned into a Sample, using a volume held in memory instead of a
 * disk image. The fixture installs openFake as the volume opener and points current at its own
 * volume; a load then reads that volume through a FakeVolumeFile. Each test edits the record,
 * frames or loops first and calls load() afterwards. Setting current to null makes the opener
 * return nothing, which stands for a volume that cannot be opened.
 */
#include "Engine/Samples/Files/AkaiVolumeFile.h"
#include "Engine/Samples/Files/ContainerSampleReader.h"
#include "Engine/Samples/Sample.h"

#include "support/FakeSampleMemory.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using sig::ramp16;

namespace {

// A sample on an AKAI volume, held in memory.
struct FakeVolume {
    AkaiSampleRecord record;
    std::vector<int16_t> left, right;
    std::vector<AkaiLoop> loops;
    bool loopsReadable = true;
};

FakeVolume* current = nullptr;

// Presents one FakeVolume as a byte stream of 16-bit frames. It keeps only a reference, so the
// volume must outlive the file, and selectPartner() switches which channel the stream shows.
class FakeVolumeFile : public AkaiVolumeFile {
public:
    explicit FakeVolumeFile(const FakeVolume& v) : mVolume(v) {}
    int open(const LocationPath&, bool, bool, bool, TypeCode) override { return kFileOk; }
    bool isOpen() override { return true; }
    uint32_t tell() override { return mPosition; }
    int seek(int32_t offset, bool fromCurrent) override
    {
        // The sum is made in 64 bits so that a step back past the start goes negative instead of
        // wrapping: 4 bytes in, an offset of -10 gives -6 and is refused. Seeking exactly to the
        // end is allowed.
        const int64_t to = (fromCurrent ? mPosition : 0) + int64_t{offset};
        if (to < 0 || to > int64_t{size()})
            return kFilePositionNotSet;
        mPosition = static_cast<uint32_t>(to);
        return kFileOk;
    }
    uint32_t size() override { return static_cast<uint32_t>(frames().size() * 2); }
    int close() override { return 1; }
    bool atEnd() override { return mPosition >= size(); }
    int read(void* buffer, int count, int) override
    {
        // The position survives selectPartner(), so it can lie beyond a shorter partner. The
        // unsigned difference then wraps, becomes negative as an int and is clamped to 0, and
        // nothing is copied.
        const int n = std::max(0, std::min(count, static_cast<int>(size() - mPosition)));
        std::memcpy(buffer, reinterpret_cast<const uint8_t*>(frames().data()) + mPosition, static_cast<size_t>(n));
        mPosition += static_cast<uint32_t>(n);
        return n;
    }
    int write(const void*, int) override { return 0; }
    const AkaiSampleRecord& record() const override { return mVolume.record; }
    void selectPartner(bool partner) override { mPartner = partner; }
    bool readLoops(std::vector<AkaiLoop>& loops) override
    {
        loops = mVolume.loops;
        return mVolume.loopsReadable;
    }

private:
    const std::vector<int16_t>& frames() const { return mPartner ? mVolume.right : mVolume.left; }

    const FakeVolume& mVolume;
    bool mPartner = false;
    uint32_t mPosition = 0;
};

std::unique_ptr<AkaiVolumeFile> openFake(const LocationPath&)
{
    return current ? std::make_unique<FakeVolumeFile>(*current) : nullptr;
}

class AkaiSampleTest : public ::testing::Test {
protected:
    AkaiSampleTest()
    {
        setAkaiVolumeOpener(&openFake);
        current = &volume;
        volume.record.rootNote = 72;
        volume.record.sampleRate = 44100;
        volume.record.frames = 1000;
        volume.left = ramp16(1000, 3);
        sample.targetRate = 44100;
    }
    ~AkaiSampleTest() override
    {
        // Both globals outlive the fixture, while current points into it, so they are cleared
        // before the volume is destroyed.
        setAkaiVolumeOpener(nullptr);
        current = nullptr;
    }

    int load(bool loadData = true) { return ContainerSampleReader::readAkaiSample(sample, LocationPath(), loadData); }

    FakeSampleMemoryScope memory;
    FakeVolume volume;
    Sample sample;
};

TEST_F(AkaiSampleTest, AMonoSampleWithItsTuneAndLoops)
{
    volume.record.semitones = 12;
    // Each loop is start, length and hold time. Hold time 9999 comes back as loop count 0, and the
    // start at 2000 lies beyond the 1000 frames.
    volume.loops = {{100, 400, 9999}, {10, 15, 500}, {2000, 100, 500}, {0, 0, 0}, {200, 100, 1000}};
    // Twelve semitones double 44100 to 88200, which is already the target rate, so the frame count
    // stays 1000 and the loop positions need no scaling.
    sample.targetRate = 88200;
    ASSERT_EQ(load(), kLoadOk);
    EXPECT_EQ(sample.rootKey, 72);
    EXPECT_EQ(sample.channelCount, 1);
    EXPECT_EQ(sample.sampleRate, 88200) << "the tuned rate, converted to the target";
    EXPECT_EQ(sample.frameCount, 1000);
    EXPECT_EQ(sample.data16[0].samples()[999], 999 * 3);
    EXPECT_EQ(sample.fileLoops[0].loopStart, 100);
    EXPECT_EQ(sample.fileLoops[0].loopLength, 400);
    EXPECT_EQ(sample.fileLoops[0].loopCount, 0) << "held until release";
    EXPECT_EQ(sample.fileLoops[1].mode, kLoopOff) << "15 frames or less";
    EXPECT_EQ(sample.fileLoops[2].mode, kLoopOff) << "past the end";
    EXPECT_EQ(sample.fileLoops[3].mode, kLoopOff) << "hold time 0";
    EXPECT_EQ(sample.fileLoops[4].loopStart, 200);
    // A hold of 1000 ms at 88200 frames per second is 88200 frames, or 882 passes of a 100-frame
    // loop.
    EXPECT_EQ(sample.fileLoops[4].loopCount, static_cast<int32_t>(1000 * 88200 * 0.001 / 100));
}

TEST_F(AkaiSampleTest, AStereoPairEndsAtTheShorterHalf)
{
    volume.record.hasPartner = true;
    volume.record.partnerFrames = 1000;
    volume.record.frames = 800;
    volume.left = ramp16(800, 3);
    volume.right = ramp16(700, -3); // delivers fewer frames than its record says
    ASSERT_EQ(load(), kLoadOk);
    EXPECT_EQ(sample.channelCount, 2);
    EXPECT_EQ(sample.frameCount, 700);
    EXPECT_EQ(sample.data16[1].samples()[699], -699 * 3);
    EXPECT_EQ(sample.data16[0].samples()[699], 699 * 3);

    Sample headerOnly;
    ASSERT_EQ(ContainerSampleReader::readAkaiSample(headerOnly, LocationPath(), false), kLoadOk);
    // Without data there is no short delivery to notice, so the count comes from the records
    // alone: the larger of 800 and 1000.
    EXPECT_EQ(headerOnly.frameCount, 1000) << "the larger record count";
    EXPECT_EQ(headerOnly.channelCount, 2);
}

TEST_F(AkaiSampleTest, RefusalsAndTuning)
{
    current = nullptr;
    EXPECT_EQ(load(), kLoadCannotOpen);
    current = &volume;
    volume.record.sampleRate = 0;
    EXPECT_EQ(load(), kLoadDamaged);
    volume.record.sampleRate = 44100;
    // The fake still hands over the loop list when it returns false, so this shows that the result
    // decides and not the contents.
    volume.loopsReadable = false;
    volume.loops = {{100, 400, 9999}};
    ASSERT_EQ(load(), kLoadOk);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff);

    EXPECT_DOUBLE_EQ(akaiTuneRatio(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(akaiTuneRatio(12, 0), 2.0);
    // The fine tune runs to 127 but counts in whole cents: 127 gives 49, and 10 gives 3 below.
    EXPECT_DOUBLE_EQ(akaiTuneRatio(0, 127), std::exp2(49.0 / 1200.0));
    // A flattening fine tune flattens whatever the semitones.
    EXPECT_DOUBLE_EQ(akaiTuneRatio(1, -127), std::exp2(1.0 / 12.0 - 49.0 / 1200.0));
    EXPECT_DOUBLE_EQ(akaiTuneRatio(-1, 10), std::exp2(-1.0 / 12.0 + 3.0 / 1200.0));
}

} // namespace
