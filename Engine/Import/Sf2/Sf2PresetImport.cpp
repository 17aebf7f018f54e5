/*
 * Converts a bank's preset into a flat list of playable zones with tallies of what was lost on the
 * way. Preset bags are read in order; each one that names an instrument passes its values down to
 * that instrument's bags, and combineZone merges the two levels. In both loops a leading bag
 * without a target becomes the global record, which is applied before a later bag's own
 * generators. Result is shared by the whole walk and only grows, so bad zones are counted while
 * the rest still import.
 */
#include "Engine/Import/Sf2/Sf2PresetImport.h"

Sf2PresetImport::Result Sf2PresetImport::importPreset(const std::string& name) const
{
    const int index = mBank.findPreset(name);
    if (index < 0) {
        Result result;
        result.status = Status::noSuchPreset;
        return result;
    }
    return importPreset(index);
}

Sf2PresetImport::Result Sf2PresetImport::importPreset(int presetIndex) const
{
    Result result;
    if (presetIndex < 0 || static_cast<size_t>(presetIndex) >= mBank.presets().size()) {
        result.status = Status::noSuchPreset;
        return result;
    }
    const Sf2Bank::Header& preset = mBank.presets()[static_cast<size_t>(presetIndex)];
    // Presets that share a name, or have none, are told apart by it.
    result.name = preset.locationName;
    // The name is already set, so a preset without bags still returns with it.
    if (preset.endBag <= preset.firstBag) {
        result.status = Status::noBags;
        return result;
    }
    // Lives across the loop because only the first bag can fill it; left empty, it changes nothing
    // in later bags.
    ZoneGeneratorRecord presetGlobal;
    for (uint32_t b = preset.firstBag; b < preset.endBag; ++b)
        importPresetZone(mBank.presetBags()[b], b == preset.firstBag, presetGlobal, result);
    return result;
}

void Sf2PresetImport::importPresetZone(const Sf2Bank::Bag& bag, bool first, ZoneGeneratorRecord& presetGlobal,
                                       Result& result) const
{
    if (bag.endGenerator <= bag.firstGenerator)
        return;
    Sf2ZoneValues values = Sf2ZoneValues::presetDefaults();
    // Global values go in before the bag's own generators, so that the bag's own win.
    applyRecord(Sf2Level::preset, presetGlobal, values);
    ZoneGeneratorRecord record;
    for (uint32_t g = bag.firstGenerator; g < bag.endGenerator; ++g)
        applyGenerator(Sf2Level::preset, mBank.presetGenerators()[g], values, record);
    // Only the first bag can be global. It still returns below, as it names no instrument.
    if (first && !record.instrument.given)
        presetGlobal = record;
    orderRanges(values);
    if (!record.instrument.given)
        return;
    // The index was stored from an unsigned 16-bit value, so only the upper bound needs a check.
    const auto index = static_cast<size_t>(record.instrument.value);
    if (index >= mBank.instruments().size()) {
        ++result.skippedZones;
        ++result.missingInstruments;
        return;
    }
    importInstrumentZones(mBank.instruments()[index], values, result);
}

bool Sf2PresetImport::Result::zonesLeftOut() const
{
    if (missingInstruments + missingSamples + unusableSamples > 0)
        return true;
    // Entries marked made cost only a loop, so they don't count as left out.
    for (const SampleDamage& d : damagedSamples)
        if (d.fit != Sf2ZoneFit::made)
            return true;
    return false;
}

namespace {

// Counts one zone of a sample whose header is damaged.
void noteSampleDamage(std::vector<Sf2PresetImport::Result::SampleDamage>& damaged, int sample, Sf2ZoneFit fit)
{
    // Sample and fit together form the key: a sample can have one entry for lost loops and another
    // for lost zones.
    for (auto& d : damaged)
        if (d.sample == sample && d.fit == fit) {
            ++d.zones;
            return;
        }
    damaged.push_back({sample, fit, 1});
}

// Both halves of a linked pair name the same stereo zone; the second finds
// the zone the first made.
bool pairMadeAlready(const std::vector<Sf2ConvertedZone>& zones, const Sf2ConvertedZone& zone)
{
    // Mono zones are exempt, so a bank may layer the same sample twice on the same keys.
    if (zone.rightSample < 0)
        return false;
    for (const Sf2ConvertedZone& z : zones)
        if (z.leftSample == zone.leftSample && z.rightSample == zone.rightSample && z.rootKey == zone.rootKey
            && z.keyLow == zone.keyLow && z.keyHigh == zone.keyHigh && z.velocityLow == zone.velocityLow
            && z.velocityHigh == zone.velocityHigh)
            return true;
    return false;
}

} // namespace

void Sf2PresetImport::importInstrumentZones(const Sf2Bank::Header& instrument, const Sf2ZoneValues& preset,
                                            Result& result) const
{
    ZoneGeneratorRecord instrumentGlobal;
    for (uint32_t b = instrument.firstBag; b < instrument.endBag; ++b) {
        const Sf2Bank::Bag& bag = mBank.instrumentBags()[b];
        if (bag.endGenerator <= bag.firstGenerator)
            continue;
        Sf2ZoneValues values;
        // The preset's modulation amounts serve as starting values which the instrument's
        // generators replace, not add to. With 0.5 from the preset and 0.2 from the zone, 0.2
        // remains. combineZone therefore reads these amounts from the zone alone.
        values.modEnvToPitch = preset.modEnvToPitch;
        values.modEnvToCutoff = preset.modEnvToCutoff;
        values.modLfoToPitch = preset.modLfoToPitch;
        values.modLfoToCutoff = preset.modLfoToCutoff;
        values.modLfoToVolume = preset.modLfoToVolume;
        values.vibLfoToPitch = preset.vibLfoToPitch;
        applyRecord(Sf2Level::instrument, instrumentGlobal, values);
        ZoneGeneratorRecord record;
        for (uint32_t g = bag.firstGenerator; g < bag.endGenerator; ++g)
            applyGenerator(Sf2Level::instrument, mBank.instrumentGenerators()[g], values, record);
        if (b == instrument.firstBag && !record.sampleId.given)
            instrumentGlobal = record;
        orderRanges(values);
        // A bag without a sample is passed over without being counted as skipped.
        if (!record.sampleId.given)
            continue;
        Sf2ConvertedZone zone;
        const Sf2ZoneFit fit = combineZone(mBank, values, record.sampleId.value, preset, mCombineStereo, zone);
        if (fit != Sf2ZoneFit::made) {
            ++result.skippedZones;
            result.missingSamples += fit == Sf2ZoneFit::noSuchSample ? 1 : 0;
            result.unusableSamples += fit == Sf2ZoneFit::unusableSample ? 1 : 0;
            if (fit == Sf2ZoneFit::unplayableRate) {
                const auto& samples = mBank.samples();
                // combineZone has set both sample indices before it reports this fit. If the left
                // rate plays, the right one must be at fault; a mono zone has only the left.
                const bool leftPlays = playableSf2Rate(samples[static_cast<size_t>(zone.leftSample)].sampleRate);
                noteSampleDamage(result.damagedSamples, leftPlays ? zone.rightSample : zone.leftSample, fit);
            }
            continue;
        }
        if (pairMadeAlready(result.zones, zone))
            continue;
        // Comes after the pair check, so a linked pair's bad loop is counted once.
        if (zone.loopOutsideSample)
            noteSampleDamage(result.damagedSamples, zone.leftSample, Sf2ZoneFit::made);
        result.zones.push_back(zone);
    }
}
