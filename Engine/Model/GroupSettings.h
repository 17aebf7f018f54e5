#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/NoteValue.h"

#include <cstdint>

// The small records that hang off a group: start criteria, playback-engine
// settings, play-position and loop offsets, send levels.
// Fields marked "setter + automation" have two writers, the parameter setter
// and automation, as EffectSettings.h tells.

constexpr int kNumStartCriteria = 4;

enum StartCriteriaMode : int32_t {
    kStartInactive = 0,
    kStartOnKey = 1,
    kStartOnController = 2,
    kStartCycleRoundRobin = 3,
    kStartCycleRandom = 4,
    kStartSliceTrigger = 5,
};

enum StartCriteriaLink : int32_t {
    kLinkAnd = 0,
    kLinkAndNot = 1,
    kLinkOr = 2,
};

// One of a group's start criteria. The setter stores its settings while
// note starts read them, and note starts and controller flushes store the
// note-time bytes on the audio thread: every field is read and written with
// relaxed atomic loads and stores (relaxedCopy, relaxedAssign), so the
// record keeps its plain layout.
struct StartCriteria {
    int32_t mode = kStartInactive;
    int32_t key_min = 24;
    int32_t key_max = 24;
    int32_t controller = 1;
    int32_t cc_min = 0;
    int32_t cc_max = 64;
    int32_t sliceZoneIdx = -1;      // slice_trigger: zone of the slice
    int32_t sliceZoneSliceIdx = -1; // slice within that zone
    uint8_t sequencerOnly = 0;
    int32_t cycleClass = 0;
    int32_t nextCriteria = kLinkAnd; // link to the next criterion
    // Note-time state, set by the note-on and the MIDI dispatch.
    uint8_t result = 0;
    uint8_t controllerSeen = 0;
    uint8_t keySeen = 0;

    bool isActive() const { return relaxedLoad(mode) != kStartInactive; }
    // Only for a record no other thread can reach.
    void reset() { *this = StartCriteria(); }
};

// The criterion read field by field, each with a relaxed load.
StartCriteria relaxedCopy(const StartCriteria& from) noexcept;
// Every field of from stored into to with a relaxed store: a criterion
// moved within a group the render may be reading.
void relaxedAssign(StartCriteria& to, const StartCriteria& from) noexcept;

// Playback engine of a group's zones.
enum GrainType : int32_t {
    kGrainSampler = 0,
    kGrainToneMachine = 1,
    kGrainTimeMachine = 2,
    kGrainStreaming = 3,
    kGrainSliceMachine = 4,
    kGrainTimeMachine2 = 5,
    kGrainTypeLast = 5,
};

struct GrainSettings {
    int32_t type = kGrainSampler;
    float smooth = 1.0f; // setter + automation
    float speed = 1.0f; // setter + automation
    NoteValue noteValue_speed;
    uint8_t hiQuality = 1;
    uint8_t dcFilter = 0; // tone machine: the filtered variant
    float formantShift = 1.0f; // setter + automation
    float grainLength = 6.0f; // ms, kept within 0.3..100; setter + automation
    uint8_t retrigger = 1;
    float sliceAttack = 3.0f;
    float sliceRelease = 12.5f;
    uint8_t sliceAutoPlay = 1;
    uint8_t transientCopy = 0;
    int32_t transientSize = 2048;
    int32_t analysisGrainSize = 0;
    int32_t engineState = -1; // run-time value, not stored in patches

    void reset() { *this = GrainSettings(); }
};

struct PlayPosOffset {
    uint8_t snapToZero = 0;
    float offset = 0.0f;
    NoteValue noteValue_offset;

    void reset() { *this = PlayPosOffset(); }
};

struct LoopOffset {
    uint8_t snapToZero = 0;
    float offsetLoopStart = 0.0f;
    float offsetLoopLength = 0.0f;
    NoteValue noteValue_offsetLoopStart;
    NoteValue noteValue_offsetLoopLength;

    void reset() { *this = LoopOffset(); }
};

// Levels into the five send effects, indexed by SendEffect.
struct SendLevels {
    float levels[kNumSendEffects] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}; // setter + automation

    float& delay() { return levels[kSendDelay]; }
    float& chorus() { return levels[kSendChorus]; }
    float& flanger() { return levels[kSendFlanger]; }
    float& phaser() { return levels[kSendPhaser]; }
    float& reverb() { return levels[kSendReverb]; }

    void reset() { *this = SendLevels(); }
};
