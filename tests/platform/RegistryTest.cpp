#include "platform/Registry.h"

#include "support/ChildProcess.h"
#include "support/FailingCalls.h"
#include "support/NumberedName.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

uint32_t dwordOf(const RegistryValue& v)
{
    uint32_t word = 0;
    for (size_t i = 0; i < v.data.size() && i < 4; ++i)
        word |= uint32_t(v.data[i]) << (8 * i);
    return word;
}

std::string textOf(const RegistryValue& v)
{
    return std::string(v.data.begin(), v.data.end());
}

const char kProductKey[] = "Software\\Quellwerk\\ZVL Gustwhirler";

class RegistryTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox;
};

TEST_F(RegistryTest, ValuesSurviveARestart)
{
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, kProductKey), kRegistryOk);
        EXPECT_EQ(key.setDword("width", 1000), kRegistryOk);
        EXPECT_EQ(key.setString("folder", "/home/me/Samples"), kRegistryOk);
        EXPECT_EQ(key.setString("empty", ""), kRegistryOk);
        RegistryKey list;
        ASSERT_EQ(list.create(key, "Recent"), kRegistryOk);
        EXPECT_EQ(list.setString("0", "first"), kRegistryOk);
        EXPECT_EQ(key.flush(), kRegistryOk);
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.machineFile())); // nothing was written there

    sandbox.restart();
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, kProductKey, kRegistryRead), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(key.queryValue("width", v), kRegistryOk);
    EXPECT_EQ(v.type, kRegistryDword);
    EXPECT_EQ(dwordOf(v), 1000u);
    ASSERT_EQ(key.queryValue("folder", v), kRegistryOk);
    EXPECT_EQ(v.type, kRegistryString);
    EXPECT_EQ(textOf(v), std::string("/home/me/Samples\0", 17));
    ASSERT_EQ(key.queryValue("empty", v), kRegistryOk);
    EXPECT_EQ(v.data.size(), 1u);
    RegistryKey list;
    ASSERT_EQ(list.open(RegistryHive::User, std::string(kProductKey) + "\\Recent", kRegistryRead), kRegistryOk);
    ASSERT_EQ(list.queryValue("0", v), kRegistryOk);
    EXPECT_EQ(textOf(v), std::string("first\0", 6));
}

// As the host registry, closing keys writes nothing: a writer's changes
// reach the file with its flush, all of them at once.
TEST_F(RegistryTest, ClosedKeysWriteNothingAndTheNextFlushSavesTheirChanges)
{
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
        key.setDword("x", 7);
        RegistryKey sub;
        ASSERT_EQ(sub.create(key, "B"), kRegistryOk);
        sub.close();
        EXPECT_EQ(key.deleteSubKey("B"), kRegistryOk);
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.userFile()));
    EXPECT_EQ(flushRegistryHive(RegistryHive::User), kRegistryOk);
    EXPECT_TRUE(std::filesystem::exists(sandbox.userFile()));
    sandbox.restart();
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, "a", kRegistryRead), kRegistryOk);
    RegistryValue v;
    EXPECT_EQ(key.queryValue("X", v), kRegistryOk);
}

TEST_F(RegistryTest, RestartWithoutFlushDropsUnsavedChanges)
{
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
    key.setDword("x", 7);
    sandbox.restart();
    RegistryValue v;
    EXPECT_EQ(key.queryValue("x", v), kRegistryKeyDeleted); // the handle belongs to the old registry
    key.close();
    EXPECT_FALSE(std::filesystem::exists(sandbox.userFile()));
    EXPECT_EQ(key.open(RegistryHive::User, "A", kRegistryRead), kRegistryNotFound);
}

TEST_F(RegistryTest, ValuesPersistAcrossProcesses)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegistryKey key;
        int status = key.create(RegistryHive::User, kProductKey);
        status |= key.setDword("fromChild", 42);
        status |= key.flush();
        _exit(status == kRegistryOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    sandbox.restart();
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, kProductKey, kRegistryRead), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(key.queryValue("fromChild", v), kRegistryOk);
    EXPECT_EQ(dwordOf(v), 42u);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling)
{
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::User, "Software\\Quellwerk"), kRegistryOk);
    RegistryKey again;
    ASSERT_EQ(again.create(RegistryHive::User, "SOFTWARE\\quellwerk\\Beta"), kRegistryOk);
    RegistryKey alpha;
    ASSERT_EQ(alpha.create(key, "alpha"), kRegistryOk);
    key.setDword("Value", 1);
    key.setDword("VALUE", 2); // the same value
    RegistryValue v;
    ASSERT_EQ(key.queryValue("value", v), kRegistryOk);
    EXPECT_EQ(dwordOf(v), 2u);

    std::string name;
    ASSERT_EQ(key.enumSubKey(0, name), kRegistryOk);
    EXPECT_EQ(name, "alpha");
    ASSERT_EQ(key.enumSubKey(1, name), kRegistryOk);
    EXPECT_EQ(name, "Beta");
    EXPECT_EQ(key.enumSubKey(2, name), kRegistryNoMoreItems);
    EXPECT_EQ(key.enumSubKey(-1, name), kRegistryNoMoreItems);

    RegistryKey root;
    ASSERT_EQ(root.open(RegistryHive::User, "", kRegistryRead), kRegistryOk);
    ASSERT_EQ(root.enumSubKey(0, name), kRegistryOk);
    EXPECT_EQ(name, "Software"); // the first spelling stays
}

TEST_F(RegistryTest, OddNamesAndBytesRoundTripThroughTheFile)
{
    std::string allBytes;
    for (int c = 1; c < 256; ++c)
        allBytes += static_cast<char>(c);
    const std::string oddKey = "k%y \"quoted\" [x] \x01\xe9";
    const struct {
        std::string name;
        uint32_t type;
        std::string data;
    } values[] = {
        {"plain", kRegistryString, std::string("text\0", 5)},
        {"", kRegistryString, std::string("default value\0", 14)},
        {"with \"quotes\" and %25 and\nnewline", kRegistryString, std::string("a\"b%c\r\nd\\e\0", 11)},
        {"all bytes", kRegistryString, allBytes + std::string(1, '\0')},
        {"long", kRegistryString, std::string(100000, 'L') + std::string(1, '\0')},
        {"inner zero", kRegistryString, std::string("ab\0cd\0", 6)},
        {"no terminator", kRegistryString, "abc"},
        {"short dword", kRegistryDword, std::string("\x01\x02", 2)},
        {"binary", 3, std::string("\x00\xff\x10", 3)},
        {"empty binary", 3, ""},
        {"big type", 0xfffffff0u, "x"},
        {"dword", kRegistryDword, std::string("\x78\x56\x34\x12", 4)},
    };
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, oddKey), kRegistryOk);
        for (const auto& v : values)
            ASSERT_EQ(key.setValue(v.name, v.type, v.data.data(), v.data.size()), kRegistryOk) << v.name;
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    sandbox.restart();
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, oddKey, kRegistryRead), kRegistryOk);
    for (const auto& v : values) {
        RegistryValue back;
        ASSERT_EQ(key.queryValue(v.name, back), kRegistryOk) << v.name;
        EXPECT_EQ(back.type, v.type) << v.name;
        EXPECT_EQ(textOf(back), v.data) << v.name;
    }
}

TEST_F(RegistryTest, HandleErrors)
{
    RegistryKey closed;
    RegistryValue v;
    std::string name;
    EXPECT_EQ(closed.queryValue("x", v), kRegistryInvalidHandle);
    EXPECT_EQ(closed.setDword("x", 1), kRegistryInvalidHandle);
    EXPECT_EQ(closed.enumSubKey(0, name), kRegistryInvalidHandle);
    EXPECT_EQ(closed.flush(), kRegistryInvalidHandle);
    EXPECT_EQ(closed.deleteSubKey("x"), kRegistryInvalidHandle);
    RegistryKey child;
    EXPECT_EQ(child.open(closed, "x", kRegistryRead), kRegistryInvalidHandle);

    RegistryKey key;
    EXPECT_EQ(key.open(RegistryHive::User, "Missing", kRegistryRead), kRegistryNotFound);
    EXPECT_FALSE(key.isOpen());
    ASSERT_EQ(key.create(RegistryHive::User, "Present"), kRegistryOk);
    EXPECT_EQ(key.queryValue("missing", v), kRegistryNotFound);
    EXPECT_EQ(key.deleteValue("missing"), kRegistryNotFound);
    EXPECT_EQ(key.setValue("x", kRegistryString, nullptr, 3), kRegistryInvalidParameter);
    EXPECT_EQ(key.open(RegistryHive::User, "Present", 0), kRegistryInvalidParameter);
    EXPECT_EQ(key.open(RegistryHive::User, "Present", 8), kRegistryInvalidParameter);

    RegistryKey reader;
    ASSERT_EQ(reader.open(RegistryHive::User, "Present", kRegistryRead), kRegistryOk);
    EXPECT_EQ(reader.setDword("x", 1), kRegistryAccessDenied);
    EXPECT_EQ(reader.deleteValue("x"), kRegistryAccessDenied);
    EXPECT_EQ(reader.deleteSubKey("x"), kRegistryAccessDenied);
    RegistryKey writer;
    ASSERT_EQ(writer.open(RegistryHive::User, "Present", kRegistryWrite), kRegistryOk);
    EXPECT_EQ(writer.queryValue("x", v), kRegistryAccessDenied);
    EXPECT_EQ(writer.setDword("x", 1), kRegistryOk);
}

TEST_F(RegistryTest, ReopeningAHandleBelowItself)
{
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
    ASSERT_EQ(key.create(key, "B\\C"), kRegistryOk);
    key.setDword("deep", 3);
    RegistryKey check;
    ASSERT_EQ(check.open(RegistryHive::User, "a\\b\\c", kRegistryRead), kRegistryOk);
    RegistryValue v;
    EXPECT_EQ(check.queryValue("deep", v), kRegistryOk);
}

TEST_F(RegistryTest, DeletingKeys)
{
    RegistryKey root;
    ASSERT_EQ(root.create(RegistryHive::User, "Root"), kRegistryOk);
    RegistryKey leaf;
    ASSERT_EQ(leaf.create(root, "Branch\\Leaf"), kRegistryOk);
    leaf.setDword("v", 1);

    EXPECT_EQ(root.deleteSubKey("Branch"), kRegistryAccessDenied); // it still has a sub-key
    EXPECT_EQ(root.deleteSubKey("Nothing"), kRegistryNotFound);
    EXPECT_EQ(root.deleteSubKey(""), kRegistryInvalidParameter);
    EXPECT_EQ(root.deleteSubKey("branch\\leaf"), kRegistryOk);
    RegistryValue v;
    EXPECT_EQ(leaf.queryValue("v", v), kRegistryKeyDeleted);
    EXPECT_EQ(leaf.setDword("v", 2), kRegistryKeyDeleted);
    EXPECT_EQ(root.deleteSubKey("Branch"), kRegistryOk);
    std::string name;
    EXPECT_EQ(root.enumSubKey(0, name), kRegistryNoMoreItems);

    // Recreating a key of the same name does not bring old values back.
    ASSERT_EQ(leaf.create(root, "Branch\\Leaf"), kRegistryOk);
    EXPECT_EQ(leaf.queryValue("v", v), kRegistryNotFound);
}

TEST_F(RegistryTest, PathDepthIsBounded)
{
    std::string path;
    for (int i = 0; i < kRegistryMaxDepth; ++i)
        path += "k\\";
    RegistryKey key;
    EXPECT_EQ(key.create(RegistryHive::User, path), kRegistryOk);
    EXPECT_EQ(key.create(RegistryHive::User, path + "one-more"), kRegistryInvalidParameter);
    ASSERT_EQ(key.open(RegistryHive::User, path, kRegistryAllAccess), kRegistryOk);
    RegistryKey below;
    EXPECT_EQ(below.create(key, "x"), kRegistryInvalidParameter);
    EXPECT_EQ(key.flush(), kRegistryOk);
    sandbox.restart();
    EXPECT_EQ(key.open(RegistryHive::User, path, kRegistryRead), kRegistryOk);
}

TEST(RegistryReadOnlyTest, ReadOnlyMachineHiveReadsButRefusesWrites)
{
    RegistrySandbox sandbox;
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::Machine, kProductKey), kRegistryOk);
        key.setString("installed", "yes");
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    sandbox.restart(true);
    EXPECT_FALSE(registryHiveWritable(RegistryHive::Machine));
    EXPECT_TRUE(registryHiveWritable(RegistryHive::User));
    RegistryKey key;
    EXPECT_EQ(key.create(RegistryHive::Machine, kProductKey), kRegistryAccessDenied);
    EXPECT_EQ(key.open(RegistryHive::Machine, kProductKey, kRegistryAllAccess), kRegistryAccessDenied);
    ASSERT_EQ(key.open(RegistryHive::Machine, kProductKey, kRegistryRead), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(key.queryValue("installed", v), kRegistryOk);
    EXPECT_EQ(textOf(v), std::string("yes\0", 4));
    EXPECT_EQ(key.flush(), kRegistryOk);
    EXPECT_EQ(key.open(RegistryHive::Machine, "Software\\Other", kRegistryRead), kRegistryNotFound);
}

TEST(RegistryReadOnlyTest, AMachineFolderWithoutWriteRightsIsReadOnly)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser may write anywhere";
    RegistrySandbox sandbox;
    std::filesystem::create_directories(sandbox.machineFolder());
    std::filesystem::permissions(sandbox.machineFolder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    sandbox.restart();
    EXPECT_FALSE(registryHiveWritable(RegistryHive::Machine));
    RegistryKey key;
    EXPECT_EQ(key.create(RegistryHive::Machine, kProductKey), kRegistryAccessDenied);
    std::filesystem::permissions(sandbox.machineFolder(), std::filesystem::perms::owner_all);
}

TEST(RegistryWriteFailureTest, AFailedSaveIsReportedAndKeepsTheChangesPending)
{
    TempDir dir;
    writeFile(dir.file("blocker"), "a file where a folder should be");
    platform::setRegistryLocation({dir.file("blocker/user"), dir.file("machine"), false});
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
    key.setDword("x", 1);
    EXPECT_EQ(key.flush(), kRegistryWriteFault);
    EXPECT_EQ(key.flush(), kRegistryWriteFault); // still pending
    // What stands in the way is named.
    EXPECT_EQ(registryHiveSaveFault(RegistryHive::User), dir.file("blocker") + ": Not a directory");
    key.close();
    platform::setRegistryLocation({});

    // No folder at all: nothing can be saved, and nothing is read.
    ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
    EXPECT_EQ(key.flush(), kRegistryWriteFault);
    EXPECT_FALSE(registryHiveWritable(RegistryHive::Machine));
    EXPECT_EQ(registryHiveFile(RegistryHive::User), "");
}

TEST_F(RegistryTest, TheFileIsReplacedWholeWithNothingLeftBeside)
{
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
    for (int i = 0; i < 3; ++i) {
        key.setDword("n", static_cast<uint32_t>(i));
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.userFolder())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "user.reg");
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(std::filesystem::status(sandbox.userFile()).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

// A save killed between its write and its rename leaves its temporary
// file: the next start removes those of processes that are gone, and leaves
// those of a live one, which may be writing at this moment.
TEST_F(RegistryTest, AStartRemovesTheTemporaryFilesOfSavesWhoseProcessIsGone)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t live = fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        char byte = 0;
        ::close(pipeEnds[1]);
        [[maybe_unused]] const ssize_t n = ::read(pipeEnds[0], &byte, 1); // until the test ends
        _exit(0);
    }
    ::close(pipeEnds[0]);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    const std::string left = sandbox.userFile() + ".tmp-" + std::to_string(gone);
    const std::string writing = sandbox.userFile() + ".tmp-" + std::to_string(live);
    const std::string ours = sandbox.userFile() + ".tmp-" + std::to_string(::getpid());
    const std::string other = sandbox.userFile() + ".tmp-x1";
    const std::string machineLeft = sandbox.machineFile() + ".tmp-" + std::to_string(gone);
    for (const std::string& file : {left, writing, ours, other, machineLeft})
        writeFile(file, "; Quellwerk registry hive, format 1\n[A]\n");
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User)); // the first use of each hive
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::Machine));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_FALSE(std::filesystem::exists(machineLeft));
    EXPECT_TRUE(std::filesystem::exists(writing));
    EXPECT_TRUE(std::filesystem::exists(other));

    ::close(pipeEnds[1]);
    ASSERT_EQ(waitpid(live, nullptr, 0), live);
}

// What a damaged file held besides the reader's key takes the room its own
// keys need: kept from it, that key leaves room, the next save writes it
// afresh, once, with what the reader read or wrote of it (not the list it
// never opened), and the damaged file stays whole beside it.
TEST_F(RegistryTest, KeepingOnlyAKeyOfADamagedFileLeavesRoomAndTheSaveWritesItAfresh)
{
    std::string text = "; Quellwerk registry hive, format 1\n[Software]\n\"junk\"=dword:00000001\n[" + std::string(kProductKey)
                       + "]\n\"width\"=dword:00000001\n[" + std::string(kProductKey) + "\\Recent]\n\"0\"=sz:\"first\"\n";
    for (int k = 0; k < 200000; ++k)
        text += "[K" + std::to_string(k) + "]\n";
    writeFile(sandbox.userFile(), text);
    sandbox.restart();
    ASSERT_TRUE(registryHiveDamaged(RegistryHive::User));
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    RegistryValue width;
    ASSERT_EQ(product.queryValue("width", width), kRegistryOk);
    RegistryKey list;
    EXPECT_EQ(list.create(product, "Favourites"), kRegistryQuotaLimit);

    keepOnlyRegistryKeyTree(RegistryHive::User, "software\\quellwerk\\zvl gustwhirler");
    ASSERT_EQ(list.create(product, "Favourites"), kRegistryOk);
    EXPECT_EQ(list.setString("0", "mine"), kRegistryOk);
    EXPECT_EQ(flushRegistryHive(RegistryHive::User), kRegistryOk);
    EXPECT_EQ(readFile(sandbox.userFile() + ".damaged"), text);
    EXPECT_EQ(readFile(sandbox.userFile()), "; Quellwerk registry hive, format 1\n"
                                             "[Software]\n"
                                             "[Software\\Quellwerk]\n"
                                             "[Software\\Quellwerk\\ZVL Gustwhirler]\n"
                                             "\"width\"=dword:00000001\n"
                                             "[Software\\Quellwerk\\ZVL Gustwhirler\\Favourites]\n"
                                             "\"0\"=sz:\"mine\"\n");
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));

    // A key the file does not hold keeps nothing.
    keepOnlyRegistryKeyTree(RegistryHive::User, "Software\\Other");
    EXPECT_EQ(flushRegistryHive(RegistryHive::User), kRegistryOk);
    EXPECT_EQ(readFile(sandbox.userFile()), "; Quellwerk registry hive, format 1\n");
}

// A damaged file is read but for its damaged lines.
TEST_F(RegistryTest, DamagedFilesAreReadButForTheirDamagedLines)
{
    const std::string header = "; Quellwerk registry hive, format 1\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> present; // "key|value"
        std::vector<std::string> absent;
        bool damaged = true;
    } cases[] = {
        {"valid", header + "[A]\n\"x\"=dword:00000001\n\n; note\n[A\\B]\n\"y\"=sz:\"t\"\n", {"A|x", "A\\B|y"}, {}, false},
        {"wrong header", "; something else\n[A]\n\"x\"=dword:00000001\n", {"A|x"}, {}},
        {"empty", "", {}, {"A|x"}},
        {"header cut", header.substr(0, 10), {}, {"A|x"}},
        {"last line cut", header + "[A]\n\"x\"=dword:00000001\n\"y\"=dword:0000", {"A|x"}, {"A|y"}},
        {"last line without end", header + "[A]\n\"x\"=dword:00000001\n\"y\"=dword:00000002", {"A|x"}, {"A|y"}},
        {"bad dword", header + "[A]\n\"x\"=dword:0000001\n\"y\"=dword:00000002\n", {"A|y"}, {"A|x"}},
        {"bad hex digit", header + "[A]\n\"x\"=dword:0000000g\n", {}, {"A|x"}},
        {"value before key", header + "\"x\"=dword:00000001\n[A]\n\"y\"=dword:00000002\n", {"A|y"}, {"A|x", "|x"}},
        {"unclosed text", header + "[A]\n\"x\"=sz:\"abc\n\"y\"=dword:00000002\n", {"A|y"}, {"A|x"}},
        {"bad escape", header + "[A]\n\"x\"=sz:\"a%zz\"\n\"y\"=dword:00000002\n", {"A|y"}, {"A|x"}},
        {"cut escape", header + "[A]\n\"x\"=sz:\"a%4\"\n", {}, {"A|x"}},
        {"unknown type", header + "[A]\n\"x\"=qword:1\n", {}, {"A|x"}},
        {"bad hex list", header + "[A]\n\"x\"=hex(3):01,2\n", {}, {"A|x"}},
        {"trailing comma", header + "[A]\n\"x\"=hex(3):01,\n", {}, {"A|x"}},
        {"huge type", header + "[A]\n\"x\"=hex(99999999999):01\n", {}, {"A|x"}},
        {"unclosed key", header + "[A\n\"x\"=dword:00000001\n", {}, {"A|x"}},
        {"text after value", header + "[A]\n\"x\"=sz:\"a\"b\n", {}, {"A|x"}},
        {"binary junk", header + "[A]\n\"x\"=dword:00000001\n\x01\x02\xff\xfe\n\"y\"=dword:00000002\n", {"A|x", "A|y"},
         {}},
        {"crlf lines", "; Quellwerk registry hive, format 1\r\n[A]\r\n\"x\"=dword:00000001\r\n", {"A|x"}, {}, false},
        {"empty hex", header + "[A]\n\"x\"=hex(3):\n", {"A|x"}, {}, false},
        {"values on the root", header + "[]\n\"r\"=dword:00000001\n[A]\n\"x\"=dword:00000001\n", {"|r", "A|x"}, {}, false},
        // The writer escapes every control byte: a raw one is damage, not a
        // new name that would leave the old one's value at its default.
        {"raw control byte in a value's name",
         header + "[A]\n\"x\"=dword:00000001\n\"y\x01\"=dword:00000002\n\"z\"=dword:00000003\n", {"A|x", "A|z"},
         {"A|y\x01"}},
        {"raw NUL in a value's name", header + "[A]\n\"y" + std::string(1, '\0') + "\"=dword:00000002\n", {},
         {std::string("A|y") + '\0'}},
        {"raw delete in a text", header + "[A]\n\"x\"=dword:00000001\n\"t\"=sz:\"a\x7f\"\n", {"A|x"}, {"A|t"}},
        {"raw tab in a text", header + "[A]\n\"t\"=sz:\"a\tb\"\n", {}, {"A|t"}},
        {"escaped control bytes", header + "[A%01]\n\"y%00\"=sz:\"a%09%7f\"\n", {std::string("A\x01|y") + '\0'}, {},
         false},
    };
    for (const auto& c : cases) {
        writeFile(sandbox.userFile(), c.text);
        sandbox.restart();
        auto lookup = [](const std::string& entry) {
            const size_t bar = entry.find('|');
            RegistryKey key;
            RegistryValue v;
            return key.open(RegistryHive::User, entry.substr(0, bar), kRegistryRead) == kRegistryOk &&
                   key.queryValue(entry.substr(bar + 1), v) == kRegistryOk;
        };
        for (const auto& entry : c.present)
            EXPECT_TRUE(lookup(entry)) << c.what << ": " << entry;
        for (const auto& entry : c.absent)
            EXPECT_FALSE(lookup(entry)) << c.what << ": " << entry;
        EXPECT_EQ(registryHiveDamaged(RegistryHive::User), c.damaged) << c.what;
    }
}

// A value as its line in the file gives it after its name, in the writer's
// form.
std::string formOf(const RegistryValue& v)
{
    char byte[16];
    if (v.type == kRegistryDword && v.data.size() == 4) {
        std::snprintf(byte, sizeof byte, "%08x", dwordOf(v));
        return std::string("dword:") + byte;
    }
    if (v.type == kRegistryString && !v.data.empty())
        return "sz:\"" + std::string(v.data.begin(), v.data.end() - 1) + "\"";
    std::string form = "hex(" + std::to_string(v.type) + "):";
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", v.data[i]);
        form += byte;
    }
    return form;
}

// One damaged line loses only what it held: every value after it is read
// into its own key, and the save that follows keeps it, with the damaged
// file aside. A line cut short is never read, whatever it looks like, and
// takes nothing of the next line with it; what is left of a key's line
// keeps the values below it out of the key before it.
TEST_F(RegistryTest, EveryValueAfterADamagedLineIsReadIntoItsOwnKey)
{
    // Three keys, values of every form, names that more than one key holds.
    const std::vector<std::string> sound = {
        "[A]",                      // 0
        "\"v1\"=dword:000000a1",    // 1
        "\"v2\"=sz:\"a two\"",      // 2
        "\"v3\"=hex(3):a3,a3,a3",   // 3
        "\"v4\"=dword:000000a4",    // 4
        "[A\\B]",                   // 5
        "\"v1\"=dword:000000b1",    // 6
        "\"v2\"=sz:\"b two\"",      // 7
        "[C]",                      // 8
        "\"v1\"=dword:000000c1",    // 9
        "\"v3\"=hex(3):c3,c3,c3",   // 10
    };
    const std::vector<std::string> keys = {"A", "A\\B", "C"};
    const std::vector<std::string> names = {"v1", "v2", "v3", "v4"};
    using Lines = std::vector<std::string>;
    const auto text = [](const Lines& lines, const std::string& ending = "\n") {
        std::string joined = "; Quellwerk registry hive, format 1" + ending;
        for (const std::string& line : lines)
            joined += line + ending;
        return joined;
    };
    const auto inserted = [&](size_t at, const std::string& line) {
        Lines lines = sound;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
        return text(lines);
    };
    const auto replaced = [&](size_t at, const Lines& with, size_t count = 1) {
        Lines lines = sound;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                    lines.begin() + static_cast<std::ptrdiff_t>(at + count));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
        return text(lines);
    };
    const std::string nuls(6, '\0');
    const std::string withCrLfs = [&] {
        std::string mixed = "; Quellwerk registry hive, format 1\r\n";
        for (size_t i = 0; i < sound.size(); ++i)
            mixed += sound[i] + (i % 2 ? "\r\n" : "\n");
        return mixed;
    }();
    const std::string lastListCut = text(sound).substr(0, text(sound).size() - 4);
    const struct {
        const char* what;
        std::string text;
        std::vector<size_t> lost; // lines of sound whose values are not read
        bool damaged = true;
    } cases[] = {
        {"a junk line before the first key", inserted(0, "this line is junk"), {}},
        {"a junk line among a key's values", inserted(2, "this line is junk"), {}},
        {"a junk line right after a key's line", inserted(6, "this line is junk"), {}},
        {"a junk line at the end", inserted(sound.size(), "this line is junk"), {}},
        {"binary junk", inserted(2, "\x01\x02\xff\xfe"), {}},
        {"a line of NULs", inserted(2, nuls), {}},
        {"NULs inside a value's line", replaced(2, {"\"v2\"=sz:\"a" + nuls + " two\""}), {2}},
        {"NULs in place of a line's end", replaced(1, {sound[1] + nuls + sound[2]}, 2), {1}},
        {"a value's line cut short", replaced(4, {"\"v4\"=dword:000"}), {4}},
        {"a text cut inside its quotes", replaced(2, {"\"v2\"=sz:\"a t"}), {2}},
        {"a name cut inside its quotes", replaced(7, {"\"v"}), {7}},
        {"a list of bytes cut after a byte at the file's end", lastListCut, {10}},
        {"a list of bytes continued on a second line", replaced(3, {"\"v3\"=hex(3):a3,\\", "  a3,a3"}), {3}},
        {"that second line cut short", replaced(3, {"\"v3\"=hex(3):a3,\\", "  a3,"}), {3}},
        {"a key's line without its start", replaced(5, {"A\\B]"}), {5, 6, 7}},
        {"a key's line cut short", replaced(5, {"[A\\B"}), {5, 6, 7}},
        {"a value's start joined to a key line's end", replaced(4, {"\"v4\"=dwo\\B]"}, 2), {4, 5, 6, 7}},
        {"NULs inside a key's line", replaced(5, {"[A\\" + nuls + "B]"}), {5, 6, 7}},
        {"an overlong junk line", inserted(7, std::string(100000, 'x')), {}},
        {"CR LF and LF line ends mixed", withCrLfs, {}, false},
        {"CR line ends", text(sound, "\r"), {}, false},
        {"CR CR LF line ends", text(sound, "\r\r\n"), {}, false},
        {"a junk line among CR LF line ends", replaced(2, {sound[2], "junk"}) , {}},
    };
    // What a read gives of every value of every key, a line each.
    const auto readBack = [&] {
        std::string found;
        for (const std::string& keyName : keys) {
            RegistryKey key;
            const bool open = key.open(RegistryHive::User, keyName, kRegistryRead) == kRegistryOk;
            for (const std::string& name : names) {
                RegistryValue v;
                if (open && key.queryValue(name, v) == kRegistryOk)
                    found += keyName + "|" + name + "=" + formOf(v) + "\n";
            }
        }
        return found;
    };
    const auto expected = [&](const std::vector<size_t>& lost) {
        std::string values;
        for (const std::string& keyName : keys)
            for (const std::string& name : names) {
                std::string key;
                for (size_t i = 0; i < sound.size(); ++i) {
                    if (sound[i][0] == '[')
                        key = sound[i].substr(1, sound[i].size() - 2);
                    else if (key == keyName && sound[i].compare(0, name.size() + 3, "\"" + name + "\"=") == 0
                             && std::find(lost.begin(), lost.end(), i) == lost.end())
                        values += keyName + "|" + name + "=" + sound[i].substr(name.size() + 3) + "\n";
                }
            }
        return values;
    };
    const std::string everyValue = expected({});
    ASSERT_EQ(std::count(everyValue.begin(), everyValue.end(), '\n'), 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(sandbox.userFile() + ".damaged");
        writeFile(sandbox.userFile(), c.text);
        sandbox.restart();
        EXPECT_EQ(readBack(), expected(c.lost));
        EXPECT_EQ(registryHiveDamaged(RegistryHive::User), c.damaged);
        // A save keeps what was read, and the damaged file beside it.
        {
            RegistryKey root;
            ASSERT_EQ(root.create(RegistryHive::User, "D"), kRegistryOk);
            ASSERT_EQ(root.setDword("saved", 1), kRegistryOk);
            ASSERT_EQ(root.flush(), kRegistryOk);
        }
        EXPECT_EQ(std::filesystem::exists(sandbox.userFile() + ".damaged"), c.damaged);
        if (c.damaged) {
            EXPECT_TRUE(readFile(sandbox.userFile() + ".damaged") == c.text);
        }
        sandbox.restart();
        EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
        EXPECT_EQ(readBack(), expected(c.lost));
    }
}

// Whatever is at the file's place and is no regular file is damaged, and is
// not read: a named pipe or a device could hold the start up for ever. Each
// start runs in a child process that a deadline ends, so that a read that
// waits fails the test rather than holding it.
TEST_F(RegistryTest, NoFileIsAFirstStartAndAnythingButARegularFileIsDamaged)
{
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::Machine));
    constexpr unsigned kDeadlineSeconds = 20;
    // A writer that holds a pipe open: a read of it waits for bytes that
    // never come.
    int writer = -1;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }},
        // Does not even open, whoever asks.
        {"a socket",
         [](const std::string& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a named pipe with a writer",
         [&](const std::string& path) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(writer, 0);
         }},
        {"a link to a device of endless bytes",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a link to a device of no bytes",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }},
    };
    const std::string copy = sandbox.userFile() + ".damaged";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.userFolder());
        std::filesystem::create_directories(sandbox.userFolder());
        c.make(sandbox.userFile());
        const std::optional<std::string> said = textFromChild([&] {
            ::alarm(kDeadlineSeconds);
            sandbox.restart();
            std::string found = registryHiveDamaged(RegistryHive::User) ? "damaged" : "sound";
            found += registryHiveDamaged(RegistryHive::Machine) ? ", the machine's damaged" : "";
            found += ", copy " + registryHiveDamagedCopy(RegistryHive::User);
            // The save keeps what was there aside and writes the file.
            RegistryKey key;
            found += ", saved " + std::to_string(key.create(RegistryHive::User, "A"));
            found += " " + std::to_string(key.setDword("x", 1));
            found += " " + std::to_string(key.flush());
            key.close();
            found += std::filesystem::exists(std::filesystem::symlink_status(copy)) ? ", kept" : ", not kept";
            found += std::filesystem::is_regular_file(sandbox.userFile()) ? ", a file" : ", no file";
            sandbox.restart();
            RegistryValue v;
            found += registryHiveDamaged(RegistryHive::User) ? ", then damaged" : ", then sound";
            found += key.open(RegistryHive::User, "A", kRegistryRead) == kRegistryOk && key.queryValue("x", v) == kRegistryOk
                         ? " with the value"
                         : " without the value";
            return found;
        });
        if (writer >= 0)
            ::close(std::exchange(writer, -1));
        EXPECT_EQ(said.value_or("no answer before the deadline"),
                  "damaged, copy " + copy + ", saved 0 0 0, kept, a file, then sound with the value");
    }
}

// A file far larger than any the registry writes is damaged, read at once,
// and kept whole by the first save; what lies past the bound is passed
// over, and found where a reader asks for it, as far as what is passed over
// reaches.
TEST_F(RegistryTest, AFilePastTheBoundsOfWhatTheRegistryWritesIsDamagedThere)
{
    const std::string header = "; Quellwerk registry hive, format 1\n[A]\n\"x\"=dword:00000001\n";
    const std::string tail = "[B]\n\"y\"=dword:00000002\n";
    // header, a comment line, tail: size bytes in all.
    auto ofSize = [&](size_t size) {
        const size_t fixed = header.size() + tail.size() + 2;
        return header + ";" + std::string(size - fixed, 'c') + "\n" + tail;
    };
    // header, keys - 2 keys of one line each (A and B are the others), tail.
    auto withKeys = [&](size_t keys) {
        std::string text = header;
        for (size_t k = 0; k + 2 < keys; ++k)
            text += "[K" + std::to_string(k) + "]\n";
        return text + tail;
    };
    auto deepPaths = [&] {
        std::string text = header;
        for (size_t line = 0; line < kRegistryMaxKeys / kRegistryMaxDepth; ++line) {
            text += "[P" + std::to_string(line);
            for (int depth = 1; depth < kRegistryMaxDepth; ++depth)
                text += "\\k";
            text += "]\n";
        }
        return text + tail;
    };
    // Far fewer keys and bytes than the bounds as read; written again, each
    // key with a line of its own, the file would be some megabytes.
    auto longNamesDeep = [&] {
        std::string text = header;
        for (int line = 0; line < 2; ++line) {
            text += "[L" + std::to_string(line);
            for (int depth = 1; depth < kRegistryMaxDepth; ++depth)
                text += "\\" + std::string(100, 'n');
            text += "]\n";
        }
        return text + tail;
    };
    const struct {
        const char* what;
        std::string text;
        bool damaged;
        bool tailRead;
    } cases[] = {
        {"as large as may be", ofSize(kRegistryMaxFileBytes), false, true},
        {"a byte larger", ofSize(kRegistryMaxFileBytes + 1), true, true},
        {"past what is passed over", ofSize(kRegistryMaxFileBytes + kRegistryMaxPassedOverBytes + 2), true, false},
        {"as many keys as may be", withKeys(kRegistryMaxKeys), false, true},
        {"a key more", withKeys(kRegistryMaxKeys + 1), true, true},
        // Each name of a path is a key: paths as deep as may be, a key too many.
        {"deep paths", deepPaths(), true, true},
        {"long names deep", longNamesDeep(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.userFolder());
        writeFile(sandbox.userFile(), c.text);
        sandbox.restart();
        RegistryKey a;
        RegistryKey b;
        RegistryValue v;
        ASSERT_EQ(a.open(RegistryHive::User, "A", kRegistryAllAccess), kRegistryOk);
        EXPECT_EQ(a.queryValue("x", v), kRegistryOk);
        const bool tailRead
            = b.open(RegistryHive::User, "B", kRegistryRead) == kRegistryOk && b.queryValue("y", v) == kRegistryOk;
        EXPECT_EQ(tailRead, c.tailRead);
        EXPECT_EQ(registryHiveDamaged(RegistryHive::User), c.damaged);
        ASSERT_EQ(a.setDword("z", 3), kRegistryOk);
        ASSERT_EQ(a.flush(), kRegistryOk);
        if (c.damaged) {
            EXPECT_EQ(readFile(sandbox.userFile() + ".damaged"), c.text);
        }
        // What the save wrote reads back whole.
        sandbox.restart();
        EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
        ASSERT_EQ(a.open(RegistryHive::User, "A", kRegistryRead), kRegistryOk);
        EXPECT_EQ(a.queryValue("z", v), kRegistryOk);
    }
}

// The store takes as many keys as a read takes, and no more: a key past the
// bound is refused and not made, the file of as many as may be reads back
// whole, and a deleted key makes room for another.
TEST_F(RegistryTest, KeysStopAtTheBoundOfTheReadAndReadBackWhole)
{
    RegistryKey root;
    ASSERT_EQ(root.create(RegistryHive::User, ""), kRegistryOk);
    RegistryKey key;
    ASSERT_EQ(key.create(root, "Pair\\Below"), kRegistryOk); // two keys
    {
        // A handle each: a handle closed saves the hive.
        std::vector<RegistryKey> made(kRegistryMaxKeys);
        for (size_t k = 2; k < kRegistryMaxKeys; ++k)
            ASSERT_EQ(made[k].create(root, numberedName("K", static_cast<long long>(k))), kRegistryOk) << k;
        ASSERT_EQ(root.flush(), kRegistryOk);
    }
    EXPECT_EQ(key.create(root, "One more"), kRegistryQuotaLimit);
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(key.create(root, "Pair\\Other"), kRegistryQuotaLimit);
    EXPECT_EQ(key.open(root, "Pair\\Other", kRegistryRead), kRegistryNotFound);
    // Keys that are there open as before, and take values.
    ASSERT_EQ(key.create(root, "pair\\below"), kRegistryOk);
    EXPECT_EQ(key.setDword("x", 1), kRegistryOk);
    ASSERT_EQ(key.flush(), kRegistryOk);

    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    ASSERT_EQ(root.create(RegistryHive::User, ""), kRegistryOk);
    std::string name;
    ASSERT_EQ(root.enumSubKey(static_cast<int>(kRegistryMaxKeys) - 2, name), kRegistryOk);
    EXPECT_EQ(root.enumSubKey(static_cast<int>(kRegistryMaxKeys) - 1, name), kRegistryNoMoreItems);
    RegistryValue v;
    ASSERT_EQ(key.open(root, "Pair\\Below", kRegistryRead), kRegistryOk);
    EXPECT_EQ(key.queryValue("x", v), kRegistryOk);
    EXPECT_EQ(key.open(root, numberedName("K", static_cast<long long>(kRegistryMaxKeys) - 1), kRegistryRead),
              kRegistryOk);
    // The keys read count as those made.
    EXPECT_EQ(key.create(root, "One more"), kRegistryQuotaLimit);
    EXPECT_EQ(root.deleteSubKey("Pair\\Below"), kRegistryOk);
    // Room for one key: a path of two new ones makes neither.
    EXPECT_EQ(key.create(root, "New\\Deeper"), kRegistryQuotaLimit);
    EXPECT_EQ(key.open(root, "New", kRegistryRead), kRegistryNotFound);
    EXPECT_EQ(key.create(root, "One more"), kRegistryOk);
    EXPECT_EQ(key.create(root, "Two more"), kRegistryQuotaLimit);
}

// The store takes a file as large as a read takes, and no more, whatever
// its lines hold: values on the root, key names (a backslash inside one
// too) and texts with escaped bytes, words and bytes of every form, values
// replaced and deleted. A change past the bound is refused and changes
// nothing; the file of as many bytes as may be reads back whole, and
// counts the same when read.
TEST_F(RegistryTest, TheFileStopsAtTheBoundOfTheReadAndReadsBackWhole)
{
    const std::string oddKey = "k%y \"q\" [x] \x01\\Below\xe9";
    // Only a file gives a key a backslash inside its name.
    writeFile(sandbox.userFile(), "; Quellwerk registry hive, format 1\n[A%5cB]\n\"x\"=dword:00000001\n");
    sandbox.restart();
    RegistryKey root;
    RegistryKey odd;
    RegistryKey other;
    ASSERT_EQ(root.create(RegistryHive::User, ""), kRegistryOk);
    ASSERT_EQ(odd.create(root, oddKey), kRegistryOk);
    // The root's values follow a line of their own while it holds any.
    ASSERT_EQ(root.setDword("gone", 1), kRegistryOk);
    ASSERT_EQ(root.deleteValue("gone"), kRegistryOk);
    ASSERT_EQ(root.setDword("on the root", 1), kRegistryOk);
    ASSERT_EQ(odd.setString("text", "a\"b%c\r\nd"), kRegistryOk);
    ASSERT_EQ(odd.setValue("bytes", 0xfffffff0u, "\x00\xff\x10", 3), kRegistryOk);
    ASSERT_EQ(odd.setValue("no bytes", 3, "", 0), kRegistryOk);
    ASSERT_EQ(odd.setValue("short word", kRegistryDword, "\x01\x02", 2), kRegistryOk);
    ASSERT_EQ(odd.setValue("inner zero", kRegistryString, "ab\0cd\0", 6), kRegistryOk);
    ASSERT_EQ(odd.setDword("word", 7), kRegistryOk);
    ASSERT_EQ(odd.setString("TEXT", "replaced by a longer text, %\x7f"), kRegistryOk);
    ASSERT_EQ(other.create(odd, "Leaf"), kRegistryOk);
    ASSERT_EQ(other.setDword("w", 2), kRegistryOk);
    ASSERT_EQ(odd.deleteSubKey("Leaf"), kRegistryOk);
    ASSERT_EQ(other.create(root, "Filled"), kRegistryOk);
    ASSERT_EQ(other.setString("filler", ""), kRegistryOk);
    ASSERT_EQ(other.flush(), kRegistryOk);

    // Each byte of the filler's text is a byte of the file.
    const std::string filler(kRegistryMaxFileBytes - std::filesystem::file_size(sandbox.userFile()), 'f');
    ASSERT_EQ(other.setString("filler", filler), kRegistryOk);
    RegistryKey more;
    EXPECT_EQ(other.setString("filler", filler + "f"), kRegistryQuotaLimit);
    EXPECT_EQ(other.setDword("new", 1), kRegistryQuotaLimit);
    EXPECT_EQ(root.setString("", ""), kRegistryQuotaLimit);
    EXPECT_EQ(more.create(root, "K"), kRegistryQuotaLimit);
    ASSERT_EQ(other.flush(), kRegistryOk);
    EXPECT_EQ(std::filesystem::file_size(sandbox.userFile()), kRegistryMaxFileBytes);

    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    RegistryValue v;
    ASSERT_EQ(other.open(RegistryHive::User, "Filled", kRegistryAllAccess), kRegistryOk);
    ASSERT_EQ(other.queryValue("filler", v), kRegistryOk);
    EXPECT_EQ(textOf(v), filler + std::string(1, '\0'));
    ASSERT_EQ(odd.open(RegistryHive::User, oddKey, kRegistryAllAccess), kRegistryOk);
    ASSERT_EQ(odd.queryValue("inner zero", v), kRegistryOk);
    EXPECT_EQ(textOf(v), std::string("ab\0cd\0", 6));
    EXPECT_EQ(other.setString("filler", filler + "f"), kRegistryQuotaLimit);
    EXPECT_EQ(other.setString("filler", std::string(filler.size(), 'g')), kRegistryOk);
    // A deleted value makes room again.
    EXPECT_EQ(odd.setDword("new", 1), kRegistryQuotaLimit);
    EXPECT_EQ(odd.deleteValue("word"), kRegistryOk);
    EXPECT_EQ(odd.setDword("new", 1), kRegistryOk);
    EXPECT_EQ(odd.setDword("newer", 1), kRegistryQuotaLimit);
}

// A hostile file of far more keys than a read takes is damaged there and
// kept aside by the first save; what that save wrote reads back whole, and
// the next start keeps no second copy.
TEST_F(RegistryTest, TheFirstSaveOfAFileOfTooManyKeysWritesAFileThatReadsBackWhole)
{
    std::string text = "; Quellwerk registry hive, format 1\n[" + std::string(kProductKey) + "]\n\"width\"=dword:00000001\n";
    for (int k = 0; k < 200000; ++k)
        text += "[K" + std::to_string(k) + "]\n";
    writeFile(sandbox.userFile(), text);
    sandbox.restart();
    EXPECT_TRUE(registryHiveDamaged(RegistryHive::User));
    const std::string copy = sandbox.userFile() + ".damaged";
    EXPECT_EQ(registryHiveDamagedCopy(RegistryHive::User), copy);
    {
        // What the program does at its exit: values of its key, and a list
        // in a key below it.
        RegistryKey product;
        ASSERT_EQ(product.create(RegistryHive::User, kProductKey), kRegistryOk);
        EXPECT_EQ(product.setDword("width", 1000), kRegistryOk);
        RegistryKey list;
        EXPECT_EQ(list.create(product, "Recent"), kRegistryQuotaLimit);
        ASSERT_EQ(product.flush(), kRegistryOk);
    }
    EXPECT_EQ(readFile(copy), text);

    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(product.queryValue("width", v), kRegistryOk);
    EXPECT_EQ(dwordOf(v), 1000u);
    ASSERT_EQ(product.setDword("width", 900), kRegistryOk);
    ASSERT_EQ(product.flush(), kRegistryOk);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy + "-2")));
    EXPECT_EQ(readFile(copy), text);
}

TEST_F(RegistryTest, TheFirstSaveOfADamagedFileKeepsItWholeBesideTheNewOne)
{
    const std::string header = "; Quellwerk registry hive, format 1\n";
    const std::string first = header + "[A]\n\"x\"=dword:00000001\n\"y\"=dword:0000";
    const std::string second = header + "[A]\n\"x\"=sz:\"cut";
    const std::string copy = sandbox.userFile() + ".damaged";
    writeFile(sandbox.userFile(), first);
    sandbox.restart();
    EXPECT_TRUE(registryHiveDamaged(RegistryHive::User));
    EXPECT_EQ(registryHiveDamagedCopy(RegistryHive::User), copy);
    EXPECT_EQ(registryHiveDamagedCopy(RegistryHive::Machine), "");
    {
        RegistryKey key;
        ASSERT_EQ(key.open(RegistryHive::User, "A", kRegistryAllAccess), kRegistryOk);
        ASSERT_EQ(key.setDword("z", 2), kRegistryOk);
        ASSERT_EQ(key.flush(), kRegistryOk);
        // Later saves leave the copy alone.
        ASSERT_EQ(key.setDword("z", 3), kRegistryOk);
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    EXPECT_EQ(readFile(copy), first);
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    EXPECT_EQ(registryHiveDamagedCopy(RegistryHive::User), "");
    {
        RegistryKey key;
        ASSERT_EQ(key.open(RegistryHive::User, "A", kRegistryRead), kRegistryOk);
        RegistryValue v;
        ASSERT_EQ(key.queryValue("x", v), kRegistryOk);
        ASSERT_EQ(key.queryValue("z", v), kRegistryOk);
        EXPECT_EQ(dwordOf(v), 3u);
    }

    // Damaged again: the older copy stays, the new one goes beside it.
    writeFile(sandbox.userFile(), second);
    sandbox.restart();
    EXPECT_EQ(registryHiveDamagedCopy(RegistryHive::User), copy + "-2");
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, "A"), kRegistryOk);
        ASSERT_EQ(key.setDword("z", 4), kRegistryOk);
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    EXPECT_EQ(readFile(copy), first);
    EXPECT_EQ(readFile(copy + "-2"), second);
}

// The damaged file gets its second name while it stays the settings file:
// a save held just as it names the copy leaves the damaged file in place,
// so that no moment of the save finds no settings file (a start then would
// be a first start, and write over the copy's only other name).
TEST_F(RegistryTest, TheDamagedCopyIsMadeWithTheSettingsFileInPlace)
{
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    const std::string damaged = "; Quellwerk registry hive, format 1\n[A]\n\"x\"=dword:00000001\n\"y\"=dword:0000";
    const std::string file = sandbox.userFile();
    const std::string copy = file + ".damaged";
    writeFile(file, damaged);
    sandbox.restart();
    ASSERT_TRUE(registryHiveDamaged(RegistryHive::User));
    std::string whileNamed = "the save was never held";
    const int saved = runHeldAfterCall(
        [] {
            RegistryKey key;
            if (key.open(RegistryHive::User, "A", kRegistryAllAccess) != kRegistryOk
                || key.setDword("z", 2) != kRegistryOk)
                return 2;
            return key.flush() == kRegistryOk ? 0 : 1;
        },
        {SYS_link, SYS_linkat, SYS_rename, SYS_renameat, SYS_renameat2},
        [&] {
            std::error_code error;
            whileNamed = std::filesystem::exists(file, error) ? "settings file: " + readFile(file) : "no settings file";
            whileNamed += " | copy: " + readFile(copy);
        });
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(whileNamed, "settings file: " + damaged + " | copy: " + damaged);
    EXPECT_EQ(readFile(copy), damaged);
    sandbox.restart();
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
    RegistryKey key;
    RegistryValue v;
    ASSERT_EQ(key.open(RegistryHive::User, "A", kRegistryRead), kRegistryOk);
    ASSERT_EQ(key.queryValue("z", v), kRegistryOk);
    EXPECT_EQ(dwordOf(v), 2u);
}

TEST_F(RegistryTest, EveryCutOfAFileAndRandomDamageIsReadWithoutHarm)
{
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, kProductKey), kRegistryOk);
        for (int i = 0; i < 20; ++i) {
            key.setDword(numberedName("n", i), static_cast<uint32_t>(i * 977));
            key.setString(numberedName("s", i), std::string(static_cast<size_t>(i * 3), 'a' + static_cast<char>(i)));
        }
        RegistryKey sub;
        ASSERT_EQ(sub.create(key, "List"), kRegistryOk);
        sub.setValue("b", 3, "\x01\x02\x03", 3);
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    const std::string full = readFile(sandbox.userFile());
    ASSERT_GT(full.size(), 100u);

    auto checkReadable = [&](const std::string& text) {
        writeFile(sandbox.userFile(), text);
        sandbox.restart();
        RegistryKey key;
        if (key.open(RegistryHive::User, kProductKey, kRegistryRead) != kRegistryOk)
            return;
        // Whatever survived holds the value that was written.
        for (int i = 0; i < 20; ++i) {
            RegistryValue v;
            if (key.queryValue(numberedName("n", i), v) == kRegistryOk) {
                EXPECT_EQ(dwordOf(v), static_cast<uint32_t>(i * 977)) << text.size();
            }
            if (key.queryValue(numberedName("s", i), v) == kRegistryOk) {
                EXPECT_EQ(v.data.size(), static_cast<size_t>(i * 3 + 1)) << text.size();
            }
        }
    };
    for (size_t cut = 0; cut <= full.size(); ++cut)
        checkReadable(full.substr(0, cut));

    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = full;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            damaged[random() % damaged.size()] = static_cast<char>(random());
        writeFile(sandbox.userFile(), damaged);
        sandbox.restart();
        RegistryKey key;
        key.open(RegistryHive::User, kProductKey, kRegistryRead); // must simply not crash
    }
}

TEST_F(RegistryTest, AnAbsurdlyDeepKeyLineIsRejected)
{
    std::string line = "[";
    for (int i = 0; i < 100000; ++i)
        line += "k\\";
    writeFile(sandbox.userFile(), "; Quellwerk registry hive, format 1\n[A]\n\"x\"=dword:00000001\n" + line + "]\n");
    sandbox.restart();
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, "A", kRegistryAllAccess), kRegistryOk);
    RegistryValue v;
    EXPECT_EQ(key.queryValue("x", v), kRegistryOk);
    key.setDword("y", 2);
    EXPECT_EQ(key.flush(), kRegistryOk);
}

TEST_F(RegistryTest, ABackslashInsideAKeyNameKeepsTheKeyWhole)
{
    writeFile(sandbox.userFile(), "; Quellwerk registry hive, format 1\n[A%5cB]\n\"x\"=dword:00000001\n");
    // Two rounds: the load of the hand-made file, then the load of what the
    // registry saved itself.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sandbox.restart();
        RegistryKey root;
        ASSERT_EQ(root.create(RegistryHive::User, ""), kRegistryOk);
        std::string name;
        ASSERT_EQ(root.enumSubKey(0, name), kRegistryOk);
        EXPECT_EQ(name, "A\\B");
        EXPECT_EQ(root.enumSubKey(1, name), kRegistryNoMoreItems);
        ASSERT_EQ(root.setDword("changed", static_cast<uint32_t>(round)), kRegistryOk);
        ASSERT_EQ(root.flush(), kRegistryOk);
    }
    EXPECT_NE(readFile(sandbox.userFile()).find("[A%5cB]"), std::string::npos);
}

TEST_F(RegistryTest, AKeyLineThatIsNotValidIsSkippedWithItsValuesOnly)
{
    std::string tooDeep = "[";
    for (int i = 0; i <= kRegistryMaxDepth; ++i)
        tooDeep += "k\\";
    tooDeep += "k]\n";
    const std::string header = "; Quellwerk registry hive, format 1\n";
    const struct {
        const char* what;
        std::string badKey;
    } cases[] = {
        {"too many parts", tooDeep},
        {"unclosed", "[Bad\n"},
        {"bad escape", "[Bad%zz]\n"},
        {"cut escape in a later part", "[Bad\\B%4]\n"},
        {"a raw NUL in a name", std::string("[Bad\0Key]\n", 10)},
        {"a raw control byte in a later part", "[Bad\\K\x1b]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(sandbox.userFile(), header + "[A]\n\"x\"=dword:00000001\n" + c.badKey
                                          + "\"lost\"=dword:00000002\n[C]\n\"z\"=dword:00000003\n");
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            sandbox.restart();
            RegistryKey a;
            RegistryKey after;
            RegistryValue v;
            ASSERT_EQ(a.open(RegistryHive::User, "A", kRegistryAllAccess), kRegistryOk);
            EXPECT_EQ(a.queryValue("x", v), kRegistryOk);
            EXPECT_EQ(a.queryValue("lost", v), kRegistryNotFound);
            ASSERT_EQ(after.open(RegistryHive::User, "C", kRegistryRead), kRegistryOk);
            ASSERT_EQ(after.queryValue("z", v), kRegistryOk);
            EXPECT_EQ(dwordOf(v), 3u);
            // Only the file as first found is damaged; the save rewrote it whole.
            EXPECT_EQ(registryHiveDamaged(RegistryHive::User), round == 0);
            // A change saves the hive as read; the key after the bad line stays.
            ASSERT_EQ(a.setDword("y", static_cast<uint32_t>(round)), kRegistryOk);
            ASSERT_EQ(a.flush(), kRegistryOk);
        }
    }
}

// ---- two processes on one file ----------------------------------------------

// A child process of these tests that hangs ends after this, failing its test.
constexpr unsigned kChildDeadlineSeconds = 60;

// What another process that read the file as this one did saves: its
// changes, made in a child forked from this process (which holds the hive
// as this one read it) and saved there; the save's result.
std::string savedByAnotherProcess(const std::function<void(RegistryKey&)>& changes)
{
    return textFromChild([&] {
               ::alarm(kChildDeadlineSeconds);
               RegistryKey product;
               if (product.open(RegistryHive::User, kProductKey, kRegistryAllAccess) != kRegistryOk)
                   return std::string("the other process could not open the key");
               changes(product);
               return std::to_string(product.flush());
           })
        .value_or("no answer from the other process");
}

// The dword the file holds now at the product key's name, or -1 when it
// holds none; read as a new process would, after this one's restart.
int64_t storedDword(RegistrySandbox& sandbox, const char* key, const char* name)
{
    sandbox.restart();
    RegistryKey k;
    RegistryValue v;
    if (k.open(RegistryHive::User, key, kRegistryRead) != kRegistryOk || k.queryValue(name, v) != kRegistryOk)
        return -1;
    return dwordOf(v);
}

// The values of a key as "name=text" lines, or "no key".
std::string storedTexts(RegistrySandbox& sandbox, const std::string& key)
{
    sandbox.restart();
    RegistryKey k;
    if (k.open(RegistryHive::User, key, kRegistryRead) != kRegistryOk)
        return "no key";
    std::string lines;
    RegistryValue v;
    for (const char* name : {"0", "1", "2", "3"})
        if (k.queryValue(name, v) == kRegistryOk)
            lines += std::string(name) + "=" + std::string(v.data.begin(), v.data.end() - 1) + "\n";
    return lines;
}

// Two processes hold one file: each save puts what that process changed
// onto the file as the other left it. A value written back as it was read
// changes nothing, so the other's change stays; a value the other removed
// comes back only with a new value; each process then holds both.
TEST_F(RegistryTest, EachOfTwoProcessesOnOneFileKeepsTheOthersChanges)
{
    {
        RegistryKey product;
        ASSERT_EQ(product.create(RegistryHive::User, kProductKey), kRegistryOk);
        for (const char* name : {"shared", "removed", "setAgain", "left"})
            product.setDword(name, 1);
        ASSERT_EQ(product.flush(), kRegistryOk);
    }
    sandbox.restart();
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(product.queryValue("shared", v), kRegistryOk);

    ASSERT_EQ(savedByAnotherProcess([](RegistryKey& other) {
                  other.setDword("fromOther", 2);
                  other.setDword("shared", 2);
                  other.deleteValue("removed");
                  other.deleteValue("setAgain");
              }),
              "0");
    // This process writes every value back, as a program does at its quit.
    for (const char* name : {"shared", "removed", "left"})
        product.setDword(name, 1);
    product.setDword("setAgain", 3);
    product.setDword("fromThis", 3);
    ASSERT_EQ(product.flush(), kRegistryOk);
    // It now holds what the file holds.
    ASSERT_EQ(product.queryValue("fromOther", v), kRegistryOk);
    EXPECT_EQ(dwordOf(v), 2u);
    EXPECT_EQ(product.queryValue("removed", v), kRegistryNotFound);

    const struct {
        const char* name;
        int64_t stored;
    } expected[] = {
        {"fromOther", 2}, {"fromThis", 3}, {"shared", 2}, {"removed", -1}, {"setAgain", 3}, {"left", 1},
    };
    for (const auto& e : expected)
        EXPECT_EQ(storedDword(sandbox, kProductKey, e.name), e.stored) << e.name;
}

// A list a process writes afresh (its key removed and made again) replaces
// the file's whole, so that two processes' lists never mix; one written
// afresh as it was read leaves another's list alone, and one that process
// removed stays removed.
TEST_F(RegistryTest, AListWrittenAfreshReplacesTheFilesWholeUnlessItIsAsItWasRead)
{
    const std::string listKey = std::string(kProductKey) + "\\List";
    const auto writeList = [](RegistryKey& product, std::vector<const char*> entries) {
        product.deleteSubKey("List");
        RegistryKey list;
        ASSERT_EQ(list.create(product, "List"), kRegistryOk);
        for (size_t i = 0; i < entries.size(); ++i)
            list.setString(std::to_string(i), entries[i]);
    };
    {
        RegistryKey product;
        ASSERT_EQ(product.create(RegistryHive::User, kProductKey), kRegistryOk);
        writeList(product, {"a", "b", "c"});
        RegistryKey gone;
        ASSERT_EQ(gone.create(product, "Gone"), kRegistryOk);
        gone.setDword("x", 1);
        ASSERT_EQ(product.flush(), kRegistryOk);
    }
    sandbox.restart();
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    ASSERT_EQ(savedByAnotherProcess([&](RegistryKey& other) {
                  writeList(other, {"other"});
                  other.deleteSubKey("Gone");
              }),
              "0");
    // Written afresh as this process read it: the other's list stays.
    writeList(product, {"a", "b", "c"});
    {
        RegistryKey gone;
        ASSERT_EQ(gone.open(product, "Gone", kRegistryAllAccess), kRegistryOk);
        gone.setDword("x", 1);
    }
    ASSERT_EQ(product.flush(), kRegistryOk);
    EXPECT_EQ(storedTexts(sandbox, listKey), "0=other\n");
    EXPECT_EQ(storedTexts(sandbox, std::string(kProductKey) + "\\Gone"), "no key");

    // Written afresh with new entries: the list is this process's whole.
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    ASSERT_EQ(savedByAnotherProcess([&](RegistryKey& other) { writeList(other, {"x", "y", "z", "w"}); }), "0");
    writeList(product, {"mine", "too"});
    ASSERT_EQ(product.flush(), kRegistryOk);
    EXPECT_EQ(storedTexts(sandbox, listKey), "0=mine\n1=too\n");
}

// A user's edit of the file while a process holds the hive (a text editor,
// a tool) survives that process's save where the process did not change
// what the edit changed.
TEST_F(RegistryTest, AnEditOfTheFileWhileAProcessHoldsItSurvivesTheProcesssSave)
{
    const std::string header = "; Quellwerk registry hive, format 1\n[" + std::string(kProductKey) + "]\n";
    writeFile(sandbox.userFile(), header + "\"edited\"=dword:00000001\n\"removed\"=dword:00000001\n");
    sandbox.restart();
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(product.queryValue("edited", v), kRegistryOk);

    writeFile(sandbox.userFile(), header + "\"edited\"=dword:00000009\n[Added]\n\"a\"=dword:00000001\n");
    product.setDword("edited", 1);
    product.setDword("removed", 1);
    product.setDword("mine", 2);
    ASSERT_EQ(product.flush(), kRegistryOk);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "edited"), 9);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "removed"), -1);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "mine"), 2);
    EXPECT_EQ(storedDword(sandbox, "Added", "a"), 1);
}

// A value set as the one a reader took where the key held none goes onto
// the file only where the file holds none of its name then; set over a
// value set otherwise, it is a change as any.
TEST_F(RegistryTest, AValueSetUnlessStoredLeavesOneAnotherProcessStored)
{
    {
        RegistryKey product;
        ASSERT_EQ(product.create(RegistryHive::User, kProductKey), kRegistryOk);
        ASSERT_EQ(product.flush(), kRegistryOk);
    }
    sandbox.restart();
    RegistryKey product;
    ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
    ASSERT_EQ(savedByAnotherProcess([](RegistryKey& other) {
                  other.setDword("stored", 5);
                  other.setDword("setHere", 5);
              }),
              "0");
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(product.setValueUnlessStored("stored", kRegistryDword, one, 4), kRegistryOk);
    EXPECT_EQ(product.setValueUnlessStored("none", kRegistryDword, one, 4), kRegistryOk);
    EXPECT_EQ(product.setDword("setHere", 2), kRegistryOk);
    EXPECT_EQ(product.setValueUnlessStored("setHere", kRegistryDword, one, 4), kRegistryOk);
    RegistryValue v;
    ASSERT_EQ(product.queryValue("stored", v), kRegistryOk); // held as set until the save
    EXPECT_EQ(dwordOf(v), 1u);
    ASSERT_EQ(product.flush(), kRegistryOk);
    ASSERT_EQ(product.queryValue("stored", v), kRegistryOk); // then as the file holds it
    EXPECT_EQ(dwordOf(v), 5u);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "stored"), 5);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "none"), 1);
    EXPECT_EQ(storedDword(sandbox, kProductKey, "setHere"), 1);
}

// A key this process removes takes with it only what this process read of
// it: what another process put there meanwhile (a key with a value below
// it, a value of its own) stays, and the key with it; a key nobody added to
// goes whole.
TEST_F(RegistryTest, ARemovedKeyTakesOnlyWhatThisProcessReadOfIt)
{
    const std::string quellwerk = "Software\\Quellwerk";
    const struct {
        const char* what;
        std::function<void(RegistryKey&)> added;
        // What the key holds after this process's save, as "name=word" lines
        // of the key and of its sub-key List; "no key" for none.
        const char* kept;
    } cases[] = {
        {"a key below it",
         [](RegistryKey& product) {
             RegistryKey list;
             list.create(product, "List");
             list.setDword("v4", 4);
         },
         "List\\v4=4\n"},
        {"a value of its own", [](RegistryKey& product) { product.setDword("added", 5); }, "added=5\n"},
        {"nothing", [](RegistryKey&) {}, "no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.userFolder());
        sandbox.restart();
        {
            RegistryKey product;
            ASSERT_EQ(product.create(RegistryHive::User, kProductKey), kRegistryOk);
            product.setDword("read", 1);
            ASSERT_EQ(product.flush(), kRegistryOk);
        }
        // This process reads the key, which holds no key below it, and
        // removes it; meanwhile another process adds to it.
        sandbox.restart();
        RegistryKey parent;
        ASSERT_EQ(parent.open(RegistryHive::User, quellwerk, kRegistryAllAccess), kRegistryOk);
        ASSERT_EQ(savedByAnotherProcess([&](RegistryKey& product) { c.added(product); }), "0");
        ASSERT_EQ(parent.deleteSubKey("ZVL Gustwhirler"), kRegistryOk);
        ASSERT_EQ(parent.flush(), kRegistryOk);

        sandbox.restart();
        std::string kept;
        RegistryKey product;
        RegistryKey list;
        RegistryValue v;
        if (product.open(RegistryHive::User, kProductKey, kRegistryRead) != kRegistryOk) {
            kept = "no key";
        } else {
            for (const char* name : {"read", "added"})
                if (product.queryValue(name, v) == kRegistryOk)
                    kept += std::string(name) + "=" + std::to_string(dwordOf(v)) + "\n";
            if (list.open(product, "List", kRegistryRead) == kRegistryOk && list.queryValue("v4", v) == kRegistryOk)
                kept += "List\\v4=" + std::to_string(dwordOf(v)) + "\n";
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// A damaged file whose junk lies inside the reader's own key, past the
// bounds of a read: the reader finds its own values and keys wherever they
// stand, the junk before them passed over; kept to that key, what the
// reader never reads nor writes goes as soon as a change needs its room,
// so that the reader's own values and keys are stored again, and the next
// start reads them whole.
TEST_F(RegistryTest, JunkInsideTheReadersKeyOfADamagedFileMakesRoomForItsOwn)
{
    const std::string keyLine = "[" + std::string(kProductKey) + "]\n";
    const std::string header = "; Quellwerk registry hive, format 1\n" + keyLine;
    std::string junkValues;
    const std::string filler(200, 'j');
    for (int k = 0; k < 5300; ++k)
        junkValues += "\"junk" + std::to_string(k) + "\"=sz:\"" + filler + "\"\n";
    std::string junkKeys;
    for (int k = 0; k < 5000; ++k)
        junkKeys += "[" + std::string(kProductKey) + "\\Junk" + std::to_string(k) + "]\n";
    // The reader's value, and a list of its own in a key below.
    const std::string own = "\"width\"=dword:00000009\n";
    const std::string ownList = "[" + std::string(kProductKey) + "\\Recent]\n\"0\"=sz:\"first\"\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"junk values before the reader's", header + junkValues + own + ownList},
        {"junk values after the reader's", header + own + ownList + keyLine + junkValues},
        {"junk keys before the reader's", header + junkKeys + keyLine + own + ownList},
        {"junk keys after the reader's", header + own + ownList + junkKeys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.userFolder());
        writeFile(sandbox.userFile(), c.text);
        sandbox.restart();
        ASSERT_TRUE(registryHiveDamaged(RegistryHive::User));
        RegistryKey product;
        ASSERT_EQ(product.open(RegistryHive::User, kProductKey, kRegistryAllAccess), kRegistryOk);
        RegistryValue v;
        EXPECT_EQ(product.queryValue("width", v), kRegistryOk);
        RegistryKey recent;
        ASSERT_EQ(recent.open(product, "Recent", kRegistryRead), kRegistryOk);
        ASSERT_EQ(recent.queryValue("0", v), kRegistryOk);
        EXPECT_EQ(textOf(v), std::string("first", 6));
        keepOnlyRegistryKeyTree(RegistryHive::User, kProductKey);

        RegistryKey list;
        ASSERT_EQ(list.create(product, "Favourites"), kRegistryOk);
        EXPECT_EQ(list.setString("0", "mine"), kRegistryOk);
        EXPECT_EQ(product.setString("folder", std::string(300, 'f')), kRegistryOk);
        ASSERT_EQ(flushRegistryHive(RegistryHive::User), kRegistryOk);
        EXPECT_TRUE(readFile(sandbox.userFile() + ".damaged") == c.text) << "the damaged file was not kept whole";
        const std::string written = readFile(sandbox.userFile());
        EXPECT_EQ(written.find("junk"), std::string::npos) << written.substr(0, 400);
        EXPECT_EQ(written.find("Junk"), std::string::npos) << written.substr(0, 400);

        EXPECT_EQ(storedTexts(sandbox, std::string(kProductKey) + "\\Favourites"), "0=mine\n");
        EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
        EXPECT_EQ(storedDword(sandbox, kProductKey, "width"), 9);
        EXPECT_EQ(storedTexts(sandbox, std::string(kProductKey) + "\\Recent"), "0=first\n");
    }
}

TEST(RegistryLocationTest, DefaultFoldersFollowTheEnvironment)
{
    struct SavedVariable {
        explicit SavedVariable(const char* name) : name(name)
        {
            if (const char* v = std::getenv(name))
                value = v, had = true;
        }
        ~SavedVariable()
        {
            if (had)
                setenv(name, value.c_str(), 1);
            else
                unsetenv(name);
        }
        const char* name;
        std::string value;
        bool had = false;
    };
    SavedVariable home("HOME"), configHome("XDG_CONFIG_HOME"), configDirs("XDG_CONFIG_DIRS");

    setenv("HOME", "/home/someone", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    RegistryLocation l = defaultRegistryLocation();
    EXPECT_EQ(l.userFolder, "/home/someone/.config/Quellwerk");
    EXPECT_EQ(l.machineFolder, "/etc/xdg/Quellwerk");
    EXPECT_FALSE(l.machineReadOnly);

    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("XDG_CONFIG_DIRS", "/first:/second", 1);
    l = defaultRegistryLocation();
    EXPECT_EQ(l.userFolder, "/cfg/Quellwerk");
    EXPECT_EQ(l.machineFolder, "/first/Quellwerk");

    // Relative entries are not valid and fall back.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("XDG_CONFIG_DIRS", "relative:/second", 1);
    l = defaultRegistryLocation();
    EXPECT_EQ(l.userFolder, "/home/someone/.config/Quellwerk");
    EXPECT_EQ(l.machineFolder, "/etc/xdg/Quellwerk");
}

} // namespace
