/*
 * Edits text on one line or, when mScrollable is set, on wrapped lines. Editing goes from kIdle
 * through kSelecting, while the mouse button is down, to kEditing, when the keyboard is grabbed;
 * commit and cancel lead back to kIdle. handleEvent sends input to mouse, key or character, which
 * change the text, the caret and the selection, all counted in bytes. Wrapped lines are not
 * stored: lines() works them out again from text, font and width whenever they are needed. A caret
 * index on a wrap belongs to two lines, and mCaretAtLineEnd tells which one is meant.
 */
#include "vgl/TextEdit.h"

#include "vgl/Font.h"
#include "vgl/Keys.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <algorithm>

namespace vgl {

namespace {

constexpr int32_t kKeyC = 67;
constexpr int32_t kKeyV = 86;
constexpr int32_t kKeyX = 88;

int32_t length(const std::string& s)
{
    return static_cast<int32_t>(s.size());
}

} // namespace

void TextEdit::registerKind()
{
    registerControlKindBy(&TextEdit::kindName, [] { return new TextEdit; });
}

// Shared by all editors of the program and held in its own memory, not in the system clipboard.
std::string& TextEdit::clipboard()
{
    static std::string text;
    return text;
}

TextEdit::TextEdit()
{
    setAcceptsKeyFocus(true);
}

// ------------------------------------------------------------- measuring

int32_t TextEdit::charWidth(char c) const
{
    const Font* f = font();
    // Without a font a fixed width stands in, so wrapping still has something to count with, while
    // textWidth and hitTest answer 0.
    return f ? f->textWidth(std::string_view(&c, 1)) : kNoFontCharWidth;
}

int32_t TextEdit::textWidth(std::string_view text) const
{
    const Font* f = font();
    return f ? f->textWidth(text) : 0;
}

int32_t TextEdit::hitTest(std::string_view text, int32_t x) const
{
    const Font* f = font();
    return f ? f->hitTest(text, x) : 0;
}

int32_t TextEdit::scrollStep() const
{
    const Font* f = font();
    if (!f)
        return kNoFontLineHeight;
    const int32_t h = f->height();
    // Line spacing is the larger of 1.2 times the font height and the height plus 2: height 8
    // gives 10, height 20 gives 24.
    return std::max(12 * h / 10, h + 2);
}

int32_t TextEdit::availableWidth() const
{
    return int32_t(inner().width()) - mLook.marginLeft() - mLook.marginRight();
}

// Takes as many characters as fit and breaks after the last run of blanks. With characters 10 wide
// and room for 50, "abc defg" passes the limit at 'e', so the line is 0 to 4 with width 30, and
// the next starts at 'd'. The end index counts the newline or the blanks that closed the line;
// after a break at blanks, the width leaves them out.
TextEdit::Line TextEdit::lineFrom(int32_t start) const
{
    const std::string& text = mLook.text();
    const int32_t n = length(text);
    const int32_t room = availableWidth();
    int32_t width = 0;
    int32_t breakEnd = -1;
    int32_t breakWidth = 0;
    for (int32_t i = start; i < n; ++i) {
        const char c = text[size_t(i)];
        if (c == '\n')
            return {start, i + 1, width};
        const int32_t cw = charWidth(c);
        // Blanks never cause a wrap themselves; they may hang over the edge. Only the first of a
        // run records the break, which lies behind the whole run, so the next line starts with a
        // word.
        if (c == ' ') {
            if (i == start || text[size_t(i - 1)] != ' ') {
                breakWidth = width;
                int32_t next = i;
                while (next < n && text[size_t(next)] == ' ')
                    ++next;
                breakEnd = next;
            }
            width += cw;
            continue;
        }
        if (width + cw > room) {
            if (breakEnd > start && breakEnd <= i)
                return {start, breakEnd, breakWidth};
            // Taking the character anyway keeps the end beyond the start; otherwise lines() would
            // never finish.
            if (i == start)
                return {start, start + 1, room}; // not even one character fits
            // A word longer than the line is cut where the room ends.
            return {start, i, width};
        }
        width += cw;
    }
    return {start, n, width};
}

// Each line starts where the one before ended, so together they cover the text without gaps. Empty
// text gives no lines at all, and a newline at the very end opens no further line; callers must be
// ready for both.
std::vector<TextEdit::Line> TextEdit::lines() const
{
    std::vector<Line> out;
    const int32_t n = length(mLook.text());
    for (int32_t start = 0; start < n;) {
        out.push_back(lineFrom(start));
        start = out.back().end;
    }
    return out;
}

int32_t TextEdit::caretLine(const std::vector<Line>& all) const
{
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].end > mCaret || (all[i].end == mCaret && mCaretAtLineEnd))
            return int32_t(i);
    return std::max(int32_t(all.size()) - 1, 0);
}

std::string_view TextEdit::lineText(const Line& line) const
{
    std::string_view text = std::string_view(mLook.text()).substr(size_t(line.start), size_t(line.end - line.start));
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

void TextEdit::contentSize(int32_t& width, int32_t& height) const
{
    const auto all = lines();
    // A single line counts as 1 by 1 whatever its length; from two lines on, the height is their
    // number times the step.
    if (all.size() <= 1) {
        width = height = 1;
        return;
    }
    width = int32_t(rect().width()) - 2 * scrollBarSpace() - mLook.marginLeft() - mLook.marginRight();
    height = int32_t(all.size()) * scrollStep();
}

void TextEdit::makeLineVisible(int32_t index)
{
    const int32_t lh = scrollStep();
    const int32_t view = int32_t(rect().height()) - mLook.marginTop() - mLook.marginBottom();
    const int32_t top = scrollY() + index * lh;
    if (top < 0)
        setScrollOffset(scrollX(), -index * lh);
    else if (top + lh > view)
        setScrollOffset(scrollX(), view - lh - index * lh);
}

void TextEdit::relayout()
{
    Rect r = rect();
    mLook.fitToPicture(r);
    // Fitting to the picture can change the rectangle, so the scroll bars are laid out after it.
    setRect(r);
    layoutScrollBars();
}

// ------------------------------------------------------------- settings

void TextEdit::setText(std::string_view text)
{
    // The same text again keeps the selection. The caret is not adjusted for new text; key, insert
    // and draw limit it to the length before they use it.
    if (!mLook.setText(text))
        return;
    relayout();
    clearSelection();
    invalidate();
}

// The quiet counterpart of setText for changes made while editing: no new layout, and the caller
// looks after caret, selection and redrawing.
void TextEdit::editText(std::string text)
{
    mLook.setText(text);
}

// During an edit, a value equal to the text the edit began with is ignored, so a repeated update
// does not wipe out typing. If the edit began with "10" and the user has typed "105", another "10"
// changes nothing, but "12" replaces the text. Null counts as empty.
void TextEdit::updateText(const char* value)
{
    const std::string_view v = value ? value : "";
    if (mReadOnly || mEditState == kIdle || v != mSavedText)
        setText(v);
}

void TextEdit::setScrollable(bool on)
{
    if (on == mScrollable)
        return;
    mScrollable = on;
    invalidate();
}

void TextEdit::setReadOnly(bool on)
{
    if (on == mReadOnly)
        return;
    mReadOnly = on;
    // Key and mouse input are refused from now on, so a running edit could no longer be finished
    // by the user.
    if (on && mEditState != kIdle)
        commit(0, nullptr);
}

void TextEdit::setFontId(int32_t id)
{
    if (id == mLook.font().id())
        return;
    mLook.setFont(id, owner() ? fontCache() : nullptr);
    relayout();
    clearSelection();
    invalidate();
}

// ------------------------------------------------------------- editing

void TextEdit::selectAll()
{
    mSelectionStart = 0;
    mSelectionEnd = length(mLook.text());
    // With the caret in front, a long single line shows its beginning.
    mCaret = 0;
}

void TextEdit::startEdit()
{
    // cancel goes back to this copy, and updateText compares with it.
    mSavedText = mLook.text();
    mCaretAtLineEnd = false;
}

void TextEdit::beginKeyboardEditing()
{
    mEditState = kEditing;
    grabKeyboard();
}

// Starts an edit without a mouse press. The point only has to lie inside the control; it does not
// place the caret, as the whole text gets selected. An edit already in the keyboard state keeps
// its caret and selection.
bool TextEdit::beginEditAt(Point p)
{
    if (rect().isEmpty() || !rect().containsPoint(p.x, p.y))
        return false;
    if (mEditState == kIdle) {
        startEdit();
        Edit begin{0, nullptr};
        notify(kEditBegin, &begin, false);
    }
    if (mEditState != kEditing) {
        selectAll();
        beginKeyboardEditing();
    }
    invalidate();
    return true;
}

void TextEdit::commit(uint32_t code, void* event)
{
    // Listeners get a pointer into this copy, so it stays valid even if they change the control's
    // text, but only until notify returns.
    const std::string text = mLook.text();
    Committed record{code, event, text.c_str()};
    notify(kCommit, &record, false);
    // Minus one marks no caret; it is limited to 0 or more before it is next used as an index.
    mCaret = -1;
    mCaretAtLineEnd = false;
    mFirstVisible = 0;
    releaseKeyboard();
    clearSelection();
    if (mEditState != kIdle) {
        // Set before the notice goes out, so an edit that a listener starts in reply is not reset
        // afterwards.
        mEditState = kIdle;
        Edit end{code, event};
        notify(kEditEnd, &end, false);
    }
    invalidate();
}

// Restores the text from the start of the edit and sends no notice itself; the Esc branch of key
// does that before calling.
void TextEdit::cancel()
{
    editText(mSavedText);
    mCaret = -1;
    mCaretAtLineEnd = false;
    mFirstVisible = 0;
    clearSelection();
    releaseKeyboard();
    mEditState = kIdle;
    invalidate();
}

// Losing the keyboard while typing keeps the text, as if it had been confirmed.
void TextEdit::grabReleased()
{
    if (mEditState == kEditing)
        commit(0, nullptr);
}

// Needs a selection; callers check first. It may run backwards: start 7 and end 3 remove bytes 3
// to 6 and leave the caret at 3.
void TextEdit::deleteSelection()
{
    const int32_t a = std::min(mSelectionStart, mSelectionEnd);
    const int32_t b = std::max(mSelectionStart, mSelectionEnd);
    std::string text = mLook.text();
    text.erase(size_t(a), size_t(b - a));
    editText(std::move(text));
    mCaret = a;
    clearSelection();
    if (!mScrollable && mCaret < mFirstVisible)
        mFirstVisible = mCaret;
}

void TextEdit::insert(std::string_view what)
{
    std::string text = mLook.text();
    // The caret can be -1 after a commit, or beyond a text that was replaced from outside.
    mCaret = std::clamp(mCaret, 0, length(text));
    text.insert(size_t(mCaret), what);
    editText(std::move(text));
    mCaret += int32_t(what.size());
}

void TextEdit::paste()
{
    const std::string& clip = clipboard();
    if (clip.empty())
        return;
    if (hasSelection()) {
        // A printable first byte replaces the selection on its way through character; the rest
        // follows at the caret. Pasting "abc" over "xy" puts in 'a' first, then "bc".
        character(uint8_t(clip[0]));
        insert(std::string_view(clip).substr(1));
    } else {
        insert(clip);
    }
    invalidate();
}

bool TextEdit::character(uint8_t c)
{
    // Bytes from 128 up are printable characters of the font.
    if (c < 32 && !(c == '\r' && mScrollable))
        return true;
    // Enter arrives as a carriage return, but lines are split at the newline character.
    const char inserted = c == '\r' ? '\n' : char(c);
    const std::string& before = mLook.text();
    // Worked out before the edit, because before refers to the live text. It is true when a
    // newline is typed right behind another at the end of a line. In "a\n" with the caret at 2,
    // the text becomes "a\n\n" and the caret goes to 3 and back to 2, the start of the new empty
    // line; no line starts at 3.
    const bool betweenBreaks = mScrollable && inserted == '\n' &&
                               (mCaretAtLineEnd || mCaret >= length(before)) && mCaret > 0 &&
                               mCaret <= length(before) && before[size_t(mCaret - 1)] == '\n';
    if (hasSelection())
        deleteSelection();
    insert(std::string_view(&inserted, 1));
    if (!mScrollable && mCaret < mFirstVisible)
        mFirstVisible = mCaret;
    mCaretAtLineEnd = false;
    if (mScrollable) {
        if (betweenBreaks)
            --mCaret;
        makeLineVisible(caretLine(lines()));
    }
    invalidate();
    return true;
}

// Called before the caret moves, with extend called after it. The first step with Shift pins the
// start at the old caret and later ones keep it: from caret 5, Shift and right twice select 5 to
// 7. Without Shift the selection is dropped.
void TextEdit::anchor(bool shift)
{
    if (shift) {
        if (mSelectionStart < 0)
            mSelectionStart = mCaret;
    } else {
        clearSelection();
    }
}

void TextEdit::extend(bool shift)
{
    if (shift)
        mSelectionEnd = mCaret;
}

bool TextEdit::horizontalStep(bool right, bool shift)
{
    const int32_t n = length(mLook.text());
    if ((!right && mCaret == 0) || (right && mCaret >= n)) {
        if (!shift)
            clearSelection();
        invalidate();
        return true;
    }
    anchor(shift);
    if (!mScrollable) {
        mCaret += right ? 1 : -1;
    } else {
        const auto all = lines();
        if (!right) {
            const int32_t was = caretLine(all);
            --mCaret;
            const int32_t now = caretLine(all);
            if (!mCaretAtLineEnd && now != was) {
                ++mCaret;
                mCaretAtLineEnd = true;
            } else {
                mCaretAtLineEnd = false;
            }
        } else if (mCaretAtLineEnd) {
            mCaretAtLineEnd = false;
        } else {
            const int32_t was = caretLine(all);
            ++mCaret;
            mCaretAtLineEnd = caretLine(all) != was;
        }
        makeLineVisible(caretLine(all));
    }
    extend(shift);
    invalidate();
    return true;
}

bool TextEdit::verticalStep(bool down, bool shift)
{
    // False leaves the key to others in a single-line field; with wrapped lines the key is used up
    // even at the first or last line.
    if (!mScrollable)
        return false;
    const auto all = lines();
    const int32_t i = caretLine(all);
    if (all.empty() || (!down && i == 0) || (down && i + 1 >= int32_t(all.size())))
        return true;
    const Line& own = all[size_t(i)];
    // The column is kept as a pixel distance from the line's start, not as a character count, so
    // it suits fonts of varying width.
    const int32_t x = textWidth(std::string_view(mLook.text()).substr(size_t(own.start), size_t(mCaret - own.start)));
    anchor(shift);
    if (!down) {
        const Line& above = all[size_t(i - 1)];
        const int32_t target = above.start + hitTest(lineText(above), x);
        // A hit beyond the upper line's last character has the same index as the start of the
        // caret's own line. The flag keeps the caret on the upper line; the downward branch does
        // the same with the line after the next.
        if (target >= own.start) {
            mCaret = own.start;
            mCaretAtLineEnd = true;
        } else {
            mCaret = target;
            mCaretAtLineEnd = false;
        }
        makeLineVisible(i - 1);
    } else {
        const Line& next = all[size_t(i + 1)];
        const int32_t target = next.start + hitTest(lineText(next), x);
        if (i + 2 < int32_t(all.size()) && all[size_t(i + 2)].start <= target) {
            mCaret = all[size_t(i + 2)].start;
            mCaretAtLineEnd = true;
        } else {
            mCaret = target;
            mCaretAtLineEnd = false;
        }
        makeLineVisible(i + 1);
    }
    extend(shift);
    invalidate();
    return true;
}

// True means the key is used up; false offers it to others.
bool TextEdit::key(const KeyDownEvent& e)
{
    const int32_t n = length(mLook.text());
    mCaret = std::clamp(mCaret, 0, n);
    const bool shift = (uint32_t(e.key) & kModShift) != 0;
    const bool ctrl = (uint32_t(e.key) & kModCtrl) != 0;
    switch (e.key & int32_t(kKeyIdMask)) {
    case kKeyX:
    case kKeyC:
        if (!ctrl)
            return false;
        // Without a selection the clipboard keeps its content.
        if (hasSelection()) {
            const int32_t a = std::min(mSelectionStart, mSelectionEnd);
            const int32_t b = std::max(mSelectionStart, mSelectionEnd);
            clipboard() = mLook.text().substr(size_t(a), size_t(b - a));
            if ((e.key & int32_t(kKeyIdMask)) == kKeyX)
                deleteSelection();
        }
        invalidate();
        return true;
    case kKeyV:
        if (!ctrl)
            return false;
        paste();
        return true;
    case kKeyEnter:
        // Enter alone is left for the character event, which inserts the line break; with Ctrl it
        // commits.
        if (mScrollable && !ctrl)
            return false;
        // Repeats from a held key are used up but do not commit again.
        if (e.firstPress)
            commit(kKeyDown, const_cast<KeyDownEvent*>(&e));
        return true;
    case kKeyTab:
        if (e.firstPress)
            commit(kKeyDown, const_cast<KeyDownEvent*>(&e));
        return true;
    case kKeyEsc:
        if (e.firstPress) {
            Edit end{kKeyDown, const_cast<KeyDownEvent*>(&e)};
            // Listeners hear of the end while the edited text is still in place; cancel restores
            // the old one afterwards.
            notify(kEditEnd, &end, false);
            cancel();
        }
        return true;
    case kKeyBackspace:
    case kKeyDelete: {
        const bool back = (e.key & int32_t(kKeyIdMask)) == kKeyBackspace;
        mCaretAtLineEnd = false;
        if (hasSelection()) {
            deleteSelection();
        } else if (back ? mCaret > 0 : mCaret < n) {
            // Stepping back first lets one erase serve both keys: in "abc" with the caret at 2,
            // Backspace removes 'b' and Delete removes 'c'.
            if (back)
                --mCaret;
            std::string text = mLook.text();
            text.erase(size_t(mCaret), 1);
            editText(std::move(text));
            if (!mScrollable && mCaret < mFirstVisible)
                mFirstVisible = mCaret;
        }
        if (mScrollable && back)
            makeLineVisible(caretLine(lines()));
        invalidate();
        return true;
    }
    case kKeyArrowLeft: return horizontalStep(false, shift);
    case kKeyArrowRight: return horizontalStep(true, shift);
    case kKeyArrowUp: return verticalStep(false, shift);
    case kKeyArrowDown: return verticalStep(true, shift);
    case kKeyHome:
        if (mCaret == 0) {
            if (!shift)
                clearSelection();
            invalidate();
            return true;
        }
        anchor(shift);
        if (!mScrollable || ctrl) {
            mCaret = 0;
            if (mScrollable)
                setScrollOffset(scrollX(), 0);
        } else {
            const auto all = lines();
            // The line is looked up before mCaretAtLineEnd is cleared; otherwise a caret at the
            // end of a wrapped line would go to the start of the next one.
            const int32_t i = caretLine(all);
            mCaret = all.empty() ? 0 : all[size_t(i)].start;
            makeLineVisible(i);
        }
        mCaretAtLineEnd = false;
        extend(shift);
        invalidate();
        return true;
    case kKeyEnd:
        if (mCaret >= n) {
            if (shift || !hasSelection())
                return false;
            clearSelection();
            invalidate();
            return true;
        }
        anchor(shift);
        if (!mScrollable || ctrl) {
            mCaret = n;
        } else {
            const auto all = lines();
            // The caret is before the end of the text here, so there is at least one line.
            const Line& line = all[size_t(caretLine(all))];
            mCaret = line.end;
            // Without the flag, the line's end index would show at the start of the line below.
            mCaretAtLineEnd = true;
        }
        if (mScrollable)
            makeLineVisible(caretLine(lines()));
        extend(shift);
        invalidate();
        return true;
    default: return false;
    }
}

void TextEdit::caretFromPoint(int32_t x, int32_t y)
{
    const std::string& text = mLook.text();
    const int32_t xr = x - rect().x1 - mLook.marginLeft();
    if (!mScrollable) {
        mFirstVisible = std::clamp(mFirstVisible, 0, length(text));
        int32_t caret = mFirstVisible + hitTest(std::string_view(text).substr(size_t(mFirstVisible)), xr);
        // Lets a drag past the left edge scroll the text: if the first visible index is 5 and the
        // hit test answers that character, the caret goes to 4, and draw then moves the view back
        // to it.
        if (mFirstVisible > 0 && xr < 0 && caret > 0)
            --caret;
        mCaret = caret;
        return;
    }
    const auto all = lines();
    const int32_t yr = y - rect().y1 - scrollY();
    const int32_t i = yr < 0 ? 0 : yr / scrollStep();
    // Below the last line the caret goes to the end of the text; this also covers empty text,
    // where there is no line to index.
    if (i >= int32_t(all.size())) {
        mCaret = length(text);
        return;
    }
    const Line& line = all[size_t(i)];
    const int32_t caret = line.start + hitTest(lineText(line), xr);
    // Measured without the newline, so a click right of the text puts the caret before the line
    // break.
    const int32_t lineEnd = line.start + int32_t(lineText(line).size());
    if (caret >= lineEnd) {
        mCaret = lineEnd;
        mCaretAtLineEnd = true;
    } else {
        mCaret = caret;
        mCaretAtLineEnd = false;
    }
}

bool TextEdit::mouse(uint32_t code, void* data)
{
    if (mReadOnly || !data)
        return false;
    if (code == kMouseMove) {
        if (mEditState != kSelecting)
            return false;
        const auto& e = *static_cast<const MouseMoveEvent*>(data);
        // The selection begins where the press put the caret, but only once the mouse moves; a
        // plain click selects nothing.
        if (mSelectionStart < 0)
            mSelectionStart = mCaret;
        const int32_t before = mCaret;
        caretFromPoint(e.x, e.y);
        mSelectionEnd = mCaret;
        if (mCaret != before) {
            if (mScrollable)
                makeLineVisible(caretLine(lines()));
            invalidate();
        }
        return false;
    }
    if (code != kMouseButton)
        return false;
    const auto& e = *static_cast<const MouseButtonEvent*>(data);
    if (e.button != kButtonLeft)
        return false;
    switch (e.action) {
    case kActionPressed:
        // A click during a running edit must not replace the text that cancel restores.
        if (mEditState == kIdle)
            startEdit();
        mEditState = kSelecting;
        takeFocus();
        caretFromPoint(e.x, e.y);
        // Shows the caret at once instead of waiting for the next blink.
        mCaretShown = true;
        clearSelection();
        invalidate();
        return true;
    case kActionReleased:
        if (mEditState != kSelecting)
            return false;
        releaseFocus();
        beginKeyboardEditing();
        return true;
    case kActionDoubleClick:
        if (mEditState == kIdle)
            startEdit();
        // A double click selects the whole text, not one word.
        selectAll();
        beginKeyboardEditing();
        invalidate();
        return true;
    default: return false;
    }
}

bool TextEdit::handleEvent(uint32_t code, void* data)
{
    // This event only gives up the focus; it does not confirm the text.
    if (code == kCommit) {
        releaseFocus();
        return true;
    }
    // The base class goes first, so input it uses, such as on scroll bars, does not move the
    // caret.
    if (mScrollable ? ScrollControl::handleEvent(code, data) : Control::handleEvent(code, data))
        return true;
    if (isMouseEvent(code))
        return mouse(code, data);
    if (code == kTimerTickEvent) {
        if (mEditState != kIdle) {
            mCaretShown = !mCaretShown;
            invalidate();
        }
        return true;
    }
    if (!isKeyEvent(code) || mReadOnly || mEditState == kIdle || !data)
        return false;
    if (code == kKeyDown)
        return key(*static_cast<const KeyDownEvent*>(data));
    if (code == kChar)
        return character(static_cast<const CharEvent*>(data)->character);
    return false;
}

// ------------------------------------------------------------- drawing

void TextEdit::drawRun(Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h, std::string_view text,
                       int32_t a, int32_t b) const
{
    // a and b are byte offsets in text, and a >= b means nothing is selected. There must be a
    // font; draw returns earlier without one.
    const Font* f = font();
    if (a >= b) {
        f->drawText(picture, x, y, 0, 0, w, h, text);
        return;
    }
    const int32_t xa = x + f->textWidth(text, a);
    const int32_t xb = std::min(x + f->textWidth(text, b), rect().x2);
    // With a second glyph picture the run is drawn in three pieces: for "hello" with 1 to 3
    // selected, "h", the highlighted "el", then "lo". Without one, a coloured bar is filled first
    // and the whole text goes on top.
    if (f->altGlyphs().id() != 0) {
        f->drawText(picture, x, y, 0, 0, xa - x, h, text.substr(0, size_t(a)));
        f->drawHighlighted(picture, xa, y, 0, 0, xb - xa, h, text.substr(size_t(a), size_t(b - a)));
        f->drawText(picture, xb, y, 0, 0, x + w - xb, h, text.substr(size_t(b)));
    } else {
        picture.fillArea(xa, y, xb - xa, h, f->highlightColour());
        f->drawText(picture, x, y, 0, 0, w, h, text);
    }
}

void TextEdit::draw(Picture& picture)
{
    const Rect clip = picture.clipActive() ? picture.clip() : rect();
    // The empty view replaces the look's own text, which is drawn further down with selection and
    // scrolling.
    mLook.draw(picture, rect(), 0, clip, std::string_view());
    if (mScrollable)
        ScrollControl::draw(picture);
    const Font* f = font();
    if (!f)
        return;
    const std::string& text = mLook.text();
    const int32_t n = length(text);
    const bool editing = mEditState != kIdle;
    const int32_t caret = std::clamp(mCaret, 0, n);
    const int32_t x0 = rect().x1 + mLook.marginLeft();
    const int32_t y0 = rect().y1 + mLook.marginTop();
    const int32_t viewW = int32_t(mScrollable ? inner().width() : rect().width()) - mLook.marginLeft() -
                          mLook.marginRight();
    const int32_t viewH = int32_t(rect().height()) - mLook.marginTop() - mLook.marginBottom();
    const int32_t a = hasSelection() ? std::min(mSelectionStart, mSelectionEnd) : 0;
    const int32_t b = hasSelection() ? std::max(mSelectionStart, mSelectionEnd) : 0;
    int32_t caretX = x0, caretY = y0;

    if (!mScrollable) {
        if (editing && n > 0) {
            mFirstVisible = std::clamp(mFirstVisible, 0, n);
            if (caret < mFirstVisible)
                mFirstVisible = caret;
            // Moves the view right until the caret lies inside it. With characters 10 wide, a view
            // of 50 and the caret at 8, the first visible index stops at 4, where the caret stands
            // at 40; at 3 it would stand at 50, just outside.
            while (mFirstVisible < caret &&
                   f->textWidth(std::string_view(text).substr(size_t(mFirstVisible)), caret - mFirstVisible) >= viewW)
                ++mFirstVisible;
        }
        const int32_t first = std::clamp(mFirstVisible, 0, n);
        const std::string_view shown = std::string_view(text).substr(size_t(first));
        caretX = x0 + f->textWidth(shown, std::max(caret - first, 0));
        drawRun(picture, x0, y0, viewW, viewH, shown, std::clamp(a - first, 0, int32_t(shown.size())),
                std::clamp(b - first, 0, int32_t(shown.size())));
    } else {
        const auto all = lines();
        const int32_t lh = scrollStep();
        PictureClipScope scope(picture);
        picture.setClip(inner().intersected(clip));
        for (size_t i = 0; i < all.size(); ++i) {
            const int32_t y = y0 + scrollY() + int32_t(i) * lh;
            // Lines only go down from here, so the first one below the view ends the loop, while
            // lines above it are skipped.
            if (y >= inner().y2)
                break;
            if (y + lh <= inner().y1)
                continue;
            const Line& line = all[i];
            const std::string_view t = lineText(line);
            int32_t dx = 0;
            if (mLook.hAlign() == TextElement::kCentre)
                dx = (viewW - line.width + 1) / 2;
            else if (mLook.hAlign() == TextElement::kEnd)
                dx = viewW - line.width;
            const int32_t x = x0 + scrollX() + dx;
            drawRun(picture, x, y, viewW - dx, std::min(lh, inner().y2 - y), t,
                    std::clamp(a - line.start, 0, int32_t(t.size())), std::clamp(b - line.start, 0, int32_t(t.size())));
        }
        // A text that is not empty has at least one line, so the index is valid; for empty text
        // the caret stays at the top left.
        if (editing && n > 0) {
            const int32_t i = caretLine(all);
            const Line& line = all[size_t(i)];
            int32_t dx = 0;
            if (mLook.hAlign() == TextElement::kCentre)
                dx = (viewW - line.width + 1) / 2;
            else if (mLook.hAlign() == TextElement::kEnd)
                dx = viewW - line.width;
            caretY = y0 + scrollY() + i * lh;
            caretX = x0 + dx +
                     f->textWidth(std::string_view(text).substr(size_t(line.start), size_t(caret - line.start)));
        }
    }
    if (editing && mCaretShown)
        f->drawCaret(picture, caretX, caretY);
}

// ------------------------------------------------------------- lifecycle

void TextEdit::attach(Form* form)
{
    // A list adds its cell editor while its form binds its controls, so the
    // same attach may come twice.
    if (form && owner() == form)
        return;
    ScrollControl::attach(form);
    bindElement(mLook);
    // Values from a version 2 record belong to the font, which may be missing until the look is
    // bound. They are kept until a font is there, then applied once.
    if (mPendingCaret) {
        if (Font* f = font()) {
            // Full opacity is forced, so 0x00ff8000 becomes 0xffff8000; the caret and the
            // highlight share the colour.
            const uint32_t colour = 0xff000000u | uint32_t(mPendingColour);
            f->setAltGlyphPicture(mPendingAltGlyphs);
            f->setHighlightColour(colour);
            f->setCaretColour(colour);
            f->setCaretPicture(mPendingCaretPicture);
            mPendingCaret = false;
        }
    }
    if (!mTimerStarted && form) {
        startFormTimer(kCaretTimer, kCaretTicks);
        mTimerStarted = true;
    }
}

void TextEdit::detach()
{
    if (mTimerStarted) {
        stopFormTimer(kCaretTimer);
        mTimerStarted = false;
    }
    unbindElement(mLook);
    Control::detach();
}

bool TextEdit::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    if (version < 1 || version > kVersion || !streamIsGood(in))
        return false;
    // The current version holds just the look; older ones list font, text and centring one by one.
    if (version == kVersion)
        return mLook.read(in) && streamIsGood(in);
    if (version == 3)
        in.readInt32();
    const int32_t fontId = in.readInt32();
    if (version == 2) {
        mPendingAltGlyphs = in.readInt32();
        mPendingColour = in.readInt32();
        mPendingCaretPicture = in.readInt32();
        mPendingCaret = true;
    }
    mLook.setText(in.readString());
    const bool centreH = in.readUInt8() != 0;
    const bool centreV = in.readUInt8() != 0;
    // No cache is at hand while reading; the look is bound in attach.
    mLook.setFont(fontId, nullptr);
    mLook.setAlignment(centreH ? TextElement::kCentre : TextElement::kStart,
                       centreV ? TextElement::kCentre : TextElement::kStart);
    return streamIsGood(in);
}

bool TextEdit::write(BinaryStream& out) const
{
    Control::write(out);
    // Old records are saved in the current version, whatever version they were read from.
    out.writeUInt32(kVersion);
    mLook.write(out);
    return streamIsGood(out);
}

} // namespace vgl
