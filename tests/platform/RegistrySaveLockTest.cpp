// The lock of a save: processes saving at once lose nothing and take their
// turns, so that none gives up behind the others however busy the machine;
// a lock held too long is told; what stands where the lock belongs is never
// followed through a link and never stops the settings from being stored.
#include "platform/Registry.h"

#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

// A namespace of its own: the test programs compile as one unit.
namespace saveLock {

constexpr const char* kKey = "Software\\Quellwerk\\ZVL Gustwhirler";
// A child process of these tests that hangs ends after this, failing its test.
constexpr unsigned kDeadlineSeconds = 60;

// The value name of the key as the file holds it now, or -1 where it holds
// none; read as a new process would, after this one's restart.
int64_t stored(RegistrySandbox& sandbox, const std::string& name)
{
    sandbox.restart();
    RegistryKey key;
    RegistryValue value;
    if (key.open(RegistryHive::User, kKey, kRegistryRead) != kRegistryOk || key.queryValue(name, value) != kRegistryOk
        || value.data.size() != 4)
        return -1;
    return int64_t(value.data[0]) | int64_t(value.data[1]) << 8 | int64_t(value.data[2]) << 16
           | int64_t(value.data[3]) << 24;
}

// Sets the value name and saves: the save's status and its fault, "0 " for
// one that worked.
std::string saveValue(const std::string& name, uint32_t value)
{
    RegistryKey key;
    if (key.create(RegistryHive::User, kKey) != kRegistryOk)
        return "the key could not be made";
    key.setDword(name, value);
    const RegistryStatus status = key.flush();
    return std::to_string(status) + " " + registryHiveSaveFault(RegistryHive::User);
}

// Whether process pid holds path open.
bool holdsOpen(pid_t pid, const std::string& path)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path)
            return true;
    }
    return false;
}

// What a folder holds, its names in order, a line each.
std::string namesIn(const std::string& folder)
{
    std::string lines;
    for (const std::string& name : filesIn(folder))
        lines += name + "\n";
    return lines;
}

// A process forked from this one that saves the value name while this one
// may hold the lock (on held, which the child closes: a lock goes only when
// every descriptor of it is closed), and the end of the pipe its answer
// comes through.
struct OtherSaver {
    pid_t pid = -1;
    int answer = -1;
};

OtherSaver startSaving(int held, const std::string& name, uint32_t value)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        ::alarm(kDeadlineSeconds);
        ::close(held);
        ::close(answer[0]);
        const std::string said = saveValue(name, value);
        [[maybe_unused]] const ssize_t n = ::write(answer[1], said.data(), said.size());
        _exit(0);
    }
    ::close(answer[1]);
    return {child, answer[0]};
}

// Whether the other process has answered within milliseconds.
bool answered(const OtherSaver& saver, int milliseconds)
{
    pollfd waiting{saver.answer, POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) == 1;
}

// What the other process's save said (its status and fault), once it has
// saved: the save ends by itself, the deadline only guards the test.
std::string answerOf(OtherSaver& saver)
{
    char said[512] = {};
    if (answered(saver, int(kDeadlineSeconds) * 1000))
        [[maybe_unused]] const ssize_t n = ::read(saver.answer, said, sizeof said - 1);
    ::close(saver.answer);
    ::waitpid(saver.pid, nullptr, 0);
    return said[0] ? said : "no answer";
}

} // namespace saveLock

class RegistrySaveLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(saveLock::saveValue("first", 1), "0 ");
        lockFile = sandbox.userFile() + ".lock";
    }

    RegistrySandbox sandbox;
    std::string lockFile;
};

// A save killed while it held its lock leaves the lock's file: the next
// start removes it where no process holds it, and leaves one held by a
// process that is saving at this moment.
TEST_F(RegistrySaveLockTest, AStartRemovesALockFileThatNoProcessHolds)
{
    writeFileBytes(lockFile, "");
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User)); // the first use of the hive
    EXPECT_FALSE(std::filesystem::exists(lockFile));

    writeFileBytes(lockFile, "");
    const int held = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    ::close(held);
}

// A link where the lock belongs (left there, or put there by someone) is
// never followed by a start's look for a left lock, nor by a save: what it
// points at is not even opened, and the save removes the link.
TEST_F(RegistrySaveLockTest, ALinkWhereTheLockBelongsIsNeverFollowed)
{
    TempDir outside;
    const std::string elsewhere = outside.file("elsewhere");
    writeFileBytes(elsewhere, "theirs");
    ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0);
    // The kernel queues an open of the file as it is made.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, elsewhere.c_str(), IN_OPEN), 0);
    const auto opened = [&] {
        alignas(inotify_event) char events[4096];
        return ::read(watch, events, sizeof events) > 0;
    };
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User)); // the first use of the hive
    EXPECT_FALSE(opened()) << "the start opened what the link points at";
    EXPECT_EQ(saveLock::saveValue("saved", 1), "0 ");
    EXPECT_FALSE(opened()) << "the save opened what the link points at";
    ::close(watch);
    struct stat info {};
    EXPECT_NE(::lstat(lockFile.c_str(), &info), 0) << "the link is still there";
    EXPECT_EQ(readFileBytes(elsewhere), "theirs");
    EXPECT_EQ(saveLock::stored(sandbox, "saved"), 1);
}

// Two, and four, processes saving over and over at once: the lock keeps
// each save's read, change and rename apart, so that no save undoes
// another's, and the saves take their turns, so that none gives up behind
// the others' however slowly the machine lets each save go.
TEST_F(RegistrySaveLockTest, ProcessesSavingAtOnceLoseNothing)
{
    constexpr int kSaves = 50;
    for (const int processes : {2, 4}) {
        SCOPED_TRACE(std::to_string(processes) + " processes");
        // All start when the test closes its end of the pipe.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> savers;
        for (int p = 0; p < processes; ++p) {
            const std::string prefix(1, char('a' + p));
            std::fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(saveLock::kDeadlineSeconds);
                ::close(start[1]);
                char byte = 0;
                [[maybe_unused]] const ssize_t n = ::read(start[0], &byte, 1);
                int failures = 0;
                for (int i = 0; i < kSaves; ++i)
                    failures += saveLock::saveValue(prefix + std::to_string(i), uint32_t(i)) == "0 " ? 0 : 1;
                _exit(failures == 0 ? 0 : 1);
            }
            savers.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t child : savers) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        int missing = 0;
        sandbox.restart();
        RegistryKey key;
        ASSERT_EQ(key.open(RegistryHive::User, saveLock::kKey, kRegistryRead), kRegistryOk);
        RegistryValue v;
        for (int p = 0; p < processes; ++p)
            for (int i = 0; i < kSaves; ++i)
                missing += key.queryValue(std::string(1, char('a' + p)) + std::to_string(i), v) == kRegistryOk ? 0 : 1;
        EXPECT_EQ(missing, 0);
    }
}

// A save that waits for the lock is the next to take it: the process that
// held it, saving again at once, waits behind it. Here this test holds the
// lock as a process in the middle of its save does, another process's
// save waits for it, and this one lets go and saves at once.
TEST_F(RegistrySaveLockTest, ASaveWaitingForTheLockIsNotOvertakenByTheProcessThatHeldIt)
{
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    saveLock::OtherSaver waiter = saveLock::startSaving(lock, "last", 1);
    ASSERT_GT(waiter.pid, 0);
    // The other process waits once it holds the lock's file open in its
    // save, that is with the settings folder open too: until the child has
    // closed the descriptor it was forked with, that one names the file.
    const std::string folder = std::filesystem::canonical(std::filesystem::path(lockFile).parent_path()).string();
    const auto waiting = [&] {
        return saveLock::holdsOpen(waiter.pid, folder) && saveLock::holdsOpen(waiter.pid, lockFile);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(saveLock::kDeadlineSeconds);
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(waiting()) << "the other process never waited for the lock";

    // Let go as a save does, and save again at once.
    ::unlink(lockFile.c_str());
    ::close(lock);
    EXPECT_EQ(saveLock::saveValue("last", 2), "0 ");
    EXPECT_EQ(saveLock::answerOf(waiter), "0 ");
    // The waiting save went first, this one's came after it.
    EXPECT_EQ(saveLock::stored(sandbox, "last"), 2);
}

// A save waits while another process holds the lock beside the file, and
// goes on when it lets go; one held far longer than a save takes (a
// process stopped in its save) is told, naming the lock, and the file
// stays as it was.
TEST_F(RegistrySaveLockTest, ASaveWaitsForTheLockAndTellsOneThatIsNeverLetGo)
{
    const std::string before = readFileBytes(sandbox.userFile());
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go" : "never let go");
        const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        saveLock::OtherSaver saver = saveLock::startSaving(lock, "saved", 1);
        ASSERT_GT(saver.pid, 0);
        if (letGo) {
            // Whatever the child has done meanwhile, it has not saved.
            saveLock::answered(saver, 300);
            EXPECT_EQ(readFileBytes(sandbox.userFile()), before);
            ::close(lock);
        }
        const std::string said = saveLock::answerOf(saver);
        if (letGo) {
            EXPECT_EQ(said, "0 ");
            EXPECT_EQ(saveLock::stored(sandbox, "saved"), 1);
        } else {
            ::close(lock);
            EXPECT_EQ(said, std::to_string(kRegistryWriteFault) + " another process holding " + lockFile
                                + " did not let go of it within 5 seconds");
            EXPECT_EQ(readFileBytes(sandbox.userFile()), before);
        }
        writeFileBytes(sandbox.userFile(), before);
    }
}

// Only a save whose turn it is removes what stands where the lock belongs:
// one that gave up waiting for its turn (another process's save held it
// past the wait) leaves it, as it may be that process's lock, and says
// what stands there. Here this test is the process whose turn it is.
TEST_F(RegistrySaveLockTest, ASaveThatGaveUpWaitingForItsTurnRemovesNothing)
{
    const std::string folder = std::filesystem::path(lockFile).parent_path().string();
    const std::string before = readFileBytes(sandbox.userFile());
    const struct {
        const char* what;
        const char* stands;
        bool superuserOnly;
    } cases[] = {
        {"a folder", "a folder", false},
        // The lock of another user's process in its save (a tool run as the
        // superuser), which this user cannot open.
        {"another user's lock, held", "a file of another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.superuserOnly && ::geteuid() != 0) {
            std::printf("%s: only the superuser can leave a file of another user here\n", c.what);
            continue;
        }
        const int turn = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(turn, 0);
        ASSERT_EQ(::flock(turn, LOCK_EX), 0);
        int held = -1;
        if (c.superuserOnly) {
            // The save runs as "nobody" in a folder of its own.
            const std::string top = std::filesystem::path(folder).parent_path().string();
            ASSERT_EQ(::chmod(top.c_str(), 0711), 0);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(sandbox.userFile().c_str(), 65534, 65534), 0);
            held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(lockFile));
        }
        const std::string said = textFromChild([&] {
                                     ::alarm(saveLock::kDeadlineSeconds);
                                     ::close(turn);
                                     if (held >= 0) {
                                         ::close(held);
                                         if (!dropSuperuserRights())
                                             return std::string("the superuser's rights could not be dropped");
                                     }
                                     return saveLock::saveValue("saved", 1);
                                 }).value_or("no answer");
        // Told as the wait it was: nothing was tried on what stands there.
        EXPECT_EQ(said, std::to_string(kRegistryWriteFault)
                            + " another process saving these settings did not give its turn up within 5 seconds, and "
                            + c.stands + " stands at " + lockFile + ", where the lock of the save belongs");
        struct stat info {};
        EXPECT_EQ(::lstat(lockFile.c_str(), &info), 0) << "what stood where the lock belongs was removed";
        EXPECT_EQ(readFileBytes(sandbox.userFile()), before);
        if (held >= 0)
            ::close(held);
        ::close(turn);
        std::filesystem::remove(lockFile);
    }
}

// What stands where the lock belongs and is no process's lock (a save
// makes none of these): a link is never followed, so nothing is made or
// touched outside the settings folder, and what stands there is removed
// and the save goes on; what cannot be removed is named for the user to
// remove, and the file stays as it was.
TEST_F(RegistrySaveLockTest, WhatStandsWhereTheLockBelongsIsRemovedOrNamed)
{
    TempDir outside;
    const std::string elsewhere = outside.file("elsewhere");
    const struct {
        const char* what;
        std::function<void(const std::string&)> put;
        // What the outside folder holds after the save, a name a line.
        const char* outside;
        // The fault that names what to remove; empty for a save that works.
        const char* fault;
    } cases[] = {
        {"a dangling symbolic link", [&](const std::string& at) { ::symlink(elsewhere.c_str(), at.c_str()); }, "", ""},
        {"a symbolic link to a file elsewhere",
         [&](const std::string& at) {
             writeFileBytes(elsewhere, "theirs");
             ::symlink(elsewhere.c_str(), at.c_str());
         },
         "elsewhere\n", ""},
        {"a symbolic link to a folder elsewhere",
         [&](const std::string& at) {
             std::filesystem::create_directories(elsewhere);
             ::symlink(elsewhere.c_str(), at.c_str());
         },
         "elsewhere\n", ""},
        {"an empty folder", [](const std::string& at) { std::filesystem::create_directory(at); }, "", ""},
        {"a named pipe", [](const std::string& at) { ::mkfifo(at.c_str(), 0600); }, "", ""},
        {"a folder with a file in it",
         [](const std::string& at) {
             std::filesystem::create_directory(at);
             writeFileBytes(at + "/inside", "the user's");
         },
         "",
         "a folder stands at %s, where the lock of the save belongs, and could not be removed (Directory not empty):"
         " remove it"},
    };
    const std::string before = readFileBytes(sandbox.userFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(elsewhere);
        writeFileBytes(sandbox.userFile(), before);
        sandbox.restart();
        c.put(lockFile);
        const std::string said = saveLock::saveValue("saved", 1);
        const std::string fault = c.fault;
        if (fault.empty()) {
            EXPECT_EQ(said, "0 ");
            EXPECT_EQ(saveLock::stored(sandbox, "saved"), 1);
            struct stat info {};
            EXPECT_NE(::lstat(lockFile.c_str(), &info), 0) << "the lock's path still holds something";
        } else {
            const size_t at = fault.find("%s");
            EXPECT_EQ(said, std::to_string(kRegistryWriteFault) + " " + fault.substr(0, at) + lockFile
                                + fault.substr(at + 2));
            EXPECT_EQ(readFileBytes(sandbox.userFile()), before);
            EXPECT_EQ(readFileBytes(lockFile + "/inside"), "the user's");
            std::filesystem::remove_all(lockFile);
        }
        EXPECT_EQ(saveLock::namesIn(outside.path()), c.outside);
        if (std::filesystem::is_regular_file(elsewhere)) {
            EXPECT_EQ(readFileBytes(elsewhere), "theirs");
        }
    }
}

// A lock file that another user left in the user's own folder (a tool run
// as the superuser with the user's settings folder) is nobody's lock this
// user could wait for: it is removed, and the user's saves go on.
TEST_F(RegistrySaveLockTest, ALockFileOfAnotherUserIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can leave a file of another user in this user's folder";
    // The save runs as "nobody", in its own folder; the lock file stays the
    // superuser's, which nobody may open.
    const std::string folder = sandbox.userFolder();
    const std::string top = std::filesystem::path(folder).parent_path().string();
    ASSERT_EQ(::chmod(top.c_str(), 0711), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(sandbox.userFile().c_str(), 65534, 65534), 0);
    writeFileBytes(lockFile, "");
    ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
    const std::string said = textFromChild([&] {
                                 ::alarm(saveLock::kDeadlineSeconds);
                                 if (!dropSuperuserRights())
                                     return std::string("the superuser's rights could not be dropped");
                                 return saveLock::saveValue("saved", 1);
                             }).value_or("no answer");
    EXPECT_EQ(said, "0 ");
    EXPECT_EQ(saveLock::stored(sandbox, "saved"), 1);
    struct stat info {};
    EXPECT_NE(::lstat(lockFile.c_str(), &info), 0) << "the other user's lock file is still there";
}
