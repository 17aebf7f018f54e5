#pragma once

#include <string>

// Xlib's own header defines macros that clash with the tests' names.
struct _XDisplay;

// The maximise of a window manager, one step at a time as the test says:
// through a connection of its own it tells the root window that a manager
// with a maximised state runs, takes the windows' requests to change that
// state, and writes a window's state or places it only when the test asks.
// So a test can have a manager's state arrive late, as a busy one's does.
// Windows map and place themselves as without a manager. What it put on
// the root window goes with it.
class ScriptedStateManager {
public:
    using WindowId = unsigned long;

    explicit ScriptedStateManager(const std::string& display);
    ~ScriptedStateManager();
    ScriptedStateManager(const ScriptedStateManager&) = delete;
    ScriptedStateManager& operator=(const ScriptedStateManager&) = delete;

    bool connected() const { return mDisplay != nullptr; }

    // The next request of a window to add (on) or remove its maximised
    // state, within timeoutMs; false when none came.
    bool waitForMaximizeRequest(int timeoutMs, WindowId& window, bool& on);
    // The window's state as the manager writes it: maximised or plain.
    void writeState(WindowId window, bool maximized);
    // The window's frame placed, as the manager places what it maximises.
    void place(WindowId window, int x, int y, int width, int height);

private:
    _XDisplay* mDisplay = nullptr;
    WindowId mCheckWindow = 0;
};
