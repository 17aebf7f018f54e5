/*
 * Checks that looking up a location in a path list ignores letter case, while a different name or
 * an empty list gives no match.
 */
#include "Engine/Import/ImportServices.h"

#include "support/NativePath.h"

#include <gtest/gtest.h>

TEST(ImportServices, PathListMembershipIgnoresCase)
{
    const std::vector<LocationPath> written = {nativePath("/tmp/out/Piano C4.wav"), nativePath("/tmp/out/Bass.wav")};
    EXPECT_TRUE(pathListContains(written, nativePath("/tmp/out/piano c4.WAV")));
    EXPECT_FALSE(pathListContains(written, nativePath("/tmp/out/Piano C5.wav")));
    EXPECT_FALSE(pathListContains({}, nativePath("/tmp/out/Bass.wav")));
}
