#include "Engine/Model/AutomationList.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/ModulationSettings.h"

#include <cstring>
#include <utility>

namespace {

// Tag ranges of the entry classes that only act on a group.
constexpr int kFirstGrainTag = 30;
constexpr int kLastGrainTag = 36;
constexpr int kFirstSendLevelTag = 109;
constexpr int kLastSendLevelTag = 113;
constexpr int kFirstInternalModulatorTag = 122;
constexpr int kLastInternalModulatorTag = 154;
constexpr int kExternalModulatorTag = 158;

// Whether an entry of tag targets a modulator of that family, by its class.
bool namesModulatorOf(int tag, ModulatorFamily family)
{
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
    detach(tag, source, modIdx);
}

std::unique_ptr<AutomationEntry> AutomationList::detach(int tag, int source, int modIdx)
{
    const int i = indexOf(tag, source, modIdx);
    if (i < 0)
        return nullptr;
    std::unique_ptr<AutomationEntry> entry = std::move(mEntries[i]);
    while (mCount > 0 && !mEntries[mCount - 1])
        --mCount;
    updateSourceFlags();
    return entry;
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
    e->mapping.resetFromTable(tag);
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

void AutomationList::swapModulatorIndices(ModulatorFamily family, int a, int b)
{
    for (int i = 0; i < mCount; ++i) {
        AutomationEntry* e = mEntries[i].get();
        if (!e || !namesModulatorOf(e->tag, family))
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

namespace {

struct TagName {
    int tag;
    const char* name;
};

const TagName kTagNames[] = {
    {2, "cutoff"}, {3, "resonance"},
    {5, "filter_shiftB"}, {6, "filter_shiftC"}, {7, "filter_resB"}, {8, "filter_resC"}, {9, "filter_typeA"},
    {10, "filter_typeB"}, {11, "filter_typeC"}, {12, "filter_bypA"}, {13, "filter_bypB"}, {14, "filter_bypC"},
    {15, "filter_gain"},
    {17, "filter_eq_first"}, {18, "freq1"}, {19, "bw1"}, {20, "gain1"}, {21, "freq2"}, {22, "bw2"}, {23, "gain2"},
    {24, "freq3"}, {25, "bw3"}, {26, "gain3"},
    {30, "smooth"}, {31, "formant"}, {32, "speed"}, {33, "grain_length"},
    {40, "drive"}, {41, "damping"}, {42, "dist_output"},
    {45, "bits"}, {46, "frequency"}, {47, "noiseLevel"}, {48, "noiseColor"}, {49, "lowfi_output"},
    {52, "stereo"}, {53, "stereo_output"},
    {59, "shape"}, {60, "waveshaper_output"},
    {63, "comp_attack"}, {64, "comp_decay"}, {65, "threshold"}, {66, "ratio"}, {67, "compressor_output"},
    {72, "ch_depth"}, {73, "ch_speed"}, {74, "ch_phase"}, {75, "ch_return"},
    {78, "fl_depth"}, {79, "fl_speed"}, {80, "fl_phase"}, {81, "fl_feedback"}, {82, "fl_color"}, {83, "fl_return"},
    {86, "ph_depth"}, {87, "ph_speed"}, {88, "ph_phase"}, {89, "ph_feedback"}, {90, "ph_return"},
    {93, "rv_predelay"}, {94, "rv_size"}, {95, "rv_colour"}, {96, "rv_stereo"}, {97, "rv_damping"}, {98, "rv_return"},
    {101, "dl_time"}, {102, "dl_damping"}, {103, "dl_pan"}, {104, "dl_feedback"}, {105, "dl_return"},
    {109, "ch_send"}, {110, "fl_send"}, {111, "ph_send"}, {112, "rv_send"}, {113, "dl_send"},
    {116, "volume"}, {117, "pan"}, {118, "tune"},
    {122, "atkCurve"}, {123, "attack"}, {124, "hold"}, {125, "decay"}, {126, "sustain"}, {127, "release"},
    {130, "decay1"}, {131, "break"}, {132, "decay2"},
    {135, "glide_coef"},
    {138, "lfo_delay"}, {139, "lfo_sine"}, {140, "lfo_rect"}, {141, "lfo_tri"}, {142, "lfo_saw"}, {143, "lfo_rand"},
    {146, "envf_attack"}, {147, "envf_release"}, {148, "envf_gain_boost"}, {149, "envf_adaption"},
    {152, "intmod_intensity"}, {153, "intmod_frequency"}, {154, "intmod_pulsewidth"},
    {158, "extmod_intensity"},
};

} // namespace

const char* automationTagName(int tag)
{
    for (const TagName& t : kTagNames) {
        if (t.tag == tag)
            return t.name;
    }
    return nullptr;
}

bool automationTagFromName(const char* name, int& tag)
{
    if (!name)
        return false;
    for (const TagName& t : kTagNames) {
        if (std::strcmp(t.name, name) == 0) {
            tag = t.tag;
            return true;
        }
    }
    return false;
}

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
