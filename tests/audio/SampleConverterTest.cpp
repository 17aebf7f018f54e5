/*
 * Pins down how SampleConverter turns samples of one width and type into another, and how it moves
 * or mixes channels between mono, interleaved and split buffers. The first tests compare single
 * values with results worked out by hand. The later ones sweep format pairs and layouts, taking
 * the mono conversion of each channel as the reference for the stereo ones. The helpers pack
 * samples into raw bytes, because 24-bit samples have no C++ type, and bring a converted buffer
 * back to one byte vector per channel, so that results from different layouts can be compared
 * directly.
 */
#include "audio/SampleConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace audio;

namespace {

// The fields are channel count, interleaved flag, float flag and bits, so mono(32) is a 32-bit
// integer format and mono(32, true) a float one.
constexpr BufferFormat mono(int bits, bool isFloat = false) { return {1, false, isFloat, bits}; }
constexpr BufferFormat interleaved(int bits, bool isFloat = false) { return {2, true, isFloat, bits}; }
constexpr BufferFormat split(int bits, bool isFloat = false) { return {2, false, isFloat, bits}; }
constexpr BufferFormat kFloat = mono(32, true);

// Packs each value into three bytes, lowest first and without padding; the top byte of the int32_t
// is dropped, so values must lie within -8388608 to 8388607.
std::vector<uint8_t> int24Bytes(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v >> 16));
    }
    return out;
}

int32_t int24At(const std::vector<uint8_t>& b, size_t i)
{
    // The three bytes go into the upper 24 bits, so that the shift back down by 8 extends the
    // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
    return int32_t(uint32_t(b[3 * i]) << 8 | uint32_t(b[3 * i + 1]) << 16 | uint32_t(b[3 * i + 2]) << 24) >> 8;
}

int bytesOf(BufferFormat kind)
{
    return kind.bits / 8;
}

// One value in a format's bytes: integers as given, float as it is.
std::vector<uint8_t> sampleBytes(BufferFormat kind, double value)
{
    std::vector<uint8_t> out(size_t(bytesOf(kind)));
    if (kind.isFloat && kind.bits == 32) {
        float f = float(value);
        std::memcpy(out.data(), &f, 4);
    } else {
        // Negative values come out in two's complement, lowest byte first, cut to the format's
        // width: -3 in 16 bits gives FD FF.
        int64_t v = int64_t(value);
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = uint8_t(v >> (8 * k));
    }
    return out;
}

// Converts channel data (left, and right for stereo layouts) from one sample format to
// another and gives the destination's channels back apart.
std::vector<std::vector<uint8_t>> convertChannels(BufferFormat from, BufferFormat to,
                                                  const std::vector<std::vector<uint8_t>>& channels, int frames)
{
    const size_t sb = size_t(bytesOf(from)), db = size_t(bytesOf(to));
    // A mono source takes only the first channel, even when the caller passes two; a mono
    // destination gives back a single vector.
    const int inCount = from.channels == 1 ? 1 : 2, outCount = to.channels == 1 ? 1 : 2;
    std::vector<std::vector<uint8_t>> in;
    if (from.layout() == SampleLayout::Interleaved) {
        // Sample c of frame i lies at index 2 * i + c, so with 16-bit samples the right channel of
        // frame 1 starts at byte 6.
        in.assign(1, std::vector<uint8_t>(2 * frames * sb));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                std::memcpy(&in[0][(2 * i + c) * sb], &channels[size_t(c)][i * sb], sb);
    } else {
        in.assign(channels.begin(), channels.begin() + inCount);
    }
    // The 0xEE fill makes samples the converter failed to write stand out in the comparisons
    // instead of passing as silence.
    std::vector<std::vector<uint8_t>> out(to.layout() == SampleLayout::Interleaved ? 1 : size_t(outCount),
                                          std::vector<uint8_t>(outCount * frames * db, 0xEE));
    // Only split layouts have a second buffer; mono and interleaved ones pass null in its place.
    const void* src[2] = {in[0].data(), in.size() > 1 ? in[1].data() : nullptr};
    void* dst[2] = {out[0].data(), out.size() > 1 ? out[1].data() : nullptr};
    SampleConverter(from, to)(src, 0, dst, 0, frames);
    if (to.layout() != SampleLayout::Interleaved) {
        // Split buffers were allocated with room for both channels, so the unused second half is
        // cut off before the vectors are compared.
        for (auto& c : out)
            c.resize(frames * db);
        return out;
    }
    std::vector<std::vector<uint8_t>> apart(2, std::vector<uint8_t>(frames * db));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            std::memcpy(&apart[size_t(c)][i * db], &out[0][(2 * i + c) * db], db);
    return apart;
}

// Keeps the sample type and width and replaces only the channel count and the interleaved flag, so
// one format from a case table can be tried in all three layouts.
BufferFormat inLayout(BufferFormat kind, SampleLayout layout)
{
    kind.channels = layout == SampleLayout::Mono ? 1 : 2;
    kind.interleaved = layout == SampleLayout::Interleaved;
    return kind;
}

constexpr SampleLayout kLayouts[] = {SampleLayout::Mono, SampleLayout::Interleaved, SampleLayout::Split};

// In and Out must have the width the formats name, since the buffers go to the converter as
// untyped pointers. That rules out 24-bit formats, whose tests pass byte vectors instead.
template <typename In, typename Out>
std::vector<Out> convertMono(BufferFormat from, BufferFormat to, const std::vector<In>& in)
{
    std::vector<Out> out(in.size());
    const void* src[] = {in.data()};
    void* dst[] = {out.data()};
    SampleConverter(from, to)(src, 0, dst, 0, int32_t(in.size()));
    return out;
}

} // namespace

TEST(SampleConverter, IntegerToFloatScalesByPowersOfTwo)
{
    // The divisor is 2 to the power of bits - 1, here 32768, so the lowest integer gives exactly
    // -1.0 while the highest stays just under 1.0.
    auto f16 = convertMono<int16_t, float>(mono(16), kFloat, {-32768, 16384, 0, 1});
    EXPECT_EQ(f16, (std::vector<float>{-1.0f, 0.5f, 0.0f, 1.0f / 32768}));
    auto f8 = convertMono<int8_t, float>(mono(8), kFloat, {-128, 64});
    EXPECT_EQ(f8, (std::vector<float>{-1.0f, 0.5f}));
    auto b24 = int24Bytes({-8388608, 8388607});
    std::vector<float> f24(2);
    const void* src[] = {b24.data()};
    void* dst[] = {f24.data()};
    SampleConverter(mono(24), kFloat)(src, 0, dst, 0, 2);
    EXPECT_EQ(f24[0], -1.0f);
    // This is 8388607 / 8388608. A float's 24-bit significand holds it exactly, so the test can
    // ask for equality rather than closeness.
    EXPECT_EQ(f24[1], 0.99999988079071044921875f);
    auto f32 = convertMono<int32_t, float>(mono(32), kFloat, {INT32_MIN, 1 << 30});
    EXPECT_EQ(f32, (std::vector<float>{-1.0f, 0.5f}));
}

TEST(SampleConverter, FloatToIntegerTruncatesAndSaturates)
{
    // Inputs are scaled by 2 to the power of bits - 1, cut toward zero and clamped. 0.99999f in 16
    // bits is about 32767.67 and gives 32767, where rounding would have reached 32768. 1.0f would
    // be 32768, one too many, and clamps, while -1.0f fits exactly. The last case tells truncation
    // from flooring: in 32 bits it scales to about -214.7 and gives -214, not -215.
    struct Case {
        float in;
        int16_t out16;
        int32_t out24;
        int32_t out32;
    } cases[] = {
        {0.5f, 16384, 4194304, 1 << 30},
        {-0.5f, -16384, -4194304, -(1 << 30)},
        {0.99999f, 32767, 8388524, 2147462144},
        {1.0f, 32767, 8388607, INT32_MAX},
        {-1.0f, -32768, -8388608, INT32_MIN},
        {1.5f, 32767, 8388607, INT32_MAX},
        {-2.0f, -32768, -8388608, INT32_MIN},
        {1e30f, 32767, 8388607, INT32_MAX},
        {-0.0000001f, 0, 0, -214},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((convertMono<float, int16_t>(kFloat, mono(16), {c.in})[0]), c.out16) << c.in;
        EXPECT_EQ((convertMono<float, int32_t>(kFloat, mono(32), {c.in})[0]), c.out32) << c.in;
        std::vector<uint8_t> b(3);
        const void* src[] = {&c.in};
        void* dst[] = {b.data()};
        SampleConverter(kFloat, mono(24))(src, 0, dst, 0, 1);
        EXPECT_EQ(int24At(b, 0), c.out24) << c.in;
    }
    // NaN compares false with every limit, so clamping by comparison alone wouldn't settle its
    // result; the expected value is 0.
    float nan = std::nanf("");
    EXPECT_EQ((convertMono<float, int32_t>(kFloat, mono(32), {nan})[0]), 0);
}

TEST(SampleConverter, RoundTripsThroughFloatAreExact)
{
    std::vector<int16_t> all16;
    for (int v = -32768; v <= 32767; ++v)
        all16.push_back(int16_t(v));
    auto f = convertMono<int16_t, float>(mono(16), kFloat, all16);
    EXPECT_EQ((convertMono<float, int16_t>(kFloat, mono(16), f)), all16);

    std::vector<int32_t> values24;
    for (int v = -8388608; v <= 8388607; v += 977)
        values24.push_back(v);
    // Steps of 977 from the lowest value end 171 short of the highest one, so that is added by
    // hand.
    values24.push_back(8388607);
    std::vector<uint8_t> b24;
    for (int32_t v : values24)
        for (int k = 0; k < 3; ++k)
            b24.push_back(uint8_t(v >> (8 * k)));
    std::vector<float> f24(values24.size());
    std::vector<uint8_t> back(b24.size());
    const void* src[] = {b24.data()};
    void* mid[] = {f24.data()};
    SampleConverter(mono(24), kFloat)(src, 0, mid, 0, int32_t(values24.size()));
    const void* midIn[] = {f24.data()};
    void* dst[] = {back.data()};
    SampleConverter(kFloat, mono(24))(midIn, 0, dst, 0, int32_t(values24.size()));
    // Comparing the packed bytes covers all three bytes of each sample without unpacking them
    // first.
    EXPECT_EQ(back, b24);

    // 32-bit integers survive when they fit a float's mantissa.
    std::vector<int32_t> fits = {INT32_MIN, -(1 << 24) * 64, 12345 << 7, (1 << 24) - 1};
    auto f32 = convertMono<int32_t, float>(mono(32), kFloat, fits);
    EXPECT_EQ((convertMono<float, int32_t>(kFloat, mono(32), f32)), fits);
}

TEST(SampleConverter, IntegerToIntegerPairs)
{
    // Widening multiplies by 256, so 127 becomes 32512 and not the 16-bit maximum.
    EXPECT_EQ((convertMono<int8_t, int16_t>(mono(8), mono(16), {-128, 1, 127})),
              (std::vector<int16_t>{-32768, 256, 32512}));
    EXPECT_EQ((convertMono<int16_t, int16_t>(mono(16), mono(16), {-5, 7})), (std::vector<int16_t>{-5, 7}));
    auto b24 = int24Bytes({-1, 0x12345, -8388608});
    std::vector<int16_t> out(3);
    const void* src[] = {b24.data()};
    void* dst[] = {out.data()};
    SampleConverter(mono(24), mono(16))(src, 0, dst, 0, 3);
    // Narrowing drops the low byte with an arithmetic shift, which rounds down: -1 stays -1
    // instead of becoming 0, and 0x12345 becomes 0x123.
    EXPECT_EQ(out, (std::vector<int16_t>{-1, 0x123, -32768}));
}

TEST(SampleConverter, LayoutsMoveChannelsAndMixToMono)
{
    // Interleaved float stereo to mono 16-bit: converted values averaged.
    std::vector<float> il = {1.0f, 0.0f, -1.0f, 0.0f};
    std::vector<int16_t> monoOut(2);
    const void* src[] = {il.data()};
    void* dst[] = {monoOut.data()};
    SampleConverter(interleaved(32, true), mono(16))(src, 0, dst, 0, 2);
    // The order of the steps shows in the first frame: 1.0 converts to 32767 and half of that is
    // cut to 16383, whereas averaging the floats first would give 0.5 and so 16384.
    EXPECT_EQ(monoOut, (std::vector<int16_t>{16383, -16384}));

    // Split 24-bit to mono 16-bit: each half then added.
    auto left = int24Bytes({-1}), right = int24Bytes({0x100});
    const void* splitSrc[] = {left.data(), right.data()};
    int16_t one = 99;
    void* oneDst[] = {&one};
    SampleConverter(split(24), mono(16))(splitSrc, 0, oneDst, 0, 1);
    // The samples become -1 and 1 in 16 bits, and each half is cut toward zero, so the sum is 0.
    // Halving with a shift would turn -1 into -1 again and give -1. The starting value 99 shows
    // that the sample was written.
    EXPECT_EQ(one, 0);

    // Mono to either stereo layout writes both channels.
    std::vector<int16_t> m = {100, -200};
    std::vector<float> l(2), r(2), both(4);
    const void* monoSrc[] = {m.data()};
    void* splitDst[] = {l.data(), r.data()};
    SampleConverter(mono(16), split(32, true))(monoSrc, 0, splitDst, 0, 2);
    EXPECT_EQ(l, r);
    EXPECT_EQ(l[1], -200.0f / 32768);
    void* ilDst[] = {both.data()};
    SampleConverter(mono(16), interleaved(32, true))(monoSrc, 0, ilDst, 0, 2);
    EXPECT_EQ(both, (std::vector<float>{l[0], l[0], l[1], l[1]}));

    // Split to interleaved and back, with offsets counted in frames.
    std::vector<int16_t> a = {1, 2, 3}, b = {-1, -2, -3}, mixed(8, 0);
    const void* ab[] = {a.data(), b.data()};
    void* mixedDst[] = {mixed.data()};
    // The source offset 1 skips the first frame of both channels; the destination offset 2 skips
    // two stereo frames, which are four words, so those stay 0.
    SampleConverter(split(16), interleaved(16))(ab, 1, mixedDst, 2, 2);
    EXPECT_EQ(mixed, (std::vector<int16_t>{0, 0, 0, 0, 2, -2, 3, -3}));
    std::vector<int16_t> a2(2), b2(2);
    const void* mixedSrc[] = {mixed.data()};
    void* ab2[] = {a2.data(), b2.data()};
    SampleConverter(interleaved(16), split(16))(mixedSrc, 2, ab2, 0, 2);
    EXPECT_EQ(a2, (std::vector<int16_t>{2, 3}));
    EXPECT_EQ(b2, (std::vector<int16_t>{-2, -3}));
}

TEST(SampleConverter, EveryPairAndLayoutMatchesTheSampleRule)
{
    // For each pair the split-to-split result, channel by channel, equals the
    // mono result; interleaved agrees with split.
    const BufferFormat pairs[][2] = {
        {mono(8), kFloat}, {mono(16), kFloat}, {mono(24), kFloat}, {mono(32), kFloat},
        {kFloat, mono(16)}, {kFloat, mono(24)}, {kFloat, mono(32)}, {kFloat, kFloat},
        {mono(8), mono(16)}, {mono(16), mono(16)}, {mono(24), mono(16)}, {mono(24), mono(24)},
    };
    constexpr int kFrames = 37;
    for (const auto& p : pairs) {
        int sb = p[0].bits / 8, db = p[1].bits / 8;
        std::vector<uint8_t> l(kFrames * sb), r(kFrames * sb), il(2 * kFrames * sb);
        for (size_t i = 0; i < l.size(); ++i) {
            // The two channels get different byte patterns, so swapped or doubled channels can't
            // pass.
            l[i] = uint8_t(i * 37 + 11);
            r[i] = uint8_t(i * 91 + 3);
        }
        // Arbitrary bytes could form NaNs or huge floats, so float sources get sine and cosine
        // values instead. The factor 1.2 pushes some of the left channel beyond 1.0, which brings
        // clamping into the integer cases.
        if (p[0].isFloat)
            for (int i = 0; i < kFrames; ++i) {
                float a = std::sin(float(i)) * 1.2f, b = std::cos(float(i)) * 0.7f;
                std::memcpy(&l[4 * i], &a, 4);
                std::memcpy(&r[4 * i], &b, 4);
            }
        for (int i = 0; i < kFrames; ++i) {
            std::memcpy(&il[2 * i * sb], &l[i * sb], sb);
            std::memcpy(&il[(2 * i + 1) * sb], &r[i * sb], sb);
        }
        std::vector<uint8_t> ml(kFrames * db), mr(kFrames * db), sl(kFrames * db), sr(kFrames * db),
            iout(2 * kFrames * db);
        const void* lIn[] = {l.data()};
        const void* rIn[] = {r.data()};
        void* mlOut[] = {ml.data()};
        void* mrOut[] = {mr.data()};
        // These two mono runs are the reference for both stereo runs below.
        SampleConverter(p[0], p[1])(lIn, 0, mlOut, 0, kFrames);
        SampleConverter(p[0], p[1])(rIn, 0, mrOut, 0, kFrames);
        const void* splitIn[] = {l.data(), r.data()};
        void* splitOut[] = {sl.data(), sr.data()};
        BufferFormat s2 = p[0], d2 = p[1];
        // The formats in the table are mono, and two channels without the interleaved flag mean
        // split buffers; setting the flag further down turns the same pair into interleaved.
        s2.channels = d2.channels = 2;
        SampleConverter(s2, d2)(splitIn, 0, splitOut, 0, kFrames);
        EXPECT_EQ(sl, ml) << p[0].bits << "->" << p[1].bits;
        EXPECT_EQ(sr, mr) << p[0].bits << "->" << p[1].bits;
        const void* ilIn[] = {il.data()};
        void* ilOut[] = {iout.data()};
        s2.interleaved = d2.interleaved = true;
        SampleConverter(s2, d2)(ilIn, 0, ilOut, 0, kFrames);
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(0, std::memcmp(&iout[2 * i * db], &ml[i * db], db));
            EXPECT_EQ(0, std::memcmp(&iout[(2 * i + 1) * db], &mr[i * db], db));
        }
    }
}

TEST(SampleConverter, UnsupportedPairsWriteNothing)
{
    const BufferFormat none[][2] = {
        {mono(16), mono(32)}, {mono(8), mono(32)}, {mono(64, true), kFloat}, {kFloat, mono(8)}, {mono(12), kFloat},
    };
    for (const auto& p : none) {
        // select() gives a callable routine even for a pair it doesn't support, so a caller can
        // run it without a check and tell it apart through isNoOp().
        ConvertRoutine routine = SampleConverter::select(p[0], p[1]);
        ASSERT_TRUE(SampleConverter::isNoOp(routine));
        uint8_t in[16] = {1, 2, 3}, out[16] = {};
        const void* src[] = {in};
        void* dst[] = {out};
        routine(src, 0, dst, 0, 2);
        EXPECT_EQ(out[0], 0);
    }
    // Zero frames writes nothing either.
    int16_t in = 5, out = 9;
    const void* src[] = {&in};
    void* dst[] = {&out};
    // The pair itself is supported, so only the frame count of 0 keeps the 9 in place.
    SampleConverter(mono(16), mono(16))(src, 0, dst, 0, 0);
    EXPECT_EQ(out, 9);
}

TEST(SampleConverter, EveryPairConvertsBetweenAllNineLayouts)
{
    // Mono to stereo writes the mono result to both channels, stereo to
    // stereo converts each channel as mono would (also between interleaved
    // and split), and stereo to mono gives the pair's mix of the two.
    struct Case {
        BufferFormat from, to;
        // The inputs are in the source format's own units and the mix in the destination's. A
        // double holds each of these integers and floats exactly.
        double left, right; // one stereo frame
        double mix;         // what it gives in mono
    } cases[] = {
        {mono(8), kFloat, -128, 64, -0.25},
        {mono(16), kFloat, 16384, -32768, -0.25},
        {mono(24), kFloat, 4194304, 1, 0.25 + 1.0 / (1 << 24)},
        {mono(32), kFloat, 1 << 30, INT32_MIN, -0.25},
        {kFloat, mono(16), 1.0, -0.5, 8191},          // (32767 - 16384) / 2, truncated
        {kFloat, mono(24), 0.75, -0.25, 2097152},     // 0.25 converted
        {kFloat, mono(32), 1.0, 0.0, 1 << 30},        // 0.5 converted
        {kFloat, kFloat, 1.0, 0.5, 0.75},
        {mono(8), mono(16), -128, 1, -16256},         // (-32768 + 256) / 2
        {mono(16), mono(16), -3, 0, -1},              // truncated toward zero
        {mono(24), mono(16), 0x7FFF00, 0x7FFF00, 32766}, // each half first: 16383 + 16383
        {mono(24), mono(24), -5, 0, -2},
    };
    constexpr int kFrames = 9;
    for (const Case& c : cases) {
        // Frames: the case's frame first, then varied values in range.
        std::vector<std::vector<uint8_t>> channels(2);
        for (int i = 0; i < kFrames; ++i) {
            double l = c.left, r = c.right;
            if (i > 0) {
                // The full scale is 2 to the power of bits - 1. Sine and cosine stay below 1 in
                // size here, so the floored products remain in the format's range: for 8 bits,
                // frame 1 on the left is 128 * sin(1.7), about 126.9, and becomes 126.
                const double full = c.from.isFloat ? 1.0 : double(1LL << (c.from.bits - 1));
                l = c.from.isFloat ? std::sin(i * 1.7) : std::floor(full * std::sin(i * 1.7));
                r = c.from.isFloat ? std::cos(i * 0.9) : std::floor(full * std::cos(i * 0.9));
            }
            for (auto [channel, v] : {std::pair{0, l}, std::pair{1, r}}) {
                auto b = sampleBytes(c.from, v);
                channels[size_t(channel)].insert(channels[size_t(channel)].end(), b.begin(), b.end());
            }
        }
        // Each channel is converted alone as mono first; the stereo results below are held against
        // these two.
        const auto monoLeft = convertChannels(c.from, c.to, {channels[0]}, kFrames)[0];
        const auto monoRight = convertChannels(c.from, c.to, {channels[1]}, kFrames)[0];
        const std::string name = std::to_string(c.from.bits) + (c.from.isFloat ? "f" : "") + "->"
                                 + std::to_string(c.to.bits) + (c.to.isFloat ? "f" : "");
        for (SampleLayout fl : kLayouts)
            for (SampleLayout tl : kLayouts) {
                const BufferFormat from = inLayout(c.from, fl), to = inLayout(c.to, tl);
                SCOPED_TRACE(name + " layouts " + std::to_string(int(fl)) + "->" + std::to_string(int(tl)));
                // A no-op routine would leave the fill bytes in the output, so the loop stops here
                // with a clear message rather than with byte mismatches.
                ASSERT_FALSE(SampleConverter::isNoOp(SampleConverter::select(from, to)));
                const auto out = convertChannels(from, to, channels, kFrames);
                if (fl == SampleLayout::Mono) {
                    // The source held only the left channel, so each destination channel, be it
                    // one or two, must repeat it.
                    for (const auto& channel : out)
                        EXPECT_EQ(channel, monoLeft);
                } else if (tl != SampleLayout::Mono) {
                    EXPECT_EQ(out[0], monoLeft);
                    EXPECT_EQ(out[1], monoRight);
                } else {
                    const auto mix = sampleBytes(c.to, c.mix);
                    // The mix is known by hand for the first frame only, and std::equal stops at
                    // the end of that one sample.
                    EXPECT_TRUE(std::equal(mix.begin(), mix.end(), out[0].begin()));
                    // Split and interleaved sources mix alike.
                    const auto other = convertChannels(inLayout(c.from, fl == SampleLayout::Split
                                                                            ? SampleLayout::Interleaved
                                                                            : SampleLayout::Split),
                                                       to, channels, kFrames);
                    // This covers the frames after the first, for which no expected mix was worked
                    // out.
                    EXPECT_EQ(out[0], other[0]);
                }
            }
    }
}

TEST(SampleConverter, RoundTripsThroughFloatAreExactInEveryStereoLayout)
{
    // Integer stereo to float and back, through any mix of interleaved and
    // split buffers on the three legs, comes back as it went.
    struct Case {
        BufferFormat format;
        // 64 bits are needed because in the 32-bit case v steps past INT32_MAX before the loop
        // ends, and v - low exceeds an int32_t as well.
        int64_t low, high, step;
    } cases[] = {
        {mono(16), -32768, 32767, 1},
        {mono(24), -8388608, 8388607, 4099},
        {mono(32), INT32_MIN, INT32_MAX - 255, 256 * 65521}, // values a float holds exactly
    };
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> channels(2);
        int frames = 0;
        for (int64_t v = c.low; v <= c.high; v += c.step, ++frames) {
            // The right channel starts at high and falls, so both ends of the range are tested
            // even where the step makes the left one miss the top. For 16 bits the first frames
            // are -32768 with 32767, then -32767 with 32766.
            const int64_t other = c.high - (v - c.low); // the right channel runs the other way
            for (auto [channel, value] : {std::pair{0, v}, std::pair{1, other}}) {
                auto b = sampleBytes(c.format, double(value));
                channels[size_t(channel)].insert(channels[size_t(channel)].end(), b.begin(), b.end());
            }
        }
        // Three legs with two layouts each give eight routes: the integer source, the floats in
        // between and the integer result.
        for (SampleLayout a : {SampleLayout::Interleaved, SampleLayout::Split})
            for (SampleLayout f : {SampleLayout::Interleaved, SampleLayout::Split})
                for (SampleLayout b : {SampleLayout::Interleaved, SampleLayout::Split}) {
                    auto floats = convertChannels(inLayout(c.format, a), inLayout(kFloat, f), channels, frames);
                    auto back = convertChannels(inLayout(kFloat, f), inLayout(c.format, b), floats, frames);
                    EXPECT_EQ(back, channels) << c.format.bits << " bits, layouts " << int(a) << int(f) << int(b);
                }
    }
}
