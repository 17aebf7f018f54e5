/*
 * Looks at an X display from outside the program under test, over a connection of its own that the
 * constructor opens and the destructor closes. The queries read window properties, the window tree
 * and the input focus; clientWindows supplies the list on which isAbove and focusedClient rely. A
 * few methods act on the display instead, changing the focus, the root window's properties or
 * sending a close request. If the connection could not be opened, the methods that use it return
 * empty or default answers.
 */
#include "support/WindowInspector.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace {

// Xlib's default handler ends the process on a protocol error, and a window can vanish between
// being listed and being queried. The handler is process-wide, so it covers other display
// connections too.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The items of a 32-bit property of the given type; empty when missing.
std::vector<unsigned long> longProperty(Display* d, Window w, const char* name, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Xlib hands over format 32 items as longs, even where a long has 64 bits, so they must not be
    // read as 32-bit integers. At most 4096 items are fetched, and a property of another type
    // yields none.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data)
            == Success
        && data && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return out;
}

} // namespace

WindowInspector::WindowInspector(const std::string& display)
{
    XSetErrorHandler(ignoreErrors);
    mDisplay = XOpenDisplay(display.c_str());
}

WindowInspector::~WindowInspector()
{
    if (mDisplay)
        XCloseDisplay(mDisplay);
}

std::vector<WindowInspector::WindowId> WindowInspector::clientWindows()
{
    std::vector<WindowId> windows;
    if (!mDisplay)
        return windows;
    const Window root = DefaultRootWindow(mDisplay);
    // The window manager's list runs from bottom to top, the order isAbove depends on.
    const std::vector<unsigned long> managed = longProperty(mDisplay, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!managed.empty())
        return {managed.begin(), managed.end()};
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Without such a list the root's children stand in; XQueryTree returns them from bottom to top
    // as well. Unmapped ones are left out.
    if (XQueryTree(mDisplay, root, &rootReturn, &parent, &children, &count) && children) {
        for (unsigned i = 0; i < count; ++i)
            if (isViewable(children[i]))
                windows.push_back(children[i]);
        XFree(children);
    }
    return windows;
}

bool WindowInspector::isAbove(WindowId a, WindowId b)
{
    const std::vector<WindowId> windows = clientWindows();
    const auto ia = std::find(windows.begin(), windows.end(), a);
    const auto ib = std::find(windows.begin(), windows.end(), b);
    // Later in the list means higher. A window missing from it makes the answer false, whichever
    // of the two it is.
    return ia != windows.end() && ib != windows.end() && ia > ib;
}

WindowInspector::WindowId WindowInspector::focusedWindow()
{
    Window focus = 0;
    int revert = 0;
    if (!mDisplay)
        return 0;
    XGetInputFocus(mDisplay, &focus, &revert);
    // PointerRoot is a mode in which the focus follows the pointer, not a window, so it counts as
    // no focus.
    return focus == PointerRoot ? 0 : focus;
}

WindowInspector::WindowId WindowInspector::focusedClient()
{
    const std::vector<WindowId> clients = clientWindows();
    // The focus may sit on a child inside a client's window, so the walk climbs from parent to
    // parent until it meets a listed client or the root. Without a display focusedWindow gives 0,
    // and the root is never asked for.
    for (Window w = focusedWindow(); w && w != DefaultRootWindow(mDisplay);) {
        if (std::find(clients.begin(), clients.end(), w) != clients.end())
            return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(mDisplay, w, &root, &parent, &children, &count))
            return 0;
        // Only the parent is wanted, but Xlib allocates the child list at each level.
        if (children)
            XFree(children);
        w = parent;
    }
    return 0;
}

bool WindowInspector::isViewable(WindowId window)
{
    XWindowAttributes a{};
    // IsViewable also requires every ancestor to be mapped; a mapped window inside an unmapped one
    // fails.
    return mDisplay && XGetWindowAttributes(mDisplay, window, &a) && a.map_state == IsViewable;
}

bool WindowInspector::pointerFree()
{
    if (!mDisplay)
        return false;
    // The only way to learn whether another client holds the pointer, as an open menu often does,
    // is to try to grab it.
    const int result = XGrabPointer(mDisplay, DefaultRootWindow(mDisplay), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer(mDisplay, CurrentTime);
    // Makes sure the server has handled the release before returning, so that the probe itself
    // does not block the pointer.
    XSync(mDisplay, False);
    return result == GrabSuccess;
}

WindowInspector::WindowId WindowInspector::transientFor(WindowId window)
{
    Window owner = 0;
    if (!mDisplay || !XGetTransientForHint(mDisplay, window, &owner))
        return 0;
    return owner;
}

std::string WindowInspector::wmName(WindowId window)
{
    char* name = nullptr;
    std::string out;
    // This reads the older WM_NAME property; netWmName reads the UTF-8 one, and the two can
    // differ.
    if (mDisplay && XFetchName(mDisplay, window, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

std::string WindowInspector::netWmName(WindowId window)
{
    if (!mDisplay)
        return {};
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(mDisplay, window, XInternAtom(mDisplay, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(mDisplay, "UTF8_STRING", False), &actual, &format, &count, &after, &data)
            == Success
        && data && format == 8)
        out.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return out;
}

std::pair<std::string, std::string> WindowInspector::wmClass(WindowId window)
{
    XClassHint hint{};
    std::pair<std::string, std::string> out;
    if (mDisplay && XGetClassHint(mDisplay, window, &hint)) {
        // The instance name comes first, then the class; Xlib allocates both strings and the
        // caller frees them.
        out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

std::vector<std::string> WindowInspector::atomList(WindowId window, const char* property)
{
    std::vector<std::string> names;
    if (!mDisplay)
        return names;
    for (unsigned long atom : longProperty(mDisplay, window, property, XA_ATOM)) {
        char* name = XGetAtomName(mDisplay, atom);
        // An atom the server does not know gives null and is skipped.
        if (name) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

WindowInspector::SizeHints WindowInspector::sizeHints(WindowId window)
{
    SizeHints out;
    XSizeHints hints{};
    long supplied = 0;
    if (!mDisplay || !XGetWMNormalHints(mDisplay, window, &hints, &supplied))
        return out;
    out.found = true;
    out.userPosition = hints.flags & USPosition;
    out.programPosition = hints.flags & PPosition;
    out.minSize = hints.flags & PMinSize;
    out.maxSize = hints.flags & PMaxSize;
    // The sizes are copied whether or not their flags are set, so they mean something only when
    // minSize or maxSize is true.
    out.minWidth = hints.min_width;
    out.minHeight = hints.min_height;
    out.maxWidth = hints.max_width;
    out.maxHeight = hints.max_height;
    out.gravity = hints.flags & PWinGravity ? hints.win_gravity : 0;
    return out;
}

bool WindowInspector::motifAllowsMaximize(WindowId window)
{
    if (!mDisplay)
        return true;
    const Atom motif = XInternAtom(mDisplay, "_MOTIF_WM_HINTS", False);
    const std::vector<unsigned long> hints = longProperty(mDisplay, window, "_MOTIF_WM_HINTS", motif);
    // Missing or short hints restrict nothing, so maximising counts as allowed.
    if (hints.size() < 3)
        return true;
    // flags: 1 functions given, 2 decorations given; function 16 maximise,
    // decoration 32 the maximise button; bit 1 "all but these".
    const unsigned long flags = hints[0], functions = hints[1], decorations = hints[2];
    // Bit 1 inverts the set: functions 16 offers maximise, 17 means all but maximise, and 4 does
    // not offer it.
    const auto offers = [](unsigned long set, unsigned long bit) { return (set & 1) ? !(set & bit) : (set & bit) != 0; };
    if ((flags & 1) && !offers(functions, 16))
        return false;
    if ((flags & 2) && !offers(decorations, 32))
        return false;
    return true;
}

bool WindowInspector::rootGeometry(WindowId window, int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    XWindowAttributes a{};
    Window child = 0;
    int rx = 0, ry = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to the root. On failure the four outputs are
    // left untouched.
    if (!mDisplay || !XGetWindowAttributes(mDisplay, window, &a)
        || !XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), 0, 0, &rx, &ry, &child))
        return false;
    x = rx;
    y = ry;
    width = a.width;
    height = a.height;
    return true;
}

void WindowInspector::focusFollowsPointer()
{
    if (!mDisplay)
        return;
    // From here focusedWindow reports 0 until a window is given the focus again.
    XSetInputFocus(mDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(mDisplay, False);
}

void WindowInspector::forgetWindowManager()
{
    if (!mDisplay)
        return;
    const Window root = DefaultRootWindow(mDisplay);
    int count = 0;
    Atom* atoms = XListProperties(mDisplay, root, &count);
    for (int i = 0; atoms && i < count; ++i) {
        char* name = XGetAtomName(mDisplay, atoms[i]);
        // This takes away the stacking list among others, so clientWindows falls back to the
        // root's children. The atom list is a snapshot, so deleting while looping over it skips
        // nothing.
        if (name && (std::strncmp(name, "_NET_", 5) == 0 || std::strncmp(name, "_OB_", 4) == 0))
            XDeleteProperty(mDisplay, root, atoms[i]);
        XFree(name);
    }
    if (atoms)
        XFree(atoms);
    XSync(mDisplay, False);
}

void WindowInspector::clickCloseBox(_XDisplay* display, WindowId window)
{
    if (!display)
        return;
    // Sends the message a window manager sends for its close button: a request that the program
    // may answer by closing or ignore. It goes over the caller's connection, not the inspector's.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the server delivers the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}
