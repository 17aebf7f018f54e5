/*
 * Runs the scroll bars around a control's content: it lays them out, draws them and turns mouse
 * and timer events into a scroll offset. The offset is zero or negative, the distance by which the
 * content is moved up or left inside mInner. layoutScrollBars decides which bars are needed and
 * clamps the offset. draw calls it and records the track, knob and button rectangles that press
 * and release test, so a hit is judged by the last drawing. A press starts a drag, a repeated page
 * step or a button press, and the release ends it.
 */
#include "vgl/ScrollControl.h"

#include "vgl/Picture.h"

#include <algorithm>

namespace vgl {

namespace {

// A click on the track moves by this share of the visible length: 170 of 200 pixels, so 30 stay in
// view.
constexpr double kPageFraction = 0.85;
constexpr double kShiftValueSpeed = 0.05;

// The knob's hit area: the knob, stretched to kKnobHitLength around its
// centre along the bar when it is shorter.
Rect knobHitArea(const Rect& knob, bool vertical)
{
    Rect hit = knob;
    const int32_t length = ScrollControl::kKnobHitLength;
    if (vertical && heightOf(knob) < length) {
        // The centre stays put: with a hit length of 20, a knob from 10 to 14 gives an end of 22
        // and an area from 2 to 22.
        const int32_t end = (knob.y1 + knob.y2 + length) / 2;
        hit.y1 = end - length;
        hit.y2 = end;
    } else if (!vertical && widthOf(knob) < length) {
        const int32_t end = (knob.x1 + knob.x2 + length) / 2;
        hit.x1 = end - length;
        hit.x2 = end;
    }
    return hit;
}

} // namespace

void ScrollControl::attach(Form* owner)
{
    Control::attach(owner);
    layoutScrollBars();
}

void ScrollControl::layoutScrollBars()
{
    const Rect r = rect();
    mInner = {r.x1 + mBorder, r.y1 + mBorder, r.x2 - mBorder, r.y2 - mBorder};
    const int32_t s = scrollBarSpace();
    if (mAlwaysHorizontal && mAlwaysVertical) {
        mHasHorizontal = mHasVertical = true;
    } else {
        int32_t cw = 0, ch = 0;
        contentSize(cw, ch);
        const int32_t innerW = widthOf(r) - 2 * mBorder;
        const int32_t innerH = heightOf(r) - 2 * mBorder;
        // A bar takes room from the other direction and can make the other bar necessary. With 100
        // by 100 inside, a bar space of 10 and content of 105 by 95, no vertical bar is needed at
        // first; the horizontal one leaves a height of 90, so the vertical one comes too.
        bool vertical = innerH < ch || mAlwaysVertical;
        const bool horizontal = (vertical ? innerW - s : innerW) < cw || mAlwaysHorizontal;
        vertical = vertical || (horizontal && innerH - s < ch);
        mHasHorizontal = horizontal;
        mHasVertical = vertical;
    }
    if (mHasHorizontal)
        mInner.y2 -= s;
    if (mHasVertical)
        mInner.x2 -= s;
    setScrollOffset(mScrollX, mScrollY);
}

void ScrollControl::setScrollOffset(int32_t x, int32_t y)
{
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    // In 64 bits: damaged records can give any rectangle and content size.
    const int64_t lowestY = std::min<int64_t>(mInner.height() - ch, 0);
    const int64_t lowestX = std::min<int64_t>(mInner.width() - cw, 0);
    // With 100 visible of 250 the offset runs from -150 to 0; content that fits has a lowest value
    // of 0 and so stays at the top left. The bound is also kept within int32 so that the cast
    // loses nothing.
    mScrollY = static_cast<int32_t>(std::clamp<int64_t>(y, std::max<int64_t>(lowestY, INT32_MIN), 0));
    mScrollX = static_cast<int32_t>(std::clamp<int64_t>(x, std::max<int64_t>(lowestX, INT32_MIN), 0));
}

void ScrollControl::visibleFractions(float& fx, float& fy) const
{
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    const int32_t w = widthOf(mInner);
    const int32_t h = heightOf(mInner);
    // Content that fits or is empty gives 1. drag divides by the fraction: with 100 of 400 visible
    // it is 0.25, and 10 pixels of pointer movement scroll 40.
    fx = cw >= w && cw > 0 ? float(w) / float(cw) : 1.0f;
    fy = ch >= h && ch > 0 ? float(h) / float(ch) : 1.0f;
}

// The knob is to the track as the visible part is to the content, and its place follows the
// offset. With a track space of 100, 100 visible of 400 and an offset of -150, the length is 25,
// the free way 75 and the position 37, unless the length limits step in.
Rect ScrollControl::knobFor(const Rect& track, bool vertical, int32_t innerLength, int32_t content,
                            int32_t offset) const
{
    const Rect space{track.x1 + 2, track.y1 + 2, track.x2 - 2, track.y2 - 2};
    const int32_t length = vertical ? heightOf(space) : widthOf(space);
    const double ratio = content <= 0 ? 1.0 : double(innerLength) / double(content);
    int32_t k = static_cast<int32_t>(ratio * length);
    k = std::min(std::max(k, kMinKnobLength), innerLength - kMinKnobLength);
    int32_t p = 0;
    // Equal lengths would divide by zero; there is nothing to scroll then, so the knob stays at
    // the start.
    if (content != innerLength)
        p = static_cast<int32_t>(double(-offset) / double(content - innerLength) * double(length - k));
    if (vertical)
        return {space.x1, space.y1 + p, space.x2, space.y1 + p + k};
    return {space.x1 + p, space.y1, space.x1 + p + k, space.y2};
}

void ScrollControl::drawOutline(Picture& picture, const Rect& r) const
{
    const int32_t w = widthOf(r);
    const int32_t h = heightOf(r);
    // The lines stop one pixel short of the corners, which stay unpainted; below 3 pixels no
    // proper outline would be left.
    if (w < 3 || h < 3)
        return;
    picture.drawHLine(r.x1 + 1, r.y1, w - 2, mFrameColour);
    picture.drawHLine(r.x1 + 1, r.y2 - 1, w - 2, mFrameColour);
    picture.drawVLine(r.x1, r.y1 + 1, h - 2, mFrameColour);
    picture.drawVLine(r.x2 - 1, r.y1 + 1, h - 2, mFrameColour);
}

void ScrollControl::drawButton(Picture& picture, const Button& b, bool plus) const
{
    const Rect& r = b.rect;
    drawOutline(picture, r);
    if (b.pressed)
        picture.fillArea(r.x1 + 1, r.y1 + 1, widthOf(r) - 2, heightOf(r) - 2, mFrameColour);
    const uint32_t symbol = b.pressed ? mBackgroundColour : mFrameColour;
    const int32_t w = widthOf(r);
    const int32_t h = heightOf(r);
    const int32_t midY = r.y1 + h / 2;
    picture.drawHLine(r.x1 + 3, midY, w - 6, symbol);
    picture.drawHLine(r.x1 + 3, midY - 1, w - 6, symbol);
    if (plus) {
        const int32_t midX = r.x1 + w / 2;
        picture.drawVLine(midX, r.y1 + 3, h - 6, symbol);
        picture.drawVLine(midX - 1, r.y1 + 3, h - 6, symbol);
    }
}

void ScrollControl::draw(Picture& picture)
{
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    layoutScrollBars();
    // Emptied first, so that the rectangles of a bar that has gone do not linger for press and
    // release.
    mHorizontalTrack = mVerticalTrack = mHorizontalKnob = mVerticalKnob = Rect{};
    mHorizontalPlus.rect = mHorizontalMinus.rect = mVerticalPlus.rect = mVerticalMinus.rect = Rect{};
    const int32_t innerW = widthOf(mInner);
    const int32_t innerH = heightOf(mInner);
    if (innerW <= 4 || innerH <= 4)
        return;
    if (mHasVertical) {
        const int32_t x = mInner.x2 + mBorder;
        mVerticalTrack = {x, mInner.y1, x + mBarWidth, mInner.y2 - (mVerticalButtons ? 2 * mBarWidth - 2 : 0)};
        drawOutline(picture, mVerticalTrack);
        mVerticalKnob = knobFor(mVerticalTrack, true, innerH, ch, mScrollY);
        picture.fillArea(mVerticalKnob, mFrameColour);
    }
    if (mHasHorizontal) {
        const int32_t y = mInner.y2 + mBorder;
        // Neighbouring outlines share a pixel. With a bar width of 12 and an inner edge at 100,
        // the track ends at 78, minus runs from 77 to 89 and plus from 88 to 100.
        mHorizontalTrack = {mInner.x1, y, mInner.x2 - (mHorizontalButtons ? 2 * mBarWidth - 2 : 0), y + mBarWidth};
        drawOutline(picture, mHorizontalTrack);
        mHorizontalKnob = knobFor(mHorizontalTrack, false, innerW, cw, mScrollX);
        picture.fillArea(mHorizontalKnob, mFrameColour);
        if (mHorizontalButtons) {
            const int32_t by = mInner.y2 + mBorder;
            mHorizontalMinus.rect = Rect::fromSize(mInner.x2 - 2 * mBarWidth + 1, by, mBarWidth, mBarWidth);
            mHorizontalPlus.rect = Rect::fromSize(mInner.x2 - mBarWidth, by, mBarWidth, mBarWidth);
            drawButton(picture, mHorizontalMinus, false);
            drawButton(picture, mHorizontalPlus, true);
        }
        if (mVerticalButtons) {
            const int32_t bx = mInner.x2 + mBorder;
            mVerticalPlus.rect = Rect::fromSize(bx, mInner.y2 - 2 * mBarWidth + 1, mBarWidth, mBarWidth);
            mVerticalMinus.rect = Rect::fromSize(bx, mInner.y2 - mBarWidth, mBarWidth, mBarWidth);
            drawButton(picture, mVerticalPlus, true);
            drawButton(picture, mVerticalMinus, false);
        }
    }
}

bool ScrollControl::handleEvent(uint32_t code, void* data)
{
    const bool base = Control::handleEvent(code, data);
    if (!data)
        return base;
    switch (code) {
    case kMouseButton: {
        const auto* e = static_cast<const MouseButtonEvent*>(data);
        if (e->button != kButtonLeft)
            return base;
        const bool shift = (uint32_t(e->modifiers) & kModShift) != 0;
        const bool ctrl = (uint32_t(e->modifiers) & kModCtrl) != 0;
        if (e->action == kActionPressed || e->action == kActionDoubleClick)
            return press(e->x, e->y, shift, ctrl) || base;
        if (e->action == kActionReleased)
            return release(e->x, e->y) || base;
        return base;
    }
    case kMouseMove: {
        const auto* e = static_cast<const MouseMoveEvent*>(data);
        return drag(e->x, e->y, (uint32_t(e->modifiers) & kModShift) != 0) || base;
    }
    case kMouseWheel: {
        const auto* e = static_cast<const MouseWheelEvent*>(data);
        return wheel(e->delta, (uint32_t(e->modifiers) & kModShift) != 0,
                     (uint32_t(e->modifiers) & kModCtrl) != 0) ||
               base;
    }
    case kTimerTickEvent: repeatTick(); return base;
    default: return base;
    }
}

// Takes the first page step at once and keeps step, direction and pointer for repeatTick, which
// goes on from there until release stops it. A positive step raises the offset towards 0, moving
// the knob up or left.
void ScrollControl::startRepeat(int32_t dx, int32_t dy, int32_t x, int32_t y, bool positive)
{
    setScrollOffset(mScrollX + dx, mScrollY + dy);
    mRepeating = true;
    mRepeatDx = dx;
    mRepeatDy = dy;
    mRepeatX = x;
    mRepeatY = y;
    mRepeatPositive = positive;
    mRepeatCountdown = kRepeatTicks;
    startFormTimer(0, kRepeatTicks);
}

bool ScrollControl::press(int32_t x, int32_t y, bool shift, bool ctrl)
{
    bool hit = false;
    // Buttons come before knobs and tracks, because they overlap the end of the track by a pixel.
    // A press only marks the button; its operation runs in release.
    if (mHorizontalButtons) {
        mHorizontalPlus.pressed = mHorizontalPlus.rect.containsPoint(x, y);
        mHorizontalMinus.pressed = mHorizontalMinus.rect.containsPoint(x, y);
        hit = hit || mHorizontalPlus.pressed || mHorizontalMinus.pressed;
    }
    if (mVerticalButtons) {
        mVerticalPlus.pressed = mVerticalPlus.rect.containsPoint(x, y);
        mVerticalMinus.pressed = mVerticalMinus.rect.containsPoint(x, y);
        hit = hit || mVerticalPlus.pressed || mVerticalMinus.pressed;
    }
    // drag works from the pointer and offset saved here rather than from its last step, so
    // rounding does not add up and the knob follows again when the pointer returns from beyond the
    // end. Ctrl is read only here and makes the whole gesture a value drag instead of a scroll.
    auto startDrag = [&](bool vertical) {
        mAnchorX = x;
        mAnchorY = y;
        mSavedX = mScrollX;
        mSavedY = mScrollY;
        (vertical ? mDraggingVertical : mDraggingHorizontal) = true;
        mValueDrag = ctrl;
        mLastShift = shift;
        hit = true;
    };
    const Rect vHit = knobHitArea(mVerticalKnob, true);
    const Rect hHit = knobHitArea(mHorizontalKnob, false);
    if (!hit && !mVerticalKnob.isEmpty() && vHit.containsPoint(x, y)) {
        startDrag(true);
    } else if (!hit && mVerticalTrack.containsPoint(x, y)) {
        const int32_t page = static_cast<int32_t>(kPageFraction * heightOf(mInner));
        const bool below = y >= vHit.y2;
        startRepeat(0, below ? -page : page, x, y, !below);
        hit = true;
    } else if (!hit && !mHorizontalKnob.isEmpty() && hHit.containsPoint(x, y)) {
        startDrag(false);
    } else if (!hit && mHorizontalTrack.containsPoint(x, y)) {
        const int32_t page = static_cast<int32_t>(kPageFraction * widthOf(mInner));
        const bool right = x >= hHit.x2;
        startRepeat(right ? -page : page, 0, x, y, !right);
        hit = true;
    }
    if (hit) {
        takeFocus();
        invalidate();
    }
    return hit;
}

bool ScrollControl::drag(int32_t x, int32_t y, bool shift)
{
    if (!mDraggingVertical && !mDraggingHorizontal)
        return false;
    // Shift changes the scale of the movement. Starting over from the present point and offset
    // keeps the content from jumping when the key goes down or up.
    if (shift != mLastShift && !mValueDrag) {
        mAnchorX = x;
        mAnchorY = y;
        mSavedX = mScrollX;
        mSavedY = mScrollY;
    }
    mLastShift = shift;
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    float fx = 1.0f, fy = 1.0f;
    visibleFractions(fx, fy);
    if (mDraggingVertical) {
        const int32_t d = mAnchorY - y;
        if (mValueDrag) {
            const int32_t h = std::max(heightOf(mInner), 1);
            // Upward movement counts as positive: 50 pixels up in an inner height of 200 give
            // 0.25, with shift 0.0125. The whole movement since the press is passed, not the
            // change since the last event.
            if (dragVerticalValue(float((shift ? kShiftValueSpeed : 1.0) * d / h)))
                invalidate();
            return true;
        }
        const int32_t overflow = std::max(0, ch - heightOf(mInner));
        const double moved = mSavedY + d / double(fy) * (shift ? double(mFineStepY) : 1.0);
        mScrollY = static_cast<int32_t>(std::clamp(moved, double(-overflow), 0.0));
        mScrollX = mSavedX;
    } else {
        const int32_t d = mAnchorX - x;
        if (mValueDrag) {
            const int32_t w = std::max(widthOf(mInner), 1);
            if (dragHorizontalValue(float((shift ? kShiftValueSpeed : 1.0) * d / w)))
                invalidate();
            return true;
        }
        const int32_t overflow = std::max(0, cw - widthOf(mInner));
        const double moved = mSavedX + d / double(fx) * (shift ? double(mFineStepX) : 1.0);
        mScrollX = static_cast<int32_t>(std::clamp(moved, double(-overflow), 0.0));
        mScrollY = mSavedY;
    }
    invalidate();
    return true;
}

bool ScrollControl::release(int32_t x, int32_t y)
{
    if (mDraggingVertical || mDraggingHorizontal) {
        if (mValueDrag) {
            valueDragEnded();
            mValueDrag = false;
        }
        mDraggingVertical = mDraggingHorizontal = false;
        if (hasFocus())
            releaseFocus();
        return true;
    }
    bool handled = false;
    auto tryButton = [&](Button& b, bool enabled, bool (ScrollControl::*operation)()) {
        // Letting go outside the button runs nothing, and the first operation that succeeds ends
        // the search. It may have changed the content size, so the offset is fitted again.
        if (!handled && enabled && b.rect.containsPoint(x, y) && (this->*operation)()) {
            setScrollOffset(mScrollX, mScrollY);
            invalidate();
            handled = true;
        }
    };
    tryButton(mHorizontalMinus, mHorizontalButtons, &ScrollControl::horizontalMinus);
    tryButton(mHorizontalPlus, mHorizontalButtons, &ScrollControl::horizontalPlus);
    tryButton(mVerticalMinus, mVerticalButtons, &ScrollControl::verticalMinus);
    tryButton(mVerticalPlus, mVerticalButtons, &ScrollControl::verticalPlus);
    const bool anyPressed =
        mHorizontalPlus.pressed || mHorizontalMinus.pressed || mVerticalPlus.pressed || mVerticalMinus.pressed;
    if (anyPressed) {
        mHorizontalPlus.pressed = mHorizontalMinus.pressed = mVerticalPlus.pressed = mVerticalMinus.pressed = false;
        if (hasFocus())
            releaseFocus();
        // A successful button operation has asked for the redraw already; otherwise the pressed
        // look must still go.
        if (!handled)
            invalidate();
    }
    if (mRepeating) {
        mRepeating = false;
        if (hasFocus())
            releaseFocus();
        stopFormTimer(0);
    }
    return handled;
}

void ScrollControl::repeatTick()
{
    if (!mRepeating)
        return;
    if (--mRepeatCountdown > 0)
        return;
    mRepeatCountdown = kRepeatTicks;
    // Where the knob stands now, after the steps taken so far.
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    bool notThereYet = false;
    if (mRepeatDy != 0) {
        // Worked out from the present offset, because the stored knob is the one last drawn.
        // Stepping pauses once the knob reaches the pointer: going up with the pointer at 30, a
        // knob top at 50 calls for another step, a top at 25 does not.
        const Rect knob = knobFor(mVerticalTrack, true, heightOf(mInner), ch, mScrollY);
        notThereYet = mRepeatPositive ? mRepeatY < knob.y1 : mRepeatY >= knob.y2;
    } else {
        const Rect knob = knobFor(mHorizontalTrack, false, widthOf(mInner), cw, mScrollX);
        notThereYet = mRepeatPositive ? mRepeatX < knob.x1 : mRepeatX >= knob.x2;
    }
    if (!notThereYet)
        return;
    setScrollOffset(mScrollX + mRepeatDx, mScrollY + mRepeatDy);
    invalidate();
}

bool ScrollControl::wheel(int32_t delta, bool shift, bool ctrl)
{
    const int32_t unit = ctrl ? widthOf(mInner) : scrollStep();
    // A delta of kWheelNotch moves a full unit, half of it half a unit.
    const int32_t amount = static_cast<int32_t>(double(delta) * unit / kWheelNotch);
    // Shift swaps the axes. Another wheel axis setting scrolls nothing and leaves the event to the
    // base result.
    const bool vertical = (mWheelAxis == kWheelVertical && !shift) || (mWheelAxis == kWheelHorizontal && shift);
    const bool horizontal = (mWheelAxis == kWheelVertical && shift) || (mWheelAxis == kWheelHorizontal && !shift);
    if (vertical)
        mScrollY += amount;
    else if (horizontal)
        mScrollX -= amount;
    else
        return false;
    setScrollOffset(mScrollX, mScrollY);
    invalidate();
    return true;
}

} // namespace vgl
