#pragma once

#include "vgl/GuiEvents.h"

#include <cstdint>

// The one process-wide drag: started by a control, followed through the
// mouse events of the windows, ended by a release, Esc or the program.
namespace vgl {

enum DragMode : int32_t {
    kDragProgram = 0,     // no mouse tracking
    kDragFree = 1,        // followed in every window
    kDragCaptured = 2,    // followed in the source window, mouse captured there
    kDragCapturedAlt = 3,
};

constexpr int32_t kDragKindFiles = 0x8000;

struct DragStart {
    int32_t mode = kDragProgram;
    int32_t kind = 0;
    WindowHandle* sourceWindow = nullptr;
    GuiObject* sourceObject = nullptr;
    int32_t x = 0, y = 0;
    void* payload = nullptr;
    bool ownsPayload = false;
    // Deletes an owned payload; required when ownsPayload is set.
    void (*deletePayload)(void*) = nullptr;
    CursorHandle acceptCursor = 0;
    CursorHandle refuseCursor = 0;
};

void startDrag(const DragStart& description);
void endDrag();
bool isDragging();
bool isFreeDragging();
// Offers a window's mouse event to the drag; true when the drag took it.
bool dragTrackEvent(WindowHandle* window, uint32_t code, void* data);
const DragInfo& currentDragInfo();

} // namespace vgl
