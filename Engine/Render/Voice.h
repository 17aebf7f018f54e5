#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Samples/LoopRecord.h"
#include "Engine/Model/ModulationSettings.h"

#include <cstdint>

class Sample;
class Instrument;
class Modulator;
class PlaybackEngineModule;
class DspModule;
class Effect;
class StreamSlot;

constexpr int kMaxVoices = 256;
constexpr int kVoiceModulatorSlots = kNumModulators;
constexpr int kVoiceInsertEffects = 6;
// A loop region is never shorter than this.
constexpr int32_t kMinLoopFrames = 4;

enum VoiceKillState : uint8_t {
    kVoicePlaying = 0,
    kVoiceFading = 1,
    kVoiceDone = 2, // the block render retires it
};

// One modulator slot's routes as the voice uses them: copied from the group
// at voice start with target-modulator indices translated to voice slots.
struct VoiceRouteBlock {
    ModulationRoute routes[kMaxModulationRoutes];
    int32_t routeCount = 0;
};

// One sounding note: a zone's sample played for one key, with its loop
// cursor, pitch and gain state, its own module copies and its routing. The
// engine makes its voices once and reuses them; the record is plain data
// that the voice start, the render and the loop sequencing work on.
//
// Playback coordinates: positions always grow while a voice plays. With
// direction +1 position p reads sample frame p; with direction -1 position q
// reads frame F - 1 - q (F the frame count), so the sample plays from its last
// frame down to frame 0. An interval of frames [s, e) has the mirrored
// positions [F - e, F - s); the loop and play bounds are kept mirrored to
// match while the voice plays backwards.
class Voice {
public:
    explicit Voice(int32_t recordIndex = 0) : index(recordIndex) {}

    // Loop sequencing.

    // Copies the record at loopIndex into the loop fields, in playback
    // coordinates and kept within the sample.
    void loadLoop() noexcept;
    // Moves on to the next usable loop record (or to none) and loads it;
    // called when the current loop's repetitions have run out. A preview
    // voice is never looped again and fades out instead.
    void enterNextLoop() noexcept;
    // Note-off step for the loops: an until_release loop finishes its
    // present repetition (two when it alternates and plays backwards) and
    // later until_release records are skipped. The playback engine's and the
    // slice sequence's release belong to the engine's note-off.
    void releaseLoops() noexcept;

    // The record at loopIndex (the neutral no-loop record without loops).
    const LoopRecord& currentLoop() const noexcept;
    // A loop is in force for the readers when its mode is until_end or
    // until_release and it does not end before the play region starts.
    bool loopActive() const noexcept;
    int32_t loopEnd() const noexcept;
    // Frames of the voice's sample; 0 without one.
    int32_t sampleFrames() const noexcept;
    // End of the play region in playback coordinates, within 0 .. F.
    int32_t playEnd() const noexcept;
    // A record's start and length in playback coordinates, kept within the
    // sample: the length at least kMinLoopFrames, the end at most F where the
    // sample has that many frames.
    void loopBoundsOf(const LoopRecord& record, int32_t& start, int32_t& length) const noexcept;

    uint8_t active = 0;
    StreamSlot* streamSlot = nullptr;
    uint8_t refreshPending = 0;
    uint8_t keyHeld = 0;
    uint8_t sostenutoState = 0;
    uint8_t sustainHeld = 0;
    uint8_t loopEntered = 0; // inside the current loop: its tuning applies
    uint8_t isPreview = 0;
    int32_t age = 0;
    int32_t outputLeft = 0;
    int32_t outputRight = -1;
    uint8_t ownRouting = 0;
    uint8_t killState = kVoicePlaying;
    int32_t fadeDelay[2] = {};
    Sample* sample = nullptr;
    const LoopRecord* loops = nullptr; // the zone's 8 loops and the neutral 9th
    int32_t loopIndex = kNoLoopIndex;
    int32_t position = 0;
    int32_t direction = 1;
    int32_t startOffset = 0;
    float fraction = 0.0f;
    float keyPitch = 1.0f;
    float zoneTune = 1.0f;
    float pan = 0.5f;
    float targetGain[2] = {1.0f, 1.0f};
    float blockGain[2] = {1.0f, 1.0f};
    float currentGain[2] = {};
    float fadeTimeMs = 10.0f;
    float fadeStep[2] = {-1.0f, -1.0f};
    float volume = 1.0f;
    float panOffset = 0.0f;
    float tune = 1.0f;
    float sendLevel[kNumSendEffects] = {};
    Modulator* modulators[kVoiceModulatorSlots] = {};
    VoiceRouteBlock routes[kVoiceModulatorSlots];
    uint8_t modulatorCount = 0;
    uint8_t modulatorSource[kVoiceModulatorSlots] = {};
    uint8_t slotOfModulator[kVoiceModulatorSlots] = {};
    PlaybackEngineModule* playbackEngine = nullptr;
    DspModule* filter = nullptr;
    // Distortion, stereo, shaper, lofi, compressor, inverter; null where the
    // group has none.
    Effect* insertEffects[kVoiceInsertEffects] = {};
    int32_t index = 0;
    uint8_t key = 0;
    uint8_t channel = 0;
    uint8_t velocity = 0;
    int16_t voiceGroup = -1;
    int16_t exclusionGroup = -1;
    int16_t slot = -1;
    int16_t zone = -1;
    int16_t group = -1;
    int16_t sequenceZone = -1;
    int16_t sequenceSlice = -1;
    Instrument* instrument = nullptr;
    Instrument* monitor = nullptr; // the instrument whose display watches this voice
    int32_t loopCountLeft = 0;     // 0 or less: endless
    int32_t loopRegionLength = kMinLoopFrames;
    int32_t loopRegionStart = 0;
    int32_t playEndOffset = 0;     // the play region ends at F + playEndOffset
    int32_t playStart = 0;
    int32_t startMarkerIndex = 0;
    int32_t endMarkerIndex = 0;
    int32_t controlFrameCounter = 0;
    uint8_t snapLoopToSlices = 0;
    uint8_t crossfading = 0;
    uint8_t monoDuplicated = 0;
    float crossfadeGain = 0.0f;
    float crossfadeStep = 0.0f;
};
