#include "TerminalSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 10;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The parent of process pid, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold anything: the state and the parent
    // follow the last ')'.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? pid_t(parent) : 0;
}

std::string programOf(pid_t pid)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

} // namespace

TerminalSession::TerminalSession(const std::vector<std::pair<std::string, std::string>>& environment)
{
    ::prctl(PR_GET_CHILD_SUBREAPER, &mWasSubreaper);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t parent = ::getpid();
    mShell = ::forkpty(&mMaster, nullptr, nullptr, nullptr);
    if (mShell < 0) {
        mError = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    if (mShell == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The new session is a scheduling group of its own (an autogroup).
        // With the machine busy, the kernel can leave such a group's first
        // process waiting tens of seconds for its next turn behind a group
        // whose share keeps changing, as the test's own does while it and
        // its display server talk; a larger share keeps the program's start
        // from waiting. Only a superuser may give it: elsewhere the group
        // stays as it is.
        if (const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC); group >= 0) {
            [[maybe_unused]] const ssize_t told = ::write(group, "-10", 3);
            ::close(group);
        }
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("PS1", "terminal$ ", 1);
        ::setenv("TERM", "dumb", 1);
        ::execlp("bash", "bash", "--norc", "--noprofile", "-i", nullptr);
        ::_exit(127);
    }
    // Programs the test starts later must not hold the terminal open.
    ::fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    mDrain = std::thread([this] { drain(); });
}

TerminalSession::~TerminalSession()
{
    hangUp();
    for (const pid_t pid : mStarted) {
        int status = 0;
        if (!waitForEnd(pid, 0, status)) {
            ::kill(pid, SIGKILL);
            waitForEnd(pid, 10000, status);
        }
    }
    if (mShell > 0) {
        ::kill(mShell, SIGKILL);
        ::waitpid(mShell, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, mWasSubreaper);
}

void TerminalSession::drain()
{
    char buffer[4096];
    while (!mStop.load()) {
        pollfd p{mMaster, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = (p.revents & POLLIN) ? ::read(mMaster, buffer, sizeof buffer) : -1;
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mShown.append(buffer, size_t(n));
        } else {
            // Nobody holds the terminal's other side any more.
            sleepMs(50);
        }
    }
}

void TerminalSession::stopDraining()
{
    mStop.store(true);
    if (mDrain.joinable())
        mDrain.join();
}

void TerminalSession::type(const std::string& text)
{
    size_t done = 0;
    while (mMaster >= 0 && done < text.size()) {
        const ssize_t n = ::write(mMaster, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string TerminalSession::shown() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mShown;
}

pid_t TerminalSession::waitForProgram(const std::string& program, int timeoutMs)
{
    std::error_code error;
    const std::string wanted = std::filesystem::canonical(program, error).string();
    for (int waited = 0; mShell > 0 && waited <= timeoutMs; waited += kPollMs) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = pid_t(std::atoi(name.c_str()));
            if (startedByTheShell(pid) && programOf(pid) == wanted) {
                mStarted.push_back(pid);
                return pid;
            }
        }
        sleepMs(kPollMs);
    }
    return 0;
}

bool TerminalSession::startedByTheShell(pid_t pid) const
{
    // A few generations: a script the shell runs, and what the script runs.
    for (int generation = 0; generation < 4 && pid > 1; ++generation) {
        pid = parentOf(pid);
        if (pid == mShell)
            return true;
    }
    return false;
}

void TerminalSession::hangUp()
{
    // What the shell runs then (a pipe's other programs too) comes to this
    // process once the shell has gone, to be reaped at the end.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (mShell <= 0 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::atoi(name.c_str()));
        if (parentOf(pid) == mShell && std::find(mStarted.begin(), mStarted.end(), pid) == mStarted.end())
            mStarted.push_back(pid);
    }
    stopDraining();
    if (mMaster >= 0)
        ::close(mMaster);
    mMaster = -1;
}

bool TerminalSession::waitForShellEnd(int timeoutMs)
{
    for (int waited = 0; mShell > 0; waited += kPollMs) {
        reapShell();
        if (mShell > 0 && waited >= timeoutMs)
            return false;
        sleepMs(kPollMs);
    }
    return true;
}

void TerminalSession::reapShell()
{
    if (mShell > 0 && ::waitpid(mShell, nullptr, WNOHANG) == mShell)
        mShell = -1;
}

bool TerminalSession::waitForEnd(pid_t pid, int timeoutMs, int& status)
{
    for (int waited = 0;; waited += kPollMs) {
        // The shell reaped, so that what it started comes to this process.
        reapShell();
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return true;
        // Still the shell's child, or reaped by it: a zombie still counts.
        if (ended < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH) {
            status = -1;
            return true;
        }
        if (waited >= timeoutMs)
            return false;
        sleepMs(kPollMs);
    }
}

bool TerminalSession::running(pid_t pid)
{
    int status = 0;
    return !waitForEnd(pid, 0, status);
}
