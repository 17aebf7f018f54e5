#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What the kernel does to a process's system calls at a chosen moment: a
// call fails as when a signal cuts it short (EINTR) or with another error,
// the process is killed as it makes a call, or held as a call returns. The process runs traced;
// x86-64 only (its registers are read).

struct FailingCall {
    long number;   // SYS_fsync, SYS_close...
    int error;     // EINTR...
    int times = 1; // the first this many calls fail
    // Only calls after the first call of this number count; -1 for any.
    long after = -1;
};

// Whether processes can be traced here (x86-64, and a child may be traced).
bool failingCallsAvailable();

// Runs body in a child process whose calls failing names are not made but
// fail with its error: body's result (0 to 255), or -1 when the child could
// not be traced or did not end by itself. Nothing the child does reaches
// the test's process but what it writes to files.
int runWithFailingCalls(const std::function<int()>& body, const FailingCall& failing);

// Runs body in a child process as runWithFailingCalls does, and holds it
// as its first call of those numbered numbers returns: whileHeld runs then
// in the test's process, the call made and nothing after it, and the child
// goes on when it returns. body's result, or -1 as there.
int runHeldAfterCall(const std::function<int()>& body, const std::vector<long>& numbers,
                     const std::function<void()>& whileHeld);

// Runs the program argv (its path first; environment's entries added to
// the test's, its output to outFile) and kills it (SIGKILL) as it makes its
// step-th call (0 first) of those numbered numbers. True when it was killed
// there; false when it ended before (or could not be traced), with the
// number of such calls it made in calls.
bool killAtCall(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment, const std::string& outFile,
                const std::vector<long>& numbers, int step, int& calls);
