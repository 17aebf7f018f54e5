/*
 * Exercises TypedArray's element handling on top of a fake sample memory that can count blocks,
 * record locked ranges and refuse allocations. Arrays are sized, regrown, shrunk and emptied, and
 * the results are checked through element values, status codes and the fake's counters. Several
 * tests run the same steps on Tracked, which has a real move constructor, and on a plain integer
 * type, so both kinds of element must behave alike. The static counters in Tracked are shared by
 * all tests and are reset before each one.
 */
#include "gp/TypedArray.h"

#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// An element that knows its own address and counts its lives, so that a byte
// copy (instead of a move) or a missed construction or destruction shows.
struct Tracked {
    // Static counters outlive a test, so SetUp has to zero them. A destructor run lowers live but
    // not constructed.
    static inline int live = 0;
    static inline int constructed = 0;

    Tracked() : self(this), value(0) { ++live; ++constructed; }
    // Moving raises live but not constructed, so constructed counts default constructions alone.
    // The source is marked -1, which makes a value read from a moved-from element stand out.
    Tracked(Tracked&& other) noexcept : self(this), value(other.value) { ++live; other.value = -1; }
    Tracked(const Tracked&) = delete;
    ~Tracked()
    {
        // self was set to the address at construction. If the bytes were copied elsewhere, self
        // still holds the old address and the comparison fails.
        EXPECT_EQ(self, this) << "element was relocated without its move constructor";
        --live;
    }

    Tracked* self;
    int value;
};

// Two 16-bit fields make 4 bytes with no constructor of its own, so zero values in a new array
// must come from the array.
struct Point {
    int16_t minimum;
    int16_t maximum;
};

// An element that owns a sample-heap block itself, as the sample table's
// entries do.
struct BlockEntry {
    // Because of the false, the test that allocates this block also releases it by hand.
    AlignedMemoryBlock block{false};
    int16_t refCount = 0;
};

class TypedArrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tracked::live = 0;
        Tracked::constructed = 0;
    }

    // Checks that elements sit where they were constructed and that none is leaked or lost. The
    // live count covers all Tracked objects, so this holds only while the given array is the sole
    // one with Tracked elements.
    void expectIntact(const TypedArray<Tracked>& array)
    {
        for (int i = 0; i < array.count(); ++i)
            EXPECT_EQ(array.elementAt(i)->self, array.elementAt(i)) << i;
        EXPECT_EQ(Tracked::live, array.count());
    }

    // As a fixture member this outlives the arrays declared in a test body, so their destructors
    // still find the fake memory in place.
    FakeSampleMemoryScope scope;
};

TEST_F(TypedArrayTest, SetCountFromEmptyAllocatesZeroFilledElements)
{
    TypedArray<Point> points;
    EXPECT_EQ(points.count(), 0);
    ASSERT_EQ(points.setCount(5), kMemoryOk);
    EXPECT_EQ(points.count(), 5);
    // Five elements of 4 bytes give 20, with no alignment padding counted.
    EXPECT_EQ(points.alignedSize(), 5 * sizeof(Point));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(points.elementAt(i)->minimum, 0);
        EXPECT_EQ(points.elementAt(i)->maximum, 0);
    }
}

TEST_F(TypedArrayTest, SetCountToTheSameCountDoesNothing)
{
    TypedArray<Tracked> array;
    ASSERT_EQ(array.setCount(3), kMemoryOk);
    void* before = array.data();
    // An unchanged count of default constructions rules out a rebuild at the same address, which
    // the pointer comparison alone would miss.
    const int constructed = Tracked::constructed;
    EXPECT_EQ(array.setCount(3), kMemoryOk);
    EXPECT_EQ(array.data(), before);
    EXPECT_EQ(Tracked::constructed, constructed);
}

TEST_F(TypedArrayTest, SetCountToZeroReleasesTheBlock)
{
    TypedArray<Tracked> array;
    ASSERT_EQ(array.setCount(5), kMemoryOk);
    ASSERT_EQ(array.setCount(0), kMemoryOk);
    EXPECT_FALSE(array.isAllocated());
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(scope.system.liveBlocks(), 0u);
}

TEST_F(TypedArrayTest, GrowingAndShrinkingKeepsElementsAndMovesThemProperly)
{
    TypedArray<Tracked> array;
    ASSERT_EQ(array.setCount(4), kMemoryOk);
    for (int i = 0; i < 4; ++i)
        array.elementAt(i)->value = 10 + i;

    // Growing from 4 to 9 must carry over 10 to 13 and default-construct the five new elements
    // with value 0.
    ASSERT_EQ(array.setCount(9), kMemoryOk);
    expectIntact(array);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(array.elementAt(i)->value, 10 + i);
    for (int i = 4; i < 9; ++i)
        EXPECT_EQ(array.elementAt(i)->value, 0);

    ASSERT_EQ(array.setCount(2), kMemoryOk);
    expectIntact(array);
    EXPECT_EQ(array.elementAt(0)->value, 10);
    EXPECT_EQ(array.elementAt(1)->value, 11);
}

TEST_F(TypedArrayTest, RemoveAtShiftsTheLaterElementsDown)
{
    // The array starts as 0 to 4, and the cases take out the first, a middle and the last element.
    // Removing index 2, for example, leaves 0, 1, 3, 4.
    const struct {
        int removed;
        int expected[4];
    } cases[] = {{0, {1, 2, 3, 4}}, {2, {0, 1, 3, 4}}, {4, {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        TypedArray<Tracked> tracked;
        TypedArray<int32_t> plain;
        ASSERT_EQ(tracked.setCount(5), kMemoryOk);
        ASSERT_EQ(plain.setCount(5), kMemoryOk);
        for (int i = 0; i < 5; ++i) {
            tracked.elementAt(i)->value = i;
            *plain.elementAt(i) = i;
        }
        ASSERT_EQ(tracked.removeAt(c.removed), kMemoryOk);
        ASSERT_EQ(plain.removeAt(c.removed), kMemoryOk);
        ASSERT_EQ(tracked.count(), 4);
        ASSERT_EQ(plain.count(), 4);
        expectIntact(tracked);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tracked.elementAt(i)->value, c.expected[i]) << c.removed << " " << i;
            EXPECT_EQ(*plain.elementAt(i), c.expected[i]) << c.removed << " " << i;
        }
    }
}

TEST_F(TypedArrayTest, RemovingTheLastElementReleasesTheBlock)
{
    TypedArray<Tracked> array;
    ASSERT_EQ(array.setCount(1), kMemoryOk);
    ASSERT_EQ(array.removeAt(0), kMemoryOk);
    EXPECT_FALSE(array.isAllocated());
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(TypedArrayTest, RemoveAtOutsideTheArrayChangesNothing)
{
    TypedArray<int32_t> array;
    // In an empty array index 0 is already out of range, and it gets the same status as a bad
    // index in a filled one. With two elements, 2 is the first index past the end.
    EXPECT_EQ(array.removeAt(0), kMemoryNotAllocated);
    ASSERT_EQ(array.setCount(2), kMemoryOk);
    EXPECT_EQ(array.removeAt(2), kMemoryNotAllocated);
    EXPECT_EQ(array.removeAt(-1), kMemoryNotAllocated);
    EXPECT_EQ(array.count(), 2);
}

TEST_F(TypedArrayTest, AllocateElementsRefusesAFilledArrayAndNegativeCounts)
{
    TypedArray<Tracked> array;
    // A negative count is answered as an out-of-memory failure. The construction count of 3
    // further down shows that this call built nothing.
    EXPECT_EQ(array.allocateElements(-1), kMemoryOutOfMemory);
    ASSERT_EQ(array.allocateElements(3), kMemoryOk);
    EXPECT_EQ(Tracked::constructed, 3);
    // Unlike setCount, which accepts an equal count, allocateElements refuses an array that
    // already has elements, even for the same number.
    EXPECT_EQ(array.allocateElements(3), kMemoryAlreadyAllocated);
    EXPECT_EQ(array.setCount(-2), kMemoryOutOfMemory);
    EXPECT_EQ(array.count(), 3);
}

TEST_F(TypedArrayTest, BlockOperationsDoNotSizeTheArray)
{
    TypedArray<int32_t> array;
    // The raw block calls report success yet leave the element count alone, so count and storage
    // cannot drift apart through them.
    EXPECT_EQ(array.allocate(100, true), kMemoryOk);
    EXPECT_FALSE(array.isAllocated());
    ASSERT_EQ(array.setCount(2), kMemoryOk);
    EXPECT_EQ(array.resize(400, true), kMemoryOk);
    EXPECT_EQ(array.count(), 2);
}

TEST_F(TypedArrayTest, FailedGrowthLeavesTheArrayUnchanged)
{
    TypedArray<Tracked> tracked;
    TypedArray<int32_t> plain;
    ASSERT_EQ(tracked.setCount(3), kMemoryOk);
    ASSERT_EQ(plain.setCount(3), kMemoryOk);
    tracked.elementAt(1)->value = 7;
    *plain.elementAt(1) = 7;

    // From here on the fake refuses the next allocation, while the blocks already handed out stay
    // valid.
    scope.system.failAllocationsAfter = 0;
    EXPECT_EQ(tracked.setCount(6), kMemoryOutOfMemory);
    EXPECT_EQ(plain.setCount(6), kMemoryOutOfMemory);
    // Removal is expected to fail too, so it needs a new block. The elements must not have been
    // shifted before that failure is known.
    EXPECT_EQ(tracked.removeAt(0), kMemoryOutOfMemory);
    EXPECT_EQ(plain.removeAt(0), kMemoryOutOfMemory);

    EXPECT_EQ(tracked.count(), 3);
    EXPECT_EQ(plain.count(), 3);
    // The intact check also shows that no half-built elements remain from the failed calls, since
    // live must still be 3.
    expectIntact(tracked);
    EXPECT_EQ(tracked.elementAt(1)->value, 7);
    EXPECT_EQ(*plain.elementAt(0), 0);
    EXPECT_EQ(*plain.elementAt(1), 7);
}

TEST_F(TypedArrayTest, WithoutAHeapNothingIsAllocated)
{
    // With the heap gone, setCount must report that status before constructing anything.
    destroySampleHeap();
    TypedArray<Tracked> array;
    EXPECT_EQ(array.setCount(4), kMemoryNoHeap);
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(TypedArrayTest, DestructionDestroysElementsOnlyWhenOwning)
{
    {
        TypedArray<Tracked> owning;
        ASSERT_EQ(owning.setCount(4), kMemoryOk);
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(scope.system.liveBlocks(), 0u);

    auto* borrowed = new TypedArray<Tracked>(false);
    ASSERT_EQ(borrowed->setCount(2), kMemoryOk);
    // Address and byte size must be read before the delete, because the array object that knows
    // them is gone afterwards while its elements live on.
    auto* elements = static_cast<Tracked*>(borrowed->data());
    const size_t bytes = borrowed->size();
    delete borrowed;
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(scope.system.liveBlocks(), 1u);
    // The owner of a borrowing array frees it itself.
    elements[0].~Tracked();
    elements[1].~Tracked();
    scope.system.free(elements, bytes);
}

TEST_F(TypedArrayTest, LockedArrayStaysLockedWhenItMoves)
{
    TypedArray<Tracked> tracked;
    TypedArray<int32_t> plain;
    ASSERT_EQ(tracked.setCount(2), kMemoryOk);
    ASSERT_EQ(plain.setCount(2), kMemoryOk);
    tracked.lock();
    plain.lock();
    // Growing from 2 to 40 replaces the block, so the lock has to follow to the new address.
    ASSERT_EQ(tracked.setCount(40), kMemoryOk);
    ASSERT_EQ(plain.setCount(40), kMemoryOk);
    EXPECT_TRUE(tracked.isLocked());
    EXPECT_TRUE(plain.isLocked());
    // Exactly two ranges means that the old blocks were unlocked when the arrays moved. The
    // lookups below tie the two ranges to the current addresses.
    EXPECT_EQ(scope.system.lockedRanges.size(), 2u);
    EXPECT_EQ(scope.system.lockedRanges.count(tracked.data()), 1u);
    EXPECT_EQ(scope.system.lockedRanges.count(plain.data()), 1u);
    tracked.clear();
    plain.clear();
    EXPECT_TRUE(scope.system.lockedRanges.empty());
}

TEST_F(TypedArrayTest, ElementsHoldingBlocksKeepTheirMemoryAcrossMoves)
{
    TypedArray<BlockEntry> table;
    ASSERT_EQ(table.setCount(2), kMemoryOk);
    ASSERT_EQ(table.elementAt(1)->block.allocate(16, false), kMemoryOk);
    std::memset(table.elementAt(1)->block.alignedData(), 0x5A, 16);
    // Remembered so that later checks can tell a moved entry from moved memory: the entry may
    // change its address, the block it refers to may not.
    void* memory = table.elementAt(1)->block.alignedData();

    ASSERT_EQ(table.setCount(8), kMemoryOk); // the table doubles
    EXPECT_EQ(table.elementAt(1)->block.alignedData(), memory);
    EXPECT_FALSE(table.elementAt(7)->block.isAllocated());
    EXPECT_EQ(table.elementAt(7)->block.alignment(), 64);

    // Entry 1 slides to index 0 and must bring its block along. Byte 15, the last of the 16, shows
    // that the contents survived.
    ASSERT_EQ(table.removeAt(0), kMemoryOk);
    EXPECT_EQ(table.elementAt(0)->block.alignedData(), memory);
    EXPECT_EQ(static_cast<unsigned char*>(memory)[15], 0x5A);
    table.elementAt(0)->block.release(); // entries do not own their blocks
}

} // namespace
