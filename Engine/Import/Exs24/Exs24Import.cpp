/*
 * Fills one slot's instrument from the zones, groups and samples of a parsed EXS24 file. The
 * overload that takes only a location parses the file and hands it to the other one. That one
 * tells the loader which samples the zones name, then makes a provisional group per zone, gives it
 * the file's parameters and a voice group, and drops it again when an equal group exists. Only
 * then is the zone added and its sample loaded; loops and playing values come last because they
 * need the sample's frame count. A cancel inside the loop clears the slot.
 */
#include "Engine/Import/Exs24/Exs24Import.h"

#include "Engine/Import/Exs24/Exs24Parameters.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kMinExsLoopFrames = 5;
constexpr int kFirstVoiceGroup = 1;
constexpr int kOptionPitchFixedBit = kExsPitchFixed;

String numberedName(int number)
{
    char text[48];
    std::snprintf(text, sizeof text, "EXS imported #%d", number);
    return String(text);
}

// A voice group of polyphony voices: the first still unused one, or the
// first that already has that size; -1 when none of them fits.
int voiceGroupFor(Instrument& instrument, int polyphony)
{
    // Starts above voice group 0, whose size applyExsParameters sets. On untouched voice groups
    // the claimed ones lie before the unused ones, so an equal size is met first: polyphonies 4, 8
    // and 4 give groups 1, 2 and again 1.
    for (int v = kFirstVoiceGroup; v < kNumVoiceGroups; ++v) {
        VoiceGroup& vg = instrument.voiceGroups[v];
        const bool unused = vg.name.length() == 0 && vg.mode == kKillOldest && vg.maxNumVoices == 1
            && vg.preferReleased != 0;
        if (unused) {
            vg.maxNumVoices = static_cast<int16_t>(polyphony);
            // The name also marks the voice group as taken: once it is set, the unused test above
            // fails even for a polyphony of 1.
            vg.name = numberedName(v);
            return v;
        }
        if (vg.maxNumVoices == polyphony)
            return v;
    }
    return -1;
}

void setLoops(Zone& zone, const ExsZoneRecord& z, const ExsSampleRecord& sample)
{
    for (LoopRecord& loop : zone.loops)
        loop.reset();
    LoopRecord& loop = zone.loops[0];
    if (z.options & kExsOneShot) {
        loop.mode = kLoopOneShot;
        return;
    }
    // Each early return from here on leaves the loop as reset() made it, so a bad loop costs the
    // loop and not the zone.
    if (z.loopOptions <= 0)
        return;
    const int64_t length = int64_t(z.loopEnd) - z.loopStart;
    if (length < kMinExsLoopFrames || z.loopStart < 0)
        return;
    const int32_t frames = zone.sample != nullptr ? zone.sample->frameCount : 0;
    if (frames > 0 && z.loopStart + length > frames)
        return;
    loop.loopStart = z.loopStart;
    loop.loopLength = static_cast<int32_t>(length);
    loop.mode = kLoopUntilEnd;
    // The fade may not be longer than the stretch before the loop: 10 ms at 44100 Hz make 441
    // frames, but a loop that starts at frame 300 gets 300.
    loop.xfadeLength = std::min(exsCrossfadeFrames(z.loopCrossfade, sample.sampleRate), z.loopStart);
}

void setZoneValues(Instrument& instrument, Zone& zone, Group& group, const ExsZoneRecord& z,
                   const ExsGroupRecord* groupRecord)
{
    // The end is handed over as an offset from the sample's end, zero or negative: 900 in a sample
    // of 1000 frames gives -100.
    const int32_t frames = zone.sample != nullptr ? zone.sample->frameCount : 0;
    zone.setSampleStart(std::max(z.sampleStart, 0));
    // An end of 0 or one past the sample plays to the end.
    zone.setSampleEnd(z.sampleEnd > 0 && z.sampleEnd < frames ? z.sampleEnd - frames : 0);
    zone.extendGroupTimeRanges();

    zone.lowKey = z.keyLow;
    zone.highKey = z.keyHigh;
    zone.lowVelocity = z.velocityLow;
    zone.highVelocity = z.velocityHigh;
    zone.rootKey = z.rootKey;
    zone.clampRanges();

    int volume = z.volume;
    int pan = z.pan;
    // Zone and group values are added before the clamping below, so volumes of -60 and -50 end at
    // -96.
    if (groupRecord != nullptr) {
        volume += groupRecord->volume;
        pan += groupRecord->pan;
        if (!(z.options & kExsOwnVelocityRange)) {
            zone.lowVelocity = groupRecord->velocityLow;
            zone.highVelocity = groupRecord->velocityHigh;
        }
    }
    volume = std::max(volume, -96);
    pan = std::clamp(pan, -100, 100);
    // A volume of -6 gives half the level. Pan -100..100 becomes 0..1 with 0.5 in the middle, and
    // 12 coarse steps double the tune ratio.
    zone.zoneVolume = static_cast<float>(std::exp2(volume / 6.0));
    zone.zonePan = static_cast<float>(pan * 0.005 + 0.5);
    zone.zoneTune = static_cast<float>(std::exp2(z.coarseTune / 12.0 + z.fineTune / 1200.0));
}

} // namespace

int32_t exsCrossfadeFrames(int32_t milliseconds, double rate)
{
    // Written as a negated test so that a NaN rate is turned away too. The cap at INT32_MAX below
    // keeps the cast in range.
    if (milliseconds <= 0 || !(rate > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(milliseconds * 0.001 * rate, double(INT32_MAX)));
}

LocationPath exsSampleLocation(const ExsSampleRecord& sample, bool bigEndian)
{
    LocationPath location;
    location.setFromText(sample.folderPath.c_str(), bigEndian ? int(kStyleColon) : int('\\'));
    location.fileToDirectory();
    if (!bigEndian)
        startWindowsTextAtRoot(location);
    location.append(LocationPath::fromName(String(sample.fileName.c_str()), false));
    return location;
}

ImportStatus importExs(ExsImportContext& context, const LocationPath& location)
{
    Exs24File file;
    // A failed read keeps its number across the cast, so the failure values of both enums must
    // agree.
    const Exs24Status read = file.load(location.toNativeText().c_str(), &context.readError);
    if (read != Exs24Status::Ok)
        return static_cast<ImportStatus>(read);
    return importExs(context, file, location);
}

ImportStatus importExs(ExsImportContext& context, const Exs24File& file, const LocationPath& location)
{
    Instrument* instrument
        = obtainImportInstrument(context);
    if (instrument == nullptr)
        return ImportStatus::Failed;

    context.loader.beginPatch(location.directory());
    std::vector<LocationPath> named;
    for (const ExsZoneRecord& z : file.zones)
        if (z.sampleIndex >= 0 && static_cast<size_t>(z.sampleIndex) < file.samples.size())
            named.push_back(exsSampleLocation(file.samples[static_cast<size_t>(z.sampleIndex)], file.bigEndian));
    context.loader.expectSamples(named);
    // A cancelled import leaves the slot cleared instead of half filled, and the loop returns this
    // answer at once.
    const auto stop = [&] {
        context.multi.clearSlot(context.slot);
        return ImportStatus::Cancelled;
    };

    const size_t zoneCount = file.zones.size();
    for (size_t i = 0; i < zoneCount; ++i) {
        const ExsZoneRecord& z = file.zones[i];
        // Counts the zones before this one, so four zones stand for 0, 0.25, 0.5 and 0.75.
        const double fraction = double(i) / double(zoneCount);
        // Checked before a group is made, so a zone without a sample record leaves nothing behind.
        if (z.sampleIndex < 0 || static_cast<size_t>(z.sampleIndex) >= file.samples.size())
            continue;
        const ExsSampleRecord& sampleRecord = file.samples[static_cast<size_t>(z.sampleIndex)];
        const ExsGroupRecord* groupRecord = z.groupIndex >= 0 && static_cast<size_t>(z.groupIndex) < file.groups.size()
            ? &file.groups[static_cast<size_t>(z.groupIndex)]
            : nullptr;

        Group* group = instrument->addGroup(-1, context.sampleRate, context.songTempo);
        if (group == nullptr)
            break; // the instrument is full: keep what was built
        group->name = numberedName(instrument->indexOfGroup(group) + 1);
        if (context.streamOnLoad)
            group->grain.type = kGrainStreaming;
        group->keyTracking = (z.options & kOptionPitchFixedBit) ? 0 : 1;
        group->reverse = (z.options & kExsReverse) ? 1 : 0;
        if (file.hasParameters)
            applyExsParameters(*instrument, *group, file.parameters);
        // The voice group is part of what a group plays like, so it is given
        // before looking for an equal group: a zone then never joins a group
        // of another polyphony and takes it over.
        if (groupRecord != nullptr && groupRecord->polyphony > 0) {
            const int v = voiceGroupFor(*instrument, groupRecord->polyphony);
            if (v >= 0)
                group->voiceGroup = v;
        }

        // The pointer to the equal group is used after the removal, so removeGroup must leave the
        // other groups where they are in memory.
        if (Group* equal = instrument->group(instrument->findEquivalentGroup(*group))) {
            instrument->removeGroup(instrument->indexOfGroup(group));
            group = equal;
        } else {
            group->fixModulatorIntensityTargets();
        }

        Zone* zone = instrument->addZone(instrument->indexOfGroup(group));
        if (zone == nullptr)
            break;
        const LocationPath sampleLocation = exsSampleLocation(sampleRecord, file.bigEndian);
        const int loaded = context.loader.loadZoneSample(*zone, sampleLocation);
        // A failure other than an abort loses only this zone, and the import goes on with the
        // next.
        if (loaded != 0) {
            instrument->removeZone(instrument->indexOfZone(zone));
            if (loaded == PatchSampleLoader::kLoadAborted)
                return stop();
            continue;
        }
        if (context.progress && !context.progress(fraction, sampleLocation.fileName().toText('\\').c_str()))
            return stop();
        setLoops(*zone, z, sampleRecord);
        setZoneValues(*instrument, *zone, *group, z, groupRecord);
    }

    instrument->name = String(file.header.name.c_str());
    // Reached when no zone got as far as a group.
    if (instrument->numGroups == 0) {
        if (Group* empty = instrument->addGroup(-1, context.sampleRate, context.songTempo))
            empty->name = String("EXS imported <empty>");
    }
    instrument->markAllZonesPlayable();
    return ImportStatus::Imported;
}
