/*
 * Shows a message box built from a style word, whose low nibble picks the icon and high nibble a
 * row of kButtonSets, and turns the index of the pressed button into that row's reply code.
 */
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "DorvelUI/Shell/StandaloneApplication.h"

#include "platform/UserMessages.h"

#include <array>

namespace dorvel {

namespace {

// Label i belongs to reply i. A row with fewer than three buttons leaves its null labels at the
// end, so skipping them in show() keeps both indices aligned.
struct ButtonSet {
    int32_t style;
    std::array<const char*, 3> labels;
    std::array<int32_t, 3> replies;
};

constexpr ButtonSet kButtonSets[] = {
    {kButtonsOk, {"OK"}, {kReplyOk}},
    {kButtonsOkCancel, {"OK", "Cancel"}, {kReplyOk, kReplyCancel}},
    {kButtonsYesNo, {"Yes", "No"}, {kReplyYes, kReplyNo}},
    {kButtonsYesNoCancel, {"Yes", "No", "Cancel"}, {kReplyYes, kReplyNo, kReplyCancel}},
    {kButtonsRetryCancel, {"Retry", "Cancel"}, {kReplyRetry, kReplyCancel}},
    {kButtonsAbortRetryIgnore, {"Abort", "Retry", "Ignore"}, {kReplyNone, kReplyRetry, kReplyIgnore}},
};

// The icon a style's low nibble names; any other value shows none.
platform::MessageIcon iconOf(int32_t style)
{
    switch (style & 0xf) {
    case kIconStop: return platform::MessageIcon::Error;
    case kIconExclamation: return platform::MessageIcon::Exclamation;
    case kIconQuestion: return platform::MessageIcon::Question;
    case kIconInformation: return platform::MessageIcon::Information;
    default: return platform::MessageIcon::None;
    }
}

} // namespace

int32_t MessageBoxRequest::show(const std::string& text, int32_t style) const
{
    // A style whose high nibble matches no row, such as 0, gets the lone OK button.
    const ButtonSet* set = &kButtonSets[0];
    for (const ButtonSet& candidate : kButtonSets)
        if (candidate.style == (style & 0xf0))
            set = &candidate;
    platform::UserMessage message;
    message.caption = caption.empty() ? appCaption() : caption;
    message.text = text;
    message.icon = iconOf(style);
    for (const char* label : set->labels)
        if (label)
            message.buttons.emplace_back(label);
    const int answer = platform::showUserMessage(message);
    if (answer < 0 || answer >= int(message.buttons.size()))
        return kReplyNone;
    // Style 0x34 takes the Yes/No row and the question icon; answer 1 then gives kReplyNo.
    return set->replies[size_t(answer)];
}

} // namespace dorvel
