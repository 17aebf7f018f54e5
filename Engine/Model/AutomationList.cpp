/*
 * Keeps the automation entries of an instrument or group in fixed slots, each entry identified by
 * tag, source and modulator index. Removing one leaves a hole instead of shifting the rest, and
 * add fills the lowest hole first. mCount is therefore one past the last occupied slot, not the
 * number of entries, and every loop here has to allow for null slots. The two source flags are
 * worked out anew whenever an entry comes or goes. The free functions at the end translate tags to
 * and from patch names and judge where a tag may be placed.
 */
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterTable.h"

#include <utility>

namespace {

// Tag ranges of the entry classes that only act on a group.
constexpr int kFirstGrainTag = ParameterId::smooth;
// Both ends belong to each range. automationTargetValid compares plain numbers, so a parameter
// numbered inside one of these ranges becomes group-only.
constexpr int kLastGrainTag = ParameterId::transient_size;
constexpr int kFirstSendLevelTag = ParameterId::ch_send;
constexpr int kLastSendLevelTag = ParameterId::dl_send;
constexpr int kFirstInternalModulatorTag = ParameterId::atkCurve;
constexpr int kLastInternalModulatorTag = ParameterId::intmod_pulsewidth;
constexpr int kExternalModulatorTag = ParameterId::extmod_intensity;

// Whether an entry of tag targets a modulator of that family, by its class.
bool namesModulatorOf(int tag, ModulatorFamily family)
{
    // A tag whose refresh class is neither of the two belongs to no family and answers false for
    // both.
    return automationRefreshOf(tag) == (family == ModulatorFamily::External ? AutomationRefresh::ExternalModulator
                                                                             : AutomationRefresh::InternalModulator);
}

} // namespace

void AutomationList::clear()
{
    // No slot from mCount on holds an entry.
    for (int i = 0; i < mCount; ++i)
        mEntries[i].reset();
    mCount = 0;
    hasMidiController = 0;
    hasHostAutomation = 0;
}

int AutomationList::indexOf(int tag, int source, int modIdx) const
{
    // add stores a negative index as 0, so the search maps it the same way: an entry added with -1
    // is found with -1 or 0.
    if (modIdx < 0)
        modIdx = 0;
    for (int i = 0; i < mCount; ++i) {
        const AutomationEntry* e = mEntries[i].get();
        if (e && e->tag == tag && e->modIdx == modIdx
            && (source == kAutomationAnySource || e->sourceType == source))
            return i;
    }
    return -1;
}

AutomationEntry* AutomationList::find(int tag, int source, int modIdx) const
{
    const int i = indexOf(tag, source, modIdx);
    return i < 0 ? nullptr : mEntries[i].get();
}

// Destroys the entry at once. A caller that must keep it alive, as for an index still naming it,
// uses detach.
void AutomationList::remove(int tag, int source, int modIdx)
{
    detach(tag, source, modIdx);
}

std::unique_ptr<AutomationEntry> AutomationList::detach(int tag, int source, int modIdx)
{
    const int i = indexOf(tag, source, modIdx);
    if (i < 0)
        return nullptr;
    std::unique_ptr<AutomationEntry> entry = std::move(mEntries[i]);
    // Only trailing holes are trimmed. With slots A, B, C, detaching B leaves mCount at 3;
    // detaching C after that brings it down to 1.
    while (mCount > 0 && !mEntries[mCount - 1])
        --mCount;
    updateSourceFlags();
    return entry;
}

// Takes ownership and replaces an entry with the same key. Null means no entry was given or all
// slots are taken; in the latter case the new entry is destroyed. midiCC is left as the caller set
// it.
AutomationEntry* AutomationList::add(std::unique_ptr<AutomationEntry> entry, int tag, int source,
                                     int slot, int groupIndex, int modIdx)
{
    if (!entry)
        return nullptr;
    // Done before the search for a slot, so a replacement succeeds even in a full list.
    remove(tag, source, modIdx);
    int free = 0;
    while (free < mCount && mEntries[free])
        ++free;
    if (free >= kMaxEntries)
        return nullptr;
    AutomationEntry* e = entry.get();
    e->tag = tag;
    e->sourceType = source;
    e->slot = slot;
    e->groupIndex = groupIndex;
    e->modIdx = modIdx < 0 ? 0 : modIdx;
    e->active = 1;
    e->hasNewValue = 0;
    e->isEngineDefault = 0;
    if (mSampleRate > 0.0f)
        e->sampleRate = mSampleRate;
    // The mapping is reset for the tag here, so a caller's own mapping settings belong after add.
    e->mapping.resetFromTable(tag);
    mEntries[free] = std::move(entry);
    if (free == mCount)
        ++mCount;
    updateSourceFlags();
    return e;
}

// Reaches every match, where find stops at the first: with kAutomationAnySource, a tag driven by
// both a controller and the host has both entries set.
void AutomationList::setTargetValue(int tag, int source, int modIdx, float normalised)
{
    if (modIdx < 0)
        modIdx = 0;
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (e && e->tag == tag && e->modIdx == modIdx
            && (source == kAutomationAnySource || e->sourceType == source))
            e->setTargetValue(normalised);
    }
}

// The source must match exactly here; kAutomationAnySource is no wildcard. For host entries midiCC
// holds the host parameter's number.
AutomationEntry* AutomationList::findByController(int midiCC, int source) const
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (e && e->midiCC == midiCC && e->sourceType == source)
            return e;
    }
    return nullptr;
}

void AutomationList::swapModulatorIndices(ModulatorFamily family, int a, int b)
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (!e || !namesModulatorOf(e->tag, family))
            continue;
        // Both directions are handled in one pass with else, so an entry just moved from a to b is
        // not moved back.
        if (e->modIdx == a)
            e->modIdx = b;
        else if (e->modIdx == b)
            e->modIdx = a;
    }
}

// Switches entries on or off to suit the mode; AutomationIndex passes no values to inactive ones.
// Mode 2 leaves tags 30, 32 and 33 on and turns 31, 34 and 35 off. Other tags keep their state.
// add activates an entry whatever the mode, so this has to run after it.
void AutomationList::enableGrainEntries(int grainMode)
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (!e)
            continue;
        switch (e->tag) {
        case 30: // smooth
            e->active = grainMode == 1 || grainMode == 2;
            break;
        case 31: // formant
            e->active = grainMode == 1;
            break;
        case 32: // speed
            e->active = grainMode == 1 || grainMode == 2 || grainMode == 4 || grainMode == 5;
            break;
        case 33: // grain length
            e->active = grainMode == 2;
            break;
        case 34: // slice attack
        case 35: // slice release
            e->active = grainMode == 4;
            break;
        default:
            break;
        }
    }
}

// The sign matters to AutomationIndex, which skips entries of a group's list whose index is
// negative.
void AutomationList::setGroupIndex(int groupIndex)
{
    for (int i = 0; i < mCount; ++i) {
        if (mEntries[i])
            mEntries[i]->groupIndex = groupIndex;
    }
}

AutomationEntry* AutomationList::entryAt(int slot) const
{
    return slot >= 0 && slot < mCount ? mEntries[slot].get() : nullptr;
}

int AutomationList::entryCount() const
{
    int n = 0;
    for (int i = 0; i < mCount; ++i)
        n += mEntries[i] != nullptr;
    return n;
}

// Recounted from scratch because a removed entry may not have been the last of its source.
void AutomationList::updateSourceFlags()
{
    hasMidiController = 0;
    hasHostAutomation = 0;
    for (int i = 0; i < mCount; ++i) {
        const AutomationEntry* e = mEntries[i].get();
        if (!e)
            continue;
        if (e->sourceType == kAutomationMidiController)
            hasMidiController = 1;
        else if (e->sourceType == kAutomationHost)
            hasHostAutomation = 1;
    }
}

namespace {

// Tagged parameters a patch's automation element has no name for.
constexpr int kTagsWithoutName[] = {ParameterId::slice_attack, ParameterId::slice_release, ParameterId::transient_size,
                                    ParameterId::inverter_output};

} // namespace

const char* automationTagName(int tag)
{
    // The range is tested first, so parameterDef is asked only about tagged parameters.
    if (tag < kFirstTaggedParameter || tag > kLastTaggedParameter || parameterDef(tag).isReserved())
        return nullptr;
    for (int unnamed : kTagsWithoutName) {
        if (tag == unnamed)
            return nullptr;
    }
    return parameterName(tag);
}

// Accepts only names that automationTagName would give out, so reading and writing agree. On
// failure tag is left untouched.
bool automationTagFromName(const char* name, int& tag)
{
    const int id = name ? parameterIdFromName(name) : -1;
    if (id < 0 || !automationTagName(id))
        return false;
    tag = id;
    return true;
}

// Judges placement only: group index 0 already counts as group level, and modIdx matters for
// modulator tags alone. An internal modulator tag with groupIndex -1 is refused whatever its
// modIdx.
bool automationTargetValid(int tag, int groupIndex, int modIdx)
{
    const bool groupLevel = groupIndex >= 0;
    if (tag >= kFirstInternalModulatorTag && tag <= kLastInternalModulatorTag)
        return groupLevel && modIdx >= 0 && modIdx < kNumInternalModulators;
    if (tag == kExternalModulatorTag)
        return groupLevel && modIdx >= 0 && modIdx < kNumExternalModulators;
    if ((tag >= kFirstGrainTag && tag <= kLastGrainTag) || (tag >= kFirstSendLevelTag && tag <= kLastSendLevelTag))
        return groupLevel;
    return true;
}
