// gwRender's output as a user finds it after the render: what a failed or
// stopped render leaves where it wrote (what stood there, byte for byte,
// and no file of its own), pipes, sockets and devices written as streams,
// files the process may not replace written in place, links, another
// user's file, and the signals that stop a render.

#include "RenderRun.h"

#include "WavStreamWriter.h"

#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/ProgramRun.h"
#include "support/SoxTool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rendertest;

namespace {

const std::string kOld(65536, 'o');
constexpr uid_t kNobody = 65534;

// The tone bank and songs of one held note: short.mid (1 s), twenty.mid
// (20 s, more than a pipe or a small limit holds) and long.mid (10 minutes,
// long enough to pause a render while it runs).
void writeSongs(const TempDir& dir)
{
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const struct {
        const char* name;
        double seconds;
    } songs[] = {{"short.mid", 1.0}, {"twenty.mid", 20.0}, {"long.mid", 600.0}};
    for (const auto& song : songs) {
        std::vector<MidiTestEvent> events;
        addNote(events, 1, 0.0, song.seconds);
        writeMidi(dir.file(song.name), midiFile(events));
    }
}

std::vector<std::string> renderArgs(const TempDir& dir, const std::string& song, const std::string& out)
{
    return {"--tail", "0", dir.file("tones.sf2"), dir.file(song), out};
}

bool says(const std::string& err, const std::string& text)
{
    return err.find(text) != std::string::npos;
}

// Each temporary file left in the folders, as " | NAME is left".
std::string leftIn(const std::vector<std::string>& folders)
{
    std::string left;
    for (const std::string& folder : folders)
        for (const std::string& path : temporaryFiles(folder))
            left += " | " + path + " is left";
    return left;
}

// Lowers the largest file this process and its children may write to
// bytes, the signal the limit sends left as it comes (gwRender ignores it).
bool limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace

// Where a render fails (its final sync answers EIO, its folder has no inode
// left for the temporary file, a file size limit stops a file that /dev/
// leads to, or one behind a dangling link), what stood at the output stays
// byte for byte, nothing of the render's is left, and the cause is told
// with status 10; a temporary file that cannot be made fails the render
// before it starts. Before, the first three removed or emptied the file
// that stood there, and the last left half a file at the link's end.
TEST(RenderOutput, AFailedRenderLeavesWhatStoodAtTheOutputByteForByte)
{
    TempDir dir;
    writeSongs(dir);
    std::filesystem::create_directories(dir.file("small"));
    std::filesystem::create_directories(dir.file("made"));
    std::filesystem::create_symlink("made/out.wav", dir.file("link.wav"));
    const std::string shm = "/dev/shm/gw-render-test-" + std::to_string(::getpid()) + ".wav";
    enum class Trouble { FailingSync, NoInode, SizeLimit };
    const std::string tooLarge = " could not be written: File too large (the render stopped at 0:00.";
    const struct {
        const char* what;
        Trouble trouble;
        std::string out;
        std::string file; // what stands there (at the link's end): empty for nothing
        std::string said;
    } cases[] = {
        {"a sync that fails", Trouble::FailingSync, dir.file("out.wav"), dir.file("out.wav"),
         " could not be written: Input/output error (the render stopped at 0:01.0)\n"},
        {"no inode for the temporary file", Trouble::NoInode, dir.file("small/out.wav"), dir.file("small/out.wav"),
         " cannot be written: No space left on device\n"},
        {"a file that /dev/.. leads to", Trouble::SizeLimit, "/dev/.." + dir.file("out.wav"), dir.file("out.wav"),
         tooLarge},
        {"a file in /dev/shm", Trouble::SizeLimit, shm, shm, tooLarge},
        {"a dangling link", Trouble::SizeLimit, dir.file("link.wav"), "", tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.out == shm && !std::filesystem::is_directory("/dev/shm"))
            continue;
        const std::optional<std::string> said = textFromChild([&]() -> std::string {
            if (c.trouble == Trouble::NoInode && !mountPrivateFileSystem(dir.file("small"), 1 << 20, false, 2))
                return "skip";
            if (!c.file.empty())
                writeFileBytes(c.file, kOld);
            if (c.trouble == Trouble::FailingSync) {
                const char* asan = std::getenv("ASAN_OPTIONS");
                // The sanitizer's runtime is not the first library then.
                ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
                ::setenv("LD_PRELOAD", GW_FAILING_SYNC, 1);
            }
            if (c.trouble == Trouble::SizeLimit && !limitFileSize(256 * 1024))
                return "skip";
            const bool longSong = c.trouble == Trouble::SizeLimit;
            const RenderRun run = runRender(renderArgs(dir, longSong ? "twenty.mid" : "short.mid", c.out), dir);
            std::string left;
            if (!c.file.empty() && readFileBytes(c.file) != kOld)
                left += " | the file is changed";
            if (c.file.empty() && exists(dir.file("made/out.wav")))
                left += " | a file is made";
            if (!std::filesystem::is_symlink(dir.file("link.wav")))
                left += " | the link is gone";
            const std::filesystem::path file = c.file.empty() ? dir.file("made/out.wav") : c.file;
            if (temporaryBytes(file.parent_path(), file.filename()) >= 0)
                left += " | a temporary file is left";
            return std::to_string(run.status) + " " + run.err + left + leftIn({dir.path()});
        });
        std::filesystem::remove(shm);
        if (said == "skip") {
            std::printf("%s cannot be made here\n", c.what);
            continue;
        }
        ASSERT_TRUE(said.has_value());
        EXPECT_EQ(said->rfind("10 ", 0), 0u) << *said;
        EXPECT_TRUE(says(*said, "gwRender: " + c.out + c.said)) << *said;
        EXPECT_EQ(said->find(" | "), std::string::npos) << *said;
    }
}

namespace {

// The render of short.mid into ref.wav; its bytes.
std::string referenceRender(const TempDir& dir)
{
    const RenderRun run = runRender(renderArgs(dir, "short.mid", dir.file("ref.wav")), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return readFileBytes(dir.file("ref.wav"));
}

// bash running script with gwRender, the tone bank, short.mid and the
// folder as $0 to $3; what it prints.
std::string runScript(const TempDir& dir, const std::string& script, const std::string& song = "short.mid")
{
    const ProgramRun run = runProgram({"/bin/bash", "-c", script, GW_RENDER, dir.file("tones.sf2"), dir.file(song),
                                       dir.path()},
                                      dir.file("printed.txt"), dir.file("bash.txt"), 300.0);
    return readFileBytes(dir.file("printed.txt")) + (run.status == 0 ? "" : " (bash ended " + std::to_string(run.status) + ")");
}

} // namespace

namespace {

// What gwRender writes to the terminal whose other end is master while it
// renders with arguments, read as it comes; "(status N)" added for a render
// that did not end with 0.
std::string readWhileItRuns(const std::vector<std::string>& arguments, const TempDir& dir, RawTerminal& terminal)
{
    Job job(renderCommand(arguments), dir.file("err.txt"));
    int status = -1;
    std::string got = terminal.readWhileItRuns(job, status);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        got += " (status " + std::to_string(status) + ": " + readFileBytes(dir.file("err.txt")) + ")";
    return got;
}

} // namespace

// A pipe, a socket, a device and /dev/stdout, whatever it leads to, are
// outputs. Where the output cannot seek, the header's sizes say "to the
// end of the file": sox reads every frame of a render through a pipe, as
// the same render written to a file holds it. /dev/stdout led to a file
// gets that file whole, its sizes completed, a terminal gets the stream,
// and a device stays a device. Before, every pipe ended with "Illegal seek"
// and a header of no frame.
TEST(RenderOutput, APipeASocketAndADeviceGetTheWholeRender)
{
    TempDir dir;
    writeSongs(dir);
    const std::string reference = referenceRender(dir);
    ASSERT_GE(reference.size(), WavStreamWriter::kHeaderBytes + 44100 * 8);
    const std::string frames = reference.substr(WavStreamWriter::kHeaderBytes);
    // The reference's header with the sizes of a stream.
    std::string streamHeader = reference.substr(0, WavStreamWriter::kHeaderBytes);
    for (const size_t at : {4, 46, 54})
        streamHeader.replace(at, 4, "\xff\xff\xff\xff");

    if (soxAvailable()) {
        // sox's samples of the file, which its own steps round as they round the stream's.
        ASSERT_TRUE(runSox("'" + dir.file("ref.wav") + "' -t f32 '" + dir.file("ref.f32") + "'"));
        const std::string soxFrames = readFileBytes(dir.file("ref.f32"));
        ASSERT_EQ(soxFrames.size(), frames.size());
        const struct {
            const char* what;
            std::string script;
        } piped[] = {
            {"/dev/stdout into a pipe",
             R"("$0" --tail 0 "$1" "$2" /dev/stdout 2>"$3/err.txt" | sox -t wav - -t f32 "$3/got.f32"; )"
             R"(echo "${PIPESTATUS[0]} ${PIPESTATUS[1]}")"},
            {"a named pipe", R"(mkfifo "$3/fifo.wav"; sox -t wav "$3/fifo.wav" -t f32 "$3/got.f32" & )"
                             R"("$0" --tail 0 "$1" "$2" "$3/fifo.wav" 2>"$3/err.txt"; s=$?; wait $!; echo "$s $?")"},
        };
        for (const auto& p : piped) {
            SCOPED_TRACE(p.what);
            std::filesystem::remove(dir.file("got.f32"));
            std::filesystem::remove(dir.file("fifo.wav"));
            EXPECT_EQ(runScript(dir, p.script), "0 0\n") << readFileBytes(dir.file("err.txt"));
            const std::string got = readFileBytes(dir.file("got.f32"));
            EXPECT_EQ(got.size() / 8, frames.size() / 8) << "frames";
            EXPECT_TRUE(got == soxFrames) << "the frames differ from those of the file";
        }
    } else {
        std::printf("sox is not installed: the pipes are not read\n");
    }

    {
        SCOPED_TRACE("/dev/stdout on a socket");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::string got;
        {
            Job job(renderCommand(renderArgs(dir, "short.mid", "/dev/stdout")), dir.file("err.txt"), ends[1]);
            ::close(ends[1]);
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
                got.append(buffer, static_cast<size_t>(n));
            const int status = job.wait(120.0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFileBytes(dir.file("err.txt"));
        }
        ::close(ends[0]);
        EXPECT_EQ(got.size(), reference.size());
        EXPECT_TRUE(got == streamHeader + frames) << "not the stream of the file's frames";
    }
    {
        SCOPED_TRACE("/dev/stdout led to a file");
        const RenderRun run = runRender(renderArgs(dir, "short.mid", "/dev/stdout"), dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == reference) << "not the file as it is written by its name";
    }
    {
        // A terminal of the test's own stands for a device: a render that
        // took it for a file could harm nothing of the machine's.
        SCOPED_TRACE("a terminal");
        RawTerminal terminal;
        ASSERT_TRUE(terminal.isOpen());
        const std::string got = readWhileItRuns(renderArgs(dir, "short.mid", terminal.path()), dir, terminal);
        struct stat st;
        EXPECT_TRUE(::stat(terminal.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            << terminal.path() << " is no longer a device";
        EXPECT_EQ(got.size(), reference.size());
        EXPECT_TRUE(got == streamHeader + frames) << "not the stream of the file's frames";
        const std::string err = readFileBytes(dir.file("err.txt"));
        EXPECT_FALSE(says(err, "written in place")) << "taken for a file: " << err;
    }
    {
        // A twin of /dev/null in the test's own folder, which takes new
        // files: a render that replaced a device as a file would replace it.
        SCOPED_TRACE("a device in a folder that takes new files");
        const std::string device = dir.file("null");
        const int opened = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                               ? ::open(device.c_str(), O_WRONLY | O_CLOEXEC)
                               : -1;
        if (opened < 0) {
            std::printf("no device can be made and opened here\n");
        } else {
            ::close(opened);
            const RenderRun run = runRender(renderArgs(dir, "short.mid", device), dir);
            EXPECT_EQ(run.status, 0) << run.err;
            struct stat st;
            EXPECT_TRUE(::lstat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "no longer a device";
        }
        std::filesystem::remove(device);
    }
    EXPECT_EQ(leftIn({dir.path()}), "");
}

// A reader that leaves the pipe early fails the render's next write, which
// is told with its cause and status 10; before, the render died of SIGPIPE
// without a word.
TEST(RenderOutput, AReaderThatLeavesThePipeEarlyIsToldAsAFailedWrite)
{
    TempDir dir;
    writeSongs(dir);
    EXPECT_EQ(runScript(dir,
                        R"("$0" --tail 0 "$1" "$2" /dev/stdout 2>"$3/err.txt" | head -c 100 > /dev/null; )"
                        R"(echo "${PIPESTATUS[0]}")",
                        "twenty.mid"),
              "10\n");
    const std::string err = readFileBytes(dir.file("err.txt"));
    EXPECT_TRUE(says(err, "gwRender: /dev/stdout could not be written: Broken pipe (the render stopped at 0:")) << err;
}

namespace {

// A render of long.mid into out.wav, where kOld stood, paused (SIGSTOP)
// while it renders: its temporary file holds frames.
std::unique_ptr<Job> pausedRender(const TempDir& dir, const std::vector<int>& ignored = {})
{
    writeFileBytes(dir.file("out.wav"), kOld);
    auto job = std::make_unique<Job>(renderCommand(renderArgs(dir, "long.mid", dir.file("out.wav"))),
                                     dir.file("err.txt"), -1, ignored);
    const auto rendering = [&dir] {
        return temporaryBytes(dir.path(), "out.wav") > static_cast<long long>(WavStreamWriter::kHeaderBytes);
    };
    EXPECT_TRUE(waitUntil(rendering, 120.0)) << "no frame rendered";
    ::kill(job->pid(), SIGSTOP);
    EXPECT_GT(temporaryBytes(dir.path(), "out.wav"), 0) << "the render ended before it was paused";
    return job;
}

// What a stopped render left, other than it found it: " | ..." for each.
std::string stoppedLeft(const TempDir& dir)
{
    std::string left = leftIn({dir.path()});
    if (readFileBytes(dir.file("out.wav")) != kOld)
        left += " | out.wav is changed";
    return left;
}

} // namespace

// Ctrl-C, SIGTERM and SIGHUP stop a render: its temporary file goes, it
// says by which signal it stopped, where in the song, that nothing is
// written and what stood at the output stays, and it ends by that signal
// (the shell's 130, 143, 129). A second signal while it stops ends it at
// once, its temporary file gone too. Before, each signal left the
// temporary file beside the output for ever, without a word.
TEST(RenderOutput, ASignalStopsTheRenderAndLeavesNothingOfIt)
{
    TempDir dir;
    writeSongs(dir);
    const std::string kept = ": nothing is written, and what stood at " + dir.file("out.wav") + " stays as it was\n";
    const struct {
        const char* what;
        std::vector<int> sent;
        const char* said; // before the signal's name
    } cases[] = {
        {"Ctrl-C", {SIGINT}, "gwRender: stopped by "},
        {"SIGTERM", {SIGTERM}, "gwRender: stopped by "},
        {"a hang-up", {SIGHUP}, "gwRender: stopped by "},
        {"a second signal", {SIGINT, SIGTERM}, "gwRender: stopped at once by a second signal, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Job> job = pausedRender(dir);
        for (const int signal : c.sent)
            ::kill(job->pid(), signal);
        ::kill(job->pid(), SIGCONT);
        const int status = job->wait(120.0);
        const std::string err = readFileBytes(dir.file("err.txt"));
        ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << err;
        const int signal = WTERMSIG(status);
        EXPECT_TRUE(std::find(c.sent.begin(), c.sent.end(), signal) != c.sent.end()) << signal;
        const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_TRUE(says(err, c.said + name)) << err;
        if (c.sent.size() == 1) {
            EXPECT_TRUE(says(err, c.said + name + " at ")) << err;
            EXPECT_TRUE(says(err, " of the song" + kept)) << err;
        } else {
            EXPECT_TRUE(says(err, c.said + name + kept)) << err;
        }
        EXPECT_EQ(stoppedLeft(dir), "");
    }
}

// Ctrl-C in a shell loop of renders ends the loop: the render ends by the
// signal, as the shell expects of a program it stopped (a render that
// exited with a status of its own would have had the loop go on to the
// next), and leaves nothing of its own.
TEST(RenderOutput, CtrlCInAShellLoopOfRendersEndsTheLoop)
{
    TempDir dir;
    writeSongs(dir);
    const int printed = ::open(dir.file("printed.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Job shell({"/bin/bash", "-c",
               R"(for n in 1 2; do "$0" --tail 0 "$1" "$2" "$3/out$n.wav"; done; echo "the loop went on")", GW_RENDER,
               dir.file("tones.sf2"), dir.file("long.mid"), dir.path()},
              dir.file("err.txt"), printed);
    ::close(printed);
    const auto rendering = [&dir] {
        return temporaryBytes(dir.path(), "out1.wav") > static_cast<long long>(WavStreamWriter::kHeaderBytes);
    };
    ASSERT_TRUE(waitUntil(rendering, 120.0)) << "no frame rendered";
    // As a terminal sends it: to every process of the job.
    shell.signalGroup(SIGSTOP);
    shell.signalGroup(SIGINT);
    shell.signalGroup(SIGCONT);
    const int status = shell.wait(120.0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(readFileBytes(dir.file("printed.txt")), "");
    const std::string err = readFileBytes(dir.file("err.txt"));
    EXPECT_TRUE(says(err, "gwRender: stopped by SIGINT at 0:")) << err;
    EXPECT_TRUE(says(err, " of the song: nothing is written, and no file is made at " + dir.file("out1.wav") + "\n"))
        << err;
    EXPECT_FALSE(exists(dir.file("out1.wav")));
    EXPECT_FALSE(exists(dir.file("out2.wav")));
    EXPECT_EQ(leftIn({dir.path()}), "");
}

// A signal the render was started with ignored (nohup, a background job of
// a script) stays ignored: SIGTERM after it is the first to stop the render.
TEST(RenderOutput, ASignalIgnoredFromTheStartStaysIgnored)
{
    TempDir dir;
    writeSongs(dir);
    const std::unique_ptr<Job> job = pausedRender(dir, {SIGHUP, SIGINT});
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGCONT})
        ::kill(job->pid(), signal);
    const int status = job->wait(120.0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string err = readFileBytes(dir.file("err.txt"));
    EXPECT_TRUE(says(err, "gwRender: stopped by SIGTERM at ")) << err;
    EXPECT_EQ(stoppedLeft(dir), "");
}

// A signal while the bank loads, before a frame is rendered, ends the
// render at once (a General MIDI bank's 16 presets take a while), removes
// the temporary file made for the output and says so.
TEST(RenderOutput, ASignalWhileTheBankLoadsEndsTheRenderAtOnce)
{
    const char* bank = exists(kFluidR3) ? kFluidR3 : exists(kTimGm) ? kTimGm : nullptr;
    if (!bank)
        GTEST_SKIP() << "no General MIDI bank here";
    TempDir dir;
    std::vector<MidiTestEvent> events;
    for (int channel = 1; channel <= 16; ++channel) {
        addMessage(events, 0.0, 0xC0, channel, channel * 7);
        addNote(events, channel, 0.0, 60.0);
    }
    writeMidi(dir.file("many.mid"), midiFile(events));
    const std::string out = dir.file("out.wav");
    std::string err;
    // A render that loaded before the signal came is asked again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        writeFileBytes(out, kOld);
        Job job(renderCommand({"--tail", "0", bank, dir.file("many.mid"), out}), dir.file("err.txt"));
        ASSERT_TRUE(waitUntil([&] { return temporaryBytes(dir.path(), "out.wav") >= 0; }, 120.0));
        ::kill(job.pid(), SIGSTOP);
        ::kill(job.pid(), SIGTERM);
        ::kill(job.pid(), SIGCONT);
        const int status = job.wait(120.0);
        err = readFileBytes(dir.file("err.txt"));
        if (says(err, " of the song: "))
            continue;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        break;
    }
    EXPECT_TRUE(says(err, "gwRender: stopped by SIGTERM before the render: nothing is written, and what stood at " + out
                              + " stays as it was\n"))
        << err;
    EXPECT_EQ(readFileBytes(out), kOld);
    EXPECT_EQ(leftIn({dir.path()}), "");
}

// A render killed (SIGKILL) leaves its temporary file; the next render of
// that output removes it, and nothing of another output or of a render that
// still runs. Before, nothing removed it.
TEST(RenderOutput, AKilledRendersTemporaryFileGoesWithTheNextRenderOfItsOutput)
{
    TempDir dir;
    writeSongs(dir);
    const std::unique_ptr<Job> job = pausedRender(dir);
    const pid_t killed = job->pid();
    ::kill(killed, SIGKILL);
    ASSERT_NE(job->wait(120.0), -1);
    ASSERT_EQ(temporaryFiles(dir.path()).size(), 1u);
    const std::string mark = platform::kTemporaryMark;
    const std::string otherOutput = dir.file(".other.wav" + mark + std::to_string(killed) + "-0-1f");
    const std::string running = dir.file(".out.wav" + mark + std::to_string(::getpid()) + "-0-1f");
    writeFileBytes(otherOutput, "x");
    writeFileBytes(running, "x");
    const RenderRun run = runRender(renderArgs(dir, "short.mid", dir.file("out.wav")), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> left = temporaryFiles(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{otherOutput, running}));
}

// The superuser's render over another user's file leaves it that user's,
// without its set-user-ID and set-group-ID bits; before, nobody's 6755
// file became -rwsr-sr-x root root.
TEST(RenderOutput, TheSuperusersRenderOverAnotherUsersFileKeepsItTheirsWithoutSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users are made by the superuser";
    TempDir dir;
    writeSongs(dir);
    const std::string out = dir.file("out.wav");
    writeFileBytes(out, kOld);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(out.c_str(), 06755), 0);
    const RenderRun run = runRender(renderArgs(dir, "short.mid", out), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    int rate = 0;
    EXPECT_FALSE(leftChannel(out, rate).empty());
}

// An existing file the process may not replace by another (its folder takes
// no new file, or a sticky folder keeps another user's file) is written in
// place, and the render says so before it starts: a longer file is cut to
// the render, and a write that fails there leaves the file cut, never
// removed, a WAV file of the frames it holds. Before, the sticky folder's
// file was rendered whole and then refused ("Operation not permitted"), a
// failed write in place removed the file, and then left its header saying
// it held no frame.
TEST(RenderOutput, AFileThatMayNotBeReplacedIsWrittenInPlaceAndNeverRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users are made by the superuser";
    TempDir dir;
    writeSongs(dir);
    ::chmod(dir.path().c_str(), 0755);
    // What the render prints goes where it may write as nobody.
    for (const char* caught : {"stdout.txt", "stderr.txt"}) {
        writeFileBytes(dir.file(caught), "");
        ::chmod(dir.file(caught).c_str(), 0666);
    }
    constexpr uid_t kDaemon = 1, kBin = 2;
    // Longer than the render of short.mid.
    const std::string longOld(1 << 20, 'o');
    const std::string sticky = " is written in place: its sticky folder keeps another user's file from being replaced, "
                               "so a render that fails or is stopped leaves it cut\n";
    const std::string closed = " is written in place: its folder takes no new file (Permission denied), so a render "
                               "that fails or is stopped leaves it cut\n";
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        bool file;
        rlim_t limit; // 0: none
        int status;
        std::string said;
        const char* stays; // what the file holds after: "whole", "cut", "nothing"
    } cases[] = {
        {"a third user's sticky folder", 01777, kDaemon, true, 0, 0, sticky, "whole"},
        {"a folder that takes no new file", 0755, 0, true, 0, 0, closed, "whole"},
        {"the same under a file size limit", 0755, 0, true, 256 * 1024, 10,
         " could not be written: File too large (the render stopped at 0:00.", "cut"},
        {"no file in such a folder", 0755, 0, false, 0, 10, " cannot be written: Permission denied\n", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("folder");
        const std::string out = folder + "/out.wav";
        std::filesystem::create_directory(folder);
        if (c.file) {
            writeFileBytes(out, longOld);
            ASSERT_EQ(::chown(out.c_str(), kBin, kBin), 0);
            ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::optional<std::string> said = textFromChild([&]() -> std::string {
            if (!dropSuperuserRights() || (c.limit > 0 && !limitFileSize(c.limit)))
                return "skip";
            const RenderRun run = runRender(renderArgs(dir, c.limit > 0 ? "twenty.mid" : "short.mid", out), dir);
            return std::to_string(run.status) + " " + run.err;
        });
        ASSERT_TRUE(said.has_value());
        if (*said == "skip")
            continue;
        EXPECT_EQ(said->rfind(std::to_string(c.status) + " ", 0), 0u) << *said;
        EXPECT_TRUE(says(*said, "gwRender: " + out + c.said)) << *said;
        int rate = 0;
        const size_t frames = exists(out) ? leftChannel(out, rate).size() : 0;
        const std::string stays = !exists(out)                         ? "nothing"
                                  : frames == 44100                    ? "whole"
                                  : frames > 0                         ? "cut"
                                  : readFileBytes(out).rfind("RIFF", 0) == 0 ? "a WAV file of no frame"
                                                                         : "the old file or its start";
        EXPECT_EQ(stays, c.stays);
        EXPECT_EQ(leftIn({folder}), "");
        std::filesystem::remove_all(folder);
    }
}

// The move into place that fails (a folder put at the output while the
// render ran) is told with its cause and status 10, and nothing is left; a
// render that took no notice ended 0 and left no file.
TEST(RenderOutput, AFailedMoveIntoPlaceIsTold)
{
    TempDir dir;
    writeSongs(dir);
    const std::unique_ptr<Job> job = pausedRender(dir);
    std::filesystem::remove(dir.file("out.wav"));
    std::filesystem::create_directory(dir.file("out.wav"));
    ::kill(job->pid(), SIGCONT);
    const int status = job->wait(300.0);
    const std::string err = readFileBytes(dir.file("err.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status << " " << err;
    EXPECT_TRUE(says(err, "gwRender: " + dir.file("out.wav") + " could not be written: Is a directory (the render "
                                                                "stopped at 10:00.0)\n"))
        << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out.wav")));
    EXPECT_EQ(leftIn({dir.path()}), "");
}

// A dangling link at the output stays, and the file is made at its end
// through a temporary file beside it: a relative target read from the
// link's own folder (not the current one), a chain of links. A link into a
// folder that does not exist is refused before the render.
TEST(RenderOutput, ADanglingLinkStaysAndTheFileIsMadeAtItsEnd)
{
    TempDir dir;
    writeSongs(dir);
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    std::filesystem::create_symlink("../b/new.wav", dir.file("a/out.wav"));
    std::filesystem::create_symlink(dir.file("a/out.wav"), dir.file("chain.wav"));
    std::filesystem::create_symlink("../none/x.wav", dir.file("a/lost.wav"));
    const struct {
        const char* what;
        std::string out;
        int status;
        std::string said;
    } cases[] = {
        {"a relative link from another folder", dir.file("a/out.wav"), 0, ""},
        {"a chain of links", dir.file("chain.wav"), 0, ""},
        {"a link into no folder", dir.file("a/lost.wav"), 10,
         "gwRender: " + dir.file("a/lost.wav") + " cannot be written: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.file("b/new.wav"));
        const RenderRun run = runRender(renderArgs(dir, "short.mid", c.out), dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(says(run.err, c.said)) << run.err;
        int rate = 0;
        EXPECT_EQ(leftChannel(dir.file("b/new.wav"), rate).empty(), c.status != 0);
        for (const char* link : {"a/out.wav", "chain.wav", "a/lost.wav"})
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
        EXPECT_EQ(leftIn({dir.path(), dir.file("a"), dir.file("b")}), "");
    }
}

namespace {

// gwRender's environment with the held calls preloaded, to hold it at
// moment (tests/tools/render/preload/HeldCalls.cpp) with folder as theirs.
std::vector<std::pair<std::string, std::string>> heldAt(const std::string& moment, const std::string& folder)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer's runtime is not the first library then.
    return {{"LD_PRELOAD", GW_HELD_CALLS},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
            {"GW_HOLD_AT", moment},
            {"GW_HOLD_DIR", folder}};
}

const char* nameOf(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "another signal";
}

} // namespace

// A signal at any moment of a render's end stops it, the process ending by
// the signal (so that a shell loop of renders stops too), and what it says
// is what stands at the output: what stood there until the move into place,
// from the move on the whole render. A second signal ends it at once, its
// words chosen by which side of the move it came. Before, a signal from the
// move on was lost (status 0, nothing said), and a second one said that
// nothing was written while the render stood at the output.
TEST(RenderOutput, ASignalAtTheRendersEndSaysWhatStandsAtTheOutput)
{
    TempDir dir;
    writeSongs(dir);
    const std::string reference = referenceRender(dir);
    const std::string out = dir.file("out.wav");
    const std::string kept = ": nothing is written, and what stood at " + out + " stays as it was\n";
    const std::string written = " after " + out + " was written: it holds the whole render\n";
    const struct {
        const char* moment; // where the render is held (HeldCalls.cpp)
        std::vector<int> sent;
        std::string said; // after the signal's name
        bool rendered;    // the render stands at the output, else what stood there
    } cases[] = {
        {"file-sync", {SIGINT}, " at 0:01.0 of the song" + kept, false},
        {"file-sync", {SIGTERM, SIGHUP}, kept, false},
        {"rename", {SIGINT}, written, true},
        {"rename", {SIGTERM, SIGHUP}, kept, false},
        {"renamed", {SIGINT}, written, true},
        {"renamed", {SIGTERM, SIGHUP}, written, true},
        {"folder-sync", {SIGINT}, written, true},
        {"folder-sync", {SIGTERM, SIGHUP}, written, true},
        {"exit", {SIGINT}, written, true},
        {"exit", {SIGTERM, SIGHUP}, written, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.moment) + ", " + std::to_string(c.sent.size()) + " signals");
        writeFileBytes(out, kOld);
        const std::string hold = dir.file("hold");
        std::filesystem::remove_all(hold);
        std::filesystem::create_directory(hold);
        Job job(renderCommand(renderArgs(dir, "short.mid", out)), dir.file("err.txt"), -1, {}, heldAt(c.moment, hold));
        ASSERT_TRUE(waitUntil([&] { return exists(hold + "/held"); }, 120.0)) << readFileBytes(dir.file("err.txt"));
        for (const int signal : c.sent)
            ::kill(job.pid(), signal);
        writeFileBytes(hold + "/go", "");
        const int status = job.wait(120.0);
        const std::string err = readFileBytes(dir.file("err.txt"));
        ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << err;
        const int signal = WTERMSIG(status);
        EXPECT_TRUE(std::find(c.sent.begin(), c.sent.end(), signal) != c.sent.end()) << signal;
        // At the exit the first signal ends the process.
        const bool second = c.sent.size() > 1 && std::string(c.moment) != "exit";
        const std::string stopped = second ? "gwRender: stopped at once by a second signal, " : "gwRender: stopped by ";
        EXPECT_TRUE(says(err, stopped + nameOf(signal) + c.said)) << err;
        EXPECT_TRUE(readFileBytes(out) == (c.rendered ? reference : kOld))
            << (c.rendered ? "the render is not at the output" : "what stood at the output is changed");
        EXPECT_EQ(leftIn({dir.path(), hold}), "");
    }
}

namespace {

// A file of old's bytes, open to read and write, that goes by no name: a
// render into /dev/stdout led to it writes it in place.
int namelessFile(const TempDir& dir, const std::string& old)
{
    const std::string path = dir.file("nameless.wav");
    writeFileBytes(path, old);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::filesystem::remove(path);
    return fd;
}

long long fileBytes(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

// A file written in place (here one that goes by no name, which /dev/stdout
// leads to) is cut to the render as it opens, and a render that a signal or
// a failure stops there leaves it a WAV file of every whole frame it holds,
// as sox reads it too. Before, its header said that it held no frame, so
// that sox read nothing of it.
TEST(RenderOutput, AFileWrittenInPlaceHoldsAWavFileOfWhatWasRendered)
{
    TempDir dir;
    writeSongs(dir);
    const std::string reference = referenceRender(dir);
    const std::string inPlace = "gwRender: /dev/stdout is written in place: the file it leads to goes by no name of its "
                                "own, so a render that fails or is stopped leaves it cut\n";
    const std::string cut = ": /dev/stdout holds what was rendered up to there\n";
    const struct {
        const char* what;
        const char* song;
        std::vector<int> sent; // while the render runs
        rlim_t limit;          // 0: none
        int status;            // 128 and a signal: ended by it
        std::string said;      // to its end, or, where a signal ends it, up to its name
    } cases[] = {
        {"the whole render over a longer file", "short.mid", {}, 0, 0, ""},
        {"Ctrl-C", "long.mid", {SIGINT}, 0, 128 + SIGINT, "gwRender: stopped by SIGINT at 0:"},
        {"a second signal", "long.mid", {SIGINT, SIGTERM}, 0, 128 + SIGTERM,
         "gwRender: stopped at once by a second signal, SIG"},
        {"a file size limit", "twenty.mid", {}, 256 * 1024, 10,
         "gwRender: /dev/stdout could not be written: File too large (the render stopped at 0:00."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int file = namelessFile(dir, std::string(1 << 20, 'o'));
        ASSERT_GE(file, 0);
        const std::optional<std::string> ended = textFromChild([&]() -> std::string {
            if (c.limit > 0 && !limitFileSize(c.limit))
                return "skip";
            Job job(renderCommand(renderArgs(dir, c.song, "/dev/stdout")), dir.file("err.txt"), file);
            if (!c.sent.empty()) {
                // Paused once it has written frames, for the signals to come together.
                const auto rendering = [&] { return fileBytes(file) > (1 << 20); };
                if (!waitUntil(rendering, 120.0))
                    return "no frame rendered";
                ::kill(job.pid(), SIGSTOP);
                for (const int signal : c.sent)
                    ::kill(job.pid(), signal);
                ::kill(job.pid(), SIGCONT);
            }
            const int status = job.wait(120.0);
            return std::to_string(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
        });
        ASSERT_TRUE(ended.has_value());
        if (*ended == "skip") {
            std::printf("the file size limit cannot be lowered here\n");
            ::close(file);
            continue;
        }
        const std::string err = readFileBytes(dir.file("err.txt"));
        EXPECT_EQ(*ended, std::to_string(c.status)) << err;
        EXPECT_TRUE(says(err, inPlace)) << err;
        EXPECT_TRUE(says(err, c.said)) << err;
        if (!c.sent.empty()) {
            EXPECT_TRUE(says(err, cut)) << err;
        }
        const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file);
        if (c.status == 0) {
            EXPECT_TRUE(readFileBytes(path) == reference) << "not the render, " << fileBytes(file) << " bytes";
        } else {
            int rate = 0;
            const size_t frames = leftChannel(path, rate).size();
            EXPECT_GT(frames, 0u) << "no WAV file whose sizes are its length, " << fileBytes(file) << " bytes";
            if (soxAvailable()) {
                std::filesystem::remove(dir.file("cut.f32"));
                EXPECT_TRUE(runSox("'" + path + "' -t f32 '" + dir.file("cut.f32") + "'"));
                EXPECT_EQ(std::filesystem::file_size(dir.file("cut.f32")) / 8, frames) << "the frames sox reads";
            }
        }
        ::close(file);
    }
}

// A listening socket at the output cannot be opened as a file: the render
// says so before the bank loads, with status 10. Before, it failed after
// the load with "No such device or address", which named no cause.
TEST(RenderOutput, AListeningSocketAtTheOutputIsRefusedWithItsCause)
{
    TempDir dir;
    writeSongs(dir);
    const std::string socketPath = dir.file("out.wav");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const RenderRun run = runRender(renderArgs(dir, "short.mid", socketPath), dir);
    ::close(listening);
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.err, "gwRender: " + socketPath + " cannot be written: a socket cannot be opened as an output file\n");
    EXPECT_EQ(leftIn({dir.path()}), "");
}
