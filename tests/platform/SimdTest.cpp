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
}
