// The filtered tone machine's DC filter: its eight-at-a-time forms against
// the filter written out one frame at a time, and its channel histories.

#include "Engine/Render/Machines/DcFilter.h"
#include "Engine/Render/Machines/ToneMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using render::DcFilter;
using render::DcFilterKernels;

DcFilter designedFilter(float rate) {
    render::ToneMachineFiltered design;
    design.setSampleRate(rate);
    float c[5];
    design.dcCoefficients(c); // b0, b1, b2, a1, a2
    DcFilter f;
    f.on = true;
    f.setCoefficients(c[0], c[1], c[2], c[3], c[4]);
    return f;
}

// Like a grain stream: a period, an offset that jumps, noise.
std::vector<float> grainLikeSignal(int frames) {
    std::vector<float> x(frames);
    uint32_t noise = 12345;
    for (int k = 0; k < frames; ++k) {
        noise = noise * 1664525u + 1013904223u;
        const float jitter = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        x[k] = 0.6f * std::sin(static_cast<float>(k) * 0.0628f) + ((k / 5000) % 2 ? 0.3f : -0.2f) + 0.05f * jitter;
    }
    return x;
}

// Runs the signal through a kernel in runs of the given lengths, repeated;
// with `outputs`, the filter's last two outputs after each run go there (in
// double precision, where a change of order shows long before it reaches
// the frames).
std::vector<float> filtered(render::DcFilterKernel kernel, DcFilter f, const std::vector<float>& in,
                            const std::vector<int>& runs, std::vector<double>* outputs = nullptr) {
    std::vector<float> out = in;
    const int frames = static_cast<int>(in.size());
    for (int k = 0, r = 0; k < frames; ++r) {
        const int n = std::min(runs[r % runs.size()], frames - k);
        kernel(f, out.data() + k, n);
        if (outputs) {
            outputs->push_back(f.y1);
            outputs->push_back(f.y2);
        }
        k += n;
    }
    return out;
}

const std::vector<int> kRunCases[] = {{512}, {1}, {3, 8, 5}, {7, 64, 2, 100, 13}, {37, 512, 6}, {8, 1, 255}};

// Every vector form does the reference form's operations in its order.
TEST(DcFilter, EveryFormGivesTheReferenceFormsBits) {
    const std::vector<float> in = grainLikeSignal(20000);
    const render::DcFilterKernel plain = DcFilterKernels::forLevel(platform::SimdLevel::Plain).process;
    for (platform::SimdLevel level : {platform::SimdLevel::Sse2, platform::SimdLevel::Avx2}) {
        if (static_cast<int>(level) > static_cast<int>(platform::detectedSimdLevel()))
            continue;
        const render::DcFilterKernel kernel = DcFilterKernels::forLevel(level).process;
        for (float rate : {44100.0f, 8000.0f}) {
            for (const std::vector<int>& runs : kRunCases) {
                const DcFilter f = designedFilter(rate);
                std::vector<double> got, expected;
                ASSERT_EQ(filtered(kernel, f, in, runs, &got), filtered(plain, f, in, runs, &expected))
                    << platform::simdLevelName(level) << " at " << rate << " runs of " << runs[0];
                ASSERT_EQ(got, expected) << platform::simdLevelName(level) << " at " << rate << " runs of "
                                         << runs[0];
            }
        }
    }
}

// The reference form against the filter one frame at a time in double
// precision. They differ only in the order of roundings: about a part in
// 1e9 at most after the feedback's gain near DC (1 / (1 - a1 - a2): 7e3 at
// 8 kHz, 2.2e5 at 44.1 kHz, 1.1e6 at 96 kHz), so the outputs agree within
// the last single-precision rounding, 1e-6 at a peak near 1. (The same
// filter one frame at a time in single precision strays 4e-5, 5e-4 and
// 1.5e-3 from it on this signal at those rates: its feedback magnifies its
// roundings as much, which is why the feedback is not kept in single
// precision.)
TEST(DcFilter, EightAtATimeIsTheFilterFrameByFrame) {
    const std::vector<float> in = grainLikeSignal(60000);
    const render::DcFilterKernel plain = DcFilterKernels::forLevel(platform::SimdLevel::Plain).process;
    for (float rate : {44100.0f, 96000.0f, 8000.0f}) {
        for (const std::vector<int>& runs : kRunCases) {
            const DcFilter f = designedFilter(rate);
            const std::vector<float> out = filtered(plain, f, in, runs);
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t k = 0; k < in.size(); ++k) {
                const double x = in[k];
                const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 + 1e-28 + f.a1 * y1 + f.a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                ASSERT_NEAR(out[k], y, 1e-6) << "rate " << rate << " runs of " << runs[0] << ", frame " << k;
            }
        }
    }
}

// Each channel of a stereo voice keeps its own history; an unset filter
// leaves the frames alone.
TEST(DcFilter, TheSwapKeepsEachChannelsHistory) {
    DcFilter stereo = designedFilter(44100.0f), left = stereo, right = stereo;
    std::vector<float> l(301), r(301);
    for (size_t k = 0; k < l.size(); ++k) {
        l[k] = static_cast<float>(k % 50) * 0.01f + 0.25f;
        r[k] = -static_cast<float>(k % 30) * 0.02f;
    }
    std::vector<float> ls = l, rs = r;
    for (int k = 0; k < 301;) {
        const int n = std::min(k % 2 ? 9 : 43, 301 - k);
        stereo.process(ls.data() + k, n);
        stereo.swap();
        stereo.process(rs.data() + k, n);
        stereo.swap();
        k += n;
    }
    left.process(l.data(), 301);
    right.process(r.data(), 301);
    EXPECT_EQ(ls, l);
    EXPECT_EQ(rs, r);

    DcFilter off;
    std::vector<float> untouched = rs;
    off.process(untouched.data(), 301);
    EXPECT_EQ(untouched, rs);
}

} // namespace
