/*
 * Writes samples with WavWriter into a temporary folder and checks the result in two ways: by the
 * exact bytes of the file and by loading it back through Sample::loadFromFile. The byte offsets
 * rest on a 48-byte start, made of 12 bytes of RIFF and WAVE, a 28-byte fmt chunk and the 8-byte
 * data header; a smpl chunk with the loops follows the data. After the path, write takes the
 * depth, where 0 leaves the choice to the sample, then a loop table and whether the sample is
 * bound to the new file.
 */
#include "Engine/Samples/Files/WavWriter.h"

#include "Engine/Samples/Sample.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class WavWriterTest : public ::testing::Test {
protected:
    LocationPath at(const std::string& name)
    {
        LocationPath path;
        path.parseNative(dir.file(name).c_str(), kStyleNative);
        return path;
    }
    // Reads four bytes, lowest first. Each goes through uint8_t because a signed char of 0x80 or
    // more would fill the higher bits with ones, and the top byte is shifted as unsigned to keep
    // it out of an int's sign bit.
    uint32_t word(const std::string& bytes, size_t at)
    {
        return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)
             | (static_cast<uint8_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

// The 11 added per channel makes swapped channels show. Past about 5100 frames the values wrap in
// the cast, so a frame's value is then no longer simply its position.
void fill16(Sample& sample, int channels, int frames)
{
    sample.allocateData(channels, 16, 44100, frames);
    for (int ch = 0; ch < channels; ++ch) {
        for (int i = 0; i < frames; ++i)
            sample.data16[ch].samples()[i] = static_cast<int16_t>(i * 7 - 3000 + ch * 11);
    }
}

TEST_F(WavWriterTest, MonoSixteenBitLayout)
{
    Sample sample;
    fill16(sample, 1, 1000);
    ASSERT_EQ(WavWriter::write(sample, at("a.wav"), 0, nullptr, false), kWavWritten);
    const std::string bytes = readFileBytes(dir.file("a.wav"));
    // 48 bytes before the data plus 1000 frames of 2 bytes. The RIFF size leaves out its own first
    // 8 bytes, hence 2040.
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(word(bytes, 4), 2040u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(word(bytes, 16), 20u);
    EXPECT_EQ(word(bytes, 20), 0x00010001u);  // PCM, one channel
    EXPECT_EQ(word(bytes, 24), 44100u);
    EXPECT_EQ(word(bytes, 28), 88200u);
    EXPECT_EQ(word(bytes, 32), 0x00100002u);  // block align 2, 16 bits
    // The fmt chunk holds 20 bytes, 4 more than plain PCM needs, and these are zero.
    EXPECT_EQ(word(bytes, 36), 0u);
    EXPECT_EQ(bytes.substr(40, 4), "data");
    EXPECT_EQ(word(bytes, 44), 2000u);
    EXPECT_TRUE(sample.path.isEmpty()) << "not rebound";
}

TEST_F(WavWriterTest, LoopsGoIntoSmplAndReadBack)
{
    Sample sample;
    fill16(sample, 2, 500);
    LoopRecord loops[kLoopRecords];
    loops[0] = {};
    loops[0].loopStart = 100;
    loops[0].loopLength = 50;
    loops[0].mode = kLoopUntilRelease;
    loops[1].loopStart = 7;
    loops[1].loopLength = 3;
    // A one-shot record is not written as a loop, so record 3 becomes the second loop in smpl and
    // comes back at index 1.
    loops[1].mode = kLoopOneShot;
    loops[3].loopStart = 200;
    loops[3].loopLength = 100;
    loops[3].mode = kLoopUntilEnd;
    ASSERT_EQ(WavWriter::write(sample, at("l.wav"), 0, loops, true), kWavWritten);
    EXPECT_TRUE(sample.path.equals(at("l.wav"), true));
    EXPECT_EQ(sample.fileLoops[1].mode, kLoopOneShot) << "the table was copied";

    const std::string bytes = readFileBytes(dir.file("l.wav"));
    const size_t smpl = 48 + 2000;
    ASSERT_EQ(bytes.substr(smpl, 4), "smpl");
    EXPECT_EQ(word(bytes, smpl + 4), 36u + 2 * 24u);
    // Nanoseconds per frame with the fraction cut off: 1000000000 / 44100 = 22675.7.
    EXPECT_EQ(word(bytes, smpl + 8 + 8), 22675u) << "sample period";
    EXPECT_EQ(word(bytes, smpl + 8 + 28), 2u);
    EXPECT_EQ(word(bytes, smpl + 8 + 44), 100u);
    // smpl stores the last frame inside the loop, 100 + 50 - 1, not the one after it.
    EXPECT_EQ(word(bytes, smpl + 8 + 48), 149u);
    EXPECT_EQ(word(bytes, 4), 2000u + 48 + 84);

    Sample back;
    ASSERT_EQ(back.loadFromFile(at("l.wav"), true, 0), kLoadOk);
    EXPECT_EQ(back.frameCount, 500);
    EXPECT_EQ(back.fileLoops[0].loopStart, 100);
    EXPECT_EQ(back.fileLoops[0].loopLength, 50);
    // The mode does not survive the file: this loop was written as until release and is read as
    // until end.
    EXPECT_EQ(back.fileLoops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(back.fileLoops[1].loopStart, 200);
    EXPECT_EQ(back.fileLoops[2].mode, kLoopOff);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(back.data16[ch].samples(), sample.data16[ch].samples(), 1000), 0);
}

TEST_F(WavWriterTest, DepthConversions)
{
    Sample sample;
    sample.allocateData(1, 16, 48000, 3);
    sample.data16[0].samples()[0] = 0x1234;
    sample.data16[0].samples()[1] = -32768;
    ASSERT_EQ(WavWriter::write(sample, at("24.wav"), 24, nullptr, false), kWavWritten);
    std::string bytes = readFileBytes(dir.file("24.wav"));
    // 0x1234 gains a zero low byte and is stored as 00 34 12. The string needs its explicit length
    // because it contains zero bytes.
    EXPECT_EQ(bytes.substr(48, 6), std::string("\x00\x34\x12\x00\x00\x80", 6));
    ASSERT_EQ(WavWriter::write(sample, at("f.wav"), 32, nullptr, false), kWavWritten);
    Sample floating;
    ASSERT_EQ(floating.loadFromFile(at("f.wav"), true, 0), kLoadOk);
    EXPECT_EQ(floating.format, kSampleFloat);
    EXPECT_EQ(floating.dataFloat[0].samples()[0], 0x1234 / 32768.0f);
    EXPECT_EQ(floating.dataFloat[0].samples()[1], -1.0f);

    Sample loud;
    loud.allocateData(1, 32, 48000, 4);
    // Float samples marked as 24 bits: depth 0 then writes 24-bit integers, which is where
    // clipping comes in.
    loud.bitsPerSample = 24;
    const float values[4] = {1.5f, -1.5f, 0.5f, -0.25f};
    std::memcpy(loud.dataFloat[0].samples(), values, sizeof values);
    ASSERT_EQ(WavWriter::write(loud, at("clip.wav"), 0, nullptr, false), kWavWritten);
    Sample clipped;
    ASSERT_EQ(clipped.loadFromFile(at("clip.wav"), true, 0), kLoadOk);
    ASSERT_EQ(clipped.format, kSample24Bit);
    // Values are held to -1 to 1 and scaled by 8388607, so -1.5 stops at -8388607 and not one
    // lower. 0.5 gives 4194303.5, cut to 4194303.
    EXPECT_EQ(readInt24(clipped.data24[0].samples()), 8388607);
    EXPECT_EQ(readInt24(clipped.data24[0].samples() + 3), -8388607);
    EXPECT_EQ(readInt24(clipped.data24[0].samples() + 6), 4194303);
    ASSERT_EQ(WavWriter::write(loud, at("clip16.wav"), 16, nullptr, false), kWavWritten);
    Sample clipped16;
    ASSERT_EQ(clipped16.loadFromFile(at("clip16.wav"), true, 0), kLoadOk);
    EXPECT_EQ(clipped16.data16[0].samples()[0], 32767);
    EXPECT_EQ(clipped16.data16[0].samples()[1], -32767);

    Sample packed;
    packed.allocateData(1, 24, 48000, 1);
    writeInt24(packed.data24[0].samples(), 0x123456);
    ASSERT_EQ(WavWriter::write(packed, at("p16.wav"), 16, nullptr, false), kWavWritten);
    bytes = readFileBytes(dir.file("p16.wav"));
    // The data size of 2, then 0x123456 reduced to its upper 16 bits, 0x1234, low byte first.
    EXPECT_EQ(bytes.substr(44, 6), std::string("\x02\x00\x00\x00\x34\x12", 6));
}

TEST_F(WavWriterTest, EveryFormatRoundTrips)
{
    for (int bits : {16, 24, 32}) {
        for (int channels : {1, 2}) {
            Sample sample;
            sample.allocateData(channels, bits, 96000, 40000);
            for (int ch = 0; ch < channels; ++ch) {
                // Filling raw bytes lets one pattern serve each depth, and adding ch keeps the two
                // channels different.
                ChannelData& data = sample.channel(sample.format, ch);
                for (int i = 0; i < 40000 * data.bytesPerSample(); ++i)
                    data.frame0[i] = static_cast<uint8_t>(i * 13 + ch);
                // Arbitrary bytes could form NaNs or values far outside -1 to 1, so floats get
                // multiples of 1/128, which are held exactly and can be compared byte for byte.
                if (bits == 32) {
                    for (int i = 0; i < 40000; ++i)
                        sample.dataFloat[ch].samples()[i] = static_cast<float>(i % 200 - 100) / 128.0f;
                }
            }
            ASSERT_EQ(WavWriter::write(sample, at("r.wav"), 0, nullptr, false), kWavWritten);
            Sample back;
            ASSERT_EQ(back.loadFromFile(at("r.wav"), true, 0), kLoadOk);
            ASSERT_EQ(back.format, sample.format);
            ASSERT_EQ(back.channelCount, channels);
            EXPECT_EQ(back.sampleRate, 96000);
            for (int ch = 0; ch < channels; ++ch) {
                const ChannelData& a = sample.channel(sample.format, ch);
                const ChannelData& b = back.channel(back.format, ch);
                EXPECT_EQ(std::memcmp(a.frame0, b.frame0, 40000u * a.bytesPerSample()), 0) << bits << " " << ch;
            }
        }
    }
}

TEST_F(WavWriterTest, OddDataIsPaddedBeforeSmpl)
{
    Sample sample;
    sample.allocateData(1, 24, 44100, 5);
    // With no table passed to write, the sample's own fileLoops go into the file.
    sample.fileLoops[0].loopStart = 1;
    sample.fileLoops[0].loopLength = 4;
    sample.fileLoops[0].mode = kLoopUntilEnd;
    ASSERT_EQ(WavWriter::write(sample, at("odd.wav"), 0, nullptr, false), kWavWritten);
    const std::string bytes = readFileBytes(dir.file("odd.wav"));
    // 5 frames of 3 bytes. The chunk states 15, while the zero byte that makes the length even
    // counts only in the RIFF size, so smpl starts at byte 64.
    EXPECT_EQ(word(bytes, 44), 15u);
    EXPECT_EQ(bytes[44 + 4 + 15], '\0');
    EXPECT_EQ(bytes.substr(44 + 4 + 16, 4), "smpl");
    EXPECT_EQ(word(bytes, 4), bytes.size() - 8);
    Sample back;
    ASSERT_EQ(back.loadFromFile(at("odd.wav"), true, 0), kLoadOk);
    EXPECT_EQ(back.fileLoops[0].loopLength, 4);
}

TEST_F(WavWriterTest, EightBitFilesAreWrittenAtSixteenBits)
{
    writeFileBytes(dir.file("8.wav"), wavFile({1, 8, 8000}, std::string("\x00\x80\xFF", 3)));
    Sample sample;
    ASSERT_EQ(sample.loadFromFile(at("8.wav"), true, 0), kLoadOk);
    ASSERT_EQ(WavWriter::write(sample, at("out.wav"), 0, nullptr, false), kWavWritten);
    Sample back;
    ASSERT_EQ(back.loadFromFile(at("out.wav"), true, 0), kLoadOk);
    EXPECT_EQ(back.bitsPerSample, 16);
    EXPECT_EQ(back.data16[0].samples()[0], -32768);
    // 255 lies 127 above the 8-bit midpoint of 128, and 127 * 256 = 32512.
    EXPECT_EQ(back.data16[0].samples()[2], 32512);
}

TEST_F(WavWriterTest, FailuresAreReportedAndKeepTheOldFile)
{
    Sample empty;
    // A sample without data is a failure, not an empty file reported as written.
    EXPECT_EQ(WavWriter::write(empty, at("none.wav"), 0, nullptr, false), kWavWriteFailed);

    Sample sample;
    // 100000 stereo frames take 400000 bytes, so the limit set below is reached inside the data.
    fill16(sample, 2, 100000);
    EXPECT_EQ(WavWriter::write(sample, at("no/such/folder/a.wav"), 0, nullptr, true), kWavWriteFailed);
    EXPECT_TRUE(sample.path.isEmpty());

    writeFileBytes(dir.file("keep.wav"), "old contents");
    {
        // Like a disk that fills up halfway through the data.
        FileSizeLimit limit(100000);
        // Without a limit in force the write would succeed and the checks on the old file would
        // mean nothing. The block ends the limit before the file is read back.
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(WavWriter::write(sample, at("keep.wav"), 0, nullptr, true), kWavWriteFailed);
    }
    EXPECT_EQ(readFileBytes(dir.file("keep.wav")), "old contents");
    EXPECT_TRUE(sample.path.isEmpty()) << "not rebound to a file that was not written";
}

} // namespace
