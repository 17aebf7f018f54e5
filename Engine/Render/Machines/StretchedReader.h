#pragma once

#include "Engine/Render/Machines/PlaybackEngine.h"

#include <cmath>
#include <cstdint>

namespace render {

// Where a stretched voice stands inside its engine's current grain: output
// frames read since the grain began, and the fraction when reading at a rate
// other than 1.
struct StretchedCursor {
    int32_t position = 0;
    double fraction = 0.0;
};

// The voice's current loop as a grain engine sees it, in sample frames, and
// the repetitions it has left (0 or less: endless).
struct StretchedLoop {
    double start = 0.0;
    double end = 0.0;
    bool active = false;
    int32_t countLeft = 0;
};

// One sub-block's inputs. The per-frame buffers are optional (null when the
// render top wrote no such modulation in this sub-block).
struct StretchedBlock {
    ChannelView channels[2];
    int32_t channelCount = 1;
    float* out[2] = {nullptr, nullptr};
    const float* pitch = nullptr; // per-frame pitch ratios
    const float* shape = nullptr; // formant-shift ratios or grain-size values
    const float* speed = nullptr; // grain-speed exponents
    double pitchRate = 1.0;       // the time machine's read rate: key, tunes and loop tuning
};

enum class StretchedStatus : uint8_t {
    Playing,  // the frames wanted are written
    LoopDone, // a wrap used up the loop's repetitions: enter the next loop and go on
    Ended,    // the engine ran out of source: the voice is done
};

// A read rate this close to 1 reads whole frames.
constexpr double kWholeFrameRateTolerance = 1e-6;

namespace stretched_detail {

// The frames of an interpolating run: up to cap frames, and only while the
// read position's whole part stays below end. Sets the run's reach
// to the position after its last frame and whether the kernels may read it.
inline int32_t planRun(GrainRun& run, int32_t cap, int32_t end) noexcept {
    const double p0 = run.position;
    const double rate = run.rate;
    const auto inside = [end](double q) { return static_cast<int32_t>(boundedPosition(q)) < end; };
    int32_t n = 0;
    if (!run.rateFactor && rate > 0.0 && rate < kReadPositionLimit) {
        // Positions p0 + k * rate: the first one at or past end, found by a
        // division and settled on the exact positions.
        const double guess = std::ceil((static_cast<double>(end) - p0) / rate);
        n = static_cast<int32_t>(std::clamp(guess, 0.0, static_cast<double>(cap)));
        while (n > 0 && !inside(p0 + (n - 1) * rate))
            --n;
        while (n < cap && inside(p0 + n * rate))
            ++n;
        run.reach = p0 + n * rate;
        run.kernelSafe = true;
        return n;
    }
    double q = p0;
    bool safe = true;
    while (n < cap && inside(q)) {
        const double step = run.rateFactor ? rate * run.rateFactor[n] : rate;
        safe = safe && step >= 0.0 && step < kReadPositionLimit;
        q += step;
        ++n;
    }
    run.reach = q;
    run.kernelSafe = safe;
    return n;
}

} // namespace stretched_detail

// Plays a sub-block of a voice through its grain engine, a run of frames
// at a time: the engine picks and crossfades the source frames, this reader
// supplies the read rate, the per-frame inputs and the grain changes.
// `frames` comes in as the frames wanted and goes out as the frames written. Every grain has at
// least one frame, so each grain change is followed by output and a call
// does at most `frames` grain changes.
template <class Frames>
StretchedStatus renderStretched(GrainEngine& engine, StretchedCursor& cursor, StretchedLoop& loop,
                                const StretchedBlock& block, int32_t& frames) noexcept {
    const bool tone = engine.kind != PlaybackEngineKind::TimeMachine;
    const double rate = tone ? engine.formantShift : block.pitchRate;
    const float* rateFactor = tone ? block.shape : block.pitch;
    const float* pitchSource = tone ? block.pitch : block.shape;
    const bool interpolate = rateFactor || std::fabs(rate - 1.0) > kWholeFrameRateTolerance;
    const int32_t channels = block.channelCount == 2 ? 2 : 1;

    int32_t remaining = std::max(frames, 0);
    int32_t produced = 0;
    int32_t emptyPasses = 0;
    StretchedStatus status = StretchedStatus::Playing;
    while (remaining > 0) {
        engine.looping = loop.active && loop.end > 0.0;
        engine.loopStart = engine.looping ? loop.start : 0.0;
        engine.loopEnd = engine.looping ? loop.end : 0.0;

        const int32_t wanted = remaining;
        int32_t position = cursor.position;
        double p = position + cursor.fraction;
        for (int32_t c = 0; c < channels; ++c) {
            if (c == 0)
                engine.saveState();
            else
                engine.restoreState();
            remaining = wanted;
            position = cursor.position;
            p = position + cursor.fraction;
            const ChannelView& channel = block.channels[c];
            float* out = block.out[c] + produced;
            int32_t k = 0;
            while (remaining >= 1) {
                const int32_t left = engine.framesLeft(position);
                if (left < 1)
                    break;
                const int32_t f = produced + k;
                GrainRun run;
                run.channel = &channel;
                run.out = out + k;
                run.rate = rate;
                run.rateFactor = rateFactor ? rateFactor + f : nullptr;
                run.interpolate = interpolate;
                run.speed = block.speed ? block.speed + f : nullptr;
                run.pitchInput = pitchSource ? pitchSource + f : nullptr;
                if (interpolate) {
                    run.position = p;
                    // A grain ends where the read position reaches its
                    // length, or (tone machines) after its count of frames.
                    const bool byPosition = engine.grainEndsByPosition;
                    run.frames = stretched_detail::planRun(
                        run, std::min({remaining, kMaxGrainRunFrames, byPosition ? remaining : left}),
                        byPosition ? engine.state.grainFrames : INT32_MAX);
                    p = run.reach;
                    position = static_cast<int32_t>(boundedPosition(p));
                } else {
                    run.position = position;
                    run.frames = std::min({remaining, left, kMaxGrainRunFrames});
                    position += run.frames;
                }
                if (run.frames <= 0)
                    break;
                engine.readRun<Frames>(run);
                k += run.frames;
                remaining -= run.frames;
            }
        }
        cursor.position = position;
        cursor.fraction = interpolate ? p - position : 0.0;
        const int32_t passFrames = wanted - remaining;
        produced += passFrames;
        if (remaining == 0 || engine.framesLeft(cursor.position) > 0)
            break;
        // A pass without output twice in a row would never finish.
        emptyPasses = passFrames == 0 ? emptyPasses + 1 : 0;
        bool wrapped = false;
        if (emptyPasses > 1 || !engine.nextGrain(static_cast<float>(cursor.position + cursor.fraction), &wrapped)) {
            status = StretchedStatus::Ended;
            break;
        }
        cursor.position = 0;
        if (tone)
            cursor.fraction = 0.0;
        if (wrapped && loop.countLeft > 0 && --loop.countLeft == 0) {
            status = StretchedStatus::LoopDone;
            break;
        }
    }
    // The engine's output filter runs over each channel's frames at once
    // rather than run by run, which lets it work through many frames a step.
    for (int32_t c = 0; c < channels; ++c) {
        engine.filterOutput(block.out[c], produced);
        if (channels == 2)
            engine.swapChannelState();
    }
    frames = produced;
    return status;
}

} // namespace render
