/*
 * Declares the four-pole filter as one template over its shape, plus a small final class per shape
 * that only sets the module kind. The virtual methods are the entry points for blocks, parameter
 * changes and response curves; the non-virtual computeCoefficients and filterFrames hold the
 * design and the sample loop. The template bodies are compiled in one source file, so a new shape
 * needs an instantiation there and an extern line here.
 */
#pragma once

#include "Engine/Effects/TwoSectionFilter.h"

enum class FourPoleShape { LowPass, HighPass, BandPass, BandReject };

// Fourth-order low-pass (kind 21), high-pass (22), band-pass (19) and
// band-reject (20) with resonance, from the order-4 Butterworth prototype.
template <FourPoleShape Shape>
class FourPoleFilter : public TwoSectionFilter {
public:
    // Passed to cutoffDesignAngle together with the cutoff; the low-pass has its own value and the
    // other three shapes share one.
    static constexpr double kAngleConstant = Shape == FourPoleShape::LowPass ? 0.99 : 0.82;

    void computeResponse(float* out, int32_t count) const noexcept override;
    void process(const AudioBlock& block) noexcept override;
    void updateCoefficients(float cutoff, float resonance) noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    // Channels is 1 or 2. With 1, second is never dereferenced and may be null.
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
};

class Lp4PoleFilter final : public FourPoleFilter<FourPoleShape::LowPass> {
public:
    Lp4PoleFilter() { mKind = kKindLp4Pole; }
    GW_DSP_MODULE_COPYABLE(Lp4PoleFilter)
};

class Hp4PoleFilter final : public FourPoleFilter<FourPoleShape::HighPass> {
public:
    Hp4PoleFilter() { mKind = kKindHp4Pole; }
    GW_DSP_MODULE_COPYABLE(Hp4PoleFilter)
};

class Bp4PoleFilter final : public FourPoleFilter<FourPoleShape::BandPass> {
public:
    Bp4PoleFilter() { mKind = kKindBp4Pole; }
    GW_DSP_MODULE_COPYABLE(Bp4PoleFilter)
};

class Br4PoleFilter final : public FourPoleFilter<FourPoleShape::BandReject> {
public:
    Br4PoleFilter() { mKind = kKindBr4Pole; }
    GW_DSP_MODULE_COPYABLE(Br4PoleFilter)
};

extern template class FourPoleFilter<FourPoleShape::LowPass>;
extern template class FourPoleFilter<FourPoleShape::HighPass>;
extern template class FourPoleFilter<FourPoleShape::BandPass>;
extern template class FourPoleFilter<FourPoleShape::BandReject>;

// The four-pole soft clip: unchanged below magnitude 1, slope 0.6 beyond.
inline float softClip(float v) noexcept
{
    return softClipSlope(v, 0.600000024f);
}

// Feedback scaling of the two prototype sections by the mapped resonance R,
// shared with the sample-and-hold filter.
constexpr float kSectionAFeedback1 = 0.647f;
constexpr float kSectionAFeedback2 = 6.294f;
constexpr float kSectionBFeedback1 = 0.3f;
constexpr float kSectionBFeedback2 = 0.796f;
