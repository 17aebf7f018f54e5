/*
 * Wraps a second form in a control and translates between the two coordinate systems. Events,
 * painting and hit tests go down to the inner form with this control's top left corner subtracted;
 * focus, cursor and repaint requests come back up through owner(), with the corner added to
 * positions. read and setFormId only record which form is wanted. The form itself is built by
 * attach, once the owner has a resource context, then kept across detach and reused until the id
 * changes or the control dies.
 */
#include "vgl/SubForm.h"

#include "vgl/Picture.h"
#include "vgl/Region.h"

#include "gp/BinaryStream.h"

namespace vgl {

namespace {

// Mouse records all begin with x and y.
struct PointRecord {
    int32_t x, y;
};

} // namespace

SubForm::SubForm()
{
    setTransparent(false);
}

SubForm::~SubForm()
{
    // The container lets go of its pane before the form is deleted; setFormId keeps the same
    // order.
    removeAllPanes();
    delete mInner;
}

bool SubForm::handleEvent(uint32_t code, void* data)
{
    if (!mInner)
        return Control::handleEvent(code, data);
    // Shifts the caller's record in place, because the inner form gets the same data pointer, and
    // restores it afterwards, since the caller still reads it in outer coordinates. With the
    // control at (100, 50), a click at (130, 60) reaches the inner form as (30, 10) and reads
    // (130, 60) again on return.
    auto shifted = [&](int32_t& x, int32_t& y) {
        const int32_t sx = x, sy = y;
        x -= rect().x1;
        y -= rect().y1;
        const bool handled = mInner->dispatchEvent(code, data);
        x = sx;
        y = sy;
        return handled;
    };
    if (isMouseEvent(code)) {
        auto* at = static_cast<PointRecord*>(data);
        return at ? shifted(at->x, at->y) : mInner->dispatchEvent(code, data);
    }
    if (code == kDragOver) {
        auto* drag = static_cast<DragInfo*>(data);
        return drag && shifted(drag->x, drag->y);
    }
    // Drops are refused here and do not reach the inner form, although drag-over does.
    if (code == kDrop)
        return false;
    // The inner form hears the commit while this control still has the focus; its answer is
    // ignored.
    if (code == kCommit) {
        mInner->dispatchEvent(code, data);
        releaseFocus();
        return true;
    }
    return mInner->dispatchEvent(code, data);
}

void SubForm::setRect(const Rect& r)
{
    // rect() is still the old rectangle here, so the comparison has to come before
    // Control::setRect.
    if (!(r == rect()) && mInner) {
        mInner->invalidateAll();
        mInner->setSize({static_cast<int32_t>(r.width()), static_cast<int32_t>(r.height())});
        mInner->layoutChanged();
    }
    Control::setRect(r);
}

bool SubForm::isTransparent() const
{
    return mInner ? mInner->isTransparent() : true;
}

bool SubForm::opaqueRegion(Region& region) const
{
    // A transparent inner form may still have opaque parts; they are reported, moved into outer
    // coordinates.
    if (isTransparent()) {
        if (!mInner || !mInner->opaqueRegion(region))
            return false;
        region.translate(rect().x1, rect().y1);
        return true;
    }
    region.clear();
    if (!rect().isEmpty())
        region.setRect(rect());
    return true;
}

// With flags set, the answer is the whole rectangle united with the inner form's dirty area, and
// true even when nothing is dirty. With flags 0 only the dirty area counts, and a false answer
// leaves region untouched.
bool SubForm::getUpdateRect(Region& region, uint32_t flags) const
{
    Region inner;
    const bool innerDirty = mInner && mInner->takeUpdateRegion(inner);
    if (innerDirty)
        inner.translate(rect().x1, rect().y1);
    if (flags != 0) {
        region.clear();
        if (!rect().isEmpty())
            region.setRect(rect());
        if (innerDirty)
            Region::unite(region, region, inner);
        return true;
    }
    if (!innerDirty)
        return false;
    Region::moveFrom(region, inner);
    return true;
}

void SubForm::attach(Form* owner)
{
    Control::attach(owner);
    setParent(owner ? owner->host() : nullptr);
    // Without a resource context no inner form is made and no timer starts; a later attach can
    // still do both.
    if (!owner || !owner->resourceContext())
        return;
    if (!mInner) {
        mInner = createForm();
        if (!mInner)
            mInner = new Form;
        mInner->setResourceContext(owner->resourceContext());
        if (mFrmId != 0) {
            loadPane(mInner, mFrmId, true);
            const Point size = mInner->getSize();
            // A resizable form takes the control's size; otherwise the control takes the form's. A
            // fixed 200 by 100 form in a control at (10, 20) gives a rectangle of that size with
            // its corner still at (10, 20). Control::setRect is called directly, so that the inner
            // form is not resized in turn.
            if (mInner->isResizable())
                mInner->setSize({static_cast<int32_t>(rect().width()), static_cast<int32_t>(rect().height())});
            else
                Control::setRect(Rect::fromSize(rect().x1, rect().y1, size.x, size.y));
        } else {
            mInner->setSize({static_cast<int32_t>(rect().width()), static_cast<int32_t>(rect().height())});
            appendPane(mInner, true);
        }
    }
    mInner->bindControls();
    owner->layoutChanged();
    startFormTimer(0, 0);
}

void SubForm::detach()
{
    stopFormTimer(0);
    if (mInner)
        mInner->unbindControls();
    Control::detach();
}

void SubForm::formLayoutChanged()
{
    setParent(owner() ? owner()->host() : nullptr);
}

bool SubForm::paint(Picture& picture, const Region& region)
{
    if (!mInner)
        return true;
    PictureClipScope scope(picture);
    const Point origin = picture.origin();
    // Origin and region move in opposite directions: the origin goes to the control's corner,
    // while the region is brought into the inner form's coordinates.
    picture.setOrigin({origin.x + rect().x1, origin.y + rect().y1});
    Region moved;
    Region::assign(moved, region);
    moved.translate(-rect().x1, -rect().y1);
    mInner->draw(picture, moved);
    return true;
}

bool SubForm::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    if (in.readUInt32() != kRecordVersion)
        return false;
    mFormKind = in.readString();
    mFrmId = in.readInt32();
    return streamIsGood(in);
}

bool SubForm::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kRecordVersion);
    out.writeString(mFormKind);
    out.writeUInt32(static_cast<uint32_t>(mFrmId));
    return streamIsGood(out);
}

// Null comes back only for an empty kind, and attach then makes a plain form.
Form* SubForm::createForm()
{
    if (mFormKind.empty())
        return nullptr;
    Form* form = createFormByKind(mFormKind);
    return form ? form : new Form;
}

void SubForm::setFormId(int32_t frmId)
{
    if (frmId == mFrmId)
        return;
    mFrmId = frmId;
    if (!mInner)
        return;
    removePane(mInner);
    delete mInner;
    mInner = nullptr;
    // Without an owner the new inner form is made at the next attach.
    if (Form* o = owner()) {
        // attach starts this timer again, so it is stopped first.
        stopFormTimer(0);
        attach(o);
    }
}

void SubForm::controlEnabledChanged(Control* control)
{
    if (owner())
        owner()->controlEnabledChanged(control);
}

void SubForm::controlVisibleChanged(Control* control)
{
    if (owner())
        owner()->controlVisibleChanged(control);
}

void SubForm::requestKeyFocus(Control* control, Form*, bool on)
{
    if (owner())
        owner()->requestKeyFocus(control, on);
}

bool SubForm::requestKeyGrab(Control* control, bool on)
{
    return owner() ? owner()->requestKeyGrab(control, on) : false;
}

void SubForm::formChanged(Form*)
{
    if (owner())
        owner()->layoutChanged();
}

bool SubForm::setFocusPane(Form* form)
{
    // The outer focus is taken only after the container has accepted the pane; clearFocusPane
    // follows the same rule.
    if (!FormContainer::setFocusPane(form))
        return false;
    takeFocus();
    return true;
}

bool SubForm::clearFocusPane()
{
    if (!FormContainer::clearFocusPane())
        return false;
    releaseFocus();
    return true;
}

void SubForm::setCursor(Form* form, int32_t cursorId)
{
    FormContainer::setCursor(form, cursorId);
    Control::setCursor(cursorId);
}

void SubForm::clearCursor()
{
    Control::clearCursor();
    FormContainer::clearCursor();
}

Rect SubForm::paneRectToContainer(const Form*, const Rect& r) const
{
    return r.translated(rect().x1, rect().y1);
}

Point SubForm::panePointToContainer(const Form*, Point p) const
{
    return {p.x + rect().x1, p.y + rect().y1};
}

Point SubForm::containerPointToPane(const Form*, Point p) const
{
    return {p.x - rect().x1, p.y - rect().y1};
}

Rect SubForm::rectToScreen(const Form* form, const Rect& r) const
{
    // Goes up one level at a time: first into the outer form, then on through the owner, so nested
    // forms each add their own corner. Without an owner the result stays in outer form
    // coordinates.
    const Rect moved = paneRectToContainer(form, r);
    return owner() ? owner()->rectToScreen(moved) : moved;
}

Rect SubForm::rectToWindow(const Form* form, const Rect& r) const
{
    const Rect moved = paneRectToContainer(form, r);
    return owner() ? owner()->rectToWindow(moved) : moved;
}

Point SubForm::pointToScreen(const Form* form, Point p) const
{
    const Point moved = panePointToContainer(form, p);
    return owner() ? owner()->pointToScreen(moved) : moved;
}

Point SubForm::pointToWindow(const Form* form, Point p) const
{
    const Point moved = panePointToContainer(form, p);
    return owner() ? owner()->pointToWindow(moved) : moved;
}

// Finds controls of the inner form only; a spot where it has none gives null, not this control.
Control* SubForm::controlAt(int32_t x, int32_t y) const
{
    return mInner ? mInner->controlAt(x - rect().x1, y - rect().y1) : nullptr;
}

Control* SubForm::findByUserValue(int32_t value) const
{
    return mInner ? mInner->findByUserValue(value) : nullptr;
}

} // namespace vgl
