// Saves with the samples folder stopped part-way, in a child process that is
// ended after each change it makes to a folder and at random moments: the
// patch on the disk always loads and plays either what the previous save
// held or what the interrupted save was writing, never a mix of the two;
// the next load or save removes the temporary files such saves left, and
// the next save of the patch gives the samples their own names back and
// removes the stand-in copies that nothing names any more.

#include "Engine/Edit/EngineHost.h"
#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileSystem.h"
#include "platform/UserMessages.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSaveTestRate = 44100;
constexpr int kFirstKey = 36;
constexpr int kNoteFrames = 2048;
// The exit status of a child stopped by the folder change hook.
constexpr int kStopped = 77;

int stopAfterChanges = 0;
int changesSeen = 0;

void stopAtChange()
{
    if (++changesSeen == stopAfterChanges)
        _exit(kStopped);
}

void killAtChange()
{
    if (++changesSeen == stopAfterChanges)
        ::raise(SIGKILL);
}

// The patch whose stand-ins another save of this process clears at every
// folder change.
std::string patchClearedAtChanges;
int standInsClearedAtChanges = 0;

void clearStandInsAtChange()
{
    static bool clearing = false;
    if (clearing)
        return;
    clearing = true;
    standInsClearedAtChanges += removeLeftStandIns(nativePath(patchClearedAtChanges), {}, {});
    clearing = false;
}

// The folders below folder that hold nothing, and the entries of any depth
// whose names are temporary.
std::vector<std::string> emptyOrTemporaryIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(platform::kTemporaryMark) != std::string::npos
            || (entry.is_directory() && std::filesystem::is_empty(entry.path())))
            found.push_back(entry.path().lexically_relative(folder).string());
    }
    return found;
}

class InterruptedSaveTest : public testing::Test {
protected:
    // The previous set in slot 0 and the new one in slot 1: two samples
    // of the same names with other sounds, one only the previous set has
    // and one only the new set has.
    InterruptedSaveTest()
        : engine(Engine::create(kSaveTestRate)), editor(std::make_unique<EngineEditor>(*engine))
    {
        build(0, "old", {"a", "b", "gone"}, 1);
        build(1, "new", {"a", "b", "added"}, 100);
        patch = dir.file("Set.qzi");
    }

    void build(int slot, const std::string& folder, const std::vector<std::string>& names, uint32_t seed)
    {
        std::filesystem::create_directories(dir.file(folder));
        Instrument* in = newInstrument(engine->multi(), slot, kSaveTestRate, 120.0f, &engine->samplePool(), false, {});
        ASSERT_NE(in, nullptr);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string path = dir.file(folder + "/" + names[i] + ".wav");
            std::mt19937 random(seed + static_cast<uint32_t>(i));
            std::uniform_int_distribution<int32_t> value(-20000, 20000);
            std::vector<int32_t> frames(static_cast<size_t>(3000 + 50 * i));
            for (int32_t& v : frames)
                v = value(random);
            writeFileBytes(path, wavFile({1, 16, kSaveTestRate}, pcmLE(frames, 16)));
            Zone* zone = in->addZone(0);
            zone->sample = engine->samplePool().acquire(nativePath(path), false, 0, 0, nullptr, true);
            ASSERT_NE(zone->sample, nullptr) << path;
            zone->lowKey = zone->highKey = zone->rootKey = static_cast<uint8_t>(kFirstKey + i);
            zone->lowVelocity = 1;
            zone->highVelocity = 127;
        }
        editor->patchFiles().rebuildAfterLoad(slot);
    }

    bool saveSlot(int slot)
    {
        return saveInstrument(*engine->multi().instrument(slot), nativePath(patch), slot, 120.0f,
                              kSaveWithSampleFolder).ok;
    }

    // The disk holds the previous set alone.
    void startFromPreviousSet()
    {
        std::filesystem::remove(patch);
        std::filesystem::remove_all(dir.file("Set Samples"));
        ASSERT_TRUE(saveSlot(0));
    }

    // A child process saving the new set over it, stopped (or killed) after
    // its stopAfter-th folder change when that is above 0.
    pid_t startSavingNewSet(int stopAfter, platform::FolderChangeHook stop = stopAtChange)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (stopAfter > 0) {
                stopAfterChanges = stopAfter;
                platform::setFolderChangeHook(stop);
            }
            _exit(saveSlot(1) ? 0 : 1);
        }
        return child;
    }

    // What the patch on the disk plays: each zone's key in turn; empty
    // when it does not load.
    std::vector<float> played()
    {
        auto playerHost = EngineHost::create(kSaveTestRate);
        EngineEditor* playerEditor = &playerHost->editor();
        std::string error;
        if (loadIntoEngine(*playerEditor, patch, 0, {}, -1, &error) != kDispatchLoaded) {
            ADD_FAILURE() << "the patch does not load: " << error;
            return {};
        }
        EngineDriver driver(*playerHost, 512, 2);
        for (int k = 0; k < 3; ++k) {
            const uint8_t key = static_cast<uint8_t>(kFirstKey + k);
            driver.schedule({{k * kNoteFrames, 0x90, key, 100}, {k * kNoteFrames + kNoteFrames / 2, 0x80, key, 0}});
        }
        driver.renderFrames(3 * kNoteFrames);
        std::vector<float> sound = driver.channel(0);
        sound.insert(sound.end(), driver.channel(1).begin(), driver.channel(1).end());
        return sound;
    }

    // The sounds of the two sets, each saved whole.
    void hearBothSets()
    {
        startFromPreviousSet();
        previousSound = played();
        ASSERT_TRUE(saveSlot(1));
        newSound = played();
        ASSERT_FALSE(previousSound.empty());
        ASSERT_NE(previousSound, newSound);
    }

    // Which set the disk holds after an interruption; fails the test for
    // a mix.
    enum class Held { Previous, New, Neither };
    Held heldSet()
    {
        const std::vector<float> sound = played();
        if (sound == previousSound)
            return Held::Previous;
        if (sound == newSound)
            return Held::New;
        ADD_FAILURE() << "the patch on the disk plays neither set";
        return Held::Neither;
    }

    // The names of the temporary files in the patch's folder and its
    // samples folder.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> found;
        for (const std::string& folder : {dir.path(), dir.file("Set Samples")}) {
            if (!std::filesystem::is_directory(folder))
                continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.find(platform::kTemporaryMark) != std::string::npos)
                    found.push_back(name);
            }
        }
        return found;
    }

    // Saves the slot of editing's engine as the program does, over the
    // patch with its samples folder; 0 on success.
    int saveThroughEditor(EngineEditor& editing, int slot)
    {
        return editing.patchFiles().savePatch(slot, nativePath(patch), kSaveWithSampleFolder);
    }

    // A child process saving the slot as the program does, killed as it
    // makes its killAfter-th folder change.
    pid_t startKilledSave(EngineEditor& editing, int slot, int killAfter)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            stopAfterChanges = killAfter;
            changesSeen = 0;
            platform::setFolderChangeHook(killAtChange);
            _exit(saveThroughEditor(editing, slot) == 0 ? 0 : 1);
        }
        return child;
    }

    // Whether the killed save ran to its end; fails the test for any other
    // ending.
    static bool ranToItsEnd(pid_t child)
    {
        int status = 0;
        if (::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "the save's process was lost";
            return true;
        }
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return true;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        return false;
    }

    // The program started anew with the patch on the disk loaded into slot
    // 0; null when it does not load.
    std::unique_ptr<EngineHost> restartWithPatch()
    {
        auto host = EngineHost::create(kSaveTestRate);
        std::string error;
        if (loadIntoEngine(host->editor(), patch, 0, {}, -1, &error) != kDispatchLoaded) {
            ADD_FAILURE() << "the patch does not load: " << error;
            return nullptr;
        }
        return host;
    }

    // The file names the samples of slot 0 have, each once, sorted.
    static std::vector<std::string> sampleFileNames(const EngineEditor& editing)
    {
        std::set<std::string> names;
        const Instrument* in = editing.instrument(0);
        for (int z = 0; in && z < in->numZones; ++z)
            if (const Sample* sample = in->zone(z)->sample)
                names.insert(std::filesystem::path(sample->path.toNativeText().c_str()).filename().string());
        return {names.begin(), names.end()};
    }

    // What folder holds, sorted.
    static std::vector<std::string> entriesOf(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The instrument of slot 0 after a whole save through the program names
    // its samples by their own names, the samples folder holds them and
    // nothing else, and the patch folder the patch, that folder and the
    // folders of the fixture's sources.
    void expectOnlyTheSavedInstrument(const EngineEditor& editing)
    {
        const std::vector<std::string> names = sampleFileNames(editing);
        for (const std::string& name : names)
            EXPECT_EQ(name.find("(saving"), std::string::npos) << name;
        EXPECT_EQ(entriesOf(dir.file("Set Samples")), names);
        std::vector<std::string> top = {"Set Samples", "Set.qzi", "new", "old"};
        top.insert(top.end(), sourceFolders.begin(), sourceFolders.end());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(entriesOf(dir.path()), top);
    }

    TempDir dir;
    std::vector<std::string> sourceFolders; // besides "old" and "new"
    platform::ScriptedUserMessages messages;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineEditor> editor;
    std::string patch;
    std::vector<float> previousSound;
    std::vector<float> newSound;
};

TEST_F(InterruptedSaveTest, ASaveStoppedAfterAnyOfItsStepsLeavesOneWholeSet)
{
    hearBothSets();
    int previous = 0;
    int fresh = 0;
    bool finished = false;
    for (int stopAfter = 1; !finished && stopAfter < 200; ++stopAfter) {
        SCOPED_TRACE("stopped after folder change " + std::to_string(stopAfter));
        startFromPreviousSet();
        int status = 0;
        ASSERT_GT(::waitpid(startSavingNewSet(stopAfter), &status, 0), 0);
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 0;
        if (!finished) {
            ASSERT_EQ(WEXITSTATUS(status), kStopped);
        }
        const Held held = heldSet();
        previous += held == Held::Previous;
        fresh += held == Held::New;
        if (finished) {
            EXPECT_EQ(held, Held::New);
        }
    }
    EXPECT_TRUE(finished);
    // The samples of the previous names wait beside their files until the
    // new patch names them: several steps lie between that and the end.
    EXPECT_GT(previous, 4);
    EXPECT_GT(fresh, 3);
}

TEST_F(InterruptedSaveTest, SavesKilledAtRandomMomentsLeaveOneWholeSet)
{
    hearBothSets();
    startFromPreviousSet();
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_GT(::waitpid(startSavingNewSet(0), &status, 0), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(35);
    std::uniform_int_distribution<int64_t> moment(0, whole.count() * 5 / 4);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        startFromPreviousSet();
        const pid_t child = startSavingNewSet(0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        ASSERT_GT(::waitpid(child, &status, 0), 0);
        EXPECT_NE(heldSet(), Held::Neither);
    }
}

// A first save with the samples folder, killed after any of its steps:
// the patch that was there plays on, and no folder of the save's stays
// empty once the next load has removed what the save left; a samples
// folder the user sees holds the copies.
TEST_F(InterruptedSaveTest, ASaveKilledAfterAnyStepLeavesNoEmptyFolder)
{
    ASSERT_TRUE(saveSlot(1));
    newSound = played();
    bool finished = false;
    int killed = 0;
    for (int killAfter = 1; !finished && killAfter < 200; ++killAfter) {
        SCOPED_TRACE("killed after folder change " + std::to_string(killAfter));
        std::filesystem::remove_all(dir.file("Set Samples"));
        ASSERT_TRUE(saveInstrument(*engine->multi().instrument(0), nativePath(patch), 0, 120.0f, kSavePatchOnly).ok);
        const std::vector<float> before = played();
        ASSERT_FALSE(before.empty());
        int status = 0;
        ASSERT_GT(::waitpid(startSavingNewSet(killAfter, killAtChange), &status, 0), 0);
        finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++killed;
        }
        if (std::filesystem::exists(dir.file("Set Samples"))) {
            EXPECT_FALSE(std::filesystem::is_empty(dir.file("Set Samples")));
        }
        const std::vector<float> after = played();
        EXPECT_TRUE(after == before || after == newSound) << "a whole set plays";
        if (finished) {
            EXPECT_EQ(after, newSound);
        }
        EXPECT_EQ(emptyOrTemporaryIn(dir.path()), std::vector<std::string>{});
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killed, 3);
}

TEST_F(InterruptedSaveTest, TheNextLoadOrSaveRemovesWhatInterruptedSavesLeft)
{
    size_t left = 0;
    for (const bool byLoad : {true, false}) {
        for (int stopAfter = 1; stopAfter <= 8; ++stopAfter) {
            SCOPED_TRACE(std::string(byLoad ? "load" : "save") + " after a save stopped after folder change "
                         + std::to_string(stopAfter));
            startFromPreviousSet();
            // A file of a save running beside this one, and one of the user's.
            const std::string running
                = std::string(".b.wav") + platform::kTemporaryMark + std::to_string(::getpid()) + "-7-ff";
            writeFileBytes(dir.file("Set Samples/" + running), "running");
            writeFileBytes(dir.file("Set Samples/notes.txt"), "mine");
            int status = 0;
            ASSERT_GT(::waitpid(startSavingNewSet(stopAfter), &status, 0), 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStopped);
            left += temporaryFiles().size() - 1;
            if (byLoad)
                played();
            else
                ASSERT_TRUE(saveSlot(1));
            EXPECT_EQ(temporaryFiles(), std::vector<std::string>{running});
            EXPECT_EQ(readFileBytes(dir.file("Set Samples/notes.txt")), "mine");
        }
    }
    EXPECT_GT(left, 8u) << "the stopped saves left temporary files";
}

// A save killed at any of its steps, then the instrument loaded from the
// disk and saved whole, as the program started anew would: the samples
// take their own names again, not the stand-in names a killed save's patch
// gave them, the stand-ins go, and the instrument plays as it did.
TEST_F(InterruptedSaveTest, ASaveAfterAKilledOneNamesTheSamplesByTheirOwnNamesAndKeepsNoStandIns)
{
    // The previous set's names with other sounds: every copy of a save
    // over the previous set waits under a stand-in name.
    sourceFolders = {"again"};
    build(2, "again", {"a", "b", "gone"}, 200);
    bool finished = false;
    int namedStandIns = 0;
    for (int killAfter = 1; !finished && killAfter < 200; ++killAfter) {
        SCOPED_TRACE("killed after folder change " + std::to_string(killAfter));
        startFromPreviousSet();
        finished = ranToItsEnd(startKilledSave(*editor, 2, killAfter));
        const std::unique_ptr<EngineHost> session = restartWithPatch();
        ASSERT_NE(session, nullptr);
        for (const std::string& name : sampleFileNames(session->editor()))
            namedStandIns += name.find("(saving") != std::string::npos;
        const std::vector<float> sound = played();
        ASSERT_EQ(saveThroughEditor(session->editor(), 0), 0) << session->editor().patchFiles().lastError();
        expectOnlyTheSavedInstrument(session->editor());
        EXPECT_EQ(played(), sound);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(namedStandIns, 0) << "no killed save left a patch naming stand-ins";
}

// Rounds of a killed save of one set or the other, the program started anew
// with the patch, a save of it killed too (one building on what the first
// left), then started anew again and the patch saved whole: after every
// round the folder holds the instrument alone, under its own names,
// playing what the disk held after the first kill.
TEST_F(InterruptedSaveTest, RoundsOfKilledSavesLeaveTheInstrumentAloneInItsFolder)
{
    sourceFolders = {"again"};
    build(2, "again", {"a", "b", "gone"}, 200);
    startFromPreviousSet();
    int steps = 0;
    for (bool finished = false; !finished;)
        finished = ranToItsEnd(startKilledSave(*editor, 2, ++steps));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int killAfter = 1 + (round * 7) % (steps - 1);
        ranToItsEnd(startKilledSave(*editor, round % 2 == 0 ? 0 : 2, killAfter));
        const std::vector<float> sound = played();
        {
            const std::unique_ptr<EngineHost> session = restartWithPatch();
            ASSERT_NE(session, nullptr);
            ranToItsEnd(startKilledSave(session->editor(), 0, steps - killAfter));
        }
        EXPECT_EQ(played(), sound);
        const std::unique_ptr<EngineHost> session = restartWithPatch();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(saveThroughEditor(session->editor(), 0), 0) << session->editor().patchFiles().lastError();
        expectOnlyTheSavedInstrument(session->editor());
        EXPECT_EQ(played(), sound);
    }
}

// Saves killed one after another, the patch loaded between them as the
// program started anew would, leave no more stand-ins than the patch on
// the disk names and the last save placed; the patch plays a whole set.
TEST_F(InterruptedSaveTest, SavesKilledOneAfterAnotherLeaveOnlyTheLastOnesStandIns)
{
    sourceFolders = {"again"};
    build(2, "again", {"a", "b", "gone"}, 200);
    startFromPreviousSet();
    const std::vector<float> previous = played();
    int steps = 0;
    for (bool finished = false; !finished;)
        finished = ranToItsEnd(startKilledSave(*editor, 2, ++steps));
    const std::vector<float> again = played();
    for (int kill = 0; kill < 8; ++kill) {
        SCOPED_TRACE(kill);
        const std::unique_ptr<EngineHost> session = restartWithPatch();
        ASSERT_NE(session, nullptr);
        // What the disk holds, or one set or the other from its sources.
        const bool fromDisk = kill % 2 == 0;
        EngineEditor& saving = fromDisk ? session->editor() : *editor;
        const int slot = fromDisk || kill % 4 == 1 ? 0 : 2;
        // Killed in the middle third, while its copies wait under their
        // stand-in names.
        ranToItsEnd(startKilledSave(saving, slot, steps / 3 + kill % (steps / 3)));
        std::vector<std::string> copies = entriesOf(dir.file("Set Samples"));
        std::erase_if(copies, [](const std::string& name) { return name.find(platform::kTemporaryMark) != std::string::npos; });
        EXPECT_LE(copies.size(), 9u);
        const std::vector<float> sound = played();
        EXPECT_TRUE(sound == previous || sound == again);
    }
}

// The id of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// What only looks like a stand-in a stopped save left, or is one that
// something still names, stays through a save; only the stand-in of an
// ended save that nothing names goes. A patch beside that cannot be read
// keeps every stand-in, as it may name any of them.
TEST_F(InterruptedSaveTest, ASaveRemovesOnlyTheStandInsOfEndedSavesThatNothingNames)
{
    startFromPreviousSet();
    const std::string ended = std::to_string(endedProcess());
    const std::string wav = readFileBytes(dir.file("Set Samples/a.wav"));
    const std::string samples = dir.file("Set Samples") + "/";
    const auto standIn = [&](const std::string& stem, int count) {
        return stem + " (saving " + ended + "-" + std::to_string(count) + ").wav";
    };
    // A patch beside the instrument naming a file, written by another
    // program run: no sample of this engine reads it.
    const auto patchNaming = [&](const std::string& patchName, const std::string& file) {
        auto other = EngineHost::create(kSaveTestRate);
        Engine& e = other->engine();
        Instrument* in = newInstrument(e.multi(), 0, kSaveTestRate, 120.0f, &e.samplePool(), false, {});
        Zone* zone = in->addZone(0);
        zone->sample = e.samplePool().acquire(nativePath(file), false, 0, 0, nullptr, true);
        ASSERT_NE(zone->sample, nullptr);
        ASSERT_TRUE(saveInstrument(*in, nativePath(dir.file(patchName)), 0, 120.0f, kSavePatchOnly).ok);
    };
    struct Case {
        std::string name;
        std::function<void(const std::string& path)> make;
        bool stays;
    };
    const auto plain = [&](const std::string& path) { writeFileBytes(path, wav); };
    const std::vector<Case> cases = {
        {"a (saving).wav", plain, true},
        {"a (saving 2).wav", plain, true},
        {"a (Saving " + ended + "-1).wav", plain, true},
        {"a (saving " + ended + "-1).WAV", plain, true},
        {"a (saving " + ended + ").wav", plain, true},
        {"a (saving " + ended + "-x1).wav", plain, true},
        // The first process runs as long as the machine does.
        {"a (saving 1-1).wav", plain, true},
        {standIn("b", 1),
         [&](const std::string& path) {
             plain(path);
             patchNaming("Other.qzi", path);
         },
         true},
        {standIn("b", 2),
         [&](const std::string& path) {
             plain(path);
             // A drum kit names its samples in "<kit> Samples".
             writeFileBytes(dir.file("Set.kit"), "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Set\" version=\"4.0\">\n"
                                                 "<SampleSlot index=\"0\" label=\"Hit\"><Sample file=\""
                                                     + standIn("b", 2) + "\" lowVelo=\"1\" highVelo=\"127\" "
                                                     "layerVolume=\"1\"/></SampleSlot>\n</TambrelPatch>\n");
         },
         true},
        {standIn("b", 3),
         [&](const std::string& path) {
             plain(path);
             // The engine plays it.
             Instrument* in = newInstrument(engine->multi(), 4, kSaveTestRate, 120.0f, &engine->samplePool(), false, {});
             Zone* zone = in->addZone(0);
             zone->sample = engine->samplePool().acquire(nativePath(path), false, 0, 0, nullptr, true);
             ASSERT_NE(zone->sample, nullptr);
         },
         true},
        {standIn("b", 4),
         [&](const std::string& path) { std::filesystem::create_hard_link(samples + standIn("b", 1), path); },
         true},
        {standIn("b", 5), [&](const std::string& path) { std::filesystem::create_directory(path); }, true},
        {standIn("b", 6),
         [&](const std::string& path) { std::filesystem::create_symlink(dir.file("old/a.wav"), path); },
         true},
        {standIn("c", 1), plain, false},
        {standIn("c", 2), plain, false},
        // One of this process's that no save of it holds now.
        {"c (saving " + std::to_string(::getpid()) + "-1).wav", plain, false},
    };
    for (const Case& c : cases)
        c.make(samples + c.name);
    plain(dir.file(standIn("d", 1)));

    // A damaged patch beside the instrument keeps them all.
    writeFileBytes(dir.file("Broken.qzi"), readFileBytes(patch).substr(0, 60));
    ASSERT_EQ(saveThroughEditor(*editor, 1), 0) << editor->patchFiles().lastError();
    for (const Case& c : cases)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(samples + c.name))) << c.name;

    std::filesystem::remove(dir.file("Broken.qzi"));
    ASSERT_EQ(saveThroughEditor(*editor, 1), 0) << editor->patchFiles().lastError();
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(samples + c.name)), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir.file(standIn("d", 1)))) << "only the samples folder is looked at";
    EXPECT_EQ(readFileBytes(samples + standIn("b", 1)), wav);
}

// A save of this process that ends while another one runs leaves the
// stand-ins of the running one alone: that one's patch is about to name
// them.
TEST_F(InterruptedSaveTest, AnotherSaveOfTheProcessLeavesTheStandInsOfARunningOneAlone)
{
    sourceFolders = {"again"};
    build(2, "again", {"a", "b", "gone"}, 200);
    startFromPreviousSet();
    ASSERT_EQ(saveThroughEditor(*editor, 2), 0);
    const std::vector<float> sound = played();
    // The same set again, its samples still naming their sources.
    build(3, "again", {"a", "b", "gone"}, 200);
    startFromPreviousSet();
    patchClearedAtChanges = patch;
    platform::setFolderChangeHook(clearStandInsAtChange);
    const int saved = saveThroughEditor(*editor, 3);
    platform::setFolderChangeHook(nullptr);
    ASSERT_EQ(saved, 0) << editor->patchFiles().lastError();
    EXPECT_EQ(standInsClearedAtChanges, 0);
    EXPECT_EQ(played(), sound);
}

} // namespace
