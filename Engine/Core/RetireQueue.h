#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Objects the audio thread may still be reading after the user-interface
// thread has published their replacement. The audio thread counts the blocks
// it finishes; an object retired while block n may have been running is freed
// only once a later block has ended, so the render never sees it freed.
//
// retire() and collect() run on the user-interface thread; blockDone() is the
// audio thread's one store per block and never allocates or waits.
class RetireQueue {
public:
    RetireQueue() = default;
    RetireQueue(const RetireQueue&) = delete;
    RetireQueue& operator=(const RetireQueue&) = delete;
    ~RetireQueue() { mPending.clear(); }

    // Audio thread, at the end of every block. A full barrier, so that the
    // next block's reads of published pointers come after the count.
    void blockDone() noexcept { mBlocksDone.fetch_add(1, std::memory_order_seq_cst); }

    uint64_t blocksDone() const noexcept { return mBlocksDone.load(std::memory_order_acquire); }

    // Takes ownership; the object is freed by a later collect().
    template <class T>
    void retire(std::unique_ptr<T> object)
    {
        if (!object)
            return;
        // The replacement was published before this point; the fence orders
        // that store before the count is read. A block that read the old
        // pointer ends at the latest with the next count; one more is margin.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        mPending.push_back({blocksDone() + 2, std::shared_ptr<void>(std::move(object))});
    }

    // Frees what no block can still see. With the audio thread stopped
    // (audioRunning false) everything goes at once.
    void collect(bool audioRunning = true)
    {
        const uint64_t done = blocksDone();
        std::erase_if(mPending, [&](const Entry& e) { return !audioRunning || done >= e.freeAfter; });
    }

    std::size_t pendingCount() const { return mPending.size(); }

private:
    struct Entry {
        uint64_t freeAfter;
        std::shared_ptr<void> object;
    };

    std::atomic<uint64_t> mBlocksDone{0};
    std::vector<Entry> mPending;
};
