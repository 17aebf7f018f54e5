#pragma once

#include "platform/X11Display.h"
#include "vgl/GuiEvents.h"

#include <cstdint>

// The program's cursor set: ids 1 to 11, 0 for none. A CursorHandle is one
// of these ids.
namespace vgl {

class WindowHandle;

enum CursorId : int32_t {
    kCursorNone = 0,
    kCursorArrow = 1,
    kCursorSizeNwSe = 2,
    kCursorSizeNeSw = 3,
    kCursorSizeNS = 4,
    kCursorSizeWE = 5,
    kCursorSizeAll = 6,
    kCursorCross = 7,
    kCursorGrab = 8,      // the program's own cursors
    kCursorGrabbing = 9,
    kCursorLink = 10,
    kCursorWait = 11,
    // The standard cursors beyond the set, for drag and drop and text.
    kCursorHand = 12,
    kCursorNo = 13,
    kCursorIBeam = 14,
};

platform::PointerShape cursorShape(CursorHandle cursor);
bool loadCursors();

// Sets the cursor that a control asks for while it is in scope; restores
// the arrow at the end.
class CursorScope {
public:
    CursorScope() = default;
    ~CursorScope();
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

    // Shows the cursor on the window (the main window when null).
    void set(int32_t cursorId, WindowHandle* window = nullptr);

    static int32_t currentCursor();

private:
    WindowHandle* mWindow = nullptr;
};

} // namespace vgl
