/*
 * Shows one message box for each style in a table, with a scripted answer pressing the named
 * button, and compares the returned reply code along with the icon, the button labels and the
 * caption that were shown.
 */
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "platform/UserMessages.h"

#include <gtest/gtest.h>

using platform::MessageIcon;

// The style's low nibble names the icon the box shows, the high one its
// buttons; the answer comes back as the reply code of the button pressed.
TEST(MessageBoxRequestTest, TheStyleGivesTheIconTheButtonsAndTheReply)
{
    // The last two rows have no known icon in the low nibble, 0 in one and 7 in the other, and
    // both must show none. Abort is a button without a reply of its own, so it comes back as
    // kReplyNone.
    const struct {
        int32_t style;
        MessageIcon icon;
        std::vector<std::string> buttons;
        const char* pressed;
        int32_t reply;
    } cases[] = {
        {dorvel::kIconQuestion | dorvel::kButtonsYesNoCancel, MessageIcon::Question, {"Yes", "No", "Cancel"}, "Cancel", dorvel::kReplyCancel},
        {dorvel::kIconInformation | dorvel::kButtonsOk, MessageIcon::Information, {"OK"}, "OK", dorvel::kReplyOk},
        {dorvel::kIconStop | dorvel::kButtonsOk, MessageIcon::Error, {"OK"}, "OK", dorvel::kReplyOk},
        {dorvel::kIconExclamation | dorvel::kButtonsYesNo, MessageIcon::Exclamation, {"Yes", "No"}, "No", dorvel::kReplyNo},
        {dorvel::kIconQuestion | dorvel::kButtonsOkCancel, MessageIcon::Question, {"OK", "Cancel"}, "OK", dorvel::kReplyOk},
        {dorvel::kButtonsRetryCancel, MessageIcon::None, {"Retry", "Cancel"}, "Retry", dorvel::kReplyRetry},
        {0x7 | dorvel::kButtonsAbortRetryIgnore, MessageIcon::None, {"Abort", "Retry", "Ignore"}, "Abort", dorvel::kReplyNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // Made anew for each row, so shown() holds just that row's box.
        platform::ScriptedUserMessages answers({c.pressed});
        EXPECT_EQ(dorvel::MessageBoxRequest{"Gustwhirler"}.show("Something to say", c.style), c.reply);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].icon, c.icon);
        EXPECT_EQ(answers.shown()[0].buttons, c.buttons);
        EXPECT_EQ(answers.shown()[0].caption, "Gustwhirler");
    }
}
