#pragma once

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>

// Holds the calling thread in one system call, as an fsync on a slow or
// network disk holds the thread that saves: no handler of a signal runs on
// the thread until the call returns. The thread waits in the kernel for a
// child that shares its memory, as vfork's caller does, until
// waitForRelease(argument) has returned in that child. That runs on a stack
// of its own and makes only raw system calls (syscall()), so that it
// touches nothing of the held thread's. Header only: a library preloaded
// into the program uses it too. One thread at a time; false when no child
// could be made.
inline bool holdInOneSystemCall(int (*waitForRelease)(void*), void* argument)
{
    alignas(16) static char stack[64 * 1024];
    const pid_t child = ::clone(waitForRelease, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, argument);
    if (child < 0)
        return false;
    const int savedErrno = errno;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
    return true;
}
