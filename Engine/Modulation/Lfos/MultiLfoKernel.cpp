/*
 * Produces a run of LFO frames, as the smoothed mix of five waveforms plus a fade factor, in
 * batches of four. A run is cut into segments at the control changes; each segment works on lanes
 * holding the next four frames and ends by writing the scalar state back, so that a change or a
 * later call can continue from it. The validity flags tie the two together: lanes still valid are
 * reused, others are rebuilt from the scalars. The scalar and SSE2 forms do the same operations in
 * the same order so that their results match bit for bit, and an edit to the arithmetic of one has
 * to be made in the other.
 */
#include "Engine/Modulation/Lfos/MultiLfoKernel.h"

#include "Engine/Modulation/ModulatorMath.h"

#if defined(__x86_64__)
#define GW_MODULATION_X86 1
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kRamp = 0x7FFFFFFFu;
constexpr uint32_t kHoldSlot = 0x40000000u;
constexpr int kLanes = MultiLfoKernel::kLanes;

// Four draws at once: the generator is x -> A x + C, so four steps are
// x -> A4 x + C4 with C4 the image of 0 and A4 that of 1 minus C4.
constexpr uint32_t fourDraws(uint32_t x)
{
    return modmath::lcgNext(modmath::lcgNext(modmath::lcgNext(modmath::lcgNext(x))));
}
constexpr uint32_t kJumpAddend = fourDraws(0);
// Works modulo 2^32: unsigned wraparound in the subtraction and in the later multiply-add is part
// of the generator's arithmetic.
constexpr uint32_t kJumpMultiplier = fourDraws(1) - kJumpAddend;

// Increments from which the triangle may turn twice within four frames; such
// triangles are always stepped in order.
constexpr uint32_t kSteadyIncrementLimit = 1u << 29;

// The rectangle's phase before a step from its ramp (the low 31 bits) alone:
// the top bit is set while the ramp lies below the threshold.
inline uint32_t rectangleFromRamp(uint32_t ramp, uint32_t threshold) noexcept
{
    // With ramp below 2^31 and threshold at most 2^31, the subtraction borrows into bit 31 exactly
    // when ramp < threshold. Ramp 5 against threshold 8 gives 0xFFFFFFFD, so the bit is set; ramp
    // 8 gives 0 and leaves it clear.
    return ramp | ((ramp - threshold) & kSign);
}

// Multiplies value by the sign of signSource rather than copying that sign: -0.5 with a negative
// source gives +0.5.
inline float withSignOf(float value, float signSource) noexcept
{
    return modmath::bitsToFloat(modmath::floatBits(value) ^ (modmath::floatBits(signSource) & kSign));
}

// m frames of the fade, one after the other.
inline void fadeFrames(float& gain, int32_t& counter, float multiplier, uint32_t increment, int m, float* f) noexcept
{
    // The gain moves only while the counter is not negative. The counter is added up unsigned, so
    // passing 2^31 - 1 turns it negative and ends the fade: from 0 with an increment of 2^30, two
    // frames are multiplied and the gain then stays put.
    for (int j = 0; j < m; ++j) {
        bool over = counter < 0;
        gain = gain * (over ? 1.0f : multiplier);
        counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + (over ? 0u : increment));
        f[j] = gain - 0.3f;
    }
}

// m frames of the triangle and the hold slots in order: per frame the
// triangle's value and slope before its step and the held random value.
// Lanes from m on are set to 0.
void triangleFrames(MultiLfoKernel::Triangle& t, int m, const float* draws, float* value, float* slope,
                    float* held) noexcept
{
    for (int j = 0; j < kLanes; ++j) {
        if (j >= m) {
            value[j] = slope[j] = held[j] = 0.0f;
            continue;
        }
        // The draw goes into the slot that the counter's bit 30 does not pick.
        uint32_t slot = (t.counter >> 30) & 1u;
        // One slot is read while each frame's draw overwrites the other. When bit 30 of the
        // counter flips, the latest draw becomes the held value and stays fixed until the next
        // flip.
        held[j] = t.hold[slot];
        t.hold[slot ^ 1u] = draws[j];
        value[j] = t.value;
        slope[j] = t.slope;
        // The value takes its step with the old slope before a turn can reverse it, so the frame
        // that turns still moves in the old direction.
        t.value = t.value + t.slope;
        uint32_t u = t.counter + t.increment;
        uint32_t turn = u & kSign;
        t.slope = modmath::bitsToFloat(modmath::floatBits(t.slope) ^ turn);
        // After a turn the counter restarts at one increment and drops the overshoot: counter
        // 0x70000000 with increment 0x20000000 reaches 0x90000000 and restarts at 0x20000000. This
        // keeps it below 2^31 as long as the increment is.
        t.counter = turn ? t.increment : u;
    }
}

// Whether the next four frames hold no turn of the triangle and read one hold slot.
inline bool steadyTriangle(uint32_t counter, uint32_t increment) noexcept
{
    // The limit keeps 4 * increment below 2^31, so the sum with a counter below 2^31 cannot wrap
    // and bit 31 reliably shows a turn. The slot test compares the first and fourth frames'
    // counters: 0x3FFFFFF0 with increment 8 reaches 0x40000008, so bit 30 differs and the batch is
    // stepped in order.
    return increment < kSteadyIncrementLimit && ((counter + 4u * increment) & kSign) == 0
           && ((counter ^ (counter + 3u * increment)) & kHoldSlot) == 0;
}

// The generator states after the next four draws.
struct DrawStates {
    uint32_t state[kLanes];
};
inline DrawStates nextDrawStates(uint32_t r) noexcept
{
    // Entry 0 is already one draw past r, so the scalar state to keep after m frames is entry m -
    // 1.
    DrawStates states;
    for (int j = 0; j < kLanes; ++j) {
        r = modmath::lcgNext(r);
        states.state[j] = r;
    }
    return states;
}

} // namespace

void MultiLfoKernel::setCoefficient(double k) noexcept
{
    coefficient = k;
    // One step: a = 0, b = -k, d = -k^2. Two: a = -k^2, b = k (k^2 - 2),
    // d = k^2 (k^2 - 3). Three: one step after two. Four: two after two.
    double k2 = k * k;
    // The maps hold only the difference from the identity, which keeps digits for small k that 1 +
    // a would round away. For k = 0.5 the two-step map is a = -0.25, b = -0.875, d = -0.6875: the
    // pair (1, 0) goes to (0.75, 0.875), the same as two single steps.
    double a = -k2;
    double b = k * (k2 - 2.0);
    double d = k2 * (k2 - 3.0);
    double a3 = a + k * b, b3 = (b - k) - k * d, d3 = (d - k2) + (k * b - k2 * d);
    double a4 = a * (2.0 + a) - b * b, b4 = b * ((2.0 + a) + d), d4 = d * (2.0 + d) - b * b;
    const double steps[3][kLanes] = {{0.0, a, a3, a4}, {-k, b, b3, b4}, {-k2, d, d3, d4}};
    for (int j = 0; j < kLanes; ++j) {
        stepA[j] = steps[0][j];
        stepB[j] = steps[1][j];
        stepD[j] = steps[2][j];
    }
    // The lanes were spaced by the old maps. The rebuild starts from the scalar pair, which
    // therefore has to be current when this is called.
    sineLanesValid = false;
}

void MultiLfoKernel::setSmoothing(double a) noexcept
{
    smoothing = a;
    double b = 1.0 - a;
    // For a = 0.25 the powers are 0.75, 0.5625, 0.421875 and 0.31640625. No lanes depend on them,
    // so no flag is cleared.
    decay[0] = b;
    decay[1] = decay[0] * b;
    decay[2] = decay[1] * b;
    decay[3] = decay[2] * b;
}

void MultiLfoKernel::anchorSine() noexcept
{
    for (int j = 0; j < kLanes; ++j) {
        // Lane j lies j + 1 steps after the last frame's pair, because the sine is used after its
        // step.
        sineLanes[j] = sine + (stepA[j] * sine + stepB[j] * cosine);
        cosineLanes[j] = cosine + ((-stepB[j]) * sine + stepD[j] * cosine);
    }
    sineLanesValid = true;
}

void MultiLfoKernel::anchorRectangle() noexcept
{
    // Lane 0 keeps the stored phase with its sign bit as it is, while the other lanes derive
    // theirs from the current threshold. A new threshold thus shows from the second frame after a
    // rebuild.
    rectangleLanes[0] = rectanglePhase;
    for (uint32_t j = 1; j < kLanes; ++j)
        rectangleLanes[j] = rectangleFromRamp((rectanglePhase + j * halfIncrement) & kRamp, threshold);
    rectangleLanesValid = true;
}

void MultiLfoKernel::anchorRandom() noexcept
{
    DrawStates states = nextDrawStates(randomState);
    for (int j = 0; j < kLanes; ++j)
        randomLanes[j] = states.state[j];
    randomLanesValid = true;
}

void MultiLfoKernel::endPartialBatch(int m) noexcept
{
    // The rectangle lanes hold phases before their step, the sine and random lanes values after
    // it. For m = 2 the last frame used is lane 1 throughout, but the phase to continue from is
    // rectangle lane 2. Reading lane m is why m must stay below 4.
    rectangleLow = rectangleLanes[m - 1] & kSign;
    rectanglePhase = rectangleLanes[m];
    randomState = randomLanes[m - 1];
    sine = sineLanes[m - 1];
    cosine = cosineLanes[m - 1];
    sineLanesValid = rectangleLanesValid = randomLanesValid = false;
}

void MultiLfoKernel::endFullBatch() noexcept
{
    // Has to run before advanceLanes overwrites the lanes. The rectangle phase is left out here
    // because advanceLanes sets it from the new lane 0.
    rectangleLow = rectangleLanes[kLanes - 1] & kSign;
    randomState = randomLanes[kLanes - 1];
    sine = sineLanes[kLanes - 1];
    cosine = cosineLanes[kLanes - 1];
}

void MultiLfoKernel::advanceLanes() noexcept
{
    const double a = stepA[kLanes - 1], b = stepB[kLanes - 1], g = -b, d = stepD[kLanes - 1];
    const uint32_t advance = 4u * halfIncrement;
    for (int j = 0; j < kLanes; ++j) {
        // Both old values are copied first, since the four-step map takes the old sine for the
        // cosine too, unlike the single-step rotation, which uses the new one.
        double s = sineLanes[j], c = cosineLanes[j];
        sineLanes[j] = s + (a * s + b * c);
        cosineLanes[j] = c + (g * s + d * c);
        // The sum may wrap modulo 2^32 without harm, as the mask keeps only the low 31 bits; the
        // sign bit is then formed afresh from the threshold.
        rectangleLanes[j] = rectangleFromRamp((rectangleLanes[j] + advance) & kRamp, threshold);
        randomLanes[j] = randomLanes[j] * kJumpMultiplier + kJumpAddend;
    }
    rectanglePhase = rectangleLanes[0];
}

float MultiLfoKernel::anchoredTriangleValue(uint32_t counter, uint32_t increment, float slope) noexcept
{
    double d = (modmath::floatBits(slope) & kSign) ? -1.0 : 1.0;
    // Counts the steps to the turn. With the counter 10 below 2^31 and an increment of 4, that is
    // 10 / 4 + 1 = 3; for a slope of 0.25 the value becomes 1 - 0.75 = 0.25, and three steps bring
    // it to 1. The increment is a divisor and must not be 0.
    uint32_t left = (0x80000000u - counter) / increment + 1;
    return static_cast<float>(d - static_cast<double>(left) * slope);
}

void MultiLfoKernel::applyChange(const Change& change) noexcept
{
    if (change.frequency) {
        triangle.increment = change.increment;
        halfIncrement = change.increment >> 1;
        // The direction stays; the value is placed for the new slope.
        triangle.slope = (modmath::floatBits(triangle.slope) & kSign) ? -change.slope : change.slope;
        triangle.value = anchoredTriangleValue(triangle.counter, change.increment, triangle.slope);
        // An unchanged coefficient keeps the sine lanes running, which avoids the slightly
        // different rounding of a rebuild.
        if (change.coefficient != coefficient)
            setCoefficient(change.coefficient);
        // The lanes are spaced by the old advance per frame. The random lanes do not depend on the
        // frequency and stay valid.
        rectangleLanesValid = false;
    }
    if (change.pulse && change.threshold != threshold) {
        threshold = change.threshold;
        rectangleLanesValid = false;
    }
}

void MultiLfoKernel::runPlain(int count, double* w, float* f) noexcept
{
    if (count <= 0)
        return;
    if (!sineLanesValid)
        anchorSine();
    if (!rectangleLanesValid)
        anchorRectangle();
    if (!randomLanesValid)
        anchorRandom();
    const double lSaw = levelSawtooth, lRandom = levelRandom, lTriangle = levelTriangle, lSine = levelSine;
    const double a = smoothing, b = decay[0], b2 = decay[1], b3 = decay[2], b4 = decay[3];
    for (int done = 0; done < count; done += kLanes) {
        // Only the last batch can be shorter than four. The lanes past m are still computed, but
        // are neither stored in w nor carried on.
        int m = count - done < kLanes ? count - done : kLanes;
        fadeFrames(fade.gain, fade.counter, fade.multiplier, fade.increment, m, f + done);
        float draws[kLanes], value[kLanes], slope[kLanes], held[kLanes];
        for (int j = 0; j < kLanes; ++j)
            draws[j] = modmath::lcgValue(randomLanes[j]);
        triangleFrames(triangle, m, draws, value, slope, held);

        double z[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            float rect = modmath::bitsToFloat(modmath::floatBits(levelRectangle) ^ (rectangleLanes[j] & kSign));
            // Negating the falling half makes it rise as well, so the saw runs through two rising
            // ramps per triangle period.
            float saw = withSignOf(value[j], slope[j]);
            // The order of these additions is part of the result: the vector form adds rectangle,
            // saw, held value, triangle and sine in the same sequence. The triangle term uses
            // value + slope, the value after the step, while the saw uses the value before it.
            double mix = ((((static_cast<double>(rect) + static_cast<double>(saw) * lSaw)
                            + static_cast<double>(held[j]) * lRandom)
                           + (static_cast<double>(value[j]) + static_cast<double>(slope[j])) * lTriangle)
                          + sineLanes[j] * lSine);
            z[j] = a * mix;
        }
        // The smoothing's closed form, grouped as the vector form groups it.
        double q0 = z[0] + 0.0 * z[0], q1 = z[1] + b * z[0];
        // The products with 0.0 repeat the vector form's multiplication by its zero lane, so that
        // even a non-finite input gives the same outcome in both forms.
        double q2 = z[2] + 0.0 * z[2], q3 = z[3] + b * z[2];
        // q1 already holds z1 + b z0, so scaling it by b and b^2 supplies the older terms of
        // frames 2 and 3. With a = b = 0.5, a previous value of 0 and a constant mix of 1, the
        // outputs are 0.5, 0.75, 0.875 and 0.9375.
        double p2 = q2 + b * q1, p3 = q3 + b2 * q1;
        double out[kLanes] = {q0 + b * smoothed, q1 + b2 * smoothed, p2 + b3 * smoothed, p3 + b4 * smoothed};
        for (int j = 0; j < m; ++j)
            w[done + j] = out[j];
        smoothed = out[m - 1];

        if (m == kLanes) {
            endFullBatch();
            advanceLanes();
        } else {
            endPartialBatch(m);
        }
    }
}

void MultiLfoKernel::generatePlain(int count, double* w, float* f, const Change* changes, int changeCount) noexcept
{
    int done = 0, next = 0;
    for (;;) {
        // Several changes on one frame are applied in list order. This runs before the end test,
        // so a change at frame count still updates the state for the next call; one beyond count
        // is not applied.
        while (next < changeCount && changes[next].frame <= done)
            applyChange(changes[next++]);
        if (done >= count)
            break;
        const int end = next < changeCount && changes[next].frame < count ? changes[next].frame : count;
        runPlain(end - done, w + done, f + done);
        done = end;
    }
}

#if GW_MODULATION_X86
void MultiLfoKernel::generateSse2(int count, double* w, float* f, const Change* changes, int changeCount) noexcept
{
    // A run of no frames still has to take over its changes, so only the absence of both returns
    // early.
    if (count <= 0 && changeCount <= 0)
        return;

    const __m128i sign = _mm_set1_epi32(static_cast<int>(kSign));
    const __m128 signPs = _mm_castsi128_ps(sign);
    const __m128i mantissa = _mm_set1_epi32(0x007FFFFF);
    const __m128i two = _mm_set1_epi32(0x40000000);
    const __m128 three = _mm_set1_ps(3.0f);
    // These depend on the threshold and the increment, as the map vectors below depend on the
    // coefficient. A change can alter them, so they are filled per segment, while levels and
    // smoothing are read once per call.
    __m128i thresholdV, advance;
    const __m128i jumpMultiplier = _mm_set1_epi32(static_cast<int>(kJumpMultiplier));
    const __m128i jumpAddend = _mm_set1_epi32(static_cast<int>(kJumpAddend));
    const __m128 rectLevel = _mm_set1_ps(levelRectangle);
    const double lSaw = levelSawtooth, lRandom = levelRandom;
    const __m128d sawLevel = _mm_set1_pd(lSaw), randomLevel = _mm_set1_pd(lRandom);
    const __m128d triangleLevel = _mm_set1_pd(levelTriangle), sineLevel = _mm_set1_pd(levelSine);
    __m128d mapAv, mapBv, mapGv, mapDv;
    const __m128d a = _mm_set1_pd(smoothing);
    const __m128d zeroB = _mm_set_pd(decay[0], 0.0);     // (0, b)
    const __m128d bB2 = _mm_set_pd(decay[1], decay[0]);  // (b, b^2)
    const __m128d b3B4 = _mm_set_pd(decay[3], decay[2]); // (b^3, b^4)

    // The fade and the triangle stay in the object: they are scalars that the
    // batches read and write in place, and copies of them would only pass
    // through memory once more at the start and the end of every run.
    Fade& fd = fade;
    Triangle& tri = triangle;
    __m128 fadeLevel = _mm_set1_ps(fd.gain - 0.3f);

    __m128d s01, s23, c01, c23, smooth;
    __m128i phases, states;

    // One batch from the lanes as they stand, m frames of it (m < 4 only for
    // the last); returns the smoothed values of its frames 2 and 3.
    auto batch = [&](int done, int m) __attribute__((always_inline)) {
        // A finished fade leaves the gain constant, so the stored level serves all four frames.
        // Otherwise the level is refreshed after the batch, ready for the batch that finds the
        // fade over.
        if (fd.counter < 0) {
            _mm_storeu_ps(f + done, fadeLevel);
        } else {
            fadeFrames(fd.gain, fd.counter, fd.multiplier, fd.increment, m, f + done);
            fadeLevel = _mm_set1_ps(fd.gain - 0.3f);
        }
        // The low 23 state bits become the mantissa of a float in [2, 4), and subtracting 3 gives
        // [-1, 1): mantissa 0 yields -1, and 0x400000 yields 0.
        __m128 draws = _mm_sub_ps(_mm_castsi128_ps(_mm_or_si128(_mm_and_si128(states, mantissa), two)), three);
        __m128 rect = _mm_xor_ps(rectLevel, _mm_castsi128_ps(_mm_and_si128(phases, sign)));
        __m128d rectLo = _mm_cvtps_pd(rect), rectHi = _mm_cvtps_pd(_mm_movehl_ps(rect, rect));
        __m128d mixLo, mixHi;
        if (steadyTriangle(tri.counter, tri.increment)) {
            // One slope and one held value for all four frames: the saw's sign
            // goes onto its level, and the held term is formed once.
            uint32_t slot = (tri.counter >> 30) & 1u;
            float v0 = tri.value, d = tri.slope;
            float heldValue = tri.hold[slot];
            // Added up one at a time in single precision, because v0 + 2 * d or v0 + 3 * d could
            // round differently from the frame-by-frame steps.
            float v1 = v0 + d, v2 = v1 + d, v3 = v2 + d;
            __m128 value = _mm_setr_ps(v0, v1, v2, v3);
            __m128d valueLo = _mm_cvtps_pd(value), valueHi = _mm_cvtps_pd(_mm_movehl_ps(value, value));
            __m128d saw = _mm_set1_pd((modmath::floatBits(d) & kSign) ? -lSaw : lSaw);
            __m128d held = _mm_set1_pd(static_cast<double>(heldValue) * lRandom);
            __m128d slope = _mm_set1_pd(static_cast<double>(d));
            mixLo = _mm_add_pd(_mm_add_pd(rectLo, _mm_mul_pd(valueLo, saw)), held);
            mixHi = _mm_add_pd(_mm_add_pd(rectHi, _mm_mul_pd(valueHi, saw)), held);
            mixLo = _mm_add_pd(mixLo, _mm_mul_pd(_mm_add_pd(valueLo, slope), triangleLevel));
            mixHi = _mm_add_pd(mixHi, _mm_mul_pd(_mm_add_pd(valueHi, slope), triangleLevel));
            float drawn;
            // All frames of a steady batch write the same slot, so only the draw of the last frame
            // used survives.
            if (m == kLanes) {
                drawn = _mm_cvtss_f32(_mm_shuffle_ps(draws, draws, _MM_SHUFFLE(3, 3, 3, 3)));
                tri.value = v3 + d;
            } else {
                alignas(16) float lanes[kLanes];
                _mm_store_ps(lanes, draws);
                drawn = lanes[m - 1];
                tri.value = m == 1 ? v1 : (m == 2 ? v2 : v3);
            }
            // The draws go into the slot that is not read.
            tri.hold[slot ^ 1u] = drawn;
            // No turn lies within these frames, so the plain addition keeps the counter below
            // 2^31.
            tri.counter += static_cast<uint32_t>(m) * tri.increment;
        } else {
            alignas(16) float drawn[kLanes], values[kLanes], slopes[kLanes], helds[kLanes];
            _mm_store_ps(drawn, draws);
            triangleFrames(tri, m, drawn, values, slopes, helds);
            __m128 value = _mm_load_ps(values), slope = _mm_load_ps(slopes), held = _mm_load_ps(helds);
            __m128 saw = _mm_xor_ps(value, _mm_and_ps(slope, signPs));
            auto terms = [&](__m128d r, __m128 sw, __m128 h, __m128 v, __m128 sl) __attribute__((always_inline)) {
                __m128d x = _mm_add_pd(r, _mm_mul_pd(_mm_cvtps_pd(sw), sawLevel));
                x = _mm_add_pd(x, _mm_mul_pd(_mm_cvtps_pd(h), randomLevel));
                return _mm_add_pd(x, _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(v), _mm_cvtps_pd(sl)), triangleLevel));
            };
            mixLo = terms(rectLo, saw, held, value, slope);
            mixHi = terms(rectHi, _mm_movehl_ps(saw, saw), _mm_movehl_ps(held, held), _mm_movehl_ps(value, value),
                          _mm_movehl_ps(slope, slope));
        }
        mixLo = _mm_add_pd(mixLo, _mm_mul_pd(s01, sineLevel));
        mixHi = _mm_add_pd(mixHi, _mm_mul_pd(s23, sineLevel));

        __m128d zLo = _mm_mul_pd(a, mixLo), zHi = _mm_mul_pd(a, mixHi);
        __m128d lo = _mm_add_pd(zLo, _mm_mul_pd(zeroB, _mm_unpacklo_pd(zLo, zLo)));
        __m128d hi = _mm_add_pd(zHi, _mm_mul_pd(zeroB, _mm_unpacklo_pd(zHi, zHi)));
        // Takes q1 from lo and therefore has to come before the previous smoothed value is added
        // to lo; otherwise that value would enter frames 2 and 3 twice.
        hi = _mm_add_pd(hi, _mm_mul_pd(bB2, _mm_unpackhi_pd(lo, lo)));
        lo = _mm_add_pd(lo, _mm_mul_pd(bB2, smooth));
        hi = _mm_add_pd(hi, _mm_mul_pd(b3B4, smooth));
        // Stores four values even when m < 4, hence the spare room in w. The next segment starts
        // at its own first frame and overwrites the surplus.
        _mm_storeu_pd(w + done, lo);
        _mm_storeu_pd(w + done + 2, hi);
        return hi;
    };

    // Segments between the changes; each change takes effect after the
    // frames before it, on the scalar state that the segment leaves.
    int done = 0, next = 0;
    for (;;) {
        while (next < changeCount && changes[next].frame <= done)
            applyChange(changes[next++]);
        if (done >= count)
            break;
        const int end = next < changeCount && changes[next].frame < count ? changes[next].frame : count;
        thresholdV = _mm_set1_epi32(static_cast<int>(threshold));
        advance = _mm_set1_epi32(static_cast<int>(4u * halfIncrement));
        mapAv = _mm_set1_pd(stepA[kLanes - 1]);
        mapBv = _mm_set1_pd(stepB[kLanes - 1]);
        mapGv = _mm_set1_pd(-stepB[kLanes - 1]);
        mapDv = _mm_set1_pd(stepD[kLanes - 1]);
        // The lanes as the last segment left them, or rebuilt in registers.
        if (sineLanesValid) {
            s01 = _mm_load_pd(sineLanes);
            s23 = _mm_load_pd(sineLanes + 2);
            c01 = _mm_load_pd(cosineLanes);
            c23 = _mm_load_pd(cosineLanes + 2);
        } else {
            __m128d s = _mm_set1_pd(sine), c = _mm_set1_pd(cosine);
            auto lanes = [&](int j, __m128d& sl, __m128d& cl) __attribute__((always_inline)) {
                // The aligned loads need an even j, and each covers the steps for lanes j and j +
                // 1.
                __m128d sa = _mm_load_pd(stepA + j), sb = _mm_load_pd(stepB + j), sd = _mm_load_pd(stepD + j);
                __m128d sg = _mm_xor_pd(sb, _mm_set1_pd(-0.0));
                sl = _mm_add_pd(s, _mm_add_pd(_mm_mul_pd(sa, s), _mm_mul_pd(sb, c)));
                cl = _mm_add_pd(c, _mm_add_pd(_mm_mul_pd(sg, s), _mm_mul_pd(sd, c)));
            };
            lanes(0, s01, c01);
            lanes(2, s23, c23);
        }
        if (rectangleLanesValid) {
            phases = _mm_load_si128(reinterpret_cast<const __m128i*>(rectangleLanes));
        } else {
            uint32_t h = halfIncrement;
            // Selects lane 0, which takes the stored phase with its sign bit untouched, as
            // anchorRectangle does.
            __m128i first = _mm_setr_epi32(-1, 0, 0, 0);
            __m128i start = _mm_set1_epi32(static_cast<int>(rectanglePhase));
            __m128i ramp = _mm_andnot_si128(sign, _mm_add_epi32(start, _mm_setr_epi32(0, static_cast<int>(h),
                                                                                       static_cast<int>(2u * h),
                                                                                       static_cast<int>(3u * h))));
            __m128i later = _mm_or_si128(ramp, _mm_and_si128(_mm_sub_epi32(ramp, thresholdV), sign));
            phases = _mm_or_si128(_mm_and_si128(first, start), _mm_andnot_si128(first, later));
        }
        if (randomLanesValid) {
            states = _mm_load_si128(reinterpret_cast<const __m128i*>(randomLanes));
        } else {
            DrawStates drawStates = nextDrawStates(randomState);
            states = _mm_setr_epi32(static_cast<int>(drawStates.state[0]), static_cast<int>(drawStates.state[1]),
                                    static_cast<int>(drawStates.state[2]), static_cast<int>(drawStates.state[3]));
        }
        smooth = _mm_set1_pd(smoothed);
        bool full = false;
        // The loop moves the lanes on after each batch, so the lanes last used are kept aside to
        // recover the scalar state.
        __m128d lastS23 = s23, lastC23 = c23;
        __m128i lastPhases = phases, lastStates = states;
        for (; end - done >= kLanes; done += kLanes) {
            __m128d hi = batch(done, kLanes);
            // Frame 3 goes into both halves, since the next batch multiplies it by two powers of b
            // at once.
            smooth = _mm_unpackhi_pd(hi, hi);
            lastS23 = s23;
            lastC23 = c23;
            lastPhases = phases;
            lastStates = states;
            // All new pairs are formed before any is assigned, because the cosine update needs the
            // old sine.
            __m128d ns01 = _mm_add_pd(s01, _mm_add_pd(_mm_mul_pd(mapAv, s01), _mm_mul_pd(mapBv, c01)));
            __m128d nc01 = _mm_add_pd(c01, _mm_add_pd(_mm_mul_pd(mapGv, s01), _mm_mul_pd(mapDv, c01)));
            __m128d ns23 = _mm_add_pd(s23, _mm_add_pd(_mm_mul_pd(mapAv, s23), _mm_mul_pd(mapBv, c23)));
            __m128d nc23 = _mm_add_pd(c23, _mm_add_pd(_mm_mul_pd(mapGv, s23), _mm_mul_pd(mapDv, c23)));
            s01 = ns01;
            c01 = nc01;
            s23 = ns23;
            c23 = nc23;
            __m128i ramp = _mm_andnot_si128(sign, _mm_add_epi32(phases, advance));
            phases = _mm_or_si128(ramp, _mm_and_si128(_mm_sub_epi32(ramp, thresholdV), sign));
            // SSE2 has no multiply that keeps the low 32 bits of four lanes. Even and odd lanes
            // are multiplied to 64 bits separately, and the low halves are interleaved back into
            // lane order.
            __m128i even = _mm_mul_epu32(states, jumpMultiplier);
            __m128i odd = _mm_mul_epu32(_mm_srli_epi64(states, 32), jumpMultiplier);
            states = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                      _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                                   jumpAddend);
            full = true;
        }
        int m = end - done;
        if (m > 0) {
            __m128d hi = batch(done, m);
            // batch returns only frames 2 and 3, so the first two are read back from w to pick the
            // value of frame m - 1.
            alignas(16) double smoothedLanes[kLanes];
            _mm_store_pd(smoothedLanes, _mm_loadu_pd(w + done));
            _mm_store_pd(smoothedLanes + 2, hi);
            smoothed = smoothedLanes[m - 1];
        } else {
            smoothed = _mm_cvtsd_f64(smooth);
        }

        // The lanes must be in the object before endPartialBatch, which reads them there and
        // clears these flags again.
        sineLanesValid = rectangleLanesValid = randomLanesValid = true;
        _mm_store_pd(sineLanes, s01);
        _mm_store_pd(sineLanes + 2, s23);
        _mm_store_pd(cosineLanes, c01);
        _mm_store_pd(cosineLanes + 2, c23);
        _mm_store_si128(reinterpret_cast<__m128i*>(rectangleLanes), phases);
        _mm_store_si128(reinterpret_cast<__m128i*>(randomLanes), states);
        if (m > 0) {
            endPartialBatch(m);
        } else if (full) {
            // The counterpart of endFullBatch: sine, random state and rectangle sign come from the
            // last batch's lanes, whereas the phase comes from the lanes already moved on.
            sine = _mm_cvtsd_f64(_mm_unpackhi_pd(lastS23, lastS23));
            cosine = _mm_cvtsd_f64(_mm_unpackhi_pd(lastC23, lastC23));
            rectangleLow = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(lastPhases, _MM_SHUFFLE(3, 3, 3, 3))))
                           & kSign;
            randomState = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(lastStates, _MM_SHUFFLE(3, 3, 3, 3))));
            rectanglePhase = static_cast<uint32_t>(_mm_cvtsi128_si32(phases));
        }
        done = end;
    }
}
#endif


void MultiLfoKernel::generate(int count, double* w, float* f, const Change* changes, int changeCount) noexcept
{
    multiLfoKernels().generate(*this, count, w, f, changes, changeCount);
}

MultiLfoKernels MultiLfoKernels::forLevel(platform::SimdLevel level) noexcept
{
    // The lambdas capture nothing, so they convert to plain function pointers. The scalar form is
    // the default and stays in place for levels below Sse2 and on other processors.
    MultiLfoKernels k{[](MultiLfoKernel& kernel, int count, double* w, float* f, const MultiLfoKernel::Change* changes,
                         int changeCount) noexcept { kernel.generatePlain(count, w, f, changes, changeCount); }};
#if GW_MODULATION_X86
    if (level >= platform::SimdLevel::Sse2)
        k.generate = [](MultiLfoKernel& kernel, int count, double* w, float* f, const MultiLfoKernel::Change* changes,
                        int changeCount) noexcept { kernel.generateSse2(count, w, f, changes, changeCount); };
#endif
    return k;
}

const MultiLfoKernels& multiLfoKernels() noexcept
{
    // The level is queried on the first call only. Initialisation of a local static is
    // thread-safe, so concurrent first calls get the same table.
    static const MultiLfoKernels kernels = MultiLfoKernels::forLevel(platform::simdLevel());
    return kernels;
}
