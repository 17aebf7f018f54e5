#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "platform/Simd.h"

#include <cstring>

// Sine LFO: a two-multiplication rotation (s, c) whose output is smoothed into w.
// Also used by the chorus, flanger and phaser effects.
class SineLfo final : public LfoBase<SineLfo> {
public:
    SineLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;

    // The chorus, flanger and phaser step the rotation themselves, once per
    // frame, and read these.
    using Modulator::mAppliedAmount;
    using Modulator::mSmoothing;
    using PeriodicModulator::mHalfAmountAbs;
    // The rotation and the smoothing keep double precision from frame to
    // frame, so that a sine held for minutes neither drifts nor grows.
    double s = 0.0; // -sin(phase)
    double c = 1.0; // cos(phase)
    float k = 0.0f; // 2 sin(pi f / rate)
    double w = 0.0; // smoothed output

    // The smoothed values of kBlockSteps frames from the state they start
    // from: the rotation and the smoothing are linear, so the value after j
    // steps is a fixed linear form of (s, c, w), and the frames of a block
    // need not wait on each other. Worked out in double precision for the
    // rotation coefficient and the smoothing it was made for.
    // The frames' values are formed in single precision, which is what they
    // are rounded to anyway; the state moves on in double, so that no
    // rounding of the forms makes the sine drift.
    static constexpr int kBlockSteps = 8;
    struct BlockForm {
        // w after j + 1 steps, by the weights of s, c and w.
        float fromS[kBlockSteps], fromC[kBlockSteps], fromW[kBlockSteps];
        // The state after kBlockSteps steps.
        double ss, sc, cs, cc, ws, wc, ww;
        float k, smoothing;
    };
    // The form of rotation coefficient k and smoothing.
    static BlockForm blockFormOf(float k, float smoothing) noexcept;
    // The smoothed values of blocks whole blocks times scale, from the state
    // (s, c, w), which moves on past them: four frames to a vector.
    static void blockSteps(const BlockForm& form, double& s, double& c, double& w, int blocks, float scale,
                           float* __restrict out) noexcept
    {
        using Lanes = float __attribute__((vector_size(16)));
        static_assert(kBlockSteps == 8);
        auto load = [](const float* from) {
            Lanes v;
            std::memcpy(&v, from, sizeof v);
            return v;
        };
        const Lanes s0 = load(form.fromS), s1 = load(form.fromS + 4);
        const Lanes c0 = load(form.fromC), c1 = load(form.fromC + 4);
        const Lanes w0 = load(form.fromW), w1 = load(form.fromW + 4);
        // The state in locals: the compiler keeps what it is handed in memory
        // across the stores.
        double bs = s, bc = c, bw = w;
        for (int b = 0; b < blocks; ++b, out += kBlockSteps) {
            const float fs = static_cast<float>(bs), fc = static_cast<float>(bc), fw = static_cast<float>(bw);
            const Lanes low = ((s0 * fs + c0 * fc) + w0 * fw) * scale;
            const Lanes high = ((s1 * fs + c1 * fc) + w1 * fw) * scale;
            std::memcpy(out, &low, sizeof low);
            std::memcpy(out + 4, &high, sizeof high);
            const double nextS = form.ss * bs + form.sc * bc;
            const double nextC = form.cs * bs + form.cc * bc;
            bw = (form.ws * bs + form.wc * bc) + form.ww * bw;
            bs = nextS;
            bc = nextC;
        }
        s = bs;
        c = bc;
        w = bw;
    }

private:
    friend class LfoBase<SineLfo>;
    friend struct LfoRender<SineLfo>;
    float smoothedValue() const noexcept { return static_cast<float>(w); }
    using Value = float;
    static constexpr bool kGainSubtractsTerms = false;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        float frequency, k;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    // The block form of the present coefficient and smoothing, made anew when
    // either has changed.
    const BlockForm& blockForm() noexcept
    {
        if (!(mBlockForm.k == k && mBlockForm.smoothing == mSmoothing))
            makeBlockForm();
        return mBlockForm;
    }
    void makeBlockForm() noexcept;
    BlockForm mBlockForm{{}, {}, {}, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0f, -1.0f};

    struct Runner : FadeRunner {
        double s, c, k, w, smoothing;
        explicit Runner(const SineLfo& lfo) noexcept
            : FadeRunner(lfo), s(lfo.s), c(lfo.c), k(lfo.k), w(lfo.w), smoothing(lfo.mSmoothing)
        {
        }
        float step() noexcept
        {
            s = s - k * c;
            c = c + k * s;
            w = w + (s - w) * smoothing;
            return static_cast<float>(w);
        }
        // Whether the fade is over: its level stays what fadeLevel gives.
        bool fadeOver() const noexcept { return counter < 0; }
        float fadeLevel() const noexcept { return gain - 0.3f; }
        // count smoothed values times scale, whole blocks by their form.
        void steps(const BlockForm& form, int count, float scale, float* __restrict out) noexcept
        {
            const int blocks = count / kBlockSteps;
            blockSteps(form, s, c, w, blocks, scale, out);
            for (int j = blocks * kBlockSteps; j < count; ++j)
                out[j] = step() * scale;
        }
        // The pitch ratios of the whole blocks of count such values, through
        // the block kernel (SineBlockKernels) where the level has one.
        // Answers the frames done: a multiple of kBlockSteps, 0 without it.
        int pitchRatioBlocks(const BlockForm& form, int count, float scale, bool set, const float* coefficients,
                             float* out) noexcept;
        void save(SineLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.s = s;
            lfo.c = c;
            lfo.w = w;
        }
    };
};

// The sine's whole blocks of frames turned into pitch ratios: blockSteps'
// values, then modmath::pitchRatios of them (written into out, or multiplied
// in where set is false), the same bits in one pass. Only a level with a
// form that pays (AVX2; AVX-512, two blocks' ratios at a time) has one: each
// block's ratios are worked out beside the next block's steps, which wait on
// the state's chain. Null elsewhere, where the steps and the ratios are two
// passes.
struct SineBlockKernels {
    using PitchRatios = void (*)(const SineLfo::BlockForm& form, double& s, double& c, double& w, int blocks,
                                 float scale, bool set, const float* coefficients, float* out) noexcept;
    PitchRatios pitchRatios = nullptr;

    static SineBlockKernels forLevel(platform::SimdLevel level) noexcept;
};
const SineBlockKernels& sineBlockKernels() noexcept;

extern template class LfoBase<SineLfo>;
extern template class RenderedModulator<SineLfo, Lfo>;
