#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/Sends/FrameRing.h"
#include "Engine/Modulation/Lfos/SineLfo.h"

// The chorus and flanger sends: the send bus written into a short stereo
// ring and read back at positions that sine LFOs sweep around a base delay,
// with third-order interpolation between frames. The effect drives its LFOs
// itself: their rate, amount and position, and one step per frame.
template <int Lfos>
class ModulatedDelayEffect : public SendEffectBase {
public:
    static constexpr int32_t kRingFrames = 4096;
    // The base delay is at least this many frames, so the taps never reach
    // frames that have not been written in this cycle of the ring.
    static constexpr int32_t kMinDelayFrames = 2;
    // Phases closer than this (in cycles) count as the same.
    static constexpr double kLfoAlignTolerance = 1e-4;
    // A new setting moves the taps over at least this long, and no faster
    // than kMaxTapGlideSpeed frames per frame, so the read never jumps.
    static constexpr float kTapGlideSeconds = 0.005f;
    static constexpr float kMaxTapGlideSpeed = 0.5f;

    ModulatedDelayEffect() { mRing.clear(); }

    void reset() noexcept override;
    void setSampleRate(float rate) noexcept override;
    void setSampleRateValue(float rate) noexcept override;

    // Phase of an LFO in cycles 0..1.
    static double lfoPosition(const SineLfo& lfo) noexcept;
    static void setLfoPosition(SineLfo& lfo, double cycles) noexcept;
    // Moves the LFO to cycles unless it is there already: moving restarts
    // its output smoothing, which a repeated update must not do.
    static void alignLfo(SineLfo& lfo, double cycles) noexcept;
    // cycles less 1.0 while at or above 1.0.
    static double wrap(double cycles) noexcept;

    // One LFO step, then the channel's four-point interpolation at the swept
    // position around base (a frame position carrying an offset of frames).
    float readTap(SineLfo& lfo, float base, int32_t frames, int channel) noexcept;

    FrameRing<2, kRingFrames> mRing;
    SineLfo mLfos[Lfos];

protected:
    // Frames each tap reads ahead of where its setting puts it; shrinks to
    // zero while a glide runs.
    float mTapShift[Lfos] = {};
    float mTapShiftStep[Lfos] = {};
    int32_t mGlideFramesLeft = 0;

    // Base delay and sweep depth in frames for a delay in ms and a depth.
    void setDelay(float ms, double depthFrames) noexcept;
    // Where each tap reads now, in frames from the write position, for the
    // base delays of the taps.
    void tapPositions(const int32_t (&delays)[Lfos], float (&out)[Lfos]) const noexcept;
    // After a settings change: the taps glide from where they read before
    // to where the new settings put them. A send that has not run since its
    // reset takes the new settings at once.
    void startTapGlide(const float (&before)[Lfos], const int32_t (&delays)[Lfos]) noexcept;
    // One frame of the glide.
    void stepTapGlide() noexcept;
    int32_t mBaseFrames = 0;
    bool mHasRun = false;
};

// Four taps (two per channel, at the full and at half the base delay of
// 20 ms), smoothed, no feedback.
class ChorusEffect final : public ModulatedDelayEffect<4> {
public:
    static constexpr float kMaxRateHz = 8.0f;
    static constexpr double kDepthFrames = 75.0;
    static constexpr double kThirdLfoOffset = 0.015;

    void process(const SendBlock& io) noexcept override;
    void reset() noexcept override;

    // Rate (tempo-synced through its note value), depth and phase. LFO 0 is
    // never moved; LFO 1 and 3 follow LFOs 0 and 2 at the phase offset, and
    // LFO 2 sits 0.015 of a cycle after LFO 0.
    void applySettings(const ChorusSettings& settings, float tempo) noexcept;

    float mPhaseOffset = 0.25f;
    int32_t mDelayFrames = 0;
    int32_t mHalfDelayFrames = 0;
    float mTapStates[4] = {};

private:
    template <bool Gliding>
    void runFrames(const SendBlock& io, int32_t from, int32_t to, float full, float half) noexcept;
    void tapDelays(int32_t (&out)[4]) const noexcept
    {
        out[0] = out[1] = mDelayFrames;
        out[2] = out[3] = mHalfDelayFrames;
    }
};

// One tap per channel, fed back inverted into the line.
class FlangerEffect final : public ModulatedDelayEffect<2> {
public:
    static constexpr float kMaxRateHz = 8.0f;
    static constexpr double kDepthFrames = 50.0;

    void process(const SendBlock& io) noexcept override;

    // Rate, base delay ("color", ms), depth, phase and feedback (limited to
    // 0..1, fed back at 0.95 of it).
    void applySettings(const FlangerSettings& settings, float tempo) noexcept;

    float mFeedbackGain = 0.0f;
    float mPhaseOffset = 0.0f;
    int32_t mDelayFrames = 0;

private:
    template <bool Gliding>
    void runFrames(const SendBlock& io, int32_t from, int32_t to, float base) noexcept;
};

extern template class ModulatedDelayEffect<4>;
extern template class ModulatedDelayEffect<2>;
