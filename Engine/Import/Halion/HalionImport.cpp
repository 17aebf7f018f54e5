/*
 * Builds an instrument in the import slot from a HALion program file. Each sample record gets a
 * group with its sound settings and one zone, but a record whose group equals an existing one puts
 * its zone there instead. The sample is loaded before the zone's ranges are set, because the
 * sample end is stored relative to the frame count. Key and velocity fades wait until the zones
 * are in place. An aborted load or a cancelling progress callback clears the slot, while a sample
 * that otherwise fails to load costs only its own zone.
 */
#include "Engine/Import/Halion/HalionImport.h"

#include "Engine/Import/Halion/HalionSound.h"
#include "Engine/Import/ImportServices.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace {

// Bits noting which fades a zone needs, so that one entry can ask for both.
constexpr uint8_t kFadeKeys = 1;
constexpr uint8_t kFadeVelocities = 2;
constexpr int8_t kOutputMixed = -1; // 255: the groups play to different outputs
constexpr int8_t kFirstMonoOutput = 64;

String halionNumberedName(int number)
{
    char text[48];
    std::snprintf(text, sizeof text, "Halion imported #%d", number);
    return String(text);
}

int32_t truncated(double value)
{
    // Non-finite values become 0, and the clamp comes before the cast because converting an
    // out-of-range double is undefined. 12.9 gives 12 and -12.9 gives -12.
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
}

void makeLoop(LoopRecord& loop, double startField, double endField, int32_t modeField, uint8_t mode,
              int32_t crossfade, float tune)
{
    const int32_t start = truncated(startField);
    // Taken in 64 bits, since the difference of two extreme 32-bit positions would overflow; an
    // end before the start gives a negative length.
    const int64_t length = int64_t{truncated(endField)} - start;
    loop.loopStart = start;
    loop.loopLength = static_cast<int32_t>(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX));
    loop.loopCount = modeField == 2 ? 1 : 0;
    loop.alternatingLoop = 0;
    loop.mode = mode;
    // The curve's result is used as cents: 1200 gives a ratio of 2, and 0 leaves the pitch
    // unchanged.
    loop.loopTuning = static_cast<float>(std::exp2(halionLoopTuneCurve(tune) / 1200.0));
    // The crossfade cannot be longer than the frames before the loop: 500 with a start of 300
    // becomes 300.
    loop.xfadeLength = std::min(crossfade, start);
    loop.loopEdited = 1;
}

std::vector<uint8_t> readWholeFile(const LocationPath& location, bool& ok)
{
    ok = false;
    std::vector<uint8_t> image;
    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk)
        return image;
    const uint32_t size = file.size();
    if (size == 0 || size > static_cast<uint32_t>(INT32_MAX))
        return image;
    try {
        image.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return image;
    }
    // A short read leaves ok false though the image has its full size, so callers must test ok,
    // not the vector.
    ok = file.read(image.data(), static_cast<int>(size)) == static_cast<int>(size);
    return image;
}

int8_t groupOutput(int32_t index, const Multi& multi)
{
    if (index < 8) {
        // Two indexes share a stereo pair: 5 gives pair 2, or pair 1 if the multi has only two
        // pairs. The inner max keeps the clamp's upper bound from falling below its lower one.
        const int32_t pair = std::clamp(index >> 1, 0, std::max(multi.numOutStereo - 1, 0));
        return static_cast<int8_t>(pair);
    }
    // Without mono outputs the group plays through the first pair.
    if (multi.numOutMono <= 0)
        return 0;
    // Index 10 gives the third mono output, 64 + 2 = 66, or the last one there is if fewer exist.
    return static_cast<int8_t>(kFirstMonoOutput + std::min(index - 8, multi.numOutMono - 1));
}

// The output all groups share, or mixed.
int8_t sharedOutput(const Instrument& instrument)
{
    int8_t shared = kOutputMixed;
    for (int g = 0; g < instrument.numGroups; ++g) {
        const int8_t output = instrument.group(g)->output;
        if (output == kOutputMixed)
            continue;
        // The first output found becomes the candidate, and a different one ends the search: 0, 0,
        // 1 gives mixed. The mixed value also stands for none found yet, so an instrument without
        // groups answers mixed.
        if (shared == kOutputMixed)
            shared = output;
        else if (output != shared)
            return kOutputMixed;
    }
    return shared;
}

} // namespace

// Modes 1 and 2 make a loop; other modes start as off. A one-shot goes to loop 1 when that is off,
// otherwise to loop 2, replacing its mode: oneShot 1 with both loop modes 1 keeps loop 1 until
// release and makes loop 2 the one-shot.
void convertHalionLoops(const HalionSampleParameters& p, LoopRecord& loop1, LoopRecord& loop2)
{
    uint8_t mode1 = p.loop1Mode > 0 && p.loop1Mode <= 2 ? kLoopUntilRelease : kLoopOff;
    uint8_t mode2 = p.loop2Mode > 0 && p.loop2Mode <= 2 ? kLoopUntilEnd : kLoopOff;
    if (p.oneShot == 1 || p.loop1Mode == 3) {
        if (mode1 == kLoopOff) {
            mode1 = kLoopOneShot;
            mode2 = kLoopOff;
        } else {
            mode2 = kLoopOneShot;
        }
    }
    makeLoop(loop1, p.loop1Start, p.loop1End, p.loop1Mode, mode1, p.loop1Crossfade, p.loop1Tune);
    makeLoop(loop2, p.loop2Start, p.loop2End, p.loop2Mode, mode2, p.loop2Crossfade, p.loop2Tune);
    for (LoopRecord* loop : {&loop1, &loop2})
        if (loop->loopLength == 0 && loop->mode != kLoopOneShot)
            loop->mode = kLoopOff;
}

ImportStatus importHalion(HalionImportContext& context, const LocationPath& location)
{
    if (!(context.featureFlags & kFeatureHalionImport))
        return ImportStatus::Failed;
    bool read = false;
    const std::vector<uint8_t> image = readWholeFile(location, read);
    if (!read)
        return ImportStatus::Failed;
    HalionProgram program;
    // A file that was read but is not a HALion program answers Refused, which keeps it apart from
    // edition and read errors.
    if (!readHalionProgram(image.data(), image.size(), program))
        return ImportStatus::Refused;
    return importHalion(context, program, location.directory());
}

ImportStatus importHalion(HalionImportContext& context, const HalionProgram& program,
                                const LocationPath& folder)
{
    Instrument* instrument
        = obtainImportInstrument(context);
    if (!instrument)
        return ImportStatus::Failed;

    // Numbering starts at 1 and leaves voice group 0 untouched; the halionGroup + 1 below relies
    // on the same shift.
    for (int k = 1; k <= kHalionGroups; ++k) {
        VoiceGroup& vg = instrument->voiceGroups[k];
        vg.mode = kKillOldest;
        vg.preferReleased = 1;
        vg.msFadeTime = 10;
        vg.exclusionGroup = -1;
        char name[32];
        std::snprintf(name, sizeof name, "Halion group #%d", k);
        vg.name = String(name);
        // A polyphony of 0 or less would keep the group silent.
        vg.maxNumVoices = static_cast<int16_t>(std::clamp<int32_t>(program.groupPolyphony[k - 1], 1, INT16_MAX));
    }

    context.loader.beginPatch(folder);
    // The loader is told of every sample before the first load, in file order and with repeats
    // kept.
    std::vector<LocationPath> named(program.samples.size());
    for (size_t i = 0; i < named.size(); ++i)
        named[i].setFromText(program.samples[i].samplePath.c_str(), kStyleNative);
    context.loader.expectSamples(named);
    // Shared by the two ways to stop: the loader aborting and the progress callback answering
    // false.
    const auto stop = [&] {
        clearImportSlot(context.multi, context.slot, context.suspend, context.resume);
        return ImportStatus::Cancelled;
    };

    std::vector<std::pair<Zone*, uint8_t>> fades;
    const size_t count = program.samples.size();
    for (size_t i = 0; i < count; ++i) {
        const HalionSampleParameters p = limitedHalionParameters(program.samples[i].parameters);
        // Counts the records before this one: the second of four reports 0.25, and 1.0 is not
        // reached.
        const double fraction = double(i) / double(count);

        Group* group = instrument->addGroup(-1, context.sampleRate, context.songTempo);
        if (!group)
            break; // the instrument is full: keep what was built
        group->name = halionNumberedName(instrument->indexOfGroup(group) + 1);
        if (context.streamOnLoad)
            group->grain.type = kGrainStreaming;
        group->volume = 1.0f;
        // Loop mode 4 stands for reversed playback; convertHalionLoops makes no loop of it.
        group->reverse = p.loop1Mode == 4 ? 1 : 0;
        group->keyTracking = p.keyFollowOff != 1 ? 1 : 0;
        group->output = groupOutput(p.outputIndex, context.multi);
        group->voiceGroup = fileVoiceGroup(int64_t{p.halionGroup} + 1);
        applyHalionSoundSettings(*group, p);

        // The group's settings must be complete before this search, since they decide whether an
        // equal group exists. If one does, the new group is dropped and the zone joins the
        // existing one.
        const int equal = instrument->findEquivalentGroup(*group);
        if (equal >= 0) {
            instrument->removeGroup(instrument->indexOfGroup(group));
            group = instrument->group(equal);
        } else {
            group->fixModulatorIntensityTargets();
        }

        Zone* zone = instrument->addZone(instrument->indexOfGroup(group));
        if (!zone)
            break;
        for (LoopRecord& loop : zone->loops)
            loop.reset();
        convertHalionLoops(p, zone->loops[0], zone->loops[1]);

        LocationPath sampleLocation;
        sampleLocation.setFromText(program.samples[i].samplePath.c_str(), kStyleNative);
        const int loaded = context.loader.loadZoneSample(*zone, sampleLocation);
        if (loaded != 0 || !zone->sample) {
            // The group stays, so a later record with equal settings can still join it.
            instrument->removeZone(instrument->indexOfZone(zone));
            if (loaded == PatchSampleLoader::kLoadAborted)
                return stop();
            continue;
        }
        if (context.progress && !context.progress(fraction, sampleLocation.fileName().toText(kStyleNative).c_str()))
            return stop();

        // Frame positions are counted in the sample's own frames.
        zone->setSampleStart(truncated(p.startFrame + 0.5));
        const double end = p.endFrame + 0.5;
        // The end is an offset from the sample's frame count, negative when frames are cut off. An
        // end field below 0.5 gives 0, so the sample keeps its own end.
        zone->setSampleEnd(truncated(end) > 0 ? truncated(end - zone->sample->frameCount) : 0);
        zone->extendGroupTimeRanges(true, false);
        zone->lowKey = static_cast<uint8_t>(p.keyLow);
        zone->highKey = static_cast<uint8_t>(p.keyHigh);
        zone->lowVelocity = static_cast<uint8_t>(p.velocityLow);
        zone->highVelocity = static_cast<uint8_t>(p.velocityHigh);
        zone->rootKey = static_cast<uint8_t>(p.rootNote);
        zone->clampRanges();
        zone->zoneVolume = static_cast<float>(p.sampleVolume);
        zone->zonePan = static_cast<float>(p.samplePan);
        // Fine tune is centred on 0.5 and reaches one semitone each way: 1.0 adds 0.5 / 6 = 1/12
        // octave. A coarse tune of 12 with a fine tune of 0.5 gives a ratio of 2.
        zone->zoneTune = static_cast<float>(std::exp2(p.coarseTune * (1.0 / 12.0) + (p.fineTune - 0.5) * (1.0 / 6.0)));
        uint8_t fade = 0;
        if (p.keyFadeLow > 0 || p.keyFadeHigh > 0)
            fade |= kFadeKeys;
        if (p.velocityFadeLow > 0 || p.velocityFadeHigh > 0)
            fade |= kFadeVelocities;
        if (fade)
            fades.emplace_back(zone, fade);
    }

    for (const auto& [zone, fade] : fades) {
        // Zones were noted by pointer and are looked up only now, since indexes can shift while
        // zones are still being added and removed.
        const int index = instrument->indexOfZone(zone);
        if (index < 0)
            continue;
        if (fade & kFadeKeys)
            instrument->computeOverlapCrossfades(index, false, true);
        if (fade & kFadeVelocities)
            instrument->computeOverlapCrossfades(index, true, true);
    }

    // Runs before the placeholder group below is added, so a program without groups gets the mixed
    // value.
    instrument->output = sharedOutput(*instrument);
    instrument->masterVolume = 0.5f;
    instrument->name = String(program.programName.c_str());
    if (instrument->numGroups == 0) {
        if (Group* empty = instrument->addGroup(-1, context.sampleRate, context.songTempo))
            empty->name = String("Halion imported <empty>");
    }
    instrument->markAllZonesPlayable();
    return ImportStatus::Imported;
}
