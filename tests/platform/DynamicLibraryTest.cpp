/*
 * Checks that loading, symbol lookup and unloading report failure through false or null results,
 * with a real system library for the working path.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibraryTest, MissingLibraryIsReported)
{
    platform::DynamicLibrary library;
    EXPECT_FALSE(library.load("libgustwhirler-no-such-library.so"));
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(library.lastError().empty());
    EXPECT_EQ(library.symbol("anything"), nullptr);
    EXPECT_FALSE(library.load(""));
    EXPECT_FALSE(library.load(nullptr));
}

TEST(DynamicLibraryTest, LoadsASystemLibraryAndFindsItsSymbols)
{
    platform::DynamicLibrary library;
    ASSERT_TRUE(library.load("libm.so.6")) << library.lastError();
    // The lookup gives an untyped address, so the cast must match the real signature of cos;
    // calling it proves the address is right.
    auto* cosine = reinterpret_cast<double (*)(double)>(library.symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.symbol("no_such_symbol_here"), nullptr);
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.symbol("cos"), nullptr);
}

} // namespace
