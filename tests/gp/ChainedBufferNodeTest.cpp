/*
 * Checks that deleting the first node of a buffer chain releases everything behind it, for three
 * nodes and for a million.
 */
#include "gp/ChainedBufferNode.h"

#include <gtest/gtest.h>

namespace {

TEST(ChainedBufferNodeTest, DeletingTheHeadFreesTheWholeChain)
{
    auto* head = new ChainedBufferNode(new uint8_t[16]);
    head->append(nullptr);
    head->append(new uint8_t[3]);
    // The null buffer still gets a node of its own.
    EXPECT_EQ(head->chainLength(), 3u);
    delete head; // the leak checker sees anything left behind
}

TEST(ChainedBufferNodeTest, ALongChainIsDestroyedWithoutRecursion)
{
    auto* head = new ChainedBufferNode;
    ChainedBufferNode* last = head;
    for (int i = 0; i < 1000000; ++i) {
        last->next = new ChainedBlockNode(new uint8_t[1]);
        last = last->next;
    }
    delete head;
}

} // namespace
