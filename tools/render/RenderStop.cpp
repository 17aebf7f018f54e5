#include "RenderStop.h"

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

volatile sig_atomic_t rendering = 0;
// Whether stderr is a terminal, where a progress line may be open.
volatile sig_atomic_t terminal = 0;
// Two signals may come at once on two threads: one of them is the first.
std::atomic<int> askedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use it");
// What the handler says after the signal's name; written only while the
// signals are blocked.
char said[8192];
size_t saidLength = 0;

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

void onSignal(int signal)
{
    const int savedErrno = errno;
    if (rendering && askedBy.exchange(signal) == 0) {
        errno = savedErrno;
        return;
    }
    platform::removeOpenTemporaryFiles();
    if (rendering && terminal)
        writeText("\n");
    writeText(rendering ? "gwRender: stopped at once by a second signal, " : "gwRender: stopped by ");
    writeText(RenderStop::signalName(signal));
    writeAll(said, saidLength);
    // The signal is blocked while its handler runs: it ends the process as
    // the handler returns.
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallBack, nullptr);
    ::raise(signal);
}

void setSaid(const std::string& text)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    saidLength = std::min(text.size(), sizeof said);
    std::memcpy(said, text.data(), saidLength);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

void RenderStop::install(const std::string& text)
{
    setSaid(text);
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
    setSaid(text);
    rendering = 1;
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
