/*
 * Checks that a modulation buffer attached to a filter or an insert effect lands on the right
 * input, and that a target the module does not have is refused. The attach functions report
 * acceptance as a bool, and the attached functions return the stored pointer. Buffers are compared
 * by address, so their contents can be all zeros. Clearing must drop the pointers and turn
 * isModulated() off again. Filters come out of a ModuleBox made from a kind, while inserts are
 * built directly.
 */
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/ModulationSettings.h"

#include "ModuleBox.h"

#include <gtest/gtest.h>

TEST(EffectModulation, FilterTargetsReachTheirInputs)
{
    const float buffer[16] = {};
    // An equaliser band takes three consecutive targets from kTargetEqFreq1 on. One band therefore
    // accepts offset 2 and refuses offset 3, while offset 8 = 3 * 2 + 2 is the third target of the
    // third band.
    struct Case {
        int32_t kind;
        int32_t target;
        bool accepted;
    } cases[] = {
        {kKindLp2Pole, kTargetFilterCutoff, true},   {kKindLp2Pole, kTargetFilterQ, true},
        {kKindLp2Pole, kTargetVfShift, false},       {kKindLp2Pole, kTargetEqFreq1, false},
        {kKindVersatile, kTargetVfShift, true},      {kKindVersatile, kTargetVfType, true},
        {kKindVersatile, kTargetVfBypass, true},     {kKindVersatile, kTargetFilterQ, true},
        {kKindEq1Band, kTargetEqFreq1, true},        {kKindEq1Band, kTargetEqFreq1 + 2, true},
        {kKindEq1Band, kTargetEqFreq1 + 3, false},   {kKindEq3Band, kTargetEqFreq1 + 8, true},
        {kKindEq3Band, kTargetFilterCutoff, false},  {kKindPhaser, kTargetVolume, false},
    };
    for (const auto& c : cases) {
        ModuleBox box(c.kind);
        EXPECT_EQ(attachFilterModulation(*box, c.target, buffer), c.accepted) << c.kind << " " << c.target;
    }
    ModuleBox eq(kKindEq3Band);
    // Offset 4 = 3 * 1 + 1 selects the second target of band index 1, its bandwidth. The ASSERT
    // ends the test if the attach is refused, before the pointer is read back.
    ASSERT_TRUE(attachFilterModulation(*eq, kTargetEqFreq1 + 4, buffer));
    EXPECT_EQ(eq.as<EqualiserFilter>().mBands[1].bandWidthModulation, buffer);
    EXPECT_EQ(attachedFilterModulation(*eq, kTargetEqFreq1 + 4), buffer);
    EXPECT_TRUE(eq->isModulated());
    clearFilterModulation(*eq);
    EXPECT_EQ(eq.as<EqualiserFilter>().mBands[1].bandWidthModulation, nullptr);
    EXPECT_FALSE(eq->isModulated());

    ModuleBox vf(kKindVersatile);
    attachFilterModulation(*vf, kTargetVfBypass, buffer);
    EXPECT_TRUE(vf->isModulated());
    // A second attach must leave the first in place, so the bypass buffer is still found
    // afterwards, while the shift input, which was given nothing, reads back as null.
    attachFilterModulation(*vf, kTargetFilterCutoff, buffer);
    EXPECT_EQ(attachedFilterModulation(*vf, kTargetVfBypass), buffer);
    EXPECT_EQ(attachedFilterModulation(*vf, kTargetVfShift), nullptr);
    clearFilterModulation(*vf);
    EXPECT_EQ(attachedFilterModulation(*vf, kTargetVfBypass), nullptr);
    EXPECT_EQ(attachedFilterModulation(*vf, kTargetFilterCutoff), nullptr);
    EXPECT_FALSE(vf->isModulated());

    ModuleBox lowPass(kKindLp2Pole);
    attachFilterModulation(*lowPass, kTargetFilterCutoff, buffer);
    attachFilterModulation(*lowPass, kTargetFilterQ, buffer);
    clearFilterModulation(*lowPass);
    EXPECT_EQ(attachedFilterModulation(*lowPass, kTargetFilterCutoff), nullptr);
    EXPECT_EQ(attachedFilterModulation(*lowPass, kTargetFilterQ), nullptr);
    EXPECT_FALSE(lowPass->isModulated());
}

TEST(EffectModulation, InsertTargetsReachTheirInputs)
{
    const float buffer[16] = {};
    DistortionEffect distortion;
    LofiEffect lofi;
    ShaperEffect shaper;
    StereoEffect stereo;
    EXPECT_TRUE(attachInsertModulation(distortion, kTargetDistortionIntensity, buffer));
    // A refused target must not count as modulation of its own; the intensity buffer attached
    // above is what keeps this effect modulated for the loop below.
    EXPECT_FALSE(attachInsertModulation(distortion, kTargetShaper, buffer));
    EXPECT_TRUE(attachInsertModulation(lofi, kTargetBitdepth, buffer));
    EXPECT_TRUE(attachInsertModulation(lofi, kTargetNoiselevel, buffer));
    EXPECT_EQ(attachedInsertModulation(lofi, kTargetDownsample), nullptr);
    EXPECT_EQ(attachedInsertModulation(lofi, kTargetNoiselevel), buffer);
    EXPECT_TRUE(attachInsertModulation(shaper, kTargetShaper, buffer));
    EXPECT_FALSE(attachInsertModulation(shaper, kTargetStereoSpreadIntensity, buffer));
    EXPECT_TRUE(attachInsertModulation(stereo, kTargetStereoSpreadIntensity, buffer));
    // Going through base pointers shows that clearInsertModulation finds the inputs of the
    // concrete effect from an InsertEffect reference alone.
    for (InsertEffect* e : {static_cast<InsertEffect*>(&distortion), static_cast<InsertEffect*>(&lofi),
                            static_cast<InsertEffect*>(&shaper), static_cast<InsertEffect*>(&stereo)}) {
        EXPECT_TRUE(e->isModulated()) << e->mKind;
        clearInsertModulation(*e);
        EXPECT_FALSE(e->isModulated()) << e->mKind;
    }
}
