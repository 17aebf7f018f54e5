#pragma once

#include <functional>

// The GUI library's start-up and exit steps, connected to the general
// library's start of uia (Init_UIA runs them in order and stops at the first
// that fails; Exit_UIA undoes them in reverse).
namespace uia {

// Installs the steps; the application calls this before Init_UIA.
void installGuiStartSteps();

// The screen step: connects to the X server, puts the message boxes and the
// file dialogs on it and connects the link switches. False without a server.
bool initScreen();
void exitScreen();

// What the screen step has the program do while another program's chooser is
// open: windows paint and timers tick, input and closes are dropped, and a
// press that opened the chooser ends so that the chooser gets the mouse.
// Once chooserGone says the chooser's windows are gone, the first input or
// close stays queued for the program and the serving stops.
void serveWhileChooserOpen(const std::function<bool()>& chooserGone);

// The skin's styles that controls take when they are made (popup lists),
// set before any form is loaded; exitSkinStyles puts back the library's own.
void initSkinStyles();
void exitSkinStyles();

// Link switches open their address through the application's openUrl, so the
// main frame maps its own link forms first; without an application object
// they cannot open anything. Undone by disconnectLinkSwitches.
void connectLinkSwitches();
void disconnectLinkSwitches();

} // namespace uia
