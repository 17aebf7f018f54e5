// A zone's ranges, merge test and slice markers: equal slices, transient
// slices, region bounds and the user's markers.

#include "Engine/Model/Zone.h"
#include "Engine/Samples/SampleEnvelope.h"

#include "ModelTestSupport.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Zones here play WAV files written to a temporary directory and loaded through the pool. The
// sample envelope is cleared on both sides of a test so that nothing it holds carries over to the
// next one.
struct ZoneSlicingTest : InstrumentFixture {
    ZoneSlicingTest() { sampleEnvelope().clear(); }
    ~ZoneSlicingTest() override { sampleEnvelope().clear(); }

    // A zone on a loaded mono sample of the values.
    Zone* zoneOn(const std::vector<int32_t>& values)
    {
        // The counter gives each file its own name, so a second zone in a test gets its own
        // sample.
        const std::string file = dir.file("s" + std::to_string(files++) + ".wav");
        writeFileBytes(file, wavFile({1, 16, 44100}, pcmLE(values, 16)));
        Zone* z = zone(0);
        z->sample = pool.acquire(nativePath(file), false, 0, 0, nullptr, true);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return a zone.
        EXPECT_NE(z->sample, nullptr);
        return z;
    }
    Zone* zoneOfFrames(int32_t frames) { return zoneOn(std::vector<int32_t>(static_cast<size_t>(frames), 0)); }

    static std::vector<int32_t> positions(const Zone& z)
    {
        std::vector<int32_t> p;
        for (int32_t i = 0; i < z.sliceMarkers.count(); ++i)
            p.push_back(z.sliceMarkers.position(i));
        return p;
    }

    // Quiet noise with loud bursts of 200 frames starting at the onsets.
    static std::vector<int32_t> bursts(int32_t frames, const std::vector<int32_t>& onsets)
    {
        std::vector<int32_t> v(static_cast<size_t>(frames));
        uint32_t state = 12345;
        for (int32_t i = 0; i < frames; ++i) {
            // A fixed seed and wrapping 32-bit arithmetic repeat the same noise on each run; the
            // top four bits less 8 give values from -8 to 7.
            state = state * 1664525u + 1013904223u;
            v[static_cast<size_t>(i)] = static_cast<int32_t>(state >> 28) - 8;
        }
        for (int32_t onset : onsets)
            for (int32_t i = onset; i < onset + 200 && i < frames; ++i)
                v[static_cast<size_t>(i)] = (i % 2 ? 20000 : -20000);
        return v;
    }

    RecordingServices services;
    TempDir dir;
    int files = 0;
};

TEST_F(ZoneSlicingTest, RangesAreClampedAndPutInOrder)
{
    // Keys 130 and 12 come back as 12 and 127, limited and put in order. The lowest velocity is 1,
    // so a velocity of 0 is raised, while key 0 stays.
    const struct {
        uint8_t lowKey, highKey, rootKey, lowVelocity, highVelocity;
        uint8_t expect[5];
    } cases[] = {
        {0, 0, 36, 0, 0, {0, 0, 36, 1, 1}},
        {130, 12, 200, 0, 255, {12, 127, 127, 1, 127}},
        {60, 40, 50, 100, 20, {40, 60, 50, 20, 100}},
    };
    for (const auto& c : cases) {
        Zone* z = zone(0, c.lowKey, c.highKey, c.lowVelocity, c.highVelocity);
        z->rootKey = c.rootKey;
        z->clampRanges();
        const uint8_t got[5] = {z->lowKey, z->highKey, z->rootKey, z->lowVelocity, z->highVelocity};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(got[i], c.expect[i]) << int(c.lowKey) << " field " << i;
    }
}

TEST_F(ZoneSlicingTest, ZonesMergeWhenTheirRangesTouchOrOneHoldsTheOther)
{
    Sample* s = addSample(pool, "/a/x.wav");
    // A merge is allowed only where the union is itself a rectangle of keys and velocities. 36-47
    // with 49-59 would take in key 48, which neither zone holds, and the crossing pair would take
    // in corners such as key 30 at velocity 127.
    const struct {
        const char* what;
        ZoneRange a, b;
        bool merges;
        ZoneRange merged;
    } cases[] = {
        {"keys side by side", {36, 47, 1, 127}, {48, 59, 1, 127}, true, {36, 59, 1, 127}},
        {"a key between", {36, 47, 1, 127}, {49, 59, 1, 127}, false, {}},
        {"velocities side by side", {36, 47, 1, 63}, {36, 47, 64, 127}, true, {36, 47, 1, 127}},
        {"one inside the other", {30, 70, 1, 127}, {40, 50, 20, 90}, true, {30, 70, 1, 127}},
        {"crossing both ways", {30, 50, 1, 80}, {40, 70, 20, 127}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zone* a = zone(0, c.a.lowKey, c.a.highKey, c.a.lowVelocity, c.a.highVelocity);
        Zone* b = zone(0, c.b.lowKey, c.b.highKey, c.b.lowVelocity, c.b.highVelocity);
        a->sample = b->sample = s;
        // Volumes may differ by rounding noise: 1e-7 still merges, while 1e-3 below does not,
        // whatever the ranges.
        b->zoneVolume = a->zoneVolume + 1e-7f;
        ZoneRange merged;
        EXPECT_EQ(a->canMergeWith(*b, &merged), c.merges);
        if (c.merges) {
            EXPECT_EQ(merged.lowKey, c.merged.lowKey);
            EXPECT_EQ(merged.highKey, c.merged.highKey);
            EXPECT_EQ(merged.lowVelocity, c.merged.lowVelocity);
            EXPECT_EQ(merged.highVelocity, c.merged.highVelocity);
        }
        b->zoneVolume = a->zoneVolume + 1e-3f;
        EXPECT_FALSE(a->canMergeWith(*b, &merged)) << "levels apart";
        a->sample = b->sample = nullptr;
    }
}

TEST_F(ZoneSlicingTest, EqualSlicesCoverTheRegionAndKeepTheUsersMarkers)
{
    Zone* z = zoneOfFrames(1000);
    z->sampleStart = 100;
    z->sampleEnd = -890; // a region of 10 frames
    ASSERT_TRUE(z->recomputeSlices(4, services));
    // The region runs from 100 to 1000 - 890 = 110. Ten frames over four slices give a
    // whole-number step of 2, and the last slice takes the remainder, 106 to 110.
    EXPECT_EQ(positions(*z), (std::vector<int32_t>{100, 102, 104, 106, 110}));
    EXPECT_EQ(z->sliceMarkers.startMarkerIndex, 0);
    EXPECT_EQ(z->sliceMarkers.endMarkerIndex, 4);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"reslice"}));

    // A marker the user placed stays where it is through re-slicing.
    z->sampleStart = 0;
    z->sampleEnd = 0;
    ASSERT_TRUE(z->recomputeSlices(2, services));
    z->sliceMarkers.setPosition(1, 333);
    // Bit 0 makes the marker the user's; without it the next re-slice would drop 333 along with
    // the old slice markers.
    z->sliceMarkers.setFlags(1, 1);
    ASSERT_TRUE(z->recomputeSlices(4, services));
    EXPECT_EQ(positions(*z), (std::vector<int32_t>{0, 250, 333, 500, 750, 1000}));
    // The kept marker sorts between 250 and 500, so its index moves from 1 to 2 and its flag moves
    // with it.
    EXPECT_EQ(z->sliceMarkers.flags(2) & 1, 1);

    EXPECT_FALSE(z->recomputeSlices(0, services));
    EXPECT_FALSE(zone(0)->recomputeSlices(3, services)) << "no sample";
}

TEST_F(ZoneSlicingTest, RegionBoundsBecomeMarkersFlaggedAsSuch)
{
    Zone* z = zoneOfFrames(1000);
    ASSERT_TRUE(z->recomputeSlices(2, services)); // 0, 500, 1000
    z->sampleStart = 120;
    z->sampleEnd = -100;
    z->markRegionBounds();
    // The end lies at 1000 - 100 = 900. The slice markers stay, so the region's bounds are now
    // found at indices 1 and 3.
    EXPECT_EQ(positions(*z), (std::vector<int32_t>{0, 120, 500, 900, 1000}));
    EXPECT_EQ(z->sliceMarkers.startMarkerIndex, 1);
    EXPECT_EQ(z->sliceMarkers.endMarkerIndex, 3);
    EXPECT_EQ(z->sliceMarkers.flags(1), SliceMarkerList::kRegionBoundFlag);
    // Moving the start drops the old bound marker.
    z->sampleStart = 200;
    z->markRegionBounds();
    // Only the flagged marker at 120 goes; 0, 500 and 1000 are slice markers, and the end is
    // unchanged at 900.
    EXPECT_EQ(positions(*z), (std::vector<int32_t>{0, 200, 500, 900, 1000}));
}

TEST_F(ZoneSlicingTest, TransientsBecomeMarkersWithAHoldOff)
{
    // Bursts at 2000 and 2300 (one marker: the second lies in the hold-off),
    // at 5000, and one within the first 240 frames that makes no marker.
    Zone* z = zoneOn(bursts(12000, {100, 2000, 2300, 5000}));
    const int32_t made = z->recomputeSampleRegion(0.5f, services);
    const std::vector<int32_t> p = positions(*z);
    // The count includes the region's two ends: 0, the bursts near 2000 and 5000, and 12000.
    ASSERT_EQ(made, 4) << testing::PrintToString(p);
    EXPECT_EQ(p.front(), 0);
    EXPECT_NEAR(p[1], 2000, 260);
    EXPECT_NEAR(p[2], 5000, 260);
    EXPECT_EQ(p.back(), 12000);
    EXPECT_FLOAT_EQ(z->slicerSens, 0.5f);
}

TEST_F(ZoneSlicingTest, ARegionThatStartsLateStillFindsItsTransients)
{
    Zone* z = zoneOn(bursts(20000, {3000, 9000, 15000}));
    z->sampleStart = 6000;
    // Markers are frames of the whole sample, not of the region; the burst at 3000 lies before the
    // start and gives none.
    const std::vector<int32_t> expected{6000, 9000, 15000, 20000};
    ASSERT_EQ(z->recomputeSampleRegion(0.5f, services), 4);
    const std::vector<int32_t> p = positions(*z);
    ASSERT_EQ(p.size(), expected.size());
    for (size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR(p[i], expected[i], 260) << i;
    EXPECT_EQ(z->sliceMarkers.startMarkerIndex, 0);
}

TEST_F(ZoneSlicingTest, TheTransientScanStopsAtItsMarkerLimit)
{
    std::vector<int32_t> onsets;
    for (int32_t at = 1000; at < 400000; at += 1000)
        onsets.push_back(at);
    Zone* z = zoneOn(bursts(400000, onsets));
    const int32_t made = z->recomputeSampleRegion(1.0f, services);
    // The closing marker is added on top of the limit once the scan has stopped, hence the one
    // extra.
    EXPECT_EQ(made, Zone::kMaxTransientMarkers + 1);
    EXPECT_EQ(positions(*z).back(), 400000) << "the region's end stays a marker";
}

} // namespace
