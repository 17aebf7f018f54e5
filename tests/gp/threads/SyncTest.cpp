/*
 * Runs events, critical sections and the locked block pool under real contention between several
 * threads. A helper starts a number of threads on one shared body, told apart by index, and joins
 * them before the results are checked. Counters without atomics are used on purpose where the
 * primitive under test is the only thing protecting them, so a lost update shows as a wrong total.
 */
#include "gp/BlockPool.h"
#include "gp/CriticalSection.h"
#include "gp/Event.h"
#include "gp/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Limits waits that ought to succeed, so a lost signal ends as a failed assertion instead of a
// hang.
constexpr int kLongWaitMs = 20000;
constexpr int kWorkers = 4;

// Starts n Thread objects running body(index) and joins them.
template <class Body>
void runConcurrently(int n, Body body)
{
    struct Worker : Thread {
        // Points at the caller's parameter, which stays valid because the workers are joined
        // before the helper returns. All workers share this one body.
        Body* body = nullptr;
        int index = 0;
        void run() override { (*body)(index); }
    };
    // Sized once and never resized, since the running threads use the addresses of these objects.
    std::vector<Worker> workers(n);
    for (int i = 0; i < n; ++i) {
        workers[i].body = &body;
        workers[i].index = i;
        ASSERT_TRUE(workers[i].start());
    }
    for (auto& worker : workers) {
        worker.join();
        worker.closeHandle();
    }
}

TEST(EventThreadTest, AutoResetEventsPassATokenBackAndForth)
{
    Event ping, pong;
    ping.create(false, false);
    pong.create(false, false);
    constexpr int kRounds = 500;
    int counter = 0; // handed over by the events alone
    // Worker 0 counts, signals ping and waits for pong, while worker 1 does the reverse. At any
    // time just one of them may touch the counter, and 500 rounds give 1000.
    runConcurrently(2, [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            if (index == 0) {
                ++counter;
                ping.set();
                ASSERT_EQ(pong.wait(), Event::kWaitSignalled);
            } else {
                ASSERT_TRUE(ping.waitFor(kLongWaitMs));
                ++counter;
                pong.set();
            }
        }
    });
    EXPECT_EQ(counter, 2 * kRounds);
}

TEST(EventThreadTest, ManualResetReleasesEveryWaiter)
{
    Event start;
    start.create(true, false);
    std::atomic<int> waiting{0};
    std::atomic<int> released{0};
    // The extra worker, with the highest index, does the signalling and the others wait.
    runConcurrently(kWorkers + 1, [&](int index) {
        if (index == kWorkers) {
            // One signal, once every other worker is about to wait.
            while (waiting < kWorkers)
                Thread::sleepMs(1);
            start.set();
            return;
        }
        // Counted before the wait, so the signal may come before a worker is really waiting. It
        // still gets through, because a manual-reset event stays set.
        ++waiting;
        ASSERT_TRUE(start.waitFor(kLongWaitMs));
        ++released;
    });
    EXPECT_EQ(released, kWorkers);
    EXPECT_TRUE(start.isSignaled());
}

TEST(EventThreadTest, AutoResetReleasesOneWaiterPerSignal)
{
    Event token;
    token.create(false, false);
    std::atomic<int> taken{0};
    runConcurrently(kWorkers + 1, [&](int index) {
        if (index == kWorkers) {
            for (int i = 0; i < kWorkers; ++i) {
                // Signals to an auto-reset event that is already set merge into one. For i = 0 the
                // loop below therefore waits until taken is 1 before signalling again.
                token.set();
                // The next signal only after this one was taken, so that
                // none coalesce.
                while (taken <= i)
                    Thread::sleepMs(1);
            }
            return;
        }
        ASSERT_TRUE(token.waitFor(kLongWaitMs));
        ++taken;
    });
    EXPECT_EQ(taken, kWorkers);
    EXPECT_FALSE(token.isSignaled()) << "every signal was consumed";
}

TEST(CriticalSectionThreadTest, SectionsExcludeEachOtherAndNest)
{
    // The pool must exist before a reference is created, and the reference must be destroyed
    // before the pool is shut down.
    ASSERT_TRUE(initCriticalSectionPool());
    CriticalSectionRef lock;
    ASSERT_TRUE(lock.create());
    long long counter = 0; // guarded by lock alone
    constexpr int kIncrements = 20000;
    runConcurrently(kWorkers, [&](int) {
        for (int i = 0; i < kIncrements; ++i) {
            // Entering twice checks that the owner can nest, and it takes two leaves before
            // another thread gets in.
            lock.enter();
            lock.enter();
            ++counter;
            lock.leave();
            lock.leave();
        }
    });
    EXPECT_EQ(counter, static_cast<long long>(kWorkers) * kIncrements);
    lock.destroy();
    exitCriticalSectionPool();
}

TEST(CriticalSectionThreadTest, ReferencesAreCreatedAndDestroyedConcurrently)
{
    ASSERT_TRUE(initCriticalSectionPool());
    // Up to 4 * 200 = 800 references exist at once, while creation and destruction in different
    // workers overlap.
    constexpr int kPerWorker = 200;
    runConcurrently(kWorkers, [&](int) {
        std::vector<CriticalSectionRef> refs(kPerWorker);
        for (auto& ref : refs)
            ASSERT_TRUE(ref.create());
        for (auto& ref : refs) {
            ref.enter();
            ref.leave();
        }
        for (auto& ref : refs)
            ref.destroy();
    });
    exitCriticalSectionPool();
}

TEST(LockedBlockPoolThreadTest, ItemsAreNeverHandedOutTwice)
{
    LockedBlockPool pool;
    // The first argument is the item size: the workers fill and check 32 bytes per item.
    ASSERT_TRUE(pool.configure(32, 8, 4096, 0));
    constexpr int kRounds = 2000;
    constexpr int kHeld = 40;
    runConcurrently(kWorkers, [&](int index) {
        std::vector<unsigned char*> held;
        // Fixed seeds that differ by worker make each one's sequence of takes and returns
        // repeatable, though not how the threads interleave.
        unsigned seed = 1234u + static_cast<unsigned>(index);
        for (int round = 0; round < kRounds; ++round) {
            seed = seed * 1103515245u + 12345u;
            // Takes when nothing is held, otherwise in about two rounds of three until 40 items
            // are held.
            const bool take = held.empty() || (held.size() < kHeld && (seed >> 16) % 3 != 0);
            if (take) {
                // Callers take the pool's lock around allocate and free. Filling and checking
                // happen outside it, since an item belongs to one worker until it is returned.
                pool.lock().enter();
                auto* item = static_cast<unsigned char*>(pool.allocate());
                pool.lock().leave();
                // The mark is index + 1, so that it differs between workers and is never zero. It
                // is checked just before the item goes back.
                std::memset(item, index + 1, 32);
                held.push_back(item);
            } else {
                const size_t which = (seed >> 8) % held.size();
                unsigned char* item = held[which];
                for (int b = 0; b < 32; ++b)
                    ASSERT_EQ(item[b], index + 1) << "item shared with another thread";
                held.erase(held.begin() + static_cast<long>(which));
                pool.lock().enter();
                pool.free(item);
                pool.lock().leave();
            }
        }
        // Items still held are returned here, so nothing is outstanding when the pool is released.
        pool.lock().enter();
        for (unsigned char* item : held)
            pool.free(item);
        pool.lock().leave();
    });
    pool.release();
}

} // namespace
