/*
 * Turns blocks of samples from one format and layout into another through routines generated at
 * compile time. SampleConverter::select reduces both descriptions to format and layout, and the
 * pick functions turn those run-time values into template arguments of convertBlock. Inside a
 * routine, Storage reads and writes single samples, and Pair supplies the value conversion and the
 * rule for folding stereo to mono. The 16-bit interleaving functions skip the selection and use
 * the same conversions directly.
 */
#include "audio/SampleConverter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace audio {

SampleFormat BufferFormat::format() const
{
    switch (bits) {
    case 8: return SampleFormat::Int8;
    case 16: return SampleFormat::Int16;
    case 24: return SampleFormat::Int24;
    case 32: return isFloat ? SampleFormat::Float32 : SampleFormat::Int32;
    default: return SampleFormat::Unsupported;
    }
}

// Mono is tested first, so a set interleaved flag cannot make a one-channel buffer advance two
// samples per frame.
SampleLayout BufferFormat::layout() const
{
    if (channels == 1)
        return SampleLayout::Mono;
    return interleaved ? SampleLayout::Interleaved : SampleLayout::Split;
}

namespace {

// How each format is stored and read. Integers are read into int32_t.
template <SampleFormat F> struct Storage;
template <> struct Storage<SampleFormat::Int8> {
    using Value = int32_t;
    static constexpr int kBytes = 1;
    static Value load(const uint8_t* p) { return int8_t(p[0]); }
    static void store(uint8_t* p, Value v) { p[0] = uint8_t(v); }
};
template <> struct Storage<SampleFormat::Int16> {
    using Value = int32_t;
    static constexpr int kBytes = 2;
    static Value load(const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
    static void store(uint8_t* p, Value v) { int16_t s = int16_t(v); std::memcpy(p, &s, 2); }
};
template <> struct Storage<SampleFormat::Int24> {
    using Value = int32_t;
    static constexpr int kBytes = 3;
    static Value load(const uint8_t* p)
    {
        // The three bytes go into the top of the word, so the arithmetic shift back extends the
        // sign: 00 00 80 becomes 0x80000000 and then -8388608.
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    }
    static void store(uint8_t* p, Value v)
    {
        p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16);
    }
};
template <> struct Storage<SampleFormat::Int32> {
    using Value = int32_t;
    static constexpr int kBytes = 4;
    static Value load(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
    static void store(uint8_t* p, Value v) { std::memcpy(p, &v, 4); }
};
template <> struct Storage<SampleFormat::Float32> {
    using Value = float;
    static constexpr int kBytes = 4;
    static Value load(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
    static void store(uint8_t* p, Value v) { std::memcpy(p, &v, 4); }
};

template <SampleFormat F> constexpr int kBits = 8 * Storage<F>::kBytes;

// Float to an integer of the given bits: scaled by 2^(bits-1), truncated
// toward zero, saturated; NaN gives 0.
template <int Bits> inline int32_t floatToInt(float x)
{
    // The shift is done in 64 bits because 1 << 31 does not fit an int. A power of two only moves
    // the exponent, so 0.5 becomes exactly 16384 at 16 bits.
    constexpr float scale = float(1LL << (Bits - 1));
    float v = x * scale;
    // The largest int32_t, 2147483647, has no exact float and would round up to 2147483648, so the
    // limits are tested before the cast instead of clamped to. The negated compare also catches
    // NaN.
    if constexpr (Bits == 32) {
        if (!(v > -2147483648.0f))
            return v != v ? 0 : std::numeric_limits<int32_t>::min();
        if (v >= 2147483648.0f)
            return std::numeric_limits<int32_t>::max();
        return int32_t(v);
    } else {
        // At 16 and 24 bits the top value, 32767 or 8388607, is exact in a float, so a clamp
        // suffices: 1.0 scales to 32768 and becomes 32767.
        constexpr float hi = float((1 << (Bits - 1)) - 1);
        constexpr float lo = -scale;
        // Written so that NaN fails the first compare and ends at the top.
        v = v < hi ? v : hi;
        v = v > lo ? v : lo;
        return int32_t(v);
    }
}

// The order matters once values saturate or lose bits. Floats 2.0 and 0.0 going to 16 bits give
// (32767 + 0) / 2 = 16383 when converted first, but 32767 when averaged first. HalveThenAdd
// truncates each half: 3 and 3 give 1 + 1 = 2.
enum class Mix { ConvertThenAverage, AverageThenConvert, HalveThenAdd };

// The value conversion and the stereo-to-mono rule of each format pair.
template <SampleFormat S, SampleFormat D> struct Pair;

// At 16 bits -32768 gives -1.0 and 16384 gives 0.5. 32-bit input is first rounded to float
// precision, so its top value gives 1.0.
template <SampleFormat S> struct IntToFloat {
    using In = int32_t;
    static constexpr Mix kMix = Mix::ConvertThenAverage;
    static float convert(In x) { return float(x) * (1.0f / float(1LL << (kBits<S> - 1))); }
};
template <> struct Pair<SampleFormat::Int8, SampleFormat::Float32> : IntToFloat<SampleFormat::Int8> {};
template <> struct Pair<SampleFormat::Int16, SampleFormat::Float32> : IntToFloat<SampleFormat::Int16> {};
template <> struct Pair<SampleFormat::Int24, SampleFormat::Float32> : IntToFloat<SampleFormat::Int24> {};
template <> struct Pair<SampleFormat::Int32, SampleFormat::Float32> : IntToFloat<SampleFormat::Int32> {};

template <> struct Pair<SampleFormat::Float32, SampleFormat::Int16> {
    static constexpr Mix kMix = Mix::ConvertThenAverage;
    static int32_t convert(float x) { return floatToInt<16>(x); }
};
template <> struct Pair<SampleFormat::Float32, SampleFormat::Int24> {
    static constexpr Mix kMix = Mix::AverageThenConvert;
    static int32_t convert(float x) { return floatToInt<24>(x); }
};
template <> struct Pair<SampleFormat::Float32, SampleFormat::Int32> {
    static constexpr Mix kMix = Mix::AverageThenConvert;
    static int32_t convert(float x) { return floatToInt<32>(x); }
};
template <> struct Pair<SampleFormat::Float32, SampleFormat::Float32> {
    static constexpr Mix kMix = Mix::AverageThenConvert;
    static float convert(float x) { return x; }
};
template <> struct Pair<SampleFormat::Int8, SampleFormat::Int16> {
    static constexpr Mix kMix = Mix::ConvertThenAverage;
    static int32_t convert(int32_t x) { return x * 256; }
};
template <> struct Pair<SampleFormat::Int16, SampleFormat::Int16> {
    static constexpr Mix kMix = Mix::AverageThenConvert;
    static int32_t convert(int32_t x) { return x; }
};
template <> struct Pair<SampleFormat::Int24, SampleFormat::Int16> {
    static constexpr Mix kMix = Mix::HalveThenAdd;
    // The arithmetic shift rounds down, not toward zero: 255 gives 0 but -1 gives -1.
    static int32_t convert(int32_t x) { return x >> 8; }
};
template <> struct Pair<SampleFormat::Int24, SampleFormat::Int24> {
    static constexpr Mix kMix = Mix::AverageThenConvert;
    static int32_t convert(int32_t x) { return x; }
};

template <SampleFormat S, SampleFormat D>
inline typename Storage<D>::Value mixToMono(typename Storage<S>::Value a, typename Storage<S>::Value b)
{
    using P = Pair<S, D>;
    using Out = typename Storage<D>::Value;
    if constexpr (P::kMix == Mix::HalveThenAdd) {
        // Each half lies within -16384..16383, so the sum stays in 16 bits without a wider type.
        return Out(P::convert(a) / 2 + P::convert(b) / 2);
    } else if constexpr (P::kMix == Mix::ConvertThenAverage) {
        if constexpr (D == SampleFormat::Float32)
            return (P::convert(a) + P::convert(b)) * 0.5f;
        else
            return Out((int64_t(P::convert(a)) + P::convert(b)) / 2);
    } else {
        if constexpr (S == SampleFormat::Float32)
            return P::convert((a + b) * 0.5f);
        else
            return P::convert(int32_t((int64_t(a) + b) / 2));
    }
}

// Packed 24-bit samples four at a time through three 32-bit words, which
// the compiler keeps in registers; byte-wise access is about half as fast.
inline void load24x4(const uint8_t* p, int32_t* v)
{
    // Reads exactly 12 bytes. Each sample is moved to the top 24 bits of a word, where the shift
    // right by 8 extends the sign and drops what lies below. Sample 1 takes its low byte from the
    // top of w0 and the other two from the bottom of w1.
    uint32_t w0, w1, w2;
    std::memcpy(&w0, p, 4);
    std::memcpy(&w1, p + 4, 4);
    std::memcpy(&w2, p + 8, 4);
    v[0] = int32_t(w0 << 8) >> 8;
    v[1] = int32_t(w0 >> 16 | w1 << 16) >> 8;
    v[2] = int32_t(w1 >> 8 | w2 << 24) >> 8;
    v[3] = int32_t(w2) >> 8;
}

inline void store24x4(uint8_t* p, const int32_t* v)
{
    // The masks keep the sign bits of a negative sample out of its neighbour: with v[0] = -1 and
    // v[1] = 0, w0 must be 0x00FFFFFF, not 0xFFFFFFFF.
    uint32_t w0 = (uint32_t(v[0]) & 0xFFFFFF) | uint32_t(v[1]) << 24;
    uint32_t w1 = (uint32_t(v[1]) >> 8 & 0xFFFF) | uint32_t(v[2]) << 16;
    uint32_t w2 = (uint32_t(v[2]) >> 16 & 0xFF) | uint32_t(v[3]) << 8;
    std::memcpy(p, &w0, 4);
    std::memcpy(p + 4, &w1, 4);
    std::memcpy(p + 8, &w2, 4);
}

constexpr int channelsOf(SampleLayout l) { return l == SampleLayout::Mono ? 1 : 2; }

// Source and destination must not overlap: the equal-format case uses memcpy, and mono to stereo
// writes ahead of what it still has to read.
template <SampleFormat S, SampleFormat D, SampleLayout SL, SampleLayout DL>
void convertBlock(const void* const* source, int32_t sourceOffset, void* const* destination, int32_t destinationOffset,
                  int32_t frames)
{
    using In = Storage<S>;
    using Out = Storage<D>;
    constexpr int sb = In::kBytes, db = Out::kBytes;
    constexpr int sStride = SL == SampleLayout::Interleaved ? 2 : 1;
    constexpr int dStride = DL == SampleLayout::Interleaved ? 2 : 1;
    // Leaves before the buffer arrays are looked at, and keeps a negative count from becoming a
    // huge size_t below.
    if (frames <= 0)
        return;
    // An interleaved frame holds two samples: offset 10 in 16-bit interleaved stereo is 10 * 2 * 2
    // = 40 bytes, in a split channel 20.
    const uint8_t* s0 = static_cast<const uint8_t*>(source[0]) + size_t(sourceOffset) * sStride * sb;
    // The second entry is read only for split buffers. Interleaved data has its second channel one
    // sample further on, and mono lets both pointers name the same data.
    const uint8_t* s1 = SL == SampleLayout::Split ? static_cast<const uint8_t*>(source[1]) + size_t(sourceOffset) * sb
                        : SL == SampleLayout::Interleaved ? s0 + sb : s0;
    uint8_t* d0 = static_cast<uint8_t*>(destination[0]) + size_t(destinationOffset) * dStride * db;
    uint8_t* d1 = DL == SampleLayout::Split ? static_cast<uint8_t*>(destination[1]) + size_t(destinationOffset) * db
                  : DL == SampleLayout::Interleaved ? d0 + db : d0;

    // Same format and layout: plain copies.
    if constexpr (S == D && SL == DL) {
        std::memcpy(d0, s0, size_t(frames) * sStride * sb);
        if constexpr (SL == SampleLayout::Split)
            std::memcpy(d1, s1, size_t(frames) * sb);
        return;
    } else {
        using P = Pair<S, D>;
        constexpr int sStep = sStride * sb, dStep = dStride * db;
        // The four-at-a-time path needs samples packed back to back, hence one channel on both
        // sides, and exactly one side of 24 bits; mono 24 to 24 bits was already copied above.
        if constexpr (channelsOf(SL) == 1 && channelsOf(DL) == 1
                      && (S == SampleFormat::Int24) != (D == SampleFormat::Int24)) {
            int32_t i = 0;
            // Only whole groups go through the word path, which touches 12 bytes at once: of 10
            // frames, 0 to 7 go here and 8 and 9 singly below.
            for (; i + 4 <= frames; i += 4) {
                if constexpr (S == SampleFormat::Int24) {
                    int32_t v[4];
                    load24x4(s0 + size_t(i) * 3, v);
                    for (int k = 0; k < 4; ++k)
                        Out::store(d0 + size_t(i + k) * db, typename Out::Value(P::convert(v[k])));
                } else {
                    int32_t v[4];
                    for (int k = 0; k < 4; ++k)
                        v[k] = P::convert(In::load(s0 + size_t(i + k) * sb));
                    store24x4(d0 + size_t(i) * 3, v);
                }
            }
            for (; i < frames; ++i)
                Out::store(d0 + size_t(i) * db, typename Out::Value(P::convert(In::load(s0 + size_t(i) * sb))));
        } else if constexpr (channelsOf(SL) == 1) {
            for (int32_t i = 0; i < frames; ++i) {
                auto v = typename Out::Value(P::convert(In::load(s0 + size_t(i) * sStep)));
                Out::store(d0 + size_t(i) * dStep, v);
                if constexpr (channelsOf(DL) == 2)
                    Out::store(d1 + size_t(i) * dStep, v);
            }
        } else if constexpr (channelsOf(DL) == 1) {
            for (int32_t i = 0; i < frames; ++i)
                Out::store(d0 + size_t(i) * dStep,
                           mixToMono<S, D>(In::load(s0 + size_t(i) * sStep), In::load(s1 + size_t(i) * sStep)));
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                Out::store(d0 + size_t(i) * dStep, typename Out::Value(P::convert(In::load(s0 + size_t(i) * sStep))));
                Out::store(d1 + size_t(i) * dStep, typename Out::Value(P::convert(In::load(s1 + size_t(i) * sStep))));
            }
        }
    }
}

// isNoOp knows this routine by its address, so each fallback has to return this very function.
void noOp(const void* const*, int32_t, void* const*, int32_t, int32_t) {}

// The source layout is already a template argument here; the destination layout follows. Each
// format pair yields 3 * 3 = 9 routines.
template <SampleFormat S, SampleFormat D, SampleLayout SL>
ConvertRoutine pickDestinationLayout(SampleLayout dl)
{
    switch (dl) {
    case SampleLayout::Mono: return convertBlock<S, D, SL, SampleLayout::Mono>;
    case SampleLayout::Interleaved: return convertBlock<S, D, SL, SampleLayout::Interleaved>;
    case SampleLayout::Split: return convertBlock<S, D, SL, SampleLayout::Split>;
    }
    return noOp;
}

template <SampleFormat S, SampleFormat D>
ConvertRoutine pickLayouts(SampleLayout sl, SampleLayout dl)
{
    switch (sl) {
    case SampleLayout::Mono: return pickDestinationLayout<S, D, SampleLayout::Mono>(dl);
    case SampleLayout::Interleaved: return pickDestinationLayout<S, D, SampleLayout::Interleaved>(dl);
    case SampleLayout::Split: return pickDestinationLayout<S, D, SampleLayout::Split>(dl);
    }
    return noOp;
}

} // namespace

ConvertRoutine SampleConverter::select(BufferFormat source, BufferFormat destination)
{
    using F = SampleFormat;
    SampleLayout sl = source.layout(), dl = destination.layout();
    F s = source.format(), d = destination.format();
// A line without a matching Pair specialization fails to build, and a Pair without a line is never
// chosen. Combinations not listed, such as Int32 to Int16, fall through to noOp.
#define GW_PAIR(a, b) \
    if (s == F::a && d == F::b) \
        return pickLayouts<F::a, F::b>(sl, dl);
    GW_PAIR(Int8, Float32)
    GW_PAIR(Int16, Float32)
    GW_PAIR(Int24, Float32)
    GW_PAIR(Int32, Float32)
    GW_PAIR(Float32, Int16)
    GW_PAIR(Float32, Int24)
    GW_PAIR(Float32, Int32)
    GW_PAIR(Float32, Float32)
    GW_PAIR(Int8, Int16)
    GW_PAIR(Int16, Int16)
    GW_PAIR(Int24, Int16)
    GW_PAIR(Int24, Int24)
#undef GW_PAIR
    return noOp;
}

// Walks one channel at a time, writing every channelCount-th sample: with two channels, frame 3 of
// channel 1 lands at out[7]. The output must hold frames * channelCount samples.
void interleaveToInt16(const float* const* channels, int32_t channelCount, int16_t* out, int32_t frames) noexcept
{
    for (int32_t c = 0; c < channelCount; ++c) {
        const float* in = channels[c];
        for (int32_t i = 0; i < frames; ++i)
            out[size_t(i) * channelCount + c] = int16_t(floatToInt<16>(in[i]));
    }
}

void deinterleaveFromInt16(const int16_t* in, int32_t channelCount, float* const* channels, int32_t frames) noexcept
{
    for (int32_t c = 0; c < channelCount; ++c) {
        float* out = channels[c];
        for (int32_t i = 0; i < frames; ++i)
            out[i] = Pair<SampleFormat::Int16, SampleFormat::Float32>::convert(in[size_t(i) * channelCount + c]);
    }
}

bool SampleConverter::isNoOp(ConvertRoutine routine)
{
    return routine == noOp;
}

} // namespace audio
