#pragma once

#include "Engine/Render/Machines/PlaybackEngine.h"

namespace render {

// Time-stretch grain engine: the source position moves at the grain speed
// while the render plays grains of the grain length at the voice's pitch, so
// time and pitch change apart. Grains start on a grid of one grain length,
// or, in high quality, at the sample's period markers and last whole periods.
// A bipolar grain-size modulation in pitchInput moves the grain length on a
// logarithmic scale between 0.3 ms and 100 ms.
class TimeMachine : public GrainEngineReads<TimeMachine> {
public:
    TimeMachine() noexcept;

    void copySettings(const PlaybackEngineModule& groupEngine) noexcept override;
    void rewind(double start) noexcept override;
    void setGrainLength(int32_t frames) noexcept override;
    bool nextGrain(float position, bool* wrapped) noexcept override;


    int32_t framesLeft(int32_t position) const noexcept override { return state.grainFrames - position; }
    void saveState() noexcept override;
    void restoreState() noexcept override;
    void syncPosition(const GrainEngine& other) noexcept override;

    // The grain length a grain-size modulation value gives.
    int32_t modulatedGrainLength(double modulation) const noexcept;
    // How far ahead of the source position a high-quality grain looks, in
    // previous grain lengths per unit of period level, at a grain step.
    static double leadFactor(double step) noexcept;
    // Markers the last high-quality grain-length walk visited.
    int32_t walkSteps() const noexcept { return mWalkSteps; }

    float effectiveGrainLength = 1.0f;
    bool hiQuality = false;
    float fadeStartWeight = 0.0f; // 1 for the first grain after rewind

private:
    friend class GrainEngineReads<TimeMachine>;

    template <class Frames>
    void readRunHeads(const GrainRun& run) noexcept;

    float mSavedFadeStartWeight = 0.0f;
    int32_t mWalkSteps = 0;
};

} // namespace render
