#pragma once

#include "Engine/Effects/Effect.h"

// Kind 39, "FXCompressor": lowers the gain of loud passages with one of two
// gain computers: "classic" (0), a gate-and-envelope law that pulls the gain
// towards a fixed floor while the level is above the threshold, and
// "enhanced" (1), a smoothed gain 1 / (1 + envelope). With stereo link both
// channels share one detector fed by the mean of their magnitudes.
class CompressorEffect final : public InsertEffect {
public:
    enum Model : int32_t { kClassic = 0, kEnhanced = 1 };
    enum StereoLink : uint8_t { kUnlinked = 0, kLinked = 1 };

    CompressorEffect() { mKind = kKindCompressor; }
    GW_INSERT_EFFECT_COPYABLE(CompressorEffect)

    void process(const AudioBlock& block) noexcept override;
    // Classic gates and envelopes to 0 and full gain; the enhanced smoother
    // keeps its state.
    void reset() noexcept override;
    void setParametersFrom(const InsertEffect& source) noexcept override;

    // Threshold (linear amplitude), ratio, attack and release in ms, stereo
    // link and model, turned into the model's coefficients at the effect's
    // sample rate. Values that would make them non-finite are pulled into
    // range: the threshold to kMinThreshold..kMaxThreshold, the ratio to 0..1,
    // negative times to 0.
    void configure(float threshold, float ratio, float attack, float release, StereoLink stereoLink,
                   Model model) noexcept;
    static constexpr float kMinThreshold = 0.0004f;
    static constexpr float kMaxThreshold = 1e6f;

    // The enhanced model's level curve: concave, through the origin.
    static float enhancedCurve(float x) noexcept;

    float mThreshold = 0.0f;
    StereoLink mStereoLink = kUnlinked;
    // Any other value (a stored model this program does not know) leaves
    // the signal as it is but for the output stage.
    Model mModel = kClassic;
    double mAttackCoefficient = 0.0;
    double mReleaseCoefficient = 0.0;
    double mGateLeft = 0.0;
    double mGateRight = 0.0;
    double mEnvelopeLeft = 0.0;
    double mEnvelopeRight = 0.0;
    float mClassicMinGain = 0.0f;
    float mEnhancedAttack = 0.0f;
    float mEnhancedRelease = 0.0f;
    float mEnhancedInputGain = 0.0f;
    float mVelocityLeft = 0.0f;
    float mVelocityRight = 0.0f;
    float mSmoothLeft = 0.0f;
    float mSmoothRight = 0.0f;
    float mPeakLeft = 0.0f;
    float mPeakRight = 0.0f;
    float mAppliedGainLeft = 1.0f;
    float mAppliedGainRight = 1.0f;

private:
    struct ClassicState {
        double gate;
        double envelope;
    };
    struct EnhancedState {
        float velocity;
        float smooth;
        float peak;
    };
    double classicGain(ClassicState& s, float level) const noexcept;
    float enhancedGain(EnhancedState& s, float level) const noexcept;
    void clearNonFiniteState() noexcept;
};
