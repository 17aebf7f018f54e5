#include "Engine/Model/AutomationList.h"

#include <utility>

void AutomationList::clear()
{
    for (auto& entry : mEntries)
        entry.reset();
    mCount = 0;
    hasMidiController = 0;
    hasHostAutomation = 0;
}

int AutomationList::indexOf(int tag, int source, int modIdx) const
{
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

void AutomationList::remove(int tag, int source, int modIdx)
{
    const int i = indexOf(tag, source, modIdx);
    if (i < 0)
        return;
    mEntries[i].reset();
    while (mCount > 0 && !mEntries[mCount - 1])
        --mCount;
    updateSourceFlags();
}

AutomationEntry* AutomationList::add(std::unique_ptr<AutomationEntry> entry, int tag, int source,
                                     int slot, int groupIndex, int modIdx)
{
    if (!entry)
        return nullptr;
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
    e->mapping.initDefaults();
    e->mapping.configureFromTable(tag);
    mEntries[free] = std::move(entry);
    if (free == mCount)
        ++mCount;
    updateSourceFlags();
    return e;
}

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

AutomationEntry* AutomationList::findByController(int midiCC, int source) const
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (e && e->midiCC == midiCC && e->sourceType == source)
            return e;
    }
    return nullptr;
}

void AutomationList::swapModulatorIndices(int a, int b)
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (!e)
            continue;
        if (e->modIdx == a)
            e->modIdx = b;
        else if (e->modIdx == b)
            e->modIdx = a;
    }
}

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
