#include "audio/MidiOutScheduler.h"

#include "platform/Clock.h"

#include <algorithm>
#include <deque>

namespace audio {

bool MidiOutScheduler::push(const Message& message) noexcept
{
    if (!mRing.push(message))
        return false;
    mWake.post();
    return true;
}

bool MidiOutScheduler::pop(Message& out) noexcept
{
    return mRing.pop(out);
}

void MidiOutScheduler::start(Send send)
{
    stop();
    mSend = std::move(send);
    mStop.store(false, std::memory_order_relaxed);
    mSender = std::thread([this] { senderLoop(); });
}

void MidiOutScheduler::stop()
{
    if (!mSender.joinable())
        return;
    mStop.store(true, std::memory_order_release);
    mWake.post();
    mSender.join();
    mSend = nullptr;
}

void MidiOutScheduler::senderLoop()
{
    // Waiting messages in order of their time; the ring's order among equal
    // times is kept.
    std::deque<Message> waiting;
    for (;;) {
        Message m;
        while (pop(m)) {
            auto at = std::upper_bound(waiting.begin(), waiting.end(), m.dueMicroseconds,
                                       [](int64_t due, const Message& w) { return due < w.dueMicroseconds; });
            waiting.insert(at, m);
        }
        const bool stopping = mStop.load(std::memory_order_acquire);
        const int64_t now = platform::monotonicMicroseconds();
        // A stop sends what waits at once: a late stop or note-off is better
        // than none.
        while (!waiting.empty() && (stopping || waiting.front().dueMicroseconds <= now)) {
            mSend(waiting.front());
            waiting.pop_front();
        }
        if (stopping)
            return;
        int64_t wake = now + kIdleWaitMicroseconds;
        if (!waiting.empty())
            wake = std::min(wake, waiting.front().dueMicroseconds);
        mWake.waitUntil(wake);
    }
}

} // namespace audio
