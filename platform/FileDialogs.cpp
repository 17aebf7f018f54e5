#include "platform/FileDialogs.h"

#include "platform/UiWake.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

HeadlessFileDialogs gHeadless;
std::atomic<FileDialogProvider*> gProvider{&gHeadless};

} // namespace

std::vector<FileDialogFilter> FileDialogRequest::filters() const
{
    // Pairs of zero-terminated texts up to the first empty description.
    std::vector<FileDialogFilter> result;
    size_t at = 0;
    auto next = [&](std::string& out) {
        const size_t end = filter.find('\0', at);
        if (end == std::string::npos) {
            out = filter.substr(at);
            at = filter.size();
        } else {
            out = filter.substr(at, end - at);
            at = end + 1;
        }
    };
    while (at < filter.size()) {
        FileDialogFilter f;
        next(f.description);
        if (f.description.empty())
            break;
        next(f.pattern);
        result.push_back(std::move(f));
    }
    return result;
}

void ScriptedFileDialogs::answerPath(std::string path, int filterIndex)
{
    mAnswers.push_back(FileDialogAnswer{true, std::move(path), filterIndex});
}

void ScriptedFileDialogs::answerCancelled()
{
    mAnswers.push_back(FileDialogAnswer{});
}

FileDialogAnswer ScriptedFileDialogs::showFileDialog(const FileDialogRequest& request)
{
    fileRequests.push_back(request);
    if (mAnswers.empty())
        return {};
    FileDialogAnswer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    return answer;
}

FolderDialogAnswer ScriptedFileDialogs::showFolderDialog(const FolderDialogRequest& request)
{
    folderRequests.push_back(request);
    if (mAnswers.empty())
        return {};
    FileDialogAnswer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    return FolderDialogAnswer{answer.chosen, std::move(answer.path)};
}

// --- zenity -----------------------------------------------------------------

namespace {

// Used on the user-interface thread only, as the choosers are.
ChooserWaitHook gChooserWait;
DialogOwnerResolver gOwnerResolver;

std::vector<std::string> splitPatterns(const std::string& pattern)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= pattern.size()) {
        const size_t end = pattern.find(';', at);
        std::string one = pattern.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!one.empty())
            out.push_back(one);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

NativeWindow resolvedOwner(NativeWindow named)
{
    return gOwnerResolver ? gOwnerResolver(named) : named;
}

// A dialog with an owner stays above the owner's window and keeps it from
// input while it is open.
void appendOwner(std::vector<std::string>& args, NativeWindow named)
{
    const NativeWindow owner = resolvedOwner(named);
    if (!owner)
        return;
    args.push_back("--modal");
    args.push_back("--attach=" + std::to_string(reinterpret_cast<uintptr_t>(owner)));
}

// The chooser's own attachment to its owner does not make it the owner's
// dialog under every window manager (openbox): each window it makes is
// marked as the owner's, and brought back in front whenever the owner
// came above it, so that the program never looks frozen behind it. Its
// windows are followed from when they are made, so that the program knows,
// in order with its own input, when the last one shown has gone.
class ChooserInFront {
public:
    ChooserInFront(pid_t pid, NativeWindow owner) : mPid(pid), mOwner(reinterpret_cast<uintptr_t>(owner)) {}
    ~ChooserInFront()
    {
        if (X11Display* display = X11Display::instance())
            for (const X11WindowId window : mMarked)
                display->unfollowWindow(window);
    }
    ChooserInFront(const ChooserInFront&) = delete;
    ChooserInFront& operator=(const ChooserInFront&) = delete;

    void keep()
    {
        X11Display* display = X11Display::instance();
        if (!display)
            return;
        for (const X11WindowId window : display->newWindowsOf(mPid, mLookedAt)) {
            display->followWindow(window);
            if (mOwner)
                display->setTransientFor(window, mOwner);
            mMarked.push_back(window);
        }
        if (!mOwner)
            return;
        for (const X11WindowId window : mMarked) {
            if (!display->followedState(window).shown)
                continue;
            // Asked once each time it fell behind: a window manager that
            // stacks otherwise is not fought every tick.
            const bool behind = display->isStackedAbove(mOwner, window);
            if (behind && !mBehind)
                display->bringToFront(window);
            mBehind = behind;
        }
    }

    // Whether the chooser showed a window and every one is gone, closed
    // rather than minimised: the chooser is ending, and what the user does
    // now is for the program once it has ended. As of the last event the
    // program took, so that input taken after it came after the close.
    bool closed() const
    {
        X11Display* display = X11Display::instance();
        if (!display)
            return false;
        bool showedOne = false;
        for (const X11WindowId window : mMarked) {
            const X11Display::FollowedState state = display->followedState(window);
            if (state.shown)
                return false;
            showedOne = showedOne || state.everShown;
        }
        return showedOne && std::none_of(mMarked.begin(), mMarked.end(), [display](X11WindowId window) {
            return display->isIconic(window);
        });
    }

private:
    pid_t mPid;
    X11WindowId mOwner;
    std::vector<X11WindowId> mMarked;
    std::set<X11WindowId> mLookedAt;
    bool mBehind = false;
};

// Waits for the child (options as waitpid's); true once it is reaped, or
// when there is no child to wait for.
bool reap(pid_t pid, int& status, int options)
{
    pid_t waited;
    while ((waited = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    return waited != 0;
}

// Of a chooser's error output its last lines say why it failed: the last
// limit bytes are kept, from a line's start where one lies in them.
void keepLastBytes(std::string& kept, std::string_view more, size_t limit)
{
    kept.append(more);
    if (kept.size() <= limit)
        return;
    const size_t cut = kept.size() - limit;
    const size_t newline = kept.find('\n', cut - 1);
    kept.erase(0, newline == std::string::npos ? cut : newline + 1);
}

// "SIGKILL (Killed)"; the number where the system has no name for it.
std::string signalName(int signal)
{
    const char* name = sigabbrev_np(signal);
    const char* words = sigdescr_np(signal);
    if (!name)
        return std::to_string(signal);
    return std::string("SIG") + name + (words ? std::string(" (") + words + ")" : std::string());
}

// Whether a line of a chooser's error output is one of the warnings GLib's
// programs write while they work (dconf, D-Bus, GTK's themes and dialogs):
// "(zenity:4242): dconf-WARNING **: ...", "Gtk-Message: ...". They never
// say why it failed, except GTK's warning that the display cannot be
// opened, after which it gives up.
bool isWarningNoise(std::string_view line)
{
    if (line.starts_with("** "))
        line.remove_prefix(3);
    if (line.starts_with('(')) {
        const size_t close = line.find("): ");
        if (close == std::string_view::npos)
            return false;
        line.remove_prefix(close + 3);
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view level = line.substr(0, colon);
    if (level.ends_with(" **"))
        level.remove_suffix(3);
    if (level.find(' ') != std::string_view::npos)
        return false;
    if (const size_t dash = level.rfind('-'); dash != std::string_view::npos)
        level.remove_prefix(dash + 1);
    const bool belowError = level == "WARNING" || level == "Message" || level == "INFO" || level == "DEBUG";
    return belowError && line.find("open display") == std::string_view::npos;
}

// The last line of a chooser's error output that says why it failed; empty
// when none does.
std::string_view lastCause(std::string_view errors)
{
    while (!errors.empty()) {
        const size_t end = errors.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos)
            break;
        const size_t newline = errors.rfind('\n', end);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        const std::string_view line = errors.substr(start, end + 1 - start);
        if (!isWarningNoise(line))
            return line;
        errors = errors.substr(0, start);
    }
    return {};
}

std::string startPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::vector<std::string> ZenityFileDialogs::fileArguments(const FileDialogRequest& request)
{
    std::vector<std::string> args = {"--file-selection"};
    if (!request.title.empty())
        args.push_back("--title=" + request.title);
    appendOwner(args, request.owner);
    if (request.mode == FileDialogMode::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    const std::string start = startPath(request.initialFolder, request.fileName);
    if (!start.empty())
        args.push_back("--filename=" + start);
    std::vector<FileDialogFilter> filters = request.filters();
    // The filter to select first goes first: zenity selects the first one.
    if (request.filterIndex >= 1 && request.filterIndex <= static_cast<int>(filters.size()))
        std::rotate(filters.begin(), filters.begin() + (request.filterIndex - 1),
                    filters.begin() + request.filterIndex);
    for (const FileDialogFilter& f : filters) {
        std::string patterns;
        for (const std::string& p : splitPatterns(f.pattern))
            patterns += (patterns.empty() ? "" : " ") + p;
        args.push_back("--file-filter=" + f.description + " | " + patterns);
    }
    return args;
}

std::vector<std::string> ZenityFileDialogs::folderArguments(const FolderDialogRequest& request)
{
    std::vector<std::string> args = {"--file-selection", "--directory"};
    if (!request.title.empty())
        args.push_back("--title=" + request.title);
    appendOwner(args, request.owner);
    if (!request.startFolder.empty())
        args.push_back("--filename=" + startPath(request.startFolder, ""));
    return args;
}

int ZenityFileDialogs::filterIndexFor(const FileDialogRequest& request, const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::vector<FileDialogFilter> filters = request.filters();
    for (size_t i = 0; i < filters.size(); ++i)
        for (const std::string& p : splitPatterns(filters[i].pattern))
            if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
                return static_cast<int>(i) + 1;
    return 0;
}

bool ZenityFileDialogs::run(const std::vector<std::string>& arguments, NativeWindow owner, std::string& answer) const
{
    // The chooser's output is its answer; its error output (GTK's and
    // dconf's warnings, a dozen and more lines a dialog) is kept apart and
    // told only when the chooser failed.
    int out[2], err[2];
    if (pipe(out) != 0)
        return false;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argStore = {mProgram};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    setChildSignals(attributes);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, mProgram.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return false;
    }
    endOnQuitSignal(pid);
    // The user may take as long as they like; the output is bounded. The
    // program is served from the start, before the chooser shows.
    ChooserInFront inFront(pid, resolvedOwner(owner));
    const std::function<bool()> chooserGone = [&inFront] { return inFront.closed(); };
    if (gChooserWait)
        gChooserWait(chooserGone);
    std::string text, errors;
    pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    char buffer[4096];
    // Asked to end by the program's quit, the chooser's end is awaited, not
    // its output's (which a program it started may hold open): it is killed
    // when it has not ended by killAt, and one that cannot be reaped even so
    // by giveUpAt (a debugger holds its end) goes with the program.
    bool ended = false;
    bool killed = false;
    int status = 0;
    Clock::time_point killAt = Clock::time_point::max();
    Clock::time_point giveUpAt = Clock::time_point::max();
    bool closing = false;
    // Served on a clock, not only when the chooser is quiet: one that writes
    // warnings while it starts would otherwise hold the program still.
    auto nextServe = mNow() + std::chrono::milliseconds(kChooserWaitMs);
    while (ended || pipes[0].fd >= 0 || pipes[1].fd >= 0) {
        // The program is asked to end: so is the chooser, as cancelled. A
        // stopped chooser takes the request once it runs again.
        if (!ended && quitRequested()) {
            endOnQuitSignal(0);
            ::kill(pid, SIGTERM);
            ::kill(pid, SIGCONT);
            ended = true;
            killAt = mNow() + std::chrono::milliseconds(kEndWaitMs);
            giveUpAt = killAt + std::chrono::milliseconds(kEndWaitMs);
        }
        if (ended) {
            const auto now = mNow();
            if (now >= killAt && !killed) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            if (reap(pid, status, WNOHANG) || now >= giveUpAt)
                break;
        }
        const auto deadline = std::min(nextServe, killed ? giveUpAt : killAt);
        const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(deadline - mNow());
        const int polled = poll(pipes, 2, static_cast<int>(std::clamp<int64_t>(untilNext.count(), 0, kChooserWaitMs)));
        if (polled < 0 && errno != EINTR && !ended)
            break;
        if (const auto now = mNow(); now >= nextServe) {
            nextServe = now + std::chrono::milliseconds(kChooserWaitMs);
            // Served while the chooser is up, the program's windows take no
            // input: a click or a close that comes once its windows are gone
            // and it only has to end waits for the program instead of being
            // lost.
            if (!closing) {
                closing = inFront.closed();
                if (!closing && gChooserWait)
                    gChooserWait(chooserGone);
                inFront.keep();
            }
        }
        if (polled <= 0)
            continue;
        for (size_t k = 0; k < 2; ++k) {
            if (pipes[k].fd < 0 || pipes[k].revents == 0)
                continue;
            const ssize_t n = read(pipes[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(pipes[k].fd);
                pipes[k].fd = -1; // poll passes it by
                continue;
            }
            const std::string_view got(buffer, static_cast<size_t>(n));
            if (k == 1)
                keepLastBytes(errors, got, kMaxAnswerBytes);
            else if (text.size() < kMaxAnswerBytes)
                text.append(got.substr(0, kMaxAnswerBytes - text.size()));
        }
    }
    endOnQuitSignal(0);
    for (const pollfd& p : pipes)
        if (p.fd >= 0)
            close(p.fd);
    // Ended by the quit it counts as cancelled, whatever it said; so does
    // one the signal asked to end before this loop saw the quit.
    if (ended)
        return false;
    reap(pid, status, 0);
    if (quitRequested())
        return false;
    // 0: chosen; 1: cancelled or closed. Anything else is the chooser's
    // failure, which the user can only act on when told.
    const bool answered = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    if (!answered)
        writeDebugOutput(chooserFailure(mProgram, status, errors).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    answer = text.substr(0, text.find('\n'));
    return !answer.empty();
}

std::string ZenityFileDialogs::chooserFailure(const std::string& program, int status, const std::string& errors)
{
    const size_t slash = program.rfind('/');
    std::string line = "Gustwhirler: the file chooser (" + program.substr(slash == std::string::npos ? 0 : slash + 1)
                       + ") failed";
    if (WIFEXITED(status))
        line += " with status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        line += " on signal " + signalName(WTERMSIG(status));
    if (const std::string_view cause = lastCause(errors); !cause.empty())
        line += ": " + std::string(cause);
    return line + ".\n";
}

FileDialogAnswer ZenityFileDialogs::showFileDialog(const FileDialogRequest& request)
{
    FileDialogRequest shown = request;
    for (;;) {
        std::string typed;
        if (!run(fileArguments(shown), shown.owner, typed))
            return {};
        std::string path = typed;
        // A name typed without an extension gets the default one.
        if (request.mode == FileDialogMode::Save && !request.defaultExtension.empty()) {
            const size_t slash = path.rfind('/');
            const size_t dot = path.rfind('.');
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                path += (request.defaultExtension.front() == '.' ? "" : ".") + request.defaultExtension;
        }
        // The chooser asked about the name as typed; the file written is the
        // one with the extension. No goes back to the chooser at that name.
        if (path != typed) {
            const ReplaceAnswer replace = askReplace(request, path);
            if (replace == ReplaceAnswer::Unanswered)
                return {};
            if (replace == ReplaceAnswer::No) {
                const size_t slash = typed.rfind('/');
                shown.initialFolder = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
                shown.fileName = typed.substr(slash == std::string::npos ? 0 : slash + 1);
                continue;
            }
        }
        int index = filterIndexFor(request, path);
        if (index == 0)
            index = request.filterIndex;
        return FileDialogAnswer{true, path, index};
    }
}

ZenityFileDialogs::ReplaceAnswer ZenityFileDialogs::askReplace(const FileDialogRequest& request,
                                                              const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return ReplaceAnswer::Yes;
    const size_t slash = path.rfind('/');
    UserMessage message;
    message.caption = request.title;
    message.text = path.substr(slash == std::string::npos ? 0 : slash + 1) + kReplaceQuestion;
    message.icon = MessageIcon::Exclamation;
    message.buttons = {"Yes", "No"};
    message.defaultButton = 1;
    switch (showUserMessage(message)) {
    case 0: return ReplaceAnswer::Yes;
    case 1: return ReplaceAnswer::No;
    default: return ReplaceAnswer::Unanswered;
    }
}

FolderDialogAnswer ZenityFileDialogs::showFolderDialog(const FolderDialogRequest& request)
{
    std::string path;
    if (!run(folderArguments(request), request.owner, path))
        return {};
    return FolderDialogAnswer{true, path};
}

// Why nothing can be chosen, with an OK button.
static UserMessage noChooserMessage()
{
    UserMessage message;
    message.text = UnavailableFileDialogs::kMessage;
    message.buttons = {"OK"};
    return message;
}

FileDialogAnswer UnavailableFileDialogs::showFileDialog(const FileDialogRequest&)
{
    showUserMessage(noChooserMessage());
    return {};
}

FolderDialogAnswer UnavailableFileDialogs::showFolderDialog(const FolderDialogRequest&)
{
    showUserMessage(noChooserMessage());
    return {};
}

bool programOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return name.find('/') != std::string::npos && access(name.c_str(), X_OK) == 0;
    std::string dirs = path;
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = dirs.find(':', at);
        const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

DialogOwnerResolver setDialogOwnerResolver(DialogOwnerResolver resolver)
{
    return std::exchange(gOwnerResolver, std::move(resolver));
}

ChooserWaitHook setChooserWaitHook(ChooserWaitHook hook)
{
    return std::exchange(gChooserWait, std::move(hook));
}

bool installDesktopFileDialogs()
{
    static ZenityFileDialogs zenity;
    static UnavailableFileDialogs unavailable;
    const bool haveZenity = programOnPath("zenity");
    setFileDialogProvider(haveZenity ? static_cast<FileDialogProvider*>(&zenity) : &unavailable);
    return haveZenity;
}

FileDialogProvider& fileDialogProvider()
{
    return *gProvider.load();
}

FileDialogProvider* setFileDialogProvider(FileDialogProvider* provider)
{
    return gProvider.exchange(provider ? provider : &gHeadless);
}

} // namespace platform
