/*
 * Arranges, refreshes and binds the effect area's two forms, the body and the head row above it.
 * Both read the current group's three insert orders, turn them into places and x positions through
 * InsertPlaces, move the insert sub-forms there and then refresh the inner panels. bindControls
 * has to run first, because it finds those panels and measures the widths that the layout uses. Of
 * the two, only the head row writes orders back to the group.
 */
#include "DorvelUI/Effects/EffectsForm.h"

#include "DorvelUI/Effects/EffectDelayPanel.h"
#include "DorvelUI/Effects/EffectHeadStrips.h"
#include "DorvelUI/Effects/EffectInsertPanels.h"
#include "DorvelUI/Effects/EffectMasterFilterPanel.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "vgl/GuiEvents.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"

namespace dorvel {

namespace {

constexpr const char* kHeadPath = "DorvelUI/EfxHeadForm";
constexpr int32_t kOrderIds[3] = {ParameterId::filter_order, ParameterId::lowfi_order, ParameterId::dist_order};

template <class T>
T* innerOf(const vgl::Form& form, int32_t id)
{
    // Gives null when the control is missing, is no sub-form or holds another kind of form, so
    // callers test the pointer before they use it.
    auto* sub = dynamic_cast<vgl::SubForm*>(form.controlById(id));
    return sub ? dynamic_cast<T*>(sub->inner()) : nullptr;
}

int32_t widthOf(const vgl::Control* c)
{
    return c->rect().x2 - c->rect().x1;
}

// Moves the three insert controls to their places, keeping their sizes.
void placeInserts(vgl::Form& form, const std::array<int32_t, 3>& ids, const std::array<int32_t, 3>& xs)
{
    vgl::Control* controls[3];
    // All three controls are found before one is moved, so a missing control leaves the row as it
    // was and not half rearranged.
    for (size_t i = 0; i < 3; ++i)
        if (!(controls[i] = form.controlById(ids[i])))
            return;
    for (size_t i = 0; i < 3; ++i) {
        vgl::Rect r = controls[i]->rect();
        if (r.x1 == xs[i])
            continue;
        // The width has to be taken before x1 changes, or it would be measured from the new left
        // edge.
        const int32_t width = r.x2 - r.x1;
        r.x1 = xs[i];
        r.x2 = xs[i] + width;
        controls[i]->setRect(r);
    }
    form.invalidateAll();
}

// The current group's three orders as the getter reads them.
std::array<int32_t, 3> readOrders(EditorForm& form, EngineEditor& engine, int32_t slot)
{
    std::array<int32_t, 3> orders{};
    for (size_t i = 0; i < 3; ++i)
        orders[i] = engine.parameters().get(slot, kOrderIds[i], kReadRaw, -1, form.currentGroup(), 0).asInt();
    return orders;
}

} // namespace

// Orders count from 1 and places from 0: orders 2, 1, 3 put the filter at place 1, the lo-fi at 0
// and the distortion at 2.
InsertPlaces InsertPlaces::fromOrders(int32_t filter, int32_t lofi, int32_t distortion)
{
    InsertPlaces p;
    const int32_t orders[3] = {filter, lofi, distortion};
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t place = orders[i] - 1;
        if (place < 0 || place > 2) {
            // An unusable order falls back to the module's own index, and the other modules keep
            // their places as long as all three still differ. Orders 0, 3, 2 give places 0, 2, 1
            // with valid false.
            p.valid = false;
            p.place[size_t(i)] = i;
        } else {
            p.place[size_t(i)] = place;
        }
    }
    // Two modules cannot share a place, so a clash drops all three to the default. Orders 2, 2, 3
    // become places 1, 1, 2 and end as 0, 1, 2. The check also catches a clash that the fallback
    // above caused, as with 0, 1, 2.
    if (p.place[0] == p.place[1] || p.place[0] == p.place[2] || p.place[1] == p.place[2]) {
        p.valid = false;
        p.place = {0, 1, 2};
    }
    return p;
}

std::array<int32_t, 3> InsertPlaces::positions(int32_t left, int32_t filterWidth, int32_t lofiWidth) const
{
    // The x of places 0, 1, 2 by where the filter stands.
    std::array<int32_t, 3> at{};
    // Only the filter's place matters for the spacing, since the other two modules are equally
    // wide. With left 28 and widths 178 and 112, a filter in the middle gives 28, 140 and 318, and
    // a filter at the end gives 28, 140 and 252.
    switch (place[0]) {
    case 1: at = {left, left + lofiWidth, left + lofiWidth + filterWidth}; break;
    case 2: at = {left, left + lofiWidth, left + 2 * lofiWidth}; break;
    default: at = {left, left + filterWidth, left + filterWidth + lofiWidth}; break;
    }
    // Turns x by place into x by module. With places 1, 0, 2 and the middle layout, the filter
    // gets 140, the lo-fi 28 and the distortion 318.
    return {at[size_t(place[0])], at[size_t(place[1])], at[size_t(place[2])]};
}

void registerEffectFormKinds()
{
    InsertHeadStrip::registerKinds();
    InsertPanel::registerKinds();
    DelayPanel::registerKind();
    MasterFilterPanel::registerKind();
}

// --- The body ---

void EffectsForm::bindControls()
{
    EditorForm::bindControls();
    // The part below runs once. A second pass could measure the filter after placeInserts had
    // moved it, and mLeft would no longer be the left end of the row.
    if (mBound)
        return;
    mFilter = innerOf<FilterPanel>(*this, kFilter);
    mLofi = innerOf<LofiPanel>(*this, kLofi);
    mDistortion = innerOf<DistortionPanel>(*this, kDistortion);
    mDelay = innerOf<DelayPanel>(*this, kDelay);
    mMasterFilter = innerOf<MasterFilterPanel>(*this, kMasterFilter);
    for (EditorForm* panel : {static_cast<EditorForm*>(mFilter), static_cast<EditorForm*>(mLofi),
                              static_cast<EditorForm*>(mDistortion), static_cast<EditorForm*>(mDelay),
                              static_cast<EditorForm*>(mMasterFilter)})
        if (panel)
            panel->setEngine(engine());
    if (const vgl::Control* filter = controlById(kFilter)) {
        mLeft = filter->rect().x1;
        mFilterWidth = widthOf(filter);
    }
    if (const vgl::Control* lofi = controlById(kLofi))
        mLofiWidth = widthOf(lofi);
    mBound = true;
}

void EffectsForm::onOptionsChanged()
{
    for (EditorForm* panel : {static_cast<EditorForm*>(mFilter), static_cast<EditorForm*>(mLofi),
                              static_cast<EditorForm*>(mDistortion), static_cast<EditorForm*>(mDelay)})
        if (panel)
            panel->onOptionsChanged();
}

void EffectsForm::refreshPart(int32_t flags)
{
    if (!mBound)
        return;
    // The flags are compared as one whole value, so a combination of several parts matches no case
    // and refreshes nothing.
    switch (flags) {
    case kRefreshAll:
    case kRefreshSelection: refresh(); break;
    case kRefreshEffect1: if (mFilter) mFilter->refresh(); break;
    case kRefreshEffect2: if (mLofi) mLofi->refresh(); break;
    case kRefreshEffect3: if (mDistortion) mDistortion->refresh(); break;
    case kRefreshEffect4: if (mDelay) mDelay->refresh(); break;
    case kRefreshMasterFilter: if (mMasterFilter) mMasterFilter->refresh(); break;
    default: break;
    }
}

void EffectsForm::refresh()
{
    EngineEditor* eng = engine();
    if (!isActive() || !eng)
        return;
    const int32_t slot = currentSlot();
    // With no slot there are no orders to read, so the area is only redrawn.
    if (slot < 0) {
        invalidateAll();
        return;
    }
    const std::array<int32_t, 3> orders = readOrders(*this, *eng, slot);
    // valid is not looked at here: the body shows the fallback places and leaves the group's
    // orders alone. Mending them is up to EfxHeadForm::refresh.
    const InsertPlaces places = InsertPlaces::fromOrders(orders[0], orders[1], orders[2]);
    placeInserts(*this, {kFilter, kLofi, kDistortion}, places.positions(mLeft, mFilterWidth, mLofiWidth));
    if (mFilter)
        mFilter->refresh();
    if (mLofi)
        mLofi->refresh();
    if (mDistortion)
        mDistortion->refresh();
    if (mDelay)
        mDelay->refresh();
    if (mMasterFilter)
        mMasterFilter->refresh();
}

bool EffectsForm::isEditing() const
{
    // A panel that was not found counts as not being edited.
    for (const EffectPanel* panel : {static_cast<const EffectPanel*>(mMasterFilter), static_cast<const EffectPanel*>(mDelay),
                                     static_cast<const EffectPanel*>(mDistortion), static_cast<const EffectPanel*>(mLofi),
                                     static_cast<const EffectPanel*>(mFilter)})
        if (panel && panel->isEditing())
            return true;
    return false;
}

void EffectsForm::loadPresetLists()
{
    if (mMasterFilter)
        mMasterFilter->loadPresetList();
    if (mDelay)
        mDelay->loadPresetList();
    if (mLofi)
        mLofi->loadPresetList();
}

// --- The head row ---

void EfxHeadForm::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    mCollapse = bindAs<vgl::Switch>(kCollapseSwitch, kHeadPath);
    // A missing filter strip is reported through fatalError, so its rectangle is used below
    // without a test. The other strips may be absent.
    const vgl::Control* first = requireControl(*this, kFilterStrip, "SubForm", kHeadPath, __LINE__);
    // The three strip ids are consecutive and stand in the same order as kOrderIds. Both sequences
    // have to change together.
    for (int32_t i = 0; i < 3; ++i) {
        mStrips[size_t(i)] = innerOf<InsertHeadStrip>(*this, kFilterStrip + i);
        if (mStrips[size_t(i)])
            mStrips[size_t(i)]->setEngine(engine());
    }
    mDelay = innerOf<DelayHeadStrip>(*this, kDelayStrip);
    mMasterFilter = innerOf<MasterFilterHeadStrip>(*this, kMasterFilterStrip);
    for (EditorForm* strip : {static_cast<EditorForm*>(mDelay), static_cast<EditorForm*>(mMasterFilter)})
        if (strip)
            strip->setEngine(engine());
    mLeft = first->rect().x1;
    mFilterWidth = widthOf(first);
    if (const vgl::Control* lofi = controlById(kLofiStrip))
        mLofiWidth = widthOf(lofi);
    mBound = true;
}

bool EfxHeadForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || controlId != kCollapseSwitch)
        return false;
    const auto* commit = static_cast<const vgl::Switch::Commit*>(data);
    // State 1 means collapsed, so 0 shows the effects. refresh() sets the switch by the same
    // inversion.
    const uint32_t state = commit ? commit->state : mCollapse->state();
    if (MainPanel* panel = mainPanel())
        panel->showEffects(state == 0);
    return true;
}

void EfxHeadForm::refreshPart(int32_t flags)
{
    if (!mBound)
        return;
    switch (flags) {
    case kRefreshAll:
    case kRefreshSelection: refresh(); break;
    case kRefreshStrip1: if (mStrips[0]) mStrips[0]->refresh(); break;
    case kRefreshStrip2: if (mStrips[1]) mStrips[1]->refresh(); break;
    case kRefreshStrip3: if (mStrips[2]) mStrips[2]->refresh(); break;
    case kRefreshStrip4: if (mDelay) mDelay->refresh(); break;
    case kRefreshMasterFilter: if (mMasterFilter) mMasterFilter->refresh(); break;
    default: break;
    }
}

void EfxHeadForm::refresh()
{
    // The switch follows the panel even when no engine or slot is there, which is why it is set
    // before the early return.
    if (MainPanel* panel = mainPanel(); panel && mCollapse)
        mCollapse->setState(panel->effectsShown() ? 0 : 1);
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0)
        return;
    const std::array<int32_t, 3> orders = readOrders(*this, *eng, slot);
    InsertPlaces places = InsertPlaces::fromOrders(orders[0], orders[1], orders[2]);
    const bool inChain = orders[0] > 0 && orders[1] > 0 && orders[2] > 0;
    // Orders 2, 2, 3 are rewritten as 1, 2, 3. Orders 0, 1, 2 are just as invalid for the layout,
    // but the zero keeps them from being rewritten and only the places fall back.
    if (!places.valid && inChain) {
        // Orders the chain cannot have are put right in the group. A module
        // outside the chain (order 0) stays out: an order would put it in,
        // and the group would sound different.
        for (int32_t i = 0; i < 3; ++i)
            writeInt(kOrderIds[i], i + 1, currentGroup());
        // A fresh InsertPlaces is valid with places 0, 1, 2, which matches the orders just
        // written, so they need not be read again.
        places = InsertPlaces{};
    }
    placeInserts(*this, {kFilterStrip, kLofiStrip, kDistortionStrip}, places.positions(mLeft, mFilterWidth, mLofiWidth));
    for (InsertHeadStrip* strip : mStrips)
        if (strip)
            strip->refresh();
    if (mDelay)
        mDelay->refresh();
    if (mMasterFilter)
        mMasterFilter->refresh();
}

} // namespace dorvel
