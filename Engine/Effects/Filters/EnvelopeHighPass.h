#pragma once

#include "Engine/Effects/Filters/FilterDesign.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Samples/SampleEnvelope.h"

// The high-pass in front of a sample's slicing envelope: the group filter's
// two-pole high-pass design, set by a cutoff in Hz at the material's rate.
class EnvelopeHighPass final : public EnvelopeFilter {
public:
    // Keeps the output off denormal numbers.
    static constexpr float kDenormalGuard = 1e-28f;

    void prepare(float sampleRate, float cutoffHertz) override;
    void process(float* block, int32_t count) override;

    const SectionCoefficients& coefficients() const { return mCoefficients; }

private:
    SectionCoefficients mCoefficients{};
    SectionHistory mHistory{};
};

// Makes the process-wide sample envelope filter through an EnvelopeHighPass.
void installEnvelopeHighPass();
