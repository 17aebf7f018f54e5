/*
 * Shows one of three source panels in a single place and makes it look like one form to the window
 * around it. SourceSub owns the panels; once its container exists, createPanels loads them into
 * it, and showPanelFor turns a view mode into the panel id that showPanel looks up. The container
 * remembers the current pane and passes events, drawing and lookups down to it, while calls coming
 * up from a pane go on to the outer host in the container's name. The panels have to leave the
 * container before they are deleted.
 */
#include "DorvelUI/Source/SourceSub.h"

#include "DorvelUI/Source/AmpSubBeatForm.h"
#include "DorvelUI/Source/AmpSubSamplerForm.h"
#include "DorvelUI/Source/AmpSubTimeForm.h"
#include "DorvelUI/Source/SourceForm.h"

#include "vgl/Control.h"
#include "vgl/Region.h"

namespace dorvel {

// --- The container ---

void SourcePanelContainer::showPanel(int32_t frmId)
{
    // The panel is found by its form resource id. While the container is inactive only mCurrent
    // changes, and a later setActive(true) brings the chosen panel up; while it is active the old
    // and new panes are switched at once and the whole area is redrawn.
    for (uint32_t i = 0; i < paneCount(); ++i) {
        vgl::Form* pane = paneForm(i);
        if (!pane || pane->resourceId() != frmId)
            continue;
        if (mCurrent)
            mPreviousId = mCurrent->resourceId();
        if (pane == mCurrent)
            return;
        if (isActive()) {
            vgl::Form* old = mCurrent;
            mCurrent = pane;
            switchPanes(old, pane);
            invalidateAll();
        } else {
            mCurrent = pane;
        }
        return;
    }
}

bool SourcePanelContainer::handleEvent(uint32_t code, void* data)
{
    return mCurrent && mCurrent->dispatchEvent(code, data);
}

bool SourcePanelContainer::routeMouseEvent(uint32_t code, void* data)
{
    return mCurrent && mCurrent->routeMouseEvent(code, data);
}

void SourcePanelContainer::setSize(vgl::Point size)
{
    vgl::Form::setSize(size);
    for (uint32_t i = 0; i < paneCount(); ++i)
        setPaneSize(paneForm(i), size.x, size.y);
}

void SourcePanelContainer::setActive(bool on)
{
    // Only the current panel follows the container's state; the hidden ones are left as they are.
    vgl::Form::setActive(on);
    if (mCurrent)
        mCurrent->setActive(on);
}

void SourcePanelContainer::setHost(vgl::FormContainer* host)
{
    vgl::Form::setHost(host);
    // Lookups that walk up the hosts (the window, the main panel) pass here.
    setParent(host);
}

bool SourcePanelContainer::isTransparent() const
{
    return mCurrent ? mCurrent->isTransparent() : vgl::Form::isTransparent();
}

bool SourcePanelContainer::opaqueRegion(vgl::Region& region) const
{
    return mCurrent ? mCurrent->opaqueRegion(region) : vgl::Form::opaqueRegion(region);
}

bool SourcePanelContainer::draw(vgl::Picture& picture, const vgl::Region& region)
{
    return mCurrent ? mCurrent->draw(picture, region) : vgl::Form::draw(picture, region);
}

bool SourcePanelContainer::takeUpdateRegion(vgl::Region& out)
{
    vgl::Region own;
    // With a current panel the container draws nothing itself, so its own dirty region is not
    // reported. It becomes a full redraw of the panel instead, and the panel's region is what the
    // caller gets.
    const bool ownDirty = vgl::Form::takeUpdateRegion(own);
    if (!mCurrent) {
        if (ownDirty)
            vgl::Region::moveFrom(out, own);
        return ownDirty;
    }
    if (ownDirty)
        mCurrent->invalidateAll();
    return mCurrent->takeUpdateRegion(out);
}

void SourcePanelContainer::invalidateAll(uint32_t flags)
{
    vgl::Form::invalidateAll(flags);
    if (mCurrent)
        mCurrent->invalidateAll(flags);
}

vgl::Control* SourcePanelContainer::controlAt(int32_t x, int32_t y) const
{
    return mCurrent ? mCurrent->controlAt(x, y) : nullptr;
}

vgl::Control* SourcePanelContainer::findByUserValue(int32_t value) const
{
    return mCurrent ? mCurrent->findByUserValue(value) : nullptr;
}

uint32_t SourcePanelContainer::addPane(vgl::Form* form, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool show)
{
    // A pane appended as shown takes the place of the current one.
    if (show && mCurrent && form != mCurrent) {
        mPreviousId = mCurrent->resourceId();
        mCurrent->setActive(false);
    }
    // The base is asked to show the pane only while the container is active; otherwise the pane
    // just becomes mCurrent and waits for setActive. A form the container does not hold after the
    // call cannot become current.
    const uint32_t count = vgl::FormContainer::addPane(form, x1, y1, x2, y2, show && isActive());
    if (show && pane(form))
        mCurrent = form;
    return count;
}

uint32_t SourcePanelContainer::removePane(vgl::Form* form)
{
    const uint32_t count = vgl::FormContainer::removePane(form);
    if (form != mCurrent)
        return count;
    // Cleared first, so that mCurrent cannot keep pointing at the removed form when no successor
    // is found. The panel shown before is preferred: with mPreviousId 24 and panes 22 and 24 left,
    // 24 becomes current. Failing that, the first pane is taken if at least two remain.
    mCurrent = nullptr;
    vgl::Form* next = nullptr;
    for (uint32_t i = 0; i < paneCount() && !next; ++i)
        if (paneForm(i)->resourceId() == mPreviousId)
            next = paneForm(i);
    if (!next && paneCount() >= 2)
        next = paneForm(0);
    if (next) {
        mCurrent = next;
        if (isActive())
            vgl::FormContainer::showPane(next, true);
    }
    return count;
}

void SourcePanelContainer::showPane(vgl::Form* form, bool show)
{
    // The panes share one place, so showing another one replaces the current pane rather than
    // adding to it. Hiding a pane, or showing the current one again, is left to the base.
    if (show && form != mCurrent) {
        vgl::Form* old = mCurrent;
        mCurrent = form;
        switchPanes(old, form);
        return;
    }
    vgl::FormContainer::showPane(form, show);
}

void SourcePanelContainer::controlEnabledChanged(vgl::Control* control)
{
    vgl::Form::controlEnabledChanged(control);
}

void SourcePanelContainer::controlVisibleChanged(vgl::Control* control)
{
    vgl::Form::controlVisibleChanged(control);
}

void SourcePanelContainer::requestKeyFocus(vgl::Control* control, vgl::Form*, bool on)
{
    // The panel argument is dropped: the request goes up from the container as if the control were
    // its own.
    vgl::Form::requestKeyFocus(control, on);
}

bool SourcePanelContainer::requestKeyGrab(vgl::Control* control, bool on)
{
    return vgl::Form::requestKeyGrab(control, on);
}

void SourcePanelContainer::formChanged(vgl::Form*)
{
    if (vgl::FormContainer* h = host())
        h->formChanged(this);
}

bool SourcePanelContainer::setFocusPane(vgl::Form* form)
{
    // The focus is recorded here, then claimed from the outer host for the container, so each
    // level knows its own focused child. Without a host the result is false even though the local
    // focus was set.
    vgl::FormContainer::setFocusPane(form);
    vgl::FormContainer* h = host();
    return h && h->setFocusPane(this);
}

bool SourcePanelContainer::clearFocusPane()
{
    // The result tells whether this container had a focused pane; the host's answer plays no part
    // in it.
    const bool had = vgl::FormContainer::clearFocusPane();
    if (vgl::FormContainer* h = host())
        h->clearFocusPane();
    return had;
}

void SourcePanelContainer::setCursor(vgl::Form* form, int32_t cursorId)
{
    vgl::FormContainer::setCursor(form, cursorId);
    if (vgl::FormContainer* h = host())
        h->setCursor(this, cursorId);
}

void SourcePanelContainer::clearCursor()
{
    vgl::FormContainer::clearCursor();
    if (vgl::FormContainer* h = host())
        h->clearCursor();
}

vgl::Rect SourcePanelContainer::rectToScreen(const vgl::Form* form, const vgl::Rect& r) const
{
    // Converts in two steps: from the pane to the container, then from the container outwards by
    // its own form code. The three conversions below work the same way.
    return vgl::Form::rectToScreen(paneRectToContainer(form, r));
}

vgl::Rect SourcePanelContainer::rectToWindow(const vgl::Form* form, const vgl::Rect& r) const
{
    return vgl::Form::rectToWindow(paneRectToContainer(form, r));
}

vgl::Point SourcePanelContainer::pointToScreen(const vgl::Form* form, vgl::Point p) const
{
    return vgl::Form::pointToScreen(panePointToContainer(form, p));
}

vgl::Point SourcePanelContainer::pointToWindow(const vgl::Form* form, vgl::Point p) const
{
    return vgl::Form::pointToWindow(panePointToContainer(form, p));
}

// --- The control ---

void SourceSub::registerKind()
{
    vgl::registerControlKind(kKindName, &SourceSub::create);
}

vgl::Control* SourceSub::create()
{
    return new SourceSub;
}

SourceSub::SourceSub() = default;

SourceSub::~SourceSub()
{
    // The panels leave the container before they go.
    if (SourcePanelContainer* c = container()) {
        // Members are destroyed before the SubForm base, so without this step the container could
        // still hold pointers to deleted panels while the base is torn down. The casts give the
        // list a single element type.
        for (vgl::Form* panel : {static_cast<vgl::Form*>(mSampler.get()), static_cast<vgl::Form*>(mTime.get()),
                                 static_cast<vgl::Form*>(mBeat.get())})
            if (panel)
                c->removePane(panel);
    }
    mSampler.reset();
    mTime.reset();
    mBeat.reset();
}

vgl::Form* SourceSub::createForm()
{
    return new SourcePanelContainer;
}

SourcePanelContainer* SourceSub::container() const
{
    // Null when there is no inner form or it is of another class, which is why the callers test
    // the result.
    return dynamic_cast<SourcePanelContainer*>(inner());
}

void SourceSub::createPanels(EngineEditor* engine)
{
    // mSampler doubles as the mark that the panels exist, so a second call does nothing. Each
    // panel gets its engine before its form is loaded, and the sampler is the one loaded as shown.
    SourcePanelContainer* c = container();
    if (!c || mSampler)
        return;
    mSampler = std::make_unique<AmpSubSamplerForm>();
    mSampler->setEngine(engine);
    c->loadPane(mSampler.get(), kSamplerPanelId, true);
    mTime = std::make_unique<AmpSubTimeForm>();
    mTime->setEngine(engine);
    c->loadPane(mTime.get(), kTimePanelId, false);
    mBeat = std::make_unique<AmpSubBeatForm>();
    mBeat->setEngine(engine);
    c->loadPane(mBeat.get(), kBeatPanelId, false);
    // Every panel fills the container's place.
    const vgl::Point size = c->getSize();
    for (vgl::Form* panel : {static_cast<vgl::Form*>(mSampler.get()), static_cast<vgl::Form*>(mTime.get()),
                             static_cast<vgl::Form*>(mBeat.get())}) {
        c->movePane(panel, {0, 0});
        c->setPaneSize(panel, size.x, size.y);
    }
    c->invalidateAll();
}

void SourceSub::showPanelFor(int32_t viewMode)
{
    SourcePanelContainer* c = container();
    if (!c)
        return;
    // The view of a zone with mapped slices shares the beat panel. A mode without a case keeps the
    // panel that is already shown.
    switch (viewMode) {
    case SourceForm::kViewSampler: c->showPanel(kSamplerPanelId); break;
    case SourceForm::kViewBeat:
    case SourceForm::kViewMappedSlices: c->showPanel(kBeatPanelId); break;
    case SourceForm::kViewTime: c->showPanel(kTimePanelId); break;
    default: break;
    }
}

void SourceSub::refresh()
{
    // Inactive panels are skipped, so a panel has to be made current before this call for its
    // controls to be updated.
    if (mSampler && mSampler->isActive())
        mSampler->refresh();
    if (mTime && mTime->isActive())
        mTime->refresh(nullptr);
    if (mBeat && mBeat->isActive())
        mBeat->refresh();
}

bool SourceSub::isEditing() const
{
    return (mSampler && mSampler->isEditing()) || (mTime && mTime->isEditing());
}

void SourceSub::sendCommand(const char* text)
{
    // Unlike refresh, this reaches every created panel, whether it is shown or not.
    if (mSampler)
        mSampler->showValueText(text);
    if (mBeat)
        mBeat->showValueText(text);
    if (mTime)
        mTime->showValueText(text);
}

void SourceSub::optionsChanged()
{
    for (EditorForm* panel : {static_cast<EditorForm*>(mSampler.get()), static_cast<EditorForm*>(mTime.get()),
                              static_cast<EditorForm*>(mBeat.get())})
        if (panel)
            panel->onOptionsChanged();
}

} // namespace dorvel
