#include "FailingCalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What becomes of a call at its entry; a held call is made, and the child
// is held as it returns.
enum class Entry { Make, Fail, Kill, Hold };

#if defined(__x86_64__)
// Starts a child that stops for its tracer before it runs start.
pid_t startTraced(const std::function<void()>& start)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        ::_exit(255);
    ::raise(SIGSTOP);
    start();
    ::_exit(255);
}

// Follows the traced child's calls, asking atEntry(number) what becomes of
// each at its entry; a failed call returns -error, and whileHeld runs as a
// held call returns. The child's exit status, or -1 when it was killed or
// could not be followed (killed then).
int follow(pid_t pid, int error, const std::function<Entry(long)>& atEntry,
           const std::function<void()>& whileHeld = {})
{
    int status = 0;
    if (pid < 0)
        return -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)
        || ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)
               != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    bool inCall = false;
    bool failing = false;
    bool holding = false;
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
            // A signal goes on to the child; the stop at its exec does not.
            if ((status >> 16) == 0)
                deliver = WSTOPSIG(status);
            continue;
        }
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
            break;
        inCall = !inCall;
        if (inCall) {
            const Entry entry = atEntry(static_cast<long>(regs.orig_rax));
            if (entry == Entry::Kill)
                break;
            holding = entry == Entry::Hold;
            if (entry == Entry::Fail) {
                // Not made: the call's number is none.
                regs.orig_rax = static_cast<unsigned long long>(-1);
                failing = ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
            }
        } else if (failing) {
            regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
            ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            failing = false;
        } else if (holding) {
            // Stopped at the call's return: the call is made, nothing after it yet.
            holding = false;
            whileHeld();
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}
#endif

} // namespace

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
    // Without the exit handlers: a leak check traces the process itself.
    const pid_t pid = startTraced([&] { ::_exit(body() & 0xff); });
    bool counting = failing.after < 0;
    int failed = 0;
    return follow(pid, failing.error, [&](long number) {
        if (counting && number == failing.number && failed < failing.times) {
            ++failed;
            return Entry::Fail;
        }
        counting = counting || number == failing.after;
        return Entry::Make;
    });
#else
    (void)body;
    (void)failing;
    return -1;
#endif
}

int runHeldAfterCall(const std::function<int()>& body, const std::vector<long>& numbers,
                     const std::function<void()>& whileHeld)
{
#if defined(__x86_64__)
    const pid_t pid = startTraced([&] { ::_exit(body() & 0xff); });
    bool held = false;
    return follow(
        pid, 0,
        [&](long number) {
            if (held || std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                return Entry::Make;
            held = true;
            return Entry::Hold;
        },
        whileHeld);
#else
    (void)body;
    (void)numbers;
    (void)whileHeld;
    return -1;
#endif
}

bool killAtCall(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment, const std::string& outFile,
                const std::vector<long>& numbers, int step, int& calls)
{
    calls = 0;
#if defined(__x86_64__)
    const pid_t pid = startTraced([&] {
        if (const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
    });
    bool killed = false;
    follow(pid, 0, [&](long number) {
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            return Entry::Make;
        killed = calls++ == step;
        return killed ? Entry::Kill : Entry::Make;
    });
    return killed;
#else
    (void)argv;
    (void)environment;
    (void)outFile;
    (void)numbers;
    (void)step;
    return false;
#endif
}
