#pragma once

#include <cstdint>
#include <string>

namespace dorvel {

// Icons (low nibble) and buttons (high nibble) of a message box's style.
enum MessageStyle : int32_t {
    kIconStop = 0x2,
    kIconExclamation = 0x3,
    kIconQuestion = 0x4,
    kIconInformation = 0x5,
    kButtonsOk = 0x10,
    kButtonsOkCancel = 0x20,
    kButtonsYesNo = 0x30,
    kButtonsYesNoCancel = 0x40,
    kButtonsRetryCancel = 0x50,
    kButtonsAbortRetryIgnore = 0x60,
};

// What the user pressed; 0 for anything else (Abort, or no box shown).
enum MessageReply : int32_t {
    kReplyNone = 0,
    kReplyOk = 1,
    kReplyCancel = 2,
    kReplyYes = 3,
    kReplyNo = 4,
    kReplyRetry = 5,
    kReplyIgnore = 6,
};

// How the program tells the user something or asks a question.
struct MessageBoxRequest {
    std::string caption; // empty: the application's caption

    int32_t show(const std::string& text, int32_t style) const;
};

} // namespace dorvel
