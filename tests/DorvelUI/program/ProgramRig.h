#pragma once

#include "audio/JackTestRig.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TerminalSession.h"
#include "support/WindowManager.h"
#include "support/XvfbServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Xlib's own header defines macros that clash with the tests' names.
struct _XDisplay;
using XWindow = unsigned long;

// The real program binary in a world of its own: a private X server (driven
// with XTest, as a user's mouse would), a private JACK server with the dummy
// driver as its sound card, and private HOME and XDG folders whose settings
// name that server as the program's audio device and a library folder with
// its content file, so that the first start opens no device setup and asks
// for no library. A first start as a user meets it has no settings at all,
// and may have a window manager (openbox) or no JACK server.
class ProgramRig {
public:
    struct Options {
        // Settings naming the JACK server as the device, as the setup stores them.
        bool seedSettings = true;
        // A private JACK server, which JACK_DEFAULT_SERVER names; without
        // it JACK_DEFAULT_SERVER names a server that does not run.
        bool jack = true;
        bool windowManager = false;
    };

    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;
    static constexpr int kSampleRate = 48000;
    // The menu bar above the main window's client area.
    static constexpr int32_t kMenuBarHeight = 22;

    ProgramRig() : ProgramRig(Options{}) {}
    explicit ProgramRig(const Options& options);
    ~ProgramRig();
    ProgramRig(const ProgramRig&) = delete;
    ProgramRig& operator=(const ProgramRig&) = delete;

    // Why the rig cannot run on this machine; empty when it can.
    const std::string& unavailable() const { return mUnavailable; }
    // Why the rig could not be set up although the machine has what it
    // needs (a JACK server that does not start); empty when it could.
    const std::string& failure() const { return mFailure; }

    // Starts the program and waits until its main window shows and has
    // stopped changing; false (with the program's output in log()) when it
    // does not within timeoutMs.
    bool startProgram(int timeoutMs = 30000);
    // Its two halves, for what shows before the main window: the program
    // started (false when it cannot be), then its main window awaited.
    bool launchProgram();
    bool waitForMainWindow(int timeoutMs = 30000);
    // The program typed into an interactive shell in a terminal window of
    // its own, as a user starts it there, with what follows its name on the
    // line: nothing (in the foreground), " &" (in the background), a pipe;
    // the lines of before typed first. False, with the terminal's text in
    // log(), when it did not start. Its main window is then awaited as
    // after launchProgram.
    bool launchInTerminal(const std::string& rest, const std::string& before = {});
    // Types text into that terminal as a user does (a Ctrl-Z is "\x1a").
    void typeInTerminal(const std::string& text);
    // Closes that terminal, as closing its window does, and waits for its
    // shell to end (the hang-ups it and the system send have been sent
    // then); false when the shell has not ended within 30 s.
    bool closeTerminal();
    // The time from the program's launch to the first look at its main
    // window that found it painted (0 before one did).
    double firstFrameSeconds() const { return mFirstFrameSeconds; }
    // Waits until two looks at the main window (or another) a little apart
    // find the same picture, and more than a plain background.
    bool waitUntilSettled(int timeoutMs) { return waitUntilSettled(mWindow, timeoutMs); }
    bool waitUntilSettled(XWindow window, int timeoutMs);
    // Waits until a look at the window finds more than a plain background:
    // painted once, for a window that may change before it settles.
    bool waitUntilPainted(XWindow window, int timeoutMs);
    XWindow mainWindow() const { return mWindow; }
    // The main window's frame (menu bar and client area).
    int32_t windowWidth() const { return mWidth; }
    int32_t windowHeight() const { return mHeight; }
    std::string windowTitle() const;

    // A left click at x, y of the main window's frame, or of another
    // window; or its two halves, for a button held down while the test
    // listens.
    void click(int32_t x, int32_t y);
    void click(XWindow window, int32_t x, int32_t y);
    // A click without the pauses that let the program see the pointer
    // arrive first, for a button that shows only for moments.
    void quickClick(XWindow window, int32_t x, int32_t y);
    void press(int32_t x, int32_t y);
    void press(XWindow window, int32_t x, int32_t y);
    void release();
    // The mouse wheel turned over x, y of the main window's frame: notches
    // up (positive) or down.
    void scroll(int32_t x, int32_t y, int notches);
    // Moves the pointer to x, y of the main window's frame (a drag while a
    // button is held), or of another window.
    void moveTo(int32_t x, int32_t y) { moveTo(mWindow, x, y); }
    void moveTo(XWindow window, int32_t x, int32_t y);
    // Holds a key (an X keysym) down or lets it go, as a modifier of clicks.
    void key(unsigned long keysym, bool down);
    // Opens the menu bar's menu whose title is at x and clicks its row
    // (0 first); false when the menu did not open.
    bool chooseMenuItem(int32_t titleX, int32_t row);
    // What a taskbar asks of the window manager when the user picks a
    // window: raise it and give it the focus.
    void activate(XWindow window);
    // What a window manager sends when the close box is clicked.
    void clickCloseBox(XWindow window);
    void clickCloseBox() { clickCloseBox(mWindow); }
    // A viewable top-level window other than the main window, titled,
    // that appears within timeoutMs (a dialog); 0 when none does.
    XWindow waitForDialog(int timeoutMs, const std::vector<XWindow>& except = {});
    // A viewable window titled title that appears within timeoutMs; 0 when
    // none does.
    XWindow waitForWindow(const std::string& title, int timeoutMs);
    // Programs the program starts are looked for in folder first.
    void prependToPath(const std::string& folder) { mPathPrefix = folder; }
    // An entry of the program's environment from its next start on, in
    // place of the test's own.
    void setEnvironment(const std::string& name, const std::string& value) { mEnvironment.emplace_back(name, value); }
    bool isViewable(XWindow window);
    // Whether top-level window a is shown above window b (in the window
    // manager's stacking), and the window a window is marked to belong to
    // (WM_TRANSIENT_FOR; 0 for none).
    bool stackedAbove(XWindow a, XWindow b);
    XWindow transientFor(XWindow window);
    // The top-level window that has the keyboard focus; 0 for none.
    XWindow focusedClient();
    // The whole screen, as screenshot() takes a window.
    std::vector<uint32_t> screenshotScreen(const std::string& name);
    // A window's width and height; 0 and 0 for one gone.
    std::pair<int32_t, int32_t> sizeOf(XWindow window);
    std::string titleOf(XWindow window) const;

    // The main window's frame as 0xffRRGGBB pixels; with GW_SCREENSHOT_DIR
    // set also written there as name (a PNG).
    std::vector<uint32_t> screenshot(const std::string& name);
    std::vector<uint32_t> screenshot(XWindow window, const std::string& name);

    // Waits at most timeoutMs for the program to end by itself: true with
    // its wait status; -1 for a program started in a terminal whose shell
    // took the status.
    bool waitForExit(int timeoutMs, int& status);
    bool programRunning();
    pid_t programPid() const;
    // What the program wrote to its standard output and error (all the
    // terminal showed, for a program started in one).
    std::string log() const;

    const JackTestServer& jack() const { return *mJack; }
    // To stop the server and start it again while the program runs.
    JackTestServer& jackServer() { return *mJack; }
    // Connects the program's two outputs on the server to the recorder's
    // inputs; false when the program has no such ports (yet).
    bool connectOutputs(JackRecorder& recorder) const;

    // Ends the X server at once, as a crash does (the program's connection
    // to it breaks), after the rig let go of its own: nothing of the rig
    // that looks at windows or drives the pointer works after.
    void killXServer();

    // A file in the rig's private folder.
    std::string file(const std::string& name) const { return mFolder.file(name); }
    // Runs a helper program in the program's private world (its HOME, XDG
    // folders and settings) to its end: its exit status, -1 when it did not
    // end by itself within timeoutMs; its output in output.
    int runInWorld(const std::vector<std::string>& argv, int timeoutMs, std::string& output);
    // The library folder the settings name; it holds the content file.
    std::string libraryFolder() const { return mFolder.file("home") + "/Library"; }
    // The library the program's first start finds: the instruments the
    // library set-up imports from a SoundFont bank of these bytes. False,
    // with the set-up's output, when it fails.
    bool setUpLibrary(const std::string& bankBytes, std::string& output);

private:
    // Environment entries of the program's private world.
    std::vector<std::pair<std::string, std::string>> environment() const;
    void seedSettings();
    std::vector<XWindow> topLevelWindows();
    XWindow findWindow(const std::string& title);
    bool readGeometry();

    TempDir mFolder;
    XvfbServer mXvfb{kScreenWidth, kScreenHeight};
    std::unique_ptr<WindowManager> mWindowManager;
    std::unique_ptr<JackTestServer> mJack;
    std::string mJackServerName;
    std::chrono::steady_clock::time_point mLaunchTime;
    double mFirstFrameSeconds = 0.0;
    ServerProcess mProgram;
    // The terminal the program was started in, and the program there.
    std::unique_ptr<TerminalSession> mTerminal;
    pid_t mTerminalProgram = 0;
    bool mTerminalEnded = false;
    int mTerminalStatus = -1;
    _XDisplay* mDisplay = nullptr;
    XWindow mWindow = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::string mUnavailable;
    std::string mFailure;
    int mHelperRuns = 0;
    std::string mPathPrefix;
    std::vector<std::pair<std::string, std::string>> mEnvironment;
};

// Sleeps for ms milliseconds (the program runs on meanwhile).
void pauseMs(int ms);
