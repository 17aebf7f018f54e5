#include "RenderStop.h"

#include "WavStreamWriter.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal does: end the process at once, or ask the render to stop
// first (while rendering, and while the file moves into place).
enum Phase : int { kAtOnce, kRendering, kMoving };
std::atomic<int> phase{kAtOnce};
// Whether stderr is a terminal, where a progress line may be open.
volatile sig_atomic_t terminal = 0;
// Two signals may come at once on two threads: one of them is the first.
std::atomic<int> askedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use it");
// What the handler says after the signal's name, and while the file moves,
// what it says once the file (movedDevice, movedInode) stands at movedTo;
// written only while the signals are blocked.
struct Words {
    char text[8192];
    size_t length = 0;
};
Words said;
Words movedSaid;
char movedTo[8192];
dev_t movedDevice = 0;
ino_t movedInode = 0;

void writeAll(const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void writeText(const char* text)
{
    writeAll(text, std::strlen(text));
}

// Whether the moving file has taken its place: the move is one step, so
// it stands there from the moment it was made.
bool moved()
{
    struct stat there;
    return ::stat(movedTo, &there) == 0 && there.st_dev == movedDevice && there.st_ino == movedInode;
}

void onSignal(int signal)
{
    const int savedErrno = errno;
    const int now = phase.load();
    int earlier = 0;
    if (now == kAtOnce)
        earlier = askedBy.load();
    else if (askedBy.compare_exchange_strong(earlier, signal)) {
        errno = savedErrno;
        return;
    }
    const Words& words = now == kMoving && moved() ? movedSaid : said;
    platform::removeOpenTemporaryFiles();
    WavStreamWriter::sizeFilesInPlace();
    if (now == kRendering && terminal)
        writeText("\n");
    writeText(earlier ? "gwRender: stopped at once by a second signal, " : "gwRender: stopped by ");
    writeText(RenderStop::signalName(signal));
    writeAll(words.text, words.length);
    // The signal is blocked while its handler runs: it ends the process as
    // the handler returns.
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallBack, nullptr);
    ::raise(signal);
}

// Runs change with the stop signals blocked, so that no handler sees the
// words half written.
template <typename Change>
void whileBlocked(const Change& change)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    change();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void setWords(Words& words, const std::string& text)
{
    words.length = std::min(text.size(), sizeof words.text);
    std::memcpy(words.text, text.data(), words.length);
}

} // namespace

void RenderStop::install(const std::string& text)
{
    whileBlocked([&] {
        setWords(said, text);
        phase.store(kAtOnce);
    });
    terminal = ::isatty(STDERR_FILENO);
    struct sigaction action {};
    action.sa_handler = onSignal;
    // Writes and reads go on after the handler, as if nothing had come.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

void RenderStop::renderStarts(const std::string& text)
{
    whileBlocked([&] {
        setWords(said, text);
        phase.store(kRendering);
    });
}

void RenderStop::moves(const std::string& path, const struct stat& file, const std::string& text)
{
    whileBlocked([&] {
        setWords(movedSaid, text);
        const size_t length = std::min(path.size(), sizeof movedTo - 1);
        std::memcpy(movedTo, path.data(), length);
        movedTo[length] = '\0';
        movedDevice = file.st_dev;
        movedInode = file.st_ino;
        phase.store(kMoving);
    });
}

void RenderStop::renderEnds()
{
    phase.store(kAtOnce);
}

void RenderStop::written(const std::string& text)
{
    whileBlocked([&] {
        setWords(said, text);
        phase.store(kAtOnce);
    });
}

int RenderStop::asked()
{
    return askedBy.load();
}

const char* RenderStop::signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void RenderStop::endBy(int signal)
{
    std::fflush(stderr);
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallBack, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}
