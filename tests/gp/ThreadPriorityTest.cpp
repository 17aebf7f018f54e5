/*
 * Checks the mapping from priority classes to Win32 values and on to platform levels, and the life
 * of the main thread record. That record is reached through currentMainThread(), which is shared
 * by the whole process, so each test that sets it must leave it null for the next.
 * attachMainThread() creates a record or adopts an existing one, and detachMainThread() deletes
 * only a record that was created.
 */
#include "gp/Thread.h"

#include <gtest/gtest.h>

namespace {

TEST(ThreadPriorityTest, ClassesGiveWin32Values)
{
    const struct {
        int priorityClass;
        int win32;
        platform::ThreadPriority level;
    } cases[] = {
        {0, 0, platform::ThreadPriority::Normal},        {1, 2, platform::ThreadPriority::Highest},
        {2, -2, platform::ThreadPriority::Lowest},       {3, 15, platform::ThreadPriority::TimeCritical},
        {4, 15, platform::ThreadPriority::TimeCritical}, {5, -15, platform::ThreadPriority::Idle},
        {6, 0, platform::ThreadPriority::Normal},        {7, 0, platform::ThreadPriority::Normal},
        {8, 0, platform::ThreadPriority::Normal},        {9, 0, platform::ThreadPriority::Normal},
        {-1, 0, platform::ThreadPriority::Normal},
    };
    for (const auto& c : cases) {
        ThreadPriority priority(c.priorityClass);
        EXPECT_EQ(priority.win32Priority, c.win32) << c.priorityClass;
        EXPECT_EQ(priority.level(), c.level) << c.priorityClass;
    }
}

TEST(ThreadPriorityTest, StoredWin32ValuesMapToLevels)
{
    const struct {
        int win32;
        platform::ThreadPriority level;
    } cases[] = {
        {-15, platform::ThreadPriority::Idle},       {-2, platform::ThreadPriority::Lowest},
        {-1, platform::ThreadPriority::BelowNormal}, {0, platform::ThreadPriority::Normal},
        {1, platform::ThreadPriority::AboveNormal},  {2, platform::ThreadPriority::Highest},
        {15, platform::ThreadPriority::TimeCritical},
    };
    for (const auto& c : cases) {
        ThreadPriority priority;
        // level() works from the stored value, not from the class given at construction. This also
        // reaches -1 and 1, which none of the classes above produce.
        priority.win32Priority = c.win32;
        EXPECT_EQ(priority.level(), c.level) << c.win32;
    }
}

TEST(ThreadEntryTest, NullArgumentAnswersMinusOne)
{
    EXPECT_EQ(Thread::threadEntry(nullptr), static_cast<uint32_t>(-1));
}

TEST(MainThreadTest, AttachTwiceCreatesOneRecordAndDetachDeletesIt)
{
    // Fatal, because a record left by an earlier test would be adopted and the ownership checks
    // below would mean nothing.
    ASSERT_EQ(currentMainThread(), nullptr);
    EXPECT_TRUE(attachMainThread());
    MainThread* main = currentMainThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->thread.id, platform::currentThreadId());
    EXPECT_FALSE(main->thread.isClosed());
    EXPECT_TRUE(isMainThreadAttached());

    // False means already attached; the record stays the same.
    EXPECT_FALSE(attachMainThread());
    EXPECT_EQ(currentMainThread(), main);

    detachMainThread();
    EXPECT_EQ(currentMainThread(), nullptr);
    EXPECT_FALSE(isMainThreadAttached());
    detachMainThread(); // harmless
}

TEST(MainThreadTest, AnExistingRecordIsAdoptedNotOwned)
{
    {
        MainThread own;
        EXPECT_EQ(currentMainThread(), &own);
        // True although the record exists: the result tells whether this call did the attaching,
        // not whether it created anything.
        EXPECT_TRUE(attachMainThread());
        EXPECT_EQ(currentMainThread(), &own);
        // The record is on the stack, so deleting it here would be undefined behaviour; only the
        // attachment ends.
        detachMainThread(); // not ours: not deleted
        EXPECT_EQ(currentMainThread(), &own);
        EXPECT_FALSE(isMainThreadAttached());
    }
    // The record's destructor at the end of the block has cleared the shared pointer, which would
    // otherwise dangle.
    EXPECT_EQ(currentMainThread(), nullptr);
}

} // namespace
