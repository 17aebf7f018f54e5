#pragma once

// The steps of a voice's modulators that sit around the render: the glide's
// start from the group's previous note, the placement of free-running
// modulators on the engine's clock, and the block-start request of the
// buffers that free-running modulators share between a group's voices.

#include <cstdint>

class Group;
class Voice;
struct GroupRuntimeSet;

// The run-time set the voice took at its start or last re-sync (the group's
// published one for a voice that has none): the one set its copies and
// note-time records come from.
GroupRuntimeSet& voiceRuntime(const Voice& voice, const Group& group) noexcept;

// Voice start, after the copies were made: each glide slides from the
// group's previous key (the note's own key when there was none) to the
// voice's key. Keys as received, before the instrument's transpose.
void startVoiceGlides(Voice& voice, const Group& group) noexcept;

// Voice start and re-sync: the envelopes of a release-trigger group's voice
// (which no note-off reaches) leave their sustain after one value, so the
// voice ends by its own release.
void startReleaseTriggeredEnvelopes(Voice& voice, const Group& group) noexcept;

// Voice start: a shared (free-running) modulator copy whose group object no
// other sounding voice shares yet is moved on to the engine's clock (clock
// frames since the engine started, plus the voice's start offset), so free
// LFOs keep the engine's time; one that others share takes over their
// position from the group object. others: the active voices, without this one.
void placeFreeRunningModulators(Voice& voice, Voice* const* others, int count, int64_t clock) noexcept;

// After the voice's copies were made or re-synced: notes whether any of
// them shares its group object's buffer.
void noteSharedModulators(Voice& voice) noexcept;

// Before each voice renders in a block: the group modulators it shares are
// asked, once per block (block: the block's own number), to record this
// block's values anew, before the first of their voices renders.
void prepareSharedModulators(Voice& voice, uint32_t block) noexcept;

// Where a note starts to play and loop, as fractions of its sample: the
// group's offsets moved by the note's records.
struct NoteOffsets {
    float playPosition = 0.0f;
    float loopStart = 0.0f;
    float loopLength = 0.0f;
};

// Voice start, before the gains are set: the note records of the voice's
// run-time set that act on the voice itself (volume, pan, pitch, formant, grain speed and size,
// the five send levels, the play position and loop offsets) scale the
// voice's volume, tune, formant, grain speed and grain length factors and
// send levels and set its pan offset. Answers the offsets to start and loop
// at.
NoteOffsets applyNoteTimeVoiceTargets(Voice& voice, const Group& group) noexcept;

// The route target of send k's level (k in the instrument's send order).
int sendLevelTarget(int k) noexcept;
