/*
 * Checks how user messages reach a handler and come back as a button index, or -1 for no answer,
 * and how debug output reaches a sink. The handler and the sink are state shared by the whole
 * process, so each test that replaces one puts the former back before it ends. The first test
 * depends on this, as it expects no handler.
 */
#include "platform/UserMessages.h"

#include <gtest/gtest.h>

namespace {

// Answers are indexes into buttons: Yes is 0, No is 1 and Cancel is 2. The default is No, not the
// first button, so a default press cannot be mistaken for index 0.
platform::UserMessage question()
{
    platform::UserMessage message;
    message.caption = "Caption";
    message.text = "Save?";
    message.buttons = {"Yes", "No", "Cancel"};
    message.defaultButton = 1;
    return message;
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

TEST(UserMessagesTest, ScriptedAnswersTickOrClearTheCheckBox)
{
    platform::UserMessage message = question();
    message.checkBoxLabel = "don't ask again";
    // A leading "[x] " ticks the box and "[ ] " clears it; the rest is the label. "[ ] " leaves an
    // empty label, so it clears the box and presses the default button, 1.
    platform::ScriptedUserMessages script({"[x] No", "Yes", "[ ] ", "[x] Yes"});
    EXPECT_EQ(platform::showUserMessage(message), 1);
    EXPECT_TRUE(message.checked);
    EXPECT_EQ(platform::showUserMessage(message), 0);
    EXPECT_TRUE(message.checked) << "a plain label leaves the box";
    EXPECT_EQ(platform::showUserMessage(message), 1);
    EXPECT_FALSE(message.checked);
    // A message without a check box only has its button pressed.
    const platform::UserMessage plain = question();
    EXPECT_EQ(platform::showUserMessage(plain), 0);
    EXPECT_FALSE(plain.checked);
    ASSERT_EQ(script.shown().size(), 4u);
    EXPECT_EQ(script.shown()[0].checkBoxLabel, "don't ask again");
    EXPECT_FALSE(script.shown()[0].checked) << "the record keeps the state the message opened with";
}

TEST(UserMessagesTest, ScriptsNestAndRestoreTheHandlerBefore)
{
    platform::ScriptedUserMessages outer({"No", "No"});
    {
        platform::ScriptedUserMessages inner({"Yes"});
        EXPECT_EQ(platform::showUserMessage(question()), 0);
    }
    EXPECT_EQ(platform::showUserMessage(question()), 1);
    // The message answered by the inner script is not recorded here, nor did it use up one of the
    // outer answers.
    EXPECT_EQ(outer.shown().size(), 1u);
}

TEST(UserMessagesTest, AnswersOutsideTheButtonsAreNoAnswer)
{
    // Holds no answers; it is here for its destructor, which puts back the earlier handler after
    // the loop has installed its own.
    platform::ScriptedUserMessages restore;
    // With three buttons the last valid index is 2, so 3 is the first one past the end.
    for (int bad : {3, 100, -5}) {
        platform::setUserMessageHandler([bad](const platform::UserMessage&) { return bad; });
        EXPECT_EQ(platform::showUserMessage(question()), -1);
    }
}

// At namespace scope because sink is a plain function and can capture nothing.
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
    // Setting a sink returns the one it replaces, so this both checks that and restores the
    // earlier one, after which the text goes to standard error with no line end added.
    EXPECT_EQ(platform::setDebugOutputSink(previous), sink);
    testing::internal::CaptureStderr();
    platform::writeDebugOutput("plain");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain");
}

} // namespace
