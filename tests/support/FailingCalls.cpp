#include "FailingCalls.h"

#include <cerrno>
#include <csignal>

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

bool failingCallsAvailable()
{
#if defined(__x86_64__)
    return runWithFailingCalls([] { return 7; }, {-2, EINTR}) == 7;
#else
    return false;
#endif
}

int runWithFailingCalls(const std::function<int()>& body, const FailingCall& failing)
{
#if defined(__x86_64__)
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(255);
        ::raise(SIGSTOP);
        // Without the exit handlers: a leak check traces the process itself.
        ::_exit(body() & 0xff);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)
        || ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    bool inCall = false;
    bool failingThis = false;
    bool counting = failing.after < 0;
    int failed = 0;
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
            break;
        deliver = 0;
        if (::waitpid(pid, &status, __WALL) != pid)
            break;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return -1;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
            break;
        inCall = !inCall;
        const long number = static_cast<long>(regs.orig_rax);
        if (inCall && counting && number == failing.number && failed < failing.times) {
            // Not made: the call's number is none.
            regs.orig_rax = static_cast<unsigned long long>(-1);
            failingThis = ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
            failed += failingThis ? 1 : 0;
        } else if (inCall && number == failing.after) {
            counting = true;
        } else if (!inCall && failingThis) {
            regs.rax = static_cast<unsigned long long>(-static_cast<long long>(failing.error));
            ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            failingThis = false;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
#else
    (void)body;
    (void)failing;
    return -1;
#endif
}
