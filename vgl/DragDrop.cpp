/*
 * Runs one drag at a time from a single shared record, gDrag. startDrag fills it, and
 * dragTrackEvent then turns mouse moves into kDragOver, and a release over a target into kDrop
 * followed by kDragEnd. endDrag clears the cursors, deletes an owned payload and resets the info,
 * so it has to come after every notice that carries the payload.
 */
#include "vgl/DragDrop.h"

#include "vgl/Cursors.h"
#include "vgl/Window.h"

namespace vgl {

namespace {

struct DragState {
    DragStart start;
    bool dragging = false;
    DragInfo info{};
    WindowHandle* cursorWindow = nullptr;
};
DragState gDrag;

bool capturedMode()
{
    return gDrag.start.mode == kDragCaptured || gDrag.start.mode == kDragCapturedAlt;
}

void showDragCursor(WindowHandle* window, CursorHandle cursor)
{
    if (!window)
        return;
    // The source window is not recorded, because endDrag clears its cursor separately. Of the
    // other windows only the latest is kept, so the one before it is cleared here.
    if (window != gDrag.start.sourceWindow) {
        if (gDrag.cursorWindow && gDrag.cursorWindow != window)
            gDrag.cursorWindow->clearCursor();
        gDrag.cursorWindow = window;
    }
    if (cursor)
        window->setCursor(cursor);
    else
        window->clearCursor();
}

void sendDragEnd(WindowHandle* window)
{
    DragNote note{gDrag.info.kind, gDrag.info.payload, false};
    if (window)
        window->dispatchEvent(kDragEnd, &note);
    // These comparisons keep a receiver from being told twice, as when the release happens in the
    // source window itself.
    if (gDrag.start.sourceWindow && gDrag.start.sourceWindow != window)
        gDrag.start.sourceWindow->dispatchEvent(kDragEnd, &note);
    GuiObject* source = gDrag.start.sourceObject;
    if (source && source != window && source != gDrag.start.sourceWindow)
        source->dispatchEvent(kDragEnd, &note);
}

bool dropStep(WindowHandle* window)
{
    // Without a target there is no drop, but the caller still sends kDragEnd.
    if (!window || !window->hwnd() || !gDrag.info.target)
        return false;
    if (gDrag.start.sourceObject) {
        DragNote query{gDrag.info.kind, gDrag.info.payload, false};
        gDrag.start.sourceObject->dispatchEvent(kDropQuery, &query);
        // The source may replace the payload or set the flag in its answer, and the drop then
        // carries both.
        gDrag.info.payload = query.payload;
        gDrag.info.accepted = query.flag;
    }
    showDragCursor(window, kCursorWait);
    if (capturedMode() && gDrag.start.sourceWindow)
        gDrag.start.sourceWindow->releaseMouse();
    DropEvent drop{gDrag.info.kind, gDrag.info.payload, gDrag.info.accepted, gDrag.info.x, gDrag.info.y,
                   gDrag.info.target, 0};
    gDrag.info.target->dispatchEvent(kDrop, &drop);
    return true;
}

bool dragOverStep(WindowHandle* window, const MouseMoveEvent& move)
{
    if (!window->hwnd())
        return false;
    // A free drag captures no mouse, so its release can go unseen. A move with no button down
    // shows that, and the drag ends without a drop.
    if (gDrag.start.mode == kDragFree && readMouseButtons() == 0) {
        endDrag();
        return true;
    }
    GuiObject* previous = gDrag.info.target;
    gDrag.info.x = move.x;
    gDrag.info.y = move.y;
    // Cleared before the dispatch, so that a target from the last move does not linger when no
    // handler claims this one.
    gDrag.info.target = nullptr;
    gDrag.info.cursor = 0;
    const bool result = window->dispatchEvent(kDragOver, &gDrag.info);
    if (previous && previous != gDrag.info.target) {
        DragNote leave{gDrag.info.kind, gDrag.info.payload, false};
        previous->dispatchEvent(kDragLeave, &leave);
    }
    // A target's own cursor wins, then the accept cursor. With the defaults, a target that leaves
    // the cursor at 0 shows kCursorHand, and no target shows kCursorNo.
    CursorHandle cursor = gDrag.start.refuseCursor;
    if (gDrag.info.target)
        cursor = gDrag.info.cursor ? gDrag.info.cursor : gDrag.start.acceptCursor;
    showDragCursor(window, cursor);
    return result;
}

} // namespace

void startDrag(const DragStart& description)
{
    gDrag.start = description;
    gDrag.dragging = true;
    if (!gDrag.start.acceptCursor && gDrag.start.mode != kDragProgram)
        gDrag.start.acceptCursor = kCursorHand;
    if (!gDrag.start.refuseCursor)
        gDrag.start.refuseCursor = kCursorNo;
    gDrag.info = DragInfo{description.kind, description.payload, false, description.x, description.y, nullptr, 0};
    if (gDrag.start.mode != kDragProgram && gDrag.start.sourceWindow) {
        showDragCursor(gDrag.start.sourceWindow, gDrag.start.acceptCursor);
        if (gDrag.start.mode != kDragFree)
            gDrag.start.sourceWindow->captureMouse();
    }
}

void endDrag()
{
    if (!gDrag.dragging)
        return;
    if (capturedMode() && gDrag.start.sourceWindow)
        gDrag.start.sourceWindow->releaseMouse();
    // Cleared before the deleter runs, so an endDrag called from inside it returns at once and the
    // payload is not deleted twice.
    gDrag.dragging = false;
    if (gDrag.start.sourceWindow)
        gDrag.start.sourceWindow->clearCursor();
    if (gDrag.cursorWindow)
        gDrag.cursorWindow->clearCursor();
    gDrag.cursorWindow = nullptr;
    if (gDrag.start.ownsPayload && gDrag.start.deletePayload && gDrag.info.payload)
        gDrag.start.deletePayload(gDrag.info.payload);
    gDrag.info = DragInfo{};
}

bool isDragging()
{
    return gDrag.dragging;
}

bool isFreeDragging()
{
    return gDrag.dragging && gDrag.start.mode == kDragFree;
}

const DragInfo& currentDragInfo()
{
    return gDrag.info;
}

bool dragTrackEvent(WindowHandle* window, uint32_t code, void* data)
{
    if (!window || !gDrag.dragging || gDrag.start.mode == kDragProgram)
        return false;
    if (capturedMode() && window != gDrag.start.sourceWindow)
        return false;
    if (code == kMouseButton) {
        auto* button = static_cast<MouseButtonEvent*>(data);
        // Other button actions are taken and dropped while the drag lasts.
        if (button->action != kActionReleased)
            return true;
        gDrag.info.x = button->x;
        gDrag.info.y = button->y;
        dropStep(window);
        sendDragEnd(window);
        endDrag();
        return true;
    }
    if (code == kMouseMove)
        return dragOverStep(window, *static_cast<MouseMoveEvent*>(data));
    return false;
}

} // namespace vgl
