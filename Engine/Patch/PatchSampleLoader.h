#pragma once

#include "Engine/Patch/MissingSampleSearch.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/LocationPath.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class AnalysisProgress;
class SamplePool;
class SearchProgress;

// How one zone's sample is to be loaded.
struct ZoneSampleRequest {
    // Where a search for a missing sample starts (the patch's folder, the
    // added file's folder), may be empty.
    LocationPath baseFolder;
    bool asFloat = false;            // load as 32-bit float samples
    int32_t streamBufferSize = 0;    // stream from disk with this buffer; 0 whole in memory
    bool keepZoneLoops = true;       // false: the loops come from the sample file
    bool firstSample = false;        // the first sample of a load: arms the memory guard
    int64_t byteLimit = 0;           // above 0: the most a sample counts towards the memory guard
    bool loadData = true;
    // Runs the analysis the group's playback mode needs; a caller that
    // analyses with a progress of its own turns it off.
    bool analyse = true;
    AnalysisProgress* analysisProgress = nullptr;
    SearchProgress* searchProgress = nullptr;
};

// Gives each zone its sample from the pool: looks in the folder the user
// chose for the remaining samples, watches the physical memory, asks the
// user about damaged, unsupported, too large and missing files (through the
// platform's message boxes and file dialogs), searches for missing ones on
// request, and fits the zone to its sample (slices of the file, loops,
// group time ranges, the analysis its playback mode needs).
class PatchSampleLoader : public ZoneSampleLoader {
public:
    // Results of loadZoneSample.
    static constexpr int kSampleLoaded = 0;
    static constexpr int kSampleIgnored = 1;    // the user ignored a missing sample
    static constexpr int kSampleNoMemory = 2;   // too large; the user goes on
    static constexpr int kSampleUnreadable = 3; // damaged or unsupported; the user goes on
    static constexpr int kLoadAborted = 4;      // the user stopped the load
    static constexpr int kSampleNotAFile = 5;   // a folder, a pipe, a device stands there; the user goes on

    // Answers of the missing-sample question.
    enum MissingSampleAnswer : int {
        kMissingClosed = 0,
        kMissingIgnore = 1,
        kMissingFind = 2,
        kMissingAutoFind = 3,
        kMissingAbort = 4,
        kMissingRetry = 5,
    };
    // Free physical memory below this always raises the memory question.
    static constexpr uint64_t kLowMemoryBytes = 1u << 20;

    explicit PatchSampleLoader(SamplePool& pool);

    MissingSampleSearch& search() { return mSearch; }
    // Without questions a sample that cannot be loaded is skipped (as if the
    // user answered Ignore or went on), and the memory guard stays silent.
    void setInteractive(bool interactive) { mInteractive = interactive; }
    // Without questions, a missing sample is looked for where Auto-Find
    // looks first (MissingSampleSearch::findBeside: the patch's folder and
    // the folders right in it) before it is skipped. A file found there is
    // taken only where it is the one best like the location the patch names,
    // only where that location is the one of the expected samples it is
    // most like, and never while a zone that names another file plays it.
    // A sample that stands at its place but cannot be opened is named as
    // unreadable, and nothing is looked for in its place.
    void setFindBesidePatch(bool on) { mFindBesidePatch = on; }
    // Samples of patches load as floats, and streamed groups with this
    // buffer.
    void setPatchSampleFormat(bool asFloat, int32_t streamBufferSize);
    // The bytes of a zone's sample kept in memory when it streams with
    // bufferBytes of preload; 0 when the zone's sample is held whole.
    static int32_t streamLimitFor(const Zone& zone, int32_t bufferBytes);
    // Where the free physical memory is read (tests give their own).
    void setFreeMemoryProbe(std::function<uint64_t()> probe) { mFreeMemory = std::move(probe); }

    // The patch reader's request: keeps the zone's loops, searches from the
    // patch's folder.
    int loadZoneSample(Zone& zone, const LocationPath& location) override;
    int loadZoneSample(Zone& zone, const LocationPath& location, const ZoneSampleRequest& request);
    void beginPatch(const LocationPath& patchFolder) override;
    void expectSamples(const std::vector<LocationPath>& locations) override;
    bool wantsExpectedSamples() const override { return !mInteractive && mFindBesidePatch; }

    // Samples that were not where the patch said but were found elsewhere.
    int samplesFound() const { return mFound; }
    // Why a load without questions took no file it found beside the patch
    // for a missing sample.
    enum class BesideRefusal {
        None,
        Alike,        // several match the location equally well
        Unreadable,   // the one found cannot be opened
        PlaysAnother, // the one found plays a zone that names another file
        LikeAnother,  // the one found is more like another expected sample
        AsLikeAnother, // the one found is as like another expected sample
    };
    // A sample the load went on without: where the patch names it, and why
    // (kSampleIgnored: missing or ignored, kSampleNoMemory, kSampleUnreadable
    // with the cause where the system gave one, kSampleNotAFile with what
    // stands there instead).
    struct LeftOutSample {
        LocationPath location;
        int result = kSampleIgnored;
        // Files of its name found beside the patch but not taken, and why.
        BesideRefusal beside = BesideRefusal::None;
        std::vector<LocationPath> candidates;
        // PlaysAnother: the location the file plays for; LikeAnother and
        // AsLikeAnother: the expected samples it is more or as like.
        std::vector<LocationPath> others;
        // Unreadable: why the sample (or the file found for it) cannot be
        // read, to follow "cannot be read: ".
        std::string cause;
        platform::FileKind standing = platform::FileKind::Regular;
    };
    // Every sample left out since the loader was made, once each, in the
    // order met.
    const std::vector<LeftOutSample>& leftOut() const { return mLeftOut; }
    // A missing sample played from a file of its name found beside the
    // patch, and how many of the folder names that end its location end
    // the file's too (0: taken by its name alone).
    struct FoundSample {
        LocationPath location;
        LocationPath found;
        int matchingFolders = 0;
    };
    // Every sample found beside the patch since the loader was made, once
    // each, in the order met.
    const std::vector<FoundSample>& foundBeside() const { return mFoundBeside; }
    // Why a load went on without a sample, to follow its name: "cannot be
    // found", "cannot be read: ...", "is too large for the memory".
    static std::string leftOutReason(const LeftOutSample& sample);
    // What was found for it beside the patch and not taken, to follow the
    // reason (": ... match it equally well, so none is taken"); empty when
    // nothing was.
    static std::string besideNote(const LeftOutSample& sample);
    // The missing-sample question: the answer, or kMissingClosed. With
    // Auto-Find allowed and nonInteractive given, the question carries the
    // check box that searches without questions, showing and taking
    // *nonInteractive.
    static int askAboutMissingSample(const LocationPath& location, bool findAllowed, bool autoFindAllowed,
                                     bool* nonInteractive = nullptr);
    // The user interface's own missing-sample dialog: shown the sample as
    // the loader names it, whether Find and Auto-Find are offered and the
    // non-interactive flag to show and edit (null: not offered); answers a
    // MissingSampleAnswer, or -1 when it cannot be shown (the message box
    // asks then). Installs one (empty: none) and returns the one before.
    using MissingSampleQuestion
        = std::function<int(const std::string& sampleText, bool findAllowed, bool autoFindAllowed, bool* nonInteractive)>;
    static MissingSampleQuestion setMissingSampleQuestion(MissingSampleQuestion question);

private:
    // The location to load: in the folder for the remaining samples once the
    // user chose one.
    LocationPath resolve(const LocationPath& location) const;
    // Asks about a sample the pool refused; kSampleLoaded to try the
    // location (maybe changed) again, else the result.
    // tried: the locations the pool refused during this zone's load.
    // named: the location the patch names, from the root where it can be.
    // foundBeside: set when resolved is now a file found beside the patch.
    int handleFailure(LocationPath& resolved, const LocationPath& named, const ZoneSampleRequest& request,
                      const std::set<std::string>& tried, bool& foundBeside);
    // The search beside the patch of a load without questions: kSampleLoaded
    // with resolved the file taken, else kSampleIgnored with mBeside telling
    // what was found and not taken.
    int takeFoundBeside(LocationPath& resolved, const LocationPath& named, const LocationPath& baseFolder);
    // Of the expected samples that are missing (and named), those a file
    // found beside the patch is most like; a sample another zone plays the
    // file for, or whose own place the file is, comes alone.
    std::vector<LocationPath> likestExpected(const LocationPath& found, const LocationPath& named) const;
    int fitZone(Zone& zone, const LocationPath& resolved, bool newlyRead, int32_t streamBufferSize,
                const ZoneSampleRequest& request);
    void rememberRecentFolder(const LocationPath& resolved);

    SamplePool& mPool;
    MissingSampleSearch mSearch;
    std::function<uint64_t()> mFreeMemory;
    bool mInteractive = true;
    bool mFindBesidePatch = false;
    bool mAsFloat = false;
    int32_t mStreamBufferSize = 0;
    LocationPath mPatchFolder;
    bool mFirstSampleOfPatch = true;
    // The memory guard of one load: armed by its first sample, asks at most
    // once after that.
    bool mMemoryWarningArmed = false;
    uint64_t mFreeMemoryAtLoadStart = 0;
    uint64_t mBytesLoadedSinceLoadStart = 0;
    // Every further missing sample of the load is searched without asking.
    bool mAutoFindAllMissing = false;
    int mFound = 0;
    std::vector<LeftOutSample> mLeftOut;
    std::set<std::string> mLeftOutKeys; // their locations' texts
    // The files zones play (encoded) and the location the first of them
    // names: a file found beside the patch serves one named sample only.
    std::map<std::string, LocationPath> mPlayedFor;
    // The samples the patch's zones name, by their upper-cased file names.
    std::map<std::string, std::vector<LocationPath>> mExpected;
    std::vector<FoundSample> mFoundBeside;
    std::set<std::string> mFoundBesideKeys; // their locations' texts
    // What the last search beside the patch found and did not take.
    LeftOutSample mBeside;
};
