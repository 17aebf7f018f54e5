// Bounded input gives bounded output for every filter kind at every sample
// rate the program offers, over the whole cutoff and resonance range, with
// and without modulation.

#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Filters/Lp6PoleFilter.h"
#include "Engine/Effects/Filters/OnePoleFilters.h"
#include "Engine/Effects/Filters/PhaserFilter.h"
#include "Engine/Effects/Filters/TwoSectionFilter.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/ModulationSettings.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kRates[] = {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f,
                            96000.0f, 192000.0f};
constexpr int kBlock = 256;
constexpr int kNoiseFrames = 4096;
constexpr int kTailFrames = 1024;
// A resonant filter may ring well above the input; anything finite below
// this bound is a sound, anything above it a runaway. Under modulation that
// swings the coefficients from end to end every control step the state is
// brought back within kModulatedStateLimit at each step; within a step a
// filter can still ring up from there, so the bound is wider.
constexpr double kBound = 100.0;
constexpr double kModulatedBound = 1e5;

class FilterStabilityTest : public ::testing::Test {
protected:
    void TearDown() override { storeFilterSampleRate(44100.0f); }
};

struct Outcome {
    bool finite = true;
    double peak = 0.0;
};

Outcome drive(DspModule& module, const float* modulation)
{
    Outcome out;
    std::vector<float> x = sig::whiteNoise(kNoiseFrames, 99, 0.5f);
    x.resize(kNoiseFrames + kTailFrames, 0.0f);
    for (int i = 0; i < static_cast<int>(x.size()); i += kBlock) {
        if (!module.mIsEqualiser) {
            attachFilterModulation(module, kTargetFilterCutoff, modulation);
            attachFilterModulation(module, kTargetFilterQ, modulation);
        }
        module.process(AudioBlock{x.data() + i, nullptr, kBlock});
    }
    attachFilterModulation(module, kTargetFilterCutoff, nullptr);
    attachFilterModulation(module, kTargetFilterQ, nullptr);
    out.finite = sig::allFinite(x);
    out.peak = sig::peakAbs(x);
    return out;
}

bool sectionStable(const SectionCoefficients& c)
{
    const double a1 = c.a1;
    const double a2 = c.a2;
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 - a2;
}

// Every recursive section of the module's current coefficients has its
// poles inside the unit circle (the versatile filter: its stage frequencies
// stay inside the stability region of the stage recursion).
bool polesInside(const DspModule& module)
{
    switch (module.mKind) {
    case kKindLp1Pole:
        return std::fabs(static_cast<const Lp1PoleFilter&>(module).mCoefficients.a1) < 1.0f;
    case kKindHp1Pole:
        return std::fabs(static_cast<const Hp1PoleFilter&>(module).mCoefficients.a1) < 1.0f;
    case kKindBp2Pole: {
        const auto& f = static_cast<const Bp2PoleFilter&>(module);
        return std::fabs(f.mLow.a1) < 1.0f && std::fabs(f.mHigh.a1) < 1.0f;
    }
    case kKindLp2Pole:
        return sectionStable(static_cast<const Lp2PoleFilter&>(module).mCoefficients);
    case kKindHp2Pole:
        return sectionStable(static_cast<const Hp2PoleFilter&>(module).mCoefficients);
    case kKindPhaser: {
        const auto& f = static_cast<const PhaserFilter&>(module);
        return f.mAllpassCoefficient > 0.0f && f.mAllpassCoefficient < 1.0f && f.mFeedbackAmount < 1.0f;
    }
    case kKindVersatile: {
        const auto& f = static_cast<const VersatileFilter&>(module);
        for (int stage = 0; stage < 3; ++stage) {
            const double w = f.mOmega[stage];
            const double d = f.mDamping[stage];
            if (!(w >= 0.0) || w * w + 2.0 * w * d >= 4.0) {
                return false;
            }
        }
        return true;
    }
    case kKindLp6Pole: {
        const auto& f = static_cast<const Lp6PoleFilter&>(module);
        return sectionStable(f.mSections[0]) && sectionStable(f.mSections[1]) && sectionStable(f.mSections[2]);
    }
    case kKindEq1Band:
    case kKindEq2Band:
    case kKindEq3Band: {
        const auto& eq = static_cast<const EqualiserFilter&>(module);
        for (int32_t b = 0; b < eq.mBandCount; ++b) {
            if (!sectionStable(eq.mBands[b].coefficients)) {
                return false;
            }
        }
        return true;
    }
    default: { // the two-section kinds
        const auto& f = static_cast<const TwoSectionFilter&>(module);
        return sectionStable(f.mSectionA) && sectionStable(f.mSectionB);
    }
    }
}

} // namespace

TEST_F(FilterStabilityTest, EveryKindStaysBoundedAtEveryRate)
{
    for (float rate : kRates) {
        for (int32_t kind : kAllModuleKinds) {
            for (float cutoff : {0.0f, 0.3f, 0.6f, 0.8f, 0.9f, 0.95f, 1.0f}) {
                for (float resonance : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
                    ModuleBox box(kind, rate);
                    configure(*box, cutoff, resonance);
                    const Outcome o = drive(*box, nullptr);
                    ASSERT_TRUE(o.finite) << "rate " << rate << " kind " << kind << " cutoff " << cutoff
                                          << " resonance " << resonance;
                    ASSERT_LT(o.peak, kBound) << "rate " << rate << " kind " << kind << " cutoff " << cutoff
                                              << " resonance " << resonance;
                    EXPECT_TRUE(polesInside(*box)) << "rate " << rate << " kind " << kind << " cutoff " << cutoff
                                                   << " resonance " << resonance;
                }
            }
        }
    }
}

TEST_F(FilterStabilityTest, ModulatedCutoffAndResonanceStayBounded)
{
    // One entry per control frame of a block: a square sweep over the whole
    // range and beyond.
    float modulation[kBlock / 32];
    for (int i = 0; i < kBlock / 32; ++i) {
        modulation[i] = (i & 1) ? 1.5f : -1.5f;
    }
    for (float rate : kRates) {
        for (int32_t kind : kAllModuleKinds) {
            for (float resonance : {0.0f, 0.5f, 1.0f}) {
                ModuleBox box(kind, rate);
                configure(*box, 0.5f, resonance);
                const Outcome o = drive(*box, modulation);
                ASSERT_TRUE(o.finite) << "rate " << rate << " kind " << kind << " resonance " << resonance;
                ASSERT_LT(o.peak, kModulatedBound) << "rate " << rate << " kind " << kind << " resonance " << resonance;
            }
        }
    }
}

// The versatile filter's stages reach their frequency limit from high
// cutoffs or large shifts; with low resonance that limit used to lie beyond
// the stability bound of the stage recursion.
TEST_F(FilterStabilityTest, VersatileStagesStayStableAtTheirFrequencyLimit)
{
    for (float rate : kRates) {
        for (float cutoff : {0.7f, 0.8f, 0.9f, 0.95f, 1.0f}) {
            for (float resonance : {0.0f, 0.1f, 0.15f, 0.2f, 0.25f, 0.5f, 0.75f, 0.97f, 1.0f}) {
                for (float shift : {0.0f, 0.5f, 1.0f}) {
                    for (float type : {0.0f, 0.5f, 1.0f}) {
                        ModuleBox box(kKindVersatile, rate);
                        auto& f = box.as<VersatileFilter>();
                        f.updateCoefficients(cutoff, resonance);
                        f.setShiftB(shift);
                        f.setShiftC(shift);
                        f.setStageResonance(VersatileFilter::kStageB, resonance);
                        f.setStageResonance(VersatileFilter::kStageC, resonance);
                        for (int s = 0; s < 3; ++s) {
                            f.setStageType(s, type);
                            f.setStageAmount(s, s == 1 ? 0.0f : 1.0f);
                        }
                        f.setOutputLevel(0.5f);
                        f.resetState();
                        const Outcome o = drive(f, nullptr);
                        ASSERT_TRUE(o.finite) << "rate " << rate << " cutoff " << cutoff << " resonance "
                                              << resonance << " shift " << shift << " type " << type;
                        ASSERT_LT(o.peak, kBound) << "rate " << rate << " cutoff " << cutoff << " resonance "
                                                  << resonance << " shift " << shift << " type " << type;
                        ASSERT_TRUE(polesInside(f));
                    }
                }
            }
        }
    }
}
