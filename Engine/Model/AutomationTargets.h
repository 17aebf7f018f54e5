#pragma once

#include "Engine/Model/AutomationList.h"

#include <memory>
#include <string>

class ModelServices;

// The automation entries that drive the instrument model's parameters: which
// tags can be automated at which level, the entry that writes its value into
// the target's field and asks the engine for the refresh its class needs,
// and the texts that name an entry's target.

// What an entry of tag does after writing its field.
enum class AutomationRefresh : uint8_t {
    None,
    Filter,
    PlaybackEngine,
    Inserts,
    Sends,
    SendLevels,
    Mix,
    InternalModulator,
    ExternalModulator,
};

// Whether an entry for tag can be made at that level (groupIndex -1: the
// instrument) with that modulator index: the tag must write a field (tags
// that would write nothing, or whose entries could not be saved by name,
// are refused), and group-only targets need a group and a modulator index
// inside the group's tables.
bool automationTagAccepted(int tag, int groupIndex, int modIdx);
AutomationRefresh automationRefreshOf(int tag);
// What an entry of that target would name it (AutomationEntry::describeTarget):
// "group filter -> Cutoff" for a target that has no entry yet.
std::string describeAutomationTarget(int tag, int groupIndex, int modIdx, bool longForm);

// The entry for tag, reaching the engine through services; null for a tag
// that automationTagAccepted refuses at every level.
std::unique_ptr<AutomationEntry> createAutomationEntry(int tag, ModelServices& services);
// A factory for AutomationList::readXml.
AutomationEntryFactory automationEntryFactory(ModelServices& services);

// Creates and adds the entry, checking the target first; null when refused
// or the list is full. The caller then sets delay, controller, soft takeover
// and the target's present value.
AutomationEntry* addAutomationEntry(AutomationList& list, ModelServices& services, int tag, int source,
                                    int slot, int groupIndex, int modIdx);
