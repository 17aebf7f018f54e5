#pragma once

#include "Engine/Import/Sf2/Sf2Bank.h"
#include "Engine/Import/Sf2/Sf2ZoneConversion.h"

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
        // Samples whose header holds what no real bank does, each with what
        // it cost: zones left out for a rate the engine does not play
        // (unplayableRate), or zones made without their loop for a loop
        // outside the sample (made), in the order first met.
        struct SampleDamage {
            int sample = -1;
            Sf2ZoneFit fit = Sf2ZoneFit::made;
            int zones = 0;
        };
        std::vector<SampleDamage> damagedSamples;
        bool damaged() const
        {
            return missingInstruments + missingSamples + unusableSamples > 0 || !damagedSamples.empty();
        }
        // Whether the damage left any zone out (else it only cost loops).
        bool zonesLeftOut() const;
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
