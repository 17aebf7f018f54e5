// Saves with the samples folder stopped part-way, in a child process that is
// ended after each change it makes to a folder and at random moments: the
// patch on the disk always loads and plays either what the previous save
// held or what the interrupted save was writing, never a mix of the two;
// the next load or save removes the temporary files such saves left.

#include "Engine/Edit/EngineHost.h"
#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Patch/PatchSaver.h"
#include "platform/FileSystem.h"
#include "platform/UserMessages.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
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

    TempDir dir;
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

} // namespace
