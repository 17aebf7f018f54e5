#pragma once

#include "Engine/Model/PatchValue.h"

#include <cstdint>

class File;
class Group;

// The "QwSS_Group" element with its settings, effects and the modulators in
// use; always true.
bool writeXml(const Group& group, File& file, int index, int depth);
// The group's "Parameters". A voice group outside -1..63 is refused.
int readParameterXml(Group& group, const PatchValue* values, int count);
// One settings element of the group by PatchElementKind: send levels,
// offsets, filter, grain, start criterion (an index outside 0..3 reads into
// criterion 0) and the six inserts. With keepModuleState (a module preset)
// the inserts keep their place and bypass and the filter its bypass. Other
// kinds read nothing.
int readSubElementXml(Group& group, const PatchValue* values, int count, int kind, uint16_t version, int index,
                      bool keepModuleState);
// Modulator k from its element, keeping the send-target counters right;
// nothing for k outside the table.
int readInternalModulatorXml(Group& group, const PatchValue* values, int count, int k, const char* subElement,
                             const char* subType, uint16_t version, uint16_t subVersion);
int readExternalModulatorXml(Group& group, const PatchValue* values, int count, int k, uint16_t version);
int readModTableXml(Group& group, const PatchValue* values, int count, int k, uint16_t version);
