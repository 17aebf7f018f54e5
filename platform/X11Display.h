#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The connection to the X server and everything the GUI asks of it that is
// not about one window: events, the pointer and keyboard state, cursors, the
// clipboard and synthetic input. Xlib's headers stay in the .cpp files so
// that its macros (None, Bool, Status, ...) never reach the rest of the code.
namespace platform {

using X11WindowId = unsigned long;

enum class NativeEventType {
    None,
    Exposed,        // x, y, width, height: an area to repaint
    ButtonDown,   // x, y, rootX, rootY, button (1 left, 2 middle, 3 right, 4/5 wheel), state
    ButtonUp, // same
    Motion,        // x, y, rootX, rootY, state
    KeyDown,      // keycode, keysym, baseKeysym, text, state, autoRepeat
    KeyUp,    // keycode, keysym, baseKeysym, state
    Enter,
    Leave,
    FocusGained,
    FocusLost,
    Configure,     // x, y, width, height: the window's new geometry
    CloseRequest,  // the window manager's close box
    Destroyed,
    Mapped,
    Unmapped,
    StateChanged,  // the window manager changed the window's state (maximised, minimised)
    FilesDropped,  // x, y, rootX, rootY, files: files dragged from another program were dropped
};

// Modifier and button bits of NativeEvent::state, as the server gives them.
enum NativeState : uint32_t {
    kStateShift = 1u << 0,
    kStateLock = 1u << 1,
    kStateControl = 1u << 2,
    kStateAlt = 1u << 3, // Mod1
    kStateNumLock = 1u << 4, // Mod2 on every common layout
    kStateSuper = 1u << 6, // Mod4
    kStateButton1 = 1u << 8,
    kStateButton2 = 1u << 9,
    kStateButton3 = 1u << 10,
};

struct NativeEvent {
    NativeEventType type = NativeEventType::None;
    X11WindowId window = 0;
    int32_t x = 0, y = 0;
    int32_t rootX = 0, rootY = 0;
    int32_t width = 0, height = 0;
    uint32_t state = 0;
    int32_t button = 0;
    uint32_t keycode = 0;
    uint32_t keysym = 0;     // after the layout's shift and Num Lock rules
    uint32_t baseKeysym = 0; // the key's unshifted symbol
    std::string text;        // the characters a key press types (Latin-1)
    // A key press while the key is already held: since its last press we
    // saw, or since before the focus came to a window of ours.
    bool autoRepeat = false;
    unsigned long time = 0;  // server milliseconds
    std::vector<std::string> files; // local paths of dropped files
};

// The shapes of the cursors the server draws for us.
enum class PointerShape {
    Arrow,
    Cross,
    Hand,
    IBeam,
    No,
    SizeAll,
    SizeNeSw,
    SizeNS,
    SizeNwSe,
    SizeWE,
    UpArrow,
    Wait,
    Count,
};

struct WindowRequest {
    X11WindowId parent = 0;      // 0: a top-level window
    X11WindowId transientFor = 0; // a dialog's owner
    int32_t x = 0, y = 0;
    int32_t width = 100, height = 100;
    // A top-level window at a place of the program's own choosing; else the
    // window manager places it (x and y are only where it goes without one).
    bool positionGiven = true;
    std::string title;
    bool overrideRedirect = false; // menus and popups: no frame, no window manager
    bool fixedSize = false;        // the window manager may not resize it (nor maximise it)
    bool dialog = false;           // a dialog or message box (_NET_WM_WINDOW_TYPE_DIALOG)
    bool modal = false;            // a modal one (_NET_WM_STATE_MODAL)
    uint32_t background = 0xff000000; // ARGB; used only until the first paint
};

// The protocol carries window sizes in 16 bits and positions in signed 16
// bits; larger requests are clamped to these.
constexpr int32_t kMaxWindowSide = 32767;
constexpr int32_t kMinWindowPosition = -32768;
constexpr int32_t kMaxWindowPosition = 32767;
constexpr int32_t kMaxIconSide = 256;

// Image copies below this many pixels skip shared memory (bench/X11BlitBench
// on Xvfb: 40 x 40 takes 56 us plain and 61 us shared, 128 x 128 2.7 ms plain
// and 70 us shared).
constexpr int64_t kSharedMemoryMinPixels = 64 * 64;

class X11Display {
public:
    // Opens the process-wide connection; name null takes $DISPLAY. Answers
    // false, with the reason in lastError(), when no server can be reached.
    static bool open(const char* name = nullptr);
    // The connection, or null when none is open.
    static X11Display* instance();
    static void close();
    static const std::string& lastError();
    // Whether the open connection was lost: its server ended or broke it.
    // From then on every call fails at once and sends nothing (on a dead
    // connection Xlib crashes or spins once its request buffer is full),
    // close() only frees what the connection held, and the program is
    // asked to end as its quit does (platform::noteDisplayLost). Until the
    // next open.
    static bool connectionLost();
    // Why, for the user: "the connection to the display ":1" was lost (the
    // X server ended or closed it)"; empty while it was not.
    static const std::string& lostConnectionError();

    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool hasSharedMemory() const { return mShm; }
    // Copies go through shared memory only while this is on (and the
    // server offers it and has not refused a segment); off forces plain
    // XPutImage.
    void useSharedMemory(bool on) { mShm = on && mShmSupported; }
    bool hasXTest() const { return mXTest; }
    int32_t screenWidth() const;
    int32_t screenHeight() const;

    // The next event, waiting at most timeoutMs (0: only what is queued,
    // negative: without limit). False when nothing came in time, or at once
    // when another thread woke the wait (platform/UiWake.h).
    bool nextEvent(NativeEvent& out, int32_t timeoutMs);
    // An event taken but not to be handled yet: the next nextEvent returns
    // it, before anything else.
    void putBack(const NativeEvent& event);
    bool hasPendingEvents();
    void flush();
    void sync();

    X11WindowId createWindow(const WindowRequest& request);
    void destroyWindow(X11WindowId window);
    void showWindow(X11WindowId window, bool visible);
    void raiseWindow(X11WindowId window);
    void moveResizeWindow(X11WindowId window, int32_t x, int32_t y, int32_t width, int32_t height);
    // WM_NAME and _NET_WM_NAME; the title is UTF-8 (a text that is not is
    // taken as Latin-1).
    void setTitle(X11WindowId window, const std::string& title);
    // The size limits of a window that cannot be resized; its position hints
    // stay, and the window manager offers no maximise button.
    void setFixedSize(X11WindowId window, int32_t width, int32_t height);
    // The WM_CLASS of the top-level windows made from now on (instance and
    // class name); without one, the program's name and that capitalised.
    static void setWindowClass(const std::string& instance, const std::string& className);
    // Fills an area with the window's background colour.
    void clearArea(X11WindowId window, int32_t x, int32_t y, int32_t width, int32_t height);
    bool windowGeometry(X11WindowId window, int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    bool isViewable(X11WindowId window);
    // Whether the window manager holds the window minimised (WM_STATE
    // IconicState): unmapped, yet not closed.
    bool isIconic(X11WindowId window);
    // A point of the window in root coordinates.
    bool toRoot(X11WindowId window, int32_t x, int32_t y, int32_t& rootX, int32_t& rootY);
    void setCursor(X11WindowId window, PointerShape shape);
    bool grabPointer(X11WindowId window);
    // Marks a top-level window as a target for files dragged from other
    // programs (XDND); drops arrive as FilesDropped events.
    void acceptFileDrops(X11WindowId window, bool accept);
    void ungrabPointer();
    void setInputFocus(X11WindowId window);
    // The window with the keyboard focus; 0 for none (or the root).
    X11WindowId focusedWindow();

    // Window states as desktops keep them (EWMH, _NET_WM_STATE). True when a
    // window manager that follows them runs: requests then go to it, and it
    // places the window. Without one a top-level window's states are only
    // written down on the window, and its owner places it.
    bool hasStateManager();
    void requestMaximized(X11WindowId window, bool on);
    void requestIconified(X11WindowId window);
    void writeWindowState(X11WindowId window, bool maximized, bool hidden);
    bool readWindowState(X11WindowId window, bool& maximized, bool& hidden);
    // Windows of other programs that belong to ours (a file chooser we
    // started): the top-level windows of a process (by _NET_WM_PID), shown
    // or not (yet, or any more), that are not in known. Each window looked at for good goes into known,
    // so that a caller asking again reads each window's owner once.
    std::vector<X11WindowId> newWindowsOf(int64_t pid, std::set<X11WindowId>& known);
    // Another program's window followed through its own map, unmap and
    // destroy events, taken in the order the server sent them among the
    // program's own events: its state as of the last event taken.
    struct FollowedState {
        bool shown = false;
        bool everShown = false;
    };
    void followWindow(X11WindowId window);
    void unfollowWindow(X11WindowId window);
    FollowedState followedState(X11WindowId window) const;
    // Marks window as owned by owner (WM_TRANSIENT_FOR): window managers keep
    // it above its owner.
    void setTransientFor(X11WindowId window, X11WindowId owner);
    // Whether top-level window a is stacked above top-level window b.
    bool isStackedAbove(X11WindowId a, X11WindowId b);
    // Raises a top-level window and gives it the focus, through the window
    // manager where one runs.
    void bringToFront(X11WindowId window);

    // The desktop's work area (_NET_WORKAREA), else the whole screen.
    void workArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    // The window's icon (_NET_WM_ICON) from 0xAARRGGBB pixels; an empty
    // image removes it.
    void setIcon(X11WindowId window, const uint32_t* pixels, int32_t width, int32_t height);
    // The window's icon as set, one image: false when it has none.
    bool icon(X11WindowId window, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height);

    // Copies w x h pixels from (srcX, srcY) of a 32-bit ARGB image with the
    // given row stride (in pixels) to (dstX, dstY) of the window, through
    // shared memory when the server offers it.
    void putImage(X11WindowId window, const uint32_t* pixels, int32_t stride, int32_t imageWidth,
                  int32_t imageHeight, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w,
                  int32_t h);
    // Reads back what the server shows of the window (0: the whole screen),
    // as 0xffRRGGBB.
    bool getImage(X11WindowId window, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint32_t>& out);
    // Forgets the shared image kept for the window (when it is destroyed).
    void dropImage(X11WindowId window);

    // The pointer in root coordinates and the modifier and button state now.
    bool queryPointer(int32_t& rootX, int32_t& rootY, uint32_t& state);
    // Whether a key with this keysym is held now (the keymap's view).
    bool isKeyDown(uint32_t keysym);
    // The scan code a key code stands for, and whether it is an extended key.
    static bool scanCodeOf(uint32_t keycode, int32_t& scanCode, bool& extended);
    // The classic virtual-key number of a key symbol (65 for 'a' and 'A',
    // 96 to 105 for the keypad digits, 13 for both Enters, ...); -1 for none.
    static int32_t virtualKeyOf(uint32_t keysym);
    // The key symbol that types a virtual key, for synthetic input; 0 for none.
    static uint32_t keysymOfVirtualKey(int32_t virtualKey);

    // The text clipboard: we own it after setClipboardText; clipboardText
    // asks the owner and waits at most timeoutMs.
    void setClipboardText(X11WindowId owner, const std::string& text);
    std::string clipboardText(X11WindowId requestor, int32_t timeoutMs);

    // Synthetic input through the XTest extension (tests and automation).
    bool fakeMotion(int32_t rootX, int32_t rootY);
    bool fakeButton(int32_t button, bool press);
    bool fakeKey(uint32_t keysym, bool press);

private:
    X11Display() = default;
    struct Impl;
    Impl* mImpl = nullptr;
    bool mShm = false;
    bool mShmSupported = false;
    bool mXTest = false;

    struct SharedImage;
    // The window's shared image of at least this size, made when needed;
    // null (and shared memory off for good) when the server cannot use one.
    SharedImage* sharedImage(X11WindowId window, int32_t width, int32_t height);
    void stopSharedMemory();
    bool translate(void* xevent, NativeEvent& out);
    // Takes an event of a followed window into its state; false for others.
    bool takeFollowed(void* xevent);
    bool answerSelectionRequest(void* xevent);
};

} // namespace platform
