/*
 * Checks the block that owns one object in sample memory, built through emplace as any type
 * derived from the block's base. Since the base has no virtual destructor, the block has to
 * remember how to destroy what it built. The tests count destructor runs and live heap blocks
 * while objects are replaced, cleared, adopted by another block or fail to build. ModuleHolder
 * adds a kind number that must stay in step with the object.
 */
#include "Engine/Model/ObjectBlock.h"

#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// A base without a virtual destructor, as the run-time modulators are.
struct Base {
    int tag = 1;
};

// Counts its destructor runs outside itself, so the number can be read once the object is gone.
// The payload makes it larger than Base, so room for a Base would not do.
struct Counted : Base {
    explicit Counted(int* deaths, int value = 0) : deaths(deaths), value(value) {}
    ~Counted() { ++*deaths; }
    int* deaths;
    int value;
    char payload[100] = {};
};

struct Throwing : Base {
    Throwing() { throw std::runtime_error("no"); }
};

class Opaque; // the model keeps blocks of types it never sees

struct ObjectBlockTest : ::testing::Test {
    FakeSampleMemoryScope memory;
};

TEST_F(ObjectBlockTest, EmptyBlockHoldsNothingAndClearsHarmlessly)
{
    ObjectBlock<Base> block;
    EXPECT_FALSE(block.holdsObject());
    EXPECT_EQ(block.object(), nullptr);
    block.clear();
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(ObjectBlockTest, DerivedObjectIsDestroyedOnceThroughItsOwnDestructor)
{
    int deaths = 0;
    {
        ObjectBlock<Base> block;
        Counted* c = block.emplace<Counted>(&deaths, 7);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(static_cast<Base*>(c), block.object());
        EXPECT_EQ(c->value, 7);
        // The object must start on a 64 byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.object()) % 64, 0u);
        EXPECT_EQ(memory.system.liveBlocks(), 1u);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(ObjectBlockTest, ReplacingAndClearingDestroyEachObjectOnce)
{
    int first = 0;
    int second = 0;
    ObjectBlock<Base> block;
    block.emplace<Counted>(&first);
    block.emplace<Counted>(&second);
    EXPECT_EQ(first, 1);
    // Replacing destroys the old object and must leave the new one alone.
    EXPECT_EQ(second, 0);
    block.clear();
    block.clear();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(ObjectBlockTest, AdoptionMovesTheObjectWithoutCopyingIt)
{
    int deaths = 0;
    int ownDeaths = 0;
    ObjectBlock<Base> from;
    ObjectBlock<Base> to;
    Counted* c = from.emplace<Counted>(&deaths);
    // The target holds an object of its own, which adoption must destroy before taking over the
    // other.
    to.emplace<Counted>(&ownDeaths);
    to.adoptFrom(from);
    EXPECT_EQ(ownDeaths, 1);
    // The same address as before: ownership changed hands and pointers to the object stay valid.
    EXPECT_EQ(to.object(), c);
    EXPECT_FALSE(from.holdsObject());
    // The source no longer owns anything, so clearing it must not touch the adopted object.
    from.clear();
    EXPECT_EQ(deaths, 0);
    to.clear();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(ObjectBlockTest, NoMemoryBuildsNothing)
{
    memory.system.failAllocationsAfter = 0;
    int deaths = 0;
    ObjectBlock<Base> block;
    EXPECT_EQ(block.emplace<Counted>(&deaths), nullptr);
    EXPECT_FALSE(block.holdsObject());
    EXPECT_EQ(deaths, 0);
}

TEST_F(ObjectBlockTest, ThrowingConstructorLeavesTheBlockEmpty)
{
    ObjectBlock<Base> block;
    EXPECT_THROW(block.emplace<Throwing>(), std::runtime_error);
    EXPECT_FALSE(block.holdsObject());
    // An object whose constructor throws never has its destructor run, so the block itself must
    // give the memory back.
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(ObjectBlockTest, ObjectMemoryStartsZeroed)
{
    struct Plain : Base {
        int untouched;
        Plain() {} // leaves untouched as the memory had it
    };
    ObjectBlock<Base> block;
    EXPECT_EQ(block.emplace<Plain>()->untouched, 0);
}

TEST_F(ObjectBlockTest, BlocksOfAnIncompleteTypeStayUsable)
{
    // The type is only declared, so asking, clearing and destroying an empty block must compile
    // without its size or destructor.
    ObjectBlock<Opaque> block;
    EXPECT_FALSE(block.holdsObject());
    block.clear();
}

TEST_F(ObjectBlockTest, ModuleHolderKindFollowsItsObject)
{
    int deaths = 0;
    ModuleHolder<Base> holder;
    EXPECT_EQ(holder.kind(), 0);
    holder.build<Counted>(14, &deaths);
    EXPECT_EQ(holder.kind(), 14);
    holder.build<Counted>(20, &deaths);
    // Both builds share one counter, so 1 means that the first object went and the second lives.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(holder.kind(), 20);
    ModuleHolder<Base> other;
    other.adoptFrom(holder);
    EXPECT_EQ(other.kind(), 20);
    // Adoption takes the kind along with the object and leaves 0, the kind of an empty holder.
    EXPECT_EQ(holder.kind(), 0);
    other.clear();
    EXPECT_EQ(other.kind(), 0);
    EXPECT_EQ(deaths, 2);
    memory.system.failAllocationsAfter = 0;
    EXPECT_EQ(holder.build<Counted>(5, &deaths), nullptr);
    // The kind must not become 5 when the build fails, or it would name an object that is not
    // there.
    EXPECT_EQ(holder.kind(), 0);
}

} // namespace
