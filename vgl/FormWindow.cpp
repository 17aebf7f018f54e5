/*
 * Runs a window of stacked panes with a popup overlay above them, turning events into pane updates
 * and pixels. While the overlay is active it is offered mouse and key events first; keys then go
 * to the control holding the grab, and what is left goes to the panes. An accepted timer tick
 * updates the overlay and panes, then paints their dirty areas into the back buffer and
 * invalidates the same areas of the window. Layout and painting share mBusy, which makes paint
 * refuse while panes move or another pass runs.
 */
#include "vgl/FormWindow.h"

#include "vgl/Frame.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"

namespace vgl {

namespace {

void setFrameKeyboardGrab(bool on)
{
    if (FrameLink* frame = mainFrameLink())
        frame->setKeyboardGrab(on);
}

} // namespace

FormWindow::FormWindow() : mBackBuffer(std::make_unique<Picture>())
{
    // The overlay spans the whole content when shown, so it has no background of its own that
    // would cover the panes.
    mOverlay.setActive(false);
    mOverlay.setBackgroundMode(BackgroundElement::kNone);
}

FormWindow::~FormWindow()
{
    // Borrowed controls must leave the overlay before its destructor runs. The panes go here too,
    // while virtual calls made during their removal still reach this class's overrides.
    hideOverlay();
    removeAllPanes();
}

bool FormWindow::handleEvent(uint32_t code, void* data)
{
    if (mOverlay.isActive()) {
        if ((isMouseEvent(code) || isKeyEvent(code)) && mOverlay.dispatchEvent(code, data))
            return true;
        // Losing the capture commits what the overlay was doing. The event then goes on to
        // windowHandleEvent, which sends the panes a kCommit as well. The zeroed record gives
        // receivers valid memory to read, with a source code of 0.
        if (code == kCaptureLost) {
            uint8_t zeroed[64] = {};
            mOverlay.dispatchEvent(kCommit, zeroed);
        }
    }
    return windowHandleEvent(code, data);
}

bool FormWindow::windowHandleEvent(uint32_t code, void* data)
{
    // A key the grabbing control does not handle falls through to the panes.
    if (isKeyEvent(code) && mKeyGrabControl && mKeyGrabControl->dispatchEvent(code, data))
        return true;
    if (isWindowEvent(code)) {
        if (code == kCaptureLost) {
            uint8_t zeroed[64] = {};
            FormContainer::handleEvent(kCommit, zeroed);
            return true;
        }
        if (code == kFocusLost) {
            // The control hears kRelease while it still holds the grab. If its handler already
            // gave the grab up, endKeyboardGrab finds none and does nothing.
            if (Control* grab = mKeyGrabControl) {
                uint8_t zeroed[64] = {};
                grab->dispatchEvent(kRelease, zeroed);
                endKeyboardGrab();
            }
            return true;
        }
        // A sole pane stands for the whole window and sees its events, but its answer is dropped
        // and the caller is still told false.
        if (paneCount() == 1)
            paneForm(0)->dispatchEvent(code, data);
        return false;
    }
    if (code == kTimerTickEvent) {
        timerTick(data);
        return true;
    }
    const bool handled = FormContainer::handleEvent(code, data);
    // A press or double click that nobody handled ends the grab, much like a click beside the
    // control. Button releases are left out, so letting go of the button after the press that
    // began a grab does not end it.
    if (mKeyGrabControl && !handled && code == kMouseButton && data &&
        static_cast<const MouseButtonEvent*>(data)->action != kActionReleased) {
        uint8_t zeroed[64] = {};
        mKeyGrabControl->dispatchEvent(kRelease, zeroed);
        endKeyboardGrab();
    }
    return handled;
}

void FormWindow::fitBackBuffer()
{
    const Point size = contentSize();
    mBackBuffer->resize(size.x, size.y, true);
}

void FormWindow::relayout(Form* form)
{
    // A call that arrives while a layout is under way, for instance out of setSize, returns at
    // once instead of moving panes again.
    if (mInRelayout)
        return;
    mInRelayout = true;
    ++mBusy;
    arrangePanes(form);
    // A pane that has been switched off cannot keep the keyboard focus.
    if (form && form == mKeyFocusForm && !form->isActive())
        clearKeyFocus();
    fitBackBuffer();
    --mBusy;
    if (WindowHandle* w = window(); w && w->impl()) {
        if (mSizeWindowToContent) {
            mSizeWindowToContent = false;
            const Point content = contentSize();
            if (w->getSize(true) != content) {
                // The resized buffer is filled completely before the window takes its new size.
                // This has to come after mBusy is lowered, because paint draws nothing while it is
                // above zero.
                paint(*mBackBuffer, false);
                w->setSize(content, true);
            }
            mSizeWindowToContent = true;
        } else {
            w->invalidate();
        }
    }
    mInRelayout = false;
}

void FormWindow::controlEnabledChanged(Control* control)
{
    // Focus survives only while its holder is both visible and enabled; clearing it ends a
    // keyboard grab too. Visibility changes go through this same test.
    if (control == mKeyFocusControl && !(control->isVisible() && control->isEnabled()))
        clearKeyFocus();
}

void FormWindow::controlVisibleChanged(Control* control)
{
    controlEnabledChanged(control);
}

void FormWindow::requestKeyFocus(Control* control, Form* form, bool on)
{
    if (!on) {
        clearKeyFocus();
        return;
    }
    if (control != mKeyFocusControl) {
        // The old holder is told it lost the focus before the new one is recorded, so two controls
        // never hold it at once. A repeated request by the holder skips this and just sets its
        // focus again.
        clearKeyFocus();
        if (WindowHandle* w = window())
            w->setFocus();
        mKeyFocusControl = control;
        mKeyFocusForm = form;
    }
    control->setKeyFocus(true);
}

void FormWindow::clearKeyFocus()
{
    Control* control = mKeyFocusControl;
    if (!control)
        return;
    // The fields are emptied before the control is notified, so a nested call from its handler
    // finds no focus and returns.
    mKeyFocusControl = nullptr;
    mKeyFocusForm = nullptr;
    control->setKeyFocus(false);
    endKeyboardGrab();
}

bool FormWindow::requestKeyGrab(Control* control, bool on)
{
    if (on) {
        mKeyGrabControl = control;
        if (WindowHandle* w = window())
            w->setFocus();
        setFrameKeyboardGrab(true);
    } else {
        mKeyGrabControl = nullptr;
        if (WindowHandle* w = window())
            w->acceptsFocus();
        setFrameKeyboardGrab(false);
    }
    return on;
}

void FormWindow::endKeyboardGrab()
{
    Control* grab = mKeyGrabControl;
    if (!grab)
        return;
    // Cleared first for the same reason as in clearKeyFocus: a nested call from grabReleased must
    // find no grab to end.
    mKeyGrabControl = nullptr;
    grab->grabReleased();
}

bool FormWindow::setFocusPane(Form* form)
{
    if (!FormContainer::setFocusPane(form))
        return false;
    // The mouse is captured only once the container has accepted the pane; clearFocusPane releases
    // it under the matching condition.
    if (WindowHandle* w = window())
        w->captureMouse();
    return true;
}

bool FormWindow::clearFocusPane()
{
    if (!FormContainer::clearFocusPane())
        return false;
    if (WindowHandle* w = window())
        w->releaseMouse();
    return true;
}

void FormWindow::setCursor(Form* form, int32_t cursorId)
{
    FormContainer::setCursor(form, cursorId);
    if (WindowHandle* w = window())
        w->setCursor(cursorId);
}

void FormWindow::clearCursor()
{
    FormContainer::clearCursor();
    if (WindowHandle* w = window())
        w->clearCursor();
}

// Restacks from the given pane downward, or all panes when it is null. Inactive panes take no
// height: with active heights 30, 50 and 20 and the second pane given, the first stays, the second
// goes to y 30 and the third to y 80. The start is recognised before the activity test, so hiding
// a pane still pulls up those below it.
void FormWindow::arrangePanes(Form* from)
{
    bool moving = from == nullptr;
    int32_t y = 0;
    for (uint32_t i = 0; i < paneCount(); ++i) {
        Form* form = paneForm(i);
        if (form == from)
            moving = true;
        if (!form->isActive())
            continue;
        if (moving) {
            movePane(form, {0, y});
            form->invalidateAll();
        }
        y = Rect::saturate(int64_t{y} + form->getSize().y);
    }
}

void FormWindow::timerTick(void* data)
{
    // A tick arriving during the paint below is dropped, which keeps passes from nesting.
    if (mTimerDepth >= 1)
        return;
    if (mOverlay.isActive())
        mOverlay.dispatchEvent(kTimerTickEvent, data);
    FormContainer::timerTick(data);
    if (mTimerDepth > 0)
        return;
    ++mTimerDepth;
    paint(*mBackBuffer, true);
    --mTimerDepth;
}

Rect FormWindow::paneRectToContainer(const Form* form, const Rect& r) const
{
    // The overlay is not one of the panes and lies at the window's origin, so its coordinates
    // already are the container's.
    return form == &mOverlay ? r : FormContainer::paneRectToContainer(form, r);
}

Point FormWindow::panePointToContainer(const Form* form, Point p) const
{
    return form == &mOverlay ? p : FormContainer::panePointToContainer(form, p);
}

Point FormWindow::containerPointToPane(const Form* form, Point p) const
{
    return form == &mOverlay ? p : FormContainer::containerPointToPane(form, p);
}

Rect FormWindow::rectToScreen(const Form* form, const Rect& r) const
{
    const Rect inWindow = paneRectToContainer(form, r);
    WindowHandle* w = window();
    return w ? w->clientToScreenRect(inWindow) : inWindow;
}

Point FormWindow::pointToScreen(const Form* form, Point p) const
{
    const Point inWindow = panePointToContainer(form, p);
    WindowHandle* w = window();
    return w ? w->clientToScreen(inWindow) : inWindow;
}

ResourceContext* FormWindow::sharedResourceContext() const
{
    if (mContext)
        return static_cast<ResourceContext*>(mContext);
    // Without a context of the window's own, popups over the panes (the
    // overlay) draw with the skin of the first pane.
    for (uint32_t i = 0; i < paneCount(); ++i)
        if (ResourceContext* context = paneForm(i)->resourceContext())
            return context;
    return nullptr;
}

void FormWindow::showOverlay(Control* control)
{
    hideOverlay();
    // The context is set before the controls are bound. One that was found earlier is kept for
    // later popups.
    if (!mOverlay.resourceContext())
        mOverlay.setResourceContext(sharedResourceContext());
    mOverlay.setSize(contentSize());
    mOverlay.setHost(this);
    if (!mOverlay.isBound())
        mOverlay.bindControls();
    mOverlay.setActive(true);
    mOverlay.addControl(control);
}

bool FormWindow::hideOverlay()
{
    // The overlay borrows what it shows. Each control leaves it as itself,
    // not by the id it had when shown (its owner may renumber it meanwhile),
    // so that none stays behind for the overlay's end to delete.
    while (!mOverlay.controls().empty())
        mOverlay.releaseControl(mOverlay.controls().back());
    if (!mOverlay.isActive())
        return false;
    mOverlay.setActive(false);
    return true;
}

void FormWindow::forgetPane(Form* form)
{
    FormContainer::forgetPane(form);
    // The focus must not keep pointing at a control of a pane that is leaving.
    if (mKeyFocusForm == form)
        clearKeyFocus();
}

bool FormWindow::paint(Picture& picture, bool incremental)
{
    // Refusing before any update region is taken leaves the dirty areas pending for a later pass.
    if (mBusy > 0)
        return false;
    ++mBusy;
    Region overlayArea;
    mOverlay.takeUpdateRegion(overlayArea);
    Region toWindow;
    Region::assign(toWindow, overlayArea);
    WindowHandle* w = window();
    for (uint32_t i = 0; i < paneCount(); ++i) {
        Form* form = paneForm(i);
        if (!form->isActive())
            continue;
        const Rect placed = pane(form)->rect;
        const Rect own{0, 0, static_cast<int32_t>(placed.width()), static_cast<int32_t>(placed.height())};
        PictureClipScope scope(picture);
        const Point origin = picture.origin();
        picture.setOrigin({origin.x + placed.x1, origin.y + placed.y1});
        Region area;
        if (!incremental) {
            if (!own.isEmpty())
                area.setRect(own);
        } else {
            form->takeUpdateRegion(area);
            // Panes beneath a dirty part of the overlay must be redrawn too, so its region is
            // shifted into pane coordinates: for a pane at y 30, overlay rows 40 to 60 become rows
            // 10 to 30. The intersection then trims what lies outside the pane.
            if (!overlayArea.isEmpty()) {
                Region moved;
                Region::assign(moved, overlayArea);
                moved.translate(-placed.x1, -placed.y1);
                Region::unite(area, area, moved);
            }
            area.intersect(own);
        }
        if (area.isEmpty())
            continue;
        form->draw(picture, area);
        area.translate(placed.x1, placed.y1);
        if (w)
            w->invalidateRegion(area);
        Region::unite(toWindow, toWindow, area);
    }
    // The overlay comes last and covers everything the panes just redrew, not only its own dirty
    // area, since their drawing went over it.
    if (mOverlay.isActive() && !toWindow.isEmpty()) {
        mOverlay.draw(picture, toWindow);
        if (w)
            w->invalidateRegion(toWindow);
    }
    --mBusy;
    return true;
}

FormWindow* formWindowOf(const Form& form)
{
    for (FormContainer* c = form.host(); c; c = c->parent())
        if (auto* window = dynamic_cast<FormWindow*>(c))
            return window;
    return nullptr;
}

} // namespace vgl
