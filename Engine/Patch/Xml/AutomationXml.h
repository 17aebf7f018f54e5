#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/PatchValue.h"

#include <cstdint>

class File;

// One "AutObj" element.
bool writeXml(const AutomationEntry& entry, File& file, int depth);
// The "Automation" element with one "AutObj" per entry that is not an engine
// default and whose tag has a name; nothing (false) when there is no such
// entry.
bool writeXml(const AutomationList& list, File& file, int depth);
// Adds the entry one "AutObj" element describes, with target value 0.5. Null,
// and nothing changes, when the element names no known tag, names a target
// the level cannot have (automationTargetValid), the factory makes no entry
// or the list is full. A negative or non-finite delay reads as 0.
AutomationEntry* readXml(AutomationList& list, const PatchValue* values, int count, uint16_t version,
                         const AutomationEntryFactory& create, int groupIndex, int slot);
