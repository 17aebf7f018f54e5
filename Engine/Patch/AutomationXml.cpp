/*
 * Saves automation assignments as XML and rebuilds them from parsed name and value pairs. The tag
 * table links both directions: the engine works with numbers, the patch holds names. Reading
 * gathers the values over defaults, checks the target and only then creates an entry, so an
 * element without a usable target adds nothing to the list.
 */
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Patch/PatchText.h"
#include "gp/File.h"

#include <cmath>
#include <cstring>

// The "Automation" element and its "AutObj" entries.

namespace {

struct TagName {
    int tag;
    const char* name;
};

// Both lookups take the first match, so numbers and names must each stay unique. The names are
// what patches store: after a rename, entries saved under the old name are no longer recognised
// and are dropped on reading. Numbers in the gaps have no name, and entries that carry one are not
// written.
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

// Tag ranges of the entry classes that only act on a group.
constexpr int kFirstGrainTag = 30;
// The range may reach past the last named tag, here 36 against 33, because the target check looks
// at numbers and not at names.
constexpr int kLastGrainTag = 36;
constexpr int kFirstSendLevelTag = 109;
constexpr int kLastSendLevelTag = 113;
constexpr int kFirstInternalModulatorTag = 122;
constexpr int kLastInternalModulatorTag = 154;
constexpr int kExternalModulatorTag = 158;

// Returns null for other sources; the type value is then left out, and reading falls back on the
// MIDI controller.
const char* sourceWord(int32_t sourceType)
{
    switch (sourceType) {
    case kAutomationMidiController:
        return "midiController";
    case kAutomationHost:
        return "hostAutomation";
    default:
        return nullptr;
    }
}

} // namespace

const char* automationTagName(int tag)
{
    for (const TagName& t : kTagNames) {
        if (t.tag == tag)
            return t.name;
    }
    return nullptr;
}

// Leaves tag untouched when the name is null or unknown; readXml relies on this to keep its -1.
// The comparison is case-sensitive.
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

// Decides by tag range what an entry must point at. Modulator tags need a group and a modulator
// index within that kind's count; grain and send level tags need a group but ignore the index;
// other tags pass as they are. So tag 123 with group -1 is refused, with group 0 and index 0 it is
// accepted, and tag 116 is valid without a group.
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

bool AutomationEntry::writeXml(File& file, int depth) const
{
    writeVersionedTag(file, depth, "AutObj", kPatchVersion050, false);
    const int d = depth + 1;
    if (const char* source = sourceWord(sourceType))
        writeTextValue(file, d, "type", source);
    writeIntValue(file, d, "midiCC", midiCC);
    writeIntValue(file, d, "modIdx", modIdx);
    writeFloatValue(file, d, "delayMS", delayMS);
    writeFlagValue(file, d, "softTakeOver", softTakeOver != 0);
    // The tag needs a name here, because automationTagName gives null for one without; the list's
    // writeXml filters such entries out first.
    writeTextValue(file, d, "targetTag", automationTagName(tag));
    writeCloseTag(file, depth, "AutObj");
    return true;
}

bool AutomationList::writeXml(File& file, int depth) const
{
    // Entries without a tag name could not be read back, so they are not
    // written; neither are the engine's own default assignments.
    auto saved = [](const AutomationEntry* e) { return e && !e->isEngineDefault && automationTagName(e->tag); };
    // Looks for one entry worth saving before the opening tag is written, so a list with none
    // leaves no empty element behind. The result false means that nothing was written, not that
    // writing failed.
    bool any = false;
    for (int i = 0; i < mCount && !any; ++i)
        any = saved(mEntries[i].get());
    if (!any)
        return false;
    writeTag(file, depth, "<Automation>");
    for (int i = 0; i < mCount; ++i) {
        if (saved(mEntries[i].get()))
            mEntries[i]->writeXml(file, depth + 1);
    }
    writeTag(file, depth, "</Automation>");
    return true;
}

// Returns null when the element gives no usable target or the list takes no entry. The returned
// pointer is for further setup only, as the list holds its entries in smart pointers.
AutomationEntry* AutomationList::readXml(const PatchValue* values, int count, uint16_t,
                                         const AutomationEntryFactory& create, int groupIndex, int slot)
{
    int32_t source = kAutomationMidiController;
    int tag = -1;
    int32_t midiCC = 0;
    int32_t modIdx = 0;
    float delay = 0.0f;
    uint8_t softTakeOver = 0;
    // The two words sit at index 2 and 3 behind empty slots, and the 4 passed to readWord below is
    // the table's length; change them together.
    static const char* const kSources[] = {nullptr, nullptr, "midiController", "hostAutomation"};
    // Pairs may come in any order, since the checks wait until the loop is done. The readers are
    // chained with ||, so the first one that takes a pair stops the rest, and a pair that none of
    // them takes is ignored.
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (p.is("targetTag")) {
            automationTagFromName(p.text(), tag);
            continue;
        }
        (void)(p.readWord("type", source, kSources, 4) || p.readInt("midiCC", midiCC)
               || p.readInt("modIdx", modIdx) || p.readFloat("delayMS", delay)
               || p.readFlag("softTakeOver", softTakeOver));
    }
    if (tag < 0 || !create)
        return nullptr;
    // A negative index is raised to 0 before the check, so it selects the first modulator, while
    // an index past the end is still refused for modulator tags.
    if (modIdx < 0)
        modIdx = 0;
    if (!automationTargetValid(tag, groupIndex, modIdx))
        return nullptr;
    // A negative or endless smoothing time would never converge.
    if (!(delay >= 0.0f) || !std::isfinite(delay))
        delay = 0.0f;
    AutomationEntry* entry = add(create(tag), tag, source, slot, groupIndex, modIdx);
    if (!entry)
        return nullptr;
    entry->setDelay(delay);
    entry->midiCC = midiCC;
    entry->softTakeOver = softTakeOver;
    // The patch stores no target value, so an entry that has been read starts at 0.5.
    entry->setTargetValue(0.5f);
    return entry;
}
