/*
 * Checks how the sample heap, MemoryBlock and AlignedMemoryBlock allocate, resize, lock and hand
 * over memory. Most tests run on a fake memory system that counts calls, tracks live blocks and
 * locked ranges, and can be told to fail; the last group uses the real platform memory. A heap
 * must exist before a block can allocate, so a scope or fixture sets it up first. Contents are
 * followed with a byte pattern through moves and resizes. The warning tests share one global list,
 * which their fixture clears before each run.
 */
#include "gp/MemoryBlock.h"

#include "support/FakeSampleMemory.h"
#include "platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Uses a remainder, not a bit mask, because one case below aligns to 48, which is no power of two.
bool isMultipleOf(const void* p, size_t alignment)
{
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Byte i holds (i * 7 + seed) & 0xFF, so seed 1 gives 1, 8, 15 and so on. Since 7 is odd, the
// values repeat only after 256 bytes, and data shifted by less than that shows up at the first
// byte.
void fillPattern(void* data, size_t bytes, unsigned seed)
{
    auto* p = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
}

// Index of the first byte that differs from the pattern, or -1.
long firstPatternMismatch(const void* data, size_t bytes, unsigned seed)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != static_cast<unsigned char>((i * 7 + seed) & 0xFF))
            return static_cast<long>(i);
    return -1;
}

// An empty range counts as zero. The resize tests depend on this when a block shrinks and no new
// tail exists.
bool allZero(const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Holds copies of the handler's texts, so the checks do not depend on how long the caller's
// strings live.
struct Warning {
    std::string caption;
    std::string text;
    int style;
};
// Global because the handler is a plain function with no argument for a context. It outlives a
// single test and must be cleared before use.
std::vector<Warning> warnings;

void recordWarning(const char* caption, const char* text, int style)
{
    warnings.push_back({caption, text, style});
}

// ---------------------------------------------------------------------------
// The heap and its working set

TEST(SampleHeapTest, CreateAndDestroyAnswerTheirCodes)
{
    // Passing false starts without a heap, so the test can see each code in turn. Creating twice
    // answers "exists" and leaves the first heap in place: the system is asked only once.
    FakeSampleMemoryScope scope(false);
    EXPECT_FALSE(sampleHeapExists());
    EXPECT_EQ(destroySampleHeap(), kMemoryNoHeap);
    EXPECT_EQ(createSampleHeap(), kMemoryOk);
    EXPECT_TRUE(sampleHeapExists());
    EXPECT_EQ(createSampleHeap(), kMemoryHeapExists);
    EXPECT_EQ(scope.system.heapCreations, 1);
    EXPECT_EQ(destroySampleHeap(), kMemoryOk);
    EXPECT_EQ(destroySampleHeap(), kMemoryNoHeap);
}

TEST(SampleHeapTest, FailedCreationLeavesNoHeapAndBlocksAnswerNoHeap)
{
    FakeSampleMemoryScope scope(false);
    scope.system.heapCreatable = false;
    EXPECT_EQ(createSampleHeap(), kMemoryHeapNotCreated);
    EXPECT_FALSE(sampleHeapExists());
    MemoryBlock block;
    // With no heap, both block types answer kMemoryNoHeap and not kMemoryOutOfMemory, so a caller
    // can tell a missing heap from a full one.
    EXPECT_EQ(block.allocate(16, false), kMemoryNoHeap);
    AlignedMemoryBlock aligned;
    EXPECT_EQ(aligned.allocate(16, false), kMemoryNoHeap);
    EXPECT_FALSE(aligned.isAllocated());
}

TEST(SampleHeapTest, WorkingSetFollowsThePhysicalMemory)
{
    const uint64_t MB = 1ull << 20;
    // The rows fit one rule. Up to 256 MB there is no locking. Above that the minimum is half the
    // memory, and the maximum is the total less 128 MB up to 384 MB, or less 256 MB beyond. The
    // minimum may not pass the maximum: at 385 MB half would be 192.5 MB, but the maximum is 385 -
    // 256 = 129 MB, so both are 129.
    const struct {
        uint64_t total;
        bool locks;
        uint64_t minimum;
        uint64_t maximum;
    } cases[] = {
        {128 * MB, false, 0, 0},
        {256 * MB, false, 0, 0},
        {257 * MB, true, 128 * MB + MB / 2, 129 * MB},
        {384 * MB, true, 192 * MB, 256 * MB},
        {385 * MB, true, 129 * MB, 129 * MB},
        {512 * MB, true, 256 * MB, 256 * MB},
        {1024 * MB, true, 512 * MB, 768 * MB},
        {16384 * MB, true, 8192 * MB, 16128 * MB},
    };
    for (const auto& c : cases) {
        WorkingSetSize size;
        ASSERT_EQ(workingSetForPhysicalMemory(c.total, size), c.locks) << c.total / MB;
        // The bounds are compared only when locking applies; for small machines just the answer
        // false counts.
        if (c.locks) {
            EXPECT_EQ(size.minimum, c.minimum) << c.total / MB;
            EXPECT_EQ(size.maximum, c.maximum) << c.total / MB;
        }
    }
}

TEST(SampleHeapTest, LockingIsActiveOnlyWhenPagingIsDisabledOnABigEnoughMachine)
{
    const uint64_t MB = 1ull << 20;
    // Three things must hold together: paging is disabled, the machine has more than 256 MB, and
    // the system accepts the working set. The last three rows each break one of them.
    const struct {
        bool disablePaging;
        uint64_t physical;
        bool accepted;
        bool active;
    } cases[] = {
        {true, 1024 * MB, true, true},
        {false, 1024 * MB, true, false},
        {true, 256 * MB, true, false},
        {true, 1024 * MB, false, false},
    };
    for (const auto& c : cases) {
        FakeSampleMemoryScope scope(false);
        // These settings must be in place before createSampleHeap(), which decides there whether
        // locking becomes active. Heap creation itself succeeds in all four cases.
        disableMemoryPaging = c.disablePaging;
        scope.system.physicalBytes = c.physical;
        scope.system.workingSetAccepted = c.accepted;
        EXPECT_EQ(createSampleHeap(), kMemoryOk);
        EXPECT_EQ(memoryLockingActive.load(), c.active) << c.disablePaging << " " << c.physical / MB;

        MemoryBlock block;
        ASSERT_EQ(block.allocate(64, false), kMemoryOk);
        // lock() answers true even when locking is inactive: it then makes no system call and
        // isLocked() stays false. True means that nothing failed, not that the memory is pinned.
        EXPECT_TRUE(block.lock());
        EXPECT_EQ(block.isLocked(), c.active);
        EXPECT_EQ(scope.system.lockCalls, c.active ? 1 : 0);
    }
}

TEST(SampleHeapTest, WorkingSetIsAskedWithTheComputedBounds)
{
    FakeSampleMemoryScope scope(false);
    // 1024 MB falls under the rule for large machines: half is 512 MB, and 1024 - 256 leaves 768
    // MB.
    scope.system.physicalBytes = 1024ull << 20;
    createSampleHeap();
    EXPECT_EQ(scope.system.workingSetMinimum, 512ull << 20);
    EXPECT_EQ(scope.system.workingSetMaximum, 768ull << 20);
}

// ---------------------------------------------------------------------------
// Locking and the low-memory warning

class LockWarningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entries from an earlier test would still be in the global list and spoil the counts.
        warnings.clear();
        setLowMemoryWarningHandler(&recordWarning);
        // Each lock attempt that reaches the system now fails, which is what triggers the warning.
        scope.system.lockAccepted = false;
    }

    // A member, so it is built before SetUp() changes it, and each test gets a fresh fake system
    // with a heap.
    FakeSampleMemoryScope scope;
};

TEST_F(LockWarningTest, TwoFailedLocksWarnOnce)
{
    MemoryBlock a, b;
    ASSERT_EQ(a.allocate(100, false), kMemoryOk);
    ASSERT_EQ(b.allocate(100, false), kMemoryOk);
    // The first failure reports and disarms the warning, so the second fails silently until
    // something arms it again.
    EXPECT_FALSE(a.lock());
    EXPECT_FALSE(b.lock());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].caption, "");
    EXPECT_EQ(warnings[0].text, "WARNING: memory is getting low.\nThis may cause dropouts or other artefacts!");
    EXPECT_EQ(warnings[0].style, 0x15);
    // The block stays usable.
    EXPECT_FALSE(a.isLocked());
    // A failed lock leaves the block allocated, so writing its full size must still work.
    std::memset(a.data(), 1, a.size());
}

TEST_F(LockWarningTest, ArmingAgainWarnsAgain)
{
    MemoryBlock block;
    ASSERT_EQ(block.allocate(100, false), kMemoryOk);
    // The count goes up once per arming: two failures give one warning, arming and two more
    // failures give the second. The repeated createSampleHeap() arms again even though it answers
    // "exists", hence the third.
    block.lock();
    block.lock();
    armLowMemoryWarning(); // a patch load starts
    block.lock();
    block.lock();
    EXPECT_EQ(warnings.size(), 2u);
    // A second heap creation answers "exists" but arms the warning as well.
    EXPECT_EQ(createSampleHeap(), kMemoryHeapExists);
    block.lock();
    EXPECT_EQ(warnings.size(), 3u);
}

TEST_F(LockWarningTest, EmptyBlockLocksNothingAndDoesNotWarn)
{
    MemoryBlock block;
    // With no memory there is nothing to pin, so the call succeeds without asking the system,
    // although that would refuse.
    EXPECT_TRUE(block.lock());
    EXPECT_EQ(scope.system.lockCalls, 0);
    EXPECT_TRUE(warnings.empty());
}

TEST(MemoryLockTest, ReleaseAndResizeUnlockAndResizeLocksTheNewMemory)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    ASSERT_EQ(block.allocate(100, false), kMemoryOk);
    ASSERT_TRUE(block.lock());
    ASSERT_EQ(scope.system.lockedRanges.count(block.data()), 1u);

    // A resize can move the memory, so the old range must be unlocked and the new one locked over
    // its full 300 bytes. One remaining range proves that no stale lock was left behind.
    ASSERT_EQ(block.resize(300, false), kMemoryOk);
    EXPECT_TRUE(block.isLocked());
    ASSERT_EQ(scope.system.lockedRanges.size(), 1u);
    EXPECT_EQ(scope.system.lockedRanges.begin()->first, block.data());
    EXPECT_EQ(scope.system.lockedRanges.begin()->second, 300u);

    // The lock has to go before the memory does, or the system would keep a locked range for freed
    // memory.
    block.release();
    EXPECT_FALSE(block.isLocked());
    EXPECT_TRUE(scope.system.lockedRanges.empty());
}

TEST(MemoryLockTest, AlignedBlockLocksItsRawMemory)
{
    FakeSampleMemoryScope scope;
    AlignedMemoryBlock block;
    ASSERT_EQ(block.allocate(100, false), kMemoryOk);
    ASSERT_TRUE(block.lock());
    ASSERT_EQ(scope.system.lockedRanges.size(), 1u);
    // The lock covers the raw start and the raw size, here 100 + 64 = 164 bytes, not just the
    // aligned part the owner works with.
    EXPECT_EQ(scope.system.lockedRanges.begin()->first, block.data());
    EXPECT_EQ(scope.system.lockedRanges.begin()->second, block.size());
}

TEST(MemoryLockTest, FailedResizeKeepsTheOldMemoryUnlocked)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    ASSERT_EQ(block.allocate(64, false), kMemoryOk);
    fillPattern(block.data(), 64, 3);
    block.lock();
    void* before = block.data();
    // From here the next allocation fails, so the resize cannot get new memory.
    scope.system.failAllocationsAfter = 0;
    EXPECT_EQ(block.resize(128, false), kMemoryOutOfMemory);
    EXPECT_EQ(block.data(), before);
    EXPECT_EQ(block.size(), 64u);
    // The old memory, size and contents survive a failed resize, but its lock does not. A caller
    // that needs it pinned must call lock() again.
    EXPECT_FALSE(block.isLocked());
    EXPECT_EQ(firstPatternMismatch(block.data(), 64, 3), -1);
}

// ---------------------------------------------------------------------------
// Plain blocks

TEST(MemoryBlockTest, NewBlockIsEmpty)
{
    // Needs no scope: making and querying an empty block does not touch the heap. A block owns its
    // memory by default, even before it has any.
    MemoryBlock block;
    EXPECT_FALSE(block.isAllocated());
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_FALSE(block.isLocked());
    EXPECT_TRUE(block.ownsMemory());
}

TEST(MemoryBlockTest, AllocateAnswersItsCodes)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    ASSERT_EQ(block.allocate(40, true), kMemoryOk);
    EXPECT_EQ(block.size(), 40u);
    EXPECT_TRUE(allZero(block.data(), 40));
    void* first = block.data();
    // allocate() does not replace existing memory. It refuses, even for a larger size, and the
    // first block stays valid; growing is the job of resize().
    EXPECT_EQ(block.allocate(80, true), kMemoryAlreadyAllocated);
    EXPECT_EQ(block.data(), first);

    MemoryBlock refused;
    scope.system.failAllocationsAfter = 0;
    EXPECT_EQ(refused.allocate(10, false), kMemoryOutOfMemory);
    EXPECT_FALSE(refused.isAllocated());
}

TEST(MemoryBlockTest, ResizeAnswersItsCodes)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    // A block that was never allocated cannot be resized into existence; allocate() has to come
    // first.
    EXPECT_EQ(block.resize(10, false), kMemoryNotAllocated);

    ASSERT_EQ(block.allocate(10, false), kMemoryOk);
    // Resizing to zero succeeds and works like a release, so the block must be allocated anew
    // afterwards.
    EXPECT_EQ(block.resize(0, false), kMemoryOk);
    EXPECT_FALSE(block.isAllocated());
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(scope.system.liveBlocks(), 0u);

    ASSERT_EQ(block.allocate(10, false), kMemoryOk);
    // Taking the heap away under a live block makes the resize answer kMemoryNoHeap, while the
    // block still reports its 10 bytes.
    destroySampleHeap();
    EXPECT_EQ(block.resize(20, false), kMemoryNoHeap);
    EXPECT_EQ(block.size(), 10u);
}

TEST(MemoryBlockTest, ResizeKeepsContentsAndZeroFillsGrowth)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    ASSERT_EQ(block.allocate(50, false), kMemoryOk);
    fillPattern(block.data(), 50, 1);
    // Growing from 50 to 120 keeps the first 50 bytes and clears the 70 behind them. Shrinking to
    // 20 afterwards keeps the front of the same data.
    ASSERT_EQ(block.resize(120, true), kMemoryOk);
    EXPECT_EQ(firstPatternMismatch(block.data(), 50, 1), -1);
    EXPECT_TRUE(allZero(static_cast<char*>(block.data()) + 50, 70));
    ASSERT_EQ(block.resize(20, true), kMemoryOk);
    EXPECT_EQ(block.size(), 20u);
    EXPECT_EQ(firstPatternMismatch(block.data(), 20, 1), -1);
}

TEST(MemoryBlockTest, ReleaseIsHarmlessTwice)
{
    FakeSampleMemoryScope scope;
    MemoryBlock block;
    // Releasing before any allocation is allowed as well, and the second release after the real
    // one must not free the memory again.
    block.release();
    ASSERT_EQ(block.allocate(8, false), kMemoryOk);
    block.release();
    block.release();
    EXPECT_EQ(scope.system.liveBlocks(), 0u);
}

TEST(MemoryBlockTest, OnlyOwningBlocksFreeOnDestruction)
{
    FakeSampleMemoryScope scope;
    void* kept = nullptr;
    {
        // Built with false, this block does not free its memory when it goes out of scope. Of the
        // two allocations only this one is still live after the braces, and the test has to free
        // it by hand.
        MemoryBlock borrowed(false);
        ASSERT_EQ(borrowed.allocate(8, false), kMemoryOk);
        kept = borrowed.data();
        MemoryBlock owning;
        ASSERT_EQ(owning.allocate(8, false), kMemoryOk);
    }
    EXPECT_EQ(scope.system.liveBlocks(), 1u);
    scope.system.free(kept, 8);
}

TEST(MemoryBlockTest, TakeOverMovesMemoryAndItsLock)
{
    FakeSampleMemoryScope scope;
    MemoryBlock source, target;
    ASSERT_EQ(source.allocate(32, false), kMemoryOk);
    ASSERT_EQ(target.allocate(16, false), kMemoryOk);
    source.lock();
    void* memory = source.data();
    // Two blocks are live before the call. The target frees its own 16 bytes, then takes the
    // pointer, size and lock state, leaving the source empty so that only one of them releases the
    // memory.
    target.takeOver(source);
    EXPECT_EQ(target.data(), memory);
    EXPECT_EQ(target.size(), 32u);
    EXPECT_TRUE(target.isLocked());
    EXPECT_FALSE(source.isAllocated());
    EXPECT_FALSE(source.isLocked());
    EXPECT_EQ(scope.system.liveBlocks(), 1u); // target's own memory was freed
    target.release();
    EXPECT_TRUE(scope.system.lockedRanges.empty()); // nothing freed while locked
}

TEST(MemoryBlockTest, CopyContentsCopiesTheSmallerSize)
{
    FakeSampleMemoryScope scope;
    MemoryBlock small, large;
    ASSERT_EQ(small.allocate(10, true), kMemoryOk);
    ASSERT_EQ(large.allocate(30, false), kMemoryOk);
    fillPattern(large.data(), 30, 5);
    // Copies min(10, 30) = 10 bytes. Going by the source size would write past the end of the
    // smaller block.
    small.copyContents(large);
    EXPECT_EQ(firstPatternMismatch(small.data(), 10, 5), -1);

    MemoryBlock empty;
    // An empty block on either side makes the copy do nothing, so the pattern in the large block
    // must still be whole.
    empty.copyContents(large); // nothing to copy into
    large.copyContents(empty);
    EXPECT_EQ(firstPatternMismatch(large.data(), 30, 5), -1);
}

TEST(MemoryBlockTest, MoveConstructionTakesEverything)
{
    FakeSampleMemoryScope scope;
    MemoryBlock source;
    ASSERT_EQ(source.allocate(24, false), kMemoryOk);
    source.lock();
    void* memory = source.data();
    MemoryBlock moved(std::move(source));
    EXPECT_EQ(moved.data(), memory);
    EXPECT_EQ(moved.size(), 24u);
    EXPECT_TRUE(moved.isLocked());
    // The source has to end up empty, or both destructors would try to free the same memory.
    EXPECT_FALSE(source.isAllocated());
}

// ---------------------------------------------------------------------------
// Aligned blocks

TEST(AlignedMemoryBlockTest, AllocationAddsRoomForTheAlignment)
{
    FakeSampleMemoryScope scope;
    // Shifts the raw memory off the alignment, so the blocks have to find an aligned start by
    // themselves.
    scope.system.placements = {8, 1, 63, 0};
    const struct {
        uint16_t alignment;
        size_t bytes;
    } cases[] = {{64, 100}, {32, 100}, {64, 0}, {16, 1}, {48, 10}};
    for (const auto& c : cases) {
        AlignedMemoryBlock block;
        EXPECT_EQ(block.alignment(), 64);
        block.setAlignment(c.alignment);
        ASSERT_EQ(block.allocate(c.bytes, true), kMemoryOk);
        // Room for one full alignment is added: 100 bytes at alignment 64 take 164. The start
        // moves by at most 63, so the usable part ends by byte 163 and still fits.
        EXPECT_EQ(block.size(), c.bytes + c.alignment);
        EXPECT_EQ(block.alignedSize(), c.bytes);
        EXPECT_TRUE(isMultipleOf(block.alignedData(), c.alignment)) << c.alignment;
        EXPECT_GE(static_cast<char*>(block.alignedData()), static_cast<char*>(block.data()));
        EXPECT_LE(static_cast<char*>(block.alignedData()) + block.alignedSize(),
                  static_cast<char*>(block.data()) + block.size());
        EXPECT_TRUE(block.isAllocated());
    }
}

// Every resize moves the memory to a different misalignment; the usable bytes
// must stay where the owner sees them.
TEST(AlignedMemoryBlockTest, ResizeKeepsUsableContentsInPlace)
{
    FakeSampleMemoryScope scope;
    // If the raw start lies 8 bytes past a 64-byte boundary, the usable start is 56 bytes in; at
    // 40 past, it is 24 bytes in. Copying the raw bytes straight across would then leave the data
    // 32 bytes off.
    scope.system.placements = {8, 40, 0, 63, 17, 32};
    AlignedMemoryBlock block;
    ASSERT_EQ(block.allocate(200, false), kMemoryOk);
    fillPattern(block.alignedData(), 200, 9);
    size_t valid = 200;
    // Grows, shrinks, repeats a size and passes 64 and 65, next to the alignment itself.
    const size_t sizes[] = {300, 150, 150, 1000, 64, 65, 500};
    for (size_t bytes : sizes) {
        ASSERT_EQ(block.resize(bytes, true), kMemoryOk);
        EXPECT_EQ(block.alignedSize(), bytes);
        EXPECT_TRUE(isMultipleOf(block.alignedData(), 64));
        EXPECT_LE(static_cast<char*>(block.alignedData()) + bytes, static_cast<char*>(block.data()) + block.size());
        // Only the smaller of the old and new size can survive. From 200 to 300, 200 bytes must
        // match the pattern and the 100 after them must be zero.
        const size_t kept = std::min(valid, bytes);
        EXPECT_EQ(firstPatternMismatch(block.alignedData(), kept, 9), -1) << "after resize to " << bytes;
        EXPECT_TRUE(allZero(static_cast<char*>(block.alignedData()) + kept, bytes - kept)) << bytes;
        // Refill so the next step checks the full usable size again.
        fillPattern(block.alignedData(), bytes, 9);
        valid = bytes;
    }
}

TEST(AlignedMemoryBlockTest, ResizeCodesAndRelease)
{
    FakeSampleMemoryScope scope;
    AlignedMemoryBlock block;
    EXPECT_EQ(block.resize(10, false), kMemoryNotAllocated);
    ASSERT_EQ(block.allocate(10, false), kMemoryOk);
    // Zero frees the raw memory and clears the aligned pointer too; a leftover aligned pointer
    // would refer to freed memory.
    EXPECT_EQ(block.resize(0, false), kMemoryOk);
    EXPECT_FALSE(block.isAllocated());
    EXPECT_EQ(block.alignedData(), nullptr);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.alignedSize(), 0u);

    ASSERT_EQ(block.allocate(10, false), kMemoryOk);
    // After a failed resize the aligned start and the usable size are unchanged, so pointers taken
    // before the call remain good.
    scope.system.failAllocationsAfter = 0;
    void* aligned = block.alignedData();
    EXPECT_EQ(block.resize(1000, false), kMemoryOutOfMemory);
    EXPECT_EQ(block.alignedData(), aligned);
    EXPECT_EQ(block.alignedSize(), 10u);
}

TEST(AlignedMemoryBlockTest, TakeOverFromAPlainBlockUsesItsData)
{
    FakeSampleMemoryScope scope;
    MemoryBlock plain;
    ASSERT_EQ(plain.allocate(48, false), kMemoryOk);
    void* memory = plain.data();
    AlignedMemoryBlock aligned;
    ASSERT_EQ(aligned.allocate(8, false), kMemoryOk);
    // The plain block has no spare room for alignment, so its start serves as both raw and aligned
    // start and both sizes are 48. The data may therefore sit on an unaligned address until the
    // next resize.
    aligned.takeOver(plain);
    EXPECT_EQ(aligned.alignedData(), memory);
    EXPECT_EQ(aligned.data(), memory);
    EXPECT_EQ(aligned.alignedSize(), 48u);
    EXPECT_EQ(aligned.size(), 48u);
    EXPECT_FALSE(plain.isAllocated());
    EXPECT_EQ(scope.system.liveBlocks(), 1u);

    // A later resize still keeps the contents at the (now aligned) start.
    fillPattern(aligned.alignedData(), 48, 2);
    // This resize allocates with the padding again, which brings the start to a multiple of 64 and
    // must carry the 48 bytes along.
    ASSERT_EQ(aligned.resize(96, true), kMemoryOk);
    EXPECT_TRUE(isMultipleOf(aligned.alignedData(), 64));
    EXPECT_EQ(firstPatternMismatch(aligned.alignedData(), 48, 2), -1);
}

TEST(AlignedMemoryBlockTest, TakeOverFromAnAlignedBlockKeepsItsAlignedStart)
{
    FakeSampleMemoryScope scope;
    AlignedMemoryBlock source, target;
    ASSERT_EQ(source.allocate(40, false), kMemoryOk);
    void* aligned = source.alignedData();
    // The aligned pointer is handed over together with the raw one, so the contents do not move
    // and addresses inside them stay valid.
    target.takeOver(source);
    EXPECT_EQ(target.alignedData(), aligned);
    EXPECT_EQ(target.alignedSize(), 40u);
    EXPECT_FALSE(source.isAllocated());
    EXPECT_EQ(source.data(), nullptr);
}

TEST(AlignedMemoryBlockTest, CopyContentsReadsTheRawStartAndCopyAlignedTheAlignedStart)
{
    FakeSampleMemoryScope scope;
    // The offset keeps the raw and the aligned start of the source apart; if they coincided, the
    // last check could not tell the two copies apart.
    scope.system.placements = {8};
    AlignedMemoryBlock source, raw, aligned;
    ASSERT_EQ(source.allocate(32, false), kMemoryOk);
    // Fills the whole raw size, 32 + 64 = 96 bytes, so that the padding before the aligned start
    // holds pattern bytes too.
    fillPattern(source.data(), source.size(), 4);
    ASSERT_EQ(raw.allocate(16, true), kMemoryOk);
    ASSERT_EQ(aligned.allocate(16, true), kMemoryOk);

    // Reads from the raw start of the source but writes to the aligned start of the target, so
    // padding bytes can end up as contents. copyAligned() is the one that carries the usable data
    // between two aligned blocks.
    raw.copyContents(source);
    EXPECT_EQ(std::memcmp(raw.alignedData(), source.data(), 16), 0);
    aligned.copyAligned(source);
    EXPECT_EQ(std::memcmp(aligned.alignedData(), source.alignedData(), 16), 0);
    EXPECT_NE(std::memcmp(raw.alignedData(), aligned.alignedData(), 16), 0);
}

TEST(AlignedMemoryBlockTest, SwapExchangesMemoryButNotOwnership)
{
    FakeSampleMemoryScope scope;
    AlignedMemoryBlock a(true), b(false);
    ASSERT_EQ(a.allocate(10, false), kMemoryOk);
    a.lock();
    void* aData = a.alignedData();
    // Pointers, sizes and lock state change sides, but the ownership flag stays with each object.
    // Memory that came from an owning block can so end up in one that will not free it.
    b.swap(a);
    EXPECT_EQ(b.alignedData(), aData);
    EXPECT_EQ(b.alignedSize(), 10u);
    EXPECT_TRUE(b.isLocked());
    EXPECT_FALSE(a.isAllocated());
    EXPECT_FALSE(a.isLocked());
    EXPECT_TRUE(a.ownsMemory());
    EXPECT_FALSE(b.ownsMemory());
    // b does not own its memory and would leave it behind on destruction, so the release is
    // explicit.
    b.release();
}

TEST(AlignedMemoryBlockTest, DetachForgetsWithoutFreeing)
{
    FakeSampleMemoryScope scope;
    void* raw = nullptr;
    size_t size = 0;
    {
        AlignedMemoryBlock block;
        ASSERT_EQ(block.allocate(10, false), kMemoryOk);
        // Both values are saved first because detach() clears the block. Freeing needs the raw
        // pointer and the raw size, 10 + 64 = 74, not the aligned ones.
        raw = block.data();
        size = block.size();
        block.detach();
        EXPECT_FALSE(block.isAllocated());
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(block.alignedSize(), 0u);
    }
    // The block has been destroyed by now, yet its memory is still live: after detach() freeing it
    // is up to the caller.
    EXPECT_EQ(scope.system.liveBlocks(), 1u);
    scope.system.free(raw, size);
}

// ---------------------------------------------------------------------------
// On the real platform memory

class PlatformHeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes a heap that may be left from before, since creation would otherwise answer
        // "exists" and fail the check. The code is ignored because having no heap is fine here.
        destroySampleHeap();
        // Null selects the real platform memory in place of a fake one. It is set while no heap
        // exists, so the new heap is made on it.
        setSampleMemorySystem(nullptr);
        ASSERT_EQ(createSampleHeap(), kMemoryOk);
    }
    void TearDown() override { destroySampleHeap(); }
};

TEST_F(PlatformHeapTest, LargeBlocksGrowAndShrinkAcrossTheMappingThreshold)
{
    const size_t large = platform::kLargeBlockBytes;
    AlignedMemoryBlock block;
    ASSERT_EQ(block.allocate(1000, true), kMemoryOk);
    fillPattern(block.alignedData(), 1000, 6);
    size_t valid = 1000;
    // Crosses the large-block threshold in both directions: up from 1000 bytes, between several
    // large sizes, down to half the threshold and 333, and back up. Contents must survive each
    // change between the two kinds of memory.
    const size_t sizes[] = {large * 2, large * 3 + 123, large + 7, large / 2, 333, large * 4};
    for (size_t bytes : sizes) {
        ASSERT_EQ(block.resize(bytes, true), kMemoryOk) << bytes;
        const size_t kept = std::min(valid, bytes);
        ASSERT_EQ(firstPatternMismatch(block.alignedData(), kept, 6), -1) << bytes;
        ASSERT_TRUE(allZero(static_cast<char*>(block.alignedData()) + kept, bytes - kept)) << bytes;
        // Fills the new size completely, so the next round checks data right up to the end of the
        // block.
        fillPattern(block.alignedData(), bytes, 6);
        valid = bytes;
    }
}

TEST_F(PlatformHeapTest, ZeroByteBlockIsAllocated)
{
    MemoryBlock block;
    // A zero-byte allocation counts as allocated, whereas resizing an existing block to zero
    // releases it. Test isAllocated(), not size(), to learn whether a block holds memory.
    ASSERT_EQ(block.allocate(0, false), kMemoryOk);
    EXPECT_TRUE(block.isAllocated());
    EXPECT_EQ(block.size(), 0u);
}

} // namespace
