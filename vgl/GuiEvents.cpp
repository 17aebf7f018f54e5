/*
 * Links GUI objects to the attached main frame and reads the pointer's native state. Timers live
 * in the frame's queue, so starting one without a frame gives null and stopping one does nothing.
 * Modifier and button queries ask the X display at the moment of the call and report nothing held
 * when it cannot answer.
 */
#include "vgl/GuiEvents.h"

#include "gp/Messages.h"
#include "platform/X11Display.h"
#include "vgl/Frame.h"


#include <string>

namespace vgl {

namespace {
// Not owned: whoever attaches a frame must set this back to null before the frame goes away.
FrameLink* gFrame = nullptr;
} // namespace

FrameLink* mainFrameLink()
{
    return gFrame;
}

void setMainFrameLink(FrameLink* frame)
{
    gFrame = frame;
}

GuiObject::~GuiObject() = default;

bool GuiObject::handleEvent(uint32_t, void*)
{
    return false;
}

TimerEntry* GuiObject::startTimer(int32_t periodMs, int32_t priority)
{
    FrameLink* frame = mainFrameLink();
    if (!frame)
        return nullptr;
    return frame->addTimer(this, periodMs == 0 ? frame->tickPeriod() : periodMs, priority);
}

void GuiObject::stopTimer(TimerEntry* entry)
{
    FrameLink* frame = mainFrameLink();
    // The client test keeps one object from removing another's timer.
    if (entry && frame && entry->client == this)
        frame->removeTimer(entry);
}

void reportOutOfMemory(const char* what)
{
    const std::string text = what ? std::string("Out of memory:\n") + what + "\n" : std::string("Out of memory!");
    showMessageBox(text.c_str(), kButtonsOk);
}

// Shift with Super gives kModShift | kModWin, while Super alone gives 0.
uint32_t modifiersFromState(uint32_t nativeState, bool winKeyDown)
{
    uint32_t bits = 0;
    if (nativeState & platform::kStateShift)
        bits |= kModShift;
    if (nativeState & platform::kStateControl)
        bits |= kModCtrl;
    if (nativeState & platform::kStateAlt)
        bits |= kModAlt;
    // The Win key only counts together with another modifier.
    if (bits && (winKeyDown || (nativeState & platform::kStateSuper)))
        bits |= kModWin;
    return bits;
}

namespace {

// The pointer's state bits now; 0 without a display.
uint32_t pointerState()
{
    platform::X11Display* display = platform::X11Display::instance();
    int32_t x = 0, y = 0;
    uint32_t state = 0;
    if (!display || !display->queryPointer(x, y, state))
        return 0;
    return state;
}

} // namespace

uint32_t readModifierKeys()
{
    return modifiersFromState(pointerState(), false);
}

int32_t readMouseButtons()
{
    const uint32_t state = pointerState();
    int32_t buttons = 0;
    // X numbers the middle button 2 and the right one 3, so the bits are mapped by name, not
    // shifted.
    if (state & platform::kStateButton1)
        buttons |= kButtonLeft;
    if (state & platform::kStateButton3)
        buttons |= kButtonRight;
    if (state & platform::kStateButton2)
        buttons |= kButtonMiddle;
    return buttons;
}

} // namespace vgl
