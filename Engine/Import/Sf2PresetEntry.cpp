/*
 * Loads one named preset of a SoundFont bank into a slot: it splits the location, obtains the
 * slot's instrument, reads the bank, converts the preset and builds groups and zones from it. Once
 * the instrument is obtained, a failure or a cancelled load empties the slot again. The bank is
 * local to the call, and the import and the builder only refer to it, so it must outlive both.
 */
#include "Engine/Import/Sf2PresetEntry.h"

#include "Engine/Import/Sf2InstrumentBuilder.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"

namespace {

const char* bankProblem(Sf2Bank::Status status)
{
    switch (status) {
    case Sf2Bank::Status::unreadable: return "The SoundFont bank cannot be read.";
    case Sf2Bank::Status::notABank: return "The file is not a SoundFont 2 bank.";
    case Sf2Bank::Status::badVersion:
        return "Only SoundFont 2 banks can be loaded; this bank is of another version "
               "(SoundFont 3 banks hold compressed samples).";
    case Sf2Bank::Status::badTables: return "The SoundFont bank's preset tables are damaged.";
    case Sf2Bank::Status::ok: break;
    }
    return "";
}

} // namespace

int loadSf2Preset(Sf2ImportHost& host, int slot, const LocationPath& location, std::string* reason)
{
    // The caller's string is written only on failure; a loaded or cancelled preset leaves it as it
    // was.
    const auto fail = [reason](int status, const std::string& why) {
        if (reason)
            *reason = why;
        return status;
    };
    LocationPath bankLocation;
    char entry = 0;
    String sample, partner, presetName;
    if (!location.splitSf2Location(bankLocation, entry, sample, partner, presetName) || entry != 'p'
        || presetName.isEmpty())
        return fail(kSf2EntryNoPreset, "The location names no preset of a SoundFont bank.");

    Multi& multi = host.multi();
    // Read before obtainInstrument() changes the slot, so that suspend() and resume() stay paired.
    // An empty slot is filled without suspending.
    const bool occupied = multi.instrument(slot) != nullptr;
    if (occupied)
        host.suspend();
    Instrument* instrument = multi.obtainInstrument(slot, host.samplePool());
    if (instrument)
        host.addDefaultControllers(slot);
    if (occupied)
        host.resume();
    if (!instrument)
        return fail(kSf2EntryFailed, "The slot cannot take another instrument.");

    // Suspends unconditionally, as the slot holds an instrument by the time this can run.
    const auto clear = [&] {
        host.suspend();
        multi.clearSlot(slot);
        host.resume();
    };
    Sf2Bank bank;
    if (const Sf2Bank::Status opened = bank.open(bankLocation); opened != Sf2Bank::Status::ok) {
        clear();
        return fail(kSf2EntryFailed, bankProblem(opened));
    }
    Sf2PresetImport import(bank);
    import.setCombineStereo(host.combineStereo());
    const std::string name = presetName.c_str();
    const Sf2PresetImport::Result result = import.importPreset(name);
    if (result.status != Sf2PresetImport::Status::ok) {
        clear();
        return fail(kSf2EntryFailed, result.status == Sf2PresetImport::Status::noSuchPreset
                                         ? "The bank holds no preset named \"" + name + "\"."
                                         : "The preset \"" + name + "\" has no zones.");
    }
    const Sf2InstrumentBuilder builder(bank, bankLocation, host.sampleRate(), host.tempo());
    const Sf2InstrumentBuilder::Outcome outcome = builder.build(result, *instrument, host.sampleLoader());
    if (outcome.stopped) {
        clear();
        return kSf2EntryCancelled;
    }
    // Zones the import or the builder left out do not count as failure, so a preset can load with
    // few zones or none.
    instrument->name = String(result.name.c_str());
    instrument->markAllZonesPlayable();
    return kSf2EntryLoaded;
}
