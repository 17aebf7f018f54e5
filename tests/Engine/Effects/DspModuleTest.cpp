#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Filters/FourPoleFilters.h"
#include "Engine/Effects/Filters/OnePoleFilters.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Effects/Filters/VowelFilters.h"
#include "Engine/Model/ModulationSettings.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

class DspModuleTest : public ::testing::Test {
protected:
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }
};

} // namespace

TEST_F(DspModuleTest, FilterTypesMapToTheirKinds)
{
    const int32_t expected[19] = {0, 14, 15, 17, 16, 18, 21, 22, 19, 20, 28, 23, 24, 25, 26, 27, 29, 30, 31};
    for (int32_t type = 0; type <= 18; ++type) {
        EXPECT_EQ(moduleKindForFilterType(type), expected[type]) << type;
    }
    for (int32_t type : {-1, 19, 1000}) {
        EXPECT_EQ(moduleKindForFilterType(type), 0);
    }
}

TEST_F(DspModuleTest, FactoryBuildsEveryKindAndNothingElse)
{
    for (int32_t kind : kAllModuleKinds) {
        ModuleBox box(kind);
        ASSERT_NE(box.get(), nullptr) << kind;
        EXPECT_EQ(box->mKind, kind);
        EXPECT_EQ(box->mIsEqualiser, kind >= 29 ? 1 : 0);
        EXPECT_EQ(box->objectSize(), dspModuleSize(kind));
        EXPECT_LE(box->objectSize(), maxDspModuleSize());
    }
    for (int32_t kind : {0, 13, 32, -5}) {
        ModuleBox box(kind);
        EXPECT_EQ(box.get(), nullptr) << kind;
        EXPECT_EQ(dspModuleSize(kind), 0u);
    }
    EXPECT_EQ(constructDspModule(kKindLp2Pole, nullptr), nullptr);
}

TEST_F(DspModuleTest, ZeroCoefficientsOutputOnlyTheGuardConstant)
{
    ModuleBox box(kKindLp2Pole);
    std::vector<float> x = sig::constant(64, 1.0f);
    box->process(AudioBlock{x.data(), nullptr, 64});
    for (float v : x) {
        EXPECT_FLOAT_EQ(v, kDenormalGuard);
    }
}

TEST_F(DspModuleTest, UpdateCoefficientsSetsCutoffWithoutGlide)
{
    ModuleBox box(kKindLp4Pole);
    box->updateCoefficients(0.6f, 0.2f);
    EXPECT_EQ(box->mCurrentCutoff, 0.6f);
    EXPECT_EQ(box->mTargetCutoff, 0.6f);
    EXPECT_EQ(box->mResonance, 0.2f);
    // Steady mode leaves the frame counter alone.
    std::vector<float> x = sig::whiteNoise(100, 3);
    box->process(AudioBlock{x.data(), nullptr, 100});
    EXPECT_EQ(box->mFrameCounter, 0);
}

TEST_F(DspModuleTest, GlideClosesPointNinePercentPerControlFrame)
{
    ModuleBox box(kKindVowelA);
    box->updateCoefficients(0.0f, 0.0f);
    box->mTargetCutoff = 1.0f;
    std::vector<float> x(32 * 10, 0.0f);
    box->process(AudioBlock{x.data(), nullptr, 32});
    EXPECT_NEAR(box->mCurrentCutoff, 0.009f, 1e-7);
    box->process(AudioBlock{x.data(), nullptr, 32 * 9});
    EXPECT_NEAR(box->mCurrentCutoff, 1.0 - std::pow(0.991, 10), 1e-5);
    EXPECT_EQ(box->mFrameCounter, 320);
}

TEST_F(DspModuleTest, GlideStopsWithinTolerance)
{
    ModuleBox box(kKindLp2Pole);
    box->updateCoefficients(0.5f, 0.0f);
    box->mTargetCutoff = 0.5f + 0.5e-5f;
    std::vector<float> x(64, 0.0f);
    box->process(AudioBlock{x.data(), nullptr, 64});
    EXPECT_EQ(box->mFrameCounter, 0);
    EXPECT_EQ(box->mCurrentCutoff, 0.5f);
}

TEST_F(DspModuleTest, ModulatedControlFramesFollowTheFrameCounter)
{
    struct Case {
        int32_t startCounter;
        int32_t frames;
        float expectedCutoff; // modulated cutoff at the last control frame
        int32_t endCounter;
    } cases[] = {
        {0, 64, 0.3f + 0.2f, 64},   // entries 0 and 1 at frames 0 and 32
        {20, 64, 0.3f + 0.2f, 84},  // frames 12 and 44 read entries 0 and 1
        {0, 0, 0.0f, 0},            // nothing but current = target
    };
    const float modulation[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (const auto& c : cases) {
        ModuleBox box(kKindLp1Pole);
        box->updateCoefficients(0.3f, 0.0f);
        box->mCurrentCutoff = 0.25f;
        box->mFrameCounter = c.startCounter;
        attachFilterModulation(*box, kTargetFilterCutoff, modulation);
        std::vector<float> x(c.frames + 1, 0.0f);
        box->process(AudioBlock{x.data(), nullptr, c.frames});
        EXPECT_EQ(box->mCurrentCutoff, 0.3f) << c.startCounter;
        EXPECT_EQ(box->mFrameCounter, c.endCounter);
        if (c.frames > 0) {
            EXPECT_FLOAT_EQ(box->mModulatedCutoff, c.expectedCutoff);
        }
    }
}

TEST_F(DspModuleTest, ResonanceOnlyModulationRecomputesFromTheSameCutoff)
{
    ModuleBox box(kKindLp1Pole);
    box->updateCoefficients(0.4f, 0.0f);
    auto& f = box.as<Lp1PoleFilter>();
    const FirstOrderSection before = f.mCoefficients;
    const float resonance[2] = {0.5f, 0.9f};
    attachFilterModulation(*box, kTargetFilterQ, resonance);
    std::vector<float> x(64, 0.0f);
    box->process(AudioBlock{x.data(), nullptr, 64});
    EXPECT_EQ(f.mCoefficients.b0, before.b0);
    EXPECT_EQ(f.mCoefficients.a1, before.a1);
    EXPECT_FLOAT_EQ(box->mModulatedResonance, 0.9f);
}

TEST_F(DspModuleTest, CopyParametersGlidesOrTakesCoefficients)
{
    struct Case {
        int32_t kind;
        float difference;
        bool glides;
        bool copiesResonance;
    } cases[] = {
        {kKindLp2Pole, 0.0005f, false, true}, {kKindLp2Pole, 0.002f, true, true},
        {kKindLp4Pole, 0.0005f, false, true}, {kKindLp4Pole, 0.25f, true, true},
        {kKindLp1Pole, 0.0005f, false, false}, {kKindBp2Pole, 0.1f, true, false},
        {kKindLp6Pole, 0.0009f, false, true}, {kKindPhaser, 0.3f, true, true},
    };
    for (const auto& c : cases) {
        ModuleBox group(c.kind);
        ModuleBox voice(c.kind);
        voice->updateCoefficients(0.5f, 0.1f);
        group->updateCoefficients(0.5f + c.difference, 0.8f);
        group->mExecutionOrder = 3;
        group->mBypass = 1;
        // The response curve follows the coefficient set.
        std::vector<float> groupCurve(16), voiceCurve(16);
        group->computeResponse(groupCurve.data(), 16);
        voice->copyParameters(*group);
        voice->computeResponse(voiceCurve.data(), 16);
        EXPECT_EQ(voice->mExecutionOrder, 3) << c.kind;
        EXPECT_EQ(voice->mBypass, 1);
        EXPECT_EQ(voice->mResonance, c.copiesResonance ? 0.8f : 0.1f) << c.kind;
        if (c.glides) {
            EXPECT_EQ(voice->mTargetCutoff, 0.5f + c.difference) << c.kind;
            EXPECT_EQ(voice->mCurrentCutoff, 0.5f);
            EXPECT_NE(voiceCurve, groupCurve) << c.kind;
        } else {
            EXPECT_EQ(voice->mTargetCutoff, 0.5f) << c.kind;
            EXPECT_EQ(voiceCurve, groupCurve) << c.kind;
        }
    }
}

TEST_F(DspModuleTest, CopyParametersUnderModulationJumps)
{
    ModuleBox group(kKindLp2Pole);
    ModuleBox voice(kKindLp2Pole);
    voice->updateCoefficients(0.2f, 0.0f);
    group->updateCoefficients(0.9f, 0.0f);
    const float modulation[1] = {0.0f};
    attachFilterModulation(*voice, kTargetFilterCutoff, modulation);
    voice->copyParameters(*group);
    EXPECT_EQ(voice->mCurrentCutoff, 0.9f);
    EXPECT_EQ(voice->mTargetCutoff, 0.9f);
}

// A two-pole filter moves to each modulated control frame's set over that
// frame's frames. A knob edit it takes in the middle of such a move, while
// no modulation is attached, puts the edited set in force at once: the
// frames left of the control frame, modulated again, filter as the edited
// filter does, not on towards it from the set in force before the edit.
TEST_F(DspModuleTest, AKnobEditInTheMiddleOfARampTakesTheEditedSet)
{
    for (const int32_t kind : {kKindLp2Pole, kKindHp2Pole}) {
        SCOPED_TRACE(kind);
        ModuleBox voice(kind);
        voice->updateCoefficients(0.4f, 0.2f);
        const float offsets[2] = {0.2f, -0.3f};
        attachFilterModulation(*voice, kTargetFilterCutoff, offsets);
        // Into the second control frame, a few frames after its new set.
        std::vector<float> warmUp = sig::whiteNoise(40, 3);
        voice->process(AudioBlock{warmUp.data(), nullptr, 40});
        clearFilterModulation(*voice);

        ModuleBox group(kind);
        group->updateCoefficients(0.4f, 0.7f);
        voice->copyParameters(*group);
        ModuleBox edited(*voice);
        const float held[1] = {0.0f};
        attachFilterModulation(*voice, kTargetFilterCutoff, held);
        std::vector<float> a = sig::whiteNoise(24, 5);
        std::vector<float> b = a;
        voice->process(AudioBlock{a.data(), nullptr, 24});
        edited->process(AudioBlock{b.data(), nullptr, 24});
        // The steady low-pass sums in blocks: the last bits may differ.
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-5f) << "frame " << i;
    }
}

TEST_F(DspModuleTest, CopyParametersIgnoresAnotherKind)
{
    ModuleBox a(kKindLp2Pole);
    ModuleBox b(kKindHp2Pole);
    a->updateCoefficients(0.2f, 0.0f);
    b->updateCoefficients(0.9f, 0.5f);
    b->mExecutionOrder = 4;
    a->copyParameters(*b);
    EXPECT_EQ(a->mTargetCutoff, 0.2f);
    EXPECT_EQ(a->mExecutionOrder, 0);
}

TEST_F(DspModuleTest, CopyTakenDuringAGlideContinuesIt)
{
    ModuleBox original(kKindLp6Pole);
    original->updateCoefficients(0.1f, 0.3f);
    original->mTargetCutoff = 0.9f;
    std::vector<float> a = sig::whiteNoise(200, 7);
    original->process(AudioBlock{a.data(), nullptr, 100});
    ModuleBox copy(*original);
    std::vector<float> b(a.begin() + 100, a.end());
    original->process(AudioBlock{a.data() + 100, nullptr, 100});
    copy->process(AudioBlock{b.data(), nullptr, 100});
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(a[100 + i], b[i]) << i;
    }
    EXPECT_EQ(original->mCurrentCutoff, copy->mCurrentCutoff);
}

// Both channels of a stereo block see the same coefficient sequence and
// keep separate histories: equal input gives equal output.
TEST_F(DspModuleTest, StereoBlockFiltersBothChannelsAlike)
{
    const float modulation[8] = {0.1f, -0.2f, 0.3f, 0.0f, -0.1f, 0.2f, 0.05f, 0.0f};
    for (int32_t kind : kAllModuleKinds) {
        ModuleBox box(kind);
        configure(*box, 0.5f, 0.4f);
        box->mTargetCutoff = 0.7f;
        std::vector<float> left = sig::whiteNoise(256, 11, 0.1f);
        std::vector<float> right = left;
        for (int block = 0; block < 2; ++block) {
            if (!box->mIsEqualiser) {
                attachFilterModulation(*box, kTargetFilterCutoff, block == 1 ? modulation : nullptr);
            }
            box->process(AudioBlock{left.data() + block * 128, right.data() + block * 128, 128});
        }
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(left[i], right[i]) << "kind " << kind << " frame " << i;
        }
    }
}

// A stereo block filters each channel exactly as a mono block filters it
// on a copy of the module: bit for bit the same outputs and the same state
// afterwards, in every mode of every kind.
TEST_F(DspModuleTest, StereoBlockEqualsTwoMonoModules)
{
    const float modulation[16] = {0.1f, -0.2f, 0.3f, 0.0f, -0.1f, 0.2f, 0.05f, 0.0f,
                                  0.4f, -0.3f, 0.2f, 0.1f, 0.0f,  0.3f, -0.2f, 0.1f};
    enum { kSteady, kGliding, kModulated };
    for (int mode : {kSteady, kGliding, kModulated}) {
        for (int32_t kind : kAllModuleKinds) {
            ModuleBox leftOnly(kind);
            configure(*leftOnly, 0.4f, 0.6f);
            leftOnly->mFrameCounter = 7;
            if (mode == kGliding) {
                leftOnly->mTargetCutoff = 0.9f;
                if (leftOnly->mIsEqualiser) {
                    static_cast<EqualiserFilter&>(*leftOnly).mBands[0].targetPosition = 0.9f;
                }
            }
            ModuleBox rightOnly(*leftOnly);
            ModuleBox stereo(*leftOnly);
            auto attach = [&](DspModule& m) {
                if (mode != kModulated) {
                    return;
                }
                if (m.mIsEqualiser) {
                    static_cast<EqualiserFilter&>(m).mBands[0].gainModulation = modulation;
                } else {
                    attachFilterModulation(m, kTargetFilterCutoff, modulation);
                    attachFilterModulation(m, kTargetFilterQ, modulation);
                }
                if (m.mKind == kKindVersatile) {
                    attachFilterModulation(static_cast<VersatileFilter&>(m), kTargetVfShift, modulation);
                }
            };
            for (DspModule* m : {leftOnly.get(), rightOnly.get(), stereo.get()}) {
                attach(*m);
            }
            std::vector<float> l1 = sig::whiteNoise(300, 1, 0.4f), r1 = sig::whiteNoise(300, 2, 0.4f);
            std::vector<float> l2 = l1, r2 = r1;
            for (int block = 0; block < 2; ++block) {
                leftOnly->process(AudioBlock{l1.data() + 150 * block, nullptr, 150});
                rightOnly->process(AudioBlock{r1.data() + 150 * block, nullptr, 150});
                stereo->process(AudioBlock{l2.data() + 150 * block, r2.data() + 150 * block, 150});
            }
            ASSERT_EQ(l1, l2) << "kind " << kind << " mode " << mode;
            ASSERT_EQ(r1, r2) << "kind " << kind << " mode " << mode;
            EXPECT_EQ(leftOnly->mCurrentCutoff, stereo->mCurrentCutoff) << "kind " << kind << " mode " << mode;
            EXPECT_EQ(leftOnly->mFrameCounter, stereo->mFrameCounter) << "kind " << kind << " mode " << mode;
            // The histories agree too: filter silence once more.
            std::vector<float> l3(32, 0.0f), r3(32, 0.0f), l4 = l3, r4 = r3;
            for (DspModule* m : {leftOnly.get(), rightOnly.get(), stereo.get()}) {
                attachFilterModulation(*m, kTargetFilterCutoff, nullptr);
                attachFilterModulation(*m, kTargetFilterQ, nullptr);
            }
            leftOnly->process(AudioBlock{l3.data(), nullptr, 32});
            rightOnly->process(AudioBlock{r3.data(), nullptr, 32});
            stereo->process(AudioBlock{l4.data(), r4.data(), 32});
            EXPECT_EQ(l3, l4) << "kind " << kind << " mode " << mode;
            EXPECT_EQ(r3, r4) << "kind " << kind << " mode " << mode;
        }
    }
}

TEST_F(DspModuleTest, MonoBlockLeavesTheRightChannelAlone)
{
    ModuleBox box(kKindBr4Pole);
    box->updateCoefficients(0.5f, 0.5f);
    std::vector<float> a = sig::whiteNoise(64, 2), b = sig::whiteNoise(64, 3);
    box->process(AudioBlock{a.data(), b.data(), 64});
    const auto& f = box.as<Br4PoleFilter>();
    const SectionPairHistory right = f.mHistory[1];
    box->process(AudioBlock{a.data(), nullptr, 64});
    EXPECT_EQ(f.mHistory[1].a.y1, right.a.y1);
    EXPECT_EQ(f.mHistory[1].b.y1, right.b.y1);
    EXPECT_NE(f.mHistory[0].a.y1, 0.0f);
}

TEST_F(DspModuleTest, SampleRateIsProcessWide)
{
    ModuleBox a(kKindLp2Pole, 44100.0f);
    ModuleBox b(kKindLp2Pole, 44100.0f);
    a->updateCoefficients(0.5f, 0.0f);
    const float before = a->mDisplayAngle;
    b->setSampleRate(96000.0f);
    a->updateCoefficients(0.5f, 0.0f);
    EXPECT_NEAR(a->mDisplayAngle, before * 44100.0f / 96000.0f, 1e-6);
    // A rate the filters cannot use is refused.
    b->setSampleRate(0.0f);
    EXPECT_EQ(filterSampleRate(), 96000.0f);
}

TEST_F(DspModuleTest, SetSampleRateResetsHistoriesButKeepsCoefficients)
{
    ModuleBox box(kKindLp2Pole);
    box->updateCoefficients(0.3f, 0.0f);
    std::vector<float> x = sig::whiteNoise(64, 5);
    box->process(AudioBlock{x.data(), nullptr, 64});
    auto& f = box.as<Lp2PoleFilter>();
    const SectionCoefficients before = f.mCoefficients;
    box->setSampleRate(48000.0f);
    EXPECT_EQ(f.mHistory[0].y1, 0.0f);
    EXPECT_EQ(f.mHistory[1].y1, 0.0f);
    EXPECT_EQ(f.mCoefficients.b0, before.b0);
    EXPECT_EQ(f.mCoefficients.a2, before.a2);
}

TEST_F(DspModuleTest, NonFiniteInputDoesNotPoisonTheFilterForGood)
{
    for (int32_t kind : kAllModuleKinds) {
        ModuleBox box(kind);
        configure(*box, 0.5f, 0.5f);
        std::vector<float> bad(64, 0.0f);
        bad[10] = std::numeric_limits<float>::quiet_NaN();
        bad[20] = std::numeric_limits<float>::infinity();
        box->process(AudioBlock{bad.data(), nullptr, 64});
        std::vector<float> good = sig::sine(512, 440.0, 44100.0, 0.5f);
        box->process(AudioBlock{good.data(), nullptr, 512});
        EXPECT_TRUE(sig::allFinite(good)) << "kind " << kind;
    }
}

// A control frame whose inputs are those of the set in use keeps the set;
// a set made another way makes the next frame design afresh. Each filter
// below is designed from a modulated cutoff, then set directly from the
// unmodulated one, and must then sound as a fresh filter with its settings.
TEST_F(DspModuleTest, HeldModulationSoundsAsAFreshDesign)
{
    const int32_t kinds[] = {kKindLp1Pole, kKindHp1Pole, kKindHp2Pole, kKindLp2Pole, kKindBp2Pole,
                             kKindBp4Pole, kKindBr4Pole, kKindLp4Pole, kKindHp4Pole, kKindPhaser,
                             kKindVowelA,  kKindVowelB,  kKindLp6Pole};
    constexpr int kFrames = 96;
    const float offsets[kFrames / 32] = {0.2f, 0.2f, 0.2f};
    for (int32_t kind : kinds) {
        ModuleBox held(kind);
        held->updateCoefficients(0.3f, 0.4f);
        attachFilterModulation(*held, kTargetFilterCutoff, offsets);
        std::vector<float> warmUp = sig::constant(kFrames, 0.5f);
        held->process(AudioBlock{warmUp.data(), nullptr, kFrames});
        // Designed from 0.3 + 0.2; now set from 0.3 without the control law.
        held->updateCoefficients(0.3f, 0.4f);
        held->resetState();

        ModuleBox fresh(kind);
        fresh->updateCoefficients(0.3f, 0.4f);
        attachFilterModulation(*fresh, kTargetFilterCutoff, offsets);
        std::vector<float> a = sig::constant(kFrames, 0.5f);
        std::vector<float> b = a;
        held->process(AudioBlock{a.data(), nullptr, kFrames});
        fresh->process(AudioBlock{b.data(), nullptr, kFrames});
        EXPECT_EQ(a, b) << kind;
    }
}

// A voice's modulated filter copy that takes over its group module's
// settings keeps the record of its design: when the inputs of the next
// control frame are those of the set in use it keeps the set, and otherwise
// designs afresh. Either way it sounds as a copy made to design afresh.
TEST_F(DspModuleTest, ModulatedCopyTakingItsGroupsSettingsSoundsAsAFreshDesign)
{
    const int32_t kinds[] = {kKindLp1Pole, kKindHp1Pole, kKindHp2Pole, kKindLp2Pole, kKindBp2Pole,
                             kKindBp4Pole, kKindBr4Pole, kKindLp4Pole, kKindHp4Pole, kKindPhaser,
                             kKindVowelA,  kKindVowelB,  kKindLp6Pole};
    struct Group {
        const char* name;
        float cutoff;
        float resonance;
    };
    const Group groups[] = {{"unchanged", 0.3f, 0.4f}, {"new cutoff", 0.6f, 0.4f}, {"new resonance", 0.3f, 0.7f}};
    constexpr int kFrames = 96;
    const float offsets[kFrames / 32] = {0.2f, 0.2f, 0.2f};
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        for (int32_t kind : kinds) {
            ModuleBox group(kind);
            group->updateCoefficients(g.cutoff, g.resonance);
            ModuleBox kept(kind);
            ModuleBox fresh(kind);
            for (ModuleBox* voice : {&kept, &fresh}) {
                (*voice)->updateCoefficients(0.3f, 0.4f);
                attachFilterModulation(**voice, kTargetFilterCutoff, offsets);
                std::vector<float> warmUp = sig::whiteNoise(kFrames, 3);
                (*voice)->process(AudioBlock{warmUp.data(), nullptr, kFrames});
                (*voice)->copyParameters(*group);
            }
            fresh->forgetDesign();
            std::vector<float> a = sig::whiteNoise(kFrames, 5);
            std::vector<float> b = a;
            kept->process(AudioBlock{a.data(), nullptr, kFrames});
            fresh->process(AudioBlock{b.data(), nullptr, kFrames});
            EXPECT_EQ(a, b) << kind;
        }
    }
}

// However a call is cut, a cutoff filter designs at the same control frames
// from the same inputs: one long call (the designs of many control frames
// worked out ahead of the filtering, in runs) filters bit for bit as calls
// that each reach at most one control frame. Modulation values repeat now
// and then, so some control frames keep the set in use.
TEST_F(DspModuleTest, LongCallsDesignAsControlFrameCalls)
{
    const int32_t kinds[] = {kKindLp1Pole, kKindHp1Pole, kKindHp2Pole, kKindLp2Pole, kKindBp2Pole,
                             kKindBp4Pole, kKindBr4Pole, kKindLp4Pole, kKindHp4Pole, kKindPhaser,
                             kKindVowelA,  kKindVowelB,  kKindLp6Pole};
    constexpr int kFrames = 1100; // over 32 control frames: more than one run
    constexpr int kStart = 7;
    constexpr int kEntries = kFrames / 32 + 2;
    float cutoffOffsets[kEntries];
    float resonanceOffsets[kEntries];
    for (int e = 0; e < kEntries; ++e) {
        cutoffOffsets[e] = e % 5 == 3 ? cutoffOffsets[e - 1] : 0.02f * static_cast<float>(e % 13) - 0.1f;
        resonanceOffsets[e] = e % 7 < 4 ? 0.0f : 0.05f;
    }
    enum Mode { kGliding, kCutoffOnly, kBoth };
    for (Mode mode : {kGliding, kCutoffOnly, kBoth}) {
        for (int32_t kind : kinds) {
            ModuleBox whole(kind);
            whole->updateCoefficients(0.3f, 0.4f);
            whole->mFrameCounter = kStart;
            if (mode == kGliding)
                whole->mTargetCutoff = 0.8f;
            ModuleBox pieces(*whole);
            const std::vector<float> input = sig::whiteNoise(kFrames, 5, 0.4f);
            std::vector<float> a = input, b = input;
            auto attach = [&](DspModule& m, int entry) {
                if (mode != kGliding)
                    attachFilterModulation(m, kTargetFilterCutoff, cutoffOffsets + entry);
                if (mode == kBoth)
                    attachFilterModulation(m, kTargetFilterQ, resonanceOffsets + entry);
            };
            attach(*whole, 0);
            whole->process(AudioBlock{a.data(), nullptr, kFrames});
            // The first piece ends before the first control frame; each
            // later one starts at a control frame and reads its own entry.
            int done = 0;
            int entry = 0;
            int piece = 32 - kStart;
            while (done < kFrames) {
                const int frames = std::min(piece, kFrames - done);
                attach(*pieces, done == 0 ? 0 : entry++);
                pieces->process(AudioBlock{b.data() + done, nullptr, frames});
                done += frames;
                piece = 32;
            }
            ASSERT_EQ(a, b) << "kind " << kind << " mode " << mode;
            EXPECT_EQ(whole->mCurrentCutoff, pieces->mCurrentCutoff) << "kind " << kind << " mode " << mode;
            EXPECT_EQ(whole->mDisplayAngle, pieces->mDisplayAngle) << "kind " << kind << " mode " << mode;
            // The sets left in use agree too: filter on, unmodulated and steady.
            for (DspModule* m : {whole.get(), pieces.get()}) {
                attachFilterModulation(*m, kTargetFilterCutoff, nullptr);
                attachFilterModulation(*m, kTargetFilterQ, nullptr);
                m->mTargetCutoff = m->mCurrentCutoff;
            }
            std::vector<float> c = sig::whiteNoise(64, 6, 0.4f), d = c;
            whole->process(AudioBlock{c.data(), nullptr, 64});
            pieces->process(AudioBlock{d.data(), nullptr, 64});
            EXPECT_EQ(c, d) << "kind " << kind << " mode " << mode;
        }
    }
}
