#pragma once

#include "DorvelUI/Forms/EditorForm.h"
#include "Engine/Model/InstrumentParameters.h"

#include <cstdint>

namespace vgl {
class Selector;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// What the effect editors share: the group they edit, the reading of the
// current slot's parameters and of their fields, and the click gestures.
class EffectPanel : public EditorForm {
public:
    // The position of 0 dB on the cubic level curve that reaches +24 dB.
    static constexpr float kUnityGainPosition = 0.39685f;
    static constexpr uint32_t kDropMarkerColour = 0xffff0000;
    static constexpr int32_t kDropMarkerLength = 108;
    static constexpr uint32_t kCurveColour = 0xff4381bc;
    static constexpr uint32_t kCurveTopColour = 0xff80cae7;

    // True while one of the panel's value fields is being typed into.
    virtual bool isEditing() const { return false; }

protected:
    // The group the panel edits: the current one, group 0 while every group
    // is edited together.
    int32_t editGroup() const;
    // A value of the current slot: the instrument's (group -1) or a group's.
    void writeFloat(int32_t id, float value, int32_t group)
    {
        setInstrumentParameter(currentSlot(), id, parameterWord(value), -1, group, 0);
    }
    void writeInt(int32_t id, int32_t value, int32_t group)
    {
        setInstrumentParameter(currentSlot(), id, uint32_t(value), -1, group, 0);
    }
    uint32_t readWord(int32_t id, int32_t modulator, int32_t group, int32_t route = 0);
    float readFloat(int32_t id, int32_t group, int32_t modulator = -1, int32_t route = 0);
    int32_t readInt(int32_t id, int32_t group) { return int32_t(readWord(id, -1, group)); }
    static uint32_t switchState(void* data, const vgl::Switch* control);
    static bool isTyping(const vgl::ValueEdit* field);
    static void setSwitch(vgl::Switch* control, bool on);
    static void showField(vgl::ValueEdit* field, float value, const char* text);
};

} // namespace dorvel
