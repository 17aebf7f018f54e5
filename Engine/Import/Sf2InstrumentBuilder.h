#pragma once

#include "Engine/Import/Sf2PresetImport.h"
#include "gp/LocationPath.h"

class Instrument;
class Group;
class ZoneSampleLoader;

// Turns the converted zones of one preset into groups and zones of an
// instrument: a group per zone with the zone's envelopes, LFOs, filter and
// controller routes, merged into an earlier group that sounds the same.
class Sf2InstrumentBuilder {
public:
    // Zones whose sample does not load are left out; 4 from the loader stops.
    static constexpr int kLoaderStop = 4;

    struct Outcome {
        int zones = 0;
        int groups = 0;
        int skipped = 0;
        bool stopped = false;
    };

    Sf2InstrumentBuilder(const Sf2Bank& bank, const LocationPath& bankLocation, float sampleRate, float tempo)
        : mBank(bank), mBankLocation(bankLocation), mSampleRate(sampleRate), mTempo(tempo)
    {
    }

    // Fills instrument (its groups are added at the end) from an import
    // result; loader loads each zone's sample, as a patch load does.
    Outcome build(const Sf2PresetImport::Result& result, Instrument& instrument, ZoneSampleLoader& loader) const;

    // The group settings of one converted zone, on a fresh group.
    static void setGroup(const Sf2ConvertedZone& zone, const std::string& instrumentName, Group& group);

private:
    const Sf2Bank& mBank;
    LocationPath mBankLocation;
    float mSampleRate;
    float mTempo;
};
