/*
 * Runs a conversion over the instruments of a multi and gives the rules their shared tools.
 * convertPatches walks the slots, writes the headers and hands each instrument to the profile's
 * callback, which does the editing. The modulator searches all end in routesTo, so they agree on
 * what counts as a route in use. addHostAutomation builds an entry with the caller's factory and
 * leaves it in the list.
 */
#include "Engine/Patch/Conversion/PatchConversion.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"

#include <cstdio>

bool routesTo(const ModulatorRoutes& m, int target, int targetModulator)
{
    const int used = m.activeRouteCount();
    for (int r = 0; r < used; ++r) {
        // A negative targetModulator matches any index: a route with targetModIdx 3 is found when
        // searching for -1 or 3, but not for 2.
        if (m.routes[r].target == target && (targetModulator < 0 || m.routes[r].targetModIdx == targetModulator))
            return true;
    }
    return false;
}

namespace {

int findInternal(const Group& group, int type, int target, int targetModulator, int envelopeKind)
{
    for (int k = 0; k < kNumInternalModulators; ++k) {
        const InternalModulator& m = group.internalModulators[k];
        if (m.modulatorType != type)
            continue;
        // Both envelope kinds share one modulator type, so the kind needs its own test. For other
        // types envelopeKind is ignored.
        if (type == kModulatorEnvelope && m.envelope.envelopeType != envelopeKind)
            continue;
        if (routesTo(m, target, targetModulator))
            return k;
    }
    return -1;
}

} // namespace

void ConversionLog::instrumentHeader(int slot, const char* name)
{
    char text[512];
    // snprintf keeps an overlong name within the buffer and still terminates the text. A null name
    // prints as empty.
    std::snprintf(text, sizeof text,
                  "****************************************\r\nprocessing Instrument #%d (%s)\r\n"
                  "****************************************\r\n\r\n",
                  slot, name ? name : "");
    mText += text;
}

void ConversionLog::groupHeader(int group, const char* name)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "  =====================================\r\n  processing group #%d (%s):\r\n"
                  "  =====================================\r\n\r\n",
                  group, name ? name : "");
    mText += text;
}

void ConversionLog::instrumentRule(const char* message)
{
    mText += std::string("  -> ") + message + "\r\n";
}

void ConversionLog::groupRule(const char* message)
{
    mText += std::string("    -> ") + message + "\r\n";
}

void ConversionLog::groupNote(const char* message)
{
    mText += std::string("    ") + message + "\r\n";
}

bool convertPatches(Multi& multi, int variant, const InstrumentConversion& convert, ConversionLog* log,
                    int edition)
{
    // Tested before the log is cleared, so a profile of another variant leaves earlier log text as
    // it was.
    if (variant != edition)
        return false;
    if (log)
        log->clear();
    bool changed = false;
    for (int slot = 0; slot < kNumSlots; ++slot) {
        Instrument* in = multi.instrument(slot);
        if (!in)
            continue;
        if (log)
            log->instrumentHeader(slot, in->name.c_str());
        // The test does not look at changed, so one converted instrument never keeps the later
        // ones from being converted. With an empty convert the log gets its headers and the result
        // stays false.
        if (convert && convert(slot, *in, log) > 0)
            changed = true;
    }
    return changed;
}

int findInternalModulatorWithRoute(const Group& group, int type, int target, int targetModulator)
{
    return findInternal(group, type, target, targetModulator, kEnvelopeAhdsr);
}

int findDbdModulatorWithRoute(const Group& group, int type, int target, int targetModulator)
{
    return findInternal(group, type, target, targetModulator, kEnvelopeDbd);
}

int findExternalModulatorWithRoute(const Group& group, int source, int target, int targetModulator, int controller)
{
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const ExternalModulator& m = group.externalModulators[k];
        if (!m.enabled || m.source != source || (controller != -1 && m.ccNumber != controller))
            continue;
        if (routesTo(m, target, targetModulator))
            return k;
    }
    return -1;
}

AutomationEntry* addHostAutomation(AutomationList& list, const AutomationEntryFactory& create, int tag, int hostIndex,
                                   int slot, int groupIndex, int modIdx)
{
    if (!create)
        return nullptr;
    std::unique_ptr<AutomationEntry> made = create(tag);
    if (!made)
        return nullptr;
    // Ownership passes to the list here; entry only points at what the list holds.
    // hasHostAutomation is set further down, after add has succeeded.
    AutomationEntry* entry = list.add(std::move(made), tag, kAutomationHost, slot, groupIndex, modIdx);
    if (!entry)
        return nullptr;
    entry->sourceType = kAutomationHost;
    entry->setDelay(kHostAutomationSmoothingMs);
    entry->midiCC = hostIndex;
    entry->softTakeOver = 0;
    entry->isEngineDefault = 1;
    list.hasHostAutomation = 1;
    return entry;
}
