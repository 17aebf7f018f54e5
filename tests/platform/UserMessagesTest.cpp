#include "platform/UserMessages.h"

#include <gtest/gtest.h>

namespace {

platform::UserMessage question()
{
    return {"Caption", "Save?", {"Yes", "No", "Cancel"}, 1};
}

TEST(UserMessagesTest, WithoutAHandlerMessagesGoToStandardErrorUnanswered)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::showUserMessage(question()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Save?\n");
}

TEST(UserMessagesTest, ScriptedAnswersByLabel)
{
    platform::ScriptedUserMessages script({"Cancel", "", "Yes", "Later"});
    EXPECT_EQ(platform::showUserMessage(question()), 2);
    EXPECT_EQ(platform::showUserMessage(question()), 1); // "" presses the default button
    EXPECT_EQ(platform::showUserMessage(question()), 0);
    EXPECT_EQ(platform::showUserMessage(question()), -1); // not offered
    EXPECT_EQ(platform::showUserMessage(question()), -1); // script exhausted
    ASSERT_EQ(script.shown().size(), 5u);
    EXPECT_EQ(script.shown()[0].caption, "Caption");
    EXPECT_EQ(script.shown()[0].text, "Save?");
}

TEST(UserMessagesTest, ScriptsNestAndRestoreTheHandlerBefore)
{
    platform::ScriptedUserMessages outer({"No", "No"});
    {
        platform::ScriptedUserMessages inner({"Yes"});
        EXPECT_EQ(platform::showUserMessage(question()), 0);
    }
    EXPECT_EQ(platform::showUserMessage(question()), 1);
    EXPECT_EQ(outer.shown().size(), 1u);
}

TEST(UserMessagesTest, AnswersOutsideTheButtonsAreNoAnswer)
{
    platform::ScriptedUserMessages restore;
    for (int bad : {3, 100, -5}) {
        platform::setUserMessageHandler([bad](const platform::UserMessage&) { return bad; });
        EXPECT_EQ(platform::showUserMessage(question()), -1);
    }
}

std::string sunk;
void sink(const char* text)
{
    sunk += text;
}

TEST(UserMessagesTest, DebugOutputSink)
{
    const auto previous = platform::setDebugOutputSink(sink);
    platform::writeDebugOutput("abc");
    platform::writeDebugOutput(nullptr);
    platform::writeDebugOutput("def\n");
    EXPECT_EQ(sunk, "abcdef\n");
    EXPECT_EQ(platform::setDebugOutputSink(previous), sink);
    testing::internal::CaptureStderr();
    platform::writeDebugOutput("plain");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain");
}

} // namespace
