#pragma once

#include <string>

// Xlib's own header defines macros that clash with the tests' names.
struct _XDisplay;

// A top-level window of another program (a file chooser's), made through a
// connection of its own and named as that program's by its process id
// (_NET_WM_PID), shown and hidden as the test says.
class OtherProgramWindow {
public:
    using WindowId = unsigned long;

    OtherProgramWindow(const std::string& display, long pid);
    ~OtherProgramWindow();
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

    // 0 when it could not be made.
    WindowId id() const { return mWindow; }
    // Maps or unmaps it; the server has done so when this returns.
    void show(bool shown);

private:
    _XDisplay* mDisplay = nullptr;
    WindowId mWindow = 0;
};
