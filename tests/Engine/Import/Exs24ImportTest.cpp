/*
 * Checks how a parsed EXS24 file becomes an instrument in a slot of a Multi. Exs24Fixture::run
 * writes a test instrument to bytes, parses them and hands the result to importExs, while a fake
 * loader stands in for sample files with a name and a length in frames. The tests then read the
 * zones, groups and voice groups from slot 3. Expected numbers are worked out from pianoLike, so
 * the two must change together. The slot's fate is checked too: an import that is stopped empties
 * it, and a file that cannot be read leaves it as it was.
 */
#include "Engine/Import/Exs24/Exs24Import.h"

#include "Engine/Import/Exs24/Exs24Parameters.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "support/Exs24Writer.h"
#include "support/FakeSampleMemory.h"
#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>

namespace {

struct Exs24Fixture {
    // Members are destroyed in reverse order, so standing first keeps the sample memory alive
    // until the Multi and the loader are gone.
    FakeSampleMemoryScope memory;
    Multi multi;
    FakeLoader loader;
    // Holds on to multi and loader, which therefore have to be declared above it. The 3 is the
    // slot that instrument() reads.
    ExsImportContext context{multi, 3, nullptr, loader};

    // Parses and imports in one step. A parse failure is returned before importExs is called, so
    // the context and its slot stay untouched.
    ImportStatus run(const Exs24TestInstrument& ins)
    {
        const std::vector<uint8_t> bytes = exs24File(ins);
        Exs24File file;
        // The cast below relies on both enums using the same numbers for the same failure:
        // WrongKind has to come out as Refused.
        const Exs24Status read = file.parse(bytes.data(), bytes.size());
        if (read != Exs24Status::Ok)
            return static_cast<ImportStatus>(read);
        return importExs(context, file, LocationPath());
    }
    // Dereferences the slot without a check, so use it only where an instrument is known to be
    // there, not after a cancelled run.
    Instrument& instrument() { return *multi.instrument(3); }
};

// Two zones split the keyboard at key 60 and differ only in keys and sample, so that they can
// share one group. Tests edit the returned copy before they run it.
Exs24TestInstrument pianoLike(bool big)
{
    Exs24TestInstrument ins;
    ins.bigEndian = big;
    ins.name = "Piano";
    Exs24TestZone a;
    a.rootKey = 48;
    a.keyLow = 0;
    a.keyHigh = 59;
    a.volume = -6;
    a.pan = 50;
    a.coarseTune = 1;
    a.fineTune = 50;
    // With this flag the zone's own range of 1 to 127 applies; without it the group's 10 to 100
    // does, as the edge cases check.
    a.options = kExsOwnVelocityRange;
    a.velocityLow = 1;
    a.velocityHigh = 127;
    a.loopOptions = 1;
    a.loopStart = 1000;
    a.loopEnd = 9000;
    a.loopCrossfade = 10;
    a.sampleIndex = 0;
    a.groupIndex = 0;
    Exs24TestZone b = a;
    b.keyLow = 60;
    b.keyHigh = 127;
    b.sampleIndex = 1;
    ins.zones = {a, b};
    ins.groups = {{-6, -80, 8, 10, 100}};
    // Both folders name the same place, once with colons and once with backslashes, so one
    // expected location serves both byte orders.
    ins.samples = {{"c3.wav", 44100, big ? "HD:Piano:Samples:" : "C:\\Piano\\Samples\\"},
                   {"c4.wav", 44100, big ? "HD:Piano:Samples:" : "C:\\Piano\\Samples\\"}};
    return ins;
}

class Exs24ImportOrder : public testing::TestWithParam<bool> {};

TEST_P(Exs24ImportOrder, BuildsZonesInOneSharedGroup)
{
    Exs24Fixture f;
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    ASSERT_EQ(f.run(pianoLike(GetParam())), ImportStatus::Imported);

    Instrument& ins = f.instrument();
    EXPECT_STREQ(ins.name.c_str(), "Piano");
    ASSERT_EQ(ins.numGroups, 1) << "equal settings share one group";
    EXPECT_STREQ(ins.group(0)->name.c_str(), "EXS imported #1");
    ASSERT_EQ(ins.numZones, 2);
    const Zone& z = *ins.zone(0);
    EXPECT_EQ(z.rootKey, 48);
    EXPECT_EQ(z.highKey, 59);
    EXPECT_EQ(ins.zone(1)->lowKey, 60);
    // Zone and group volumes add up: -6 + -6 = -12, and 2^(-12/6) = 0.25.
    EXPECT_NEAR(z.zoneVolume, std::exp2(-12.0 / 6), 1e-6);
    // The pans add up as well: 50 + -80 = -30, which lands at 0.35 where 0.5 is the centre.
    EXPECT_NEAR(z.zonePan, -30 * 0.005 + 0.5, 1e-6);
    // One semitone and 50 cents are 1/12 + 50/1200 = 0.125 octave, a ratio of about 1.09.
    EXPECT_NEAR(z.zoneTune, std::exp2(1.0 / 12 + 50.0 / 1200), 1e-6);
    EXPECT_EQ(z.loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(z.loops[0].loopStart, 1000);
    // The file gives the loop's end but the zone keeps its length: 9000 - 1000 = 8000.
    EXPECT_EQ(z.loops[0].loopLength, 8000);
    // A crossfade of 10 milliseconds at 44100 frames a second is 441 frames.
    EXPECT_EQ(z.loops[0].xfadeLength, 441);

    const int vg = ins.group(0)->voiceGroup;
    // Fatal, because vg is used as an index on the next line.
    ASSERT_GE(vg, 1);
    EXPECT_EQ(ins.voiceGroups[vg].maxNumVoices, 8);
    EXPECT_STREQ(ins.voiceGroups[vg].name.c_str(), ("EXS imported #" + std::to_string(vg)).c_str());

    ASSERT_EQ(f.loader.locations.size(), 2u);
    EXPECT_EQ(f.loader.locations[0].find("Piano/Samples/c3.wav") != std::string::npos, true)
        << f.loader.locations[0];
    // Every sample the zones name is told before the first is loaded, so a
    // file found for one goes where it fits whatever the zones' order.
    EXPECT_EQ(f.loader.expectedBeforeLoads, f.loader.locations);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Exs24ImportOrder, testing::Bool(),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST(Exs24Import, SeparatorsFollowTheByteOrder)
{
    // Three folders and the file name make four elements on a big-endian file; the colon at the
    // end adds no empty one.
    ExsSampleRecord s{"a.wav", 44100, "Disk:Folder:Sub:"};
    const LocationPath big = exsSampleLocation(s, true);
    EXPECT_EQ(big.elementCount(), 4) << big.toText(kStyleSlash).c_str();
    EXPECT_STREQ(big.elementName(2).c_str(), "Sub");
    // On a little-endian file the colons stay inside the name.
    const LocationPath little = exsSampleLocation(s, false);
    EXPECT_STREQ(little.elementName(0).c_str(), "Disk:Folder:Sub:");
    EXPECT_STREQ(little.fileName().elementName(0).c_str(), "a.wav");
}

// A little-endian file's Windows folder starts at the root where Windows
// opens it from there (a drive, a leading backslash); any other folder is
// named from the instrument's folder.
TEST(Exs24Import, WindowsFoldersFromADriveStartAtTheRoot)
{
    // The drive letter is dropped from the path and only makes it absolute. A colon further in, as
    // in "Piano C:", is part of a folder's name and leaves the path relative.
    const struct {
        const char* folder;
        bool absolute;
        const char* text;
    } cases[] = {
        {"C:\\Samples\\", true, "/Samples/a.wav"},
        {"d:\\Piano\\Soft\\", true, "/Piano/Soft/a.wav"},
        {"\\Samples\\", true, "/Samples/a.wav"},
        {"x\\y\\", false, "x/y/a.wav"},
        {"Piano C:\\", false, "Piano C:/a.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const LocationPath location = exsSampleLocation({"a.wav", 44100, c.folder}, false);
        EXPECT_EQ(location.isAbsolute(), c.absolute);
        EXPECT_STREQ(location.toNativeText().c_str(), c.text);
    }
}

TEST(Exs24Import, GroupsDifferInSettingsAndVoiceGroupsAreShared)
{
    Exs24Fixture f;
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    Exs24TestInstrument ins = pianoLike(false);
    // Reverse is a setting of the group, so this flag alone keeps the second zone out of the first
    // zone's group.
    ins.zones[1].options |= kExsReverse;
    // Volume, pan and velocity range differ from the first group record but the polyphony is 8
    // again, which is enough for both groups to use one voice group.
    ins.groups.push_back({0, 0, 8, 0, 127});
    ins.zones[1].groupIndex = 1;
    ASSERT_EQ(f.run(ins), ImportStatus::Imported);
    Instrument& i = f.instrument();
    ASSERT_EQ(i.numGroups, 2);
    EXPECT_STREQ(i.group(1)->name.c_str(), "EXS imported #2");
    EXPECT_EQ(i.group(1)->reverse, 1);
    EXPECT_EQ(i.group(0)->voiceGroup, i.group(1)->voiceGroup);
}

// Two EXS24 groups alike but for their polyphony: the second zone must not
// join the first zone's group, which would hand both zones its voice group.
TEST(Exs24Import, GroupsOfAnotherPolyphonyKeepTheirVoiceGroups)
{
    Exs24Fixture f;
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    Exs24TestInstrument ins = pianoLike(false);
    // The standard lets a vector append a copy of its own element, even when it has to reallocate.
    ins.groups.push_back(ins.groups[0]);
    ins.groups[1].polyphony = 4;
    ins.zones[1].groupIndex = 1;
    ASSERT_EQ(f.run(ins), ImportStatus::Imported);
    Instrument& i = f.instrument();
    ASSERT_EQ(i.numGroups, 2);
    ASSERT_EQ(i.numZones, 2);
    // The zones keep the file's order, so zone 0 must have the voice group with 8 voices and zone
    // 1 the one with 4.
    for (int z = 0; z < 2; ++z) {
        const Zone& zone = *i.zone(z);
        const int vg = zone.group->voiceGroup;
        ASSERT_GE(vg, 1);
        EXPECT_EQ(i.voiceGroups[vg].maxNumVoices, z == 0 ? 8 : 4) << "zone " << z;
    }
}

TEST(Exs24Import, ZoneEdgeCases)
{
    // edit changes the first zone of pianoLike before the import; check looks at the zone that
    // comes out.
    struct Case {
        const char* what;
        void (*edit)(Exs24TestZone&);
        void (*check)(const Zone&);
    };
    // The sample has 20000 frames. An end at 15000 is stored relative to the sample's end, as
    // -5000, and a loop to 50000 does not fit and is turned off, as is one of only four frames. A
    // crossfade of 50 milliseconds would be 2205 frames but may not reach back past the loop start
    // at 100. Volume -128 with the group's -6 stops at the floor of -96. One shot wins although
    // the zone also asks for a loop.
    const Case cases[] = {
        {"one shot", [](Exs24TestZone& z) { z.options |= kExsOneShot; },
         [](const Zone& z) { EXPECT_EQ(z.loops[0].mode, kLoopOneShot); }},
        {"four-frame loop", [](Exs24TestZone& z) { z.loopEnd = z.loopStart + 4; },
         [](const Zone& z) { EXPECT_EQ(z.loops[0].mode, kLoopOff); }},
        {"crossfade longer than the loop start", [](Exs24TestZone& z) { z.loopStart = 100; z.loopCrossfade = 50; },
         [](const Zone& z) { EXPECT_EQ(z.loops[0].xfadeLength, 100); }},
        {"loop past the sample", [](Exs24TestZone& z) { z.loopEnd = 50000; },
         [](const Zone& z) { EXPECT_EQ(z.loops[0].mode, kLoopOff); }},
        {"negative loop", [](Exs24TestZone& z) { z.loopStart = -500; z.loopEnd = 100; },
         [](const Zone& z) { EXPECT_EQ(z.loops[0].mode, kLoopOff); }},
        {"end 0 plays to the end", [](Exs24TestZone& z) { z.sampleEnd = 0; },
         [](const Zone& z) { EXPECT_EQ(z.sampleEnd, 0); }},
        {"end inside the sample", [](Exs24TestZone& z) { z.sampleEnd = 15000; },
         [](const Zone& z) { EXPECT_EQ(z.sampleEnd, -5000); }},
        {"end past the sample", [](Exs24TestZone& z) { z.sampleEnd = 90000; },
         [](const Zone& z) { EXPECT_LE(z.sampleEnd, 0); }},
        {"group velocity range", [](Exs24TestZone& z) { z.options = 0; },
         [](const Zone& z) { EXPECT_EQ(z.lowVelocity, 10); EXPECT_EQ(z.highVelocity, 100); }},
        {"volume floor", [](Exs24TestZone& z) { z.volume = -128; },
         [](const Zone& z) { EXPECT_NEAR(z.zoneVolume, std::exp2(-96.0 / 6), 1e-9); }},
        {"keys clamped", [](Exs24TestZone& z) { z.keyHigh = 200; },
         [](const Zone& z) { EXPECT_EQ(z.highKey, 127); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exs24Fixture f;
        f.loader.add("c3.wav", 20000);
        Exs24TestInstrument ins = pianoLike(false);
        // Only the zone that plays c3.wav is left, the one sample this loader has.
        ins.zones.resize(1);
        c.edit(ins.zones[0]);
        ASSERT_EQ(f.run(ins), ImportStatus::Imported);
        ASSERT_EQ(f.instrument().numZones, 1);
        c.check(*f.instrument().zone(0));
    }
}

// Frames are milliseconds times rate over 1000, so 10 at 48000 gives 480. A rate of zero and a
// negative time both have to give no crossfade.
TEST(Exs24Import, CrossfadeUsesTheSampleRateAndSurvivesZero)
{
    EXPECT_EQ(exsCrossfadeFrames(10, 44100), 441);
    EXPECT_EQ(exsCrossfadeFrames(10, 48000), 480);
    EXPECT_EQ(exsCrossfadeFrames(10, 0), 0);
    EXPECT_EQ(exsCrossfadeFrames(0, 44100), 0);
    EXPECT_EQ(exsCrossfadeFrames(-5, 44100), 0);
}

TEST(Exs24Import, BadIndicesMissingSamplesAndEmptyFiles)
{
    {
        Exs24Fixture f;
        // c3.wav is deliberately not added, so zone 0 loses its sample while the import carries
        // on.
        f.loader.add("c4.wav", 20000);
        Exs24TestInstrument ins = pianoLike(false);
        // The third zone copies the first and gets its bad sample index on the next line, so only
        // zone 1 can come through.
        ins.zones.push_back(ins.zones[0]);
        ins.zones[2].sampleIndex = 7; // past the samples: skipped
        ins.zones[1].groupIndex = 99; // past the groups: parameters alone
        ASSERT_EQ(f.run(ins), ImportStatus::Imported);
        Instrument& i = f.instrument();
        EXPECT_EQ(i.numZones, 1) << "c3.wav is missing, index 7 is skipped";
        // The missing sample's group stays with the voice group of its group
        // record; the next zone, which has no group record, is not held to it.
        ASSERT_EQ(i.numGroups, 2) << "the missing sample's group stays";
        EXPECT_EQ(i.group(0)->numZones, 0);
        EXPECT_NE(i.group(0)->voiceGroup, i.group(1)->voiceGroup);
    }
    Exs24Fixture empty;
    Exs24TestInstrument none;
    // No zone uses this sample. An instrument without zones still has to end up with one group.
    none.samples = {{"x.wav", 44100, ""}};
    ASSERT_EQ(empty.run(none), ImportStatus::Imported);
    ASSERT_EQ(empty.instrument().numGroups, 1);
    EXPECT_STREQ(empty.instrument().group(0)->name.c_str(), "EXS imported <empty>");
}

TEST(Exs24Import, StopEmptiesTheSlot)
{
    {
        Exs24Fixture f;
        // The loader has no samples at all, so this answer to a missing one decides the outcome:
        // here the import must stop, where the default answer lets it go on.
        f.loader.missing = 4;
        ASSERT_EQ(f.run(pianoLike(false)), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(3), nullptr);
    }

    Exs24Fixture cancel;
    cancel.loader.add("c3.wav", 20000);
    // A progress callback that returns false asks the import to stop, even though c3.wav could be
    // loaded.
    cancel.context.progress = [](double, const std::string&) { return false; };
    ASSERT_EQ(cancel.run(pianoLike(false)), ImportStatus::Cancelled);
    EXPECT_EQ(cancel.multi.instrument(3), nullptr);
}

TEST(Exs24Import, DamagedFileLeavesTheSlotAlone)
{
    Exs24Fixture f;
    Instrument* before = f.multi.createInstrument(3, 44100.0f, 120.0f, nullptr);
    ASSERT_NE(before, nullptr);
    before->name = String("Keep");
    Exs24TestInstrument ins = pianoLike(false);
    // The file holds two zones, so the parse fails and run returns before the import could clear
    // the slot.
    ins.zoneCount = 50;
    EXPECT_EQ(f.run(ins), ImportStatus::Refused);
    EXPECT_STREQ(f.multi.instrument(3)->name.c_str(), "Keep");

    // Slot 16 has to be turned down although the file itself is good.
    f.context.slot = 16;
    EXPECT_EQ(f.run(pianoLike(false)), ImportStatus::Failed);
}

TEST(Exs24Import, ParametersReachEveryGroupAndTheSuspendBracketsTheSlot)
{
    Exs24Fixture f;
    // The slot is occupied beforehand, so the import has an instrument to replace between suspend
    // and resume.
    f.multi.createInstrument(3, 44100.0f, 120.0f, nullptr);
    int depth = 0;
    int brackets = 0;
    // depth returns to 0 only if each suspend is matched by a resume, and brackets shows that the
    // whole import needs just one pair.
    f.context.suspend = [&] {
        ++depth;
        ++brackets;
        return true;
    };
    f.context.resume = [&] { --depth; };
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    Exs24TestInstrument ins = pianoLike(false);
    ins.withParameters = true;
    // Id 7 sets the master volume on the same scale as the zones: 2^(-6/6) = 0.5. The filter type
    // checked below has to come from this list too, as the zones and groups carry no filter.
    ins.parameters = {{7, -6}, {44, 1}, {28, 2}, {30, 500}};
    ASSERT_EQ(f.run(ins), ImportStatus::Imported);
    EXPECT_EQ(brackets, 1);
    EXPECT_EQ(depth, 0);
    EXPECT_FLOAT_EQ(f.instrument().masterVolume, 0.5f);
    EXPECT_EQ(f.instrument().group(0)->filter.type, 6);
}

} // namespace

namespace {

// Uses the importExs that takes a location and reads the file itself, instead of the fixture's
// run.
TEST(Exs24Import, ReadsTheFileAtItsLocation)
{
    Exs24Fixture f;
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    const std::string path = testing::TempDir() + "exs_import_" + std::to_string(::getpid()) + ".exs";
    const std::vector<uint8_t> bytes = exs24File(pianoLike(true));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // import opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    LocationPath location;
    location.setFromText(path.c_str(), kStyleNative);
    EXPECT_EQ(importExs(f.context, location), ImportStatus::Imported);
    EXPECT_EQ(f.instrument().numZones, 2);
    std::remove(path.c_str());
    EXPECT_EQ(importExs(f.context, location), ImportStatus::Failed);
    EXPECT_EQ(f.instrument().numZones, 2) << "a file that cannot be read leaves the slot alone";
}

} // namespace

namespace {

// An import alone must leave a group's runtime objects unbuilt, so the filter is checked both in
// its holder and in the runtime.
TEST(Exs24Import, KeptGroupsAreBuiltOnlyOncePlaced)
{
    Exs24Fixture f;
    f.loader.add("c3.wav", 20000);
    f.loader.add("c4.wav", 20000);
    EXPECT_EQ(f.run(pianoLike(false)), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numGroups, 1) << "the zones share one group";
    const Group& kept = *f.instrument().group(0);
    EXPECT_FALSE(kept.filterHolder.holdsObject()) << "the engine builds the group once it places it";
    EXPECT_EQ(kept.runtime().filter, nullptr);
}

} // namespace

namespace {

TEST(Exs24Import, OddFolderTextsStillEndInTheSampleFile)
{
    // Empty elements, only separators, mixed separators and steps to the parent folder are each
    // tried in both byte orders, so every text also meets the separator that does not belong to
    // it.
    const char* folders[] = {"", ":", "::::", "\\", "\\\\\\", "C:/mixed\\seps/", "..\\..\\up", ":::odd:::",
                             "Disk::Empty::Names:", "trailing\\"};
    for (bool big : {false, true}) {
        for (const char* folder : folders) {
            SCOPED_TRACE(std::string(folder) + (big ? " big" : " little"));
            const LocationPath path = exsSampleLocation({"s.wav", 44100, folder}, big);
            // Whatever becomes of the folder, the last element must be the sample file, since the
            // loader looks samples up by it.
            EXPECT_TRUE(path.isFile());
            EXPECT_STREQ(path.fileName().elementName(0).c_str(), "s.wav");
        }
    }
}

} // namespace
