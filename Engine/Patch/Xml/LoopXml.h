#pragma once

#include "Engine/Model/PatchValue.h"
#include "Engine/Samples/LoopRecord.h"

class File;

// Writes the zone's "Loops" element with one "Loop" per active loop of the
// eight; false when it wrote the empty form. Write errors leave the file in
// its failed state, which the saver checks.
bool writeLoopsXml(const LoopRecord* loops, File& file, int depth);
// Reads one "Loop" element into its record. A loop without a mode reads as
// until_end; values a loop cannot have (negative positions, lengths and
// counts, a tuning that is not a positive number) are corrected, and the
// crossfade never reaches before the loop's start.
int readLoopXml(LoopRecord& loop, const PatchValue* values, int count);
