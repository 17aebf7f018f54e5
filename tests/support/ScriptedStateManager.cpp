/*
 * Acts as a window manager client on its own X connection, driven step by step by the caller. The
 * constructor announces maximise support on the root window and selects the events that carry
 * requests; waiting reads them from the queue, and the writing methods answer through properties
 * and geometry. Without a connection each method returns at once.
 */
#include "support/ScriptedStateManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

// Xlib's default handler ends the program on a protocol error, for example when a window is
// destroyed before its state is written. Returning from this one lets the test go on.
int ignoreScriptedManagerErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

ScriptedStateManager::ScriptedStateManager(const std::string& display)
{
    XSetErrorHandler(ignoreScriptedManagerErrors);
    mDisplay = XOpenDisplay(display.c_str());
    if (!mDisplay)
        return;
    // Selecting notifications and not redirection leaves mapping and resizing of windows to the
    // windows themselves.
    const Window root = DefaultRootWindow(mDisplay);
    // The windows' requests are sent to the root window.
    XSelectInput(mDisplay, root, SubstructureNotifyMask);
    mCheckWindow = XCreateSimpleWindow(mDisplay, root, -1, -1, 1, 1, 0, 0, 0);
    // Xlib takes format 32 property data as an array of long, even where a long has 64 bits, hence
    // the unsigned long here and in the atom arrays.
    const unsigned long check = mCheckWindow;
    XChangeProperty(mDisplay, root, XInternAtom(mDisplay, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
    const unsigned long supported[] = {XInternAtom(mDisplay, "_NET_WM_STATE", False),
                                       XInternAtom(mDisplay, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                       XInternAtom(mDisplay, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XChangeProperty(mDisplay, root, XInternAtom(mDisplay, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 3);
    XSync(mDisplay, False);
}

ScriptedStateManager::~ScriptedStateManager()
{
    if (!mDisplay)
        return;
    const Window root = DefaultRootWindow(mDisplay);
    // Properties on the root window outlive the connection that set them, so they are deleted
    // before it closes.
    XDeleteProperty(mDisplay, root, XInternAtom(mDisplay, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(mDisplay, root, XInternAtom(mDisplay, "_NET_SUPPORTED", False));
    XDestroyWindow(mDisplay, mCheckWindow);
    XCloseDisplay(mDisplay);
}

// Events that do not match are dropped while the queue is drained. The deadline is checked after
// that, so a timeout of 0 still looks at what has arrived.
bool ScriptedStateManager::waitForMaximizeRequest(int timeoutMs, WindowId& window, bool& on)
{
    if (!mDisplay)
        return false;
    const Atom state = XInternAtom(mDisplay, "_NET_WM_STATE", False);
    const Atom vertical = XInternAtom(mDisplay, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (XPending(mDisplay)) {
            XEvent event{};
            XNextEvent(mDisplay, &event);
            // A message names up to two states, in l[1] and l[2], and the vertical one in either
            // place is enough. l[0] is 1 for add; remove (0) and toggle (2) both give on as false.
            if (event.type == ClientMessage && event.xclient.message_type == state
                && (Atom(event.xclient.data.l[1]) == vertical || Atom(event.xclient.data.l[2]) == vertical)) {
                window = event.xclient.window;
                on = event.xclient.data.l[0] == 1;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ScriptedStateManager::writeState(WindowId window, bool maximized)
{
    if (!mDisplay)
        return;
    const unsigned long atoms[] = {XInternAtom(mDisplay, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                   XInternAtom(mDisplay, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    // A count of 0 leaves the property present but empty, which is the plain state. Replacing also
    // drops other states the window had.
    XChangeProperty(mDisplay, window, XInternAtom(mDisplay, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms), maximized ? 2 : 0);
    XSync(mDisplay, False);
}

void ScriptedStateManager::place(WindowId window, int x, int y, int width, int height)
{
    if (!mDisplay)
        return;
    XMoveResizeWindow(mDisplay, window, x, y, unsigned(width), unsigned(height));
    XSync(mDisplay, False);
}
