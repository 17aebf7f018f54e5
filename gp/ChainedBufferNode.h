#pragma once

#include <cstddef>
#include <cstdint>

// One node of a singly linked list of owned heap buffers (the zone map's drag
// payload). Destroying a node frees its buffer and every node after it; the
// owner deletes the head.
class ChainedBufferNode {
public:
    // data, when given, must come from new uint8_t[].
    explicit ChainedBufferNode(uint8_t* data = nullptr) : data(data) {}
    ~ChainedBufferNode();
    ChainedBufferNode(const ChainedBufferNode&) = delete;
    ChainedBufferNode& operator=(const ChainedBufferNode&) = delete;

    // Appends a node at the end of the chain that starts here.
    ChainedBufferNode* append(uint8_t* data);
    size_t chainLength() const;

    uint8_t* data = nullptr;
    ChainedBufferNode* next = nullptr;
};

// The list that travels beside the buffer list; it behaves the same.
using ChainedBlockNode = ChainedBufferNode;
