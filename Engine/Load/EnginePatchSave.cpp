// Saving, the state chunk, module presets and sample reloading: the engine's
// side of the patch files that are not loads through the dispatcher.

#include "Engine/Build/GroupRuntime.h"
#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Conversion/PatchConversion.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/LoopRecord.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/Messages.h"

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace {

// A new copy of a pooled sample read from its file again, with streamLimit
// bytes of it held in memory from sampleStart on when it streams (0: whole),
// with one reference in the pool; null when the file cannot be read.
Sample* loadFreshCopy(SamplePool& pool, const Sample& like, int32_t streamLimit, int32_t sampleStart)
{
    auto fresh = std::make_unique<Sample>();
    fresh->targetRate = pool.engineRate;
    fresh->pitchFactor = 1.0;
    fresh->asFloat = like.asFloat;
    fresh->streamLimit = streamLimit;
    fresh->sf2Cache = pool.sf2Cache();
    if (fresh->loadFromFile(like.path, true, streamLimit > 0 ? sampleStart : 0) != kLoadOk)
        return nullptr;
    return pool.add(std::move(fresh));
}

bool isFileLocation(const Sample& sample)
{
    const int kind = sample.path.locationClass();
    return kind == kClassFileSystem || kind == kClassMonolith;
}

// Whether some zone of the group that has a sample passes the test.
template <class Test>
bool anyZoneOfGroup(const Instrument* in, int group, Test test)
{
    if (!in)
        return false;
    for (int z = 0; z < in->numZones; ++z) {
        const Zone* zone = in->zone(z);
        if (zone && zone->groupIdx == group && zone->sample && test(*zone))
            return true;
    }
    return false;
}

// The engine held still while a save lets the samples name their copies.
class SuspendWhileRedirected final : public SamplePathHold {
public:
    explicit SuspendWhileRedirected(PatchEngine& engine) : mEngine(engine) {}
    bool hold() override { return mEngine.suspend(); }
    void release() override { mEngine.resume(); }

private:
    PatchEngine& mEngine;
};

} // namespace

int EnginePatchFiles::savePatch(int slot, const LocationPath& target, PatchSaveMode mode, bool absolutePaths,
                                const std::string& sampleFolderName)
{
    mLastError.clear();
    Multi& live = mEngine.multi();
    Instrument* in = slot >= 0 ? live.instrument(slot) : nullptr;
    if (slot >= 0 && !in) {
        mLastError = "The slot holds no instrument.";
        return -1;
    }
    // The saved instrument or multi takes the file's name; a failed save
    // gives the old name back.
    const String name = target.fileName().withoutExtension().toText(kStyleNative);
    String& named = in ? in->name : live.name;
    const String previous = named;
    named = name;
    if (!in)
        recordOutputCounts();
    // What stopped saves of this patch left goes once no patch beside it
    // and no sample of the engine reads it: before the save, so that saves
    // stopped one after another leave no more than what the patch on the
    // disk names and the last one's, and after it, for what the patch it
    // replaced named.
    const auto removeLeftovers = [&] {
        if (SamplePool* pool = samplePool())
            removeLeftStandIns(target, sampleFolderName, pool->paths());
    };
    removeLeftovers();
    SuspendWhileRedirected hold(*this);
    const PatchSaveResult saved
        = in ? saveInstrument(*in, target, slot, tempo(), mode, &hold, absolutePaths, sampleFolderName)
             : saveMulti(live, target, tempo(), mode, &hold, absolutePaths, sampleFolderName);
    if (!saved.ok) {
        named = previous;
        mLastError = saved.error;
        return -1;
    }
    if (!saved.copies.empty()) {
        // The zones play the copies from now on; the streamer must not be
        // opening a sample's file while its location changes.
        // Without the lock the zones keep playing their own samples; the
        // saved patch names the copies all the same.
        if (suspend())
            rebindToCopies(saved.copies);
        resume();
        // The copies have names of their own in one folder: no zone clashes
        // by name any more, and the name index must be built anew.
        for (int s = 0; s < kNumSlots; ++s) {
            Instrument* saved = live.instrument(s);
            if (!saved || (in && saved != in))
                continue;
            saved->forgetSampleNames();
            for (int z = 0; z < saved->numZones; ++z)
                saved->zone(z)->sampleNameConflict = 0;
        }
    }
    removeLeftovers();
    if (in)
        in->dirty = 0;
    else
        live.dirty = 0;
    return 0;
}

void EnginePatchFiles::recordOutputCounts()
{
    const OutputCounts outputs = mEngine.outputCounts();
    mEngine.multi().numOutStereo = outputs.stereo;
    mEngine.multi().numOutMono = outputs.mono;
}

std::vector<unsigned char> EnginePatchFiles::writeStateChunk(int slot)
{
    if (slot == -1)
        recordOutputCounts();
    return ::writeStateChunk(mEngine.multi(), slot, tempo());
}

int EnginePatchFiles::readStateChunk(const void* data, size_t size)
{
    if (mLoadInProgress)
        return kDispatchFailed;
    mLoadInProgress = true;
    mLastError.clear();
    PatchSampleLoader samples(mEngine.samplePool());
    samples.setInteractive(false);
    PatchLoader loader(*this, samples);
    // A restored session leaves out what a load of its patch would.
    loader.setDropBypassedModules(mSkipBypassedModules);
    // The loader reads into a multi of its own and replaces the live one
    // only when the whole chunk was good: a bad chunk keeps the session.
    const int result = loader.loadMultiState(data, size, false);
    closeOpenFiles();
    mLastError = loader.lastError();
    if (result == kPatchLoaded)
        postLoadSteps(-1, false, SlotSettings(), false);
    mLoadInProgress = false;
    return loadStatusOf(result);
}

bool EnginePatchFiles::loadModulePreset(int slot, int group, int module, bool internal, const LocationPath& location,
                                        PatchLoadProgress* progress)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!in)
        return false;
    markSlotDirty(slot);
    PatchSampleLoader samples(mEngine.samplePool());
    samples.setInteractive(false);
    if (group < 0) {
        PatchLoader loader(*this, samples);
        const int result = loader.loadModulePreset(location, slot, -1, -1);
        mLastError = loader.lastError();
        return result == kPatchLoaded;
    }
    if (group >= in->numGroups)
        return false;
    const Group* named = in->group(group);
    const int ordinal = module >= 0 ? (internal ? named->internalModulatorOrdinal(module)
                                                : named->externalModulatorOrdinal(module))
                                    : -1;
    bool allLoaded = true;
    const int last = in->numGroups - 1;
    int selectedCount = 0;
    for (int g = 0; g <= last; ++g)
        selectedCount += in->group(g) && in->group(g)->selectedForEdit ? 1 : 0;
    int analysed = 0;
    bool cancelled = false;
    for (int i = 0; i <= last; ++i) {
        // The named group goes last: the others look for their modulator by
        // its settings, which the preset is about to change.
        const int g = i == group ? last : (i == last ? group : i);
        Group* target = in->group(g);
        if (!target || !target->selectedForEdit)
            continue;
        int into = module;
        if (module >= 0 && g != group) {
            if (internal) {
                into = target->findInternalModulatorLike(*named, module, ordinal);
            } else {
                if (module >= kNumExternalModulators)
                    continue;
                into = target->findExternalModulatorLike(named->externalModulators[module], ordinal);
            }
            if (into < 0)
                continue;
        }
        const int oldMode = target->grain.type;
        const bool oldReverse = target->reverse != 0;
        PatchLoader loader(*this, samples);
        if (loader.loadModulePreset(location, slot, g, into) != kPatchLoaded) {
            mLastError = loader.lastError();
            allLoaded = false;
            continue;
        }
        const int newMode = target->grain.type;
        // A streaming group streams forward zones only.
        const bool reverseChanged = newMode == kGrainStreaming && oldReverse != (target->reverse != 0);
        if ((oldMode == kGrainStreaming) != (newMode == kGrainStreaming) || reverseChanged)
            reloadSamples(slot, g);
        // Grain engines play from the samples' periods.
        if ((newMode == kGrainToneMachine || newMode == kGrainTimeMachine) && !cancelled) {
            cancelled = !analyzeGroupSamples(slot, g, selectedCount, analysed++, progress);
            if (cancelled) {
                target->grain.type = oldMode;
                rebuildGroupRuntime(mEngine, slot, g);
                if (oldMode == kGrainStreaming)
                    reloadSamples(slot, g);
            }
        }
    }
    return allLoaded;
}

template <class Select>
int EnginePatchFiles::reloadZoneSamples(Instrument& in, Select select, int32_t streamBytes)
{
    SamplePool& pool = mEngine.samplePool();
    int result = 0;
    // Each sample is read once, however many zones share it (a streamed
    // one once per sample start: its head ends there).
    std::map<std::tuple<Sample*, int32_t, int32_t>, Sample*> reloaded;
    for (int z = 0; z < in.numZones; ++z) {
        Zone* zone = in.zone(z);
        if (!zone || !zone->sample || !select(*zone))
            continue;
        Sample* old = zone->sample;
        const int32_t limit = PatchSampleLoader::streamLimitFor(*zone, streamBytes);
        const auto key = std::make_tuple(old, limit, limit > 0 ? zone->sampleStart : 0);
        Sample* fresh = nullptr;
        if (auto found = reloaded.find(key); found != reloaded.end()) {
            fresh = pool.addRef(found->second);
        } else {
            fresh = loadFreshCopy(pool, *old, limit, zone->sampleStart);
            if (fresh)
                reloaded.emplace(key, fresh);
        }
        if (!fresh) {
            // The zone keeps its sample as it is in memory: a file that went
            // away must not cost the user the zone, nor the zones after it.
            result = -1;
            continue;
        }
        // The loops count the frames the zone plays: through the file's own
        // frames they move to the rate the new copy holds.
        if (fresh->loadRatio != old->loadRatio) {
            rescaleLoops(zone->loops, old->loadRatio, true);
            rescaleLoops(zone->loops, fresh->loadRatio, false);
        }
        zone->sample = fresh;
        pool.release(old, true);
        zone->setSampleBeats(mEngine.sampleRate());
    }
    return result;
}

int EnginePatchFiles::reloadSamples(int slot, int group)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!in)
        return -1;
    mLoadInProgress = true;
    const int result
        = suspend() ? reloadZoneSamples(*in, [group](const Zone& zone) { return zone.groupIdx == group; }) : -1;
    resume();
    mLoadInProgress = false;
    return result;
}

template <class Select>
int EnginePatchFiles::reloadEverySlot(Select select, int32_t streamBytes)
{
    mLoadInProgress = true;
    const bool locked = suspend();
    int result = locked ? 0 : -1;
    for (int s = 0; s < kNumSlots && locked; ++s) {
        Instrument* in = mEngine.multi().instrument(s);
        if (in && reloadZoneSamples(*in, select, streamBytes) != 0)
            result = -1;
    }
    resume();
    mLoadInProgress = false;
    return result;
}

int EnginePatchFiles::reloadHeadOnlySamples()
{
    return reloadEverySlot([](const Zone& zone) { return zone.sample && !zone.sample->holdsWhole(); }, 0);
}

int EnginePatchFiles::reloadStreamingGroups()
{
    return reloadEverySlot([](const Zone& zone) { return zone.group && zone.group->grain.type == kGrainStreaming; },
                           hsxBufferSize());
}

int EnginePatchFiles::addSamplesToGroup(int slot, const LocationPath& location, int group, int fileIndex,
                                        int lastFileIndex, PatchLoadProgress* progress)
{
    Instrument* in = mEngine.multi().instrument(slot);
    Group* g = in ? in->group(group) : nullptr;
    if (!g)
        return -1;
    const int kind = location.locationClass();
    if (g->grain.type == kGrainStreaming && kind != kClassFileSystem && kind != kClassMonolith) {
        if (g->numZones > 0) {
            showMessageBox("You cannot add [Giga], [AKAI] or [SF2] samples\nto a group with direct from disc "
                           "mode.\nPlease save and reload your patch first");
            return -1;
        }
        g->grain.type = kGrainSampler;
    }
    Zone* zone = in->addZone(group);
    if (!zone)
        return -1;
    // The new zone is the last and not yet playable: no voice can be on it.
    const auto dropZone = [&] { in->removeZone(in->numZones - 1); };
    PatchSampleLoader samples(mEngine.samplePool());
    samples.setInteractive(false);
    // The first added file's folder joins the recent sample folders.
    const SampleSearchSettingsScope searchSettings(samples.search());
    // The loops come from the file; the analysis follows below, with its
    // progress.
    ZoneSampleRequest request;
    request.baseFolder = location.directory();
    request.keepZoneLoops = false;
    request.asFloat = mInflateSamplesTo32Bit;
    request.firstSample = fileIndex == 0;
    request.analyse = false;
    if (samples.loadZoneSample(*zone, location, request) != 0 || !zone->sample) {
        dropZone();
        return -1;
    }
    markSlotDirty(slot);
    zone->sampleNameConflict = in->hasSampleNameConflict(zone) ? 1 : 0;
    zone->setSampleBeats(mEngine.sampleRate());
    Sample& sample = *zone->sample;
    const bool analysed = g->grain.type == kGrainToneMachine || g->grain.type == kGrainTimeMachine;
    if (analysed && !sample.periodSlices.hasData() && !sample.readAnalysisCache()) {
        if (progress) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "analyzing sample %d / %d...", fileIndex + 1, lastFileIndex + 1);
            const double fraction = lastFileIndex > 0 ? static_cast<double>(fileIndex) / lastFileIndex : 0.0;
            if (progress->update(heading, fraction)) {
                dropZone();
                return -2;
            }
        }
        sample.detectBeatSlices(nullptr);
        sample.writeAnalysisCache();
    }
    zone->playable.store(1, std::memory_order_release);
    return in->indexOfZone(zone);
}

bool EnginePatchFiles::analyzeGroupSamples(int slot, int group, int batchGroups, int batchIndex,
                                           PatchLoadProgress* progress)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!in)
        return true;
    std::vector<Zone*> zones;
    for (int z = 0; z < in->numZones; ++z) {
        Zone* zone = in->zone(z);
        if (zone && zone->sample && !zone->sample->periodSlices.hasData() && (group < 0 || zone->groupIdx == group))
            zones.push_back(zone);
    }
    if (zones.empty())
        return true;
    const bool batch = batchGroups >= 1;
    const double count = static_cast<double>(zones.size());
    const double step = batch ? 1.0 / (count * batchGroups) : 1.0 / count;
    const double base = batch ? static_cast<double>(batchIndex) / batchGroups : 0.0;
    // Without the lock nothing is analysed: the caller sees a cancel.
    bool cancelled = !suspend();
    if (cancelled)
        zones.clear();
    int analysed = 0;
    for (Zone* zone : zones) {
        Sample& sample = *zone->sample;
        // A sample that several zones share is analysed once.
        if (sample.periodSlices.hasData() || sample.readAnalysisCache())
            continue;
        ++analysed;
        char heading[160];
        if (batch)
            std::snprintf(heading, sizeof heading, "analyzing sample %d/%d (group %d / %d): <", analysed,
                          static_cast<int>(zones.size()), batchIndex + 1, batchGroups);
        else
            std::snprintf(heading, sizeof heading, "analyzing sample %d/%d: <", analysed,
                          static_cast<int>(zones.size()));
        const std::string text
            = std::string(heading) + sample.path.fileName().toNativeText().c_str() + ">";
        if (progress && progress->update(text.c_str(), (analysed - 1) * step + base)) {
            cancelled = true;
            break;
        }
        sample.detectBeatSlices(nullptr);
        sample.writeAnalysisCache();
    }
    resume();
    return !cancelled;
}

bool EnginePatchFiles::groupHasNonFileSamples(int slot, int group) const
{
    return anyZoneOfGroup(mEngine.multi().instrument(slot), group,
                          [](const Zone& zone) { return !isFileLocation(*zone.sample); });
}

bool EnginePatchFiles::groupHasLoopModulation(int slot, int group) const
{
    const Instrument* in = mEngine.multi().instrument(slot);
    const Group* g = in ? in->group(group) : nullptr;
    if (!g)
        return false;
    constexpr int kLoopTargets[] = {kTargetLoopStart, kTargetLoopLength, kTargetPlayPos};
    for (const InternalModulator& modulator : g->internalModulators) {
        if (modulator.modulatorType == kModulatorNone)
            continue;
        for (int target : kLoopTargets)
            if (routesTo(modulator, target, -1))
                return true;
    }
    return false;
}

bool EnginePatchFiles::groupHasLoopCrossfades(int slot, int group) const
{
    return anyZoneOfGroup(mEngine.multi().instrument(slot), group, [](const Zone& zone) {
        for (int l = 0; l < kLoopRecords - 1; ++l) {
            const LoopRecord& loop = zone.loops[l];
            if (loop.isActive() && loop.mode > 2 && loop.xfadeLength > 0)
                return true;
        }
        return false;
    });
}
