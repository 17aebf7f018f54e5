#include "Engine/Render/Machines/DcFilter.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <immintrin.h>

namespace render {
namespace {

constexpr double kGuard = 1e-28;

// The frames after the last whole eight, one at a time.
void processSingles(DcFilter& f, float* out, int32_t n) noexcept {
    double px1 = f.x1, px2 = f.x2, py1 = f.y1, py2 = f.y2;
    for (int32_t k = 0; k < n; ++k) {
        const double x = out[k];
        const double y = (((f.b0 * x + f.b1 * px1) + f.b2 * px2) + kGuard + f.a2 * py2) + f.a1 * py1;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        out[k] = static_cast<float>(y);
    }
    f.x1 = px1;
    f.x2 = px2;
    f.y1 = py1;
    f.y2 = py2;
}

// The reference form. For eight outputs j = 0..7 after the outputs y1, y2:
//   u_j = ((b0 x_j + b1 x_j-1) + b2 x_j-2) + guard
//   v_j = ((u_j + h1 u_j-1) + h2 u_j-2) + h3 u_j-3, within each half of four
//         (the terms before the half are left out)
//   v_j += fromY2[j-4] v_2, then fromY1[j-4] v_3, for j >= 4 (the first
//         half's part carried into the second)
//   y_j = (v_j + fromY2[j] y2) + fromY1[j] y1
// The vector forms add zero terms where this leaves some out: v never is -0
// (the guard is positive), so they change no bit.
void processPlain(DcFilter& f, float* out, int32_t n) noexcept {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        double x[10] = {f.x2, f.x1};
        for (int j = 0; j < 8; ++j)
            x[j + 2] = out[k + j];
        double u[8];
        for (int j = 0; j < 8; ++j)
            u[j] = ((f.b0 * x[j + 2] + f.b1 * x[j + 1]) + f.b2 * x[j]) + kGuard;
        double v[8];
        const double h[4] = {1.0, f.h1, f.h2, f.h3};
        for (int j = 0; j < 8; ++j) {
            v[j] = u[j];
            for (int i = 1; i <= (j & 3); ++i)
                v[j] = v[j] + h[i] * u[j - i];
        }
        for (int j = 4; j < 8; ++j)
            v[j] = (v[j] + f.fromY2[j - 4] * v[2]) + f.fromY1[j - 4] * v[3];
        double y[8];
        for (int j = 0; j < 8; ++j) {
            y[j] = (v[j] + f.fromY2[j] * f.y2) + f.fromY1[j] * f.y1;
            out[k + j] = static_cast<float>(y[j]);
        }
        f.x2 = x[8];
        f.x1 = x[9];
        f.y2 = y[6];
        f.y1 = y[7];
    }
    processSingles(f, out + k, n - k);
}

// The reference form on pairs of outputs.
void processSse2(DcFilter& f, float* out, int32_t n) noexcept {
    const __m128d c0 = _mm_set1_pd(f.b0), c1 = _mm_set1_pd(f.b1), c2 = _mm_set1_pd(f.b2);
    const __m128d guard = _mm_set1_pd(kGuard), zero = _mm_setzero_pd();
    const __m128d h1 = _mm_set1_pd(f.h1), h2 = _mm_set1_pd(f.h2), h3 = _mm_set1_pd(f.h3);
    __m128d p[4], q[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = _mm_loadu_pd(f.fromY1 + 2 * i);
        q[i] = _mm_loadu_pd(f.fromY2 + 2 * i);
    }
    __m128d before = _mm_set_pd(f.x1, f.x2);
    __m128d last = _mm_set1_pd(f.y1), lastButOne = _mm_set1_pd(f.y2);
    // u of a pair from its inputs and the pair before.
    const auto feed = [&](__m128d x, __m128d xPrev) {
        const __m128d m = _mm_shuffle_pd(xPrev, x, 1);
        return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, x), _mm_mul_pd(c1, m)), _mm_mul_pd(c2, xPrev)),
                          guard);
    };
    // v of a half's two pairs.
    const auto half = [&](__m128d u01, __m128d u23, __m128d& v01, __m128d& v23) {
        const __m128d shifted = _mm_unpacklo_pd(zero, u01); // 0, u0
        v01 = _mm_add_pd(_mm_add_pd(_mm_add_pd(u01, _mm_mul_pd(h1, shifted)), _mm_mul_pd(h2, zero)),
                         _mm_mul_pd(h3, zero));
        v23 = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(u23, _mm_mul_pd(h1, _mm_shuffle_pd(u01, u23, 1))), _mm_mul_pd(h2, u01)),
            _mm_mul_pd(h3, shifted));
    };
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128 xa = _mm_loadu_ps(out + k), xb = _mm_loadu_ps(out + k + 4);
        const __m128d x01 = _mm_cvtps_pd(xa), x23 = _mm_cvtps_pd(_mm_movehl_ps(xa, xa));
        const __m128d x45 = _mm_cvtps_pd(xb), x67 = _mm_cvtps_pd(_mm_movehl_ps(xb, xb));
        __m128d v[4];
        half(feed(x01, before), feed(x23, x01), v[0], v[1]);
        half(feed(x45, x23), feed(x67, x45), v[2], v[3]);
        const __m128d v2 = _mm_unpacklo_pd(v[1], v[1]), v3 = _mm_unpackhi_pd(v[1], v[1]);
        v[2] = _mm_add_pd(_mm_add_pd(v[2], _mm_mul_pd(q[0], v2)), _mm_mul_pd(p[0], v3));
        v[3] = _mm_add_pd(_mm_add_pd(v[3], _mm_mul_pd(q[1], v2)), _mm_mul_pd(p[1], v3));
        __m128d y[4];
        for (int i = 0; i < 4; ++i)
            y[i] = _mm_add_pd(_mm_add_pd(v[i], _mm_mul_pd(q[i], lastButOne)), _mm_mul_pd(p[i], last));
        _mm_storeu_ps(out + k, _mm_movelh_ps(_mm_cvtpd_ps(y[0]), _mm_cvtpd_ps(y[1])));
        _mm_storeu_ps(out + k + 4, _mm_movelh_ps(_mm_cvtpd_ps(y[2]), _mm_cvtpd_ps(y[3])));
        last = _mm_unpackhi_pd(y[3], y[3]);
        lastButOne = _mm_unpacklo_pd(y[3], y[3]);
        before = x67;
    }
    f.x2 = _mm_cvtsd_f64(before);
    f.x1 = _mm_cvtsd_f64(_mm_unpackhi_pd(before, before));
    f.y1 = _mm_cvtsd_f64(last);
    f.y2 = _mm_cvtsd_f64(lastButOne);
    processSingles(f, out + k, n - k);
}

// The reference form on fours of outputs.
__attribute__((target("avx2"))) void processAvx2(DcFilter& f, float* out, int32_t n) noexcept {
    const __m256d c0 = _mm256_set1_pd(f.b0), c1 = _mm256_set1_pd(f.b1), c2 = _mm256_set1_pd(f.b2);
    const __m256d guard = _mm256_set1_pd(kGuard), zero = _mm256_setzero_pd();
    const __m256d h1 = _mm256_set1_pd(f.h1), h2 = _mm256_set1_pd(f.h2), h3 = _mm256_set1_pd(f.h3);
    const __m256d pa = _mm256_loadu_pd(f.fromY1), pb = _mm256_loadu_pd(f.fromY1 + 4);
    const __m256d qa = _mm256_loadu_pd(f.fromY2), qb = _mm256_loadu_pd(f.fromY2 + 4);
    __m256d before = _mm256_set_pd(f.x1, f.x2, 0.0, 0.0); // inputs -2, -1 in the high lanes
    __m256d last = _mm256_set1_pd(f.y1), lastButOne = _mm256_set1_pd(f.y2);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256d xa = _mm256_cvtps_pd(_mm_loadu_ps(out + k));
        const __m256d xb = _mm256_cvtps_pd(_mm_loadu_ps(out + k + 4));
        // Inputs one and two frames back of each four.
        const __m256d m2a = _mm256_permute2f128_pd(before, xa, 0x21);
        const __m256d m1a = _mm256_shuffle_pd(m2a, xa, 0x5);
        const __m256d m2b = _mm256_permute2f128_pd(xa, xb, 0x21);
        const __m256d m1b = _mm256_shuffle_pd(m2b, xb, 0x5);
        const __m256d ua = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, xa), _mm256_mul_pd(c1, m1a)), _mm256_mul_pd(c2, m2a)),
            guard);
        const __m256d ub = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, xb), _mm256_mul_pd(c1, m1b)), _mm256_mul_pd(c2, m2b)),
            guard);
        // u shifted by one, two and three lanes, zeros shifted in.
        const __m256d s2a = _mm256_permute2f128_pd(ua, ua, 0x08);
        const __m256d s1a = _mm256_shuffle_pd(s2a, ua, 0x5);
        const __m256d s3a = _mm256_shuffle_pd(zero, s2a, 0x0);
        const __m256d s2b = _mm256_permute2f128_pd(ub, ub, 0x08);
        const __m256d s1b = _mm256_shuffle_pd(s2b, ub, 0x5);
        const __m256d s3b = _mm256_shuffle_pd(zero, s2b, 0x0);
        const __m256d va = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(ua, _mm256_mul_pd(h1, s1a)), _mm256_mul_pd(h2, s2a)), _mm256_mul_pd(h3, s3a));
        __m256d vb = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(ub, _mm256_mul_pd(h1, s1b)), _mm256_mul_pd(h2, s2b)), _mm256_mul_pd(h3, s3b));
        vb = _mm256_add_pd(_mm256_add_pd(vb, _mm256_mul_pd(qa, _mm256_permute4x64_pd(va, 0xAA))),
                           _mm256_mul_pd(pa, _mm256_permute4x64_pd(va, 0xFF)));
        const __m256d ya = _mm256_add_pd(_mm256_add_pd(va, _mm256_mul_pd(qa, lastButOne)), _mm256_mul_pd(pa, last));
        const __m256d yb = _mm256_add_pd(_mm256_add_pd(vb, _mm256_mul_pd(qb, lastButOne)), _mm256_mul_pd(pb, last));
        _mm_storeu_ps(out + k, _mm256_cvtpd_ps(ya));
        _mm_storeu_ps(out + k + 4, _mm256_cvtpd_ps(yb));
        last = _mm256_permute4x64_pd(yb, 0xFF);
        lastButOne = _mm256_permute4x64_pd(yb, 0xAA);
        before = xb;
    }
    alignas(32) double tail[4];
    _mm256_store_pd(tail, before);
    f.x2 = tail[2];
    f.x1 = tail[3];
    f.y1 = _mm256_cvtsd_f64(last);
    f.y2 = _mm256_cvtsd_f64(lastButOne);
    processSingles(f, out + k, n - k);
}

} // namespace

void DcFilter::setCoefficients(float nb0, float nb1, float nb2, float na1, float na2) noexcept {
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
    // The feedback's response to one input, h0 = 1, h1 = a1, ..., and the
    // weights of y1 and y2 in output j, h(j+1) and a2 h(j).
    double h[9] = {1.0, na1};
    for (int j = 2; j < 9; ++j)
        h[j] = na1 * h[j - 1] + na2 * h[j - 2];
    h1 = h[1];
    h2 = h[2];
    h3 = h[3];
    for (int j = 0; j < 8; ++j) {
        fromY1[j] = h[j + 1];
        fromY2[j] = na2 * h[j];
    }
}

void DcFilter::process(float* out, int32_t n) noexcept {
    if (on && n > 0)
        dcFilterKernels().process(*this, out, n);
}

void DcFilter::clear() noexcept {
    x1 = x2 = y1 = y2 = 0.0;
    std::fill(std::begin(spare), std::end(spare), 0.0);
}

void DcFilter::swap() noexcept {
    std::swap(x1, spare[0]);
    std::swap(x2, spare[1]);
    std::swap(y1, spare[2]);
    std::swap(y2, spare[3]);
}

DcFilterKernels DcFilterKernels::forLevel(platform::SimdLevel level) noexcept {
    DcFilterKernels k;
    k.process = level == platform::SimdLevel::Plain  ? processPlain
                : level >= platform::SimdLevel::Avx2 ? processAvx2
                                                     : processSse2;
    return k;
}

const DcFilterKernels& dcFilterKernels() noexcept {
    static const DcFilterKernels kernels = DcFilterKernels::forLevel(platform::simdLevel());
    return kernels;
}

} // namespace render
