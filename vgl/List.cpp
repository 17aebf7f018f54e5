/*
 * Shows rows of text cells under an optional header, with selection, sorting, column resizing,
 * in-place editing and drag and drop. handleEvent() passes mouse and drag events to handlers that
 * use hitTest() to turn a point into a row and column, change the state and tell listeners through
 * notify(). Drawing and hit testing share the same metrics, which are computed afresh from the
 * looks, icons and gaps on each call, so the two must be changed together. Editing uses one
 * TextEdit that attach() adds to the form and that stays hidden between edits.
 */
#include "vgl/List.h"

#include "vgl/Cursors.h"
#include "vgl/Font.h"
#include "vgl/Form.h"
#include "vgl/Picture.h"
#include "vgl/TextEdit.h"

#include "gp/BinaryStream.h"

#include <algorithm>

namespace vgl {

namespace {

bool modifier(int32_t modifiers, uint32_t bit)
{
    return (uint32_t(modifiers) & bit) != 0;
}

} // namespace

void List::registerKind()
{
    registerControlKind(kindName(), [] { return new List; });
}

List::List()
{
    setAcceptsKeyFocus(true);
}

List::~List() = default;

// ------------------------------------------------------------- metrics

int32_t List::textHeight(const LookElement& look) const
{
    const Font* f = look.font().font();
    const int32_t fontHeight = f ? f->height() : LookElement::kFallbackTextHeight;
    return fontHeight + look.marginTop() + look.marginBottom();
}

int32_t List::iconHeight() const
{
    int32_t h = 0;
    if (const Picture* p = mIcon1.picture())
        h = std::max(h, p->frameHeight());
    if (const Picture* p = mIcon2.picture())
        h = std::max(h, p->frameHeight());
    return h;
}

// The taller of text and icons decides, and the gap belongs to the row: text of 16, icons of 20
// and a gap of 1 give a pitch of 21.
int32_t List::rowHeight() const
{
    return std::max(textHeight(mCellLook), iconHeight()) + mRowGap;
}

// The height of the painted title bar. The space kept free for it is one rowHeight(), as rowsTop()
// and contentSize() show.
int32_t List::headerHeight() const
{
    return textHeight(mHeaderLook);
}

int32_t List::iconAreaWidth() const
{
    int32_t w = 0;
    if (const Picture* p = mIcon1.picture())
        w += p->frameWidth() + mIconGap;
    if (const Picture* p = mIcon2.picture())
        w += p->frameWidth() + mIconGap;
    return w;
}

// A negative width takes a column out of the row, gap included.
int32_t List::rowWidth() const
{
    int32_t w = 0;
    for (const Column& c : mColumns)
        if (c.width >= 0)
            w += c.width + mColumnGap;
    return w;
}

// The size that scrolling works with. The header counts as one more row: 10 rows of 20 pixels with
// a header make 220.
void List::contentSize(int32_t& width, int32_t& height) const
{
    width = rowWidth();
    height = rowCount() * rowHeight() + (mHideHeader ? 0 : rowHeight());
}

// Leaves out the vertical scroll offset, so the header stays in place while rows move beneath it.
int32_t List::rowsTop() const
{
    return inner().y1 + (mHideHeader ? 0 : rowHeight());
}

Rect List::rowsArea() const
{
    // The top is held at the lower edge so that a list shorter than its header yields an empty
    // area, not an inverted one.
    return {inner().x1, std::min(rowsTop(), inner().y2), inner().x2, inner().y2};
}

Rect List::cellRect(int32_t row, int32_t column) const
{
    int32_t x = inner().x1 + scrollX();
    for (int32_t c = 0; c < column && c < kColumns; ++c)
        if (mColumns[size_t(c)].width > 0)
            x += mColumns[size_t(c)].width + mColumnGap;
    // Scroll offsets are added, so scrolling down makes them negative. With rows starting at 20, a
    // pitch of 20 and an offset of -40, row 3 lies at 20 - 40 + 60 = 40. The row gap is left out
    // of the cell.
    const int32_t y = rowsTop() + scrollY() + row * rowHeight();
    const int32_t w = column >= 0 && column < kColumns ? std::max(mColumns[size_t(column)].width, 0) : 0;
    return {x, y, x + w, y + rowHeight() - mRowGap};
}

// Finds what lies under a point. Outside the inner area nothing is set; a point beside or below
// the rows may still have a column but keeps row -1.
List::Hit List::hitTest(int32_t x, int32_t y) const
{
    Hit hit;
    if (!inner().containsPoint(x, y))
        return hit;
    const int32_t left = inner().x1 + scrollX();
    int32_t span = left;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& col = mColumns[size_t(c)];
        if (col.width < 0)
            continue;
        const int32_t right = span + col.width;
        if (x >= span && x < right + mColumnGap && hit.column < 0)
            hit.column = c;
        // The grip for resizing covers the column's last pixel and the gap after it. For a column
        // from 0 to 100 with a gap of 2 that is x 99 to 101. The first match wins and also names
        // the column to be resized.
        if (x >= right - 1 && x < right + mColumnGap && !hit.onSeparator) {
            hit.onSeparator = true;
            if (hit.column != c)
                hit.column = c;
        }
        span = right + mColumnGap;
    }
    if (!mHideHeader && y < inner().y1 + rowHeight()) {
        hit.onHeader = true;
        return hit;
    }
    // Separators count in the header alone; over the rows the same pixels belong to the cells.
    hit.onSeparator = false;
    const int32_t rowY = y - rowsTop() - scrollY();
    if (rowY < 0)
        return hit;
    const int32_t row = rowY / rowHeight();
    if (row < rowCount() && x < left + rowWidth()) {
        hit.row = row;
        hit.onIcon = mColumns[0].width > 0 && x < left + iconAreaWidth();
    }
    return hit;
}

// ------------------------------------------------------------- rows

int32_t List::addRow()
{
    mRows.push_back(std::make_unique<ListRow>());
    invalidate();
    return rowCount() - 1;
}

// Editing ends first, while the edited row still exists. Listeners hear of neither the closed
// editor nor the lost selection, and the row indices kept here are reset because they would point
// at nothing.
void List::clear()
{
    endEditing(false);
    mRows.clear();
    mAnchorRow = -1;
    mDropRow = -1;
    invalidate();
}

// Null stands for an empty text, and leaving out the alternative text erases the earlier one. An
// editor open on this cell is given the new text, so it does not go on showing the old.
bool List::setCellText(int32_t row, int32_t column, const char* text, const char* altText)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return false;
    ListRow& r = *mRows[size_t(row)];
    r.texts[size_t(column)] = text ? text : "";
    r.altTexts[size_t(column)] = altText ? altText : "";
    if (mEditor && row == mEditRow && column == mEditColumn)
        mEditor->setText(r.texts[size_t(column)]);
    invalidate();
    return true;
}

bool List::setRowData(int32_t row, void* data)
{
    if (row < 0 || row >= rowCount())
        return false;
    mRows[size_t(row)]->data = data;
    return true;
}

// Answers in single selection mode alone; in the other modes the result is -1 even if rows are
// selected.
int32_t List::firstSelectedRow() const
{
    if (mSelectionMode != kSingle)
        return -1;
    for (int32_t i = 0; i < rowCount(); ++i)
        if (mRows[size_t(i)]->selected)
            return i;
    return -1;
}

// The one place where a single row's selection changes. It returns early when the row is already
// in the wanted state, so callers may repeat it without extra notifications. Rows out of range and
// lists without selection are ignored.
void List::selectRow(int32_t row, bool select, bool notify, bool iconHit)
{
    if (row < 0 || row >= rowCount() || mSelectionMode == kNoSelection)
        return;
    if (select && mSelectionMode != kMultiple) {
        // One selection only: the others go first, unless it is this one.
        for (int32_t i = 0; i < rowCount(); ++i)
            if (i != row && mRows[size_t(i)]->selected)
                selectRow(i, false, notify);
    }
    ListRow& r = *mRows[size_t(row)];
    if (r.selected == select)
        return;
    if (select) {
        // Orders record the sequence in which rows were selected: with orders 1 and 2 in use the
        // next row gets 3. Unselected rows hold 0 and do not affect the maximum.
        int32_t order = 0;
        for (const auto& other : mRows)
            order = std::max(order, other->selectionOrder);
        r.selected = true;
        r.selectionOrder = order + 1;
        mAnchorRow = row;
        if (notify)
            send(kItemSelected, row, -1, false, iconHit);
    } else {
        r.selected = false;
        r.selectionOrder = 0;
        if (mAnchorRow == row)
            mAnchorRow = -1;
        if (notify)
            send(kItemDeselected, row, -1, false, iconHit);
    }
    invalidate();
}

// Sends one notification for each row that was selected, after clearing that row, and works in
// every selection mode.
void List::deselectAll(bool notify)
{
    for (int32_t i = 0; i < rowCount(); ++i) {
        ListRow& r = *mRows[size_t(i)];
        const bool was = r.selected;
        r.selected = false;
        r.selectionOrder = 0;
        if (was && notify)
            send(kItemDeselected, i, -1);
    }
    mAnchorRow = -1;
    invalidate();
}

// Positions here are relative to the content, with the header as its first row. Centring puts the
// row's top edge at half the view; otherwise the list moves just far enough to show the row.
void List::scrollToRow(int32_t row, bool centre)
{
    const int32_t y = row * rowHeight() + (mHideHeader ? 0 : rowHeight());
    const int32_t view = heightOf(inner());
    int32_t offset = scrollY();
    if (centre) {
        offset = view / 2 - y;
    } else {
        const int32_t top = mHideHeader ? 0 : rowHeight();
        if (y + offset < top)
            offset = top - y;
        else if (y + rowHeight() + offset > view)
            offset = view - y - rowHeight();
    }
    const int32_t before = scrollY();
    setScrollOffset(scrollX(), offset);
    // Measured from the offset that really resulted, which may differ from the one asked for. The
    // selection band moves by the same amount and so stays over the same rows.
    const int32_t moved = scrollY() - before;
    mBandRect.y1 += moved;
    mBandRect.y2 += moved;
    invalidate();
}

// Orders the rows by one column. Selection, icons and data live in the row objects, so they travel
// with their rows.
void List::sortByColumn(int32_t column)
{
    if (column < 0 || column >= kColumns)
        return;
    const int32_t direction = mColumns[size_t(column)].sortDirection;
    // Alternative texts count only when both rows have one; otherwise the visible texts are
    // compared. As text, "10" sorts before "9"; alternative texts "10" and "09" put the 9 first.
    const auto key = [&](const ListRow& a, const ListRow& b, bool first) -> const std::string& {
        const ListRow& r = first ? a : b;
        const bool bothAlt = !a.altTexts[size_t(column)].empty() && !b.altTexts[size_t(column)].empty();
        return bothAlt ? r.altTexts[size_t(column)] : r.texts[size_t(column)];
    };
    const auto outOfOrder = [&](const ListRow& a, const ListRow& b) {
        const int c = key(a, b, true).compare(key(a, b, false)); // bytes compare as unsigned char
        return direction >= 0 ? c > 0 : c < 0;
    };
    // Neighbour exchanges only, so equal rows keep their order.
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (size_t i = 1; i < mRows.size(); ++i)
            if (outOfOrder(*mRows[i - 1], *mRows[i])) {
                std::swap(mRows[i - 1], mRows[i]);
                exchanged = true;
            }
    }
    // The anchor is an index, and after sorting that index may belong to another row.
    mAnchorRow = -1;
    invalidate();
}

// Row height and icon area are derived from the pictures on demand, so a repaint is all that is
// needed here.
void List::setIconPictures(int32_t first, int32_t second)
{
    setPictureId(mIcon1, first);
    setPictureId(mIcon2, second);
    invalidate();
}

// ------------------------------------------------------------- editing

void List::editCell(int32_t row, int32_t column)
{
    endEditing(false);
    if (!mEditor || row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return;
    Rect r = cellRect(row, column);
    // The first column's text starts after the icons, so the editor is moved by the same distance
    // as the drawn text.
    if (column == 0)
        r.x1 += iconAreaWidth();
    r = {r.x1 + mCellLook.marginLeft(), r.y1 + mCellLook.marginTop(), r.x2 - mCellLook.marginRight(),
         r.y2 - mCellLook.marginBottom()};
    mEditor->setRect(r);
    mEditor->setText(mRows[size_t(row)]->texts[size_t(column)]);
    mEditor->setVisible(true);
    mEditor->setEnabled(true);
    // If the editor refuses, it is hidden again and the edit indices stay unset, so drawRow() goes
    // on drawing the cell's text.
    if (!mEditor->beginEditAt({(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2})) {
        mEditor->setVisible(false);
        mEditor->setEnabled(false);
        return;
    }
    mEditRow = row;
    mEditColumn = column;
}

// The editor's visibility is the mark of an edit in progress, so a second call does nothing.
void List::endEditing(bool notify)
{
    if (!mEditor || !mEditor->isVisible())
        return;
    mEditor->setVisible(false);
    mEditor->setEnabled(false);
    const int32_t row = mEditRow, column = mEditColumn;
    // The indices are cleared before the notification, so a listener that opens another cell does
    // not have its new indices overwritten.
    mEditRow = mEditColumn = -1;
    if (notify)
        send(kItemClosed, row, column);
}

// Takes the committed text from the list's own editor. The alternative text is dropped with it, as
// it described the old content and would otherwise decide the sorting. If no cell is being edited,
// setCellText() rejects the index -1.
bool List::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (!mEditor || controlId != mEditor->id() || code != kCommit || !data)
        return false;
    const auto* committed = static_cast<const TextEdit::Committed*>(data);
    setCellText(mEditRow, mEditColumn, committed->text, nullptr);
    return true;
}

// ------------------------------------------------------------- events

bool List::send(uint32_t code, int32_t row, int32_t column, bool onHeader, bool onIcon)
{
    // The record lives on the stack, so listeners may use its pointer only during the call.
    Notification n{0, nullptr, row, column, uint8_t(onHeader), uint8_t(onIcon)};
    return notify(code, &n, false);
}

void List::setCursorState(int32_t state)
{
    if (state == mCursorState)
        return;
    // Remembering the state avoids setting the same cursor again on each mouse move.
    mCursorState = state;
    if (state == kCursorDefault)
        clearCursor();
    else
        setCursor(mCursorIds[size_t(std::min(state, 4) - 1)]);
}

// Does nothing unless a band or a column resize is active, so the focus taken for one of them is
// given back once.
void List::endBandOrResize()
{
    if (mBandActive || mResizeColumn >= 0) {
        mBandActive = false;
        mResizeColumn = -1;
        releaseFocus();
        invalidate();
    }
}

// Handles presses, double clicks and releases. Buttons other than the left one cause just the
// kItemPress notification.
bool List::mouseButton(const MouseButtonEvent& e)
{
    const Hit hit = hitTest(e.x, e.y);
    void* event = const_cast<MouseButtonEvent*>(&e);
    // Listeners learn of the click before the selection changes. While a band or a resize is
    // active the event belongs to that gesture and is not reported.
    if (!mBandActive && mResizeColumn < 0) {
        Notification n{kMouseButton, event, hit.row, hit.column, uint8_t(hit.onHeader), uint8_t(hit.onIcon)};
        notify(kItemPress, &n, false);
    }
    if (e.button != kButtonLeft)
        return true;
    const bool multiple = mSelectionMode == kMultiple;
    // Shift and Ctrl have a meaning in multiple selection alone; in the other modes such a click
    // is a plain one.
    const bool shift = multiple && modifier(e.modifiers, kModShift);
    const bool ctrl = multiple && modifier(e.modifiers, kModCtrl);
    const bool hasSelection = mSelectionMode != kNoSelection;

    if (e.action == kActionReleased) {
        if (mBandActive || mResizeColumn >= 0) {
            // Pressing on a row that is already selected leaves the other rows selected, so a
            // group can be dragged. The release then narrows the selection to the row under the
            // pointer.
            endBandOrResize();
        } else if (hit.row >= 0 && !shift && !ctrl && (mRows[size_t(hit.row)]->selected || !hasSelection)) {
            for (int32_t i = 0; i < rowCount(); ++i)
                if (i != hit.row && mRows[size_t(i)]->selected)
                    selectRow(i, false, true);
        }
        return true;
    }
    if (hit.onHeader) {
        if (hit.onSeparator && hit.column >= 0) {
            mResizeColumn = hit.column;
            // The starting width and point are kept so that each move computes the width from the
            // beginning, without adding up rounding or limits.
            mResizeStartWidth = mColumns[size_t(hit.column)].width;
            mResizeStart = {e.x, e.y};
            takeFocus();
        } else if (mSortable && hit.column >= 0) {
            Column& c = mColumns[size_t(hit.column)];
            // The direction flips before sorting, so a column at 1 sorts downwards on its first
            // click. A direction of 0 stays 0 and sorts upwards each time.
            c.sortDirection = -c.sortDirection;
            sortByColumn(hit.column);
            Notification n{kMouseButton, event, -1, hit.column, 1, 0};
            notify(kColumnSorted, &n, false);
        }
    } else if (hit.row >= 0) {
        ListRow& r = *mRows[size_t(hit.row)];
        if (shift || ctrl || (!r.selected && hasSelection)) {
            if (shift) {
                // Taken before the loop, because selectRow() moves the anchor to each row it newly
                // selects. Without a valid anchor the range is the clicked row alone.
                const int32_t from = mAnchorRow >= 0 && mAnchorRow < rowCount() ? mAnchorRow : hit.row;
                const int32_t step = from <= hit.row ? 1 : -1;
                // Runs in either direction and includes both ends: anchor 5 and a click on 2 visit
                // 5, 4, 3 and 2. The exit test follows the call so that the clicked row is
                // selected too.
                for (int32_t i = from;; i += step) {
                    selectRow(i, true, true, hit.onIcon);
                    if (i == hit.row)
                        break;
                }
            } else if (ctrl) {
                selectRow(hit.row, !r.selected, true, hit.onIcon);
            } else {
                deselectAll(true);
                selectRow(hit.row, true, true, hit.onIcon);
                if (mDragOut)
                    mClickPending = true;
            }
        } else {
            // Reached when the row is already selected or the list has no selection. A further
            // press then activates the cell, but where rows can be dragged out a double click is
            // required, since a single press may begin a drag.
            if (!hit.onIcon && (!mDragOut || e.action == kActionDoubleClick)) {
                Notification n{kMouseButton, event, hit.row, hit.column, 0, 0};
                notify(kItemActivated, &n, false);
                if (hit.column >= 0 && mColumns[size_t(hit.column)].editable == 1) {
                    editCell(hit.row, hit.column);
                    return true;
                }
            }
            if (mDragOut)
                mClickPending = true;
        }
    } else if (multiple) {
        if (!shift) {
            deselectAll(true);
            send(kItemDeselected, -1, -1);
        }
        if (inner().containsPoint(e.x, e.y)) {
            mBandActive = true;
            mBandRect = {e.x, e.y, e.x, e.y};
            takeFocus();
        }
    }
    // A double click is complete in itself; a later move must not turn it into a drag.
    if (e.action == kActionDoubleClick)
        mClickPending = false;
    invalidate();
    return true;
}

// The gestures are tried in turn: band, column resize, pending drag. Without one of them just the
// cursor is adapted, and false leaves the event to others.
bool List::mouseMove(const MouseMoveEvent& e)
{
    const bool shift = modifier(e.modifiers, kModShift);
    if (mBandActive) {
        mBandRect.x2 = e.x;
        mBandRect.y2 = e.y;
        // The band's corners may lie in any order and both belong to it, while a Rect ends before
        // its second corner, hence the added 1. A band that has not moved is thus one pixel in
        // size, not empty.
        const Rect band{std::min(mBandRect.x1, mBandRect.x2), std::min(mBandRect.y1, mBandRect.y2),
                        std::max(mBandRect.x1, mBandRect.x2) + 1, std::max(mBandRect.y1, mBandRect.y2) + 1};
        for (int32_t i = 0; i < rowCount(); ++i) {
            const Rect r = cellRect(i, 0);
            // The whole width of the row counts, not just its first cell, and the gap below it as
            // well.
            const Rect whole{inner().x1 + scrollX(), r.y1, inner().x1 + scrollX() + rowWidth(), r.y1 + rowHeight()};
            if (whole.overlaps(band))
                selectRow(i, true, true);
            else if (!shift)
                selectRow(i, false, true);
        }
        // Dragging past an edge scrolls by the distance beyond it: 5 pixels above the rows moves
        // the content 5 down, while the first pixel below the list moves it 1 up.
        if (e.y < rowsTop())
            setScrollOffset(scrollX(), scrollY() + rowsTop() - e.y);
        else if (e.y >= inner().y2)
            setScrollOffset(scrollX(), scrollY() - (e.y - inner().y2 + 1));
        setCursorState(kCursorBand);
        invalidate();
        return true;
    }
    if (mResizeColumn >= 0) {
        Column& c = mColumns[size_t(mResizeColumn)];
        // A column 100 wide gripped at x 300 becomes 60 wide at x 260, or 80 if that is its
        // minimum.
        c.width = std::max(e.x + mResizeStartWidth - mResizeStart.x, c.minimumWidth);
        Notification n{kMouseMove, const_cast<MouseMoveEvent*>(&e), -1, mResizeColumn, 1, 0};
        notify(kColumnResized, &n, false);
        // The same offset is applied again because the content width has just changed.
        setScrollOffset(scrollX(), scrollY());
        setCursorState(kCursorResize);
        invalidate();
        return true;
    }
    // The first move after a press on a draggable row starts the drag; clearing the flag first
    // makes it start once.
    if (mClickPending) {
        mClickPending = false;
        Notification n{kMouseMove, const_cast<MouseMoveEvent*>(&e), -1, -1, 0, 0};
        notify(kItemDragStart, &n, false);
        setCursorState(kCursorDefault);
        return true;
    }
    const Hit hit = hitTest(e.x, e.y);
    setCursorState(hit.onHeader ? (hit.onSeparator ? kCursorResize : kCursorHeader) : kCursorDefault);
    return false;
}

// Listeners decide whether the place under the pointer takes the drop. A refusal clears the row,
// so no drop bar is drawn there.
bool List::dragOver(DragInfo& drag)
{
    Hit hit = hitTest(drag.x, drag.y);
    Notification n{kDragOver, &drag, hit.row, hit.column, uint8_t(hit.onHeader), uint8_t(hit.onIcon)};
    if (notify(kItemDragOver, &n, false)) {
        drag.accepted = true;
        drag.target = this;
    } else {
        hit.row = -1;
    }
    mAutoScroll = 0;
    const Rect rows = rowsArea();
    if (rows.containsPoint(drag.x, drag.y)) {
        // The step per timer tick, with the sign of the scroll offset: positive near the top to
        // bring earlier rows into view, negative near the bottom. On the top edge it equals
        // kAutoScrollBias and drops by one for each pixel further in. In a list so low that both
        // zones overlap, the lower one wins.
        if (drag.y < rows.y1 + kAutoScrollZone)
            mAutoScroll = rows.y1 - drag.y + kAutoScrollBias;
        if (drag.y > rows.y2 - kAutoScrollZone)
            mAutoScroll = rows.y2 - drag.y - kAutoScrollBias;
    }
    if (hit.row != mDropRow) {
        mDropRow = hit.row;
        invalidate();
    }
    return true;
}

// The order matters: commit first, then the open editor, then the scrolling base class, and last
// the list's own handling.
bool List::handleEvent(uint32_t code, void* data)
{
    if (code == kCommit) {
        endBandOrResize();
        releaseFocus();
        return true;
    }
    if (mEditor && mEditor->isVisible()) {
        // The editor's rectangle is set once, in editCell(), so scrolling by wheel would move the
        // cell away from under it.
        if (code == kMouseWheel)
            return true;
        // An editor that has gone idle is closed at the next event. Timer ticks are left out, as
        // they come without the user doing anything.
        bool end = mEditor->editState() == TextEdit::kIdle && code != kTimerTickEvent;
        if (code == kMouseButton && data) {
            const auto* e = static_cast<const MouseButtonEvent*>(data);
            end = end || (e->action == kActionPressed && !mEditor->rect().containsPoint(e->x, e->y));
        }
        // The event is not used up here: a press outside the editor closes it and then goes on to
        // act on the list.
        if (end)
            endEditing(true);
    }
    if (ScrollControl::handleEvent(code, data))
        return true;
    switch (code) {
    case kTimerTickEvent:
        if (mAutoScroll != 0) {
            setScrollOffset(scrollX(), scrollY() + mAutoScroll);
            invalidate();
        }
        return true;
    case kMouseButton: return data && mouseButton(*static_cast<const MouseButtonEvent*>(data));
    case kMouseMove: return data && mouseMove(*static_cast<const MouseMoveEvent*>(data));
    case kMouseLeave:
        mClickPending = false;
        if (mDropRow != -1) {
            mDropRow = -1;
            invalidate();
        }
        mAutoScroll = 0;
        return false;
    case kDragOver: return mAcceptDrops && data && dragOver(*static_cast<DragInfo*>(data));
    case kDrop: {
        // The target is the row last accepted by dragOver(), or -1 when it was refused or the
        // pointer lay on no row.
        Notification n{kDrop, data, mDropRow, -1, 0, 0};
        return notify(kItemDrop, &n, false);
    }
    case kDragEnd:
        mDropRow = -1;
        mAutoScroll = 0;
        invalidate();
        return false;
    default: return false;
    }
}

// ------------------------------------------------------------- drawing

std::string List::fitText(const std::string& text, int32_t width, const Font* font) const
{
    std::string s = text.substr(0, std::min(text.size(), kMaxDrawnText));
    return font ? font->fitText(s, width) : s;
}

void List::drawCellText(Picture& picture, int32_t, int32_t column, const Rect& cell, const std::string& text,
                        bool highlighted)
{
    const Rect clip = picture.clipActive() ? picture.clip().intersected(cell) : cell;
    // With highlights painted first, the cell's own background would cover them, so highlighted
    // rows go without it.
    if (!(mHighlightFirst && highlighted))
        mCellLook.BackgroundElement::draw(picture, cell, 0, clip);
    Rect box{cell.x1 + mCellLook.marginLeft(), cell.y1 + mCellLook.marginTop(), cell.x2 - mCellLook.marginRight(),
             cell.y2 - mCellLook.marginBottom()};
    if (column == 0)
        box.x1 += iconAreaWidth();
    if (!box.isEmpty())
        mCellLook.TextElement::draw(picture, box, std::string_view(text));
}

// Paints one row in layers: highlights below or above the content depending on mHighlightFirst,
// then cells, grid and icons, and the drop bar over everything. When a row is both marked and
// selected, the selection colour lies on top.
void List::drawRow(Picture& picture, int32_t x, int32_t y, int32_t index, const Rect& clip)
{
    ListRow& r = *mRows[size_t(index)];
    const int32_t h = rowHeight() - mRowGap;
    // Highlights and grid lines run to the list's right edge, not only under
    // the columns, so that a row reads as one band.
    const int32_t width = std::max(rowWidth(), inner().x2 - x);
    if (mHighlightFirst) {
        if (r.marked)
            picture.fillArea(x, y, width, h, mMarkColour);
        if (r.selected)
            picture.fillArea(x, y, width, h, mSelectColour);
    }
    const Font* f = mCellLook.font().font();
    int32_t cx = x;
    for (int32_t c = 0; c < kColumns && cx < clip.x2; ++c) {
        const int32_t w = mColumns[size_t(c)].width;
        if (w < 0)
            continue;
        // The cell under the open editor is not drawn, so its old text cannot show around the
        // editor.
        const bool edited = index == mEditRow && c == mEditColumn;
        const int32_t room = w - (c == 0 ? iconAreaWidth() : 0) - mCellLook.marginLeft() - mCellLook.marginRight();
        if (!edited && w - (c == 0 ? iconAreaWidth() : 0) > 0)
            drawCellText(picture, index, c, {cx, y, cx + w, y + h}, fitText(r.texts[size_t(c)], room, f),
                         r.selected || r.marked);
        if (mGridLines)
            picture.fillArea(cx + w, y, mColumnGap, h, mGridColour);
        cx += w + mColumnGap;
    }
    if (mGridLines)
        picture.fillArea(x, y + h, width, mRowGap, mGridColour);
    if (const Picture* p = mIcon1.picture(); p && r.icon1Frame >= 0)
        picture.drawFrame(x, y, *p, uint32_t(r.icon1Frame));
    if (const Picture* p = mIcon2.picture(); p && r.icon2Frame >= 0) {
        // The offset depends on the first picture, not on whether this row shows it, so second
        // icons line up in all rows.
        const int32_t offset = mIcon1.picture() ? mIcon1.picture()->frameWidth() + mIconGap : 0;
        picture.drawFrame(x + offset, y, *p, uint32_t(r.icon2Frame));
    }
    if (!mHighlightFirst) {
        if (r.marked)
            picture.fillArea(x, y, width, h, mMarkColour);
        if (r.selected)
            picture.fillArea(x, y, width, h, mSelectColour);
    }
    if (index == mDropRow)
        picture.fillArea(x, y, width, kDropBarHeight, kDropBarColour);
}

// Draws the header, then the rows and the band. Titles follow the horizontal offset but not the
// vertical one, like the columns they belong to.
void List::drawClipped(Picture& picture, const Rect& clip)
{
    if (!mHideHeader) {
        const Font* f = mHeaderLook.font().font();
        int32_t x = inner().x1 + scrollX();
        const int32_t y = inner().y1;
        // Each title's band takes the gap after its column, and an untitled
        // band fills the header out to the right edge: one unbroken bar.
        for (const Column& c : mColumns) {
            if (c.width < 0)
                continue;
            if (c.width > 0) {
                const Rect band{x, y, x + c.width + mColumnGap, y + headerHeight()};
                mHeaderLook.BackgroundElement::draw(picture, band, 0, band.intersected(clip));
                const Rect box{x + mHeaderLook.marginLeft(), y + mHeaderLook.marginTop(),
                               x + c.width - mHeaderLook.marginRight(), band.y2 - mHeaderLook.marginBottom()};
                if (!box.isEmpty())
                    mHeaderLook.TextElement::draw(picture, box, fitText(c.title, widthOf(box), f));
            }
            x += c.width + mColumnGap;
        }
        if (x < inner().x2) {
            const Rect rest{x, y, inner().x2, y + headerHeight()};
            mHeaderLook.BackgroundElement::draw(picture, rest, 0, rest.intersected(clip));
        }
    }
    const Rect rows = rowsArea().intersected(clip);
    if (rows.isEmpty())
        return;
    // Rows scrolled partly out at the top would otherwise paint over the header.
    PictureClipScope scope(picture, rows);
    const int32_t left = inner().x1 + scrollX();
    for (int32_t i = 0; i < rowCount(); ++i) {
        const int32_t y = rowsTop() + scrollY() + i * rowHeight();
        // Rows are laid out downwards, so the first one below the clip ends the loop; those above
        // it are skipped.
        if (y >= rows.y2)
            break;
        if (y + rowHeight() <= rows.y1)
            continue;
        drawRow(picture, left, y, i, rows);
    }
    if (mBandActive) {
        const Rect b{std::min(mBandRect.x1, mBandRect.x2), std::min(mBandRect.y1, mBandRect.y2),
                     std::max(mBandRect.x1, mBandRect.x2) + 1, std::max(mBandRect.y1, mBandRect.y2) + 1};
        picture.drawHLine(b.x1, b.y1, widthOf(b), mBandColour);
        picture.drawHLine(b.x1, b.y2 - 1, widthOf(b), mBandColour);
        picture.drawVLine(b.x1, b.y1, heightOf(b), mBandColour);
        picture.drawVLine(b.x2 - 1, b.y1, heightOf(b), mBandColour);
    }
}

void List::draw(Picture& picture)
{
    // True when the alpha byte is not zero; a fully transparent colour is not painted.
    if (backgroundColour() > 0x00ffffff)
        picture.fillArea(rect(), backgroundColour());
    ScrollControl::draw(picture);
    const Rect clip = (picture.clipActive() ? picture.clip() : rect()).intersected(inner());
    if (clip.isEmpty())
        return;
    PictureClipScope scope(picture, clip);
    drawClipped(picture, clip);
}

// ------------------------------------------------------------- lifecycle

void List::attach(Form* form)
{
    ScrollControl::attach(form);
    bindPicture(mIcon1);
    bindPicture(mIcon2);
    bindElement(mHeaderLook);
    bindElement(mCellLook);
    mCursorIds = {kCursorHand, kCursorSizeWE, kCursorGrab, kCursorCross};
    if (form && !mEditor) {
        mEditor = new TextEdit;
        // The editor's id is the list's id with one bit set, and detach() finds it by that id
        // again. The list's id must therefore not change while it is attached.
        mEditor->setId(int32_t(uint32_t(id()) | kEditorIdBit));
        mEditor->look().setFont(mCellLook.font().id(), nullptr);
        mEditor->setLayer(layer() + 1);
        form->addControl(mEditor);
        mEditor->setVisible(false);
        mEditor->setEnabled(false);
        // Through this the editor's commits arrive in onControlEvent().
        mEditor->addListener(this);
    }
    // The ticks drive the automatic scrolling during a drag; detach() stops the timer.
    startFormTimer(kEditorTimer, 0);
}

void List::detach()
{
    if (Form* form = owner()) {
        // The form may have deleted the editor already (it owns its
        // controls): look it up by id rather than through the pointer.
        if (mEditor)
            delete form->removeControl(int32_t(uint32_t(id()) | kEditorIdBit));
        mEditor = nullptr;
        mEditRow = mEditColumn = -1;
        stopFormTimer(kEditorTimer);
    }
    unbindPicture(mIcon1);
    unbindPicture(mIcon2);
    unbindElement(mHeaderLook);
    unbindElement(mCellLook);
    Control::detach();
}

// Reads all layouts from kOldestVersion to kVersion. Fields that a layout lacks keep their present
// values, and words no longer used are still consumed to keep the position right.
bool List::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    if (version < kOldestVersion || version > kVersion || !streamIsGood(in))
        return false;
    // This layout ends with the version word, so everything else stays at its defaults.
    if (version == 1)
        return true;
    if (!mHeaderLook.read(in))
        return false;
    uint32_t background = backgroundColour(), frame = frameColour();
    // Each of these versions adds to the one before: 2 has just the looks, 3 the selection mode, 4
    // the gaps, and 5 the colours and grid.
    if (version <= 5) {
        // The older lists stored only a text element for the cells.
        if (!mCellLook.TextElement::read(in))
            return false;
        if (version >= 3)
            mSelectionMode = in.readInt32();
        if (version >= 4) {
            mColumnGap = in.readInt32();
            mRowGap = in.readInt32();
        }
        if (version == 5) {
            background = in.readUInt32();
            frame = in.readUInt32();
            mSelectColour = in.readUInt32();
            mMarkColour = in.readUInt32();
            in.readUInt32();
            mBandColour = in.readUInt32();
            mGridLines = in.readUInt8() != 0;
            mGridColour = in.readUInt32();
        }
        setColours(background, frame);
        mColumnGap = std::clamp(mColumnGap, 0, Picture::kMaxSide);
        mRowGap = std::clamp(mRowGap, 0, Picture::kMaxSide);
        return streamIsGood(in);
    }
    // From version 6 on the cells store a full look, background included, and the remaining fields
    // have a fixed order.
    if (!mCellLook.read(in))
        return false;
    mSelectionMode = in.readInt32();
    mColumnGap = in.readInt32();
    mRowGap = in.readInt32();
    if (version >= 7)
        mIconGap = in.readInt32();
    background = in.readUInt32();
    frame = in.readUInt32();
    mSelectColour = in.readUInt32();
    mMarkColour = in.readUInt32();
    if (version <= 7)
        in.readUInt32();
    mBandColour = in.readUInt32();
    mGridLines = in.readUInt8() != 0;
    mGridColour = in.readUInt32();
    if (version >= 7) {
        mIcon1.setId(in.readInt32());
        mIcon2.setId(in.readInt32());
    }
    if (version >= 8)
        mSortable = in.readUInt8() != 0;
    if (version >= 9)
        mHighlightFirst = in.readUInt8() != 0;
    setColours(background, frame);
    // Gaps decide sizes and positions: damaged negative ones would fold rows.
    mColumnGap = std::clamp(mColumnGap, 0, Picture::kMaxSide);
    mRowGap = std::clamp(mRowGap, 0, Picture::kMaxSide);
    mIconGap = std::clamp(mIconGap, 0, Picture::kMaxSide);
    return streamIsGood(in);
}

// Must match the branch that read() takes for kVersion, field by field, since nothing in the
// stream names a field. Rows and columns are not written here.
bool List::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    mHeaderLook.write(out);
    mCellLook.write(out);
    out.writeUInt32(uint32_t(mSelectionMode));
    out.writeUInt32(uint32_t(mColumnGap));
    out.writeUInt32(uint32_t(mRowGap));
    out.writeUInt32(uint32_t(mIconGap));
    out.writeUInt32(backgroundColour());
    out.writeUInt32(frameColour());
    out.writeUInt32(mSelectColour);
    out.writeUInt32(mMarkColour);
    out.writeUInt32(mBandColour);
    out.writeBool(mGridLines);
    out.writeUInt32(mGridColour);
    out.writeUInt32(uint32_t(mIcon1.id()));
    out.writeUInt32(uint32_t(mIcon2.id()));
    out.writeBool(mSortable);
    out.writeBool(mHighlightFirst);
    return streamIsGood(out);
}

} // namespace vgl
