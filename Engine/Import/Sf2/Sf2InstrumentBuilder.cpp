/*
 * Turns converted preset zones into instrument groups and zones. For each zone, build names its
 * sample, finds or makes a group with the right settings, adds the zone and loads the sample. The
 * loop is then taken from the loaded sample, moved by the zone's offsets, and cut to the played
 * region. The order matters, because the offsets are scaled by the loaded sample's rate ratio and
 * the region cut works on the loop already in place. A zone that fails on the way is counted as
 * skipped, while a stop returns at once with the instrument partly filled.
 */
#include "Engine/Import/Sf2/Sf2InstrumentBuilder.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr float kPitchBendIntensity = 1.0f / 12.0f;
constexpr int kFilterLowPass2Pole = 3;

// Internal modulator slots of an imported group.
enum Slot { kVolumeEnvelope = 0, kModEnvCutoff, kModEnvPitch, kModLfoCutoff, kModLfoPitch, kModLfoVolume, kVibrato };

// Writes route 0 and sets the count to 1, so each modulator set up here drives a single target. A
// source with several targets therefore takes several modulators.
void oneRoute(ModulatorRoutes& m, int target, float intensity)
{
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = intensity;
}

void envelope(InternalModulator& m, const Sf2Envelope& e, int target, float intensity)
{
    m.modulatorType = kModulatorEnvelope;
    m.envelope.envelopeType = kEnvelopeAhdsr;
    m.retrigger = true;
    m.envelope.attack = e.attack;
    m.envelope.hold = e.hold;
    m.envelope.decay = e.decay;
    m.envelope.sustain = e.sustain;
    m.envelope.release = e.release;
    oneRoute(m, target, intensity);
}

void lfo(InternalModulator& m, const Sf2Lfo& l, int target, float intensity)
{
    m.modulatorType = kModulatorLfo;
    m.lfo.waveform = kWaveTriangle;
    m.retrigger = false;
    m.frequency = l.frequency;
    // The delay is scaled by 1000 here, so 0.25 becomes 250, while the frequency is passed on as
    // it is.
    m.lfo.delay = l.delay * 1000.0f;
    oneRoute(m, target, intensity);
}

void external(ExternalModulator& m, int source, int target, float intensity)
{
    m.enabled = true;
    m.source = static_cast<uint8_t>(source);
    oneRoute(m, target, intensity);
}

bool sameEnvelope(const Sf2Envelope& a, const Sf2Envelope& b)
{
    return a.attack == b.attack && a.hold == b.hold && a.decay == b.decay && a.sustain == b.sustain
        && a.release == b.release;
}

bool sameLfo(const Sf2Lfo& a, const Sf2Lfo& b)
{
    return a.frequency == b.frequency && a.delay == b.delay;
}

// Whether setGroup makes the same group of both zones: every value it reads
// is equal (a value that is not a number never is).
bool sameGroupSettings(const Sf2ConvertedZone& a, const Sf2ConvertedZone& b)
{
    // Keep this list in step with setGroup: a value read there but missing here would put zones
    // that need different settings into one group. Envelopes and LFOs are compared even when their
    // depths are 0, which can only cause a needless new group, and build checks that one against
    // the existing groups. Key ranges, tuning and pan are absent because they belong to the zone.
    return a.keyTracking == b.keyTracking && a.voiceGroup == b.voiceGroup
        && a.velocityToCutoff == b.velocityToCutoff && a.velocityToCutoffIntensity == b.velocityToCutoffIntensity
        && sameEnvelope(a.volumeEnvelope, b.volumeEnvelope) && a.modEnvToCutoff == b.modEnvToCutoff
        && sameEnvelope(a.modCutoffEnvelope, b.modCutoffEnvelope) && a.modEnvToPitch == b.modEnvToPitch
        && sameEnvelope(a.modEnvelope, b.modEnvelope) && a.modLfoToCutoff == b.modLfoToCutoff
        && a.modLfoToPitch == b.modLfoToPitch && a.modLfoToVolume == b.modLfoToVolume
        && sameLfo(a.modLfo, b.modLfo) && a.vibLfoToPitch == b.vibLfoToPitch && sameLfo(a.vibLfo, b.vibLfo)
        && a.filter == b.filter && a.cutoff == b.cutoff && a.resonance == b.resonance;
}

} // namespace

void fitSf2Region(Zone& zone, int32_t startOffset, int32_t endOffset)
{
    zone.sampleStart = 0;
    zone.sampleEnd = 0;
    if (!zone.sample)
        return;
    // Both offsets were reset first, so neither setter meets a value from an earlier placement.
    zone.setSampleEnd(endOffset);
    zone.setSampleStart(startOffset);
    LoopRecord& loop = zone.loops[0];
    if (!loop.isActive())
        return;
    const int64_t first = zone.sampleStart;
    // sampleEnd is added to the frame count, so it is an offset from the sample's end: with 1000
    // frames and a sampleEnd of -100, the region stops at 900. The sums are 64-bit so that large
    // loop values cannot overflow.
    const int64_t last = int64_t{std::max(zone.sample->frameCount, 0)} + zone.sampleEnd;
    const int64_t start = std::max<int64_t>(loop.loopStart, first);
    const int64_t end = std::min<int64_t>(int64_t{loop.loopStart} + loop.loopLength, last);
    // With a region ending at 900, a loop from 850 to 950 is cut to 50 frames, while one starting
    // at 897 has 3 left and is dropped. A loop wholly outside gives a negative length and is
    // dropped too.
    if (end - start < kMinSf2LoopFrames) {
        loop = LoopRecord{};
        return;
    }
    loop.loopStart = static_cast<int32_t>(start);
    loop.loopLength = static_cast<int32_t>(end - start);
}

void moveSf2Loop(LoopRecord& loop, int32_t startOffset, int32_t endOffset, int32_t frames)
{
    // A sample too short for the smallest loop keeps its loop record unchanged.
    if (frames < 4)
        return;
    int64_t start = std::max<int64_t>(int64_t{loop.loopStart} + startOffset, 0);
    // The end is reckoned from the unmoved start, so the start offset changes the loop's length
    // instead of shifting the whole loop.
    const int64_t end = int64_t{loop.loopStart} + loop.loopLength + endOffset;
    int64_t shortestEnd = start + 4;
    // Near the sample's end the start gives way: with 100 frames and a start of 98, the loop
    // becomes 96 to 100.
    if (shortestEnd > frames) {
        start = frames - 4;
        shortestEnd = frames;
    }
    loop.loopStart = static_cast<int32_t>(start);
    // The end is raised to the shortest allowed, then held to the frame count. A loop at 50 of
    // length 20, with offsets 10 and -15, would run from 60 to 55 and becomes 60 to 64.
    loop.loopLength = static_cast<int32_t>(std::min<int64_t>(std::max(shortestEnd, end), frames) - start);
}

// Expects a fresh group: a depth of 0, a voice group not above 0 or a filter that is off leaves
// the group's own default in place.
void Sf2InstrumentBuilder::setGroup(const Sf2ConvertedZone& z, const std::string& instrumentName, Group& g)
{
    g.name = String(("SF2 imported (" + instrumentName + ")").c_str());
    g.keyTracking = z.keyTracking ? 1 : 0;
    if (z.voiceGroup > 0)
        g.voiceGroup = z.voiceGroup;
    external(g.externalModulators[0], kSourceVelocity, kTargetVolume, 1.0f);
    external(g.externalModulators[2], kSourcePitchBend, kTargetPitch, kPitchBendIntensity);
    if (z.velocityToCutoff)
        external(g.externalModulators[1], kSourceVelocity, kTargetFilterCutoff, z.velocityToCutoffIntensity);
    envelope(g.internalModulators[kVolumeEnvelope], z.volumeEnvelope, kTargetVolume, 1.0f);
    // The cutoff has an envelope of its own, separate from the one used for pitch. The three
    // modulation LFO slots below all copy the same modLfo, one slot for each target.
    if (z.modEnvToCutoff != 0)
        envelope(g.internalModulators[kModEnvCutoff], z.modCutoffEnvelope, kTargetFilterCutoff, z.modEnvToCutoff);
    if (z.modEnvToPitch != 0)
        envelope(g.internalModulators[kModEnvPitch], z.modEnvelope, kTargetPitch, z.modEnvToPitch);
    if (z.modLfoToCutoff != 0)
        lfo(g.internalModulators[kModLfoCutoff], z.modLfo, kTargetFilterCutoff, z.modLfoToCutoff);
    if (z.modLfoToPitch != 0)
        lfo(g.internalModulators[kModLfoPitch], z.modLfo, kTargetPitch, z.modLfoToPitch);
    if (z.modLfoToVolume != 0)
        lfo(g.internalModulators[kModLfoVolume], z.modLfo, kTargetVolume, z.modLfoToVolume);
    if (z.vibLfoToPitch != 0)
        lfo(g.internalModulators[kVibrato], z.vibLfo, kTargetPitch, z.vibLfoToPitch);
    if (z.filter) {
        g.filter.type = kFilterLowPass2Pole;
        g.filter.cutoff = z.cutoff;
        g.filter.resonance = z.resonance;
    }
}

Sf2InstrumentBuilder::Outcome Sf2InstrumentBuilder::build(const Sf2PresetImport::Result& result, Instrument& instrument,
                                                          ZoneSampleLoader& loader) const
{
    Outcome outcome;
    size_t done = 0;
    std::vector<std::pair<const Sf2ConvertedZone*, int>> placed;
    for (const Sf2ConvertedZone& z : result.zones) {
        // Skipped zones count as done too, so if the second of four zones is skipped, the third
        // still reports 0.75.
        ++done;
        const std::string leftName = mBank.sampleLocationName(z.leftSample);
        // A negative right sample marks a zone without a stereo partner, whose location gets an
        // empty right name.
        const String right = z.rightSample >= 0 ? String(mBank.sampleLocationName(z.rightSample).c_str()) : String();
        LocationPath location;
        if (!location.makeSf2Location(mBankLocation, String(leftName.c_str()), right, String())) {
            ++outcome.skipped;
            continue;
        }
        // A zone whose group settings match an earlier zone's exactly ends in
        // that zone's group: the group is not made only to be merged away.
        int groupIndex = -1;
        for (const auto& [earlier, index] : placed)
            if (sameGroupSettings(*earlier, z)) {
                groupIndex = index;
                break;
            }
        if (groupIndex < 0) {
            Group* group = instrument.addGroup(-1, mSampleRate, mTempo);
            if (!group) {
                ++outcome.skipped;
                continue;
            }
            setGroup(z, result.name, *group);
            groupIndex = instrument.indexOfGroup(group);
            // Zones that differ in a value setGroup ignores, such as the rate of an LFO with zero
            // depths, get this far and can still yield equal groups.
            const int equal = instrument.findEquivalentGroup(*group);
            if (equal >= 0) {
                // The group to drop is the one just added at the end, so the indices stored in
                // placed stay valid.
                instrument.removeGroup(groupIndex);
                groupIndex = equal;
            } else {
                ++outcome.groups;
            }
            // The final index is stored even after a merge, so the next zone with these settings
            // finds it without building a group.
            placed.emplace_back(&z, groupIndex);
        }
        Zone* zone = instrument.addZone(groupIndex);
        if (!zone) {
            ++outcome.skipped;
            continue;
        }
        const int loaded = loader.loadZoneSample(*zone, location);
        if (loaded != 0) {
            // The zone had to exist before its sample could load, so a failed load takes it out
            // again, also when the loader asks to stop.
            instrument.removeZone(instrument.indexOfZone(zone));
            ++outcome.skipped;
            if (loaded == kLoaderStop) {
                outcome.stopped = true;
                return outcome;
            }
            continue;
        }
        // The loop comes with the sample, placed at the rate it loaded at.
        const LoopRecord* fileLoop = zone->sample ? &zone->sample->fileLoops[0] : nullptr;
        if (z.loop && fileLoop && fileLoop->isActive())
            setFileLoop(zone->loops[0], fileLoop->loopStart, fileLoop->loopLength, 0, false, fileLoop->mode);
        else
            zone->loops[0] = LoopRecord{};
        // The offsets count frames of the file; the loop those of the loaded
        // sample, which may have been converted to the engine's rate. A zone
        // that does not move its loop keeps the header's as it is.
        const bool moves = z.loopStartOffset != 0 || z.loopEndOffset != 0;
        if (moves && zone->sample && zone->loops[0].isActive() && zone->sample->channelsReady()) {
            const double loopRatio = zone->sample->loadRatio > 0.0 ? zone->sample->loadRatio : 1.0;
            // Dividing by the ratio turns file frames into loaded frames: at a ratio of 2, an
            // offset of 100 moves the loop by 50. A ratio that is not positive counts as 1.
            moveSf2Loop(zone->loops[0], static_cast<int32_t>(std::lround(z.loopStartOffset / loopRatio)),
                        static_cast<int32_t>(std::lround(z.loopEndOffset / loopRatio)), zone->sample->frameCount);
        }
        // The casts to a byte do not clamp, so keys and velocities must already be in range.
        zone->rootKey = static_cast<uint8_t>(z.rootKey);
        zone->zoneTune = z.tune;
        // A stereo pair keeps the zone's default pan.
        if (z.rightSample < 0)
            zone->zonePan = z.pan;
        zone->lowKey = static_cast<uint8_t>(z.keyLow);
        zone->highKey = static_cast<uint8_t>(z.keyHigh);
        zone->lowVelocity = static_cast<uint8_t>(z.velocityLow);
        zone->highVelocity = static_cast<uint8_t>(z.velocityHigh);
        // The region's offsets count frames of the file as well.
        const double ratio = zone->sample && zone->sample->loadRatio > 0.0 ? zone->sample->loadRatio : 1.0;
        // Must follow the loop steps above, since it cuts the loop they leave to the played
        // region.
        fitSf2Region(*zone, static_cast<int32_t>(std::lround(z.startOffset / ratio)),
                     static_cast<int32_t>(std::lround(z.endOffset / ratio)));
        zone->extendGroupTimeRanges();
        ++outcome.zones;
        // The zone just finished is already counted and stays in the instrument when the callback
        // asks to stop.
        if (mProgress && !mProgress(static_cast<double>(done) / static_cast<double>(result.zones.size()), leftName)) {
            outcome.stopped = true;
            return outcome;
        }
    }
    // A preset that gave no zone still leaves an instrument to edit.
    if (instrument.numGroups == 0) {
        if (Group* empty = instrument.addGroup(-1, mSampleRate, mTempo))
            empty->name = "SF2 imported <empty>";
    }
    // Here zones and skipped add up to the size of result.zones. The group count leaves out merged
    // groups and the empty one added above.
    return outcome;
}
