#include "platform/Simd.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::SimdLevel;

TEST(SimdTest, ChosenLevelNeverExceedsWhatTheProcessorHas)
{
    EXPECT_LE(static_cast<int>(platform::simdLevel()), static_cast<int>(platform::detectedSimdLevel()));
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor.
    EXPECT_GE(static_cast<int>(platform::detectedSimdLevel()), static_cast<int>(SimdLevel::Sse2));
#endif
}

TEST(SimdTest, LevelsHaveTheNamesTheEnvironmentUses)
{
    EXPECT_STREQ(platform::simdLevelName(SimdLevel::Plain), "plain");
    EXPECT_STREQ(platform::simdLevelName(SimdLevel::Sse2), "sse2");
    EXPECT_STREQ(platform::simdLevelName(SimdLevel::Avx2), "avx2");
    EXPECT_STREQ(platform::simdLevelName(SimdLevel::Avx512), "avx512");
}

// The feature word comes from the same probe as the level, so the two agree.
TEST(SimdTest, FeatureWordAgreesWithTheLevel)
{
    const uint32_t features = platform::processorFeatures();
    EXPECT_EQ(platform::processorFeatures(), features);
    EXPECT_EQ(features & ~0xFu, 0u);
    if (features & platform::kFeatureSse2) {
        EXPECT_NE(features & platform::kFeatureSse, 0u);
    }
    const bool sse2 = (features & platform::kFeatureSse2) != 0;
    EXPECT_EQ(sse2, platform::detectedSimdLevel() != SimdLevel::Plain);
#if defined(__x86_64__)
    // MMX, SSE and SSE2 are part of every x86-64 processor.
    EXPECT_EQ(features & (platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2),
              platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2);
#endif
}
