#pragma once

#include "vgl/Control.h"
#include "vgl/LookElement.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vgl {

// A push or toggle button: one frame of a picture strip chosen by its state,
// pressed, hovered and enabled looks, with an optional label, reporting
// clicks to its listeners.
class Switch : public Control {
public:
    // How a press and its release behave.
    enum Mode : uint32_t {
        kModeClick = 0,
        kModeHold = 1,
        kModeRepeat = 2,
        kModeEveryButtonEvent = 3,
        kModeOnRelease = 4,
        kModeLink = 5,
    };
    static constexpr uint32_t kOldestVersion = 5;
    static constexpr uint32_t kVersion = 10;
    static constexpr uint32_t kDefaultColour = 0xffb0b0b0;

    // The record of the Commit notification.
    struct Commit {
        uint32_t code; // the triggering event: kMouseButton or kTimerTickEvent, 0 for none
        void* event;
        uint32_t state;
    };

    static const char* kindName() { return "Switch"; }
    static void registerKinds();
    // How a link switch opens its address; answers success. Without one,
    // opening fails.
    using UrlOpener = std::function<bool(const std::string&)>;
    static void setUrlOpener(UrlOpener opener);

    Switch();

    bool handleEvent(uint32_t code, void* data) override;
    bool isTransparent() const override { return mLook.BackgroundElement::isTransparent(); }
    bool drawsDisabledLook() const override;
    void setEnabled(bool on) override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    // After a press that could not take the focus: true releases at once.
    virtual bool releasesWithoutFocus() { return true; }

    // A press without the mouse (a dialog's Return or Esc): the listeners
    // hear the commit a click sends; a toggling switch changes its state
    // first, as a click would.
    void click();
    void setText(const std::string& text);
    void setState(uint32_t state);
    void setValue(uint32_t state) { setState(state); }
    uint32_t state() const { return mState; }
    void setPressed(bool on);
    void setPressedFrames(bool on);
    void setToggles(bool on) { mToggles = on; }
    void setBackgroundMode(int32_t mode);
    void setBackgroundColour(uint32_t colour);
    void setPicture(int32_t id);
    void setMode(uint32_t mode) { mMode = mode; }
    void setSilent(bool on) { mSilent = on; }
    void setUrl(std::string url) { mUrl = std::move(url); }
    void setFlags(bool hoverFrames, bool disabledFrame, bool leftButtonOnly, bool doubleClickPresses);
    void setRepeat(uint32_t delay, uint32_t interval);

    uint32_t mode() const { return mMode; }
    uint32_t stateCount() const { return mStateCount; }
    uint32_t pressedCount() const { return mPressedCount; }
    uint32_t hoverCount() const { return mHoverCount; }
    bool toggles() const { return mToggles; }
    bool leftButtonOnly() const { return mLeftButtonOnly; }
    const std::string& url() const { return mUrl; }
    const LookElement& look() const { return mLook; }
    // For forms built in code: the font, alignment and margins.
    LookElement& look() { return mLook; }
    // The strip frame shown now.
    uint32_t currentFrame() const;

protected:
    bool press(uint32_t code, void* data);
    bool release(uint32_t code, void* data);
    void refit();
    void recountStates();
    bool isTracking() const { return mTracking; }

private:
    void sendCommit(uint32_t code, void* data, bool& handled);

    LookElement mLook;
    bool mHasHoverFrames = false;
    bool mHasPressedFrames = false;
    bool mHasDisabledFrame = false;
    bool mToggles = true;
    bool mLeftButtonOnly = false;
    bool mDoubleClickPresses = false;
    bool mSilent = false;
    std::string mUrl;
    uint32_t mMode = kModeClick;
    uint32_t mRepeatDelay = 1;
    uint32_t mRepeatInterval = 0;
    int32_t mPressOffsetX = 1;
    int32_t mPressOffsetY = 1;
    uint32_t mState = 0;
    uint32_t mStateCount = 1;
    uint32_t mPressedCount = 0;
    uint32_t mHoverCount = 0;
    uint32_t mRepeatCountdown = 0;
    bool mTracking = false;
};

} // namespace vgl
