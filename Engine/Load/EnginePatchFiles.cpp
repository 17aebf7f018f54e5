#include "Engine/Load/EnginePatchFiles.h"

#include "Engine/Build/GroupRuntime.h"
#include "Engine/Core/Engine.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Patch/Conversion/PatchConversion.h"
#include "Engine/Patch/Conversion/Variant0Conversion.h"
#include "Engine/Samples/Sample.h"
#include "gp/DirectoryScanner.h"
#include "gp/Messages.h"
#include "platform/ProgressWindows.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Sets a flag for the scope and clears it when the scope ends, on every path.
class FlagScope {
public:
    explicit FlagScope(bool& flag, bool value = true) : mFlag(flag) { mFlag = value; }
    ~FlagScope() { mFlag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& mFlag;
};

constexpr const char* kLoadingPatchText = "loading patch: ";
constexpr const char* kImportingText = "importing: ";

// A load's progress in one of the platform's progress windows.
class WindowLoadProgress final : public PatchLoadProgress {
public:
    explicit WindowLoadProgress(std::unique_ptr<platform::ProgressWindow> window) : mWindow(std::move(window)) {}

    bool update(const char* heading, double fraction) override
    {
        return mWindow->update({heading ? heading : "", kLoadingPatchText, fraction});
    }

private:
    std::unique_ptr<platform::ProgressWindow> mWindow;
};

constexpr const char* kNothingToLoadMessage = "The location names nothing that can be loaded.";
constexpr const char* kNoImporterMessage = "Files of this kind cannot be loaded by this version.";
constexpr const char* kEngineBusyAfterLoadMessage
    = "The instrument was loaded, but the engine did not stop playing in time to finish its settings.";

// What an importer's status means, when it gave no reason of its own.
const char* importFailure(int status)
{
    switch (status) {
    case kDispatchCancelled: return "The import was cancelled.";
    case kDispatchInvalidFile: return "The file is not a valid file of its kind.";
    case kDispatchNotLoadable: return "The location names nothing that this kind of file holds.";
    default: return "The file could not be imported.";
    }
}

} // namespace

// ---------------------------------------------------------------------------
// PatchEngine

EnginePatchFiles::EnginePatchFiles(Engine& engine, ModelServices& services, InstrumentParameters& parameters)
    : mEngine(engine), mServices(services), mParameters(parameters)
{
}

EnginePatchFiles::~EnginePatchFiles() = default;

Multi& EnginePatchFiles::multi()
{
    return mEngine.multi();
}

SamplePool* EnginePatchFiles::samplePool()
{
    return &mEngine.samplePool();
}

float EnginePatchFiles::sampleRate() const
{
    return mEngine.sampleRate();
}

bool EnginePatchFiles::suspend()
{
    if (mSuspendDepth++ > 0)
        return mSuspendHeld;
    // No block runs while audio is stopped, and the load changes nothing a
    // voice of another slot plays: the lock, which would end them all, is
    // not needed.
    if (mLoadAlone) {
        mSuspendHeld = true;
        return true;
    }
    mSuspendHeld = mEngine.suspend();
    // Instruments are about to be replaced: the render must not hold on to
    // a pointer to one of them, not even to read its busy flag.
    if (mSuspendHeld)
        mEngine.withdrawSlots();
    return mSuspendHeld;
}

void EnginePatchFiles::resume()
{
    if (mSuspendDepth == 0 || --mSuspendDepth > 0)
        return;
    mEngine.publishSlots();
    if (!mLoadAlone)
        mEngine.resume();
}

unsigned EnginePatchFiles::rebuildAfterLoad(int slot)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!in)
        return 0;
    const float rate = mEngine.sampleRate();
    // The render may be running the instrument (a module preset applied to
    // it), so its effects are not written here: those it has run at the
    // engine's rate already (a rate change reaches them on the audio
    // thread), and new ones are built at it below.
    for (int g = 0; g < in->numGroups; ++g)
        if (Group* group = in->group(g))
            group->sampleRate = rate;
    for (int z = 0; z < in->numZones; ++z)
        if (Zone* zone = in->zone(z))
            zone->setSampleBeats(rate);
    for (int g = 0; g < in->numGroups; ++g)
        if (Group* group = in->group(g))
            buildGroupRuntime(*group, rate, mEngine.retireQueue());
    ModelServices& services = mServices;
    updateInsertEffects(services, *in, rate, EffectUpdate::Allocate);
    const unsigned failed =
        ::updateSendEffects(services, *in, rate, tempo(), kSendBlockFrames, EffectUpdate::Allocate);
    in->markAllZonesPlayable();
    in->playable.store(1, std::memory_order_release);
    mEngine.collectRetired();
    return failed;
}

void EnginePatchFiles::syncAutomationAfterLoad(int slot)
{
    if (!Multi::isValidSlot(slot))
        return;
    if (Instrument* inst = mEngine.multi().instrument(slot))
        inst->setAutomationSampleRate(mEngine.sampleRate());
    mParameters.syncAutomationTargets(slot);
    mEngine.publishAutomation(slot);
}

AutomationEntryFactory EnginePatchFiles::automationFactory()
{
    // Loaded entries run inside the engine's blocks: their refreshes must be
    // the audio thread's (marked rebuilds, in-place effect updates).
    return mEngine.automationFactory();
}

void EnginePatchFiles::markSlotDirty(int slot)
{
    Multi& live = mEngine.multi();
    live.dirty = 1;
    if (Instrument* in = live.instrument(slot))
        in->dirty = 1;
}

void EnginePatchFiles::markVoicesForRefresh(int slot)
{
    if (slot < 0) {
        for (int s = 0; s < kNumSlots; ++s)
            mEngine.refreshVoiceLevels(s);
    } else {
        mEngine.refreshVoiceLevels(slot);
    }
}

// ---------------------------------------------------------------------------
// The load dispatcher

int EnginePatchFiles::dispatchPatchLoad(int slot, const LocationPath& given, const PatchLoadOptions& options)
{
    if (mLoadInProgress || slot < -1 || slot >= kNumSlots)
        return kDispatchFailed;
    // Named from the root: the samples the patch names from its folder keep
    // their place when the patch is saved again or the working folder changes.
    const LocationPath location = resolveAgainstCurrentFolder(given);
    const FlagScope inProgress(mLoadInProgress);
    mLastError.clear();
    mLeftOutSamples.clear();
    mFoundBesideSamples.clear();

    Multi& live = mEngine.multi();
    SlotSettings before;
    bool occupied = false;
    if (slot >= 0 && live.instrument(slot)) {
        before = slotSettingsOf(*live.instrument(slot));
        occupied = true;
    }
    PatchSampleLoader samples(mEngine.samplePool());
    samples.setInteractive(options.askForMissingSamples);
    samples.setFindBesidePatch(options.findMissingSamplesBeside);
    // Patches and most imports read their samples whole, streaming groups'
    // too; the imports that convert for streaming read theirs to stream.
    samples.setPatchSampleFormat(mInflateSamplesTo32Bit, 0);
    const SampleSearchSettingsScope searchSettings(samples.search());

    const LoadRoute route = chooseLoadRoute(location);
    const bool wholeMulti = replacesMulti(route);
    if (route == LoadRoute::Nothing) {
        // Loading nothing is not a success: callers would go on as if a
        // patch had arrived.
        mLastError = kNothingToLoadMessage;
        return kDispatchNotLoadable;
    }
    bool chosenSlot = false;
    if (slot == -1 && !wholeMulti) {
        slot = firstFreeSlot(live);
        if (slot < 0) {
            mLastError = "Every instrument slot is taken.";
            return kDispatchNoFreeSlot;
        }
        chosenSlot = true;
        occupied = false;
    }

    const FlagScope alone(mLoadAlone, options.othersPlayOn && !wholeMulti && Multi::isValidSlot(slot) &&
                                          !live.instrument(slot) && !mEngine.audioRunning());
    int status = kDispatchFailed;
    const bool ownFile = route == LoadRoute::OwnInstrument || route == LoadRoute::OwnMulti;
    uint32_t unbuilt = 0;
    if (ownFile) {
        status = loadOwnFile(slot, location, wholeMulti, options, samples);
        mLeftOutSamples = samples.leftOut();
        mFoundBesideSamples = samples.foundBeside();
        if (status != kDispatchLoaded)
            return status;
        if (wholeMulti)
            checkOutputs(options);
    } else if (PatchImporter import = importerFor(route)) {
        status = runImporter(import, slot, location, wholeMulti, options, samples, unbuilt);
        mLeftOutSamples = samples.leftOut();
        mFoundBesideSamples = samples.foundBeside();
        if (status != kDispatchLoaded)
            return status; // the staging copy went; the slots are as they were
    } else {
        mLastError = kNoImporterMessage;
        return kDispatchNotLoadable;
    }
    // A multi file just read is as it was saved; anything else changed it.
    if (!(ownFile && wholeMulti))
        live.dirty = 1;
    // A multi's steps reach every slot it filled, whatever slot was given.
    if (!postLoadSteps(wholeMulti ? -1 : slot, ownFile && occupied, before, chosenSlot, unbuilt)) {
        // The instrument is in its slot, but its slot settings, controllers
        // and conversions could not be applied.
        mLastError = kEngineBusyAfterLoadMessage;
        return kDispatchFailed;
    }
    // What the load's own steps changed is not the user's edit.
    for (int s = 0; s < kNumSlots; ++s)
        if (wholeMulti || s == slot)
            markInstrumentLoaded(s);
    return status;
}

bool EnginePatchFiles::instrumentEdited(int slot) const
{
    const Instrument* in = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    return in && in->dirty != 0;
}

void EnginePatchFiles::markInstrumentLoaded(int slot)
{
    if (Instrument* in = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr)
        in->dirty = 0;
}

int EnginePatchFiles::loadOwnFile(int slot, const LocationPath& location, bool wholeMulti,
                                  const PatchLoadOptions& options, PatchSampleLoader& samples)
{
    std::unique_ptr<WindowLoadProgress> window;
    if (!options.progress && options.showProgress) {
        if (auto opened = platform::openProgressWindow(location.toNativeText().c_str(), true, kLoadingPatchText))
            window = std::make_unique<WindowLoadProgress>(std::move(opened));
    }
    PatchLoader loader(*this, samples);
    loader.setProgress(options.progress ? options.progress : window.get());
    loader.setDropBypassedModules(mSkipBypassedModules);
    loader.setAutoMuteNewInstrument(importSettings().autoMuteNewInstrument);
    const int result = loader.load(location, wholeMulti ? PatchFileKind::Multi : PatchFileKind::Instrument,
                                   wholeMulti ? -1 : slot, true);
    closeOpenFiles();
    mLastError = loader.lastError();
    if (result == kPatchTooNew)
        showMessageBox(kNewerPatchMessage);
    return loadStatusOf(result);
}

int EnginePatchFiles::runImporter(PatchImporter import, int slot, const LocationPath& location, bool wholeMulti,
                                  const PatchLoadOptions& options, PatchSampleLoader& samples, uint32_t& moved)
{
    moved = 0;
    samples.beginPatch(location.directory());
    // The staging multi starts with the live one's own values, which an
    // import keeps.
    auto staging = std::make_unique<Multi>();
    staging->name = mEngine.multi().name;
    staging->productVariant = mEngine.multi().productVariant;
    staging->numOutStereo = mEngine.multi().numOutStereo;
    staging->numOutMono = mEngine.multi().numOutMono;
    ImportRequest request(*staging, wholeMulti ? 0 : slot, location, samples);
    request.batch = options.batch;
    request.pool = &mEngine.samplePool();
    request.sampleRate = mEngine.sampleRate();
    request.songTempo = tempo();
    request.useStdCCs = mUseStdCCs;
    request.autoMuteNewInstrument = importSettings().autoMuteNewInstrument && !mEngine.multi().instrument(slot);
    request.automation = automationFactory();
    // Without a progress of the caller's, an import shows the platform's
    // progress window, as a load of the program's own file does.
    std::unique_ptr<WindowLoadProgress> window;
    if (!options.progress && options.showProgress) {
        if (auto opened = platform::openProgressWindow(location.toNativeText().c_str(), true, kImportingText))
            window = std::make_unique<WindowLoadProgress>(std::move(opened));
    }
    request.progress = options.progress ? options.progress : window.get();
    const LoadStatus status = import(request);
    window.reset();
    closeOpenFiles();
    if (status != kDispatchLoaded) {
        mLastError = request.error.empty() ? importFailure(status) : request.error;
        return status;
    }
    if (!swapIn(*staging, wholeMulti, moved)) {
        mLastError = kEngineBusyMessage;
        return kDispatchFailed;
    }
    return status;
}

void EnginePatchFiles::checkOutputs(const PatchLoadOptions& options)
{
    const Multi& live = mEngine.multi();
    const OutputCounts present = mEngine.outputCounts();
    if (options.checkOutputs && (live.numOutMono < present.mono || live.numOutStereo < present.stereo))
        showMessageBox(kOutputsDifferMessage);
}

bool EnginePatchFiles::postLoadSteps(int slot, bool keepSettings, const SlotSettings& before, bool chosenSlot,
                                     uint32_t unbuilt)
{
    Multi& live = mEngine.multi();
    const auto buildUnbuilt = [&] {
        for (int s = 0; s < kNumSlots; ++s)
            if (unbuilt >> s & 1u)
                rebuildAfterLoad(s);
    };
    if (!suspend()) {
        resume();
        buildUnbuilt();
        return false;
    }
    if (Instrument* in = live.instrument(slot)) {
        if (keepSettings)
            keepSlotSettings(*in, before);
        if (chosenSlot)
            in->muteMode = kMuteNone;
    }
    mEngine.updateTempoSyncFlag();
    adoptSongTempo();
    for (int s = 0; s < kNumSlots; ++s) {
        if ((slot >= 0 && s != slot) || !live.instrument(s))
            continue;
        addDefaultVolumePanControllers(s);
        if (convertToFeatureSet(s))
            unbuilt &= ~(1u << s);
        // Soft takeover starts from each target's real value; the load
        // itself echoes nothing.
        syncAutomationAfterLoad(s);
    }
    buildUnbuilt();
    resume();
    return true;
}

float EnginePatchFiles::tempo() const
{
    return mEngine.songTempo();
}

void EnginePatchFiles::setTempo(float tempo)
{
    mEngine.transport().setTempo(tempo);
    rebuildTempoSyncedGroups(mEngine, mEngine.songTempo());
}

void EnginePatchFiles::adoptSongTempo()
{
    Multi& live = mEngine.multi();
    bool found = false;
    for (int s = 0; s < kNumSlots && !found; ++s) {
        if (const Instrument* in = live.instrument(s); in && in->songTempo > 0.0f) {
            mEngine.transport().setTempo(in->songTempo);
            found = true;
        }
    }
    if (!found)
        return;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* in = live.instrument(s);
        if (!in || !in->usesTempoSync(false))
            continue;
        for (int g = 0; g < in->numGroups; ++g) {
            Group* group = in->group(g);
            if (!group)
                continue;
            group->songTempo = tempo();
            if (!group->usesTempoSync())
                continue;
            buildGroupRuntime(*group, mEngine.sampleRate(), mEngine.retireQueue());
            if (group->grain.type == kGrainSliceMachine) {
                in->validateGroupZoneLoops(g);
                if (!group->grain.sliceAutoPlay)
                    in->resliceGroupZones(g, mServices);
            }
        }
        if (in->usesTempoSync(true))
            ::updateSendEffects(mServices, *in, mEngine.sampleRate(), tempo(), kSendBlockFrames,
                                EffectUpdate::Allocate);
    }
    markVoicesForRefresh(-1);
}

bool EnginePatchFiles::convertToFeatureSet(int slot)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!in)
        return false;
    ConversionContext context;
    context.sampleRate = mEngine.sampleRate();
    context.createAutomation = automationFactory();
    context.services = &mServices;
    context.automatableParameters = mAutomatableParameters;
    if (convertInstrumentVariant0(*in, slot, context, nullptr) <= 0)
        return false;
    rebuildAfterLoad(slot);
    return true;
}

void EnginePatchFiles::addDefaultVolumePanControllers(int slot)
{
    Instrument* in = mEngine.multi().instrument(slot);
    if (!mUseStdCCs || !in)
        return;
    addStandardControllers(*in, slot, automationFactory());
    // The render reaches entries through the slot's published index only.
    mEngine.publishAutomation(slot);
}

int EnginePatchFiles::loadPatch(int slot, const LocationPath& location, const PatchLoadOptions& options)
{
    const int status = dispatchPatchLoad(slot, location, options);
    if (status == kDispatchLoaded)
        mEngine.applySoloMutes();
    return status;
}
