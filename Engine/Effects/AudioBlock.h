#pragma once

#include <cstdint>

// The signal a filter or an insert effect works on in place: one block of a
// voice or of a bus. right is null for a mono signal.
struct AudioBlock {
    float* left = nullptr;
    float* right = nullptr;
    int32_t frames = 0;

    bool isStereo() const noexcept { return right != nullptr; }
};

// Filters and effects keep this many channels of state: left, then right.
constexpr int kStereoChannels = 2;
