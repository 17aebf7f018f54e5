/*
 * The tests write small SoundFont banks to a temporary directory and load samples from them by
 * name, alone or as a stereo pair. The fixture's load() does the whole trip: it writes the bank,
 * clears the cached one, builds a location and has the shared sample load it. The samples are
 * ramps, frame i holding i times the slope, so one value near the end shows which header was read,
 * from where and at what rate. Refusals are told apart by their result code: a name or file that
 * can't be opened, damaged headers, or an unsupported kind of data.
 */
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Samples/Files/Sf2File.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sig::ramp16;

namespace {

class Sf2SampleTest : public ::testing::Test {
protected:
    // The sample only borrows the bank. Since bank is declared before sample, it is destroyed
    // after it and the pointer holds for the sample's whole life.
    Sf2SampleTest() { sample.sf2Cache = &bank; }

    // Returns the load result. Without a partner the location gets an empty partner name and one
    // channel is loaded; with loadData false the sample is only described.
    int load(const std::vector<Sf2TestSample>& samples, const char* name, const char* partner = nullptr,
             bool loadData = true)
    {
        writeFileBytes(dir.file("bank.sf2"), sf2Bank(samples));
        // Every call rewrites the same path, so the headers read for the previous bank must be
        // dropped before the next load.
        bank.clear();
        LocationPath file, location;
        file.parseNative(dir.file("bank.sf2").c_str(), kStyleNative);
        EXPECT_TRUE(location.makeSf2Location(file, String(name), partner ? String(partner) : String(), String()));
        return sample.loadFromFile(location, loadData, 0);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
    Sf2File bank;
    Sample sample;
};

TEST_F(Sf2SampleTest, AMonoSampleWithItsLoopAndKey)
{
    ASSERT_EQ(load({{"Flute C4", ramp16(100, 3), 22050, 72, 20, 80}, {"Bell", ramp16(50, -7), 44100, 60, 0, 0}},
                   "Flute C4"),
              kLoadOk);
    EXPECT_EQ(sample.channelCount, 1);
    EXPECT_EQ(sample.frameCount, 100);
    EXPECT_EQ(sample.sampleRate, 22050);
    EXPECT_EQ(sample.rootKey, 72);
    // The ramp has slope 3, so the last of 100 frames holds 99 * 3 = 297.
    EXPECT_EQ(sample.data16[0].samples()[99], 297);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(sample.fileLoops[0].loopStart, 20);
    // The loop end is exclusive: 80 - 20 = 60 frames.
    EXPECT_EQ(sample.fileLoops[0].loopLength, 60);

    ASSERT_EQ(load({{"Flute C4", ramp16(100, 3), 22050, 72, 20, 80}, {"Bell", ramp16(50, -7), 44100, 60, 0, 0}}, "Bell"),
              kLoadOk);
    EXPECT_EQ(sample.frameCount, 50);
    EXPECT_EQ(sample.data16[0].samples()[1], -7);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff) << "loop points before the sample: no loop";

    // 101 is just one past the 100 frames. 0xfffff000 would be negative as a signed 32-bit number
    // and slip through a signed comparison. Only the loop is dropped; the sample itself still
    // loads.
    for (uint32_t loopEnd : {101u, 0xfffff000u}) {
        ASSERT_EQ(load({{"Flute C4", ramp16(100, 3), 22050, 72, 20, loopEnd}}, "Flute C4"), kLoadOk);
        EXPECT_EQ(sample.frameCount, 100);
        EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff) << "a loop ending past the sample: no loop " << loopEnd;
    }
}

TEST_F(Sf2SampleTest, AStereoPairWithTheLeftLoop)
{
    const std::vector<Sf2TestSample> pair = {{"Piano L", ramp16(200, 2), 44100, 60, 10, 150},
                                             {"Piano R", ramp16(180, -2), 44100, 60, 0, 0}};
    ASSERT_EQ(load(pair, "Piano L", "Piano R"), kLoadOk);
    EXPECT_EQ(sample.channelCount, 2);
    EXPECT_EQ(sample.frameCount, 180) << "the shorter partner's length";
    EXPECT_EQ(sample.data16[0].samples()[179], 358);
    EXPECT_EQ(sample.data16[1].samples()[179], -358);
    EXPECT_EQ(sample.fileLoops[0].loopStart, 10);
    // The loop runs from 10 to 150 in the left header and still fits into the 180 frames kept; the
    // right header has no loop of its own.
    EXPECT_EQ(sample.fileLoops[0].loopLength, 140);

    // Without the data, the headers alone must give the same shortened length and channel count.
    ASSERT_EQ(load(pair, "Piano L", "Piano R", false), kLoadOk);
    EXPECT_EQ(sample.frameCount, 180);
    EXPECT_EQ(sample.channelCount, 2);
}

TEST_F(Sf2SampleTest, APairOfTwoRatesEndsAtOneRate)
{
    // The right half at half the rate: converted to the left half's rate it
    // has twice the frames, so the pair keeps the left length and a ramp
    // of half the slope.
    const std::vector<Sf2TestSample> pair = {{"L", ramp16(400, 10), 44100, 60, 0, 0}, {"R", ramp16(400, 20), 22050, 60, 0, 0}};
    ASSERT_EQ(load(pair, "L", "R"), kLoadOk);
    EXPECT_EQ(sample.sampleRate, 44100);
    EXPECT_EQ(sample.channelCount, 2);
    EXPECT_EQ(sample.frameCount, 400);
    // Frame 100 falls on source frame 50 of the right half, 50 * 20 = 1000, with some room for
    // interpolation. The left half is not converted, so its 100 * 10 has to be exact.
    EXPECT_NEAR(sample.data16[1].samples()[100], 1000, 2);
    EXPECT_NEAR(sample.data16[0].samples()[100], 1000, 0);
}

// A location that names a sample by a name the bank lists twice, as every
// location did before such samples were told apart, finds the last header
// of that name; the name the import makes for each header finds that one.
TEST_F(Sf2SampleTest, ANameTheBankListsTwiceIsItsLastHeaderAndAMadeNameItsOwn)
{
    const std::vector<Sf2TestSample> samples = {{"Dup", ramp16(30, 1)}, {"Other", ramp16(40, 5)}, {"Dup", ramp16(20, -3)},
                                                {"Pair", ramp16(25, 2)}, {"Dup R", ramp16(60, 1)}, {"Dup R", ramp16(25, 4)}};
    ASSERT_EQ(load(samples, "Dup"), kLoadOk);
    EXPECT_EQ(sample.frameCount, 20);
    // Header 2 is the last \"Dup\": 19 * -3 = -57, where header 0 would have 30 frames.
    EXPECT_EQ(sample.data16[0].samples()[19], -57);
    ASSERT_EQ(load(samples, "Pair", "Dup R"), kLoadOk);
    EXPECT_EQ(sample.channelCount, 2);
    // The partner name follows the same rule: the last \"Dup R\" is header 5, and 24 * 4 = 96.
    EXPECT_EQ(sample.data16[1].samples()[24], 96);
    EXPECT_EQ(load(samples, "dup"), kLoadCannotOpen) << "names match exactly";

    // The number in a made name counts headers from 0 over the whole bank, not among those of
    // equal name. The last values follow from the slopes, such as 39 * 5 = 195 for \"Other\".
    const struct {
        const char* made;
        int32_t frames;
        int16_t last;
    } made[] = {
        {"Dup (sample 0 of the bank)", 30, 29},
        {"Dup (sample 2 of the bank)", 20, -57},
        {"Other (sample 1 of the bank)", 40, 195}, // made though its name is its own: still this header
    };
    for (const auto& m : made) {
        SCOPED_TRACE(m.made);
        ASSERT_EQ(load(samples, m.made), kLoadOk);
        EXPECT_EQ(sample.frameCount, m.frames);
        EXPECT_EQ(sample.data16[0].samples()[m.frames - 1], m.last);
    }
    ASSERT_EQ(load(samples, "Pair", "Dup R (sample 4 of the bank)"), kLoadOk);
    EXPECT_EQ(sample.frameCount, 25);
    // Header 4 has slope 1, so frame 24 holds 24; 96 would mean that the last \"Dup R\" was taken
    // instead. Its 60 frames are cut to the 25 of \"Pair\".
    EXPECT_EQ(sample.data16[1].samples()[24], 24);
    EXPECT_EQ(load(samples, "Dup (sample 1 of the bank)"), kLoadCannotOpen) << "header 1 has another name";
}

TEST_F(Sf2SampleTest, RefusalsAndDamage)
{
    const std::vector<Sf2TestSample> one = {{"A", ramp16(100, 1), 999, 60, 0, 0}};
    EXPECT_EQ(load(one, "A"), kLoadDamaged) << "a rate below 1000 Hz";
    EXPECT_EQ(sample.rootKey, 60) << "the key is taken before the checks";
    EXPECT_EQ(load({{"A", ramp16(100, 1)}}, "B"), kLoadCannotOpen);
    Sample withoutCache;
    LocationPath location;
    EXPECT_EQ(withoutCache.loadFromFile(location, true, 0), kLoadCannotOpen);

    // Headers that point past the sample data.
    std::string bytes = sf2Bank({{"A", ramp16(100, 1)}});
    // The chunk's id and size take 8 bytes, after which the first sample header starts. In it the
    // name takes 20 bytes and the start 4, so offset 24 is the end of the sample, here moved far
    // beyond its 100 frames.
    const size_t shdr = bytes.find("shdr") + 8;
    bytes.replace(shdr + 24, 4, le32(1000000));
    writeFileBytes(dir.file("bank.sf2"), bytes);
    bank.clear();
    LocationPath file;
    file.parseNative(dir.file("bank.sf2").c_str(), kStyleNative);
    ASSERT_TRUE(location.makeSf2Location(file, String("A"), String(), String()));
    EXPECT_EQ(sample.loadFromFile(location, true, 0), kLoadDamaged);

    writeFileBytes(dir.file("bank.sf2"), "RIFF\x04\0\0\0sfbk");
    // The location still names the same path; the bank is cleared so that the load can't be
    // answered from the headers read before.
    bank.clear();
    EXPECT_EQ(sample.loadFromFile(location, true, 0), kLoadCannotOpen);
}

// Compressed (version 3) and ROM samples are not 16-bit data of the file:
// reading them as such would play noise.
TEST_F(Sf2SampleTest, CompressedAndRomSamplesAreRefused)
{
    // The 0x10 bit marks compressed data and 0x8000 a ROM sample, added to 1 for mono, 2 for right
    // and 4 for left. One refused half refuses the pair. A rightType of 0 means that the left
    // sample is loaded alone.
    struct Case {
        uint16_t leftType, rightType;
        int expected;
    };
    const Case cases[] = {
        {0x11, 0, kLoadUnsupported},      // an Ogg-compressed mono sample
        {0x8001, 0, kLoadUnsupported},    // a ROM sample
        {0x14, 0x12, kLoadUnsupported},   // a compressed pair
        {4, 0x12, kLoadUnsupported},      // a plain left with a compressed right
        {4, 2, kLoadOk},
    };
    for (const Case& c : cases) {
        Sf2TestSample left{"L", ramp16(100, 1)}, right{"R", ramp16(100, 2)};
        left.type = c.leftType;
        left.link = 1;
        // The bank holds a right header in every case, of type 2 when the case doesn't load it.
        right.type = c.rightType ? c.rightType : 2;
        const bool pair = c.rightType != 0;
        EXPECT_EQ(load({left, right}, "L", pair ? "R" : nullptr), c.expected) << c.leftType << "/" << c.rightType;
        if (c.expected != kLoadOk) {
            // A refused load must not leave a length without data behind it.
            EXPECT_EQ(sample.frameCount, 0);
        }
    }
}

// The fixture above sets sf2Cache by hand; a pool has to offer a cache without any such step.
TEST(SamplePoolSf2Test, ThePoolSharesOneBankCache)
{
    SamplePool pool;
    EXPECT_NE(pool.sf2Cache(), nullptr);
}

} // namespace
