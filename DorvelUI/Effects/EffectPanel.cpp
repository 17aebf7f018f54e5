/*
 * Reads the current slot's parameters as raw words and moves values in and out of switches and
 * value fields for the effect editors. Every reading here passes through readWord, so a panel with
 * no engine or no slot selected gets zero.
 */
#include "DorvelUI/Effects/EffectPanel.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/InstrumentParameters.h"
#include "vgl/GuiEvents.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <cmath>

namespace dorvel {

int32_t EffectPanel::editGroup() const
{
    return isEditAllGroups() ? 0 : currentGroup();
}

uint32_t EffectPanel::readWord(int32_t id, int32_t modulator, int32_t group, int32_t route)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0)
        return 0;
    return eng->parameters().get(slot, id, kReadRaw, modulator, group, route).word;
}

float EffectPanel::readFloat(int32_t id, int32_t group, int32_t modulator, int32_t route)
{
    return parameterFloat(readWord(id, modulator, group, route));
}

uint32_t EffectPanel::switchState(void* data, const vgl::Switch* control)
{
    // The commit record wins over the control's own state, and with neither the answer is 0.
    const auto* commit = static_cast<const vgl::Switch::Commit*>(data);
    return commit ? commit->state : control ? control->state() : 0;
}

bool EffectPanel::isTyping(const vgl::ValueEdit* field)
{
    return field && (field->editState() == vgl::ValueEdit::kEditing || field->editState() == vgl::ValueEdit::kSelecting);
}

void EffectPanel::setSwitch(vgl::Switch* control, bool on)
{
    // Compares on and off, not the numbers, so a control at any non-zero state counts as on and is
    // left alone.
    if (control && (control->state() != 0) != on)
        control->setState(on ? 1 : 0);
}

void EffectPanel::showField(vgl::ValueEdit* field, float value, const char* text)
{
    if (!field)
        return;
    field->setValue(value);
    if (text)
        field->setText(text);
}

} // namespace dorvel
