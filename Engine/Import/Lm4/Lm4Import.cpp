/*
 * Turns an LM4 kit script into an instrument in one slot of a multi. The location overload reads
 * the file and hands its bytes to the text overload, which parses them, obtains the instrument,
 * announces the samples to the loader and then adds a zone with its sample for each pad. Pads
 * whose groups come out equal share one group. A sample that does not load costs only its own
 * zone, while an abort by the loader or the progress callback empties the slot.
 */
#include "Engine/Import/Lm4/Lm4Import.h"

#include "Engine/Import/ImportServices.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "gp/File.h"
#include "gp/LocationPath.h"
#include "gp/Messages.h"

#include <cstdio>
#include <vector>

namespace {

// A new group for one pad, or the equal group already there; null when the
// instrument is full.
Group* groupFor(Lm4ImportContext& context, Instrument& instrument, const Lm4Pad& pad)
{
    // The group is added and filled in before it is compared, so a pad needs room for one more
    // group even when an equal one exists.
    Group* group = instrument.addGroup(-1, context.sampleRate, context.songTempo);
    if (group == nullptr)
        return nullptr;
    if (context.streamOnLoad)
        group->grain.type = kGrainStreaming;
    group->keyTracking = 0;
    // 0 means no voice group, and the upper bound keeps the index inside voiceGroups. When several
    // pads name the same voice group, the last pad's voice count stands.
    if (pad.voiceGroup > 0 && pad.voiceGroup < kNumVoiceGroups) {
        group->voiceGroup = pad.voiceGroup;
        instrument.voiceGroups[pad.voiceGroup].maxNumVoices = static_cast<int16_t>(pad.voicesAllowed);
    }
    ExternalModulator& velocity = group->externalModulators[0];
    velocity.setDefaults();
    velocity.source = kSourceVelocity;
    velocity.enabled = true;
    velocity.routeCount = 1;
    velocity.routes[0].target = kTargetVolume;
    velocity.routes[0].intensity = kLm4VelocityToVolume;
    group->name = importedGroupName("LM4", instrument.indexOfGroup(group) + 1);

    // The group just added is dropped in favour of the earlier equal one, so only groups that stay
    // reach the modulator step below.
    if (Group* equal = instrument.group(instrument.findEquivalentGroup(*group))) {
        instrument.removeGroup(instrument.indexOfGroup(group));
        return equal;
    }
    group->fixModulatorIntensityTargets();
    return group;
}

// False when the script could not be read, with the system's error (or what
// stands there instead of a file) in error where it is known.
bool readScript(const LocationPath& location, std::vector<char>& text, int& error)
{
    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk) {
        error = static_cast<int>(file.lastError());
        return false;
    }
    const uint32_t size = file.size();
    // An oversized file counts as read but with empty text, so the parser finds no signature and
    // the user sees the not-a-script message instead of a read failure.
    if (size > kMaxLm4ScriptBytes) {
        file.close();
        text.clear();
        return true;
    }
    // The extra zero byte keeps the buffer non-empty even for an empty file, and the reader stops
    // at it.
    text.assign(size + 1, 0);
    const int got = size > 0 ? file.read(text.data(), static_cast<int>(size)) : 0;
    file.close();
    // A short read is a failure too, but error is left as it was.
    return got == static_cast<int>(size);
}

} // namespace

ImportStatus importLm4Script(Lm4ImportContext& context, const LocationPath& location)
{
    std::vector<char> text;
    if (!readScript(location, text, context.readError))
        return ImportStatus::Failed;
    return importLm4Script(context, text.data(), text.size(), location);
}

ImportStatus importLm4Script(Lm4ImportContext& context, const char* text, size_t length, const LocationPath& location)
{
    // The whole script is read before the slot is touched, so a damaged one
    // leaves the slot's instrument as it was.
    Lm4Script script;
    switch (parseLm4Script(text, length, script)) {
    case Lm4ParseStatus::Ok: break;
    case Lm4ParseStatus::NotAScript: showMessageBox(kLm4NotAScriptMessage, kButtonsOk); return ImportStatus::Refused;
    case Lm4ParseStatus::BadPadList: showMessageBox(kLm4BadScriptMessage, kButtonsOk); return ImportStatus::Refused;
    }
    Instrument* instrument
        = obtainImportInstrument(context);
    if (instrument == nullptr)
        return ImportStatus::Failed;

    instrument->name = String(script.kitName.c_str());
    const LocationPath scriptFolder = location.directory();
    LocationPath sampleFolder = scriptFolder;
    if (!script.sampleFolder.empty())
        sampleFolder.append(LocationPath::fromName(String(script.sampleFolder.c_str()), true));

    // Empties the slot so that no half-built instrument remains. Callers return its result at
    // once, because instrument must not be used afterwards.
    const auto stop = [&] {
        clearImportSlot(context.multi, context.slot, context.suspend, context.resume);
        return ImportStatus::Cancelled;
    };
    context.loader.beginPatch(scriptFolder);
    const auto sampleLocationOf = [&](const Lm4Pad& pad) {
        LocationPath sampleLocation = sampleFolder;
        sampleLocation.append(LocationPath::fromName(String(pad.sampleFile.c_str()), false));
        return sampleLocation;
    };
    // Built with the same lambda as the loading loop, so the loader is told exactly the locations
    // it will later be asked for.
    std::vector<LocationPath> named;
    for (const Lm4Pad& pad : script.pads)
        named.push_back(sampleLocationOf(pad));
    context.loader.expectSamples(named);
    const size_t count = script.pads.size();
    for (size_t i = 0; i < count; ++i) {
        const Lm4Pad& pad = script.pads[i];
        Group* group = groupFor(context, *instrument, pad);
        if (group == nullptr)
            break; // the instrument is full: keep what was built
        Zone* zone = instrument->addZone(instrument->indexOfGroup(group));
        if (zone == nullptr)
            break;
        // The reset must come before the one-shot mode is set, or it would wipe that mode.
        for (LoopRecord& loop : zone->loops)
            loop.reset();
        zone->loops[0].mode = kLoopOneShot;

        const LocationPath sampleLocation = sampleLocationOf(pad);
        const int loaded = context.loader.loadZoneSample(*zone, sampleLocation);
        // The zone goes but its group stays, so an instrument may end up with groups that hold no
        // zones. Failures other than an abort move on to the next pad without a progress call.
        if (loaded != 0) {
            instrument->removeZone(instrument->indexOfZone(zone));
            if (loaded == PatchSampleLoader::kLoadAborted)
                return stop();
            continue;
        }
        // With four pads the fractions are 0, 0.25, 0.5 and 0.75; 1 is not reported.
        if (context.progress && !context.progress(double(i) / double(count), pad.sampleFile))
            return stop();
        // Set after the load, so the script's ranges stand whatever the loader wrote into the
        // zone. The narrowing loses nothing because the parser keeps these values within 0 to 127.
        zone->lowVelocity = static_cast<uint8_t>(pad.lowVelocity);
        zone->highVelocity = static_cast<uint8_t>(pad.highVelocity);
        zone->lowKey = static_cast<uint8_t>(pad.lowKey);
        zone->highKey = static_cast<uint8_t>(pad.highKey);
        zone->rootKey = static_cast<uint8_t>(pad.rootKey);
    }
    // Covers a script whose first record is already the -1 end mark: the instrument still gets one
    // named group.
    if (instrument->numGroups == 0) {
        if (Group* empty = instrument->addGroup(-1, context.sampleRate, context.songTempo))
            empty->name = String(kLm4EmptyGroupName);
    }
    instrument->markAllZonesPlayable();
    return ImportStatus::Imported;
}
