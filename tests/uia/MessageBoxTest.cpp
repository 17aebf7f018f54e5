#include "vgl/Chrome.h"
#include "vgl/MessageBox.h"

#include <gtest/gtest.h>

using namespace vgl;

TEST(MessageBoxText, LinesBreakAtSpacesWithinTheWidth)
{
    const int32_t width = Chrome::get().textWidth("Save the changes");
    const auto lines = wrapMessageText("Save the changes to \"Strings\"?\nThey are lost otherwise.", width);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Save the changes");
    for (const std::string& line : lines)
        EXPECT_LE(Chrome::get().textWidth(line), width) << line;
    EXPECT_EQ(lines.back(), "otherwise.");
}

TEST(MessageBoxText, HugeAndEmptyTextsStayBounded)
{
    EXPECT_EQ(wrapMessageText("", 100), (std::vector<std::string>{""}));
    EXPECT_EQ(wrapMessageText("\n", 100), (std::vector<std::string>{"", ""}));
    // One word far wider than the box is cut into pieces; the box keeps its
    // line limit however long the text.
    const auto lines = wrapMessageText(std::string(200000, 'x'), 200);
    EXPECT_EQ(lines.size(), size_t(kMaxMessageLines));
    for (const std::string& line : lines)
        EXPECT_FALSE(line.empty());
    EXPECT_EQ(wrapMessageText(std::string(100000, '\n'), 200).size(), size_t(kMaxMessageLines));
    // A width below one character still makes progress.
    EXPECT_EQ(wrapMessageText("abc", 0), (std::vector<std::string>{"a", "b", "c"}));
}
