// What a render leaves of the files around its output: the leftovers it
// removes (only those killed renders of that very output made), a running
// render's file in another PID namespace, the access control list and
// extended attributes of the file it replaces, and a sync that signals cut
// short again and again.

#include "RenderRun.h"

#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace rendertest;

namespace {

const std::string kStood(4096, 's');

// The tone bank, brief.mid (1 s) and minute.mid (60 s, long enough to pause
// a render before it ends) in dir.
void writeLeftoverSongs(const TempDir& dir)
{
    writeFileBytes(dir.file("tones.sf2"), allTones());
    for (const auto& [name, seconds] : {std::pair{"brief.mid", 1.0}, std::pair{"minute.mid", 60.0}}) {
        std::vector<MidiTestEvent> events;
        addNote(events, 1, 0.0, seconds);
        writeMidi(dir.file(name), midiFile(events));
    }
}

std::vector<std::string> leftoverRenderArgs(const TempDir& dir, const std::string& song, const std::string& out)
{
    return {"--tail", "0", dir.file("tones.sf2"), dir.file(song), out};
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The process, as this PID namespace numbers it, that is inner in the
// namespace of its own; -1 when there is none.
pid_t hostProcessOf(pid_t inner)
{
    DIR* proc = ::opendir("/proc");
    pid_t found = -1;
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        while (found < 0 && std::getline(status, line)) {
            // "NSpid:" then the process's number in each namespace, its own last.
            if (line.rfind("NSpid:", 0) != 0)
                continue;
            std::istringstream numbers(line.substr(6));
            std::vector<pid_t> ids;
            for (pid_t id = 0; numbers >> id;)
                ids.push_back(id);
            if (ids.size() >= 2 && ids.back() == inner)
                found = ids.front();
        }
        if (found >= 0)
            break;
    }
    if (proc)
        ::closedir(proc);
    return found;
}

} // namespace

// A render in another PID namespace on the machine (a container that
// shares the output's folder) holds its temporary file against a render
// outside, though its process number names no process there; it ends with
// the new WAV file in place. Before, the outside render took the running
// render's file for a killed render's and removed it, and the render in
// the container failed at its very end ("could not be written: No such
// file or directory", status 10).
TEST(RenderLeftovers, ARunningRenderInAnotherPidNamespaceKeepsItsTemporaryFile)
{
    // The render there is given its process number through ns_last_pid.
    if (::geteuid() != 0
        || std::system("/usr/bin/unshare --pid --fork --mount-proc sh -c 'echo 500 > /proc/sys/kernel/ns_last_pid'"
                       " >/dev/null 2>&1")
               != 0)
        GTEST_SKIP() << "no PID namespace whose next process number is chosen can be made here (unshare --pid and"
                        " ns_last_pid need the superuser's rights)";
    TempDir dir;
    writeLeftoverSongs(dir);
    const std::string out = dir.file("out.wav");
    writeFileBytes(out, kStood);
    // The render in the namespace gets a number that names no process here.
    const pid_t inner = endedProcessId();
    ASSERT_GT(inner, 1);
    std::vector<std::string> command = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                        "/bin/sh", "-c",
                                        "echo " + std::to_string(inner - 1)
                                            + " > /proc/sys/kernel/ns_last_pid; \"$0\" \"$@\" & wait $!"};
    for (const std::string& part : renderCommand(leftoverRenderArgs(dir, "minute.mid", out)))
        command.push_back(part);
    Job container(command, dir.file("container.txt"));
    const std::string innerName = "/.out.wav" + std::string(platform::kTemporaryMark) + std::to_string(inner) + "-";
    // Paused as soon as its file is there, with the song before it.
    const auto made = [&] {
        for (const std::string& path : temporaryFiles(dir.path()))
            if (contains(path, innerName))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(made, 120.0)) << readFileBytes(dir.file("container.txt"));
    const pid_t host = hostProcessOf(inner);
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    ASSERT_TRUE(::kill(inner, 0) != 0 && errno == ESRCH) << "the number names a process here too";

    const RenderRun outside = runRender(leftoverRenderArgs(dir, "brief.mid", out), dir);
    EXPECT_EQ(outside.status, 0) << outside.err;
    ::kill(host, SIGCONT);
    const int status = container.wait(300.0);
    const std::string said = readFileBytes(dir.file("container.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
    EXPECT_FALSE(contains(said, "could not be written")) << said;
    int rate = 0;
    EXPECT_NEAR(double(leftChannel(out, rate).size()) / kRate, 60.0, 0.1) << "the container's render is in place";
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

// What the render of one output finds beside it under the names of its
// temporary files, of processes that have ended, stays where a killed
// render of that very output did not leave it as a plain file of the
// user's own: a folder with what it holds, a name of a hard link, another
// user's file, and the leftover of another output whose long name starts
// with the same 96 bytes. Before, all of them went.
TEST(RenderLeftovers, ARenderRemovesOnlyItsOwnOutputsLeftovers)
{
    TempDir dir;
    writeLeftoverSongs(dir);
    const pid_t gone = endedProcessId();
    ASSERT_GT(gone, 0);
    const std::string output(120, 'o');
    const std::string alike = output.substr(0, 96) + " (take 2).wav";
    // The names as temporaryPathFor gives them, of the ended process.
    const auto named = [&](const std::string& name, int count) {
        const std::string path = platform::temporaryPathFor(dir.file(name));
        std::string base = path.substr(path.find_last_of('/') + 1);
        base.resize(base.rfind(platform::kTemporaryMark));
        return dir.file(base + platform::kTemporaryMark + std::to_string(gone) + "-" + std::to_string(count) + "-1f");
    };
    writeFileBytes(dir.file("kept.wav"), "kept");
    const std::string killed = named(output, 0);
    const std::string folder = named(output, 1);
    const std::string hardLink = named(output, 2);
    const std::string foreign = named(output, 3);
    const std::string other = named(alike, 4);
    writeFileBytes(killed, "killed");
    std::filesystem::create_directory(folder);
    writeFileBytes(folder + "/inside.wav", "inside");
    ASSERT_EQ(::link(dir.file("kept.wav").c_str(), hardLink.c_str()), 0);
    writeFileBytes(other, "other");
    const bool superuser = ::geteuid() == 0;
    if (superuser) {
        writeFileBytes(foreign, "foreign");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    const RenderRun run = runRender(leftoverRenderArgs(dir, "brief.mid", dir.file(output)), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(exists(killed)) << "the killed render's own file";
    EXPECT_EQ(readFileBytes(folder + "/inside.wav"), "inside");
    EXPECT_EQ(readFileBytes(hardLink), "kept");
    EXPECT_EQ(readFileBytes(other), "other");
    if (superuser) {
        EXPECT_EQ(readFileBytes(foreign), "foreign");
    }
}

// The file a render replaces keeps its access control list and its user's
// extended attributes: the user it names may still write it, its group
// gains nothing. Before, it became a plain 664 file: the group could write
// it, the named user had lost it, and the attributes were gone.
TEST(RenderLeftovers, TheReplacedOutputKeepsItsAccessControlListAndAttributes)
{
    TempDir dir;
    if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl and getfacl (Debian's package acl) are not installed";
    writeLeftoverSongs(dir);
    const std::string out = dir.file("out.wav");
    writeFileBytes(out, kStood);
    if (std::system(("setfacl -m u::rw-,g::r--,m::rw-,u:65534:rw-,o::--- '" + out + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no access control lists";
    const bool attributes = ::setxattr(out.c_str(), "user.xdg.comment", "a take", 6, 0) == 0;
    const auto acl = [&] {
        std::system(("getfacl --omit-header --numeric '" + out + "' > '" + dir.file("acl.txt") + "' 2>/dev/null").c_str());
        return readFileBytes(dir.file("acl.txt"));
    };
    const std::string before = acl();

    const RenderRun run = runRender(leftoverRenderArgs(dir, "brief.mid", out), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(readFileBytes(out), kStood);
    EXPECT_EQ(acl(), before);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(out.c_str(), "user.xdg.comment", value, sizeof value), 6);
        EXPECT_STREQ(value, "a take");
    }
}

// A sync that signals cut short again and again fails the render with the
// interruption as its cause (status 10), and leaves what stood at the
// output as it was. Before, the sync was made again and again: here a
// million times, after which it went through and the render said it wrote
// the file.
TEST(RenderLeftovers, ASyncInterruptedWithoutEndFailsTheRenderAndLeavesTheOutput)
{
    TempDir dir;
    writeLeftoverSongs(dir);
    const std::string out = dir.file("out.wav");
    writeFileBytes(out, kStood);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    // The sanitizer's runtime is not the first library then.
    ::setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
    ::setenv("LD_PRELOAD", GW_INTERRUPTED_SYNC, 1);
    const RenderRun run = runRender(leftoverRenderArgs(dir, "brief.mid", out), dir, 120.0);
    ::unsetenv("LD_PRELOAD");
    if (asan)
        ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(run.status, 10) << run.err;
    EXPECT_TRUE(contains(run.err, "gwRender: " + out + " could not be written: Interrupted system call")) << run.err;
    EXPECT_TRUE(readFileBytes(out) == kStood) << "what stood at the output is changed";
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}
