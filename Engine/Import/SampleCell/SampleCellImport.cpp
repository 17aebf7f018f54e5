/*
 * Turns a parsed SampleCell instrument into the engine's Instrument in one slot. The overload that
 * takes just a location loads the file and hands it to the one that takes parsed data. That one
 * settles refusals first, then obtains the instrument, sets its global values, tells the loader
 * which samples to expect and walks the key groups in file order. A zone record with a usable
 * sample gets a group, shared with an equal one where there is one, and one or two zones. Samples
 * load before sample ends and loops are set, since both are derived from the loaded sample.
 * Cancelling on the way clears the slot.
 */
#include "Engine/Import/SampleCell/SampleCellImport.h"

#include "Engine/Import/Exs24/Exs24Import.h"
#include "Engine/Import/ImportServices.h"
#include "Engine/Import/SampleCell/SampleCellSound.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Split values count velocity in steps of 8, so a split of 8 means velocity 64.
constexpr int kVelocityStep = 8;
constexpr int kControllerLayerDestination = 5;
constexpr int kSustainPedalSource = 6;
constexpr int kModWheelSource = 4;

// The controller that splits layers instead of velocity, or 0 for none.
int layerController(const std::vector<SampleCellModulation>& modulations)
{
    // The first record that fits decides. One aimed at the layer destination from another source
    // is passed over and the search goes on.
    for (const SampleCellModulation& m : modulations) {
        if (m.destination != kControllerLayerDestination)
            continue;
        if (m.source == kSustainPedalSource)
            return 64;
        if (m.source == kModWheelSource)
            return 1;
    }
    return 0;
}

// Can only take a loop away: a nonzero flag never creates one, and a loop whose mode is 2 or less
// stays as it is.
void switchLoopOff(LoopRecord& loop, uint16_t on)
{
    if (on == 0 && loop.mode > 2)
        loop.reset();
}

} // namespace

float sampleCellGain(int level)
{
    // Level 99 gives exponent 0 and gain 1. Level 0 gives 2^(-50/6), about 0.0031, which is
    // roughly 50 dB down. Levels are not clamped, so one above 99 yields a gain above 1.
    return static_cast<float>(std::exp2(double((level - 99) * kOneOver99 * 50.0f * (1.0f / 6.0f))));
}

LocationPath sampleCellFilePath(const SampleCellFileRef& ref, const LocationPath& folder)
{
    LocationPath path = folder;
    path.fileToDirectory();
    path.append(LocationPath::fromName(String(ref.fileName.c_str()), false));
    return path;
}

ImportStatus importSampleCellInstrument(SampleCellImportContext& context, const LocationPath& location)
{
    SampleCellFile file;
    const SampleCellStatus read
        = file.load(location.toNativeText().c_str(), SampleCellKind::Instrument, &context.readError);
    // The status crosses over by number, so the values 8 and 10 in SampleCellStatus must stay
    // equal to their ImportStatus counterparts.
    if (read != SampleCellStatus::Ok)
        return static_cast<ImportStatus>(read);
    return importSampleCellInstrument(context, file, location);
}

ImportStatus importSampleCellInstrument(SampleCellImportContext& context, const SampleCellFile& file,
                                                  const LocationPath& location)
{
    const auto ask = [&](const char* q) { return context.ask && context.ask(q); };
    // The refusals here return before the instrument is obtained, so they leave the slot alone.
    if (file.hasForeignFileAttachment) {
        if (context.inform)
            context.inform(kSampleCellForeignMessage);
        return ImportStatus::Refused;
    }
    for (const SampleCellFileRef& ref : file.fileRefs) {
        if (!isReadableSampleCellSampleType(ref.fileType)) {
            if (!ask(kSampleCellSampleTypeQuestion))
                return ImportStatus::Refused;
            // One yes covers the whole file; further unreadable types do not ask again.
            break;
        }
    }

    Instrument* instrument
        = obtainImportInstrument(context);
    if (instrument == nullptr)
        return ImportStatus::Failed;

    const SampleCellGeneral& general = file.general;
    if (!file.hasGeneral) {
        if (!ask(kSampleCellCorruptQuestion)) {
            // From here on the slot may hold the new instrument, so a declined question has to
            // clear it, as cancelling does below.
            context.multi.clearSlot(context.slot);
            return ImportStatus::Failed;
        }
    } else {
        instrument->name = location.fileName().withoutExtension().toNativeText();
        instrument->midiChannel = static_cast<int8_t>(general.midiChannel());
        instrument->lowKey = general.lowKey();
        instrument->highKey = general.highKey();
        // The fields are unsigned, but negative values survive because the cast keeps the low
        // byte: octaves 0xffff and semitones 0 give 786420, whose low byte 0xf4 is -12.
        instrument->transpose = static_cast<int8_t>(12 * general.transposeOctaves() + general.transposeSemitones());
        // A tune of 99 is 50 cents, a ratio of about 1.029; -99 is 50 cents down.
        instrument->masterTune = static_cast<float>(std::exp2(double(general.tune() * kOneOver99 * 50.0f) / 1200.0));
        // Maps -99..99 to 0..1, with the centre 0 at 0.5.
        instrument->masterPan = (general.pan() + 99) * (1.0f / 198.0f);
        instrument->masterVolume = sampleCellGain(general.volume());
    }

    const LocationPath folder = location.directory();
    context.loader.beginPatch(folder);
    const int controller = layerController(file.modulations);
    const auto stop = [&] {
        context.multi.clearSlot(context.slot);
        return ImportStatus::Cancelled;
    };
    // Record numbers come straight from the file; one outside the sample table becomes -1, so the
    // indexing below stays in bounds.
    const auto sampleIndex = [&](int32_t record) -> int {
        return record >= 0 && static_cast<size_t>(record) < file.samples.size() ? record : -1;
    };
    const auto locationOf = [&](const SampleCellSample& s) -> LocationPath {
        // File references win over paths: once there is a reference, the path table is not
        // consulted, not even for an index out of range, which yields an empty location.
        if (!file.fileRefs.empty()) {
            if (s.fileIndex >= 0 && static_cast<size_t>(s.fileIndex) < file.fileRefs.size())
                return sampleCellFilePath(file.fileRefs[static_cast<size_t>(s.fileIndex)], folder);
            return LocationPath();
        }
        LocationPath path;
        if (s.fileIndex >= 0 && static_cast<size_t>(s.fileIndex) < file.paths.size())
            path.setFromText(file.paths[static_cast<size_t>(s.fileIndex)].c_str(), '\\');
        startWindowsTextAtRoot(path);
        return path;
    };

    // The samples of a zone record: a first, and b when it names another
    // file; -1 for none.
    const auto samplesOf = [&](const SampleCellZoneRecord& record) {
        int a = sampleIndex(record.sampleA);
        int b = sampleIndex(record.sampleB);
        // Moving a lone b to the front lets callers test just a: records -1 and 3 become 3 and -1.
        if (a < 0 && b >= 0)
            std::swap(a, b);
        // Two sample records on the same file would load it twice, so one zone is made, using the
        // start, end and loop flags of a.
        if (a >= 0 && b >= 0 && file.samples[size_t(b)].fileIndex == file.samples[size_t(a)].fileIndex)
            b = -1;
        return std::pair{a, b};
    };
    // Collected with the same samplesOf and locationOf as the loading below, so the announced
    // locations match those asked for. A file used by several records is listed each time.
    std::vector<LocationPath> named;
    for (const SampleCellKeyGroup& keyGroup : file.keyGroups)
        for (const SampleCellZoneRecord& record : keyGroup.zones)
            for (const int index : {samplesOf(record).first, samplesOf(record).second})
                if (index >= 0)
                    named.push_back(locationOf(file.samples[size_t(index)]));
    context.loader.expectSamples(named);

    const size_t keyGroupCount = file.keyGroups.size();
    int previousTopKey = -1;
    for (size_t n = 0; n < keyGroupCount; ++n) {
        const SampleCellKeyGroup& keyGroup = file.keyGroups[n];
        const double fraction = double(n) / double(keyGroupCount);
        // Each key group starts above the previous one, whether or not that
        // one's samples loaded.
        const int lowKey = previousTopKey < 0 ? 0 : std::min(previousTopKey + 1, 127);
        // Top keys 47 and 59 give the ranges 0..47 and 48..59. The top key is stored before a
        // record can be skipped, so a failed sample leaves its keys silent instead of widening the
        // next range.
        const int highKey = keyGroup.topKey & 0xff;
        previousTopKey = highKey;

        for (size_t r = 0; r < keyGroup.zones.size(); ++r) {
            const SampleCellZoneRecord& record = keyGroup.zones[r];
            const auto [a, b] = samplesOf(record);
            if (a < 0)
                continue; // no sample the file can name

            Group* group = instrument->addGroup(-1, context.sampleRate, context.songTempo);
            if (group == nullptr)
                continue;
            group->name = importedGroupName("SampleCell", instrument->indexOfGroup(group) + 1);
            if (record.reverse == 1)
                group->reverse = 1;
            group->keyTracking = general.keyTracking() == 1 ? 1 : 0;
            convertSampleCellSound(*group, file.envelopes, file.lfos, file.modulations, general);

            // The layer ends one below the next record's split: splits 0 and 8 give 1..63 and
            // 64..127. The lower bound is at least 1 because velocity 0 is a note-off in MIDI.
            const int low = std::max(kVelocityStep * record.velocitySplit, 1);
            const int high = r + 1 < keyGroup.zones.size() ? kVelocityStep * keyGroup.zones[r + 1].velocitySplit - 1 : 127;
            // With a layer controller, the same numbers select the group by controller value, and
            // the zones below get the full velocity range.
            if (controller != 0) {
                StartCriteria& criteria = group->startCriteria[0];
                criteria.mode = kStartOnController;
                criteria.controller = controller;
                criteria.cc_min = low;
                criteria.cc_max = high;
            }
            // Comparing must wait until sound and start criteria are set, or groups that differ in
            // them would be merged. The new group is removed, so the pointer has to move to the
            // equal one.
            if (Group* equal = instrument->group(instrument->findEquivalentGroup(*group))) {
                instrument->removeGroup(instrument->indexOfGroup(group));
                group = equal;
            }

            const int sampleRecords[2] = {a, b};
            Zone* zones[2] = {};
            int loads[2] = {0, 0};
            bool made = true;
            // Both zones exist before either sample loads; a missing b ends the loop early.
            for (int k = 0; k < 2 && sampleRecords[k] >= 0; ++k) {
                zones[k] = instrument->addZone(instrument->indexOfGroup(group));
                if (zones[k] == nullptr) {
                    made = false;
                    break;
                }
                for (LoopRecord& loop : zones[k]->loops)
                    loop.reset();
            }
            for (int k = 0; made && k < 2 && zones[k] != nullptr; ++k)
                loads[k] = context.loader.loadZoneSample(*zones[k], locationOf(file.samples[size_t(sampleRecords[k])]));
            // A pair stands or falls together: if one sample fails, both zones go. An aborted load
            // ends the import, while other failures skip just this record.
            if (!made || loads[0] != 0 || loads[1] != 0) {
                for (Zone* z : zones)
                    if (z != nullptr)
                        instrument->removeZone(instrument->indexOfZone(z));
                if (loads[0] == PatchSampleLoader::kLoadAborted || loads[1] == PatchSampleLoader::kLoadAborted)
                    return stop();
                continue;
            }
            const std::string name = locationOf(file.samples[size_t(a)]).fileName().toText('\\').c_str();
            // Progress counts key groups, not samples: the third of four reports 0.5. A false
            // answer cancels.
            if (context.progress && !context.progress(fraction, name))
                return stop();

            for (int k = 0; k < 2 && zones[k] != nullptr; ++k) {
                Zone& zone = *zones[k];
                const SampleCellSample& s = file.samples[size_t(sampleRecords[k])];
                const int32_t frames = zone.sample != nullptr ? zone.sample->frameCount : 0;
                zone.setSampleStart(std::max(s.start, 0));
                // The end is kept as an offset back from the last frame: end 900 of 1000 frames
                // becomes -100. Zero means the whole sample, also for an end that is missing or
                // beyond it.
                zone.setSampleEnd(s.end > 0 && s.end < frames ? s.end - frames : 0);
                zone.rootKey = static_cast<uint8_t>(record.rootKey & 0xff);
                zone.lowKey = static_cast<uint8_t>(lowKey);
                zone.highKey = static_cast<uint8_t>(highKey);
                // Read from the group, which may be the equal one found above.
                const bool byController = group->startCriteria[0].mode != kStartInactive;
                zone.lowVelocity = static_cast<uint8_t>(byController ? 1 : std::clamp(low, 1, 127));
                zone.highVelocity = static_cast<uint8_t>(byController ? 127 : std::clamp(high, 1, 127));
                zone.clampRanges();
                // The zone starts with the sample file's loops; the record
                // may then switch the first two off.
                if (zone.sample != nullptr)
                    std::copy_n(zone.sample->fileLoops, kLoopRecords - 1, zone.loops);
                switchLoopOff(zone.loops[0], s.sustainLoopOn);
                switchLoopOff(zone.loops[1], s.releaseLoopOn);
                zone.zoneVolume = sampleCellGain(record.volume);
                zone.extendGroupTimeRanges();
            }
        }
    }
    instrument->markAllZonesPlayable();
    return ImportStatus::Imported;
}
