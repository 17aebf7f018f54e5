#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

// An interactive shell (bash -i) on a pseudo-terminal of its own, as a
// terminal window runs one: the test types lines into it, reads what it
// shows, and closes the terminal as closing the window does (the hang-up
// the shell and the programs it started then get). While the session
// lasts the test process takes in what the shell leaves behind
// (PR_SET_CHILD_SUBREAPER), so that a program the shell started can be
// waited for once the shell has gone.
class TerminalSession {
public:
    // environment entries are added to the test's own.
    explicit TerminalSession(const std::vector<std::pair<std::string, std::string>>& environment);
    // Closes the terminal and kills what the shell started that is left.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Why the shell could not be started; empty when it runs.
    const std::string& error() const { return mError; }
    // Types text as a user does (a command ends with "\n").
    void type(const std::string& text);
    // Everything the terminal has shown so far.
    std::string shown() const;
    // A process the shell started that runs program (a path), itself or
    // through a program it started (a script), waited for at most
    // timeoutMs; 0 when none does.
    pid_t waitForProgram(const std::string& program, int timeoutMs);
    // Closes the terminal's master side, as closing its window does.
    void hangUp();
    // Waits at most timeoutMs for the shell to end: true once it has.
    bool waitForShellEnd(int timeoutMs);
    // Waits at most timeoutMs for a process the shell started to end:
    // true once it has, with its wait status, or -1 when the shell took
    // the status (it reaped the process before it went itself).
    bool waitForEnd(pid_t pid, int timeoutMs, int& status);
    bool running(pid_t pid);

private:
    bool startedByTheShell(pid_t pid) const;
    void drain();
    void stopDraining();
    void reapShell();

    int mMaster = -1;
    pid_t mShell = -1;
    std::vector<pid_t> mStarted;
    int mWasSubreaper = 0;
    std::string mError;
    mutable std::mutex mMutex;
    std::string mShown;
    std::atomic<bool> mStop{false};
    std::thread mDrain;
};
