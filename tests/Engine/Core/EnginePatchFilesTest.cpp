// The engine's patch files: the load dispatcher (routes, statuses, the
// post-load steps, damaged files), saving in each mode, the state chunk,
// sample reloading, and an imported SoundFont 2 preset played from a MIDI
// file at the right pitch.

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/ModulePreset.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileDialogs.h"
#include "platform/ProgressWindows.h"
#include "platform/UserMessages.h"
#include "support/DlsWriter.h"
#include "support/FileBytes.h"
#include "support/HalionWriter.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/Lm4Writer.h"
#include "support/MidiFileWriter.h"
#include "support/NativePath.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "support/engine/EngineDriver.h"
#include "support/engine/EngineLoad.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFileRate = 44100;

LocationPath at(const std::string& path)
{
    return nativePath(path);
}

// A sample file of frames frames of seeded noise, in one of four formats:
// 16-bit, 24-bit and float WAV, 16-bit AIFF.
void writeSampleFile(const std::string& path, int frames, int format, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(-30000, 30000);
    std::vector<int32_t> ints(static_cast<size_t>(frames));
    for (int32_t& v : ints)
        v = value(random);
    switch (format % 4) {
    case 0:
        writeFileBytes(path, wavFile({1, 16, kFileRate}, pcmLE(ints, 16)));
        break;
    case 1:
        for (int32_t& v : ints)
            v *= 256;
        writeFileBytes(path, wavFile({1, 24, kFileRate}, pcmLE(ints, 24)));
        break;
    case 2: {
        std::vector<float> floats;
        for (int32_t v : ints)
            floats.push_back(static_cast<float>(v) / 32768.0f);
        writeFileBytes(path, wavFile({1, 32, kFileRate}, floatLE(floats)));
        break;
    }
    default:
        writeFileBytes(path, iffForm("AIFF", iffChunk("COMM", commBody(1, static_cast<uint32_t>(frames), 16, kFileRate))
                                           + iffChunk("SSND", ssndBody(pcmBE(ints, 16)))));
        break;
    }
}

const char* const kSampleExtensions[] = {".wav", ".wav", ".wav", ".aif"};

// The patch text of a chunk or patch file: the bytes after the header,
// inflated.
std::string inflatedText(const std::string& bytes)
{
    return inflatedFrom(bytes, PatchHeader::kSize);
}

std::string chunkText(EnginePatchFiles& files, int slot)
{
    const std::vector<unsigned char> chunk = files.writeStateChunk(slot);
    return inflatedText(std::string(chunk.begin(), chunk.end()));
}

// The text without the lines that name sample files.
std::string withoutSamplePaths(const std::string& text)
{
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
    std::array<const Instrument*, kNumSlots> objects{};
    for (int s = 0; s < kNumSlots; ++s)
        objects[static_cast<size_t>(s)] = engine.multi().instrument(s);
    return objects;
}

class EnginePatchFilesTest : public testing::Test {
protected:
    EnginePatchFilesTest() : engine(Engine::create(kFileRate)), files(engine->patchFiles()) {}

    // An instrument in slot with one zone per sample file, each on its own
    // key with a loop.
    Instrument* buildInstrument(Engine& e, int slot, const std::vector<std::string>& samplePaths,
                                const char* name = "Built")
    {
        Instrument* in = newInstrument(e.multi(), slot, kFileRate, 120.0f, &e.samplePool(), false, {});
        if (!in)
            return nullptr;
        in->name = String(name);
        for (size_t i = 0; i < samplePaths.size(); ++i) {
            Zone* zone = in->addZone(0);
            zone->sample = e.samplePool().acquire(at(samplePaths[i]), false, 0, 0, nullptr, true);
            EXPECT_NE(zone->sample, nullptr) << samplePaths[i];
            zone->lowKey = zone->highKey = zone->rootKey = static_cast<uint8_t>(36 + i);
            zone->lowVelocity = 1;
            zone->highVelocity = 127;
            zone->loops[0].loopStart = static_cast<int32_t>(10 + i);
            zone->loops[0].loopLength = 100;
            zone->loops[0].mode = kLoopUntilRelease;
            zone->zoneVolume = 0.5f + 0.125f * static_cast<float>(i);
        }
        e.patchFiles().rebuildAfterLoad(slot);
        e.publishSlots();
        return in;
    }

    // Sample files of the four formats in the temporary folder.
    std::vector<std::string> sampleFiles(const std::string& stem, int count, int frames = 600)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.file(stem + std::to_string(i) + kSampleExtensions[i % 4]);
            writeSampleFile(path, frames + 37 * i, i, static_cast<uint32_t>(i + 1));
            paths.push_back(path);
        }
        return paths;
    }

    TempDir dir;
    platform::ScriptedUserMessages messages;
    std::unique_ptr<Engine> engine;
    EnginePatchFiles& files;
};

// --- routes and statuses -------------------------------------------------------------

TEST_F(EnginePatchFilesTest, LocationsNothingCanLoadLeaveEverySlot)
{
    buildInstrument(*engine, 0, sampleFiles("a", 2), "Keep");
    buildInstrument(*engine, 4, sampleFiles("b", 1), "Other");
    const auto before = slotObjects(*engine);

    writeFileBytes(dir.file("junk.exs"), std::string(300, 'x'));
    writeFileBytes(dir.file("junk.ins"), std::string(300, 'y'));
    writeFileBytes(dir.file("junk.bnk"), std::string(10, 'z'));
    writeFileBytes(dir.file("junk.sf2"), "RIFF");
    writeFileBytes(dir.file("script.txt"), "not a kit script");
    writeFileBytes(dir.file("halion.fxp"), "CcnK");
    LocationPath noPreset;
    ASSERT_TRUE(noPreset.makeSf2Location(at(dir.file("junk.sf2")), String(), String(), String("Grand")));
    LocationPath sampleEntry;
    ASSERT_TRUE(sampleEntry.makeSf2Location(at(dir.file("junk.sf2")), String("A"), String(), String()));
    // A version 3 bank (compressed samples) with a preset that would import.
    Sf2TestSample tone;
    tone.name = "Tone";
    tone.frames.assign(200, 1000);
    std::string sf3 = sf2PresetBank({tone}, {{"I", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}});
    sf3.replace(sf3.find("ifil") + 8, 2, le16(3));
    writeFileBytes(dir.file("compressed.sf3"), sf3);
    LocationPath sf3Preset;
    ASSERT_TRUE(sf3Preset.makeSf2Location(at(dir.file("compressed.sf3")), String(), String(), String("Grand")));
    writeFileBytes(dir.file("lib.gig"), std::string(64, 'g'));
    LocationPath gigaProgram;
    ASSERT_TRUE(gigaProgram.makeGigaLocation(at(dir.file("lib.gig")), String(), String("Piano"), -1, 0));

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = files.dispatchPatchLoad(c.slot, c.location);
        if (c.status == kDispatchFailed || c.status == kDispatchInvalidFile)
            EXPECT_TRUE(status == kDispatchFailed || status == kDispatchInvalidFile) << status;
        else
            EXPECT_EQ(status, c.status);
        EXPECT_EQ(slotObjects(*engine), before);
        EXPECT_FALSE(files.loadInProgress());
        EXPECT_FALSE(files.lastError().empty()) << "the caller can tell the user why";
    }
    EXPECT_EQ(std::string(engine->multi().instrument(0)->name.c_str()), "Keep");
    EXPECT_EQ(files.dispatchPatchLoad(0, sf3Preset), kDispatchFailed);
    EXPECT_NE(files.lastError().find("SoundFont 3"), std::string::npos) << files.lastError();
    EXPECT_EQ(files.dispatchPatchLoad(0, gigaProgram), kDispatchFailed);
    EXPECT_NE(files.lastError().find("GigaStudio"), std::string::npos) << files.lastError();
}

TEST_F(EnginePatchFilesTest, ForeignFormatsLoadThroughTheirImporters)
{
    // An LM4 kit script with its samples in the folder it names.
    ::mkdir(dir.file("Samples").c_str(), 0755);
    writeSampleFile(dir.file("Samples/kick.wav"), 4000, 0, 1);
    writeSampleFile(dir.file("Samples/snare.wav"), 4000, 1, 2);
    const std::vector<Lm4TestPad> pads = {{"kick.wav", 36, 1, 127, 36, 36, 0, 1}, {"snare.wav", 38, 1, 127, 38, 38, 0, 1}};
    writeFileBytes(dir.file("kit.txt"), lm4Script("Studio Kit", "Samples", pads));
    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("kit.txt"))), kDispatchLoaded);
    const Instrument& kit = *engine->multi().instrument(2);
    EXPECT_STREQ(kit.name.c_str(), "Studio Kit");
    EXPECT_EQ(kit.numZones, 2);
    EXPECT_TRUE(kit.sourceLocation.equals(at(dir.file("kit.txt")), true));

    // The gated formats answer as this edition always has, and touch nothing.
    const auto before = slotObjects(*engine);
    EXPECT_EQ(files.dispatchPatchLoad(5, at(dir.file("program.fxp"))), kDispatchFailed);
    EXPECT_EQ(slotObjects(*engine), before);
}

// A HALion program and a GigaStudio library that would import if this
// edition took them: the dispatcher answers 10 with the reason, the slots
// stay, and neither file is so much as opened (the kernel reports every
// open of a watched file).
TEST_F(EnginePatchFilesTest, ClosedFormatsAnswerTenBeforeTheirFilesAreOpened)
{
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
    buildInstrument(*engine, 4, sampleFiles("k", 1), "Keep");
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
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, c.file.c_str(), IN_OPEN), 0);
        for (int slot : {4, 5}) {
            EXPECT_EQ(files.dispatchPatchLoad(slot, c.location), kDispatchFailed);
            EXPECT_NE(files.lastError().find(c.reason), std::string::npos) << files.lastError();
        }
        EXPECT_EQ(slotObjects(*engine), before);
        char events[4096];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "the file was opened";
        // The watch does see an open.
        std::ifstream(c.file).get();
        EXPECT_GT(read(watch, events, sizeof events), 0);
        close(watch);
    }
    EXPECT_STREQ(engine->multi().instrument(4)->name.c_str(), "Keep");
}

TEST_F(EnginePatchFilesTest, OwnInstrumentInAnOccupiedSlotKeepsTheSlotsSettings)
{
    Instrument* source = buildInstrument(*engine, 0, sampleFiles("s", 2));
    source->midiChannel = 5;
    source->output = 2;
    source->muteMode = kMuteMute;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Lead.qzi")), kSavePatchOnly), 0) << files.lastError();
    source->midiChannel = -1;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Omni.qzi")), kSavePatchOnly), 0);

    Instrument* there = buildInstrument(*engine, 3, {});
    there->midiChannel = 7;
    there->output = 4;
    there->muteMode = kMuteSolo;
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Lead.qzi"))), kDispatchLoaded) << files.lastError();
    Instrument* loaded = engine->multi().instrument(3);
    ASSERT_NE(loaded, there);
    EXPECT_EQ(std::string(loaded->name.c_str()), "Lead");
    EXPECT_EQ(loaded->numZones, 2);
    EXPECT_EQ(loaded->midiChannel, 7);
    EXPECT_EQ(loaded->output, 4);
    EXPECT_EQ(loaded->muteMode, kMuteSolo);
    EXPECT_EQ(engine->slotInstrument(3), loaded) << "the render sees the new instrument";
    EXPECT_TRUE(loaded->playable.load());

    // An instrument that listens on every channel keeps doing so.
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Omni.qzi"))), kDispatchLoaded);
    EXPECT_EQ(engine->multi().instrument(3)->midiChannel, -1);
    EXPECT_EQ(engine->multi().instrument(3)->output, 4);
}

TEST_F(EnginePatchFilesTest, WithoutASlotTheFirstEmptyOneIsTakenUntilNoneIsLeft)
{
    Instrument* source = buildInstrument(*engine, 0, sampleFiles("s", 1));
    source->muteMode = kMuteMute;
    ASSERT_EQ(files.savePatch(0, at(dir.file("One.qzi")), kSavePatchOnly), 0);
    buildInstrument(*engine, 1, {});

    ASSERT_EQ(files.dispatchPatchLoad(-1, at(dir.file("One.qzi"))), kDispatchLoaded);
    ASSERT_NE(engine->multi().instrument(2), nullptr);
    EXPECT_EQ(engine->multi().instrument(2)->muteMode, kMuteNone);

    for (int s = 3; s < kNumSlots; ++s)
        buildInstrument(*engine, s, {});
    const auto before = slotObjects(*engine);
    EXPECT_EQ(files.dispatchPatchLoad(-1, at(dir.file("One.qzi"))), kDispatchNoFreeSlot);
    EXPECT_EQ(slotObjects(*engine), before);
}

// --- damaged files -------------------------------------------------------------------

TEST_F(EnginePatchFilesTest, DamagedFilesLeaveTheSlotAndTheMultisOtherSlots)
{
    buildInstrument(*engine, 0, sampleFiles("a", 3), "First");
    buildInstrument(*engine, 1, sampleFiles("b", 2), "Second");
    buildInstrument(*engine, 9, {}, "Ninth");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Good.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(files.savePatch(-1, at(dir.file("Good.qzm")), kSavePatchOnly), 0);
    const std::string instrument = readFileBytes(dir.file("Good.qzi"));
    const std::string multi = readFileBytes(dir.file("Good.qzm"));

    const auto damaged = [](std::string bytes, size_t from, size_t count) {
        for (size_t i = from; i < from + count && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
        return bytes;
    };
    const auto newer = [](std::string bytes) {
        bytes[8] = static_cast<char>(0xF0); // the format level, little-endian
        bytes[9] = 0;
        return bytes;
    };
    const auto withText = [](const std::string& good, const std::string& text) {
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::string packed(size, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
        packed.resize(size);
        return good.substr(0, PatchHeader::kSize) + packed;
    };
    const std::string instrumentText = inflatedText(instrument);
    const std::string multiText = inflatedText(multi);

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
    const auto before = slotObjects(*engine);
    const std::string textBefore = chunkText(files, -1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string("Damaged") + c.extension);
        writeFileBytes(path, c.bytes);
        const size_t shown = messages.shown().size();
        EXPECT_EQ(files.dispatchPatchLoad(c.extension == std::string(".qzm") ? -1 : 1, at(path)), c.status);
        EXPECT_EQ(slotObjects(*engine), before);
        EXPECT_EQ(chunkText(files, -1), textBefore);
        if (c.status == kDispatchNewerVersion) {
            ASSERT_EQ(messages.shown().size(), shown + 1);
            EXPECT_EQ(messages.shown().back().text, kNewerPatchMessage);
        }
    }
    // The good files still load.
    EXPECT_EQ(files.dispatchPatchLoad(1, at(dir.file("Good.qzi"))), kDispatchLoaded);
    EXPECT_EQ(files.dispatchPatchLoad(-1, at(dir.file("Good.qzm"))), kDispatchLoaded);
}

// --- multis, tempo and controllers ---------------------------------------------------

TEST_F(EnginePatchFilesTest, MultiReplacesEverySlotAndTheFirstSongTempoWins)
{
    const std::vector<std::string> samples = sampleFiles("m", 3);
    const float tempos[] = {0.0f, 120.0f, 90.0f};
    for (int s = 0; s < 3; ++s)
        buildInstrument(*engine, s, {samples[static_cast<size_t>(s)]})->songTempo = tempos[s];
    engine->multi().numOutStereo = 2;
    engine->multi().numOutMono = 1;
    ASSERT_EQ(files.savePatch(-1, at(dir.file("Set.qzm")), kSavePatchOnly), 0);
    EXPECT_EQ(std::string(engine->multi().name.c_str()), "Set");

    // Into an engine holding something else, with more outputs set up than
    // the multi had.
    auto other = Engine::create(kFileRate);
    EnginePatchFiles& otherFiles = other->patchFiles();
    buildInstrument(*other, 7, {}, "Leftover");
    otherFiles.setTempo(100.0f);
    PatchLoadOptions options;
    options.checkOutputs = true;
    options.presentStereoOutputs = 4;
    options.presentMonoOutputs = 1;
    ASSERT_EQ(otherFiles.dispatchPatchLoad(7, at(dir.file("Set.qzm")), options), kDispatchLoaded);
    EXPECT_EQ(other->multi().instrument(7), nullptr);
    for (int s = 0; s < 3; ++s)
        EXPECT_NE(other->multi().instrument(s), nullptr) << s;
    EXPECT_FLOAT_EQ(otherFiles.tempo(), 120.0f);
    const auto outputWarnings = [&] {
        int count = 0;
        for (const platform::UserMessage& shown : messages.shown())
            count += shown.text == kOutputsDifferMessage;
        return count;
    };
    EXPECT_EQ(outputWarnings(), 1);

    // Equal output counts show nothing.
    options.presentStereoOutputs = 2;
    ASSERT_EQ(otherFiles.dispatchPatchLoad(-1, at(dir.file("Set.qzm")), options), kDispatchLoaded);
    EXPECT_EQ(outputWarnings(), 1);
}

TEST_F(EnginePatchFilesTest, StandardControllersAreMappedButNeverSaved)
{
    buildInstrument(*engine, 0, sampleFiles("c", 1));
    ASSERT_EQ(files.savePatch(0, at(dir.file("Plain.qzi")), kSavePatchOnly), 0);
    files.setUseStdCCs(true);
    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("Plain.qzi"))), kDispatchLoaded);
    Instrument* in = engine->multi().instrument(2);
    const struct {
        int tag;
        int controller;
    } mappings[] = {{kVolumeTag, kVolumeController}, {kPanTag, kPanController}};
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
    for (int i = 0; i < AutomationList::kSlots; ++i)
        if (const AutomationEntry* e = in->automation.entryAt(i); e && e->tag == kVolumeTag && e->sourceType == kAutomationMidiController)
            ++volumeEntries;
    EXPECT_EQ(volumeEntries, 1);

    ASSERT_EQ(files.savePatch(2, at(dir.file("Mapped.qzi")), kSavePatchOnly), 0);
    files.setUseStdCCs(false);
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("Mapped.qzi"))), kDispatchLoaded);
    EXPECT_EQ(engine->multi().instrument(3)->automation.find(kVolumeTag, kAutomationMidiController, 0), nullptr);
}

TEST_F(EnginePatchFilesTest, TheUsersSampleFormatAndBypassedModulesApplyToLoads)
{
    Instrument* built = buildInstrument(*engine, 0, sampleFiles("u", 1));
    // A bypassed LoFi with settings of its own. This edition's groups always
    // have one, so a dropped LoFi comes back bypassed with neutral settings.
    Group& group = *built->group(0);
    group.lofi.executionOrder = 1;
    group.lofi.bypass = 1;
    group.lofi.bits = 0.5f;
    ASSERT_EQ(files.savePatch(0, at(dir.file("Bypassed.qzi")), kSavePatchOnly), 0);

    struct Case {
        bool inflate;
        bool skip;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.skip);
        // A fresh engine each time: its pool holds no copy of the sample yet.
        std::unique_ptr<Engine> other = Engine::create(kFileRate);
        EnginePatchFiles& otherFiles = other->patchFiles();
        otherFiles.setInflateSamplesTo32Bit(c.inflate);
        otherFiles.setSkipBypassedModules(c.skip);
        ASSERT_EQ(otherFiles.dispatchPatchLoad(0, at(dir.file("Bypassed.qzi"))), kDispatchLoaded);
        Instrument* in = other->multi().instrument(0);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(in->zones[0]->sample, nullptr);
        EXPECT_EQ(in->zones[0]->sample->asFloat, c.inflate);
        const Group& loaded = *in->group(0);
        EXPECT_TRUE(loaded.lofi.inChain());
        EXPECT_EQ(loaded.lofi.bypass, 1);
        EXPECT_FLOAT_EQ(loaded.lofi.bits, c.skip ? 0.0f : 0.5f);

        // Samples added to a group follow the same format.
        const std::vector<std::string> more = sampleFiles(c.inflate ? "f" : "i", 1);
        ASSERT_EQ(otherFiles.addSamplesToGroup(0, at(more[0]), 0, 0, 1), 1);
        EXPECT_EQ(in->zones[1]->sample->asFloat, c.inflate);
    }
}

// --- saving and round trips ----------------------------------------------------------

TEST_F(EnginePatchFilesTest, InstrumentsAndMultisComeBackInEverySaveMode)
{
    const std::vector<std::string> samples = sampleFiles("r", 8);
    // What the dispatcher makes of a built instrument is the reference: it
    // is converted to this edition's features on its first load.
    buildInstrument(*engine, 0, {samples.begin(), samples.begin() + 5}, "Keys");
    buildInstrument(*engine, 5, {samples.begin() + 3, samples.end()}, "Pads");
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
        const std::string name = std::string("Trip ") + std::to_string(&c - cases);
        const std::string path = dir.file(name + (c.multi ? ".qzm" : ".qzi"));
        ASSERT_EQ(files.savePatch(c.multi ? -1 : 5, at(path), c.mode), 0) << files.lastError();
        auto copy = Engine::create(kFileRate);
        ASSERT_EQ(copy->patchFiles().dispatchPatchLoad(5, at(path)), kDispatchLoaded)
            << copy->patchFiles().lastError();
        for (int s : {0, 5}) {
            if (!c.multi && s == 0)
                continue;
            const Instrument* a = engine->multi().instrument(s);
            const Instrument* b = copy->multi().instrument(s);
            ASSERT_NE(b, nullptr) << s;
            EXPECT_EQ(withoutSamplePaths(chunkText(copy->patchFiles(), s)), withoutSamplePaths(chunkText(files, s)));
            ASSERT_EQ(a->numZones, b->numZones);
            for (int z = 0; z < a->numZones; ++z) {
                const Sample* x = a->zones[z]->sample;
                const Sample* y = b->zones[z]->sample;
                ASSERT_TRUE(x && y) << z;
                EXPECT_EQ(x->frameCount, y->frameCount);
                EXPECT_EQ(x->sampleRate, y->sampleRate);
                const std::string where = y->path.toNativeText().c_str();
                if (c.mode == kSaveWithSampleFolder)
                    EXPECT_NE(where.find(name + " Samples/"), std::string::npos) << where;
                else
                    EXPECT_EQ(where, std::string(x->path.toNativeText().c_str()));
            }
        }
    }
}

TEST_F(EnginePatchFilesTest, FailedSaveKeepsThePreviousFileAndTheName)
{
    buildInstrument(*engine, 0, sampleFiles("f", 1), "Mine");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Saved.qzi")), kSavePatchOnly), 0);
    const std::string before = readFileBytes(dir.file("Saved.qzi"));
    engine->multi().instrument(0)->name = String("Renamed");
    EXPECT_EQ(files.savePatch(0, at(dir.file("no such folder/Saved.qzi")), kSavePatchOnly), -1);
    EXPECT_EQ(std::string(engine->multi().instrument(0)->name.c_str()), "Renamed");
    EXPECT_EQ(files.savePatch(4, at(dir.file("Empty.qzi")), kSavePatchOnly), -1);
    EXPECT_EQ(readFileBytes(dir.file("Saved.qzi")), before);
}

// The locations the zone elements of a patch file name, decoded.
std::vector<LocationPath> zoneLocations(const std::string& patchBytes)
{
    std::vector<LocationPath> locations;
    std::istringstream lines(inflatedText(patchBytes));
    std::string line;
    const std::string key = "value=\"";
    while (std::getline(lines, line)) {
        if (line.find("\"file_ex\"") == std::string::npos)
            continue;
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
    ASSERT_EQ(a.frameCount, b.frameCount);
    ASSERT_EQ(a.channelCount, b.channelCount);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.format, b.format);
    const size_t bytes = static_cast<size_t>(a.frameCount)
                         * (a.format == kSample16Bit ? 2u : a.format == kSample24Bit ? 3u : 4u);
    for (int ch = 0; ch < a.channelCount; ++ch)
        EXPECT_EQ(std::memcmp(a.channel(a.format, ch).frame0, b.channel(b.format, ch).frame0, bytes), 0) << ch;
    for (int l = 0; l < kZoneLoops; ++l) {
        EXPECT_EQ(a.fileLoops[l].mode > 2, b.fileLoops[l].mode > 2) << l;
        if (a.fileLoops[l].mode > 2) {
            EXPECT_EQ(a.fileLoops[l].loopStart, b.fileLoops[l].loopStart) << l;
            EXPECT_EQ(a.fileLoops[l].loopLength, b.fileLoops[l].loopLength) << l;
        }
    }
}

TEST_F(EnginePatchFilesTest, SavedWithTheSamplesFolderZonesPlayWavCopies)
{
    // 16-bit, 24-bit and float WAV and an AIFF, a looped WAV named like the
    // AIFF, two files of one name in different folders, a sample shared by
    // two zones and one inside a SoundFont bank.
    std::vector<std::string> paths = sampleFiles("s", 4);
    std::vector<int32_t> ints(500);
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
    writeSampleFile(dir.file("one/Dup.wav"), 300, 0, 7);
    writeSampleFile(dir.file("two/Dup.wav"), 310, 0, 8);
    std::filesystem::create_directories(dir.file("three"));
    writeSampleFile(dir.file("three/DUP.wav"), 320, 0, 9);
    paths.insert(paths.end(), {dir.file("loop.aif"), dir.file("looped.wav"), dir.file("one/Dup.wav"),
                               dir.file("two/Dup.wav"), paths[0], dir.file("three/DUP.wav")});
    Instrument* in = buildInstrument(*engine, 0, paths, "Built");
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
    ASSERT_EQ(files.addSamplesToGroup(0, entry, 0, 0, 1), 10);
    // What the dispatcher makes of a built instrument is the reference: it
    // is converted to this edition's features on its first load.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Start.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(files.dispatchPatchLoad(0, at(dir.file("Start.qzi"))), kDispatchLoaded);
    in = engine->multi().instrument(0);
    ASSERT_EQ(in->zones[8]->sample, in->zones[0]->sample);
    ASSERT_TRUE(in->zones[10]->sample->fileLoops[0].mode > 2) << "the bank's loop";

    std::vector<std::unique_ptr<Sample>> before;
    for (int z = 0; z < in->numZones; ++z) {
        auto copy = std::make_unique<Sample>();
        copy->targetRate = kFileRate;
        copy->sf2Cache = engine->samplePool().sf2Cache();
        ASSERT_EQ(copy->loadFromFile(in->zones[z]->sample->path, true, 0), kLoadOk) << z;
        before.push_back(std::move(copy));
    }

    EXPECT_TRUE(in->hasSampleNameConflict(in->zone(7))) << "two files named Dup.wav";
    ASSERT_EQ(files.savePatch(0, at(dir.file("Drums.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(std::string(in->name.c_str()), "Drums");
    EXPECT_FALSE(in->hasSampleNameConflict(in->zone(7)));
    const std::string folder = dir.file("Drums Samples");
    const std::vector<std::string> expected
        = {"DUP2.wav", "Dup.wav", "Dup1.wav", "Flute.wav", "loop.wav", "looped.wav", "s0.wav", "s1.wav", "s2.wav", "s3.wav"};
    EXPECT_EQ(filesIn(folder), expected) << "one copy per sample, names that clash in any case numbered";

    // The zones play the copies, which hold what the originals held.
    for (int z = 0; z < in->numZones; ++z) {
        SCOPED_TRACE(z);
        const Sample& sample = *in->zones[z]->sample;
        const std::string where = sample.path.toNativeText().c_str();
        EXPECT_EQ(where.rfind(folder + "/", 0), 0u) << where;
        EXPECT_EQ(where.substr(where.size() - 4), ".wav");
        Sample copy;
        copy.targetRate = kFileRate;
        ASSERT_EQ(copy.loadFromFile(sample.path, true, 0), kLoadOk);
        expectSameSample(*before[static_cast<size_t>(z)], copy);
        const int bits = before[static_cast<size_t>(z)]->bitsPerSample;
        EXPECT_EQ(copy.bitsPerSample, bits);
    }

    // The patch names the copies relative to itself.
    const std::vector<LocationPath> named = zoneLocations(readFileBytes(dir.file("Drums.qzi")));
    ASSERT_EQ(named.size(), static_cast<size_t>(in->numZones));
    for (const LocationPath& location : named) {
        EXPECT_FALSE(location.isAbsolute());
        EXPECT_EQ(std::string(location.toNativeText().c_str()).rfind("Drums Samples/", 0), 0u);
    }

    // It loads back equal, from the copies, and saving again rewrites the
    // copies in place.
    auto other = Engine::create(kFileRate);
    ASSERT_EQ(other->patchFiles().dispatchPatchLoad(0, at(dir.file("Drums.qzi"))), kDispatchLoaded)
        << other->patchFiles().lastError();
    const Instrument* back = other->multi().instrument(0);
    ASSERT_EQ(back->numZones, in->numZones);
    EXPECT_EQ(chunkText(other->patchFiles(), 0), chunkText(files, 0));
    for (int z = 0; z < in->numZones; ++z) {
        SCOPED_TRACE(z);
        EXPECT_TRUE(back->zones[z]->sample->path.equals(in->zones[z]->sample->path, true));
        expectSameSample(*in->zones[z]->sample, *back->zones[z]->sample);
    }
    ASSERT_EQ(files.savePatch(0, at(dir.file("Drums.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(filesIn(folder), expected);
}

TEST_F(EnginePatchFilesTest, StreamedSamplesAreCopiedWholeAndStreamFromTheCopy)
{
    // Only the head of a streamed sample is in memory; a chunk before the
    // frames puts them elsewhere in the file than in the copy.
    std::vector<int32_t> ints(20000);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(i * 37 % 50000) - 25000;
    writeFileBytes(dir.file("long.wav"),
                   wavFile({1, 16, kFileRate}, pcmLE(ints, 16), riffChunk("junk", std::string(100, 'j'))));
    Instrument* in = buildInstrument(*engine, 0, {});
    Group* streamed = in->group(0);
    streamed->grain.type = kGrainStreaming;
    Zone* zone = in->addZone(0);
    zone->sample = engine->samplePool().acquire(at(dir.file("long.wav")), false, 4096, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    ASSERT_TRUE(zone->sample->isStreamed());
    const int32_t originalOffset = zone->sample->dataOffset;

    ASSERT_EQ(files.savePatch(0, at(dir.file("Long.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    Sample original;
    ASSERT_EQ(original.loadFromFile(at(dir.file("long.wav")), true, 0), kLoadOk);
    Sample copy;
    ASSERT_EQ(copy.loadFromFile(at(dir.file("Long Samples/long.wav")), true, 0), kLoadOk);
    expectSameSample(original, copy);
    EXPECT_EQ(std::string(zone->sample->path.toNativeText().c_str()), dir.file("Long Samples/long.wav"));
    EXPECT_TRUE(zone->sample->isStreamed());
    EXPECT_EQ(zone->sample->dataOffset, copy.dataOffset);
    EXPECT_NE(zone->sample->dataOffset, originalOffset);
}

TEST_F(EnginePatchFilesTest, CopiesKeepTheRateAndLoopsOfTheirSamples)
{
    std::vector<int32_t> ints(3000);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(std::lround(12000.0 * std::sin(0.01 * static_cast<double>(i))));
    writeFileBytes(dir.file("half.wav"), wavFile({1, 16, kFileRate / 2}, pcmLE(ints, 16), "",
                                                 riffChunk("smpl", smplBody(60, {{100, 299, 0}}))));
    Instrument* in = buildInstrument(*engine, 0, {dir.file("half.wav")});
    Sample& sample = *in->zones[0]->sample;
    const int32_t rate = sample.sampleRate;
    const LoopRecord zoneLoop = in->zones[0]->loops[0];

    ASSERT_EQ(files.savePatch(0, at(dir.file("Half.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    Sample copy;
    ASSERT_EQ(copy.loadFromFile(at(dir.file("Half Samples/half.wav")), true, 0), kLoadOk);
    expectSameSample(sample, copy);
    EXPECT_EQ(copy.sampleRate, rate);

    auto other = Engine::create(kFileRate);
    ASSERT_EQ(other->patchFiles().dispatchPatchLoad(0, at(dir.file("Half.qzi"))), kDispatchLoaded);
    const Zone& back = *other->multi().instrument(0)->zones[0];
    expectSameSample(sample, *back.sample);
    EXPECT_EQ(back.loops[0].loopStart, zoneLoop.loopStart);
    EXPECT_EQ(back.loops[0].loopLength, zoneLoop.loopLength);
}

TEST_F(EnginePatchFilesTest, FailedSaveWithTheSamplesFolderChangesNothing)
{
    const std::vector<std::string> samples = sampleFiles("w", 4);
    Instrument* in = buildInstrument(*engine, 0, samples, "Mine");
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
    ASSERT_EQ(files.savePatch(0, at(dir.file("Old.qzi")), kSavePatchOnly), 0);
    const std::string oldPatch = readFileBytes(dir.file("Old.qzi"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("Old Samples"));
        const std::string blocker = dir.file(c.blocker);
        if (c.blockerIsFolder)
            std::filesystem::create_directories(blocker);
        else
            writeFileBytes(blocker, "in the way");
        in->name = String("Mine");
        const std::string patch = dir.file(std::string(c.patch) + ".qzi");
        EXPECT_EQ(files.savePatch(0, at(patch), kSaveWithSampleFolder), -1);
        EXPECT_FALSE(files.lastError().empty());
        EXPECT_EQ(std::string(in->name.c_str()), "Mine");
        EXPECT_EQ(readFileBytes(dir.file("Old.qzi")), oldPatch);
        for (int z = 0; z < in->numZones; ++z)
            EXPECT_EQ(std::string(in->zones[z]->sample->path.toNativeText().c_str()), samples[static_cast<size_t>(z)]);
        // Only what was in the way is left of the save.
        const std::string folder = dir.file(std::string(c.patch) + " Samples");
        std::vector<std::string> left = filesIn(folder);
        if (c.blockerIsFolder && std::string(c.blocker).find('/') != std::string::npos) {
            EXPECT_EQ(left, std::vector<std::string>{"w2.wav"});
        } else if (std::filesystem::is_directory(folder)) {
            EXPECT_TRUE(left.empty());
        }
        std::filesystem::remove_all(blocker);
    }
    // With the way clear the same save succeeds.
    ASSERT_EQ(files.savePatch(0, at(dir.file("Old.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_EQ(filesIn(dir.file("Old Samples")).size(), 4u);
}

TEST_F(EnginePatchFilesTest, FailedSaveOverAPatchKeepsItsSampleFiles)
{
    const std::vector<std::string> first = sampleFiles("v", 3);
    buildInstrument(*engine, 0, first, "Keep");
    ASSERT_EQ(files.savePatch(0, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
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
        writeSampleFile(second.back(), 222 + i, i, static_cast<uint32_t>(50 + i));
    }
    second.push_back(dir.file("other/zz.wav"));
    writeSampleFile(second.back(), 100, 0, 60);
    std::filesystem::create_directories(dir.file("Keep Samples/zz.wav"));
    Instrument* in = buildInstrument(*engine, 1, second, "Other");
    EXPECT_EQ(files.savePatch(1, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), -1);

    EXPECT_EQ(readFileBytes(dir.file("Keep.qzi")), patch);
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(readFileBytes(dir.file("Keep Samples/v" + std::to_string(i) + ".wav")), copies[i]) << i;
    EXPECT_EQ(filesIn(dir.file("Keep Samples")), (std::vector<std::string>{"v0.wav", "v1.wav", "v2.wav", "zz.wav"}));
    for (int z = 0; z < in->numZones; ++z)
        EXPECT_EQ(std::string(in->zones[z]->sample->path.toNativeText().c_str()), second[static_cast<size_t>(z)]);

    // With the way clear the new samples replace the old ones.
    std::filesystem::remove_all(dir.file("Keep Samples/zz.wav"));
    ASSERT_EQ(files.savePatch(1, at(dir.file("Keep.qzi")), kSaveWithSampleFolder), 0) << files.lastError();
    EXPECT_NE(readFileBytes(dir.file("Keep Samples/v0.wav")), copies[0]);
    EXPECT_EQ(filesIn(dir.file("Keep Samples")).size(), 4u);
    auto other = Engine::create(kFileRate);
    ASSERT_EQ(other->patchFiles().dispatchPatchLoad(0, at(dir.file("Keep.qzi"))), kDispatchLoaded);
    EXPECT_EQ(other->multi().instrument(0)->zones[0]->sample->frameCount, 222);
}

TEST_F(EnginePatchFilesTest, PatchesAreSavedWithTheTransportsTempo)
{
    buildInstrument(*engine, 0, sampleFiles("t", 1));
    engine->setSongTempo(97.0f);
    EXPECT_FLOAT_EQ(files.tempo(), 97.0f);
    ASSERT_EQ(files.savePatch(0, at(dir.file("Tempo.qzi")), kSavePatchOnly), 0) << files.lastError();
    auto other = Engine::create(kFileRate);
    ASSERT_EQ(other->patchFiles().dispatchPatchLoad(0, at(dir.file("Tempo.qzi"))), kDispatchLoaded);
    EXPECT_FLOAT_EQ(other->songTempo(), 97.0f) << "the load adopts the saved tempo";
}

// --- state chunk ---------------------------------------------------------------------

TEST_F(EnginePatchFilesTest, StateChunkBringsTheMultiBackAndABadOneChangesNothing)
{
    const std::vector<std::string> samples = sampleFiles("k", 3);
    buildInstrument(*engine, 0, {samples[0]})->songTempo = 0.0f;
    buildInstrument(*engine, 1, {samples[1]})->songTempo = 120.0f;
    buildInstrument(*engine, 2, {samples[2]})->songTempo = 90.0f;
    const std::vector<unsigned char> chunk = files.writeStateChunk(-1);
    ASSERT_GT(chunk.size(), PatchHeader::kSize);

    auto other = Engine::create(kFileRate);
    ASSERT_EQ(other->patchFiles().readStateChunk(chunk.data(), chunk.size()), kDispatchLoaded);
    EXPECT_FLOAT_EQ(other->patchFiles().tempo(), 120.0f);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        ASSERT_NE(other->multi().instrument(s), nullptr);
        EXPECT_EQ(other->multi().instrument(s)->zones[0]->sample->frameCount,
                  engine->multi().instrument(s)->zones[0]->sample->frameCount);
    }
    // The chunk of a converted multi reads back to the same text.
    const std::string text = chunkText(other->patchFiles(), -1);
    const std::vector<unsigned char> again = other->patchFiles().writeStateChunk(-1);
    auto third = Engine::create(kFileRate);
    ASSERT_EQ(third->patchFiles().readStateChunk(again.data(), again.size()), kDispatchLoaded);
    EXPECT_EQ(chunkText(third->patchFiles(), -1), text);

    // A host that hands back a damaged chunk keeps its session.
    const auto before = slotObjects(*other);
    std::vector<unsigned char> bad = chunk;
    bad.resize(bad.size() / 2);
    EXPECT_NE(other->patchFiles().readStateChunk(bad.data(), bad.size()), kDispatchLoaded);
    EXPECT_NE(other->patchFiles().readStateChunk(chunk.data(), 10), kDispatchLoaded);
    EXPECT_EQ(slotObjects(*other), before);

    // An empty slot gives the header and the declaration only.
    const std::vector<unsigned char> empty = files.writeStateChunk(3);
    ASSERT_GT(empty.size(), PatchHeader::kSize);
    EXPECT_EQ(inflatedText(std::string(empty.begin(), empty.end())), "<?xml version=\"1.0\"?>\n");
}

// --- sample reloading ----------------------------------------------------------------

TEST_F(EnginePatchFilesTest, ReloadReadsTheFilesAgainAndAMissingFileCostsNoZone)
{
    const std::vector<std::string> samples = sampleFiles("z", 4);
    Instrument* in = buildInstrument(*engine, 0, samples);
    // A second zone on the first sample shares it.
    Zone* twin = in->addZone(0);
    twin->sample = engine->samplePool().addRef(in->zones[0]->sample);

    writeSampleFile(samples[0], 900, 0, 99);
    ASSERT_EQ(files.reloadSamples(0, 0), 0);
    EXPECT_EQ(in->zones[0]->sample->frameCount, 900);
    EXPECT_EQ(in->zones[4]->sample, in->zones[0]->sample);

    std::remove(samples[1].c_str());
    writeSampleFile(samples[2], 700, 2, 5);
    const int framesOfMissing = in->zones[1]->sample->frameCount;
    EXPECT_EQ(files.reloadSamples(0, 0), -1);
    ASSERT_EQ(in->numZones, 5);
    ASSERT_NE(in->zones[1]->sample, nullptr);
    EXPECT_EQ(in->zones[1]->sample->frameCount, framesOfMissing);
    EXPECT_EQ(in->zones[2]->sample->frameCount, 700) << "zones after the missing one are reloaded";
    EXPECT_EQ(files.reloadSamples(9, 0), -1);
}

// A sample read again at another rate keeps its zone's loops on the same
// frames of the file.
TEST_F(EnginePatchFilesTest, ReloadAtAnotherRateMovesTheLoopsWithTheFrames)
{
    writeSampleFile(dir.file("rate.wav"), 1000, 0, 1);
    SamplePool& pool = engine->samplePool();
    const int32_t rate = pool.engineRate;
    Instrument* in = buildInstrument(*engine, 0, {});
    Zone* zone = in->addZone(0);
    pool.setEngineRate(kFileRate);
    zone->sample = pool.acquire(at(dir.file("rate.wav")), false, 0, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    const double before = zone->sample->loadRatio;
    zone->loops[0].mode = kLoopUntilEnd;
    zone->loops[0].loopStart = 300;
    zone->loops[0].loopLength = 150;
    pool.setEngineRate(kFileRate * 2);
    ASSERT_EQ(files.reloadSamples(0, 0), 0);
    const double after = zone->sample->loadRatio;
    pool.setEngineRate(rate);
    ASSERT_DOUBLE_EQ(before / after, 2.0);
    EXPECT_EQ(zone->loops[0].loopStart, 600);
    EXPECT_EQ(zone->loops[0].loopLength, 300);
}

// --- the search for moved samples ----------------------------------------------------

// Puts the importer settings back as they were.
struct ImportSettingsRestore {
    ImportSettings saved = importSettings();
    ~ImportSettingsRestore() { importSettings() = saved; }
};

LocationPath folderAt(const std::string& path)
{
    return nativePath(path + "/");
}

std::string sampleLocationText(const Instrument* in, int zone)
{
    if (!in || zone >= in->numZones || !in->zones[zone]->sample)
        return "<none>";
    return in->zones[zone]->sample->path.toNativeText().c_str();
}

TEST_F(EnginePatchFilesTest, MovedSamplesAreFoundInTheUsersPlaces)
{
    using Setup = void (*)(ImportSettings&, const TempDir&);
    const struct {
        const char* what;
        const char* movedTo; // a folder below the temporary one; null: gone
        Setup setUp;
        std::vector<std::string> answers;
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
             s.recentSampleFolders = {folderAt(d.file("elsewhere")), folderAt(d.file("recent"))};
         },
         {"Auto-Find", "Yes", "No"}, 3},
        {"without questions", "library/brass",
         [](ImportSettings& s, const TempDir& d) {
             s.libraryFolder = folderAt(d.file("library"));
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
        importSettings() = ImportSettings();
        const std::string origin = dir.file("origin" + std::to_string(n));
        std::filesystem::create_directories(origin);
        const std::string name = "take" + std::to_string(n) + ".wav";
        writeSampleFile(origin + "/" + name, 500, 0, static_cast<uint32_t>(n + 1));
        ASSERT_NE(buildInstrument(*engine, 0, {origin + "/" + name}), nullptr);
        const std::string patch = dir.file("patches/p" + std::to_string(n) + ".qzi");
        ASSERT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0);
        ASSERT_EQ(engine->clearInstrumentSlot(0), 0);
        engine->samplePool().purge();
        ++n;

        const std::string moved = dir.file(c.movedTo) + "/" + name;
        std::filesystem::create_directories(dir.file(c.movedTo));
        std::filesystem::rename(origin + "/" + name, moved);
        c.setUp(importSettings(), dir);

        platform::ScriptedUserMessages answers(c.answers);
        ASSERT_EQ(files.dispatchPatchLoad(1, at(patch)), kDispatchLoaded) << files.lastError();
        const Instrument* in = engine->multi().instrument(1);
        ASSERT_NE(in, nullptr);
        const bool expectFound = std::string(c.movedTo) != "hidden/away";
        EXPECT_EQ(sampleLocationText(in, 0), expectFound ? moved : std::string("<none>"));
        ASSERT_EQ(answers.shown().size(), c.questions);
        EXPECT_EQ(answers.shown()[0].text.rfind("could not find sample:\n", 0), 0u);
        if (c.questions == 3) {
            EXPECT_EQ(answers.shown()[1].text, "use this sample?\n\n" + moved);
            EXPECT_EQ(answers.shown()[2].text, "use this path for the remaining samples also?");
        }
        if (!expectFound) {
            EXPECT_EQ(answers.shown()[2].text, "sample not found!");
        }
        ASSERT_EQ(engine->clearInstrumentSlot(1), 0);
        engine->samplePool().purge();
    }
}

TEST_F(EnginePatchFilesTest, TheFirstSampleFolderOfALoadIsSearchedInTheNext)
{
    const ImportSettingsRestore restore;
    importSettings() = ImportSettings();
    std::filesystem::create_directories(dir.file("patches"));
    std::filesystem::create_directories(dir.file("kept"));
    std::filesystem::create_directories(dir.file("old"));
    writeSampleFile(dir.file("kept/a.wav"), 400, 0, 1);
    writeSampleFile(dir.file("old/b.wav"), 450, 2, 2);
    ASSERT_NE(buildInstrument(*engine, 0, {dir.file("kept/a.wav")}, "A"), nullptr);
    ASSERT_EQ(files.savePatch(0, at(dir.file("patches/a.qzi")), kSavePatchOnly), 0);
    ASSERT_NE(buildInstrument(*engine, 1, {dir.file("old/b.wav")}, "B"), nullptr);
    ASSERT_EQ(files.savePatch(1, at(dir.file("patches/b.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(engine->clearInstrumentSlot(0), 0);
    ASSERT_EQ(engine->clearInstrumentSlot(1), 0);
    engine->samplePool().purge();
    std::filesystem::rename(dir.file("old/b.wav"), dir.file("kept/b.wav"));

    ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("patches/a.qzi"))), kDispatchLoaded);
    ASSERT_FALSE(importSettings().recentSampleFolders.empty());
    EXPECT_STREQ(importSettings().recentSampleFolders.front().toNativeText().c_str(), (dir.file("kept") + "/").c_str());

    platform::ScriptedUserMessages answers({"Auto-Find", "Yes", "No"});
    ASSERT_EQ(files.dispatchPatchLoad(3, at(dir.file("patches/b.qzi"))), kDispatchLoaded);
    EXPECT_EQ(sampleLocationText(engine->multi().instrument(3), 0), dir.file("kept/b.wav"));
    EXPECT_EQ(answers.shown().size(), 3u) << "found without asking to scan the drive";
}

TEST_F(EnginePatchFilesTest, TheQuestionsCheckBoxSearchesTheRestOfTheLoadAndLaterLoadsWithoutQuestions)
{
    const ImportSettingsRestore restore;
    importSettings() = ImportSettings();
    importSettings().libraryFolder = folderAt(dir.file("library"));
    std::filesystem::create_directories(dir.file("patches"));
    std::filesystem::create_directories(dir.file("library/moved"));
    const std::vector<std::string> samples = sampleFiles("q", 3);
    ASSERT_NE(buildInstrument(*engine, 0, samples), nullptr);
    ASSERT_EQ(files.savePatch(0, at(dir.file("patches/q.qzi")), kSavePatchOnly), 0);
    ASSERT_EQ(engine->clearInstrumentSlot(0), 0);
    engine->samplePool().purge();
    std::vector<std::string> moved;
    for (const std::string& path : samples) {
        moved.push_back(dir.file("library/moved/") + std::filesystem::path(path).filename().string());
        std::filesystem::rename(path, moved.back());
    }

    {
        platform::ScriptedUserMessages answers({"[x] Auto-Find"});
        ASSERT_EQ(files.dispatchPatchLoad(1, at(dir.file("patches/q.qzi"))), kDispatchLoaded);
        ASSERT_EQ(answers.shown().size(), 1u) << "every sample is searched without a question";
        EXPECT_EQ(answers.shown()[0].checkBoxLabel, "non-interactive (don't ask for found samples)");
        EXPECT_FALSE(answers.shown()[0].checked);
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(sampleLocationText(engine->multi().instrument(1), z), moved[static_cast<size_t>(z)]) << z;
        EXPECT_TRUE(importSettings().autoSearchNonInteractive);
    }
    ASSERT_EQ(engine->clearInstrumentSlot(1), 0);
    engine->samplePool().purge();
    {
        // The next load shows the box ticked; clearing it brings the
        // questions back.
        platform::ScriptedUserMessages answers({"[ ] Ignore", "[ ] Ignore", "[ ] Ignore"});
        importSettings().libraryFolder.clear();
        ASSERT_EQ(files.dispatchPatchLoad(2, at(dir.file("patches/q.qzi"))), kDispatchLoaded);
        ASSERT_FALSE(answers.shown().empty());
        EXPECT_TRUE(answers.shown()[0].checked);
        EXPECT_FALSE(importSettings().autoSearchNonInteractive);
    }
}

// --- module presets and streaming checks ---------------------------------------------

TEST_F(EnginePatchFilesTest, ModulatorPresetReachesTheLikeModulatorOfEverySelectedGroup)
{
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("p", 1));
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
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("m", 1));
    in->addGroup(-1, kFileRate, 120.0f);
    in->group(0)->selectedForEdit = 0;
    in->group(1)->selectedForEdit = 1;
    in->group(1)->lofi.executionOrder = 2;
    in->group(1)->lofi.bypass = 1;

    Instrument source;
    source.createDefaultGroup(kFileRate, 120.0f);
    Group& from = *source.group(0);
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

TEST_F(EnginePatchFilesTest, StreamingChecksLookAtSamplesLoopsAndModulators)
{
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("t", 1));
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
    ASSERT_TRUE(sample->path.makeSf2Location(at(dir.file("bank.sf2")), String("A"), String(), String()));
    EXPECT_TRUE(files.groupHasNonFileSamples(0, 0));
    sample->path = file;
    EXPECT_FALSE(files.groupHasNonFileSamples(5, 0)) << "an empty slot";
}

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
    Instrument* first = buildInstrument(*engine, 0, samples, "Shown");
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
        EXPECT_TRUE(windows.opened().empty());
    }
}

TEST_F(EnginePatchFilesTest, ImportsShowAProgressWindowThatCanCancel)
{
    Instrument* first = buildInstrument(*engine, 0, sampleFiles("k", 2), "Kept");
    ASSERT_NE(first, nullptr);
    Sf2TestSample tone;
    tone.name = "Tone";
    tone.frames.assign(2000, 1000);
    Sf2TestSample other = tone;
    other.name = "Other";
    writeFileBytes(dir.file("gm.sf2"), sf2PresetBank({tone, other}, {{"I", {{{53, 0}}, {{53, 1}}}}},
                                                     {{"Grand", {{{41, 0}}}}}));
    LocationPath preset;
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

TEST_F(EnginePatchFilesTest, AddedSamplesBecomeZonesOrLeaveNothingBehind)
{
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("g", 1));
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
    Instrument* in = buildInstrument(*engine, 0, samples);
    Group* streamed = in->addGroup(-1, kFileRate, 120.0f);
    streamed->grain.type = kGrainStreaming;
    in->zones[1]->group = streamed;
    in->zones[1]->groupIdx = in->indexOfGroup(streamed);
    in->zones[2]->group = streamed;
    in->zones[2]->groupIdx = in->indexOfGroup(streamed);

    writeSampleFile(samples[0], 50, 0, 1);
    writeSampleFile(samples[1], 60, 1, 1);
    std::remove(samples[2].c_str());
    const int before = in->zones[2]->sample->frameCount;
    EXPECT_EQ(files.reloadStreamingGroups(), -1);
    EXPECT_NE(in->zones[0]->sample->frameCount, 50) << "not a streaming group";
    EXPECT_EQ(in->zones[1]->sample->frameCount, 60);
    EXPECT_EQ(in->zones[2]->sample->frameCount, before);
    EXPECT_EQ(in->numZones, 3);
}

// --- sample analysis -----------------------------------------------------------------


TEST_F(EnginePatchFilesTest, GroupSamplesAreAnalysedOnceWithTheirPlaceInABatch)
{
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("beat", 3, 4000));
    RecordedProgress cancelled;
    cancelled.cancelAt = 2;
    EXPECT_FALSE(files.analyzeGroupSamples(0, 0, 0, 0, &cancelled));
    EXPECT_TRUE(in->zones[0]->sample->periodSlices.hasData());
    EXPECT_FALSE(in->zones[1]->sample->periodSlices.hasData()) << "cancelled before the second";

    RecordedProgress batch;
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
    auto again = Engine::create(kFileRate);
    buildInstrument(*again, 0, {dir.file("beat0.wav")});
    EXPECT_TRUE(again->patchFiles().analyzeGroupSamples(0, -1, 0, 0, &none));
    EXPECT_TRUE(none.fractions.empty()) << "read from the analysis cache";
    EXPECT_TRUE(again->multi().instrument(0)->zones[0]->sample->periodSlices.hasData());
}

TEST_F(EnginePatchFilesTest, GrainPresetIntoAToneMachineAnalysesTheSamplesAndACancelRestoresTheMode)
{
    Instrument* in = buildInstrument(*engine, 0, sampleFiles("tone", 2, 4000));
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
    constexpr int kLoopStart = 1000;
    constexpr int kLoopEnd = 2000; // the first frame after the loop
    Sf2TestSample sine;
    sine.name = "Sine";
    for (int i = 0; i < kLoopEnd + 300; ++i)
        sine.frames.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * i / kPeriod))));
    sine.loopStart = kLoopStart;
    sine.loopEnd = kLoopEnd;
    HsxSettingsScope restore;
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "from memory");
        TempDir dir;
        // The zone loops (sampleModes 1) at the sample's own key.
        writeFileBytes(dir.file("sine.sf2"),
                       sf2PresetBank({sine}, {{"Sine", {{{54, 1}, {53, 0}}}}}, {{"Sine", {{{41, 0}}}}}));
        HsxSettingsScope::streamOnLoad(kHsxSf2, streamed);
        platform::ScriptedFileDialogs dialogs;
        platform::FileDialogProviderScope scope(dialogs);
        dialogs.answerPath(dir.file("Sine.qzi"));
        auto engine = Engine::create(kFileRate);
        std::string error;
        ASSERT_EQ(loadIntoEngine(*engine, dir.file("sine.sf2"), 0, "Sine", -1, &error), kDispatchLoaded) << error;
        const Zone& zone = *engine->multi().instrument(0)->zone(0);
        EXPECT_EQ(dialogs.fileRequests.size(), streamed ? 1u : 0u);
        EXPECT_EQ(std::string(zone.sample->path.extension().c_str()), streamed ? "wav" : "");
        EXPECT_EQ(std::filesystem::exists(dir.file("Sine.qzi")), streamed);
        EXPECT_EQ(zone.group->grain.type, streamed ? kGrainStreaming : kGrainSampler)
            << "the load's conversion keeps a streamed group streaming";

        EngineDriver driver(*engine, 512, 2);
        driver.schedule({{0, 0x90, 60, 127}});
        driver.renderFrames(kFileRate / 2);
        const std::vector<float>& out = driver.channel(0);
        const auto largestSecondDifference = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from + 1; i + 1 < to; ++i)
                largest = std::max(largest, std::fabs(double(out[i + 1]) - 2.0 * out[i] + out[i - 1]));
            return largest;
        };
        // Before the first seam, after the attack, against twenty seams and more.
        const double steady = largestSecondDifference(200, kLoopEnd - 100);
        const double looped = largestSecondDifference(kLoopEnd - 100, out.size());
        ASSERT_GT(steady, 0.0);
        EXPECT_GT(sig::peakAbs(out.data() + out.size() - 4096, 4096), 0.1) << "the loop keeps the note sounding";
        EXPECT_LT(looped, 1.5 * steady) << "a step at a seam is a click";
        EXPECT_NEAR(1200.0 * std::log2(sig::pitchNear(out, 4096, 8192, 441.0, kFileRate) / 441.0), 0.0, 3.0);
    }
}

TEST(EngineSoundFontPlayback, PresetsPlayAtTheRightPitchFromAMidiFile)
{
    const char* const banks[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    int played = 0;
    for (const char* bank : banks) {
        if (!std::ifstream(bank).good())
            continue;
        for (int key : {57, 69, 81}) {
            SCOPED_TRACE(std::string(bank) + " key " + std::to_string(key));
            auto engine = Engine::create(kFileRate);
            std::string error;
            // Program 80, a square lead: a steady pitch in every General MIDI set.
            ASSERT_EQ(loadIntoEngine(*engine, bank, 0, {}, 80, &error), kDispatchLoaded) << error;
            const std::vector<uint8_t> midi = oneNoteMidiFile(key);
            std::vector<DriverEvent> events;
            ASSERT_TRUE(readStandardMidiFile(midi.data(), midi.size(), kFileRate, events));
            EngineDriver driver(*engine, 512, 2);
            driver.schedule(events);
            driver.renderFrames(kFileRate);
            const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            const double pitch = sig::pitchNear(driver.channel(0), kFileRate / 5, 8192, expected, kFileRate);
            EXPECT_NEAR(1200.0 * std::log2(pitch / expected), 0.0, 10.0) << pitch << " Hz";
            ++played;
        }
    }
    if (played == 0)
        GTEST_SKIP() << "no General MIDI SoundFont in /usr/share/sounds/sf2";
}

} // namespace
