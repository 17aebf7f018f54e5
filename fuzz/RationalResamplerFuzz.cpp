/*
 * Splits the input into steps of three control bytes plus samples, all played on one resampler, so
 * its state carries over from step to step unless a step resets it.
 */
#include "Engine/Render/RationalResampler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Drives the resampler with arbitrary ratio requests, channel counts, block
// lengths and sample values: every call must stay inside its buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int32_t channels = 1 + data[0] % 4;
    render::RationalResampler rs(channels);
    size_t pos = 1;
    while (pos + 3 <= size) {
        // The remainder keeps its sign, so both terms run from -8 to 8, zero included.
        const int32_t a = static_cast<int8_t>(data[pos]) % 9;
        const int32_t b = static_cast<int8_t>(data[pos + 1]) % 9;
        const uint8_t op = data[pos + 2];
        pos += 3;
        if (op & 1)
            rs.setRatio(a, b, (op & 2) != 0);
        if (op & 4)
            rs.reset();
        const int32_t count = op >> 3;
        // Starts as silence, which stays where the input runs out.
        std::vector<float> in(static_cast<size_t>(count));
        for (int32_t i = 0; i < count && pos < size; ++i, ++pos)
            in[static_cast<size_t>(i)] = static_cast<float>(static_cast<int8_t>(data[pos])) / 128.0f;
        // Asked after any ratio change or reset, since the buffer is sized by this answer alone.
        std::vector<float> out(static_cast<size_t>(rs.outputCount(count)));
        rs.process(static_cast<int32_t>(op) % channels, in.data(), out.data(), count);
    }
    return 0;
}
