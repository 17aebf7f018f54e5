#pragma once

#include "Engine/Effects/Filters/TwoPoleFilters.h"

// Histories of the two sections A and B.
struct SectionPairHistory {
    SectionHistory a;
    SectionHistory b;
};

inline bool isFinite(const SectionPairHistory& h) noexcept
{
    return isFinite(h.a) && isFinite(h.b);
}

// Common layout and operations of the modules built from two second-order
// sections A and B that run in series or in parallel: the four-pole kinds,
// the vowel kinds and the sample-and-hold kind. The prototype is the order-4
// Butterworth low-pass at 1 radian per sample.
class TwoSectionFilter : public DspModule {
public:
    // Series form of the response curve, scaled by the output gain.
    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    // Parallel form of the response curve: the sum of the sections.
    void computeParallelResponse(float* out, int32_t count) const noexcept;

    float mOutputGain = 0.0f;
    SectionPairHistory mHistory[kStereoChannels];
    SectionCoefficients mSectionA;
    SectionCoefficients mSectionB;
    SectionCoefficients mPrototypeA;
    SectionCoefficients mPrototypeB;

protected:
    // count frames of one channel (second null) or two, each on its own
    // histories: frame(a, b, historyA, historyB, x) answers a frame's output
    // from its input. The histories are kept at the end, held within the
    // bound when Limited; a channel that turned non-finite restarts from
    // silence. Kept out of the control law's loop: inlined there, the
    // band-reject, high-pass and vowel kinds ran 7 to 12 per cent slower.
    template <bool Limited, int Channels, class Frame>
    [[gnu::noinline]] void runSections(float* first, float* second, int32_t count, Frame&& frame) noexcept
    {
        const SectionCoefficients a = mSectionA;
        const SectionCoefficients b = mSectionB;
        SectionHistory ha[2] = {mHistory[0].a, mHistory[1].a};
        SectionHistory hb[2] = {mHistory[0].b, mHistory[1].b};
        float* const buffers[2] = {first, second};
        for (int32_t i = 0; i < count; ++i) {
            for (int c = 0; c < Channels; ++c) {
                buffers[c][i] = frame(a, b, ha[c], hb[c], buffers[c][i]);
            }
        }
        for (int c = 0; c < Channels; ++c) {
            limitHistory<Limited>(ha[c]);
            limitHistory<Limited>(hb[c]);
            SectionPairHistory& target = mHistory[c];
            if (isFinite(ha[c]) && isFinite(hb[c])) {
                target.a = ha[c];
                target.b = hb[c];
            } else {
                target = SectionPairHistory{};
            }
        }
    }
};
