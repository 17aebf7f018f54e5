#pragma once

#include <cstdint>

// Follows the last, lowest and highest value that a modulated parameter took,
// for the editors' displays. Written by the voice render.
struct ValueRangeTracker {
    float last = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    int8_t state = -1; // negative: no value recorded yet

    void reset()
    {
        state = -1;
        last = minimum = maximum = 0.0f;
    }

    void update(float v)
    {
        last = v;
        if (state < 0) {
            minimum = maximum = v;
            state = 6;
            return;
        }
        if (!(v >= minimum))
            minimum = v;
        if (v > maximum)
            maximum = v;
    }

    bool isEmpty() const { return state < 0; }
};
