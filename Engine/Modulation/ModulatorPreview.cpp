/*
 * Computes the curves that the display draws for envelopes and LFOs. The envelope and LFO previews
 * run the real modulator classes: they apply the settings, call reset() and then render block by
 * block, so state carries from one point to the next. lfoPreviewRun first converts the rate and
 * frequency into a run that spreads the wanted number of half cycles over the points, and runLfo
 * carries it out. addLfoShape instead draws idealised waves by arithmetic and adds them to what
 * the points already hold.
 */
#include "Engine/Modulation/ModulatorPreview.h"

#include "Engine/Model/ModulationSettings.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Lfos/RandomLfo.h"
#include "Engine/Modulation/Lfos/RectangleLfo.h"
#include "Engine/Modulation/Lfos/SawtoothLfo.h"
#include "Engine/Modulation/Lfos/SineLfo.h"
#include "Engine/Modulation/Lfos/TriangleLfo.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kPreviewPi = 3.14159265358979323846;
constexpr float kPreviewAmount = 0.95f;
constexpr float kAhdsrPreviewRate = 17300.0f;
constexpr float kDbdPreviewRate = 8300.0f;
constexpr float kAhdsrTimeScale = 2.125f;
constexpr float kAhdsrReleaseScale = 4.0f;
constexpr float kDbdTimeScale = 5.0f;
constexpr double kReleaseColumn = 129.75;
constexpr double kLfoBaseHalfCycles = 0.98186;
constexpr double kLfoHalfCyclesPerRate = 12.0;
// The LFO display runs the LFO at an audio rate, as fast as the LFO really
// runs where the display's points allow it, and shows every few values, so
// that the smoothing it draws is the one the voices hear.
constexpr float kLfoPreviewRate = 44100.0f;
// Also the size of runLfo's frame buffer, so the clamp in lfoPreviewRun and the array stay in
// step.
constexpr int kLfoMaxFramesPerPoint = 256;

// The preview's random source: a small generator that carries on from call
// to call, so a random shape changes at every repaint.
uint32_t gRandomState = 0x9e3779b9u;

float nextRandom()
{
    // This xorshift never leaves zero once there, but a nonzero state never reaches it, so the
    // seed must not be 0.
    gRandomState ^= gRandomState << 13;
    gRandomState ^= gRandomState >> 17;
    gRandomState ^= gRandomState << 5;
    // Keeps the upper 24 bits, which a float holds exactly, and maps them to [-1, 1): 0 gives -1
    // and 0x800000 gives 0.
    return float(gRandomState >> 8) / float(1u << 24) * 2.0f - 1.0f;
}

} // namespace

// halfCycles is the number of half periods across all count points. Since the values are added,
// the caller clears the points first or layers several shapes; an unknown wave adds nothing.
void addLfoShape(int wave, float* points, int count, float level, float pulseWidth, double halfCycles)
{
    if (!points || count <= 0)
        return;
    const double n = count;
    const double s = halfCycles;
    switch (wave) {
    case kWaveSine:
        // The minus sign makes the wave start downward: with 100 points and 2 half cycles, point
        // 25 gets -level.
        for (int i = 0; i < count; ++i)
            points[i] += float(-level * std::sin(kPreviewPi * s * i / n));
        break;
    case kWaveRectangle: {
        double phase = 0.0;
        for (int i = 0; i < count; ++i) {
            // The phase counts full cycles, hence the 2: 100 points and 2 half cycles advance it
            // by 0.01 per point. With a pulseWidth of 0.25, roughly the first quarter is low and
            // the rest high.
            phase += s / (2.0 * n);
            if (phase >= 1.0)
                phase = 0.0;
            points[i] += phase > pulseWidth ? level : -level;
        }
        break;
    }
    case kWaveTriangle: {
        double x = -1.0;
        // One half cycle crosses the whole range of 2: for 100 points and 2 half cycles the step
        // is 0.04, so x climbs from -1 to 1 in 50 points.
        double step = 2.0 * s / n;
        for (int i = 0; i < count; ++i) {
            x += step;
            // Pinning x to the end before turning round keeps the drawn value within the level.
            if (x > 1.0) {
                x = 1.0;
                step = -step;
            } else if (x < -1.0) {
                x = -1.0;
                step = -step;
            }
            points[i] += float(level * x);
        }
        break;
    }
    case kWaveSawtooth: {
        double x = -1.0;
        for (int i = 0; i < count; ++i) {
            // Half the triangle's step, because a sawtooth takes a full period, two half cycles,
            // to rise from -1 to 1.
            x += s / n;
            if (x > 1.0)
                x = -1.0;
            points[i] += float(level * x);
        }
        break;
    }
    case kWaveRandom: {
        // A new value every half period; at least every point.
        const int every = std::max(1, int(std::trunc(n / std::max(s, 1e-9))));
        float r = nextRandom();
        for (int i = 0; i < count; ++i) {
            // With 100 points and 4 half cycles, every is 25, so new values are drawn at points 0,
            // 25, 50 and 75.
            if (i % every == 0)
                r = nextRandom();
            points[i] += r * level;
        }
        break;
    }
    default:
        break;
    }
}

void ahdsrPreview(const AhdsrPreviewKnobs& knobs, float (&columns)[kAhdsrPreviewColumns])
{
    AhdsrEnvelope env;
    env.setSampleRate(kAhdsrPreviewRate);
    env.setAmount(kPreviewAmount, true);
    env.setSustainLevel(knobs.sustain);
    env.setAttackCurve(knobs.attackCurve);
    env.setAttackTime(knobs.attack * kAhdsrTimeScale);
    env.setHoldTime(knobs.hold * kAhdsrTimeScale);
    env.setDecayTime(knobs.decay * kAhdsrTimeScale);
    env.setReleaseTime(knobs.release * kAhdsrReleaseScale);
    env.setControlStep(1);
    env.reset();
    bool released = false;
    for (int c = 0; c < kAhdsrPreviewColumns; ++c) {
        float value = 0.0f;
        // Each column is a single frame, so the preview rate fixes the horizontal scale: 130
        // columns stand for about 7.5 ms of envelope time.
        env.renderUnipolar(ControlBlock{&value, 1, 1, WriteMode::Set});
        columns[c] = value;
        // Column 130 is the first to pass the test, and it has already been rendered, so the
        // release shows from column 131 on. The flag keeps release() to one call.
        if (!released && c >= kReleaseColumn) {
            env.release(0);
            released = true;
        }
    }
}

void dbdPreview(const InternalModulator& modulator, float decay1, float decay2, int32_t* heights, int width,
                int height)
{
    if (!heights || width <= 0)
        return;
    DbdEnvelope env;
    env.setSampleRate(kDbdPreviewRate);
    env.setAmount(kPreviewAmount, false);
    env.setBreakLevel(modulator.bypass ? -1.0f : modulator.envelope.breakLevel, false);
    env.setDecay1Time(decay1 * kDbdTimeScale);
    env.setDecay2Time(decay2 * kDbdTimeScale);
    env.reset();
    for (int c = 0; c < width; ++c) {
        float ratio = 1.0f;
        env.renderPitchRatio(ControlBlock{&ratio, 1, 1, WriteMode::Set});
        // Converts the ratio to octaves around the middle: at height 100, ratio 1 gives 50, ratio
        // 2 gives 100 and ratio 0.5 gives 0. The lower bound keeps the logarithm finite for a
        // ratio of 0. Nothing is clamped, so ratios beyond an octave fall outside 0 to height.
        const double position = 0.5 + 0.5 * std::log2(std::max(double(ratio), 1e-9));
        heights[c] = int32_t(std::trunc(position * height));
    }
}

namespace {

template <class Wave>
void runLfo(const LfoPreviewRun& run, float (&points)[kLfoPreviewPoints])
{
    Wave lfo;
    lfo.setSampleRate(kLfoPreviewRate);
    lfo.setControlStep(1);
    lfo.setAmount(1.0f, true);
    lfo.setPulseWidth(0.5f);
    lfo.setFrequency(run.frequency);
    lfo.reset();
    // run.framesPerPoint must lie in 1 to kLfoMaxFramesPerPoint, which lfoPreviewRun guarantees; a
    // larger count would write past this array.
    float frames[kLfoMaxFramesPerPoint];
    for (float& point : points) {
        lfo.renderBipolar(ControlBlock{frames, run.framesPerPoint, 1, WriteMode::Set});
        // Only the first value of each block is shown; rendering the others moves the LFO on to
        // the next point.
        point = frames[0];
    }
}

} // namespace

double lfoPreviewHalfCycles(float normalisedRate)
{
    // A rate outside 0..1 (or not a number) from a damaged patch shows as
    // the nearest end.
    const double rate = std::isfinite(normalisedRate) ? std::clamp(double(normalisedRate), 0.0, 1.0) : 0.0;
    // Even rate 0 shows nearly one half cycle, 0.98186; rate 0.5 shows 6.98186 and rate 1 shows
    // 12.98186.
    return rate * kLfoHalfCyclesPerRate + kLfoBaseHalfCycles;
}

LfoPreviewRun lfoPreviewRun(float normalisedRate, float lfoFrequency)
{
    const double halfCycles = lfoPreviewHalfCycles(normalisedRate);
    // Frames per point at the LFO's own frequency; a frequency that is not a
    // positive number (or a slow one) takes the most frames, where the
    // smoothing shows as little as it does at the LFO's own rate.
    double frames = kLfoMaxFramesPerPoint;
    // The half cycles last halfCycles / (2 * lfoFrequency) seconds, and their frames are shared
    // among the points. At rate 0.5 and 2 Hz that is about 1.745 s, or 76975 frames, before the
    // division by the point count.
    if (std::isfinite(lfoFrequency) && lfoFrequency > 0.0f)
        frames = std::clamp(std::round(double(kLfoPreviewRate) * halfCycles / (2.0 * lfoFrequency * kLfoPreviewPoints)),
                            1.0, double(kLfoMaxFramesPerPoint));
    LfoPreviewRun run;
    run.framesPerPoint = int(frames);
    // Worked back from the rounded frame count, so the points span the wanted half cycles whatever
    // rounding or clamping did. If 3.4 frames round to 3, the LFO runs 3.4 / 3 times as fast as
    // lfoFrequency.
    run.frequency = float(halfCycles * 0.5 * kLfoPreviewRate / (frames * kLfoPreviewPoints));
    return run;
}

void lfoPreview(int wave, float normalisedRate, float lfoFrequency, float (&points)[kLfoPreviewPoints])
{
    // An unknown wave runs no LFO and leaves this flat line.
    std::fill(std::begin(points), std::end(points), 0.0f);
    const LfoPreviewRun run = lfoPreviewRun(normalisedRate, lfoFrequency);
    switch (wave) {
    case kWaveSine: runLfo<SineLfo>(run, points); break;
    case kWaveRectangle: runLfo<RectangleLfo>(run, points); break;
    case kWaveTriangle: runLfo<TriangleLfo>(run, points); break;
    case kWaveSawtooth: runLfo<SawtoothLfo>(run, points); break;
    case kWaveRandom: runLfo<RandomLfo>(run, points); break;
    default: break;
    }
}
