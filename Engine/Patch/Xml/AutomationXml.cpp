/*
 * Saves automation assignments as "AutObj" elements inside one "Automation" element and turns
 * single "AutObj" elements back into list entries. Both directions pass through AutomationValues
 * and one field table, because an entry can only be made once its tag and target are known. The
 * tag travels outside the table, as a name rather than a number.
 */
#include "Engine/Patch/Xml/AutomationXml.h"

#include "Engine/Patch/PatchFields.h"
#include "gp/File.h"

#include <cmath>

// The "Automation" element and its "AutObj" entries.

namespace {

// The values of one "AutObj" element, read before its entry can be made.
struct AutomationValues {
    int32_t sourceType = kAutomationMidiController;
    int32_t midiCC = 0;
    int32_t modIdx = 0;
    float delayMS = 0.0f;
    uint8_t softTakeOver = 0;
};

// The position in the array is the source type, so "midiController" is 2 and "hostAutomation" is
// 3; reordering the words would change what saved patches mean.
const char* const kSources[] = {nullptr, nullptr, "midiController", "hostAutomation"};
constexpr const char* kTargetTag = "targetTag";

using AutomationField = PatchField<AutomationValues>;
const AutomationField kAutomationFields[] = {
    AutomationField::word("type", &AutomationValues::sourceType, kSources),
    AutomationField::plain("midiCC", &AutomationValues::midiCC),
    AutomationField::plain("modIdx", &AutomationValues::modIdx),
    AutomationField::plain("delayMS", &AutomationValues::delayMS),
    AutomationField::flag("softTakeOver", &AutomationValues::softTakeOver),
};

} // namespace

bool writeXml(const AutomationEntry& entry, File& file, int depth)
{
    writeVersionedTag(file, depth, "AutObj", kPatchVersion050, false);
    // The initialisers are matched by position, so they must follow the member order of
    // AutomationValues.
    const AutomationValues values{entry.sourceType, entry.midiCC, entry.modIdx, entry.delayMS, entry.softTakeOver};
    writePatchFields<AutomationValues>(file, depth + 1, values, kAutomationFields);
    writeTextValue(file, depth + 1, kTargetTag, automationTagName(entry.tag));
    writeCloseTag(file, depth, "AutObj");
    return true;
}

bool writeXml(const AutomationList& list, File& file, int depth)
{
    // Entries without a tag name could not be read back, so they are not
    // written; neither are the engine's own default assignments.
    auto saved = [](const AutomationEntry* e) { return e && !e->isEngineDefault && automationTagName(e->tag); };
    // The first pass stops at the first entry worth saving; it has to come before the opening tag,
    // which cannot be taken back.
    bool any = false;
    for (int i = 0; i < list.count() && !any; ++i)
        any = saved(list.entryAt(i));
    if (!any)
        return false;
    writeTag(file, depth, "<Automation>");
    for (int i = 0; i < list.count(); ++i) {
        if (const AutomationEntry* e = list.entryAt(i); saved(e))
            writeXml(*e, file, depth + 1);
    }
    writeTag(file, depth, "</Automation>");
    return true;
}

AutomationEntry* readXml(AutomationList& list, const PatchValue* values, int count, uint16_t,
                         const AutomationEntryFactory& create, int groupIndex, int slot)
{
    AutomationValues read;
    int tag = -1;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (p.is(kTargetTag))
            automationTagFromName(p.text(), tag);
        else
            readPatchField<AutomationValues>(p, read, kAutomationFields);
    }
    // Tag and target are checked before the factory runs, so a rejected element never causes an
    // entry to be made.
    if (tag < 0 || !create)
        return nullptr;
    int32_t modIdx = read.modIdx < 0 ? 0 : read.modIdx;
    if (!automationTargetValid(tag, groupIndex, modIdx))
        return nullptr;
    // A negative or endless smoothing time would never converge.
    float delay = read.delayMS;
    // The negated comparison also catches NaN, which fails every ordered comparison; infinity
    // passes it and needs the second test.
    if (!(delay >= 0.0f) || !std::isfinite(delay))
        delay = 0.0f;
    AutomationEntry* entry = list.add(create(tag), tag, read.sourceType, slot, groupIndex, modIdx);
    if (!entry)
        return nullptr;
    entry->setDelay(delay);
    entry->midiCC = read.midiCC;
    entry->softTakeOver = read.softTakeOver;
    entry->setTargetValue(0.5f);
    return entry;
}
