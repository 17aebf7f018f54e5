/*
 * Opens a display connection and creates a small window tagged with a process id; the constructor
 * and show both end by waiting for the server.
 */
#include "support/OtherProgramWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

OtherProgramWindow::OtherProgramWindow(const std::string& display, long pid)
    : mDisplay(XOpenDisplay(display.c_str()))
{
    if (!mDisplay)
        return;
    mWindow = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 40, 40, 0, 0, 0);
    // For format 32 Xlib reads the data as an array of long, which is why pid is one.
    XChangeProperty(mDisplay, mWindow, XInternAtom(mDisplay, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(mDisplay, False);
}

OtherProgramWindow::~OtherProgramWindow()
{
    // Closing the connection also destroys the window made through it.
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

void OtherProgramWindow::show(bool shown)
{
    if (!mWindow)
        return;
    if (shown)
        XMapWindow(mDisplay, mWindow);
    else
        XUnmapWindow(mDisplay, mWindow);
    XSync(mDisplay, False);
}
