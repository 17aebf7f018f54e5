/*
 * Runs the program under test in a world of its own and works it as a user would. The constructor
 * brings up a private X server and, where asked, a window manager and a JACK server, then makes
 * the folders that environment() hands to whatever is started. The program runs either as a direct
 * child or inside a terminal session, and mTerminal being set decides which of the two the process
 * calls ask. Waiting for the main window fills mWindow, which the calls without a window argument
 * use, so they need a successful start first. Input goes out as XTest events at screen positions,
 * and results come back as window pictures, titles and exit statuses.
 */
#include "ProgramRig.h"
#include "ProgramTestSupport.h"

#include "support/FileBytes.h"
#include "support/WindowInspector.h"

#include <X11/Xlib.h>

#include "DorvelUI/Shell/Edition.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>

namespace {

// The pause between looks while waiting for a menu, a dialog or a window with a given title.
constexpr int kPollMs = 50;
// How often the start looks for the main window and its first frame.
constexpr int kFirstFramePollMs = 5;
// Popup rows: 4 pixels of padding, then 20 pixels a row.
constexpr int32_t kPopupPadding = 4;
constexpr int32_t kPopupRowHeight = 20;

// Windows come and go while the rig looks at them: a look at one just gone
// finds nothing rather than ending the test program.
int ignoreXErrors(Display*, XErrorEvent*)
{
    // Xlib ignores the value. What counts is coming back at all, since its default handler ends
    // the process.
    return 0;
}

// Uses the steady clock, so a change of the machine's time neither cuts a wait short nor draws it
// out.
bool elapsed(std::chrono::steady_clock::time_point start, int timeoutMs)
{
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs);
}

// More than a plain background: the window has been painted.
bool painted(const std::vector<uint32_t>& picture)
{
    // Every pixel is compared with the first. An empty picture, which screenshot() gives for a
    // window that is gone or not viewable, counts as not painted.
    return !picture.empty() && std::any_of(picture.begin(), picture.end(), [&](uint32_t p) { return p != picture[0]; });
}

} // namespace

void pauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A step that cannot go on leaves its reason and returns at once. mUnavailable is for what the
// machine lacks, and the tests skip on it; mFailure is for something present that did not start,
// and the tests fail on it.
ProgramRig::ProgramRig(const Options& options)
{
    if (!mXvfb.running()) {
        mUnavailable = "no private X server: " + mXvfb.error();
        return;
    }
    if (options.windowManager) {
        if (!WindowManager::available()) {
            mUnavailable = "no window manager: openbox is not installed";
            return;
        }
        mWindowManager = std::make_unique<WindowManager>(mXvfb.display());
        if (!mWindowManager->running()) {
            mFailure = "the window manager did not start: " + mWindowManager->error();
            return;
        }
    }
    if (options.jack) {
        mJack = std::make_unique<JackTestServer>(kSampleRate, 256);
        if (!mJack->installed()) {
            mUnavailable = "no private JACK server: " + mJack->log();
            return;
        }
        if (!mJack->ready()) {
            mFailure = "the private JACK server did not start: " + mJack->log();
            return;
        }
        mJackServerName = mJack->name();
    } else {
        // Without a server the program still gets a name through JACK_DEFAULT_SERVER, a unique
        // one, so that it does not turn to a server running under the default name.
        mJackServerName = uniqueServerName("gwnojack");
    }
    // The handler holds for the whole process, not just for the connection opened next.
    XSetErrorHandler(ignoreXErrors);
    mDisplay = XOpenDisplay(mXvfb.display().c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    // The order matters: the extension may only be asked for on a display that did open.
    if (!mDisplay || !XTestQueryExtension(mDisplay, &event, &error, &major, &minor)) {
        mUnavailable = "the private X server cannot be driven with XTest";
        return;
    }
    for (const char* folder : {"home", "config", "xdg", "data", "cache", "runtime"})
        std::filesystem::create_directories(mFolder.file(folder));
    // The XDG rules want the runtime folder to be open to its owner alone.
    std::filesystem::permissions(mFolder.file("runtime"), std::filesystem::perms::owner_all);
    // The settings name the JACK server as the audio device, so they are seeded only where the rig
    // has one.
    if (options.seedSettings && mJack)
        seedSettings();
}

ProgramRig::~ProgramRig()
{
    // Ended as a user ends it where it still runs, answering "No" when it
    // asks whether to save: a JACK server whose client was killed takes
    // twenty seconds to stop.
    int status = 0;
    // killXServer() clears both mDisplay and mWindow, so after it this polite way out is passed
    // over: there is no window left to click in.
    if (mDisplay && mWindow && programRunning()) {
        clickCloseBox();
        // A program with nothing to save ends within this second. One still running is taken to be
        // asking, and its question gets two seconds to show.
        if (!waitForExit(1000, status)) {
            if (const XWindow question = waitForDialog(2000)) {
                const auto [width, height] = sizeOf(question);
                // The button is found from the right and bottom edges, so the width of the
                // question's text does not matter.
                click(question, width - e2e::kSecondLastButtonFromRight, height - e2e::kButtonsFromBottom);
            }
            waitForExit(10000, status);
        }
    }
    mTerminal.reset();
    mProgram.stop();
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

// Takes the X server away from under the running program.
void ProgramRig::killXServer()
{
    // The rig's own connection has to go first: Xlib ends the whole process when a connection
    // breaks under it, and ignoreXErrors does not cover that case.
    if (mDisplay)
        XCloseDisplay(mDisplay);
    mDisplay = nullptr;
    mWindow = 0;
    mXvfb.kill();
}

std::vector<std::pair<std::string, std::string>> ProgramRig::environment() const
{
    std::vector<std::pair<std::string, std::string>> entries = {{"DISPLAY", mXvfb.display()},
            {"HOME", mFolder.file("home")},
            {"XDG_CONFIG_HOME", mFolder.file("config")},
            {"XDG_CONFIG_DIRS", mFolder.file("xdg")},
            {"XDG_DATA_HOME", mFolder.file("data")},
            {"XDG_CACHE_HOME", mFolder.file("cache")},
            // No PulseAudio server of the machine can be found from here.
            {"XDG_RUNTIME_DIR", mFolder.file("runtime")},
            {"JACK_DEFAULT_SERVER", mJackServerName}};
    // The prefix goes in front of the test program's own PATH, so its commands are found first.
    // With "/tmp/bin" and no PATH set, the entry is "/tmp/bin:/usr/bin:/bin".
    if (!mPathPrefix.empty()) {
        const char* path = std::getenv("PATH");
        entries.emplace_back("PATH", mPathPrefix + ":" + (path ? path : "/usr/bin:/bin"));
    }
    entries.insert(entries.end(), mEnvironment.begin(), mEnvironment.end());
    return entries;
}

// Writes the settings from within the test process, through the same store the program reads,
// before the program is first started.
void ProgramRig::seedSettings()
{
    // A library folder with its content file, which the program looks for
    // at start; empty until a test fills it (setUpLibrary).
    const std::string library = libraryFolder();
    std::filesystem::create_directories(library);
    std::ofstream(library + "/" + dorvel::kLibraryFileName) << "";
    // The audio host's settings as the device setup stores them: the JACK
    // server, the program's first two outputs on its first two ports.
    platform::setRegistryLocation({mFolder.file("config") + "/Quellwerk", mFolder.file("xdg") + "/Quellwerk", false});
    {
        SettingsStore store;
        store.open(dorvel::kRegistryName);
        store.writeString("ContentDir", library + "/", 0);
        store.writeString("AB AudioDevice", mJack->name(), 0);
        // Outputs 0 and 1 get the values 0 and 1; the other 30 outputs and all 32 inputs get -1.
        // The index follows a space, as in "AB OutputChannel 0".
        for (int32_t i = 0; i < 32; ++i) {
            const std::string index = " " + std::to_string(i);
            store.writeInt(("AB OutputChannel" + index).c_str(), i < 2 ? i : -1, 0);
            store.writeInt(("AB InputChannel" + index).c_str(), -1, 0);
        }
        store.writeInt("AB SampleRate", kSampleRate, 0);
        store.flush();
    }
    // The location is shared by the whole process, so it is put back once the store, closed at the
    // end of the block above, is done with it.
    platform::setRegistryLocation({});
}

bool ProgramRig::startProgram(int timeoutMs)
{
    return launchProgram() && waitForMainWindow(timeoutMs);
}

// Dropping the terminal also turns programRunning(), waitForExit(), programPid() and log() back to
// mProgram. The launch time is taken before the start, so the first frame's time includes starting
// the process.
bool ProgramRig::launchProgram()
{
    mWindow = 0;
    mFirstFrameSeconds = 0.0;
    mLaunchTime = std::chrono::steady_clock::now();
    mTerminal.reset();
    mTerminalProgram = 0;
    return mProgram.start({GW_PROGRAM}, environment(), mFolder.file("program.log"));
}

// Starts the program from a shell's command line instead, with text of the test's choosing before
// and after its path. True means that the program was seen running, not that its window has shown.
bool ProgramRig::launchInTerminal(const std::string& rest, const std::string& before)
{
    mWindow = 0;
    mFirstFrameSeconds = 0.0;
    mProgram.stop();
    // One terminal at a time: the process takes in what a shell leaves
    // only while a session lasts.
    mTerminal.reset();
    mTerminalProgram = 0;
    mTerminalEnded = false;
    mTerminal = std::make_unique<TerminalSession>(environment());
    if (!mTerminal->error().empty())
        return false;
    mLaunchTime = std::chrono::steady_clock::now();
    // The quotes keep a path with spaces in one word. With "nice " before and " &" as the rest,
    // the shell reads: nice '/path/program' &
    mTerminal->type(before + "'" + GW_PROGRAM + "'" + rest + "\n");
    mTerminalProgram = mTerminal->waitForProgram(GW_PROGRAM, 30000);
    return mTerminalProgram > 0;
}

// Adds no newline, so a command needs its own at the end. Without a terminal the text is dropped.
void ProgramRig::typeInTerminal(const std::string& text)
{
    if (mTerminal)
        mTerminal->type(text);
}

// Hangs up and waits for the shell, not for the program. mTerminal stays set, so the program's own
// end can still be asked for with waitForExit().
bool ProgramRig::closeTerminal()
{
    if (!mTerminal)
        return false;
    mTerminal->hangUp();
    return mTerminal->waitForShellEnd(30000);
}

// The status means something only when the result is true.
bool ProgramRig::waitForExit(int timeoutMs, int& status)
{
    if (!mTerminal)
        return mProgram.waitForExit(timeoutMs, status);
    // An end once seen is kept with its status, so later calls answer at once and alike instead of
    // waiting for a process that is gone.
    if (!mTerminalEnded && mTerminalProgram > 0)
        mTerminalEnded = mTerminal->waitForEnd(mTerminalProgram, timeoutMs, mTerminalStatus);
    status = mTerminalStatus;
    return mTerminalEnded;
}

// In a terminal this is a look with no waiting. It may be the look that finds the end, which
// waitForExit() then remembers for later calls.
bool ProgramRig::programRunning()
{
    int status = 0;
    return mTerminal ? mTerminalProgram > 0 && !waitForExit(0, status) : mProgram.running();
}

pid_t ProgramRig::programPid() const
{
    return mTerminal ? mTerminalProgram : mProgram.pid();
}

std::string ProgramRig::log() const
{
    return mTerminal ? mTerminal->shown() : mProgram.log();
}

// Goes through three stages: a viewable window with the right title, its first painted picture,
// then a picture that has stopped changing. The first two share one timeout and give up early when
// the program ends.
bool ProgramRig::waitForMainWindow(int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!(mWindow = findWindow(dorvel::kShortName))) {
        if (elapsed(start, timeoutMs) || !programRunning())
            return false;
        pauseMs(kFirstFramePollMs);
    }
    if (!readGeometry())
        return false;
    // The first look that finds more than a plain background.
    for (;;) {
        if (painted(screenshot(mWindow, {})))
            break;
        if (elapsed(start, timeoutMs) || !programRunning())
            return false;
        pauseMs(kFirstFramePollMs);
    }
    // Taken before the wait below, whose looks 250 ms apart would otherwise be counted in the
    // program's start time.
    mFirstFrameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mLaunchTime).count();
    // Settling gets the full timeout afresh, so the whole call can take about twice timeoutMs:
    // with 10000, up to some 20 seconds.
    return waitUntilSettled(timeoutMs);
}

// Without a window manager the root's children are the program's windows themselves, and they are
// returned as they are.
std::vector<XWindow> ProgramRig::topLevelWindows()
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<XWindow> windows;
    if (XQueryTree(mDisplay, DefaultRootWindow(mDisplay), &root, &parent, &children, &count) && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    if (!mWindowManager)
        return windows;
    // A window manager puts the program's windows into frames of its own:
    // its list of the windows it manages, and what it leaves alone (menus).
    std::vector<XWindow> ours;
    for (XWindow window : windows) {
        XWindowAttributes attributes{};
        // Windows with override_redirect set are the ones a window manager leaves alone. They are
        // not in its client list, so the two sources do not overlap.
        if (XGetWindowAttributes(mDisplay, window, &attributes) && attributes.override_redirect)
            ours.push_back(window);
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 windows are read.
    if (XGetWindowProperty(mDisplay, DefaultRootWindow(mDisplay), XInternAtom(mDisplay, "_NET_CLIENT_LIST", False), 0,
                           1024, False, XA_WINDOW, &type, &format, &items, &after, &data)
            == Success
        && data) {
        // Xlib hands out format 32 data as an array of longs, 8 bytes each on 64-bit Linux, so
        // reading it as uint32_t would give wrong ids.
        const auto* clients = reinterpret_cast<const unsigned long*>(data);
        ours.insert(ours.end(), clients, clients + items);
        XFree(data);
    }
    return ours;
}

// The title must match in full. The result is 0, which is no window's id, when nothing viewable
// carries it.
Window ProgramRig::findWindow(const std::string& title)
{
    for (XWindow window : topLevelWindows())
        if (titleOf(window) == title && isViewable(window))
            return window;
    return 0;
}

// A window without a title, or one just gone, gives an empty string; waitForDialog() relies on
// this to pass over untitled windows.
std::string ProgramRig::titleOf(Window window) const
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(mDisplay, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::string ProgramRig::windowTitle() const
{
    return titleOf(mWindow);
}

bool ProgramRig::isViewable(Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(mDisplay, window, &attributes) && attributes.map_state == IsViewable;
}

// Reads the order from the window manager's stacking list. With the list c, b, a, window a is at
// place 2 and b at 1, so a is above b. If either is not listed, or there is no list, the answer is
// false.
bool ProgramRig::stackedAbove(XWindow a, XWindow b)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int placeA = -1, placeB = -1;
    // Bottom first.
    if (XGetWindowProperty(mDisplay, DefaultRootWindow(mDisplay),
                           XInternAtom(mDisplay, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False, XA_WINDOW,
                           &type, &format, &items, &after, &data)
            == Success
        && data) {
        const auto* stacking = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            placeA = stacking[i] == a ? int(i) : placeA;
            placeB = stacking[i] == b ? int(i) : placeB;
        }
        XFree(data);
    }
    return placeA >= 0 && placeB >= 0 && placeA > placeB;
}

XWindow ProgramRig::transientFor(XWindow window)
{
    Window owner = 0;
    return XGetTransientForHint(mDisplay, window, &owner) ? owner : 0;
}

XWindow ProgramRig::focusedClient()
{
    return WindowInspector(mXvfb.display()).focusedClient();
}

std::vector<uint32_t> ProgramRig::screenshotScreen(const std::string& name)
{
    return screenshot(DefaultRootWindow(mDisplay), name);
}

// A window that is gone has size 0 by 0, which readGeometry() takes as a failure.
std::pair<int32_t, int32_t> ProgramRig::sizeOf(Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(mDisplay, window, &attributes))
        return {0, 0};
    return {attributes.width, attributes.height};
}

bool ProgramRig::readGeometry()
{
    std::tie(mWidth, mHeight) = sizeOf(mWindow);
    return mWidth > 0 && mHeight > 0;
}

// Needs at least two looks, as the first has only an empty picture to be compared with. A window
// that keeps moving, such as one with a running meter, never settles and gives false at the
// timeout.
bool ProgramRig::waitUntilSettled(Window window, int timeoutMs)
{
    // Painted once two looks a little apart find the same picture, and more
    // than a plain background.
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> last;
    while (!elapsed(start, timeoutMs)) {
        std::vector<uint32_t> now = screenshot(window, {});
        if (painted(now) && now == last)
            return true;
        last = std::move(now);
        pauseMs(250);
    }
    return false;
}

// Content with the first picture that is more than plain, which may still be half drawn. It looks
// at least once, even with a timeout of 0.
bool ProgramRig::waitUntilPainted(Window window, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!painted(screenshot(window, {}))) {
        if (elapsed(start, timeoutMs))
            return false;
        pauseMs(kFirstFramePollMs);
    }
    return true;
}

std::vector<uint32_t> ProgramRig::screenshot(const std::string& name)
{
    return screenshot(mWindow, name);
}

std::vector<uint32_t> ProgramRig::screenshot(Window window, const std::string& name)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(mDisplay, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    // The picture holds what the screen shows in that place, so a window lying over this one is in
    // it too.
    XImage* image = XGetImage(mDisplay, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    // A window that has gone since the look above, or that reaches past the screen's edge, gives
    // no image. The error is swallowed by ignoreXErrors, and callers see an empty picture.
    if (!image)
        return {};
    std::vector<uint32_t> pixels(size_t(attributes.width) * size_t(attributes.height));
    // Rows follow each other from the top: in a window 100 wide, the pixel at x 3, y 2 is number
    // 203. The top byte is set to full opacity.
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            pixels[size_t(y) * size_t(attributes.width) + size_t(x)] =
                0xff000000u | uint32_t(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    // A file is written only when the variable is set and the picture has a name; the waiting
    // loops pass an empty name and leave no files.
    const char* folder = std::getenv("GW_SCREENSHOT_DIR");
    if (folder && !name.empty())
        writePng(std::string(folder) + "/" + name, pixels.data(), attributes.width, attributes.height);
    return pixels;
}

void ProgramRig::click(int32_t x, int32_t y)
{
    click(mWindow, x, y);
}

// The button stays down for 60 ms, so the program meets the press and the release as two separate
// moments.
void ProgramRig::click(XWindow window, int32_t x, int32_t y)
{
    press(window, x, y);
    pauseMs(60);
    release();
}

// Unlike click(), sends the move, the press and the release with no pause and one sync at the end,
// so the program may find all three waiting together.
void ProgramRig::quickClick(XWindow window, int32_t x, int32_t y)
{
    int32_t left = 0, top = 0;
    Window child = 0;
    // XTest moves the pointer in screen coordinates, so the window's origin is looked up each
    // time. With the window at 40, 30, the point 10, 5 in it is 50, 35 on the screen.
    XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(mDisplay, -1, left + x, top + y, CurrentTime);
    XTestFakeButtonEvent(mDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(mDisplay, 1, False, CurrentTime);
    XSync(mDisplay, False);
}

void ProgramRig::press(int32_t x, int32_t y)
{
    press(mWindow, x, y);
}

// Leaves the button down until release() is called, which lets a test hold a key or drag with
// moveTo() in between.
void ProgramRig::press(XWindow window, int32_t x, int32_t y)
{
    int32_t left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(mDisplay, -1, left + x, top + y, CurrentTime);
    XSync(mDisplay, False);
    // Gives the program time to take in the pointer's new place before the button goes down there.
    pauseMs(100);
    XTestFakeButtonEvent(mDisplay, 1, True, CurrentTime);
    XSync(mDisplay, False);
}

void ProgramRig::moveTo(XWindow window, int32_t x, int32_t y)
{
    int32_t left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(mDisplay, -1, left + x, top + y, CurrentTime);
    XSync(mDisplay, False);
}

// Lets go wherever the pointer is now, so after a moveTo() that is the new place and not the one
// pressed.
void ProgramRig::release()
{
    XTestFakeButtonEvent(mDisplay, 1, False, CurrentTime);
    XSync(mDisplay, False);
}

// Sends this one key only. A capital letter's keysym gives the same key as the small one, so Shift
// has to be pressed and released by calls of its own.
void ProgramRig::key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, keysym), down ? True : False, CurrentTime);
    XSync(mDisplay, False);
}

// Positive notches turn the wheel up, negative ones down: -10 sends ten press and release pairs of
// button 5, taking about half a second with the pauses. With 0 only the pointer moves.
void ProgramRig::scroll(int32_t x, int32_t y, int notches)
{
    int32_t left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(mDisplay, mWindow, DefaultRootWindow(mDisplay), 0, 0, &left, &top, &child);
    XTestFakeMotionEvent(mDisplay, -1, left + x, top + y, CurrentTime);
    XSync(mDisplay, False);
    pauseMs(100);
    // Buttons 4 and 5 are the wheel turned up and down.
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(mDisplay, button, True, CurrentTime);
        XTestFakeButtonEvent(mDisplay, button, False, CurrentTime);
        XSync(mDisplay, False);
        pauseMs(40);
    }
}

// Rows count from 0. True means that the row was clicked, not that its command has been carried
// out.
bool ProgramRig::chooseMenuItem(int32_t titleX, int32_t row)
{
    click(titleX, kMenuBarHeight / 2);
    // The menu is a window of its own, hung below its title.
    const auto start = std::chrono::steady_clock::now();
    // Any viewable window besides the main one is taken for the menu, so this expects no dialog to
    // be open.
    bool open = false;
    while (!open && !elapsed(start, 5000)) {
        pauseMs(kPollMs);
        for (XWindow window : topLevelWindows())
            open = open || (window != mWindow && isViewable(window));
    }
    if (!open)
        return false;
    pauseMs(200);
    // Aims at the middle of the row: row 2 is 4 + 40 + 10 = 54 pixels below the menu bar. The
    // position is counted from the main window, yet the click reaches the menu, which lies on top
    // there.
    click(titleX + 10, kMenuBarHeight + kPopupPadding + row * kPopupRowHeight + kPopupRowHeight / 2);
    return true;
}

// Asks the window manager to bring the window to the front, so it has an effect only where one is
// running.
void ProgramRig::activate(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(mDisplay, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager or taskbar
    event.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window with these two masks, which is how a window manager gets
    // to see it.
    XSendEvent(mDisplay, DefaultRootWindow(mDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(mDisplay, False);
}

void ProgramRig::clickCloseBox(Window window)
{
    WindowInspector::clickCloseBox(mDisplay, window);
}

// Takes the first viewable window with a title that is neither the main one nor in except. To wait
// for a second dialog while the first stays open, pass the first in except. Gives 0 at the
// timeout.
Window ProgramRig::waitForDialog(int timeoutMs, const std::vector<XWindow>& except)
{
    const auto start = std::chrono::steady_clock::now();
    while (!elapsed(start, timeoutMs)) {
        for (XWindow window : topLevelWindows())
            if (window != mWindow && std::find(except.begin(), except.end(), window) == except.end()
                && isViewable(window) && !titleOf(window).empty())
                return window;
        pauseMs(kPollMs);
    }
    return 0;
}

Window ProgramRig::waitForWindow(const std::string& title, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!elapsed(start, timeoutMs)) {
        if (XWindow window = findWindow(title))
            return window;
        pauseMs(kPollMs);
    }
    return 0;
}

// Writes the bank to a file and has the setup tool make a library from it under the private home
// folder. Any result but exit status 0 counts as failure, including the -1 of a tool that did not
// start or finish; output then helps to tell why.
bool ProgramRig::setUpLibrary(const std::string& bankBytes, std::string& output)
{
    const std::string bank = file("library-bank.sf2");
    writeFileBytes(bank, bankBytes);
    return runInWorld({GW_LIBRARY_SETUP, "--bank", bank, "--library", file("home") + "/Library"}, 60000, output)
           == 0;
}

// Runs a helper in the same environment as the program, so both find the same home, settings and
// servers. Each run has its own log, helper-1.log, helper-2.log and so on.
int ProgramRig::runInWorld(const std::vector<std::string>& argv, int timeoutMs, std::string& output)
{
    ServerProcess helper;
    const std::string logFile = mFolder.file("helper-" + std::to_string(++mHelperRuns) + ".log");
    if (!helper.start(argv, environment(), logFile))
        return -1;
    int status = 0;
    const bool ended = helper.waitForExit(timeoutMs, status);
    output = helper.log();
    // -1 stands for a helper that ran out of time or was ended by a signal, so it cannot be
    // mistaken for an exit status, which lies between 0 and 255.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Joins the program's outputs 1 and 2 to the recorder's inputs of the same number, and stops at
// the first that fails. It can be called again after a failure, since a pair already joined is
// reported as EEXIST and passes.
bool ProgramRig::connectOutputs(JackRecorder& recorder) const
{
    // A connection made by an earlier try counts.
    for (const char* channel : {"1", "2"})
        if (const int result = jack_connect(recorder.client(), (std::string("Gustwhirler:out_") + channel).c_str(),
                                            (std::string("gwrecorder:in_") + channel).c_str());
            result != 0 && result != EEXIST)
            return false;
    return true;
}
