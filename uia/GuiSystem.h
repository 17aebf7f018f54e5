#pragma once

// The GUI library's start-up and exit steps, connected to the general
// library's start of uia (Init_UIA runs them in order and stops at the first
// that fails; Exit_UIA undoes them in reverse).
namespace uia {

// Installs the steps; the application calls this before Init_UIA.
void installGuiStartSteps();

// The screen step: connects to the X server, and puts the message boxes and
// the file dialogs on it. False without a server.
bool initScreen();
void exitScreen();

} // namespace uia
