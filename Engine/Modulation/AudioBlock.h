#pragma once

#include <cstdint>

// The signal that signal modules work on: one block of a
// voice or of a bus, which a filter, an insert effect or an amplitude
// modulator changes in place. right is null for a mono signal.
struct AudioBlock {
    float* left = nullptr;
    float* right = nullptr;
    int32_t frames = 0;

    bool isStereo() const noexcept { return right != nullptr; }
};

// Filters and effects keep this many channels of state: left, then right.
constexpr int kStereoChannels = 2;
