#pragma once

#include "platform/UserMessages.h"

#include <cstdint>
#include <string>

// The libraries' own reporting tools: the message box with its caption, the
// fatal-error handler and the debug trace.

// The button set of a message box. Any other number gives OK.
enum MessageButtons : int32_t {
    kButtonsOk = 0,
    kButtonsOkCancel = 1,
    kButtonsYesNo = 2,
    kButtonsYesNoCancel = 3,
    kButtonsRetryCancel = 4,
    kButtonsAbortRetryIgnore = 5,
};

// The answer of a message box, and as a default-button argument the button
// to preselect (kAnswerNoPreference, or an answer not on the box, keeps the
// first button).
enum MessageAnswer : int32_t {
    kAnswerOk = 0,
    kAnswerCancel = 1,
    kAnswerYes = 2,
    kAnswerNo = 3,
    kAnswerAbort = 4,
    kAnswerRetry = 5,
    kAnswerIgnore = 6,
    kAnswerNoPreference = 7,
};

constexpr int kMaxMessageCaptionLength = 255;
constexpr int kMaxFatalErrorTextLength = 99;
constexpr int kMaxDebugTraceLength = 511;

// Sets the caption of every library message box: at most 255 characters of
// text; null gives the maker's name "Quellwerk". Returns 1.
int setMessageCaption(const char* text);
std::string messageCaption();

// Shows a message box (platform/UserMessages.h) and returns the answer of the
// button pressed. When nobody can answer it, the answer is the one that
// commits to nothing: OK for an OK box, No for Yes/No, Abort for
// Abort/Retry/Ignore, and Cancel otherwise.
MessageAnswer showMessageBox(const char* text, MessageButtons buttons = kButtonsOk,
                             MessageAnswer defaultAnswer = kAnswerNoPreference,
                             platform::MessageIcon icon = platform::MessageIcon::None);

// Reports "Error <file>:<line>" in a message box and ends the process with
// exit code 1. Only the first caller reports: another thread that fails
// meanwhile waits for the end, and a fatal error raised while the report is
// being shown ends the process at once.
[[noreturn]] void fatalError(const char* file, int line);

// printf-style text, cut to 511 characters, to the debug output. No line end
// is added. Any thread.
void debugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
