#include "tools/render/GeneralMidiMix.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"

#include <algorithm>
#include <cmath>

namespace gmmix {

namespace {

// A pan value as a position from -1 (0, hard left) through 0 (64) to 1 (127).
double panPosition(int value)
{
    const int v = std::clamp(value, 0, 127);
    return v < 64 ? (v - 64) / 64.0 : (v - 64) / 63.0;
}

// The constant-power angle of a pan value: 0 hard left, pi/2 hard right.
double panAngle(int value)
{
    return (panPosition(value) + 1.0) * M_PI / 4.0;
}

using Table = float (*)(int);

// Modulator k of group: controller number's value through table to target.
void setController(Group& group, int k, int number, int target, Table table)
{
    ExternalModulator& m = group.externalModulators[k];
    const ModulatorRoutes before = m;
    m.setDefaults();
    m.enabled = true;
    m.source = kSourceMidiCC;
    m.ccNumber = static_cast<uint8_t>(number);
    // A change glides across one render call, as a General MIDI player's
    // does across its block: no smoothing after it that would hold the
    // voices off the engine's lean render meanwhile.
    m.delay = 0.0f;
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = 1.0f;
    for (int v = 0; v < kModTableSize; ++v)
        m.modTable[v] = table(v);
    m.useModTable = true;
    m.modTableValid = true;
    group.recountSendTargets(before, m);
}

} // namespace

float volumeGain(int value)
{
    const double v = std::clamp(value, 0, 127) / 127.0;
    return static_cast<float>(v * v);
}

float panShift(int value)
{
    // The near side stays, the far one goes to cot or tan of the angle.
    const double angle = panAngle(value);
    if (angle >= M_PI / 4.0)
        return static_cast<float>(1.0 - std::cos(angle) / std::sin(angle));
    return static_cast<float>(std::sin(angle) / std::cos(angle) - 1.0);
}

float panGain(int value)
{
    const double angle = panAngle(value);
    return static_cast<float>(std::sqrt(2.0) * std::max(std::sin(angle), std::cos(angle)));
}

bool addToInstrument(EngineEditor& editor, int slot, bool pan, std::string& error)
{
    Instrument* instrument = editor.engine().multi().instrument(slot);
    if (!instrument) {
        error = "no instrument in slot " + std::to_string(slot + 1);
        return false;
    }
    const struct {
        int controller;
        int target;
        Table table;
    } mix[kLevelModulators + kPanModulators] = {
        {kVolumeController, kTargetVolume, volumeGain},
        {kExpressionController, kTargetVolume, volumeGain},
        {kPanController, kTargetPan, panShift},
        {kPanController, kTargetVolume, panGain},
    };
    const int wanted = kLevelModulators + (pan ? kPanModulators : 0);
    for (int g = 0; g < instrument->numGroups; ++g) {
        Group* group = instrument->group(g);
        if (!group)
            continue;
        int taken = 0;
        for (int k = 0; k < kNumExternalModulators && taken < wanted; ++k) {
            const ExternalModulator& m = group->externalModulators[k];
            if (m.enabled || m.source != kSourceNone)
                continue;
            setController(*group, k, mix[taken].controller, mix[taken].target, mix[taken].table);
            ++taken;
        }
        if (taken < wanted) {
            error = "group " + std::to_string(g + 1) + " has no room for the modulators of channel volume and pan";
            return false;
        }
        if (!editor.rebuildGroupModules(*group)) {
            error = "not enough memory for the modulators of channel volume and pan";
            return false;
        }
    }
    return true;
}

} // namespace gmmix
