#pragma once

#include <array>
#include <memory>

// A table of N owned objects by index (an instrument's zones or groups) whose
// room is made in chunks of 64 slots when a slot is first stored to; a chunk
// never moves once made. A fresh table is small, and ending one visits only
// the chunks made: most instruments hold far fewer objects than the 4,096
// their tables allow.
//
// Reading through a const table makes nothing: a slot of a chunk not made
// reads as empty. Access for writing makes the slot's chunk, on the
// user-interface thread under the rules of every structural edit; the render
// reads only through const access.
template <class T, int N>
class OwnedSlots {
public:
    static constexpr int kChunkSlots = 64;
    static_assert(N > 0 && N % kChunkSlots == 0, "whole chunks");

    OwnedSlots() = default;
    OwnedSlots(const OwnedSlots&) = delete;
    OwnedSlots& operator=(const OwnedSlots&) = delete;

    const std::unique_ptr<T>& operator[](int i) const
    {
        const Chunk* chunk = mChunks[i / kChunkSlots].get();
        return chunk ? (*chunk)[i % kChunkSlots] : kEmpty;
    }
    std::unique_ptr<T>& operator[](int i)
    {
        std::unique_ptr<Chunk>& chunk = mChunks[i / kChunkSlots];
        if (!chunk)
            chunk = std::make_unique<Chunk>();
        return (*chunk)[i % kChunkSlots];
    }

    // How many chunks are made.
    int chunksMade() const
    {
        int made = 0;
        for (const auto& chunk : mChunks)
            made += chunk != nullptr;
        return made;
    }

private:
    using Chunk = std::array<std::unique_ptr<T>, kChunkSlots>;
    static inline const std::unique_ptr<T> kEmpty{};
    std::unique_ptr<Chunk> mChunks[N / kChunkSlots];
};
