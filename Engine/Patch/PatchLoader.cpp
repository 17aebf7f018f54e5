/*
 * Loads instruments, multis and module presets from files, containers or memory into the engine.
 * The public calls open a stream and hand it to run, which checks the header and feeds the
 * inflated text to PatchParser; the parser calls back the begin, end and assignValues actions.
 * Instruments and multis are built in a separate staging Multi, which commit swaps into the live
 * one only after the whole text was accepted. A module preset is parsed twice, first as a check
 * and then straight into the live instrument. One load runs at a time, and members such as
 * mInstrument, mGroup and mZone carry the parse position.
 */
#include "Engine/Patch/PatchLoader.h"

#include "Engine/Samples/Files/MonolithReader.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/CompressedFile.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/Messages.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr const char* kEffectsMemoryMessage = "Could not create effects processor(s): too short on memory!";
// Upper bound of a module preset's text, which is read whole.
constexpr size_t kMaxPresetText = 1 << 20;

// The format must use the number before the text; one that uses only the number ignores the text.
// A result longer than 511 characters is cut off, never written past the buffer.
std::string formatted(const char* format, int number, const char* text = "")
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, number, text);
    return buffer;
}

// Takes the bit mask that rebuildAfterLoad returns, one bit for each send effect. A value of 5 (1
// + 4) switches off the delay and the flanger and leaves the others alone.
void switchOffFailedSends(Instrument& instrument, unsigned failed)
{
    if (failed & 1u)
        instrument.delay.on = 0;
    if (failed & 2u)
        instrument.chorus.on = 0;
    if (failed & 4u)
        instrument.flanger.on = 0;
    if (failed & 8u)
        instrument.phaser.on = 0;
    if (failed & 16u)
        instrument.reverb.on = 0;
}

} // namespace

// Where the text comes from: an opened stream at the header, which starts
// at textStart; once the header is read, where the text starts.
struct PatchLoader::Source {
    // run casts this to CompressedFile, so it has to point to one or to a class derived from it.
    Stream* stream = nullptr;
    // For a patch whose header begins at byte 1000 of its container this is 1000 at first and 1036
    // once run has read the header.
    uint32_t textStart = 0;
    // Null for a load from memory, which makes run skip the look-ahead, as that opens the file a
    // second time.
    const LocationPath* file = nullptr; // the file the stream reads, when it reads one
};

namespace {

// What the zones' Sample elements of a patch text name.
class SampleLocations : public EmptyPatchTextActions {
public:
    SampleLocations(const LocationPath& patchFolder, int byteOrder) : mPatchFolder(patchFolder), mByteOrder(byteOrder) {}

    std::vector<LocationPath> locations;

private:
    void assignValues(const PatchElement& e) override
    {
        if (e.level != kPatchLevelZone || e.kind != kPatchSample || !e.hasList)
            return;
        // Locations are appended in text order and duplicates stay in the list.
        for (LocationPath& location : sampleXmlLocations(e.values, e.count, mPatchFolder, mByteOrder))
            locations.push_back(std::move(location));
    }

    // Held by reference, so the folder given to the constructor must outlive this object.
    const LocationPath& mPatchFolder;
    const int mByteOrder;
};

} // namespace

// Lists a file's samples without loading anything into an engine. Kit files take their own path,
// and a file that is too short or has no instrument or multi magic returns with no locations.
SamplesNamed samplesNamedByFile(const LocationPath& file)
{
    if (isKitFile(file))
        return samplesNamedByKit(file);
    SamplesNamed named;
    CompressedFile stream;
    if (stream.open(file, false, false, false, kAnyFileType) != kFileOk) {
        // It may be a patch.
        named.kind = SamplesNamed::Kind::Unreadable;
        return named;
    }
    unsigned char bytes[PatchHeader::kSize];
    if (stream.readRawBytes(bytes, static_cast<int>(sizeof bytes)) != static_cast<int>(sizeof bytes))
        return named;
    PatchHeader header = PatchHeader::decode(bytes);
    bool swapped = false;
    // The first check leaves the header swapped when it fails, so the second starts from the raw
    // bytes again and also sets swapped anew. Only WrongKind ends the search here; a header that
    // is too new is still read for its sample names.
    if (checkPatchHeader(header, PatchFileKind::Instrument, swapped) == PatchHeaderCheck::WrongKind
        && checkPatchHeader(header = PatchHeader::decode(bytes), PatchFileKind::Multi, swapped)
               == PatchHeaderCheck::WrongKind)
        return named;
    const LocationPath folder = file.directory();
    SampleLocations reading(folder, swapped ? 1 : 2);
    PatchParser parser(
        [&](char* out, size_t count) { return static_cast<size_t>(stream.read(out, static_cast<int>(count))); },
        reading);
    // A text damaged anywhere may name more than was read.
    const bool whole = parser.parse() == kPatchParseAccepted && parser.errorCount() == 0
                    && stream.inflateState() == CompressedFile::InflateState::Finished;
    // The locations found before any damage are handed over even with Unreadable.
    named.kind = whole ? SamplesNamed::Kind::Read : SamplesNamed::Kind::Unreadable;
    named.locations = std::move(reading.locations);
    return named;
}

PatchLoader::PatchLoader(PatchEngine& engine, ZoneSampleLoader& samples) : mEngine(engine), mSamples(samples) {}

PatchLoader::~PatchLoader() = default;

std::string PatchLoader::openFailure(const File& file)
{
    // A named pipe, a device or a folder is named for what it is.
    const int error = static_cast<int>(file.lastError());
    return error != 0 ? "The file could not be opened: " + platform::unreadableText(error) + "."
                      : "The file could not be opened.";
}

// Keeps the first message of a load, which is nearest to the cause; the broader ones reported on
// the way out are dropped. load and loadFromMemory clear it at the start.
void PatchLoader::fail(const std::string& message)
{
    if (mLastError.empty())
        mLastError = message;
}

int PatchLoader::load(const LocationPath& location, PatchFileKind kind, int slot, bool showErrors)
{
    // A load requested while another runs is refused before any member changes, because the
    // running one keeps its parse position and last error in them.
    if (mBusy)
        return kPatchBusyOrInvalid;
    mBusy = true;
    mLastError.clear();
    mFromMemory = false;
    mPatchFolder = location.directory();
    // finishInstrument puts this name in place of the one stored in the text.
    mPatchName = location.fileName().withoutExtension().toText(kStyleNative).c_str();
    removeStaleSaveFiles(location);
    if (kind == PatchFileKind::Instrument && isKitFile(location)) {
        const int result = loadKit(location, slot, showErrors);
        mBusy = false;
        return result;
    }

    // Stays the result for each failure before run is reached: no entry in the container, a file
    // that does not open or a failed seek.
    int result = kPatchNotFound;
    LocationPath file = location;
    uint32_t start = 0;
    CompressedFile stream;
    if (!findPatchData(location, file, start)) {
        fail("The patch was not found inside its container.");
    } else if (stream.open(file, false, false, false, kAnyFileType) != kFileOk) {
        fail(openFailure(stream));
    } else if (start > 0 && stream.seek(static_cast<int32_t>(start), false) != 0) {
        fail("The file could not be opened.");
        stream.close();
    } else {
        Source source{&stream, start, &file};
        result = run(source, kind, slot, showErrors);
        stream.close();
    }
    mBusy = false;
    return result;
}

// Reads the sample names through a stream of its own, so the position of the stream being loaded
// does not move. mPatchFolder and mByteOrder must already be set for this patch. Failures are not
// reported: the list is then empty or holds what was read so far.
std::vector<LocationPath> PatchLoader::sampleLocationsAhead(const LocationPath& file, uint32_t headerStart) const
{
    CompressedFile stream;
    if (stream.open(file, false, false, false, kAnyFileType) != kFileOk)
        return {};
    unsigned char header[PatchHeader::kSize];
    SampleLocations reading(mPatchFolder, mByteOrder);
    // The header is read only to get past it to the text; run has already checked it.
    if ((headerStart == 0 || stream.seek(static_cast<int32_t>(headerStart), false) == 0)
        && stream.readRawBytes(header, static_cast<int>(sizeof header)) == static_cast<int>(sizeof header)) {
        PatchParser parser(
            [&](char* out, size_t count) { return static_cast<size_t>(stream.read(out, static_cast<int>(count))); },
            reading);
        parser.parse();
    }
    stream.close();
    // A member of a local object is not moved by a plain return, so without std::move the list
    // would be copied.
    return std::move(reading.locations);
}

// Turns a location into a file to open and the offset of the patch header in it. An ordinary file
// is returned unchanged with offset 0; a monolith location is split into the container and the
// inner path, which is then looked up among the container's entries.
bool PatchLoader::findPatchData(const LocationPath& location, LocationPath& file, uint32_t& start)
{
    file = location;
    start = 0;
    if (location.locationClass() != kClassMonolith)
        return true;
    LocationPath inner;
    if (!location.splitMonolithLocation(file, inner))
        return false;
    File container;
    if (container.open(file, false, false, false, kAnyFileType) != kFileOk)
        return false;
    MonolithEntryHeaders headers;
    const bool found = MonolithReader::findPatchEntry(headers, container, inner, start);
    container.close();
    // The offset is later cast to int32_t, also after the 36 header bytes are added, so the
    // largest one accepted is 2147483611.
    return found && start <= static_cast<uint32_t>(INT32_MAX - PatchHeader::kSize);
}

// With slot -1 every program goes to the slot its own index names.
int PatchLoader::loadMultiState(const void* data, size_t size, bool showErrors)
{
    return loadFromMemory(data, size, PatchFileKind::Multi, -1, showErrors);
}

int PatchLoader::loadFromMemory(const void* data, size_t size, PatchFileKind kind, int slot, bool showErrors)
{
    if (mBusy)
        return kPatchBusyOrInvalid;
    mBusy = true;
    mLastError.clear();
    mFromMemory = true;
    // State in memory has no folder or file name. The empty mPatchName makes finishInstrument keep
    // the names stored in the text.
    mPatchFolder = LocationPath();
    mPatchName.clear();
    int result = kPatchNotFound;
    CompressedMemoryFile stream;
    // openMemory takes its size as an int, so a larger block is refused before the cast could
    // change its value.
    if (size > 0x7FFFFFFF || stream.openMemory(data, static_cast<int>(size), false) != kFileOk) {
        fail("The state could not be read.");
    } else {
        Source source{&stream, 0};
        result = run(source, kind, slot, showErrors);
        stream.close();
    }
    mBusy = false;
    return result;
}

int PatchLoader::loadModulePreset(const LocationPath& location, int slot, int group, int module)
{
    return loadAsPreset(slot, group, module, [&] { return load(location, PatchFileKind::Preset, slot, true); });
}

int PatchLoader::loadModulePresetFromMemory(const void* data, size_t size, int slot, int group, int module)
{
    return loadAsPreset(slot, group, module,
                        [&] { return loadFromMemory(data, size, PatchFileKind::Preset, slot, true); });
}

// Passes the preset's target to the parser actions through members, which are set only for the
// duration of loadText. A group of -1 addresses the instrument itself, and a module of -1 leaves
// the choice to the index in the file.
int PatchLoader::loadAsPreset(int slot, int group, int module, const std::function<int()>& loadText)
{
    // load makes the same test, but only after these members would have been overwritten under a
    // preset that is still loading.
    if (mBusy)
        return kPatchBusyOrInvalid;
    mPresetSlot = slot;
    mPresetGroup = group;
    mPresetModule = module;
    const int result = loadText();
    mPresetSlot = mPresetGroup = mPresetModule = -1;
    return result;
}

// Expects the stream to stand at the header. It checks the header, prepares the sample loader and
// the progress display, then takes either the preset path or the staged path.
int PatchLoader::run(Source& source, PatchFileKind kind, int slot, bool showErrors)
{
    unsigned char bytes[PatchHeader::kSize];
    CompressedFile& stream = static_cast<CompressedFile&>(*source.stream);
    // The header lies uncompressed in front of the zlib stream, so it is read raw; later reads
    // deliver inflated text.
    if (stream.readRawBytes(bytes, static_cast<int>(sizeof bytes)) != static_cast<int>(sizeof bytes)) {
        fail("The file is too short to be a patch.");
        return kPatchWrongKind;
    }
    PatchHeader header = PatchHeader::decode(bytes);
    bool swapped = false;
    switch (checkPatchHeader(header, kind, swapped)) {
    case PatchHeaderCheck::WrongKind:
        fail(kind == PatchFileKind::Multi        ? "The file is not a multi."
                 : kind == PatchFileKind::Preset ? "The file is not a module preset."
                                                 : "The file is not an instrument.");
        return kPatchWrongKind;
    case PatchHeaderCheck::TooNew:
        fail("The file was saved by a newer version of this program.");
        return kPatchTooNew;
    case PatchHeaderCheck::Ok:
        break;
    }
    mKind = kind;
    // Must come before expectSamples, which belongs to the patch begun here.
    mSamples.beginPatch(mPatchFolder);
    // The look-ahead below and readSampleXml both use this to interpret stored locations: 1 for a
    // byte-swapped file, 2 otherwise.
    mByteOrder = swapped ? 1 : 2;
    // A file found for a missing sample goes to the sample it is most like,
    // whatever the order of the zones: the loader learns them all first.
    if (source.file && kind != PatchFileKind::Preset && mSamples.wantsExpectedSamples())
        mSamples.expectSamples(sampleLocationsAhead(*source.file, source.textStart));
    mTargetSlot = slot;
    mShowErrors = showErrors;
    // Counting lines inflates the whole text once more: only for a progress
    // display.
    source.textStart += PatchHeader::kSize;
    // A count of 0 turns lineRead off, and with it the division by the count.
    mLineCount = mProgress ? stream.countLines(static_cast<int32_t>(source.textStart)) : 0;
    // No real percentage is -1, so the first line read updates the display even at 0 percent.
    mLastPercent = -1;

    int result = kPatchBusyOrInvalid;
    try {
        if (kind == PatchFileKind::Preset) {
            // Read the whole preset, check it, and only then apply it.
            std::string text;
            char buffer[4096];
            int got = 0;
            // Reading ends soon after the limit is passed, so an endless stream cannot fill the
            // memory. At most 1048576 + 4096 bytes are held; a text of exactly 1048576 is still
            // accepted.
            while ((got = stream.read(buffer, static_cast<int>(sizeof buffer))) > 0 && text.size() <= kMaxPresetText)
                text.append(buffer, static_cast<size_t>(got));
            if (text.size() > kMaxPresetText) {
                fail("The module preset is too large.");
                return kPatchBusyOrInvalid;
            }
            // With apply false the actions check the text and note that a preset was seen, but
            // change no values. Both passes read the same buffer, and the position members are
            // reset for each.
            auto parseText = [&](bool apply) {
                mApplying = apply;
                PatchParser parser(patchTextInput(text), *this);
                mParseFailed = false;
                mAborted = false;
                mInstrument = nullptr;
                mGroup = nullptr;
                return parser.parse() == kPatchParseAccepted && !mParseFailed;
            };
            // Until this check has passed the live instrument is untouched, which matters because
            // a preset has no staging copy to throw away.
            if (!parseText(false)) {
                result = kPatchBusyOrInvalid;
            } else if (!mSawPreset) {
                fail("The file is not a module preset.");
                result = kPatchWrongKind;
            } else if (!mEngine.suspend()) {
                // resume is called after a failed suspend too, as in swapIn.
                mEngine.resume();
                fail(kEngineBusyMessage);
                result = kPatchBusyOrInvalid;
            } else {
                parseText(true);
                mEngine.resume();
                mEngine.rebuildAfterLoad(mPresetSlot);
                result = kPatchLoaded;
            }
            // The checking pass leaves this false. Instrument and multi loads need it true, or
            // assignValues would ignore every value.
            mApplying = true;
            return result;
        }
        result = parseInto(stream, source.textStart);
    } catch (const std::bad_alloc&) {
        // beginProgram throws this as well when it gets no instrument. During parsing only the
        // staging copy has been written, so dropping it leaves the live multi as it was.
        mStaging.reset();
        fail("There is not enough memory to load the patch.");
        showMessageBox(mLastError.c_str());
        result = kPatchBusyOrInvalid;
    }
    return result;
}

// Starts an empty Multi and clears everything an earlier load may have left, including the flags
// for what kind of content was seen. The name and product variant come from the live multi, so a
// text that sets no name keeps the present one.
void PatchLoader::beginStaging()
{
    mStaging = std::make_unique<Multi>();
    mStaging->name = mEngine.multi().name;
    mStaging->productVariant = mEngine.multi().productVariant;
    mParseFailed = false;
    mAborted = false;
    mInstrument = nullptr;
    mGroup = nullptr;
    mZone = nullptr;
    mInBank = mSawBank = mSawKit = mSawPreset = false;
    mLoadedSlots = 0;
    mFilterModulationGroups = 0;
    mSlot = -1;
    mGroupIndex = -1;
}

// Expects the stream just behind the header, where run leaves it.
int PatchLoader::parseInto(Stream& stream, uint32_t rawStart)
{
    (void)rawStart;
    beginStaging();
    CompressedFile& compressed = static_cast<CompressedFile&>(stream);
    PatchParser parser([&](char* out, size_t count) { return static_cast<size_t>(compressed.read(out, static_cast<int>(count))); },
                       *this);
    const PatchParseResult parsed = parser.parse();
    // The rest of the stream is read before its state is asked for; otherwise damage behind the
    // last parsed element could go unnoticed.
    parser.drain();

    const CompressedFile::InflateState state = compressed.inflateState();
    if (state == CompressedFile::InflateState::Corrupt || state == CompressedFile::InflateState::Truncated) {
        // The text may have been complete; the file is damaged all the same.
        fail(state == CompressedFile::InflateState::Corrupt ? "The file is damaged: its compressed data are corrupt."
                                                            : "The file is damaged: it ends too early.");
        mParseFailed = true;
    }
    return finishStaging(parsed);
}

// Turns the outcome of the parse into a result code and is the one place that commits. Each
// failing path drops the staging copy.
int PatchLoader::finishStaging(PatchParseResult parsed)
{
    // Tested first, so a load the user stopped is reported as cancelled and not as a damaged file.
    if (mAborted) {
        mStaging.reset();
        return kPatchCancelled;
    }
    if (parsed != kPatchParseAccepted || mParseFailed) {
        mStaging.reset();
        return kPatchBusyOrInvalid;
    }
    // A multi needs a bank and a kit load needs a kit, while an instrument load must have met
    // neither of these nor a preset.
    const bool rightKind = mKind == PatchFileKind::Multi ? mSawBank
                         : mLoadingKit                   ? mSawKit
                                                         : (!mSawBank && !mSawKit && !mSawPreset);
    // A multi without programs is valid and empties the slots, so only an instrument load needs at
    // least one filled slot.
    if (!rightKind || (mLoadedSlots == 0 && mKind == PatchFileKind::Instrument)) {
        fail(mSawKit ? "Drum kits cannot be loaded here." : "The file holds no instrument of the expected kind.");
        mStaging.reset();
        return kPatchWrongKind;
    }
    if (!commit()) {
        mStaging.reset();
        fail(kEngineBusyMessage);
        return kPatchBusyOrInvalid;
    }
    return kPatchLoaded;
}

// Moves the staged instruments into the live multi while the engine is suspended. With wholeMulti,
// slots the staging copy leaves empty are cleared; without it they keep their instruments. When
// suspend fails nothing has been moved.
bool PatchEngine::swapIn(Multi& staging, bool wholeMulti, uint32_t& moved)
{
    Multi& live = multi();
    moved = 0;
    if (!suspend()) {
        resume();
        return false;
    }
    for (int s = 0; s < kNumSlots; ++s) {
        if (!staging.instrument(s)) {
            if (wholeMulti)
                live.clearSlot(s);
            continue;
        }
        // The slot block changes owner, so the live pointer is taken from the live block
        // afterwards and the staging pointer is cleared.
        live.slotBlocks[s].adoptFrom(staging.slotBlocks[s]);
        live.instruments[s] = live.slotBlocks[s].object();
        // No note may start on groups whose objects are not built yet.
        live.instruments[s]->playable.store(0, std::memory_order_release);
        staging.instruments[s] = nullptr;
        // One bit for each slot filled: slots 0 and 2 give 1 + 4 = 5.
        moved |= 1u << s;
    }
    if (wholeMulti) {
        live.name = staging.name;
        live.numOutStereo = staging.numOutStereo;
        live.numOutMono = staging.numOutMono;
        live.dirty = 0;
    }
    resume();
    return true;
}

// Swaps first and rebuilds afterwards, when the engine runs again, so the suspension covers only
// the exchange. False means the engine could not be suspended and the live multi is unchanged.
bool PatchLoader::commit()
{
    uint32_t moved = 0;
    if (!mEngine.swapIn(*mStaging, mKind == PatchFileKind::Multi, moved))
        return false;
    mStaging.reset();
    Multi& live = mEngine.multi();

    bool effectsFailed = false;
    for (int s = 0; s < kNumSlots; ++s) {
        // Only slots that received an instrument are rebuilt; with moved at 5, slot 1 is skipped.
        if ((moved >> s & 1u) == 0)
            continue;
        const unsigned failed = mEngine.rebuildAfterLoad(s);
        // An effect that could not be created is switched off in the instrument and the load still
        // succeeds. One message covers all slots.
        if (failed != 0 && live.instruments[s]) {
            switchOffFailedSends(*live.instruments[s], failed);
            effectsFailed = true;
        }
    }
    if (effectsFailed)
        showMessageBox(kEffectsMemoryMessage);
    if (mFilterModulationGroups > 0) {
        showMessageBox(formatted("this patch was created with a previous version\nof Sarvind. %d groups contain "
                                 "filter modulations\nwhich might sound slightly different with this version!\n"
                                 "Please check and re-save the patch!",
                                 mFilterModulationGroups)
                           .c_str());
    }
    return true;
}

// --- Actions -------------------------------------------------------------------

void PatchLoader::parseError(const char* message, int line)
{
    mParseFailed = true;
    const std::string text
        = formatted("ERROR parsing input file at line %d:\n<%s>.\nThe loaded patch might be corrupt.", line, message);
    fail(text);
    if (mShowErrors)
        showMessageBox(text.c_str());
}

void PatchLoader::lineRead(int line)
{
    if (!mProgress || mAborted || mLineCount <= 0)
        return;
    const int percent = static_cast<int>(static_cast<int64_t>(line) * 100 / mLineCount);
    // The display is updated once for each new percentage, not for each line.
    if (percent == mLastPercent)
        return;
    mLastPercent = percent;
    char heading[64];
    std::snprintf(heading, sizeof heading, "loading... (%d%% finished)", percent);
    // A true result from update asks to stop. The flag makes the later actions return early, and
    // finishStaging reports the cancellation.
    if (mProgress->update(heading, static_cast<double>(line) / mLineCount))
        mAborted = true;
}

void PatchLoader::beginBank(const std::string& name, uint16_t version)
{
    // Set even when the load is being aborted, as it records what the text holds and not what was
    // taken from it.
    mSawBank = true;
    if (mAborted)
        return;
    mInBank = true;
    // A file's name replaces it at the end; the multi state keeps it.
    if (mStaging)
        mStaging->name = String(name.c_str());
    mBankVersion = version;
}

void PatchLoader::endBank()
{
    mInBank = false;
    mBankVersion = 0;
}

void PatchLoader::beginProgram(int index, const std::string& name, uint16_t version)
{
    // Cleared before any early return, so the groups and zones of a program that is refused find
    // no instrument and are skipped.
    mInstrument = nullptr;
    mProgramVersion = version;
    // A module preset's file holds no programs; it is checked, not staged.
    if (mAborted || mParseFailed || !mStaging)
        return;
    // The target slot counts only outside a bank. With target 3, a lone program of index 0 goes to
    // slot 3, while program 5 of a bank stays at 5.
    const int slot = mTargetSlot != -1 && !mInBank ? mTargetSlot : index;
    if (!Multi::isValidSlot(slot)) {
        fail(formatted("The file names instrument slot %d, which does not exist.", index));
        mParseFailed = true;
        return;
    }
    mSlot = slot;
    // Only an instrument where the live slot was empty is new to the user.
    const bool autoMute = mAutoMuteNewInstrument && !mEngine.multi().instrument(slot);
    mInstrument = mStaging->obtainInstrument(slot, mEngine.samplePool(), autoMute);
    // Reported as lack of memory, which run catches to drop the staging copy.
    if (!mInstrument)
        throw std::bad_alloc();
    mInstrument->name = String(name.c_str());
    mLoadedSlots |= 1u << slot;
}

void PatchLoader::endProgram()
{
    finishInstrument();
    mInstrument = nullptr;
    mProgramVersion = 0;
    mSlot = -1;
}

// Completes an instrument once all its groups and zones are read. It does nothing after a failure
// or cancellation, since the staging copy is dropped then.
void PatchLoader::finishInstrument()
{
    if (!mInstrument || mAborted || mParseFailed)
        return;
    Instrument& in = *mInstrument;
    // Later code gets at least one group even from a program that names none.
    if (in.numGroups == 0) {
        if (mApplying)
            showMessageBox(kNoGroupsMessage);
        in.createDefaultGroup(mEngine.sampleRate(), mEngine.songTempo());
    } else if (!isPreset()) {
        // The groups are built, and their zones resliced, once placed.
        for (int g = 0; g < in.numGroups; ++g) {
            in.groups[g]->assignDefaultEffectOrder();
            in.groups[g]->fixModulatorIntensityTargets();
        }
    }
    in.assignDefaultEffectOrder();
    if (!isPreset() && !mPatchName.empty()) {
        // The file name goes to the multi for a program inside a bank and to the instrument
        // otherwise.
        if (mInBank)
            mStaging->name = String(mPatchName.c_str());
        else
            in.name = String(mPatchName.c_str());
    }
    // Comes last, when the groups, including a default one, are in place.
    in.refreshZoneGroupOffsets();
}

void PatchLoader::beginGroup(int index, const std::string& name, uint16_t version)
{
    mGroup = nullptr;
    if (mAborted || !mInstrument)
        return;
    mGroupVersion = version;
    // The file's index is kept only for the group's automation; the group's place in the
    // instrument is looked up in groupValues.
    mGroupIndex = index;
    mGroup = mInstrument->addGroup(-1, mEngine.sampleRate(), mEngine.songTempo());
    if (mGroup)
        mGroup->name = String(name.c_str());
}

// Brings older settings up to date here, because the conversions need the group's modulators and
// modules to have been read. Presets skip this, as their group is a live one that was not just
// loaded.
void PatchLoader::endGroup()
{
    if (mGroup && !isPreset() && !mAborted) {
        // Count the groups whose old filter modulation could only be approximated.
        if (!mGroup->convertOldFilterModulation())
            ++mFilterModulationGroups;
        mGroup->convertSyncModulators();
        mGroup->convertOldStepPitchRoutes();
        if (mDropBypassedModules)
            mGroup->dropBypassedModules();
        for (ExternalModulator& m : mGroup->externalModulators)
            m.upgradeInvertedTable();
    }
    mGroup = nullptr;
    mGroupVersion = 0;
    mGroupIndex = -1;
}

// When no zone results, mZone stays null and zoneValues passes over the elements that follow.
void PatchLoader::beginZone(int index, int groupIndex, uint16_t version)
{
    (void)index;
    mZone = nullptr;
    if (mAborted || !mInstrument)
        return;
    mZoneVersion = version;
    // addZone refuses a group index outside the instrument's groups.
    mZone = mInstrument->addZone(groupIndex);
}

void PatchLoader::endZone()
{
    mZone = nullptr;
    mZoneVersion = 0;
}

// Points the position members at the live instrument and group instead of staged ones. If the slot
// or group does not exist they are null and the values are skipped. The checking pass stops after
// noting that a preset was seen.
void PatchLoader::beginPreset(uint16_t version)
{
    (void)version;
    mSawPreset = true;
    if (mAborted || !mApplying)
        return;
    mProgramVersion = kPatchVersion050;
    mGroupVersion = kPatchVersion060;
    mSlot = mPresetSlot;
    mInstrument = mEngine.multi().instrument(mPresetSlot);
    mGroup = mInstrument && mPresetGroup >= 0 ? mInstrument->group(mPresetGroup) : nullptr;
    mGroupIndex = mPresetGroup;
}

void PatchLoader::endPreset()
{
    if (mApplying && !mAborted && mInstrument)
        mInstrument->assignDefaultEffectOrder();
    mInstrument = nullptr;
    mGroup = nullptr;
}

// Hands each element to the reader for its level and ignores it once the load was cancelled or has
// failed, or during a preset's checking pass.
void PatchLoader::assignValues(const PatchElement& e)
{
    if (mAborted || !mApplying || mParseFailed)
        return;
    int level = e.level;
    // A preset element has no level of its own in the model: with a target group it is treated as
    // a group element, without one as an instrument element.
    if (level == kPatchLevelPreset)
        level = mPresetGroup >= 0 ? kPatchLevelGroup : kPatchLevelProgram;
    switch (level) {
    case kPatchLevelBank:
        if (mInBank && e.hasList)
            readParameterXml(*mStaging, e.values, e.count, mBankVersion);
        break;
    case kPatchLevelProgram:
        programValues(e);
        break;
    case kPatchLevelGroup:
        groupValues(e);
        break;
    case kPatchLevelZone:
        zoneValues(e);
        break;
    case kPatchLevelAutomation:
        if (!e.hasList)
            break;
        // For automation the kind tells whose it is, the group's or the instrument's. The
        // instrument's is read with group index -1.
        if (e.kind == kPatchLevelGroup && mGroup)
            readXml(mGroup->automation, e.values, e.count, e.version, mEngine.automationFactory(), mGroupIndex, mSlot);
        else if (e.kind == kPatchLevelProgram && mInstrument)
            readXml(mInstrument->automation, e.values, e.count, e.version, mEngine.automationFactory(), -1, mSlot);
        break;
    default:
        break;
    }
}

void PatchLoader::programValues(const PatchElement& e)
{
    if (!mInstrument || !e.hasList)
        return;
    switch (e.kind) {
    case kPatchParameters:
        readParameterXml(*mInstrument, e.values, e.count);
        break;
    case kPatchVoiceGroup:
        readVoiceGroupXml(*mInstrument, e.index, e.values, e.count, e.version);
        break;
    case kPatchFilter:
    case kPatchCompressor:
    case kPatchInverter:
    case kPatchLoFi:
    case kPatchShaper:
    case kPatchStereo:
    case kPatchDistortion:
    case kPatchFilterEffect:
    case kPatchDelay:
    case kPatchChorus:
    case kPatchFlanger:
    case kPatchPhaser:
    case kPatchReverb:
        readElementXml(*mInstrument, e.values, e.count, e.kind, e.version, e.innerVersion, isPreset());
        break;
    default:
        break;
    }
}

void PatchLoader::groupValues(const PatchElement& e)
{
    if (!mGroup || !mInstrument || !e.hasList)
        return;
    // Looked up from the pointer, since the index in the file need not match the group's position
    // in the instrument.
    const int groupIndex = mInstrument->indexOfGroup(mGroup);
    switch (e.kind) {
    case kPatchParameters:
        readParameterXml(*mGroup, e.values, e.count);
        break;
    case kPatchSendLevels:
    case kPatchPlayPosOffset:
    case kPatchLoopOffset:
    case kPatchFilter:
    case kPatchStartCriteria:
    case kPatchCompressor:
    case kPatchInverter:
    case kPatchLoFi:
    case kPatchShaper:
    case kPatchStereo:
    case kPatchDistortion:
    case kPatchFilterEffect:
        readGroupElementXml(*mInstrument, groupIndex, e.values, e.count, e.kind, e.version, e.index, isPreset());
        break;
    case kPatchGrain:
        readGroupElementXml(*mInstrument, groupIndex, e.values, e.count, e.kind, e.version, e.index, isPreset());
        // Groups that ask for streaming play from memory when it is missing.
        if (!isPreset() && mGroup->grain.type == kGrainStreaming && HsxSettings::bufferSizeHSX.load() == 0)
            mGroup->grain.type = kGrainSampler;
        break;
    case kPatchInternalModulator: {
        // A preset goes to the module the user chose, whatever index it was saved from. The range
        // is checked before it serves as an array index.
        const int target = mPresetModule >= 0 ? mPresetModule : e.index;
        if (target < 0 || target >= kNumInternalModulators)
            break;
        InternalModulator& m = mGroup->internalModulators[target];
        // Copies just the routing part of the modulator, so that it can be put back after the
        // reader has overwritten the whole.
        const ModulatorRoutes kept = m;
        readInternalModulatorXml(*mGroup, e.values, e.count, target, e.subElement, e.subType, e.version,
                                 e.innerVersion);
        if (isPreset())
            static_cast<ModulatorRoutes&>(m) = kept; // a preset never changes the routing
        // Old step modulators on the pitch ran the other way round.
        if (m.modulatorType == kModulatorStep && e.innerVersion < kPatchVersion060 && m.routeCount == 1
            && m.routes[0].target == 1) {
            for (float& step : m.step.steps)
                step = -step;
        }
        break;
    }
    case kPatchExternalModulator:
    case kPatchStaticModulator: {
        // The chosen module replaces the index for external modulators only; static ones keep the
        // index from the file.
        const int target = e.kind == kPatchExternalModulator && mPresetModule >= 0 ? mPresetModule : e.index;
        readExternalModulatorXml(*mGroup, e.values, e.count, target, e.version);
        if (e.hasModTable)
            readModTableXml(*mGroup, e.modTable, e.modTableCount, target, e.modTableVersion);
        break;
    }
    case kPatchModTable:
        // A table standing by itself is used only in a preset. In a patch the table is taken from
        // its modulator's element above.
        if (isPreset())
            readModTableXml(*mGroup, e.values, e.count, mPresetModule, e.version);
        break;
    default:
        break;
    }
}

void PatchLoader::zoneValues(const PatchElement& e)
{
    if (!mZone || !mInstrument || !e.hasList)
        return;
    switch (e.kind) {
    case kPatchParameters:
        readParameterXml(*mZone, e.values, e.count, mZoneVersion);
        break;
    case kPatchLoop:
        readLoopXml(*mZone, e.index, e.values, e.count, e.version);
        break;
    case kPatchSample: {
        const int result = readSampleXml(*mZone, e.values, e.count, mZoneVersion, mPatchFolder, mByteOrder, mSamples);
        if (result == 0) {
            // Keep the played region inside the sample, its bounds among the
            // slice markers and the loops on them.
            mZone->setSampleStart(mZone->sampleStart);
            // Assigning the value to itself is deliberate: the setter brings it within the sample
            // that has just been read.
            mZone->setSampleEnd(mZone->sampleEnd);
            if (mZone->hasSliceMarkers()) {
                mZone->markRegionBounds();
                mZone->validateLoops();
            }
            return;
        }
        // Result 4 ends the whole load as cancelled. Any other nonzero result costs only this
        // zone, and the rest of the patch goes on loading.
        if (result == 4)
            mAborted = true;
        mInstrument->removeZone(mInstrument->indexOfZone(mZone));
        // The zone has been removed, so the pointer must not be used again; null makes its
        // remaining elements be skipped.
        mZone = nullptr;
        break;
    }
    default:
        break;
    }
}
