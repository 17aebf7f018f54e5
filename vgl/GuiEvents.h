#pragma once

#include <cstdint>

// Every event of the user interface is an unsigned code with a pointer to a
// record whose layout the code fixes. The sender owns the record for the
// duration of the call; receivers answer true when they handled the event.
namespace vgl {

class WindowHandle;
class Menu;
class GuiObject;
struct TimerEntry;

enum GuiEventCode : uint32_t {
    kTimerTickEvent = 2,
    kMouseButton = 1000,
    kMouseMove = 1001,
    kMouseWheel = 1002,
    kMouseEnter = 1003,
    kMouseLeave = 1004,
    kKeyDown = 1100,
    kKeyUp = 1101,
    kChar = 1102,
    kCommand = 1200,
    kMenuItemUpdate = 1201,
    kMenuUpdate = 1202,
    kDragOver = 1300,
    kDrop = 1301,
    kDropQuery = 1302,
    kDragLeave = 1303,
    kDragEnd = 1304,
    kAppActivated = 10000,
    kAppDeactivated = 10001,
    kQuitQuery = 10002,
    kCommit = 100001,
    kRelease = 100002,
    kValueChanged = 100003,
    kEditBegin = 100004,
    kEditEnd = 100005,
    kItemPress = 100101,
    kItemDragStart = 100102,
    kItemDragOver = 100103,
    kItemDrop = 100104,
    kItemSelected = 100105,
    kItemDeselected = 100106,
    kItemActivated = 100107,
    kItemClosed = 100108,
    kColumnResized = 100110,
    kColumnSorted = 100111,
    kWindowCreated = 1000000,
    kWindowDestroyed = 1000001,
    kWindowPaint = 1000002,
    kWindowResized = 1000003,
    kWindowRaised = 1000004,
    kWindowActivated = 1000005,
    kWindowDeactivated = 1000006,
    kCaptureLost = 1000007,
    kFocusLost = 1000008,
    kCloseQuery = 1000009,
    kCancelQuery = 1000010,
};

inline bool isMouseEvent(uint32_t code) { return code >= 1000 && code <= 1099; }
inline bool isKeyEvent(uint32_t code) { return code >= 1100 && code <= 1199; }
inline bool isCommandEvent(uint32_t code) { return code >= 1200 && code <= 1299; }
inline bool isDragEvent(uint32_t code) { return code >= 1300 && code <= 1399; }
inline bool isWindowEvent(uint32_t code) { return code >= 1000000 && code <= 1000999; }

// Modifier bits of mouse records and key codes.
enum ModifierBits : uint32_t {
    kModShift = 0x10000000,
    kModCtrl = 0x20000000,
    kModAlt = 0x40000000,
    kModWin = 0x01000000,
    kKeypadFlag = 0x00800000,
};
constexpr uint32_t kKeyIdMask = 0xffff;

inline bool shiftHeld(int32_t modifiers) { return (static_cast<uint32_t>(modifiers) & kModShift) != 0; }

enum MouseButtonBits : int32_t { kButtonLeft = 1, kButtonRight = 2, kButtonMiddle = 4 };
enum MouseAction : int32_t { kActionPressed = 1, kActionReleased = 2, kActionDoubleClick = 3 };

struct MouseButtonEvent {
    int32_t x, y;
    int32_t modifiers;
    int32_t button;
    int32_t action;
};

struct MouseMoveEvent {
    int32_t x, y;
    int32_t modifiers;
};

struct MouseWheelEvent {
    int32_t x, y;
    int32_t modifiers;
    int32_t delta; // 120 per notch, positive away from the user
};

struct KeyDownEvent {
    int32_t key;         // key id, keypad flag and modifiers
    int32_t physicalKey; // key id of the scan code, -1 for none
    bool firstPress;     // not an auto-repeat
};

struct KeyUpEvent {
    int32_t key;
    int32_t physicalKey;
};

struct CharEvent {
    uint8_t character;
};

struct CommandEvent {
    int32_t commandId;
};

struct MenuItemEvent {
    int32_t commandId; // -1 in kMenuUpdate
    Menu* menu;
};

struct TimerTick {
    TimerEntry* timer;
    int32_t period;
};

class DrawContext;
struct PaintEvent {
    DrawContext* context;
};

struct BoolReply {
    bool allow;
};

using CursorHandle = intptr_t; // a cursor id of the set (vgl/Cursors.h), 0 for none

struct DragInfo {
    int32_t kind;
    void* payload;
    bool accepted;
    int32_t x, y;
    GuiObject* target;   // out
    CursorHandle cursor; // out
};

struct DragNote {
    int32_t kind;
    void* payload;
    bool flag;
};

struct DropEvent {
    int32_t kind;
    void* payload;
    bool accepted;
    int32_t x, y;
    GuiObject* target;
    int32_t reserved;
};

struct NotificationHeader {
    uint32_t sourceCode; // the event that caused the notification, 0 when none
    void* sourceData;
};

// The event-receiving base of frames, windows and forms.
class GuiObject {
public:
    virtual ~GuiObject();
    // The entry for senders; by default handleEvent.
    virtual bool dispatchEvent(uint32_t code, void* data) { return handleEvent(code, data); }
    // Where a class reacts; by default nothing is handled.
    virtual bool handleEvent(uint32_t code, void* data);

    // A timer on the main frame's queue with this object as its client; a
    // period of 0 takes the frame's tick. Null when there is no main frame.
    TimerEntry* startTimer(int32_t periodMs, int32_t priority);
    // Removes the entry when it is not null and this object is its client.
    void stopTimer(TimerEntry* entry);
};

// Shows an out-of-memory message: "Out of memory:\n<what>\n", or
// "Out of memory!" without a text.
void reportOutOfMemory(const char* what);

// The keyboard and mouse state now: modifier bits (the Win bit only with one
// of the others), and the held buttons (left 1, right 2, middle 4).
uint32_t readModifierKeys();
int32_t readMouseButtons();
// The same from the state bits of a native event.
uint32_t modifiersFromState(uint32_t nativeState, bool winKeyDown);

} // namespace vgl
