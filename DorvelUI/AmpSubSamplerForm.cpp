/*
 * Connects the form's controls to the group and zone behind the current sampler slot. bindControls
 * has to run before refresh, which writes to the bound controls directly. refresh carries engine
 * values into the controls, and onControlEvent carries commits back, offering each one to the
 * shared handler before its own cases. With no current slot, neither path reaches group data.
 */
#include "DorvelUI/AmpSubSamplerForm.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

#include <cstdio>

namespace dorvel {

AmpSubSamplerForm::AmpSubSamplerForm()
{
    mKeyTrackingId = kKeyTrackingSwitch;
}

void AmpSubSamplerForm::bindControls()
{
    SourcePanelForm::bindControls();
    // The flag is set as the last step below, so a repeated call ends here and the form's own
    // controls are bound and set up once.
    if (mControlsBound)
        return;
    auto bindAs = [this](int32_t id, const char* kind, int line) { return bindControl(id, kind, kFormPath, line); };
    bindSharedControls(kFormPath);
    mLoopMenu = static_cast<vgl::ButtonMenu*>(bindAs(kLoopMenu, "ButtonMenu", __LINE__));
    mTitle = static_cast<vgl::TextEdit*>(bindAs(kTitleText, "TextEdit", __LINE__));
    mInfo = static_cast<vgl::TextEdit*>(bindAs(kInfoText, "TextEdit", __LINE__));
    mReverseSwitch = static_cast<vgl::Switch*>(bindAs(kReverseSwitch, "Switch", __LINE__));
    mLoopMenu->setShowSelection(false);
    mInfo->setScrollable(true);
    mInfo->setReadOnly(true);
    mTitle->setEnabled(true);
    mInfo->setText("");
    mControlsBound = true;
}

void AmpSubSamplerForm::onOptionsChanged()
{
    for (vgl::Selector* knob : {mVolumeKnob, mPanKnob, mTuneKnob, mVelocityKnob})
        applyResetMode(knob);
}

bool AmpSubSamplerForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const int32_t slot = currentSlot();
    // Without a slot there is nothing to write to, yet the commit still counts as handled.
    if (slot < 0)
        return true;
    const int32_t group = currentGroup();
    if (commitShared(controlId, slot, group, data))
        return true;
    switch (controlId) {
    // A menu state of 1 turns the loop on; 0, or a missing menu, turns it off.
    case kLoopMenu: commitLoop(slot, group, mLoopMenu && int32_t(mLoopMenu->state()) > 0); return true;
    case kTitleText: commitTitle(slot, data, mTitle); return true;
    default: return false;
    }
}

void AmpSubSamplerForm::refresh()
{
    if (!engine())
        return;
    lookupAutomationEntries();
    refreshCommon(nullptr);
    if (currentSlot() < 0)
        return;
    if (const Group* group = currentGroupRecord())
        mReverseSwitch->setState(relaxedLoad(group->reverse) != 0 ? 1 : 0);
    showGroupTitle(mTitle);
    if (currentZone() < 0) {
        mInfo->setText("---");
        return;
    }
    const Zone* zone = currentZoneRecord();
    if (zone && zone->sample) {
        // The fixed words take 28 characters and each number at most 11, so the text fits with
        // room to spare.
        char text[96] = {};
        std::snprintf(text, sizeof(text), "sample rate %d\nbits %d\nChannels %d", int(zone->sample->sampleRate),
                      int(zone->sample->bitsPerSample), int(zone->sample->channelCount));
        mInfo->setText(text);
    }
}

void AmpSubSamplerForm::showValueText(const char* text)
{
    showValueTextIn(mTitle, text);
}

bool AmpSubSamplerForm::isEditing() const
{
    return mTitle && mTitle->editState() != vgl::TextEdit::kIdle;
}

bool AmpSubSamplerForm::handleEvent(uint32_t code, void* data)
{
    // Ticks need an active panel and a current slot; the base still receives every event, ticks
    // included.
    if (code == vgl::kTimerTickEvent && !isPanelInactive() && isActive() && currentSlot() >= 0)
        tick(true, mTitle);
    return SourcePanelForm::handleEvent(code, data);
}

} // namespace dorvel
