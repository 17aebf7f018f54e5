/*
 * Runs the whole Giga import on small collections written to a temporary folder and checks the
 * resulting groups, zones, files and status codes. A test describes its collection with
 * singleRegion() and plainRegion(); GigaFixture writes it to disk, builds the locations and calls
 * importGiga for slot 2 of a Multi. Samples come from GigaLoader, which invents them by wave name,
 * so the audio in the file is not used. Later tests turn on streaming or pass a destination
 * folder, which makes the import write WAV files and patches as well. Feature flags must allow
 * Giga import; the fixture sets them.
 */
#include "Engine/Import/Giga/GigaImport.h"

#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Giga/GigaDimensionMapping.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "support/DlsWriter.h"
#include "support/FakeSampleMemory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

// The fixture passes this flag because the edition's own flags leave the import off, as the first
// test shows.
constexpr uint32_t kGigaOn = kFeatureGigaImport;

// Gives each Giga wave location a sample named after the wave; names in
// `results` answer that result instead.
class GigaLoader : public ZoneSampleLoader {
public:
    // Returns 0 with a sample placed in the zone, or a scripted result with the zone left
    // untouched. The tests use 2 for a skipped sample and kLoadAborted for a stop of the whole
    // import.
    int loadZoneSample(Zone& zone, const LocationPath& location) override
    {
        const int last = location.elementCount() - 1;
        // The last element of the location is the wave name; a location without elements counts as
        // an empty name.
        const std::string name = last >= 0 ? location.element(last).name.c_str() : "";
        // Recorded before the scripted results are looked at, so failed requests are counted too.
        names.push_back(name);
        auto result = results.find(name);
        if (result != results.end())
            return result->second;
        // The first request for a name creates the entry and later ones reuse it. Zones of the
        // same wave therefore share one Sample object, which the merging of neighbouring zones
        // needs.
        std::unique_ptr<Sample>& s = samples[name];
        if (!s) {
            s = std::make_unique<Sample>();
            // Audio data is allocated just for tests that write WAV files; the others need no more
            // than the header values.
            if (withData)
                s->allocateData(1, 16, 44100.0f, frames);
            // Set even without data, because loops are checked against the frame count.
            s->frameCount = frames;
            s->sampleRate = 44100;
            s->path = location;
        }
        // The zone gets a plain pointer while the loader keeps ownership, so the loader has to
        // live longer than the zones.
        zone.sample = s.get();
        return 0;
    }

    std::map<std::string, std::unique_ptr<Sample>> samples;
    std::map<std::string, int> results;
    std::vector<std::string> names;
    int32_t frames = 10000;
    bool withData = false;
};

GigaTestDimensionRegion plainRegion(uint32_t wave, uint32_t velocityLimit = 0)
{
    GigaTestDimensionRegion d;
    d.wave = wave;
    // The 32-bit value at offset 124 is the upper velocity limit of this dimension region.
    d.articulation.set32(124, velocityLimit);
    d.articulation.set8(134, 100); // no velocity-to-cutoff modulator
    return d;
}

GigaTestFile singleRegion(std::vector<GigaTestDimension> dimensions, std::vector<GigaTestDimensionRegion> regions,
                          int waves = 4, uint16_t channels = 1)
{
    GigaTestFile f;
    GigaTestInstrument ins;
    // The keys 24..35 are the switch keys for keyboard dimensions and lie below the region's own
    // range of 48..60, so the tests can tell the two apart.
    ins.name = "Program";
    ins.dimensionKeyLow = 24;
    ins.dimensionKeyHigh = 35;
    GigaTestRegion r;
    r.keyLow = 48;
    r.keyHigh = 60;
    r.dimensions = std::move(dimensions);
    r.dimensionRegions = std::move(regions);
    ins.regions = {r};
    f.instruments = {ins};
    for (int w = 0; w < waves; ++w)
        f.waves.push_back({"wave" + std::to_string(w), channels, 44100, std::string(400, '\0'), false});
    return f;
}

// A collection on disk with all that an import of it needs. Members are destroyed in reverse
// order, so multi goes before the loader whose samples its zones use. The context refers to multi,
// pool, loader and reader and has to be declared after them.
struct GigaFixture {
    FakeSampleMemoryScope memory;
    TempDir dir;
    GigaLoader loader; // outlives the instruments whose zones hold its samples
    SamplePool pool;   // for the WAV files of conversions
    DlsReader reader;
    Multi multi;
    GigaImportContext context{multi, 2, &pool, loader, reader};
    LocationPath container;

    explicit GigaFixture(const GigaTestFile& f, const char* name = "lib.gig")
    {
        const std::string path = dir.file(name);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anything reads it.
        std::ofstream(path, std::ios::binary) << gigaFile(f);
        container.parseNative(path.c_str(), kStyleNative);
        context.editionFlags = kGigaOn;
    }
    LocationPath program(const char* name, int index) const
    {
        LocationPath p;
        // A program is named by its name and the last index, with -1 for the wave index; a wave
        // location does the opposite. EXPECT is used because ASSERT cannot return from a function
        // that has a result.
        EXPECT_TRUE(p.makeGigaLocation(container, String(), String(name), -1, index));
        return p;
    }
    ImportStatus run(int index = 0) { return importGiga(context, program("Program", index)); }
    // Slot 2 must be filled, so tests check the status of run() before they use this or zone().
    Instrument& instrument() { return *multi.instrument(2); }
    const Zone& zone(int i) { return *instrument().zone(i); }
};

GigaTestDimension dimension(uint8_t kind, uint8_t bits, uint8_t startBit)
{
    GigaTestDimension d;
    d.kind = kind;
    d.bits = bits;
    d.startBit = startBit;
    // Bits of the dimension region index that belong to this dimension: 2 bits from bit 1 give 3
    // << 1 = 6.
    d.mask = static_cast<uint8_t>(((1u << bits) - 1) << startBit);
    return d;
}

} // namespace

TEST(GigaImport, ThisEditionIsGatedOff)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    // Replaces the flag set by the fixture with what this edition really has.
    f.context.editionFlags = kEditionConfig.featureFlags;
    EXPECT_EQ(f.run(), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(2), nullptr);
    EXPECT_FALSE(gigaImportEnabled(kEditionConfig.featureFlags));
}

TEST(GigaImport, LocationsThatNameNoProgram)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    LocationPath sample;
    ASSERT_TRUE(sample.makeGigaLocation(f.container, String("wave0"), String(), 0, -1));
    EXPECT_EQ(importGiga(f.context, sample), ImportStatus::NotFound);
    // A program name without a program index is not enough; the index decides.
    EXPECT_EQ(importGiga(f.context, f.program("Program", -1)), ImportStatus::NotFound);
    EXPECT_EQ(importGiga(f.context, f.program("Program", 7)), ImportStatus::NotFound) << "past the instruments";
    EXPECT_EQ(f.multi.instrument(2), nullptr);
}

TEST(GigaImport, UnreadableContainersFail)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    // Overwrites the collection the fixture wrote with one whose first four bytes are not a RIFF
    // signature.
    std::ofstream(f.dir.file("lib.gig"), std::ios::binary) << "RIFX....";
    f.reader.load(LocationPath()); // forget the cached location
    EXPECT_EQ(f.run(), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(2), nullptr);
}

TEST(GigaImport, RegionWithoutDimensionsGivesOneZone)
{
    GigaTestDimensionRegion d = plainRegion(1);
    d.unityNote = 57;
    // 1200 cents are an octave, which is zoneTune 2.0.
    d.fineTune = 1200;
    // This is 60 * 65536, and the zone comes out at half volume.
    d.attenuation = 3932160;
    d.loop = true;
    d.loopStart = 100;
    d.loopLength = 900;
    d.articulation.set8(109, 63); // pan
    GigaFixture f(singleRegion({}, {d}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    Instrument& ins = f.instrument();
    EXPECT_STREQ(ins.name.c_str(), "Program");
    ASSERT_EQ(ins.numGroups, 1);
    // The space at the end is part of the name; descriptions of dimensions would follow it.
    EXPECT_STREQ(ins.group(0)->name.c_str(), "Giga #1 ");
    ASSERT_EQ(ins.numZones, 1);
    const Zone& z = f.zone(0);
    EXPECT_EQ(z.lowKey, 48);
    EXPECT_EQ(z.highKey, 60);
    EXPECT_EQ(z.lowVelocity, 1) << "0..127 clamped";
    EXPECT_EQ(z.highVelocity, 127);
    EXPECT_EQ(z.rootKey, 57);
    EXPECT_FLOAT_EQ(z.zoneTune, 2.0f);
    EXPECT_FLOAT_EQ(z.zoneVolume, 0.5f);
    // 0.5 is the centre and 63 steps of 1/128 are added: 0.5 + 0.4921875.
    EXPECT_FLOAT_EQ(z.zonePan, 0.9921875f);
    EXPECT_EQ(z.loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(z.loops[0].loopStart, 100);
    EXPECT_EQ(z.loops[0].loopLength, 900);
    EXPECT_FLOAT_EQ(z.loops[0].loopTuning, 1.0f);
    ASSERT_EQ(f.loader.names.size(), 1u);
    EXPECT_EQ(f.loader.names[0], "wave1");
}

TEST(GigaImport, ZoneValueConversions)
{
    const struct {
        int16_t fine;
        int32_t attenuation;
        int8_t pan;
        // Pan runs upwards to 63 and then starts on the other side: 64 is one step below the
        // centre, 0.5 - 1/128, and 127 is 64 steps below, 0.0. The value -128 would fall below the
        // range and ends at 0.0. The smallest attenuation gives silence, although positive
        // attenuations lower the volume and it lies at the other end. A fine tune of -100 cents is
        // 2^(-100 / 1200).
        float tune, volume, zonePan;
    } cases[] = {
        {0, 0, 0, 1.0f, 1.0f, 0.5f},
        {-100, 0, 64, 0.943874f, 1.0f, 0.4921875f},
        {0, INT32_MIN, 127, 1.0f, 0.0f, 0.0f},
        {0, 0, -128, 1.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        GigaTestDimensionRegion d = plainRegion(0);
        d.fineTune = c.fine;
        d.attenuation = c.attenuation;
        d.articulation.set8(109, static_cast<uint8_t>(c.pan));
        GigaFixture f(singleRegion({}, {d}));
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        EXPECT_NEAR(f.zone(0).zoneTune, c.tune, 1e-5) << c.fine;
        EXPECT_NEAR(f.zone(0).zoneVolume, c.volume, 1e-6) << c.attenuation;
        EXPECT_NEAR(f.zone(0).zonePan, c.zonePan, 1e-6) << int(c.pan);
    }
}

TEST(GigaImport, LoopsOutsideTheSampleAreDropped)
{
    const struct {
        uint32_t start, length;
        bool kept;
    } cases[] = {{0, 10000, true}, {9000, 1001, false}, {0xFFFFFF00u, 100, false}, {10, 0, false}};
    for (const auto& c : cases) {
        GigaTestDimensionRegion d = plainRegion(0);
        d.loop = true;
        d.loopStart = c.start;
        d.loopLength = c.length;
        GigaFixture f(singleRegion({}, {d}));
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        EXPECT_EQ(f.zone(0).loops[0].mode == kLoopUntilEnd, c.kept) << c.start << "+" << c.length;
    }
}

TEST(GigaImport, VelocityDimensionSplitsRanges)
{
    const struct {
        uint32_t limits[3];
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {{40, 90, 127}, {{1, 40}, {41, 90}, {91, 127}}},
        {{40, 41, 127}, {{1, 40}, {41, 127}}},
        {{127, 90, 127}, {{1, 127}}},
    };
    for (const auto& c : cases) {
        GigaTestDimension v = dimension(kGigaDimensionVelocity, 2, 0);
        GigaFixture f(singleRegion({v}, {plainRegion(0, c.limits[0]), plainRegion(1, c.limits[1]),
                                     plainRegion(2, c.limits[2])}));
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        ASSERT_EQ(f.instrument().numZones, static_cast<int>(c.ranges.size())) << c.limits[1];
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(f.zone(static_cast<int>(i)).lowVelocity, c.ranges[i].first) << i;
            EXPECT_EQ(f.zone(static_cast<int>(i)).highVelocity, c.ranges[i].second) << i;
        }
    }
    // Velocity is not a dimension of our own: its groups are kept apart.
    GigaTestDimension v = dimension(kGigaDimensionVelocity, 2, 0);
    GigaFixture f(singleRegion({v}, {plainRegion(0, 40), plainRegion(1, 90), plainRegion(2, 127)}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numGroups, 3);
    EXPECT_EQ(f.instrument().group(0)->importKey, -1);
    // The key is the index of the dimension region. It keeps groups apart whose dimension the
    // import cannot express as a start criterion.
    EXPECT_EQ(f.instrument().group(1)->importKey, 1);
    EXPECT_STREQ(f.instrument().group(1)->name.c_str(), "Giga #2 unsupported dimension");
}

TEST(GigaImport, StereoPairsShareTheirRange)
{
    GigaTestDimension channel = dimension(kGigaDimensionSampleChannel, 1, 0);
    // The channel uses bit 0 and velocity bit 1, so regions 0 and 1 are the two channels of the
    // lower range and 2 and 3 those of the upper one.
    GigaTestDimension v = dimension(kGigaDimensionVelocity, 1, 1);
    GigaFixture f(singleRegion({channel, v}, {plainRegion(0, 60), plainRegion(1, 60), plainRegion(2, 127),
                                          plainRegion(3, 127)},
                           4, 2));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numZones, 4);
    // The second channel must not be taken for the next velocity range; the lower bound moves on
    // to 61 after the pair, not inside it.
    EXPECT_EQ(f.zone(1).lowVelocity, f.zone(0).lowVelocity);
    EXPECT_EQ(f.zone(1).highVelocity, 60);
    EXPECT_EQ(f.zone(3).lowVelocity, 61);
    EXPECT_EQ(f.zone(3).group->importKey, 2) << "the pair's even index";
}

TEST(GigaImport, KeySwitchAndControllerDimensionsBecomeStartCriteria)
{
    // Bit 0 of the region index picks the key half and bits 1 and 2 the controller quarter, which
    // makes 2 * 4 = 8 groups.
    GigaTestDimension keys = dimension(kGigaDimensionKeyboard, 1, 0);
    GigaTestDimension cc = dimension(1, 2, 1);
    std::vector<GigaTestDimensionRegion> regions;
    for (uint32_t i = 0; i < 8; ++i)
        regions.push_back(plainRegion(i % 4));
    GigaFixture f(singleRegion({keys, cc}, regions));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    Instrument& ins = f.instrument();
    ASSERT_EQ(ins.numGroups, 8);
    const struct {
        int group, keyMin, keyMax, ccMin, ccMax;
    } cases[] = {{0, 24, 29, 0, 31}, {1, 30, 35, 0, 31}, {2, 24, 29, 32, 63}, {7, 30, 35, 96, 127}};
    for (const auto& c : cases) {
        const Group& g = *ins.group(c.group);
        EXPECT_EQ(g.startCriteria[0].mode, kStartOnKey) << c.group;
        EXPECT_EQ(g.startCriteria[0].key_min, c.keyMin) << c.group;
        EXPECT_EQ(g.startCriteria[0].key_max, c.keyMax) << c.group;
        EXPECT_EQ(g.startCriteria[1].mode, kStartOnController) << c.group;
        // Here the dimension kind doubles as the controller number, so kind 1 becomes CC 1.
        EXPECT_EQ(g.startCriteria[1].controller, 1) << c.group;
        EXPECT_EQ(g.startCriteria[1].cc_min, c.ccMin) << c.group;
        EXPECT_EQ(g.startCriteria[1].cc_max, c.ccMax) << c.group;
    }
    EXPECT_STREQ(ins.group(0)->name.c_str(), "Giga #1 (key, CC#1)");
}

TEST(GigaImport, GroupsOnDifferentControllersStayApart)
{
    // Two regions, each with one controller dimension of equal ranges.
    GigaTestFile file = singleRegion({dimension(1, 1, 0)}, {plainRegion(0), plainRegion(1)});
    GigaTestRegion second = file.instruments[0].regions[0];
    // The controller ranges of both regions stay the same, so the number of the controller is the
    // one thing that separates their groups.
    second.dimensions[0].kind = 11;
    // Different waves keep the zones from being merged when the groups are shared.
    second.dimensionRegions[0].wave = 2;
    second.dimensionRegions[1].wave = 3;
    file.instruments[0].regions.push_back(second);
    {
        GigaFixture f(file);
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        EXPECT_EQ(f.instrument().numGroups, 4);
    }
    // The same controller again shares the groups.
    file.instruments[0].regions[1].dimensions[0].kind = 1;
    GigaFixture same(file, "same.gig");
    ASSERT_EQ(same.run(), ImportStatus::Imported);
    // Both regions put their zones into the same two groups, giving 2 * 2 = 4 zones.
    EXPECT_EQ(same.instrument().numGroups, 2);
    EXPECT_EQ(same.instrument().numZones, 4);
}

TEST(GigaImport, LayerCrossfadeTable)
{
    GigaTestDimensionRegion d = plainRegion(0);
    d.articulation.set8(113, 0x81); // velocity controls the attenuation
    // Corners of the fade: rise from 0 to 32, full up to 96, fall to silence at 127.
    const int8_t points[4] = {0, 32, 96, 127};
    std::copy(points, points + 4, d.options);
    GigaTestDimensionRegion flat = plainRegion(1);
    flat.articulation.set8(113, 0x81);
    GigaFixture f(singleRegion({dimension(kGigaDimensionLayer, 1, 0)}, {d, flat}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    // The crossfade takes the first external slot of the group.
    const ExternalModulator& m = f.instrument().group(0)->externalModulators[0];
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.source, kSourceVelocity);
    EXPECT_EQ(m.routes[0].target, kTargetVolume);
    EXPECT_FLOAT_EQ(m.routes[0].intensity, 1.0f);
    ASSERT_TRUE(m.useModTable);
    EXPECT_FLOAT_EQ(m.modTable[0], 0.0f);
    // Halfway up the rise, 16 / 32 = 0.5.
    EXPECT_FLOAT_EQ(m.modTable[16], 0.5f);
    EXPECT_FLOAT_EQ(m.modTable[64], 1.0f);
    EXPECT_FLOAT_EQ(m.modTable[127], 0.0f);
    // Just the four corners are marked as points; values between them, like 64, are filled in.
    for (int p : {0, 32, 96, 127})
        EXPECT_TRUE(m.isPoint(p)) << p;
    EXPECT_FALSE(m.isPoint(64));
    EXPECT_STREQ(f.instrument().group(0)->name.c_str(), "Giga #1 (layer)");

    const ExternalModulator& plain = f.instrument().group(1)->externalModulators[0];
    EXPECT_EQ(plain.source, kSourceVelocity);
    EXPECT_FALSE(plain.useModTable) << "all points 0: no table";
}

TEST(GigaImport, CrossfadePointsOutsideTheTableAreClamped)
{
    GigaTestDimensionRegion d = plainRegion(0);
    d.articulation.set8(113, 0x03); // controller 1
    // Two points are negative and the order is not ascending. Used directly as table indexes, -20
    // and -5 would lie before its start.
    const int8_t points[4] = {-20, 10, -5, 100};
    std::copy(points, points + 4, d.options);
    GigaFixture f(singleRegion({dimension(kGigaDimensionLayer, 1, 0)}, {d}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    const ExternalModulator& m = f.instrument().group(0)->externalModulators[0];
    EXPECT_EQ(m.source, kSourceMidiCC);
    EXPECT_EQ(m.ccNumber, 1);
    EXPECT_TRUE(m.useModTable);
}

TEST(GigaImport, ReleaseTriggerDimension)
{
    GigaTestDimensionRegion normal = plainRegion(0);
    GigaTestDimensionRegion release = plainRegion(1);
    // Decay 3 belongs to the counter 2423 in the table of gigaReleaseTriggerCounter.
    release.articulation.set8(128, 3);
    GigaFixture f(singleRegion({dimension(kGigaDimensionReleaseTrigger, 1, 0)}, {normal, release}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numGroups, 2);
    const Group& g = *f.instrument().group(1);
    EXPECT_EQ(g.releaseTrigger, 1);
    EXPECT_EQ(g.rlsTrigCounter, 2423);
    EXPECT_STREQ(g.name.c_str(), "Giga #2 (rls.trig. )");
    bool counterRoute = false;
    // The position of the counter modulator depends on what else the group got, so the slots are
    // searched.
    for (const ExternalModulator& m : g.externalModulators)
        counterRoute |= m.enabled && m.source == kSourceRlsTrigCounter && m.routes[0].target == kTargetVolume;
    EXPECT_TRUE(counterRoute);
}

TEST(GigaImport, HostileDimensionsStayInBounds)
{
    // A 7-bit controller dimension, negative key range, 40 dimension regions.
    GigaTestDimension wide = dimension(1, 7, 0);
    // Both masks claim all eight index bits, so they overlap and do not match the bit counts of
    // their dimensions.
    wide.mask = 0xFF;
    GigaTestDimension keys = dimension(kGigaDimensionKeyboard, 5, 0);
    keys.mask = 0xFF;
    std::vector<GigaTestDimensionRegion> regions;
    for (uint32_t i = 0; i < 40; ++i)
        regions.push_back(plainRegion(i % 6 == 5 ? 999u : i % 4, i % 3 == 0 ? 0 : 200));
    GigaTestFile file = singleRegion({wide, keys}, regions);
    file.instruments[0].dimensionKeyLow = 127;
    // The upper switch key lies below the lower one, so the width of the range is negative. The
    // key limits of the start criteria still have to stay within 0..127.
    file.instruments[0].dimensionKeyHigh = -100;
    GigaFixture f(file);
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    for (int g = 0; g < f.instrument().numGroups; ++g) {
        const StartCriteria& c = f.instrument().group(g)->startCriteria[0];
        EXPECT_GE(c.key_min, 0);
        EXPECT_LE(c.key_max, 127);
    }
}

TEST(GigaImport, SkippedAndAbortedSamples)
{
    {
        GigaFixture f(singleRegion({dimension(kGigaDimensionVelocity, 1, 0)}, {plainRegion(0, 60), plainRegion(1, 127)}));
        // A skipped sample costs its zone and the import goes on.
        f.loader.results["wave0"] = 2;
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        EXPECT_EQ(f.instrument().numZones, 1);
        EXPECT_EQ(f.instrument().numGroups, 2) << "the group stays without its zone";
    }
    {
        GigaFixture f(singleRegion({dimension(kGigaDimensionVelocity, 1, 0)}, {plainRegion(0, 60), plainRegion(1, 127)}));
        f.loader.results["wave0"] = PatchSampleLoader::kLoadAborted;
        EXPECT_EQ(f.run(), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
        // The import stops at the first aborted sample; wave1 is not requested any more.
        EXPECT_EQ(f.loader.names.size(), 1u);
    }
    {
        GigaFixture f(singleRegion({}, {plainRegion(0)}));
        int suspends = 0;
        f.context.suspend = [&] {
            // Counts how often the import takes the edit lock. Returning true grants it.
            ++suspends;
            return true;
        };
        f.context.resume = [] {};
        // Returning false from the progress callback cancels the import.
        f.context.progress = [](double, const std::string&) { return false; };
        EXPECT_EQ(f.run(), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
        EXPECT_EQ(suspends, 1) << "the slot is cleared under the edit lock";
    }
}

TEST(GigaImport, ProgramWithoutUsableWavesGetsTheEmptyGroup)
{
    // The file has four waves, so number 77 leads nowhere and no zone can be made.
    GigaFixture f(singleRegion({}, {plainRegion(77)}));
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numGroups, 1);
    EXPECT_STREQ(f.instrument().group(0)->name.c_str(), kGigaEmptyGroupName);
    EXPECT_EQ(f.instrument().numZones, 0);
}

TEST(GigaImport, RegionsOfOneSampleWithTouchingKeysMerge)
{
    GigaTestFile file = singleRegion({}, {plainRegion(0)});
    file.instruments[0].regions.push_back(file.instruments[0].regions[0]);
    // One above the upper key 60 of the first region, so the ranges touch without overlapping.
    // Both regions use wave0 and get the same Sample object from the loader.
    file.instruments[0].regions[1].keyLow = 61;
    file.instruments[0].regions[1].keyHigh = 72;
    {
        GigaFixture f(file);
        ASSERT_EQ(f.run(), ImportStatus::Imported);
        ASSERT_EQ(f.instrument().numZones, 1);
        EXPECT_EQ(f.zone(0).lowKey, 48);
        EXPECT_EQ(f.zone(0).highKey, 72);
    }

    file.instruments[0].regions[1].dimensionRegions[0].wave = 1;
    GigaFixture other(file, "other.gig");
    ASSERT_EQ(other.run(), ImportStatus::Imported);
    EXPECT_EQ(other.instrument().numZones, 2) << "another sample does not merge";
}

TEST(GigaImport, WaveFileNames)
{
    std::vector<DlsWave> waves(5);
    // The first three names differ by case alone and would hit the same file where case is
    // ignored. The number in brackets counts the equal names before the wave: "PIANO" has two. A
    // dot would look like an extension and a slash like a folder.
    const char* names[] = {"Piano", "piano", "PIANO", "a.b", "x/y"};
    for (int i = 0; i < 5; ++i)
        waves[static_cast<size_t>(i)].name = String(names[i]);
    EXPECT_EQ(gigaWavFileName(waves, 0), "Piano");
    EXPECT_EQ(gigaWavFileName(waves, 1), "piano(1)");
    EXPECT_EQ(gigaWavFileName(waves, 2), "PIANO(2)");
    EXPECT_EQ(gigaWavFileName(waves, 3), "a_b");
    // An index past the last wave is answered with 0.
    EXPECT_EQ(waveNameIndex(waves, 9), 0);
    EXPECT_EQ(gigaWavFileName(waves, 4).find('/'), std::string::npos);
}

TEST(GigaImport, FolderHintText)
{
    platform::ScriptedUserMessages messages({""});
    showGigaFolderHint();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text,
              "Please select either \n* the <Programs> folder inside a Giga file\n"
              "* a drive or folder containing Giga files (e.g. a CD)");
}

TEST(GigaImport, BatchRefusesAProgramLocationWithTheHint)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    platform::ScriptedUserMessages messages({""});
    const LocationPath destination;
    // Passing a destination selects the batch conversion, which wants a list of programs. A single
    // program is refused, and the user sees the hint once.
    EXPECT_EQ(importGiga(f.context, f.program("Program", 0), &destination), ImportStatus::Failed);
    EXPECT_EQ(messages.shown().size(), 1u);
}

TEST(GigaImport, SingleConversionWritesWavesAndThePatch)
{
    GigaFixture f(singleRegion({dimension(kGigaDimensionVelocity, 1, 0)}, {plainRegion(0, 60), plainRegion(1, 127)}));
    // The conversion writes the waves to disk, so the samples need real data here.
    f.loader.withData = true;
    // With streaming on, the import asks for a target file and converts the collection to WAV
    // files and a patch.
    f.context.streamOnLoad = true;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    const std::string patch = f.dir.file("out/Program.qzi");
    std::filesystem::create_directories(f.dir.file("out"));
    dialogs.answerPath(patch);
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].fileName, "Program");
    // The wave folder stands beside the patch and is named after the collection, lib.gig, not
    // after the program.
    EXPECT_TRUE(std::filesystem::exists(f.dir.file("out/lib Samples/wave0.wav")));
    EXPECT_TRUE(std::filesystem::exists(f.dir.file("out/lib Samples/wave1.wav")));
    EXPECT_TRUE(std::filesystem::exists(patch));
    EXPECT_EQ(f.instrument().group(0)->grain.type, kGrainStreaming);
    // The zone no longer uses the loader's sample but one opened from the written file, as the
    // extension below confirms.
    EXPECT_EQ(f.zone(0).sample->frameCount, 10000) << "reopened from its WAV file";
    EXPECT_STREQ(f.zone(0).sample->path.extension().c_str(), "wav");
    // The sample read from the collection may play in another slot: it
    // keeps its data and its location.
    const Sample& read = *f.loader.samples["wave0"];
    EXPECT_NE(read.format, kSampleNoData);
    EXPECT_EQ(read.path.locationClass(), kClassGiga);
}

TEST(GigaImport, CancelledTargetDialogLeavesTheSlot)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    f.context.streamOnLoad = true;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerCancelled();
    // Cancelling this dialog is reported as Failed, unlike a cancel during loading, which gives
    // Cancelled.
    EXPECT_EQ(f.run(), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(2), nullptr);
}

TEST(GigaImport, BatchConversionWritesEveryProgramAndSharedWavesOnce)
{
    GigaTestFile file = singleRegion({}, {plainRegion(0)});
    // A copy of the first program, so both use wave0 and share its WAV file.
    GigaTestInstrument second = file.instruments[0];
    second.name = "Second";
    file.instruments.push_back(second);
    GigaFixture f(file);
    f.loader.withData = true;
    LocationPath destination;
    const std::string folder = f.dir.file("batch");
    std::filesystem::create_directories(folder);
    destination.parseNative((folder + "/").c_str(), kStyleNative);
    LocationPath all; // the program list of the file
    // With both indexes at -1 the location names neither a wave nor a program. The directory
    // element added next turns it into the list of programs that a batch accepts.
    ASSERT_TRUE(all.makeGigaLocation(f.container, String(), String(), -1, -1));
    all.appendElement(LocationPathElement(kElementDirectory, String("p")));
    ASSERT_EQ(importGiga(f.context, all, &destination), ImportStatus::Imported);
    EXPECT_TRUE(std::filesystem::exists(folder + "/Program.qzi"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Second.qzi"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/lib Samples/wave0.wav"));
    EXPECT_EQ(f.multi.instrument(2), nullptr) << "a batch fills no slot";
}

TEST(GigaImport, PartlyReadCollectionsStillImport)
{
    GigaTestFile file = singleRegion({}, {plainRegion(0)});
    std::string bytes = gigaFile(file);
    bytes += riffChunk("art1", std::string(8, '\0'));
    // Bytes 4..7 hold the RIFF size, which leaves out the 8 bytes of the header. It has to grow
    // with the added chunk, or the chunk would lie outside the RIFF data.
    bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
    GigaFixture f(file);
    // Replaces the file the fixture wrote, before the reader has opened it.
    std::ofstream(f.dir.file("lib.gig"), std::ios::binary) << bytes;
    platform::ScriptedUserMessages messages({""});
    ASSERT_EQ(f.run(), ImportStatus::Imported);
    EXPECT_EQ(messages.shown().size(), 1u) << "the reader told the user";
    EXPECT_EQ(f.instrument().numZones, 1);
}

TEST(GigaImport, UnwritableWaveFailsTheConversionAndKeepsTheData)
{
    GigaFixture f(singleRegion({}, {plainRegion(0)}));
    f.loader.withData = true;
    f.context.streamOnLoad = true;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    std::filesystem::create_directories(f.dir.file("out"));
    // A plain file takes the name of the wave folder, so the folder cannot be created and writing
    // wave0 must fail.
    std::ofstream(f.dir.file("out/lib Samples")) << "a file where the folder should be";
    dialogs.answerPath(f.dir.file("out/Program.qzi"));
    EXPECT_EQ(f.run(), ImportStatus::Failed);
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("out/Program.qzi"))) << "no patch naming missing files";
    // The instrument stays in its slot here although the status is Failed, since loading was
    // already done when the conversion failed.
    ASSERT_EQ(f.instrument().numZones, 1);
    EXPECT_NE(f.zone(0).sample->format, kSampleNoData) << "the sample keeps its data";
}
