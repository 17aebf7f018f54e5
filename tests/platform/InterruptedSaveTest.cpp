// A save that signals interrupt stores what it saves all the same: the
// session's signals keep coming while the program saves on its way out,
// and a sync they cut short is made again, a close they cut short after
// the sync counts as done (the descriptor is released, the data are on the
// disk). Both ways of saving a file whole: the settings' save and a file
// replaced by its new version.
#include "platform/FileSystem.h"
#include "platform/Registry.h"

#include "support/FailingCalls.h"
#include "support/FileBytes.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

// A namespace of its own: the test programs compile as one unit.
namespace interruptedSave {

constexpr const char* kKey = "Software\\Quellwerk\\ZVL Gustwhirler";

const struct {
    const char* what;
    FailingCall failing;
} kInterruptions[] = {
    {"the sync, three times", {SYS_fsync, EINTR, 3}},
    {"the close after the sync", {SYS_close, EINTR, 1, SYS_fsync}},
};

// What stands in folder, a name a line.
std::string namesIn(const std::string& folder)
{
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names += entry.path().filename().string() + "\n";
    return names;
}

// Puts a file of "new" over path; false with the cause in error when it
// did not.
bool replaceWithNew(const std::string& path, int& error)
{
    platform::ReplacementFile file;
    const int fd = file.open(path.c_str(), error);
    return fd >= 0 && platform::writeFile(fd, "new", 3, error) == 3 && file.commit(error);
}

} // namespace interruptedSave

TEST(InterruptedSaveTest, TheSettingsSaveStoresTheSettings)
{
    using namespace interruptedSave;
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    for (const auto& c : kInterruptions) {
        SCOPED_TRACE(c.what);
        RegistrySandbox sandbox;
        const int saved = runWithFailingCalls(
            [] {
                platform::RegistryKey key;
                if (key.create(platform::RegistryHive::User, kKey) != platform::kRegistryOk)
                    return 2;
                key.setDword("interrupted", 7);
                return key.flush() == platform::kRegistryOk ? 0 : 1;
            },
            c.failing);
        EXPECT_EQ(saved, 0);
        sandbox.restart();
        platform::RegistryKey key;
        platform::RegistryValue value;
        ASSERT_EQ(key.open(platform::RegistryHive::User, kKey, platform::kRegistryRead), platform::kRegistryOk);
        ASSERT_EQ(key.queryValue("interrupted", value), platform::kRegistryOk);
        EXPECT_EQ(value.data, (std::vector<uint8_t>{7, 0, 0, 0}));
        EXPECT_EQ(namesIn(sandbox.userFolder()), "user.reg\n");
    }
}

TEST(InterruptedSaveTest, AFileReplacedWholeIsReplaced)
{
    using namespace interruptedSave;
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    for (const auto& c : kInterruptions) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string path = folder.file("Kit.qzi");
        writeFileBytes(path, "old");
        const int saved = runWithFailingCalls(
            [&] {
                int error = 0;
                return replaceWithNew(path, error) ? 0 : 1;
            },
            c.failing);
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(readFileBytes(path), "new");
        EXPECT_EQ(namesIn(folder.path()), "Kit.qzi\n");
    }
}

// A sync that signals cut short again and again fails the save after a few
// tries, with the interruption as its cause, and leaves the old file as it
// was: both the settings' save and a file replaced whole; so does a write
// of either. Before, the call was made again without end (the
// sync 883,883 times in 30 s), and the save never ended; here the call
// answers EINTR 10,000 times, after which the save went through.
TEST(InterruptedSaveTest, ACallInterruptedWithoutEndFailsTheSaveAndLeavesTheOldFile)
{
    using namespace interruptedSave;
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    for (const long call : {SYS_fsync, SYS_write}) {
        SCOPED_TRACE(call == SYS_fsync ? "the settings' save, its sync" : "the settings' save, its write");
        RegistrySandbox sandbox;
        {
            platform::RegistryKey key;
            ASSERT_EQ(key.create(platform::RegistryHive::User, kKey), platform::kRegistryOk);
            key.setDword("interrupted", 1);
            ASSERT_EQ(key.flush(), platform::kRegistryOk);
        }
        const std::string old = readFileBytes(sandbox.userFile());
        const int failed = runWithFailingCalls(
            [] {
                platform::RegistryKey key;
                if (key.create(platform::RegistryHive::User, kKey) != platform::kRegistryOk)
                    return 2;
                key.setDword("interrupted", 7);
                if (key.flush() == platform::kRegistryOk)
                    return 1;
                return platform::registryHiveSaveFault(platform::RegistryHive::User) == "Interrupted system call" ? 0 : 3;
            },
            {call, EINTR, 10000});
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(readFileBytes(sandbox.userFile()), old);
        EXPECT_EQ(namesIn(sandbox.userFolder()), "user.reg\n");
    }
    for (const long call : {SYS_fsync, SYS_write}) {
        SCOPED_TRACE(call == SYS_fsync ? "a file replaced whole, its sync" : "a file replaced whole, its write");
        TempDir folder;
        const std::string path = folder.file("Kit.qzi");
        writeFileBytes(path, "old");
        const int failed = runWithFailingCalls(
            [&] {
                int error = 0;
                if (replaceWithNew(path, error))
                    return 1;
                return platform::systemErrorText(error) == "Interrupted system call" ? 0 : 3;
            },
            {call, EINTR, 10000});
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(readFileBytes(path), "old");
        EXPECT_EQ(namesIn(folder.path()), "Kit.qzi\n");
    }
}
