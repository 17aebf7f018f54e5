#include "vgl/MessagePump.h"

#include "platform/UiWake.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>

namespace vgl {

namespace {

using Clock = std::chrono::steady_clock;

std::map<platform::X11WindowId, NativeEventSink*> gSinks;

struct SystemTimer {
    uint32_t id = 0;
    int32_t period = 0;
    Clock::time_point due;
    std::function<void(uint32_t)> onTick;
};
SystemTimer gTimer;
uint32_t gNextTimerId = 1;

struct Hook {
    uint32_t id;
    EventHook hook;
};
std::vector<Hook> gHooks;
uint32_t gNextHookId = 1;

bool gQuit = false;
bool gActivity = false;
std::function<void()> gWakeHandler;
uint64_t gWakeups = 0;

bool fireTimerIfDue()
{
    if (!gTimer.id || Clock::now() < gTimer.due)
        return false;
    // Catch up without a burst: the next tick is one period from now when
    // the loop fell behind by more than a period.
    gTimer.due += std::chrono::milliseconds(gTimer.period);
    if (gTimer.due < Clock::now())
        gTimer.due = Clock::now() + std::chrono::milliseconds(gTimer.period);
    const uint32_t id = gTimer.id;
    auto onTick = gTimer.onTick;
    onTick(id);
    return true;
}

int32_t msUntilTimer()
{
    if (!gTimer.id)
        return -1;
    // Rounded up: a wait cut short of the due time would find the timer not
    // yet due and spin until it is.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(gTimer.due - Clock::now()).count();
    return static_cast<int32_t>(std::max<int64_t>(left, 0));
}

bool anyPaintPending()
{
    for (auto& [window, sink] : gSinks) {
        (void)window;
        if (sink->paintPending())
            return true;
    }
    return false;
}

void wakeUp()
{
    gActivity = true;
    if (gWakeHandler) {
        // The handler may replace itself.
        auto handler = gWakeHandler;
        handler();
    }
}

// Without a display nothing but the other threads' wake ends the wait early;
// an endless one is cut to a short nap, so that the loop looks at its quit.
void waitWithoutDisplay(int32_t wait)
{
    const int32_t ms = wait < 0 ? 10 : wait;
    const int fd = platform::uiWakeFd();
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, ms);
}

void deliver(const platform::NativeEvent& event)
{
    // A hook may remove itself or others while it runs.
    const std::vector<Hook> hooks = gHooks;
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->hook(event))
            return;
    if (NativeEventSink* sink = nativeEventSink(event.window))
        sink->onNativeEvent(event);
}

} // namespace

void registerNativeWindow(platform::X11WindowId window, NativeEventSink* sink)
{
    gSinks[window] = sink;
}

void unregisterNativeWindow(platform::X11WindowId window)
{
    gSinks.erase(window);
}

NativeEventSink* nativeEventSink(platform::X11WindowId window)
{
    const auto it = gSinks.find(window);
    return it == gSinks.end() ? nullptr : it->second;
}

uint32_t startSystemTimer(int32_t periodMs, std::function<void(uint32_t)> onTick, int32_t firstMs)
{
    gTimer.id = gNextTimerId++;
    gTimer.period = std::max(periodMs, 1);
    gTimer.due = Clock::now() + std::chrono::milliseconds(firstMs < 0 ? gTimer.period : firstMs);
    gTimer.onTick = std::move(onTick);
    return gTimer.id;
}

void stopSystemTimer(uint32_t id)
{
    if (id && gTimer.id == id)
        gTimer = SystemTimer{};
}

bool systemTimerRunning()
{
    return gTimer.id != 0;
}

uint32_t pushEventHook(EventHook hook)
{
    gHooks.push_back({gNextHookId, std::move(hook)});
    return gNextHookId++;
}

void removeEventHook(uint32_t id)
{
    std::erase_if(gHooks, [id](const Hook& h) { return h.id == id; });
}

void noteActivity()
{
    gActivity = true;
}

bool takeActivity()
{
    return std::exchange(gActivity, false);
}

void setWakeHandler(std::function<void()> handler)
{
    gWakeHandler = std::move(handler);
}

uint64_t pumpWakeups()
{
    return gWakeups;
}

void paintPendingWindows()
{
    // Painting may create or destroy windows: walk a snapshot of the ids.
    std::vector<platform::X11WindowId> ids;
    for (auto& [window, sink] : gSinks) {
        (void)sink;
        ids.push_back(window);
    }
    for (platform::X11WindowId id : ids)
        if (NativeEventSink* sink = nativeEventSink(id); sink && sink->paintPending()) {
            sink->paintNow();
            gActivity = true;
        }
}

bool pumpOnce(int32_t maxWaitMs)
{
    // The session asked the program to end, or its display went away
    // (platform/UiWake.h): every loop, the modal ones first, ends as a
    // posted quit ends it, and nothing asks.
    if (platform::quitRequested() && !gQuit) {
        gQuit = true;
        return true;
    }
    if (fireTimerIfDue()) {
        ++gWakeups;
        return true;
    }
    platform::X11Display* display = platform::X11Display::instance();
    int32_t wait = msUntilTimer();
    if (maxWaitMs >= 0)
        wait = wait < 0 ? maxWaitMs : std::min(wait, maxWaitMs);
    bool handled = false;
    if (display) {
        const bool paints = anyPaintPending();
        platform::NativeEvent event;
        if (display->nextEvent(event, paints ? 0 : wait)) {
            // Awake before the event is handled: a click may open a menu or
            // a dialog whose own loop runs until it closes.
            wakeUp();
            deliver(event);
            handled = true;
        } else if (platform::takeUiWork()) {
            wakeUp();
            handled = true;
        } else if (paints) {
            paintPendingWindows();
            handled = true;
        }
    } else if (wait != 0) {
        waitWithoutDisplay(wait);
        if (platform::takeUiWork()) {
            wakeUp();
            handled = true;
        }
    }
    handled = handled || fireTimerIfDue();
    if (handled)
        ++gWakeups;
    return handled;
}

bool pumpUntil(const std::function<bool()>& done, int32_t timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!done() && !gQuit) {
        int32_t wait = 50;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            wait = static_cast<int32_t>(std::min<int64_t>(left, wait));
        }
        pumpOnce(wait);
    }
    return done();
}

void postQuitMessage(int32_t)
{
    gQuit = true;
}

bool quitPosted()
{
    return gQuit;
}

void clearQuit()
{
    gQuit = false;
}

} // namespace vgl
