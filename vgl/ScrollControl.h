/*
 * Gives a concrete control its scrolling interface and the state behind it. A subclass must supply
 * contentSize() and may override the other hooks, while the track, knob, drag, button and repeat
 * state stays private. The offset, inner area and knobs are plain fields that the accessors hand
 * out as they stand at the moment of the call. The small inline setters just store an option; none
 * of them lays out the bars or asks for a redraw.
 */
#pragma once

#include "vgl/Control.h"

#include <cstdint>

namespace vgl {

// The base of controls that show more content than fits: a scroll offset,
// an inner area inside a border, two scroll bars shown as the content needs
// them, and the mouse, wheel and timer handling that moves the offset. The
// derived class reports its content size, draws its content shifted by the
// offset, then calls draw() for the bars.
class ScrollControl : public Control {
public:
    static constexpr int32_t kDefaultBarWidth = 12;
    static constexpr int32_t kDefaultBorder = 3;
    static constexpr uint32_t kDefaultBackground = 0xffd0d0e0;
    static constexpr uint32_t kDefaultFrame = 0xff516861;
    static constexpr int32_t kRepeatTicks = 5;
    static constexpr int32_t kMinKnobLength = 4;
    static constexpr int32_t kKnobHitLength = 16;
    static constexpr int32_t kWheelNotch = 120;

    // The fixed int32_t type lets an enumerator convert directly to mWheelAxis, a plain integer
    // that setWheelAxis() stores unchecked.
    enum WheelAxis : int32_t { kWheelHorizontal = 0, kWheelVertical = 1 };

    ScrollControl() = default;

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void draw(Picture& picture) override;

    // Pure virtual, so the class cannot be created by itself. It is const: the size goes out
    // through the two references and the control stays unchanged.
    virtual void contentSize(int32_t& width, int32_t& height) const = 0;
    virtual int32_t scrollStep() const { return 1; }
    // These hooks do nothing and answer false by default, so a subclass overrides just the ones it
    // supports.
    virtual bool dragHorizontalValue(float) { return false; }
    virtual bool dragVerticalValue(float) { return false; }
    virtual bool horizontalPlus() { return false; }
    virtual bool horizontalMinus() { return false; }
    virtual bool verticalPlus() { return false; }
    virtual bool verticalMinus() { return false; }
    virtual void valueDragEnded() {}

    void layoutScrollBars();
    void setScrollOffset(int32_t x, int32_t y);
    // Room taken by one bar together with the border; with the defaults this is 12 + 3 = 15.
    int32_t scrollBarSpace() const { return mBarWidth + mBorder; }
    void visibleFractions(float& fx, float& fy) const;

    int32_t scrollX() const { return mScrollX; }
    int32_t scrollY() const { return mScrollY; }
    // The rectangles come back by reference, so a kept reference shows later changes. Copy the
    // Rect to compare the state before and after a layout.
    const Rect& inner() const { return mInner; }
    bool hasHorizontal() const { return mHasHorizontal; }
    bool hasVertical() const { return mHasVertical; }
    const Rect& horizontalKnob() const { return mHorizontalKnob; }
    const Rect& verticalKnob() const { return mVerticalKnob; }
    const Rect& verticalTrack() const { return mVerticalTrack; }
    // Stores the wish only. hasHorizontal() and hasVertical() report separate flags, which this
    // call leaves alone.
    void setAlwaysShown(bool horizontal, bool vertical)
    {
        mAlwaysHorizontal = horizontal;
        mAlwaysVertical = vertical;
    }
    void setButtons(bool horizontal, bool vertical)
    {
        mHorizontalButtons = horizontal;
        mVerticalButtons = vertical;
    }
    void setWheelAxis(int32_t axis) { mWheelAxis = axis; }
    void setFineSteps(float x, float y)
    {
        mFineStepX = x;
        mFineStepY = y;
    }
    uint32_t backgroundColour() const { return mBackgroundColour; }
    uint32_t frameColour() const { return mFrameColour; }
    void setColours(uint32_t background, uint32_t frame)
    {
        mBackgroundColour = background;
        mFrameColour = frame;
    }
    int32_t horizontalBarId() const { return mHorizontalBarId; }
    int32_t verticalBarId() const { return mVerticalBarId; }

private:
    struct Button {
        Rect rect;
        bool pressed = false;
    };

    bool press(int32_t x, int32_t y, bool shift, bool ctrl);
    bool drag(int32_t x, int32_t y, bool shift);
    bool release(int32_t x, int32_t y);
    void repeatTick();
    bool wheel(int32_t delta, bool shift, bool ctrl);
    void startRepeat(int32_t dx, int32_t dy, int32_t x, int32_t y, bool positive);
    void drawOutline(Picture& picture, const Rect& r) const;
    void drawButton(Picture& picture, const Button& b, bool plus) const;
    // Const and fed through its arguments, with a flag for the direction, so one function can
    // serve both axes.
    Rect knobFor(const Rect& track, bool vertical, int32_t innerLength, int32_t content, int32_t offset) const;

    int32_t mHorizontalBarId = 50001;
    int32_t mVerticalBarId = 50002;
    bool mAlwaysHorizontal = false;
    bool mAlwaysVertical = false;
    bool mHasHorizontal = false;
    bool mHasVertical = false;
    bool mHorizontalButtons = false;
    bool mVerticalButtons = false;
    // Each button keeps its own rectangle and pressed flag, and starts unpressed.
    Button mHorizontalPlus, mHorizontalMinus, mVerticalPlus, mVerticalMinus;
    bool mValueDrag = false;
    bool mLastShift = false;
    float mFineStepX = 0.1f;
    float mFineStepY = 0.1f;
    int32_t mWheelAxis = kWheelVertical;
    int32_t mBarWidth = kDefaultBarWidth;
    int32_t mBorder = kDefaultBorder;
    Rect mHorizontalTrack, mVerticalTrack, mHorizontalKnob, mVerticalKnob;
    bool mDraggingHorizontal = false;
    bool mDraggingVertical = false;
    int32_t mAnchorX = 0, mAnchorY = 0;
    int32_t mSavedX = 0, mSavedY = 0;
    uint32_t mBackgroundColour = kDefaultBackground;
    uint32_t mFrameColour = kDefaultFrame;
    bool mRepeating = false;
    int32_t mRepeatDx = 0, mRepeatDy = 0;
    int32_t mRepeatX = 0, mRepeatY = 0;
    bool mRepeatPositive = false;
    int32_t mRepeatCountdown = 0;
    Rect mInner;
    // The offset starts at the content's origin; outside the class it is changed through
    // setScrollOffset().
    int32_t mScrollX = 0;
    int32_t mScrollY = 0;
};

} // namespace vgl
