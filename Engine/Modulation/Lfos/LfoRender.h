#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Lfos/LfoOutputs.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/RenderedModulator.h"

#include <type_traits>

// The one frame loop of every LFO waveform. Per call: begin the block, apply
// the amount modulation once when the LFO serves several routes, then either
// replay recorded values or run the frames: fade step, waveform step (with its
// smoothing), record, output; every 32 counted frames the frequency, amount and
// pulse-width inputs of other modulators are applied. The waveform supplies:
//
//   using Value = float or double        precision of the smoothed value
//   Runner                               the running state in registers: Runner(lfo),
//                                        fade() the fade level, step() one waveform step
//                                        returning the smoothed value w, save(lfo);
//                                        or, for a waveform that runs whole blocks of
//                                        frames, generate(count, w, f, changes, n) and
//                                        Runner::Change (see computeBatched)
//   float scale(), scaleAbs()            the half amount h and |h| the outputs apply
//   kGainSubtractsTerms                  gain as (1 - depth) - offset rather than 1 - (depth + offset)
//   kHasPulseWidthInput                  the pulse-width input is consulted
//   FrequencySetting, frequencySetting(hz), takeFrequency(setting)
//                                        setFrequency in two halves
//   setAmount, setPulseWidth             (non-virtual calls to the final class)
//   smoothedValue()                      the last smoothed value (currentValue)

// Groups of stride frames up to and including the next one after which an
// update falls (the counter, before it gains the stride, is a multiple of 32),
// or 0 when no group of this stride ever reaches one. Solves
// counter + j * stride = 0 (mod 32) for the least j.
inline int groupsToUpdate(uint32_t counter, int stride) noexcept
{
    uint32_t need = (0u - counter) & 31u;
    auto s = static_cast<uint32_t>(stride) & 31u;
    if (s == 0)
        return need == 0 ? 1 : 0;
    int zeros = __builtin_ctz(s);
    if (need & ((1u << zeros) - 1u))
        return 0;
    uint32_t odd = s >> zeros;
    uint32_t inverse = odd * (2u - odd * odd); // odd^-1 mod 64 (one Newton step from odd^-1 mod 8 = odd)
    return static_cast<int>(((need >> zeros) * inverse) & ((32u >> zeros) - 1u)) + 1;
}

template <class Wave>
struct LfoRender {
    using Value = typename Wave::Value;

    static constexpr bool recordsUnipolar(RenderOp op)
    {
        return op == RenderOp::AmpMono || op == RenderOp::AmpStereo || op == RenderOp::Unipolar;
    }

    // Shaping values read once and refreshed after each control update.
    struct Shape {
        float h, habs, o;
        Shape() noexcept = default;
        explicit Shape(const Wave& lfo) noexcept : h(lfo.scale()), habs(lfo.scaleAbs()), o(lfo.mInvertOffset) {}
    };

    template <RenderOp Op>
    static void write(float* __restrict out0, float* __restrict out1, int i, int k, bool set, Value gainOrValue) noexcept
    {
        if constexpr (Op == RenderOp::AmpMono) {
            out0[i] = static_cast<float>(gainOrValue * out0[i]);
        } else if constexpr (Op == RenderOp::AmpStereo) {
            out0[i] = static_cast<float>(gainOrValue * out0[i]);
            out1[i] = static_cast<float>(gainOrValue * out1[i]);
        } else if constexpr (Op == RenderOp::Unipolar) {
            out0[k] = set ? static_cast<float>(gainOrValue)
                          : static_cast<float>(Value(1) - (Value(1) - out0[k]) * (Value(1) - gainOrValue));
        } else if constexpr (Op == RenderOp::Bipolar) {
            out0[k] = set ? static_cast<float>(gainOrValue) : static_cast<float>(out0[k] + gainOrValue);
        } else {
            out0[i] = set ? static_cast<float>(gainOrValue) : static_cast<float>(gainOrValue * out0[i]);
        }
    }

    // Output from a recorded or replayed value t.
    template <RenderOp Op>
    static float fromRecorded(const Wave& lfo, const Shape& sh, float t) noexcept
    {
        if constexpr (Op == RenderOp::AmpMono || Op == RenderOp::AmpStereo) {
            if constexpr (Wave::kGainSubtractsTerms)
                return ((1.0f - t * sh.h) - sh.habs) - sh.o;
            else
                return 1.0f - (t * sh.h + sh.habs + sh.o);
        } else if constexpr (Op == RenderOp::Unipolar) {
            return t * sh.h + sh.habs + sh.o;
        } else if constexpr (Op == RenderOp::Bipolar) {
            return (t * sh.h) * 2.0f;
        } else {
            return modmath::pitchRatio((t * sh.h) * lfo.mTwoLn2, lfo.mExpCoefficients);
        }
    }

    // Output computed directly from the smoothed value w and the fade level f.
    template <RenderOp Op>
    static Value direct(const Wave& lfo, const Shape& sh, Value w, float f) noexcept
    {
        if constexpr (Op == RenderOp::AmpMono || Op == RenderOp::AmpStereo) {
            if constexpr (Wave::kGainSubtractsTerms)
                return (Value(1) - (w * sh.h + sh.habs) * f) - sh.o;
            else
                return Value(1) - ((w * sh.h + sh.habs) * f + sh.o);
        } else if constexpr (Op == RenderOp::Unipolar) {
            return (w * sh.h + sh.habs) * f + sh.o;
        } else if constexpr (Op == RenderOp::Bipolar) {
            return ((w * sh.h) * f) * Value(2);
        } else {
            return modmath::pitchRatio(((w * sh.h) * f) * Value(lfo.mTwoLn2), lfo.mExpCoefficients);
        }
    }

    // Pitch exponents are collected over a run and turned into ratios by the
    // block form.
    static constexpr bool batchesPitch(RenderOp op)
    {
        return op == RenderOp::PitchRatio;
    }

    template <RenderOp Op>
    static float tapValue(Value w, float f) noexcept
    {
        if constexpr (recordsUnipolar(Op))
            return static_cast<float>((w + Value(1)) * f - Value(1));
        else
            return static_cast<float>(w * f);
    }

    static void applyAmount(Wave& lfo, float m) noexcept
    {
        float a = lfo.mAmount;
        lfo.Wave::setAmount(lfo.modulatedAmount(a, m), false);
        lfo.mAmount = a;
    }

    // A frequency update in two halves. The first depends on the input value
    // alone and is prepared ahead, so that its chain of dependent operations
    // (an exponential, divisions, a sine series) overlaps with other work; the
    // second takes it over after the frames that precede the update.
    struct FrequencyUpdate {
        float position;
        bool changed;
        typename Wave::FrequencySetting setting;
    };

    static float frequencyPosition(const Wave& lfo, float m) noexcept
    {
        return (2.0f + modmath::clampToTwo((lfo.mNormalizedFrequency + m) * 4.0f + (-2.0f))) * 0.25f;
    }

    static void applyFrequency(Wave& lfo, const FrequencyUpdate& update) noexcept
    {
        if (update.changed)
            lfo.takeFrequency(update.setting);
        lfo.mAppliedFrequencyPosition = update.position;
    }

    // The frequency updates of a call, one after the other. An unchanged
    // position needs no new setting.
    struct FrequencyQueue {
        const float* input;
        float previous;

        FrequencyQueue(const Wave& lfo, const float* in) noexcept
            : input(in), previous(lfo.mAppliedFrequencyPosition)
        {
        }
        FrequencyUpdate next(const Wave& lfo) noexcept
        {
            FrequencyUpdate update;
            update.position = frequencyPosition(lfo, *input++);
            update.changed = update.position != previous;
            if (update.changed)
                update.setting = lfo.frequencySetting(modmath::positionToFrequency(update.position));
            previous = update.position;
            return update;
        }
    };

    static void applyPulseWidth(Wave& lfo, float m) noexcept
    {
        float b = lfo.mPulseWidth;
        float p = (2.0f + modmath::clampToTwo((b + m) * 4.0f + (-2.0f))) * 0.25f;
        lfo.Wave::setPulseWidth(p);
        lfo.mPulseWidth = b;
    }

    // Frames of one run: output frames i, i + stride, ... below end, each
    // followed by the silent steps of its group (groups end at n at the latest).
    template <RenderOp Op, bool Tap>
    static void runFrames(Wave& lfo, typename Wave::Runner& run, const Shape& shape, float* __restrict out0,
                          float* __restrict out1, int i, int k, int end, int n, int stride, bool set) noexcept
    {
        // The runner is the caller's local object, not a copy of it: a copy
        // would be read as a whole right after its fields were written one by
        // one, which holds the load until the stores have left the queue.
        const Shape sh = shape;
        const float twoLn2 = lfo.mTwoLn2;
        float* __restrict tap = lfo.mTapBuffer;
        // A recorded value is a float and its exponent too; the direct form
        // keeps the waveform's precision.
        using Exponent = std::conditional_t<Tap, float, Value>;
        Exponent exponents[batchesPitch(Op) ? kMaxModulatorBlockFrames : 1];
        const int first = i;
        // The operations with one value per frame are always called with a
        // stride of 1; their loop leaves out the groups' inner frames.
        constexpr bool kPerFrame = Op == RenderOp::AmpMono || Op == RenderOp::AmpStereo || batchesPitch(Op);
        if constexpr (kPerFrame)
            stride = 1;
        if constexpr (batchesPitch(Op) && requires { run.steps(lfo.blockForm(), 0, 1.0f, out0); }) {
            // A waveform whose frames run a block at a time. Once its fade is
            // over, its values come out as the exponents.
            const int count = end - first;
            int done = 0;
            if (!Tap && run.fadeOver()) {
                // Whole blocks straight to their ratios where the level can.
                const float scale = (sh.h * run.fadeLevel()) * twoLn2;
                const float* coefficients = lfo.mExpCoefficients;
                if constexpr (requires { run.pitchRatioBlocks(lfo.blockForm(), 0, scale, set, coefficients, out0); })
                    done = run.pitchRatioBlocks(lfo.blockForm(), count, scale, set, coefficients, out0 + first);
                if (done == count)
                    return;
                run.steps(lfo.blockForm(), count - done, scale, exponents);
            } else {
                float values[kMaxModulatorBlockFrames];
                float fades[kMaxModulatorBlockFrames];
                run.fades(count, fades);
                run.steps(lfo.blockForm(), count, 1.0f, values);
                for (int j = 0; j < count; ++j) {
                    if constexpr (Tap) {
                        tap[first + j] = tapValue<Op>(values[j], fades[j]);
                        exponents[j] = (tap[first + j] * sh.h) * twoLn2;
                    } else {
                        exponents[j] = ((values[j] * sh.h) * fades[j]) * Value(twoLn2);
                    }
                }
            }
            modmath::pitchRatios(exponents, out0 + first + done, count - done, set, lfo.mExpCoefficients);
            return;
        } else if constexpr (batchesPitch(Op)) {
            // The exponents of the run first, then their ratios in one pass.
            for (; i < end; ++i) {
                float f = run.fade();
                Value w = run.step();
                if constexpr (Tap) {
                    tap[i] = tapValue<Op>(w, f);
                    exponents[i - first] = (tap[i] * sh.h) * twoLn2;
                } else {
                    exponents[i - first] = ((w * sh.h) * f) * Value(twoLn2);
                }
            }
            modmath::pitchRatios(exponents, out0 + first, end - first, set, lfo.mExpCoefficients);
            return;
        }
        for (; i < end; i += stride, ++k) {
            float f = run.fade();
            Value w = run.step();
            if constexpr (Tap) {
                tap[i] = tapValue<Op>(w, f);
                write<Op>(out0, out1, i, k, set, fromRecorded<Op>(lfo, sh, tap[i]));
            } else {
                write<Op>(out0, out1, i, k, set, direct<Op>(lfo, sh, w, f));
            }
            if constexpr (!kPerFrame) {
                int groupEnd = i + stride < n ? i + stride : n;
                for (int j = i + 1; j < groupEnd; ++j) {
                    float fj = run.fade();
                    Value wj = run.step();
                    if constexpr (Tap)
                        tap[j] = tapValue<Op>(wj, fj);
                }
            }
        }
    }

    // Waveforms whose runner yields whole runs of frames: the smoothed values
    // and fade levels of up to kBatchFrames frames at a time, from which the
    // outputs are then formed.
    static constexpr bool kBatched = requires(typename Wave::Runner& r, Value* w, float* f) { r.generate(0, w, f); };
    static constexpr int kBatchFrames = 128;
    // Update points prepared at a time on the batched path.
    static constexpr int kUpdateGroup = 16;

    // The outputs of frames a .. b - 1 of a batched waveform, whose smoothed
    // values and fade levels from frame `start` on are w and f: every frame
    // with stride 1, else the output frames on multiples of the stride, from
    // `output` (output k) on; both move on past b.
    template <RenderOp Op, bool Tap>
    static void emitBatched(const Wave& lfo, const Shape& sh, const Value* w, const float* f, int start, int a,
                            int b, int stride, bool set, float* __restrict out0, float* __restrict out1, int& output,
                            int& k) noexcept
    {
        // The block output forms are those of double values and a gain with
        // the terms subtracted.
        static_assert(std::is_same_v<Value, double> && Wave::kGainSubtractsTerms);
        const float* tap = lfo.mTapBuffer;
        const float twoLn2 = lfo.mTwoLn2;
        const lfooutputs::Shape shape{sh.h, sh.habs, sh.o};
        const int n = b - a;
        const Value* wa = w + (a - start);
        const float* fa = f + (a - start);
        if constexpr (!Tap && batchesPitch(Op)) {
            lfooutputs::pitchRatios(wa, fa, n, shape, twoLn2, set, lfo.mExpCoefficients, out0 + a);
        } else if constexpr (!Tap && (Op == RenderOp::AmpMono || Op == RenderOp::AmpStereo)) {
            lfooutputs::gains(wa, fa, n, shape, out0 + a, Op == RenderOp::AmpStereo ? out1 + a : nullptr);
        } else if constexpr (batchesPitch(Op)) {
            alignas(16) float exponents[kBatchFrames];
            for (int j = 0; j < n; ++j)
                exponents[j] = (tap[a + j] * sh.h) * twoLn2;
            modmath::pitchRatios(exponents, out0 + a, n, set, lfo.mExpCoefficients);
        } else if (stride == 1) {
            if constexpr (Tap) {
                for (int i = a; i < b; ++i)
                    write<Op>(out0, out1, i, i, set, fromRecorded<Op>(lfo, sh, tap[i]));
            } else if constexpr (Op == RenderOp::Unipolar) {
                lfooutputs::unipolar(wa, fa, n, shape, set, out0 + a);
            } else {
                lfooutputs::bipolar(wa, fa, n, shape, set, out0 + a);
            }
        } else {
            for (; output < b; output += stride, ++k) {
                if constexpr (Tap)
                    write<Op>(out0, out1, output, k, set, fromRecorded<Op>(lfo, sh, tap[output]));
                else
                    write<Op>(out0, out1, output, k, set, direct<Op>(lfo, sh, w[output - start], f[output - start]));
            }
        }
    }

    // The frame loop of a batched waveform. The update points are found and
    // their updates made ahead, a group at a time: amount and pulse-width
    // updates touch nothing that the frames change, and a frequency update
    // becomes a change that the runner takes over at its frame (where the
    // triangle is placed for it). The runner then runs the frames across the
    // updates, and the outputs take each update's shaping from its frame on.
    template <RenderOp Op, bool Tap, bool Counting>
    static void computeBatched(Wave& lfo, float* __restrict out0, float* __restrict out1, int n, int stride,
                               bool set) noexcept
    {
        using Change = typename Wave::Runner::Change;
        const float* amountIn = lfo.mAmountInput;
        const float* pulseIn = Wave::kHasPulseWidthInput ? lfo.mPulseWidthInput : nullptr;
        int amountIndex = 0, pulseIndex = 0;
        typename Wave::Runner run(lfo);
        auto counter = static_cast<uint32_t>(lfo.mInputCounter);
        FrequencyQueue frequencies(lfo, lfo.mFrequencyInput);
        // Room for the last batch of four, which may start on any frame.
        alignas(32) Value w[kBatchFrames + 3];
        alignas(32) float f[kBatchFrames + 3];
        float* tap = lfo.mTapBuffer;
        int i = 0, output = 0, k = 0;
        while (i < n) {
            // The next update points: the frames from which they apply.
            int frames[kUpdateGroup];
            int points = 0, end = n;
            if constexpr (Counting) {
                for (int at = i; points < kUpdateGroup && at < n;) {
                    // The update follows the group that starts untilUpdate - 1
                    // groups on, if that group is still in the call.
                    int untilUpdate = groupsToUpdate(counter, stride);
                    if (untilUpdate == 0 || at + (untilUpdate - 1) * stride >= n) {
                        int groups = (n - at + stride - 1) / stride;
                        counter += static_cast<uint32_t>(groups) * static_cast<uint32_t>(stride);
                        break;
                    }
                    counter += static_cast<uint32_t>(untilUpdate) * static_cast<uint32_t>(stride);
                    at = n - at > untilUpdate * stride ? at + untilUpdate * stride : n;
                    frames[points++] = at;
                }
                if (points == kUpdateGroup)
                    end = frames[points - 1];
            }
            Shape shapes[kUpdateGroup + 1];
            Change changes[kUpdateGroup];
            shapes[0] = Shape(lfo);
            for (int u = 0; u < points; ++u) {
                Change& change = changes[u];
                change = Change{};
                change.frame = frames[u];
                if (frequencies.input) {
                    const FrequencyUpdate update = frequencies.next(lfo);
                    if (update.changed)
                        lfo.takeFrequencyAt(update.setting, change);
                    lfo.mAppliedFrequencyPosition = update.position;
                }
                if (amountIn)
                    applyAmount(lfo, amountIn[amountIndex++]);
                if (pulseIn) {
                    applyPulseWidth(lfo, pulseIn[pulseIndex++]);
                    lfo.takePulseWidthAt(change);
                }
                shapes[u + 1] = Shape(lfo);
            }

            int nextChange = 0, shape = 0;
            for (int start = i, count; start < end; start += count) {
                count = end - start < kBatchFrames ? end - start : kBatchFrames;
                // A run that stops short of the piece's end stops at an update
                // point, so that the frames between two points are not cut
                // into batches of fewer than four.
                if (start + count < end) {
                    for (int c = nextChange; c < points && changes[c].frame <= start + count; ++c) {
                        if (changes[c].frame > start)
                            count = changes[c].frame - start;
                    }
                }
                // The changes of this run, with their frames counted from its start.
                Change* local = changes + nextChange;
                int localCount = 0;
                for (; nextChange < points && changes[nextChange].frame <= start + count; ++nextChange)
                    local[localCount++].frame -= start;
                run.generate(count, w, f, local, localCount);
                if constexpr (Tap) {
                    for (int j = 0; j < count; ++j)
                        tap[start + j] = tapValue<Op>(w[j], f[j]);
                }
                for (int a = start; a < start + count;) {
                    int b = shape < points && frames[shape] < start + count ? frames[shape] : start + count;
                    emitBatched<Op, Tap>(lfo, shapes[shape], w, f, start, a, b, stride, set, out0, out1, output, k);
                    if (shape < points && b == frames[shape])
                        ++shape;
                    a = b;
                }
            }
            i = end;
        }
        run.save(lfo);
        if constexpr (Counting)
            lfo.mInputCounter = static_cast<int32_t>(counter);
    }

    template <RenderOp Op, bool Tap, bool Counting>
    static void computeLoop(Wave& lfo, float* __restrict out0, float* __restrict out1, int n, int stride, bool set) noexcept
    {
        const float* amountIn = lfo.mAmountInput;
        const float* pulseIn = Wave::kHasPulseWidthInput ? lfo.mPulseWidthInput : nullptr;
        int amountIndex = 0, pulseIndex = 0;
        Shape sh(lfo);
        typename Wave::Runner run(lfo);
        auto counter = static_cast<uint32_t>(lfo.mInputCounter);
        // Each frequency update is prepared right before the frames that
        // precede it: these waveforms' frames are bound by their own chains
        // of dependent steps, which leave room for the update's work beside
        // them, while a group prepared at once would hold them up.
        FrequencyQueue frequencies(lfo, lfo.mFrequencyInput);
        // Groups left in the call, counted down rather than divided out per run.
        int groupsLeft = (n + stride - 1) / stride;
        int i = 0, k = 0;
        while (i < n) {
            int groups = groupsLeft;
            bool update = false;
            if constexpr (Counting) {
                int untilUpdate = groupsToUpdate(counter, stride);
                if (untilUpdate != 0 && untilUpdate <= groups) {
                    groups = untilUpdate;
                    update = true;
                }
                counter += static_cast<uint32_t>(groups) * static_cast<uint32_t>(stride);
            }
            int end = groups < groupsLeft ? i + groups * stride : n;
            groupsLeft -= groups;
            FrequencyUpdate frequency;
            const bool frequencyUpdate = update && frequencies.input;
            if (frequencyUpdate)
                frequency = frequencies.next(lfo);
            runFrames<Op, Tap>(lfo, run, sh, out0, out1, i, k, end, n, stride, set);
            i = end;
            k += groups;
            if (update) {
                // The setters read and re-anchor the running state.
                run.save(lfo);
                if (frequencyUpdate)
                    applyFrequency(lfo, frequency);
                if (amountIn)
                    applyAmount(lfo, amountIn[amountIndex++]);
                if (pulseIn)
                    applyPulseWidth(lfo, pulseIn[pulseIndex++]);
                sh = Shape(lfo);
                run = typename Wave::Runner(lfo);
            }
        }
        run.save(lfo);
        if constexpr (Counting)
            lfo.mInputCounter = static_cast<int32_t>(counter);
    }

    template <RenderOp Op>
    static void run(Wave& lfo, float* out0, float* out1, int n, int stride, bool set) noexcept
    {
        lfo.beginBlock(n);
        const float* amountIn = lfo.mAmountInput;
        if (amountIn && lfo.servesSeveralRoutes())
            applyAmount(lfo, amountIn[0]);
        if (stride < 1)
            stride = 1;

        if (const float* source = lfo.mSourceBuffer) {
            Shape sh(lfo);
            int amountIndex = 0;
            int k = 0;
            for (int i = 0; i < n; i += stride, ++k) {
                write<Op>(out0, out1, i, k, set, fromRecorded<Op>(lfo, sh, source[i]));
                if (amountIn) {
                    if ((lfo.mInputCounter & 31) == 0) {
                        applyAmount(lfo, amountIn[amountIndex++]);
                        sh = Shape(lfo);
                    }
                    lfo.mInputCounter += stride;
                }
            }
            return;
        }

        if (batchesPitch(Op) && n > kMaxModulatorBlockFrames)
            n = kMaxModulatorBlockFrames;
        bool counting = amountIn || lfo.mFrequencyInput || (Wave::kHasPulseWidthInput && lfo.mPulseWidthInput);
        if constexpr (kBatched) {
            if (lfo.mTapBuffer) {
                if (counting)
                    computeBatched<Op, true, true>(lfo, out0, out1, n, stride, set);
                else
                    computeBatched<Op, true, false>(lfo, out0, out1, n, stride, set);
            } else {
                if (counting)
                    computeBatched<Op, false, true>(lfo, out0, out1, n, stride, set);
                else
                    computeBatched<Op, false, false>(lfo, out0, out1, n, stride, set);
            }
        } else if (lfo.mTapBuffer) {
            if (counting)
                computeLoop<Op, true, true>(lfo, out0, out1, n, stride, set);
            else
                computeLoop<Op, true, false>(lfo, out0, out1, n, stride, set);
        } else {
            if (counting)
                computeLoop<Op, false, true>(lfo, out0, out1, n, stride, set);
            else
                computeLoop<Op, false, false>(lfo, out0, out1, n, stride, set);
        }
        lfo.endBlock();
    }
};

template <class Wave>
template <RenderOp Op>
void LfoBase<Wave>::render(float* out0, float* out1, int frames, int step, bool set) noexcept
{
    LfoRender<Wave>::template run<Op>(wave(), out0, out1, frames, step, set);
}
