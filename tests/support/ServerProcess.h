#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A server program started for one test (jackd, pulseaudio): its own
// process, its output in a log file, ended when the object goes away, also
// when the test fails. The child dies with the test program.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // argv[0] is looked up on PATH; environment entries are added to the
    // test's own. Standard output and error go to logFile, or error to
    // errorFile when one is named. False when the program cannot be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment,
               const std::string& logFile, const std::string& errorFile = {});
    // Sends SIGTERM, waits at most timeoutMs, then SIGKILL.
    void stop(int timeoutMs = 3000);
    bool running();
    // Waits at most timeoutMs for the program to end by itself: true with
    // its wait status (as waitpid gives it), false while it still runs.
    bool waitForExit(int timeoutMs, int& status);
    pid_t pid() const { return mPid; }
    std::string log() const;

    // Polls ready every 20 ms until it answers true or timeoutMs pass.
    template <typename Ready>
    static bool waitFor(Ready ready, int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            if (ready())
                return true;
            sleepMs(20);
        }
        return false;
    }

private:
    static void sleepMs(int ms);
    pid_t mPid = -1;
    std::string mLogFile;
};

// True when the named program is on PATH.
bool programAvailable(const std::string& name);
// A name unique to this test process and call, for server and folder names.
std::string uniqueServerName(const std::string& stem);
