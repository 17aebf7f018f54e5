#include "gp/ChainedBufferNode.h"

ChainedBufferNode::~ChainedBufferNode()
{
    delete[] data;
    // Unlink the rest one node at a time: a recursive destruction of a long
    // chain would run out of stack.
    ChainedBufferNode* node = next;
    next = nullptr;
    while (node) {
        ChainedBufferNode* following = node->next;
        node->next = nullptr;
        delete node;
        node = following;
    }
}

ChainedBufferNode* ChainedBufferNode::append(uint8_t* bytes)
{
    ChainedBufferNode* last = this;
    while (last->next)
        last = last->next;
    last->next = new ChainedBufferNode(bytes);
    return last->next;
}

size_t ChainedBufferNode::chainLength() const
{
    size_t count = 0;
    for (const ChainedBufferNode* node = this; node; node = node->next)
        ++count;
    return count;
}
