/*
 * Shows message boxes, ends the process on a fatal error and formats debug text, handing the
 * output to the platform layer. A box copies the shared caption under its mutex, takes its buttons
 * from a table and turns the pressed index back into an answer. A fatal error goes through the
 * same box code, with two atomics deciding which thread may report.
 */
#include "gp/Messages.h"

#include "platform/UserMessages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

std::mutex captionMutex;
char caption[kMaxMessageCaptionLength + 1] = "";

// Lets only one fatal error be reported.
std::atomic<int> fatalErrorGuard{1};
std::atomic<std::thread::id> fatalErrorReporter{};

struct ButtonSet {
    int count;
    MessageAnswer answers[3];
    const char* labels[3];
    MessageAnswer uncommitted; // the answer when nobody can answer
};

// Indexed by the MessageButtons value, so the rows must keep the enum's order. Slots past count
// are zero, which reads as kAnswerOk with a null label, so a loop over a row must stop at count.
const ButtonSet kButtonSets[] = {
    {1, {kAnswerOk}, {"OK"}, kAnswerOk},
    {2, {kAnswerOk, kAnswerCancel}, {"OK", "Cancel"}, kAnswerCancel},
    {2, {kAnswerYes, kAnswerNo}, {"Yes", "No"}, kAnswerNo},
    {3, {kAnswerYes, kAnswerNo, kAnswerCancel}, {"Yes", "No", "Cancel"}, kAnswerCancel},
    {2, {kAnswerRetry, kAnswerCancel}, {"Retry", "Cancel"}, kAnswerCancel},
    {3, {kAnswerAbort, kAnswerRetry, kAnswerIgnore}, {"Abort", "Retry", "Ignore"}, kAnswerAbort},
};

} // namespace

int setMessageCaption(const char* text)
{
    std::lock_guard lock(captionMutex);
    std::snprintf(caption, sizeof caption, "%s", text ? text : "Quellwerk");
    return 1;
}

std::string messageCaption()
{
    std::lock_guard lock(captionMutex);
    return caption;
}

MessageAnswer showMessageBox(const char* text, MessageButtons buttons, MessageAnswer defaultAnswer,
                             platform::MessageIcon icon)
{
    const int setIndex = buttons >= 0 && buttons < static_cast<int>(std::size(kButtonSets)) ? buttons : kButtonsOk;
    const ButtonSet& set = kButtonSets[setIndex];

    platform::UserMessage message;
    message.caption = messageCaption();
    message.text = text ? text : "";
    message.icon = icon;
    for (int i = 0; i < set.count; ++i) {
        message.buttons.emplace_back(set.labels[i]);
        // The first button is the default unless the caller names another on the box.
        if (i > 0 && set.answers[i] == defaultAnswer)
            message.defaultButton = i;
    }
    // The caption was copied above, so captionMutex is not held during this call.
    const int pressed = platform::showUserMessage(message);
    // An index outside the row means no answer: -1 on a Yes/No box gives kAnswerNo.
    return pressed >= 0 && pressed < set.count ? set.answers[pressed] : set.uncommitted;
}

void fatalError(const char* file, int line)
{
    // The guard starts at 1: the first caller takes it to 0 and goes on, a later one reaches -1,
    // puts it back and does not report.
    if (fatalErrorGuard.fetch_sub(1) - 1 < 0) {
        fatalErrorGuard.fetch_add(1);
        if (fatalErrorReporter.load() == std::this_thread::get_id())
            std::_Exit(1); // raised while reporting: the report cannot finish
        for (;;)
            pause(); // the first report ends the process
    }
    // Until this store the reporter is the default id, which no running thread has, so a second
    // thread arriving early waits instead of exiting.
    fatalErrorReporter.store(std::this_thread::get_id());

    char text[kMaxFatalErrorTextLength + 1];
    std::snprintf(text, sizeof text, "Error %s:%d", file ? file : "", line);
    showMessageBox(text, kButtonsOk, kAnswerNoPreference);

    // _Exit does not flush stdio buffers, so this must come first.
    std::fflush(nullptr);
    // Static destructors are not run: other threads may still be using what
    // they would tear down.
    std::_Exit(1);
}

void debugTrace(const char* format, ...)
{
    if (!format)
        return;
    char text[kMaxDebugTraceLength + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform::writeDebugOutput(text);
}
