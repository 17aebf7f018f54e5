/*
 * Turns cutoff values into filter coefficients by shifting a fixed low-pass prototype to the
 * wanted frequency. The steps chain from cutoffDesignAngle through lowPassAlpha or highPassAlpha
 * to a transform; a second-order result stays in double until normaliseSection has set its gain
 * and toSection rounds it. Feedback terms are added in the recursion, so a section's denominator
 * is 1 - a1 z^-1 - a2 z^-2. The process-wide rate and its scale are the only shared state. The
 * last functions work out response curves from finished sections.
 */
#include "Engine/Effects/FilterDesign.h"

#include <atomic>
#include <cmath>
#include <complex>

namespace {

// Written by any module given a rate, read by every coefficient computation,
// possibly on another thread: relaxed atomics keep each value whole.
std::atomic<float> gFilterSampleRate{44100.0f};
std::atomic<float> gRateScale{static_cast<float>(kRateScaleFactor)};

constexpr float kSineSeries[3] = {-0.16666667f, 0.008333334f, -0.0001984127f};
constexpr float kCosineSeries[3] = {-0.5f, 0.041666668f, -0.0013888889f};
constexpr float kSeriesThreshold = 1e-4f;

constexpr double kCutoffCurveScale = 0.0025728315955780086;
constexpr float kCutoffFloor = 0.00200000009f;
constexpr double kLowPassWarp = 0.9987809049669;
constexpr double kHighPassWarp = 0.99713317384107;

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
    if (!(rate >= kMinFilterSampleRate) || !std::isfinite(rate)) {
        return false;
    }
    // At 88200 the scale is half of kRateScaleFactor, which halves the design angle and so keeps a
    // cutoff at the same frequency in hertz.
    gRateScale.store(static_cast<float>(44100.0 / rate * kRateScaleFactor), std::memory_order_relaxed);
    gFilterSampleRate.store(rate, std::memory_order_relaxed);
    return true;
}

float unitClamp(float v) noexcept
{
    float t = 4.0f * v - 2.0f;
    // Negated so that NaN lands here as well and becomes 0 or 1 by its sign bit. For v = 1.5, t is
    // 4, is cut to 2 and gives 1.
    if (!(std::fabs(t) < 2.0f)) {
        t = std::signbit(t) ? -2.0f : 2.0f;
    }
    return (t + 2.0f) * 0.25f;
}

double expSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 1.0;
    }
    double sum = kExpSeriesTable[6];
    for (int i = 5; i >= 0; --i) {
        sum = sum * x + kExpSeriesTable[i];
    }
    // The table starts at the x^2 term; this line adds the terms 1 and x, which makes a polynomial
    // of degree 8.
    return (sum * x + 1.0) * x + 1.0;
}

double sineSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 0.0;
    }
    const double x2 = x * x;
    return x + x * x2 * (kSineSeries[0] + x2 * (kSineSeries[1] + x2 * kSineSeries[2]));
}

double cosineSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 1.0;
    }
    const double x2 = x * x;
    return 1.0 + x2 * (kCosineSeries[0] + x2 * (kCosineSeries[1] + x2 * kCosineSeries[2]));
}

void firstOrderPrototype(FirstOrderCoefficients& out) noexcept
{
    out.p0 = 0.2618715167045593f;
    out.p1 = 0.2618715167045593f;
    out.d1 = 0.29340800642967224f;
}

// Maps one analogue Butterworth pole pair to z with the bilinear transform; k runs from 0 to n / 2
// - 1. For k = 0, n = 2 the result is about b0 = b2 = 0.144, b1 = 0.288, a1 = 0.677, a2 = -0.254.
void designButterworthSection(int32_t k, int32_t n, SectionCoefficients& out) noexcept
{
    const double theta = kPi * (2.0 * k + 1.0) / (2.0 * n);
    const double e = -std::cos(theta);
    const double sn = std::sin(theta);
    const double m = e * e + sn * sn;
    const double t = 1.092604979687581;
    const double t2 = 1.1937856416380994;
    const double d = 4.0 - 4.0 * e * t + m * t2;
    out.b0 = static_cast<float>(t2 / d);
    out.b1 = static_cast<float>(2.0 * t2 / d);
    out.b2 = static_cast<float>(t2 / d);
    out.a1 = static_cast<float>((8.0 - 2.0 * m * t2) / d);
    out.a2 = static_cast<float>((-4.0 - 4.0 * e * t - m * t2) / d);
}

// The angle of full cutoff at 44100. The factor goes through float because the stored scale does,
// so both sides agree at that rate.
double maxDesignAngle(double k) noexcept
{
    return (1.0 + static_cast<double>(kCutoffFloor)) * static_cast<double>(static_cast<float>(kRateScaleFactor)) *
           (kPi / 2.0) * k;
}

double cutoffDesignAngle(float cutoff, double k) noexcept
{
    const float c = unitClamp(cutoff);
    const float f = unitClamp(static_cast<float>((expSeries(6.15 * c) - 1.0) * kCutoffCurveScale));
    const double w = (static_cast<double>(f) + static_cast<double>(kCutoffFloor)) *
                     static_cast<double>(rateScale()) * (kPi / 2.0) * k;
    // Below 44100 the scale exceeds kRateScaleFactor, so high cutoffs would pass the ceiling: at
    // 22050 full cutoff would ask for twice the limit.
    const double limit = maxDesignAngle(k);
    return w < limit ? w : limit;
}

float resonanceMapping(float q) noexcept
{
    const float d = 1.0f - q;
    return unitClamp(1.0f - d * d);
}

// All-pass coefficient that moves the prototype's cutoff. It is positive for u below 0.5, which
// lowers the cutoff, 0 at 0.5, and negative above.
double lowPassAlpha(double w) noexcept
{
    const double u = kLowPassWarp * w;
    return sineSeries(0.5 - u) / sineSeries(0.5 + u);
}

double highPassAlpha(double w) noexcept
{
    const double v = kHighPassWarp * w;
    return -cosineSeries(0.5 + v) / cosineSeries(v - 0.5);
}

// Replaces z^-1 by (z^-1 - alpha) / (1 - alpha z^-1); alpha 0 changes nothing but the gain. The
// factor s brings the leading denominator term back to 1.
FirstOrderSection transformFirstOrder(const FirstOrderCoefficients& proto, double alpha,
                                      bool highPass) noexcept
{
    const double p0 = proto.p0;
    const double p1 = proto.p1;
    const double d1 = proto.d1;
    const double s = 1.0 / (1.0 + alpha * d1);
    double b0 = (p0 - alpha * p1) * s;
    double b1 = (p1 - alpha * p0) * s;
    double a1 = (alpha + d1) * s;
    double g;
    // Negating the z^-1 terms mirrors the response, turning low pass into high pass. Unity gain is
    // then set at Nyquist, where z^-1 = -1, instead of at DC.
    if (highPass) {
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

// The same substitution for two poles. The scales change the feedback terms first, which moves the
// poles and with them the resonance. Unlike transformFirstOrder it leaves the gain alone;
// normaliseSection sets it.
SectionDesign transformSecondOrder(const SectionCoefficients& proto, double a1Scale,
                                   double a2Scale, double alpha, bool highPass) noexcept
{
    const double b0p = proto.b0;
    const double b1p = proto.b1;
    const double b2p = proto.b2;
    const double a1p = proto.a1 * a1Scale;
    const double a2p = proto.a2 * a2Scale;
    const double alpha2 = alpha * alpha;
    const double d = 1.0 + alpha * a1p - alpha2 * a2p;
    SectionDesign s;
    s.b0 = (b0p - alpha * b1p + alpha2 * b2p) / d;
    s.b1 = (b1p * (1.0 + alpha2) - 2.0 * alpha * (b0p + b2p)) / d;
    s.b2 = (b2p - alpha * b1p + alpha2 * b0p) / d;
    s.a1 = (2.0 * alpha + a1p * (1.0 + alpha2) - 2.0 * alpha * a2p) / d;
    s.a2 = (a2p - alpha * a1p - alpha2) / d;
    if (highPass) {
        s.b1 = -s.b1;
        s.a1 = -s.a1;
    }
    return s;
}

void normaliseSection(SectionDesign& s, double gain, bool highPass) noexcept
{
    // The quotient is the inverse of the section's present gain at Nyquist or DC, so the gain
    // there becomes the one asked for.
    const double g = highPass ? gain * (1.0 + s.a1 - s.a2) / (s.b0 - s.b1 + s.b2)
                              : gain * (1.0 - s.a1 - s.a2) / (s.b0 + s.b1 + s.b2);
    s.b0 *= g;
    s.b1 *= g;
    s.b2 *= g;
}

SectionCoefficients toSection(const SectionDesign& s) noexcept
{
    SectionCoefficients out;
    out.b0 = static_cast<float>(s.b0);
    out.b1 = static_cast<float>(s.b1);
    out.b2 = static_cast<float>(s.b2);
    out.a1 = static_cast<float>(s.a1);
    out.a2 = static_cast<float>(s.a2);
    return out;
}

// num and den hold order + 1 entries, den in the recursion's sign with den[0] taken as 1. With
// overwrite false the curve is added to out, so several can be summed.
void evaluateMagnitudeResponse(const double* num, const double* den, int32_t order, float* out,
                               int32_t count, float gain, bool overwrite) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        // Logarithmic axis over ten octaves from about 21.5 Hz; the last point lies one step short
        // of the end. The angle is for 44100, whatever rate is stored.
        const double f = std::pow(2.0, 4.4285 + 10.0 * i / count);
        const double omega = f * 2.0 * kPi / 44100.0;
        const std::complex<double> z = std::polar(1.0, -omega);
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

// Parallel sum of a and b over their common denominator. Both num and den come out negated, den[0]
// being -1; the sign of num vanishes in the absolute value that evaluateMagnitudeResponse takes.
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

// Series connection: multiplies the sections' polynomials by convolution, two degrees per section.
// Three sections fill the seven entries; order 5 uses two sections and leaves entry 5 at 0.
void expandSectionCascade(const SectionCoefficients* sections, int32_t order, double* num,
                          double* den) noexcept
{
    double n[7] = {1.0, 0, 0, 0, 0, 0, 0};
    double d[7] = {1.0, 0, 0, 0, 0, 0, 0};
    int32_t degree = 0;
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
