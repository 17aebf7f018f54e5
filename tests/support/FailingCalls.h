#pragma once

#include <functional>

// System calls that fail as the kernel fails them when a signal cuts them
// short (EINTR), or with another error: a child process runs the code under
// test traced, and its calls of one number are not made but answered with
// the error, as many times as asked. x86-64 only (its registers are read).
struct FailingCall {
    long number;   // SYS_fsync, SYS_close...
    int error;     // EINTR...
    int times = 1; // the first this many calls fail
    // Only calls after the first call of this number count; -1 for any.
    long after = -1;
};

// Whether calls can be made to fail here (x86-64, and a child may be traced).
bool failingCallsAvailable();
// Runs body in a child process with failing's calls failing: body's result
// (0 to 255), or -1 when the child could not be traced or did not end by
// itself. Nothing the child does reaches the test's process but what it
// writes to files.
int runWithFailingCalls(const std::function<int()>& body, const FailingCall& failing);
