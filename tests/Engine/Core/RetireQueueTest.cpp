/*
 * Counts live objects to check when a retire queue frees them: at a collect after two finished
 * blocks, at a collect passed false, or when the queue is destroyed.
 */
#include "Engine/Core/RetireQueue.h"

#include <gtest/gtest.h>

namespace {

struct Counted {
    explicit Counted(int& alive) : mAlive(alive) { ++mAlive; }
    ~Counted() { --mAlive; }
    int& mAlive;
};

} // namespace

TEST(RetireQueueTest, AnObjectOutlivesTheBlocksThatMayStillSeeIt)
{
    RetireQueue queue;
    int alive = 0;
    queue.retire(std::make_unique<Counted>(alive));
    // No block has finished since the retirement, so this collect must free nothing.
    queue.collect();
    EXPECT_EQ(alive, 1);
    queue.blockDone();
    queue.collect();
    EXPECT_EQ(alive, 1) << "the block running at retirement may have ended only now";
    queue.blockDone();
    queue.collect();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(RetireQueueTest, WithoutAudioEverythingGoesAtOnceAndTheQueueFreesTheRestAtTheEnd)
{
    // Outlives the inner scope because the queue's destructor still brings it from 1 to 0.
    int alive = 0;
    {
        RetireQueue queue;
        queue.retire(std::make_unique<Counted>(alive));
        queue.retire(std::make_unique<Counted>(alive));
        queue.collect(false);
        EXPECT_EQ(alive, 0);
        queue.retire(std::make_unique<Counted>(alive));
        // A null pointer adds nothing to the pending count.
        queue.retire(std::unique_ptr<Counted>());
        EXPECT_EQ(queue.pendingCount(), 1u);
    }
    EXPECT_EQ(alive, 0);
}
