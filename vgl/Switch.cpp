/*
 * Runs a button as a small state machine over mouse, timer and focus events. handleEvent sends
 * button events to press and release, which change mState, take or give up the focus and notify
 * listeners through sendCommit; mMode decides at which of these moments a commit goes out.
 * currentFrame turns the state and the pressed and hover counts into an index in the picture
 * strip, using the group size that recountStates works out. That size depends on the bound picture
 * and the frame flags, so changes to either must be followed by a recount.
 */
#include "vgl/Switch.h"

#include "vgl/Font.h"
#include "vgl/Form.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"
#include "platform/UserMessages.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace vgl {

namespace {

// One opener serves all switches. Being built on first use, it can be set even from another file's
// static initialiser.
Switch::UrlOpener& urlOpener()
{
    static Switch::UrlOpener opener;
    return opener;
}

bool readFlag(BinaryStream& in, bool wide)
{
    return wide ? in.readUInt32() != 0 : in.readUInt8() != 0;
}

} // namespace

void Switch::registerKinds()
{
    registerControlKind("Switch", [] { return new Switch; });
    registerControlKind("switch.dll", [] { return new Switch; });
}

void Switch::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

Switch::Switch()
{
    mLook.setMode(BackgroundElement::kSolid);
    mLook.setColour(kDefaultColour);
}

// The strip holds mStateCount normal frames, then as many pressed ones, then as many hover ones,
// with the disabled frame last; absent groups take no room. With two states and all groups there
// are 7 frames: 0-1 normal, 2-3 pressed, 4-5 hover, 6 disabled, so state 1 under the mouse shows 1
// + 4 = 5. Disabled wins over pressed, and pressed over hover.
uint32_t Switch::currentFrame() const
{
    const Picture* p = mLook.BackgroundElement::picture().picture();
    if (!p || p->frameCount() <= 1)
        return 0;
    const uint32_t n = mStateCount;
    const uint32_t s = mState;
    if (!isEnabled() && mHasDisabledFrame)
        return p->frameCount() - 1;
    // The limit keeps a state beyond the strip inside its own group: state 5 with two states shows
    // frame 3, not a hover frame.
    if (mPressedCount > 0 && mHasPressedFrames)
        return std::min(s + n, 2 * n - 1);
    if (mHoverCount > 0 && mHasHoverFrames)
        return mHasPressedFrames ? std::min(s + 2 * n, 3 * n - 1) : std::min(s + n, 2 * n - 1);
    return std::min(s, n - 1);
}

bool Switch::drawsDisabledLook() const
{
    // A strip's disabled frame is the whole look of a switch without a
    // label; a labelled one is faded, so that its text dims too.
    const Picture* p = mLook.BackgroundElement::picture().picture();
    return mHasDisabledFrame && p && p->frameCount() > 1 && mLook.text().empty();
}

void Switch::recountStates()
{
    const Picture* p = mLook.BackgroundElement::picture().picture();
    if (!p || p->frameCount() <= 1) {
        mStateCount = 1;
        return;
    }
    const uint32_t groups = 1 + (mHasPressedFrames ? 1 : 0) + (mHasHoverFrames ? 1 : 0);
    const uint32_t frames = p->frameCount() - (mHasDisabledFrame ? 1 : 0);
    // 7 frames with pressed, hover and disabled looks give (7 - 1) / 3 = 2 states. Two frames
    // shared by three groups would give 0, which is raised to 1 because currentFrame subtracts 1
    // from the count.
    mStateCount = std::max(frames / groups, 1u);
}

void Switch::refit()
{
    if (mLook.BackgroundElement::picture().picture()) {
        Rect r = rect();
        mLook.fitToPicture(r);
        setRect(r);
    }
    // Runs without a picture too, to bring the count back to 1.
    recountStates();
}

void Switch::setEnabled(bool on)
{
    Control::setEnabled(on);
    invalidate();
}

void Switch::attach(Form* owner)
{
    Control::attach(owner);
    // The element is bound before refit, which measures the bound picture.
    bindElement(mLook);
    refit();
}

void Switch::detach()
{
    unbindElement(mLook);
    mStateCount = 1;
    Control::detach();
}

void Switch::draw(Picture& picture)
{
    const bool pressed = mPressedCount > 0;
    const int32_t left = mLook.marginLeft(), right = mLook.marginRight();
    const int32_t top = mLook.marginTop(), bottom = mLook.marginBottom();
    // Moving both margins of a pair by the same amount shifts the label without changing its room:
    // left 4 and right 4 become 5 and 3. The real margins are put back after drawing.
    if (pressed) {
        mLook.setMarginLeft(left + mPressOffsetX);
        mLook.setMarginTop(top + mPressOffsetY);
        mLook.setMarginRight(right - mPressOffsetX);
        mLook.setMarginBottom(bottom - mPressOffsetY);
    }
    // A label wider than the button (a long instrument name on a menu
    // button) is cut with a sign, never silently. A glyph's cell ends in a
    // blank column or two, which may stand past the edge unseen.
    constexpr int64_t kBlankEnd = 2;
    // Declared outside the block because the look draws from a view into this string.
    std::optional<std::string> fitted;
    if (const Font* font = mLook.font().font(); font && !mLook.text().empty()) {
        // Signed 64-bit, so margins wider than the button give a negative room and no fitting. At
        // width 60 with margins of 4 the room is 52: a label 54 wide is drawn as it is, one of 55
        // is fitted to 52.
        const int64_t room = int64_t(rect().width()) - mLook.marginLeft() - mLook.marginRight();
        if (room > 0 && font->textWidth(mLook.text()) > room + kBlankEnd)
            fitted = font->fitText(mLook.text(), int32_t(room));
    }
    mLook.draw(picture, rect(), currentFrame(), picture.clipActive() ? picture.clip() : rect(),
               fitted ? std::optional<std::string_view>(*fitted) : std::nullopt);
    if (pressed) {
        mLook.setMarginLeft(left);
        mLook.setMarginTop(top);
        mLook.setMarginRight(right);
        mLook.setMarginBottom(bottom);
    }
}

// The record lives on the stack, so listeners may use it only during the call. It carries the
// state as it is after any toggling.
void Switch::sendCommit(uint32_t code, void* data, bool& handled)
{
    Commit record{code, data, mState};
    handled = notify(kCommit, &record, false);
}

bool Switch::handleEvent(uint32_t code, void* data)
{
    // Ends a running press as cancelled: with null data, release sends no commit and opens no
    // link.
    if (code == kCommit) {
        release(0, nullptr);
        return true;
    }
    const bool base = Control::handleEvent(code, data);
    switch (code) {
    case kTimerTickEvent:
        // A delay of 3 uses up three ticks in silence, and the fourth and later ones commit. A
        // silent switch still counts down.
        if (mMode == kModeRepeat) {
            if (mRepeatCountdown > 0) {
                --mRepeatCountdown;
            } else if (!mSilent) {
                bool ignored = false;
                sendCommit(kTimerTickEvent, data, ignored);
            }
        }
        return true;
    case kMouseEnter:
    case kMouseLeave:
        if (mHasHoverFrames) {
            if (code == kMouseEnter)
                ++mHoverCount;
            else if (mHoverCount > 0)
                --mHoverCount;
            invalidate();
        }
        return true;
    case kMouseButton: {
        auto* e = static_cast<MouseButtonEvent*>(data);
        if (!e)
            return base;
        if (e->action == kActionDoubleClick) {
            if (!mDoubleClickPresses)
                return base;
            // Re-enters as a press with a copy, so the caller's event keeps its action. Without
            // this option a double click starts no press, and the release after it finds nothing
            // to end.
            MouseButtonEvent asPress = *e;
            asPress.action = kActionPressed;
            return handleEvent(kMouseButton, &asPress);
        }
        // This mode reports button events as they come, with no tracking, toggling or focus.
        if (mMode == kModeEveryButtonEvent) {
            if (mSilent)
                return base;
            bool ignored = false;
            sendCommit(kMouseButton, data, ignored);
            return true;
        }
        if (e->action == kActionPressed && (e->button == kButtonLeft || !mLeftButtonOnly))
            return press(code, data);
        if (e->action == kActionReleased)
            return release(code, data) || base;
        return base;
    }
    default: return base;
    }
}

bool Switch::press(uint32_t code, void* data)
{
    mTracking = true;
    // Click and link switches hold the focus only when they have a pressed look to show until the
    // release.
    const bool takesFocus =
        mMode == kModeHold || mMode == kModeRepeat || mMode == kModeOnRelease || mHasPressedFrames;
    if (mMode == kModeRepeat) {
        mRepeatCountdown = mRepeatDelay;
        startFormTimer(0, static_cast<int32_t>(mRepeatInterval));
    }
    // With pressed frames, kModeOnRelease leaves the toggle to release, kModeClick toggles here
    // only, and the other modes toggle in both places: a kModeHold switch goes from 0 to 1 here
    // and back to 0 on release. Any nonzero state toggles to 0.
    if (mToggles && !(mHasPressedFrames && mMode == kModeOnRelease))
        mState = mState == 0 ? 1 : 0;
    // A second button pressed while the focus is held does not raise the count again, since
    // release lowers it only once.
    if (takesFocus && !hasFocus()) {
        if (mHasPressedFrames)
            ++mPressedCount;
        takeFocus();
    }
    if (mMode != kModeOnRelease && !mSilent) {
        bool ignored = false;
        sendCommit(code, data, ignored);
    }
    // Either the focus was refused or a listener took it away during the commit. No release may
    // follow, so the press ends now, without a second commit.
    if (takesFocus && !hasFocus() && releasesWithoutFocus())
        release(0, nullptr);
    invalidate();
    return true;
}

bool Switch::release(uint32_t code, void* data)
{
    if (!mTracking)
        return false;
    // Cleared before the focus is given up, so that a release arriving from inside that call
    // returns at once.
    mTracking = false;
    releaseFocus();
    if (mHasPressedFrames) {
        if (mToggles && mMode != kModeClick)
            mState = mState == 0 ? 1 : 0;
        if (mPressedCount > 0)
            --mPressedCount;
    }
    // Repeat and click switches send nothing here; they have reported at the press already.
    if (mMode == kModeRepeat) {
        stopFormTimer(0);
    } else if (mMode != kModeClick) {
        bool handled = false;
        const bool sent = !mSilent && data;
        if (sent)
            sendCommit(code, data, handled);
        // A link opens only on a real release over the switch, never when the
        // press was cancelled, and never with an empty address.
        if (mMode == kModeLink && !handled && data && !mUrl.empty()) {
            const auto* e = static_cast<const MouseButtonEvent*>(data);
            if (code == kMouseButton && rect().containsPoint(e->x, e->y)) {
                const UrlOpener& opener = urlOpener();
                if (!opener || !opener(mUrl)) {
                    platform::UserMessage message;
                    message.text = "Problems while starting the Internet browser!";
                    message.buttons = {"OK"};
                    platform::showUserMessage(message);
                }
            }
        }
    }
    invalidate();
    return true;
}

void Switch::click()
{
    if (!isEnabled() || mSilent)
        return;
    if (mHasPressedFrames && mToggles && mMode != kModeClick && mMode != kModeRepeat)
        mState = mState == 0 ? 1 : 0;
    bool handled = false;
    sendCommit(0, nullptr, handled);
    invalidate();
}

void Switch::setText(const std::string& text)
{
    if (mLook.setText(text)) {
        refit();
        invalidate();
    }
}

void Switch::setState(uint32_t state)
{
    if (state == mState)
        return;
    mState = state;
    invalidate();
}

// Calls are counted: after two with true, one with false still leaves the switch pressed.
void Switch::setPressed(bool on)
{
    if (on)
        ++mPressedCount;
    else if (mPressedCount > 0)
        --mPressedCount;
    invalidate();
}

void Switch::setPressedFrames(bool on)
{
    mHasPressedFrames = on;
    refit();
}

void Switch::setBackgroundMode(int32_t mode)
{
    if (mLook.setMode(mode)) {
        refit();
        invalidate();
    }
}

void Switch::setBackgroundColour(uint32_t colour)
{
    if (mLook.setColour(colour)) {
        refit();
        invalidate();
    }
}

void Switch::setPicture(int32_t id)
{
    if (mLook.BackgroundElement::picture().id() == id)
        return;
    // The old picture is released while the look still has its id, and the new one is bound after
    // the change. Without an owner, binding waits for attach.
    if (owner())
        mLook.BackgroundElement::release(pictureCache());
    mLook.setPictureId(id);
    if (owner())
        mLook.BackgroundElement::bind(pictureCache());
    refit();
    invalidate();
}

void Switch::setFlags(bool hoverFrames, bool disabledFrame, bool leftButtonOnly, bool doubleClickPresses)
{
    mHasHoverFrames = hoverFrames;
    mHasDisabledFrame = disabledFrame;
    mLeftButtonOnly = leftButtonOnly;
    mDoubleClickPresses = doubleClickPresses;
    // Extra groups shrink the state count: 6 frames with pressed looks hold 3 states, and adding
    // hover looks leaves 2.
    recountStates();
}

// Both values are read by press, so a press already running keeps its old timing.
void Switch::setRepeat(uint32_t delay, uint32_t interval)
{
    mRepeatDelay = delay;
    mRepeatInterval = interval;
}

// Versions 9 and 10 hold a full look record; 5 to 8 hold only a picture id and a different run of
// fields. Fields are set as they are read, so a false answer can leave the switch partly changed.
bool Switch::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    if (version < kOldestVersion || version > kVersion)
        return false;
    if (version >= 9) {
        if (!mLook.read(in))
            return false;
        mState = in.readUInt32();
        mToggles = in.readUInt8() != 0;
        mHasHoverFrames = in.readUInt8() != 0;
        mHasPressedFrames = in.readUInt8() != 0;
        mHasDisabledFrame = in.readUInt8() != 0;
        mLeftButtonOnly = in.readUInt8() != 0;
        mMode = in.readUInt32();
        mRepeatInterval = in.readUInt32();
        mRepeatDelay = in.readUInt32();
        mDoubleClickPresses = in.readUInt8() != 0;
        if (version == 10)
            mUrl = in.readString();
        return streamIsGood(in);
    }
    if (version == 5)
        in.readUInt32();
    mState = in.readUInt32();
    const int32_t pictureId = in.readInt32();
    const bool wide = version <= 6;
    // Unused fields are still read, to keep the stream in step. Versions 5 and 6 store flags as
    // 32-bit words, 7 and 8 as bytes.
    if (version == 7) {
        in.readUInt32();
        in.readUInt32();
        in.readUInt32();
        in.readUInt8();
    } else if (wide) {
        for (int i = 0; i < 4; ++i)
            in.readUInt32();
    }
    mToggles = readFlag(in, wide);
    mHasHoverFrames = readFlag(in, wide);
    mHasPressedFrames = readFlag(in, wide);
    mHasDisabledFrame = readFlag(in, wide);
    if (version == 7)
        in.readUInt8();
    else if (wide)
        in.readUInt32();
    mLeftButtonOnly = readFlag(in, wide);
    mMode = in.readUInt32();
    mRepeatInterval = in.readUInt32();
    mRepeatDelay = in.readUInt32();
    if (version >= 7)
        mDoubleClickPresses = in.readUInt8() != 0;
    // Old records have no look of their own, so the picture id is put into a frame look.
    mLook.setMode(BackgroundElement::kFrame);
    mLook.setPictureId(pictureId);
    return streamIsGood(in);
}

bool Switch::write(BinaryStream& out) const
{
    // The order must match the branch of read for version 9 and later.
    Control::write(out);
    out.writeUInt32(kVersion);
    mLook.write(out);
    out.writeUInt32(mState);
    out.writeBool(mToggles);
    out.writeBool(mHasHoverFrames);
    out.writeBool(mHasPressedFrames);
    out.writeBool(mHasDisabledFrame);
    out.writeBool(mLeftButtonOnly);
    out.writeUInt32(mMode);
    out.writeUInt32(mRepeatInterval);
    out.writeUInt32(mRepeatDelay);
    out.writeBool(mDoubleClickPresses);
    out.writeString(mUrl);
    return streamIsGood(out);
}

} // namespace vgl
