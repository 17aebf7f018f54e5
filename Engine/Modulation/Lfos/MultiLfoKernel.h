#pragma once

#include "platform/Simd.h"

#include <cstdint>

// The frame kernel of the multi-waveform LFO, four frames at a time: the fade
// step, the five generators, their mix and the smoothing. It yields per frame
// the smoothed mix w (double) and the fade factor f = gain - 0.3; the render
// operations shape their outputs from those.
//
// How the kernel runs the generators:
//   - rectangle and random source: the phases before the next four steps and
//     the generator states after the next four draws, moved on four frames at
//     once; integer arithmetic, so the same values as frame by frame;
//   - triangle with its turns, and the random hold slots: stepped in order, the
//     value in single precision as the waveform defines it (four frames in a
//     row without a turn or a change of hold slot take a short path);
//   - sine: four interleaved sequences, the pairs of the next four frames, each
//     moved on by the four-step form of the rotation;
//   - the mix in double precision, and the one-pole smoothing of four frames
//     in closed form, w_j = b^(j+1) w + sum_i a b^(j-i) x_i with b = 1 - a.
// The sine and the smoothing round differently from the frame-by-frame
// recursion, by a few units in the last place; the rest is exact.
//
// generatePlain is the reference; generateSse2 gives the same bits;
// generate runs the form that multiLfoKernels chose.
class MultiLfoKernel {
public:
    static constexpr int kLanes = 4;

    struct Fade {
        float gain = 0.3f;
        int32_t counter = 0;
        float multiplier = 1.0f; // while the counter is not negative
        uint32_t increment = 0;  // the same
    };

    // The triangle and the random hold slots that it times.
    struct Triangle {
        uint32_t counter = 0; // below 2^31; bit 30 picks the hold slot to read
        uint32_t increment = 0;
        float value = -1.0f;
        float slope = 1.0f; // its sign bit is the direction
        float hold[2] = {0.0f, 0.0f};
    };

    // The next four frames, valid while the flags say so; otherwise rebuilt
    // from the scalar state when the next frames run.
    alignas(32) double sineLanes[kLanes] = {};
    alignas(32) double cosineLanes[kLanes] = {};
    alignas(16) uint32_t rectangleLanes[kLanes] = {};
    alignas(16) uint32_t randomLanes[kLanes] = {};
    bool sineLanesValid = false;
    bool rectangleLanesValid = false;
    bool randomLanesValid = false;

    // Sine: the last frame's pair and the coefficient k of the rotation
    // s -= k c, c += k s. Its j-step forms (j = 1 .. 4) are the maps
    // s += a s + b c, c += -b s + d c with (a, b, d) = (stepA, stepB, stepD)[j - 1]:
    // the lanes start from the last pair by them, and the four-step map moves
    // every lane on.
    double sine = 0.0, cosine = 1.0;
    double coefficient = 0.0;
    alignas(32) double stepA[kLanes] = {};
    alignas(32) double stepB[kLanes] = {};
    alignas(32) double stepD[kLanes] = {};

    // Smoothing: the smoothed mix, the coefficient a and b^1 .. b^4 (b = 1 - a).
    double smoothed = 0.0;
    double smoothing = 0.0;
    double decay[kLanes] = {1.0, 1.0, 1.0, 1.0};

    float levelSine = 0.0f, levelRectangle = 0.0f, levelTriangle = 0.0f, levelSawtooth = 0.0f, levelRandom = 0.0f;

    Fade fade;
    Triangle triangle;

    // Rectangle: the phase, its advance per frame, the pulse threshold (at most
    // 2^31) and the sign bit of the last frame's term.
    uint32_t rectanglePhase = 0;
    uint32_t halfIncrement = 0;
    uint32_t threshold = 0;
    uint32_t rectangleLow = 0;

    uint32_t randomState = 0;

    // Takes over a rotation coefficient and derives its four-step map.
    void setCoefficient(double k) noexcept;
    // The smoothing coefficient and the powers of its complement.
    void setSmoothing(double a) noexcept;
    // Rebuild the lanes from the scalar state.
    void anchorSine() noexcept;
    void anchorRectangle() noexcept;
    void anchorRandom() noexcept;

    // A control update that takes effect from frame `frame` of a run on: a
    // new frequency (phase increment, slope magnitude, rotation coefficient),
    // a new pulse threshold (at most 2^31), or both.
    struct Change {
        int frame;
        bool frequency;
        bool pulse;
        uint32_t increment;
        float slope;
        double coefficient;
        uint32_t threshold;
    };
    // Takes a change over: the triangle keeps its direction and counter and is
    // placed for the new slope.
    void applyChange(const Change& change) noexcept;
    // The triangle value that reaches +-1 (the slope's sign) on the step of
    // the next turn, (2^31 - counter) / increment + 1 steps on.
    static float anchoredTriangleValue(uint32_t counter, uint32_t increment, float slope) noexcept;

    // Runs count frames: w[j] and f[j] for j < count, taking over each change
    // (ascending frames, at most count) before its frame. Both arrays need
    // room for count + 3 values: a batch of four may start on any frame.
    void generate(int count, double* w, float* f, const Change* changes = nullptr, int changeCount = 0) noexcept;
    void generatePlain(int count, double* w, float* f, const Change* changes = nullptr, int changeCount = 0) noexcept;
    void generateSse2(int count, double* w, float* f, const Change* changes = nullptr, int changeCount = 0) noexcept;

private:
    // count frames without changes.
    void runPlain(int count, double* w, float* f) noexcept;
    // The scalar state after a last batch of m < 4 frames, read from the lanes,
    // which are left to be rebuilt.
    void endPartialBatch(int m) noexcept;
    // The scalar state after a full batch, from the lanes before they move on.
    void endFullBatch() noexcept;
    // Moves the lanes on by four frames.
    void advanceLanes() noexcept;
};

// The kernel's forms chosen once for the processor (multiLfoKernels), or for
// a given level (tests and benchmarks compare the levels).
struct MultiLfoKernels {
    void (*generate)(MultiLfoKernel& kernel, int count, double* w, float* f, const MultiLfoKernel::Change* changes,
                     int changeCount) noexcept;

    static MultiLfoKernels forLevel(platform::SimdLevel level) noexcept;
};
const MultiLfoKernels& multiLfoKernels() noexcept;
