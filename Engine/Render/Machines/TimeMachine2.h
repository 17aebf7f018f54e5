#pragma once

#include "Engine/Render/Machines/PlaybackEngine.h"

#include <cstdint>

namespace render {

// The slowest stretch speed a group may ask for.
constexpr float kMinTimeMachine2Speed = 0.01f;
// The stretched position never moves faster than this many sample frames per
// output frame, however far the speed modulation pushes it.
constexpr float kMaxTimeMachine2Ratio = 64.0f;
// Strength at or above which a marker counts as a transient.
constexpr float kStrongMarkerThreshold = 0.7f;
// Markers a strong slice or a lead search looks at before it settles; a
// corrupt list of thousands of equal markers would otherwise be walked at
// every grain.
constexpr int32_t kMaxMarkerScan = 1024;
// Steps a nearest-marker walk takes from its hint before it bisects.
constexpr int32_t kNearestWalkSteps = 8;

// What both channels of a stereo voice replay: saved before the first
// channel, restored before the second.
struct TimeMachine2Cursor {
    double stretchPosition = 0.0; // the stretched position in sample frames
    int32_t currentSlice = 0;     // marker the head started at; where the next search starts
    int32_t headPosition = 0;     // whole-frame read position of the slice being started
    float headFraction = 0.0f;
    int32_t tailPosition = 0; // of the audio being faded out
    float tailFraction = 0.0f;
    float playFrames = 0.0f; // source frames still to play from the head
    float fadeFrames = 0.0f; // source frames still to read from the tail; below 1 no fade
    float fadeGain = 0.0f;   // the head's weight in the crossfade
    float fadeIncrement = 0.0f;
    bool finished = false;
};

// Time stretch along a sample's transients. The stretched position moves at
// the speed ratio; the sample itself plays at the voice's pitch from the
// marker nearest to the stretched position, for as long as that slice lasts,
// then jumps to the marker nearest to where the stretched position has got
// to, crossfading from the old slice (the tail) to the new one (the head).
// Slow speeds repeat slices, fast ones skip them. Strong markers (transients)
// are played whole, and a weak slice just before one leads into it.
//
// The marker list holds the positions ascending, each with its strength as
// the float bit pattern of its flags, and the material's length.
class TimeMachine2 : public PlaybackEngineModule {
public:
    TimeMachine2() noexcept;

    // Speed, transient size and transient copy of the group's engine.
    void copySettings(const PlaybackEngineModule& groupEngine) noexcept override;
    // Restarts at stretched position start.
    void rewind(double start) noexcept override;

    // At least kMinTimeMachine2Speed (also for NaN).
    void setSpeed(float v) noexcept;
    // Sample frames the stretched position moves per output frame: the speed
    // times 4 to the power of the speed modulation.
    float speedRatio() noexcept;
    void advance(int32_t frames) noexcept;
    // Starts the next slice: false when the voice has reached its end. A
    // slice it starts always has at least one frame, so every slice makes
    // output and a read pass ends.
    bool updateBlock() noexcept;
    void saveState() noexcept;
    void restoreState() noexcept;

    // The marker nearest to frame p, searching from start; n - 1 only from
    // the material's end on.
    int32_t nearest(int32_t p, int32_t start) const noexcept;
    bool isStrong(int32_t i) const noexcept;
    int32_t strongLength(int32_t i) const noexcept;
    int32_t sliceLength(int32_t i) const noexcept;
    // Slices started since the last rewind: what a read pass costs.
    int64_t slicesStarted() const noexcept { return mSlicesStarted; }

    TimeMachine2Cursor cursor;
    float speed = 1.0f;
    float speedModulation = 0.0f;
    const float* speedModulationBuffer = nullptr; // per-frame exponents of this sub-block, or null
    int32_t playEnd = 0;
    int32_t loopEnd = -1;
    int32_t loopStart = -1;
    // Frames of the channel data the passes read; slices are kept inside it.
    int32_t readableFrames = 0;
    bool wrapped = false;
    bool transientCopy = true;
    int32_t transientSize = 1000;
    float strongThreshold = kStrongMarkerThreshold;

private:
    int32_t markerCount() const noexcept;
    int32_t pos(int32_t i) const noexcept;
    float strength(int32_t i) const noexcept;
    int32_t endWord() const noexcept;
    int32_t posCapped(int32_t i) const noexcept;
    // The first marker from lo up to hi (exclusive) at or after p, taking
    // the markers as ascending; hi when there is none.
    int32_t firstAtOrAfter(int32_t p, int32_t lo, int32_t hi) const noexcept;
    int32_t leadIn(int32_t i, int32_t sliceLength) noexcept;
    void keepInsideData() noexcept;

    float mCachedModulation = 0.0f;
    float mCachedFactor = 1.0f;
    int64_t mSlicesStarted = 0;
    TimeMachine2Cursor mSaved;
};

} // namespace render
