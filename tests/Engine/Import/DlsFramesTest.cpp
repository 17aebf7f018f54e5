/*
 * Checks how DlsReader splits a wave's data into frames, for compressed waves with a header per
 * frame and for plain waves cut into pieces. Loaded writes a generated file to disk and loads it,
 * because scanCompressedWave(index) opens the file again through the location that load
 * remembered. The scan fills one frame list, which frame, frameCount and compressedWaveLength then
 * describe, so a test scans a wave before it looks at frames. The last test reads through the same
 * reader from WavePoolFile.
 */
#include "Engine/Import/Giga/DlsReader.h"

#include "Engine/Samples/MemoryStream.h"
#include "gp/LocationPath.h"
#include "gp/WavePoolFile.h"
#include "support/DlsWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// One frame: the mode word, the header words of its mode and data bytes.
std::string frameBytes(uint16_t mode, size_t dataBytes, uint8_t fill = 0)
{
    std::string out = le16(mode);
    // Header sizes follow from this: 10 bytes for mode 257, 6 for modes 1 and 256, and 2 for other
    // modes, including unknown ones. The words hold 100, 101 and so on, so a test can tell which
    // header field a value came from.
    const int words = mode == 257 ? 4 : (mode == 1 || mode == 256) ? 2 : 0;
    for (int i = 0; i < words; ++i)
        out += le16(static_cast<uint16_t>(100 + i));
    return out + std::string(dataBytes, static_cast<char>(fill));
}

GigaTestFile fileWithWaves(const std::vector<GigaTestWave>& waves)
{
    GigaTestFile f;
    f.waves = waves;
    return f;
}

// The directory has to live as long as the reader, since later scans open the file again.
struct Loaded {
    TempDir dir;
    DlsReader reader;
    std::string bytes;

    explicit Loaded(const GigaTestFile& f) : bytes(gigaFile(f))
    {
        const std::string path = dir.file("w.gig");
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before load opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        LocationPath location;
        location.parseNative(path.c_str(), kStyleNative);
        // EXPECT is needed here because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(reader.load(location), kDlsLoaded);
    }
};

} // namespace

TEST(DlsFrames, CompressedStereoFramesOfFullAndShortSize)
{
    // Two frames of 10 + 4096 bytes and one of 10 + 1808 make 10030. Without the headers 10000
    // bytes remain, one per sample, which over two channels gives the length 5000.
    const std::string data = frameBytes(257, 4096) + frameBytes(257, 4096) + frameBytes(257, 1808);
    ASSERT_EQ(data.size(), 10030u);
    Loaded l(fileWithWaves({{"st", 2, 44100, data, true}}));
    ASSERT_TRUE(l.reader.scanCompressedWave(0));
    ASSERT_EQ(l.reader.frameCount(), 3);
    EXPECT_EQ(l.reader.frame(0).dataBytes, 4096u);
    EXPECT_EQ(l.reader.frame(2).dataBytes, 1808u);
    EXPECT_EQ(l.reader.frame(0).mode, 257u);
    EXPECT_EQ(l.reader.frame(1).leftValue, 100);
    EXPECT_EQ(l.reader.frame(1).leftDelta, 101);
    EXPECT_EQ(l.reader.frame(1).rightValue, 102);
    EXPECT_EQ(l.reader.frame(1).rightDelta, 103);
    const uint32_t start = l.reader.collection()->wave(0)->dataOffset;
    EXPECT_EQ(l.reader.frame(0).dataOffset, start + 10);
    // Offsets point past the ten header bytes, and the second frame starts 4106 bytes after the
    // first.
    EXPECT_EQ(l.reader.frame(1).dataOffset, start + 4106 + 10);
    EXPECT_EQ(l.reader.compressedWaveLength(0), 5000u);
}

TEST(DlsFrames, ModesMixedInOneWave)
{
    const std::string data = frameBytes(1, 6144) + frameBytes(0, 100);
    ASSERT_EQ(data.size(), 6252u);
    Loaded l(fileWithWaves({{"m", 1, 44100, data, true}}));
    ASSERT_TRUE(l.reader.scanCompressedWave(0));
    ASSERT_EQ(l.reader.frameCount(), 2);
    // The 100 bytes of mode 0 are 50 samples of 16 bits; the other 4096 come from 6144 bytes, one
    // and a half bytes each.
    EXPECT_EQ(l.reader.frame(0).sampleCount + l.reader.frame(1).sampleCount, 4146u);
    EXPECT_EQ(l.reader.frame(1).mode, 0u);
    EXPECT_EQ(l.reader.frame(1).dataBytes, 100u);
}

TEST(DlsFrames, PlainWavesAreCutIntoPieces)
{
    Loaded l(fileWithWaves({{"p", 1, 44100, std::string(20000, '\1'), false}}));
    ASSERT_TRUE(l.reader.scanCompressedWave(0));
    ASSERT_EQ(l.reader.frameCount(), 3);
    // Plain data has no headers, so the pieces add up to the data itself: 8194 + 8194 + 3612 =
    // 20000 bytes, or 10000 mono samples.
    EXPECT_EQ(l.reader.frame(0).dataBytes, 8194u);
    EXPECT_EQ(l.reader.frame(1).dataBytes, 8194u);
    EXPECT_EQ(l.reader.frame(2).dataBytes, 3612u);
    EXPECT_EQ(l.reader.compressedWaveLength(0), 10000u);
}

TEST(DlsFrames, TheLastScannedWaveIsKept)
{
    std::vector<GigaTestWave> waves(5, GigaTestWave{"w", 1, 44100, std::string(100, '\0'), false});
    Loaded l(fileWithWaves(waves));
    ASSERT_TRUE(l.reader.scanCompressedWave(3));
    ASSERT_TRUE(l.reader.scanCompressedWave(3));
    // The load is not counted and the second scan of wave 3 reuses the list. Only one wave is
    // kept, so going to 4 and back to 3 opens the file twice more.
    EXPECT_EQ(l.reader.fileOpenCount(), 1);
    ASSERT_TRUE(l.reader.scanCompressedWave(4));
    ASSERT_TRUE(l.reader.scanCompressedWave(3));
    EXPECT_EQ(l.reader.fileOpenCount(), 3);
}

TEST(DlsFrames, DamagedWavesAreRefused)
{
    // In each case a good frame comes before the damage, so the checks below also show that frames
    // already found are dropped when the scan fails.
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"unknown mode", frameBytes(257, 4096) + frameBytes(2, 100)},
        {"header cut by the end", frameBytes(0, 8192) + le16(257) + le16(1)},
        {"lone byte", frameBytes(0, 8192) + "x"},
    };
    for (const auto& c : cases) {
        Loaded l(fileWithWaves({{"d", 2, 44100, c.data, true}}));
        EXPECT_FALSE(l.reader.scanCompressedWave(0)) << c.what;
        EXPECT_EQ(l.reader.frameCount(), 0) << c.what;
        EXPECT_EQ(l.reader.scannedWave(), -1) << c.what;
        EXPECT_EQ(l.reader.compressedWaveLength(0), 0u) << c.what;
    }
}

TEST(DlsFrames, WaveIndexesChannelsAndDataOutsideTheFile)
{
    Loaded l(fileWithWaves({{"silent", 0, 44100, std::string(100, '\0'), false}}));
    EXPECT_FALSE(l.reader.scanCompressedWave(1));
    EXPECT_FALSE(l.reader.scanCompressedWave(-1));
    EXPECT_TRUE(l.reader.scanCompressedWave(0));
    EXPECT_EQ(l.reader.compressedWaveLength(0), 0u) << "no channels, no length";

    // A data chunk that says it runs past the end of the file.
    std::string bytes = gigaFile(fileWithWaves({{"long", 1, 44100, std::string(100, '\0'), false}}));
    // The size field follows the four-letter tag. Parsing still records the wave; the scan is what
    // compares its size with the stream.
    const size_t data = bytes.find("data");
    bytes.replace(data + 4, 4, le32(1000000));
    DlsReader reader;
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    reader.parse(stream);
    ASSERT_EQ(reader.collection()->waveCount(), 1);
    EXPECT_FALSE(reader.scanCompressedWave(stream, 0));
}

TEST(DlsFrames, ScanWithoutALocationFails)
{
    DlsReader reader;
    // Nothing was loaded, so there is no location to open a file from.
    EXPECT_FALSE(reader.scanCompressedWave(0));
    EXPECT_EQ(reader.compressedWaveLength(0), 0u);
}

// The wave-pool file decodes through the reader's frame list.
TEST(DlsFrames, WavePoolFileReadsAPlainWaveThroughTheReader)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < 500; ++i)
        samples.push_back(static_cast<int16_t>(i * 3));
    GigaTestWave w{"tone", 2, 44100, pcm16(samples), false};
    Loaded l(fileWithWaves({w}));
    LocationPath container;
    container.parseNative(l.dir.file("w.gig").c_str(), kStyleNative);
    LocationPath location;
    ASSERT_TRUE(location.makeGigaLocation(container, String("tone"), String(), 0, -1));
    // The file works on the reader it is given by pointer, so the reader must outlive it; here it
    // is declared first and destroyed last.
    WavePoolFile file(&l.reader);
    ASSERT_EQ(file.open(location, false, false, false, kAnyFileType), 0);
    std::vector<int16_t> out(samples.size());
    // The 500 values are 250 stereo frames, and read counts bytes, so 1000 are asked for and
    // returned.
    ASSERT_EQ(file.read(out.data(), static_cast<int>(out.size() * 2)), static_cast<int>(out.size() * 2));
    EXPECT_EQ(out, samples);
}
