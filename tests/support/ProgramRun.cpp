/*
 * Forks a child that redirects its output streams and becomes the program, while the parent
 * collects its exit status and resource usage through wait4. With a time limit the parent polls
 * every 10 ms and kills the child once the limit passes; without one it blocks.
 */
#include "ProgramRun.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ProgramRun runProgram(std::vector<std::string> argv, const std::string& outFile, const std::string& errFile,
                      double timeLimitSeconds)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const auto into = [](const std::string& file) {
            return file.empty() ? open("/dev/null", O_WRONLY) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        };
        dup2(into(outFile), STDOUT_FILENO);
        dup2(into(errFile), STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, and the caller sees status 127.
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0)
        return run;
    pid_t ended = 0;
    if (timeLimitSeconds > 0.0) {
        const auto limit = begin + std::chrono::duration<double>(timeLimitSeconds);
        while ((ended = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < limit)
            usleep(10000);
        if (ended == 0) {
            kill(pid, SIGKILL);
            run.killed = true;
        }
    }
    // Zero means the child is not reaped yet, because no limit was given or it was just killed.
    if (ended == 0)
        ended = wait4(pid, &status, 0, &usage);
    if (ended != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}
