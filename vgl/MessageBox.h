#pragma once

#include "platform/UserMessages.h"

#include <cstdint>
#include <string>
#include <vector>

// The message box on screen: a small modal window of our own with the text
// and a row of buttons, drawn in the skin's look.
namespace vgl {

// Shows the message and answers the index of the pressed button; Enter
// presses the default button; Esc and the close box answer the last button
// when the message offers more than one ("Cancel", "No"), else the only one.
// -1 when no display is open.
int32_t runMessageBox(const platform::UserMessage& message);

// The message's lines as the box shows them: broken at the width (at spaces
// where it can), at most 40 lines.
constexpr int32_t kMaxMessageLines = 40;
std::vector<std::string> wrapMessageText(const std::string& text, int32_t width);

// Routes the program's messages to runMessageBox while a display is open;
// answers whether one is.
bool installMessageBoxes();

} // namespace vgl
