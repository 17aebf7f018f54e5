#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/KitSlotAttributes.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchParser.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/LocationPath.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Shown when a patch or kit brings no group; the loader then makes one.
inline constexpr const char* kNoGroupsMessage = "ERROR: the loaded instrument contains no groups!\ncreating default group";

class File;
class Group;
class Instrument;
class SamplePool;
class Stream;
class Zone;

// What loading and saving need of the engine. The engine implements it; a
// load builds everything off to the side and hands it over in one step
// between suspend() and resume().
class PatchEngine {
public:
    virtual ~PatchEngine() = default;
    // The live multi whose slots receive loaded instruments.
    virtual Multi& multi() = 0;
    virtual SamplePool* samplePool() = 0;
    // Brackets every change of the live multi (the edit lock). suspend
    // answers whether the caller holds the lock; without it the live multi
    // must not change. Every suspend is paired with a resume.
    [[nodiscard]] virtual bool suspend() = 0;
    virtual void resume() = 0;
    // Builds the run-time objects of the slot's instrument after it changed
    // (playback engines, filters, insert and send effects); answers a bit
    // set of send effects that could not be made (bit 0 delay .. 4 reverb).
    virtual unsigned rebuildAfterLoad(int slot) = 0;
    // Makes automation entries for the tags of "AutObj" elements.
    virtual AutomationEntryFactory automationFactory() = 0;
    virtual float sampleRate() const { return 44100.0f; }
    virtual float songTempo() const { return 120.0f; }

    // Moves a load's staged instruments into the live multi inside the edit
    // lock: with wholeMulti every slot (an empty staging slot empties the
    // live one) and the multi's name and output counts, as read; else each
    // staging slot that holds an instrument. The instruments moved in stay
    // silent until rebuildAfterLoad has built their run-time objects. moved
    // answers the slots filled; false, with the live multi as it was, when
    // the edit lock was not had.
    bool swapIn(Multi& staging, bool wholeMulti, uint32_t& moved);
};

// A load or edit refused because the engine's edit lock timed out.
constexpr const char* kEngineBusyMessage = "The engine did not stop playing in time; nothing was changed.";

// A drum kit's text file, by its ".kit" extension in any letter case.
bool isKitFile(const LocationPath& location);

// What a file names as samples, read without loading any: an instrument or
// a multi (known by its header) or a drum kit (by its extension). Other
// files name none. Unreadable: a kit or patch that could not be read whole,
// or a file that could not be opened to tell.
struct SamplesNamed {
    enum class Kind { NotAPatch, Read, Unreadable };
    Kind kind = Kind::NotAPatch;
    std::vector<LocationPath> locations;
};
SamplesNamed samplesNamedByFile(const LocationPath& file);
SamplesNamed samplesNamedByKit(const LocationPath& kit);

// Progress of a load; update answers true when the user cancelled.
class PatchLoadProgress {
public:
    virtual ~PatchLoadProgress() = default;
    virtual bool update(const char* heading, double fraction) = 0;
};

// Results of a load. The values are those callers have always seen.
enum PatchLoadResult : int {
    kPatchLoaded = 0,
    kPatchBusyOrInvalid = 1, // a load already runs, or the text is damaged
    kPatchNotFound = 2,
    kPatchWrongKind = 3,
    kPatchTooNew = 4,
    kPatchCancelled = 7,
};

// One load of an instrument, multi, module preset or multi state. The text
// is read into a staging multi; the live multi changes only when the whole
// text was read without error, so a damaged file costs the user nothing.
class PatchLoader : private PatchTextActions {
public:
    PatchLoader(PatchEngine& engine, ZoneSampleLoader& samples);
    ~PatchLoader() override;

    // An instrument (into slot, or the slot the text names when slot is -1)
    // or a multi (every slot) from a patch file. A drum kit (a ".kit" text
    // file) loads as an instrument, into slot 0 when slot is -1.
    int load(const LocationPath& location, PatchFileKind kind, int slot, bool showErrors);
    // The engine's multi state from memory (header and zlib stream).
    int loadMultiState(const void* data, size_t size, bool showErrors);
    // Any patch of kind from memory, as load reads it from a file.
    int loadFromMemory(const void* data, size_t size, PatchFileKind kind, int slot, bool showErrors);
    // A drum kit's text from memory; relative sample files are looked up
    // below the working folder.
    int loadKitText(std::string_view text, int slot, bool showErrors);
    // A module preset into the instrument of slot: into group group (or the
    // instrument when -1), modulator module (or the file's when -1). A
    // damaged preset changes nothing.
    int loadModulePreset(const LocationPath& location, int slot, int group, int module);
    // The same from a preset file's bytes in memory.
    int loadModulePresetFromMemory(const void* data, size_t size, int slot, int group, int module);

    void setProgress(PatchLoadProgress* progress) { mProgress = progress; }
    // Groups read from a patch (not a module preset) lose the insert
    // effects, filter and internal modulators they have bypassed.
    void setDropBypassedModules(bool on) { mDropBypassedModules = on; }
    // A slot that was empty gets an instrument that starts muted
    // ("autoMuteNewInstrument"), in the editions that do that.
    void setAutoMuteNewInstrument(bool on) { mAutoMuteNewInstrument = on; }
    // The message of the last failed load, empty after a good one.
    const std::string& lastError() const { return mLastError; }
    // Streaming cannot be used here: groups that ask for it play from memory.
    static constexpr bool kStreamingAvailable = false;

private:
    struct Source;
    int run(Source& source, PatchFileKind kind, int slot, bool showErrors);
    // Runs loadText with the preset's target set.
    int loadAsPreset(int slot, int group, int module, const std::function<int()>& loadText);
    // The file that holds the patch and where its header starts there: the
    // file itself, or the container of a patch entry. False when the
    // container or the entry cannot be found.
    static bool findPatchData(const LocationPath& location, LocationPath& file, uint32_t& start);
    // A fresh staging multi and parse state; then the parse; then the staged
    // slots go live when the text was good.
    void beginStaging();
    int parseInto(Stream& stream, uint32_t rawStart);
    int finishStaging(PatchParseResult parsed);
    int loadKit(const LocationPath& location, int slot, bool showErrors);
    int parseKit(std::string_view text, int slot, bool showErrors);
    // The sample locations the zones of the patch whose header starts at
    // headerStart in file name, read ahead of the load.
    std::vector<LocationPath> sampleLocationsAhead(const LocationPath& file, uint32_t headerStart) const;
    // Where a kit's Sample names its file: a relative one in the
    // "<kit> Samples" folder beside the kit.
    LocationPath kitSampleLocation(const std::string& file) const;
    // Moves the staging multi into the live one; false, changing nothing,
    // when the edit lock was not had.
    bool commit();
    void fail(const std::string& message);
    // Why a file of the patch could not be opened, for fail().
    static std::string openFailure(const File& file);

    // PatchTextActions
    void beginBank(const std::string& name, uint16_t version) override;
    void endBank() override;
    void beginProgram(int index, const std::string& name, uint16_t version) override;
    void endProgram() override;
    void beginGroup(int index, const std::string& name, uint16_t version) override;
    void endGroup() override;
    void beginZone(int index, int groupIndex, uint16_t version) override;
    void endZone() override;
    void beginPreset(uint16_t version) override;
    void endPreset() override;
    void assignValues(const PatchElement& element) override;
    void beginKit(const std::string& name, const std::string* volume, uint16_t version) override;
    void kitSlot(int index, const PatchValue* attributes, int count) override;
    void kitSample(const std::string& file, const std::string& lowVelocity, const std::string& highVelocity,
                   const std::string& layerVolume) override;
    void endKitSlot() override;
    void endKit() override;
    void parseError(const char* message, int line) override;
    void lineRead(int line) override;

    void programValues(const PatchElement& e);
    void groupValues(const PatchElement& e);
    void zoneValues(const PatchElement& e);
    void finishInstrument();
    bool isPreset() const { return mPresetSlot >= 0; }

    PatchEngine& mEngine;
    ZoneSampleLoader& mSamples;
    PatchLoadProgress* mProgress = nullptr;
    bool mDropBypassedModules = false;
    bool mAutoMuteNewInstrument = false;
    bool mBusy = false;
    std::string mLastError;

    std::unique_ptr<Multi> mStaging;
    PatchFileKind mKind = PatchFileKind::Instrument;
    LocationPath mPatchFolder;
    std::string mPatchName;
    int mTargetSlot = -1;
    bool mShowErrors = true;
    bool mParseFailed = false;
    bool mAborted = false;
    bool mApplying = true; // false while a preset is only checked
    bool mFromMemory = false;
    int mByteOrder = 2;
    int mLineCount = 0;
    int mLastPercent = -1;
    int mPresetSlot = -1;
    int mPresetGroup = -1;
    int mPresetModule = -1;

    // The parse state.
    Instrument* mInstrument = nullptr;
    Group* mGroup = nullptr;
    Zone* mZone = nullptr;
    bool mInBank = false;
    bool mSawBank = false;
    bool mSawKit = false;
    bool mSawPreset = false;
    uint16_t mBankVersion = 0;
    uint16_t mProgramVersion = 0;
    uint16_t mGroupVersion = 0;
    uint16_t mZoneVersion = 0;
    int mGroupIndex = -1;
    int mSlot = -1;
    uint32_t mLoadedSlots = 0;       // slots the text filled
    bool mLoadingKit = false;
    KitSlotState mKitSlot;
    KitChannels mKitChannels;
    int mFilterModulationGroups = 0; // groups whose filter modulation was converted
};
