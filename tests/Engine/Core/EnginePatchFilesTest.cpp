// The engine's patch files: the load dispatcher (routes, statuses, the
// post-load steps, damaged files), saving in each mode, the state chunk and
// sample reloading. EnginePatchFilesSearchTest.cpp goes on with the rest.

#include "Engine/Edit/EngineHost.h"
#include "EnginePatchFilesFixture.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/ModulePreset.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileDialogs.h"
#include "platform/ProgressWindows.h"
#include "platform/UserMessages.h"
#include "support/ChildProcess.h"
#include "support/CurrentFolderScope.h"
#include "support/DlsWriter.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/HalionWriter.h"
#include "support/engine/EngineTestPeer.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/Lm4Writer.h"
#include "support/MidiFileWriter.h"
#include "support/NativePath.h"
#include "support/NotFiles.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using patch_files_test::at;
using patch_files_test::EnginePatchFilesTest;
using patch_files_test::kFileRate;
using patch_files_test::writeSampleFile;

// The patch text of a chunk or patch file: the bytes after the header,
// inflated.
std::string inflatedText(const std::string& bytes)
{
    // The text begins right behind a header of PatchHeader::kSize bytes in instrument files,
    // multis and state chunks alike, so one offset serves them all. The argument has to hold a
    // complete header and an intact stream.
    return inflatedFrom(bytes, PatchHeader::kSize);
}

// Turns the live state into text by writing a state chunk and inflating it again, so two engines,
// or one engine before and after a load, can be compared as strings. Slot -1 covers the whole
// multi, a slot number a single instrument.
std::string chunkText(EnginePatchFiles& files, int slot)
{
    const std::vector<unsigned char> chunk = files.writeStateChunk(slot);
    return inflatedText(std::string(chunk.begin(), chunk.end()));
}

// The text without the lines that name sample files.
std::string withoutSamplePaths(const std::string& text)
{
    // Filtering works a line at a time, which relies on the writer putting each sample location on
    // a line of its own. The pattern for the plain file entry includes its quotes, so lines that
    // merely contain the word in a longer name are kept.
    std::istringstream lines(text);
    std::string line;
    std::string kept;
    while (std::getline(lines, line))
        if (line.find("file_ex") == std::string::npos && line.find("\"file\"") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// What identifies the instruments in the slots: replacing one changes it.
std::array<const Instrument*, kNumSlots> slotObjects(Engine& engine)
{
    // Comparing two of these arrays compares addresses, not contents: it shows that a slot's
    // object was replaced, but not that an instrument was changed in place. Tests that need the
    // second also compare chunkText() or the name. Empty slots stay null.
    std::array<const Instrument*, kNumSlots> objects{};
    for (int s = 0; s < kNumSlots; ++s)
        objects[static_cast<size_t>(s)] = engine.multi().instrument(s);
    return objects;
}


// --- routes and statuses -------------------------------------------------------------

TEST_F(EnginePatchFilesTest, LocationsNothingCanLoadLeaveEverySlot)
{
    // Slots 0 and 4 are occupied and the cases below aim at them, so a load that emptied or
    // replaced its target before it failed would show up in the comparison with this snapshot.
    buildInstrument(*editor, 0, sampleFiles("a", 2), "Keep");
    buildInstrument(*editor, 4, sampleFiles("b", 1), "Other");
    const auto before = slotObjects(*engine);

    writeFileBytes(dir.file("junk.exs"), std::string(300, 'x'));
    writeFileBytes(dir.file("junk.ins"), std::string(300, 'y'));
    writeFileBytes(dir.file("junk.bnk"), std::string(10, 'z'));
    writeFileBytes(dir.file("junk.sf2"), "RIFF");
    writeFileBytes(dir.file("script.txt"), "not a kit script");
    writeFileBytes(dir.file("halion.fxp"), "CcnK");
    LocationPath noPreset;
    // The last argument names a preset and the second a sample inside the bank. The dispatcher
    // tells the two apart: the preset is tried and fails on the damaged bank, the sample entry is
    // answered as not loadable.
    ASSERT_TRUE(noPreset.makeSf2Location(at(dir.file("junk.sf2")), String(), String(), String("Grand")));
    LocationPath sampleEntry;
    ASSERT_TRUE(sampleEntry.makeSf2Location(at(dir.file("junk.sf2")), String("A"), String(), String()));
    // A version 3 bank (compressed samples) with a preset that would import.
    Sf2TestSample tone;
    tone.name = "Tone";
    tone.frames.assign(200, 1000);
    std::string sf3 = sf2PresetBank({tone}, {{"I", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}});
    // A RIFF chunk has a four-byte tag and a four-byte size before its data, so the major version
    // is found 8 bytes after the start of "ifil". Overwriting its two little-endian bytes with 3
    // makes an otherwise importable bank a version 3 one, so the refusal must come from the
    // version.
    sf3.replace(sf3.find("ifil") + 8, 2, le16(3));
    writeFileBytes(dir.file("compressed.sf3"), sf3);
    LocationPath sf3Preset;
    ASSERT_TRUE(sf3Preset.makeSf2Location(at(dir.file("compressed.sf3")), String(), String(), String("Grand")));
    writeFileBytes(dir.file("lib.gig"), std::string(64, 'g'));
    LocationPath gigaProgram;
    ASSERT_TRUE(gigaProgram.makeGigaLocation(at(dir.file("lib.gig")), String(), String("Piano"), -1, 0));

    // Slot -1 goes with the multi, which addresses no single slot, and 16 lies past the last valid
    // slot. The expected status is matched loosely or exactly depending on its kind, as the loop
    // shows.
    const struct {
        const char* what;
        LocationPath location;
        int slot;
        int status;
    } cases[] = {
        {"empty location", LocationPath(), 0, kDispatchNotLoadable},
        {"missing own file", at(dir.file("gone.qzi")), 0, kDispatchFailed},
        {"missing multi", at(dir.file("gone.qzm")), -1, kDispatchFailed},
        {"damaged LM4 script", at(dir.file("script.txt")), 0, kDispatchInvalidFile},
        {"HALion, closed in this edition", at(dir.file("halion.fxp")), 4, kDispatchFailed},
        {"damaged SoundFont", noPreset, 0, kDispatchFailed},
        {"SoundFont sample, not a preset", sampleEntry, 0, kDispatchNotLoadable},
        {"SoundFont 3 bank", sf3Preset, 0, kDispatchFailed},
        {"GigaStudio program, closed in this edition", gigaProgram, 4, kDispatchFailed},
        {"damaged EXS24", at(dir.file("junk.exs")), 0, kDispatchInvalidFile},
        {"damaged SampleCell instrument", at(dir.file("junk.ins")), 4, kDispatchFailed},
        {"damaged SampleCell bank", at(dir.file("junk.bnk")), 0, kDispatchFailed},
        {"slot out of range", at(dir.file("gone.qzi")), 16, kDispatchFailed},
    };
    // The cases run one after another on the same engine without rebuilding it, so a slot lost in
    // one case would also fail the cases that follow it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = files.dispatchPatchLoad(c.slot, c.location);
        // The two failure statuses are accepted for each other, because here it matters only that
        // the load was refused. Not loadable is a different answer, that no route exists for the
        // location, and has to match exactly.
        if (c.status == kDispatchFailed || c.status == kDispatchInvalidFile)
            EXPECT_TRUE(status == kDispatchFailed || status == kDispatchInvalidFile) << status;
        else
            EXPECT_EQ(status, c.status);
        EXPECT_EQ(slotObjects(*engine), before);
        // A failed load must also end its in-progress state; a return path that forgot to clear it
        // would leave the engine looking busy after the error.
        EXPECT_FALSE(files.loadInProgress());
        EXPECT_FALSE(files.lastError().empty()) << "the caller can tell the user why";
    }
    EXPECT_EQ(std::string(engine->multi().instrument(0)->name.c_str()), "Keep");
    // After the loop lastError() holds the message of its last case, so the two formats with a
    // specific reason are loaded again and their text is read directly after each load.
    EXPECT_EQ(files.dispatchPatchLoad(0, sf3Preset), kDispatchFailed);
    EXPECT_NE(files.lastError().find("SoundFont 3"), std::string::npos) << files.lastError();
    EXPECT_EQ(files.dispatchPatchLoad(0, gigaProgram), kDispatchFailed);
    EXPECT_NE(files.lastError().find("GigaStudio"), std::string::npos) << files.lastError();
}

// A file to load that is none (a named pipe, with or without a writer, a
// device, a folder) is refused at once, named for what it is, and leaves
// every slot: an EXS24 or SampleCell file that was a pipe held the load in
// its open or its read for ever, a device was read until memory ran out.
// Each load runs in a child process that a deadline ends.
TEST_F(EnginePatchFilesTest, FilesThatAreNoFilesAreNamedWithoutAWait)
{
    // The parent's engine is the state each child starts from. What a load does in a child stays
    // in that child, so one set of slots serves all the kinds without being rebuilt.
    buildInstrument(*editor, 0, sampleFiles("a", 1), "Keep");
    const auto before = slotObjects(*engine);
    // The refusal's opening words depend on the route: the engine's own files and .kit report that
    // the file could not be opened, the EXS24, SampleCell and script routes that it cannot be
    // read. Only the multi is loaded with slot -1.
    const struct {
        const char* extension;
        int slot;
        const char* refusal;
    } kinds[] = {
        {".exs", 0, "The file cannot be read: "},   {".ins", 0, "The file cannot be read: "},
        {".bnk", 0, "The file cannot be read: "},   {".txt", 0, "The file cannot be read: "},
        {".qzi", 0, "The file could not be opened: "}, {".kit", 0, "The file could not be opened: "},
        {".qzm", -1, "The file could not be opened: "},
    };
    for (const auto& k : kinds) {
        // The special files are made anew for each extension, because the extension is what sends
        // the same pipe, device or folder down a different load route.
        const NotFiles notFiles(dir.path(), k.extension);
        ASSERT_TRUE(notFiles.made());
        for (const NotFiles::Entry& e : notFiles.entries()) {
            SCOPED_TRACE(e.path);
            // The slots have to be compared inside the child, since the parent never sees the
            // child's memory. Status, message and a marker for changed slots therefore travel back
            // as one string; no value means that the deadline ended the load.
            const std::optional<std::string> said = textFromChildWithin(20, [&] {
                const int status = files.dispatchPatchLoad(k.slot, at(e.path));
                return std::to_string(status) + " " + files.lastError()
                       + (slotObjects(*engine) == before ? "" : " (the slots changed)");
            });
            // One exact comparison covers three things: the status, the full wording with the kind
            // of file, and the slots. A changed slot appends its marker to the text and so breaks
            // the equality, and a missed deadline gives the replacement text.
            EXPECT_EQ(said.value_or("no answer before the deadline"),
                      std::to_string(kDispatchFailed) + " " + k.refusal + "it is " + e.kind + ".");
        }
    }
}

// Loads a complete LM4 kit through the dispatcher and checks what the importer left in the slot,
// then asks for a format this edition refuses and checks that the slots are as the kit left them.
TEST_F(EnginePatchFilesTest, ForeignFormatsLoadThroughTheirImporters)
{
    // An LM4 kit script with its samples in the folder it names.
    ::mkdir(dir.file("Samples").c_str(), 0755);
    writeSampleFile(dir.file("Samples/kick.wav"), 4000, 0, 1);
    writeSampleFile(dir.file("Samples/snare.wav"), 4000, 1, 2);
    const std::vector<Lm4TestPad> pads = {{"kick.wav", 36, 1, 127, 36, 36, 0, 1}, {"snare.wav", 38, 1, 127, 38, 38, 0, 1}};
    // The pads name bare files, and the script names the folder "Samples", so finding the two
    // samples depends on the importer joining that folder to the place of the script.
    writeFileBytes(dir.file("kit.txt"), lm4Script("Studio Kit", "Samples", pads));
    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("kit.txt"))), kDispatchLoaded);
    const Instrument& kit = *engine->multi().instrument(2);
    EXPECT_STREQ(kit.name.c_str(), "Studio Kit");
    EXPECT_EQ(kit.numZones, 2);
    // The slot remembers the kit script as its source and not one of the samples that were read
    // along with it.
    EXPECT_TRUE(kit.sourceLocation.equals(at(dir.file("kit.txt")), true));

    // The gated formats answer as this edition always has, and touch nothing.
    const auto before = slotObjects(*engine);
    // No program.fxp is written in this test, so the answer shows only that the route is refused.
    // The next test repeats it with complete files and proves that they are not opened.
    EXPECT_EQ(files.dispatchPatchLoad(5, at(dir.file("program.fxp"))), kDispatchFailed);
    EXPECT_EQ(slotObjects(*engine), before);
}

// A HALion program and a GigaStudio library that would import if this
// edition took them: the dispatcher answers 10 with the reason, the slots
// stay, and neither file is so much as opened (the kernel reports every
// open of a watched file).
TEST_F(EnginePatchFilesTest, ClosedFormatsAnswerTenBeforeTheirFilesAreOpened)
{
    // Complete, importable files are needed here: with damaged ones a refusal could just as well
    // come from a parser that had already opened them.
    writeSampleFile(dir.file("a.wav"), 4000, 0, 1);
    HalionTestProgram halion;
    halion.samples = {{dir.file("a.wav"), neutralHalionParameters()}};
    writeFileBytes(dir.file("program.fxp"), halionProgramFile(halion));
    GigaTestFile giga;
    GigaTestDimensionRegion region;
    region.articulation.set8(134, 100);
    giga.instruments = {{"Piano", 0, 0, {{0, 127, {}, {region}}}}};
    giga.waves = {{"wave0", 1, 44100, pcm16(std::vector<int16_t>(400, 1000))}};
    writeFileBytes(dir.file("lib.gig"), gigaFile(giga));
    LocationPath gigaProgram;
    ASSERT_TRUE(gigaProgram.makeGigaLocation(at(dir.file("lib.gig")), String(), String("Piano"), -1, 0));
    // Slot 4 is occupied and slot 5 stays empty, so the refusal is tried against both kinds of
    // target.
    buildInstrument(*editor, 4, sampleFiles("k", 1), "Keep");
    const auto before = slotObjects(*engine);

    const struct {
        const char* what;
        std::string file;
        LocationPath location;
        const char* reason;
    } cases[] = {
        {"HALion", dir.file("program.fxp"), at(dir.file("program.fxp")), "HALion"},
        {"GigaStudio", dir.file("lib.gig"), gigaProgram, "GigaStudio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The descriptor is non-blocking because the expected outcome is that there is nothing to
        // read. A blocking read would then wait for ever instead of returning -1.
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // The watch is added after the file was written, so the test's own writing is not
        // reported. From here on an open by this process or another one queues an event.
        ASSERT_GE(inotify_add_watch(watch, c.file.c_str(), IN_OPEN), 0);
        for (int slot : {4, 5}) {
            EXPECT_EQ(files.dispatchPatchLoad(slot, c.location), kDispatchFailed);
            EXPECT_NE(files.lastError().find(c.reason), std::string::npos) << files.lastError();
        }
        EXPECT_EQ(slotObjects(*engine), before);
        char events[4096];
        // A negative result means that the queue is empty after both loads. A positive one would
        // give the size of the events and so prove that the dispatcher opened the file.
        EXPECT_LT(read(watch, events, sizeof events), 0) << "the file was opened";
        // The watch does see an open.
        std::ifstream(c.file).get();
        // This is the control for the check above: an open made on purpose has to be reported.
        // Without it, a watch that never delivers anything would let the test pass for the wrong
        // reason. It must come after the first read, or its event would be taken for one of the
        // dispatcher's.
        EXPECT_GT(read(watch, events, sizeof events), 0);
        close(watch);
    }
    EXPECT_STREQ(engine->multi().instrument(4)->name.c_str(), "Keep");
}

// Saves one instrument twice, differing in its MIDI channel, and loads both files into a slot that
// has settings of its own. The slot's channel, output and mute win over the file's, except that a
// file saved with channel -1 keeps listening on every channel.
TEST_F(EnginePatchFilesTest, OwnInstrumentInAnOccupiedSlotKeepsTheSlotsSettings)
{
    // The values given to the source differ from those of the target slot below in all three
    // settings, so each check can tell which side a value came from: channel 5 against 7, output 2
    // against 4, mute against solo.
    Instrument* source = buildInstrument(*editor, 0, sampleFiles("s", 2));
    source->midiChannel = 5;
    source->output = 2;
    source->muteMode = kMuteMute;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Lead.qzi")), kSavePatchOnly), 0) << files.lastError();
    // The same object is changed and saved a second time, so Omni.qzi differs from Lead.qzi in the
    // channel and in the name the save takes from the file.
    source->midiChannel = -1;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Omni.qzi")), kSavePatchOnly), 0);

    Instrument* there = buildInstrument(*editor, 3, {});
    there->midiChannel = 7;
    there->output = 4;
    there->muteMode = kMuteSolo;
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Lead.qzi"))), kDispatchLoaded) << files.lastError();
    // The instrument has to be fetched again, because the load puts a new object into the slot.
    // The old pointer no longer stands for the slot's instrument and serves only for the
    // comparison on the next line.
    Instrument* loaded = engine->multi().instrument(3);
    ASSERT_NE(loaded, there);
    // The source was built without a name of its own choosing; "Lead" comes from the file name,
    // which saving gives to the instrument.
    EXPECT_EQ(std::string(loaded->name.c_str()), "Lead");
    EXPECT_EQ(loaded->numZones, 2);
    EXPECT_EQ(loaded->midiChannel, 7);
    EXPECT_EQ(loaded->output, 4);
    EXPECT_EQ(loaded->muteMode, kMuteSolo);
    // The multi and the engine's slot lookup are two views of the same slot. A load that updated
    // only the multi would show the new instrument in the editor while the render still used the
    // old one.
    EXPECT_EQ(engine->slotInstrument(3), loaded) << "the render sees the new instrument";
    EXPECT_TRUE(loaded->playable.load());

    // An instrument that listens on every channel keeps doing so.
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Omni.qzi"))), kDispatchLoaded);
    // The slot had channel 7 from before, yet -1 from the file wins. The output on the next line
    // is still the slot's 4, so the exception concerns the channel alone.
    EXPECT_EQ(engine->multi().instrument(3)->midiChannel, -1);
    EXPECT_EQ(engine->multi().instrument(3)->output, 4);
}

// With audio stopped the edit lock ends every voice. A caller that renders
// the blocks itself loads into an empty slot without it (othersPlayOn): the
// other slots' voices sound on, and the new instrument plays. The program's
// loads, and a load into an occupied slot, take the lock as ever.
TEST_F(EnginePatchFilesTest, ALoadIntoAnEmptySlotMayLeaveTheOtherSlotsSounding)
{
    // The instrument in slot 0 has two roles here: it is the source of the file loaded below, and
    // its voices are the ones a load may or may not end.
    buildInstrument(*editor, 0, sampleFiles("s", 1));
    ASSERT_EQ(files.savePatch(0, at(dir.file("One.qzi")), kSavePatchOnly), 0) << files.lastError();
    // One call reaches every loaded instrument that responds to the note, not a chosen slot. That
    // is why the second call below adds a voice in slot 0 as well as in slot 3.
    const auto play = [&] { EngineTestPeer::noteOn(*engine, uint8_t{1}, uint8_t{36}, uint8_t{100}, 0); };
    PatchLoadOptions alone;
    alone.othersPlayOn = true;

    play();
    ASSERT_EQ(EngineTestPeer::countVoices(*engine, 0), 1);
    // Slot 3 is empty and audio is stopped, the two conditions under which othersPlayOn has an
    // effect. The voice started in slot 0 has to survive the load.
    ASSERT_EQ(files.loadPatch(3, at(dir.file("One.qzi")), alone), kDispatchLoaded) << files.lastError();
    EXPECT_EQ(EngineTestPeer::countVoices(*engine, 0), 1) << "slot 0 sounds on";
    Instrument* loaded = engine->multi().instrument(3);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(engine->slotInstrument(3), loaded);
    // An instrument that is in its slot but not yet marked playable would stay silent, so the flag
    // is checked before the next note is sent.
    EXPECT_TRUE(loaded->playable.load());
    play();
    EXPECT_EQ(EngineTestPeer::countVoices(*engine, 3), 1) << "the new instrument plays";
    // One voice from before the load and one from the second note make 2 in slot 0. A lock taken
    // during the load would have left only the second.
    EXPECT_EQ(EngineTestPeer::countVoices(*engine, 0), 2);

    // The same call as before with the same options, but slot 3 is now occupied. Replacing an
    // instrument takes the lock whatever the options say, so the three voices counted above all
    // end; -1 counts over all slots.
    ASSERT_EQ(files.loadPatch(3, at(dir.file("One.qzi")), alone), kDispatchLoaded) << files.lastError();
    EXPECT_EQ(EngineTestPeer::countVoices(*engine, -1), 0) << "an occupied slot takes the lock";
    play();
    // Slot 5 is empty, but the options are left at their defaults. This shows that it is the
    // option, and not the empty slot alone, that avoids the lock.
    ASSERT_EQ(files.loadPatch(5, at(dir.file("One.qzi"))), kDispatchLoaded) << files.lastError();
    EXPECT_EQ(EngineTestPeer::countVoices(*engine, -1), 0) << "the program's load takes the lock";
    play();
    engine->setAudioRunning(true); // claims to render, but no block comes
    // With audio marked as running, the option no longer spares the load the lock. The lock waits
    // for a block that never comes, so the load fails although slot 6 is empty.
    EXPECT_NE(files.loadPatch(6, at(dir.file("One.qzi")), alone), kDispatchLoaded) << "the lock, which times out";
    engine->setAudioRunning(false);
    // The timed-out load must not have put a half-loaded instrument into the slot.
    EXPECT_EQ(engine->multi().instrument(6), nullptr);
}

// Loads with slot -1 while slots 0 and 1 are taken, expects slot 2, then fills the rest and
// expects the distinct status for a full multi with nothing replaced.
TEST_F(EnginePatchFilesTest, WithoutASlotTheFirstEmptyOneIsTakenUntilNoneIsLeft)
{
    Instrument* source = buildInstrument(*editor, 0, sampleFiles("s", 1));
    source->muteMode = kMuteMute;
    ASSERT_EQ(files.savePatch(0, at(dir.file("One.qzi")), kSavePatchOnly), 0);
    buildInstrument(*editor, 1, {});

    ASSERT_EQ(files.dispatchPatchLoad(-1, at(dir.file("One.qzi"))), kDispatchLoaded);
    ASSERT_NE(engine->multi().instrument(2), nullptr);
    // The file was saved from a muted instrument. In a slot that was empty there is no earlier
    // setting to keep, and the file's mute is not adopted either: the instrument arrives unmuted.
    EXPECT_EQ(engine->multi().instrument(2)->muteMode, kMuteNone);

    // Filling starts at 3 because slots 0 and 1 were built above and slot 2 was taken by the load.
    for (int s = 3; s < kNumSlots; ++s)
        buildInstrument(*editor, s, {});
    const auto before = slotObjects(*engine);
    EXPECT_EQ(files.dispatchPatchLoad(-1, at(dir.file("One.qzi"))), kDispatchNoFreeSlot);
    EXPECT_EQ(slotObjects(*engine), before);
}

// --- damaged files -------------------------------------------------------------------

TEST_F(EnginePatchFilesTest, DamagedFilesLeaveTheSlotAndTheMultisOtherSlots)
{
    // Three occupied slots are used so that a damaged multi has something to lose in more than one
    // place, while the damaged instrument files are aimed at slot 1.
    buildInstrument(*editor, 0, sampleFiles("a", 3), "First");
    buildInstrument(*editor, 1, sampleFiles("b", 2), "Second");
    buildInstrument(*editor, 9, {}, "Ninth");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Good.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(files.savePatch(-1, at(dir.file("Good.qzm")), kSavePatchOnly), 0);
    const std::string instrument = readFileBytes(dir.file("Good.qzi"));
    const std::string multi = readFileBytes(dir.file("Good.qzm"));

    // XOR with a non-zero constant changes each byte it touches, whatever its value, so the damage
    // can never happen to write the byte that was there. The argument is a copy, and the range is
    // clipped at the end of the file.
    const auto damaged = [](std::string bytes, size_t from, size_t count) {
        for (size_t i = from; i < from + count && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
        return bytes;
    };
    // With the low byte 0xF0 and the high byte 0 the level reads as 240. The rest of the file
    // stays intact, so the level is the sole cause of the refusal.
    const auto newer = [](std::string bytes) {
        bytes[8] = static_cast<char>(0xF0); // the format level, little-endian
        bytes[9] = 0;
        return bytes;
    };
    // Builds a file whose header and deflate stream are intact but whose text is not, so the fault
    // is met by the text parser and not by the layers before it.
    const auto withText = [](const std::string& good, const std::string& text) {
        // compressBound() gives the largest size the packed text could need. compress2() then
        // replaces it with the size actually used, and the string has to be cut to that, or zero
        // bytes would follow the stream.
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::string packed(size, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
        packed.resize(size);
        return good.substr(0, PatchHeader::kSize) + packed;
    };
    const std::string instrumentText = inflatedText(instrument);
    const std::string multiText = inflatedText(multi);

    // The expected statuses follow the layers of a file. Faults found in the header, such as a
    // short file or a bad magic, give kDispatchInvalidFile, damage behind an intact header gives
    // kDispatchFailed, and a higher format level gives kDispatchNewerVersion.
    const struct {
        const char* what;
        std::string bytes;
        const char* extension;
        int status;
    } cases[] = {
        {"empty instrument file", "", ".qzi", kDispatchInvalidFile},
        {"header cut short", instrument.substr(0, 20), ".qzi", kDispatchInvalidFile},
        {"bad magic", damaged(instrument, 0, 1), ".qzi", kDispatchInvalidFile},
        {"container cut short", instrument.substr(0, instrument.size() - 40), ".qzi", kDispatchFailed},
        {"bad deflate stream", damaged(instrument, instrument.size() / 2, 8), ".qzi", kDispatchFailed},
        {"newer version", newer(instrument), ".qzi", kDispatchNewerVersion},
        {"text cut in a zone", withText(instrument, instrumentText.substr(0, instrumentText.rfind("<Loops"))),
         ".qzi", kDispatchFailed},
        {"grammar error", withText(instrument, instrumentText + "</QwSS_Program>"), ".qzi", kDispatchFailed},
        {"multi header cut short", multi.substr(0, 30), ".qzm", kDispatchInvalidFile},
        {"multi with bad magic", damaged(multi, 1, 2), ".qzm", kDispatchInvalidFile},
        {"multi cut short", multi.substr(0, multi.size() / 2), ".qzm", kDispatchFailed},
        {"multi with a bad deflate stream", damaged(multi, multi.size() / 2, 8), ".qzm", kDispatchFailed},
        {"newer multi", newer(multi), ".qzm", kDispatchNewerVersion},
        {"multi text cut in its second program",
         withText(multi, multiText.substr(0, multiText.rfind("<QwSS_Program"))), ".qzm", kDispatchFailed},
        {"instrument file named as a multi", instrument, ".qzm", kDispatchInvalidFile},
    };
    // Two snapshots are needed: the addresses show a replaced instrument, and the text of the
    // whole multi shows one that was altered in place while its address stayed the same.
    const auto before = slotObjects(*engine);
    const std::string textBefore = chunkText(files, -1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string("Damaged") + c.extension);
        writeFileBytes(path, c.bytes);
        // The messages pile up over all the cases, so the count before this load is noted and the
        // check below looks only at what this load added.
        const size_t shown = messages.shown().size();
        // The extension is compared as a std::string, because comparing two const char pointers
        // would compare addresses. Multis go to slot -1, instruments to the occupied slot 1.
        EXPECT_EQ(files.dispatchPatchLoad(c.extension == std::string(".qzm") ? -1 : 1, at(path)), c.status);
        EXPECT_EQ(slotObjects(*engine), before);
        EXPECT_EQ(chunkText(files, -1), textBefore);
        if (c.status == kDispatchNewerVersion) {
            // Exactly one message is expected. The assertion also guards the next line, which
            // reads the last element of the list.
            ASSERT_EQ(messages.shown().size(), shown + 1);
            EXPECT_EQ(messages.shown().back().text, kNewerPatchMessage);
        }
    }
    // The good files still load.
    EXPECT_EQ(files.dispatchPatchLoad(1, at(dir.file("Good.qzi"))), kDispatchLoaded);
    // Loading the untouched files at the end shows that the refusals above came from the damage
    // and that the failed loads left the engine able to load.
    EXPECT_EQ(files.dispatchPatchLoad(-1, at(dir.file("Good.qzm"))), kDispatchLoaded);
}

// --- multis, tempo and controllers ---------------------------------------------------

TEST_F(EnginePatchFilesTest, MultiReplacesEverySlotAndTheFirstSongTempoWins)
{
    // The tempos are 0, 120 and 90 in slot order. A tempo of 0 counts as none, so slot 0 is passed
    // over, 120 from slot 1 is taken, and 90 comes too late.
    const std::vector<std::string> samples = sampleFiles("m", 3);
    const float tempos[] = {0.0f, 120.0f, 90.0f};
    for (int s = 0; s < 3; ++s)
        buildInstrument(*editor, s, {samples[static_cast<size_t>(s)]})->songTempo = tempos[s];
    // The multi records the outputs the engine renders into, not those it
    // was loaded with.
    engine->multi().numOutStereo = 7;
    engine->multi().numOutMono = 5;
    // The multi's own fields say 7 and 5 at this point while the engine renders into 2 and 1. The
    // counts read back from the file further down are 2 and 1.
    engine->setOutputCounts({2, 1});
    ASSERT_EQ(files.savePatch(-1, at(dir.file("Set.qzm")), kSavePatchOnly), 0);
    EXPECT_EQ(std::string(engine->multi().name.c_str()), "Set");

    // Into an engine holding something else, with more outputs set up than
    // the multi had.
    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    EnginePatchFiles& otherFiles = otherEditor->patchFiles();
    // Slot 7 is not used in the saved multi, so this instrument disappears only if the load really
    // clears the slots the file leaves empty.
    buildInstrument(*otherEditor, 7, {}, "Leftover");
    // Starting from a tempo that none of the instruments has lets the check below tell an adopted
    // tempo from one that was simply left alone.
    otherFiles.setTempo(100.0f);
    PatchLoadOptions options;
    options.checkOutputs = true;
    // The file was saved with 2 stereo outputs and this engine has 4, so together with
    // checkOutputs the load has to show the message once. The mono counts agree at 1.
    other->setOutputCounts({4, 1});
    // A slot number is passed although the file is a multi. The file decides: the whole multi is
    // replaced and not just slot 7.
    ASSERT_EQ(otherFiles.dispatchPatchLoad(7, at(dir.file("Set.qzm")), options), kDispatchLoaded);
    EXPECT_EQ(other->multi().instrument(7), nullptr);
    for (int s = 0; s < 3; ++s)
        EXPECT_NE(other->multi().instrument(s), nullptr) << s;
    EXPECT_FLOAT_EQ(otherFiles.tempo(), 120.0f);
    EXPECT_EQ(other->multi().numOutStereo, 2);
    EXPECT_EQ(other->multi().numOutMono, 1);
    // The messages belong to the test and not to an engine, and they are never cleared here, so
    // this is a running total. The same total of 1 after the second load means that load added
    // none.
    const auto outputWarnings = [&] {
        int count = 0;
        for (const platform::UserMessage& shown : messages.shown())
            count += shown.text == kOutputsDifferMessage;
        return count;
    };
    EXPECT_EQ(outputWarnings(), 1);

    // Equal output counts show nothing.
    other->setOutputCounts({2, 1});
    ASSERT_EQ(otherFiles.dispatchPatchLoad(-1, at(dir.file("Set.qzm")), options), kDispatchLoaded);
    EXPECT_EQ(outputWarnings(), 1);
}

// Loads a patch with the standard controllers switched on and finds volume and pan mapped, then
// saves that instrument and loads it with the setting off. The mappings must be gone, which shows
// that they are added at load time and left out of the file.
TEST_F(EnginePatchFilesTest, StandardControllersAreMappedButNeverSaved)
{
    buildInstrument(*editor, 0, sampleFiles("c", 1));
    ASSERT_EQ(files.savePatch(0, at(dir.file("Plain.qzi")), kSavePatchOnly), 0);
    // The setting acts during a load, so it has to be made before the dispatcher is called. The
    // instrument already in slot 0 is not what is checked.
    files.setUseStdCCs(true);
    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("Plain.qzi"))), kDispatchLoaded);
    Instrument* in = engine->multi().instrument(2);
    const struct {
        int tag;
        int controller;
    } mappings[] = {{ParameterId::volume, kVolumeController}, {ParameterId::pan, kPanController}};
    for (const auto& m : mappings) {
        const AutomationEntry* entry = in->automation.find(m.tag, kAutomationMidiController, 0);
        ASSERT_NE(entry, nullptr) << m.tag;
        EXPECT_EQ(entry->midiCC, m.controller);
        EXPECT_FLOAT_EQ(entry->delayMS, 10.0f);
        EXPECT_EQ(entry->softTakeOver, 0);
    }
    // Loading again leaves one mapping per parameter.
    files.addDefaultVolumePanControllers(2);
    int volumeEntries = 0;
    // The raw slots of the list are walked because find() returns a single entry and could not
    // reveal a duplicate. Unused slots may give null, hence the test of the pointer before its
    // fields are read.
    for (int i = 0; i < AutomationList::kSlots; ++i)
        if (const AutomationEntry* e = in->automation.entryAt(i);
            e && e->tag == ParameterId::volume && e->sourceType == kAutomationMidiController)
            ++volumeEntries;
    EXPECT_EQ(volumeEntries, 1);

    ASSERT_EQ(files.savePatch(2, at(dir.file("Mapped.qzi")), kSavePatchOnly), 0);
    // The setting is switched off before the load; otherwise the load would add the mapping
    // itself, and the check could not tell whether the file contained one.
    files.setUseStdCCs(false);
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Mapped.qzi"))), kDispatchLoaded);
    EXPECT_EQ(engine->multi().instrument(3)->automation.find(ParameterId::volume, kAutomationMidiController, 0),
              nullptr);
}

// Saves a group with a bypassed LoFi and loads it with both settings off and both on, through a
// file and through a state chunk. The sample format shows in asFloat, a left-out module in its
// bits value falling back to neutral.
TEST_F(EnginePatchFilesTest, TheUsersSampleFormatAndBypassedModulesApplyToLoads)
{
    Instrument* built = buildInstrument(*editor, 0, sampleFiles("u", 1));
    // A bypassed LoFi with settings of its own. This edition's groups always
    // have one, so a dropped LoFi comes back bypassed with neutral settings.
    Group& group = *built->group(0);
    group.lofi.executionOrder = 1;
    group.lofi.bypass = 1;
    // The value 0.5 is the marker for the rest of the test: it survives if the module was loaded,
    // and reads 0.0 if the module was skipped and rebuilt with neutral settings.
    group.lofi.bits = 0.5f;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Bypassed.qzi")), kSavePatchOnly), 0);

    struct Case {
        bool inflate;
        bool skip;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.skip);
        // A fresh engine each time: its pool holds no copy of the sample yet.
        auto otherHost = EngineHost::create(kFileRate);
        Engine* other = &otherHost->engine();
        EngineEditor* otherEditor = &otherHost->editor();
        EnginePatchFiles& otherFiles = otherEditor->patchFiles();
        // Both settings are read while a patch loads, so they must be made before the dispatcher
        // is called.
        otherFiles.setInflateSamplesTo32Bit(c.inflate);
        otherFiles.setSkipBypassedModules(c.skip);
        ASSERT_EQ(otherFiles.dispatchPatchLoad(0, at(dir.file("Bypassed.qzi"))), kDispatchLoaded);
        Instrument* in = other->multi().instrument(0);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(in->zones[0]->sample, nullptr);
        EXPECT_EQ(in->zones[0]->sample->asFloat, c.inflate);
        const Group& loaded = *in->group(0);
        // The module is in the chain and bypassed in both cases, so neither of these two checks
        // shows whether it was skipped. Only the bits value below does.
        EXPECT_TRUE(loaded.lofi.inChain());
        EXPECT_EQ(loaded.lofi.bypass, 1);
        EXPECT_FLOAT_EQ(loaded.lofi.bits, c.skip ? 0.0f : 0.5f);

        // Samples added to a group follow the same format.
        const std::vector<std::string> more = sampleFiles(c.inflate ? "f" : "i", 1);
        // The result 1 is the index of the added zone, which the next line uses: the patch brought
        // zone 0.
        ASSERT_EQ(otherFiles.addSamplesToGroup(0, at(more[0]), 0, 0, 1), 1);
        EXPECT_EQ(in->zones[1]->sample->asFloat, c.inflate);
    }

    // A session restored from the engine's state chunk leaves them out too.
    const std::vector<unsigned char> chunk = files.writeStateChunk(-1);
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        auto otherHost = EngineHost::create(kFileRate);
        Engine* other = &otherHost->engine();
        EngineEditor* otherEditor = &otherHost->editor();
        otherEditor->patchFiles().setSkipBypassedModules(skip);
        ASSERT_EQ(otherEditor->patchFiles().readStateChunk(chunk.data(), chunk.size()), kDispatchLoaded);
        const Instrument* in = other->multi().instrument(0);
        ASSERT_NE(in, nullptr);
        EXPECT_FLOAT_EQ(in->group(0)->lofi.bits, skip ? 0.0f : 0.5f);
    }
}

// --- saving and round trips ----------------------------------------------------------

TEST_F(EnginePatchFilesTest, InstrumentsAndMultisComeBackInEverySaveMode)
{
    // Eight samples are spread over two instruments: the first takes 0 to 4, the second 3 to 7.
    // Samples 3 and 4 are therefore used by both, which makes the multi saves deal with samples
    // shared between slots.
    const std::vector<std::string> samples = sampleFiles("r", 8);
    // What the dispatcher makes of a built instrument is the reference: it
    // is converted to this edition's features on its first load.
    buildInstrument(*editor, 0, {samples.begin(), samples.begin() + 5}, "Keys");
    buildInstrument(*editor, 5, {samples.begin() + 3, samples.end()}, "Pads");
    ASSERT_EQ(files.savePatch(-1, at(dir.file("Start.qzm")), kSavePatchOnly), 0);
    ASSERT_EQ(files.dispatchPatchLoad(-1, at(dir.file("Start.qzm"))), kDispatchLoaded);

    const struct {
        const char* what;
        PatchSaveMode mode;
        bool multi;
    } cases[] = {
        {"instrument, patch only", kSavePatchOnly, false},
        {"instrument with its samples", kSaveWithSampleFolder, false},
        {"multi, patch only", kSavePatchOnly, true},
        {"multi with its samples", kSaveWithSampleFolder, true},
        {"instrument for a container", kSaveMonolith, false},
        {"multi for a container", kSaveMonolith, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance from the start of the array is the index of the case, so the files are
        // called Trip 0 to Trip 5 and no case reads what another one saved.
        const std::string name = std::string("Trip ") + std::to_string(&c - cases);
        const std::string path = dir.file(name + (c.multi ? ".qzm" : ".qzi"));
        ASSERT_EQ(files.savePatch(c.multi ? -1 : 5, at(path), c.mode), 0) << files.lastError();
        auto copyHost = EngineHost::create(kFileRate);
        Engine* copy = &copyHost->engine();
        EngineEditor* copyEditor = &copyHost->editor();
        // Slot 5 is passed in all cases. An instrument file lands there, the same slot it was
        // saved from, and a multi fills its own slots whatever number is given.
        ASSERT_EQ(copyEditor->patchFiles().dispatchPatchLoad(5, at(path)), kDispatchLoaded)
            << copyEditor->patchFiles().lastError();
        for (int s : {0, 5}) {
            // An instrument file fills slot 5 alone, so there is no slot 0 to compare in the fresh
            // engine.
            if (!c.multi && s == 0)
                continue;
            const Instrument* a = engine->multi().instrument(s);
            const Instrument* b = copy->multi().instrument(s);
            ASSERT_NE(b, nullptr) << s;
            // The lines that name samples are left out here, because locations are compared zone
            // by zone below, with a rule that depends on the save mode.
            EXPECT_EQ(withoutSamplePaths(chunkText(copyEditor->patchFiles(), s)), withoutSamplePaths(chunkText(files, s)));
            ASSERT_EQ(a->numZones, b->numZones);
            for (int z = 0; z < a->numZones; ++z) {
                const Sample* x = a->zones[z]->sample;
                const Sample* y = b->zones[z]->sample;
                // Both pointers are checked before the fields are read: a zone whose sample could
                // not be found would otherwise end the test program instead of failing this case.
                ASSERT_TRUE(x && y) << z;
                EXPECT_EQ(x->frameCount, y->frameCount);
                EXPECT_EQ(x->sampleRate, y->sampleRate);
                const std::string where = y->path.toNativeText().c_str();
                // After a save with the folder the zones of the saving engine play the copies too,
                // so the later cases start from those. That is why the other modes are compared
                // with the current path of the original zone and not with the files written at the
                // start.
                if (c.mode == kSaveWithSampleFolder)
                    EXPECT_NE(where.find(name + " Samples/"), std::string::npos) << where;
                else
                    EXPECT_EQ(where, std::string(x->path.toNativeText().c_str()));
            }
        }
    }
}

// A patch loaded by a location relative to the working folder and saved
// again names its samples where they are: round after round, under its own
// name and elsewhere, every zone keeps its sample. So does a SoundFont
// preset named from the working folder and saved as a patch.
TEST_F(EnginePatchFilesTest, PatchesLoadedByRelativeLocationsSaveSamplesThatResolve)
{
    ASSERT_NE(buildInstrument(*editor, 0, sampleFiles("rel", 3), "Relative"), nullptr);
    std::filesystem::create_directories(dir.file("kits/a"));
    std::filesystem::create_directories(dir.file("kits/b"));
    ASSERT_EQ(files.savePatch(0, at(dir.file("kits/a/Set.qzi")), kSavePatchOnly), 0) << files.lastError();
    // The slot is emptied so that the instrument checked later can only have come from the file.
    ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
    Sf2TestSample tone = sf2Sample("Tone", 2000, 60);
    writeFileBytes(dir.file("kits/tones.sf2"),
                   sf2PresetBank({tone}, {{"Tone", {{{53, 0}}}}}, {{"Sine", {{{41, 0}}}, 0, 0}}));
    LocationPath preset;
    // The bank is named without a folder, so the preset's location depends on the working folder.
    // The assertion after it makes sure that the test really starts from a relative location.
    ASSERT_TRUE(preset.makeSf2Location(at("tones.sf2"), String(), String(), String("Sine")));
    ASSERT_FALSE(preset.isAbsolute());

    // The list of saves includes the same name twice in a row, another folder, and a path that
    // goes through b and back to a. These are the places where a location kept relative to the
    // wrong folder would stop resolving.
    const struct {
        const char* what;
        LocationPath first;              // from the working folder
        std::vector<std::string> saves;  // each loaded again from where it was saved
        int zones;
    } cases[] = {
        {"an instrument", at("a/Set.qzi"), {"a/Set.qzi", "a/Set.qzi", "b/Copy.qzi", "./b/../a/Set.qzi", "a/Set.qzi"}, 3},
        {"a SoundFont preset", preset, {"b/Sine.qzi", "b/Sine.qzi", "a/Sine.qzi"}, 1},
    };
    PatchLoadOptions options;
    // With the question switched off, a sample that is not found ends up in leftOutSamples()
    // instead of a dialog, which is where the loop looks for it.
    options.askForMissingSamples = false;
    options.showProgress = false;
    // Relative locations are resolved against kits from here to the end of the test. The folder
    // has to be entered after the setup and before the first load.
    const CurrentFolderScope inside(dir.file("kits"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocationPath from = c.first;
        // The loop runs once more than there are saves. Round 0 loads the first location, each
        // round but the last saves under the next name, and the last one only loads: five saves of
        // the instrument mean six loads.
        for (size_t round = 0; round <= c.saves.size(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Purging the pool forces the samples to be read from disk by the location in the
            // patch. One still in memory could hide a location that leads nowhere.
            engine->samplePool().purge();
            ASSERT_EQ(files.dispatchPatchLoad(0, from, options), kDispatchLoaded) << files.lastError();
            EXPECT_TRUE(files.leftOutSamples().empty()) << files.leftOutSamples().front().location.toNativeText().c_str();
            const Instrument* in = engine->multi().instrument(0);
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->numZones, c.zones);
            for (int z = 0; z < in->numZones; ++z)
                EXPECT_NE(in->zone(z)->sample, nullptr) << z;
            if (round < c.saves.size()) {
                from = at(c.saves[round]);
                ASSERT_EQ(files.savePatch(0, from, kSavePatchOnly), 0) << files.lastError();
            }
            // Clearing the slot ends the zones' use of their samples, which the purge at the start
            // of the next round needs in order to drop them.
            ASSERT_EQ(editor->clearInstrumentSlot(0), 0);
        }
    }
}

// Tries a save into a folder that does not exist and a save of an empty slot. Both must return -1,
// and neither may touch the earlier file or give the instrument the name of the file that was not
// written.
TEST_F(EnginePatchFilesTest, FailedSaveKeepsThePreviousFileAndTheName)
{
    buildInstrument(*editor, 0, sampleFiles("f", 1), "Mine");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Saved.qzi")), kSavePatchOnly), 0);
    const std::string before = readFileBytes(dir.file("Saved.qzi"));
    // The name is changed after the good save, because that save itself set it to "Saved". A
    // failed save that renamed too early would bring "Saved" back.
    engine->multi().instrument(0)->name = String("Renamed");
    EXPECT_EQ(files.savePatch(0, at(dir.file("no such folder/Saved.qzi")), kSavePatchOnly), -1);
    EXPECT_EQ(std::string(engine->multi().instrument(0)->name.c_str()), "Renamed");
    EXPECT_EQ(files.savePatch(4, at(dir.file("Empty.qzi")), kSavePatchOnly), -1);
    EXPECT_EQ(readFileBytes(dir.file("Saved.qzi")), before);
}

// The locations the zone elements of a patch file name, decoded.
std::vector<LocationPath> zoneLocations(const std::string& patchBytes)
{
    // Reads the locations straight from the file's text, without loading it. The loader resolves a
    // relative location, so this is the way to see whether the patch names its samples relative to
    // itself.
    std::vector<LocationPath> locations;
    std::istringstream lines(inflatedText(patchBytes));
    std::string line;
    const std::string key = "value=\"";
    while (std::getline(lines, line)) {
        if (line.find("\"file_ex\"") == std::string::npos)
            continue;
        // The search finds the start of value=" and adds its 7 characters, so a match at column 10
        // gives 17, the first character of the encoded location. The text up to the next quote is
        // what gets decoded.
        const size_t from = line.find(key) + key.size();
        LocationPath location;
        location.decode(line.substr(from, line.find('"', from) - from).c_str());
        locations.push_back(location);
    }
    return locations;
}

// Two samples hold the same frames, loops and rate.
void expectSameSample(const Sample& a, const Sample& b)
{
    // The counts are asserted and not just expected, because they bound the memory compared below.
    // With unequal counts the comparison could read past the end of the shorter sample.
    ASSERT_EQ(a.frameCount, b.frameCount);
    ASSERT_EQ(a.channelCount, b.channelCount);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.format, b.format);
    // One frame of one channel takes 2, 3 or 4 bytes for 16-bit, 24-bit and float samples, so 500
    // frames come to 1000, 1500 or 2000 bytes.
    const size_t bytes = static_cast<size_t>(a.frameCount)
                         * (a.format == kSample16Bit ? 2u : a.format == kSample24Bit ? 3u : 4u);
    // The channels are stored separately, so each is compared from its own first frame.
    for (int ch = 0; ch < a.channelCount; ++ch)
        EXPECT_EQ(std::memcmp(a.channel(a.format, ch).frame0, b.channel(b.format, ch).frame0, bytes), 0) << ch;
    for (int l = 0; l < kZoneLoops; ++l) {
        // A mode above 2 counts as a loop here. Start and length are compared only when there is
        // one, since two samples without a loop may differ in unused fields.
        EXPECT_EQ(a.fileLoops[l].mode > 2, b.fileLoops[l].mode > 2) << l;
        if (a.fileLoops[l].mode > 2) {
            EXPECT_EQ(a.fileLoops[l].loopStart, b.fileLoops[l].loopStart) << l;
            EXPECT_EQ(a.fileLoops[l].loopLength, b.fileLoops[l].loopLength) << l;
        }
    }
}

// Saves an instrument with many kinds of sample into a samples folder and follows the result three
// ways: the names in the folder, the frames in the copies against the originals, and the locations
// in the patch. Then it loads the patch elsewhere and saves it again.
TEST_F(EnginePatchFilesTest, SavedWithTheSamplesFolderZonesPlayWavCopies)
{
    // 16-bit, 24-bit and float WAV and an AIFF, a looped WAV named like the
    // AIFF, two files of one name in different folders, a sample shared by
    // two zones and one inside a SoundFont bank.
    std::vector<std::string> paths = sampleFiles("s", 4);
    std::vector<int32_t> ints(500);
    // The values run from -3000 to 2999 and fit into 16 bits. Frame 0 gives -3000 and frame 62
    // gives 6014 % 6000 - 3000 = -2986, so a shifted or swapped copy would not compare equal.
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(i * 97 % 6000) - 3000;
    writeFileBytes(dir.file("looped.wav"), wavFile({1, 16, kFileRate}, pcmLE(ints, 16), "",
                                                   riffChunk("smpl", smplBody(60, {{20, 219, 0}}))));
    writeFileBytes(dir.file("loop.aif"),
                   iffForm("AIFF", iffChunk("COMM", commBody(1, static_cast<uint32_t>(ints.size()), 16, kFileRate))
                                       + iffChunk("MARK", markBody({{1, 30, "a"}, {2, 330, "b"}}))
                                       + iffChunk("INST", instBody(60, 1, 1, 2))
                                       + iffChunk("SSND", ssndBody(pcmBE(ints, 16)))));
    std::filesystem::create_directories(dir.file("one"));
    std::filesystem::create_directories(dir.file("two"));
    // The three files named Dup differ in length, 300, 310 and 320 frames, so a zone that was
    // given the wrong one of the numbered copies fails the comparison of the frame counts.
    writeSampleFile(dir.file("one/Dup.wav"), 300, 0, 7);
    writeSampleFile(dir.file("two/Dup.wav"), 310, 0, 8);
    std::filesystem::create_directories(dir.file("three"));
    writeSampleFile(dir.file("three/DUP.wav"), 320, 0, 9);
    // The order fixes the zone numbers used below: 0 to 3 are the plain files, 4 the AIFF, 5 the
    // looped WAV, 6 and 7 the two Dup files, 8 the first sample again and 9 DUP. The braced list
    // copies paths[0] before the vector grows, so reading it here is valid.
    paths.insert(paths.end(), {dir.file("loop.aif"), dir.file("looped.wav"), dir.file("one/Dup.wav"),
                               dir.file("two/Dup.wav"), paths[0], dir.file("three/DUP.wav")});
    Instrument* in = buildInstrument(*editor, 0, paths, "Built");
    ASSERT_TRUE(in->zones[4]->sample->fileLoops[0].mode > 2) << "the AIFF's loop";
    ASSERT_TRUE(in->zones[5]->sample->fileLoops[0].mode > 2) << "the WAV's loop";

    Sf2TestSample flute;
    flute.name = "Flute";
    flute.frames.resize(420);
    for (size_t i = 0; i < flute.frames.size(); ++i)
        flute.frames[i] = static_cast<int16_t>((i * 131 % 4000) - 2000);
    flute.loopStart = 40;
    flute.loopEnd = 340;
    writeFileBytes(dir.file("bank.sf2"), sf2Bank({flute}));
    LocationPath entry;
    ASSERT_TRUE(entry.makeSf2Location(at(dir.file("bank.sf2")), String("Flute"), String(), String()));
    // The sample inside the bank becomes zone 10, the number the call returns, after the ten zones
    // built from files.
    ASSERT_EQ(files.addSamplesToGroup(0, entry, 0, 0, 1), 10);
    // What the dispatcher makes of a built instrument is the reference: it
    // is converted to this edition's features on its first load.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Start.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(files.dispatchPatchLoad(0, at(dir.file("Start.qzi"))), kDispatchLoaded);
    in = engine->multi().instrument(0);
    // Zones 0 and 8 name the same file and share one sample object after the load. The save relies
    // on this to write a single copy for both.
    ASSERT_EQ(in->zones[8]->sample, in->zones[0]->sample);
    ASSERT_TRUE(in->zones[10]->sample->fileLoops[0].mode > 2) << "the bank's loop";

    // The originals are read from their files before the save, because afterwards the zones point
    // at the copies and could only be compared with themselves.
    std::vector<std::unique_ptr<Sample>> before;
    for (int z = 0; z < in->numZones; ++z) {
        auto copy = std::make_unique<Sample>();
        copy->targetRate = kFileRate;
        // One of the locations is an entry inside a SoundFont bank, and the separate sample gets
        // the pool's bank cache to read it with.
        copy->sf2Cache = engine->samplePool().sf2Cache();
        ASSERT_EQ(copy->loadFromFile(in->zones[z]->sample->path, true, 0), kLoadOk) << z;
        before.push_back(std::move(copy));
    }

    EXPECT_TRUE(in->hasSampleNameConflict(in->zone(7))) << "two files named Dup.wav";
    ASSERT_EQ(files.savePatch(0, at(dir.file("Drums.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(std::string(in->name.c_str()), "Drums");
    EXPECT_FALSE(in->hasSampleNameConflict(in->zone(7)));
    const std::string folder = dir.file("Drums Samples");
    // Ten files for eleven zones, as zones 0 and 8 share s0.wav. The clashing names are numbered
    // in zone order without regard to case: zone 6 keeps Dup, zone 7 becomes Dup1 and zone 9
    // becomes DUP2. The list is in byte order, where capitals come first.
    const std::vector<std::string> expected
        = {"DUP2.wav", "Dup.wav", "Dup1.wav", "Flute.wav", "loop.wav", "looped.wav", "s0.wav", "s1.wav", "s2.wav", "s3.wav"};
    EXPECT_EQ(filesIn(folder), expected) << "one copy per sample, names that clash in any case numbered";

    // The zones play the copies, which hold what the originals held.
    for (int z = 0; z < in->numZones; ++z) {
        SCOPED_TRACE(z);
        const Sample& sample = *in->zones[z]->sample;
        const std::string where = sample.path.toNativeText().c_str();
        // rfind with position 0 can match only at the start, so the result 0 means that the path
        // begins with the samples folder.
        EXPECT_EQ(where.rfind(folder + "/", 0), 0u) << where;
        EXPECT_EQ(where.substr(where.size() - 4), ".wav");
        // The copy is read from disk into a separate object. The zone's own sample could still
        // hold the original frames in memory and would not prove what was written.
        Sample copy;
        copy.targetRate = kFileRate;
        ASSERT_EQ(copy.loadFromFile(sample.path, true, 0), kLoadOk);
        expectSameSample(*before[static_cast<size_t>(z)], copy);
        // Comparing the format alone would not show a change in the file's bit depth, so it is
        // checked on its own: a 24-bit original needs a 24-bit copy.
        const int bits = before[static_cast<size_t>(z)]->bitsPerSample;
        EXPECT_EQ(copy.bitsPerSample, bits);
    }

    // The patch names the copies relative to itself.
    const std::vector<LocationPath> named = zoneLocations(readFileBytes(dir.file("Drums.qzi")));
    // There is one location per zone, eleven here, although two of them name the same file.
    ASSERT_EQ(named.size(), static_cast<size_t>(in->numZones));
    for (const LocationPath& location : named) {
        EXPECT_FALSE(location.isAbsolute());
        EXPECT_EQ(std::string(location.toNativeText().c_str()).rfind("Drums Samples/", 0), 0u);
    }

    // It loads back equal, from the copies, and saving again rewrites the
    // copies in place.
    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    ASSERT_EQ(otherEditor->patchFiles().dispatchPatchLoad(0, at(dir.file("Drums.qzi"))), kDispatchLoaded)
        << otherEditor->patchFiles().lastError();
    const Instrument* back = other->multi().instrument(0);
    ASSERT_EQ(back->numZones, in->numZones);
    // The sample locations are not filtered out this time: both engines play the same copies, so
    // the texts have to agree completely.
    EXPECT_EQ(chunkText(otherEditor->patchFiles(), 0), chunkText(files, 0));
    for (int z = 0; z < in->numZones; ++z) {
        SCOPED_TRACE(z);
        EXPECT_TRUE(back->zones[z]->sample->path.equals(in->zones[z]->sample->path, true));
        expectSameSample(*in->zones[z]->sample, *back->zones[z]->sample);
    }
    // The zones already play files in this folder, so the save writes over the files it reads
    // from. The unchanged list shows that the existing copies are not taken for name clashes and
    // numbered again.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Drums.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(filesIn(folder), expected);
}

// Saves a zone that streams its sample from disk. The copy must hold all the frames and not just
// the part in memory, and the zone must go on streaming from the copy with the position of the
// frames in that file.
TEST_F(EnginePatchFilesTest, StreamedSamplesAreCopiedWholeAndStreamFromTheCopy)
{
    // Only the head of a streamed sample is in memory; a chunk before the
    // frames puts them elsewhere in the file than in the copy.
    std::vector<int32_t> ints(20000);
    // The values stay between -25000 and 24999, inside the 16-bit range, and go on changing past
    // the head of the sample, so a copy cut short or filled up with silence would be noticed.
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(i * 37 % 50000) - 25000;
    // The extra chunk takes 108 bytes, 8 for its header and 100 for its content, and moves the
    // frames that far back in the original.
    writeFileBytes(dir.file("long.wav"),
                   wavFile({1, 16, kFileRate}, pcmLE(ints, 16), riffChunk("junk", std::string(100, 'j'))));
    Instrument* in = buildInstrument(*editor, 0, {});
    Group* streamed = in->group(0);
    // The group is switched to streaming before the zone is added, so the zone belongs to a group
    // that plays from disk.
    streamed->grain.type = kGrainStreaming;
    Zone* zone = in->addZone(0);
    zone->sample = engine->samplePool().acquire(at(dir.file("long.wav")), false, 4096, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    ASSERT_TRUE(zone->sample->isStreamed());
    // The offset is noted now because the save moves the zone to the copy, and the old position
    // can no longer be read from it afterwards.
    const int32_t originalOffset = zone->sample->dataOffset;

    ASSERT_EQ(files.savePatch(0, at(dir.file("Long.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    Sample original;
    // Both files are read whole into separate samples, since the zone's own sample holds just its
    // head and could not be compared to the end.
    ASSERT_EQ(original.loadFromFile(at(dir.file("long.wav")), true, 0), kLoadOk);
    Sample copy;
    ASSERT_EQ(copy.loadFromFile(at(dir.file("Long Samples/long.wav")), true, 0), kLoadOk);
    expectSameSample(original, copy);
    EXPECT_EQ(std::string(zone->sample->path.toNativeText().c_str()), dir.file("Long Samples/long.wav"));
    EXPECT_TRUE(zone->sample->isStreamed());
    // The zone must have taken over the copy's offset together with its path. With the old offset
    // it would stream from the wrong place in the new file, which the next line rules out by
    // showing that the two positions differ.
    EXPECT_EQ(zone->sample->dataOffset, copy.dataOffset);
    EXPECT_NE(zone->sample->dataOffset, originalOffset);
}

// Uses a file at half the usual rate with a loop, where a copy written at the engine's rate, or
// loop points converted once too often, would show up as different numbers.
TEST_F(EnginePatchFilesTest, CopiesKeepTheRateAndLoopsOfTheirSamples)
{
    std::vector<int32_t> ints(3000);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(std::lround(12000.0 * std::sin(0.01 * static_cast<double>(i))));
    writeFileBytes(dir.file("half.wav"), wavFile({1, 16, kFileRate / 2}, pcmLE(ints, 16), "",
                                                 riffChunk("smpl", smplBody(60, {{100, 299, 0}}))));
    Instrument* in = buildInstrument(*editor, 0, {dir.file("half.wav")});
    Sample& sample = *in->zones[0]->sample;
    // Rate and loop are copied by value before the save. Comparing only the live sample with the
    // file afterwards would miss a save that changed both in the same way.
    const int32_t rate = sample.sampleRate;
    const LoopRecord zoneLoop = in->zones[0]->loops[0];

    ASSERT_EQ(files.savePatch(0, at(dir.file("Half.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    Sample copy;
    ASSERT_EQ(copy.loadFromFile(at(dir.file("Half Samples/half.wav")), true, 0), kLoadOk);
    expectSameSample(sample, copy);
    EXPECT_EQ(copy.sampleRate, rate);

    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    ASSERT_EQ(otherEditor->patchFiles().dispatchPatchLoad(0, at(dir.file("Half.qzi"))), kDispatchLoaded);
    const Zone& back = *other->multi().instrument(0)->zones[0];
    expectSameSample(sample, *back.sample);
    // The zone's loop travels in the patch and the sample's loop in the WAV copy, so both are
    // compared after the reload.
    EXPECT_EQ(back.loops[0].loopStart, zoneLoop.loopStart);
    EXPECT_EQ(back.loops[0].loopLength, zoneLoop.loopLength);
}

// Blocks the save at three points: at the folder, at the third copy and at the patch itself. After
// each failure the name, the old patch and the zones' sample paths must be as before, and what the
// save had already written must be gone.
TEST_F(EnginePatchFilesTest, FailedSaveWithTheSamplesFolderChangesNothing)
{
    const std::vector<std::string> samples = sampleFiles("w", 4);
    Instrument* in = buildInstrument(*editor, 0, samples, "Mine");
    const struct {
        const char* what;
        const char* patch;
        const char* blocker; // made a folder or a file so that the save fails there
        bool blockerIsFolder;
    } cases[] = {
        {"samples folder is a file", "Old", "Old Samples", false},
        {"a copy cannot replace a folder", "Old", "Old Samples/w2.wav", true},
        {"the patch cannot replace a folder", "Dir", "Dir.qzi", true},
    };
    // This first save gives the later ones something to destroy: Old.qzi exists and must keep its
    // bytes through all three cases.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Old.qzi")), kSavePatchOnly), 0);
    const std::string oldPatch = readFileBytes(dir.file("Old.qzi"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case put in the way, so each case meets just its own blocker.
        std::filesystem::remove_all(dir.file("Old Samples"));
        const std::string blocker = dir.file(c.blocker);
        if (c.blockerIsFolder)
            std::filesystem::create_directories(blocker);
        else
            writeFileBytes(blocker, "in the way");
        // The successful save above named the instrument "Old". The name is set back so that a
        // failed save that renames it would be noticed.
        in->name = String("Mine");
        const std::string patch = dir.file(std::string(c.patch) + ".qzi");
        EXPECT_EQ(files.savePatch(0, at(patch), kSaveWithSampleFolder), -1);
        EXPECT_FALSE(files.lastError().empty());
        EXPECT_EQ(std::string(in->name.c_str()), "Mine");
        EXPECT_EQ(readFileBytes(dir.file("Old.qzi")), oldPatch);
        // A save with the folder moves the zones to the copies. After a failure they must name the
        // original files again, or they would point at copies that were taken away.
        for (int z = 0; z < in->numZones; ++z)
            EXPECT_EQ(std::string(in->zones[z]->sample->path.toNativeText().c_str()), samples[static_cast<size_t>(z)]);
        // Only what was in the way is left of the save.
        const std::string folder = dir.file(std::string(c.patch) + " Samples");
        // In the second case the blocker is a folder inside the samples folder, so w2.wav is all
        // that may remain and the copies of the other samples must be gone. In the third the
        // samples folder did not exist before and has to vanish. The first case needs no look, as
        // its folder is a file.
        std::vector<std::string> left = filesIn(folder);
        if (c.blockerIsFolder && std::string(c.blocker).find('/') != std::string::npos) {
            EXPECT_EQ(left, std::vector<std::string>{"w2.wav"});
        } else if (c.blockerIsFolder) {
            EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder the save made is gone";
        }
        std::filesystem::remove_all(blocker);
    }
    // With the way clear the same save succeeds.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Old.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(filesIn(dir.file("Old Samples")).size(), 4u);
}

// Saves one instrument, then lets another with equally named samples fail while being saved over
// it. The first patch and its copies must keep their bytes, so a failed save may not leave
// overwritten copies behind.
TEST_F(EnginePatchFilesTest, FailedSaveOverAPatchKeepsItsSampleFiles)
{
    const std::vector<std::string> first = sampleFiles("v", 3);
    buildInstrument(*editor, 0, first, "Keep");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    // The bytes themselves are kept, not just the names, because the second save writes files of
    // the same names and a list of the folder would look the same either way.
    const std::string patch = readFileBytes(dir.file("Keep.qzi"));
    std::vector<std::string> copies;
    for (const char* name : {"v0.wav", "v1.wav", "v2.wav"})
        copies.push_back(readFileBytes(dir.file(std::string("Keep Samples/") + name)));

    // Another instrument with samples of the same names, and one whose copy
    // cannot be written, saved over it.
    std::filesystem::create_directories(dir.file("other"));
    std::vector<std::string> second;
    for (int i = 0; i < 3; ++i) {
        second.push_back(dir.file("other/v" + std::to_string(i) + ".wav"));
        // The lengths 222, 223 and 224 mark these samples as the second set; the first of them is
        // used at the end to see whose samples the patch loads.
        writeSampleFile(second.back(), 222 + i, i, static_cast<uint32_t>(50 + i));
    }
    second.push_back(dir.file("other/zz.wav"));
    writeSampleFile(second.back(), 100, 0, 60);
    // A folder with the name of the fourth copy makes that copy impossible, while v0 to v2 could
    // all be written. That is the situation in which the earlier files are at risk.
    std::filesystem::create_directories(dir.file("Keep Samples/zz.wav"));
    Instrument* in = buildInstrument(*editor, 1, second, "Other");
    EXPECT_EQ(files.savePatch(1, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), -1);

    EXPECT_EQ(readFileBytes(dir.file("Keep.qzi")), patch);
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(readFileBytes(dir.file("Keep Samples/v" + std::to_string(i) + ".wav")), copies[i]) << i;
    // The list still contains zz.wav, which is the blocking folder and not a copy, and nothing
    // else was added, so no temporary file is left either.
    EXPECT_EQ(filesIn(dir.file("Keep Samples")), (std::vector<std::string>{"v0.wav", "v1.wav", "v2.wav", "zz.wav"}));
    for (int z = 0; z < in->numZones; ++z)
        EXPECT_EQ(std::string(in->zones[z]->sample->path.toNativeText().c_str()), second[static_cast<size_t>(z)]);

    // With the way clear the new samples replace the old ones.
    std::filesystem::remove_all(dir.file("Keep Samples/zz.wav"));
    ASSERT_EQ(files.savePatch(1, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    // The same save that had to spare v0.wav when it failed must replace it when it succeeds.
    EXPECT_NE(readFileBytes(dir.file("Keep Samples/v0.wav")), copies[0]);
    EXPECT_EQ(filesIn(dir.file("Keep Samples")).size(), 4u);
    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    ASSERT_EQ(otherEditor->patchFiles().dispatchPatchLoad(0, at(dir.file("Keep.qzi"))), kDispatchLoaded);
    EXPECT_EQ(other->multi().instrument(0)->zones[0]->sample->frameCount, 222);
}

// A disk that fills while the copies are written: the folders the save made
// for them go with them; a samples folder that was there before stays with
// what it held.
TEST_F(EnginePatchFilesTest, ASaveWithTheSamplesOntoAFullDiskLeavesNoFolderItMade)
{
    // A sample of 40000 frames needs more than the 16384 bytes allowed below even at one byte a
    // frame, so a copy breaks off in the middle of writing.
    const std::vector<std::string> samples = sampleFiles("big", 2, 40000);
    buildInstrument(*editor, 0, samples, "Big");
    std::filesystem::create_directories(dir.file("Empty Samples"));
    std::filesystem::create_directories(dir.file("Held Samples"));
    writeFileBytes(dir.file("Held Samples/mine.txt"), "the user's own");
    // The second case needs two new levels, new and deeper, and checks the outer one, so removing
    // just the innermost folder would not be enough. The last two cases have a folder that existed
    // before and must stay.
    const struct {
        const char* what;
        const char* patch;
        const char* folder;             // the save's outermost folder
        std::vector<std::string> left;  // what it holds after the save, when it stays
        bool stays;
    } cases[] = {
        {"a new samples folder", "Full.qzi", "Full Samples", {}, false},
        {"new folders for the patch and its samples", "new/deeper/Full.qzi", "new", {}, false},
        {"an empty samples folder that was there", "Empty.qzi", "Empty Samples", {}, true},
        {"a samples folder with a file of the user's", "Held.qzi", "Held Samples", {"mine.txt"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The limit stands in for the full disk. It applies to this block only, so the checks
            // that follow run without it.
            FileSizeLimit limit(16384);
            if (!limit.active())
                GTEST_SKIP() << "the file size limit cannot be lowered here";
            EXPECT_EQ(files.savePatch(0, at(dir.file(c.patch)), kSaveWithSampleFolder), -1);
        }
        // This is the system's text for a write beyond the file size limit. Finding it shows that
        // the save failed while writing and not for some other reason, and that the cause reaches
        // the user.
        EXPECT_NE(files.lastError().find("File too large"), std::string::npos) << files.lastError();
        EXPECT_EQ(std::filesystem::exists(dir.file(c.folder)), c.stays);
        if (c.stays) {
            EXPECT_EQ(filesIn(dir.file(c.folder)), c.left);
        }
        // The patch must not exist either, since it would name copies that were never completed.
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.patch)));
    }
}

// Sets the tempo through the editor and sees it in the patch files object, in the saved patch and
// finally in another engine that loads it.
TEST_F(EnginePatchFilesTest, PatchesAreSavedWithTheTransportsTempo)
{
    buildInstrument(*editor, 0, sampleFiles("t", 1));
    editor->setSongTempo(97.0f);
    EXPECT_FLOAT_EQ(files.tempo(), 97.0f);
    ASSERT_EQ(files.savePatch(0, at(dir.file("Tempo.qzi")), kSavePatchOnly), 0) << files.lastError();
    // A second engine is needed, because the first already runs at 97 and could not show that the
    // value came from the file.
    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    ASSERT_EQ(otherEditor->patchFiles().dispatchPatchLoad(0, at(dir.file("Tempo.qzi"))), kDispatchLoaded);
    EXPECT_FLOAT_EQ(other->songTempo(), 97.0f) << "the load adopts the saved tempo";
}

// --- state chunk ---------------------------------------------------------------------

TEST_F(EnginePatchFilesTest, StateChunkBringsTheMultiBackAndABadOneChangesNothing)
{
    const std::vector<std::string> samples = sampleFiles("k", 3);
    // As with a multi file, the tempo 0 counts as none and the first other value wins, so 120 is
    // expected after reading the chunk and not 90.
    buildInstrument(*editor, 0, {samples[0]})->songTempo = 0.0f;
    buildInstrument(*editor, 1, {samples[1]})->songTempo = 120.0f;
    buildInstrument(*editor, 2, {samples[2]})->songTempo = 90.0f;
    engine->setOutputCounts({6, 2});
    const std::vector<unsigned char> chunk = files.writeStateChunk(-1);
    // A chunk no longer than its header would carry no text at all, so this guards the comparisons
    // that follow.
    ASSERT_GT(chunk.size(), PatchHeader::kSize);

    auto otherHost = EngineHost::create(kFileRate);
    Engine* other = &otherHost->engine();
    EngineEditor* otherEditor = &otherHost->editor();
    ASSERT_EQ(otherEditor->patchFiles().readStateChunk(chunk.data(), chunk.size()), kDispatchLoaded);
    EXPECT_FLOAT_EQ(otherEditor->patchFiles().tempo(), 120.0f);
    EXPECT_EQ(other->multi().numOutStereo, 6) << "the chunk records the engine's outputs";
    EXPECT_EQ(other->multi().numOutMono, 2);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        ASSERT_NE(other->multi().instrument(s), nullptr);
        EXPECT_EQ(other->multi().instrument(s)->zones[0]->sample->frameCount,
                  engine->multi().instrument(s)->zones[0]->sample->frameCount);
    }
    // The chunk of a converted multi reads back to the same text.
    const std::string text = chunkText(otherEditor->patchFiles(), -1);
    const std::vector<unsigned char> again = otherEditor->patchFiles().writeStateChunk(-1);
    auto thirdHost = EngineHost::create(kFileRate);
    EngineEditor* thirdEditor = &thirdHost->editor();
    ASSERT_EQ(thirdEditor->patchFiles().readStateChunk(again.data(), again.size()), kDispatchLoaded);
    EXPECT_EQ(chunkText(thirdEditor->patchFiles(), -1), text);

    // A host that hands back a damaged chunk keeps its session.
    const auto before = slotObjects(*other);
    std::vector<unsigned char> bad = chunk;
    // Half of the chunk still begins with an intact header, so the damage is met while the text is
    // unpacked or parsed. The 10 bytes on the way below are too few even for a header.
    bad.resize(bad.size() / 2);
    EXPECT_NE(otherEditor->patchFiles().readStateChunk(bad.data(), bad.size()), kDispatchLoaded);
    EXPECT_NE(otherEditor->patchFiles().readStateChunk(chunk.data(), 10), kDispatchLoaded);
    // Both bad chunks were given to an engine that holds three instruments, and none of them may
    // have been cleared to make room before the fault was found.
    EXPECT_EQ(slotObjects(*other), before);

    // An empty slot gives the header and the declaration only.
    const std::vector<unsigned char> empty = files.writeStateChunk(3);
    ASSERT_GT(empty.size(), PatchHeader::kSize);
    EXPECT_EQ(inflatedText(std::string(empty.begin(), empty.end())), "<?xml version=\"1.0\"?>\n");
}

// --- sample reloading ----------------------------------------------------------------

TEST_F(EnginePatchFilesTest, ReloadReadsTheFilesAgainAndAMissingFileCostsNoZone)
{
    // Four samples give zones 0 to 3, and the extra zone added below becomes zone 4.
    const std::vector<std::string> samples = sampleFiles("z", 4);
    Instrument* in = buildInstrument(*editor, 0, samples);
    // A second zone on the first sample shares it.
    Zone* twin = in->addZone(0);
    // The twin takes a reference of its own from the pool, so that the pool counts both zones as
    // users of the one sample.
    twin->sample = engine->samplePool().addRef(in->zones[0]->sample);

    // The file is rewritten with 900 frames under the same name. The new length is the sign that
    // the reload went to the disk and did not reuse what the pool held.
    writeSampleFile(samples[0], 900, 0, 99);
    ASSERT_EQ(files.reloadSamples(0, 0), 0);
    EXPECT_EQ(in->zones[0]->sample->frameCount, 900);
    // Both zones must end up with the same object again; reloading them separately would break the
    // sharing and hold the frames twice.
    EXPECT_EQ(in->zones[4]->sample, in->zones[0]->sample);

    // The missing file belongs to zone 1 and the changed one to zone 2, so the reload meets the
    // failure first and has to go on past it.
    std::remove(samples[1].c_str());
    writeSampleFile(samples[2], 700, 2, 5);
    const int framesOfMissing = in->zones[1]->sample->frameCount;
    // The result reports that a file could not be read, but the work is not undone: zone 1 keeps
    // its old sample and the zones behind it get their new ones.
    EXPECT_EQ(files.reloadSamples(0, 0), -1);
    ASSERT_EQ(in->numZones, 5);
    ASSERT_NE(in->zones[1]->sample, nullptr);
    EXPECT_EQ(in->zones[1]->sample->frameCount, framesOfMissing);
    EXPECT_EQ(in->zones[2]->sample->frameCount, 700) << "zones after the missing one are reloaded";
    // Slot 9 is empty, which is answered as a failure as well.
    EXPECT_EQ(files.reloadSamples(9, 0), -1);
}

// A sample read again at another rate keeps its zone's loops on the same
// frames of the file.
TEST_F(EnginePatchFilesTest, ReloadAtAnotherRateMovesTheLoopsWithTheFrames)
{
    writeSampleFile(dir.file("rate.wav"), 1000, 0, 1);
    SamplePool& pool = engine->samplePool();
    // The pool's own rate is noted because the test changes it twice; it is put back before the
    // loops are checked.
    const int32_t rate = pool.engineRate;
    Instrument* in = buildInstrument(*editor, 0, {});
    Zone* zone = in->addZone(0);
    // The sample is first loaded at the file's own rate, so the loop values set below count frames
    // of the file.
    pool.setEngineRate(kFileRate);
    zone->sample = pool.acquire(at(dir.file("rate.wav")), false, 0, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    const double before = zone->sample->loadRatio;
    zone->loops[0].mode = kLoopUntilEnd;
    zone->loops[0].loopStart = 300;
    zone->loops[0].loopLength = 150;
    pool.setEngineRate(kFileRate * 2);
    ASSERT_EQ(files.reloadSamples(0, 0), 0);
    // The ratio is read while the doubled rate is still in force, and the pool's rate is restored
    // only afterwards.
    const double after = zone->sample->loadRatio;
    pool.setEngineRate(rate);
    // Doubling the engine's rate halves the load ratio, so the loop positions have to be
    // multiplied by before / after = 2: the start goes from 300 to 600 and the length from 150 to
    // 300, which is the same stretch of the file.
    ASSERT_DOUBLE_EQ(before / after, 2.0);
    EXPECT_EQ(zone->loops[0].loopStart, 600);
    EXPECT_EQ(zone->loops[0].loopLength, 300);
}

} // namespace
