#include "Engine/Modulation/Lfos/SineLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    return {static_cast<float>(ratio * mSampleRate), static_cast<float>(2.0 * modmath::sinQuarter(kSinePi * ratio))};
}

void SineLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mFrequency = setting.frequency;
    k = setting.k;
}

void SineLfo::setPosition(const ModulatorPosition& position) noexcept
{
    double a = kSineTwoPi * (1.0 - position.position);
    s = std::sin(a);
    c = std::cos(a);
    w = s;
}

void SineLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double angle;
    if (c >= 1.0f)
        angle = 0.0;
    else if (c <= -1.0f)
        angle = kSineTwoPi / 2.0;
    else
        angle = std::acos(static_cast<double>(c));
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
            su[u] = su[u] - rotation * cu[u];
            cu[u] = cu[u] + rotation * su[u];
            wu[u] = wu[u] + (su[u] - wu[u]) * smoothing;
        }
        form.fromS[j] = static_cast<float>(wu[0]);
        form.fromC[j] = static_cast<float>(wu[1]);
        form.fromW[j] = static_cast<float>(wu[2]);
    }
    form.ss = su[0];
    form.sc = su[1];
    form.cs = cu[0];
    form.cc = cu[1];
    form.ws = wu[0];
    form.wc = wu[1];
    form.ww = wu[2];
    form.k = k;
    form.smoothing = smoothingFactor;
    return form;
}

#if defined(__x86_64__)
namespace {

// modmath's pitchRatiosAvx2 of eight exponents, into out.
__attribute__((target("avx2"))) inline void pitchRatios8(__m256 x, bool set, const float* coefficients,
                                                         float* out) noexcept
{
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(modmath::kLn2), _CMP_LE_OQ)) != 0xFF) {
        alignas(32) float exponents[8];
        _mm256_store_ps(exponents, x);
        modmath::pitchRatiosPlain(exponents, out, 8, set, coefficients);
        return;
    }
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 p2 = _mm256_mul_ps(x, x);
    const __m256 p3 = _mm256_mul_ps(p2, x);
    const __m256 p4 = _mm256_mul_ps(p3, x);
    const __m256 p5 = _mm256_mul_ps(p4, x);
    const __m256 p6 = _mm256_mul_ps(p5, x);
    __m256 r = _mm256_add_ps(one, x);
    r = _mm256_add_ps(r, _mm256_mul_ps(p2, _mm256_set1_ps(coefficients[0])));
    r = _mm256_add_ps(r, _mm256_mul_ps(p3, _mm256_set1_ps(coefficients[1])));
    r = _mm256_add_ps(r, _mm256_mul_ps(p4, _mm256_set1_ps(coefficients[2])));
    r = _mm256_add_ps(r, _mm256_mul_ps(p5, _mm256_set1_ps(coefficients[3])));
    r = _mm256_add_ps(r, _mm256_mul_ps(p6, _mm256_set1_ps(coefficients[4])));
    r = _mm256_blendv_ps(r, one, _mm256_cmp_ps(magnitude, _mm256_set1_ps(modmath::kPitchThreshold), _CMP_LT_OQ));
    _mm256_storeu_ps(out, set ? r : _mm256_mul_ps(_mm256_loadu_ps(out), r));
}

// blockSteps with the series of each block's values taken one block later,
// in the time the next block's values wait on the state's chain (a pass of
// the steps and one of the ratios, each on its own, cannot overlap). The
// values are blockSteps' lanes eight at a time, the same operations.
__attribute__((target("avx2"))) void pitchRatioBlocksAvx2(const SineLfo::BlockForm& form, double& s, double& c,
                                                          double& w, int blocks, float scale, bool set,
                                                          const float* coefficients, float* out) noexcept
{
    const __m256 fromS = _mm256_loadu_ps(form.fromS);
    const __m256 fromC = _mm256_loadu_ps(form.fromC);
    const __m256 fromW = _mm256_loadu_ps(form.fromW);
    const __m256 scaled = _mm256_set1_ps(scale);
    double bs = s, bc = c, bw = w;
    __m256 waiting = _mm256_setzero_ps();
    for (int b = 0; b < blocks; ++b) {
        const __m256 fs = _mm256_set1_ps(static_cast<float>(bs));
        const __m256 fc = _mm256_set1_ps(static_cast<float>(bc));
        const __m256 fw = _mm256_set1_ps(static_cast<float>(bw));
        const __m256 values = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fromS, fs), _mm256_mul_ps(fromC, fc)), _mm256_mul_ps(fromW, fw)),
            scaled);
        const double nextS = form.ss * bs + form.sc * bc;
        const double nextC = form.cs * bs + form.cc * bc;
        bw = (form.ws * bs + form.wc * bc) + form.ww * bw;
        bs = nextS;
        bc = nextC;
        if (b > 0)
            pitchRatios8(waiting, set, coefficients, out + SineLfo::kBlockSteps * (b - 1));
        waiting = values;
    }
    if (blocks > 0)
        pitchRatios8(waiting, set, coefficients, out + SineLfo::kBlockSteps * (blocks - 1));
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
    if (level >= platform::SimdLevel::Avx2)
        k.pitchRatios = &pitchRatioBlocksAvx2;
#else
    (void)level;
#endif
    return k;
}

const SineBlockKernels& sineBlockKernels() noexcept
{
    static const SineBlockKernels kernels = SineBlockKernels::forLevel(platform::simdLevel());
    return kernels;
}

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
