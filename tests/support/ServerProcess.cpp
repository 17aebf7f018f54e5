/*
 * Starts a program in a child process and tracks it by mPid, which is above 0 only while a child
 * is still to be reaped. Whichever of running(), waitForExit() and stop() sees the child end reaps
 * it and resets mPid, so its process id is not signalled after it may have been reused.
 */
#include "ServerProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

bool ServerProcess::start(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& environment,
                          const std::string& logFile, const std::string& errorFile)
{
    // Ends a child left from an earlier start, whose pid would otherwise be overwritten.
    stop();
    mLogFile = logFile;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come.
        // A changed parent pid shows this.
        if (getppid() != parent)
            _exit(127);
        // A process group of its own keeps terminal signals such as Ctrl+C from reaching the
        // server directly.
        setpgid(0, 0);
        int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        if (!errorFile.empty())
            if (const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); err >= 0) {
                dup2(err, 2);
                close(err);
            }
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    mPid = pid;
    return true;
}

// Reaps a child that has ended and discards its status, so a later waitForExit() returns false.
bool ServerProcess::running()
{
    if (mPid <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        mPid = -1;
        return false;
    }
    return true;
}

bool ServerProcess::waitForExit(int timeoutMs, int& status)
{
    if (mPid <= 0)
        return false;
    // Polls before checking the time, so a timeout of 0 still notices a child that has already
    // ended.
    for (int waited = 0;; waited += 10) {
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return true;
        }
        if (waited >= timeoutMs)
            return false;
        sleepMs(10);
    }
}

void ServerProcess::stop(int timeoutMs)
{
    if (mPid <= 0)
        return;
    kill(mPid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return;
        }
        sleepMs(10);
    }
    // SIGKILL cannot be caught or ignored, so the wait after it needs no time limit.
    kill(mPid, SIGKILL);
    waitpid(mPid, &status, 0);
    mPid = -1;
}

std::string ServerProcess::log() const
{
    std::ifstream in(mLogFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ServerProcess::sleepMs(int ms)
{
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, and the loop
    // sleeps only for that.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

bool programAvailable(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The pid separates test processes running at once, the counter the calls within one.
std::string uniqueServerName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}
