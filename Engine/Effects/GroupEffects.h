#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ObjectBlock.h"

#include <cstdint>

class DspModule;
class Effect;
class Group;
class InsertEffect;
struct FilterSettings;

// Building a group's run-time filter module and insert effects from its
// settings, into the group's holders. These run on the user-interface thread
// (they allocate); the engine calls them through its model services.

// Makes the holder hold a module of kind (14..31) set to rate, or nothing
// (kind 0). A holder that already holds that kind is left as it is. False
// for any other kind and when the memory cannot be had; the holder is then
// empty, so the next call tries again.
bool createDspModule(ModuleHolder<DspModule>& holder, int32_t kind, float sampleRate);

// The group filter for its settings: the module of the filter type, the
// settings applied to it. False for a type above 18 (the holder is left
// alone) and when the module cannot be built.
bool rebuildGroupFilter(const FilterSettings& settings, ModuleHolder<DspModule>& holder, float sampleRate);
bool rebuildGroupFilter(Group& group);

// Makes the holder hold an insert effect of kind (37..43) set to rate, or
// nothing (kind 0); changed tells whether an object was replaced or removed.
// False for any other kind and when the memory cannot be had.
bool createInsertEffect(ModuleHolder<Effect>& holder, int32_t kind, float sampleRate, bool& changed);

// Index into Group::insertHolders of an insert module kind (37..43): the
// holders follow the model's insert numbering (compressor, inverter, shaper,
// filter, lo-fi, stereo, distortion); -1 for other kinds.
int groupInsertHolderIndex(int32_t kind) noexcept;

// The group's insert effects for its six insert settings records: each in
// the chain (order above 0) is built or kept and given its settings, each
// out of it removed. The filter holder stays empty. False as soon as one
// cannot be built. The first form builds into the group's holders, the
// second into others (a set being made off to the side).
bool rebuildGroupInsertChain(Group& group);
bool rebuildGroupInsertChain(const Group& group, ModuleHolder<Effect> (&holders)[kNumInsertEffects]);

// The group's insert effect in a holder, or null.
InsertEffect* insertEffectIn(const ModuleHolder<Effect>& holder) noexcept;

// The shape of the group's filter and insert settings as they are now (read
// with relaxed loads: automation stores them meanwhile).
GroupEffectShape groupEffectShape(const Group& group) noexcept;
// Whether the group's published filter and insert objects can take its
// present settings in place: every one of them was built, from settings of
// the shape the settings still have.
bool effectsTakeSettingsInPlace(const Group& group) noexcept;
// The values of the group's filter settings (kGroupFilter) and insert
// settings (kGroupInserts) into the objects of set, which were built from
// settings of the same shape: the settings a rebuild would give them,
// without allocating (audio thread). Objects of another kind than the
// settings ask for are left alone.
void applyEffectSettingsInPlace(const Group& group, const GroupRuntimeSet& set, GroupParts parts) noexcept;
