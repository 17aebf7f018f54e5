// The engine's patch files, continued: the search for moved samples, module
// presets, the progress window of long loads, added samples, streaming
// groups and sample analysis, and an imported SoundFont 2 preset played from
// a MIDI file at the right pitch.

#include "Engine/Edit/EngineHost.h"
#include "EnginePatchFilesFixture.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/ModulePreset.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileDialogs.h"
#include "platform/ProgressWindows.h"
#include "platform/UserMessages.h"
#include "support/CurrentFolderScope.h"
#include "support/Exs24Writer.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/NativePath.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/MidiFileReader.h"
#include "tools/render/EngineLoad.h"
#include "support/engine/HsxSettingsScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using patch_files_test::at;
using patch_files_test::EnginePatchFilesTest;
using patch_files_test::kFileRate;
using patch_files_test::writeSampleFile;

// --- the search for moved samples ----------------------------------------------------

// Puts the importer settings back as they were.
struct ImportSettingsRestore {
    // The copy is taken when the object is made, so it has to be declared before the first change
    // to importSettings(). The destructor writes the whole struct back, which also happens when an
    // ASSERT leaves the test early.
    ImportSettings saved = importSettings();
    ~ImportSettingsRestore() { importSettings() = saved; }
};

// Builds the location with a closing slash, so that it names a folder where at() names a file:
// "library" becomes ".../library/". The recent sample folders the importer records have the same
// form, as a later test checks.
LocationPath folderAt(const std::string& path)
{
    return nativePath(path + "/");
}

// Turns the three ways a zone can lack a sample (no instrument, an index past numZones, a null
// sample) into one text, so a failed search shows as a readable mismatch and not as a crash. The
// index must not be negative, since that is not tested.
std::string sampleLocationText(const Instrument* in, int zone)
{
    // The order matters: numZones is read once the instrument is known to exist, and the zone is
    // touched once its index is known to be in range.
    if (!in || zone >= in->numZones || !in->zones[zone]->sample)
        return "<none>";
    return in->zones[zone]->sample->path.toNativeText().c_str();
}

// Each case saves a patch from slot 0, moves its sample to another folder, points the importer
// settings at some place and loads the patch into slot 1 with scripted answers. Both the path
// found and the number of messages are checked, because a search can find the right file and still
// ask too much.
TEST_F(EnginePatchFilesTest, MovedSamplesAreFoundInTheUsersPlaces)
{
    using Setup = void (*)(ImportSettings&, const TempDir&);
    // The answers stand in the order of the messages they reply to. The set-up functions capture
    // nothing, as they must to convert to the plain function pointer Setup, so the settings and
    // the temporary folder reach them as arguments.
    const struct {
        const char* what;
        const char* movedTo; // a folder below the temporary one; null: gone
        Setup setUp;
        std::vector<std::string> answers;
        // Three messages are the missing sample, the offer of the file found and the offer to use
        // its path for the rest. Four belong to the failed search: the missing sample, the
        // question before the drive is walked, "sample not found!" and a last one answered with
        // Ignore.
        size_t questions; // the messages the load shows
    } cases[] = {
        {"the library, searched whole", "library/strings/violins",
         [](ImportSettings& s, const TempDir& d) { s.libraryFolder = folderAt(d.file("library")); },
         {"Auto-Find", "Yes", "No"}, 3},
        {"a favourite folder", "favourites/keys",
         [](ImportSettings& s, const TempDir& d) { s.favouriteFolders = {folderAt(d.file("favourites/keys"))}; },
         {"Auto-Find", "Yes", "No"}, 3},
        {"a recent sample folder", "recent",
         [](ImportSettings& s, const TempDir& d) {
             // The first of the two folders is not created by this test, so the search also has to
             // get past a recent folder that does not exist before it reaches the one holding the
             // sample.
             s.recentSampleFolders = {folderAt(d.file("elsewhere")), folderAt(d.file("recent"))};
         },
         {"Auto-Find", "Yes", "No"}, 3},
        {"without questions", "library/brass",
         [](ImportSettings& s, const TempDir& d) {
             s.libraryFolder = folderAt(d.file("library"));
             // With the setting on before the load, the two questions about the found file fall
             // away, which leaves one message where the other successful cases have three.
             s.autoSearchNonInteractive = true;
         },
         {"Auto-Find"}, 1},
        // Nowhere the user named: the search asks before it walks the
        // drive, and a No leaves the zone without its sample.
        {"not in any of the places", "hidden/away", [](ImportSettings&, const TempDir&) {},
         {"Auto-Find", "No", "", "Ignore"}, 4},
    };
    std::filesystem::create_directories(dir.file("patches"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportSettingsRestore restore;
        // Starting from default settings keeps folders the process already had, among them recent
        // ones recorded by other loads, from leading the search to the sample by a way the case
        // does not mean to test.
        importSettings() = ImportSettings();
        // The temporary folder is shared by the cases and keeps the files moved earlier, so each
        // case needs its own name (take0.wav, take1.wav and so on). With one name, the library
        // search of a later case could hit the file of the first.
        const std::string name = "take" + std::to_string(n) + ".wav";
        const std::string patch = dir.file("patches/p" + std::to_string(n) + ".qzi");
        // The helper leaves slot 0 empty and the pool purged. Without that the load below could be
        // served from memory and would not have to look for the file.
        const std::string sample = saveOneSamplePatch(name, patch, n);
        ++n;

        // The target folder is made before the rename, which does not create folders itself. After
        // the rename the path stored in the patch leads nowhere, and that is what starts the
        // search.
        const std::string moved = dir.file(c.movedTo) + "/" + name;
        std::filesystem::create_directories(dir.file(c.movedTo));
        std::filesystem::rename(sample, moved);
        c.setUp(importSettings(), dir);

        // A new script for each case means that shown() counts the messages of this load alone,
        // apart from those that went to the fixture's own messages object.
        platform::ScriptedUserMessages answers(c.answers);
        ASSERT_EQ(files.dispatchPatchLoad(1, at(patch)), kDispatchLoaded) << files.lastError();
        const Instrument* in = engine->multi().instrument(1);
        ASSERT_NE(in, nullptr);
        const bool expectFound = std::string(c.movedTo) != "hidden/away";
        EXPECT_EQ(sampleLocationText(in, 0), expectFound ? moved : std::string("<none>"));
        ASSERT_EQ(answers.shown().size(), c.questions);
        // rfind with position 0 can match at the very start and nowhere else, so this tests the
        // beginning of the text and leaves the rest, which names the sample, open.
        EXPECT_EQ(answers.shown()[0].text.rfind("could not find sample:\n", 0), 0u);
        if (c.questions == 3) {
            EXPECT_EQ(answers.shown()[1].text, "use this sample?\n\n" + moved);
            EXPECT_EQ(answers.shown()[2].text, "use this path for the remaining samples also?");
        }
        if (!expectFound) {
            EXPECT_EQ(answers.shown()[2].text, "sample not found!");
        }
        // Slot 1 is loaded again by the next case, so it is emptied here, and the purge drops
        // samples that no zone uses any longer.
        ASSERT_EQ(editor->clearInstrumentSlot(1), 0);
        engine->samplePool().purge();
    }
}

// A load that goes on without samples names each once, missing or
// unreadable, for the caller to tell; the next load that has them all
// names none.
TEST_F(EnginePatchFilesTest, ALoadNamesTheSamplesItWentWithout)
{
    const std::vector<std::string> samples = sampleFiles("left", 4);
    // Five zones share four files, with samples[1] in zones 1 and 3. That repeat is what shows
    // whether a file used twice is listed once.
    ASSERT_NE(buildInstrument(*editor, 0, {samples[0], samples[1], samples[2], samples[1], samples[3]}), nullptr);
    const std::string patch = dir.file("left.qzi");
    ASSERT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0) << files.lastError();
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    // The bytes are kept because the next lines damage two files in different ways: samples[1] is
    // moved away, so it is missing, while samples[2] stays in place with content no reader
    // accepts. The original bytes go back before the second load.
    const std::string whole = readFileBytes(samples[2]);
    std::filesystem::rename(samples[1], dir.file("aside.wav"));
    writeFileBytes(samples[2], "not a sample file at all");

    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    ASSERT_EQ(files.dispatchPatchLoad(0, at(patch), options), kDispatchLoaded) << files.lastError();
    const std::vector<PatchSampleLoader::LeftOutSample>& leftOut = files.leftOutSamples();
    // Three zones have no sample here (1, 2 and 3) but two files are to blame, so two entries are
    // expected. They come in the order in which the zones first use the files.
    ASSERT_EQ(leftOut.size(), 2u);
    EXPECT_EQ(std::string(leftOut[0].location.toNativeText().c_str()), samples[1]);
    EXPECT_EQ(leftOut[0].result, PatchSampleLoader::kSampleIgnored);
    EXPECT_EQ(std::string(leftOut[1].location.toNativeText().c_str()), samples[2]);
    EXPECT_EQ(leftOut[1].result, PatchSampleLoader::kSampleUnreadable);

    std::filesystem::rename(dir.file("aside.wav"), samples[1]);
    writeFileBytes(samples[2], whole);
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    ASSERT_EQ(files.dispatchPatchLoad(0, at(patch), options), kDispatchLoaded) << files.lastError();
    EXPECT_TRUE(files.leftOutSamples().empty());
    // All five zones are there after the repaired load, including the second one that plays
    // samples[1].
    EXPECT_EQ(engine->multi().instrument(0)->numZones, 5);
}

// A load without questions that is asked to look for missing samples finds
// one moved beside the patch or into a folder right in its folder, as
// Auto-Find looks first, without a word and without changing how the
// user's own searches ask; deeper, or without being asked, it is left out.
TEST_F(EnginePatchFilesTest, ALoadWithoutQuestionsFindsMovedSamplesBesideThePatchWhenAsked)
{
    const ImportSettingsRestore restore;
    importSettings() = ImportSettings();
    std::filesystem::create_directories(dir.file("kit"));
    // The cases mark the limit of the search beside the patch: its own folder and one level below
    // are covered, a second level is not. The last case repeats a place that would be found, with
    // the option off, to show that the option makes the difference.
    const struct {
        const char* movedTo; // below the patch's folder
        bool asked;
        bool found;
    } cases[] = {
        {"", true, true},
        {"Samples", true, true},
        {"Samples/Deeper", true, false},
        {"", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("in '") + c.movedTo + "', " + (c.asked ? "asked" : "not asked"));
        // The kit folder still holds the samples of earlier cases, so a name of its own keeps a
        // case from finding another one's file.
        const std::string name = "hit" + std::to_string(n) + ".wav";
        const std::string patch = dir.file("kit/p" + std::to_string(n) + ".qzi");
        const std::string sample = saveOneSamplePatch(name, patch, n);
        ++n;
        // The slash is added together with a subfolder name, so "Samples" gives kit/Samples and
        // the patch's folder itself gets no closing slash. The expected path below is built from
        // this text and compared letter by letter.
        const std::string folder = dir.file("kit") + (*c.movedTo ? "/" + std::string(c.movedTo) : "");
        std::filesystem::create_directories(folder);
        std::filesystem::rename(sample, folder + "/" + name);

        PatchLoadOptions options;
        options.askForMissingSamples = false;
        options.findMissingSamplesBeside = c.asked;
        options.showProgress = false;
        // No answers are scripted because no question may come; the object is there to record any
        // message that does, and the check on shown() then fails.
        const platform::ScriptedUserMessages answers;
        ASSERT_EQ(files.dispatchPatchLoad(0, at(patch), options), kDispatchLoaded) << files.lastError();
        EXPECT_EQ(sampleLocationText(engine->multi().instrument(0), 0),
                  c.found ? folder + "/" + name : std::string("<none>"));
        EXPECT_EQ(files.leftOutSamples().size(), c.found ? 0u : 1u);
        EXPECT_TRUE(answers.shown().empty());
        // The load searches without asking, yet the user's own setting for that must stay off. If
        // the loader switched it on to do its work and left it so, later searches would stop
        // asking as well.
        EXPECT_FALSE(importSettings().autoSearchNonInteractive);
        ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
        engine->samplePool().purge();
    }
}

// A sample folder an imported file names relatively is looked for from the
// file's folder, and the instrument keeps the sample named from the root:
// saved and loaded again from another working folder, it still plays it.
TEST_F(EnginePatchFilesTest, AnImportsRelativeSampleFolderStaysFoundThroughASave)
{
    const std::string folder = dir.file("import");
    std::filesystem::create_directories(folder + "/x/y");
    writeSampleFile(folder + "/x/y/tone.wav", 500, 0, 7);
    // The smallest import that shows the problem: one zone that refers by index 0 to the one
    // sample entry, whose folder is written relatively and with backslashes. The importer has to
    // turn "x\y\" into folders below the one holding Tone.exs.
    Exs24TestInstrument exs;
    Exs24TestZone zone;
    zone.sampleIndex = 0;
    exs.zones = {zone};
    exs.groups = {{}};
    exs.samples = {{"tone.wav", kFileRate, "x\\y\\"}};
    const std::vector<uint8_t> bytes = exs24File(exs);
    writeFileBytes(folder + "/Tone.exs", std::string(bytes.begin(), bytes.end()));
    const std::string sample = folder + "/x/y/tone.wav";

    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    const std::string patch = dir.file("saved/Tone.qzi");
    std::filesystem::create_directories(dir.file("saved"));
    {
        // Found from the working folder too: the file's folder is what names it.
        const CurrentFolderScope there(folder);
        // The file is named without a folder, so the location handed in is itself relative. The
        // expected sample path is the full one, which shows that the loader completes it before
        // storing it in the zone.
        ASSERT_EQ(files.dispatchPatchLoad(0, at("Tone.exs"), options), kDispatchLoaded) << files.lastError();
        EXPECT_EQ(sampleLocationText(engine->multi().instrument(0), 0), sample);
        ASSERT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0) << files.lastError();
    }
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    // From the root folder a stored "x/y/tone.wav" would lead nowhere. The load below can
    // therefore reach the sample through the full path the patch was saved with, and a relative
    // one would show up as a left out sample.
    const CurrentFolderScope root("/");
    ASSERT_EQ(files.dispatchPatchLoad(0, at(patch), options), kDispatchLoaded) << files.lastError();
    EXPECT_EQ(sampleLocationText(engine->multi().instrument(0), 0), sample);
    EXPECT_TRUE(files.leftOutSamples().empty());
}

// A load that ends before it reads anything (nothing to load, no free
// slot) names no sample: the list of an earlier load is not handed back as
// its own.
TEST_F(EnginePatchFilesTest, ALoadThatEndsAtOnceNamesNoSampleOfTheLoadBefore)
{
    const std::vector<std::string> samples = sampleFiles("early", 2);
    ASSERT_NE(buildInstrument(*editor, 0, samples), nullptr);
    const std::string patch = dir.file("early.qzi");
    ASSERT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0) << files.lastError();
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    // With one of the two files gone, each complete load of this patch leaves exactly one entry in
    // the list. There has to be something in it, or the check that the next call empties it would
    // prove nothing.
    std::filesystem::remove(samples[1]);

    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    // Both calls end before a patch is read, for different reasons: the first has an empty
    // location, the second asks with slot -1 for a free slot when none is left.
    const struct {
        const char* what;
        int slot;
        LocationPath location;
        int status;
    } cases[] = {
        {"nothing to load", 0, LocationPath(), kDispatchNotLoadable},
        {"no free slot", -1, at(patch), kDispatchNoFreeSlot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good load is repeated for each case to fill the list again, since the case before
        // has just emptied it. It goes into slot 0 and replaces what is there.
        ASSERT_EQ(files.dispatchPatchLoad(0, at(patch), options), kDispatchLoaded) << files.lastError();
        ASSERT_EQ(files.leftOutSamples().size(), 1u);
        // Slot 0 holds the patch just loaded, so filling the others from 1 up leaves no free slot.
        // Instruments without zones are enough for that. In the second round the slots are already
        // taken and the loop changes nothing.
        for (int s = 1; s < kNumSlots; ++s) {
            if (!engine->multi().instrument(s)) {
                ASSERT_NE(buildInstrument(*editor, s, {}), nullptr);
            }
        }
        EXPECT_EQ(files.dispatchPatchLoad(c.slot, c.location, options), c.status);
        EXPECT_TRUE(files.leftOutSamples().empty()) << files.leftOutSamples().size();
    }
}

// Patch A loads with its sample in place, which puts the folder "kept" at the front of the recent
// sample folders. Patch B, whose sample has meanwhile been moved into that folder, must then be
// found there although no library or favourite folder is set.
TEST_F(EnginePatchFilesTest, TheFirstSampleFolderOfALoadIsSearchedInTheNext)
{
    const ImportSettingsRestore restore;
    importSettings() = ImportSettings();
    std::filesystem::create_directories(dir.file("patches"));
    std::filesystem::create_directories(dir.file("kept"));
    std::filesystem::create_directories(dir.file("old"));
    writeSampleFile(dir.file("kept/a.wav"), 400, 0, 1);
    writeSampleFile(dir.file("old/b.wav"), 450, 2, 2);
    ASSERT_NE(buildInstrument(*editor, 0, {dir.file("kept/a.wav")}, "A"), nullptr);
    ASSERT_EQ(files.savePatch(0, at(dir.file("patches/a.qzi")), kSavePatchOnly), 0);
    ASSERT_NE(buildInstrument(*editor, 1, {dir.file("old/b.wav")}, "B"), nullptr);
    ASSERT_EQ(files.savePatch(1, at(dir.file("patches/b.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    ASSERT_EQ(editor->clearInstrumentSlot(1), 0);
    engine->samplePool().purge();
    // The move comes after both patches are saved, so patch B still names old/b.wav. Doing it
    // earlier would store the new place and leave nothing to search for.
    std::filesystem::rename(dir.file("old/b.wav"), dir.file("kept/b.wav"));

    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("patches/a.qzi"))), kDispatchLoaded);
    ASSERT_FALSE(importSettings().recentSampleFolders.empty());
    EXPECT_STREQ(importSettings().recentSampleFolders.front().toNativeText().c_str(), (dir.file("kept") + "/").c_str());

    platform::ScriptedUserMessages answers({"Auto-Find", "Yes", "No"});
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("patches/b.qzi"))), kDispatchLoaded);
    EXPECT_EQ(sampleLocationText(engine->multi().instrument(3), 0), dir.file("kept/b.wav"));
    // A fourth message would be the question before walking the drive, as in the case above where
    // the sample is in none of the known places.
    EXPECT_EQ(answers.shown().size(), 3u) << "found without asking to scan the drive";
}

// Two loads of one patch with three missing samples. The first ticks the box in its first question
// and gets no other; the second starts with the box ticked and clears it, and the setting must
// follow both times.
TEST_F(EnginePatchFilesTest, TheQuestionsCheckBoxSearchesTheRestOfTheLoadAndLaterLoadsWithoutQuestions)
{
    const ImportSettingsRestore restore;
    importSettings() = ImportSettings();
    importSettings().libraryFolder = folderAt(dir.file("library"));
    std::filesystem::create_directories(dir.file("patches"));
    std::filesystem::create_directories(dir.file("library/moved"));
    const std::vector<std::string> samples = sampleFiles("q", 3);
    ASSERT_NE(buildInstrument(*editor, 0, samples), nullptr);
    ASSERT_EQ(files.savePatch(0, at(dir.file("patches/q.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    std::vector<std::string> moved;
    for (const std::string& path : samples) {
        // The file name is kept and the folder replaced, so q0.wav ends up as
        // library/moved/q0.wav. The new paths are stored in the order of the zones and compared by
        // zone index below.
        moved.push_back(dir.file("library/moved/") + std::filesystem::path(path).filename().string());
        std::filesystem::rename(path, moved.back());
    }

    {
        platform::ScriptedUserMessages answers({"[x] Auto-Find"});
        ASSERT_EQ(files.dispatchPatchLoad(1, at(dir.file("patches/q.qzi"))), kDispatchLoaded);
        ASSERT_EQ(answers.shown().size(), 1u) << "every sample is searched without a question";
        EXPECT_EQ(answers.shown()[0].checkBoxLabel, "non-interactive (don't ask for found samples)");
        // checked is the state in which the box was shown, not the one the answer left. It is
        // false here although the answer ticks it; the effect of the answer is read from
        // autoSearchNonInteractive afterwards.
        EXPECT_FALSE(answers.shown()[0].checked);
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(sampleLocationText(engine->multi().instrument(1), z), moved[static_cast<size_t>(z)]) << z;
        EXPECT_TRUE(importSettings().autoSearchNonInteractive);
    }
    ASSERT_EQ(editor->clearInstrumentSlot(1), 0);
    engine->samplePool().purge();
    {
        // The next load shows the box ticked; clearing it brings the
        // questions back.
        platform::ScriptedUserMessages answers({"[ ] Ignore", "[ ] Ignore", "[ ] Ignore"});
        importSettings().libraryFolder.clear();
        ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("patches/q.qzi"))), kDispatchLoaded);
        // The number of messages is left open in this load. What counts is that there is one to
        // look at, since the next line reads the first element.
        ASSERT_FALSE(answers.shown().empty());
        EXPECT_TRUE(answers.shown()[0].checked);
        EXPECT_FALSE(importSettings().autoSearchNonInteractive);
    }
}

// --- module presets and streaming checks ---------------------------------------------

TEST_F(EnginePatchFilesTest, ModulatorPresetReachesTheLikeModulatorOfEverySelectedGroup)
{
    // The like modulator is the one with the same type and the same target. The LFO on pan sits at
    // index 2 in group 0 and at index 5 in group 1, so a load that went by index would miss the
    // second. Group 2 is selected but has no such modulator and must stay as it is.
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("p", 1));
    in->addGroup(-1, kFileRate, 120.0f);
    in->addGroup(-1, kFileRate, 120.0f);
    const auto lfoOnPan = [](InternalModulator& m) {
        m.modulatorType = kModulatorLfo;
        m.routes[0] = {kTargetPan, -1, 0.5f};
        m.frequency = 1.0f;
    };
    lfoOnPan(in->group(0)->internalModulators[2]);
    lfoOnPan(in->group(1)->internalModulators[5]);
    in->group(2)->selectedForEdit = 1;

    // The saved LFO differs from the targets in its index (1), its route (volume) and its
    // frequency (7.5). After the load the frequency has to be the new one and the route still the
    // old one, which tells the two apart.
    Instrument source;
    source.createDefaultGroup(kFileRate, 120.0f);
    InternalModulator& saved = source.group(0)->internalModulators[1];
    saved.modulatorType = kModulatorLfo;
    saved.routes[0] = {kTargetVolume, -1, 1.0f};
    saved.frequency = 7.5f;
    ASSERT_TRUE(saveModulePreset(source, 0, 1, kPresetFirstModulator, at(dir.file("wobble.qzp"))).ok);

    EXPECT_TRUE(files.loadModulePreset(0, 0, 2, true, at(dir.file("wobble.qzp"))));
    EXPECT_FLOAT_EQ(in->group(0)->internalModulators[2].frequency, 7.5f);
    EXPECT_EQ(in->group(0)->internalModulators[2].routes[0].target, kTargetPan) << "the routes stay";
    EXPECT_FLOAT_EQ(in->group(1)->internalModulators[5].frequency, 7.5f);
    EXPECT_EQ(in->group(2)->internalModulators[2].modulatorType, kModulatorNone) << "no like modulator: skipped";

    // A damaged preset changes nothing and says so.
    std::string bytes = readFileBytes(dir.file("wobble.qzp"));
    // Ten bytes cut from the end leave a file that begins correctly and then stops. The target's
    // frequency is set to 2 before the attempt, so a loader that applied values before noticing
    // the damage would leave 7.5 behind.
    bytes.resize(bytes.size() - 10);
    writeFileBytes(dir.file("broken.qzp"), bytes);
    in->group(0)->internalModulators[2].frequency = 2.0f;
    EXPECT_FALSE(files.loadModulePreset(0, 0, 2, true, at(dir.file("broken.qzp"))));
    EXPECT_FLOAT_EQ(in->group(0)->internalModulators[2].frequency, 2.0f);
    EXPECT_EQ(engine->multi().instrument(0), in);
}

// A preset saved from a bare instrument, loaded into another instrument's
// selected group (or, for a send, the instrument), carries every value; the
// target keeps its own place in the chain and bypass.
TEST_F(EnginePatchFilesTest, ModulePresetsCarryEveryValueIntoAnotherInstrument)
{
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("m", 1));
    in->addGroup(-1, kFileRate, 120.0f);
    in->group(0)->selectedForEdit = 0;
    in->group(1)->selectedForEdit = 1;
    // The preset is saved with execution order 1 and the target has 2 and a bypass, so a load that
    // copied the module whole would change both.
    in->group(1)->lofi.executionOrder = 2;
    in->group(1)->lofi.bypass = 1;

    Instrument source;
    source.createDefaultGroup(kFileRate, 120.0f);
    Group& from = *source.group(0);
    // Within each module the values differ from one another, so two fields swapped on saving or
    // loading would show. The fractions are multiples of an eighth, which a float holds exactly.
    from.lofi.executionOrder = 1;
    from.lofi.outLevel = 0.25f;
    from.lofi.bits = 0.375f;
    from.lofi.downSample = 0.5f;
    from.lofi.noiseLevel = 0.625f;
    from.lofi.noiseColor = 0.75f;
    from.filter.type = kFilterVersatile;
    from.filter.cutoff = 0.125f;
    from.filter.resonance = 0.875f;
    source.delay.on = 1;
    source.delay.returnLevel = 0.5f;
    source.delay.time = 900.0f;
    source.delay.feedback = 0.75f;
    source.delay.damping = 0.625f;
    source.delay.panning = 0.875f;
    ASSERT_TRUE(saveModulePreset(source, 0, -1, kPresetLoFi, at(dir.file("lofi.qzp"))).ok);
    ASSERT_TRUE(saveModulePreset(source, 0, -1, kPresetFilter, at(dir.file("filter.qzp"))).ok);
    // The delay belongs to the instrument and not to a group, so the group index is -1 here and
    // again in the load below.
    ASSERT_TRUE(saveModulePreset(source, -1, -1, kPresetDelay, at(dir.file("delay.qzp"))).ok);

    EXPECT_TRUE(files.loadModulePreset(0, 1, -1, false, at(dir.file("lofi.qzp"))));
    const LofiSettings& lofi = in->group(1)->lofi;
    EXPECT_FLOAT_EQ(lofi.outLevel, 0.25f);
    EXPECT_FLOAT_EQ(lofi.bits, 0.375f);
    EXPECT_FLOAT_EQ(lofi.downSample, 0.5f);
    EXPECT_FLOAT_EQ(lofi.noiseLevel, 0.625f);
    EXPECT_FLOAT_EQ(lofi.noiseColor, 0.75f);
    EXPECT_EQ(lofi.executionOrder, 2) << "the group keeps its place";
    EXPECT_EQ(lofi.bypass, 1) << "and its bypass";
    EXPECT_FLOAT_EQ(in->group(0)->lofi.bits, LofiSettings().bits) << "a group not selected is left alone";

    EXPECT_TRUE(files.loadModulePreset(0, 1, -1, false, at(dir.file("filter.qzp"))));
    EXPECT_EQ(in->group(1)->filter.type, kFilterVersatile);
    EXPECT_FLOAT_EQ(in->group(1)->filter.cutoff, 0.125f);
    EXPECT_FLOAT_EQ(in->group(1)->filter.resonance, 0.875f);

    EXPECT_TRUE(files.loadModulePreset(0, -1, -1, false, at(dir.file("delay.qzp"))));
    const DelaySettings& delay = in->delay;
    EXPECT_EQ(delay.on, 1);
    EXPECT_FLOAT_EQ(delay.returnLevel, 0.5f);
    EXPECT_FLOAT_EQ(delay.time, 900.0f);
    EXPECT_FLOAT_EQ(delay.feedback, 0.75f);
    EXPECT_FLOAT_EQ(delay.damping, 0.625f);
    EXPECT_FLOAT_EQ(delay.panning, 0.875f);
}

// The checks start from an instrument for which all three answer no, then one property at a time
// is added. The loop built by the fixture has a start, a length and a mode but no crossfade, so
// setting the crossfade length is enough to turn that answer.
TEST_F(EnginePatchFilesTest, StreamingChecksLookAtSamplesLoopsAndModulators)
{
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("t", 1));
    EXPECT_FALSE(files.groupHasNonFileSamples(0, 0));
    EXPECT_FALSE(files.groupHasLoopModulation(0, 0));
    EXPECT_FALSE(files.groupHasLoopCrossfades(0, 0));

    in->zones[0]->loops[0].xfadeLength = 64;
    EXPECT_TRUE(files.groupHasLoopCrossfades(0, 0));
    InternalModulator& lfo = in->group(0)->internalModulators[4];
    lfo.modulatorType = kModulatorLfo;
    lfo.routes[0] = {kTargetLoopLength, -1, 0.5f};
    EXPECT_TRUE(files.groupHasLoopModulation(0, 0));

    Sample* sample = in->zones[0]->sample;
    const LocationPath file = sample->path;
    // This changes the location of the sample in place and leaves its audio alone, which shows
    // that the check goes by the location. The bank file does not need to exist. The copy taken
    // above is put back afterwards, because the zone still uses this sample.
    ASSERT_TRUE(sample->path.makeSf2Location(at(dir.file("bank.sf2")), String("A"), String(), String()));
    EXPECT_TRUE(files.groupHasNonFileSamples(0, 0));
    sample->path = file;
    EXPECT_FALSE(files.groupHasNonFileSamples(5, 0)) << "an empty slot";
}

// Records each update and can ask for a cancel at a chosen one. cancelAt counts from 1 and is
// compared after the update is stored, so with 2 the first call returns false, the second returns
// true and both are in the lists. The default of -1 can't equal a size, so it lets the work run to
// its end.
class RecordedProgress : public PatchLoadProgress {
public:
    bool update(const char* heading, double fraction) override
    {
        headings.push_back(heading);
        fractions.push_back(fraction);
        return static_cast<int>(fractions.size()) == cancelAt;
    }
    std::vector<std::string> headings;
    std::vector<double> fractions;
    int cancelAt = -1;
};

TEST_F(EnginePatchFilesTest, OwnFilesLoadInAProgressWindowThatCanCancel)
{
    const std::vector<std::string> samples = sampleFiles("w", 3);
    Instrument* first = buildInstrument(*editor, 0, samples, "Shown");
    ASSERT_NE(first, nullptr);
    const std::string patch = dir.file("Shown.qzi");
    ASSERT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0);
    {
        platform::ScriptedProgressWindows windows;
        ASSERT_EQ(files.dispatchPatchLoad(1, at(patch)), kDispatchLoaded);
        ASSERT_EQ(windows.opened().size(), 1u);
        const auto& window = windows.opened()[0];
        EXPECT_EQ(window.heading, patch);
        EXPECT_EQ(window.text, "loading patch: ");
        EXPECT_TRUE(window.cancelable);
        EXPECT_TRUE(window.closed);
        ASSERT_FALSE(window.updates.empty());
        // Starting at 0 and demanding that no value falls below the one before, with the last at
        // most 1, keeps every update between 0 and 1 without testing each against both ends.
        double last = 0.0;
        for (const platform::ProgressState& state : window.updates) {
            EXPECT_EQ(state.heading.rfind("loading... (", 0), 0u) << state.heading;
            EXPECT_EQ(state.text, "loading patch: ");
            EXPECT_GE(state.progress, last);
            last = state.progress;
        }
        EXPECT_LE(last, 1.0);
    }
    {
        // Cancel at the first update: the slot keeps its instrument.
        platform::ScriptedProgressWindows windows(1);
        EXPECT_EQ(files.dispatchPatchLoad(0, at(patch)), kDispatchCancelled);
        // Comparing the pointer, and not just the name, shows that the old instrument stayed in
        // the slot throughout and was not rebuilt after the cancel.
        EXPECT_EQ(engine->multi().instrument(0), first);
        ASSERT_EQ(windows.opened().size(), 1u);
        EXPECT_TRUE(windows.opened()[0].closed);
    }
    {
        // A caller's own progress, or none asked for: no window.
        platform::ScriptedProgressWindows windows;
        RecordedProgress own;
        PatchLoadOptions options;
        options.progress = &own;
        ASSERT_EQ(files.dispatchPatchLoad(2, at(patch), options), kDispatchLoaded);
        EXPECT_FALSE(own.headings.empty());
        PatchLoadOptions quiet;
        quiet.showProgress = false;
        ASSERT_EQ(files.dispatchPatchLoad(3, at(patch), quiet), kDispatchLoaded);
        // One script watches both loads, so an empty list covers the caller's own progress and the
        // quiet option together.
        EXPECT_TRUE(windows.opened().empty());
    }
}

TEST_F(EnginePatchFilesTest, ImportsShowAProgressWindowThatCanCancel)
{
    Instrument* first = buildInstrument(*editor, 0, sampleFiles("k", 2), "Kept");
    ASSERT_NE(first, nullptr);
    Sf2TestSample tone;
    tone.name = "Tone";
    tone.frames.assign(2000, 1000);
    Sf2TestSample other = tone;
    other.name = "Other";
    writeFileBytes(dir.file("gm.sf2"), sf2PresetBank({tone, other}, {{"I", {{{53, 0}}, {{53, 1}}}}},
                                                     {{"Grand", {{{41, 0}}}}}));
    LocationPath preset;
    // The last argument names a preset inside the bank. Other tests here fill the second one
    // instead, which names a single sample.
    ASSERT_TRUE(preset.makeSf2Location(at(dir.file("gm.sf2")), String(), String(), String("Grand")));
    {
        platform::ScriptedProgressWindows windows;
        ASSERT_EQ(files.dispatchPatchLoad(1, preset), kDispatchLoaded);
        ASSERT_EQ(windows.opened().size(), 1u);
        EXPECT_EQ(windows.opened()[0].text, "importing: ");
        EXPECT_TRUE(windows.opened()[0].cancelable);
        EXPECT_TRUE(windows.opened()[0].closed);
        EXPECT_FALSE(windows.opened()[0].updates.empty());
    }
    {
        // Cancelled at its first update: the occupied slot keeps what it had.
        platform::ScriptedProgressWindows windows(1);
        EXPECT_EQ(files.dispatchPatchLoad(0, preset), kDispatchCancelled);
        EXPECT_EQ(engine->multi().instrument(0), first);
        ASSERT_EQ(windows.opened().size(), 1u);
        EXPECT_TRUE(windows.opened()[0].closed);
    }
}

// The result of addSamplesToGroup is the index of the new zone, -1 for a failure and -2 for a
// cancel. The successful calls give 1, 2 and 3 in turn, and numZones is checked in between to see
// that the others left no zone.
TEST_F(EnginePatchFilesTest, AddedSamplesBecomeZonesOrLeaveNothingBehind)
{
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("g", 1));
    const std::vector<std::string> more = sampleFiles("add", 2, 3000);
    EXPECT_EQ(files.addSamplesToGroup(0, at(more[0]), 0, 0, 1), 1);
    EXPECT_TRUE(in->zones[1]->playable.load());
    EXPECT_EQ(files.addSamplesToGroup(0, at(dir.file("gone.wav")), 0, 0, 1), -1);
    EXPECT_EQ(files.addSamplesToGroup(0, at(more[1]), 7, 0, 1), -1) << "no such group";
    EXPECT_EQ(files.addSamplesToGroup(3, at(more[1]), 0, 0, 1), -1) << "no instrument";
    EXPECT_EQ(in->numZones, 2);

    // A time machine group analyses the sample; a cancel takes the zone back.
    in->group(0)->grain.type = kGrainTimeMachine;
    RecordedProgress cancel;
    cancel.cancelAt = 1;
    EXPECT_EQ(files.addSamplesToGroup(0, at(more[1]), 0, 1, 2, &cancel), -2);
    EXPECT_EQ(in->numZones, 2);
    ASSERT_EQ(cancel.headings.size(), 1u);
    EXPECT_EQ(cancel.headings[0], "analyzing sample 2 / 3...");
    // The numbers 1 and 2 passed to the call appear in two forms: the heading counts from one and
    // says 2 / 3, while the fraction is 1 / 2 = 0.5.
    EXPECT_DOUBLE_EQ(cancel.fractions[0], 0.5);
    EXPECT_EQ(files.addSamplesToGroup(0, at(more[1]), 0, 1, 2), 2);
    EXPECT_TRUE(in->zones[2]->sample->periodSlices.hasData());

    // Samples inside a SoundFont cannot join a streaming group that has zones;
    // an empty streaming group plays them from memory instead.
    Sf2TestSample a;
    a.name = "A";
    a.frames.assign(400, 100);
    writeFileBytes(dir.file("bank.sf2"), sf2Bank({a}));
    LocationPath entry;
    ASSERT_TRUE(entry.makeSf2Location(at(dir.file("bank.sf2")), String("A"), String(), String()));
    // By now the group has three zones, so it counts as a streaming group in use and the SoundFont
    // sample is refused with a message. The group added further down has none, so its mode can
    // still give way, and it changes from streaming to sampler.
    in->group(0)->grain.type = kGrainStreaming;
    EXPECT_EQ(files.addSamplesToGroup(0, entry, 0, 0, 1), -1);
    ASSERT_FALSE(messages.shown().empty());
    EXPECT_EQ(messages.shown().back().text.rfind("You cannot add [Giga], [AKAI] or [SF2] samples", 0), 0u);
    Group* empty = in->addGroup(-1, kFileRate, 120.0f);
    empty->grain.type = kGrainStreaming;
    EXPECT_EQ(files.addSamplesToGroup(0, entry, in->indexOfGroup(empty), 0, 1), 3);
    EXPECT_EQ(empty->grain.type, kGrainSampler);
}

TEST_F(EnginePatchFilesTest, StreamingGroupsReloadAndKeepZonesWhoseFilesWent)
{
    const std::vector<std::string> samples = sampleFiles("st", 3);
    Instrument* in = buildInstrument(*editor, 0, samples);
    Group* streamed = in->addGroup(-1, kFileRate, 120.0f);
    streamed->grain.type = kGrainStreaming;
    // A zone holds its group twice, as a pointer and as an index. Both have to be moved together,
    // or code that goes by one would disagree with code that goes by the other.
    in->zones[1]->group = streamed;
    in->zones[1]->groupIdx = in->indexOfGroup(streamed);
    in->zones[2]->group = streamed;
    in->zones[2]->groupIdx = in->indexOfGroup(streamed);

    // The files change after their samples were loaded. They were written with 600, 637 and 674
    // frames; the first now has 50, the second 60 and the third is gone, so the frame count tells
    // which samples were read again.
    writeSampleFile(samples[0], 50, 0, 1);
    writeSampleFile(samples[1], 60, 1, 1);
    std::remove(samples[2].c_str());
    const int before = in->zones[2]->sample->frameCount;
    // The missing third file makes the result -1, but that does not undo the reload of the second,
    // and the third zone keeps the sample it already had.
    EXPECT_EQ(files.reloadStreamingGroups(), -1);
    EXPECT_NE(in->zones[0]->sample->frameCount, 50) << "not a streaming group";
    EXPECT_EQ(in->zones[1]->sample->frameCount, 60);
    EXPECT_EQ(in->zones[2]->sample->frameCount, before);
    EXPECT_EQ(in->numZones, 3);
}

// --- sample analysis -----------------------------------------------------------------


TEST_F(EnginePatchFilesTest, GroupSamplesAreAnalysedOnceWithTheirPlaceInABatch)
{
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("beat", 3, 4000));
    RecordedProgress cancelled;
    cancelled.cancelAt = 2;
    EXPECT_FALSE(files.analyzeGroupSamples(0, 0, 0, 0, &cancelled));
    EXPECT_TRUE(in->zones[0]->sample->periodSlices.hasData());
    EXPECT_FALSE(in->zones[1]->sample->periodSlices.hasData()) << "cancelled before the second";

    RecordedProgress batch;
    // The first sample has its data from the cancelled run, so two are left and the headings count
    // "1/2". The 4 and 2 place this group third in a batch of four, which gives it the share from
    // 2/4 to 3/4 of the whole; hence the limits 0.5 and 0.75.
    EXPECT_TRUE(files.analyzeGroupSamples(0, 0, 4, 2, &batch));
    ASSERT_EQ(batch.fractions.size(), 2u);
    for (double f : batch.fractions) {
        EXPECT_GE(f, 0.5);
        EXPECT_LT(f, 0.75);
    }
    EXPECT_EQ(batch.headings[0].rfind("analyzing sample 1/2 (group 3 / 4): <beat1.wav>", 0), 0u) << batch.headings[0];
    for (int z = 0; z < 3; ++z)
        EXPECT_TRUE(in->zones[z]->sample->periodSlices.hasData()) << z;

    // Everything analysed, or read from the cache: no progress at all.
    RecordedProgress none;
    EXPECT_TRUE(files.analyzeGroupSamples(0, -1, 0, 0, &none));
    EXPECT_TRUE(none.fractions.empty());
    // A second engine loads the same file afresh, so its sample does not get the data from the
    // first engine's zones. No progress and yet data present, as the last line checks, means that
    // the analysis was read back and not skipped.
    auto againHost = EngineHost::create(kFileRate);
    Engine* again = &againHost->engine();
    EngineEditor* againEditor = &againHost->editor();
    buildInstrument(*againEditor, 0, {dir.file("beat0.wav")});
    EXPECT_TRUE(againEditor->patchFiles().analyzeGroupSamples(0, -1, 0, 0, &none));
    EXPECT_TRUE(none.fractions.empty()) << "read from the analysis cache";
    EXPECT_TRUE(again->multi().instrument(0)->zones[0]->sample->periodSlices.hasData());
}

// A preset that sets the tone machine mode needs period data for the group's samples, so loading
// it starts an analysis. The first load is cancelled at its first update and must leave the
// sampler mode; the second runs through and leaves data on each zone's sample.
TEST_F(EnginePatchFilesTest, GrainPresetIntoAToneMachineAnalysesTheSamplesAndACancelRestoresTheMode)
{
    Instrument* in = buildInstrument(*editor, 0, sampleFiles("tone", 2, 4000));
    Instrument source;
    source.createDefaultGroup(kFileRate, 120.0f);
    source.group(0)->grain.type = kGrainToneMachine;
    ASSERT_TRUE(saveModulePreset(source, 0, -1, kPresetGrain, at(dir.file("tone.qzp"))).ok);

    in->group(0)->selectedForEdit = 1;
    RecordedProgress cancel;
    cancel.cancelAt = 1;
    files.loadModulePreset(0, 0, -1, true, at(dir.file("tone.qzp")), &cancel);
    EXPECT_EQ(in->group(0)->grain.type, kGrainSampler) << "a cancelled analysis keeps the old mode";

    RecordedProgress progress;
    EXPECT_TRUE(files.loadModulePreset(0, 0, -1, true, at(dir.file("tone.qzp")), &progress));
    EXPECT_EQ(in->group(0)->grain.type, kGrainToneMachine);
    for (int z = 0; z < in->numZones; ++z)
        EXPECT_TRUE(in->zones[z]->sample->periodSlices.hasData()) << z;
}

// --- an imported preset through the engine --------------------------------------------

// A preset whose sample loops over whole periods of a sine plays on past
// the sample's end at its pitch with no step at the loop's seams: the
// largest second difference anywhere in the looped part stays near the
// sine's own. So does the streaming import, from the WAV file it wrote
// beside the patch the user named.
TEST(EngineSoundFontPlayback, ALoopPlaysOnWithoutClicks)
{
    constexpr int kPeriod = 100; // 441 Hz
    // The loop is 2000 - 1000 = 1000 frames long, ten whole periods of 100. Frame 2000 therefore
    // has the same phase as frame 1000, and a correct jump back continues the sine. A loop end off
    // by one frame would break this and show as a step.
    constexpr int kLoopStart = 1000;
    constexpr int kLoopEnd = 2000; // the first frame after the loop
    Sf2TestSample sine;
    sine.name = "Sine";
    for (int i = 0; i < kLoopEnd + 300; ++i)
        sine.frames.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * i / kPeriod))));
    sine.loopStart = kLoopStart;
    sine.loopEnd = kLoopEnd;
    // Made before the loop over both modes, so the setting changed in each pass goes back to its
    // first value when the test ends, however it ends.
    HsxSettingsScope restore;
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "from memory");
        // A new folder for each pass keeps the check on Sine.qzi honest: the file can be there
        // only if this pass wrote it.
        TempDir dir;
        // The zone loops (sampleModes 1) at the sample's own key.
        writeFileBytes(dir.file("sine.sf2"),
                       sf2PresetBank({sine}, {{"Sine", {{{54, 1}, {53, 0}}}}}, {{"Sine", {{{41, 0}}}}}));
        // The choice has to be set before loadIntoEngine, since it decides how the import is done:
        // the streamed pass asks for a patch path and writes a WAV file, the other keeps the
        // sample inside the bank.
        HsxSettingsScope::streamOnLoad(kHsxSf2, streamed);
        platform::ScriptedFileDialogs dialogs;
        platform::FileDialogProviderScope scope(dialogs);
        dialogs.answerPath(dir.file("Sine.qzi"));
        auto host = EngineHost::create(kFileRate);
        Engine* engine = &host->engine();
        EngineEditor* editor = &host->editor();
        std::string error;
        ASSERT_EQ(loadIntoEngine(*editor, dir.file("sine.sf2"), 0, "Sine", -1, &error), kDispatchLoaded) << error;
        const Zone& zone = *engine->multi().instrument(0)->zone(0);
        EXPECT_EQ(dialogs.fileRequests.size(), streamed ? 1u : 0u);
        EXPECT_EQ(std::string(zone.sample->path.extension().c_str()), streamed ? "wav" : "");
        EXPECT_EQ(std::filesystem::exists(dir.file("Sine.qzi")), streamed);
        EXPECT_EQ(zone.group->grain.type, streamed ? kGrainStreaming : kGrainSampler)
            << "the load's conversion keeps a streamed group streaming";

        EngineDriver driver(*host, 512, 2);
        // A note-on for key 60 at full velocity on frame 0, with no note-off to follow, so the
        // note is held for the whole render. Half a second is 22050 frames, which takes the sound
        // about twenty times round the loop.
        driver.schedule({{0, 0x90, 60, 127}});
        driver.renderFrames(kFileRate / 2);
        const std::vector<float>& out = driver.channel(0);
        // The second difference is close to zero where the signal runs smoothly and jumps by about
        // the height of any step. For this sine its peak is about 0.004 of the amplitude, so a
        // step of one hundredth already stands out. The loop bounds keep both neighbours of each
        // frame inside the range.
        const auto largestSecondDifference = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from + 1; i + 1 < to; ++i)
                largest = std::max(largest, std::fabs(double(out[i + 1]) - 2.0 * out[i] + out[i - 1]));
            return largest;
        };
        // Before the first seam, after the attack, against twenty seams and more.
        const double steady = largestSecondDifference(200, kLoopEnd - 100);
        const double looped = largestSecondDifference(kLoopEnd - 100, out.size());
        // Silence would give 0 for both measures and make the comparison below meaningless, so the
        // test stops here with a clear cause.
        ASSERT_GT(steady, 0.0);
        EXPECT_GT(sig::peakAbs(out.data() + out.size() - 4096, 4096), 0.1) << "the loop keeps the note sounding";
        EXPECT_LT(looped, 1.5 * steady) << "a step at a seam is a click";
        // The ratio is turned into cents, 1200 to the octave, so the tolerance does not depend on
        // the pitch. Three cents at 441 Hz are about 0.8 Hz.
        EXPECT_NEAR(1200.0 * std::log2(sig::pitchNear(out, 4096, 8192, 441.0, kFileRate) / 441.0), 0.0, 3.0);
    }
}

TEST(EngineSoundFontPlayback, PresetsPlayAtTheRightPitchFromAMidiFile)
{
    // These are banks a system may have installed, not files the test writes. Each one that can't
    // be opened is passed over, and the test runs with whichever are left.
    const char* const banks[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    int played = 0;
    for (const char* bank : banks) {
        if (!std::ifstream(bank).good())
            continue;
        // The three keys are A notes an octave apart. With key 69 at 440 Hz the formula below
        // gives 220, 440 and 880 Hz, so a wrong root key or a wrong key scaling shows up at one of
        // them at least.
        for (int key : {57, 69, 81}) {
            SCOPED_TRACE(std::string(bank) + " key " + std::to_string(key));
            auto host = EngineHost::create(kFileRate);
            EngineEditor* editor = &host->editor();
            std::string error;
            // Program 80, a square lead: a steady pitch in every General MIDI set.
            ASSERT_EQ(loadIntoEngine(*editor, bank, 0, {}, 80, &error), kDispatchLoaded) << error;
            const std::vector<uint8_t> midi = oneNoteMidiFile(key);
            MidiFileReading file;
            ASSERT_TRUE(readStandardMidiFile(midi.data(), midi.size(), kFileRate, file));
            EXPECT_EQ(file.damage, "");
            EngineDriver driver(*host, 512, 2);
            driver.schedule(file.events);
            driver.renderFrames(kFileRate);
            const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            const double pitch = sig::pitchNear(driver.channel(0), kFileRate / 5, 8192, expected, kFileRate);
            // Ten cents are wider than the limit for the plain sine above, since these are
            // recorded or designed instruments. At 440 Hz that is about 2.5 Hz, far less than the
            // 100 cents of a semitone.
            EXPECT_NEAR(1200.0 * std::log2(pitch / expected), 0.0, 10.0) << pitch << " Hz";
            ++played;
        }
    }
    // Without a bank no pitch was measured, and the test reports itself as skipped so that this
    // does not look like a pass.
    if (played == 0)
        GTEST_SKIP() << "no General MIDI SoundFont in /usr/share/sounds/sf2";
}

} // namespace
