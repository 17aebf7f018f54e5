#pragma once

#include <cstdint>

namespace audio {

enum class SampleFormat { Int8, Int16, Int24, Int32, Float32, Unsupported };
enum class SampleLayout { Mono, Interleaved, Split };

// A block converter: (source channel buffers, source offset in frames,
// destination channel buffers, destination offset in frames, frames). Mono
// and interleaved blocks use the first buffer, split stereo the first two.
using ConvertRoutine = void (*)(const void* const* source, int32_t sourceOffset, void* const* destination,
                                int32_t destinationOffset, int32_t frames);

// A buffer format as callers describe it: channels (1 mono, anything else stereo),
// interleaved (stereo only), float, bits. 8, 16 and 24 bits are integers
// whatever the float flag says; 32 bits is float when the flag is set.
struct BufferFormat {
    int32_t channels = 1;
    bool interleaved = false;
    bool isFloat = false;
    int32_t bits = 16;

    SampleFormat format() const;
    SampleLayout layout() const;
};

// Converts blocks of samples between integer and float formats and between
// mono, interleaved and split stereo. Integers are signed little-endian, 24
// bits packed low byte first. Float full scale is -1..1 and maps to the
// integer range by 2^(bits-1), so an integer that goes to float and back
// comes back unchanged; float values outside the integer range saturate.
class SampleConverter {
public:
    SampleConverter(BufferFormat source, BufferFormat destination) : mRoutine(select(source, destination)) {}
    SampleConverter(int32_t sourceChannels, bool sourceInterleaved, bool sourceFloat, int32_t sourceBits,
                    int32_t destinationChannels, bool destinationInterleaved, bool destinationFloat,
                    int32_t destinationBits)
        : SampleConverter(BufferFormat{sourceChannels, sourceInterleaved, sourceFloat, sourceBits},
                          BufferFormat{destinationChannels, destinationInterleaved, destinationFloat, destinationBits})
    {
    }

    // Never null: a pair without a routine (integer to 32-bit integer, any
    // other bit count) gets one that writes nothing.
    static ConvertRoutine select(BufferFormat source, BufferFormat destination);
    static bool isNoOp(ConvertRoutine routine);

    ConvertRoutine routine() const { return mRoutine; }
    void operator()(const void* const* source, int32_t sourceOffset, void* const* destination,
                    int32_t destinationOffset, int32_t frames) const
    {
        mRoutine(source, sourceOffset, destination, destinationOffset, frames);
    }

private:
    ConvertRoutine mRoutine;
};

// Interleaved 16-bit frames of any channel count to and from one float
// buffer per channel, by the converters' rules.
void interleaveToInt16(const float* const* channels, int32_t channelCount, int16_t* out, int32_t frames) noexcept;
void deinterleaveFromInt16(const int16_t* in, int32_t channelCount, float* const* channels, int32_t frames) noexcept;

} // namespace audio
