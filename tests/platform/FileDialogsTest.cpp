#include "platform/FileDialogs.h"
#include "platform/UiWake.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"
#include "support/OtherProgramWindow.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::FileDialogFilter;
using platform::FileDialogRequest;

template <size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

TEST(FileDialogsTest, FilterTextReadsAsPairs)
{
    const struct {
        std::string filter;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {bytes("\0\0"), {}},
        {"", {}},
        {bytes("WAV Files (*.wav)\0*.wav\0\0"), {{"WAV Files (*.wav)", "*.wav"}}},
        {bytes("A (*.a)\0*.a\0B (*.b;*.c)\0*.b;*.c\0\0"), {{"A (*.a)", "*.a"}, {"B (*.b;*.c)", "*.b;*.c"}}},
        // Not closed properly: read what is there, never past the end.
        {bytes("A\0*.a"), {{"A", "*.a"}}},
        {"A", {{"A", ""}}},
        {bytes("A\0*.a\0\0B\0*.b\0\0"), {{"A", "*.a"}}},
    };
    for (const auto& c : cases) {
        FileDialogRequest request;
        request.filter = c.filter;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const FileDialogFilter& f : request.filters())
            pairs.emplace_back(f.description, f.pattern);
        EXPECT_EQ(pairs, c.pairs) << c.filter.size() << " bytes";
    }
}

TEST(FileDialogsTest, DefaultProviderCancelsEverything)
{
    platform::FileDialogProvider& provider = platform::fileDialogProvider();
    EXPECT_FALSE(provider.showFileDialog(FileDialogRequest{}).chosen);
    EXPECT_FALSE(provider.showFolderDialog(platform::FolderDialogRequest{}).chosen);
}

TEST(FileDialogsTest, ScriptAnswersInOrderAndRecordsRequests)
{
    platform::ScriptedFileDialogs script;
    script.answerPath("/a/b.wav", 2);
    script.answerCancelled();
    script.answerPath("/a/folder");
    EXPECT_EQ(script.pendingAnswers(), 3u);

    FileDialogRequest request;
    request.title = "Open";
    const platform::FileDialogAnswer first = script.showFileDialog(request);
    EXPECT_TRUE(first.chosen);
    EXPECT_EQ(first.path, "/a/b.wav");
    EXPECT_EQ(first.filterIndex, 2);

    EXPECT_FALSE(script.showFileDialog(request).chosen);

    platform::FolderDialogRequest folder;
    folder.startFolder = "/a";
    const platform::FolderDialogAnswer third = script.showFolderDialog(folder);
    EXPECT_TRUE(third.chosen);
    EXPECT_EQ(third.path, "/a/folder");

    EXPECT_FALSE(script.showFolderDialog(folder).chosen) << "out of answers";
    ASSERT_EQ(script.fileRequests.size(), 2u);
    EXPECT_EQ(script.fileRequests[0].title, "Open");
    ASSERT_EQ(script.folderRequests.size(), 2u);
    EXPECT_EQ(script.folderRequests[0].startFolder, "/a");
}

TEST(FileDialogsTest, InstallingAndRestoringProviders)
{
    platform::FileDialogProvider* headless = &platform::fileDialogProvider();
    platform::ScriptedFileDialogs a;
    platform::ScriptedFileDialogs b;
    {
        platform::FileDialogProviderScope outer(a);
        EXPECT_EQ(&platform::fileDialogProvider(), &a);
        {
            platform::FileDialogProviderScope inner(b);
            EXPECT_EQ(&platform::fileDialogProvider(), &b);
        }
        EXPECT_EQ(&platform::fileDialogProvider(), &a);
        EXPECT_EQ(platform::setFileDialogProvider(nullptr), &a);
        EXPECT_EQ(&platform::fileDialogProvider(), headless);
        platform::setFileDialogProvider(&a);
    }
    EXPECT_EQ(&platform::fileDialogProvider(), headless);
}

} // namespace

using namespace platform;

namespace {

// A stand-in for zenity: records its arguments, prints an answer and ends
// with the given status.
std::string fakeChooser(const TempDir& dir, const std::string& answer, int status)
{
    const std::string path = dir.file("chooser.sh");
    std::ofstream script(path);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir.file("args.txt") << "'\n"
           << "printf '%s\\n' '" << answer << "'\nexit " << status << "\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

FileDialogRequest saveRequest()
{
    FileDialogRequest request;
    request.mode = FileDialogMode::Save;
    request.filter = bytes("Instruments (*.gwi)\0*.gwi\0WAV Files (*.wav)\0*.wav;*.wave\0\0");
    request.filterIndex = 2;
    request.initialFolder = "/home/me/Samples";
    request.fileName = "Kick";
    request.title = "Save Sample";
    request.defaultExtension = "wav";
    return request;
}

} // namespace

TEST(ZenityFileDialogsTest, ArgumentsCarryTitleModeStartAndFiltersWithTheChosenOneFirst)
{
    EXPECT_EQ(ZenityFileDialogs::fileArguments(saveRequest()),
              (std::vector<std::string>{"--file-selection", "--title=Save Sample", "--save", "--confirm-overwrite",
                                        "--filename=/home/me/Samples/Kick", "--file-filter=WAV Files (*.wav) | *.wav *.wave",
                                        "--file-filter=Instruments (*.gwi) | *.gwi"}));
    FolderDialogRequest folder;
    folder.startFolder = "/home/me";
    EXPECT_EQ(ZenityFileDialogs::folderArguments(folder),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=/home/me/"}));
}

TEST(ZenityFileDialogsTest, AnOwnedDialogIsAttachedToItsOwnersWindow)
{
    FileDialogRequest file = saveRequest();
    file.owner = reinterpret_cast<NativeWindow>(uintptr_t{0x2a00007});
    const std::vector<std::string> args = ZenityFileDialogs::fileArguments(file);
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.begin() + 4),
              (std::vector<std::string>{"--modal", "--attach=44040199"}));
    FolderDialogRequest folder;
    folder.owner = file.owner;
    EXPECT_EQ(ZenityFileDialogs::folderArguments(folder),
              (std::vector<std::string>{"--file-selection", "--directory", "--modal", "--attach=44040199"}));
}

// The program maps the window a request names (a child window, or none) to
// the top-level window the chooser is to stay above.
TEST(ZenityFileDialogsTest, TheOwnerIsTheWindowTheProgramResolvesItTo)
{
    const DialogOwnerResolver previous = setDialogOwnerResolver([](NativeWindow named) {
        return reinterpret_cast<NativeWindow>(named ? uintptr_t{0x2a00007} : uintptr_t{0x2a00009});
    });
    FileDialogRequest file = saveRequest();
    file.owner = reinterpret_cast<NativeWindow>(uintptr_t{0x2a0000c});
    const std::vector<std::string> owned = ZenityFileDialogs::fileArguments(file);
    EXPECT_NE(std::find(owned.begin(), owned.end(), "--attach=44040199"), owned.end());
    FolderDialogRequest folder;
    EXPECT_EQ(ZenityFileDialogs::folderArguments(folder),
              (std::vector<std::string>{"--file-selection", "--directory", "--modal", "--attach=44040201"}));
    setDialogOwnerResolver(previous);
}

TEST(ZenityFileDialogsTest, ChosenPathGetsTheDefaultExtensionAndItsFilter)
{
    TempDir dir;
    ZenityFileDialogs dialogs(fakeChooser(dir, "/home/me/Samples/Kick", 0));
    const FileDialogAnswer answer = dialogs.showFileDialog(saveRequest());
    EXPECT_TRUE(answer.chosen);
    EXPECT_EQ(answer.path, "/home/me/Samples/Kick.wav");
    EXPECT_EQ(answer.filterIndex, 2);
    EXPECT_EQ(readLines(dir.file("args.txt")), ZenityFileDialogs::fileArguments(saveRequest()));
    EXPECT_EQ(ZenityFileDialogs::filterIndexFor(saveRequest(), "/x/a.GWI"), 1);
    EXPECT_EQ(ZenityFileDialogs::filterIndexFor(saveRequest(), "/x/a.txt"), 0);
}

namespace {

// A stand-in for zenity that answers each run with the next of its answers
// (an empty one cancels) and notes each run's --filename argument.
std::string answeringChooser(const TempDir& dir, const std::vector<std::string>& answers)
{
    {
        std::ofstream list(dir.file("answers.txt"));
        for (const std::string& answer : answers)
            list << answer << "\n";
    }
    const std::string path = dir.file("answering.sh");
    std::ofstream script(path);
    script << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --filename=*) echo \"$a\" >> '" << dir.file("starts.txt")
           << "';; esac; done\n"
           << "answer=$(head -n 1 '" << dir.file("answers.txt") << "')\nsed -i 1d '" << dir.file("answers.txt") << "'\n"
           << "[ -n \"$answer\" ] || exit 1\necho \"$answer\"\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

// The chooser asks before it confirms a name that exists, but a name typed
// without the extension is another file's: the one that will be written,
// with the extension, is asked about after the chooser. No shows the
// chooser again at the name typed; a question nobody answers saves
// nothing; a name typed with the extension, or a new one, is not asked
// about again.
TEST(ZenityFileDialogsTest, ASaveOverAFileOnlyTheExtensionNamesAsksFirst)
{
    struct Case {
        const char* what;
        std::vector<std::string> chosen; // what each run of the chooser may answer, in the folder
        std::vector<std::string> replies;
        const char* path; // the answer, empty when cancelled
        size_t questions;
        size_t runs; // of the chooser
    };
    const Case cases[] = {
        {"Yes replaces", {"Kick"}, {"Yes"}, "Kick.wav", 1, 1},
        {"No, then cancelled", {"Kick", ""}, {"No"}, "", 1, 2},
        {"No, then a new name", {"Kick", "Snare"}, {"No"}, "Snare.wav", 1, 2},
        {"No, then the same name and Yes", {"Kick", "Kick"}, {"No", "Yes"}, "Kick.wav", 2, 2},
        {"nobody answers", {"Kick", "Kick"}, {}, "", 1, 1},
        {"the extension typed: the chooser asked", {"Kick.wav"}, {}, "Kick.wav", 0, 1},
        {"no such file", {"Hat"}, {}, "Hat.wav", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.file("Samples");
        mkdir(folder.c_str(), 0700);
        std::ofstream(folder + "/Kick.wav") << "kick";
        std::vector<std::string> chosen;
        for (const std::string& name : c.chosen)
            chosen.push_back(name.empty() ? name : folder + "/" + name);
        ZenityFileDialogs dialogs(answeringChooser(dir, chosen));
        ScriptedUserMessages messages(c.replies);
        FileDialogRequest request = saveRequest();
        request.initialFolder = folder;
        const FileDialogAnswer answer = dialogs.showFileDialog(request);
        EXPECT_EQ(answer.chosen, *c.path != 0);
        EXPECT_EQ(answer.path, *c.path ? folder + "/" + c.path : std::string());
        ASSERT_EQ(messages.shown().size(), c.questions);
        for (const UserMessage& question : messages.shown()) {
            EXPECT_EQ(question.text, std::string("Kick.wav") + ZenityFileDialogs::kReplaceQuestion);
            EXPECT_EQ(question.caption, "Save Sample");
            EXPECT_EQ(question.buttons, (std::vector<std::string>{"Yes", "No"}));
            EXPECT_EQ(question.defaultButton, 1) << "Return replaces a file";
        }
        // The first chooser starts at the proposed name, each after a No at
        // the name typed.
        EXPECT_EQ(readLines(dir.file("starts.txt")),
                  std::vector<std::string>(c.runs, "--filename=" + folder + "/Kick"));
        EXPECT_EQ(readLines(folder + "/Kick.wav"), std::vector<std::string>{"kick"});
    }
}

TEST(ZenityFileDialogsTest, CancelFailureAndAMissingProgramAnswerNothing)
{
    TempDir dir;
    ZenityFileDialogs cancelled(fakeChooser(dir, "", 1));
    EXPECT_FALSE(cancelled.showFileDialog(saveRequest()).chosen);
    EXPECT_FALSE(cancelled.showFolderDialog(FolderDialogRequest{}).chosen);
    ZenityFileDialogs missing(dir.file("no-such-chooser"));
    EXPECT_FALSE(missing.showFileDialog(saveRequest()).chosen);
    ZenityFileDialogs folder(fakeChooser(dir, "/home/me/Loops", 0));
    const FolderDialogAnswer answer = folder.showFolderDialog(FolderDialogRequest{});
    EXPECT_TRUE(answer.chosen);
    EXPECT_EQ(answer.path, "/home/me/Loops");
}

TEST(ZenityFileDialogsTest, WithoutAChooserTheUserIsToldWhy)
{
    ScriptedUserMessages messages;
    UnavailableFileDialogs dialogs;
    EXPECT_FALSE(dialogs.showFileDialog(saveRequest()).chosen);
    EXPECT_FALSE(dialogs.showFolderDialog(FolderDialogRequest{}).chosen);
    ASSERT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(messages.shown()[0].text, UnavailableFileDialogs::kMessage);
    EXPECT_TRUE(programOnPath("sh"));
    EXPECT_FALSE(programOnPath("gw-no-such-program"));
}

TEST(ZenityFileDialogsTest, TheProgramIsServedWhileTheChooserIsOpen)
{
    TempDir dir;
    const std::string path = dir.file("slow.sh");
    {
        std::ofstream script(path);
        script << "#!/bin/sh\nsleep 0.3\necho /home/me/a.wav\n";
    }
    chmod(path.c_str(), 0755);
    int waits = 0;
    const ChooserWaitHook before = setChooserWaitHook([&](const std::function<bool()>&) { ++waits; });
    ZenityFileDialogs dialogs(path);
    const FileDialogAnswer answer = dialogs.showFileDialog(saveRequest());
    setChooserWaitHook(before);
    EXPECT_TRUE(answer.chosen);
    EXPECT_EQ(answer.path, "/home/me/a.wav");
    // About every 40 ms of the 300: never a busy loop, never none.
    EXPECT_GE(waits, 2);
    EXPECT_LE(waits, 300 / kChooserWaitMs + 10);
}

namespace {

// What a chooser writes to its error output: zenity's warnings on a desktop
// without dconf or D-Bus (as many as asked), then its last words, then it
// ends as the shell line ending says.
std::string chattyChooser(const TempDir& dir, int warnings, const std::string& lastWords, const std::string& ending)
{
    const std::string path = dir.file("chatty.sh");
    std::ofstream script(path);
    script << "#!/bin/sh\ni=0\nwhile [ $i -lt " << warnings << " ]; do\n  i=$((i + 1))\n"
           << "  echo \"(zenity:4242): dconf-WARNING **: 10:00:00.000: failed to commit changes to dconf: "
              "Failed to execute child process \\\"dbus-launch\\\" (No such file or directory) $i\" >&2\ndone\n"
           << "printf '%s\\n' '" << lastWords << "' >&2\necho /home/me/a.wav\n" << ending << "\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

// The process's own error output (the terminal's), kept aside while one
// lives.
class TerminalErrors {
public:
    TerminalErrors() : mFile(mDir.file("stderr.txt"))
    {
        std::fflush(stderr);
        mSaved = dup(2);
        const int file = open(mFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~TerminalErrors() { restore(); }
    // What was written meanwhile; the terminal's own from now on.
    std::string take()
    {
        restore();
        std::ifstream in(mFile);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore()
    {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        mSaved = -1;
    }
    TempDir mDir;
    std::string mFile;
    int mSaved = -1;
};

// The chooser of a death test's child and the debugger that holds it,
// ended with the child when its alarm rings: one the dialog left stopped
// would otherwise outlive the test.
volatile sig_atomic_t gChooserOfTest = 0;
volatile sig_atomic_t gDebuggerOfTest = 0;

void endChooserAndFail(int)
{
    if (gDebuggerOfTest > 0)
        ::kill(gDebuggerOfTest, SIGKILL);
    if (gChooserOfTest > 0)
        ::kill(gChooserOfTest, SIGKILL);
    std::_Exit(1);
}

// Attaches to pid as a debugger does, from a process of its own that holds
// it stopped until it is killed; that process's id.
pid_t holdAsADebugger(pid_t pid)
{
    const pid_t debugger = fork();
    if (debugger != 0)
        return debugger;
    if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0)
        std::_Exit(1);
    for (;;)
        pause();
}

// Whether this machine lets a process debug its sibling (Yama or a
// container may not).
bool mayDebugASibling()
{
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        for (;;)
            pause();
    }
    const pid_t debugger = fork();
    if (debugger == 0)
        std::_Exit(ptrace(PTRACE_ATTACH, sleeper, nullptr, nullptr) == 0 ? 0 : 1);
    int status = 0;
    waitpid(debugger, &status, 0);
    ::kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process's state as /proc tells it ('T' stopped, 't' held by a debugger,
// 'Z' ended but not reaped); 0 for none.
char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(") ");
    return name == std::string::npos || name + 2 >= stat.size() ? 0 : stat[name + 2];
}

// Marks every descriptor but the standard three to close as a program
// starts: a program left running then holds no pipe of the test's own
// (the death test's, which its parent reads to the end).
void keepDescriptorsFromPrograms()
{
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::atoi(entry.path().filename().c_str()));
    for (const int fd : open)
        if (fd > 2)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Sets up a death test's child that runs a chooser: the programs it starts
// hold nothing of the test's, its alarm fails it (and ends its chooser)
// rather than let it hang, and the quit signals are installed as the
// program installs them.
void startChooserChild(unsigned alarmSeconds)
{
    keepDescriptorsFromPrograms();
    std::signal(SIGALRM, endChooserAndFail);
    alarm(alarmSeconds);
    installQuitSignals();
}

} // namespace

// The chooser's warnings are no user's business while it works: a choice
// and a cancel put nothing on the terminal. A chooser that fails is told in
// one line: its status or the signal that ended it by name, and its last
// words where they say why, never a warning of GLib's.
TEST(ZenityFileDialogsTest, TheChoosersWarningsReachTheTerminalOnlyAsOneLineWhenItFails)
{
    TempDir dir;
    struct Case {
        const char* name;
        int warnings;
        std::string lastWords;
        std::string ending;
        bool chosen;
        std::string told;
    };
    const std::string failed = "Gustwhirler: the file chooser (chatty.sh) failed";
    const std::string noDisplay = "cannot open display: :99";
    const std::string gtkNoDisplay = "(zenity:4242): Gtk-WARNING **: 10:00:00.000: " + noDisplay;
    const std::string theme = "(zenity:4242): Gtk-WARNING **: 10:00:00.000: Theme parsing error: gtk.css:1:1";
    const std::string dialogNote = "Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent";
    const std::string fatal = "zenity: Fatal IO error 11 on X server :99";
    const Case cases[] = {
        {"chosen", 20, noDisplay, "exit 0", true, ""},
        {"cancelled", 20, noDisplay, "exit 1", false, ""},
        {"status", 20, noDisplay, "exit 255", false, failed + " with status 255: " + noDisplay + ".\n"},
        {"GTK's display warning", 20, gtkNoDisplay, "exit 255", false,
         failed + " with status 255: " + gtkNoDisplay + ".\n"},
        {"killed after warnings", 20, theme, "kill -KILL $$", false, failed + " on signal SIGKILL (Killed).\n"},
        {"its cause, then warnings", 0, fatal + "\n" + theme + "\n" + dialogNote, "kill -SEGV $$", false,
         failed + " on signal SIGSEGV (Segmentation fault): " + fatal + ".\n"},
        // More warnings than are kept: the last words still are.
        {"many warnings", 2000, noDisplay, "exit 255", false, failed + " with status 255: " + noDisplay + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZenityFileDialogs chooser(chattyChooser(dir, c.warnings, c.lastWords, c.ending));
        TerminalErrors terminal;
        EXPECT_EQ(chooser.showFileDialog(saveRequest()).chosen, c.chosen);
        EXPECT_EQ(terminal.take(), c.told);
    }
}

// The chooser gets the signals as a program started from the session has
// them: none blocked, though the program blocks its quit signals in its own
// threads for the one that takes them; a quit's SIGTERM ends it. It answers
// with its own mask.
TEST(ZenityFileDialogsDeathTest, TheChooserStartsWithNoSignalBlocked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        TempDir dir;
        const std::string path = dir.file("mask.sh");
        std::ofstream(path) << "#!/bin/sh\nexec grep '^SigBlk' /proc/self/status\n";
        chmod(path.c_str(), 0755);
        installQuitSignals();
        const FolderDialogAnswer answer = ZenityFileDialogs(path).showFolderDialog({});
        std::_Exit(answer.chosen && answer.path == "SigBlk:\t0000000000000000" ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A quit signal while a chooser is open ends the chooser too, as cancelled,
// so that the program can end: one that ends when asked, one that is
// stopped (SIGSTOP), one that pays the request no heed, and one a debugger
// holds. Whatever it does, it is killed when it has not ended, and gone and
// reaped when the dialog returns; only a debugger can hold its end, and
// then not the dialog. Run in a child process, whose handlers it changes;
// its alarm only keeps a chooser that holds the dialog from holding the
// test.
TEST(ZenityFileDialogsDeathTest, AQuitSignalEndsAnOpenChooser)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* prelude; // before its process id is written
        const char* body;
        char stateBeforeTheQuit; // as /proc tells it; 0 for any
        bool debugged;
    };
    const Case cases[] = {
        {"ends when asked", "", "exec sleep 600", 0, false},
        {"stopped", "", "kill -STOP $$\nexec sleep 600", 'T', false},
        {"pays no heed", "trap '' TERM", "while :; do sleep 1; done", 0, false},
        {"held by a debugger", "", "exec sleep 600", 't', true},
    };
    const bool mayDebug = mayDebugASibling();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.debugged && !mayDebug) {
            std::printf("Not tried: a chooser held by a debugger (this machine lets no process debug another).\n");
            continue;
        }
        const auto run = [&c] {
            TempDir dir;
            const std::string path = dir.file("open.sh");
            const std::string pidFile = dir.file("pid");
            {
                std::ofstream script(path);
                script << "#!/bin/sh\n" << c.prelude << "\necho $$ > '" << pidFile << ".new'\n"
                       << "mv '" << pidFile << ".new' '" << pidFile << "'\n" << c.body << "\n";
            }
            chmod(path.c_str(), 0755);
            startChooserChild(60);
            setChooserWaitHook([&](const std::function<bool()>&) {
                if (gChooserOfTest > 0)
                    return;
                pid_t pid = 0;
                std::ifstream(pidFile) >> pid;
                if (pid <= 0 || processState(pid) == 0)
                    return;
                if (c.debugged && gDebuggerOfTest == 0)
                    gDebuggerOfTest = holdAsADebugger(pid);
                if (c.stateBeforeTheQuit == 0 || processState(pid) == c.stateBeforeTheQuit) {
                    gChooserOfTest = pid;
                    ::kill(::getpid(), SIGTERM);
                }
            });
            ZenityFileDialogs chooser(path);
            TerminalErrors terminal;
            const bool chosen = chooser.showFileDialog(saveRequest()).chosen;
            const pid_t pid = gChooserOfTest;
            bool gone = false;
            if (c.debugged) {
                // Killed, its end told to the debugger first: once that has
                // gone, to the program.
                ::kill(gDebuggerOfTest, SIGKILL);
                waitpid(gDebuggerOfTest, nullptr, 0);
                int status = 0;
                gone = waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            } else {
                gone = pid > 0 && waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
            }
            std::_Exit(!chosen && quitSignalled() && gone && terminal.take().empty() ? 0 : 1);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    }
}

// A stopped chooser can hold the program where it never looks for the quit:
// stopped while it holds the X server, it lets no request of the program's
// be answered. The quit signal itself asks the chooser to end, so that what
// holds the program lets go. Here the chooser wait holds the program until
// the chooser has ended (or 10 s have passed) as such a request would.
TEST(ZenityFileDialogsDeathTest, AQuitSignalEndsAChooserThatHoldsTheProgramStill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        TempDir dir;
        const std::string path = dir.file("open.sh");
        const std::string pidFile = dir.file("pid");
        {
            std::ofstream script(path);
            script << "#!/bin/sh\necho $$ > '" << pidFile << ".new'\nmv '" << pidFile << ".new' '" << pidFile
                   << "'\nkill -STOP $$\nexec sleep 600\n";
        }
        chmod(path.c_str(), 0755);
        startChooserChild(60);
        bool endedWhileHeld = false;
        setChooserWaitHook([&](const std::function<bool()>&) {
            if (gChooserOfTest > 0)
                return;
            pid_t pid = 0;
            std::ifstream(pidFile) >> pid;
            if (pid <= 0 || processState(pid) != 'T')
                return;
            gChooserOfTest = pid;
            ::kill(::getpid(), SIGTERM);
            for (int i = 0; i < 1000 && processState(pid) != 'Z'; ++i)
                usleep(10000);
            endedWhileHeld = processState(pid) == 'Z';
        });
        ZenityFileDialogs chooser(path);
        TerminalErrors terminal;
        const bool chosen = chooser.showFileDialog(saveRequest()).chosen;
        const pid_t pid = gChooserOfTest;
        const bool gone = pid > 0 && waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
        std::_Exit(!chosen && endedWhileHeld && gone && terminal.take().empty() ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

namespace {

// Writes a chooser that sets up as the lines before say, writes its process
// id to pidFile, and goes on as the lines after say.
std::string chooserWithItsPid(const TempDir& dir, const std::string& pidFile, const std::string& before,
                              const std::string& after)
{
    const std::string path = dir.file("chooser-with-pid.sh");
    {
        std::ofstream script(path);
        script << "#!/bin/sh\n" << before << "\necho $$ > '" << pidFile << ".new'\nmv '" << pidFile << ".new' '"
               << pidFile << "'\n" << after << "\n";
    }
    chmod(path.c_str(), 0755);
    return path;
}

// The chooser's process id once it has written it, waited for at most
// timeoutMs; 0 when it has not.
pid_t chooserPidWithin(const std::string& pidFile, int timeoutMs)
{
    for (int waited = 0;; waited += 10) {
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        if (pid > 0 || waited >= timeoutMs)
            return pid;
        usleep(10000);
    }
}

// Sends the quit signal to the process and waits until it was taken; false
// when it was not.
bool takeTheQuit()
{
    ::kill(::getpid(), SIGTERM);
    pollfd wake{uiWakeFd(), POLLIN, 0};
    while (poll(&wake, 1, 30000) < 0 && errno == EINTR) {
    }
    return quitSignalled();
}

} // namespace

// A chooser that is stopped when the dialog finds the quit (the quit came
// just before it started, or it was stopped with the program) is woken to
// take the request to end: it ends as it does when asked, not killed a
// second later.
TEST(ZenityFileDialogsDeathTest, AStoppedChooserIsWokenToTakeTheQuit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        TempDir dir;
        const std::string pidFile = dir.file("pid");
        const std::string asked = dir.file("asked");
        const std::string ending = "trap 'kill $!; echo asked > \"" + asked + "\"; exit 0' TERM";
        const std::string path = chooserWithItsPid(dir, pidFile, ending, "sleep 60 <&- >&- 2>&- &\nwait");
        startChooserChild(60);
        // Taken before the chooser starts: the signal finds no chooser to
        // end, and the dialog must ask it itself.
        if (!takeTheQuit())
            std::_Exit(2);
        // Stopped as it starts, before the dialog looks for the quit.
        setChooserWaitHook([&](const std::function<bool()>&) {
            if (gChooserOfTest > 0)
                return;
            const pid_t pid = chooserPidWithin(pidFile, 30000);
            gChooserOfTest = pid;
            ::kill(pid, SIGSTOP);
            for (int i = 0; i < 3000 && processState(pid) != 'T'; ++i)
                usleep(10000);
        });
        const bool chosen = ZenityFileDialogs(path).showFileDialog(saveRequest()).chosen;
        std::_Exit(!chosen && std::filesystem::exists(asked) ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

namespace {

// The clock of a chooser's waits in a death test's child: it stands where
// the test puts it, and counts how often the dialog looked at it.
std::atomic<int64_t> gChooserClockMs{0};
std::atomic<int> gChooserClockReads{0};

ZenityFileDialogs::Clock::time_point chooserClock()
{
    ++gChooserClockReads;
    return ZenityFileDialogs::Clock::time_point(std::chrono::milliseconds(gChooserClockMs.load()));
}

// Waits until the dialog has looked at its clock a few more times (so that
// it has been round its wait more than once since), at most 30 s.
bool chooserClockReadAgain()
{
    const int from = gChooserClockReads.load();
    for (int i = 0; i < 3000 && gChooserClockReads.load() < from + 10; ++i)
        usleep(10000);
    return gChooserClockReads.load() >= from + 10;
}

} // namespace

// A chooser that pays the quit's request no heed is killed when it has not
// ended kEndWaitMs after the request, not before and not later, on the
// dialog's clock.
TEST(ZenityFileDialogsDeathTest, AChooserThatPaysTheQuitNoHeedIsKilledAfterTheEndWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        TempDir dir;
        const std::string pidFile = dir.file("pid");
        const std::string path = chooserWithItsPid(dir, pidFile, "trap '' TERM", "exec sleep 60");
        startChooserChild(120);
        // Once it pays no heed, before the dialog first looks for the quit.
        bool quitTaken = false;
        setChooserWaitHook([&](const std::function<bool()>&) {
            if (!quitTaken && chooserPidWithin(pidFile, 30000) > 0)
                quitTaken = takeTheQuit();
        });
        bool aliveBefore = false;
        bool killedThen = false;
        std::thread watcher([&] {
            const pid_t pid = chooserPidWithin(pidFile, 30000);
            gChooserOfTest = pid;
            // The dialog asked at 0 on its clock.
            if (pid > 0 && chooserClockReadAgain()) {
                gChooserClockMs = ZenityFileDialogs::kEndWaitMs - 1;
                aliveBefore = chooserClockReadAgain() && processState(pid) != 0 && processState(pid) != 'Z';
                gChooserClockMs = ZenityFileDialogs::kEndWaitMs;
                for (int i = 0; i < 3000 && !killedThen; ++i) {
                    killedThen = processState(pid) == 0 || processState(pid) == 'Z';
                    usleep(10000);
                }
            }
            // Whatever happened, the dialog may end now.
            gChooserClockMs = 3600 * 1000;
        });
        const bool chosen = ZenityFileDialogs(path, chooserClock).showFileDialog(saveRequest()).chosen;
        watcher.join();
        std::_Exit(!chosen && quitTaken && aliveBefore && killedThen ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

namespace {

// The program's connection to a display of its own while one lives.
class ChooserTestDisplay {
public:
    explicit ChooserTestDisplay(const XvfbServer& server)
    {
        X11Display::close();
        mOpen = X11Display::open(server.display().c_str());
    }
    ~ChooserTestDisplay() { X11Display::close(); }
    ChooserTestDisplay(const ChooserTestDisplay&) = delete;
    ChooserTestDisplay& operator=(const ChooserTestDisplay&) = delete;
    bool open() const { return mOpen; }

private:
    bool mOpen = false;
};

// Takes the program's events until window's state as followed has shown
// as said, at most 10 s; false when it has not.
bool followedAs(X11WindowId window, bool shown)
{
    X11Display& display = *X11Display::instance();
    NativeEvent event;
    for (int i = 0; i < 200 && display.followedState(window).shown != shown; ++i)
        display.nextEvent(event, 50);
    return display.followedState(window).shown == shown;
}

} // namespace

// A chooser is taken as closed only once every window it showed is gone:
// with one of two closed and the other still shown, it is open.
TEST(ZenityFileDialogsTest, AChooserWithAWindowStillShownIsOpen)
{
    XvfbServer server(320, 240);
    if (!server.running())
        GTEST_SKIP() << server.error();
    ChooserTestDisplay connection(server);
    ASSERT_TRUE(connection.open());
    TempDir dir;
    const std::string pidFile = dir.file("pid");
    const std::string release = dir.file("release");
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    const std::string path = chooserWithItsPid(dir, pidFile, "", "read line < '" + release + "'\necho /home/me/Loops");
    std::unique_ptr<OtherProgramWindow> first, second;
    std::optional<bool> goneWithOneShown, goneWithNoneShown;
    const auto letTheChooserEnd = [&] {
        const int fd = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
        [[maybe_unused]] const ssize_t written = ::write(fd, "\n", 1);
        ::close(fd);
    };
    // Let go in any case after a minute: a dialog that takes the chooser
    // for closed no longer asks the test.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;
    std::thread endAnyway([&] {
        std::unique_lock<std::mutex> lock(endMutex);
        endChanged.wait_for(lock, std::chrono::minutes(1), [&] { return ended; });
        letTheChooserEnd();
    });
    const ChooserWaitHook before = setChooserWaitHook([&](const std::function<bool()>& chooserGone) {
        if (goneWithNoneShown)
            return;
        if (!first) {
            pid_t pid = 0;
            std::ifstream(pidFile) >> pid;
            if (pid <= 0)
                return;
            // Two windows of the chooser, shown; the dialog finds them next.
            first = std::make_unique<OtherProgramWindow>(server.display(), pid);
            second = std::make_unique<OtherProgramWindow>(server.display(), pid);
            first->show(true);
            second->show(true);
            return;
        }
        X11Display& display = *X11Display::instance();
        if (!display.followedState(first->id()).shown || !display.followedState(second->id()).shown)
            return;
        first->show(false);
        if (followedAs(first->id(), false))
            goneWithOneShown = chooserGone();
        second->show(false);
        if (followedAs(second->id(), false))
            goneWithNoneShown = chooserGone();
        letTheChooserEnd();
    });
    const FolderDialogAnswer answer = ZenityFileDialogs(path).showFolderDialog({});
    setChooserWaitHook(before);
    {
        std::lock_guard<std::mutex> lock(endMutex);
        ended = true;
    }
    endChanged.notify_all();
    endAnyway.join();
    EXPECT_TRUE(answer.chosen);
    ASSERT_TRUE(goneWithOneShown.has_value()) << "the chooser's windows were not followed, or taken as closed";
    EXPECT_FALSE(*goneWithOneShown) << "taken as closed with a window shown";
    EXPECT_TRUE(goneWithNoneShown.value_or(false)) << "not taken as closed with every window gone";
}
