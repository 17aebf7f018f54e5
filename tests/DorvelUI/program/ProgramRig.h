#pragma once

#include "audio/JackTestRig.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

#include <cstdint>
#include <string>
#include <vector>

// Xlib's own header defines macros that clash with the tests' names.
struct _XDisplay;
using XWindow = unsigned long;

// The real program binary in a world of its own: a private X server (driven
// with XTest, as a user's mouse would), a private JACK server with the dummy
// driver as its sound card, and private HOME and XDG folders whose settings
// name that server as the program's audio device, so that the first start
// opens no device setup.
class ProgramRig {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;
    static constexpr int kSampleRate = 48000;
    // The menu bar above the main window's client area.
    static constexpr int32_t kMenuBarHeight = 22;

    ProgramRig();
    ~ProgramRig();
    ProgramRig(const ProgramRig&) = delete;
    ProgramRig& operator=(const ProgramRig&) = delete;

    // Why the rig cannot run on this machine; empty when it can.
    const std::string& unavailable() const { return mUnavailable; }

    // Starts the program and waits until its main window shows and has
    // stopped changing; false (with the program's output in log()) when it
    // does not within timeoutMs.
    bool startProgram(int timeoutMs = 30000);
    // The main window's frame (menu bar and client area).
    int32_t windowWidth() const { return mWidth; }
    int32_t windowHeight() const { return mHeight; }
    std::string windowTitle() const;

    // A left click at x, y of the main window's frame.
    void click(int32_t x, int32_t y);
    // Opens the menu bar's menu whose title is at x and clicks its row
    // (0 first); false when the menu did not open.
    bool chooseMenuItem(int32_t titleX, int32_t row);
    // What a window manager sends when the close box is clicked.
    void clickCloseBox(XWindow window);
    void clickCloseBox() { clickCloseBox(mWindow); }
    // A viewable top-level window other than the main window, titled,
    // that appears within timeoutMs (a dialog); 0 when none does.
    XWindow waitForDialog(int timeoutMs);
    bool isViewable(XWindow window);
    std::string titleOf(XWindow window) const;

    // The main window's frame as 0xffRRGGBB pixels; with GW_SCREENSHOT_DIR
    // set also written there as name (a PNG).
    std::vector<uint32_t> screenshot(const std::string& name);
    std::vector<uint32_t> screenshot(XWindow window, const std::string& name);

    bool waitForExit(int timeoutMs, int& status) { return mProgram.waitForExit(timeoutMs, status); }
    bool programRunning() { return mProgram.running(); }
    // What the program wrote to its standard output and error.
    std::string log() const { return mProgram.log(); }

    const JackTestServer& jack() const { return mJack; }

private:
    // Environment entries of the program's private world.
    std::vector<std::pair<std::string, std::string>> environment() const;
    void seedSettings();
    std::vector<XWindow> topLevelWindows();
    XWindow findWindow(const std::string& title);
    bool readGeometry();
    bool waitUntilSettled(int timeoutMs);

    TempDir mFolder;
    XvfbServer mXvfb{kScreenWidth, kScreenHeight};
    JackTestServer mJack{kSampleRate, 256};
    ServerProcess mProgram;
    _XDisplay* mDisplay = nullptr;
    XWindow mWindow = 0;
    // The frame's place on the screen.
    int32_t mX = 0;
    int32_t mY = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::string mUnavailable;
};

// Sleeps for ms milliseconds (the program runs on meanwhile).
void pauseMs(int ms);
