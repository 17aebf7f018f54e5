#pragma once

#include "Engine/Import/Sf2Bank.h"
#include "Engine/Import/Sf2ZoneConversion.h"

#include <string>
#include <vector>

// Walks one preset of a bank: its zones, the instruments they name and
// those instruments' zones, global zones included, and converts every
// instrument zone a preset zone reaches.
class Sf2PresetImport {
public:
    enum class Status {
        ok = 0,          // imported, also when no zone came of it
        noSuchPreset,
        noBags,          // the preset has no zones at all
    };

    struct Result {
        Status status = Status::ok;
        std::string name;
        std::vector<Sf2ConvertedZone> zones;
        // Instrument zones left out: no sample, unusable sample, keys or
        // velocities outside the preset zone's, instrument index outside the
        // bank.
        int skippedZones = 0;
        // Of those, the ones a damaged bank cost, by cause: preset zones
        // naming an instrument outside the table, instrument zones naming a
        // sample outside the sample headers, and zones whose sample's frames
        // lie outside the sample data (or in a sound ROM).
        int missingInstruments = 0;
        int missingSamples = 0;
        int unusableSamples = 0;
        bool damaged() const { return missingInstruments + missingSamples + unusableSamples > 0; }
    };

    explicit Sf2PresetImport(const Sf2Bank& bank) : mBank(bank) {}

    // Left and right samples linked in the bank become one stereo zone.
    void setCombineStereo(bool on) { mCombineStereo = on; }

    Result importPreset(const std::string& name) const;
    Result importPreset(int presetIndex) const;

private:
    void importPresetZone(const Sf2Bank::Bag& bag, bool first, ZoneGeneratorRecord& presetGlobal,
                          Result& result) const;
    void importInstrumentZones(const Sf2Bank::Header& instrument, const Sf2ZoneValues& preset, Result& result) const;

    const Sf2Bank& mBank;
    bool mCombineStereo = true;
};
