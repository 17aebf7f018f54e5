// The insert settings records' own test of whether two of them would make
// their effect sound different.

#include "Engine/Model/EffectSettings.h"

#include <gtest/gtest.h>

TEST(EffectSettings, RecordsDifferByTheirSoundingFields)
{
    CompressorSettings a, b;
    EXPECT_FALSE(differs(a, b));
    // Bypass alone does not count as a difference in sound here.
    b.bypass = 1;
    EXPECT_FALSE(differs(a, b));
    // The output level is compared exactly, so even 1e-7 counts. The threshold below has a
    // tolerance instead: 5e-7 passes as equal and 2e-6 does not.
    b.outLevel = a.outLevel + 1e-7f;
    EXPECT_TRUE(differs(a, b));
    b = a;
    b.threshold = a.threshold + 5e-7f;
    EXPECT_FALSE(differs(a, b));
    b.threshold = a.threshold + 2e-6f;
    EXPECT_TRUE(differs(a, b));
    b = a;
    b.model = 1;
    EXPECT_TRUE(differs(a, b));

    InverterSettings i1, i2;
    // For the inverter, the place in the chain and the output level are ignored, while the shaper
    // further down does differ by its place.
    i2.executionOrder = 4;
    i2.outLevel = 0.1f;
    EXPECT_FALSE(differs(i1, i2));
    i2.panorama = 1;
    EXPECT_TRUE(differs(i1, i2));

    LofiSettings l1, l2;
    l2.bypass = 1;
    EXPECT_FALSE(differs(l1, l2));
    l2.noiseColor = 0.5f;
    EXPECT_TRUE(differs(l1, l2));

    DistortionSettings d1, d2;
    d2.type = 1;
    EXPECT_TRUE(differs(d1, d2));
    ShaperSettings s1, s2;
    s2.executionOrder = 2;
    EXPECT_TRUE(differs(s1, s2));
    StereoSettings t1, t2;
    t2.spread = 0.25f;
    EXPECT_TRUE(differs(t1, t2));
}
