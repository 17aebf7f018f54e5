/*
 * Keeps a packed array of form and rectangle pairs and translates between container and pane
 * coordinates. Adding, showing or resizing a pane changes the form first, then makes the stored
 * rectangle match the size the form reports, then calls the virtual relayout. Events go by kind:
 * mouse and drag events to one pane in its own coordinates, keys to active panes until one handles
 * them, other events to the active panes in turn. Questions this class cannot answer itself, such
 * as the shared resource context, climb the parent chain.
 */
#include "vgl/FormContainer.h"

#include "vgl/Form.h"
#include "vgl/ResourceCache.h"

#include <algorithm>

namespace vgl {

namespace {

// Mouse records all begin with x, y and the modifiers.
struct MousePoint {
    int32_t x, y;
    int32_t modifiers;
};

} // namespace

FormContainer::~FormContainer()
{
    removeAllPanes();
}

FormContainer::Pane* FormContainer::findPane(const Form* form)
{
    // Slots below mPaneCount hold a non-null form, since addPane refuses null, so a search for
    // null finds nothing. If a form was added twice, its first slot is returned.
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form == form)
            return &mPanes[i];
    return nullptr;
}

const FormContainer::Pane* FormContainer::pane(const Form* form) const
{
    return const_cast<FormContainer*>(this)->findPane(form);
}

uint32_t FormContainer::addPane(Form* form, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool show)
{
    if (!form || mPaneCount >= kMaxPanes)
        return mPaneCount;
    shareResourceContext(form);
    // The slot must exist before setHost and resize, because a form may call back into its host
    // and updatePaneRect looks the form up here. Subtracting in 64 bits keeps extreme coordinates
    // from overflowing.
    mPanes[mPaneCount++] = {form, {x1, y1, x2, y2}};
    form->setHost(this);
    form->resize({Rect::saturate(int64_t{x2} - x1), Rect::saturate(int64_t{y2} - y1)});
    form->setActive(show);
    updatePaneRect(form);
    relayout(form);
    return mPaneCount;
}

// Stacks the form below the lowest active pane; hidden panes take no room. With active panes
// ending at y 40 and 100, a 300 by 200 form gets the rectangle 0, 100, 300, 300.
uint32_t FormContainer::appendPane(Form* form, bool show)
{
    if (!form)
        return mPaneCount;
    int32_t y = 0;
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form->isActive())
            y = std::max(y, mPanes[i].rect.y2);
    const Point size = form->getSize();
    return addPane(form, 0, y, size.x, Rect::saturate(int64_t{y} + size.y), show);
}

uint32_t FormContainer::loadPaneAt(Form* form, int32_t frmId, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                   bool show)
{
    if (!form)
        return mPaneCount;
    // The context must be in place before loading, since a form without one has nothing to load
    // from.
    shareResourceContext(form);
    form->loadFromResource(frmId);
    return addPane(form, x1, y1, x2, y2, show);
}

uint32_t FormContainer::loadPane(Form* form, int32_t frmId, bool show)
{
    if (!form)
        return mPaneCount;
    shareResourceContext(form);
    form->loadFromResource(frmId);
    return appendPane(form, show);
}

void FormContainer::forgetPane(Form* form)
{
    if (mHoverPane == form)
        mHoverPane = nullptr;
    if (mFocusPane == form)
        mFocusPane = nullptr;
    if (mCursorForm == form)
        clearCursor();
}

uint32_t FormContainer::removePane(Form* form)
{
    if (!findPane(form))
        return mPaneCount;
    // Hiding comes first, while the form still has a slot, so that showPane can update its
    // rectangle and run the layout.
    if (form->isActive())
        showPane(form, false);
    form->unbindControls();
    forgetPane(form);
    auto* end = mPanes.begin() + mPaneCount;
    // Closes the gap while keeping the order, and drops every slot of this form. Removing A from
    // A, B, A, C leaves B, C and a count of 2; the freed tail is blanked.
    auto* kept = std::remove_if(mPanes.begin(), end, [&](const Pane& p) { return p.form == form; });
    std::fill(kept, end, Pane{});
    mPaneCount = static_cast<uint32_t>(kept - mPanes.begin());
    // The form may have been given another host meanwhile, and that link must survive.
    if (form->host() == this)
        form->setHost(nullptr);
    return mPaneCount;
}

// Touches only the container's own fields and calls no form, so the destructor can use it even if
// the forms are already gone.
void FormContainer::removeAllPanes()
{
    mPaneCount = 0;
    mPanes.fill(Pane{});
    mHoverPane = nullptr;
    mFocusPane = nullptr;
    mCursorForm = nullptr;
}

void FormContainer::showPane(Form* form, bool show)
{
    // mBusy lets a derived class tell a relayout made by updatePaneRect in mid-change from the
    // final one below.
    ++mBusy;
    form->setActive(show);
    updatePaneRect(form);
    --mBusy;
    relayout(form);
}

void FormContainer::switchPanes(Form* hide, Form* show)
{
    ++mBusy;
    // Going through the slots means that null, or a form that is not a pane here, is never
    // activated or hidden. If both arguments are the same form, it ends up active.
    for (uint32_t i = 0; i < mPaneCount; ++i) {
        if (mPanes[i].form == hide)
            hide->setActive(false);
        if (mPanes[i].form == show)
            show->setActive(true);
    }
    if (hide)
        updatePaneRect(hide);
    if (show)
        updatePaneRect(show);
    --mBusy;
    relayout(nullptr);
}

bool FormContainer::setPaneSize(Form* form, int32_t width, int32_t height)
{
    bool found = false;
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form == form) {
            Rect& r = mPanes[i].rect;
            r.x2 = Rect::saturate(int64_t{r.x1} + width);
            r.y2 = Rect::saturate(int64_t{r.y1} + height);
            found = true;
        }
    if (!found)
        return false;
    ++mBusy;
    form->resize({width, height});
    // The form may settle on a size other than the one asked for; this takes over what it reports.
    updatePaneRect(form);
    --mBusy;
    relayout(form);
    return true;
}

bool FormContainer::setFocusPane(Form* form)
{
    if (form == mFocusPane)
        return false;
    clearFocusPane();
    mFocusPane = form;
    return true;
}

bool FormContainer::clearFocusPane()
{
    Form* old = mFocusPane;
    if (!old)
        return false;
    // Cleared before the form is told, so a nested call made from clearFocus finds no focus pane
    // and returns at once.
    mFocusPane = nullptr;
    old->clearFocus();
    return true;
}

void FormContainer::setCursor(Form* form, int32_t)
{
    mCursorForm = form;
}

void FormContainer::endKeyboardGrab()
{
    if (mParent)
        mParent->endKeyboardGrab();
}

void FormContainer::updatePaneRect(Form* form)
{
    Pane* p = findPane(form);
    if (!p)
        return;
    const Point size = form->getSize();
    // The form's own size wins and the top left corner stays put. A pane at x 10 whose form
    // reports width 300 ends at x 310.
    if (p->rect.width() != size.x || p->rect.height() != size.y) {
        p->rect.x2 = Rect::saturate(int64_t{p->rect.x1} + size.x);
        p->rect.y2 = Rect::saturate(int64_t{p->rect.y1} + size.y);
        relayout(form);
    }
    form->notifyLayoutChanged();
}

// By default no pane moves; all of them, hidden ones included, are marked for a full redraw.
void FormContainer::arrangePanes(Form*)
{
    for (uint32_t i = 0; i < mPaneCount; ++i)
        mPanes[i].form->invalidateAll();
}

void FormContainer::timerTick(void* data)
{
    // A tick that arrives while a form is still handling the previous one is dropped, not queued.
    if (mTimerDepth > 0)
        return;
    ++mTimerDepth;
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form->isActive())
            mPanes[i].form->dispatchEvent(kTimerTickEvent, data);
    --mTimerDepth;
}

Rect FormContainer::paneRectToContainer(const Form* form, const Rect& r) const
{
    const Pane* p = pane(form);
    return p ? r.translated(p->rect.x1, p->rect.y1) : r;
}

// For a pane at 10, 20 the point 5, 5 becomes 15, 25. A form that is not a pane here gets its
// point back unchanged.
Point FormContainer::panePointToContainer(const Form* form, Point pt) const
{
    if (const Pane* p = pane(form))
        return {pt.x + p->rect.x1, pt.y + p->rect.y1};
    return pt;
}

Point FormContainer::containerPointToPane(const Form* form, Point pt) const
{
    if (const Pane* p = pane(form))
        return {pt.x - p->rect.x1, pt.y - p->rect.y1};
    return pt;
}

ResourceContext* FormContainer::sharedResourceContext() const
{
    return mParent ? mParent->sharedResourceContext() : nullptr;
}

Control* FormContainer::controlAt(int32_t x, int32_t y) const
{
    Form* form = paneAt(x, y);
    if (!form)
        return nullptr;
    const Point inside = containerPointToPane(form, {x, y});
    return form->controlAt(inside.x, inside.y);
}

Control* FormContainer::findByUserValue(int32_t value) const
{
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form->isActive())
            if (Control* c = mPanes[i].form->findByUserValue(value))
                return c;
    return nullptr;
}

bool FormContainer::handleEvent(uint32_t code, void* data)
{
    if (isMouseEvent(code))
        return routeMouseEvent(code, data);
    if (isKeyEvent(code))
        return broadcast(code, data, true);
    if (code == kTimerTickEvent) {
        timerTick(data);
        return true;
    }
    if (code == kCommit) {
        // Forms see the commit while the focus pane is still set; only then is it cleared. The
        // answer is true whatever the forms returned.
        broadcast(code, data, false);
        clearFocusPane();
        return true;
    }
    if (code == kDragOver) {
        auto* drag = static_cast<DragInfo*>(data);
        Form* form = drag ? paneAt(drag->x, drag->y) : nullptr;
        if (!form)
            return false;
        const Point saved{drag->x, drag->y};
        const Point inside = containerPointToPane(form, saved);
        // The caller's record is rewritten in place for the form and restored afterwards, because
        // the caller may go on using it.
        drag->x = inside.x;
        drag->y = inside.y;
        const bool handled = form->dispatchEvent(code, data);
        drag->x = saved.x;
        drag->y = saved.y;
        return handled;
    }
    if (code == kDrop)
        return false;
    return broadcast(code, data, false);
}

bool FormContainer::routeMouseEvent(uint32_t code, void* data)
{
    auto* at = static_cast<MousePoint*>(data);
    if (!at)
        return false;
    // While a focus pane is set it receives every mouse event, even outside its rectangle, and
    // hover tracking pauses.
    Form* target = mFocusPane;
    if (!target) {
        target = paneAt(at->x, at->y);
        if (code == kMouseMove && target != mHoverPane) {
            if (Form* old = mHoverPane) {
                const Point p = containerPointToPane(old, {at->x, at->y});
                MouseMoveEvent leave{p.x, p.y, at->modifiers};
                if (mCursorForm)
                    clearCursor();
                // Set before the leave event so that its handler already sees the new hover pane,
                // and set again below in case the handler changed it.
                mHoverPane = target;
                old->dispatchEvent(kMouseLeave, &leave);
            }
            mHoverPane = target;
            if (target) {
                const Point p = containerPointToPane(target, {at->x, at->y});
                MouseMoveEvent enter{p.x, p.y, at->modifiers};
                // The newly entered pane gets this event first and then the move itself.
                target->dispatchEvent(kMouseEnter, &enter);
            }
        }
    }
    if (!target)
        return false;
    const Point saved{at->x, at->y};
    const Point inside = containerPointToPane(target, saved);
    at->x = inside.x;
    at->y = inside.y;
    const bool handled = target->dispatchEvent(code, data);
    at->x = saved.x;
    at->y = saved.y;
    return handled;
}

Point FormContainer::contentSize() const
{
    Point size{0, 0};
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form->isActive()) {
            size.x = std::max(size.x, mPanes[i].rect.x2);
            size.y = std::max(size.y, mPanes[i].rect.y2);
        }
    return size;
}

Form* FormContainer::paneAt(int32_t x, int32_t y) const
{
    // Where active panes overlap, the one in the earlier slot wins.
    for (uint32_t i = 0; i < mPaneCount; ++i)
        if (mPanes[i].form->isActive() && mPanes[i].rect.containsPoint(x, y))
            return mPanes[i].form;
    return nullptr;
}

// Changes only the stored position, keeping the size; no layout or redraw is started here.
void FormContainer::movePane(Form* form, Point topLeft)
{
    if (Pane* p = findPane(form))
        p->rect = Rect::fromSize(topLeft.x, topLeft.y, p->rect.width(), p->rect.height());
}

void FormContainer::shareResourceContext(Form* form)
{
    if (form->resourceContext())
        return;
    if (ResourceContext* context = sharedResourceContext())
        form->setResourceContext(context);
}

bool FormContainer::broadcast(uint32_t code, void* data, bool stopAtFirst)
{
    bool handled = false;
    for (uint32_t i = 0; i < mPaneCount; ++i) {
        if (!mPanes[i].form->isActive())
            continue;
        // The dispatch stands left of the || so that it still runs once an earlier pane has
        // handled the event.
        handled = mPanes[i].form->dispatchEvent(code, data) || handled;
        if (stopAtFirst && handled)
            return true;
    }
    return handled;
}

} // namespace vgl
