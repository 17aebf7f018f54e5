#pragma once

#include <cmath>
#include <cstdint>

// Shared design arithmetic of the filter modules: the normalised-setting
// mappings, the truncated series that stand in for exp/sin/cos in per-block
// code, the fixed prototypes at a corner of 1 radian per sample, the
// frequency transformations that move them to a cutoff, and the response
// curve helpers for the editor.
//
// Convention of every recursive section:
//   y = b0*x + b1*x1 + b2*x2 + a1*y1 + a2*y2 + 1e-28
// so the feedback coefficients enter with a plus sign.

// Second-order coefficient record, in the order the design writes it.
struct SectionCoefficients {
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
};

// First-order prototype: numerator p0, p1 and the pole d1.
struct FirstOrderCoefficients {
    float p0 = 0.0f;
    float p1 = 0.0f;
    float d1 = 0.0f;
};

// Coefficients of a running first-order section.
struct FirstOrderSection {
    float b0 = 0.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
};

// Added to every stored filter output so decaying states stay clear of
// denormal numbers.
constexpr float kDenormalGuard = 1e-28f;

// 1/2! .. 1/8!, ln 2, 2 ln 2 as floats.
constexpr float kExpSeriesTable[9] = {0.5f,          0.16666667f,    0.041666668f,
                                      0.008333334f,  0.0013888889f,  0.0001984127f,
                                      2.4801588e-05f, 0.6931472f,    1.3862944f};

// Glide and control-frame constants of the cutoff filters.
constexpr int32_t kControlFrameMask = 31;
constexpr int32_t kControlFrames = 32;
constexpr float kGlideFactor = 0.009f;
constexpr double kGlideTolerance = 1e-5;
constexpr double kCopyGlideThreshold = 0.001;

constexpr double kPi = 3.14159265358979323846;

// The process-wide filter rate values that every filter module shares: the
// sample rate and rateScale = 44100 / rate * 0.998003991921352. They start at
// 44.1 kHz; a rate that is not a finite number of at least kMinFilterSampleRate
// is refused and leaves both values as they were.
constexpr float kMinFilterSampleRate = 1000.0f;
constexpr double kRateScaleFactor = 0.998003991921352;
float filterSampleRate() noexcept;
float rateScale() noexcept;
bool storeFilterSampleRate(float rate) noexcept;

// Clamp to 0..1 through t = 4v - 2 limited to +-2; NaN and infinities go to
// the end that their sign bit names.
inline float unitClamp(float v) noexcept
{
    float t = 4.0f * v - 2.0f;
    if (!(std::fabs(t) < 2.0f)) {
        t = std::signbit(t) ? -2.0f : 2.0f;
    }
    return (t + 2.0f) * 0.25f;
}

// The series and the design below are inline: the voices' filters run them
// every 32 frames while a cutoff moves, and the compiler schedules the whole
// chain better in one piece than as calls.
constexpr float kSineSeries[3] = {-0.16666667f, 0.008333334f, -0.0001984127f};
constexpr float kCosineSeries[3] = {-0.5f, 0.041666668f, -0.0013888889f};
constexpr float kSeriesThreshold = 1e-4f;
constexpr double kCutoffCurveScale = 0.0025728315955780086;
constexpr float kCutoffFloor = 0.00200000009f;
constexpr double kLowPassWarp = 0.9987809049669;
constexpr double kHighPassWarp = 0.99713317384107;

inline double expSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 1.0;
    }
    double sum = kExpSeriesTable[6];
    for (int i = 5; i >= 0; --i) {
        sum = sum * x + kExpSeriesTable[i];
    }
    return (sum * x + 1.0) * x + 1.0;
}

inline double sineSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 0.0;
    }
    const double x2 = x * x;
    return x + x * x2 * (kSineSeries[0] + x2 * (kSineSeries[1] + x2 * kSineSeries[2]));
}

inline double cosineSeries(double x) noexcept
{
    if (x > -static_cast<double>(kSeriesThreshold) && x < static_cast<double>(kSeriesThreshold)) {
        return 1.0;
    }
    const double x2 = x * x;
    return 1.0 + x2 * (kCosineSeries[0] + x2 * (kCosineSeries[1] + x2 * kCosineSeries[2]));
}

void firstOrderPrototype(FirstOrderCoefficients& out) noexcept;
// Section k (0-based) of an order-N Butterworth low-pass at 1 radian per sample.
void designButterworthSection(int32_t k, int32_t n, SectionCoefficients& out) noexcept;

// The largest angle cutoffDesignAngle returns for k.
inline double maxDesignAngle(double k) noexcept
{
    return (1.0 + static_cast<double>(kCutoffFloor)) * static_cast<double>(static_cast<float>(kRateScaleFactor)) *
           (kPi / 2.0) * k;
}

// Design angle of a normalised cutoff for the class constant k. The angle is
// bounded by its value at the 44.1 kHz reference, so a rate below it keeps
// every design below the Nyquist frequency instead of wrapping past it.
inline double cutoffDesignAngle(float cutoff, double k, float scale) noexcept
{
    const float c = unitClamp(cutoff);
    const float f = unitClamp(static_cast<float>((expSeries(6.15 * c) - 1.0) * kCutoffCurveScale));
    const double w =
        (static_cast<double>(f) + static_cast<double>(kCutoffFloor)) * static_cast<double>(scale) * (kPi / 2.0) * k;
    const double limit = maxDesignAngle(k);
    return w < limit ? w : limit;
}

inline double cutoffDesignAngle(float cutoff, double k) noexcept
{
    return cutoffDesignAngle(cutoff, k, rateScale());
}

// The frequency in hertz that a normalised cutoff designs (the same law as
// cutoffDesignAngle at the 44.1 kHz reference), for the editors to show.
inline float cutoffDisplayHertz(float cutoff) noexcept
{
    const float c = unitClamp(cutoff);
    const float f = unitClamp(static_cast<float>((expSeries(6.15 * c) - 1.0) * kCutoffCurveScale));
    return static_cast<float>((static_cast<double>(f) + static_cast<double>(kCutoffFloor)) * kRateScaleFactor * 22050.0);
}

// The normalised cutoff that cutoffDisplayHertz shows as hz, 0..1.
inline float cutoffForDisplayHertz(float hz) noexcept
{
    if (!(hz > cutoffDisplayHertz(0.0f)))
        return 0.0f;
    if (hz >= cutoffDisplayHertz(1.0f))
        return 1.0f;
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 32; ++i) {
        const float mid = 0.5f * (lo + hi);
        (cutoffDisplayHertz(mid) < hz ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

// R = unitClamp(1 - (1 - q)^2).
inline float resonanceMapping(float q) noexcept
{
    const float d = 1.0f - q;
    return unitClamp(1.0f - d * d);
}

inline double lowPassAlpha(double w) noexcept
{
    const double u = kLowPassWarp * w;
    return sineSeries(0.5 - u) / sineSeries(0.5 + u);
}

inline double highPassAlpha(double w) noexcept
{
    const double v = kHighPassWarp * w;
    return -cosineSeries(0.5 + v) / cosineSeries(v - 0.5);
}

// First-order transform of a prototype by alpha with unit gain at 0 Hz
// (low-pass) or at the Nyquist frequency (high-pass).
FirstOrderSection transformFirstOrder(const FirstOrderCoefficients& proto, double alpha,
                                      bool highPass) noexcept;

// Second-order transform without normalisation, in double precision.
struct SectionDesign {
    double b0, b1, b2, a1, a2;
};
inline SectionDesign transformSecondOrder(const SectionCoefficients& proto, double a1Scale,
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
// Scales the feed-forward part so the gain at 0 Hz (low-pass) or at the
// Nyquist frequency (high-pass) is gain.
inline void normaliseSection(SectionDesign& s, double gain, bool highPass) noexcept
{
    const double g = highPass ? gain * (1.0 + s.a1 - s.a2) / (s.b0 - s.b1 + s.b2)
                              : gain * (1.0 - s.a1 - s.a2) / (s.b0 + s.b1 + s.b2);
    s.b0 *= g;
    s.b1 *= g;
    s.b2 *= g;
}

inline SectionCoefficients toSection(const SectionDesign& s) noexcept
{
    SectionCoefficients out;
    out.b0 = static_cast<float>(s.b0);
    out.b1 = static_cast<float>(s.b1);
    out.b2 = static_cast<float>(s.b2);
    out.a1 = static_cast<float>(s.a1);
    out.a2 = static_cast<float>(s.a2);
    return out;
}

// Magnitude of num/den at count points from 21.53 Hz upward in steps of
// 10/count octaves, evaluated at the 44.1 kHz reference rate. The
// denominator is 1 - den[1] z^-1 - ... - den[order] z^-order.
void evaluateMagnitudeResponse(const double* num, const double* den, int32_t order, float* out,
                               int32_t count, float gain, bool overwrite) noexcept;

// One fourth-order function equal to the sum of two sections.
void sumSectionPair(const SectionCoefficients& a, const SectionCoefficients& b, double num[5],
                    double den[5]) noexcept;
// One function equal to the product of order/2 sections (order 2, 4 or 6).
void expandSectionCascade(const SectionCoefficients* sections, int32_t order, double* num,
                          double* den) noexcept;

// The soft clip of the four-pole filters and the soft knee of the six-pole
// filter: unchanged below magnitude 1, slope `slope` beyond.
inline float softClipSlope(float v, float slope) noexcept
{
    // Equal to 0.5 * (s + slope * (2v - s)) with s = 2v limited to +-2, in a
    // form whose result is v itself below magnitude 1.
    const float limited = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return v + (1.0f - slope) * (limited - v);
}

// True when every value is a finite number; the filters use it to drop a
// history that a bad input frame has made non-finite.
template <class... T>
inline bool allFinite(T... v) noexcept
{
    return ((v * 0.0f) + ... + 0.0f) == 0.0f;
}

inline bool allFiniteIn(const float* v, int n) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        sum += v[i] * 0.0f;
    }
    return sum == 0.0f;
}
