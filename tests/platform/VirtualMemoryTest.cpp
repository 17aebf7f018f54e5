/*
 * Checks the block allocator mostly around kLargeBlockBytes, the size where the way a block gets
 * its memory may change, and adds short checks of aligned allocation, machine facts and memory
 * locking. The allocator takes a block's size from its caller, so each test passes to
 * reallocateBlock and freeBlock the size the block has at that moment. Contents are judged byte by
 * byte through allBytesAre, after a known fill where old bytes matter.
 */
#include "platform/VirtualMemory.h"

#include "support/MemoryMappings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

using platform::kLargeBlockBytes;

// The range is half open and an empty one passes without reading data, so a block of 0 bytes needs
// nothing readable behind its pointer.
bool allBytesAre(const void* data, size_t from, size_t to, unsigned char value)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = from; i < to; ++i)
        if (p[i] != value)
            return false;
    return true;
}

TEST(VirtualMemoryTest, MachineFacts)
{
    EXPECT_GE(platform::pageSize(), 4096u);
    EXPECT_GT(platform::physicalMemoryBytes(), 0u);
}

TEST(VirtualMemoryTest, ZeroFilledBlocksOfEverySize)
{
    // Zero bytes must still give a non-null pointer. The other sizes sit just below and on the
    // threshold, and the last is not a whole number of pages.
    const size_t sizes[] = {0, 1, 4096, kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes * 3 + 5};
    for (size_t bytes : sizes) {
        void* p = platform::allocateBlock(bytes, true);
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_TRUE(allBytesAre(p, 0, bytes, 0)) << bytes;
        platform::freeBlock(p, bytes);
    }
}

// Shrinking leaves old bytes in the last page of a mapping; growing again must
// not show them as "zero-filled" growth.
TEST(VirtualMemoryTest, GrowthIsZeroFilledAfterAShrink)
{
    const struct {
        size_t first;
        size_t shrunk;
        size_t grown;
    } cases[] = {
        {kLargeBlockBytes * 2, kLargeBlockBytes + 100, kLargeBlockBytes * 2},   // mapped throughout
        {kLargeBlockBytes * 2, 1000, kLargeBlockBytes * 2},                     // mapped, heap, mapped
        {5000, 100, 5000},                                                      // heap throughout
        {5000, 100, kLargeBlockBytes + 1},                                      // heap to mapped
    };
    for (const auto& c : cases) {
        void* p = platform::allocateBlock(c.first, false);
        ASSERT_NE(p, nullptr);
        // A non-zero fill makes leftovers visible: had the block held zeros, growth that exposed
        // old bytes would look right.
        std::memset(p, 0xAB, c.first);
        // The block may move on every resize, so p is replaced, and the old size goes along with
        // the new one.
        p = platform::reallocateBlock(p, c.first, c.shrunk, true);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(allBytesAre(p, 0, c.shrunk, 0xAB));
        p = platform::reallocateBlock(p, c.shrunk, c.grown, true);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(allBytesAre(p, 0, c.shrunk, 0xAB)) << c.first << " " << c.shrunk << " " << c.grown;
        // For {5000, 100, 5000}, bytes 100 to 4999 held 0xAB before the shrink and must read as
        // zero now, while bytes 0 to 99 keep their fill.
        EXPECT_TRUE(allBytesAre(p, c.shrunk, c.grown, 0)) << c.first << " " << c.shrunk << " " << c.grown;
        platform::freeBlock(p, c.grown);
    }
}

// A large block its caller fills asks for huge pages; a zero-filled one,
// whose pages are often never written (an effect's idle delay line), does
// not, or writing its first byte would take two megabytes.
TEST(VirtualMemoryTest, OnlyBlocksFilledByTheirCallerAskForHugePages)
{
    const struct {
        size_t bytes;
        bool zeroFill;
        bool asks;
    } cases[] = {
        {kLargeBlockBytes * 4, true, false},
        {kLargeBlockBytes * 2 + 4096, true, false},
        {kLargeBlockBytes * 4, false, true},
    };
    for (const auto& c : cases) {
        // Without huge pages in the kernel the request cannot be seen, so just the rows that
        // expect none are run.
        if (c.asks && !kernelHasHugePages())
            continue;
        void* p = platform::allocateBlock(c.bytes, c.zeroFill);
        ASSERT_NE(p, nullptr);
        // Tells a failed lookup apart from a mapping that was found but does not ask.
        ASSERT_FALSE(mappingFlags(p).empty()) << "no mapping holds the block";
        EXPECT_EQ(asksForHugePages(p), c.asks) << c.bytes << (c.zeroFill ? " zero-filled" : " unfilled");
        platform::freeBlock(p, c.bytes);
    }
}

TEST(VirtualMemoryTest, AlignedAllocation)
{
    for (size_t alignment : {1u, 8u, 32u, 64u, 4096u}) {
        void* p = platform::allocateAligned(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        platform::freeAligned(p);
    }
}

TEST(VirtualMemoryTest, RaisingTheLockLimitNeverLowersIt)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &before), 0);
    // Asking for nothing always succeeds and changes nothing.
    EXPECT_TRUE(platform::raiseLockableMemory(0, 0));
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

TEST(VirtualMemoryTest, LockingANullRangeFails)
{
    // The length is not zero, so the call cannot pass for a request to lock nothing.
    EXPECT_FALSE(platform::lockMemory(nullptr, 10));
    EXPECT_FALSE(platform::unlockMemory(nullptr, 10));
}

} // namespace
