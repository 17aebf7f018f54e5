#pragma once

#include "Engine/Patch/PatchLoadRoute.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Conversion/Variant0Conversion.h"
#include "Engine/Samples/StreamingExtension.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class Engine;
class InstrumentParameters;
class ModelServices;
class Multi;

// How a load through the dispatcher behaves.
struct PatchLoadOptions {
    bool batch = false;        // handed on to the AKAI importer
    // Warn when a loaded multi has fewer outputs than the engine renders
    // into.
    bool checkOutputs = false;
    // Ask the user about missing samples (Retry, Ignore, Abort); without it
    // a sample that cannot be found is left out.
    bool askForMissingSamples = true;
    // Without those questions, a missing sample is looked for where
    // Auto-Find looks first, beside the patch and in the folders right in
    // its folder, before it is left out.
    bool findMissingSamplesBeside = false;
    PatchLoadProgress* progress = nullptr;
    // Without a progress of the caller's, a load of the program's own file
    // shows the platform's progress window (the location, "loading patch: ",
    // with Cancel) unless this is off.
    bool showProgress = true;
    // With audio stopped, a load into an empty slot leaves the voices of
    // the other slots sounding, where the edit lock would end them all: a
    // caller that renders the blocks itself loads between two of them so
    // (gwRender). Audio running, another slot, or a multi: the lock as ever.
    bool othersPlayOn = false;
};

// What an importer of a foreign format is given. It fills slot of the
// staging multi (a bank importer may fill any of its slots) and answers a
// LoadStatus; the dispatcher moves what it built into the engine only when
// it answers kDispatchLoaded, so a failed import costs the user nothing.
struct ImportRequest {
    ImportRequest(Multi& stagingMulti, int slotIndex, const LocationPath& from, ZoneSampleLoader& loader)
        : staging(stagingMulti), slot(slotIndex), location(from), samples(loader)
    {
    }

    Multi& staging;
    int slot = 0;
    const LocationPath& location;
    bool batch = false;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& samples;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    bool useStdCCs = false;
    // The live slot was empty and the setting asks for a new instrument to
    // start muted ("autoMuteNewInstrument").
    bool autoMuteNewInstrument = false;
    AutomationEntryFactory automation;
    PatchLoadProgress* progress = nullptr;
    // Why the import failed, for the user; without it the dispatcher says
    // what the status means.
    std::string error;
};

using PatchImporter = LoadStatus (*)(ImportRequest& request);

// The importer of a route; null for the engine's own files and for formats
// whose importer is not part of this build (they answer kDispatchNotLoadable).
PatchImporter importerFor(LoadRoute route);

// The engine's side of patch files: the load dispatcher with its post-load
// steps, saving, the state chunk, module presets and sample reloading. It is
// the PatchEngine the patch loader works against; the automation entries it
// makes talk to the engine's audio-side parameter services, as the render
// runs them. The engine's editing side (EngineEditor) holds it and hands it
// the services the model's operations on the live instruments are given
// and the parameter setter.
//
// Every load builds off to the side (the patch loader's staging multi, or a
// staging multi handed to the importer) and swaps the result into the live
// multi between the engine's suspend and resume, with the slots withdrawn
// from the render while instruments are replaced.
class EnginePatchFiles final : public PatchEngine {
public:
    EnginePatchFiles(Engine& engine, ModelServices& services, InstrumentParameters& parameters);
    ~EnginePatchFiles() override;

    // Loads location into slot (or, for an own instrument file, the first
    // empty slot when slot is -1); answers a LoadStatus.
    int dispatchPatchLoad(int slot, const LocationPath& location, const PatchLoadOptions& options = {});
    // The user's load: the dispatcher, then the solo rule over the slots.
    int loadPatch(int slot, const LocationPath& location, const PatchLoadOptions& options = {});
    // This edition's feature set for the slot's instrument (the load steps
    // apply it, the editor to an instrument it makes); true when the
    // conversion changed the instrument, which was then built.
    bool convertToFeatureSet(int slot);
    // After a load into the slot: entries take the engine's rate and learn
    // their targets' real values (soft takeover starts from them; nothing
    // is echoed), then the index is published.
    void syncAutomationAfterLoad(int slot);
    // The volume (controller 7) and pan (controller 10) mappings of a slot,
    // when "useStdCCs" is on; never written to a patch.
    void addDefaultVolumePanControllers(int slot);

    // The samples the last load went on without (missing, damaged or too
    // large), each once; empty when it had every sample it named.
    const std::vector<PatchSampleLoader::LeftOutSample>& leftOutSamples() const { return mLeftOutSamples; }
    // The samples of the last load that play a file of their name found
    // beside the patch (findMissingSamplesBeside), each once.
    const std::vector<PatchSampleLoader::FoundSample>& foundBesideSamples() const { return mFoundBesideSamples; }

    // slot -1 saves the whole multi, with the engine's output counts. The
    // instrument or multi takes the file's name; with kSaveWithSampleFolder
    // its zones play the WAV copies the save wrote. absolutePaths writes the
    // samples' full locations in a patch-only save (a container patch
    // always has them). 0, or -1 with the reason in lastError(); a failed
    // save changes no sample and keeps the previous file. sampleFolderName
    // (empty: the patch's name) names the samples folder "<name> Samples".
    // Before the save and after one that succeeded, the stand-in copies
    // that stopped saves left in that folder and nothing names go
    // (removeLeftStandIns).
    int savePatch(int slot, const LocationPath& target, PatchSaveMode mode, bool absolutePaths = false,
                  const std::string& sampleFolderName = {});
    // Whether the slot's instrument changed since it was loaded or saved
    // (a new instrument counts as changed); false for an empty slot.
    bool instrumentEdited(int slot) const;
    // The slot's instrument counts as loaded as it is now: for what a caller
    // sets up right after its load.
    void markInstrumentLoaded(int slot);
    // The engine's state: the whole multi (slot -1, with the engine's
    // output counts) or one instrument, as a patch file holds it. Empty
    // when it cannot be written.
    std::vector<unsigned char> writeStateChunk(int slot);
    // Replaces the multi by the one a state chunk holds. A chunk that cannot
    // be read leaves the multi as it was. Answers a LoadStatus.
    int readStateChunk(const void* data, size_t size);

    // A module preset into the slot's instrument (group -1) or into each
    // selected group, the named group last; module is the modulator index
    // (-1: the preset's own), internal whether it names an internal one.
    // True when every load succeeded.
    // A group the preset turns into a tone or time machine has its samples'
    // periods analysed (progress, when given, can cancel: the group then
    // goes back to its old mode).
    bool loadModulePreset(int slot, int group, int module, bool internal, const LocationPath& location,
                          PatchLoadProgress* progress = nullptr);
    // Reads the samples of the group's zones from their files again. A zone
    // whose file cannot be read keeps the sample it has in memory (and every
    // zone stays). 0, or -1 when any file could not be read.
    int reloadSamples(int slot, int group);

    // Reads the samples of every streaming group again, as reloadSamples.
    int reloadStreamingGroups();
    // Reads the samples that hold only their streamed head whole again:
    // once streaming is off, nothing brings them the rest.
    int reloadHeadOnlySamples();
    // A new zone of the group playing the sample at location; the period
    // analysis follows for tone and time machine groups (fileIndex of
    // lastFileIndex places its progress). The zone's index, -1 when it could
    // not be made (nothing is left behind), -2 when the user cancelled.
    int addSamplesToGroup(int slot, const LocationPath& location, int group, int fileIndex, int lastFileIndex,
                          PatchLoadProgress* progress = nullptr);

    // The period analysis of the samples of a group (-1: every group) that
    // have none yet, read from the analysis cache where it is current. In a
    // run over batchGroups groups (below 1: no batch) this is group number
    // batchIndex, which places its progress. False when the user cancelled;
    // what was analysed until then stays.
    bool analyzeGroupSamples(int slot, int group, int batchGroups = 0, int batchIndex = 0,
                             PatchLoadProgress* progress = nullptr);

    // Whether a group may keep streaming from disk after a load.
    bool groupHasNonFileSamples(int slot, int group) const;
    bool groupHasLoopModulation(int slot, int group) const;
    bool groupHasLoopCrossfades(int slot, int group) const;

    void setUseStdCCs(bool on) { mUseStdCCs = on; }
    bool useStdCCs() const { return mUseStdCCs; }
    // Samples loaded for the user are held as 32-bit floats ("inflateSamplesTo32Bit");
    // a streamed sample never is.
    void setInflateSamplesTo32Bit(bool on) { mInflateSamplesTo32Bit = on; }
    bool inflateSamplesTo32Bit() const { return mInflateSamplesTo32Bit; }
    // Loads of the program's own files leave out the modules their groups
    // have bypassed ("skipBypassedModules").
    void setSkipBypassedModules(bool on) { mSkipBypassedModules = on; }
    bool skipBypassedModules() const { return mSkipBypassedModules; }
    // How many host parameters the conversion to this edition's features
    // binds to an instrument ("numAutomatableParameters"; 0 binds none).
    void setAutomatableParameters(int count) { mAutomatableParameters = count; }
    int automatableParameters() const { return mAutomatableParameters; }
    // The song tempo is the transport's: what patches are saved with.
    float tempo() const;
    void setTempo(float tempo);
    bool loadInProgress() const { return mLoadInProgress; }
    // The message of the last failed load or save.
    const std::string& lastError() const { return mLastError; }

    // PatchEngine
    Multi& multi() override;
    SamplePool* samplePool() override;
    bool suspend() override;
    void resume() override;
    unsigned rebuildAfterLoad(int slot) override;
    AutomationEntryFactory automationFactory() override;
    float sampleRate() const override;
    float songTempo() const override { return tempo(); }

private:
    void markSlotDirty(int slot);
    void markVoicesForRefresh(int slot);
    int loadOwnFile(int slot, const LocationPath& location, bool wholeMulti, const PatchLoadOptions& options,
                    PatchSampleLoader& samples);
    // The import into a staging multi and the swap into the live one; the
    // slots filled (in moved) are not playable until the post-load steps
    // have built their run-time objects.
    int runImporter(PatchImporter import, int slot, const LocationPath& location, bool wholeMulti,
                    const PatchLoadOptions& options, PatchSampleLoader& samples, uint32_t& moved);
    // Reads the samples of the zones that select from their files again; a
    // zone that streams keeps the head of streamBytes of preload in memory.
    template <class Select>
    int reloadZoneSamples(Instrument& instrument, Select select, int32_t streamBytes = hsxBufferSize());
    // reloadZoneSamples over every slot, inside the edit lock.
    template <class Select>
    int reloadEverySlot(Select select, int32_t streamBytes);
    // unbuilt names the slots whose run-time objects are still to be built:
    // once, after the conversion to this edition's features, which changes
    // most imported instruments. False when the edit lock was not had: no
    // step ran, and those slots are built as they are.
    bool postLoadSteps(int slot, bool keepSettings, const SlotSettings& before, bool chosenSlot,
                       uint32_t unbuilt = 0);
    void adoptSongTempo();
    void checkOutputs(const PatchLoadOptions& options);
    // The multi records the outputs the engine renders into before it is
    // written.
    void recordOutputCounts();

    Engine& mEngine;
    ModelServices& mServices;
    InstrumentParameters& mParameters;
    bool mUseStdCCs = false;
    bool mInflateSamplesTo32Bit = false;
    bool mSkipBypassedModules = false;
    int mAutomatableParameters = kEditionAutomatableParameters;
    bool mLoadInProgress = false;
    int mSuspendDepth = 0;
    // Whether the outermost suspend got the engine's edit lock.
    bool mSuspendHeld = false;
    // The load under way goes into an empty slot with audio stopped, for a
    // caller that keeps the other slots sounding (othersPlayOn).
    bool mLoadAlone = false;
    std::string mLastError;
    std::vector<PatchSampleLoader::LeftOutSample> mLeftOutSamples;
    std::vector<PatchSampleLoader::FoundSample> mFoundBesideSamples;
};
