// However its session ends the program, it ends as its quit does and keeps
// what was changed in that session, whole: its terminal window closed under
// the shell it was started from, in the foreground (the shell's hang-up and
// the system's, a moment apart) or in the background; the session's signals
// to end (SIGTERM, SIGINT, SIGHUP) coming twice or on and on, also while the
// quit's save waits for the settings' lock or is held in its fsync. Nothing
// of the save is left beside the settings file. A signal the program was
// started to ignore (nohup, a script's job) changes nothing. The X server
// gone under it ends it as its quit does too, as far as that goes without
// a display.
#include "ProgramRig.h"
#include "ProgramTestSupport.h"

#include "DorvelUI/Shell/Edition.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A namespace of its own: the test programs compile as one unit.
namespace sessionEnd {

// The general options' first switch (samples converted to 32 bit as they
// load), off until a user switches it on, and its close button, in the
// dialog's coordinates.
constexpr int32_t kSwitchX1 = 18, kSwitchY1 = 100, kSwitchX2 = 54, kSwitchY2 = 118;
constexpr int32_t kCloseX = 205, kCloseY = 345;
constexpr const char* kSwitchedOn = "\"inflateSamplesTo32Bit\"=dword:00000001";
constexpr int kEndMs = 60000;

// Opens the general options from the main window and switches the option
// on with a click as a user does, leaving them open (options): what went
// wrong, empty when nothing did.
std::string switchAnOptionOnInTheOptions(ProgramRig& rig, XWindow& options)
{
    rig.click(e2e::kGeneralOptionsX, e2e::kGeneralOptionsY);
    options = rig.waitForWindow(e2e::kGeneralOptionsTitle, e2e::kWaitMs);
    if (options == 0 || !rig.waitUntilSettled(options, e2e::kWaitMs)) {
        rig.screenshotScreen("session-end-no-options.png");
        return "the general options did not show";
    }
    const auto switchLook = [&] { return e2e::windowArea(rig, options, kSwitchX1, kSwitchY1, kSwitchX2, kSwitchY2); };
    // Looked at with the pointer over it, as it is after the click.
    rig.moveTo(options, (kSwitchX1 + kSwitchX2) / 2, (kSwitchY1 + kSwitchY2) / 2);
    pauseMs(300);
    const std::vector<uint32_t> off = switchLook();
    rig.click(options, (kSwitchX1 + kSwitchX2) / 2, (kSwitchY1 + kSwitchY2) / 2);
    if (!ServerProcess::waitFor([&] { return switchLook() != off; }, e2e::kWaitMs))
        return "the switch did not change";
    return {};
}

// The same, the general options closed after.
std::string switchAnOptionOn(ProgramRig& rig)
{
    XWindow options = 0;
    if (std::string failure = switchAnOptionOnInTheOptions(rig, options); !failure.empty())
        return failure;
    rig.click(options, kCloseX, kCloseY);
    if (!ServerProcess::waitFor([&] { return !rig.isViewable(options); }, e2e::kWaitMs))
        return "the general options did not close";
    return {};
}

// The program that ended as its session asked ended as a quit does (or
// with a status its shell took; end tells how a program that lost its
// display ends), and stored the switched option with the settings it was
// started with; no temporary file or lock of a save is left beside the
// settings file.
void expectSessionKept(ProgramRig& rig, int status, const std::string& end = "exit status 0")
{
    const std::string folder = rig.file("config") + "/Quellwerk";
    if (status != -1) {
        EXPECT_EQ(e2e::describeEnd(status), end) << rig.log();
    }
    const std::string stored = readFileBytes(folder + "/user.reg");
    EXPECT_NE(stored.find(kSwitchedOn), std::string::npos) << "the session's option was not stored:\n" << stored;
    EXPECT_NE(stored.find("\"AB AudioDevice\"=sz:\"" + rig.jack().name() + "\""), std::string::npos) << stored;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".tmp-") == std::string::npos && name != "user.reg.lock") << name << " was left";
    }
}

// The settings' lock held as another copy's save holds it while it saves:
// the program's save waits for it (at most 5 s) until it is let go.
class HeldSettingsLock {
public:
    explicit HeldSettingsLock(std::string lockFile)
        : mFile(std::move(lockFile)), mFd(::open(mFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (mFd >= 0 && ::flock(mFd, LOCK_EX) != 0)
            letGo();
    }
    ~HeldSettingsLock() { letGo(); }
    HeldSettingsLock(const HeldSettingsLock&) = delete;
    HeldSettingsLock& operator=(const HeldSettingsLock&) = delete;

    bool held() const { return mFd >= 0; }
    // Whether the program's save waits for the lock (it has the file open),
    // waited for until the program has ended.
    bool saveWaits(ProgramRig& rig) const
    {
        const auto waits = [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(rig.programPid()) + "/fd", error))
                if (fs::read_symlink(entry.path(), error) == mFile)
                    return true;
            return false;
        };
        ServerProcess::waitFor([&] { return waits() || !rig.programRunning(); }, kEndMs);
        return waits();
    }
    void letGo()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    std::string mFile;
    int mFd;
};

// The state /proc gives the process ('T' stopped); 0 when it is gone.
char stateOf(pid_t pid)
{
    const std::string stat = readFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// The program's settings save held in its fsync (the quit's, on a slow or
// network disk) until the test lets it go, by a library preloaded into the
// program; a save is held each time the test asks for it.
class HeldSettingsSync {
public:
    explicit HeldSettingsSync(ProgramRig& rig) : mFolder(rig.file("held-sync"))
    {
        fs::create_directories(mFolder);
        rig.setEnvironment("LD_PRELOAD", GW_HELD_SETTINGS_SYNC);
        rig.setEnvironment("GW_TEST_HOLD_SYNC", mFolder);
        // The sanitizer's runtime is not the first library then.
        const char* asan = std::getenv("ASAN_OPTIONS");
        rig.setEnvironment("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    }
    ~HeldSettingsSync() { letGo(); }
    HeldSettingsSync(const HeldSettingsSync&) = delete;
    HeldSettingsSync& operator=(const HeldSettingsSync&) = delete;

    // The next save is held.
    bool holdTheNext()
    {
        letGo();
        fs::remove(mFolder + "/held");
        fs::remove(mFolder + "/release");
        return ::mkfifo((mFolder + "/release").c_str(), 0600) == 0;
    }
    // Whether a save is held, waited for at most timeoutMs.
    bool held(int timeoutMs) const
    {
        return ServerProcess::waitFor([&] { return fs::exists(mFolder + "/held"); }, timeoutMs);
    }
    // The held save goes on. The byte that lets it go is kept until the
    // next hold, for a reader yet to come.
    void letGo()
    {
        if (mRelease < 0 && fs::exists(mFolder + "/release")) {
            mRelease = ::open((mFolder + "/release").c_str(), O_RDWR | O_CLOEXEC);
            [[maybe_unused]] const ssize_t written = ::write(mRelease, "x", 1);
        } else if (mRelease >= 0) {
            ::close(mRelease);
            mRelease = -1;
        }
    }

private:
    std::string mFolder;
    int mRelease = -1;
};

// Sleeps until ms after start.
void pauseUntil(std::chrono::steady_clock::time_point start, int ms)
{
    const auto left = start + std::chrono::milliseconds(ms) - std::chrono::steady_clock::now();
    if (left > std::chrono::milliseconds(0))
        pauseMs(int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

// How often the shell has shown its prompt.
size_t promptsShown(const ProgramRig& rig)
{
    const std::string shown = rig.log();
    size_t count = 0;
    for (size_t at = shown.find("terminal$ "); at != std::string::npos; at = shown.find("terminal$ ", at + 1))
        ++count;
    return count;
}

// Where the main window stood when the program last quit, as the quit
// stores it: the program reads that place back from the window.
constexpr int32_t kStoredX = 300, kStoredY = 200;
constexpr const char* kStoredPlace[] = {"\"Window.PositionX\"=dword:0000012c", "\"Window.PositionY\"=dword:000000c8"};

void storeWindowPlace(ProgramRig& rig)
{
    platform::setRegistryLocation({rig.file("config") + "/Quellwerk", rig.file("xdg") + "/Quellwerk", false});
    {
        SettingsStore store;
        store.open(dorvel::kRegistryName);
        store.writeInt("Window.PositionX", kStoredX, 0);
        store.writeInt("Window.PositionY", kStoredY, 0);
        store.flush();
    }
    platform::setRegistryLocation({});
}

// The lines of text that hold part.
std::vector<std::string> linesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace sessionEnd

// The X server gone under the program (it crashed, or a logout ended it
// before the session's signals came): the program ends as its quit does,
// as far as that goes without a display. It stores the session's option
// whole and keeps the place its window was stored at (where the window
// stands can no longer be read), says in one line on standard error why it
// ended, and ends with an exit status that tells a failure, not on a
// signal. Also with a modal dialog or a menu open, whose loops end first.
TEST(SessionEndDisplayTest, LosingTheDisplayEndsTheProgramAsItsQuitDoes)
{
    using namespace sessionEnd;
    enum class Open { Nothing, Options, Menu };
    const struct {
        const char* what;
        Open open;
    } cases[] = {
        {"the main window alone", Open::Nothing},
        {"the general options open", Open::Options},
        {"the File menu open", Open::Menu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRig rig{{.seedSettings = true, .jack = true, .windowManager = true}};
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
        storeWindowPlace(rig);
        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        if (c.open == Open::Options) {
            XWindow options = 0;
            ASSERT_EQ(switchAnOptionOnInTheOptions(rig, options), "") << rig.log();
        } else {
            ASSERT_EQ(switchAnOptionOn(rig), "") << rig.log();
        }
        if (c.open == Open::Menu) {
            const auto below = [&] {
                return e2e::windowArea(rig, 0, ProgramRig::kMenuBarHeight, 120, ProgramRig::kMenuBarHeight + 60);
            };
            const std::vector<uint32_t> closed = below();
            rig.click(20, ProgramRig::kMenuBarHeight / 2);
            ASSERT_TRUE(ServerProcess::waitFor([&] { return below() != closed; }, e2e::kWaitMs))
                << "the File menu did not open";
        }
        rig.killXServer();
        int status = 0;
        ASSERT_TRUE(rig.waitForExit(kEndMs, status)) << "the program runs on without its display:\n" << rig.log();
        expectSessionKept(rig, status, "exit status 1");
        const std::string stored = readFileBytes(rig.file("config") + "/Quellwerk/user.reg");
        for (const char* place : kStoredPlace)
            EXPECT_NE(stored.find(place), std::string::npos) << "the window's stored place was lost:\n" << stored;
        const std::string log = rig.log();
        const std::vector<std::string> told = linesWith(log, "connection to the display");
        ASSERT_EQ(told.size(), 1u) << log;
        EXPECT_EQ(told[0].rfind("Gustwhirler: the connection to the display \":", 0), 0u) << told[0];
        EXPECT_NE(told[0].find(" was lost"), std::string::npos) << told[0];
        // Xlib's own words on a broken connection are not the program's.
        EXPECT_EQ(log.find("XIO:"), std::string::npos) << log;
        EXPECT_EQ(log.find("X connection to"), std::string::npos) << log;
    }
}

// The program under a window manager, from a fresh HOME whose settings name
// its JACK server; each run starts from those settings.
class SessionEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
        seeded = readFileBytes(settingsFile());
        ASSERT_EQ(seeded.find("inflateSamplesTo32Bit"), std::string::npos) << seeded;
    }

    std::string settingsFile() const { return rig.file("config") + "/Quellwerk/user.reg"; }

    ProgramRig rig{{.seedSettings = true, .jack = true, .windowManager = true}};
    std::string seeded;
};

// The program typed into an interactive shell in a terminal, an option
// switched in its window, and the terminal closed: the program ends as its
// quit does and keeps the option.
TEST_F(SessionEndTest, ClosingTheTerminalItRunsInKeepsTheSessionsSettings)
{
    using namespace sessionEnd;
    const struct {
        const char* what;
        // What follows the program's name on the shell's line, and what
        // is typed into the shell before.
        const char* rest;
        const char* before;
        // Stopped with Ctrl-Z before the terminal closes.
        bool stopped;
        // The settings' lock held (by another copy's save) until the
        // shell has gone, so that both hang-ups come while the quit runs.
        bool whileTheSaveWaits;
    } cases[] = {
        {"in the foreground", "", "", false, false},
        // The shell's hang-up comes first, the system's once the shell has
        // ended: a moment later, as a shell's own work at its end (its
        // history, a trap) takes.
        {"in the foreground, the shell ending a second later, the save waiting for the lock", "",
         "trap 'sleep 1' EXIT\n", false, true},
        {"in the background", " &", "", false, false},
        // The reader of its output ends with the terminal.
        {"with its output read through a pipe", " 2>&1 | cat", "", false, false},
        // The shell and the system both wake a stopped job to end it.
        {"stopped with Ctrl-Z", "", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(settingsFile(), seeded);
        ASSERT_TRUE(rig.launchInTerminal(c.rest, c.before)) << "the program did not start:\n" << rig.log();
        ASSERT_TRUE(rig.waitForMainWindow()) << "the main window did not show:\n" << rig.log();
        ASSERT_EQ(switchAnOptionOn(rig), "") << rig.log();
        if (c.stopped) {
            rig.typeInTerminal("\x1a");
            ASSERT_TRUE(ServerProcess::waitFor([&] { return stateOf(rig.programPid()) == 'T'; }, kEndMs))
                << "Ctrl-Z did not stop the program:\n" << rig.log();
        }
        std::optional<HeldSettingsLock> lock;
        if (c.whileTheSaveWaits) {
            ASSERT_TRUE(lock.emplace(settingsFile() + ".lock").held());
        }
        EXPECT_TRUE(rig.closeTerminal()) << "the shell runs on after its terminal closed";
        if (lock) {
            EXPECT_TRUE(lock->saveWaits(rig)) << "the save did not wait for the lock";
            lock->letGo();
        }
        int status = 0;
        ASSERT_TRUE(rig.waitForExit(kEndMs, status)) << "the program runs on after its terminal closed";
        expectSessionKept(rig, status);
    }
}

// Signals to end that come again, at once or while the quit runs, end the
// program as one does: its quit stores the session's settings whole. The
// save's wait for a lock another process holds is interrupted by them too.
TEST_F(SessionEndTest, SignalsThatComeAgainEndTheProgramAsOneDoes)
{
    using namespace sessionEnd;
    std::vector<int> burst;
    for (int i = 0; i < 10; ++i)
        burst.insert(burst.end(), {SIGTERM, SIGINT, SIGHUP});
    const struct {
        const char* what;
        std::vector<int> signals;
        int apartMs;
        // The later signals come while the save waits for the settings'
        // lock, which this test holds until they have come.
        bool whileTheSaveWaits;
    } cases[] = {
        {"two SIGTERMs 20 ms apart", {SIGTERM, SIGTERM}, 20, false},
        {"SIGINT, then SIGHUP", {SIGINT, SIGHUP}, 20, false},
        {"thirty of the three, 1 ms apart", burst, 1, false},
        {"ten of the three while the save waits for the lock", {SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP, SIGINT,
                                                                 SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP},
         100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(settingsFile(), seeded);
        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        ASSERT_EQ(switchAnOptionOn(rig), "") << rig.log();
        const pid_t pid = rig.programPid();
        std::optional<HeldSettingsLock> lock;
        if (c.whileTheSaveWaits) {
            ASSERT_TRUE(lock.emplace(settingsFile() + ".lock").held());
        }
        for (size_t i = 0; i < c.signals.size(); ++i) {
            if (i == 1 && lock)
                EXPECT_TRUE(lock->saveWaits(rig)) << "the save did not wait for the lock";
            else if (i > 0)
                pauseMs(c.apartMs);
            ASSERT_EQ(::kill(pid, c.signals[i]), 0) << "the program ended before signal " << i;
        }
        if (lock)
            lock->letGo();
        int status = 0;
        ASSERT_TRUE(rig.waitForExit(kEndMs, status)) << "the program runs on after the signals:\n" << rig.log();
        expectSessionKept(rig, status);
    }
}

// A program started to ignore the session's hang-up (nohup) or interrupt (a
// job a script starts in the background) runs on when that comes: its
// terminal closed, Ctrl-C in it. It still serves its window after, and ends
// as its quit does on a later SIGTERM.
TEST_F(SessionEndTest, AProgramStartedToIgnoreASignalRunsOnWhenItComes)
{
    using namespace sessionEnd;
    const std::string folder = rig.file("terminal");
    fs::create_directories(folder);
    const struct {
        const char* what;
        // Typed before the program's name and after it.
        std::string before;
        const char* rest;
        bool ctrlC; // else the terminal is closed
    } cases[] = {
        {"nohup in the background, the terminal closed", "cd '" + folder + "'\nnohup ", " &", false},
        {"nohup in the foreground, the terminal closed", "cd '" + folder + "'\nnohup ", "", false},
        {"a script's job in the background, Ctrl-C", "sh -c \"", " & wait\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(settingsFile(), seeded);
        ASSERT_TRUE(rig.launchInTerminal(c.rest, c.before)) << "the program did not start:\n" << rig.log();
        ASSERT_TRUE(rig.waitForMainWindow()) << "the main window did not show:\n" << rig.log();
        if (c.ctrlC) {
            // The shell shows its prompt again once the script has ended.
            const size_t prompts = promptsShown(rig);
            rig.typeInTerminal("\x03");
            ASSERT_TRUE(ServerProcess::waitFor([&] { return promptsShown(rig) > prompts; }, kEndMs))
                << "the script runs on after Ctrl-C:\n" << rig.log();
        } else {
            ASSERT_TRUE(rig.closeTerminal()) << "the shell runs on after its terminal closed";
        }
        if (!rig.programRunning() || switchAnOptionOn(rig) != "") {
            ADD_FAILURE() << "the program does not run on and serve its window:\n" << rig.log();
            continue;
        }
        ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(rig.waitForExit(kEndMs, status)) << "the program runs on after SIGTERM";
        expectSessionKept(rig, status);
    }
}

// The program of a test whose quit's save is held in its fsync (on a slow
// or network disk) until the test lets it go.
class HeldSaveTest : public SessionEndTest {
protected:
    // The program started, an option switched on, and the first SIGTERM
    // sent, the save it asks for held: when that was sent.
    std::chrono::steady_clock::time_point quitWithItsSaveHeld()
    {
        writeFileBytes(settingsFile(), seeded);
        EXPECT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
        EXPECT_EQ(sessionEnd::switchAnOptionOn(rig), "") << rig.log();
        EXPECT_TRUE(sync.holdTheNext());
        const auto first = std::chrono::steady_clock::now();
        EXPECT_EQ(::kill(rig.programPid(), SIGTERM), 0);
        EXPECT_TRUE(sync.held(sessionEnd::kEndMs)) << "the quit's save did not reach its fsync:\n" << rig.log();
        return first;
    }

    sessionEnd::HeldSettingsSync sync{rig};
};

// The 10 seconds after the first signal count from when each signal came,
// however long the quit's save is held in one system call: a second SIGTERM
// 5 s after the first, while the save is held 12 s, leaves the quit to run
// and store the session's settings.
TEST_F(HeldSaveTest, ASignalWithinTenSecondsLeavesTheQuitToRun)
{
    using namespace sessionEnd;
    const auto first = quitWithItsSaveHeld();
    ASSERT_FALSE(HasFailure());
    pauseUntil(first, 5000);
    ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
    pauseUntil(first, 12000);
    EXPECT_TRUE(rig.programRunning()) << "ended while its save was held";
    sync.letGo();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(kEndMs, status)) << "the program runs on after its save:\n" << rig.log();
    expectSessionKept(rig, status);
}

// A signal 10 s or more after the first ends the program at once, also
// while the quit's save is held in one system call.
TEST_F(HeldSaveTest, ASignalTenSecondsAfterTheFirstEndsTheProgramAtOnce)
{
    using namespace sessionEnd;
    const auto first = quitWithItsSaveHeld();
    ASSERT_FALSE(HasFailure());
    // Sent again each second from a moment after the 10 s, so that one
    // comes 10 s or more after the first whenever the program took that.
    int status = 0;
    bool ended = false;
    for (int ms = 10500; ms <= 30000 && !ended; ms += 1000) {
        pauseUntil(first, ms);
        ::kill(rig.programPid(), SIGTERM);
        ended = rig.waitForExit(1000, status);
    }
    EXPECT_TRUE(ended) << "the program runs on while its save is held";
    sync.letGo();
    if (!ended) {
        ASSERT_TRUE(rig.waitForExit(kEndMs, status));
    }
    EXPECT_EQ(e2e::describeEnd(status), "signal " + std::to_string(SIGTERM)) << rig.log();
}
