#include "Engine/Modulation/Lfos/SineLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"

#include <cmath>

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
    BlockForm& form = mBlockForm;
    const double rotation = k;
    const double smoothing = mSmoothing;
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
    form.smoothing = mSmoothing;
}

template class LfoBase<SineLfo>;
template class RenderedModulator<SineLfo, Lfo>;
