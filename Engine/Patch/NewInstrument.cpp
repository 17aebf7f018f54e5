/*
 * Puts a fresh instrument into a slot of a multi, gives its first group the default external
 * modulators and, on request, maps volume and pan to MIDI controllers. The mapping step can also
 * be called on its own for an existing instrument; it walks a small table and makes each entry
 * with the caller's factory.
 */
#include "Engine/Patch/NewInstrument.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/ParameterIds.h"

Instrument* newInstrument(Multi& multi, int slot, float sampleRate, float songTempo, SamplePool* pool,
                          bool useStdCCs, const AutomationEntryFactory& create)
{
    if (slot == -1)
        slot = 0;
    Instrument* in = multi.createInstrument(slot, sampleRate, songTempo, pool);
    if (!in)
        return nullptr;
    // Marked only once the instrument exists, so a failed creation leaves the flag as it was.
    multi.dirty = 1;
    if (Group* first = in->group(0))
        first->setDefaultExternalModulators();
    if (useStdCCs)
        addStandardControllers(*in, slot, create);
    in->dirty = 1;
    return in;
}

void addStandardControllers(Instrument& instrument, int slot, const AutomationEntryFactory& create)
{
    if (!create)
        return;
    const struct {
        int tag;
        int controller;
    } mappings[] = {{ParameterId::volume, kVolumeController}, {ParameterId::pan, kPanController}};
    for (const auto& m : mappings) {
        if (instrument.automation.find(m.tag, kAutomationMidiController, 0))
            continue;
        // A null entry drops only this mapping; the loop goes on to the next.
        std::unique_ptr<AutomationEntry> entry = create(m.tag);
        if (!entry)
            continue;
        // Ownership moves into the list, so from here on the entry is reached through the returned
        // pointer.
        AutomationEntry* added
            = instrument.automation.add(std::move(entry), m.tag, kAutomationMidiController, slot, -1, 0);
        if (!added)
            continue; // a full list skips the mapping
        // Set after adding: the list gives a new entry its defaults.
        added->midiCC = m.controller;
        added->setDelay(kStandardControllerSmoothingMs);
        added->softTakeOver = 0;
        added->isEngineDefault = 1; // made again at each load, never saved
        instrument.automation.hasMidiController = 1;
    }
}
