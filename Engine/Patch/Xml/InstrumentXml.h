#pragma once

#include "Engine/Model/PatchValue.h"

#include <cstdint>

class File;
class Instrument;
class LocationPath;
class Multi;

// The "QwSS_Program" element under the slot number index: parameters,
// automation, voice groups, effects, groups and zones. songTempo is kept as
// the instrument's tempo first; pathMode and baseDirectory go to every zone
// (ZonePathMode). Clears dirty; always true.
bool writeXml(Instrument& instrument, File& file, int index, int depth, int pathMode,
              const LocationPath& baseDirectory, float songTempo);
// The program's "Parameters"; the knob labels and user data are replaced by
// those of the list. Label positions beyond StringList::kMaxEntries and an
// active group outside the group table are refused.
int readParameterXml(Instrument& instrument, const PatchValue* values, int count);
// A program-level effect element by PatchElementKind (the sends, the
// inserts, "FXFilter" with its inner Filter's version, and that "Filter"
// alone while the filter effect is in the chain). keepOrderAndBypass (a
// module preset) keeps each effect's place and bypass.
int readElementXml(Instrument& instrument, const PatchValue* values, int count, int kind, uint16_t version,
                   uint16_t filterVersion, bool keepOrderAndBypass);
// A settings element of group groupIndex; inserts of version 0.50 or older
// belong to the instrument and are read into its own effects.
int readGroupElementXml(Instrument& instrument, int groupIndex, const PatchValue* values, int count, int kind,
                        uint16_t version, int index, bool keepModuleState);
// Voice group index from its element (pass the element's own version);
// nothing for an index outside 0..63.
int readVoiceGroupXml(Instrument& instrument, int index, const PatchValue* values, int count, uint16_t version);

// The "QwSS_Bank" element with one program per occupied slot; the path mode,
// folder and tempo go to every program. Clears dirty; always true.
bool writeXml(Multi& multi, File& file, int depth, int pathMode, const LocationPath& baseDirectory, float songTempo);
// The values of the bank's "Parameters" element: the output counts; any other
// name (older banks carry streaming sizes) is ignored. Answers 0.
int readParameterXml(Multi& multi, const PatchValue* values, int count, uint16_t bankVersion);
