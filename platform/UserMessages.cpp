/*
 * Sends user messages to one process-wide handler and debug text to one process-wide sink, with
 * standard error as the fallback of both. A message's handler is copied under the mutex and called
 * unlocked, and its answer is then checked against the message's buttons. The scripted class uses
 * the same route: it swaps itself in when built and puts back the handler it found when destroyed,
 * so nested scripts have to end in the reverse order of their making.
 */
#include "platform/UserMessages.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex handlerMutex;
UserMessageHandler currentHandler;
std::atomic<DebugOutputSink> debugSink{nullptr};

int writeToStandardError(const UserMessage& message)
{
    std::string line = message.caption.empty() ? message.text : message.caption + ": " + message.text;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return -1;
}

} // namespace

UserMessageHandler setUserMessageHandler(UserMessageHandler handler)
{
    std::lock_guard lock(handlerMutex);
    return std::exchange(currentHandler, std::move(handler));
}

int showUserMessage(const UserMessage& message)
{
    UserMessageHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = currentHandler;
    }
    // Called outside the lock: a handler may itself show a message.
    const int answer = handler ? handler(message) : writeToStandardError(message);
    // With two buttons, 0 and 1 pass through, while 2 or -5 becomes -1: a caller may index buttons
    // with any answer that is not negative.
    return answer >= 0 && answer < static_cast<int>(message.buttons.size()) ? answer : -1;
}

ScriptedUserMessages::ScriptedUserMessages(std::vector<std::string> answers) : mAnswers(std::move(answers))
{
    mPrevious = setUserMessageHandler([this](const UserMessage& message) { return answer(message); });
}

ScriptedUserMessages::~ScriptedUserMessages()
{
    setUserMessageHandler(std::move(mPrevious));
}

int ScriptedUserMessages::answer(const UserMessage& message)
{
    mShown.push_back(message);
    if (mNext >= mAnswers.size())
        return -1;
    std::string label = mAnswers[mNext++];
    for (const auto& [mark, state] : {std::pair<const char*, bool>{"[x] ", true}, {"[ ] ", false}}) {
        // Matches at the very start only: "[x] Save" sets checked and goes on as "Save"; a bare
        // "[x] " goes on empty and presses the default button.
        if (label.rfind(mark, 0) == 0) {
            label.erase(0, 4);
            if (!message.checkBoxLabel.empty())
                message.checked = state;
        }
    }
    if (label.empty())
        return message.defaultButton;
    for (size_t i = 0; i < message.buttons.size(); ++i)
        if (message.buttons[i] == label)
            return static_cast<int>(i);
    return -1;
}

DebugOutputSink setDebugOutputSink(DebugOutputSink sink)
{
    return debugSink.exchange(sink);
}

void writeDebugOutput(const char* text)
{
    if (!text)
        return;
    if (DebugOutputSink sink = debugSink.load())
        sink(text);
    else
        std::fputs(text, stderr);
}

} // namespace platform
