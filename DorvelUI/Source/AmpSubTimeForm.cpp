/*
 * Connects the time machine's Source panel to the current group. bindControls() looks up the
 * controls and fills the grain size menu, which refresh() relies on. Commits go to the shared
 * handler first, then to the cases here, and most end in a refresh that takes the committing
 * control as its source. The grain size is the costly setting, since changing it has the samples
 * analysed again.
 */
#include "DorvelUI/Source/AmpSubTimeForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/Cursors.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

namespace dorvel {

namespace {

// The grain size menu: the kinds of material and the analysis grain size
// each stands for.
struct GrainSizeItem {
    const char* text;
    // Shown on the closed menu button in place of the full text.
    const char* shortText;
    // Sent to the engine as the grain size. It has to equal the row's position in the table,
    // because refresh() uses the stored grain size as a menu index.
    int32_t value;
};
constexpr GrainSizeItem kGrainSizeItems[] = {
    {"default", "def.", 0},
    {"tiny (e.g. female vocals)", "tiny", 1},
    {"small (e.g. male vocals)", "small", 2},
    {"medium (e.g. bass, drums)", "medium", 3},
    {"large (e.g. polyphonic)", "large", 4},
};

// A menu that shows its choice by the item's short text.
void showChoice(vgl::ButtonMenu* menu, int32_t index)
{
    menu->setValue(index);
    const vgl::PopupItem& item = menu->menu().item(index);
    // An item without a short text shows its full one.
    menu->setText(item.altText.empty() ? item.text : item.altText);
}

} // namespace

void AmpSubTimeForm::bindControls()
{
    SourcePanelForm::bindControls();
    if (mControlsBound)
        return;
    bindPanelControls(kParameters, kFormPath);
    mLoopSwitch = bindAs<vgl::Switch>(kLoopSwitch, kFormPath);
    mTitle = bindAs<vgl::TextEdit>(kTitleText, kFormPath);
    mGrainSizeMenu = bindAs<vgl::ButtonMenu>(kGrainSizeMenu, kFormPath);
    vgl::PopupList& grainSizes = mGrainSizeMenu->menu();
    // Items left in the menu would shift the new ones away from the indices that refresh()
    // expects.
    grainSizes.clear();
    for (const GrainSizeItem& item : kGrainSizeItems)
        grainSizes.addItem(item.text, item.shortText, item.value);
    mControlsBound = true;
}

void AmpSubTimeForm::onOptionsChanged()
{
    applyKnobResetMode();
}

bool AmpSubTimeForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const int32_t slot = currentSlot();
    if (slot < 0)
        return true;
    const int32_t group = editGroup();
    if (commitShared(controlId, slot, group, data)) {
        // Naming the committing control as the source keeps the refresh from setting the transient
        // copy switch while the user is operating it.
        refresh(controlById(controlId));
        return true;
    }
    switch (controlId) {
    case kLoopSwitch: commitLoop(slot, group, mLoopSwitch->state() != 0); return true;
    case kGrainSizeMenu: {
        const int32_t index = int32_t(mGrainSizeMenu->state());
        if (index >= 0 && index < mGrainSizeMenu->menu().itemCount()) {
            // The group's samples are analysed again at the new grain size.
            vgl::CursorScope waiting;
            waiting.set(vgl::kCursorWait);
            setInstrumentParameter(slot, ParameterId::analysis_grain_size,
                                   parameterWord(mGrainSizeMenu->menu().item(index).value), -1, group, 0);
        }
        // This runs for an index out of range too, so the button goes back to the stored grain
        // size.
        refresh(mGrainSizeMenu);
        return true;
    }
    case kTitleText: commitTitle(slot, data, mTitle); return true;
    default: return false;
    }
}

void AmpSubTimeForm::refresh(vgl::Control* source)
{
    if (!engine() || currentSlot() < 0)
        return;
    if (const Group* group = currentGroupRecord()) {
        auto* copy = parameterControl<vgl::Switch>(kTransientCopySwitch);
        if (copy && source != copy)
            copy->setState(relaxedLoad(group->grain.transientCopy) == 1 ? 1 : 0);
        showGroupTitle(mTitle);
        const int32_t grainSize = relaxedLoad(group->grain.analysisGrainSize);
        // A stored 3 selects "medium (e.g. bass, drums)" and shows "medium". A size outside the
        // menu leaves the button as it was, since item() has no entry for it.
        if (grainSize >= 0 && grainSize < mGrainSizeMenu->menu().itemCount())
            showChoice(mGrainSizeMenu, grainSize);
    }
    lookupParameterAutomation();
    refreshCommon(source);
}

void AmpSubTimeForm::showValueText(const char* text)
{
    showValueTextIn(mTitle, text);
}

bool AmpSubTimeForm::isEditing() const
{
    return mTitle && mTitle->editState() != vgl::TextEdit::kIdle;
}

bool AmpSubTimeForm::handleEvent(uint32_t code, void* data)
{
    // Ticks reach the title only while this panel is in use and a slot is selected; the base class
    // receives the event in either case.
    if (code == vgl::kTimerTickEvent && !isPanelInactive() && isActive() && currentSlot() >= 0)
        tick(mTitle);
    return SourcePanelForm::handleEvent(code, data);
}

} // namespace dorvel
