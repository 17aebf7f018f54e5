#pragma once

#include <functional>
#include <string>
#include <vector>

// Our stand-in for the system's message boxes and debugger output. Until the
// GUI installs its on-screen box, a message goes to standard error and
// nobody can answer it; tests script the answers.
namespace platform {

// The picture beside a message's text.
enum class MessageIcon { None, Information, Question, Exclamation, Error };

struct UserMessage {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::vector<std::string> buttons; // labels, left to right
    int defaultButton = 0;            // index into buttons
    // A check box under the text when its label is not empty. checked is
    // its state when the message opens; the handler leaves in it the state
    // the user left the box in.
    std::string checkBoxLabel;
    mutable bool checked = false;
};

// Shows the message and answers the index of the button pressed, or -1 when
// the message could not be shown or answered.
using UserMessageHandler = std::function<int(const UserMessage&)>;

// Installs the handler every message goes to; an empty one restores the
// default (standard error, no answer). Returns the handler it replaces.
UserMessageHandler setUserMessageHandler(UserMessageHandler handler);
int showUserMessage(const UserMessage& message);

// Answers messages from a script of button labels ("" presses the default
// button; a label the message does not offer, or an exhausted script, leaves
// it unanswered) and keeps every message shown. A label that starts with
// "[x] " or "[ ] " first ticks or clears the message's check box. Installs
// itself for its lifetime.
class ScriptedUserMessages {
public:
    explicit ScriptedUserMessages(std::vector<std::string> answers = {});
    ~ScriptedUserMessages();
    ScriptedUserMessages(const ScriptedUserMessages&) = delete;
    ScriptedUserMessages& operator=(const ScriptedUserMessages&) = delete;

    const std::vector<UserMessage>& shown() const { return mShown; }

private:
    int answer(const UserMessage& message);

    std::vector<std::string> mAnswers;
    size_t mNext = 0;
    std::vector<UserMessage> mShown;
    UserMessageHandler mPrevious;
};

// Debug output: text as given (no line end added). Standard error unless a
// sink is set; any thread may write.
using DebugOutputSink = void (*)(const char* text);
// Sets the sink (null restores standard error); returns the one it replaces.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);
void writeDebugOutput(const char* text);

} // namespace platform
