#pragma once

// A group's playback engine from its grain settings, each voice's copy of
// it, and the read of a voice's sub-block through that copy.

#include "Engine/Model/ObjectBlock.h"
#include "Engine/Render/Machines/PlaybackEngine.h"

#include <cstdint>

class Group;
class SliceSequence;
class Voice;
class Zone;
struct GrainSettings;

namespace render {

// Bounds of a tempo-synced speed factor.
constexpr float kMinSyncedSpeed = 0.0f;
constexpr float kMaxSyncedSpeed = 8.0f;

// The engine kind a group's grain settings ask for: None for the plain and
// the streaming types; false for a type outside the known ones.
bool engineKindOf(const GrainSettings& grain, PlaybackEngineKind& kind) noexcept;

// Frames of a time in milliseconds at rate, truncated toward zero.
int32_t framesOfMs(float ms, float rate) noexcept;

// User-interface thread. Builds, keeps or empties the group's engine for its
// grain type and configures it with the group's grain settings at the
// group's sample rate and tempo. A build keeps the engine object when its
// kind is unchanged, so it is safe to repeat. False for a grain type out of
// range (the engine is left as it was) or a failed build (no engine). The
// second form builds into another holder (a set being made off to the side).
bool rebuildGroupPlaybackEngine(Group& group) noexcept;
bool rebuildGroupPlaybackEngine(const Group& group, ModuleHolder<PlaybackEngineModule>& holder) noexcept;
void configurePlaybackEngine(const Group& group, PlaybackEngineModule& engine) noexcept;

// Audio thread, at voice start once the voice's reader has started: the
// voice takes a copy of the engine of its run-time set (or none), bound to the markers
// its kind plays from and to the zone's play end, and rewound to the
// voice's start frame; or, given leader (the engine of another held voice
// of the slot, in a group whose grain retrigger is on), to where leader
// stands in whole frames when it is of the same kind. Slice machines always
// start at the start frame.
void startVoicePlaybackEngine(Voice& voice, const Group& group, const Zone& zone,
                              const PlaybackEngineModule* leader = nullptr) noexcept;

// Where a sounding engine stands in the sample, in whole frames, for a new
// voice to take over: the grain engines' source position, time machine 2's
// stretched position; -1 for the slice machine, which is never taken over.
int32_t takeOverPosition(const PlaybackEngineModule& engine) noexcept;

// Audio thread: a sounding voice takes the settings of the engine of its
// run-time set when its copy is of the same kind (with its note's formant factor again);
// a copy of another kind plays on as it is.
void refreshVoicePlaybackEngine(Voice& voice, const Group& group) noexcept;
// Audio thread: a zone's slice sequence takes the speed ratio of the group's
// published slice machine (a group without one leaves it as it is).
void refreshSliceSequence(SliceSequence& sequence, const Group& group) noexcept;

// Whether the voice plays through its engine: it has one, and the markers
// the engine plays from hold data. Otherwise the plain sample read plays it.
bool playsThroughEngine(const Voice& voice) noexcept;

// One sub-block's buffers for the engine read. The per-frame inputs are
// null when no route wrote them: pitch ratios (cleaned in place), the
// tone machines' formant ratios or the time machine's grain-size values,
// and the speed exponents.
struct EngineInputs {
    float* out[2] = {nullptr, nullptr};
    float* pitch = nullptr;
    const float* shape = nullptr;
    const float* speed = nullptr;
};

// Reads up to frames frames (at most a sub-block) of the voice through its
// engine into the outputs, takes the engine's loop passes and its position
// over into the voice's reader and ends the voice when the engine has no
// more material. Answers the frames written; -1 when the voice does not
// play through its engine.
int readThroughEngine(Voice& voice, const EngineInputs& in, int frames) noexcept;

} // namespace render
