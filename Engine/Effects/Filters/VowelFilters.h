#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/TwoSectionFilter.h"

// The two lowest formants of a vowel: a resonant low-pass section at the
// first formant and a resonant high-pass section at the second, run in
// parallel and added. The cutoff moves both corners along straight lines.
struct VowelConstants {
    double f1Base;
    double f1Slope;
    double f2Base;
    double f2Slope;
    double k1;
    double k2;
};

inline constexpr VowelConstants kVowelAConstants{0.03562, -0.01133, 0.07124, 0.068, 0.18, 0.5};
inline constexpr VowelConstants kVowelBConstants{0.01837, 0.0101, 0.052, 0.083, 0.22, 0.4};

// Kind 24, "vowelA", and kind 25, "vowelB".
template <DspModuleKind Kind>
class VowelFilter final : public CutoffFilter<VowelFilter<Kind>, TwoSectionFilter> {
public:
    static constexpr DspModuleKind kKind = Kind;
    static constexpr const VowelConstants& kConstants = Kind == kKindVowelA ? kVowelAConstants : kVowelBConstants;

    void computeResponse(float* out, int32_t count) const noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
};

using VowelAFilter = VowelFilter<kKindVowelA>;
using VowelBFilter = VowelFilter<kKindVowelB>;

extern template class CutoffFilter<VowelAFilter, TwoSectionFilter>;
extern template class CutoffFilter<VowelBFilter, TwoSectionFilter>;
extern template class VowelFilter<kKindVowelA>;
extern template class VowelFilter<kKindVowelB>;
