/*
 * Checks the loading of WAV and AIFF files into a Sample, from correct files to damaged ones. A
 * test usually builds the bytes of a file with the chunk helpers, writes them to a temporary
 * folder, loads them and compares the result code, the frames, the loops or the root key. Many are
 * tables of rows that go through one loop, each row with a new Sample, except where the subject is
 * what a second load leaves behind. Two tests read files written by sox, and the last one looks at
 * the memory mappings of the process.
 */
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/SampleConverter.h"

#include "support/NativePath.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/MemoryMappings.h"
#include "support/SoxTool.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The sample memory is set up before a test and outlives its samples, which are locals of the test
// body and so are destroyed before the fixture.
class SampleFileTest : public ::testing::Test {
protected:
    int load(Sample& sample, const std::string& name, const std::string& bytes, bool loadData = true)
    {
        // Replaces a file of the same name from an earlier round. The result code is returned
        // unchecked, so refused files go this way too.
        writeFileBytes(dir.file(name), bytes);
        return sample.loadFromFile(nativePath(dir.file(name)), loadData, 0);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

// Sample value of channel ch at frame i, as an integer of the in-memory
// format (float data scaled by `scale`).
double valueOf(const Sample& sample, int ch, int i)
{
    switch (sample.format) {
    case kSample16Bit: return sample.data16[ch].samples()[i];
    // 24-bit frames are packed, three bytes each, so frame i starts at byte 3 * i.
    case kSample24Bit: return readInt24(sample.data24[ch].samples() + 3 * i);
    case kSampleFloat: return sample.dataFloat[ch].samples()[i];
    // NAN equals nothing, not even itself, so a comparison with a sample without data fails.
    default: return NAN;
    }
}

// Starts with the extremes and zero, so every depth meets them, and goes on with pseudo-random
// values over the full range. The seed fixes the sequence, so a failure can be repeated. It
// returns three values even when fewer are asked for.
std::vector<int32_t> ramp(int count, int bits, uint32_t seed)
{
    std::mt19937 random(seed);
    const int32_t top = (1 << (bits - 1)) - 1;
    std::vector<int32_t> values;
    values.push_back(top);
    values.push_back(-top - 1);
    values.push_back(0);
    // For 16 bits: a remainder of 0 to 65535, less 32768, gives -32768 to 32767.
    while (static_cast<int>(values.size()) < count)
        values.push_back(static_cast<int32_t>(random() % (2u * top + 2)) - top - 1);
    return values;
}

TEST_F(SampleFileTest, ReadsEveryDepthFromOurFixtures)
{
    for (int bits : {8, 16, 24, 32}) {
        for (int channels : {1, 2}) {
            for (bool asFloat : {false, true}) {
                // An odd number, so that 8-bit mono data also have an odd number of bytes.
                const int frames = 301;
                // 32-bit files hold floats here. They are made from 24-bit integers divided by
                // 2^23, which a float holds without rounding, so the values can be compared
                // exactly.
                std::vector<int32_t> values = ramp(frames * channels, bits == 32 ? 24 : bits, bits * 10 + channels);
                std::vector<float> floats;
                for (int32_t v : values)
                    floats.push_back(static_cast<float>(v) / 8388608.0f);
                const std::string data = bits == 32 ? floatLE(floats) : pcmLE(values, bits);
                Sample sample;
                sample.asFloat = asFloat;
                ASSERT_EQ(load(sample, "a.wav", wavFile({channels, bits, 48000}, data)), kLoadOk);
                SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, float " << asFloat);
                EXPECT_EQ(sample.frameCount, frames);
                EXPECT_EQ(sample.channelCount, channels);
                // The depth of the file, even when the frames are held as float or 8 bits are
                // widened to 16.
                EXPECT_EQ(sample.bitsPerSample, bits);
                EXPECT_EQ(sample.sampleRate, 48000);
                EXPECT_EQ(sample.fileType, kFileTypeWav);
                EXPECT_FALSE(sample.bigEndian);
                // 12 bytes of RIFF header, 24 of the fmt chunk and 8 of the data chunk's header.
                EXPECT_EQ(sample.dataOffset, 44);
                // Float on request or for 32-bit files; otherwise 24 bits stay packed, and 8 and
                // 16 bits share the 16-bit format.
                const int expectedFormat = asFloat || bits == 32 ? kSampleFloat : bits == 24 ? kSample24Bit : kSample16Bit;
                ASSERT_EQ(sample.format, expectedFormat);
                ASSERT_TRUE(sample.channelsReady());
                for (int i = 0; i < frames; ++i) {
                    for (int ch = 0; ch < channels; ++ch) {
                        const int32_t v = values[static_cast<size_t>(i * channels + ch)];
                        // As float, a value is divided by its full scale: -32768 of 16 bits
                        // becomes -1. Without that, 8-bit values are multiplied by 256 to fill 16
                        // bits, so 127 becomes 32512.
                        double expected;
                        if (bits == 32)
                            expected = floats[static_cast<size_t>(i * channels + ch)];
                        else if (asFloat)
                            expected = static_cast<float>(v) / static_cast<float>(1 << (bits - 1));
                        else
                            expected = bits == 8 ? v * 256 : v;
                        ASSERT_EQ(valueOf(sample, ch, i), expected) << "frame " << i << " channel " << ch;
                    }
                }
            }
        }
    }
}

TEST_F(SampleFileTest, EightBitExtremes)
{
    Sample sample;
    // 8-bit WAV data are unsigned with 0x80 as zero: 0xFF is 127 above it and becomes 127 * 256.
    // The length of 3 is given because the string contains a zero byte.
    ASSERT_EQ(load(sample, "a.wav", wavFile({1, 8, 22050}, std::string("\xFF\x00\x80", 3))), kLoadOk);
    EXPECT_EQ(sample.data16[0].samples()[0], 32512);
    EXPECT_EQ(sample.data16[0].samples()[1], -32768);
    EXPECT_EQ(sample.data16[0].samples()[2], 0);
    Sample floating;
    floating.asFloat = true;
    ASSERT_EQ(load(floating, "a.wav", wavFile({1, 8, 22050}, std::string("\xFF\x00\x80", 3))), kLoadOk);
    EXPECT_EQ(floating.dataFloat[0].samples()[0], 0.9921875f);
}

TEST_F(SampleFileTest, EdgesRepeatIntoTheRoom)
{
    Sample sample;
    ASSERT_EQ(load(sample, "a.wav", wavFile({1, 16, 44100}, pcmLE({100, 5, 6, -200}, 16))), kLoadOk);
    const ChannelData16& data = sample.data16[0];
    // Frames before the first and behind the last can be read: eight copies of the edge value on
    // each side, 100 in front and -200 behind, then zeros.
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(data.samples()[-i], i <= 8 ? 100 : 0) << i;
        EXPECT_EQ(data.samples()[3 + i], i <= 8 ? -200 : 0) << i;
    }
}

TEST_F(SampleFileTest, MonoIntoTheSecondSlot)
{
    // Raw frames without a header, since convertPcm is called directly here.
    writeFileBytes(dir.file("m.wav"), pcmLE({7, 8, 9}, 16));
    Sample sample;
    sample.allocateData(1, 16, 44100, 3);
    // A mark in the first slot, to show that converting into the second leaves it alone.
    sample.data16[0].samples()[0] = 42;
    // No header is read, so the test sets the fields that a load would take from it.
    sample.channelCount = 1;
    sample.bitsPerSample = 16;
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("m.wav")), false, false, false, kAnyFileType), kFileOk);
    // Three 16-bit frames are 6 bytes; the last argument picks the slot.
    ASSERT_EQ(SampleConverter::convertPcm(sample, file, 6, false, 1), kLoadOk);
    EXPECT_EQ(sample.data16[0].samples()[0], 42);
    EXPECT_EQ(sample.data16[1].samples()[2], 9);
    EXPECT_EQ(sample.data16[1].samples()[3], 9) << "padded";
}

TEST_F(SampleFileTest, HeadersOnlyWithoutLoadData)
{
    Sample sample;
    // A stereo frame of 24 bits is 6 bytes, so these are 10 frames. The loop runs from 2 to 7 with
    // both ends included, hence a length of 6.
    const std::string file = wavFile({2, 24, 96000}, std::string(6 * 10, '\x01'), "",
                                     riffChunk("smpl", smplBody(60, {{2, 7, 0}})));
    ASSERT_EQ(load(sample, "a.wav", file, false), kLoadOk);
    EXPECT_EQ(sample.frameCount, 10);
    // Counts, root key and loops are filled in, but no frames are read.
    EXPECT_EQ(sample.format, kSampleNoData);
    EXPECT_FALSE(sample.channelsReady());
    EXPECT_EQ(sample.rootKey, 60);
    EXPECT_EQ(sample.fileLoops[0].loopLength, 6);
}

TEST_F(SampleFileTest, ExtensionAndContentPickTheReader)
{
    const std::string aiff = iffForm("AIFF", iffChunk("COMM", commBody(1, 2, 16, 44100))
                                                 + iffChunk("SSND", ssndBody(pcmBE({1, -2}, 16))));
    const std::string wav = wavFile({1, 16, 44100}, pcmLE({3, 4}, 16));
    const struct {
        const char* name;
        // A reference suffices even for the temporary "hello": the braces extend its lifetime to
        // that of the array.
        const std::string& bytes;
        // The content decides over the extension, so WAV bytes under a.aif load as WAV. A refused
        // file has neither a type nor a path.
        int result, fileType;
    } cases[] = {
        {"a.wav", aiff, kLoadOk, kFileTypeAiff},
        {"a.aif", wav, kLoadOk, kFileTypeWav},
        {"a.AIFF", aiff, kLoadOk, kFileTypeAiff},
        {"noext", wav, kLoadOk, kFileTypeWav},
        {"a.txt", std::string("hello"), kLoadWrongFormat, kFileTypeNone},
        // A REX loop is known by its extension only.
        {"a.rex", wav, kLoadDamaged, kFileTypeNone},
    };
    for (const auto& c : cases) {
        Sample sample;
        EXPECT_EQ(load(sample, c.name, c.bytes), c.result) << c.name;
        EXPECT_EQ(sample.fileType, c.fileType) << c.name;
        EXPECT_EQ(sample.path.isEmpty(), c.result != kLoadOk) << c.name;
    }

    Sample missing;
    EXPECT_EQ(missing.loadFromFile(nativePath(dir.file("none.wav")), true, 0), kLoadCannotOpen);
    EXPECT_EQ(missing.loadFromFile(LocationPath(), true, 0), kLoadCannotOpen);
}

TEST_F(SampleFileTest, ResamplesToTheTargetRate)
{
    // 2205 frames at 22050 Hz last 0.1 seconds, which makes 4410 frames at 44100 Hz. The ratio is
    // the file's rate over the target rate, 0.5.
    const int frames = 2205;
    std::vector<float> sine;
    for (int i = 0; i < frames; ++i)
        sine.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 441.0 * i / 22050.0)));
    Sample sample;
    sample.targetRate = 44100;
    sample.asFloat = true;
    ASSERT_EQ(load(sample, "s.wav", wavFile({1, 32, 22050}, floatLE(sine))), kLoadOk);
    EXPECT_EQ(sample.frameCount, 4410);
    EXPECT_EQ(sample.loadRatio, 0.5);
    EXPECT_EQ(sample.sampleRate, 44100);
    EXPECT_EQ(sample.bitsPerSample, 32);
    // Lagrange interpolation of a slow sine; the last frames see zeros.
    for (int j = 2; j < 4400; ++j)
        ASSERT_NEAR(sample.dataFloat[0].samples()[j], 0.5 * std::sin(2 * M_PI * 441.0 * j / 44100.0), 2e-4) << j;

    // Without a target rate the frames stay as they are and the ratio is 1.
    Sample keep;
    ASSERT_EQ(load(keep, "s.wav", wavFile({1, 32, 22050}, floatLE(sine))), kLoadOk);
    EXPECT_EQ(keep.frameCount, frames);
    EXPECT_EQ(keep.loadRatio, 1.0);
}

TEST_F(SampleFileTest, DataTooShortForOneFrameAtTheTargetRateAreDamaged)
{
    Sample sample;
    sample.targetRate = 48000;
    // One frame at 532288 Hz shrinks to 48000 / 532288, about 0.09 frames, which is cut to none.
    // The load is refused instead of giving an empty sample.
    EXPECT_EQ(load(sample, "a.wav", wavFile({1, 8, 532288}, std::string(1, '\x80'))), kLoadDamaged);
    EXPECT_EQ(sample.format, kSampleNoData);
    EXPECT_EQ(sample.frameCount, 0);
}

TEST_F(SampleFileTest, ResamplingAcrossReadChunksIsSmooth)
{
    // Long enough for several read chunks, at a ratio that is no simple
    // fraction.
    const int frames = 48000 * 3;
    std::vector<int32_t> values;
    for (int i = 0; i < frames; ++i) {
        const int32_t v = static_cast<int32_t>(std::lround(20000 * std::sin(2 * M_PI * 100.0 * i / 48000.0)));
        values.push_back(v);
        // The second channel is the first one negated, so mixed-up channels would show.
        values.push_back(-v);
    }
    Sample sample;
    sample.targetRate = 44100;
    ASSERT_EQ(load(sample, "s.wav", wavFile({2, 16, 48000}, pcmLE(values, 16))), kLoadOk);
    // 144000 frames make about 132300. The expected count divides by the ratio in double and cuts
    // the fraction, because a count written by hand could differ by one through rounding.
    EXPECT_EQ(sample.frameCount, static_cast<int32_t>(frames / (48000.0 / 44100.0)));
    for (int j = 2; j < sample.frameCount - 4; ++j) {
        const double expected = 20000 * std::sin(2 * M_PI * 100.0 * j / 44100.0);
        // Resampled 16-bit values are scaled by 32767 rather than 32768, so 20000 is expected as
        // about 19999.4.
        ASSERT_NEAR(sample.data16[0].samples()[j], expected * 32767.0 / 32768.0, 3.0) << j;
        ASSERT_NEAR(sample.data16[1].samples()[j], -expected * 32767.0 / 32768.0, 3.0) << j;
    }
}

TEST_F(SampleFileTest, ResampledValuesClipAtFullScale)
{
    // A square wave overshoots between its steps.
    std::vector<int32_t> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(i % 8 < 4 ? 32767 : -32768);
    Sample sample;
    sample.targetRate = 44100;
    ASSERT_EQ(load(sample, "s.wav", wavFile({1, 16, 30000}, pcmLE(values, 16))), kLoadOk);
    int16_t lowest = 0, highest = 0;
    for (int j = 0; j < sample.frameCount; ++j) {
        lowest = std::min(lowest, sample.data16[0].samples()[j]);
        highest = std::max(highest, sample.data16[0].samples()[j]);
    }
    EXPECT_EQ(highest, 32767);
    // The input reaches -32768, but resampled values are clipped to the same limit on both sides.
    EXPECT_EQ(lowest, -32767);
}

TEST_F(SampleFileTest, StereoDataWithAPartialFrame)
{
    Sample sample;
    // Five values are two stereo frames and a half; the half is dropped.
    ASSERT_EQ(load(sample, "a.wav", wavFile({2, 16, 44100}, pcmLE({1, 2, 3, 4, 5}, 16))), kLoadOk);
    EXPECT_EQ(sample.frameCount, 2);
}

TEST_F(SampleFileTest, WavLoopsAndRootKey)
{
    // Start and end are frame numbers, and the end frame belongs to the loop: 100 to 103 are four
    // frames.
    const std::vector<WavLoop> loops = {
        {100, 100, 0},    // one frame: skipped
        {100, 103, 2},    // four frames
        {2000, 2100, 0},  // past the end: dropped
        {900, 1500, 1},   // runs past the end
        {500, 100, 0},    // ends before it starts: dropped
    };
    Sample sample;
    // 2000 bytes are 1000 frames of 16 bits, so the loop from 900 to 1500 is cut to 100 frames.
    const std::string file = wavFile({1, 16, 44100}, std::string(2000, '\0'), "",
                                     riffChunk("smpl", smplBody(0x12345, loops)));
    ASSERT_EQ(load(sample, "a.wav", file), kLoadOk);
    // The root key keeps only the lower 16 bits.
    EXPECT_EQ(sample.rootKey, 0x2345);
    // Dropped loops leave no gap: the second loop of the file comes into slot 0 and the fourth
    // into slot 1.
    EXPECT_EQ(sample.fileLoops[0].loopStart, 100);
    EXPECT_EQ(sample.fileLoops[0].loopLength, 4);
    EXPECT_EQ(sample.fileLoops[0].loopCount, 2);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(sample.fileLoops[0].loopTuning, 1.0f);
    EXPECT_EQ(sample.fileLoops[1].loopStart, 900);
    EXPECT_EQ(sample.fileLoops[1].loopLength, 100);
    EXPECT_EQ(sample.fileLoops[1].mode, kLoopUntilEnd);
    EXPECT_EQ(sample.fileLoops[2].mode, kLoopOff);

    Sample resampled;
    resampled.targetRate = 88200;
    ASSERT_EQ(load(resampled, "a.wav", file), kLoadOk);
    EXPECT_EQ(resampled.fileLoops[0].loopStart, 200);
    EXPECT_EQ(resampled.fileLoops[0].loopLength, 8);
}

TEST_F(SampleFileTest, NoWavLoopIsEmpty)
{
    // 4000 bytes are 2000 frames, 0 to 1999, so a start of 2000 is already behind the last one. In
    // the second row the end is after the start, so only the start's position can rule the loop
    // out.
    const struct {
        const char* what;
        WavLoop loop;
    } cases[] = {
        {"starting at the last frame's end", {2000, 2100, 0}},
        {"starting far past the end", {0x7FFFFFF0, 0x7FFFFFFF, 0}},
        {"ending before it starts", {1000, 10, 0}},
        {"ending one frame before it starts", {1000, 999, 0}},
    };
    for (const auto& c : cases) {
        Sample sample;
        const std::string file = wavFile({1, 16, 44100}, std::string(4000, '\0'), "",
                                         riffChunk("smpl", smplBody(60, {c.loop})));
        ASSERT_EQ(load(sample, "a.wav", file), kLoadOk) << c.what;
        // Slots that are off may have a length of zero; an active one may not.
        for (int i = 0; i < kZoneLoops; ++i) {
            EXPECT_FALSE(sample.fileLoops[i].isActive() && sample.fileLoops[i].loopLength <= 0)
                << c.what << ": loop " << i << " is active and empty";
        }
        EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff) << c.what;
    }
}

// A file refused after another loaded into the same sample leaves the
// sample empty, not holding the earlier file's frames under no path.
TEST_F(SampleFileTest, ARefusedLoadLeavesTheSampleEmpty)
{
    const std::string frames = pcmLE({1, 2, 3, 4}, 32);
    // The rows are refused at different points: by an unknown content, by the format, by the rate,
    // or because no data chunk follows. The sample must be empty after each.
    const struct {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"32-bit integer WAV", wavFile({1, 32, 44100, 1}, frames), kLoadUnsupported},
        {"three channels", wavFile({3, 16, 44100}, frames), kLoadUnsupported},
        {"a rate below the lowest", wavFile({1, 16, 800}, frames), kLoadDamaged},
        {"no data chunk", riffWave(riffChunk("fmt ", fmtBody({1, 16, 44100}))), kLoadDamaged},
        {"32-bit integer AIFF", iffForm("AIFF", iffChunk("COMM", commBody(1, 2, 32, 44100))
                                                     + iffChunk("SSND", ssndBody(frames))),
         kLoadUnsupported},
        {"not a sample file", "just some text", kLoadWrongFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sample sample;
        // A stereo float load first, so that each field checked below has something to lose.
        ASSERT_EQ(load(sample, "stereo.wav", wavFile({2, 32, 48000}, floatLE({0.5f, -0.5f, 0.25f, -0.25f}))), kLoadOk);
        ASSERT_EQ(sample.format, kSampleFloat);
        ASSERT_EQ(sample.channelCount, 2);
        EXPECT_EQ(load(sample, "refused.wav", c.bytes), c.result);
        EXPECT_TRUE(sample.path.isEmpty());
        EXPECT_EQ(sample.frameCount, 0);
        EXPECT_EQ(sample.channelCount, 0);
        EXPECT_EQ(sample.format, kSampleNoData);
        EXPECT_EQ(sample.bitsPerSample, 0);
        EXPECT_EQ(sample.sampleRate, 0);
        EXPECT_FALSE(sample.channelsReady());
        // The earlier frames were float, so it is this array that must have been given up.
        EXPECT_FALSE(sample.dataFloat[0].isAllocated());
        EXPECT_FALSE(sample.dataFloat[1].isAllocated());
        EXPECT_EQ(sample.memorySize(false), 0);
    }
    // A file that cannot be opened at all leaves it empty too.
    Sample sample;
    ASSERT_EQ(load(sample, "stereo.wav", wavFile({2, 32, 48000}, floatLE({0.5f, -0.5f}))), kLoadOk);
    EXPECT_EQ(sample.loadFromFile(nativePath(dir.file("missing.wav")), true, 0), kLoadCannotOpen);
    EXPECT_EQ(sample.frameCount, 0);
    EXPECT_FALSE(sample.channelsReady());
}

TEST_F(SampleFileTest, LoadingAgainForgetsTheEarlierLoops)
{
    Sample sample;
    ASSERT_EQ(load(sample, "looped.wav", wavFile({1, 16, 44100}, std::string(400, '\0'), "",
                                                 riffChunk("smpl", smplBody(60, {{10, 100, 0}})))),
              kLoadOk);
    ASSERT_EQ(sample.fileLoops[0].mode, kLoopUntilEnd);
    ASSERT_EQ(load(sample, "plain.wav", wavFile({1, 16, 44100}, std::string(400, '\0'))), kLoadOk);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff);

    // Loaded with a loop again, since the AIFF file below goes through the other reader, which
    // must clear the loops as well.
    ASSERT_EQ(load(sample, "looped.wav", wavFile({1, 16, 44100}, std::string(400, '\0'), "",
                                                 riffChunk("smpl", smplBody(60, {{10, 100, 0}})))),
              kLoadOk);
    // An AIFF without INST or MARK chunks, so nothing in it sets a loop.
    const std::string aiff = iffForm("AIFF", iffChunk("COMM", commBody(1, 100, 16, 44100))
                                                 + iffChunk("SSND", ssndBody(std::string(200, '\0'))));
    ASSERT_EQ(load(sample, "plain.aif", aiff), kLoadOk);
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopOff);
}

// Streaming recorders that never went back leave the sizes at 0xFFFFFFFF.
TEST_F(SampleFileTest, FormAndDataSizesLeftOpen)
{
    std::string wav = wavFile({1, 16, 44100}, pcmLE({1, 2, 3, 4}, 16));
    wav.replace(4, 4, le32(0xFFFFFFFF));
    wav.replace(wav.find("data") + 4, 4, le32(0xFFFFFFFF));
    std::string aiff = iffForm("AIFF", iffChunk("COMM", commBody(1, 4, 16, 44100))
                                           + iffChunk("SSND", ssndBody(pcmBE({1, 2, 3, 4}, 16))));
    aiff.replace(4, 4, be32(0xFFFFFFFF));
    aiff.replace(aiff.find("SSND") + 4, 4, be32(0xFFFFFFFF));

    for (const auto& [name, bytes] : {std::pair{"a.wav", wav}, std::pair{"a.aif", aiff}}) {
        Sample sample;
        ASSERT_EQ(load(sample, name, bytes), kLoadOk) << name;
        // With no usable size, the WAV frames are counted up to the end of the file: 8 bytes are
        // left, which are 4 frames.
        EXPECT_EQ(sample.frameCount, 4) << name;
        EXPECT_EQ(sample.data16[0].samples()[3], 4) << name;
    }
}

TEST_F(SampleFileTest, SmplPromisingMoreLoopsThanItHolds)
{
    Sample sample;
    // The chunk states 1000 loops and holds one. Reading must stop at the end of the chunk, so
    // slot 1 stays off.
    const std::string file = wavFile({1, 16, 44100}, std::string(200, '\0'), "",
                                     riffChunk("smpl", smplBody(60, {{10, 20, 0}}, 1000)));
    ASSERT_EQ(load(sample, "a.wav", file), kLoadOk);
    EXPECT_EQ(sample.fileLoops[0].loopLength, 11);
    EXPECT_EQ(sample.fileLoops[1].mode, kLoopOff);

    Sample shortChunk;
    // With at most 40 bytes in the chunk the root key of 60 is not taken, but the frames still
    // load.
    const std::string shortFile = wavFile({1, 16, 44100}, std::string(200, '\0'), "",
                                          riffChunk("smpl", smplBody(60, {}).substr(0, 40)));
    ASSERT_EQ(load(shortChunk, "b.wav", shortFile), kLoadOk);
    EXPECT_EQ(shortChunk.rootKey, 0);
}

TEST_F(SampleFileTest, OddSizedChunksWithAndWithoutPadByte)
{
    const std::string frames = pcmLE({1, 2, 3}, 16);
    // RIFF pads chunks of odd size to an even one. The second file leaves the pad byte out, so
    // whatever follows "abc" starts one byte earlier, and both files must load alike.
    const std::string padded = wavFile({1, 16, 44100}, frames, riffChunk("LIST", "abc"));
    const std::string unpadded = wavFile({1, 16, 44100}, frames, riffChunk("LIST", "abc", false));
    for (const std::string* file : {&padded, &unpadded}) {
        Sample sample;
        ASSERT_EQ(load(sample, "a.wav", *file), kLoadOk);
        EXPECT_EQ(sample.frameCount, 3);
        EXPECT_EQ(sample.data16[0].samples()[2], 3);
    }
}

TEST_F(SampleFileTest, ExtensibleFormatNamesItsSubFormat)
{
    // Builds a WAV file of four mono frames with the 0xFFFE format, whose real tag is in the first
    // two bytes of the sub-format GUID. The 14 bytes after it are fixed.
    auto extensible = [](int bits, uint16_t subTag, bool standardGuid) {
        std::string body = le16(0xFFFE) + le16(1) + le32(44100) + le32(44100 * bits / 8) + le16(bits / 8)
                         + le16(static_cast<uint32_t>(bits)) + le16(22) + le16(static_cast<uint32_t>(bits)) + le32(4)
                         + le16(subTag);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        std::string guid(reinterpret_cast<const char*>(tail), 14);
        // One byte changed makes the GUID a different one, so tag 1 in front of it must no longer
        // count as PCM.
        if (!standardGuid)
            guid[5] = 7;
        return riffWave(riffChunk("fmt ", body + guid) + riffChunk("data", std::string(4 * bits / 8, '\x10')));
    };
    const struct {
        int bits;
        // Tag 1 is integer and 3 float. 32 bits are therefore accepted with tag 3 and refused with
        // tag 1.
        uint16_t subTag;
        bool standard;
        int result;
    } cases[] = {
        {24, 1, true, kLoadOk},
        {32, 3, true, kLoadOk},
        {16, 1, true, kLoadOk},
        {32, 1, true, kLoadUnsupported},
        {16, 2, true, kLoadUnsupported},
        {16, 1, false, kLoadUnsupported},
    };
    for (const auto& c : cases) {
        Sample sample;
        EXPECT_EQ(load(sample, "a.wav", extensible(c.bits, c.subTag, c.standard)), c.result) << c.bits << " " << c.subTag;
    }
}

// Corrupt and truncated files: a clear code, never a crash, never a huge
// allocation.
TEST_F(SampleFileTest, DamagedWavFiles)
{
    const std::string frames = pcmLE({1, 2, 3, 4}, 16);
    const std::string good = wavFile({1, 16, 44100}, frames);
    const std::string fmt = riffChunk("fmt ", fmtBody({1, 16, 44100}));
    auto withFormat = [&](WavFormat f) { return wavFile(f, frames); };
    const struct {
        // Sizes that promise too much are limited to what the file holds, as long as a frame is
        // left: a data chunk of 0x7FFFFFF0 bytes still gives 4 frames. A file without a format or
        // data chunk is damaged, while a complete format the loader does not take is unsupported.
        // The RIFF size does not limit the reading, as the rows with a wrong one show.
        const char* what;
        std::string bytes;
        int result;
        int frames;
    } cases[] = {
        {"empty file", "", kLoadWrongFormat, 0},
        {"not RIFF", "RIFX" + good.substr(4), kLoadWrongFormat, 0},
        {"no fmt", riffWave(riffChunk("data", frames)), kLoadDamaged, 0},
        {"short fmt", riffWave(riffChunk("fmt ", fmtBody({1, 16, 44100}).substr(0, 14)) + riffChunk("data", frames)),
         kLoadDamaged, 0},
        {"fmt cut by the end of the file", good.substr(0, 30), kLoadDamaged, 0},
        {"zero channels", withFormat({0, 16, 44100}), kLoadUnsupported, 0},
        {"three channels", withFormat({3, 16, 44100}), kLoadUnsupported, 0},
        {"65535 channels", withFormat({65535, 16, 44100}), kLoadUnsupported, 0},
        {"12 bits", withFormat({1, 12, 44100}), kLoadUnsupported, 0},
        {"0 bits", withFormat({1, 0, 44100}), kLoadUnsupported, 0},
        {"65535 bits", withFormat({1, 65535, 44100}), kLoadUnsupported, 0},
        {"32-bit integer", withFormat({1, 32, 44100, 1}), kLoadUnsupported, 0},
        {"16-bit float", withFormat({1, 16, 44100, 3}), kLoadUnsupported, 0},
        {"ADPCM", withFormat({1, 16, 44100, 2}), kLoadUnsupported, 0},
        // A rate refused after the header was taken leaves no counts either.
        {"800 Hz", withFormat({1, 16, 800}), kLoadDamaged, 0},
        {"absurd rate", withFormat({1, 16, 0xFFFFFFFF}), kLoadDamaged, 0},
        {"no data", riffWave(fmt), kLoadDamaged, 0},
        {"empty data", riffWave(fmt + riffChunk("data", "")), kLoadDamaged, 0},
        {"data header only", riffWave(fmt) + "data" + le32(4000), kLoadDamaged, 0},
        {"less than a frame", riffWave(fmt) + "data" + le32(4000) + "x", kLoadDamaged, 0},
        {"data past the end", riffWave(fmt) + "data" + le32(0x7FFFFFF0) + frames, kLoadOk, 4},
        {"data size unknown (streamed)", riffWave(fmt) + "data" + le32(0xFFFFFFFF) + frames, kLoadOk, 4},
        {"riff size too big", "RIFF" + le32(0x7FFFFFFF) + good.substr(8), kLoadOk, 4},
        {"riff size too small", "RIFF" + le32(4) + good.substr(8), kLoadOk, 4},
        {"chunk size past the end", riffWave(fmt + "LIST" + le32(0x7FFFFF00) + "abcd") + riffChunk("data", frames),
         kLoadDamaged, 0},
    };
    for (const auto& c : cases) {
        Sample sample;
        EXPECT_EQ(load(sample, "bad.wav", c.bytes), c.result) << c.what;
        EXPECT_EQ(sample.frameCount, c.frames) << c.what;
        EXPECT_EQ(sample.path.isEmpty(), c.result != kLoadOk) << c.what;
        if (c.result != kLoadOk) {
            EXPECT_FALSE(sample.channelsReady()) << c.what;
        }
    }
}

TEST_F(SampleFileTest, TruncatedAtEveryByte)
{
    // Stereo with 24 bits is 6 bytes a frame, so 50 frames. The odd LIST and the smpl chunk give
    // more places to cut at.
    const std::string file = wavFile({2, 24, 44100}, std::string(6 * 50, '\x20'), riffChunk("LIST", "odd"),
                                     riffChunk("smpl", smplBody(60, {{1, 20, 0}})));
    // Stops before the full length, so each file lacks at least one byte.
    for (size_t length = 0; length < file.size(); ++length) {
        Sample sample;
        const int result = load(sample, "cut.wav", file.substr(0, length));
        // kLoadUnsupported is not allowed: a cut header must not be taken for a complete one with
        // a strange format.
        EXPECT_TRUE(result == kLoadOk || result == kLoadDamaged || result == kLoadWrongFormat) << length;
        if (result == kLoadOk) {
            // A cut inside the frames may load, but then with at least one frame and its memory in
            // place.
            EXPECT_GT(sample.frameCount, 0) << length;
            EXPECT_TRUE(sample.channelsReady()) << length;
        }
    }
}

// Sample memory is not zero-filled before the frames are converted into it:
// whatever no frame reaches (the rooms past the edge copies, the frames a
// file cut short does not hold) must still read as zero, in every format
// and also when resampled.
TEST_F(SampleFileTest, WhatNoFrameReachesReadsAsZero)
{
    const struct {
        int bits;
        bool asFloat;
        int32_t targetRate;
        int strayBytes; // of a frame cut in two
    } cases[] = {{16, false, 0, 0},     {24, false, 0, 0},     {16, true, 0, 0}, {16, false, 22050, 0},
                 {24, false, 88200, 0}, {16, false, 0, 1},     {24, false, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, float " << c.asFloat << ", rate " << c.targetRate
                                        << ", stray bytes " << c.strayBytes);
        // The data chunk promises 100 frames; the file ends after 60 (and
        // the stray bytes of the next).
        const std::string full = wavFile({1, c.bits, 44100}, pcmLE(ramp(100, c.bits, 7), c.bits));
        // For 16 bits the 200 bytes of frames lose 80, which leaves 60 frames; a stray byte adds
        // half of the next.
        const std::string cut =
            full.substr(0, full.size() - 40 * static_cast<size_t>(c.bits / 8) + static_cast<size_t>(c.strayBytes));
        Sample sample;
        sample.asFloat = c.asFloat;
        sample.targetRate = c.targetRate;
        ASSERT_EQ(load(sample, "cut.wav", cut), kLoadOk);
        const ChannelData& data = sample.channel(sample.format, 0);
        ASSERT_TRUE(data.isAllocated());
        // Resampled data have another count, so 60 holds only at the file's own rate.
        if (c.targetRate == 0) {
            EXPECT_EQ(data.frames, 60);
        }
        const int b = data.bytesPerSample();
        const uint8_t* end = data.start + data.block.size();
        // The copies of the edge values are left out of the check; what lies beyond them up to the
        // ends of the block must be zero.
        const uint8_t* before = data.frame0 - kChannelEdgeCopies * b;
        const uint8_t* after = data.frame0 + static_cast<size_t>(data.frames + kChannelEdgeCopies) * b;
        for (const uint8_t* p = data.start; p < before; ++p)
            ASSERT_EQ(*p, 0) << "room byte " << (p - data.start);
        for (const uint8_t* p = after; p < end; ++p)
            ASSERT_EQ(*p, 0) << "byte " << (p - data.frame0) << " after frame 0 of " << data.frames;
    }
}

TEST_F(SampleFileTest, RandomBytesNeverCrash)
{
    // The fixed seed makes each run use the same bytes, so a failing round can be repeated.
    std::mt19937 random(99);
    const std::string good = wavFile({2, 16, 44100}, pcmLE(ramp(64, 16, 3), 16), "",
                                     riffChunk("smpl", smplBody(60, {{1, 20, 0}})));
    const std::string aiff = iffForm("AIFF", iffChunk("COMM", commBody(2, 16, 16, 44100))
                                                 + iffChunk("SSND", ssndBody(pcmBE(ramp(32, 16, 4), 16)))
                                                 + iffChunk("INST", instBody(60, 1, 1, 2))
                                                 + iffChunk("MARK", markBody({{1, 2, "a"}, {2, 9, "bb"}})));
    for (int round = 0; round < 300; ++round) {
        std::string bytes = round % 2 ? good : aiff;
        // Four random places get random bytes, in headers as well as frames. A place may be hit
        // twice.
        for (int flips = 0; flips < 4; ++flips)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        Sample sample;
        // Every third round resamples. As WAV and AIFF alternate, both kinds get such rounds: 0 is
        // AIFF, 3 is WAV.
        sample.targetRate = round % 3 ? 0 : 48000;
        // The result is not checked, since changed bytes can still be a valid file. What must hold
        // is that a sample with a format also has its channels.
        load(sample, round % 2 ? "r.wav" : "r.aif", bytes);
        if (sample.format != kSampleNoData) {
            EXPECT_TRUE(sample.channelsReady());
        }
    }
}

TEST_F(SampleFileTest, ReadsAiffWithMarkersAndLoops)
{
    std::vector<int32_t> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(i - 500);
    // Marker names of odd and even length: the standard padding differs per
    // marker.
    const std::string file = iffForm("AIFF", iffChunk("COMM", commBody(1, 1000, 16, 44100))
                                                 + iffChunk("MARK", markBody({{1, 100, "ab"}, {2, 300, "abc"},
                                                                               {3, 500, ""}, {4, 900, "loop end"}}))
                                                 + iffChunk("INST", instBody(-3, 2, 1, 2, 1, 3, 4))
                                                 + iffChunk("SSND", ssndBody(pcmBE(values, 16), 6)));
    Sample sample;
    ASSERT_EQ(load(sample, "a.aif", file), kLoadOk);
    EXPECT_EQ(sample.fileType, kFileTypeAiff);
    EXPECT_TRUE(sample.bigEndian);
    EXPECT_EQ(sample.frameCount, 1000);
    EXPECT_EQ(sample.rootKey, -3);
    EXPECT_EQ(sample.data16[0].samples()[0], -500);
    EXPECT_EQ(sample.data16[0].samples()[999], 499);
    EXPECT_EQ(sample.fileLoops[0].loopStart, 100);
    // The end marker is not part of the loop, unlike the end in a WAV file: 300 - 100 is 200.
    EXPECT_EQ(sample.fileLoops[0].loopLength, 200);
    // Play mode 2 alternates, mode 1 runs forwards.
    EXPECT_EQ(sample.fileLoops[0].alternatingLoop, 1);
    // The first loop of the INST chunk lasts until release, the second until the end.
    EXPECT_EQ(sample.fileLoops[0].mode, kLoopUntilRelease);
    EXPECT_EQ(sample.fileLoops[1].loopStart, 500);
    EXPECT_EQ(sample.fileLoops[1].loopLength, 400);
    EXPECT_EQ(sample.fileLoops[1].alternatingLoop, 0);
    EXPECT_EQ(sample.fileLoops[1].mode, kLoopUntilEnd);
}

TEST_F(SampleFileTest, AiffLoopsFromEachMarkerLayout)
{
    // Writers that leave out every pad byte, or add one to every name.
    auto marks = [](int extra) {
        // The count, then for each marker an id, a position, and a name behind its length byte.
        std::string body = be16(2);
        // A length byte and name of odd size should be padded: "ab" takes 3 bytes and needs a pad
        // byte, "abc" takes 4 and needs none. Without pads the first marker breaks that rule, with
        // a pad for each the second does.
        for (const auto& [id, position, name] : {std::tuple{1, 10, std::string("ab")}, std::tuple{2, 60, std::string("abc")}}) {
            body += be16(static_cast<uint32_t>(id)) + be32(static_cast<uint32_t>(position));
            body += static_cast<char>(name.size());
            body += name + std::string(static_cast<size_t>(extra), '\0');
        }
        return body;
    };
    for (int extra : {0, 1}) {
        const std::string file = iffForm("AIFF", iffChunk("COMM", commBody(1, 100, 8, 8000))
                                                     + iffChunk("MARK", marks(extra)) + iffChunk("INST", instBody(0, 1, 1, 2))
                                                     + iffChunk("SSND", ssndBody(std::string(100, '\x01'))));
        Sample sample;
        ASSERT_EQ(load(sample, "a.aif", file), kLoadOk);
        // The same byte in a WAV file would be far below zero, as 8-bit WAV data are unsigned.
        EXPECT_EQ(sample.data16[0].samples()[0], 256) << "signed 8-bit";
        EXPECT_EQ(sample.fileLoops[0].loopStart, 10) << extra;
        EXPECT_EQ(sample.fileLoops[0].loopLength, 50) << extra;
    }
}

TEST_F(SampleFileTest, AiffLoopRules)
{
    const std::string comm = iffChunk("COMM", commBody(1, 100, 16, 44100));
    const std::string ssnd = iffChunk("SSND", ssndBody(std::string(200, '\0')));
    // The data have 100 frames, so marker 4 at 400 lies past them. Marker 9, which one row asks
    // for, does not exist.
    const std::string marks = iffChunk("MARK", markBody({{1, 10, "a"}, {2, 50, "b"}, {3, 3, "c"}, {4, 400, "d"}}));
    const struct {
        const char* what;
        std::string inst;
        int loops;
        // The values expected in slot 0. A release loop without a first loop moves up into it. A
        // loop ending past the data is cut to them: 100 - 10 is 90.
        int firstStart, firstLength, firstMode;
    } cases[] = {
        {"release loop alone", instBody(0, 0, 0, 0, 1, 1, 2), 1, 10, 40, kLoopUntilEnd},
        {"end before begin", instBody(0, 1, 2, 1), 0, 0, 0, kLoopOff},
        {"end at frame 4 or less", instBody(0, 1, 1, 3), 0, 0, 0, kLoopOff},
        {"missing marker", instBody(0, 1, 1, 9), 0, 0, 0, kLoopOff},
        {"end past the data", instBody(0, 1, 1, 4), 1, 10, 90, kLoopUntilRelease},
        {"mode off", instBody(0, 0, 1, 2), 0, 0, 0, kLoopOff},
    };
    for (const auto& c : cases) {
        Sample sample;
        ASSERT_EQ(load(sample, "a.aif", iffForm("AIFF", comm + marks + iffChunk("INST", c.inst) + ssnd)), kLoadOk)
            << c.what;
        EXPECT_EQ(sample.fileLoops[0].loopStart, c.firstStart) << c.what;
        EXPECT_EQ(sample.fileLoops[0].loopLength, c.firstLength) << c.what;
        EXPECT_EQ(sample.fileLoops[0].mode, c.firstMode) << c.what;
        EXPECT_EQ(sample.fileLoops[1].mode, kLoopOff) << c.what;
    }

    // Markers count in frames of the data as loaded.
    Sample resampled;
    resampled.targetRate = 88200;
    ASSERT_EQ(load(resampled, "a.aif", iffForm("AIFF", comm + marks + iffChunk("INST", instBody(0, 1, 1, 2)) + ssnd)),
              kLoadOk);
    EXPECT_EQ(resampled.fileLoops[0].loopStart, 20);
    EXPECT_EQ(resampled.fileLoops[0].loopLength, 80);
}

TEST_F(SampleFileTest, AiffMarkCountBeyondWhatTheChunkHolds)
{
    // Names of odd length, so that each marker layout reads them differently.
    std::string marks = markBody({{1, 10, "a"}, {2, 60, "bcd"}});
    // All three counts are more than the two markers present, up to the largest positive 16-bit
    // value. Reading must end with the chunk and still keep the markers found.
    for (uint32_t stated : {3u, 8u, 0x7FFFu}) {
        marks.replace(0, 2, be16(stated));
        const std::string file = iffForm("AIFF", iffChunk("COMM", commBody(1, 100, 16, 44100))
                                                     + iffChunk("MARK", marks) + iffChunk("INST", instBody(0, 1, 1, 2))
                                                     + iffChunk("SSND", ssndBody(std::string(200, '\0'))));
        Sample sample;
        ASSERT_EQ(load(sample, "a.aif", file), kLoadOk) << stated;
        EXPECT_EQ(sample.fileLoops[0].mode, kLoopUntilRelease) << stated;
        EXPECT_EQ(sample.fileLoops[0].loopStart, 10) << stated;
        EXPECT_EQ(sample.fileLoops[0].loopLength, 50) << stated;
    }
}

TEST_F(SampleFileTest, DamagedAiffFiles)
{
    const std::string frames = pcmBE({1, 2, 3, 4}, 16);
    const std::string comm = iffChunk("COMM", commBody(1, 4, 16, 44100));
    const std::string ssnd = iffChunk("SSND", ssndBody(frames));
    std::string infiniteRate = commBody(1, 4, 16, 44100);
    // The rate is a 10-byte extended float at offset 8, behind 2 bytes of channel count, 4 of
    // frame count and 2 of bits. An exponent of all ones means infinity or NaN.
    infiniteRate.replace(8, 10, std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10));
    std::string nanRate = infiniteRate;
    // Byte 10 is the first of the mantissa. A fraction other than zero turns the infinity into a
    // NaN.
    nanRate[2 + 8] = '\xC0';
    // The frame count in COMM is limited by the sound chunk: 0xFFFFFFF0 frames give 4, and the
    // APPL chunk behind is not read as sound. An SSND offset past the data leaves no frames at
    // all, so that file is damaged.
    const struct {
        const char* what;
        std::string bytes;
        int result;
        int frames;
    } cases[] = {
        {"good", iffForm("AIFF", comm + ssnd), kLoadOk, 4},
        {"wrong form", iffForm("AIFX", comm + ssnd), kLoadWrongFormat, 0},
        {"no COMM", iffForm("AIFF", ssnd), kLoadDamaged, 0},
        {"short COMM", iffForm("AIFF", iffChunk("COMM", commBody(1, 4, 16, 44100).substr(0, 12)) + ssnd), kLoadDamaged, 0},
        {"three channels", iffForm("AIFF", iffChunk("COMM", commBody(3, 4, 16, 44100)) + ssnd), kLoadUnsupported, 0},
        {"negative channels", iffForm("AIFF", iffChunk("COMM", commBody(0xFFFF, 4, 16, 44100)) + ssnd), kLoadUnsupported, 0},
        {"32-bit integer", iffForm("AIFF", iffChunk("COMM", commBody(1, 2, 32, 44100)) + ssnd), kLoadUnsupported, 0},
        {"12 bits", iffForm("AIFF", iffChunk("COMM", commBody(1, 4, 12, 44100)) + ssnd), kLoadUnsupported, 0},
        {"500 Hz", iffForm("AIFF", iffChunk("COMM", commBody(1, 4, 16, 500)) + ssnd), kLoadDamaged, 0},
        {"infinite rate", iffForm("AIFF", iffChunk("COMM", infiniteRate) + ssnd), kLoadDamaged, 0},
        {"NaN rate", iffForm("AIFF", iffChunk("COMM", nanRate) + ssnd), kLoadDamaged, 0},
        {"no SSND", iffForm("AIFF", comm), kLoadDamaged, 0},
        {"zero frames", iffForm("AIFF", iffChunk("COMM", commBody(1, 0, 16, 44100)) + ssnd), kLoadDamaged, 0},
        {"frames past the sound chunk",
         iffForm("AIFF", iffChunk("COMM", commBody(1, 0xFFFFFFF0, 16, 44100)) + ssnd + iffChunk("APPL", "junk")),
         kLoadOk, 4},
        {"offset past the data", iffForm("AIFF", comm + iffChunk("SSND", be32(1000) + be32(0) + frames)), kLoadDamaged, 0},
        {"short INST", iffForm("AIFF", comm + ssnd + "INST" + be32(20) + "ab"), kLoadDamaged, 0},
        {"compressed AIFC", iffForm("AIFC", iffChunk("COMM", commBody(1, 4, 16, 44100) + "ima4") + ssnd),
         kLoadUnsupported, 0},
    };
    for (const auto& c : cases) {
        Sample sample;
        EXPECT_EQ(load(sample, "bad.aif", c.bytes), c.result) << c.what;
        EXPECT_EQ(sample.frameCount, c.frames) << c.what;
    }
}

TEST_F(SampleFileTest, UncompressedAifc)
{
    const struct {
        // NONE holds big-endian integers, sowt little-endian ones and fl32 big-endian floats.
        const char* type;
        int bits;
        std::string frames;
        double first;
    } cases[] = {
        {"NONE", 16, pcmBE({-2, 7}, 16), -2},
        {"sowt", 16, pcmLE({-2, 7}, 16), -2},
        {"sowt", 24, pcmLE({-2, 7}, 24), -2},
        {"fl32", 32, std::string("\xBF\x00\x00\x00\x3F\x00\x00\x00", 8), -0.5},
    };
    for (const auto& c : cases) {
        // The two zero bytes after the type are an empty compression name, a length byte of 0 with
        // its pad byte.
        const std::string file = iffForm("AIFC", iffChunk("COMM", commBody(1, 2, c.bits, 48000) + c.type + std::string(2, '\0'))
                                                     + iffChunk("SSND", ssndBody(c.frames)));
        Sample sample;
        ASSERT_EQ(load(sample, "a.aifc", file), kLoadOk) << c.type;
        EXPECT_EQ(valueOf(sample, 0, 0), c.first) << c.type;
    }
}

// Files written by sox, an independent writer, from raw frames this test
// made: every value must arrive exactly.
TEST_F(SampleFileTest, ReadsFilesWrittenBySox)
{
    if (!soxAvailable())
        GTEST_SKIP() << "sox is not installed";
    const int frames = 1000;
    for (const char* container : {"wav", "aiff"}) {
        for (int bits : {8, 16, 24, 32}) {
            for (int channels : {1, 2}) {
                for (int rate : {44100, 48000}) {
                    const bool isFloat = bits == 32;
                    std::vector<int32_t> values = ramp(frames * channels, isFloat ? 24 : bits, static_cast<uint32_t>(bits + channels + rate));
                    std::vector<float> floats;
                    for (int32_t v : values)
                        floats.push_back(static_cast<float>(v) / 8388608.0f);
                    writeFileBytes(dir.file("in.raw"), isFloat ? floatLE(floats) : pcmLE(values, bits));
                    // 8-bit raw frames above were written offset to unsigned.
                    const std::string encoding = isFloat ? "floating-point" : bits == 8 ? "unsigned-integer" : "signed-integer";
                    // AIFF holds no float frames; its compressed form does.
                    const std::string extension = isFloat && container[0] == 'a' ? "aifc" : container;
                    const std::string out = dir.file("out." + extension);
                    // The first half describes the raw input, which has no header; -L says it is
                    // little-endian, as pcmLE and floatLE write it. The options after in.raw apply
                    // to the output.
                    const std::string args = "-t raw -r " + std::to_string(rate) + " -e " + encoding + " -b " + std::to_string(bits)
                                           + " -c " + std::to_string(channels) + " -L " + dir.file("in.raw") + " "
                                           + (isFloat ? "-e floating-point " : "") + "-b " + std::to_string(bits) + " " + out;
                    ASSERT_TRUE(runSox(args)) << args;
                    SCOPED_TRACE(testing::Message() << container << " " << bits << " bits " << channels << " ch " << rate);
                    Sample sample;
                    // The target is the file's own rate, so nothing is resampled and values can be
                    // compared exactly.
                    sample.targetRate = rate;
                    ASSERT_EQ(sample.loadFromFile(nativePath(out), true, 0), kLoadOk);
                    ASSERT_EQ(sample.frameCount, frames);
                    ASSERT_EQ(sample.channelCount, channels);
                    ASSERT_EQ(sample.sampleRate, rate);
                    ASSERT_EQ(sample.bitsPerSample, bits);
                    for (int i = 0; i < frames; ++i) {
                        for (int ch = 0; ch < channels; ++ch) {
                            const size_t k = static_cast<size_t>(i * channels + ch);
                            const double expected = isFloat ? floats[k] : bits == 8 ? values[k] * 256 : values[k];
                            ASSERT_EQ(valueOf(sample, ch, i), expected) << "frame " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(SampleFileTest, ReadsSoxSynthAtEveryDepthAsFloat)
{
    if (!soxAvailable())
        GTEST_SKIP() << "sox is not installed";
    for (const char* name : {"s.wav", "s.aif"}) {
        for (int bits : {8, 16, 24}) {
            const std::string out = dir.file(name);
            // -n means no input file; synth makes 0.1 seconds of sine, 4800 frames at 48000 Hz,
            // and vol halves it.
            ASSERT_TRUE(runSox("-n -r 48000 -c 2 -b " + std::to_string(bits) + " " + out + " synth 0.1 sine 1000 vol 0.5"));
            Sample sample;
            sample.asFloat = true;
            sample.targetRate = 44100;
            ASSERT_EQ(sample.loadFromFile(nativePath(out), true, 0), kLoadOk) << name << bits;
            EXPECT_EQ(sample.format, kSampleFloat);
            EXPECT_EQ(sample.frameCount, static_cast<int>(4800 / (48000.0 / 44100.0)));
            // Only the peak is compared, with a tolerance of 0.02: the exact values depend on the
            // resampling and, at 8 bits, on the coarse steps of 1 / 128.
            float peak = 0;
            for (int i = 0; i < sample.frameCount; ++i)
                peak = std::max(peak, std::fabs(sample.dataFloat[1].samples()[i]));
            EXPECT_NEAR(peak, 0.5f, 0.02f) << name << bits;
        }
    }
}

} // namespace

namespace {

// The system's own sample memory, not the fixture's stand-in: what the
// kernel is asked for shows in the process's mappings.
class SystemSampleMemory {
public:
    // The setting is saved before the body changes it, and it is changed only while no heap
    // exists, so that the new heap is created with it in force.
    SystemSampleMemory() : mPagingSetting(disableMemoryPaging)
    {
        destroySampleHeap();
        disableMemoryPaging = false;
        createSampleHeap();
    }
    ~SystemSampleMemory()
    {
        // The heap goes before the setting is put back. No heap is created again here.
        destroySampleHeap();
        disableMemoryPaging = mPagingSetting;
    }
    // A copy would destroy the heap a second time.
    SystemSampleMemory(const SystemSampleMemory&) = delete;
    SystemSampleMemory& operator=(const SystemSampleMemory&) = delete;

private:
    bool mPagingSetting;
};

} // namespace

// A file's frames are converted into blocks the conversion fills whole, so
// a long sample's ask for huge pages, which spare its load a fault per
// 4 KiB; the zero-filled blocks a sample is given to be filled later do
// not.
TEST(SampleHugePagesTest, ALongSampleFilesFramesAskForHugePagesAndZeroFilledBlocksDoNot)
{
    if (!kernelHasHugePages())
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    // Declared first, so it is destroyed last, after the samples have given back their blocks.
    SystemSampleMemory memory;
    TempDir dir;
    // With huge pages of 2 MiB, a block of 6 MiB contains at least two whole ones wherever it
    // starts.
    const int32_t frames = 3 << 20; // 6 MiB of 16-bit frames: aligned huge pages fit inside
    writeFileBytes(dir.file("long.wav"), wavFile(WavFormat{2, 16, 44100},
                                                 pcmLE(std::vector<int32_t>(size_t(frames) * 2, 1000), 16)));
    Sample read;
    ASSERT_EQ(read.loadFromFile(nativePath(dir.file("long.wav")), true, 0), kLoadOk);
    ASSERT_EQ(read.frameCount, frames);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_TRUE(asksForHugePages(read.data16[ch].block.data())) << ch;
        // Shows that the frames were converted into the block up to the last one.
        EXPECT_EQ(read.data16[ch].samples()[frames - 1], 1000) << ch;
    }

    Sample given;
    ASSERT_EQ(given.allocateData(1, 16, 44100.0f, frames), 0);
    ASSERT_TRUE(given.channelsReady());
    EXPECT_FALSE(asksForHugePages(given.data16[0].block.data()));
    EXPECT_EQ(given.data16[0].samples()[frames / 2], 0);
}
