/*
 * Maps the program's cursor ids to the platform's pointer shapes and keeps track of the cursor
 * last asked for. CursorScope objects share one process-wide current id, while each scope
 * remembers the last window it set, so that its destructor can clear the cursor there.
 */
#include "vgl/Cursors.h"

#include "vgl/Frame.h"
#include "vgl/Window.h"

namespace vgl {

namespace {
int32_t gCurrentCursor = 0;
} // namespace

platform::PointerShape cursorShape(CursorHandle cursor)
{
    using S = platform::PointerShape;
    // Several ids share a shape: kCursorGrab, kCursorLink and kCursorHand all give Hand.
    // kCursorNone and unknown ids give Arrow.
    switch (cursor) {
    case kCursorSizeNwSe: return S::SizeNwSe;
    case kCursorSizeNeSw: return S::SizeNeSw;
    case kCursorSizeNS: return S::SizeNS;
    case kCursorSizeWE: return S::SizeWE;
    case kCursorSizeAll: return S::SizeAll;
    case kCursorCross: return S::Cross;
    case kCursorGrab: return S::Hand;
    case kCursorGrabbing: return S::SizeAll;
    case kCursorLink: return S::Hand;
    case kCursorWait: return S::Wait;
    case kCursorHand: return S::Hand;
    case kCursorNo: return S::No;
    case kCursorIBeam: return S::IBeam;
    default: return S::Arrow;
    }
}

bool loadCursors()
{
    // The server draws every shape of the set; nothing to load.
    return true;
}

CursorScope::~CursorScope()
{
    if (mWindow)
        mWindow->clearCursor();
    gCurrentCursor = kCursorArrow;
}

void CursorScope::set(int32_t cursorId, WindowHandle* window)
{
    if (!window) {
        FrameLink* frame = mainFrameLink();
        window = frame ? frame->mainWindow() : nullptr;
    }
    // Both must match, because the same id on another window still has to be set there.
    if (cursorId == gCurrentCursor && window == mWindow)
        return;
    gCurrentCursor = cursorId;
    mWindow = window;
    if (window)
        window->setCursor(cursorId);
}

int32_t CursorScope::currentCursor()
{
    return gCurrentCursor;
}

} // namespace vgl
