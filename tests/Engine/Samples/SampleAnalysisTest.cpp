/*
 * Checks what is derived from the frames of a sample: 16-bit values, the envelope, the overview of
 * minima and maxima, and slice markers, including those read from AIFF files. Overview and markers
 * are also kept in cache files beside the sample file, named like it with another extension. A
 * cache older than the sample file, or with contents that do not fit, is refused, so the tests
 * move modification times with shiftTime() to choose which of the two checks decides. The cache
 * tests reload into a new Sample, so that nothing is left over from the one before.
 */
#include "Engine/Samples/Files/RexSliceInfo.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SampleEnvelope.h"

#include "support/NativePath.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Moves a file's modification time by seconds.
void shiftTime(const std::string& file, int seconds)
{
    namespace fs = std::filesystem;
    // Counts from the file's present time, so shifts add up until the file is written again, which
    // sets the time to now.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

class SampleAnalysisTest : public ::testing::Test {
protected:
    // A 16-bit WAV of the values (interleaved) loaded from the folder.
    std::string loadWav(Sample& sample, const std::string& name, const std::vector<int32_t>& values, int channels = 1)
    {
        const std::string file = dir.file(name);
        writeFileBytes(file, wavFile({channels, 16, 44100}, pcmLE(values, 16)));
        EXPECT_EQ(sample.loadFromFile(nativePath(file), true, 0), kLoadOk);
        // The path goes back to the caller for finding the cache, shifting times or loading the
        // file again.
        return file;
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

TEST_F(SampleAnalysisTest, FramesAsSixteenBitValues)
{
    Sample floating;
    floating.allocateData(1, 32, 44100, 4);
    float* f = floating.dataFloat[0].samples();
    f[0] = 0.25f;
    f[1] = 1.5f;
    f[2] = -1.5f;
    // 0.25 * 32767 is 8191.75, cut to 8191. Values beyond full scale are clipped to 32767 and
    // -32767, not to -32768.
    EXPECT_EQ(floating.frameAsInt16(0, 0), 8191);
    EXPECT_EQ(floating.frameAsInt16(1, 0), 32767);
    EXPECT_EQ(floating.frameAsInt16(2, 0), -32767);
    EXPECT_EQ(floating.frameAsInt16(0, 1), 0) << "a channel without data";

    Sample packed;
    packed.allocateData(1, 24, 44100, 2);
    // 24-bit frames are packed in three bytes, and the 16-bit value is the upper two: 65792 is 257
    // * 256, and -256 gives -1.
    writeInt24(packed.data24[0].samples(), 65792);
    writeInt24(packed.data24[0].samples() + 3, -256);
    EXPECT_EQ(packed.frameAsInt16(0, 0), 257);
    EXPECT_EQ(packed.frameAsInt16(1, 0), -1);

    Sample none;
    EXPECT_EQ(none.frameAsInt16(0, 0), 0);
}

// Subtracts the previous input: enough to tell a filtered envelope.
class DifferenceHighPass : public EnvelopeFilter {
public:
    void prepare(float rate, float cutoff) override
    {
        previous = 0.0f;
        ++prepared;
    }
    void process(float* block, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i) {
            // The input is kept before its place in the block is overwritten, as the next frame
            // needs the unfiltered value.
            const float x = block[i];
            block[i] = x - previous;
            previous = x;
        }
    }
    float previous = 0.0f;
    int prepared = 0;
};

TEST_F(SampleAnalysisTest, EnvelopeOfAConstantRisesToItsLevel)
{
    Sample sample;
    sample.allocateData(2, 32, 44100, 1000);
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 1000; ++i)
            sample.dataFloat[ch].samples()[i] = ch == 0 ? 0.25f : 0.75f; // mean 0.5
    }
    SampleEnvelope envelope;
    envelope.update(&sample, 240, 0.0f);
    const std::vector<float>& v = envelope.values();
    ASSERT_EQ(v.size(), 1000u);
    // The envelope is a root mean square over 240 frames, with the frames still lacking counted as
    // zeros. Value i is 0.5 * sqrt((i + 1) / 240): about 0.032 at first and 0.5 from frame 239 on.
    EXPECT_NEAR(v[0], 0.5 * std::sqrt(1.0 / 240), 1e-6);
    for (int i = 1; i < 239; ++i)
        EXPECT_GT(v[i], v[i - 1]) << i;
    for (int i = 239; i < 760; ++i)
        EXPECT_NEAR(v[i], 0.5f, 1e-5) << i;
    // 760 is 1000 - 240, hence the last 240 values stay at zero.
    for (int i = 760; i < 1000; ++i)
        EXPECT_EQ(v[i], 0.0f) << "the last window is not computed";
}

TEST_F(SampleAnalysisTest, EnvelopeIsCachedByItsParameters)
{
    Sample sample;
    sample.allocateData(1, 16, 44100, 600);
    for (int i = 0; i < 600; ++i)
        sample.data16[0].samples()[i] = static_cast<int16_t>(i % 2 ? 8000 : -8000);
    DifferenceHighPass filter;
    SampleEnvelope envelope;
    envelope.highPass = &filter;
    envelope.update(&sample, 100, 0.0f);
    // The same sample, window and cutoff again: the second call is answered without computing.
    envelope.update(&sample, 100, 0.0f);
    EXPECT_EQ(envelope.computations(), 1);
    // Copied, because the next update replaces the values.
    const float unfiltered = envelope.values()[300];
    envelope.update(&sample, 100, 2000.0f);
    EXPECT_EQ(envelope.computations(), 2);
    // A cutoff of 0 leaves the filter out, so it has been prepared for the third call only.
    EXPECT_EQ(filter.prepared, 1);
    EXPECT_NEAR(envelope.values()[300], 2.0f * unfiltered, 1e-4) << "the difference of +-x is 2x";
    envelope.update(&sample, 50, 2000.0f);
    EXPECT_EQ(envelope.computations(), 3);

    Sample tiny;
    tiny.allocateData(1, 16, 44100, 100);
    envelope.update(&tiny, 240, 0.0f);
    // 100 frames are shorter than the window of 240, so the result is all zeros but still one
    // value per frame.
    EXPECT_EQ(envelope.values(), std::vector<float>(100, 0.0f));
}

TEST_F(SampleAnalysisTest, LoadingASampleClearsTheSharedEnvelope)
{
    Sample sample;
    loadWav(sample, "a.wav", std::vector<int32_t>(500, 100));
    sampleEnvelope().update(&sample, 240, 0.0f);
    ASSERT_EQ(sampleEnvelope().sample(), &sample);
    // The sample keeps its address and the frames have the same values, so the envelope's
    // parameters cannot tell the two loads apart. The load itself has to clear it.
    loadWav(sample, "b.wav", std::vector<int32_t>(500, 100));
    EXPECT_EQ(sampleEnvelope().sample(), nullptr);
}

TEST_F(SampleAnalysisTest, LoadingAgainForgetsWhatWasDerivedFromTheEarlierData)
{
    std::vector<int32_t> values(5000);
    for (int i = 0; i < 5000; ++i)
        values[i] = static_cast<int32_t>(8000 * std::sin(i * 2 * M_PI / 300.0));
    Sample sample;
    loadWav(sample, "tone.wav", values);
    sample.targetRate = 44100;
    sample.loadOverview();
    sample.detectBeatSlices(nullptr);
    sample.detectTransientSlices(kTransientWindow512);
    // Shows that there is something to forget, otherwise the checks after the second load would
    // prove nothing.
    ASSERT_TRUE(sample.overview.hasPoints());
    ASSERT_TRUE(sample.periodSlices.hasData());
    ASSERT_TRUE(sample.transientSlices.hasData());

    loadWav(sample, "other.wav", std::vector<int32_t>(3000, 1000));
    EXPECT_FALSE(sample.overview.hasPoints());
    EXPECT_FALSE(sample.periodSlices.hasData());
    EXPECT_FALSE(sample.transientSlices.hasData());
    // The same mode analyses the new data.
    sample.detectTransientSlices(kTransientWindow512);
    EXPECT_EQ(sample.transientSlices.length(), 3000);
}

TEST_F(SampleAnalysisTest, OverviewPointsCoverEvery128Frames)
{
    std::vector<int32_t> values;
    for (int i = 0; i < 200; ++i) {
        values.push_back(i * 10);
        values.push_back(-i * 10);
    }
    Sample sample;
    loadWav(sample, "s.wav", values, 2);
    sample.loadOverview();
    // 200 frames need two points: the first covers frames 0 to 127 with a maximum of 127 * 10, the
    // second the remaining 72 frames, 1280 to 1990. The second channel is negated, so its minimum
    // and maximum swap.
    ASSERT_EQ(sample.overview.points, 2);
    ASSERT_EQ(sample.overview.channels, 2);
    EXPECT_FALSE(sample.overview.loaded);
    EXPECT_EQ(sample.overview.peak(0, 0).minimum, 0);
    EXPECT_EQ(sample.overview.peak(0, 0).maximum, 1270);
    EXPECT_EQ(sample.overview.peak(1, 0).minimum, 1280);
    EXPECT_EQ(sample.overview.peak(1, 0).maximum, 1990);
    EXPECT_EQ(sample.overview.peak(1, 1).minimum, -1990);
    EXPECT_EQ(sample.overview.peak(1, 1).maximum, -1280);

    Sample exact;
    loadWav(exact, "e.wav", std::vector<int32_t>(256, 5));
    // 256 frames fill exactly two points, and no empty third one is added.
    exact.loadOverview();
    EXPECT_EQ(exact.overview.points, 2);
}

TEST_F(SampleAnalysisTest, OverviewCacheIsReusedOnlyWhileCurrent)
{
    std::vector<int32_t> values(1000);
    for (int i = 0; i < 1000; ++i)
        values[i] = (i * 37) % 2000 - 1000;
    Sample sample;
    const std::string file = loadWav(sample, "loop.wav", values);
    sample.loadOverview();
    const std::string cache = dir.file("loop.qov");
    ASSERT_TRUE(std::filesystem::exists(cache));
    const std::string written = readFileBytes(cache);
    // A header of 36 bytes, then 4 bytes for each of the 8 points, a 16-bit minimum and maximum.
    // 1000 frames / 128 rounds up to 8.
    ASSERT_EQ(written.size(), 36u + 8 * 4);
    // The extension takes the last 8 bytes of the header, filled up with zeros.
    EXPECT_EQ(written.substr(28, 8), std::string("wav\0\0\0\0\0", 8));

    auto reload = [&](Sample& again) {
        EXPECT_EQ(again.loadFromFile(nativePath(file), true, 0), kLoadOk);
        again.loadOverview();
        // True when the overview came from the cache, false when it was built from the frames.
        return again.overview.loaded;
    };
    {
        Sample again;
        EXPECT_TRUE(reload(again));
        EXPECT_EQ(again.overview.peak(3, 0).minimum, sample.overview.peak(3, 0).minimum);
        EXPECT_EQ(again.overview.peak(7, 0).maximum, sample.overview.peak(7, 0).maximum);
    }
    // The sample changed after the cache was written: rebuilt and rewritten.
    shiftTime(cache, -10);
    {
        Sample again;
        EXPECT_FALSE(reload(again));
        // The load before has rewritten the refused cache, so this one finds it current.
        Sample third;
        EXPECT_TRUE(reload(third));
    }
    // Damage of every kind is refused and repaired.
    const struct {
        const char* what;
        size_t at;
        std::string bytes;
    } damage[] = {
        {"magic", 0, std::string("\x01\x02\x03\x04", 4)},
        {"version", 4, le32(0x120)},
        {"bits", 8, le32(8)},
        {"channels", 12, le32(2)},
        {"points", 16, le32(0x7FFFFFFF)},
        {"frames per point", 24, le32(64)},
        {"extension", 28, std::string("aif\0", 4)},
    };
    for (const auto& d : damage) {
        // Starts from the intact bytes each time, so one field at a time is wrong.
        std::string broken = written;
        broken.replace(d.at, d.bytes.size(), d.bytes);
        writeFileBytes(cache, broken);
        // Newer than the sample, so that the age cannot be the reason for the refusal.
        shiftTime(cache, 20);
        Sample again;
        EXPECT_FALSE(reload(again)) << d.what;
        EXPECT_EQ(again.overview.points, 8) << d.what;
        EXPECT_EQ(readFileBytes(cache), written) << d.what << ": rewritten";
    }
    // 50 bytes hold the whole header but only 14 of the 32 bytes of points.
    writeFileBytes(cache, written.substr(0, 50));
    shiftTime(cache, 20);
    Sample shortData;
    EXPECT_FALSE(reload(shortData));
    EXPECT_EQ(shortData.overview.points, 8);
}

TEST_F(SampleAnalysisTest, OverviewCacheOfTheOtherByteOrderAndVersion)
{
    Sample sample;
    const std::string file = loadWav(sample, "drum.wav", std::vector<int32_t>(300, 0x0102));
    sample.loadOverview();
    const std::string written = readFileBytes(dir.file("drum.qov"));
    // Every header word and every value byte-swapped.
    std::string swapped = written;
    // The first 28 bytes are seven 4-byte words. The extension at 28 to 35 is text and keeps its
    // order.
    for (size_t at = 0; at < 28; at += 4)
        std::reverse(swapped.begin() + static_cast<long>(at), swapped.begin() + static_cast<long>(at) + 4);
    for (size_t at = 36; at < swapped.size(); at += 2)
        std::swap(swapped[at], swapped[at + 1]);
    writeFileBytes(dir.file("drum.qov"), swapped);
    shiftTime(dir.file("drum.qov"), 5);
    Sample again;
    ASSERT_EQ(again.loadFromFile(nativePath(file), true, 0), kLoadOk);
    again.loadOverview();
    EXPECT_TRUE(again.overview.loaded);
    EXPECT_EQ(again.overview.peak(1, 0).maximum, 0x0102);

    // An old cache without the extension serves only a file without one.
    std::string old = written.substr(0, 28) + written.substr(36);
    // The older layout has a 28-byte header, so the 8 bytes of the extension are cut out and the
    // version word at offset 4 is changed.
    old.replace(4, 4, le32(0x100));
    writeFileBytes(dir.file("drum.qov"), old);
    shiftTime(dir.file("drum.qov"), 5);
    Sample refused;
    ASSERT_EQ(refused.loadFromFile(nativePath(file), true, 0), kLoadOk);
    refused.loadOverview();
    EXPECT_FALSE(refused.overview.loaded);

    // "drum" and "drum.wav" share the cache name drum.qov. The old cache is written again because
    // a refused one is replaced when the overview is rebuilt.
    writeFileBytes(dir.file("drum"), readFileBytes(file));
    writeFileBytes(dir.file("drum.qov"), old);
    shiftTime(dir.file("drum.qov"), 5);
    Sample bare;
    ASSERT_EQ(bare.loadFromFile(nativePath(dir.file("drum")), true, 0), kLoadOk);
    bare.loadOverview();
    EXPECT_TRUE(bare.overview.loaded);
}

TEST_F(SampleAnalysisTest, AnalysisCacheIsCheckedLikeTheOverview)
{
    std::vector<int32_t> values(5000);
    for (int i = 0; i < 5000; ++i)
        values[i] = static_cast<int32_t>(8000 * std::sin(i * 2 * M_PI / 300.0));
    Sample sample;
    const std::string file = loadWav(sample, "tone.wav", values);
    sample.targetRate = 44100;
    ASSERT_EQ(sample.detectBeatSlices(nullptr), 0);
    // More than two, so that marker 1 lies between the first and the last.
    ASSERT_GT(sample.periodSlices.count(), 2);
    sample.writeAnalysisCache();
    const std::string cache = dir.file("tone.qac");
    ASSERT_TRUE(std::filesystem::exists(cache));

    Sample again;
    ASSERT_EQ(again.loadFromFile(nativePath(file), true, 0), kLoadOk);
    ASSERT_TRUE(again.readAnalysisCache());
    EXPECT_EQ(again.periodSlices.count(), sample.periodSlices.count());
    EXPECT_EQ(again.periodSlices.position(1), sample.periodSlices.position(1));

    // The sample file replaced after the cache: not trusted.
    shiftTime(file, 10);
    Sample stale;
    ASSERT_EQ(stale.loadFromFile(nativePath(file), true, 0), kLoadOk);
    EXPECT_FALSE(stale.readAnalysisCache());
    EXPECT_FALSE(stale.periodSlices.hasData());
    // Puts the cache ahead of the sample again, which was moved by 10 seconds.
    shiftTime(cache, 20);

    // Made for a sample of another length.
    const std::string longer = dir.file("long.wav");
    writeFileBytes(longer, wavFile({1, 16, 44100}, pcmLE(std::vector<int32_t>(7000, 0), 16)));
    std::filesystem::copy_file(cache, dir.file("long.qac"));
    // Newer than long.wav, so only the length differs: the markers belong to 5000 frames, the file
    // has 7000.
    shiftTime(dir.file("long.qac"), 30);
    Sample other;
    ASSERT_EQ(other.loadFromFile(nativePath(longer), true, 0), kLoadOk);
    EXPECT_FALSE(other.readAnalysisCache());

    // A chunk of another version.
    std::string bytes = readFileBytes(cache);
    bytes.replace(4, 4, le32(273));
    writeFileBytes(cache, bytes);
    // tone.wav still lies 10 seconds ahead, and writing the cache has reset its time, so it is
    // moved by 20.
    shiftTime(cache, 20);
    Sample versioned;
    ASSERT_EQ(versioned.loadFromFile(nativePath(file), true, 0), kLoadOk);
    EXPECT_FALSE(versioned.readAnalysisCache());
}

TEST_F(SampleAnalysisTest, AnalysisCacheCountsFramesOfTheFile)
{
    // A cached marker at 1000 file frames is at 500 in data loaded at half
    // the rate.
    const std::string file = dir.file("half.wav");
    writeFileBytes(file, wavFile({1, 16, 88200}, pcmLE(std::vector<int32_t>(4000, 0), 16)));
    SliceMarkerList list;
    ASSERT_TRUE(list.resize(3, 4000));
    list.setPosition(1, 1000);
    list.setPosition(2, 4000);
    const std::vector<uint8_t> chunk = list.toChunk();
    writeFileBytes(dir.file("half.qac"), std::string(chunk.begin(), chunk.end()));
    shiftTime(dir.file("half.qac"), 5);
    Sample sample;
    // Set before the load, which resamples 88200 Hz to half as many frames, 2000. The ratio of 2
    // then divides file positions: 1000 becomes 500.
    sample.targetRate = 44100;
    ASSERT_EQ(sample.loadFromFile(nativePath(file), true, 0), kLoadOk);
    ASSERT_DOUBLE_EQ(sample.loadRatio, 2.0);
    ASSERT_TRUE(sample.readAnalysisCache());
    EXPECT_EQ(sample.periodSlices.position(1), 500);
    EXPECT_EQ(sample.periodSlices.length(), sample.frameCount);

    // Written back, it holds file frames again.
    sample.writeAnalysisCache();
    SliceMarkerList back;
    const std::string bytes = readFileBytes(dir.file("half.qac"));
    ASSERT_EQ(back.readChunk(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), SliceMarkerList::kReadOk);
    // Writing multiplies by the ratio again: 500 * 2 is 1000, and the length of 2000 becomes 4000.
    EXPECT_EQ(back.position(1), 1000);
    EXPECT_EQ(back.length(), 4000);
}

std::string rexChunk(const std::vector<uint32_t>& thirds, size_t bodyBytes = 0)
{
    // The records start at offset 1020, each three big-endian words, and byte 11 holds their
    // number.
    std::string body = "REX " + std::string(1016, '\0');
    body[11] = static_cast<char>(thirds.size());
    for (size_t k = 0; k < thirds.size(); ++k)
        body += be32(static_cast<uint32_t>(10 + k)) + be32(static_cast<uint32_t>(20 + k)) + be32(thirds[k]);
    // Cuts the body short; 0 leaves it whole. 1020 + 12 + 6 keeps the first record and half of the
    // second.
    if (bodyBytes)
        body.resize(bodyBytes);
    return iffChunk("APPL", body);
}

TEST_F(SampleAnalysisTest, RexSliceInformationFromAiff)
{
    Sample sample;
    // The sample is never loaded here; its frame count is set by hand because it closes the list
    // of positions.
    sample.frameCount = 3000;
    const std::string comm = iffChunk("COMM", commBody(1, 3000, 16, 44100));
    const std::string ssnd = iffChunk("SSND", ssndBody(std::string(6000, '\0')));
    const struct {
        const char* what;
        std::string file;
        int result;
        // Every accepted row starts at 0 and ends at 3000, the frame count, whatever the records
        // say.
        std::vector<int32_t> positions;
    } cases[] = {
        {"ends at the frame count", iffForm("AIFF", comm + rexChunk({1000, 2000, 0}) + ssnd), 0, {0, 1000, 3000}},
        {"closed by an item", iffForm("AIFF", comm + rexChunk({1000, 2000}) + ssnd), 0, {0, 1000, 3000}},
        {"past the end", iffForm("AIFF", comm + rexChunk({1000, 5000, 6000}) + ssnd), 0, {0, 1000, 3000}},
        {"record cut by the chunk end", iffForm("AIFF", comm + rexChunk({1000, 2000}, 1020 + 12 + 6) + ssnd), 0,
         {0, 3000}},
        {"running backwards", iffForm("AIFF", comm + rexChunk({2000, 1000, 0}) + ssnd), 0, {0, 2000, 3000}},
        {"a negative position", iffForm("AIFF", comm + rexChunk({0xFFFFFF00u, 1000}) + ssnd), 0, {0, 3000}},
        {"no REX chunk", iffForm("AIFF", comm + ssnd), -1, {}},
        {"not AIFF", wavFile({1, 16, 44100}, std::string(100, '\0')), -1, {}},
    };
    for (const auto& c : cases) {
        writeFileBytes(dir.file("r.aif"), c.file);
        std::vector<RexSliceItem> items;
        EXPECT_EQ(readRexInfoFromAiff(sample, items, nativePath(dir.file("r.aif"))), c.result) << c.what;
        std::vector<int32_t> positions;
        for (const RexSliceItem& item : items)
            positions.push_back(item.position);
        EXPECT_EQ(positions, c.positions) << c.what;
        if (c.result == 0 && items.size() > 1) {
            EXPECT_EQ(items[0].first, 10) << c.what;
            EXPECT_EQ(items[0].second, 20) << c.what;
        }
    }
    std::vector<RexSliceItem> none;
    EXPECT_EQ(readRexInfoFromAiff(sample, none, nativePath(dir.file("missing.aif"))), -1);
}

} // namespace
