#pragma once

#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <string>

// A private window manager (openbox) on one X display for one test: its
// HOME, configuration and cache in a folder of its own, its output in a log
// there, stopped when the object goes (and killed with the test program
// should that die first). Window tests that depend on what a window manager
// does with hints (stacking, focus, position, decorations) start one on
// their own Xvfb.
class WindowManager {
public:
    static constexpr int kStartTimeoutMs = 10000;

    // Starts openbox on display (":<n>") and waits until it manages windows.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return mRunning; }
    // Why it is not running; empty when it is.
    const std::string& error() const { return mError; }
    // What the window manager wrote to its output.
    std::string log() const { return mProcess.log(); }

    // Whether openbox is installed at all.
    static bool available();

private:
    TempDir mFolder;
    ServerProcess mProcess;
    bool mRunning = false;
    std::string mError;
};
