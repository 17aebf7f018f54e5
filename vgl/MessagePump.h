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
// The first tick comes after firstMs (negative: one period).
uint32_t startSystemTimer(int32_t periodMs, std::function<void(uint32_t id)> onTick, int32_t firstMs = -1);
void stopSystemTimer(uint32_t id);
bool systemTimerRunning();

// Hooks that see each event before its window does, newest first (menu
// tracking, the modeless dialogs' filter); one that answers true takes it.
using EventHook = std::function<bool(const platform::NativeEvent&)>;
uint32_t pushEventHook(EventHook hook);
void removeEventHook(uint32_t id);

// What tells an idle timer that there is work: every event delivered, every
// paint and every wake by another thread (platform/UiWake.h) counts, and a
// timer's client that still has work to show (a meter falling, a light on
// hold) notes it in its tick. takeActivity answers whether any came since
// the last take.
void noteActivity();
bool takeActivity();
// Called on this thread after an event was delivered or another thread woke
// the wait: the sleeping timer's owner starts it again. Null: nobody sleeps.
void setWakeHandler(std::function<void()> handler);
// How many times the pump woke from its wait and found something to do
// (an event, a tick, paints, a wake), since the start of the process.
uint64_t pumpWakeups();

// Handles what is due: one event, the timer, or the waiting paints; waits
// at most maxWaitMs (negative: until something happens). False when
// nothing was handled. Once a quit signal came (platform::installQuitSignals)
// or the display went away (platform::noteDisplayLost) it posts the quit
// instead, also after the quit was cleared.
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
