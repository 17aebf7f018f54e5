#include "Engine/Import/Sf2PresetEntry.h"

#include "Engine/Import/Sf2InstrumentBuilder.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"

int loadSf2Preset(Sf2ImportHost& host, int slot, const LocationPath& location)
{
    LocationPath bankLocation;
    char entry = 0;
    String sample, partner, presetName;
    if (!location.splitSf2Location(bankLocation, entry, sample, partner, presetName) || entry != 'p'
        || presetName.isEmpty())
        return kSf2EntryNoPreset;

    Multi& multi = host.multi();
    const bool occupied = multi.instrument(slot) != nullptr;
    if (occupied)
        host.suspend();
    Instrument* instrument = multi.obtainInstrument(slot, host.samplePool());
    if (instrument)
        host.addDefaultControllers(slot);
    if (occupied)
        host.resume();
    if (!instrument)
        return kSf2EntryFailed;

    const auto clear = [&] {
        host.suspend();
        multi.clearSlot(slot);
        host.resume();
    };
    Sf2Bank bank;
    if (bank.open(bankLocation) != Sf2Bank::Status::ok) {
        clear();
        return kSf2EntryFailed;
    }
    const Sf2PresetImport::Result result = Sf2PresetImport(bank).importPreset(std::string(presetName.c_str()));
    if (result.status != Sf2PresetImport::Status::ok) {
        clear();
        return kSf2EntryFailed;
    }
    const Sf2InstrumentBuilder builder(bank, bankLocation, host.sampleRate(), host.tempo());
    const Sf2InstrumentBuilder::Outcome outcome = builder.build(result, *instrument, host.sampleLoader());
    if (outcome.stopped) {
        clear();
        return kSf2EntryCancelled;
    }
    instrument->name = String(result.name.c_str());
    instrument->markAllZonesPlayable();
    return kSf2EntryLoaded;
}
