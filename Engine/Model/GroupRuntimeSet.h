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

// What a group's filter and insert settings make of its run-time objects
// beyond their values: which objects there are, their places in the chain,
// the bypasses that decide whether a voice copies them, and the rate they are
// made at. Settings of one shape give objects that differ in values only,
// which the running objects can take in place (groupEffectShape, GroupEffects.h).
struct GroupEffectShape {
    int32_t filterKind = 0; // -1: a filter type the build leaves alone
    int32_t filterOrder = 0;
    uint8_t filterBypass = 0;
    int32_t insertOrders[kNumInsertEffects] = {}; // holder order; 0 or less: none
    uint8_t insertBypasses[kNumInsertEffects] = {};
    float sampleRate = 0.0f;

    bool operator==(const GroupEffectShape&) const = default;
};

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
    // The shape of the filter and insert settings the objects were built
    // from; with built false some object could not be had, and no value is
    // taken in place until a rebuild has made it.
    GroupEffectShape effectShape;
    bool effectsBuilt = false;
    // Per continuous source, the external modulators (bit k) that follow it,
    // as the settings stood when the set was made or copied
    // (Group::noteSourceModulators): a message reaches a voice's copies of
    // those, without reading the settings.
    uint32_t sourceModulators[kContinuousSources] = {};
    // Audio thread: the number of the latest message of each source whose
    // value the set's objects and records took, and of the latest message of
    // any source the set was settled against (the engine's count; 0: none).
    uint64_t settledSerial[kContinuousSources] = {};
    uint64_t settledLatest = 0;
    // The external modulators (bit k) that follow a MIDI controller, each
    // one's controller, and the number of the latest flush whose value of it
    // the modulator's object and record took.
    uint32_t controllerModulators = 0;
    uint8_t controllerNumbers[kNumExternalModulators] = {};
    uint64_t settledControllerSerial[kNumExternalModulators] = {};
};
