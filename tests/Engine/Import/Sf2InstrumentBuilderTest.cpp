/*
 * Checks how the zones of an imported SoundFont 2 preset become the groups and zones of an
 * instrument. For the small cases a bank is written in memory, read back, imported as preset 0 and
 * built with a loader that loads nothing and returns scripted answers, so the tests steer which
 * zones survive. The last case runs the same path on an installed bank with real sample loads
 * through one shared pool. In both, the bank must be read before the preset is imported, and the
 * import result is what the builder consumes.
 */
#include "Engine/Import/Sf2/Sf2InstrumentBuilder.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Samples/MemoryStream.h"

#include "support/FakeSampleMemory.h"
#include "support/NativePath.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Answers every load with the next of its answers (0 when they run out) and
// keeps the names asked for.
class ScriptedLoader : public ZoneSampleLoader {
public:
    std::vector<int> answers;
    std::vector<std::string> asked;
    int loadZoneSample(Zone&, const LocationPath& location) override
    {
        // The last element of a bank location is the sample's name, such as "A". It is noted
        // before the answer is chosen, so refused loads are listed too.
        asked.emplace_back(location.elementName(location.elementCount() - 1).c_str());
        const int answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        return answer;
    }
};

// Runs the whole import in its constructor and keeps what the tests inspect. The memory scope is
// declared first so that it outlives the instrument and the loader, as members are destroyed in
// reverse order.
struct Built {
    FakeSampleMemoryScope memory;
    Sf2Bank bank;
    Instrument instrument;
    ScriptedLoader loader;
    Sf2InstrumentBuilder::Outcome outcome;

    // The zones form the one instrument that the preset's single zone points to (generator 41,
    // index 0). In them, generator 53 picks sample 0 ("A") or 1 ("B").
    Built(const std::vector<Sf2TestZone>& zones, std::vector<int> answers = {})
    {
        const std::string bytes =
            sf2PresetBank({sf2Sample("A", 64), sf2Sample("B", 64)}, {{"Inst", zones}}, {{"Pre", {{{41, 0}}}}});
        MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // A fatal assertion returns from its function and does not compile in a constructor, so
        // after a failed read the import still runs.
        EXPECT_EQ(bank.read(stream), Sf2Bank::Status::ok);
        const Sf2PresetImport::Result result = Sf2PresetImport(bank).importPreset(0);
        // The answers must be in place before build, which asks the loader as it goes.
        loader.answers = std::move(answers);
        outcome = Sf2InstrumentBuilder(bank, nativePath("/banks/gm.sf2"), 44100.0f, 120.0f)
                      .build(result, instrument, loader);
    }
};

} // namespace

TEST(Sf2InstrumentBuilder, ZonesAlikeShareOneGroup)
{
    // The zones differ in key range (43), root key (58) and sample (53), none of which splits a
    // group.
    Built b({{{43, sf2Range(0, 59)}, {53, 0}}, {{43, sf2Range(60, 127)}, {58, 72}, {53, 1}}});
    EXPECT_EQ(b.outcome.zones, 2);
    ASSERT_EQ(b.instrument.numGroups, 1);
    EXPECT_EQ(b.instrument.numZones, 2);
    EXPECT_STREQ(b.instrument.group(0)->name.c_str(), "SF2 imported (Pre)");
    const Zone* high = b.instrument.zone(1);
    EXPECT_EQ(high->lowKey, 60);
    EXPECT_EQ(high->highKey, 127);
    EXPECT_EQ(high->rootKey, 72);
    EXPECT_EQ(b.loader.asked, (std::vector<std::string>{"A", "B"}));
    const Group& g = *b.instrument.group(0);
    EXPECT_EQ(g.internalModulators[0].modulatorType, kModulatorEnvelope);
    EXPECT_EQ(g.internalModulators[0].routes[0].target, kTargetVolume);
    EXPECT_TRUE(g.externalModulators[0].enabled);
    EXPECT_EQ(g.externalModulators[0].source, kSourceVelocity);
    EXPECT_NEAR(g.externalModulators[2].routes[0].intensity, 1.0f / 12, 1e-7);
    EXPECT_FALSE(g.externalModulators[1].enabled);
    EXPECT_EQ(g.filter.type, 0);
}

TEST(Sf2InstrumentBuilder, DifferentSoundMakesAnotherGroup)
{
    // The second zone's attack is -2400 timecents: 2^(-2400/1200) = 0.25 s, expected below as 250
    // ms. Its vibrato depth of 600 cents is half an octave, hence the intensity of 0.5.
    Built b({{{53, 0}}, {{34, -2400}, {8, 9000}, {6, 600}, {53, 1}}});
    ASSERT_EQ(b.instrument.numGroups, 2);
    const Group& g = *b.instrument.group(1);
    EXPECT_NEAR(g.internalModulators[0].envelope.attack, 250.0f, 0.01f);
    EXPECT_EQ(g.internalModulators[6].modulatorType, kModulatorLfo);
    EXPECT_EQ(g.internalModulators[6].lfo.waveform, kWaveTriangle);
    EXPECT_NEAR(g.internalModulators[6].routes[0].intensity, 0.5f, 1e-6);
    EXPECT_EQ(g.filter.type, 3);
    EXPECT_TRUE(g.externalModulators[1].enabled);
}

TEST(Sf2InstrumentBuilder, FailedLoadsDropZonesAndStopEnds)
{
    // The 7 costs the first zone its place, but building goes on and the second zone is kept with
    // answer 0.
    Built dropped({{{53, 0}}, {{53, 1}}}, {7, 0});
    EXPECT_EQ(dropped.outcome.zones, 1);
    EXPECT_EQ(dropped.outcome.skipped, 1);
    EXPECT_EQ(dropped.instrument.numZones, 1);
    EXPECT_FALSE(dropped.outcome.stopped);
    // A stop at the second zone keeps the first, already built one; clearing the instrument is not
    // done by the builder.
    Built stopped({{{53, 0}}, {{53, 1}}}, {0, Sf2InstrumentBuilder::kLoaderStop});
    EXPECT_TRUE(stopped.outcome.stopped);
    EXPECT_EQ(stopped.instrument.numZones, 1);
}

TEST(Sf2InstrumentBuilder, PresetWithoutZonesLeavesOneEmptyGroup)
{
    // A zone with a pan generator but no sample is a global zone, so there is nothing to build,
    // yet the instrument still gets a group whose name marks it as empty.
    Built b({{{17, 100}}});
    ASSERT_EQ(b.instrument.numGroups, 1);
    EXPECT_STREQ(b.instrument.group(0)->name.c_str(), "SF2 imported <empty>");
}

// Debian's small General MIDI bank, every preset built with its samples
// loaded through the pool as a patch load does.
TEST(Sf2InstrumentBuilder, EveryTimGm6mbPresetBuildsWithItsSamples)
{
    const std::string path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed (Debian package timgm6mb-soundfont)";
    // Declared before the pool so that it is destroyed after it.
    FakeSampleMemoryScope memory;
    SamplePool pool;
    const LocationPath location = nativePath(path);
    Sf2Bank bank;
    ASSERT_EQ(bank.open(location), Sf2Bank::Status::ok);
    const Sf2PresetImport importer(bank);
    const Sf2InstrumentBuilder builder(bank, location, 44100.0f, 120.0f);
    int loopedZones = 0;
    for (size_t p = 0; p < bank.presets().size(); ++p) {
        Instrument instrument;
        instrument.samplePool = &pool;
        PatchSampleLoader loader(pool);
        loader.setInteractive(false);
        const Sf2PresetImport::Result result = importer.importPreset(static_cast<int>(p));
        const Sf2InstrumentBuilder::Outcome outcome = builder.build(result, instrument, loader);
        EXPECT_EQ(outcome.skipped, 0) << result.name;
        EXPECT_GT(instrument.numZones, 0) << result.name;
        // Each group needs at least one zone here; the placeholder group of an empty preset would
        // break this with 1 against 0.
        EXPECT_LE(instrument.numGroups, instrument.numZones) << result.name;
        for (int z = 0; z < instrument.numZones; ++z) {
            const Zone* zone = instrument.zone(z);
            // Fatal, because the lines below dereference the sample.
            ASSERT_NE(zone->sample, nullptr) << result.name;
            EXPECT_GT(zone->sample->frameCount, 0) << result.name;
            const LoopRecord& loop = zone->loops[0];
            if (loop.isActive()) {
                ++loopedZones;
                // The loop's end is exclusive, so it may equal the frame count: start 100 and
                // length 200 fit a sample of 300 frames.
                EXPECT_LE(loop.loopStart + loop.loopLength, zone->sample->frameCount) << result.name;
            }
        }
        instrument.clear(false);
    }
    // Without a looped zone in the bank, the bounds check above would never have run.
    EXPECT_GT(loopedZones, 0);
}
