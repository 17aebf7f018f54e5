/*
 * Shows a float as text and turns drags, keys and typed text back into a float. setValue is the
 * one place that stores the number: it clamps, reformats the look's text and may notify listeners,
 * while mouse, key and character events come in through handleEvent and are sorted by mEditState.
 * A drag goes from idle to dragging and back; an edit runs through the editing and selecting
 * states, in which typing changes only the look's text until commit reads it or cancel restores
 * the saved one. The caret, the selection and mFirstVisible are byte indexes into that text,
 * shared by the mouse, key and drawing code.
 */
#include "vgl/ValueEdit.h"

#include "vgl/Font.h"
#include "vgl/Keys.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vgl {

namespace {

// commit compares typed names with these, so only sharps are read as note names: "C#3" is found,
// "Db3" is not.
constexpr const char* kPitchClasses[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The format with every '%' that does not begin the first floating-point
// conversion (flags, digits for width and precision, then f F e E g G a A)
// written as "%%", so that printing reads exactly one double whatever the
// resource held. "%3.0f %" thus shows the value and a percent sign.
std::string sanitizeFormat(const std::string& format)
{
    std::string out;
    bool converted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A doubled sign is copied as a pair and both characters are passed over; taken one by
        // one, each would be doubled again.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0", format[j]))
            ++j;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
            ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
                ++j;
        }
        // Length modifiers and '*' are not scanned over, so "%ld" and "%*f" fail this test and
        // show as written. A '*' let through would make printf read an int that printDouble never
        // passes.
        if (!converted && j < format.size() && std::strchr("fFeEgGaA", format[j])) {
            out.append(format, i, j - i + 1);
            converted = true;
            i = j;
        } else {
            // i stays on the '%', so the characters scanned by j are copied as plain text in the
            // next rounds: "%5d" becomes "%%5d" and prints as "%5d".
            out += "%%";
        }
    }
    return out;
}

// printf of one double into a text of at most ValueEdit::kMaxText bytes.
std::string printDouble(const std::string& format, double v)
{
    // The first call writes nothing and only measures; its result excludes the terminating zero.
    // Zero or a negative result (an error) gives an empty text.
    const int needed = std::snprintf(nullptr, 0, format.c_str(), v);
    if (needed <= 0)
        return {};
    // The extra byte takes the terminator that snprintf writes; the resize below drops it again
    // and cuts the text to kMaxText.
    std::string out(size_t(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), v);
    out.resize(std::min(size_t(needed), ValueEdit::kMaxText));
    return out;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

void ValueEdit::registerKind()
{
    registerControlKind(kindName(), [] { return new ValueEdit; });
}

std::string ValueEdit::noteName(int32_t note)
{
    if (note < 0 || note > 127)
        return "???";
    // For note 61, 61 % 12 = 1 gives "C#" and 61 / 12 - 2 = 3 gives the octave, so "C#3"; the top
    // note 127 is "G8".
    return std::string(kPitchClasses[note % 12]) + std::to_string(note / 12 - 2);
}

ValueEdit::ValueEdit()
{
    setAcceptsKeyFocus(true);
}

void ValueEdit::setFormat(const std::string& format)
{
    // The text as given is kept for write and formatText; printing uses only the sanitized copy,
    // so both must change together.
    mFormat = format;
    mPrintFormat = sanitizeFormat(format);
}

std::string ValueEdit::format(float value) const
{
    if (mInvalid)
        return "???";
    switch (mType) {
    case kReal:
        if (mBlankZero && value == 0.0f)
            return {};
        return printDouble(mPrintFormat, double(value));
    case kInteger:
        // Truncated before the test, so 0.7 is blank here just as it would print as 0.
        if (mBlankZero && std::trunc(value) == 0.0f)
            return {};
        // Printed without this truncation, "%3.0f" would round 2.7 to 3 while value() reports 2.
        return printDouble(mPrintFormat, std::trunc(double(value)));
    case kNote: return std::fabs(value) < 1e9f ? noteName(int32_t(value)) : "???";
    case kChannel:
        if (std::trunc(value) == 0.0f)
            return "omni";
        if (value < 17.0f && value > -1e9f)
            return std::to_string(int32_t(value));
        return "???";
    default: return "???";
    }
}

float ValueEdit::value() const
{
    switch (mType) {
    case kReal: return mValue;
    case kInteger:
    case kNote:
    case kChannel: return std::trunc(mValue);
    default: return 0.0f;
    }
}

void ValueEdit::sendChange(uint32_t code, void* event, bool commit)
{
    // Listeners get value(), not mValue: for the whole-number types the fraction a drag has
    // gathered is cut off.
    Change change{code, event, value(), uint8_t(commit ? 1 : 0)};
    notify(kCommit, &change, false);
}

void ValueEdit::setValue(float v, bool notify, uint32_t code, void* event, bool commit)
{
    // NaN compares false with both limits and would pass through the clamp, so it is replaced
    // first.
    if (std::isnan(v))
        v = mMinimum;
    // std::clamp needs its lower bound first, and the two limits may be stored in reverse: minimum
    // 10 with maximum 0 works as the range 0 to 10.
    mValue = std::clamp(v, std::min(mMinimum, mMaximum), std::max(mMinimum, mMaximum));
    const std::string shown = format(mValue);
    // The shown text decides about repainting. Going from 2.1 to 2.3 under "%3.0f" repaints
    // nothing, but listeners are still told when notify is set.
    if (shown != mLook.text()) {
        mLook.setText(shown);
        invalidate();
    }
    if (notify)
        sendChange(code, event, commit);
}

void ValueEdit::setType(uint32_t type)
{
    mType = type;
    // Notes and channels bring their own fixed range; the other types keep the current one. The
    // closing setValue fits the old value in without telling listeners: 200 becomes 127 when the
    // type turns to kNote.
    if (type == kNote) {
        mMinimum = 0.0f;
        mMaximum = 127.0f;
    } else if (type == kChannel) {
        mMinimum = 0.0f;
        mMaximum = 16.0f;
    }
    setValue(mValue);
}

void ValueEdit::setMinimum(float v)
{
    // The ranges of notes and channels are fixed by setType and cannot be changed from here.
    if (mType != kReal && mType != kInteger)
        return;
    mMinimum = v;
    setValue(mValue);
}

void ValueEdit::setMaximum(float v)
{
    if (mType != kReal && mType != kInteger)
        return;
    mMaximum = v;
    setValue(mValue);
}

void ValueEdit::setInvalid(bool on)
{
    mInvalid = on;
    setValue(mValue);
}

void ValueEdit::setText(const std::string& text)
{
    // Only the display changes; mValue stays. The selection goes because its indexes may lie
    // beyond the end of the new text.
    if (mLook.setText(text)) {
        clearSelection();
        invalidate();
    }
}

void ValueEdit::editText(const std::string& text)
{
    // Caret and selection are left alone, so a caller that changes the text's length has to adjust
    // them itself.
    mLook.setText(text);
    invalidate();
}

void ValueEdit::attach(Form* owner)
{
    Control::attach(owner);
    bindElement(mLook);
    // The flag keeps a repeated attach from starting the timer twice, and lets detach stop only a
    // timer that was started.
    if (!mCaretTimerRunning && owner) {
        startFormTimer(0, kCaretTicks);
        mCaretTimerRunning = true;
    }
}

void ValueEdit::detach()
{
    if (mCaretTimerRunning) {
        stopFormTimer(0);
        mCaretTimerRunning = false;
    }
    unbindElement(mLook);
    Control::detach();
}

void ValueEdit::selectAll()
{
    mSelectionStart = 0;
    mSelectionEnd = int32_t(mLook.text().size());
    mCaret = mSelectionEnd;
}

void ValueEdit::beginEditing()
{
    mSavedText = mLook.text();
    mEditState = kEditing;
    // A negative caret means that none was placed, as after construction or cancel; the edit then
    // starts at the end of the text.
    if (mCaret < 0)
        mCaret = int32_t(mLook.text().size());
    grabKeyboard();
}

void ValueEdit::placeCaret(int32_t x)
{
    const std::string& text = mLook.text();
    mFirstVisible = std::clamp(mFirstVisible, 0, int32_t(text.size()));
    const Font* f = mLook.font().font();
    int32_t xr = x - (rect().x1 + mLook.marginLeft());
    // This must match the centring in draw, which also applies only while nothing is scrolled off.
    // With 100 pixels of room and a text 40 wide, the text starts at 30, so a click at 35 lies 5
    // pixels into it.
    if (f && mLook.hAlign() == TextElement::kCentre && mFirstVisible == 0) {
        const int32_t room = int32_t(rect().width()) - mLook.marginLeft() - mLook.marginRight();
        xr -= (room - f->textWidth(text)) / 2;
    }
    int32_t index = mFirstVisible;
    if (f)
        index += f->hitTest(std::string_view(text).substr(size_t(mFirstVisible)), xr);
    // A pointer left of a scrolled text steps back one character for each call; draw then scrolls
    // so that the caret shows.
    if (mFirstVisible > 0 && xr < 0 && index > 0)
        --index;
    mCaret = std::clamp(index, 0, int32_t(text.size()));
}

void ValueEdit::deleteSelection()
{
    // A selection made leftwards has its start after its end, so the two are put in order before
    // erasing.
    const int32_t a = std::min(mSelectionStart, mSelectionEnd);
    const int32_t b = std::max(mSelectionStart, mSelectionEnd);
    std::string text = mLook.text();
    text.erase(size_t(a), size_t(b - a));
    editText(text);
    mCaret = a;
    clearSelection();
}

void ValueEdit::commit(uint32_t code, void* event)
{
    const std::string typed = mLook.text();
    bool read = false;
    float v = 0.0f;
    if (mType == kNote) {
        // A name matches in any case, so "c#3" gives 61. A plain "61" finds no name and is read as
        // a number below.
        const std::string key = upper(typed);
        for (int32_t n = 0; n < 128 && !read; ++n)
            if (upper(noteName(n)) == key) {
                v = float(n);
                read = true;
            }
    } else if (mType == kChannel && upper(typed) == "OMNI") {
        v = 0.0f;
        read = true;
    }
    if (!read && !typed.empty()) {
        char* end = nullptr;
        const float parsed = std::strtof(typed.c_str(), &end);
        while (end && *end && std::isspace(static_cast<unsigned char>(*end)))
            ++end;
        // The whole text must be a number, apart from spaces after it: "12 dB" and "abc" are
        // refused, and so is "1e99", which overflows a float to infinity.
        if (end != typed.c_str() && end && *end == '\0' && std::isfinite(parsed)) {
            v = parsed;
            read = true;
        }
    }
    // Unreadable text puts the display back to the current value, and no listener hears of it.
    if (read)
        setValue(v, true, code, event, true);
    else
        editText(format(mValue));
    // The state turns idle before the keyboard is released: grabReleased commits while the state
    // is anything else, and would start a second commit from inside this one.
    mEditState = kIdle;
    mCaret = 0;
    mFirstVisible = 0;
    releaseKeyboard();
    clearSelection();
    invalidate();
}

void ValueEdit::cancel()
{
    // Neither setValue nor a notification is involved, since typing never touched mValue. As in
    // commit, the state is idle before the keyboard is released.
    editText(mSavedText);
    mEditState = kIdle;
    mCaret = -1;
    mFirstVisible = 0;
    clearSelection();
    releaseKeyboard();
    invalidate();
}

void ValueEdit::grabReleased()
{
    // An edit still open when the grab is taken away is committed, with code 0 and no event,
    // rather than lost.
    if (mEditState != kIdle)
        commit(0, nullptr);
}

bool ValueEdit::mouseButton(const MouseButtonEvent& e)
{
    const bool leftDouble = e.button == kButtonLeft && e.action == kActionDoubleClick;
    void* event = const_cast<MouseButtonEvent*>(&e);
    switch (mEditState) {
    case kIdle:
        // Three kinds of field: with a drag mode a press drags and a left double click edits the
        // whole text; with click-to-edit a press places the caret; otherwise a left double click
        // sets zero, if zero lies strictly inside the range.
        if (mDragMode != kNoDrag) {
            if (leftDouble) {
                selectAll();
                beginEditing();
                invalidate();
            } else if (e.action == kActionPressed) {
                mEditState = kDragging;
                takeFocus();
                mAnchorX = e.x;
                mAnchorY = e.y;
                mAnchorValue = value();
                mFine = false;
            }
        } else if (mClickToEdit) {
            if (e.action == kActionPressed) {
                mEditState = kSelecting;
                placeCaret(e.x);
                clearSelection();
                takeFocus();
                invalidate();
            }
        } else if (leftDouble && mMinimum < 0.0f && 0.0f < mMaximum) {
            setValue(0.0f, true, kMouseButton, event, true);
        }
        return true;
    case kEditing:
        if (leftDouble) {
            selectAll();
            invalidate();
        } else if (e.button == kButtonLeft && e.action == kActionPressed) {
            mEditState = kSelecting;
            placeCaret(e.x);
            clearSelection();
            takeFocus();
            invalidate();
        }
        return true;
    case kSelecting:
        if (leftDouble) {
            selectAll();
            beginEditing();
            invalidate();
        } else if (e.action == kActionReleased) {
            // Only mouseMove sets the start, so a click without movement ends with a caret and no
            // selection.
            if (mSelectionStart >= 0)
                mSelectionEnd = mCaret;
            releaseFocus();
            beginEditing();
        }
        return true;
    case kDragging:
        if (e.action == kActionReleased) {
            // The moves of a drag were sent with commit 0; this last record repeats the value with
            // commit 1 to mark the end.
            sendChange(kMouseButton, event, true);
            releaseFocus();
            mEditState = kIdle;
        }
        return true;
    default: return false;
    }
}

bool ValueEdit::mouseMove(const MouseMoveEvent& e)
{
    if (mEditState == kSelecting) {
        if (mSelectionStart < 0)
            mSelectionStart = mCaret;
        const int32_t before = mCaret;
        placeCaret(e.x);
        mSelectionEnd = mCaret;
        if (mCaret != before)
            invalidate();
        return true;
    }
    if (mEditState != kDragging)
        return false;
    const bool shift = shiftHeld(e.modifiers);
    if (shift != mFine) {
        // A new anchor, so that pressing or letting go of Shift never jumps.
        mAnchorX = e.x;
        mAnchorY = e.y;
        mAnchorValue = mValue;
        mFine = shift;
    }
    // With sensitivity 0.2 a linear drag changes the value by 1 in 5 pixels, and with Shift, at
    // 0.04 a pixel, in 25.
    const float m = mDragSensitivity * (mFine ? 0.2f : 1.0f);
    const int32_t dy = e.y - mAnchorY;
    float next = mValue;
    uint32_t mode = mDragMode;
    // A logarithm needs a range and a value above zero; otherwise drag linearly.
    if (mode == kLogarithmic && (mMinimum <= 0.0f || mValue <= 0.0f || mMaximum <= 0.0f))
        mode = kLinear;
    if (mode == kLinear) {
        if (float(dy) * m != 0.0f) {
            // y grows downwards, so an upward move has a negative dy and raises the value. mValue
            // keeps its fraction even for integers, which lets slow moves of 0.2 add up although
            // value() truncates.
            next = mValue - float(dy) * m;
            mAnchorX = e.x;
            mAnchorY = e.y;
        }
    } else if (mode == kLogarithmic) {
        const float lo = std::log10(std::min(mMinimum, mMaximum));
        const float hi = std::log10(std::max(mMinimum, mMaximum));
        // The drag moves the exponent, so equal distances multiply by equal factors: from 100 at m
        // = 0.01, ten pixels up give 10^2.1, about 126.
        const float l = std::clamp(std::log10(mValue) - float(dy) * m, lo, hi);
        next = std::pow(10.0f, l);
        mAnchorX = e.x;
        mAnchorY = e.y;
    }
    setValue(next, true, kMouseMove, const_cast<MouseMoveEvent*>(&e), false);
    return true;
}

bool ValueEdit::valueKey(const KeyDownEvent& e)
{
    if (!mKeysEnabled || !hasKeyFocus())
        return false;
    float small, large;
    if (mType == kReal) {
        // At sensitivity 0.2 the arrows step by 1 and the page keys by 10; for notes the large
        // step is an octave.
        small = 5.0f * mDragSensitivity;
        large = 10.0f * small;
    } else if (mType == kNote) {
        small = 1.0f;
        large = 12.0f;
    } else {
        small = 1.0f;
        large = 10.0f;
    }
    const float v = mValue;
    float target;
    switch (e.key & int32_t(kKeyIdMask)) {
    case kKeyHome: target = mMaximum; break;
    case kKeyEnd: target = mMinimum; break;
    case kKeyPageUp: target = v + large; break;
    case kKeyPageDown: target = v - large; break;
    case kKeyArrowUp: target = v + small; break;
    case kKeyArrowDown: target = v - small; break;
    case kKeyPad0 + 5: target = mMinimum < 0.0f && 0.0f < mMaximum ? 0.0f : v; break;
    default: return false;
    }
    target = std::clamp(target, std::min(mMinimum, mMaximum), std::max(mMinimum, mMaximum));
    // At the end of the range the key still counts as handled, but no change is sent.
    if (target != v)
        setValue(target, true, kKeyDown, const_cast<KeyDownEvent*>(&e), true);
    return true;
}

bool ValueEdit::editKey(const KeyDownEvent& e)
{
    const int32_t length = int32_t(mLook.text().size());
    // The caret may be -1, or lie past the end after setText has shortened the text.
    mCaret = std::clamp(mCaret, 0, length);
    const bool shift = (uint32_t(e.key) & kModShift) != 0;
    // With Shift the selection grows from the old caret to the new one; without it a selection is
    // dropped. atLimit is worked out by the caller from the caret before it moves.
    const auto moveCaret = [&](int32_t to, bool atLimit) {
        if (shift) {
            if (mSelectionStart < 0)
                mSelectionStart = mCaret;
            mCaret = to;
            mSelectionEnd = mCaret;
        } else {
            if (atLimit || mSelectionStart >= 0)
                clearSelection();
            mCaret = to;
        }
        invalidate();
    };
    switch (e.key & int32_t(kKeyIdMask)) {
    case kKeyEsc: cancel(); return true;
    case kKeyBackspace:
        if (hasSelection())
            deleteSelection();
        else if (mCaret > 0) {
            std::string text = mLook.text();
            text.erase(size_t(--mCaret), 1);
            editText(text);
        }
        return true;
    case kKeyDelete:
        if (hasSelection())
            deleteSelection();
        else if (mCaret < length) {
            std::string text = mLook.text();
            text.erase(size_t(mCaret), 1);
            editText(text);
        }
        return true;
    case kKeyTab:
    case kKeyEnter:
    case kCommitKey: commit(kKeyDown, const_cast<KeyDownEvent*>(&e)); return true;
    case kKeyHome: moveCaret(0, false); return true;
    case kKeyEnd: moveCaret(length, false); return true;
    case kKeyArrowLeft: moveCaret(std::max(mCaret - 1, 0), mCaret == 0); return true;
    case kKeyArrowRight: moveCaret(std::min(mCaret + 1, length), mCaret == length); return true;
    default: return false;
    }
}

bool ValueEdit::handleEvent(uint32_t code, void* data)
{
    if (code == kCommit) {
        releaseFocus();
        return true;
    }
    const bool base = Control::handleEvent(code, data);
    if (code == kTimerTickEvent) {
        if (mEditState != kIdle) {
            mCaretShown = !mCaretShown;
            invalidate();
        }
        return true;
    }
    if (!data)
        return base;
    if (code == kMouseButton)
        return mouseButton(*static_cast<const MouseButtonEvent*>(data)) || base;
    if (code == kMouseMove)
        return mouseMove(*static_cast<const MouseMoveEvent*>(data)) || base;
    if (!isKeyEvent(code))
        return base;
    const bool editing = mEditState == kEditing || mEditState == kSelecting;
    if (!editing)
        return (code == kKeyDown && valueKey(*static_cast<const KeyDownEvent*>(data))) || base;
    if (code == kChar) {
        if (mEditState != kEditing)
            return base;
        const uint8_t c = static_cast<const CharEvent*>(data)->character;
        // Control characters are swallowed: Backspace, Enter and the like have already acted as
        // key-down events in editKey and must not be inserted as text.
        if (c < 32)
            return true;
        if (hasSelection())
            deleteSelection();
        std::string text = mLook.text();
        mCaret = std::clamp(mCaret, 0, int32_t(text.size()));
        text.insert(size_t(mCaret), 1, char(c));
        ++mCaret;
        editText(text);
        return true;
    }
    if (code == kKeyDown)
        return editKey(*static_cast<const KeyDownEvent*>(data)) || base;
    return base;
}

void ValueEdit::draw(Picture& picture)
{
    const Rect clip = picture.clipActive() ? picture.clip() : rect();
    if (mEditState != kEditing && mEditState != kSelecting) {
        mLook.draw(picture, rect(), 0, clip);
        return;
    }
    // Only the background is drawn by the look; the text follows here, because it may be scrolled
    // and carry a selection and a caret.
    mLook.BackgroundElement::draw(picture, rect(), 0, clip);
    const Font* f = mLook.font().font();
    if (!f)
        return;
    const std::string& text = mLook.text();
    const int32_t length = int32_t(text.size());
    const int32_t caret = std::clamp(mCaret, 0, length);
    const int32_t viewW = int32_t(rect().width()) - mLook.marginLeft() - mLook.marginRight();
    const int32_t viewH = int32_t(rect().height()) - mLook.marginTop() - mLook.marginBottom();
    mFirstVisible = std::clamp(mFirstVisible, 0, length);
    // The text scrolls just far enough to show the caret: back to it when it lies before the first
    // visible character, else forward until the width up to it is less than the view.
    if (caret < mFirstVisible)
        mFirstVisible = caret;
    while (mFirstVisible < caret &&
           f->textWidth(std::string_view(text).substr(size_t(mFirstVisible)), caret - mFirstVisible) >= viewW)
        ++mFirstVisible;
    const std::string_view shown = std::string_view(text).substr(size_t(mFirstVisible));
    int32_t x0 = rect().x1 + mLook.marginLeft();
    if (mLook.hAlign() == TextElement::kCentre && mFirstVisible == 0)
        x0 += (viewW - f->textWidth(text)) / 2;
    int32_t y0 = rect().y1 + mLook.marginTop();
    if (mLook.vAlign() == TextElement::kCentre)
        y0 += (viewH - f->height()) / 2;
    const int32_t boxW = rect().x2 - mLook.marginRight() - x0;
    if (hasSelection()) {
        // Both ends are counted from the first visible character, and hidden ones become 0: a
        // selection of 2 to 6 with mFirstVisible at 4 gives 0 to 2.
        const int32_t a = std::max(std::min(mSelectionStart, mSelectionEnd), mFirstVisible) - mFirstVisible;
        const int32_t b = std::max(std::max(mSelectionStart, mSelectionEnd), mFirstVisible) - mFirstVisible;
        const int32_t xa = x0 + f->textWidth(shown, a);
        const int32_t xb = x0 + f->textWidth(shown, b);
        // With a second set of glyphs the line is drawn in three pieces, before, inside and after
        // the selection; without one a filled bar goes under the whole text, so it has to be
        // painted first.
        if (f->altGlyphs().picture()) {
            f->drawText(picture, x0, y0, 0, 0, boxW, f->height(), shown.substr(0, size_t(a)));
            f->drawHighlighted(picture, xa, y0, 0, 0, xb - xa, f->height(), shown.substr(size_t(a), size_t(b - a)));
            f->drawText(picture, xb, y0, 0, 0, x0 + boxW - xb, f->height(), shown.substr(size_t(b)));
        } else {
            picture.fillArea(xa, y0, xb - xa, f->height(), f->highlightColour());
            f->drawText(picture, x0, y0, 0, 0, boxW, f->height(), shown);
        }
    } else {
        f->drawText(picture, x0, y0, 0, 0, boxW, f->height(), shown);
    }
    if (mCaretShown)
        f->drawCaret(picture, x0 + f->textWidth(shown, caret - mFirstVisible), y0);
}

bool ValueEdit::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    mType = kReal;
    const uint32_t version = in.readUInt32();
    if (version < 1 || version > kVersion)
        return false;
    if (!mLook.read(in))
        return false;
    // Version 1 ends after the look, so the members keep the values they have; the type is stored
    // only from version 3 on.
    if (version >= 2) {
        mMinimum = in.readFloat();
        mMaximum = in.readFloat();
        setFormat(in.readString());
        mClickToEdit = in.readUInt8() != 0;
        mBlankZero = in.readUInt8() != 0;
        mDragMode = in.readUInt32();
        mDragSensitivity = in.readFloat();
        mKeysEnabled = in.readUInt8() != 0;
    }
    uint32_t type = kReal;
    if (version == 3)
        type = in.readUInt32();
    // A NaN or infinite limit or sensitivity would spoil every later clamp and drag step, so such
    // a record is refused.
    if (!streamIsGood(in) || !std::isfinite(mMinimum) || !std::isfinite(mMaximum) ||
        !std::isfinite(mDragSensitivity))
        return false;
    // Comes last, because a note or channel type replaces the limits just read, and because it
    // fits the value into them and rebuilds the text.
    setType(type);
    return true;
}

bool ValueEdit::write(BinaryStream& out) const
{
    Control::write(out);
    // The order of the fields must stay that of read, and any new field needs a higher kVersion
    // there and here. The value itself is not stored.
    out.writeUInt32(kVersion);
    mLook.write(out);
    out.writeFloat(mMinimum);
    out.writeFloat(mMaximum);
    out.writeString(mFormat);
    out.writeBool(mClickToEdit);
    out.writeBool(mBlankZero);
    out.writeUInt32(mDragMode);
    out.writeFloat(mDragSensitivity);
    out.writeBool(mKeysEnabled);
    out.writeUInt32(mType);
    return streamIsGood(out);
}

} // namespace vgl
