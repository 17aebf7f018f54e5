/*
 * Runs popup lists with nested submenus: their items, placement on a form, mouse handling, drawing
 * and storage. The items own their submenus, and the lists of a tree reach each other through
 * root() and mParent. At most one tree is recorded as open in the process, in gOpenRoot, and
 * gUnderMouse names the list that the wheel scrolls. popup computes the rectangles that hit
 * testing, scrolling and drawing then rely on, so those make sense only after it has run. A mouse
 * event is matched to an open list, then to an item; choosing an item closes the tree first and
 * notifies afterwards.
 */
#include "vgl/PopupList.h"

#include "vgl/Font.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <climits>

namespace vgl {

namespace {

// A function-local static is built on first use, so a list constructed during static
// initialisation elsewhere still finds a finished style.
PopupListStyle& styleStore()
{
    static PopupListStyle style;
    return style;
}

// The open tree of the process and the list last under the mouse.
PopupList* gOpenRoot = nullptr;
// These pointers own nothing. close and the destructor reset them, and clear resets this one, so
// that they do not outlive the lists they name.
PopupList* gUnderMouse = nullptr;


} // namespace

void setPopupListStyle(const PopupListStyle& style)
{
    styleStore() = style;
}

const PopupListStyle& popupListStyle()
{
    return styleStore();
}

PopupList* PopupList::openRoot()
{
    return gOpenRoot;
}

PopupList::PopupList() : mStyle(styleStore()), mFont(styleStore().fontId)
{
    setLayer(kLayer);
}

PopupList::~PopupList()
{
    // A list deleted while open must not leave the process pointing at it.
    if (mOpen)
        close(true);
    if (gOpenRoot == this)
        gOpenRoot = nullptr;
    if (gUnderMouse == this)
        gUnderMouse = nullptr;
    // Dropping the items here destroys the submenus while this list is still whole.
    mItems.clear();
    // From here the call still reaches this class's detach, which unbinds the font; in the
    // destructor of Control it no longer could.
    if (owner())
        detach();
}

void PopupList::attach(Form* form)
{
    // Moving to another form detaches from the old one first, so the font is unbound there before
    // it is bound again.
    if (owner() && owner() != form)
        detach();
    Control::attach(form);
    bindFont(mFont);
    // close puts this rectangle back. While the list is open, rect() is the popup's, perhaps grown
    // over submenus, and must not be taken for it.
    if (!mOpen)
        mHomeRect = rect();
}

void PopupList::detach()
{
    unbindFont(mFont);
    Control::detach();
}

// The result has to stay above zero, since itemAt divides by it. A submenu measures with its
// parent's font, and without a font a fixed height stands in.
int32_t PopupList::itemHeight() const
{
    const Font* f = mParent ? mParent->font() : font();
    return f ? f->height() + mItemPadding : mItemPadding + kNoFontHeight;
}

void PopupList::contentSize(int32_t& width, int32_t& height) const
{
    const Font* f = mParent ? mParent->font() : font();
    bool checkable = false;
    int32_t widest = 0;
    for (const auto& item : mItems) {
        checkable = checkable || item->check != PopupItem::kNotCheckable;
        int32_t w = f ? f->textWidth(item->text) : 0;
        // Room for the submenu arrow, which drawOpen draws 4 columns wide with mIndent to its
        // right. With an indent of 6 this adds 16.
        if (item->submenu)
            w += 2 * mIndent + 4;
        widest = std::max(widest, w);
    }
    // One checkable item widens the whole list by the mark column, so the texts stay aligned.
    // drawOpen computes the same column, and the two must agree.
    width = (checkable ? mIndent + 5 : 0) + widest;
    height = contentHeight();
}

int32_t PopupList::contentHeight() const
{
    return itemCount() * itemHeight();
}

// The returned index is what the setters below take. They refuse an index outside the list with
// false and change nothing.
int32_t PopupList::appendItem()
{
    mItems.push_back(std::make_unique<PopupItem>());
    return itemCount() - 1;
}

int32_t PopupList::addItem(const std::string& text, const char* altText, int32_t value)
{
    const int32_t index = appendItem();
    setItemText(index, text, altText);
    setItemValue(index, value);
    return index;
}

int32_t PopupList::addSeparator()
{
    const int32_t index = appendItem();
    makeSeparator(index);
    return index;
}

bool PopupList::makeSeparator(int32_t index)
{
    if (index < 0 || index >= itemCount())
        return false;
    mItems[size_t(index)]->text.clear();
    mItems[size_t(index)]->separator = true;
    return true;
}

bool PopupList::setItemText(int32_t index, const std::string& text, const char* altText)
{
    if (index < 0 || index >= itemCount())
        return false;
    mItems[size_t(index)]->text = text;
    // Without an alternative text the item's own text serves as one.
    mItems[size_t(index)]->altText = altText ? altText : text;
    return true;
}

bool PopupList::setItemValue(int32_t index, int32_t value)
{
    if (index < 0 || index >= itemCount())
        return false;
    mItems[size_t(index)]->value = value;
    return true;
}

bool PopupList::setItemCheck(int32_t index, int32_t check)
{
    if (index < 0 || index >= itemCount())
        return false;
    mItems[size_t(index)]->check = check;
    return true;
}

bool PopupList::setSubmenu(int32_t index, std::unique_ptr<PopupList> list)
{
    if (index < 0 || index >= itemCount())
        return false;
    // The parent becomes the root as it stands at this call, not the list holding the item; clear
    // relies on that when it compares mParent with root().
    if (list)
        list->mParent = root();
    // Assigning destroys a previous submenu, whose destructor closes it if it was open. A null
    // list just removes it.
    mItems[size_t(index)]->submenu = std::move(list);
    return true;
}

void PopupList::clear()
{
    // Clearing the items destroys their submenus, so the pointer to the list under the mouse is
    // dropped first if it names one of this tree.
    if (gUnderMouse && gUnderMouse != this && gUnderMouse->mParent == root())
        gUnderMouse = nullptr;
    mItems.clear();
    mSelection = -1;
    mHover = -1;
}

Form* PopupList::layoutForm() const
{
    if (mParent)
        return mParent->layoutForm();
    return mLayoutForm ? mLayoutForm : owner();
}

void PopupList::popup(int32_t x, int32_t y, Form* ownerForm, bool overlay, bool takeFocus)
{
    // Only a root closes another open tree; a submenu opens inside the tree that is already there.
    if (!mParent && gOpenRoot && gOpenRoot != this)
        gOpenRoot->closeTree();
    if (!ownerForm) {
        mOverlay = false;
        // A submenu keeps no layout form of its own, because layoutForm asks its parent.
        mLayoutForm = mParent ? nullptr : owner();
    } else {
        mOverlay = false;
        mLayoutForm = ownerForm;
        // A form inside sub-forms draws into the window of the outermost one;
        // its pointToWindow converts through every level.
        FormWindow* window = overlay ? formWindowOf(*ownerForm) : nullptr;
        if (window) {
            // The position was given in the owner form's coordinates, but the overlay is laid out
            // in those of the window.
            const Point p = ownerForm->pointToWindow({x, y});
            x = p.x;
            y = p.y;
            window->showOverlay(this);
            mOverlay = true;
            mLayoutForm = &window->overlay();
        }
    }

    const Form* form = layoutForm();
    // With no form to stay inside, a quarter of INT32_MAX acts as no limit while leaving headroom
    // for the sums below.
    const Point limit = form ? form->getSize() : Point{INT32_MAX / 4, INT32_MAX / 4};
    int32_t cw = 0, ch = 0;
    contentSize(cw, ch);
    int32_t w = cw + 2 * mBorder + mShadow;
    int32_t h = ch + 2 * mBorder + mShadow;
    bool cut = false;
    // A negative mMaxHeight means no maximum. Cutting the height here or at the form's edge is
    // what brings up the scroll bar.
    if (mMaxHeight >= 0 && h > mMaxHeight) {
        h = mMaxHeight;
        cut = true;
    }
    if (h > limit.y) {
        h = limit.y;
        cut = true;
    }
    mHasScrollBar = cut;
    if (cut)
        w += mScrollBarWidth + mBorder;
    // A fixed width replaces the computed one, scroll bar included, but is still cut to the form.
    if (mFixedWidth >= 0)
        w = mFixedWidth;
    w = std::min(w, limit.x);
    Rect r{x, y, x + w, y + h};
    // The list is moved rather than shrunk: with a limit of 300, a list 80 wide at x 250 ends at
    // 330 and moves to 220. As the width is already at most the limit, the check of the left edge
    // cannot push it out on the right again.
    if (r.x2 > limit.x)
        r = r.translated(limit.x - r.x2, 0);
    if (r.x1 < 0)
        r = r.translated(-r.x1, 0);
    if (r.y2 > limit.y)
        r = r.translated(0, limit.y - r.y2);
    if (r.y1 < 0)
        r = r.translated(0, -r.y1);
    mItemArea = {r.x1 + mBorder, r.y1 + mBorder, r.x2 - mBorder, r.y2 - mBorder - mShadow};
    // Keeps free the strip where thumbRect and drawOpen place the track, one border to the right
    // of the item area.
    if (cut)
        mItemArea.x2 -= mBorder + mScrollBarWidth;
    mScrollX = mScrollY = 0;
    mPopupRect = r;
    setRect(r);
    // Must come before growParentRects, which passes over lists that are not open.
    mOpen = true;
    if (mParent)
        mParent->growParentRects();
    // The earlier choice is highlighted when the list opens again.
    mHover = mSelection;
    // A submenu of an open tree stops here, so the root stays the open root and keeps the focus;
    // mouseMove repaints the tree.
    if (mParent && gOpenRoot)
        return;
    gOpenRoot = this;
    if (takeFocus)
        this->takeFocus();
    invalidate(0);
    if (Form* f = owner())
        f->invalidateRect(mPopupRect);
}

// The root's control rectangle covers every open list of its tree.
void PopupList::growParentRects()
{
    // Starts from this list's popup rectangle and joins those of the open lists below it. A closed
    // list ends its branch.
    Rect all = mPopupRect;
    std::vector<PopupList*> stack{this};
    while (!stack.empty()) {
        PopupList* list = stack.back();
        stack.pop_back();
        if (!list->mOpen)
            continue;
        all = {std::min(all.x1, list->mPopupRect.x1), std::min(all.y1, list->mPopupRect.y1),
               std::max(all.x2, list->mPopupRect.x2), std::max(all.y2, list->mPopupRect.y2)};
        for (const auto& item : list->mItems)
            if (item->submenu)
                stack.push_back(item->submenu.get());
    }
    // Hands the union up the parent chain. Rectangles only grow here; popup sets them afresh.
    for (PopupList* list = this; list; list = list->mParent)
        if (list->mOpen) {
            const Rect r = list->rect();
            list->setRect({std::min(all.x1, r.x1), std::min(all.y1, r.y1), std::max(all.x2, r.x2),
                           std::max(all.y2, r.y2)});
        }
}

void PopupList::close(bool endTree)
{
    mOpen = false;
    mThumbDrag = false;
    releaseFocus();
    invalidate(0);
    // Has to happen before the home rectangle returns below, or the area the popup covered would
    // not be repainted.
    if (Form* f = owner())
        f->invalidateRect(rect());
    // A list shown as an overlay is hidden through its window. Otherwise a root goes back to the
    // rectangle it had before popup, and a submenu keeps its own.
    if (mOverlay) {
        mOverlay = false;
        if (Form* f = owner())
            if (auto* window = dynamic_cast<FormWindow*>(f->host()))
                window->hideOverlay();
    } else if (!mParent && owner() && mHomeRect != rect()) {
        setRect(mHomeRect);
    }
    if (endTree && gOpenRoot == this)
        gOpenRoot = nullptr;
    gUnderMouse = nullptr;
}

void PopupList::closeTree()
{
    // Submenus close before the list that opened them. Only a list without a parent then gives up
    // gOpenRoot.
    for (const auto& item : mItems)
        if (item->submenu && item->submenu->mOpen)
            item->submenu->closeTree();
    if (mOpen || gOpenRoot == this)
        close(!mParent);
}

PopupList* PopupList::openListAt(int32_t x, int32_t y)
{
    PopupList* top = root();
    if (!top->mOpen)
        return nullptr;
    // A list is tested before its own submenus, so it wins where they overlap.
    if (top->mPopupRect.containsPoint(x, y))
        return top;
    std::vector<PopupList*> stack;
    // Pushed in reverse so that the stack hands the submenus out in item order.
    for (auto it = top->mItems.rbegin(); it != top->mItems.rend(); ++it)
        if ((*it)->submenu)
            stack.push_back((*it)->submenu.get());
    while (!stack.empty()) {
        PopupList* list = stack.back();
        stack.pop_back();
        if (!list->mOpen)
            continue;
        if (list->mPopupRect.containsPoint(x, y))
            return list;
        for (auto it = list->mItems.rbegin(); it != list->mItems.rend(); ++it)
            if ((*it)->submenu)
                stack.push_back((*it)->submenu.get());
    }
    return nullptr;
}

int32_t PopupList::itemAt(int32_t x, int32_t y) const
{
    if (!mItemArea.containsPoint(x, y))
        return -1;
    // mScrollY is zero or negative, so subtracting it adds the part scrolled away. With items 20
    // high and a scroll of -30, a point 15 below the top gives (15 + 30) / 20 = item 2.
    const int32_t index = (y - mScrollY - mItemArea.y1) / itemHeight();
    return index >= 0 && index < itemCount() ? index : -1;
}

Rect PopupList::thumbRect() const
{
    const Rect track{mItemArea.x2 + mBorder, mItemArea.y1, mItemArea.x2 + mBorder + mScrollBarWidth, mItemArea.y2};
    const int32_t length = heightOf(track) - 4;
    // At least 1, so that an empty list does not divide by zero.
    const int32_t content = std::max(contentHeight(), 1);
    // The thumb takes the same share of the track as the track does of the content: a length of
    // 100 and a content of 400 give 25, before kMinThumb and the upper bound apply. The 64-bit
    // product avoids overflow.
    int32_t thumb = int32_t(int64_t(length) * length / content);
    thumb = std::max(kMinThumb, std::min(thumb, length - 4));
    const int32_t range = contentHeight() - heightOf(mItemArea);
    // Maps the scroll range onto the free part of the track. With a thumb of 25 in 100 and a range
    // of 296, a scroll of -148 puts the thumb 148 * 75 / 296 = 37 down.
    const int32_t top = range > 0 ? int32_t(int64_t(-mScrollY) * (length - thumb) / range) : 0;
    return {track.x1 + 2, track.y1 + 2 + top, track.x2 - 2, track.y1 + 2 + top + thumb};
}

void PopupList::clampScroll()
{
    // Zero when the content fits, which pins the scroll to the top and keeps the lower bound of
    // the clamp from passing the upper one.
    const int32_t lowest = -std::max(contentHeight() - heightOf(mItemArea), 0);
    mScrollY = std::clamp(mScrollY, lowest, 0);
}

void PopupList::clearTreeSelection()
{
    mSelection = -1;
    for (const auto& item : mItems)
        if (item->submenu)
            item->submenu->clearTreeSelection();
}

void PopupList::invalidateTree()
{
    PopupList* top = root();
    // The root's rectangle covers the open lists, so marking it repaints the tree from whichever
    // list this is called on.
    top->invalidate(0);
    if (Form* f = top->owner())
        f->invalidateRect(top->rect());
}

void PopupList::sendClosed(uint32_t code, void* event)
{
    // The record lives on the stack, so a receiver has to copy what it wants to keep.
    Closed record{code, event};
    notify(kItemPress, &record, false);
}

bool PopupList::handleEvent(uint32_t code, void* data)
{
    // Handled before the null check, because a commit may arrive without data. The other events
    // read their data.
    if (code == kCommit) {
        invalidateTree();
        root()->closeTree();
        sendClosed(kCommit, data);
        return true;
    }
    if (!data)
        return false;
    switch (code) {
    case kMouseButton: {
        const auto& e = *static_cast<const MouseButtonEvent*>(data);
        if (e.action == kActionPressed) {
            if (e.button == kButtonLeft)
                return leftPress(e);
            if (e.button == kButtonRight)
                return rightPress(e);
            return false;
        }
        if (e.action == kActionReleased)
            return releaseAt(e);
        return false;
    }
    case kMouseMove: return mouseMove(*static_cast<const MouseMoveEvent*>(data));
    case kMouseWheel: return wheel(*static_cast<const MouseWheelEvent*>(data));
    default: return false;
    }
}

bool PopupList::leftPress(const MouseButtonEvent& e)
{
    // An open tree anywhere in the process blocks this trigger. Unlike rightPress, the press that
    // opens the list goes on through the tests below.
    if (!gOpenRoot && (mTrigger == kLeftOrRight || mTrigger == kLeft))
        popup(e.x, e.y, nullptr, false, true);
    if (!root()->mOpen)
        return false;
    PopupList* list = openListAt(e.x, e.y);
    if (list && list->mHasScrollBar) {
        const Rect thumb = list->thumbRect();
        const int32_t middle = (thumb.y1 + thumb.y2) / 2;
        // A short thumb gets a taller grab zone around its middle, at least about kThumbHitLength
        // high.
        const int32_t half = std::max(heightOf(thumb), kThumbHitLength) / 2;
        if (e.x >= thumb.x1 && e.x < thumb.x2 && e.y >= middle - half && e.y < middle + half) {
            list->mThumbDrag = true;
            list->mThumbStartY = e.y;
            list->mThumbStartOffset = list->mScrollY;
            return true;
        }
    }
    // A press inside a list is used up even when it chooses nothing, as on a separator or a
    // submenu item, and the tree then stays open.
    if (list) {
        choose(e.x, e.y, const_cast<MouseButtonEvent*>(&e));
        return true;
    }
    invalidateTree();
    root()->closeTree();
    sendClosed(kMouseButton, const_cast<MouseButtonEvent*>(&e));
    return true;
}

bool PopupList::rightPress(const MouseButtonEvent& e)
{
    if (!gOpenRoot && (mTrigger == kLeftOrRight || mTrigger == kRight)) {
        popup(e.x, e.y, nullptr, false, true);
        return true;
    }
    return false;
}

bool PopupList::releaseAt(const MouseButtonEvent& e)
{
    // Ends a thumb drag wherever it is in the tree, closed lists included, since the release may
    // come far from the thumb.
    std::vector<PopupList*> stack{root()};
    while (!stack.empty()) {
        PopupList* list = stack.back();
        stack.pop_back();
        list->mThumbDrag = false;
        for (const auto& item : list->mItems)
            if (item->submenu)
                stack.push_back(item->submenu.get());
    }
    // Lets the user press, drag and release on an item. If the press has already chosen one, the
    // tree is closed by now and nothing is chosen twice.
    if (root()->mOpen && rect().containsPoint(e.x, e.y))
        choose(e.x, e.y, const_cast<MouseButtonEvent*>(&e));
    return true;
}

bool PopupList::choose(int32_t x, int32_t y, void* event)
{
    PopupList* list = openListAt(x, y);
    if (!list)
        return false;
    const int32_t index = list->itemAt(x, y);
    if (index < 0)
        return false;
    PopupItem& item = *list->mItems[size_t(index)];
    if (item.separator || item.submenu)
        return false;
    PopupList* top = root();
    // Cleared from the root down, so that the tree holds a single selection afterwards.
    top->clearTreeSelection();
    top->mChosen = true;
    list->mSelection = index;
    list->mLastChosen = index;
    // Toggles the mark; an item that is not checkable matches neither test and stays as it is.
    if (item.check == PopupItem::kChecked)
        item.check = PopupItem::kUnchecked;
    else if (item.check == PopupItem::kUnchecked)
        item.check = PopupItem::kChecked;
    invalidateTree();
    // Closed before the notifications, so a receiver finds no open tree and may open another list.
    // This list must outlive the first notification, because sendClosed still uses it.
    top->closeTree();
    Choice choice{0, event, index, list};
    notify(kCommit, &choice, false);
    sendClosed(kMouseButton, event);
    return true;
}

bool PopupList::mouseMove(const MouseMoveEvent& e)
{
    PopupList* top = root();
    if (!top->mOpen)
        return false;
    std::vector<PopupList*> stack{top};
    while (!stack.empty()) {
        PopupList* list = stack.back();
        stack.pop_back();
        if (list->mThumbDrag) {
            const int32_t area = std::max(heightOf(list->mItemArea), 1);
            const double fraction = double(area) / std::max(list->contentHeight(), 1);
            // Counts from the offset at the press, so rounding does not add up over many moves.
            // With 100 of 400 visible the fraction is 0.25, and 10 pixels down scroll the content
            // by -40.
            list->mScrollY = list->mThumbStartOffset + int32_t((list->mThumbStartY - e.y) / fraction);
            list->clampScroll();
            invalidateTree();
            return true;
        }
        for (const auto& item : list->mItems)
            if (item->submenu && item->submenu->mOpen)
                stack.push_back(item->submenu.get());
    }
    PopupList* list = openListAt(e.x, e.y);
    if (!list)
        return false;
    gUnderMouse = list;
    const int32_t index = list->itemAt(e.x, e.y);
    if (index < 0 || index == list->mHover)
        return false;
    // The submenu of the item just left closes, with anything open below it, before the next one
    // opens.
    if (list->mHover >= 0 && list->mHover < list->itemCount())
        if (PopupList* old = list->submenu(list->mHover); old && old->mOpen)
            old->closeTree();
    list->mHover = index;
    // Opened without an owner form or focus: its size limit comes from its parent's layoutForm and
    // the root keeps the keyboard.
    if (PopupList* sub = list->submenu(index); sub && !sub->mOpen)
        sub->popup(list->mPopupRect.x2 + 1, list->mPopupRect.y1 + mBorder + list->itemHeight() * index, nullptr,
                   false, false);
    invalidateTree();
    return true;
}

bool PopupList::wheel(const MouseWheelEvent& e)
{
    PopupList* list = gUnderMouse ? gUnderMouse : this;
    const bool ctrl = (uint32_t(e.modifiers) & kModCtrl) != 0;
    // A delta of 120 scrolls one item, or one full item area with Ctrl. Multiplying before the
    // division keeps small steps: a delta of 30 with items 20 high still moves 5.
    const int32_t d = e.delta * (ctrl ? heightOf(list->mItemArea) : list->itemHeight());
    list->mScrollY += d / 120;
    list->clampScroll();
    invalidateTree();
    return true;
}

// Searches depth first, this list before its submenus. choose leaves one selection in the tree, so
// the first one found is the current one.
PopupList* PopupList::selectedList()
{
    if (mSelection != -1)
        return this;
    for (const auto& item : mItems)
        if (item->submenu)
            if (PopupList* found = item->submenu->selectedList())
                return found;
    return nullptr;
}

bool PopupList::selectionPath(std::string& out) const
{
    if (mSelection >= 0 && mSelection < itemCount()) {
        out += '\\';
        out += mItems[size_t(mSelection)]->text;
        return true;
    }
    for (const auto& item : mItems)
        if (item->submenu) {
            // The path is built aside and added to out only when the submenu holds the selection,
            // so a failed branch leaves no trace. Item Open in the submenu of File gives
            // \File\Open.
            std::string inner = "\\" + item->text;
            if (item->submenu->selectionPath(inner)) {
                out += inner;
                return true;
            }
        }
    return false;
}

void PopupList::draw(Picture& picture)
{
    if (mOpen)
        drawOpen(picture);
}

void PopupList::drawOpen(Picture& picture)
{
    const Rect& r = mPopupRect;
    const PopupListStyle& style = root()->mStyle;
    const Rect body{r.x1, r.y1, r.x2 - mShadow, r.y2 - mShadow};
    const int32_t bw = widthOf(body);
    // The top and bottom lines stop one pixel short at each end, which leaves the corners
    // unpainted. The fills below go around the item area without overlapping, so a translucent
    // background blends once.
    picture.drawHLine(body.x1 + 1, body.y1, bw - 2, style.backgroundColour);
    picture.drawHLine(body.x1 + 1, body.y2 - 1, bw - 2, style.backgroundColour);
    picture.fillArea(body.x1, body.y1 + 1, bw, mItemArea.y1 - body.y1 - 1, style.backgroundColour);
    picture.fillArea(body.x1, mItemArea.y2, bw, body.y2 - 1 - mItemArea.y2, style.backgroundColour);
    picture.fillArea(body.x1, mItemArea.y1, mItemArea.x1 - body.x1, heightOf(mItemArea), style.backgroundColour);
    picture.fillArea(mItemArea.x2, mItemArea.y1, body.x2 - mItemArea.x2, heightOf(mItemArea),
                     style.backgroundColour);
    if (mShadow > 0) {
        // The lower right corner belongs to this strip alone and the bottom one stops before it,
        // so a translucent shadow is equally dark throughout.
        picture.fillArea(body.x2, r.y1 + mShadow, mShadow, heightOf(r) - mShadow, style.shadowColour);
        picture.fillArea(r.x1 + mShadow, body.y2, bw - mShadow, mShadow, style.shadowColour);
    }
    if (mHasScrollBar) {
        // The same rectangle as in thumbRect; the two must stay equal for the drawn thumb to match
        // the one the mouse grabs.
        const Rect track{mItemArea.x2 + mBorder, mItemArea.y1, mItemArea.x2 + mBorder + mScrollBarWidth,
                         mItemArea.y2};
        picture.drawHLine(track.x1 + 1, track.y1, widthOf(track) - 2, style.lineColour);
        picture.drawHLine(track.x1 + 1, track.y2 - 1, widthOf(track) - 2, style.lineColour);
        picture.drawVLine(track.x1, track.y1 + 1, heightOf(track) - 2, style.lineColour);
        picture.drawVLine(track.x2 - 1, track.y1 + 1, heightOf(track) - 2, style.lineColour);
        picture.fillArea(thumbRect(), style.lineColour);
    }

    const Font* f = root()->font();
    const int32_t ih = itemHeight();
    bool checkable = false;
    for (const auto& item : mItems)
        checkable = checkable || item->check != PopupItem::kNotCheckable;
    const int32_t checkColumn = checkable ? mIndent + 5 : 0;
    {
        // Ends with this block, so the submenus drawn afterwards are not cut to this list's item
        // area.
        PictureClipScope scope(picture);
        Rect clip = mItemArea;
        if (picture.clipActive())
            clip = clip.intersected(picture.clip());
        picture.setClip(clip);
        for (int32_t i = 0; i < itemCount(); ++i) {
            const int32_t y = mItemArea.y1 + mScrollY + i * ih;
            // Later rows lie lower still, so the loop can stop. Rows scrolled off above are
            // skipped, and partly visible ones are cut by the clip.
            if (y >= mItemArea.y2)
                break;
            if (y + ih <= mItemArea.y1)
                continue;
            const PopupItem& item = *mItems[size_t(i)];
            const int32_t aw = widthOf(mItemArea);
            picture.fillArea(mItemArea.x1, y, aw, ih, i == mHover ? style.hoverColour : style.backgroundColour);
            if (item.separator) {
                picture.drawHLine(mItemArea.x1, y + ih / 2, aw, style.lineColour);
                continue;
            }
            if (f) {
                const int32_t tx = mItemArea.x1 + checkColumn;
                const int32_t th = f->height();
                const int32_t ty = y + (ih - th) / 2;
                if (i == mHover && style.highlightText)
                    f->drawHighlighted(picture, tx, ty, 0, 0, mItemArea.x2 - tx, th, item.text);
                else
                    f->drawText(picture, tx, ty, 0, 0, mItemArea.x2 - tx, th, item.text);
            }
            if (item.submenu) {
                const int32_t tx = mItemArea.x2 - mIndent - 4;
                const int32_t mid = y + ih / 2;
                // Columns of 7, 5, 3 and 1 pixels around the middle form a triangle pointing
                // right.
                for (int32_t c = 0; c < 4; ++c)
                    picture.drawVLine(tx + c, mid - 3 + c, 7 - 2 * c, style.lineColour);
            }
            if (item.check == PopupItem::kChecked) {
                const int32_t cx = mItemArea.x1 + 1;
                const int32_t mid = y + ih / 2;
                // Column heights of the check mark, a small diamond centred on the row.
                static constexpr int32_t kColumns[5] = {1, 3, 5, 3, 1};
                for (int32_t c = 0; c < 5; ++c)
                    picture.drawVLine(cx + c, mid - kColumns[c] / 2, kColumns[c], style.lineColour);
            }
        }
    }
    // Drawn last, so that open submenus lie on top of the list they belong to.
    for (const auto& item : mItems)
        if (item->submenu && item->submenu->mOpen)
            item->submenu->drawOpen(picture);
}

bool PopupList::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    in.readUInt32(); // the version: one layout so far
    const uint32_t count = in.readUInt32();
    // Checked before clear, so a bad header or an excessive count leaves the present items alone.
    // A failure further on keeps the items read so far.
    if (!streamIsGood(in) || count > kMaxStoredItems)
        return false;
    clear();
    for (uint32_t i = 0; i < count; ++i) {
        const bool separator = in.readUInt8() != 0;
        if (separator) {
            addSeparator();
        } else {
            const std::string text = in.readString();
            const int32_t value = in.readInt32();
            addItem(text, nullptr, value);
        }
        if (!streamIsGood(in))
            return false;
    }
    return true;
}

bool PopupList::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    out.writeUInt32(static_cast<uint32_t>(mItems.size()));
    for (const auto& item : mItems) {
        // A separator is stored as its flag alone; other items add text and value. read depends on
        // this order and sets the alternative text to the text.
        out.writeBool(item->separator);
        if (!item->separator) {
            out.writeString(item->text);
            // The cast keeps the bits, so a negative value comes back unchanged through readInt32.
            out.writeUInt32(static_cast<uint32_t>(item->value));
        }
    }
    return streamIsGood(out);
}

} // namespace vgl
