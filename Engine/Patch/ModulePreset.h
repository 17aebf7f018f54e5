#pragma once

#include "Engine/Patch/PatchSaver.h"
#include "gp/LocationPath.h"

class Instrument;

// Module presets: the settings of one effect, filter, playback engine or
// modulator of an instrument or group, in a patch file of their own. Loading
// is PatchLoader::loadModulePreset.

// The header's moduleKind: which module the preset holds.
enum ModulePresetKind : int {
    kPresetCompressor = 1,
    kPresetInverter = 2,
    kPresetLoFi = 3,
    kPresetShaper = 4,
    kPresetStereo = 5,
    kPresetDistortion = 6,
    kPresetDelay = 7,
    kPresetChorus = 8,
    kPresetFlanger = 9,
    kPresetPhaser = 10,
    kPresetReverb = 11,
    kPresetGrain = 12,
    kPresetFilter = 13,
    kPresetModTable = 14,
    kPresetFirstModulator = 15, // 15..21: an internal modulator
    kPresetLastModulator = 21,
};

// The preset's location: the name as given when its extension is "qzp" in
// any case, else with ".qzp" appended (names are never shortened).
LocationPath modulePresetLocation(const LocationPath& location);

// Writes the module kind of instrument (of group group when it is 0 or
// more; modulator module for the modulator kinds) as a preset. A preset
// that would hold no module (a group module without a group, a modulator
// index outside the group) is refused, since it could not be read back, and
// so is one of a module that is off (a send effect not on, an insert outside
// the chain, a filter or playback engine without a type), whose settings
// the file would not carry.
PatchSaveResult saveModulePreset(Instrument& instrument, int group, int module, int kind,
                                 const LocationPath& location);
