#pragma once

#include <cstdint>

// What the sample editor asks of a zone's waveform: columns of minimum and
// maximum per channel from a first frame on, at a zoom. The caller fills the
// request; the engine's readers complete it.
struct WaveformRequest {
    int32_t slot = 0;
    int32_t zone = 0;
    int32_t start = 0;   // first sample frame of column 0
    int32_t columns = 0; // display columns to fill
    // Frames per column (continuous reader), or the exponent e of 2^e frames
    // per column (power-of-two reader), rewritten with the exponent used.
    float zoom = 1.0f;
    int32_t zoomExponent = 0;
    int32_t zoomLog2 = 0; // out, power-of-two reader: log2 of the frames per column used
    // Channel 1's columns become the overlap of both channels (stereo only).
    uint8_t merge = 0;
    // columns x channels x 2 floats: for channel c and column k, element
    // 2 (c x columns + k) is the minimum, the next one the maximum, each a
    // 16-bit sample value x 1/32768.
    float* out = nullptr;
    int32_t filledColumns = 0; // out: columns written for the last channel
    int32_t channels = 0;      // out: channels written
};
