#pragma once

#include "vgl/Frame.h"
#include "vgl/Menu.h"
#include "vgl/Window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uia {

class Application;
class AppFrame;

constexpr int32_t kDefaultTickPeriod = 40;
// Ticks in a row with nothing to show (no event, no paint, no client with
// work, no other thread's wake) after which the timer sleeps until the next
// event or wake: a second at the default period, longer than any countdown
// a client runs without painting.
constexpr int32_t kQuietTicksBeforeSleep = 25;
constexpr int32_t kQuitCommand = 30002;

// Consulted by the message loop before each event: the modeless dialogs.
class MessageFilter {
public:
    explicit MessageFilter(AppFrame& frame) : mFrame(frame) {}
    // True when a modeless dialog took the event.
    bool preTranslate(const platform::NativeEvent& event);
    void addDialog(uintptr_t nativeWindow);
    void removeDialog(uintptr_t nativeWindow);
    const std::vector<uintptr_t>& dialogs() const { return mDialogs; }
    // firstMs: the first tick after that many ms (negative: one period).
    void startTimer(int32_t firstMs = -1);
    void stopTimer();
    uint32_t timerId() const { return mTimerId; }
    void registerMenu(vgl::Menu* menu);

private:
    AppFrame& mFrame;
    uint32_t mTimerId = 0;
    std::vector<uintptr_t> mDialogs; // newest first
};

// The program-wide receiver of events that no window took, the owner of
// the message loop and of the timer queue.
class AppFrame : public vgl::FrameLink {
public:
    AppFrame();
    ~AppFrame() override;

    bool dispatchEvent(uint32_t code, void* data) override;
    bool handleEvent(uint32_t code, void* data) override;
    virtual bool create() { return true; }
    virtual void destroy(bool initResult);
    virtual void resolveUrl(std::string& url, bool flag);
    bool handleWindowEvent(uint32_t code, void* data, vgl::WindowHandle*& window) override;

    void setMenu(vgl::Menu* menu);
    vgl::Menu* menu() const { return mMenu; }
    vgl::Menu* frameMenu() const override { return mMenu; }
    void setAccelerator(int32_t keyCode, int32_t commandId) { mAccelerators[keyCode] = commandId; }
    int32_t acceleratorCommand(int32_t keyCode) const override;
    const std::map<int32_t, int32_t>& accelerators() const { return mAccelerators; }
    void setName(const char* name) { mName = name ? name : ""; }
    const std::string& name() const { return mName; }
    void setMainWindow(vgl::WindowHandle* window) override { mMainWindow = window; }
    vgl::WindowHandle* mainWindow() const override { return mMainWindow; }
    void requestQuit() override { mQuitRequested = true; }
    bool quitRequested() const { return mQuitRequested; }
    void setKeyboardGrab(bool on) override { mKeyboardGrab = on; }
    bool keyboardGrab() const override { return mKeyboardGrab; }
    int32_t tickPeriod() const override { return mTickPeriod; }

    // Runs until the quit message; then answers.
    void runMessageLoop();

    vgl::TimerEntry* addTimer(vgl::GuiObject* client, int32_t periodMs, int32_t priority) override;
    void removeTimer(vgl::TimerEntry* entry) override;
    // One tick of the queue, counting down tickPeriod.
    void tickTimers();
    // The system timer's tick: the queue's, then whether the timer sleeps.
    void systemTick();
    // Whether the timer sleeps for want of work; wakeTimer starts it again
    // with a tick at once.
    bool timerAsleep() const { return mTimerAsleep; }
    void wakeTimer();
    vgl::TimerEntry* firstTimer() const { return mTimerHead; }

    void registerModelessDialog(uintptr_t nativeWindow) override { mFilter->addDialog(nativeWindow); }
    void unregisterModelessDialog(uintptr_t nativeWindow) override { mFilter->removeDialog(nativeWindow); }
    MessageFilter& filter() { return *mFilter; }

    Application* owner() const { return mOwner; }
    void setOwner(Application* owner) { mOwner = owner; }

private:
    void countDown(vgl::TimerEntry& entry);
    void sleepTimer();

    std::unique_ptr<MessageFilter> mFilter;
    Application* mOwner = nullptr;
    std::string mName;
    int32_t mTickPeriod = kDefaultTickPeriod;
    vgl::WindowHandle* mMainWindow = nullptr;
    bool mQuitRequested = false;
    bool mKeyboardGrab = false;
    vgl::Menu* mMenu = nullptr;
    std::map<int32_t, int32_t> mAccelerators;
    vgl::TimerEntry* mTimerHead = nullptr;
    vgl::TimerEntry* mTimerTail = nullptr;
    int32_t mQuietTicks = 0;
    bool mTimerAsleep = false;
};

} // namespace uia
