/*
 * Turns mouse, wheel and key input into a position, shows that position as a strip frame or a
 * handle place, and reports it as a stepped value. handleEvent() is the hub: presses and moves go
 * through dragTo() to one of three pointer mappings, keys go through key() and setValue(), and
 * send() reports the outcome. Drawing reads mPosition back through currentFrame() and
 * handlePosition(). Rounding to steps happens only in stepIndex(), so mPosition itself stays
 * unrounded. read() accepts versions 7 to 12 and write() produces the newest; neither stores the
 * position.
 */
#include "vgl/Selector.h"

#include "vgl/Keys.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vgl {

namespace {

// Relies on the keypad digits having consecutive key codes.
constexpr int32_t kKeyPad5 = kKeyPad0 + 5;

} // namespace

void Selector::registerKinds()
{
    // Both names create the same class; kindName() returns the first.
    registerControlKind("Selector", [] { return new Selector; });
    registerControlKind("selector.dll", [] { return new Selector; });
}

Selector::Selector()
{
    // The key branch of handleEvent() asks for key focus, so the control has to accept it. Keys
    // also need mKeysEnabled, which is off by default.
    setAcceptsKeyFocus(true);
}

uint32_t Selector::stepIndex() const
{
    // Adding 0.5 before the cast rounds to the nearest step: position 0.37 with 10 steps gives 4.2
    // and so step 4. The results run from 0 to mSteps, one more place than there are steps.
    const double scaled = double(mPosition) * mSteps + 0.5;
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0. The
    // limit keeps the cast below inside the range of int64_t.
    if (!(std::fabs(scaled) < 1e18))
        return 0;
    // Going through int64_t makes a negative result wrap in a defined way; value() casts it back
    // to int32_t to recover the sign.
    return static_cast<uint32_t>(static_cast<int64_t>(scaled));
}

float Selector::value() const
{
    // Snaps to the step grid. With a range of -10 to 10, 20 steps and position 0.37, the index is
    // 7 and the value -10 + 20 / 20 * 7 = -3.
    const uint32_t steps = std::max(mSteps, 1u);
    return mMinimum + (mMaximum - mMinimum) * (1.0f / float(steps)) * float(int32_t(stepIndex()));
}

void Selector::setValue(float v)
{
    // An empty range has one place only.
    const float p = mMaximum != mMinimum ? (v - mMinimum) * (1.0f / (mMaximum - mMinimum)) : 0.0f;
    // Drops non-finite results and changes too small to matter. The position is neither clamped
    // nor snapped, so a value outside the range gives a position outside 0..1. No commit is sent
    // from here; a caller that wants one calls send().
    if (std::isfinite(p) && std::fabs(p - mPosition) > kMinChange) {
        mPosition = p;
        invalidate();
    }
}

void Selector::setMinimum(float v)
{
    if (v == mMinimum)
        return;
    mMinimum = v;
    // Keeps the default inside the new range. The position stays, so the value shifts with the
    // range: position 0.5 with 10 steps reads 5 in 0..10 and 6 in 2..10.
    mDefaultValue = std::max(mDefaultValue, v);
    invalidate();
}

void Selector::setMaximum(float v)
{
    if (v == mMaximum)
        return;
    mMaximum = v;
    mDefaultValue = std::min(mDefaultValue, v);
    invalidate();
}

void Selector::setDefaultValue(float v)
{
    // The range may run backwards, with the minimum above the maximum, and std::clamp needs its
    // bounds in order.
    mDefaultValue = std::clamp(v, std::min(mMinimum, mMaximum), std::max(mMinimum, mMaximum));
}

void Selector::setHandlePicture(int32_t id)
{
    if (id == mHandle.id())
        return;
    setPictureId(mHandle, id);
    // The new picture may have another frame size, so the rectangle is settled before the redraw
    // is requested.
    refit();
    invalidate();
}

// Fits the rectangle to the handle picture and keeps the top left corner. Frame mode takes both
// sides from the frame; a slider takes only its thickness and keeps its length. A vertical slider
// of 30 by 100 with a 20 by 12 frame becomes 20 by 100. Without a picture nothing changes.
void Selector::refit()
{
    const Picture* p = mHandle.picture();
    if (!p)
        return;
    const int32_t fw = p->frameWidth();
    const int32_t fh = p->frameHeight();
    Rect r = rect();
    if (mFrameMode)
        r = {r.x1, r.y1, r.x1 + fw, r.y1 + fh};
    else if (mVertical)
        r.x2 = r.x1 + fw;
    else
        r.y2 = r.y1 + fh;
    // Calls setRect() only for a real change.
    if (r != rect())
        setRect(r);
}

void Selector::attach(Form* owner)
{
    Control::attach(owner);
    bindPicture(mHandle);
    mBackground.bind(pictureCache());
    // Comes after the binding because refit() does nothing while the handle has no picture.
    refit();
}

void Selector::detach()
{
    // Undoes attach() in reverse: the pictures go first and the base class detaches last, so
    // owner() is tested before that.
    unbindPicture(mHandle);
    if (owner())
        mBackground.release(pictureCache());
    Control::detach();
}

bool Selector::isTransparent() const
{
    if (!mBackground.isTransparent())
        return false;
    // In frame mode the frame fills the rectangle, so the picture alone decides. A slider leaves
    // part of its track uncovered and counts as transparent unless its background is opaque.
    if (mFrameMode && mHandle.picture())
        return mHandle.picture()->transparent();
    return true;
}

bool Selector::opaqueRegion(Region& region) const
{
    // Cleared first, so a false return leaves an empty region. A true return can also come with an
    // empty region when the rectangle itself is empty.
    region.clear();
    if (!mBackground.isTransparent()) {
        if (!rect().isEmpty())
            region.setRect(rect());
        return true;
    }
    const Picture* p = mHandle.picture();
    if (!p || p->transparent())
        return false;
    Rect r = rect();
    // A slider covers only the place of its handle. This has to agree with draw(), which uses the
    // same handlePosition().
    if (!mFrameMode) {
        const Point at = handlePosition();
        r = Rect::fromSize(at.x, at.y, p->frameWidth(), p->frameHeight());
    }
    if (!r.isEmpty())
        region.setRect(r);
    return true;
}

Point Selector::handlePosition() const
{
    const Picture* p = mHandle.picture();
    const Rect& r = rect();
    if (!p)
        return {r.x1, r.y1};
    if (mVertical) {
        // Position 0 is at the bottom. With a top of 10, a height of 100 and a 20 high frame, d is
        // 80: position 0 gives 90 and position 1 gives 90 - 79 = 11. The position is not clamped,
        // so one outside 0..1 moves the handle past this run.
        const int32_t d = int32_t(r.height()) - p->frameHeight();
        return {r.x1, int32_t(float(r.y1) + float(d) - mPosition * float(d - 1))};
    }
    // Position 0 is at the left edge; the same sizes across run from 10 to 89.
    const int32_t e = int32_t(r.width()) - p->frameWidth();
    return {int32_t(float(r.x1) + mPosition * float(e - 1)), r.y1};
}

uint32_t Selector::currentFrame() const
{
    const Picture* p = mHandle.picture();
    if (!p)
        return 0;
    // A slider picture has the normal handle as frame 0 and the disabled one as frame 1.
    if (!mFrameMode)
        return !isEnabled() && mHasDisabledFrame ? 1 : 0;
    const int32_t frames = int32_t(std::max(p->frameCount(), 1u));
    // The position may lie outside 0..1 until the next user change.
    const float pos = std::clamp(mPosition, 0.0f, 1.0f);
    int32_t frame;
    // With a disabled look the last frame is reserved for it and the position spreads over the
    // others. For 11 frames at position 0.5 that is 0.5 * 9 = 4.5, so frame 4; without the
    // reserved frame it is frame 5. Truncation means the top frame appears only at position 1.
    if (!isEnabled() && mHasDisabledFrame)
        frame = frames - 1;
    else if (mHasDisabledFrame)
        frame = int32_t(pos * float(frames - 2));
    else
        frame = int32_t(pos * float(frames - 1));
    // Needed for a strip of one frame with a disabled look, where frames - 2 is -1.
    return uint32_t(std::clamp(frame, 0, frames - 1));
}

void Selector::draw(Picture& picture)
{
    // Without an active clip the background may fill the whole control. It is drawn first so that
    // the handle lies on top.
    const Rect clip = picture.clipActive() ? picture.clip() : rect();
    mBackground.draw(picture, rect(), 0, clip);
    const Picture* p = mHandle.picture();
    if (!p)
        return;
    if (mFrameMode) {
        picture.drawFrame(rect().x1, rect().y1, *p, currentFrame());
    } else {
        const Point at = handlePosition();
        picture.drawFrame(at.x, at.y, *p, currentFrame());
    }
}

void Selector::send(uint32_t code, void* data)
{
    // Reads step and value at the time of the call, so mPosition must be updated before send().
    // The record lives on the stack: a receiver copies what it wants to keep.
    Change change{code, data, stepIndex(), value()};
    notify(kCommit, &change, false);
}

bool Selector::resetTarget(float& target) const
{
    switch (mResetMode) {
    case kResetToZero:
        // Zero must lie strictly inside the range. For 0..100, or for a range that runs backwards,
        // there is no reset and target stays unwritten.
        if (mMinimum < 0.0f && 0.0f < mMaximum) {
            target = 0.0f;
            return true;
        }
        return false;
    case kNoReset: return false;
    // The remaining modes, unknown numbers included, go to the default value.
    default: target = mDefaultValue; return true;
    }
}

bool Selector::resetByMouse(const MouseButtonEvent& e)
{
    bool gesture = false;
    switch (mResetMode) {
    case kResetToZero:
    case kResetDoubleClick: gesture = e.button == kButtonLeft && e.action == kActionDoubleClick; break;
    // Looks at the modifier alone, whatever the button or action.
    case kResetCtrl: gesture = (uint32_t(e.modifiers) & kModCtrl) != 0; break;
    case kResetRight:
        // Accepts the double click too, so that quick repeated right clicks each count.
        gesture = e.button == kButtonRight && (e.action == kActionPressed || e.action == kActionDoubleClick);
        break;
    default: break;
    }
    float target = 0.0f;
    if (gesture && resetTarget(target)) {
        setValue(target);
        return true;
    }
    return false;
}

void Selector::startRelative(int32_t x, int32_t y)
{
    // Anchor and mouse place belong together: relative() measures movement from this pair.
    mAnchor = mPosition;
    mLastMouse = mVertical ? y : x;
}

float Selector::relative(int32_t x, int32_t y, float factor)
{
    const Rect& r = rect();
    float next;
    if (mVertical) {
        // At least 1, so a control one pixel long or empty does not divide by zero.
        const float span = float(std::max<int64_t>(r.height() - 1, 1));
        // Screen y grows downwards, hence the minus. With a height of 101 and an anchor of 0.5,
        // moving up 20 pixels gives 0.5 + 20 / 100 = 0.7, or 0.54 at a factor of 0.2.
        next = mAnchor - factor * float(y - mLastMouse) / span;
    } else {
        const float span = float(std::max<int64_t>(r.width() - 1, 1));
        next = mAnchor + factor * float(x - mLastMouse) / span;
    }
    // Outside the range the anchor stays, so the way back starts where the
    // value left the range.
    if (next > 1.0f)
        return 1.0f;
    if (next < 0.0f)
        return 0.0f;
    // Moving the pair forward on each accepted step means a factor that changes during the drag
    // applies only to movement from here on.
    mAnchor = next;
    mLastMouse = mVertical ? y : x;
    return next;
}

float Selector::absolute(int32_t x, int32_t y) const
{
    const Rect& r = rect();
    const int32_t i = int32_t(mInset);
    float p;
    if (mVertical) {
        const uint32_t span = std::max(uint32_t(r.y2 - 2 * i - r.y1 - 1), 1u);
        // The inset is left out at both ends. For a rectangle from 0 to 100 with an inset of 8 the
        // span is 83: y = 8 gives 1 and y = 91 gives 0. A pointer inside the inset is clamped to
        // the nearer end.
        p = 1.0f - float(y - r.y1 - i) / float(span);
    } else {
        const uint32_t span = std::max(uint32_t(r.x2 - r.x1 - 2 * i - 1), 1u);
        p = float(x - r.x1 - i) / float(span);
    }
    return std::clamp(p, 0.0f, 1.0f);
}

// Turns the pointer's direction from a centre point into a fraction of a turn: down is 0, left
// 0.25, up 0.5 and right 0.75. The centre is kRotaryUnit from the origin after the offsets are
// added.
float Selector::rotary(int32_t x, int32_t y) const
{
    const Rect& r = rect();
    const int32_t w = int32_t(r.width());
    const int32_t h = int32_t(r.height());
    int32_t tx = x - r.x1 + mRotaryOffsetX;
    int32_t ty = y - r.y1 + mRotaryOffsetY;
    const bool leftMirror = tx < 0;
    const bool topMirror = ty < 0;
    // A point beyond the left or top edge is reflected to the far side; the two flags undo the
    // reflection in the angle below.
    if (leftMirror)
        tx = w - tx;
    if (topMirror)
        ty = h - ty;
    const double u = double(tx) / kRotaryUnit - 1.0;
    const double v = 1.0 - double(ty) / kRotaryUnit;
    const double radius = std::sqrt(u * u + v * v);
    // A pointer exactly on the centre has no direction and would divide by zero, so it counts as
    // 0. The clamp keeps rounding from pushing the acos argument outside -1..1, which would give
    // NaN.
    double a = radius == 0.0 ? 0.0 : std::acos(std::clamp(-v / radius, -1.0, 1.0)) / (2.0 * std::numbers::pi);
    // acos covers only half a turn, so the right half is its mirror image: 0.25 becomes 0.75. A
    // point reflected from the left must stay on the left.
    if (!leftMirror && tx > kRotaryUnit)
        a = 1.0 - a;
    if (topMirror) {
        // Undoes the vertical reflection: 0.1 on the left becomes 0.4, and 0.9 on the right
        // becomes -0.4 and then 0.6.
        a = 0.5 - a;
        if (a < 0.0)
            a += 1.0;
    }
    if (a < 0.0 || a >= 1.0)
        a = 0.0;
    const float angle = float(a);
    // Without endless turning, the jump across the bottom between the outer quarters is refused.
    // From position 0.9, a pointer at 0.05 leaves the position at 0.9.
    if (!mEndless) {
        if (angle <= 0.25f && mPosition >= 0.75f)
            return mPosition;
        if (angle >= 0.75f && mPosition <= 0.25f)
            return mPosition;
    }
    return angle;
}

float Selector::dragTo(int32_t x, int32_t y, float factor, bool start)
{
    switch (mDragMode) {
    case kRelative:
        // A relative drag only records its start, so the press itself moves nothing. The other
        // modes jump to the pointer at once and ignore factor and sensitivity.
        if (start) {
            startRelative(x, y);
            return mPosition;
        }
        return relative(x, y, factor * mSensitivity);
    case kAbsolute: return absolute(x, y);
    case kRotary: return rotary(x, y);
    // An unknown mode number, which read() can let through, leaves the position alone.
    default: return mPosition;
    }
}

bool Selector::key(const KeyDownEvent& e)
{
    // Starts from the snapped value, so keys move along the step grid. With a range of 0..1 and 50
    // steps, an arrow moves 0.02 and a page key 0.2.
    const float c = value();
    const float s = (mMaximum - mMinimum) / float(std::max(mSteps, 1u));
    float target;
    switch (e.key & int32_t(kKeyIdMask)) {
    case kKeyHome: target = mMaximum; break;
    case kKeyEnd: target = mMinimum; break;
    case kKeyPageUp: target = c + 10 * s; break;
    case kKeyPageDown: target = c - 10 * s; break;
    case kKeyArrowUp: target = c + s; break;
    case kKeyArrowDown: target = c - s; break;
    case kKeyPad5:
        if (!resetTarget(target))
            return false;
        break;
    default: return false;
    }
    target = std::clamp(target, std::min(mMinimum, mMaximum), std::max(mMinimum, mMaximum));
    // At the end of the range the key counts as unhandled and handleEvent() returns the base class
    // result.
    if (target == c)
        return false;
    setValue(target);
    send(kKeyDown, const_cast<KeyDownEvent*>(&e));
    return true;
}

bool Selector::handleEvent(uint32_t code, void* data)
{
    // An incoming commit only gives up the focus, and so ends a drag; the base class does not see
    // it.
    if (code == kCommit) {
        releaseFocus();
        return true;
    }
    // The base class sees the event first, and its answer is returned wherever this class does not
    // handle the event.
    const bool base = Control::handleEvent(code, data);
    if (!data)
        return base;
    switch (code) {
    case kMouseButton: {
        const auto& e = *static_cast<const MouseButtonEvent*>(data);
        // Runs before dragTo() so that a relative drag begins from the reset position.
        resetByMouse(e);
        if (e.action == kActionPressed) {
            const float p = dragTo(e.x, e.y, 1.0f, true);
            if (p != mPosition) {
                mPosition = p;
                invalidate();
            }
            // Sent even if the press changed nothing. The focus taken next is what lets the
            // following moves drag.
            send(kMouseButton, data);
            takeFocus();
        } else {
            // Any action other than a press, a double click included, ends the drag.
            send(kMouseButton, data);
            releaseFocus();
        }
        return true;
    }
    case kMouseMove: {
        // Without the focus the pointer is only passing over.
        if (!hasFocus())
            return base;
        const auto& e = *static_cast<const MouseMoveEvent*>(data);
        const float factor = shiftHeld(e.modifiers) ? mFineFactor : 1.0f;
        const float p = dragTo(e.x, e.y, factor, false);
        if (p != mPosition) {
            mPosition = p;
            send(kMouseMove, data);
            invalidate();
        }
        return true;
    }
    case kMouseWheel: {
        const auto& e = *static_cast<const MouseWheelEvent*>(data);
        // One notch is a delta of 120. It moves the position by a tenth, from 0.45 to 0.55; Shift
        // leaves that fraction out.
        float d = float(e.delta) / 120.0f;
        if (!shiftHeld(e.modifiers))
            d *= kWheelFraction;
        const float next = std::clamp(mPosition + d, 0.0f, 1.0f);
        if (std::fabs(next - mPosition) > kMinChange)
            mPosition = next;
        // Sent for every wheel event, also when the position is already at its end.
        send(kMouseWheel, data);
        invalidate();
        return true;
    }
    case kKeyDown:
        if (mKeysEnabled && hasKeyFocus() && key(*static_cast<const KeyDownEvent*>(data)))
            return true;
        return base;
    default: return base;
    }
}

bool Selector::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    // Not all versions store these three, so they get fixed values first. Other fields missing
    // from a record keep what the object already holds.
    mVertical = true;
    mResetMode = kResetToZero;
    mDragMode = kRelative;
    const uint32_t version = in.readUInt32();
    if (version < kOldestVersion || version > kVersion)
        return false;
    if (version >= 10) {
        // Version 12 has one extra word here, which is read and dropped; write() fills it with 1.
        if (version == 12)
            in.readUInt32();
        mHandle.setId(in.readInt32());
        if (version >= 11 && !mBackground.read(in))
            return false;
        mMinimum = in.readFloat();
        mMaximum = in.readFloat();
        mSteps = in.readUInt32();
        mFrameMode = in.readUInt8() != 0;
        mVertical = in.readUInt8() != 0;
        mKeysEnabled = in.readUInt8() != 0;
        mHasDisabledFrame = in.readUInt8() != 0;
        mDragMode = in.readUInt32();
        mSensitivity = in.readFloat();
        mInset = in.readUInt32();
        mRotaryOffsetX = in.readInt32();
        mRotaryOffsetY = in.readInt32();
        mEndless = in.readUInt8() != 0;
        if (version == 12) {
            mFineFactor = in.readFloat();
            mDefaultValue = in.readFloat();
            mResetMode = in.readUInt32();
        }
    } else if (version == 9 || version == 8) {
        mMinimum = in.readFloat();
        mMaximum = in.readFloat();
        mSteps = in.readUInt32();
        // Held back until the mode flags are known, since setHandlePicture() calls refit(), which
        // depends on them.
        const int32_t handle = in.readInt32();
        mFrameMode = in.readUInt8() != 0;
        in.readUInt32();
        mRotaryOffsetX = in.readInt32();
        mRotaryOffsetY = in.readInt32();
        if (version == 9) {
            const uint32_t modeCode = in.readUInt32();
            mEndless = in.readUInt8() != 0;
            mVertical = in.readUInt8() != 0;
            mHasDisabledFrame = in.readUInt8() != 0;
            in.readUInt32();
            mInset = in.readUInt32();
            mSensitivity = in.readFloat();
            // One code sets both the drag mode and the direction and so overrides the direction
            // byte just read, except for code 4, which keeps it.
            switch (modeCode) {
            case 0: mDragMode = kAbsolute; mVertical = true; break;
            case 1: mDragMode = kAbsolute; mVertical = false; break;
            case 2: mDragMode = kRelative; mVertical = true; break;
            case 3: mDragMode = kRelative; mVertical = false; break;
            case 4: mDragMode = kRotary; break;
            default: return false;
            }
        } else {
            const bool rotaryFlag = in.readUInt8() != 0;
            mEndless = in.readUInt8() != 0;
            mVertical = in.readUInt8() != 0;
            mHasDisabledFrame = in.readUInt8() != 0;
            in.readUInt32();
            mInset = in.readUInt32();
            const bool noAbsolute = in.readUInt8() != 0;
            // Version 8 has flags instead of a code. A strip is rotary or stays relative; a slider
            // is absolute unless the flag forbids it.
            if (mFrameMode) {
                mVertical = true;
                if (rotaryFlag)
                    mDragMode = kRotary;
            } else if (!noAbsolute) {
                mDragMode = kAbsolute;
            }
        }
        setHandlePicture(handle);
    } else {
        // Version 7 is a block of 25 words, read whole so that the stream ends up behind it. It
        // supplies no range, so minimum and maximum stay as they are.
        uint32_t v[25];
        for (uint32_t& word : v)
            word = in.readUInt32();
        mFrameMode = v[0] != 0;
        mRotaryOffsetX = int32_t(v[8]);
        mRotaryOffsetY = int32_t(v[9]);
        mEndless = v[16] != 0;
        mVertical = v[19] != 0;
        mHasDisabledFrame = v[20] != 0;
        mInset = v[22];
        const bool rotaryFlag = v[15] != 0;
        // Strip and slider keep their step count and picture id in different words.
        if (mFrameMode) {
            mSteps = v[4];
            mVertical = true;
            if (rotaryFlag)
                mDragMode = kRotary;
            setHandlePicture(int32_t(v[2]));
        } else {
            mSteps = v[21];
            if (v[24] == 0)
                mDragMode = kAbsolute;
            setHandlePicture(int32_t(v[17]));
        }
    }
    // Every computation divides by the steps: a damaged record must not make
    // them zero.
    mSteps = std::max(mSteps, 1u);
    if (!std::isfinite(mMinimum) || !std::isfinite(mMaximum) || !std::isfinite(mSensitivity))
        return false;
    // Insets and offsets larger than any picture are damage; they would
    // overflow the positioning arithmetic.
    mInset = std::min<uint32_t>(mInset, Picture::kMaxSide);
    mRotaryOffsetX = std::clamp(mRotaryOffsetX, -Picture::kMaxSide, Picture::kMaxSide);
    mRotaryOffsetY = std::clamp(mRotaryOffsetY, -Picture::kMaxSide, Picture::kMaxSide);
    // The newer layouts only store the picture id, so the rectangle is fitted here, once all flags
    // are final.
    refit();
    return streamIsGood(in);
}

bool Selector::write(BinaryStream& out) const
{
    Control::write(out);
    // The order from here on must match the branch for version 10 and above in read(), with the
    // parts for 11 and 12 included. A new field needs a new version number and a case there.
    out.writeUInt32(kVersion);
    out.writeUInt32(1);
    out.writeUInt32(uint32_t(mHandle.id()));
    mBackground.write(out);
    out.writeFloat(mMinimum);
    out.writeFloat(mMaximum);
    out.writeUInt32(mSteps);
    out.writeBool(mFrameMode);
    out.writeBool(mVertical);
    out.writeBool(mKeysEnabled);
    out.writeBool(mHasDisabledFrame);
    out.writeUInt32(mDragMode);
    out.writeFloat(mSensitivity);
    out.writeUInt32(mInset);
    // The cast keeps the bits, so a negative offset comes back intact through readInt32().
    out.writeUInt32(uint32_t(mRotaryOffsetX));
    out.writeUInt32(uint32_t(mRotaryOffsetY));
    out.writeBool(mEndless);
    out.writeFloat(mFineFactor);
    out.writeFloat(mDefaultValue);
    out.writeUInt32(mResetMode);
    return streamIsGood(out);
}

} // namespace vgl
