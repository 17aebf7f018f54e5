#include "uia/AppFrame.h"

#include "platform/UiWake.h"
#include "vgl/MessagePump.h"

#include <deque>
#include <new>

namespace uia {

// ---------------------------------------------------------------- MessageFilter

bool MessageFilter::preTranslate(const platform::NativeEvent&)
{
    // Our dialogs draw their own controls and take their keys through their
    // windows, so no event needs a dialog manager's navigation first.
    return false;
}

void MessageFilter::addDialog(uintptr_t nativeWindow)
{
    for (uintptr_t d : mDialogs)
        if (d == nativeWindow)
            return;
    mDialogs.insert(mDialogs.begin(), nativeWindow);
}

void MessageFilter::removeDialog(uintptr_t nativeWindow)
{
    std::erase(mDialogs, nativeWindow);
}

void MessageFilter::startTimer(int32_t firstMs)
{
    if (mTimerId)
        return;
    AppFrame* frame = &mFrame;
    mTimerId = vgl::startSystemTimer(
        frame->tickPeriod(),
        [this](uint32_t id) {
            if (id == mTimerId)
                mFrame.systemTick();
        },
        firstMs);
}

void MessageFilter::stopTimer()
{
    vgl::stopSystemTimer(mTimerId);
    mTimerId = 0;
}

void MessageFilter::registerMenu(vgl::Menu* menu)
{
    if (!menu)
        return;
    // Breadth first over the menu and its submenus.
    std::deque<vgl::Menu*> queue{menu};
    while (!queue.empty()) {
        vgl::Menu* m = queue.front();
        queue.pop_front();
        for (int32_t i = 0; i < m->itemCount(); ++i) {
            const vgl::Menu::Item& item = *m->item(i);
            if (item.submenu)
                queue.push_back(item.submenu.get());
            else if (item.kind == vgl::kMenuCommand && item.accelerator != 0)
                mFrame.setAccelerator(static_cast<int32_t>(item.accelerator), item.commandId);
        }
    }
}

// ---------------------------------------------------------------- AppFrame

AppFrame::AppFrame() : mFilter(std::make_unique<MessageFilter>(*this)) {}

AppFrame::~AppFrame()
{
    if (vgl::mainFrameLink() == this)
        vgl::setMainFrameLink(nullptr);
    if (mTimerAsleep) {
        vgl::setWakeHandler(nullptr);
        platform::leaveUiSleep();
    }
    mFilter->stopTimer();
    while (mTimerHead) {
        vgl::TimerEntry* next = mTimerHead->next;
        delete mTimerHead;
        mTimerHead = next;
    }
    mTimerTail = nullptr;
    mAccelerators.clear();
}

bool AppFrame::dispatchEvent(uint32_t code, void* data)
{
    try {
        vgl::WindowHandle* window = mMainWindow;
        return handleWindowEvent(code, data, window);
    } catch (const std::bad_alloc&) {
        vgl::reportOutOfMemory("Cannot process GUI event!");
        return false;
    }
}

bool AppFrame::handleWindowEvent(uint32_t code, void* data, vgl::WindowHandle*&)
{
    return handleEvent(code, data);
}

bool AppFrame::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kCommand && static_cast<vgl::CommandEvent*>(data)->commandId == kQuitCommand) {
        vgl::BoolReply query{true};
        handleEvent(vgl::kQuitQuery, &query);
        if (query.allow) {
            if (mMainWindow)
                mMainWindow->destroyWindow();
            mQuitRequested = true;
        }
        return true;
    }
    return false;
}

void AppFrame::destroy(bool)
{
    mAccelerators.clear();
    if (mTimerHead)
        mFilter->stopTimer();
}

void AppFrame::resolveUrl(std::string&, bool) {}

void AppFrame::setMenu(vgl::Menu* menu)
{
    mMenu = menu;
    mAccelerators.clear();
    mFilter->registerMenu(menu);
}

int32_t AppFrame::acceleratorCommand(int32_t keyCode) const
{
    const auto it = mAccelerators.find(keyCode);
    return it == mAccelerators.end() ? 0 : it->second;
}

void AppFrame::runMessageLoop()
{
    vgl::clearQuit();
    const uint32_t filterHook =
        vgl::pushEventHook([this](const platform::NativeEvent& event) { return mFilter->preTranslate(event); });
    for (;;) {
        // The flag stays set, so the quit is posted again until the loop
        // ends; a quit asked for before the loop ends it before any wait.
        if (mQuitRequested)
            vgl::postQuitMessage(0);
        if (vgl::quitPosted())
            break;
        vgl::pumpOnce(-1);
    }
    vgl::removeEventHook(filterHook);
    // The loop took the quit message.
    vgl::clearQuit();
}

vgl::TimerEntry* AppFrame::addTimer(vgl::GuiObject* client, int32_t periodMs, int32_t priority)
{
    auto* entry = new vgl::TimerEntry;
    entry->period = periodMs;
    entry->remaining = periodMs;
    entry->priority = priority;
    entry->client = client;
    const bool wasEmpty = mTimerHead == nullptr;
    // A new timer has work to do.
    if (mTimerAsleep)
        wakeTimer();
    // After every entry of equal or higher priority.
    vgl::TimerEntry* after = nullptr;
    for (vgl::TimerEntry* e = mTimerHead; e && e->priority >= priority; e = e->next)
        after = e;
    entry->prev = after;
    entry->next = after ? after->next : mTimerHead;
    if (entry->next)
        entry->next->prev = entry;
    else
        mTimerTail = entry;
    if (after)
        after->next = entry;
    else
        mTimerHead = entry;
    if (wasEmpty)
        mFilter->startTimer();
    return entry;
}

void AppFrame::removeTimer(vgl::TimerEntry* entry)
{
    // Only entries of this queue: another frame's entry is not ours to free.
    vgl::TimerEntry* e = mTimerHead;
    while (e && e != entry)
        e = e->next;
    if (!e)
        return;
    if (entry->busy > 0) {
        entry->removed = true;
        return;
    }
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        mTimerHead = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        mTimerTail = entry->prev;
    delete entry;
    if (!mTimerHead) {
        mFilter->stopTimer();
        if (mTimerAsleep) {
            mTimerAsleep = false;
            vgl::setWakeHandler(nullptr);
            platform::leaveUiSleep();
        }
    }
}

void AppFrame::countDown(vgl::TimerEntry& entry)
{
    ++entry.busy;
    const int32_t r = entry.remaining - mTickPeriod;
    if (r > 0) {
        entry.remaining = r;
    } else {
        // Every period fires once its time is up, whatever its remainder
        // against the tick: a period that is not a multiple of the tick fires
        // at the first tick that reaches it.
        entry.remaining = entry.period;
        vgl::TimerTick tick{&entry, entry.period};
        entry.client->dispatchEvent(vgl::kTimerTickEvent, &tick);
    }
    --entry.busy;
}

void AppFrame::tickTimers()
{
    vgl::TimerEntry* entry = mTimerHead;
    while (entry) {
        if (!entry->removed)
            countDown(*entry);
        vgl::TimerEntry* next = entry->next;
        if (entry->removed && entry->busy == 0)
            removeTimer(entry);
        entry = next;
    }
}

void AppFrame::systemTick()
{
    tickTimers();
    // Clients note their work during the tick; events, paints and wakes
    // since the last tick count too (this tick's paints count at the next).
    const bool busy = vgl::takeActivity() | platform::takeUiWork();
    if (busy) {
        mQuietTicks = 0;
        return;
    }
    if (++mQuietTicks >= kQuietTicksBeforeSleep)
        sleepTimer();
}

void AppFrame::sleepTimer()
{
    mQuietTicks = 0;
    if (mTimerAsleep || !mTimerHead || !platform::enterUiSleep())
        return;
    mTimerAsleep = true;
    mFilter->stopTimer();
    vgl::setWakeHandler([this] { wakeTimer(); });
}

void AppFrame::wakeTimer()
{
    mQuietTicks = 0;
    if (!mTimerAsleep)
        return;
    mTimerAsleep = false;
    vgl::setWakeHandler(nullptr);
    platform::leaveUiSleep();
    // At once: what woke the timer (a note's display, a click) shows no
    // later than it did while the timer ran.
    if (mTimerHead)
        mFilter->startTimer(0);
}

} // namespace uia
