#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib's own header defines macros that clash with the tests' names.
struct _XDisplay;

// Reads what windows on an X display carry for the window manager (hints,
// names, class, stacking), through a connection of its own: what a window
// manager or a user's desktop sees of a program's windows. Windows that go
// while it looks answer as if empty.
class WindowInspector {
public:
    using WindowId = unsigned long;

    explicit WindowInspector(const std::string& display);
    ~WindowInspector();
    WindowInspector(const WindowInspector&) = delete;
    WindowInspector& operator=(const WindowInspector&) = delete;

    bool connected() const { return mDisplay != nullptr; }

    // The top-level windows of programs, bottom first: the window manager's
    // list where one runs, else the root window's mapped children.
    std::vector<WindowId> clientWindows();
    // Whether window a is shown above window b (both top-level).
    bool isAbove(WindowId a, WindowId b);
    // The window that has the keyboard focus, and the top-level window
    // (of clientWindows) that holds it.
    WindowId focusedWindow();
    WindowId focusedClient();
    bool isViewable(WindowId window);
    // Whether another program could take the mouse now: no window of any
    // program holds it. Takes it and lets it go at once.
    bool pointerFree();

    WindowId transientFor(WindowId window);
    std::string wmName(WindowId window);    // WM_NAME
    std::string netWmName(WindowId window); // _NET_WM_NAME, UTF-8
    // WM_CLASS: instance and class name.
    std::pair<std::string, std::string> wmClass(WindowId window);
    // Names of the atoms of a list property (_NET_WM_WINDOW_TYPE,
    // _NET_WM_STATE, _NET_WM_ALLOWED_ACTIONS).
    std::vector<std::string> atomList(WindowId window, const char* property);

    struct SizeHints {
        bool found = false;
        bool userPosition = false;    // USPosition
        bool programPosition = false; // PPosition
        bool minSize = false, maxSize = false;
        int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
        int32_t gravity = 0; // 0 when not given
    };
    SizeHints sizeHints(WindowId window);
    // _MOTIF_WM_HINTS: whether the maximise function and button are
    // offered (true also when the window carries no such hints).
    bool motifAllowsMaximize(WindowId window);

    // The window's client area on the screen.
    bool rootGeometry(WindowId window, int32_t& x, int32_t& y, int32_t& width, int32_t& height);

    // Gives the keyboard focus back to the server's own choice, the window
    // under the pointer, as the server starts.
    void focusFollowsPointer();

    // Removes what a window manager keeps on the root window (its lists of
    // windows, the check window that says one runs), as a manager killed
    // before it could clean up leaves it.
    void forgetWindowManager();

    // What a window manager sends a window when its close box is clicked
    // (WM_DELETE_WINDOW), through this connection or another.
    void clickCloseBox(WindowId window) { clickCloseBox(mDisplay, window); }
    static void clickCloseBox(_XDisplay* display, WindowId window);

private:
    _XDisplay* mDisplay = nullptr;
};
