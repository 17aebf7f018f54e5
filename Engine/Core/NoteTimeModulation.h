#pragma once

// Per-note values (key, velocity, release velocity, release-trigger time, and
// controllers routed to parameters that cannot follow a running signal)
// applied once to a voice's own module copies: the note's records of its
// group, each starting from the group's settings so that nothing drifts from
// one note to the next.

class Group;
class Voice;

// Applies the group's note records to the voice's copies: every record but
// the release-velocity ones at note start, only those at release. The
// values are the voice's own (captureNoteValues).
void applyNoteTimeModulation(Voice& voice, const Group& group, bool atRelease) noexcept;

// Keeps the records' present values as the voice's own: at note start all
// of them, at release those of the release-velocity records.
void captureNoteValues(Voice& voice, const Group& group, bool atRelease) noexcept;

// After the voice's copies were re-synced with the group: its note
// modulation again, with the values its note set.
void reapplyNoteTimeModulation(Voice& voice, const Group& group) noexcept;

// The modulation rules, on a base value b, the source value v and the
// record's intensity i.
float spanRule(float b, float v, float i) noexcept;
float cubeRule(float b, float v, float i) noexcept;
float productRule(float b, float v, float i) noexcept;
float scaleRule(float b, float v, float i) noexcept;
