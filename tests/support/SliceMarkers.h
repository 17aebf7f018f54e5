#pragma once

// Slice marker lists as tests fill and read them.

#include "Engine/Samples/SliceMarkerList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The list's marker positions in order.
inline std::vector<int32_t> markerPositions(const SliceMarkerList& list)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.count(); ++i)
        out.push_back(list.position(i));
    return out;
}

// A marker every spacing frames from the start to frames, each with the
// given strength in its flags.
inline void setEvenMarkers(SliceMarkerList& list, int spacing, int frames, float strength = 0.0f)
{
    const int count = frames / spacing + 1;
    list.resize(count, frames);
    int32_t bits = 0;
    std::memcpy(&bits, &strength, sizeof bits);
    for (int i = 0; i < count; ++i) {
        list.setPosition(i, std::min(i * spacing, frames));
        list.setFlags(i, bits);
    }
}
