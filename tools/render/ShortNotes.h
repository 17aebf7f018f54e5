#pragma once

// General MIDI players hold every note for a shortest time before its
// note-off reaches the synthesizer (FluidSynth 10 ms): a drum track's notes
// of 0 or 1 tick would otherwise be released in their attack, tens of dB
// below the note held. The engine releases a note whenever its note-off
// comes, as the program has it; gwRender moves a shorter note's note-off
// to its shortest end before the engine sees it.

#include "tools/render/EngineDriver.h"

#include <cstdint>
#include <vector>

constexpr double kShortestNoteSeconds = 0.010;

// The events (in frame order) with each note-off that comes sooner than
// shortestFrames after its note started moved to that time. A note-on of
// the same key on the same channel before then brings the note-off along,
// just before it: the note-off ends the note it was for, never the new one.
std::vector<DriverEvent> holdShortNotes(const std::vector<DriverEvent>& events, int64_t shortestFrames);
