#pragma once

#include "platform/X11Display.h"

#include <cstdint>
#include <functional>

// The one place that waits for input: X events go to the window they belong
// to, the one system timer fires on time, and windows with areas to repaint
// paint once nothing else is waiting (as system paint messages do).
namespace vgl {

class NativeEventSink {
public:
    virtual ~NativeEventSink() = default;
    virtual void onNativeEvent(const platform::NativeEvent& event) = 0;
    virtual bool paintPending() const = 0;
    virtual void paintNow() = 0;
};

void registerNativeWindow(platform::X11WindowId window, NativeEventSink* sink);
void unregisterNativeWindow(platform::X11WindowId window);
NativeEventSink* nativeEventSink(platform::X11WindowId window);

// The system timer: one at a time; a new start replaces it. Returns its id.
uint32_t startSystemTimer(int32_t periodMs, std::function<void(uint32_t id)> onTick);
void stopSystemTimer(uint32_t id);
bool systemTimerRunning();

// Hooks that see each event before its window does, newest first (menu
// tracking, the modeless dialogs' filter); one that answers true takes it.
using EventHook = std::function<bool(const platform::NativeEvent&)>;
uint32_t pushEventHook(EventHook hook);
void removeEventHook(uint32_t id);

// Handles what is due: one event, the timer, or the waiting paints; waits
// at most maxWaitMs (negative: until something happens). False when
// nothing was handled.
bool pumpOnce(int32_t maxWaitMs);
// Pumps until done answers true, a quit is posted, or timeoutMs passed
// (negative: no limit). Answers done().
bool pumpUntil(const std::function<bool()>& done, int32_t timeoutMs = -1);
// Paints every window with a pending area now.
void paintPendingWindows();

void postQuitMessage(int32_t exitCode);
bool quitPosted();
void clearQuit();

} // namespace vgl
