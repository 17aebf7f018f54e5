#pragma once

#include "vgl/GuiEvents.h"

#include <cstdint>

// What the GUI library needs of the application's main frame: its event
// handling, its timer queue and its accelerators. The framework's AppFrame
// implements it and registers itself while it is attached.
namespace vgl {

// One started timer; the frame owns it.
struct TimerEntry {
    TimerEntry* prev = nullptr;
    TimerEntry* next = nullptr;
    int32_t period = 0;    // ms
    int32_t remaining = 0; // ms
    int32_t priority = 0;
    GuiObject* client = nullptr;
    int32_t busy = 0;      // ticks in progress
    bool removed = false;  // delete after the current tick
};

class FrameLink : public GuiObject {
public:
    virtual TimerEntry* addTimer(GuiObject* client, int32_t periodMs, int32_t priority) = 0;
    virtual void removeTimer(TimerEntry* entry) = 0;
    virtual int32_t tickPeriod() const = 0;
    // The command of an accelerator key code, 0 when none.
    virtual int32_t acceleratorCommand(int32_t keyCode) const = 0;
    virtual void setMainWindow(WindowHandle* window) = 0;
    virtual WindowHandle* mainWindow() const = 0;
    virtual void requestQuit() = 0;
    // Set by a form window while one of its controls holds the keyboard grab.
    virtual void setKeyboardGrab(bool on) = 0;
    virtual bool keyboardGrab() const = 0;
    // Drag and drop and the quit query of the main window come here.
    virtual bool handleWindowEvent(uint32_t code, void* data, WindowHandle*& window) = 0;
    virtual Menu* frameMenu() const = 0;
    virtual void registerModelessDialog(uintptr_t nativeWindow) = 0;
    virtual void unregisterModelessDialog(uintptr_t nativeWindow) = 0;
};

// The attached main frame, or null.
FrameLink* mainFrameLink();
void setMainFrameLink(FrameLink* frame);

} // namespace vgl
