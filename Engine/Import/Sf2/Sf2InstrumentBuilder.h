#pragma once

#include "Engine/Import/Sf2/Sf2PresetImport.h"
#include "gp/LocationPath.h"

#include <functional>
#include <string>
#include <utility>

class Instrument;
class Group;
class ZoneSampleLoader;
class Zone;
struct LoopRecord;

// A loop must keep this many frames to stay a loop.
constexpr int32_t kMinSf2LoopFrames = 4;

// Moves a zone's loop by the bank's loop offset generators (in frames of
// the loaded sample): the start not below 0, the end at least four frames
// after it, and the whole loop inside the sample's frames.
void moveSf2Loop(LoopRecord& loop, int32_t startOffset, int32_t endOffset, int32_t frames);

// Places the zone's played region by the bank's start and end offsets
// (frames of the loaded sample: the start from the sample's start, the end
// counted back from its end) inside its sample, at least 4 frames long,
// and cuts its first loop to what plays; a loop left shorter than 4 frames
// is dropped. Without a sample the zone plays from 0 to the end.
void fitSf2Region(Zone& zone, int32_t startOffset, int32_t endOffset);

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

    // Told after each zone's sample has loaded: the part of the zones done
    // and the sample's name; false stops the import as the loader's 4 does.
    void setProgress(std::function<bool(double fraction, const std::string& sampleName)> progress)
    {
        mProgress = std::move(progress);
    }

    // Fills instrument (its groups are added at the end) from an import
    // result; loader loads each zone's sample, as a patch load does. Each
    // zone's loop is the sample header's, moved by the zone's loop offsets.
    Outcome build(const Sf2PresetImport::Result& result, Instrument& instrument, ZoneSampleLoader& loader) const;

    // The group settings of one converted zone, on a fresh group.
    static void setGroup(const Sf2ConvertedZone& zone, const std::string& instrumentName, Group& group);

private:
    const Sf2Bank& mBank;
    LocationPath mBankLocation;
    float mSampleRate;
    float mTempo;
    std::function<bool(double, const std::string&)> mProgress;
};
