// The settings a quit saves, as the real program's quit writes them, with
// favourites of the user's own: the save renames one temporary file over
// the settings file once, so that a kill at any step of the quit (the first
// after a damaged file too) leaves the old file or the new one, whole, and
// the next start has the user's favourites and removes what the kill left
// beside the file. A save that fails is told; after a hostile file the
// program's own settings are stored again, and after a damaged line all but
// that line; settings stored while the program runs survive its quit.
#include "ProgramRig.h"
#include "ProgramTestSupport.h"

#include "DorvelUI/Shell/Edition.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

// A namespace of its own: the test programs compile as one unit.
namespace settingsQuit {

constexpr const char* kUsersFolder = "My drums";
constexpr const char* kFavouritesKey = "Software\\Quellwerk\\ZVL Gustwhirler\\favourites";

#if defined(__x86_64__)
constexpr bool kTraceable = true;
constexpr long kClone3 = 435; // not named by every system's headers
#else
constexpr bool kTraceable = false;
#endif

// What one traced quit did from the first write of a temporary settings
// file on: its system calls in turn (the steps), the renames onto the
// settings file, and whether it was killed at a step.
struct QuitTrace {
    std::vector<std::string> steps;
    int renames = 0;
    // The step after the last rename onto the settings file; -1 for none.
    int afterLastRename = -1;
    bool killed = false;
    std::string failure;
};

// The text at address in the traced process, up to its zero.
std::string textIn(pid_t pid, unsigned long long address)
{
    std::string text;
    char piece[64];
    while (text.size() < 4096) {
        // Never across a page's end, which may be the mapping's end.
        const size_t toPageEnd = 4096 - (address % 4096);
        const size_t want = std::min(sizeof piece, toPageEnd);
        iovec local{piece, want};
        iovec remote{reinterpret_cast<void*>(address), want};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (piece[i] == 0)
                return text;
            text += piece[i];
        }
        address += static_cast<unsigned long long>(got);
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

#if defined(__x86_64__)
// The step's name with the paths it names, and the new path of a rename.
std::string describeCall(pid_t pid, const user_regs_struct& regs, std::string& renamedTo)
{
    renamedTo.clear();
    const long number = static_cast<long>(regs.orig_rax);
    switch (number) {
    case SYS_openat: return "openat " + textIn(pid, regs.rsi);
    case SYS_rename:
        renamedTo = textIn(pid, regs.rsi);
        return "rename " + textIn(pid, regs.rdi) + " " + renamedTo;
    case SYS_renameat:
    case SYS_renameat2:
        renamedTo = textIn(pid, regs.r10);
        return "rename " + textIn(pid, regs.rsi) + " " + renamedTo;
    case SYS_link: return "link " + textIn(pid, regs.rdi) + " " + textIn(pid, regs.rsi);
    case SYS_linkat: return "link " + textIn(pid, regs.rsi) + " " + textIn(pid, regs.r10);
    case SYS_unlink: return "unlink " + textIn(pid, regs.rdi);
    case SYS_write: return "write " + std::to_string(regs.rdx);
    default: return "call " + std::to_string(number);
    }
}
#endif

// Asks the program to quit by its close box and follows its main thread,
// which saves the settings, system call by system call: from the opening
// of the first temporary settings file on, each call's entry is a step.
// With killAt >= 0 the program is killed at the entry of that step; else
// it is let go when it starts a thread or ends (the leak check at its end
// traces it itself).
QuitTrace traceQuit(ProgramRig& rig, int killAt)
{
    QuitTrace trace;
#if defined(__x86_64__)
    const pid_t pid = rig.programPid();
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0
        || ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
        trace.failure = std::string("the program cannot be traced: ") + std::strerror(errno);
        return trace;
    }
    // A trace that goes wrong ends the program, which the rig then reaps.
    const auto fail = [&](const char* why) {
        ::kill(pid, SIGKILL);
        trace.failure = why;
        return trace;
    };
    int status = 0;
    if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status))
        return fail("the traced program did not stop");
    rig.clickCloseBox();
    const std::string settingsFile = "/Quellwerk/user.reg";
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
            return fail("the traced program could not go on");
        deliver = 0;
        if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
            trace.failure = "the program ended without a step the trace expected";
            return trace;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A signal for the program goes on to it; the trace's own stops do not.
            if ((status >> 16) == 0)
                deliver = WSTOPSIG(status);
            continue;
        }
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
            return fail("the program's registers could not be read");
        // At a call's entry the result register holds -ENOSYS.
        if (static_cast<long long>(regs.rax) != -ENOSYS)
            continue;
        const long number = static_cast<long>(regs.orig_rax);
        std::string renamedTo;
        const std::string call = describeCall(pid, regs, renamedTo);
        if (trace.steps.empty() && !(number == SYS_openat && call.find(settingsFile + ".tmp-") != std::string::npos)) {
            if (number == SYS_exit_group)
                break;
            continue;
        }
        if (static_cast<int>(trace.steps.size()) == killAt) {
            // Reaped by the rig's wait, as any end of the program.
            ::kill(pid, SIGKILL);
            trace.killed = true;
            return trace;
        }
        if (number == SYS_exit_group || number == SYS_clone || number == kClone3)
            break;
        trace.steps.push_back(call);
        if (!renamedTo.empty() && endsWith(renamedTo, settingsFile)) {
            ++trace.renames;
            trace.afterLastRename = static_cast<int>(trace.steps.size());
        }
    }
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
#else
    (void)rig;
    (void)killAt;
#endif
    return trace;
}

// The user's own favourites: a folder of theirs, as the program stores it.
void storeUsersFavourites(ProgramRig& rig)
{
    platform::setRegistryLocation({rig.file("config") + "/Quellwerk", rig.file("xdg") + "/Quellwerk", false});
    {
        SettingsStore store;
        store.open(std::string(dorvel::kRegistryName) + "\\favourites");
        store.writeInt("isInitialized", 1, 0);
        store.writeString("0000fav", "<anchor>", 0);
        store.writeString("0000fav.0000", "0001", 0);
        store.writeString("0001fav", kUsersFolder, 0);
        store.flush();
    }
    platform::setRegistryLocation({});
}

// The first favourites folder a start would read from the settings file as
// it is now (read from a copy, so that nothing beside the file is touched),
// or what is wrong with the file.
std::string usersFolderStored(ProgramRig& rig)
{
    const std::string copy = rig.file("check");
    fs::remove_all(copy);
    fs::create_directories(copy);
    std::error_code error;
    fs::copy_file(rig.file("config") + "/Quellwerk/user.reg", copy + "/user.reg", error);
    if (error)
        return "no settings file";
    platform::setRegistryLocation({copy, rig.file("check-machine"), true});
    std::string folder = "no favourites";
    platform::RegistryKey key;
    platform::RegistryValue value;
    if (platform::registryHiveDamaged(platform::RegistryHive::User))
        folder = "a damaged settings file";
    else if (key.open(platform::RegistryHive::User, kFavouritesKey, platform::kRegistryRead) == platform::kRegistryOk
             && key.queryValue("0001fav", value) == platform::kRegistryOk && !value.data.empty())
        folder.assign(value.data.begin(), value.data.end() - 1);
    key.close();
    platform::setRegistryLocation({});
    return folder;
}

// What a save leaves beside the settings file while it runs: its
// temporary file and its lock.
std::vector<std::string> temporaries(ProgramRig& rig)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(rig.file("config") + "/Quellwerk", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name == "user.reg.lock")
            found.push_back(name);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Quits the program, traced whole (its steps into whole): it ends as a
// quit does, and its save renames once onto the settings file.
void quitTracedWhole(ProgramRig& rig, QuitTrace& whole)
{
    whole = traceQuit(rig, -1);
    ASSERT_EQ(whole.failure, "") << rig.log();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.log();
    ASSERT_FALSE(whole.steps.empty()) << "the quit wrote no temporary settings file:\n" << rig.log();
    EXPECT_EQ(whole.renames, 1) << joined(whole.steps);
    ASSERT_GT(whole.afterLastRename, 0) << joined(whole.steps);
}

// Quits the program and kills it at the entry of step of its save.
void quitKilledAt(ProgramRig& rig, int step)
{
    const QuitTrace trace = traceQuit(rig, step);
    ASSERT_EQ(trace.failure, "") << rig.log();
    ASSERT_TRUE(trace.killed) << joined(trace.steps);
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(20000, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The step's description for a trace of the test.
std::string stepNamed(const QuitTrace& whole, int step)
{
    return "killed at step " + std::to_string(step) + ": "
           + (step < static_cast<int>(whole.steps.size()) ? whole.steps[size_t(step)] : "?");
}

// Starts the program on a damaged settings file and answers the box that
// tells of the damage with OK; why the main window did not show after it,
// or empty when it did.
std::string startAnsweringTheDamage(ProgramRig& rig)
{
    if (!rig.launchProgram())
        return "the program did not start";
    const XWindow told = rig.waitForDialog(20000);
    if (told == 0)
        return "the damage was not told:\n" + rig.log();
    rig.waitUntilSettled(told, 5000);
    const auto [width, height] = rig.sizeOf(told);
    rig.click(told, width - e2e::kLastButtonFromRight, height - e2e::kButtonsFromBottom); // "OK"
    return rig.waitForMainWindow() ? std::string() : "the main window did not show:\n" + rig.log();
}

// A session on the settings file damaged as text, with no copy of an
// earlier damage beside it: started, the damage answered, ended by the
// close box (its exit status in status); why it did not run so, or empty.
std::string sessionOnDamagedFile(ProgramRig& rig, const std::string& text, int& status)
{
    const std::string file = rig.file("config") + "/Quellwerk/user.reg";
    fs::remove(file + ".damaged");
    writeFileBytes(file, text);
    if (std::string failure = startAnsweringTheDamage(rig); !failure.empty())
        return failure;
    rig.clickCloseBox();
    return rig.waitForExit(20000, status) ? std::string() : "the program did not end:\n" + rig.log();
}

} // namespace settingsQuit

// The program in a world of its own, whose settings hold the user's
// favourites.
class SettingsQuitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
        settingsQuit::storeUsersFavourites(rig);
    }

    ProgramRig rig;
};

// One quit's save renames once; a kill at each of its steps leaves the
// user's favourites for the next start, which removes the temporary file
// and the lock that the kill left.
TEST_F(SettingsQuitTest, AKillAtAnyStepOfTheQuitLeavesTheUsersFavourites)
{
    using namespace settingsQuit;
    if (!kTraceable)
        GTEST_SKIP() << "the trace reads the registers of x86-64 only";
    ASSERT_EQ(usersFolderStored(rig), kUsersFolder);

    // A whole quit, traced: its steps, and its renames onto the file.
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    QuitTrace whole;
    ASSERT_NO_FATAL_FAILURE(quitTracedWhole(rig, whole));
    EXPECT_EQ(usersFolderStored(rig), kUsersFolder);

    // Killed at each step up to the one after the last rename.
    for (int step = 0; step <= whole.afterLastRename; ++step) {
        SCOPED_TRACE(stepNamed(whole, step));
        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        // The start removed what the last kill left.
        EXPECT_EQ(joined(temporaries(rig)), "");
        const pid_t killed = rig.programPid();
        ASSERT_NO_FATAL_FAILURE(quitKilledAt(rig, step));
        EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
        for (const std::string& left : temporaries(rig))
            EXPECT_TRUE(left == "user.reg.tmp-" + std::to_string(killed) || left == "user.reg.lock") << left;
    }

    // The last start removes the kill's leftover and quits whole.
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    EXPECT_EQ(joined(temporaries(rig)), "");
    rig.clickCloseBox();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
    EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
}

// A quit whose settings save fails tells why, and that the settings file
// was left as it was: in a box the user answers, and on standard error; a
// quit the session asked for (SIGTERM) has nobody to answer and only says
// it there. The program ends either way.
TEST_F(SettingsQuitTest, ASaveThatFailsAtTheQuitIsToldAndLeavesTheFile)
{
    using namespace settingsQuit;
    const std::string file = rig.file("config") + "/Quellwerk/user.reg";
    const std::string told = "Gustwhirler: The settings could not be saved: Is a directory.\nThe settings file " + file
                             + " was left as it was.";
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "ended by SIGTERM" : "closed by its close box");
        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        const std::string before = readFileBytes(file);
        // Where the save writes its temporary file, a folder is in the way.
        fs::create_directory(file + ".tmp-" + std::to_string(rig.programPid()));
        int status = 0;
        if (bySignal) {
            ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
        } else {
            rig.clickCloseBox();
            const XWindow box = rig.waitForDialog(20000);
            ASSERT_NE(box, 0u) << "the failed save was not told:\n" << rig.log();
            EXPECT_FALSE(rig.waitForExit(300, status)) << "the program did not wait for the answer";
            rig.waitUntilSettled(box, 5000);
            rig.screenshot(box, "settings-not-saved.png");
            const auto [width, height] = rig.sizeOf(box);
            rig.click(box, width - e2e::kLastButtonFromRight, height - e2e::kButtonsFromBottom); // "OK"
        }
        ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.log();
        EXPECT_NE(rig.log().find(told), std::string::npos) << rig.log();
        EXPECT_EQ(readFileBytes(file), before);
        EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
    }
}

// Hostile settings files: 200,000 keys, the program's own first; junk
// values past the bound of a read inside the program's own key, after its
// values, or before the user's favourites; junk keys past the bound inside
// it. Each is told as damaged at the start and kept aside whole by the
// quit, whose file holds the program's settings (the audio device's among
// them) and the user's favourites without the junk; the next start is told
// nothing and has them.
TEST_F(SettingsQuitTest, AfterAHostileFileTheProgramsOwnSettingsAreStoredAgain)
{
    using namespace settingsQuit;
    const std::string file = rig.file("config") + "/Quellwerk/user.reg";
    const std::string sound = readFileBytes(file);
    std::string manyKeys = sound;
    for (int k = 0; k < 200000; ++k)
        manyKeys += "[K" + std::to_string(k) + "]\n";
    const std::string keyLine = std::string("[") + SettingsStore::kUserPrefix + dorvel::kRegistryName + "]\n";
    std::string junkValues;
    for (int k = 0; k < 5300; ++k)
        junkValues += "\"junk" + std::to_string(k) + "\"=sz:\"" + std::string(200, 'j') + "\"\n";
    std::string junkKeys;
    for (int k = 0; k < 5000; ++k)
        junkKeys += keyLine.substr(0, keyLine.size() - 2) + "\\junk" + std::to_string(k) + "]\n";
    const size_t favourites = sound.find(std::string("[") + kFavouritesKey + "]");
    ASSERT_NE(favourites, std::string::npos) << sound;
    const struct {
        const char* what;
        std::string text;
        const char* junk;
    } cases[] = {
        {"200,000 keys", manyKeys, "[K"},
        // The key's line again: the values below it are the key's too.
        {"junk values inside the program's key", sound + keyLine + junkValues, "junk"},
        {"junk values inside the program's key before the favourites",
         sound.substr(0, favourites) + keyLine + junkValues + sound.substr(favourites), "junk"},
        {"junk keys inside the program's key", sound + junkKeys, "junk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        ASSERT_EQ(sessionOnDamagedFile(rig, c.text, status), "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.log();
        EXPECT_EQ(rig.log().find("could be stored"), std::string::npos) << rig.log();
        EXPECT_TRUE(readFileBytes(file + ".damaged") == c.text) << "the damaged file was not kept whole";
        const std::string written = readFileBytes(file);
        EXPECT_EQ(written.find(c.junk), std::string::npos) << written.substr(0, 400);
        EXPECT_NE(written.find("\"AB AudioDevice\"=sz:\"" + rig.jack().name() + "\""), std::string::npos) << written;
        EXPECT_EQ(usersFolderStored(rig), kUsersFolder);

        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        EXPECT_EQ(rig.waitForDialog(500), 0u) << "a sound settings file was told as damaged";
        rig.clickCloseBox();
        ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
        EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
        EXPECT_FALSE(fs::exists(file + ".damaged-2"));
    }
}

// A settings file damaged in one line, by junk or a cut: the start tells
// of the damage and reads every other line, and the quit stores the file as
// the last session left it but for the damaged line, the audio device's
// settings after the damage among them (its host stores them only when
// they are set up).
TEST_F(SettingsQuitTest, ADamagedLineInTheSettingsFileLosesOnlyWhatItHeld)
{
    using namespace settingsQuit;
    const std::string file = rig.file("config") + "/Quellwerk/user.reg";
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    rig.clickCloseBox();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
    const std::string sound = readFileBytes(file);
    const std::string keyLine = std::string("[") + SettingsStore::kUserPrefix + dorvel::kRegistryName + "]\n";
    const size_t values = sound.find(keyLine) + keyLine.size();
    const size_t routing = sound.find("\"AB OutputChannel 1\"=");
    ASSERT_NE(routing, std::string::npos) << sound;
    const size_t routingEnd = sound.find('\n', routing) + 1;
    const struct {
        const char* what;
        std::string text;
        std::string stored;
    } cases[] = {
        {"a junk line before the program's values",
         sound.substr(0, values) + "this line is junk\n" + sound.substr(values), sound},
        {"a line cut short", sound.substr(0, routing) + "\"AB OutputChannel 1\"=dwo\n" + sound.substr(routingEnd),
         sound.substr(0, routing) + sound.substr(routingEnd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sessionOnDamagedFile(rig, c.text, status), "");
        EXPECT_EQ(readFileBytes(file), c.stored);
        EXPECT_TRUE(readFileBytes(file + ".damaged") == c.text) << "the damaged file was not kept whole";
    }
}

// The first save after a damaged settings file keeps the damaged file
// aside as a second name and renames the new file over it once: a kill at
// any step of that quit leaves the damaged file whole where it was, or the
// new file with the user's favourites and the damaged one beside it; the
// next start is never a first start.
TEST_F(SettingsQuitTest, AKillAtAnyStepOfTheFirstSaveAfterADamagedFileLosesNothing)
{
    using namespace settingsQuit;
    if (!kTraceable)
        GTEST_SKIP() << "the trace reads the registers of x86-64 only";
    const std::string folder = rig.file("config") + "/Quellwerk";
    const std::string file = folder + "/user.reg";
    // Cut off in its last line: what comes before, the favourites too, is read.
    const std::string damaged = readFileBytes(file) + "\"cut";
    // A start told of the damage, as the user answers it.
    const auto startOnDamagedFile = [&] {
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove(entry.path());
        writeFileBytes(file, damaged);
        return startAnsweringTheDamage(rig);
    };

    // A whole quit, traced: its steps, the damaged file's second name
    // among them, and its one rename onto the file.
    ASSERT_EQ(startOnDamagedFile(), "");
    QuitTrace whole;
    ASSERT_NO_FATAL_FAILURE(quitTracedWhole(rig, whole));
    EXPECT_NE(joined(whole.steps).find("link " + file + " " + file + ".damaged\n"), std::string::npos)
        << joined(whole.steps);
    EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
    EXPECT_TRUE(readFileBytes(file + ".damaged") == damaged) << "the damaged file was not kept whole";

    for (int step = 0; step <= whole.afterLastRename; ++step) {
        SCOPED_TRACE(stepNamed(whole, step));
        ASSERT_EQ(startOnDamagedFile(), "");
        ASSERT_NO_FATAL_FAILURE(quitKilledAt(rig, step));
        if (readFileBytes(file) != damaged) {
            EXPECT_EQ(usersFolderStored(rig), kUsersFolder);
            EXPECT_TRUE(readFileBytes(file + ".damaged") == damaged) << "the damaged file was not kept whole";
        }
    }
}

// Settings stored while the program runs, as another copy of it or a user
// stores them (a toggle and the favourites, here by this test's process),
// and the library folder the library tool names meanwhile, where the
// settings named none when the program started (the program took the
// default folder), survive the program's quit where it did not change them
// itself.
TEST_F(SettingsQuitTest, SettingsStoredWhileTheProgramRunsSurviveItsQuit)
{
    using namespace settingsQuit;
    // A first quit stores every setting.
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    rig.clickCloseBox();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
    ASSERT_EQ(usersFolderStored(rig), kUsersFolder);

    // The settings name no library folder; the default one holds a library,
    // as a first run of the library tool leaves it.
    const std::string file = rig.file("config") + "/Quellwerk/user.reg";
    const std::string defaultLibrary = rig.file("data") + "/Gustwhirler/Library";
    fs::create_directories(defaultLibrary);
    writeFileBytes(defaultLibrary + "/" + dorvel::kLibraryFileName, "");
    platform::setRegistryLocation({rig.file("config") + "/Quellwerk", rig.file("xdg") + "/Quellwerk", false});
    {
        platform::RegistryKey key;
        ASSERT_EQ(key.open(platform::RegistryHive::User, std::string(SettingsStore::kUserPrefix) + dorvel::kRegistryName,
                           platform::kRegistryAllAccess),
                  platform::kRegistryOk);
        ASSERT_EQ(key.deleteValue("ContentDir"), platform::kRegistryOk);
        ASSERT_EQ(key.flush(), platform::kRegistryOk);
    }
    platform::setRegistryLocation({});

    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    std::string output;
    ASSERT_TRUE(rig.setUpLibrary(e2e::pianoAndOrganBank(), output)) << output;
    const std::string namedByTheTool = "\"ContentDir\"=sz:\"" + rig.libraryFolder() + "/\"";
    ASSERT_NE(readFileBytes(file).find(namedByTheTool), std::string::npos) << readFileBytes(file);
    platform::setRegistryLocation({rig.file("config") + "/Quellwerk", rig.file("xdg") + "/Quellwerk", false});
    {
        SettingsStore other;
        other.open(dorvel::kRegistryName);
        other.writeBool("showRack", 0, 0);
        other.deleteKey("favourites", 0);
        other.open(std::string(dorvel::kRegistryName) + "\\favourites");
        other.writeInt("isInitialized", 1, 0);
        other.writeString("0000fav", "<anchor>", 0);
        other.writeString("0000fav.0000", "0001", 0);
        other.writeString("0001fav", "Their drums", 0);
        ASSERT_EQ(other.flush(), platform::kRegistryOk);
    }
    platform::setRegistryLocation({});
    rig.clickCloseBox();
    ASSERT_TRUE(rig.waitForExit(20000, status)) << rig.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.log();
    EXPECT_EQ(usersFolderStored(rig), "Their drums");
    const std::string stored = readFileBytes(file);
    EXPECT_NE(stored.find("\"showRack\"=dword:00000000"), std::string::npos);
    EXPECT_NE(stored.find(namedByTheTool), std::string::npos) << stored;
}
