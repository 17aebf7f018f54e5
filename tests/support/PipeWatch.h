#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Watches a named pipe that the code under test must never wait on. Past
// the time limit it opens the pipe's writing end again and again, which
// lets any open of the reading end that waits return: a test checks
// released() and fails where it would otherwise hang.
class PipeWatch {
public:
    PipeWatch(std::string path, std::chrono::milliseconds limit);
    ~PipeWatch();
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    // Whether a reader was found waiting on the pipe past the limit.
    bool released() const { return mReleased.load(); }

private:
    void watch(std::chrono::milliseconds limit);

    std::string mPath;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mReleased{false};
    std::thread mThread;
};
