#include "PipeWatch.h"

#include <fcntl.h>
#include <utility>
#include <unistd.h>

PipeWatch::PipeWatch(std::string path, std::chrono::milliseconds limit)
    : mPath(std::move(path)), mThread([this, limit] { watch(limit); })
{
}

PipeWatch::~PipeWatch()
{
    mStop = true;
    mThread.join();
}

void PipeWatch::watch(std::chrono::milliseconds limit)
{
    constexpr auto kStep = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!mStop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kStep);
    // A writer's open without waiting succeeds only while a reader holds the
    // pipe open (or waits in its open); closed at once, it leaves the reader
    // at the end of the pipe's data.
    while (!mStop) {
        const int fd = ::open(mPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            mReleased = true;
            ::close(fd);
        }
        std::this_thread::sleep_for(kStep);
    }
}
