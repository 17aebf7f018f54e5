// The main panel's side of the MIDI automation dialog: it opens the dialog
// for a parameter and applies what the user chose.
#include "DorvelUI/Dialogs/AutDialog.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/InstrumentParameters.h"
#include "vgl/ResourceCache.h"
#include "vgl/Window.h"

#include <algorithm>

namespace dorvel {

namespace {

constexpr const char* kDialogTitle = "MIDI CC#";

} // namespace

void MainPanel::showAutomationDialog(int32_t parameterId, int32_t, int32_t instrumentLevel, int32_t modulator)
{
    vgl::ResourceContext* context = sharedResourceContext();
    const int32_t slot = currentSlot();
    if (!context || !mEngine || slot < 0)
        return;
    const int32_t group = instrumentLevel ? -1 : currentGroup();
    int32_t result = AutDialogForm::kNothing;
    // The knob released with Ctrl still holds the pointer: the dialog needs it.
    if (vgl::WindowHandle* main = window())
        main->releaseMouse();
    {
        AutDialog dialog(*context, mEngine, slot, group, std::max(modulator, 0), parameterId);
        vgl::WindowParams params;
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = window();
        params.setTitle((std::string(kDialogTitle) + " - " + dialog.form().targetText()).c_str());
        dialog.run(params);
        result = dialog.form().result;
        applyAutomationChoice(dialog.form());
    }
    // The forms pick up the new connection; after a cancel they keep what
    // the released control shows, which its opener applies next.
    if (result == AutDialogForm::kAssign || result == AutDialogForm::kRemove)
        refresh(kRefreshAll);
}

void MainPanel::applyAutomationChoice(const AutDialogForm& choice)
{
    if (!mEngine || choice.slot < 0)
        return;
    if (choice.result == AutDialogForm::kAssign && choice.selectedRow >= 0) {
        const int32_t source = choice.midiControllerMode ? kAutomationMidiController : kAutomationHost;
        const float smoothing = AutDialogForm::takesNoSmoothing(choice.parameterId) ? 0.0f : choice.smoothing;
        // Soft takeover starts from where the parameter stands now.
        const float value = mEngine->parameters()
                                .get(choice.slot, choice.parameterId, kReadNormalised, choice.index, choice.group, 0)
                                .asFloat();
        mEngine->editAutomation(choice.slot, choice.group, choice.parameterId, source, choice.selectedRow,
                                choice.index, smoothing, value, choice.softTakeOver);
    } else if (choice.result == AutDialogForm::kRemove) {
        const int32_t slot = choice.removeSlot >= 0 ? choice.removeSlot : choice.slot;
        if (const AutomationEntry* entry =
                mEngine->findAutomation(slot, choice.group, choice.index, kAutomationAnySource, choice.parameterId))
            mEngine->editAutomation(slot, choice.group, choice.parameterId, entry->sourceType, -1, choice.index, 0.0f,
                                    0.0f, 0);
    }
}

} // namespace dorvel
