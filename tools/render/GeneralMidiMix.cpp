#include "tools/render/GeneralMidiMix.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace gmmix {

namespace {

// A pan value as a position from -1 (0, hard left) through 0 (64) to 1 (127).
double panPosition(int value)
{
    const int v = std::clamp(value, 0, 127);
    return v < 64 ? (v - 64) / 64.0 : (v - 64) / 63.0;
}

// The constant-power angle of a position from -1 (hard left) through 0 to
// 1: 0 hard left, pi/2 hard right.
double angleAt(double position)
{
    return (std::clamp(position, -1.0, 1.0) + 1.0) * M_PI / 4.0;
}

// The balance shift that places a sound at a position: the near side
// stays, the far one goes to cot or tan of the angle.
double shiftAt(double position)
{
    const double angle = angleAt(position);
    if (angle >= M_PI / 4.0)
        return 1.0 - std::cos(angle) / std::sin(angle);
    return std::sin(angle) / std::cos(angle) - 1.0;
}

// The level factor that gives a sound placed by shiftAt the power it has on
// one side alone: cos and sin of the angle on the two sides.
double oneSideGainAt(double position)
{
    const double angle = angleAt(position);
    return std::max(std::sin(angle), std::cos(angle));
}

using Table = std::function<float(int)>;

// Modulator k of group: controller number's value through table to target.
void setController(Group& group, int k, int number, int target, const Table& table)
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

// The side all zones of group g sit at the end of: -1 left, 1 right; 0 for
// zones in the middle, between, or apart.
int sideOfGroup(const Instrument& instrument, int g)
{
    int side = 0;
    for (int z = 0; z < instrument.numZones; ++z) {
        const Zone* zone = instrument.zone(z);
        if (!zone || zone->groupIdx != g)
            continue;
        const float pan = zone->zonePan;
        const int at = pan <= 0.0f ? -1 : pan >= 1.0f ? 1 : 0;
        if (at == 0 || (side != 0 && at != side))
            return 0;
        side = at;
    }
    return side;
}

// Every route of group's pitch bend modulators that bends the pitch bends
// it by cents at the wheel's ends.
void setBendRange(Group& group, int cents)
{
    for (ExternalModulator& m : group.externalModulators) {
        if (!m.enabled || m.source != kSourcePitchBend)
            continue;
        for (int r = 0; r < m.activeRouteCount(); ++r)
            if (m.routes[r].target == kTargetPitch)
                m.routes[r].intensity = static_cast<float>(cents / 1200.0);
    }
}

} // namespace

float volumeGain(int value)
{
    const double v = std::clamp(value, 0, 127) / 127.0;
    return static_cast<float>(v * v);
}

float panShift(int value)
{
    return static_cast<float>(shiftAt(panPosition(value)));
}

float panGain(int value)
{
    // A sound in the middle has its power twice, once on each side.
    return static_cast<float>(std::sqrt(2.0) * oneSideGainAt(panPosition(value)));
}

bool addToInstrument(EngineEditor& editor, int slot, const Mix& mix, std::string& error)
{
    const bool pan = mix.volumeAndPan && mix.pan;
    Instrument* instrument = editor.engine().multi().instrument(slot);
    if (!instrument) {
        error = "no instrument in slot " + std::to_string(slot + 1);
        return false;
    }
    const int wanted = mix.volumeAndPan ? kLevelModulators + (pan ? kPanModulators : 0) : 0;
    for (int g = 0; g < instrument->numGroups; ++g) {
        Group* group = instrument->group(g);
        if (!group)
            continue;
        setBendRange(*group, mix.bendCents);
        // A half of a stereo pair, panned to its side, moves from there as
        // a sound of its own, each half at its own power (as General MIDI
        // players pan the two voices of a pair): the pan modulators place
        // it, from the middle, where the zone no longer holds it.
        const int side = pan ? sideOfGroup(*instrument, g) : 0;
        if (side != 0)
            for (int z = 0; z < instrument->numZones; ++z)
                if (Zone* zone = instrument->zone(z); zone && zone->groupIdx == g)
                    zone->zonePan = 0.5f;
        const auto sideShift = [side](int value) { return static_cast<float>(shiftAt(side + panPosition(value))); };
        const auto sideGain = [side](int value) { return static_cast<float>(oneSideGainAt(side + panPosition(value))); };
        const struct {
            int controller;
            int target;
            Table table;
        } modulators[kLevelModulators + kPanModulators] = {
            {kVolumeController, kTargetVolume, volumeGain},
            {kExpressionController, kTargetVolume, volumeGain},
            {kPanController, kTargetPan, side ? Table(sideShift) : Table(panShift)},
            {kPanController, kTargetVolume, side ? Table(sideGain) : Table(panGain)},
        };
        int taken = 0;
        for (int k = 0; k < kNumExternalModulators && taken < wanted; ++k) {
            const ExternalModulator& m = group->externalModulators[k];
            if (m.enabled || m.source != kSourceNone)
                continue;
            const auto& wantedOne = modulators[taken];
            setController(*group, k, wantedOne.controller, wantedOne.target, wantedOne.table);
            ++taken;
        }
        if (taken < wanted) {
            error = "group " + std::to_string(g + 1) + " has no room for the modulators of channel volume and pan";
            return false;
        }
        if (!editor.rebuildGroupModules(*group)) {
            error = "not enough memory for the modulators of group " + std::to_string(g + 1);
            return false;
        }
    }
    return true;
}

} // namespace gmmix
