/*
 * Gives effect panels a common way to reach the engine and to read what a control sends. Writes go
 * to the current slot, reads fall back to 0 when there is no engine or slot, and small helpers
 * take a value from a notification's data or, without data, from the control itself. Other helpers
 * put values back on switches and fields and accept a null control.
 */
#include "DorvelUI/EffectPanel.h"

#include "DorvelUI/AppSettings.h"
#include "DorvelUI/MainPanel.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/InstrumentParameters.h"
#include "vgl/GuiEvents.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <cmath>

namespace dorvel {

// With all groups edited together, group 0 is the one read and named in writes.
int32_t EffectPanel::editGroup() const
{
    return isEditAllGroups() ? 0 : currentGroup();
}

void EffectPanel::writeParameter(int32_t id, uint32_t word, int32_t modulator, int32_t group, int32_t route)
{
    setInstrumentParameter(currentSlot(), id, word, modulator, group, route);
}

void EffectPanel::writeKnob(int32_t id, float position, float value, int32_t modulator, int32_t group)
{
    commitKnob(currentSlot(), id, position, value, modulator, group);
}

// The 0 returned without an engine or slot can't be told apart from a stored 0, so callers to whom
// that matters must test the slot themselves.
uint32_t EffectPanel::readWord(int32_t id, int32_t modulator, int32_t group, int32_t route)
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0)
        return 0;
    return eng->parameters().get(slot, id, kReadRaw, modulator, group, route).word;
}

// Takes the group before the modulator, the reverse of readWord. Both are int32_t, so swapped
// arguments would still compile.
float EffectPanel::readFloat(int32_t id, int32_t group, int32_t modulator, int32_t route)
{
    return parameterFloat(readWord(id, modulator, group, route));
}

void EffectPanel::openAutomationDialog(int32_t id, bool instrumentLevel, int32_t modulator)
{
    showAutomationDialog(id, instrumentLevel, modulator);
}

uint32_t EffectPanel::knobResetMode() const
{
    return appSettings().enableDefaultClick ? kKnobResetToDefault : kKnobNoReset;
}

uint32_t EffectPanel::parameterWordOf(float value)
{
    return parameterWord(value);
}

float EffectPanel::selectorPosition(void* data, const vgl::Selector* control)
{
    const auto* change = static_cast<const vgl::Selector::Change*>(data);
    return change ? change->value : control ? control->value() : 0.0f;
}

// Reads the number according to the field's type: a real is returned as it is, types up to
// kChannel lose their fraction toward zero, so 3.7 gives 3 and -3.7 gives -3, and later types give
// 0. Without a control the number counts as real.
float EffectPanel::fieldNumber(void* data, const vgl::ValueEdit* control)
{
    const auto* change = static_cast<const vgl::ValueEdit::Change*>(data);
    const float value = change ? change->value : control ? control->value() : 0.0f;
    const uint32_t type = control ? control->type() : vgl::ValueEdit::kReal;
    if (type == vgl::ValueEdit::kReal)
        return value;
    if (type <= vgl::ValueEdit::kChannel)
        return std::trunc(value);
    return 0.0f;
}

uint32_t EffectPanel::switchState(void* data, const vgl::Switch* control)
{
    const auto* commit = static_cast<const vgl::Switch::Commit*>(data);
    return commit ? commit->state : control ? control->state() : 0;
}

// The same data pointer is read elsewhere as a Change or Commit, so those must begin with a
// NotificationHeader. The source code is tested before the cast, as only then is sourceData a
// mouse event.
bool EffectPanel::isCtrlRelease(void* data)
{
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    if (!header || header->sourceCode != vgl::kMouseButton || !header->sourceData)
        return false;
    const auto* e = static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
    return e->button == vgl::kButtonLeft && e->action == vgl::kActionReleased
           && (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
}

bool EffectPanel::isTyping(const vgl::ValueEdit* field)
{
    return field && (field->editState() == vgl::ValueEdit::kEditing || field->editState() == vgl::ValueEdit::kSelecting);
}

// Sets the state only when it differs, so repeated updates leave the switch alone.
void EffectPanel::setSwitch(vgl::Switch* control, bool on)
{
    if (control && (control->state() != 0) != on)
        control->setState(on ? 1 : 0);
}

// The text comes after the number so that the formatted version is what remains in the field. With
// a null text the field is left with what setValue gave it.
void EffectPanel::showField(vgl::ValueEdit* field, float value, const char* text)
{
    if (!field)
        return;
    field->setValue(value);
    if (text)
        field->setText(text);
}

} // namespace dorvel
