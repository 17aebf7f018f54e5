/*
 * Holds the process's single connection to the X server and does the window, input, image,
 * clipboard and window-manager work over it. Events come in through nextEvent, which answers
 * selection requests itself, lets takeFollowed absorb the events of watched windows and hands the
 * rest to translate. Once the I/O error handler has set gLost, methods return early instead of
 * sending requests, but client-side memory is still released. Xlib buffers requests, so methods
 * whose effect should show soon end with a flush, and those that need the server's verdict wait
 * for it through errorOf or XSync.
 */
#include "platform/X11Display.h"

#include "platform/UiWake.h"
#include "platform/X11FileDrop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <array>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace platform {

namespace {

// The one instance, owned here: open fills it and close destroys it, after which a pointer got
// from instance is no longer valid.
std::unique_ptr<X11Display> gDisplay;
std::string gLastError;
// The open connection's Xlib display, and whether Xlib found it broken.
Display* gOpenDisplay = nullptr;
// Stays set after close and is cleared by the next open that gets a connection, so the loss can
// still be asked about once the instance is gone.
bool gLost = false;
std::string gLostError;
// Stored by an open that finds a handler other than ours. Our own must not end up here, or
// onConnectionLost would call itself without end for a foreign connection.
XIOErrorHandler gOthersIoErrorHandler = nullptr;

// Xlib found a connection broken. Ours is marked lost, which stops every
// call from here on, and the program is asked to end; Xlib then calls the
// exit handler below, which returns, and the call in progress fails. Any
// other connection of the process ends it as Xlib's own handler does.
int onConnectionLost(Display* display)
{
    if (display != gOpenDisplay || !display) {
        if (gOthersIoErrorHandler)
            return gOthersIoErrorHandler(display);
        return 0;
    }
    // A repeated report of the same loss keeps the first cause and does not call noteDisplayLost a
    // second time.
    if (gLost)
        return 0;
    // How Xlib itself tells a server that went away from a failed read.
    const int cause = errno;
    // EPIPE, for instance, is worded as the server having ended, while EIO would be spelled out by
    // strerror. The test uses the copy of errno taken above, since the string building below may
    // change errno itself.
    const bool ended = cause == 0 || cause == EPIPE || cause == ECONNRESET || cause == EAGAIN || cause == EWOULDBLOCK;
    const char* name = DisplayString(display);
    gLostError = std::string("the connection to the display \"") + (name ? name : "") + "\" was lost ("
                 + (ended ? "the X server ended or closed it" : std::strerror(cause)) + ")";
    gLost = true;
    noteDisplayLost();
    return 0;
}

// Empty because returning is the whole point: Xlib's default exit handler ends the process here,
// before the callers and the destructor get to clean up.
void onConnectionLostExit(Display*, void*) {}

int ignoreXError(Display* display, XErrorEvent* error)
{
    if (std::getenv("GW_X11_DEBUG")) {
        char text[256] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        std::fprintf(stderr, "X error: %s (request %d.%d)\n", text, error->request_code, error->minor_code);
    }
    // Errors of requests on windows that went away meanwhile are harmless
    // to us; the default handler would end the process.
    return 0;
}

int gTrappedError = 0;
// Serial number of the first request under test. Errors arrive asynchronously, so one caused by an
// earlier request may be delivered while trapXError is installed; its lower serial sends it on to
// ignoreXError.
unsigned long gTrapFrom = 0;

int trapXError(Display* display, XErrorEvent* error)
{
    if (error->serial >= gTrapFrom)
        gTrappedError = error->error_code;
    else
        ignoreXError(display, error);
    return 0;
}

// Runs requests and waits for the server to answer them: the error code of
// the last one it refused, 0 when it took them all. Errors of earlier
// requests go to the usual handler.
template <typename Requests> int errorOf(Display* display, Requests requests)
{
    // NextRequest gives the serial that the first request made below will carry. The XSync has to
    // come before the old handler is put back: it waits until the server has dealt with
    // everything, so a refusal arrives while trapXError is still installed. The result sits in
    // globals, so calls of errorOf must not be nested.
    gTrapFrom = NextRequest(display);
    gTrappedError = 0;
    const XErrorHandler previous = XSetErrorHandler(trapXError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    return gTrappedError;
}

// The Linux input key codes that the server offsets by 8, where the key is
// one of the extended keys of the classic set-1 scan code table.
struct ExtendedKey {
    uint32_t inputCode;
    int32_t scanCode;
};
// Searched by scanCodeOf before its direct mapping. X keycode 108 is input code 100, right Alt,
// and gives scan code 56 with the extended flag; left Alt is input code 56 and gives the same 56
// without it.
constexpr ExtendedKey kExtendedKeys[] = {
    {96, 28},  // keypad Enter
    {97, 29},  // right Ctrl
    {98, 53},  // keypad divide
    {100, 56}, // right Alt
    {102, 71}, // Home
    {103, 72}, // Up
    {104, 73}, // Page Up
    {105, 75}, // Left
    {106, 77}, // Right
    {107, 79}, // End
    {108, 80}, // Down
    {109, 81}, // Page Down
    {110, 82}, // Insert
    {111, 83}, // Delete
};

// Turns 0 or -5 into 1, because the server refuses a window without width or height. The result is
// positive, so the casts to unsigned at the callers keep its value.
int clampSide(int32_t v)
{
    return std::clamp(v, 1, kMaxWindowSide);
}

int clampPosition(int32_t v)
{
    return std::clamp(v, kMinWindowPosition, kMaxWindowPosition);
}

// The window class every top-level window carries (WM_CLASS): the program's
// instance and class names.
std::string gClassInstance;
std::string gClassName;

// The program's own name, for the window class when none was set.
std::string programName()
{
    const char* name = program_invocation_short_name;
    return name && *name ? name : "program";
}

// Titles are UTF-8; a text that is not is taken as Latin-1.
bool isUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte tell the length: 0xc3 >> 5 is 6, so two bytes; 0xe2 >> 4
        // is 0xe, so three; 0xf0 >> 3 is 0x1e, so four. A stray continuation byte such as 0x80
        // gives 0. A sequence cut off by the end of the text is turned down here too, which keeps
        // the loop below inside the string.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::string utf8Of(const std::string& text)
{
    if (isUtf8(text))
        return text;
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 codes are the first 256 of Unicode, so a byte from 0x80 up becomes a
            // two-byte sequence: 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// WM_NAME's Latin-1 form of a UTF-8 text; characters it lacks become '?'.
std::string latin1Of(const std::string& utf8)
{
    // Needs text that went through utf8Of: the loop reads the byte after a lead byte and skips
    // whole sequences without checking them again.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += utf8[i++];
            continue;
        }
        const size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : 4;
        // 0xc3 0xa9 gives (3 << 6) | 0x29 = 0xe9, which fits into one byte. Sequences of three or
        // four bytes all lie beyond Latin-1, so they are not decoded but given 0x100, which fails
        // the test below and yields a single '?'.
        const uint32_t code = length == 2 ? ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu) : 0x100;
        out += code < 0x100 ? static_cast<char>(code) : '?';
        i += length;
    }
    return out;
}

// _MOTIF_WM_HINTS: which functions and decorations the window manager
// offers. A window of fixed size offers no resizing and no maximise button;
// a dialog no minimising either.
struct MotifHints {
    // Longs, not 32-bit integers, because Xlib takes the items of a format-32 property as an array
    // of longs. setFixedSize writes the struct as five such items, so the order and the number of
    // the fields must stay as they are.
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
};
constexpr unsigned long kMotifFunctions = 1, kMotifDecorations = 2;
constexpr unsigned long kMotifMove = 4, kMotifMinimize = 8, kMotifClose = 32;
constexpr unsigned long kMotifBorder = 2, kMotifTitle = 8, kMotifMenu = 16, kMotifMinimizeButton = 32;

struct VirtualKey {
    uint32_t keysym;
    int32_t virtualKey;
};
// Read in both directions. keysymOfVirtualKey takes the first row with a given code, so the order
// matters among rows that share one: 13 has to find XK_Return before XK_KP_Enter, 189 the minus
// before the underscore, and 36 Home before its keypad twin. Letters, digits and F1 to F12 are
// computed in the two functions and need no rows.
constexpr VirtualKey kVirtualKeys[] = {
    {XK_Escape, 27}, {XK_grave, 192}, {XK_asciitilde, 192}, {XK_minus, 189}, {XK_underscore, 189},
    {XK_equal, 187}, {XK_plus, 187}, {XK_BackSpace, 8}, {XK_Tab, 9}, {XK_ISO_Left_Tab, 9},
    {XK_bracketleft, 219}, {XK_braceleft, 219}, {XK_bracketright, 221}, {XK_braceright, 221},
    {XK_semicolon, 186}, {XK_colon, 186}, {XK_apostrophe, 222}, {XK_quotedbl, 222}, {XK_backslash, 220},
    {XK_bar, 220}, {XK_Return, 13}, {XK_comma, 188}, {XK_less, 188}, {XK_period, 190}, {XK_greater, 190},
    {XK_slash, 191}, {XK_question, 191}, {XK_space, 32}, {XK_Insert, 45}, {XK_Delete, 46}, {XK_Home, 36},
    {XK_End, 35}, {XK_Prior, 33}, {XK_Next, 34}, {XK_Num_Lock, 144}, {XK_Up, 38}, {XK_Down, 40},
    {XK_Left, 37}, {XK_Right, 39}, {XK_KP_Enter, 13}, {XK_KP_Home, 36}, {XK_KP_End, 35}, {XK_KP_Prior, 33},
    {XK_KP_Next, 34}, {XK_KP_Up, 38}, {XK_KP_Down, 40}, {XK_KP_Left, 37}, {XK_KP_Right, 39},
    {XK_KP_Insert, 45}, {XK_KP_Delete, 46}, {XK_KP_Begin, 12}, {XK_KP_Divide, 111}, {XK_KP_Multiply, 106},
    {XK_KP_Subtract, 109}, {XK_KP_Add, 107}, {XK_KP_Decimal, 110}, {XK_Shift_L, 16}, {XK_Shift_R, 16},
    {XK_Control_L, 17}, {XK_Control_R, 17}, {XK_Alt_L, 18}, {XK_Alt_R, 18}, {XK_Caps_Lock, 20},
};

} // namespace

// A shared memory segment together with the XImage that describes it. Width and height are those
// it was made for; it also serves smaller copies. The image points at info, so a record in use
// must not move, which holds because std::map keeps its elements in place.
struct X11Display::SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    int32_t width = 0;
    int32_t height = 0;
};

struct X11Display::Impl {
    Display* display = nullptr;
    // Events a caller handed back; nextEvent gives them out again, oldest first, before it looks
    // at Xlib's queue.
    std::deque<NativeEvent> putBack;
    // Windows whose events takeFollowed absorbs. An entry stays after its window is destroyed,
    // until unfollowWindow removes it.
    std::map<X11WindowId, X11Display::FollowedState> followed;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 24;
    Atom wmProtocols = 0;
    Atom wmDeleteWindow = 0;
    Atom clipboard = 0;
    Atom utf8String = 0;
    Atom targets = 0;
    Atom transferProperty = 0;
    Atom netWmState = 0;
    Atom netWmStateMaxVert = 0;
    Atom netWmStateMaxHorz = 0;
    Atom netWmStateHidden = 0;
    Atom netWmIcon = 0;
    Atom netWorkarea = 0;
    Atom netSupported = 0;
    Atom netSupportingWmCheck = 0;
    Atom wmState = 0;
    Atom netWmName = 0;
    Atom netWmWindowType = 0;
    Atom netWmWindowTypeDialog = 0;
    Atom netWmWindowTypeNormal = 0;
    Atom netWmStateModal = 0;
    Atom motifWmHints = 0;
    std::array<Cursor, static_cast<size_t>(PointerShape::Count)> cursors{};
    // One segment a window. An entry gets in only after the server has attached the segment, so
    // whoever removes one owes it a detach, XDestroyImage and shmdt.
    std::map<X11WindowId, SharedImage> shmImages;
    // Keycodes taken to be held down. A press whose code is already in the set is an auto-repeat.
    std::set<uint32_t> keysDown;
    // The text answerSelectionRequest serves to other programs, until a SelectionClear tells that
    // another client has taken the clipboard.
    std::string clipboardText;
    std::unique_ptr<X11FileDrop> fileDrop;
};

bool X11Display::open(const char* name)
{
    // A second call keeps the open connection and succeeds, even when it names another display.
    if (gDisplay)
        return true;
    Display* display = XOpenDisplay(name);
    if (!display) {
        const char* shown = name ? name : std::getenv("DISPLAY");
        gLastError = std::string("Cannot open the X display \"") + (shown ? shown : "") + "\"";
        return false;
    }
    XSetErrorHandler(ignoreXError);
    // The handler is the process's; it was ours once set.
    if (const XIOErrorHandler before = XSetIOErrorHandler(onConnectionLost); before != onConnectionLost)
        gOthersIoErrorHandler = before;
    XSetIOErrorExitHandler(display, onConnectionLostExit, nullptr);
    // Set, and the lost flag cleared, before the first round trip below: a loss in the middle of
    // the setup is then recognised as ours and stays recorded.
    gOpenDisplay = display;
    gLost = false;
    gLostError.clear();
    std::unique_ptr<X11Display> d(new X11Display);
    // Owned by the object and deleted in its destructor, which also closes the display.
    d->mImpl = new Impl;
    Impl& m = *d->mImpl;
    m.display = display;
    m.screen = DefaultScreen(display);
    m.visual = DefaultVisual(display, m.screen);
    m.depth = DefaultDepth(display, m.screen);
    // Looked up once here, as each XInternAtom waits for the server's answer. The False makes the
    // server create a name it does not know yet.
    m.wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    m.wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    m.clipboard = XInternAtom(display, "CLIPBOARD", False);
    m.utf8String = XInternAtom(display, "UTF8_STRING", False);
    m.targets = XInternAtom(display, "TARGETS", False);
    m.transferProperty = XInternAtom(display, "GW_SELECTION", False);
    m.netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    m.netWmStateMaxVert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    m.netWmStateMaxHorz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    m.netWmStateHidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    m.netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    m.netWorkarea = XInternAtom(display, "_NET_WORKAREA", False);
    m.netSupported = XInternAtom(display, "_NET_SUPPORTED", False);
    m.netSupportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    m.wmState = XInternAtom(display, "WM_STATE", False);
    m.netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    m.netWmWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    m.netWmWindowTypeDialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    m.netWmWindowTypeNormal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    m.netWmStateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    m.motifWmHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    m.fileDrop = std::make_unique<X11FileDrop>(display);
    Bool supported = False;
    // Without detectable auto-repeat the server sends a release before each repeated press.
    // translate forgets a key on its release, so it would then take each repeat for a first press.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    // Pixels travel as 32-bit words, hence the depth test; sharedImage checks the bits per pixel
    // as well. The query only tells that the server has the extension. Whether it can reach our
    // memory shows at the first attach.
    d->mShmSupported = XShmQueryExtension(display) && m.depth >= 24;
    d->mShm = d->mShmSupported;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    d->mXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // Indexed by the value of PointerShape: the order has to follow the enum, and each value below
    // Count needs an entry, because the loop below runs over the whole cursor array. Entry 0 is
    // the cursor createWindow gives a new window.
    const unsigned shapes[] = {XC_left_ptr, XC_crosshair, XC_hand2, XC_xterm, XC_X_cursor, XC_fleur,
                               XC_bottom_left_corner, XC_sb_v_double_arrow, XC_bottom_right_corner,
                               XC_sb_h_double_arrow, XC_center_ptr, XC_watch};
    for (size_t i = 0; i < m.cursors.size(); ++i)
        m.cursors[i] = XCreateFontCursor(display, shapes[i]);
    gDisplay = std::move(d);
    return true;
}

// Null until open has succeeded, and again after close. The caller does not own the result.
X11Display* X11Display::instance()
{
    return gDisplay.get();
}

void X11Display::close()
{
    gDisplay.reset();
}

const std::string& X11Display::lastError()
{
    return gLastError;
}

bool X11Display::connectionLost()
{
    return gLost;
}

const std::string& X11Display::lostConnectionError()
{
    return gLostError;
}

X11Display::~X11Display()
{
    if (!mImpl)
        return;
    // A lost connection takes no more requests: only what we hold goes.
    for (auto& [window, shm] : mImpl->shmImages) {
        (void)window;
        if (!gLost)
            XShmDetach(mImpl->display, &shm.info);
        // For an image made by XShmCreateImage this frees the XImage record alone. The pixels
        // belong to the segment, which shmdt lets go.
        XDestroyImage(shm.image);
        shmdt(shm.info.shmaddr);
    }
    for (Cursor c : mImpl->cursors)
        if (c && !gLost)
            XFreeCursor(mImpl->display, c);
    // On a lost connection Xlib only frees it (its few requests go nowhere).
    XCloseDisplay(mImpl->display);
    // Cleared only after the close, since closing may itself find the connection broken, and
    // onConnectionLost must then still know it as ours.
    if (gOpenDisplay == mImpl->display)
        gOpenDisplay = nullptr;
    delete mImpl;
}

int32_t X11Display::screenWidth() const
{
    // Read from what Xlib keeps on the client side, without a request, so it needs no gLost test
    // and still answers on a lost connection.
    return DisplayWidth(mImpl->display, mImpl->screen);
}

int32_t X11Display::screenHeight() const
{
    return DisplayHeight(mImpl->display, mImpl->screen);
}

bool X11Display::hasPendingEvents()
{
    // True does not promise an event from nextEvent: what XPending counts may be a selection
    // request or something translate declines. XPending also flushes the output buffer when it
    // finds the queue empty.
    return !mImpl->putBack.empty() || (!gLost && XPending(mImpl->display) > 0);
}

void X11Display::putBack(const NativeEvent& event)
{
    mImpl->putBack.push_back(event);
}

void X11Display::flush()
{
    if (!gLost)
        XFlush(mImpl->display);
}

void X11Display::sync()
{
    if (!gLost)
        XSync(mImpl->display, False);
}

// Returns true with one translated event, and false on timeout, on a wake-up through uiWakeFd or
// on a lost connection. A negative timeout waits without end and 0 only looks. Each turn empties
// Xlib's queue, flushes our requests and then sleeps in poll on the socket and the wake descriptor
// together.
bool X11Display::nextEvent(NativeEvent& out, int32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Display* d = mImpl->display;
    if (!mImpl->putBack.empty()) {
        out = mImpl->putBack.front();
        mImpl->putBack.pop_front();
        return true;
    }
    // One fixed end for the whole call, so that events consumed on the way do not stretch the
    // wait. For a negative timeout the value is computed but not looked at.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // A lost connection has nothing more to give, and its socket stays
        // readable: the wait ends at once.
        if (gLost)
            return false;
        // Events already read come first; the socket is read only when poll
        // says something came, so an idle wait costs no failed reads.
        while (!gLost && XEventsQueued(d, QueuedAlready) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            // Clipboard requests are answered from inside the pump, so other programs can paste
            // our text only while somebody calls nextEvent or clipboardText.
            if (ev.type == SelectionRequest) {
                answerSelectionRequest(&ev);
                continue;
            }
            if (ev.type == SelectionClear) {
                mImpl->clipboardText.clear();
                continue;
            }
            // Has to come before translate, or a window that is merely watched would report its
            // mapping and destruction like one of our own.
            if (takeFollowed(&ev))
                continue;
            // An event that translate declines is dropped, and the loop takes the next one.
            if (translate(&ev, out))
                return true;
        }
        // Xlib reads what the server sent meanwhile each time it writes: an
        // event the flush took in is in the queue now, where poll, which
        // looks only at the socket, would not see it.
        XFlush(d);
        if (gLost || XEventsQueued(d, QueuedAlready) > 0)
            continue;
        int wait = 0;
        if (timeoutMs < 0) {
            wait = -1;
        } else if (timeoutMs > 0) {
            // Rounded up, so that the wait does not end short of the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With 0.3 ms left, ceil gives 1, where cutting off would give 0 and make the loop
            // spin through polls that do not wait. Past the deadline the negative rest becomes 0,
            // because poll takes a negative timeout as no limit at all.
            wait = static_cast<int>(std::max<int64_t>(left, 0));
        }
        // Without a wake descriptor poll is told of one entry only. The second entry's revents
        // then stays 0 from this initialiser, so the test below does not fire.
        pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {uiWakeFd(), POLLIN, 0}};
        if (poll(p, p[1].fd < 0 ? 1 : 2, wait) > 0) {
            // A wake-up ends the call without an event, even if X data came in with the same poll;
            // that data waits for the next call.
            if (p[1].revents & POLLIN)
                return false;
            if (XEventsQueued(d, QueuedAfterReading) > 0)
                continue;
            // Only replies or a part of an event came: wait on for the rest.
            if (wait != 0)
                continue;
        }
        // Also reached when a signal interrupted poll. Before the deadline, or without one, the
        // loop simply goes round again.
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return false;
    }
}

bool X11Display::translate(void* xevent, NativeEvent& out)
{
    XEvent& ev = *static_cast<XEvent*>(xevent);
    // Cleared in full, so that fields an event type does not fill read as their defaults and
    // nothing is left from the event before. A false result may leave the window already set.
    out = NativeEvent{};
    out.window = ev.xany.window;
    switch (ev.type) {
    case Expose:
        out.type = NativeEventType::Exposed;
        out.x = ev.xexpose.x;
        out.y = ev.xexpose.y;
        out.width = ev.xexpose.width;
        out.height = ev.xexpose.height;
        return true;
    case ButtonPress:
    case ButtonRelease:
        out.type = ev.type == ButtonPress ? NativeEventType::ButtonDown : NativeEventType::ButtonUp;
        out.x = ev.xbutton.x;
        out.y = ev.xbutton.y;
        out.rootX = ev.xbutton.x_root;
        out.rootY = ev.xbutton.y_root;
        out.button = static_cast<int32_t>(ev.xbutton.button);
        out.state = ev.xbutton.state;
        out.time = ev.xbutton.time;
        return true;
    case MotionNotify:
        out.type = NativeEventType::Motion;
        out.x = ev.xmotion.x;
        out.y = ev.xmotion.y;
        out.rootX = ev.xmotion.x_root;
        out.rootY = ev.xmotion.y_root;
        out.state = ev.xmotion.state;
        out.time = ev.xmotion.time;
        return true;
    case KeyPress:
    case KeyRelease: {
        const bool press = ev.type == KeyPress;
        out.type = press ? NativeEventType::KeyDown : NativeEventType::KeyUp;
        out.keycode = ev.xkey.keycode;
        out.state = ev.xkey.state;
        out.time = ev.xkey.time;
        // Index 0 is the symbol without Shift: Shift with the A key gives keysym XK_A but
        // baseKeysym XK_a.
        out.baseKeysym = static_cast<uint32_t>(XLookupKeysym(&ev.xkey, 0));
        char buffer[16] = {};
        KeySym sym = 0;
        // Gives both the symbol under the current modifiers and the text typed, which is Latin-1.
        // One byte of the buffer is held back, so it stays terminated by its zero fill.
        const int n = XLookupString(&ev.xkey, buffer, sizeof buffer - 1, &sym, nullptr);
        out.keysym = static_cast<uint32_t>(sym);
        // Keypad keys follow Num Lock, so their symbol is the layout's.
        if (IsKeypadKey(out.baseKeysym) && IsKeypadKey(sym))
            out.baseKeysym = out.keysym;
        if (press) {
            out.text.assign(buffer, static_cast<size_t>(std::max(n, 0)));
            // insert reports false when the code was in the set already. The first press of
            // keycode 38 gives autoRepeat false; another one with no release between them gives
            // true.
            out.autoRepeat = !mImpl->keysDown.insert(out.keycode).second;
        } else {
            mImpl->keysDown.erase(out.keycode);
        }
        return true;
    }
    case EnterNotify:
    case LeaveNotify:
        out.type = ev.type == EnterNotify ? NativeEventType::Enter : NativeEventType::Leave;
        out.x = ev.xcrossing.x;
        out.y = ev.xcrossing.y;
        out.state = ev.xcrossing.state;
        return true;
    case FocusIn:
    case FocusOut:
        // Focus events that come from the start or end of a keyboard grab do not mean that the
        // user moved to another window. Passing them on would also clear the keys held.
        if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab)
            return false;
        out.type = ev.type == FocusIn ? NativeEventType::FocusGained : NativeEventType::FocusLost;
        // From now on releases go to another window. Keys left in the set would count as held, and
        // their next real press would look like a repeat.
        if (ev.type == FocusOut)
            mImpl->keysDown.clear();
        return true;
    case KeymapNotify:
        // The keys down as the focus (or the pointer) came to a window of
        // ours: a key held since before, by the user or by a driver whose
        // release never came, sends its presses as auto-repeats, never as a
        // first press that a box would take for its answer.
        mImpl->keysDown.clear();
        // One bit a keycode, lowest bit first: keycode 38 is bit 6 of byte 4. X keycodes start at
        // 8.
        for (uint32_t code = 8; code < 256; ++code)
            if (ev.xkeymap.key_vector[code / 8] & (1 << (code % 8)))
                mImpl->keysDown.insert(code);
        return false;
    case ConfigureNotify:
        out.type = NativeEventType::Configure;
        // Passed on as they come. From the server itself they count from the parent, which may be
        // a window manager's frame; in an event the window manager sends, they count from the
        // root.
        out.x = ev.xconfigure.x;
        out.y = ev.xconfigure.y;
        out.width = ev.xconfigure.width;
        out.height = ev.xconfigure.height;
        return true;
    case ClientMessage:
        if (ev.xclient.message_type == mImpl->wmProtocols
            && static_cast<Atom>(ev.xclient.data.l[0]) == mImpl->wmDeleteWindow) {
            out.type = NativeEventType::CloseRequest;
            return true;
        }
        // Other client messages go to the file drop code. They yield no event here: a drop becomes
        // one only through handleSelectionNotify below.
        mImpl->fileDrop->handleClientMessage(&ev);
        return false;
    case SelectionNotify:
        return mImpl->fileDrop->handleSelectionNotify(&ev, out);
    case DestroyNotify:
        out.type = NativeEventType::Destroyed;
        // The common window field names the window the event was reported to, which can be the
        // parent of the one destroyed, so it is replaced by the one that is gone.
        out.window = ev.xdestroywindow.window;
        return true;
    case MapNotify:
        out.type = NativeEventType::Mapped;
        return true;
    case UnmapNotify:
        out.type = NativeEventType::Unmapped;
        return true;
    case PropertyNotify:
        // Only the two properties that hold the window manager's state count. The event carries no
        // values: readWindowState and isIconic fetch them.
        if (ev.xproperty.atom != mImpl->netWmState && ev.xproperty.atom != mImpl->wmState)
            return false;
        out.type = NativeEventType::StateChanged;
        return true;
    default:
        return false;
    }
}

X11WindowId X11Display::createWindow(const WindowRequest& request)
{
    if (gLost)
        return 0;
    Display* d = mImpl->display;
    const Window parent = request.parent ? request.parent : RootWindow(d, mImpl->screen);
    XSetWindowAttributes attributes{};
    // Drops the top byte, so 0xff336699 gives the pixel 0x336699.
    attributes.background_pixel = request.background & 0xffffff;
    attributes.override_redirect = request.overrideRedirect ? True : False;
    // By default the server discards a window's contents when it is resized. With this gravity the
    // old picture stays at the top left corner, and just the newly uncovered parts are exposed.
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask
                            | KeyReleaseMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask
                            | KeymapStateMask | StructureNotifyMask;
    const unsigned long mask = CWBackPixel | CWOverrideRedirect | CWEventMask | CWBitGravity;
    const Window w = XCreateWindow(d, parent, clampPosition(request.x), clampPosition(request.y),
                                   static_cast<unsigned>(clampSide(request.width)),
                                   static_cast<unsigned>(clampSide(request.height)), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, mask, &attributes);
    if (!w)
        return 0;
    // What follows addresses the window manager, which deals with top-level windows only. It is
    // all set while the window is still unmapped, because the hints are read when the window is
    // first shown.
    if (!request.parent) {
        // Top-level windows also hear of state changes the window manager makes.
        XSelectInput(d, w, attributes.event_mask | PropertyChangeMask);
        // Announces that we understand WM_DELETE_WINDOW, which translate turns into CloseRequest.
        // Without it, closing the window commonly makes the window manager cut the program's whole
        // connection.
        XSetWMProtocols(d, w, &mImpl->wmDeleteWindow, 1);
        setTitle(w, request.title);
        std::string instance = gClassInstance.empty() ? programName() : gClassInstance;
        std::string className = gClassName.empty() ? instance : gClassName;
        // With neither name set, a program called "tool" gets the instance "tool" and the class
        // "Tool". A class name that was set is left as it is.
        if (gClassName.empty() && !className.empty())
            className[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(className[0])));
        XClassHint classHint{instance.data(), className.data()};
        XSetClassHint(d, w, &classHint);
        // The window takes the keyboard focus the window manager gives it.
        XWMHints wmHints{};
        wmHints.flags = InputHint;
        wmHints.input = True;
        XSetWMHints(d, w, &wmHints);
        if (request.transientFor)
            XSetTransientForHint(d, w, request.transientFor);
        // Written before the call of setFixedSize below, which reads the type back from the server
        // to decide whether the window offers minimising.
        const Atom type = request.dialog ? mImpl->netWmWindowTypeDialog : mImpl->netWmWindowTypeNormal;
        XChangeProperty(d, w, mImpl->netWmWindowType, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        // The property may be written directly here because the window is not mapped yet. For a
        // mapped window the state is asked for by a message to the root, as requestMaximized does.
        if (request.modal)
            XChangeProperty(d, w, mImpl->netWmState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&mImpl->netWmStateModal), 1);
        // The position is the client area's own (static gravity), as the
        // window reports it, so that a position read back and given again
        // lands the window where it was; the user's own place, which the
        // window manager keeps.
        XSizeHints hints{};
        hints.flags = PWinGravity | (request.positionGiven ? PPosition | USPosition : 0);
        hints.x = request.x;
        hints.y = request.y;
        hints.win_gravity = StaticGravity;
        XSetWMNormalHints(d, w, &hints);
        // Comes after the hints above are stored: setFixedSize reads them back and adds its
        // limits. In the other order XSetWMNormalHints would replace them and the limits would be
        // lost.
        if (request.fixedSize)
            setFixedSize(w, request.width, request.height);
    }
    XDefineCursor(d, w, mImpl->cursors[0]);
    return w;
}

void X11Display::acceptFileDrops(X11WindowId window, bool accept)
{
    if (!gLost)
        mImpl->fileDrop->setTarget(window, accept);
}

void X11Display::destroyWindow(X11WindowId window)
{
    // Done on a lost connection too, because the segment and its image are our own memory.
    // Otherwise they would stay in the map until the display is closed.
    dropImage(window);
    if (gLost)
        return;
    XDestroyWindow(mImpl->display, window);
    XFlush(mImpl->display);
}

void X11Display::showWindow(X11WindowId window, bool visible)
{
    if (gLost)
        return;
    if (visible)
        XMapRaised(mImpl->display, window);
    else
        XUnmapWindow(mImpl->display, window);
    XFlush(mImpl->display);
}

void X11Display::raiseWindow(X11WindowId window)
{
    if (!gLost)
        XRaiseWindow(mImpl->display, window);
}

void X11Display::moveResizeWindow(X11WindowId window, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (gLost)
        return;
    // Stays in the output buffer, as in raiseWindow. It goes out with the next flush, at the
    // latest when nextEvent is about to wait.
    XMoveResizeWindow(mImpl->display, window, clampPosition(x), clampPosition(y),
                      static_cast<unsigned>(clampSide(width)), static_cast<unsigned>(clampSide(height)));
}

void X11Display::setTitle(X11WindowId window, const std::string& title)
{
    if (gLost)
        return;
    Display* d = mImpl->display;
    // The title is stored twice: Latin-1 in WM_NAME and UTF-8 in _NET_WM_NAME, for window managers
    // that read it. latin1Of relies on this conversion having come first.
    const std::string utf8 = utf8Of(title);
    XStoreName(d, window, latin1Of(utf8).c_str());
    XChangeProperty(d, window, mImpl->netWmName, mImpl->utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XFlush(d);
}

void X11Display::setWindowClass(const std::string& instance, const std::string& className)
{
    // Read by createWindow, so only top-level windows created afterwards carry the names.
    gClassInstance = instance;
    gClassName = className;
}

void X11Display::setFixedSize(X11WindowId window, int32_t width, int32_t height)
{
    if (gLost)
        return;
    Display* d = mImpl->display;
    // Only the size limits change: the position and gravity given at
    // creation stay, or the window manager would place the window itself.
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, window, &hints, &supplied))
        hints = XSizeHints{};
    // Equal limits leave the window manager no room: a width of 400 sets both minimum and maximum
    // to 400. The flags are added to those read back, so the position and gravity stay valid.
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = clampSide(width);
    hints.min_height = hints.max_height = clampSide(height);
    XSetWMNormalHints(d, window, &hints);
    // A window that cannot grow offers no maximise button.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool dialog = false;
    if (XGetWindowProperty(d, window, mImpl->netWmWindowType, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data)
            == Success
        && data && count == 1)
        dialog = *reinterpret_cast<Atom*>(data) == mImpl->netWmWindowTypeDialog;
    if (data)
        XFree(data);
    // The first field tells which of the others count; what is not listed is not offered. A dialog
    // gets functions 4 | 32 = 36 and decorations 2 | 8 | 16 = 26. Any other window also gets the
    // minimise bits, making 44 and 58. The resize and maximise bits are left out for both.
    MotifHints motif{kMotifFunctions | kMotifDecorations, kMotifMove | kMotifClose,
                     kMotifBorder | kMotifTitle | kMotifMenu, 0, 0};
    if (!dialog) {
        motif.functions |= kMotifMinimize;
        motif.decorations |= kMotifMinimizeButton;
    }
    // This property uses its own atom as its type as well, and its length counts items, not bytes.
    XChangeProperty(d, window, mImpl->motifWmHints, mImpl->motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&motif), 5);
}

void X11Display::clearArea(X11WindowId window, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // An empty area has to stop here: clampSide would make one pixel of it, and X itself reads a
    // width or height of 0 as reaching to the window's edge.
    if (gLost || width <= 0 || height <= 0)
        return;
    // The last argument asks for no Expose event, so the area shows the background until somebody
    // paints it.
    XClearArea(mImpl->display, window, clampPosition(x), clampPosition(y), static_cast<unsigned>(clampSide(width)),
               static_cast<unsigned>(clampSide(height)), False);
    XFlush(mImpl->display);
}

// The position is relative to the parent, which for a managed window is often the window manager's
// frame; toRoot with 0, 0 gives the place on the screen. On false the outputs keep their values.
bool X11Display::windowGeometry(X11WindowId window, int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    XWindowAttributes a{};
    if (gLost || !XGetWindowAttributes(mImpl->display, window, &a))
        return false;
    x = a.x;
    y = a.y;
    width = a.width;
    height = a.height;
    return true;
}

bool X11Display::isViewable(X11WindowId window)
{
    XWindowAttributes a{};
    // Viewable means that the window and its ancestors are all mapped. A mapped window inside an
    // unmapped parent gives false.
    return !gLost && XGetWindowAttributes(mImpl->display, window, &a) && a.map_state == IsViewable;
}

bool X11Display::toRoot(X11WindowId window, int32_t x, int32_t y, int32_t& rootX, int32_t& rootY)
{
    Window child = 0;
    int rx = 0, ry = 0;
    if (gLost
        || !XTranslateCoordinates(mImpl->display, window, RootWindow(mImpl->display, mImpl->screen), x, y, &rx, &ry,
                               &child))
        return false;
    rootX = rx;
    rootY = ry;
    return true;
}

void X11Display::setCursor(X11WindowId window, PointerShape shape)
{
    if (gLost)
        return;
    // A value past the last cursor, Count included, takes the last one.
    const size_t i = std::min(static_cast<size_t>(shape), mImpl->cursors.size() - 1);
    XDefineCursor(mImpl->display, window, mImpl->cursors[i]);
    XFlush(mImpl->display);
}

bool X11Display::grabPointer(X11WindowId window)
{
    // The False below, owner_events, sends these events to this window even while the pointer is
    // over another window of ours, with coordinates counted from this one. The grab is refused,
    // and the result false, when the window is not viewable or another program holds the pointer.
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    return !gLost
           && XGrabPointer(mImpl->display, window, False, mask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime)
           == GrabSuccess;
}

void X11Display::ungrabPointer()
{
    // Waited for: another program (a chooser started next) may ask for the
    // pointer at once, and the server takes the requests of two programs in
    // any order.
    if (gLost)
        return;
    XUngrabPointer(mImpl->display, CurrentTime);
    XSync(mImpl->display, False);
}

void X11Display::setInputFocus(X11WindowId window)
{
    // The server answers a focus request for a window that is not viewable with an error, hence
    // the test. The window can still be unmapped between the two calls; ignoreXError then takes
    // that error.
    if (!gLost && isViewable(window))
        XSetInputFocus(mImpl->display, window, RevertToParent, CurrentTime);
}

X11WindowId X11Display::focusedWindow()
{
    Window focus = 0;
    int revert = 0;
    if (gLost)
        return 0;
    XGetInputFocus(mImpl->display, &focus, &revert);
    // With no focus at all the server reports None, which is 0 already. PointerRoot and the root
    // window name no particular window, so they become 0 too.
    if (focus == PointerRoot || focus == RootWindow(mImpl->display, mImpl->screen))
        return 0;
    return focus;
}

X11Display::SharedImage* X11Display::sharedImage(X11WindowId window, int32_t width, int32_t height)
{
    Display* d = mImpl->display;
    auto found = mImpl->shmImages.find(window);
    // A segment made for 800 by 600 also serves 640 by 480. A request for 900 by 500 needs a new
    // one, as both sides must fit; the old one is dropped first, and the new one has just the size
    // asked for.
    if (found != mImpl->shmImages.end() && found->second.width >= width && found->second.height >= height)
        return &found->second;
    dropImage(window);
    SharedImage shm;
    shm.image = XShmCreateImage(d, mImpl->visual, static_cast<unsigned>(mImpl->depth), ZPixmap, nullptr, &shm.info,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!shm.image || shm.image->bits_per_pixel != 32) {
        if (shm.image)
            XDestroyImage(shm.image);
        stopSharedMemory();
        return nullptr;
    }
    // The line length is Xlib's choice and may include padding, so the size is taken from the
    // image and not computed as width times 4.
    shm.info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm.image->bytes_per_line) * height, IPC_CREAT | 0600);
    // shmat reports failure as -1, not as null. A failed shmget is given the same value, so that
    // one test below catches both.
    char* address = shm.info.shmid >= 0 ? static_cast<char*>(shmat(shm.info.shmid, nullptr, 0))
                                        : reinterpret_cast<char*>(-1);
    // Marked for removal as soon as we have tried to attach it, so that a crash leaves no segment
    // behind. Linux still lets a marked segment be attached while somebody holds it, which the
    // server's attach below depends on.
    if (shm.info.shmid >= 0)
        shmctl(shm.info.shmid, IPC_RMID, nullptr); // freed once both sides detach
    if (address == reinterpret_cast<char*>(-1)) {
        XDestroyImage(shm.image);
        stopSharedMemory();
        return nullptr;
    }
    shm.info.shmaddr = shm.image->data = address;
    shm.info.readOnly = False;
    // A server that offers the extension may still be unable to reach our
    // segment (a display forwarded from another machine): XShmAttach answers
    // success at once and the refusal comes back as an error.
    Status attached = False;
    const int error = errorOf(d, [&] { attached = XShmAttach(d, &shm.info); });
    // The segment is not in the map yet, so the image and the mapping are undone by hand;
    // stopSharedMemory releases only what the map holds.
    if (!attached || error != 0) {
        XDestroyImage(shm.image);
        shmdt(address);
        stopSharedMemory();
        return nullptr;
    }
    shm.width = width;
    shm.height = height;
    // From here the map's copy stands for the image and the segment. The struct has no destructor,
    // so the end of the local one releases nothing.
    SharedImage& kept = mImpl->shmImages[window] = shm;
    // The image names its segment through the record it was made with, a
    // local one: point it at the kept copy.
    kept.image->obdata = reinterpret_cast<char*>(&kept.info);
    return &kept;
}

// Gives up shared memory for all windows at once, not just the one that failed. Pointers that
// sharedImage returned before are invalid afterwards, so putImage must not touch its own after
// this call.
void X11Display::stopSharedMemory()
{
    for (auto& [window, shm] : mImpl->shmImages) {
        (void)window;
        if (!gLost)
            XShmDetach(mImpl->display, &shm.info);
        XDestroyImage(shm.image);
        shmdt(shm.info.shmaddr);
    }
    mImpl->shmImages.clear();
    // putImage tests mShm, so from here on it paints with XPutImage.
    mShm = mShmSupported = false;
}

void X11Display::putImage(X11WindowId window, const uint32_t* pixels, int32_t stride, int32_t imageWidth,
                          int32_t imageHeight, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w,
                          int32_t h)
{
    // Keep the copy inside the image whatever the caller asked.
    if (srcX < 0) {
        // A source starting at -10 moves the target 10 to the right and makes the copy 10
        // narrower: dstX 50 and w 100 become 60 and 90. The part that does exist so lands where it
        // would have been.
        dstX -= srcX;
        w += srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        dstY -= srcY;
        h += srcY;
        srcY = 0;
    }
    // In an image 200 wide, srcX 150 cuts a w of 100 down to 50. A source start beyond the image
    // gives a size of 0 or less, which ends the call below.
    w = std::min(w, imageWidth - srcX);
    h = std::min(h, imageHeight - srcY);
    // stride is the distance between rows in pixels, not bytes, so it can be more than the image's
    // width but not less.
    if (gLost || !pixels || w <= 0 || h <= 0 || stride < imageWidth)
        return;
    Display* d = mImpl->display;
    GC gc = DefaultGC(d, mImpl->screen);
    // Small areas go faster without the shared segment's round trip.
    if (mShm && int64_t{w} * h >= kSharedMemoryMinPixels) {
        // Sized for the whole image rather than the part being copied, so that later copies of
        // other parts find the segment large enough.
        SharedImage* shm = sharedImage(window, std::max(w, imageWidth), std::max(h, imageHeight));
        if (shm) {
            // The part is packed into the top left corner of the segment, which is why
            // XShmPutImage reads it from 0, 0. Rows go one by one because the line lengths of the
            // segment and the caller's buffer may differ.
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(shm->image->data + static_cast<size_t>(r) * shm->image->bytes_per_line,
                            pixels + static_cast<size_t>(srcY + r) * stride + srcX, static_cast<size_t>(w) * 4);
            // The segment is reused by the next copy, so the server must have
            // read it before we return; a refused copy falls back below.
            const int error = errorOf(d, [&] {
                XShmPutImage(d, window, gc, shm->image, 0, 0, dstX, dstY, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), False);
            });
            // A window that went away meanwhile shows nothing either way.
            if (gLost || error == 0 || error == BadWindow || error == BadDrawable)
                return;
            // The server refused for another reason. Shared memory is switched off, and the same
            // area is painted by the plain way below, so the picture is not lost. That way reads
            // the caller's pixels, not the segment.
            stopSharedMemory();
        }
    }
    // Describes the caller's pixels in place, without copying them. The struct lives on the stack
    // and must not be given to XDestroyImage, which would free the pixels too. The const_cast only
    // suits the field's type: XPutImage reads the data.
    XImage image{};
    image.width = imageWidth;
    image.height = imageHeight;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = mImpl->depth;
    // Xlib counts bytes here: a stride of 256 pixels gives 1024.
    image.bytes_per_line = stride * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (gLost || !XInitImage(&image))
        return;
    // Unlike the shared path this needs no wait: the pixels have been copied into Xlib's buffer or
    // sent when the call returns, so the caller may reuse its own.
    XPutImage(d, window, gc, &image, srcX, srcY, dstX, dstY, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(d);
}

bool X11Display::getImage(X11WindowId window, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint32_t>& out)
{
    if (gLost || w <= 0 || h <= 0)
        return false;
    // Window 0 stands for the root, that is, the whole screen. If the server refuses the area,
    // XGetImage gives null and out stays as it was.
    const Window source = window ? window : RootWindow(mImpl->display, mImpl->screen);
    XImage* image = XGetImage(mImpl->display, source, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    // Rows are packed without padding, so pixel c of row r is at r * w + c. XGetPixel evens out
    // the server's byte order and pixel size, and the top byte is set to make each pixel opaque:
    // 0x336699 comes out as 0xff336699.
    out.assign(static_cast<size_t>(w) * h, 0);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            out[static_cast<size_t>(r) * w + c] = 0xff000000u | (XGetPixel(image, c, r) & 0xffffffu);
    XDestroyImage(image);
    return true;
}

void X11Display::dropImage(X11WindowId window)
{
    // A window without a segment is simply skipped, so destroyWindow and sharedImage call this
    // without asking first.
    auto it = mImpl->shmImages.find(window);
    if (it == mImpl->shmImages.end())
        return;
    if (!gLost)
        XShmDetach(mImpl->display, &it->second.info);
    XDestroyImage(it->second.image);
    shmdt(it->second.info.shmaddr);
    mImpl->shmImages.erase(it);
}

bool X11Display::queryPointer(int32_t& rootX, int32_t& rootY, uint32_t& state)
{
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (gLost
        || !XQueryPointer(mImpl->display, RootWindow(mImpl->display, mImpl->screen), &root, &child, &rx, &ry, &wx, &wy,
                       &mask))
        return false;
    rootX = rx;
    rootY = ry;
    // The same mask of modifiers and buttons as the state of a key or button event.
    state = mask;
    return true;
}

bool X11Display::isKeyDown(uint32_t keysym)
{
    if (gLost)
        return false;
    const KeyCode code = XKeysymToKeycode(mImpl->display, keysym);
    if (!code)
        return false;
    char keys[32] = {};
    // Asks the server instead of using keysDown, so keys pressed while another program had the
    // focus count as well. The answer has one bit a keycode: 38 is bit 6 of byte 4.
    XQueryKeymap(mImpl->display, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
}

bool X11Display::scanCodeOf(uint32_t keycode, int32_t& scanCode, bool& extended)
{
    // The server's keycodes are the input key codes plus 8. Keycode 38 gives input code 30, which
    // is not in the table but below 89, so the scan code is 30 and not extended. When the result
    // is false, the outputs are left untouched.
    if (keycode < 8)
        return false;
    const uint32_t input = keycode - 8;
    for (const ExtendedKey& k : kExtendedKeys)
        if (k.inputCode == input) {
            scanCode = k.scanCode;
            extended = true;
            return true;
        }
    // Below 89 the input key codes are the set-1 scan codes themselves.
    if (input >= 89)
        return false;
    scanCode = static_cast<int32_t>(input);
    extended = false;
    return true;
}

int32_t X11Display::virtualKeyOf(uint32_t keysym)
{
    // Small and capital letters share the capital's code, so XK_b and XK_B both give 66. The
    // keysyms of each range tested here are consecutive, which lets the code be computed; the
    // table serves the rest, and -1 means no code.
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<int32_t>(keysym - XK_a) + 65;
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<int32_t>(keysym - XK_A) + 65;
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<int32_t>(keysym - XK_0) + 48;
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<int32_t>(keysym - XK_KP_0) + 96;
    if (keysym >= XK_F1 && keysym <= XK_F12)
        return static_cast<int32_t>(keysym - XK_F1) + 112;
    for (const VirtualKey& k : kVirtualKeys)
        if (k.keysym == keysym)
            return k.virtualKey;
    return -1;
}

// Not an exact inverse of virtualKeyOf, since several keysyms share a code: 66 gives the small
// XK_b, whichever case it came from. 98 gives XK_KP_2. An unknown code gives 0.
uint32_t X11Display::keysymOfVirtualKey(int32_t virtualKey)
{
    if (virtualKey >= 65 && virtualKey <= 90)
        return XK_a + static_cast<uint32_t>(virtualKey - 65);
    if (virtualKey >= 48 && virtualKey <= 57)
        return XK_0 + static_cast<uint32_t>(virtualKey - 48);
    if (virtualKey >= 96 && virtualKey <= 105)
        return XK_KP_0 + static_cast<uint32_t>(virtualKey - 96);
    if (virtualKey >= 112 && virtualKey <= 123)
        return XK_F1 + static_cast<uint32_t>(virtualKey - 112);
    for (const VirtualKey& k : kVirtualKeys)
        if (k.virtualKey == virtualKey)
            return k.keysym;
    return 0;
}

void X11Display::setClipboardText(X11WindowId owner, const std::string& text)
{
    // Kept on our side because the server only records who owns the clipboard. Each paste
    // elsewhere asks us for the text through answerSelectionRequest, so the offer ends with the
    // owner window or the connection.
    mImpl->clipboardText = text;
    if (gLost)
        return;
    XSetSelectionOwner(mImpl->display, mImpl->clipboard, owner, CurrentTime);
    XFlush(mImpl->display);
}

bool X11Display::answerSelectionRequest(void* xevent)
{
    if (gLost)
        return true;
    const XSelectionRequestEvent& request = static_cast<XEvent*>(xevent)->xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // A property of 0 in the reply tells the requestor that it was refused. That stays so for any
    // target other than the three offered below.
    reply.property = 0;
    Display* d = mImpl->display;
    // Older clients may send no property; the convention then is to store the data under the
    // target's name.
    const Atom property = request.property ? request.property : request.target;
    if (request.target == mImpl->targets) {
        const Atom offered[] = {mImpl->targets, mImpl->utf8String, XA_STRING};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply.property = property;
    } else if (request.target == mImpl->utf8String || request.target == XA_STRING) {
        XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(mImpl->clipboardText.data()),
                        static_cast<int>(mImpl->clipboardText.size()));
        reply.property = property;
    }
    // Sent after the property is written, because the requestor reads the property as soon as this
    // event reaches it.
    XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
    return true;
}

std::string X11Display::clipboardText(X11WindowId requestor, int32_t timeoutMs)
{
    if (gLost)
        return {};
    Display* d = mImpl->display;
    const Window owner = XGetSelectionOwner(d, mImpl->clipboard);
    if (!owner)
        return {};
    // Our own text is at hand, so asking the server to have us answer ourselves is spared.
    if (owner == requestor)
        return mImpl->clipboardText;
    // The owner is to store its text in our transfer property on the requestor window and then
    // send SelectionNotify, which the loop below waits for.
    XConvertSelection(d, mImpl->clipboard, XA_STRING, mImpl->transferProperty, requestor, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    XEvent ev;
    // The loop takes only the two selection event types out of the queue. Everything else stays
    // there, in order, for nextEvent. On timeout the result is empty, like that of an empty
    // clipboard.
    while (!gLost && std::chrono::steady_clock::now() < deadline) {
        // The owner may be another window of ours: answer it meanwhile.
        if (XCheckTypedEvent(d, SelectionRequest, &ev)) {
            answerSelectionRequest(&ev);
            continue;
        }
        if (XCheckTypedWindowEvent(d, requestor, SelectionNotify, &ev)) {
            // The owner could not provide the text in this form.
            if (!ev.xselection.property)
                return {};
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::string text;
            // The length counts 32-bit units, so 1 << 20 allows 4 MiB. The True deletes the
            // property once it has been read to its end.
            if (XGetWindowProperty(d, requestor, mImpl->transferProperty, 0, 1 << 20, True, AnyPropertyType, &type,
                                   &format, &count, &after, &data)
                    == Success
                && data && format == 8)
                text.assign(reinterpret_cast<const char*>(data), count);
            if (data)
                XFree(data);
            return text;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        // Sleeps 10 ms at most at a time, so the deadline and the lost flag are looked at again
        // even when nothing comes.
        poll(&p, 1, 10);
    }
    return {};
}

namespace {

// A property of 32-bit items (CARDINAL, ATOM, WINDOW), at most maxItems.
std::vector<unsigned long> readLongs(Display* d, Window w, Atom property, long maxItems)
{
    // Xlib hands out format-32 items as longs, also where a long has 64 bits, hence the element
    // type. The requested length counts 32-bit units and so equals the number of items. A missing
    // property, another format and a window that is gone all give an empty vector, so callers have
    // to test the size before they index.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(d, w, property, 0, maxItems, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32)
        items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return items;
}

} // namespace

bool X11Display::isIconic(X11WindowId window)
{
    if (gLost)
        return false;
    // WM_STATE is kept by the window manager. A window without it, such as one not managed, counts
    // as not iconic.
    const std::vector<unsigned long> state = readLongs(mImpl->display, window, mImpl->wmState, 1);
    return !state.empty() && state[0] == IconicState;
}

bool X11Display::hasStateManager()
{
    if (gLost)
        return false;
    Display* d = mImpl->display;
    const Window root = RootWindow(d, mImpl->screen);
    // A window manager that follows the EWMH conventions names a window of its own in this root
    // property. It must also list the vertical maximising state as supported, which is taken to
    // stand for the horizontal one too.
    const auto check = readLongs(d, root, mImpl->netSupportingWmCheck, 1);
    if (check.empty() || !check[0])
        return false;
    for (unsigned long atom : readLongs(d, root, mImpl->netSupported, 4096))
        if (atom == mImpl->netWmStateMaxVert)
            return true;
    return false;
}

// Finds windows whose _NET_WM_PID equals pid and that are not in known. It also adds each window
// it has settled, ours or another's, to known, so that repeated calls with the same set report a
// window once and do not query the others again. A window both in the client list and among the
// root's children is covered by the same set.
std::vector<X11WindowId> X11Display::newWindowsOf(int64_t pid, std::set<X11WindowId>& known)
{
    if (gLost)
        return {};
    Display* d = mImpl->display;
    const Window root = RootWindow(d, mImpl->screen);
    // Managed windows sit in the window manager's frames; the others (not
    // yet shown, or withdrawn) are the root's children.
    std::vector<unsigned long> candidates = readLongs(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 4096);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
        candidates.insert(candidates.end(), children, children + count);
        XFree(children);
    }
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    std::vector<X11WindowId> found;
    for (unsigned long window : candidates) {
        if (known.count(window))
            continue;
        XWindowAttributes attributes{};
        // A window can vanish between the listing and this query, which then fails, and the window
        // is skipped.
        if (!XGetWindowAttributes(d, window, &attributes))
            continue;
        const std::vector<unsigned long> owner = readLongs(d, window, wmPid, 1);
        // Override-redirect windows, such as menus and tooltips, are not reported even when the
        // process matches; the branch below settles them as known.
        if (owner.size() == 1 && static_cast<int64_t>(owner[0]) == pid && !attributes.override_redirect) {
            found.push_back(window);
            known.insert(window);
        } else if (!owner.empty() || attributes.override_redirect || attributes.map_state != IsUnmapped) {
            // Another's for good. A window not yet shown may still be
            // waiting for its owner to name itself: looked at again.
            known.insert(window);
        }
    }
    return found;
}

void X11Display::followWindow(X11WindowId window)
{
    // Selected before the state is read: a change after the read comes as
    // an event.
    if (gLost)
        return;
    // Replaces the event mask this connection had on the window. Followed this way, a window made
    // by createWindow would stop getting its input events.
    XSelectInput(mImpl->display, window, StructureNotifyMask);
    FollowedState& state = mImpl->followed[window];
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(mImpl->display, window, &attributes) && attributes.map_state != IsUnmapped)
        state.shown = state.everShown = true;
}

void X11Display::unfollowWindow(X11WindowId window)
{
    // erase gives the number of entries removed, so the mask is cleared only on a window that was
    // in fact followed.
    if (mImpl->followed.erase(window) && !gLost)
        XSelectInput(mImpl->display, window, NoEventMask);
}

// Tells what the events taken so far have said: after followWindow the state moves on only while
// nextEvent runs. A window that is not followed gives a default state.
X11Display::FollowedState X11Display::followedState(X11WindowId window) const
{
    const auto it = mImpl->followed.find(window);
    return it == mImpl->followed.end() ? FollowedState{} : it->second;
}

bool X11Display::takeFollowed(void* xevent)
{
    const XEvent& ev = *static_cast<const XEvent*>(xevent);
    const auto it = mImpl->followed.find(ev.xany.window);
    if (it == mImpl->followed.end())
        return false;
    FollowedState& state = it->second;
    if (ev.type == MapNotify) {
        state.shown = state.everShown = true;
    } else if (ev.type == UnmapNotify) {
        // Only a shown window is unmapped.
        state.shown = false;
        state.everShown = true;
    } else if (ev.type == DestroyNotify) {
        state.shown = false;
    }
    // True for other events of a followed window too, such as a ConfigureNotify: they are
    // swallowed without effect.
    return true;
}

void X11Display::setTransientFor(X11WindowId window, X11WindowId owner)
{
    if (gLost)
        return;
    XSetTransientForHint(mImpl->display, window, owner);
    XFlush(mImpl->display);
}

namespace {

// The root's child that holds the window: its window manager's frame, or
// the window itself.
Window topLevelOf(Display* d, Window window)
{
    // Climbs one parent at a time. For a window inside a wrapper inside a frame, the third query
    // finds the root as parent and the frame is returned. More than 16 levels, or a window that is
    // gone, gives 0.
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (!parent || parent == root)
            return window;
        window = parent;
    }
    return 0;
}

} // namespace

bool X11Display::isStackedAbove(X11WindowId a, X11WindowId b)
{
    if (gLost)
        return false;
    Display* d = mImpl->display;
    // Only siblings have a stacking order, so the frames directly under the root are compared
    // instead of the windows inside them.
    const Window topA = topLevelOf(d, a), topB = topLevelOf(d, b);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!topA || !topB || !XQueryTree(d, RootWindow(d, mImpl->screen), &root, &parent, &children, &count)
        || !children)
        return false;
    // Bottom first.
    int placeA = -1, placeB = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == topA)
            placeA = static_cast<int>(i);
        if (children[i] == topB)
            placeB = static_cast<int>(i);
    }
    XFree(children);
    // Index 7 lies above index 3. Two windows in the same frame get the same index and give false,
    // as does a frame that left the list meanwhile.
    return placeA >= 0 && placeB >= 0 && placeA > placeB;
}

void X11Display::bringToFront(X11WindowId window)
{
    if (gLost)
        return;
    Display* d = mImpl->display;
    if (hasStateManager()) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2; // as a pager asks: not subject to focus-stealing rules
        ev.xclient.data.l[1] = CurrentTime;
        // Goes to the root with the two substructure masks because that is where a window manager
        // listens. The server does nothing with the message itself, so without such a manager the
        // plain raise below is used.
        XSendEvent(d, RootWindow(d, mImpl->screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        XRaiseWindow(d, window);
    }
    XFlush(d);
}

void X11Display::requestMaximized(X11WindowId window, bool on)
{
    if (gLost)
        return;
    Display* d = mImpl->display;
    XEvent ev{};
    // Only a request: the window manager changes the size and then rewrites _NET_WM_STATE, which
    // comes back as a StateChanged event. The state is not yet in effect when this returns. Both
    // directions go in one message, so the window is maximised in one step.
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = mImpl->netWmState;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? 1 : 0; // add or remove
    ev.xclient.data.l[1] = static_cast<long>(mImpl->netWmStateMaxVert);
    ev.xclient.data.l[2] = static_cast<long>(mImpl->netWmStateMaxHorz);
    ev.xclient.data.l[3] = 1; // from an application
    XSendEvent(d, RootWindow(d, mImpl->screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

void X11Display::requestIconified(X11WindowId window)
{
    if (gLost)
        return;
    XIconifyWindow(mImpl->display, window, mImpl->screen);
    XFlush(mImpl->display);
}

void X11Display::writeWindowState(X11WindowId window, bool maximized, bool hidden)
{
    if (gLost)
        return;
    std::vector<unsigned long> atoms;
    if (maximized) {
        atoms.push_back(mImpl->netWmStateMaxVert);
        atoms.push_back(mImpl->netWmStateMaxHorz);
    }
    if (hidden)
        atoms.push_back(mImpl->netWmStateHidden);
    // Replaces the whole list, so any state not written here, modal included, goes from the
    // property. With both flags false the list is empty, and readWindowState then returns false.
    XChangeProperty(mImpl->display, window, mImpl->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(mImpl->display);
}

bool X11Display::readWindowState(X11WindowId window, bool& maximized, bool& hidden)
{
    const auto atoms = gLost ? std::vector<unsigned long>{} : readLongs(mImpl->display, window, mImpl->netWmState, 64);
    bool vertical = false, horizontal = false;
    hidden = false;
    for (unsigned long atom : atoms) {
        vertical = vertical || atom == mImpl->netWmStateMaxVert;
        horizontal = horizontal || atom == mImpl->netWmStateMaxHorz;
        hidden = hidden || atom == mImpl->netWmStateHidden;
    }
    // A window maximised in just one direction does not count as maximised.
    maximized = vertical && horizontal;
    // Tells whether any state was listed, known to us or not. The two outputs are set in either
    // case, to false when there was nothing to read.
    return !atoms.empty();
}

void X11Display::workArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    Display* d = mImpl->display;
    // The whole screen is the answer unless the window manager gives a usable area, so the outputs
    // are set even on a lost connection.
    x = 0;
    y = 0;
    width = screenWidth();
    height = screenHeight();
    if (gLost)
        return;
    // The property holds four numbers for each desktop; asking for four reads the first desktop
    // only.
    const auto area = readLongs(d, RootWindow(d, mImpl->screen), mImpl->netWorkarea, 4);
    if (area.size() == 4 && area[2] > 0 && area[3] > 0 && area[2] <= unsigned(kMaxWindowSide)
        && area[3] <= unsigned(kMaxWindowSide)) {
        x = static_cast<int32_t>(std::min<unsigned long>(area[0], unsigned(kMaxWindowPosition)));
        y = static_cast<int32_t>(std::min<unsigned long>(area[1], unsigned(kMaxWindowPosition)));
        width = static_cast<int32_t>(area[2]);
        height = static_cast<int32_t>(area[3]);
    }
}

void X11Display::setIcon(X11WindowId window, const uint32_t* pixels, int32_t width, int32_t height)
{
    if (gLost)
        return;
    Display* d = mImpl->display;
    // No picture, an empty one or one larger than kMaxIconSide removes the icon instead of setting
    // it.
    if (!pixels || width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide) {
        XDeleteProperty(d, window, mImpl->netWmIcon);
        XFlush(d);
        return;
    }
    // Sent from an empty request buffer, an icon that fits in it goes
    // without a flush half-way: Xlib spins where such a flush finds the
    // connection lost.
    XFlush(d);
    if (gLost)
        return;
    // Format-32 properties travel as longs on the client side.
    std::vector<unsigned long> data;
    // The layout is width, height, then the pixels row by row: a 16 by 16 icon makes 2 + 256 = 258
    // items. Each pixel is widened to a long on the way in.
    data.reserve(2 + size_t(width) * size_t(height));
    data.push_back(static_cast<unsigned long>(width));
    data.push_back(static_cast<unsigned long>(height));
    data.insert(data.end(), pixels, pixels + size_t(width) * size_t(height));
    XChangeProperty(d, window, mImpl->netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(d);
}

bool X11Display::icon(X11WindowId window, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height)
{
    if (gLost)
        return false;
    const auto data = readLongs(mImpl->display, window, mImpl->netWmIcon, 2 + kMaxIconSide * kMaxIconSide);
    // Each side is held against kMaxIconSide before the two are multiplied, so the product stays
    // small. A property that announces 16 by 16 must hold at least 258 items. One with several
    // pictures gives its first, and a failure leaves the outputs untouched.
    if (data.size() < 2 || data[0] == 0 || data[1] == 0 || data[0] > unsigned(kMaxIconSide)
        || data[1] > unsigned(kMaxIconSide) || data.size() < 2 + data[0] * data[1])
        return false;
    width = static_cast<int32_t>(data[0]);
    height = static_cast<int32_t>(data[1]);
    pixels.assign(data.begin() + 2, data.begin() + 2 + long(data[0] * data[1]));
    return true;
}

bool X11Display::fakeMotion(int32_t rootX, int32_t rootY)
{
    if (!mXTest || gLost)
        return false;
    // The server treats this as real input: the pointer moves, and whichever window lies under it
    // gets the event. True means that the request was sent, not that it has taken effect.
    XTestFakeMotionEvent(mImpl->display, mImpl->screen, rootX, rootY, CurrentTime);
    XFlush(mImpl->display);
    return true;
}

bool X11Display::fakeButton(int32_t button, bool press)
{
    if (!mXTest || gLost)
        return false;
    // Press and release are separate calls, so a button pressed here stays down until it is
    // released by a second call.
    XTestFakeButtonEvent(mImpl->display, static_cast<unsigned>(button), press ? True : False, CurrentTime);
    XFlush(mImpl->display);
    return true;
}

bool X11Display::fakeKey(uint32_t keysym, bool press)
{
    if (!mXTest || gLost)
        return false;
    // A keysym that no key carries gives 0, and nothing is sent. Modifiers are not pressed along:
    // XK_a and XK_A usually sit on the same key, so a capital needs Shift sent in a call of its
    // own.
    const KeyCode code = XKeysymToKeycode(mImpl->display, keysym);
    if (!code)
        return false;
    XTestFakeKeyEvent(mImpl->display, code, press ? True : False, CurrentTime);
    XFlush(mImpl->display);
    return true;
}

} // namespace platform
