/*
 * Runs a sine as a rotation of the pair (s, c) by the coefficient k, with w following s through
 * the smoother. For speed, eight frames can be taken at once through a block form, a set of
 * weights worked out from k and the smoothing. The vector kernels here turn such blocks straight
 * into pitch ratios, and Runner::pitchRatioBlocks picks the kernel for the processor and reports
 * how many frames it did. Whatever the route, the double-precision state has to end exactly past
 * the frames produced.
 */
#include "Engine/Modulation/Lfos/SineLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"

#include <cmath>

#include "Engine/Modulation/ModulatorMathAvx2.h"
#include "Engine/Modulation/ModulatorMathAvx512.h"

namespace {
constexpr double kSineTwoPi = 6.283185307179586;
constexpr double kSinePi = 3.141592653589793;
} // namespace

SineLfo::SineLfo() noexcept
{
    mSmoothing = 0.075f;
}

void SineLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    s = 0.0f;
    // The rotation only turns the pair, so (0, 0) would stay there for good; c = 1 gives it its
    // amplitude.
    c = 1.0f;
    w = 0.0f;
}

void SineLfo::reset() noexcept
{
    restartFade();
    s = 0.0f;
    c = 1.0f;
    w = 0.0f;
}

SineLfo::FrequencySetting SineLfo::frequencySetting(float hz) const noexcept
{
    double ratio = stepRatio(hz);
    // Each step turns the phase by 2 pi times the ratio, and a rotation that updates s first and
    // then c from the new s needs twice the sine of half that angle.
    return {static_cast<float>(ratio * mSampleRate), static_cast<float>(2.0 * modmath::sinQuarter(kSinePi * ratio))};
}

void SineLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mFrequency = setting.frequency;
    k = setting.k;
}

void SineLfo::setPosition(const ModulatorPosition& position) noexcept
{
    // Running the angle backwards makes s the negated sine of the position: 0.25 gives s = -1 and
    // c = 0. Setting w to s as well avoids a glide from the old output.
    double a = kSineTwoPi * (1.0 - position.position);
    s = std::sin(a);
    c = std::cos(a);
    w = s;
}

void SineLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double angle;
    // The pair can stray slightly outside the unit circle, and acos of a value beyond 1 is NaN, so
    // the ends are handled apart.
    if (c >= 1.0f)
        angle = 0.0;
    else if (c <= -1.0f)
        angle = kSineTwoPi / 2.0;
    else
        angle = std::acos(static_cast<double>(c));
    // acos covers just half the circle; the sign of s picks the half. For s = -1, c = 0 and a
    // positive k, pi/2 becomes 3pi/2 and the position 0.25. The start of the period reads as 1,
    // which setPosition takes to the same state as 0.
    if (k * s < 0.0f)
        angle = kSineTwoPi - angle;
    double x = angle / kSineTwoPi;
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    out.position = 1.0 - x;
}

void SineLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const SineLfo&>(otherBase);
    copyCommonParameters(other);
    // The block form is not copied: blockForm() compares its stored coefficient with k and
    // rebuilds it when they differ.
    if (!mFrequencyInput)
        k = other.k;
}

void SineLfo::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const SineLfo&>(otherBase);
    copyFade(other);
    s = other.s;
    c = other.c;
    w = other.w;
}

void SineLfo::makeBlockForm() noexcept
{
    mBlockForm = blockFormOf(k, mSmoothing);
}

SineLfo::BlockForm SineLfo::blockFormOf(float k, float smoothingFactor) noexcept
{
    BlockForm form;
    const double rotation = k;
    const double smoothing = smoothingFactor;
    // The steps from each unit state: (1, 0, 0), (0, 1, 0) and (0, 0, 1).
    double su[3] = {1.0, 0.0, 0.0};
    double cu[3] = {0.0, 1.0, 0.0};
    double wu[3] = {0.0, 0.0, 1.0};
    for (int j = 0; j < kBlockSteps; ++j) {
        for (int u = 0; u < 3; ++u) {
            // The same order as Runner::step: c uses the s just updated. This keeps the
            // determinant at 1, so the amplitude neither grows nor decays. With k = 1 and
            // smoothing 0.5, the first step gives the weights 0.5, -0.5 and 0.5 for s, c and w.
            su[u] = su[u] - rotation * cu[u];
            cu[u] = cu[u] + rotation * su[u];
            wu[u] = wu[u] + (su[u] - wu[u]) * smoothing;
        }
        form.fromS[j] = static_cast<float>(wu[0]);
        form.fromC[j] = static_cast<float>(wu[1]);
        form.fromW[j] = static_cast<float>(wu[2]);
    }
    // Nothing flows from w back into s or c, so su[2] and cu[2] stay 0 and need no place in the
    // form.
    form.ss = su[0];
    form.sc = su[1];
    form.cs = cu[0];
    form.cc = cu[1];
    form.ws = wu[0];
    form.wc = wu[1];
    form.ww = wu[2];
    // These two are the key by which blockForm() decides whether the form still fits, so they keep
    // the exact floats passed in.
    form.k = k;
    form.smoothing = smoothingFactor;
    return form;
}

#if defined(__x86_64__)
namespace {

// The block form's values of one block from the state (s, c, w), which
// moves on past it: blockSteps' lanes eight at a time, the same operations.
// The form is copied in: the stores of the ratios could alias it, and it
// would be read again for every block.
struct BlockValues8 {
    __m256 fromS, fromC, fromW, scaled;
    double ss, sc, cs, cc, ws, wc, ww;

    __attribute__((target("avx2"))) BlockValues8(const SineLfo::BlockForm& form, float scale) noexcept
        : fromS(_mm256_loadu_ps(form.fromS)), fromC(_mm256_loadu_ps(form.fromC)), fromW(_mm256_loadu_ps(form.fromW)),
          scaled(_mm256_set1_ps(scale)), ss(form.ss), sc(form.sc), cs(form.cs), cc(form.cc), ws(form.ws),
          wc(form.wc), ww(form.ww)
    {
    }

    __attribute__((target("avx2"))) __m256 next(double& s, double& c, double& w) const noexcept
    {
        const __m256 fs = _mm256_set1_ps(static_cast<float>(s));
        const __m256 fc = _mm256_set1_ps(static_cast<float>(c));
        const __m256 fw = _mm256_set1_ps(static_cast<float>(w));
        // The sum is grouped as in blockSteps, since float addition in another order can round
        // differently.
        const __m256 values = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fromS, fs), _mm256_mul_ps(fromC, fc)), _mm256_mul_ps(fromW, fw)),
            scaled);
        const double nextS = ss * s + sc * c;
        const double nextC = cs * s + cc * c;
        // Uses s and c as they were at the start of the block, so it has to come before they are
        // overwritten.
        w = (ws * s + wc * c) + ww * w;
        s = nextS;
        c = nextC;
        return values;
    }
};

// blockSteps with the series of each block's values taken one block later,
// in the time the next block's values wait on the state's chain (a pass of
// the steps and one of the ratios, each on its own, cannot overlap).
__attribute__((target("avx2"))) void pitchRatioBlocksAvx2(const SineLfo::BlockForm& form, double& s, double& c,
                                                          double& w, int blocks, float scale, bool set,
                                                          const float* coefficients, float* out) noexcept
{
    const BlockValues8 values(form, scale);
    const modmath::PitchSeries8 series = modmath::pitchSeries8(coefficients);
    double bs = s, bc = c, bw = w;
    __m256 waiting = _mm256_setzero_ps();
    for (int b = 0; b < blocks; ++b) {
        const __m256 next = values.next(bs, bc, bw);
        // In the first round nothing is waiting yet. With 3 blocks, rounds 1 and 2 write frames 0
        // to 7 and 8 to 15, and the call after the loop writes 16 to 23.
        if (b > 0)
            modmath::pitchRatios8(series, waiting, set, out + SineLfo::kBlockSteps * (b - 1));
        waiting = next;
    }
    if (blocks > 0)
        modmath::pitchRatios8(series, waiting, set, out + SineLfo::kBlockSteps * (blocks - 1));
    s = bs;
    c = bc;
    w = bw;
}

// pitchRatioBlocksAvx2 with the series of two blocks in one vector.
__attribute__((target("avx512f,avx512dq"))) void pitchRatioBlocksAvx512(const SineLfo::BlockForm& form, double& s,
                                                                       double& c, double& w, int blocks, float scale,
                                                                       bool set, const float* coefficients,
                                                                       float* out) noexcept
{
    constexpr int kPairSteps = 2 * SineLfo::kBlockSteps;
    const BlockValues8 values(form, scale);
    const modmath::PitchSeries16 series = modmath::pitchSeries16(coefficients);
    double bs = s, bc = c, bw = w;
    const int pairs = blocks / 2;
    __m512 waiting = _mm512_setzero_ps();
    for (int p = 0; p < pairs; ++p) {
        const __m256 first = values.next(bs, bc, bw);
        const __m256 second = values.next(bs, bc, bw);
        if (p > 0)
            modmath::pitchRatios16(series, waiting, set, out + kPairSteps * (p - 1));
        // The earlier block goes into the low half, which keeps the frames in order in out.
        waiting = _mm512_insertf32x8(_mm512_castps256_ps512(first), second, 1);
    }
    if (pairs > 0)
        modmath::pitchRatios16(series, waiting, set, out + kPairSteps * (pairs - 1));
    // An odd block is left over after the pairs and takes the eight-lane series. With 5 blocks,
    // two pairs fill 32 frames and this writes 32 to 39. Its call to next also moves the state, so
    // the state is stored back only afterwards.
    if (blocks % 2 != 0)
        modmath::pitchRatios8(modmath::pitchSeries8(coefficients), values.next(bs, bc, bw), set,
                              out + kPairSteps * pairs);
    s = bs;
    c = bc;
    w = bw;
}

} // namespace
#endif

SineBlockKernels SineBlockKernels::forLevel(platform::SimdLevel level) noexcept
{
    SineBlockKernels k;
#if defined(__x86_64__)
    // Tested from the highest level down, because a higher level also passes the lower test. The
    // chosen function uses that level's instructions, so it may be called only on a processor that
    // has them.
    if (level >= platform::SimdLevel::Avx512)
        k.pitchRatios = &pitchRatioBlocksAvx512;
    else if (level >= platform::SimdLevel::Avx2)
        k.pitchRatios = &pitchRatioBlocksAvx2;
#else
    (void)level;
#endif
    return k;
}

const SineBlockKernels& sineBlockKernels() noexcept
{
    // Chosen once, on the first call, and kept for the life of the process; initialization of a
    // local static is thread-safe.
    static const SineBlockKernels kernels = SineBlockKernels::forLevel(platform::simdLevel());
    return kernels;
}

// The form must have been made for this runner's k and smoothing. A count of 29 does 3 blocks and
// returns 24, leaving 5 frames to the caller, with s, c and w already moved past the 24. A return
// of 0 leaves both the state and out untouched.
int SineLfo::Runner::pitchRatioBlocks(const BlockForm& form, int count, float scale, bool set,
                                      const float* coefficients, float* out) noexcept
{
    const SineBlockKernels::PitchRatios kernel = sineBlockKernels().pitchRatios;
    const int blocks = count / kBlockSteps;
    if (!kernel || blocks == 0)
        return 0;
    kernel(form, s, c, w, blocks, scale, set, coefficients, out);
    return blocks * kBlockSteps;
}

template class LfoBase<SineLfo>;
template class RenderedModulator<SineLfo, Lfo>;
