#include "Engine/Effects/Filters/EnvelopeHighPass.h"

#include <algorithm>

void EnvelopeHighPass::prepare(float sampleRate, float cutoffHertz)
{
    mHistory = SectionHistory{};
    SectionCoefficients prototype{};
    designButterworthSection(0, 2, prototype);
    // The design angle the group filter reaches for this frequency, without
    // its knob curve: the fraction of the Nyquist frequency times a quarter
    // turn, scaled as that filter scales it.
    const double k = Hp2PoleFilter::kAngleConstant;
    const double nyquist = sampleRate > 0.0f ? sampleRate / 2.0 : 22050.0;
    const double w = std::min(cutoffHertz / nyquist * (kPi / 2.0) * k, maxDesignAngle(k));
    SectionDesign s = transformSecondOrder(prototype, 1.0, 1.0, highPassAlpha(std::max(w, 0.0)), true);
    normaliseSection(s, 1.0, true);
    mCoefficients = toSection(s);
}

void EnvelopeHighPass::process(float* block, int32_t count)
{
    SectionHistory h = mHistory;
    for (int32_t i = 0; i < count; ++i)
        block[i] = stepSection(mCoefficients, h, block[i]) + kDenormalGuard;
    mHistory = isFinite(h) ? h : SectionHistory{};
}

void installEnvelopeHighPass()
{
    static EnvelopeHighPass filter;
    sampleEnvelope().highPass = &filter;
}
