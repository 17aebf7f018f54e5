#include "Engine/Patch/PatchSampleLoader.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Files/RexSliceInfo.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/DirectoryScanner.h"
#include "gp/Messages.h"
#include "platform/UserMessages.h"
#include "platform/VirtualMemory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr const char* kLowMemoryQuestion
    = "Physical memory is getting low!\nLoading more samples might cause problems\n\nReally proceed loading?";
constexpr const char* kNoMemoryQuestion
    = "ERROR: could not load sample (no big enough memory block available)\n\n%s\n\nContinue loading?";
constexpr const char* kUnsupportedFormatQuestion
    = "ERROR: could not load sample (unsupported format)\n\n%s\n\nContinue loading?";
constexpr const char* kUnsupportedFeatureQuestion
    = "ERROR: could not load sample (unsupported format feature)\n\n%s\n\nContinue loading?";
// The missing-sample question's check box: the search takes found files
// and scans drives without asking.
constexpr const char* kNonInteractiveLabel = "non-interactive (don't ask for found samples)";
constexpr const char* kDamagedQuestion = "ERROR: could not load sample (file seems to be corrputed)\n\n%s\n\nContinue loading?";
constexpr const char* kNotAFileQuestion = "ERROR: could not load sample (it is %s, not a file)\n\n%s\n\nContinue loading?";

std::string loaderTextOf(const LocationPath& location)
{
    return location.toNativeText().c_str();
}

// Why the file a location names (for an entry of a container, the
// container file) cannot be opened: 0 when it opens, ENOENT when nothing
// stands there to open, else the system's error (a link loop, no right to
// read it).
int openProblem(const LocationPath& location)
{
    const int kind = location.locationClass();
    const bool contained = kind == kClassSf2 || kind == kClassGiga || kind == kClassMonolith;
    if (kind != kClassFileSystem && !contained)
        return ENOENT;
    const std::string path = loaderTextOf(contained ? location.containerPath() : location);
    int error = 0;
    const int fd = platform::openFile(path.c_str(), platform::kOpenReadOnly, error);
    if (fd == platform::kInvalidFile)
        return error == 0 || error == ENOTDIR ? ENOENT : error;
    platform::closeFile(fd, error);
    return 0;
}

// Why the pool could not read the file at location, to follow "cannot be
// read: "; empty where nothing more can be said.
std::string unreadableCause(int poolError, const LocationPath& location)
{
    switch (poolError) {
    case kLoadNoMemory: return "it is too large for the memory";
    case kLoadNotAFile: return std::string("it is ") + platform::fileKindText(locationFileKind(location));
    case kLoadDamaged:
    case kLoadUnsupported:
    case kLoadWrongFormat: return "it is damaged or of a kind that is not read";
    default: break;
    }
    const int problem = openProblem(location);
    return problem == 0 || problem == ENOENT ? std::string() : platform::unreadableText(problem);
}

// A file name as the search compares it: without regard to case.
std::string upperFileName(const LocationPath& location)
{
    std::string name = loaderTextOf(location.fileName());
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The location a zone names, from the root: a relative one from the folder
// of the file that names it, or from the working folder where the load has
// no folder.
LocationPath namedFrom(const LocationPath& baseFolder, const LocationPath& location)
{
    return baseFolder.isEmpty() ? resolveAgainstCurrentFolder(location) : resolveAgainstFolder(baseFolder, location);
}

// The texts of several locations: "a", "a and b", "a, b and c".
std::string listed(const std::vector<LocationPath>& locations)
{
    std::string text;
    for (size_t i = 0; i < locations.size(); ++i) {
        if (i > 0)
            text += i + 1 == locations.size() ? " and " : ", ";
        text += loaderTextOf(locations[i]);
    }
    return text;
}

bool isRexFile(const LocationPath& location)
{
    const std::string extension = location.extension().c_str();
    return extension.size() == 3 && std::toupper(static_cast<unsigned char>(extension[0])) == 'R'
        && std::toupper(static_cast<unsigned char>(extension[1])) == 'E'
        && std::toupper(static_cast<unsigned char>(extension[2])) == 'X';
}

// The slice markers of the REX information an AIFF file carries, as the
// zone's markers; positions beyond the sample end at its last frame.
void importRexSlices(Zone& zone, const LocationPath& location)
{
    if (!zone.sample)
        return;
    std::vector<RexSliceItem> items;
    if (readRexInfoFromAiff(*zone.sample, items, location) != 0 || items.empty())
        return;
    const int32_t frames = std::max(zone.sample->frameCount, 0);
    if (!zone.sliceMarkers.resize(static_cast<int32_t>(items.size()), frames))
        return;
    for (size_t i = 0; i < items.size(); ++i)
        zone.sliceMarkers.setPosition(static_cast<int32_t>(i), std::clamp(items[i].position, 0, frames));
    zone.markRegionBounds();
    zone.validateLoops();
}

// The slice markers the sample file brought (a REX loop's slices).
void takeFileSlices(Zone& zone)
{
    const Sample& sample = *zone.sample;
    const int32_t count = sample.rexSlices.count();
    if (count <= 0)
        return;
    const int32_t frames = std::max(sample.frameCount, 0);
    if (!zone.sliceMarkers.resize(count, frames))
        return;
    for (int32_t i = 0; i < count; ++i)
        zone.sliceMarkers.setPosition(i, std::clamp(sample.rexSlices.position(i), 0, frames));
    zone.markRegionBounds();
    zone.validateLoops();
}

// The loops of the sample file, where the zone has none of its own; loops
// still off get the eighths of the sample, loop 0 the whole region.
void takeFileLoops(Zone& zone)
{
    const Sample& sample = *zone.sample;
    bool anyActive = false;
    for (int k = 0; k < kZoneLoops; ++k)
        anyActive = anyActive || zone.loops[k].isActive();
    if (!anyActive) {
        for (int k = 0; k < kLoopRecords; ++k)
            zone.loops[k] = sample.fileLoops[k];
    }
    const int32_t frames = std::max(sample.frameCount, 0);
    const int32_t step = frames / kZoneLoops;
    for (int k = 0; k < kZoneLoops; ++k) {
        if (zone.loops[k].mode != kLoopOff)
            continue;
        zone.loops[k].loopStart = k * step;
        zone.loops[k].loopLength = step;
    }
    if (zone.loops[0].mode == kLoopOff) {
        const int32_t start = std::clamp(zone.sampleStart, 0, frames);
        zone.loops[0].loopStart = start;
        zone.loops[0].loopLength = std::max(zone.regionEnd() - start, 0);
    }
}

} // namespace

PatchSampleLoader::PatchSampleLoader(SamplePool& pool)
    : mPool(pool), mFreeMemory([] { return platform::availablePhysicalMemoryBytes(); })
{
}

void PatchSampleLoader::setPatchSampleFormat(bool asFloat, int32_t streamBufferSize)
{
    mAsFloat = asFloat;
    mStreamBufferSize = std::max(streamBufferSize, 0);
}

void PatchSampleLoader::beginPatch(const LocationPath& patchFolder)
{
    mPatchFolder = patchFolder;
    mFirstSampleOfPatch = true;
    mExpected.clear();
}

void PatchSampleLoader::expectSamples(const std::vector<LocationPath>& locations)
{
    for (const LocationPath& location : locations) {
        if (location.isEmpty() || !location.isFile())
            continue;
        const LocationPath named = namedFrom(mPatchFolder, location);
        std::vector<LocationPath>& namesakes = mExpected[upperFileName(named)];
        const bool known = std::any_of(namesakes.begin(), namesakes.end(),
                                       [&](const LocationPath& other) { return other.equals(named, false); });
        if (!known)
            namesakes.push_back(named);
    }
}

int32_t PatchSampleLoader::streamLimitFor(const Zone& zone, int32_t bufferBytes)
{
    // Only a streaming group streams, and only forwards: a reversed zone
    // plays from memory, so it keeps its sample whole.
    if (zone.group && (zone.group->grain.type != kGrainStreaming || zone.group->reverse))
        return 0;
    return std::max(bufferBytes, 0);
}

int PatchSampleLoader::loadZoneSample(Zone& zone, const LocationPath& location)
{
    ZoneSampleRequest request;
    request.baseFolder = mPatchFolder;
    request.asFloat = mAsFloat;
    request.streamBufferSize = mStreamBufferSize;
    request.firstSample = mFirstSampleOfPatch;
    const int result = loadZoneSample(zone, location, request);
    if (result == kSampleLoaded && zone.sample)
        mFirstSampleOfPatch = false;
    return result;
}

LocationPath PatchSampleLoader::resolve(const LocationPath& location) const
{
    const LocationPath& folder = mSearch.remainingSamplesFolder();
    if (folder.isEmpty())
        return location;
    LocationPath resolved = folder;
    resolved.fileToDirectory();
    const int kind = location.locationClass();
    if (kind == kClassFileSystem) {
        resolved.append(location.fileName());
        return resolved;
    }
    // A sample inside a container: the container of that name in the folder.
    resolved.append(location.containerPath().fileName());
    LocationPath inContainer;
    if (!inContainer.makeContainerLocation(resolved, location.innerPath(), kind))
        return {};
    return inContainer;
}

int PatchSampleLoader::loadZoneSample(Zone& zone, const LocationPath& location, const ZoneSampleRequest& request)
{
    // The zone had no sample (its location names no file, at most a folder).
    if (location.isEmpty() || !location.isFile())
        return kSampleLoaded;
    if (zone.sample) {
        mPool.release(zone.sample, true);
        zone.sample = nullptr;
    }
    if (request.firstSample) {
        mMemoryWarningArmed = true;
        mFreeMemoryAtLoadStart = mFreeMemory ? mFreeMemory() : 0;
        mBytesLoadedSinceLoadStart = 0;
    }
    // A location a foreign file names relatively is looked for from that
    // file's folder, never from the working folder the load runs in, and
    // the zone keeps it named from the root, so that the instrument plays
    // from any working folder once saved.
    const LocationPath named = namedFrom(request.baseFolder, location);
    LocationPath resolved = resolve(named);
    // A streamed sample is never inflated.
    const int32_t streamBufferSize = streamLimitFor(zone, request.streamBufferSize);
    bool asFloat = request.asFloat;
    if (streamBufferSize > 0)
        asFloat = false;

    // Locations already tried: a search that finds one of them again has
    // found nothing new, so it cannot go round for ever. A location is
    // noted once it has failed, which is all the search asks about.
    std::set<std::string> tried;
    bool foundBeside = false; // resolved is a file found beside the patch
    for (;;) {
        bool created = false;
        Sample* sample = nullptr;
        if (!resolved.isEmpty())
            sample = mPool.acquire(resolved, asFloat, streamBufferSize, zone.sampleStart, &created, request.loadData);
        if (sample) {
            zone.sample = sample;
            if (!resolved.equals(named, true))
                ++mFound;
            if (foundBeside) {
                if (std::string key = named.encode().c_str(); mFoundBesideKeys.insert(key).second)
                    mFoundBeside.push_back({named, resolved, MissingSampleSearch::matchingTrailingFolders(resolved, named)});
            }
            if (const std::string key = resolved.encode().c_str(); !key.empty())
                mPlayedFor.emplace(key, named);
            return fitZone(zone, resolved, created, streamBufferSize, request);
        }
        mBeside = {};
        int result = kSampleIgnored;
        if (foundBeside) {
            // The file found for it cannot be read: the sample stays missing.
            mBeside.beside = BesideRefusal::Unreadable;
            mBeside.candidates = {resolved};
            mBeside.cause = unreadableCause(mPool.lastError, resolved);
        } else {
            if (!resolved.isEmpty())
                tried.insert(resolved.encode().c_str());
            result = handleFailure(resolved, named, request, tried, foundBeside);
        }
        if (result == kLoadAborted)
            return result;
        if (result != kSampleLoaded) {
            std::string key = named.encode().c_str();
            if (key.empty())
                key = named.toNativeText().c_str();
            if (mLeftOutKeys.insert(key).second) {
                LeftOutSample leftOut = std::move(mBeside);
                leftOut.location = named;
                leftOut.result = result;
                if (result == kSampleNotAFile)
                    leftOut.standing = locationFileKind(resolved);
                mLeftOut.push_back(std::move(leftOut));
            }
            return result;
        }
    }
}

int PatchSampleLoader::handleFailure(LocationPath& resolved, const LocationPath& named,
                                     const ZoneSampleRequest& request, const std::set<std::string>& tried,
                                     bool& foundBeside)
{
    const int error = resolved.isEmpty() ? kLoadCannotOpen : mPool.lastError;
    const char* question = nullptr;
    int goOn = kSampleUnreadable;
    switch (error) {
    case kLoadNoMemory:
        question = kNoMemoryQuestion;
        goOn = kSampleNoMemory;
        break;
    case kLoadWrongFormat: question = kUnsupportedFormatQuestion; break;
    case kLoadUnsupported: question = kUnsupportedFeatureQuestion; break;
    case kLoadDamaged: question = kDamagedQuestion; break;
    case kLoadNotAFile:
        question = kNotAFileQuestion;
        goOn = kSampleNotAFile;
        break;
    default: break;
    }
    if (question) {
        if (!mInteractive)
            return goOn;
        const std::string name = loaderTextOf(resolved.fileName());
        String text;
        if (goOn == kSampleNotAFile)
            text.format(question, platform::fileKindText(locationFileKind(resolved)), name.c_str());
        else
            text.format(question, name.c_str());
        return showMessageBox(text.c_str(), kButtonsYesNo) == kAnswerYes ? goOn : kLoadAborted;
    }

    // The file is missing or cannot be opened.
    const int kind = resolved.locationClass();
    const bool findAllowed = kind != kClassAkai;
    const bool autoFindAllowed = kind == kClassFileSystem || kind == kClassMonolith;
    if (!mInteractive) {
        // A file that stands at its place but cannot be opened (a link loop,
        // no right to read it) is no missing one: nothing takes its place.
        if (const int problem = openProblem(resolved); problem != 0 && problem != ENOENT) {
            mBeside.cause = platform::unreadableText(problem);
            return kSampleUnreadable;
        }
        if (!mFindBesidePatch || !autoFindAllowed)
            return kSampleIgnored;
        const int result = takeFoundBeside(resolved, named, request.baseFolder);
        foundBeside = result == kSampleLoaded;
        return result;
    }
    bool autoFindDone = false;
    for (;;) {
        int answer = kMissingClosed;
        if (mAutoFindAllMissing && !autoFindDone)
            answer = kMissingAutoFind;
        else {
            bool nonInteractive = mSearch.nonInteractive();
            answer = askAboutMissingSample(resolved, findAllowed, autoFindAllowed, &nonInteractive);
            mSearch.setNonInteractive(nonInteractive);
        }
        switch (answer) {
        case kMissingRetry: return kSampleLoaded;
        case kMissingAbort: return kLoadAborted;
        case kMissingFind: {
            LocationPath picked = resolved;
            if (mSearch.pickFile(picked)) {
                resolved = picked;
                return kSampleLoaded;
            }
            break;
        }
        case kMissingAutoFind: {
            autoFindDone = true;
            LocationPath found = resolved;
            const bool ok = mSearch.find(found, request.baseFolder, request.searchProgress);
            if (mSearch.nonInteractive())
                mAutoFindAllMissing = true;
            if (ok && !tried.count(found.encode().c_str())) {
                resolved = found;
                return kSampleLoaded;
            }
            break;
        }
        default: return kSampleIgnored;
        }
    }
}

int PatchSampleLoader::takeFoundBeside(LocationPath& resolved, const LocationPath& named,
                                       const LocationPath& baseFolder)
{
    std::vector<LocationPath> best = mSearch.findBeside(named, baseFolder);
    if (best.empty())
        return kSampleIgnored;
    if (best.size() > 1) {
        mBeside.beside = BesideRefusal::Alike;
        mBeside.candidates = std::move(best);
        return kSampleIgnored;
    }
    const LocationPath& found = best.front();
    // The file goes to the sample it is most like, whichever zone asks
    // first: the others take nothing.
    std::vector<LocationPath> likest = likestExpected(found, named);
    const auto isNamed = [&](const LocationPath& location) { return location.equals(named, false); };
    if (likest.size() == 1 && isNamed(likest.front())) {
        // Two zones that name different files never play one file.
        const std::string key = found.encode().c_str();
        const auto played = key.empty() ? mPlayedFor.end() : mPlayedFor.find(key);
        if (played == mPlayedFor.end() || played->second.equals(named, false)) {
            resolved = found;
            return kSampleLoaded;
        }
        mBeside.beside = BesideRefusal::PlaysAnother;
        likest = {played->second};
    } else if (likest.size() == 1 && likest.front().equals(found, true)) {
        mBeside.beside = BesideRefusal::PlaysAnother; // the file stands where another zone names it
    } else {
        mBeside.beside = std::any_of(likest.begin(), likest.end(), isNamed) ? BesideRefusal::AsLikeAnother
                                                                           : BesideRefusal::LikeAnother;
        likest.erase(std::remove_if(likest.begin(), likest.end(), isNamed), likest.end());
    }
    mBeside.others = std::move(likest);
    mBeside.candidates = std::move(best);
    return kSampleIgnored;
}

std::vector<LocationPath> PatchSampleLoader::likestExpected(const LocationPath& found, const LocationPath& named) const
{
    std::vector<LocationPath> likest = {named};
    int most = MissingSampleSearch::matchingTrailingFolders(found, named);
    const auto namesakes = mExpected.find(upperFileName(named));
    if (namesakes == mExpected.end())
        return likest;
    for (const LocationPath& other : namesakes->second) {
        if (other.equals(named, false))
            continue;
        if (other.equals(found, true))
            return {other};
        // One that stands at its place plays it, or is named as unreadable.
        if (openProblem(other) != ENOENT)
            continue;
        const int match = MissingSampleSearch::matchingTrailingFolders(found, other);
        if (match > most) {
            most = match;
            likest.clear();
        }
        if (match == most)
            likest.push_back(other);
    }
    return likest;
}

std::string PatchSampleLoader::besideNote(const LeftOutSample& sample)
{
    if (sample.candidates.empty())
        return {};
    const std::string files = listed(sample.candidates);
    const std::string foundForIt = ": " + files + ", the file of its name found for it, ";
    switch (sample.beside) {
    case BesideRefusal::Alike: return ": " + files + " match it equally well, so none is taken";
    case BesideRefusal::Unreadable:
        return foundForIt + "cannot be read" + (sample.cause.empty() ? "" : ": " + sample.cause);
    case BesideRefusal::PlaysAnother: return foundForIt + "plays " + listed(sample.others);
    case BesideRefusal::LikeAnother: return foundForIt + "is more like " + listed(sample.others);
    case BesideRefusal::AsLikeAnother:
        return foundForIt + "is as like " + listed(sample.others) + ", so "
            + (sample.others.size() == 1 ? "neither" : "none") + " takes it";
    default: return {};
    }
}

std::string PatchSampleLoader::leftOutReason(const LeftOutSample& sample)
{
    switch (sample.result) {
    case kSampleNoMemory: return "is too large for the memory";
    case kSampleUnreadable:
        return "cannot be read: " + (sample.cause.empty() ? "it is damaged or of a kind that is not read" : sample.cause);
    case kSampleNotAFile: return std::string("cannot be read: it is ") + platform::fileKindText(sample.standing);
    default: return "cannot be found";
    }
}

namespace {

// Installed and used on the user-interface thread only.
PatchSampleLoader::MissingSampleQuestion gMissingSampleQuestion;

} // namespace

PatchSampleLoader::MissingSampleQuestion PatchSampleLoader::setMissingSampleQuestion(MissingSampleQuestion question)
{
    return std::exchange(gMissingSampleQuestion, std::move(question));
}

int PatchSampleLoader::askAboutMissingSample(const LocationPath& location, bool findAllowed, bool autoFindAllowed,
                                             bool* nonInteractive)
{
    if (gMissingSampleQuestion) {
        bool* box = autoFindAllowed ? nonInteractive : nullptr;
        const int answer = gMissingSampleQuestion(loaderTextOf(location), findAllowed, autoFindAllowed, box);
        if (answer >= kMissingClosed && answer <= kMissingRetry) {
            // A button that was not offered counts as Ignore.
            if ((answer == kMissingFind && !findAllowed) || (answer == kMissingAutoFind && !autoFindAllowed))
                return kMissingIgnore;
            return answer;
        }
    }
    platform::UserMessage message;
    message.text = "could not find sample:\n" + loaderTextOf(location) + "\nfind it automatically or locate it manually?";
    std::vector<int> answers;
    if (findAllowed) {
        message.buttons.push_back("Find");
        answers.push_back(kMissingFind);
    }
    if (autoFindAllowed) {
        message.defaultButton = static_cast<int>(message.buttons.size());
        message.buttons.push_back("Auto-Find");
        answers.push_back(kMissingAutoFind);
    }
    for (const auto& [label, answer] : {std::pair<const char*, int>{"Ignore", kMissingIgnore},
                                        {"Abort Loading", kMissingAbort}, {"Retry", kMissingRetry}}) {
        message.buttons.push_back(label);
        answers.push_back(answer);
    }
    if (!autoFindAllowed)
        message.defaultButton = findAllowed ? 1 : 0; // Ignore
    if (autoFindAllowed && nonInteractive) {
        message.checkBoxLabel = kNonInteractiveLabel;
        message.checked = *nonInteractive;
    }
    const int pressed = platform::showUserMessage(message);
    if (autoFindAllowed && nonInteractive)
        *nonInteractive = message.checked;
    if (pressed < 0 || pressed >= static_cast<int>(answers.size()))
        return kMissingClosed;
    return answers[static_cast<size_t>(pressed)];
}

int PatchSampleLoader::fitZone(Zone& zone, const LocationPath& resolved, bool newlyRead, int32_t streamBufferSize,
                               const ZoneSampleRequest& request)
{
    Sample& sample = *zone.sample;
    if (request.firstSample)
        mSearch.rememberRecentFolder(resolved.directory());

    // The memory guard asks once per load, when the samples read so far
    // exceed what was free at its start or almost nothing is left. A probe
    // that knows nothing (0 at the start and now) keeps quiet.
    if (mInteractive && mMemoryWarningArmed && mFreeMemory) {
        const uint64_t freeNow = mFreeMemory();
        const bool known = freeNow > 0 || mFreeMemoryAtLoadStart > 0;
        if (known && (freeNow < kLowMemoryBytes || mBytesLoadedSinceLoadStart > mFreeMemoryAtLoadStart)) {
            mMemoryWarningArmed = false;
            if (showMessageBox(kLowMemoryQuestion, kButtonsYesNo) != kAnswerYes)
                return kLoadAborted;
        }
    }
    if (newlyRead) {
        uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(sample.memorySize(false), 0));
        if (streamBufferSize <= 0 && request.byteLimit > 0)
            bytes = std::min(bytes, static_cast<uint64_t>(request.byteLimit));
        mBytesLoadedSinceLoadStart += bytes;
    }

    if (isRexFile(resolved))
        importRexSlices(zone, resolved);
    takeFileSlices(zone);
    zone.extendGroupTimeRanges(true, false);
    if (!request.keepZoneLoops)
        takeFileLoops(zone);

    // The analysis a playback mode needs, for samples nobody plays yet; a
    // sample shared with a playing zone is the engine's to analyse.
    if (zone.group && newlyRead && request.analyse) {
        const int32_t mode = zone.group->grain.type;
        if (mode == kGrainToneMachine || mode == kGrainTimeMachine) {
            if (!sample.periodSlices.hasData() && !sample.readAnalysisCache()) {
                sample.detectBeatSlices(request.analysisProgress);
                sample.writeAnalysisCache();
            }
        } else if (mode == kGrainTimeMachine2 && !sample.transientSlices.hasData()) {
            sample.detectTransientSlices(zone.group->grain.analysisGrainSize);
        }
    }
    return kSampleLoaded;
}
