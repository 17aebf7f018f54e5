#pragma once

#include "Engine/Render/Machines/DcFilter.h"
#include "Engine/Render/Machines/PlaybackEngine.h"

namespace render {

// Pitch-synchronous grain engine over a sample's period markers. A new grain
// starts every grainLength / pitchInput output frames (the heard pitch);
// inside a grain the render reads at formantShift (the formants); the source
// position moves by step per output frame (the speed). Pair A reads the grain
// at the marker at or before the source position, pair B the grain at the
// next marker ahead, and the output blends from A to B as the source
// position travels between them.
class ToneMachine : public GrainEngineReads<ToneMachine> {
public:
    ToneMachine() noexcept;

    void copySettings(const PlaybackEngineModule& groupEngine) noexcept override;
    void rewind(double start) noexcept override;
    void setGrainLength(int32_t frames) noexcept override;
    bool nextGrain(float position, bool* wrapped) noexcept override;


    int32_t framesLeft(int32_t) const noexcept override { return state.grainFrames - state.grainCounter; }
    void filterOutput(float* out, int32_t frames) noexcept override { mDcFilter.process(out, frames); }
    void syncPosition(const GrainEngine& other) noexcept override;

    // Slope of the A-to-B blend per frame of source movement (0: A alone)
    // and the source position at which the blend began. Not part of the
    // replayed state: both channels agree again from the next B change.
    double blendRate = 0.0;
    double blendStart = 0.0;

    // Lookups the last B-marker search took; stays small whatever the
    // speed and the marker spacing.
    int32_t searchSteps() const noexcept { return mSearchSteps; }

protected:
    // Off in the plain tone machine; the filtered one runs it over every
    // frame it reads.
    DcFilter mDcFilter;

private:
    friend class GrainEngineReads<ToneMachine>;

    int32_t mSearchSteps = 0;

    template <class Frames>
    void readRunHeads(const GrainRun& run) noexcept;
};

// The tone machine with a 2-pole high-pass at about 15 Hz after its reads,
// which keeps the grains' offsets out of the output.
class ToneMachineFiltered : public ToneMachine {
public:
    // Corner of the DC filter, in Hz, and the factor that puts it there.
    static constexpr double kCornerHz = 15.0;
    static constexpr double kCornerFactor = 0.99713317384107;

    ToneMachineFiltered() noexcept;

    // Designs the DC filter for the rate and clears its histories.
    void setSampleRate(float rate) noexcept override;
    void rewind(double start) noexcept override;
    void swapChannelState() noexcept override { mDcFilter.swap(); }
    // The coefficients b0, b1, b2, a1, a2.
    void dcCoefficients(float (&c)[5]) const noexcept;
};

} // namespace render
