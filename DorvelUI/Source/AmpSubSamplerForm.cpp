/*
 * Shows the current slot, group and zone on the sampler's Source panel and writes the user's
 * commits back to the engine. bindControls() runs before the rest, because refresh() and the
 * commit handler use the text boxes it looks up. A commit goes to the shared handler first, and
 * the loop menu and title are dealt with here only if it declines. Timer ticks and value texts
 * both end up in the title box.
 */
#include "DorvelUI/Source/AmpSubSamplerForm.h"

#include "Engine/Edit/EngineEditor.h"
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

void AmpSubSamplerForm::bindControls()
{
    SourcePanelForm::bindControls();
    if (mControlsBound)
        return;
    bindPanelControls(kParameters, kFormPath);
    mLoopMenu = bindAs<vgl::ButtonMenu>(kLoopMenu, kFormPath);
    mTitle = bindAs<vgl::TextEdit>(kTitleText, kFormPath);
    mInfo = bindAs<vgl::TextEdit>(kInfoText, kFormPath);
    mLoopMenu->setShowSelection(false);
    mInfo->setScrollable(true);
    mInfo->setReadOnly(true);
    mTitle->setEnabled(true);
    mInfo->setText("");
    mControlsBound = true;
}

void AmpSubSamplerForm::onOptionsChanged()
{
    applyKnobResetMode();
}

bool AmpSubSamplerForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const int32_t slot = currentSlot();
    // With no slot there is nothing to write to, yet the commit still counts as handled.
    if (slot < 0)
        return true;
    const int32_t group = currentGroup();
    if (commitShared(controlId, slot, group, data))
        return true;
    switch (controlId) {
    case kLoopMenu: commitLoop(slot, group, mLoopMenu && int32_t(mLoopMenu->state()) > 0); return true;
    case kTitleText: commitTitle(slot, data, mTitle); return true;
    default: return false;
    }
}

void AmpSubSamplerForm::refresh()
{
    if (!engine())
        return;
    lookupParameterAutomation();
    refreshCommon(nullptr);
    if (currentSlot() < 0)
        return;
    showGroupTitle(mTitle);
    // A slot without a current zone keeps its group title; only the sample format becomes dashes.
    if (currentZone() < 0) {
        mInfo->setText("---");
        return;
    }
    const Zone* zone = currentZoneRecord();
    if (zone && zone->sample) {
        // The labels take 28 characters and three ints at most 33, so 96 bytes hold the longest
        // text.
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
    if (code == vgl::kTimerTickEvent && !isPanelInactive() && isActive() && currentSlot() >= 0)
        tick(mTitle);
    return SourcePanelForm::handleEvent(code, data);
}

} // namespace dorvel
