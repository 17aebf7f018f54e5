#pragma once

#include "gp/LocationPath.h"
#include "gp/String.h"

class Zone;

// Writes the timing of a sliced zone as a Standard MIDI File (format 0, one
// track, 960 ticks per quarter note): one note per slice on consecutive keys
// from baseKey (at most 127), each as long as its slice less gapMs.
//
// tempo 0 derives the tempo from the played region holding beats beats of
// beatUnit. Answers the tempo written, or 0 when nothing was written: no
// markers, no sample, a region or tempo that gives no timing, or a file
// that could not be written (the previous file then stays).
double exportSlicesAsMidiFile(const Zone& zone, const LocationPath& destination, const String& trackName,
                              int baseKey, int beats, int beatUnit, float gapMs, double tempo);

// The ticks per quarter note of the files written.
constexpr int kSliceMidiDivision = 960;
