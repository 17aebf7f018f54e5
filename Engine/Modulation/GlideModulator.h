#pragma once

#include "Engine/Modulation/Modulator.h"

// Whether a glide time is that of the whole glide or of each semitone.
enum class GlideTiming : uint8_t { PerSemitone = 0, Whole = 1 };

// Glide (portamento): each new note starts at the pitch of the group's previous
// note and slides to its own over the glide time; the slide's progress is also
// offered as an amplitude and control signal.
class GlideModulator final : public RenderedModulator<GlideModulator, Modulator> {
public:
    GlideModulator() noexcept;

    void setSmoothing(float) noexcept override {}
    void setAmount(float amount, bool recompute) noexcept override;
    // The glide is started by startGlide at voice start, not by reset.
    void reset() noexcept override {}
    bool isFinished() const noexcept override { return mFramesLeft <= 0; }
    float currentValue() const noexcept override;

    // Glide time in ms: of the whole glide ("time" mode) or per semitone ("speed" mode).
    void setGlideTime(float milliseconds, GlideTiming timing) noexcept;
    // Voice start: previousKey is the group's last key, negative before its first note.
    void startGlide(int previousKey, int newKey) noexcept;

    // Running state, for inspection.
    int32_t framesLeft() const noexcept { return mFramesLeft; }
    float outputOffset() const noexcept { return mOutputOffset; }
    float outputScale() const noexcept { return mOutputScale; }

private:
    float mPitchRatio = 1.0f;
    float mProgress = 0.0f;
    float mOutputOffset = 0.0f;
    float mOutputScale = 0.0f;
    float mRatioStep = 1.0f;
    float mProgressStep = 0.0f;
    int32_t mInterval = 0;
    float mGlideTime = 0.0f;
    GlideTiming mTiming = GlideTiming::PerSemitone;
    int32_t mFramesLeft = 0;
    int32_t mSavedFramesLeft = 0;
    float mSavedPitchRatio = 1.0f;
    float mSavedProgress = 0.0f;
    void updateOutputMapping() noexcept;
    friend class RenderedModulator<GlideModulator, Modulator>;
    template <RenderOp Kind>
    void render(float* out0, float* out1, int frames, int step, bool set) noexcept;
};

extern template class RenderedModulator<GlideModulator, Modulator>;
