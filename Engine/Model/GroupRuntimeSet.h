#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/NoteTimeModulation.h"

class DspModule;
class Effect;
class Modulator;
namespace render {
class PlaybackEngineModule;
}

// What the render reads of a group's run-time objects: the modulators,
// filter, playback engine and insert effects (owned by the group's holders),
// the modulators' routes as the set was made, and the note-time records. The engine's run-time build fills a new set off
// to the side and the group publishes it with one pointer store; the pointers
// of a published set never change, and a replaced set is freed only once no
// block can still see it. The audio thread writes the records' values and
// the objects' running state (shared modulator buffers, controller values).
struct GroupRuntimeSet {
    // 16 internal modulators, then the 32 external ones; null where none.
    Modulator* modulators[kNumModulators] = {};
    DspModule* filter = nullptr;
    render::PlaybackEngineModule* engine = nullptr;
    Effect* inserts[kNumInsertEffects] = {}; // in chain order
    // Each modulator's routes (internal, then external), read from its
    // settings when the set was made: a note start takes them from here, so
    // an edit storing them meanwhile cannot tear the list it copies.
    ModulatorRoutes routes[kNumModulators];
    NoteTimeModulation noteTimeModulation[kNumExternalModulators];
};
