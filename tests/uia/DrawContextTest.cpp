/*
 * Checks how the text comparisons treat case, and which states a drawing context passes through
 * between begin and end.
 */
#include "vgl/DrawContext.h"
#include "vgl/Picture.h"

#include <gtest/gtest.h>

using namespace vgl;

TEST(TextComparison, CaseBlindAndByteWise)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;       // without double bytes
        int doubleSign; // byte-wise
    };
    // In the last row, ignoring case puts z after a, giving 1, while byte-wise 'Z' (90) comes
    // before 'a' (97), giving -1.
    const Case cases[] = {
        {"Kick.wav", "KICK.WAV", 0, 1}, {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1},
        {"abc", "ab", 1, 1},            {"", "", 0, 0},         {"Z", "a", 1, -1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compareTextNoCase(c.a, c.b)), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(sign(compareMbcs(c.a, c.b, false)), c.sign);
        // Compared without sign(), so the byte-wise result must be exactly -1, 0 or 1.
        EXPECT_EQ(compareMbcs(c.a, c.b, true), c.doubleSign) << c.a << " " << c.b;
    }
}

TEST(DrawContextTest, CopyOutsideAPaintOrWithoutAServerDoesNothing)
{
    Picture picture;
    ASSERT_TRUE(picture.resize(4, 4, true));
    DrawContext context;
    context.copyPicture(picture); // not drawing: nothing happens
    // With false as the last argument the context is drawing but not painting, and end() returns
    // the 12345 given here.
    context.begin(12345, Rect{0, 0, 4, 4}, false);
    EXPECT_TRUE(context.isDrawing());
    EXPECT_FALSE(context.isPainting());
    context.copyPicture(picture);
    EXPECT_EQ(context.end(), 12345u);
    EXPECT_FALSE(context.isDrawing());
}
