/*
 * Keeps the shared rate values and turns Butterworth prototypes into running coefficients and
 * editor curves. A rate accepted by storeFilterSampleRate changes the scale that cutoffDesignAngle
 * reads, so it reaches a filter only when its coefficients are next computed. The prototypes do
 * not depend on the rate; a transform moves them to the cutoff. For a response curve,
 * sumSectionPair or expandSectionCascade merges sections into one polynomial fraction, with the
 * denominator signs that evaluateMagnitudeResponse expects.
 */
#include "Engine/Effects/Filters/FilterDesign.h"

#include <atomic>
#include <cmath>
#include <complex>

namespace {

// Written by any module given a rate, read by every coefficient computation,
// possibly on another thread: relaxed atomics keep each value whole.
std::atomic<float> gFilterSampleRate{44100.0f};
std::atomic<float> gRateScale{static_cast<float>(kRateScaleFactor)};

} // namespace

float filterSampleRate() noexcept
{
    return gFilterSampleRate.load(std::memory_order_relaxed);
}

float rateScale() noexcept
{
    return gRateScale.load(std::memory_order_relaxed);
}

bool storeFilterSampleRate(float rate) noexcept
{
    // The negated comparison also refuses NaN, which fails every ordering test; isfinite then
    // stops positive infinity.
    if (!(rate >= kMinFilterSampleRate) || !std::isfinite(rate)) {
        return false;
    }
    // Twice the rate halves the scale: 88200 Hz gives 0.5 * 0.998 = 0.499, so a cutoff keeps its
    // frequency in hertz while its angle per sample halves.
    gRateScale.store(static_cast<float>(44100.0 / rate * kRateScaleFactor), std::memory_order_relaxed);
    gFilterSampleRate.store(rate, std::memory_order_relaxed);
    return true;
}

void firstOrderPrototype(FirstOrderCoefficients& out) noexcept
{
    out.p0 = 0.2618715167045593f;
    out.p1 = 0.2618715167045593f;
    out.d1 = 0.29340800642967224f;
}

void designButterworthSection(int32_t k, int32_t n, SectionCoefficients& out) noexcept
{
    // Section 0 is the most damped: for n = 4, theta is 22.5 degrees at k = 0 and 67.5 at k = 1,
    // so -e falls from 0.924 to 0.383.
    const double theta = kPi * (2.0 * k + 1.0) / (2.0 * n);
    const double e = -std::cos(theta);
    const double sn = std::sin(theta);
    const double m = e * e + sn * sn;
    // t is 2 tan(0.5), the 1 radian corner prewarped for the bilinear transform, and t2 is its
    // square, so they must change together. The section has gain 1 at 0 Hz.
    const double t = 1.092604979687581;
    const double t2 = 1.1937856416380994;
    const double d = 4.0 - 4.0 * e * t + m * t2;
    out.b0 = static_cast<float>(t2 / d);
    out.b1 = static_cast<float>(2.0 * t2 / d);
    out.b2 = static_cast<float>(t2 / d);
    out.a1 = static_cast<float>((8.0 - 2.0 * m * t2) / d);
    out.a2 = static_cast<float>((-4.0 - 4.0 * e * t - m * t2) / d);
}

FirstOrderSection transformFirstOrder(const FirstOrderCoefficients& proto, double alpha,
                                      bool highPass) noexcept
{
    const double p0 = proto.p0;
    const double p1 = proto.p1;
    const double d1 = proto.d1;
    // Replaces z^-1 by (z^-1 - alpha) / (1 - alpha z^-1); dividing by the new constant term makes
    // the denominator start with 1 again.
    const double s = 1.0 / (1.0 + alpha * d1);
    double b0 = (p0 - alpha * p1) * s;
    double b1 = (p1 - alpha * p0) * s;
    double a1 = (alpha + d1) * s;
    double g;
    if (highPass) {
        // Negating the odd coefficients swaps 0 Hz and Nyquist, so the gain is then measured at z
        // = -1.
        b1 = -b1;
        a1 = -a1;
        g = (1.0 + a1) / (b0 - b1);
    } else {
        g = (1.0 - a1) / (b0 + b1);
    }
    FirstOrderSection out;
    out.b0 = static_cast<float>(b0 * g);
    out.b1 = static_cast<float>(b1 * g);
    out.a1 = static_cast<float>(a1);
    return out;
}

void evaluateMagnitudeResponse(const double* num, const double* den, int32_t order, float* out,
                               int32_t count, float gain, bool overwrite) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        // With count = 100, i = 50 gives 2^9.4285, about 689 Hz; the last point stays below 22050
        // Hz.
        const double f = std::pow(2.0, 4.4285 + 10.0 * i / count);
        const double omega = f * 2.0 * kPi / 44100.0;
        const std::complex<double> z = std::polar(1.0, -omega);
        // Horner's scheme from the highest power down. The leading 1 of the denominator is
        // supplied in the loop, so den[0] has no effect for order 1 and up.
        std::complex<double> n = num[order];
        std::complex<double> d = -den[order];
        for (int32_t k = order - 1; k >= 0; --k) {
            n = n * z + num[k];
            d = d * z + (k == 0 ? 1.0 : -den[k]);
        }
        const float m = static_cast<float>(std::abs(n / d) * gain);
        if (overwrite) {
            out[i] = m;
        } else {
            out[i] += m;
        }
    }
}

void sumSectionPair(const SectionCoefficients& a, const SectionCoefficients& b, double num[5],
                    double den[5]) noexcept
{
    // Numerators and denominators as polynomials in z^-1.
    const double na[3] = {a.b0, a.b1, a.b2};
    const double nb[3] = {b.b0, b.b1, b.b2};
    const double da[3] = {1.0, -static_cast<double>(a.a1), -static_cast<double>(a.a2)};
    const double db[3] = {1.0, -static_cast<double>(b.a1), -static_cast<double>(b.a2)};
    for (int k = 0; k < 5; ++k) {
        num[k] = 0.0;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Subtracted because den below holds the negated product of the denominators; the
            // magnitude does not depend on this sign.
            num[i + j] -= na[i] * db[j] + nb[i] * da[j];
        }
    }
    const double a1A = a.a1;
    const double a2A = a.a2;
    const double a1B = b.a1;
    const double a2B = b.a2;
    den[0] = -1.0;
    den[1] = a1A + a1B;
    den[2] = a2A + a2B - a1A * a1B;
    den[3] = -(a1A * a2B + a2A * a1B);
    den[4] = -a2A * a2B;
}

void expandSectionCascade(const SectionCoefficients* sections, int32_t order, double* num,
                          double* den) noexcept
{
    double n[7] = {1.0, 0, 0, 0, 0, 0, 0};
    double d[7] = {1.0, 0, 0, 0, 0, 0, 0};
    int32_t degree = 0;
    // The limit of three sections keeps i + j at 6 or less, the last index of the work arrays.
    for (int32_t s = 0; s < order / 2 && s < 3; ++s) {
        const double sn[3] = {sections[s].b0, sections[s].b1, sections[s].b2};
        const double sd[3] = {1.0, -static_cast<double>(sections[s].a1), -static_cast<double>(sections[s].a2)};
        double nn[7] = {};
        double dd[7] = {};
        for (int32_t i = 0; i <= degree; ++i) {
            for (int j = 0; j < 3; ++j) {
                nn[i + j] += n[i] * sn[j];
                dd[i + j] += d[i] * sd[j];
            }
        }
        degree += 2;
        for (int32_t i = 0; i <= degree; ++i) {
            n[i] = nn[i];
            d[i] = dd[i];
        }
    }
    for (int32_t k = 0; k <= order; ++k) {
        num[k] = k <= degree ? n[k] : 0.0;
        den[k] = k <= degree ? -d[k] : 0.0;
    }
}
