// The drum-kit side of the patch loader: a kit's text file becomes one
// instrument, each SampleSlot a group and each Sample a zone of it.

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchParser.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/File.h"
#include "gp/Messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// The limit is exclusive: beginKit asks the user about version 0x0302, while 0x0303 itself loads
// without a question.
constexpr uint16_t kOldestKitVersion = 0x0303;
constexpr const char* kOldKitQuestion
    = "WARNING: this patch is from an unsupported TAMBREL version!\nTry to import anyway?";
// A kit is a short text; anything far larger is not one.
constexpr uint32_t kMaxKitText = 16u << 20;

// A key or velocity from the text: values past the MIDI range keep to its
// ends instead of wrapping ("300" is 127, not 44).
uint8_t midiValue(long value, long lowest)
{
    // The clamp runs on the long, before the narrowing cast, so no value can wrap. Callers pass 0
    // as lowest for keys and 1 for velocities.
    return static_cast<uint8_t>(std::clamp(value, lowest, 127L));
}

// Writes the whole loop description at once, so the same helper both clears a loop (kLoopOff) and
// defines one. loopEdited follows from the mode: 0 for kLoopOff, 1 for any other.
void setLoop(LoopRecord& loop, int32_t start, int32_t length, int32_t count, uint8_t mode, int32_t crossfade)
{
    loop.loopStart = start;
    loop.loopLength = length;
    loop.loopCount = count;
    loop.alternatingLoop = 0;
    loop.mode = mode;
    loop.loopEdited = mode != kLoopOff ? 1 : 0;
    loop.loopTuning = 1.0f;
    loop.xfadeLength = crossfade;
}

// A first reading of a kit's text: the sample file each Sample names, in
// the order of the text, before any is loaded.
class KitSampleFiles : public EmptyPatchTextActions {
public:
    // Names stand as the kit writes them, duplicates included and not yet resolved against the
    // kit's folder; kitSampleIn does that.
    std::vector<std::string> files;

private:
    void kitSample(const std::string& file, const std::string&, const std::string&, const std::string&) override
    {
        files.push_back(file);
    }
};

// Why a kit's text could not be read.
enum class KitTextRead { Read, NotOpened, TooLarge, Short };

// The File belongs to the caller so that it outlives a failed open: loadKit passes it to
// openFailure for the message. After a good read the caller closes it.
KitTextRead readKitText(const LocationPath& location, std::string& text, File& file)
{
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk)
        return KitTextRead::NotOpened;
    const uint32_t size = file.size();
    // Checked before the resize, so an oversized file costs no memory. A file of exactly 16777216
    // bytes still passes.
    if (size > kMaxKitText)
        return KitTextRead::TooLarge;
    text.resize(size);
    // An empty file skips the read and counts as Read with an empty text; it is then up to the
    // parser to accept or refuse it.
    if (size > 0 && file.read(text.data(), static_cast<int>(size)) != static_cast<int>(size))
        return KitTextRead::Short;
    return KitTextRead::Read;
}

// Where a kit's Sample names its file: a relative one in the
// "<kit> Samples" folder beside the kit.
LocationPath kitSampleIn(const LocationPath& kitFolder, const std::string& kitName, const std::string& file)
{
    // For a kit named "Rock", "kick.wav" becomes "Rock Samples/kick.wav" below kitFolder, while an
    // absolute name is returned as it stands.
    LocationPath location;
    location.setFromText(file.c_str(), kStyleNative);
    if (!location.isAbsolute()) {
        // The copy is needed because location is overwritten with the kit's folder before the
        // relative part is appended.
        LocationPath relative = location;
        location = kitFolder;
        location.append(LocationPath::fromName(String((kitName + " Samples").c_str()), true));
        location.append(relative);
    }
    return location;
}

} // namespace

bool isKitFile(const LocationPath& location)
{
    return strcasecmp(location.extension().c_str(), "kit") == 0;
}

SamplesNamed samplesNamedByKit(const LocationPath& kit)
{
    SamplesNamed named;
    std::string text;
    File file;
    if (readKitText(kit, text, file) != KitTextRead::Read) {
        named.kind = SamplesNamed::Kind::Unreadable;
        return named;
    }
    file.close();
    KitSampleFiles samples;
    PatchParser parser(patchTextInput(text), samples);
    // Both tests count: a text that the parser accepts but in which it counted errors is not
    // whole.
    const bool whole = parser.parse() == kPatchParseAccepted && parser.errorCount() == 0;
    named.kind = whole ? SamplesNamed::Kind::Read : SamplesNamed::Kind::Unreadable;
    const std::string kitName = kit.fileName().withoutExtension().toText(kStyleNative).c_str();
    // Runs for a damaged text too, so an Unreadable answer can still carry the names collected
    // from it.
    for (const std::string& name : samples.files)
        named.locations.push_back(kitSampleIn(kit.directory(), kitName, name));
    return named;
}

// Unlike loadKitText, this sets neither mBusy nor mPatchFolder and mPatchName. The folder and name
// must be in place before the call, because parseKit resolves relative samples with them.
int PatchLoader::loadKit(const LocationPath& location, int slot, bool showErrors)
{
    std::string text;
    File file;
    switch (readKitText(location, text, file)) {
    case KitTextRead::NotOpened:
        fail(openFailure(file));
        return kPatchNotFound;
    case KitTextRead::TooLarge:
        fail("The file is too large to be a drum kit.");
        return kPatchWrongKind;
    case KitTextRead::Short:
        fail("The file could not be read.");
        return kPatchNotFound;
    case KitTextRead::Read:
        break;
    }
    file.close();
    return parseKit(text, slot, showErrors);
}

int PatchLoader::loadKitText(std::string_view text, int slot, bool showErrors)
{
    // Tested before anything is touched, so a refused call leaves the state and the last error of
    // the running load alone.
    if (mBusy)
        return kPatchBusyOrInvalid;
    mBusy = true;
    mLastError.clear();
    mFromMemory = true;
    mPatchFolder = LocationPath();
    mPatchName.clear();
    const int result = parseKit(text, slot, showErrors);
    mBusy = false;
    return result;
}

// Reads the text once or twice: first, if the sample loader wants it, only to collect file names,
// then with this object as receiver to build the staging instrument.
int PatchLoader::parseKit(std::string_view text, int slot, bool showErrors)
{
    mKind = PatchFileKind::Instrument;
    mSamples.beginPatch(mPatchFolder);
    if (mSamples.wantsExpectedSamples()) {
        KitSampleFiles samples;
        // The outcome of this pass is ignored, since it only announces samples; errors are judged
        // by the second pass.
        PatchParser(patchTextInput(text), samples).parse();
        std::vector<LocationPath> named;
        for (const std::string& file : samples.files)
            named.push_back(kitSampleLocation(file));
        mSamples.expectSamples(named);
    }
    mByteOrder = 2;
    mTargetSlot = slot;
    mShowErrors = showErrors;
    mLineCount = 0;
    // beginKit builds nothing unless this is set, so a kit is accepted only while parseKit is
    // running.
    mLoadingKit = true;
    // This value is what the caller gets when memory runs out, as the handler below does not
    // assign another.
    int result = kPatchBusyOrInvalid;
    try {
        beginStaging();
        size_t at = 0;
        PatchParser parser(
            [&](char* out, size_t count) {
                // Hands the text out in pieces: 10 bytes asked for 4 at a time give 4, 4, 2 and
                // then 0. Because at never passes text.size(), the subtraction cannot wrap.
                const size_t n = std::min(count, text.size() - at);
                if (n > 0)
                    std::memcpy(out, text.data() + at, n);
                at += n;
                return n;
            },
            *this);
        result = finishStaging(parser.parse());
    } catch (const std::bad_alloc&) {
        mStaging.reset();
        fail("There is not enough memory to load the patch.");
        showMessageBox(mLastError.c_str());
    }
    mLoadingKit = false;
    return result;
}

void PatchLoader::beginKit(const std::string& name, const std::string* volume, uint16_t version)
{
    mSawKit = true;
    // Cleared before the early returns, so after a refused kit the later callbacks find no
    // instrument or group and do nothing.
    mInstrument = nullptr;
    mGroup = nullptr;
    if (mAborted || mParseFailed || !mStaging || !mLoadingKit)
        return;
    if (version < kOldestKitVersion && showMessageBox(kOldKitQuestion, kButtonsOkCancel) != kAnswerOk) {
        // Declined: nothing is built and the slot stays as it was.
        mAborted = true;
        return;
    }
    const int slot = mTargetSlot == -1 ? 0 : mTargetSlot;
    if (!Multi::isValidSlot(slot)) {
        fail(std::string("The drum kit cannot go to instrument slot ") + std::to_string(slot) + ".");
        mParseFailed = true;
        return;
    }
    mSlot = slot;
    // Whether the slot was empty is asked of the live multi, because the staging one starts fresh
    // for each load.
    mInstrument = mStaging->obtainInstrument(slot, mEngine.samplePool(),
                                             mAutoMuteNewInstrument && !mEngine.multi().instrument(slot));
    // Travels out through the parser to the handler in parseKit, which drops the staging multi and
    // reports the lack of memory.
    if (!mInstrument)
        throw std::bad_alloc();
    // The slot's instrument is replaced but keeps where it listens and plays.
    if (const Instrument* live = mEngine.multi().instrument(slot)) {
        // Not final: endKit replaces the channel with -1 when the kit's slots differ in theirs.
        mInstrument->midiChannel = live->midiChannel;
        mInstrument->output = live->output;
        mInstrument->lowKey = live->lowKey;
        mInstrument->highKey = live->highKey;
        mInstrument->lowVelocity = live->lowVelocity;
        mInstrument->highVelocity = live->highVelocity;
    }
    mInstrument->name = String(name.c_str());
    // A missing volume gives 1.0, and a text that is no number reads as 0. The finite test comes
    // before std::max because std::max would pass a NaN on: "nan" ends as 1.0, "-0.5" as 0.
    mInstrument->masterVolume = volume ? static_cast<float>(std::strtod(volume->c_str(), nullptr)) : 1.0f;
    if (!std::isfinite(mInstrument->masterVolume))
        mInstrument->masterVolume = 1.0f;
    mInstrument->masterVolume = std::max(mInstrument->masterVolume, 0.0f);
    // One bit per slot: slot 3 sets 0x8.
    mLoadedSlots |= 1u << slot;
    mKitChannels = KitChannels();
}

void PatchLoader::kitSlot(int index, const PatchValue* attributes, int count)
{
    (void)index; // slots become groups in the order of the file
    // Cleared first, so if no group can be added, the Samples of this slot are skipped instead of
    // landing in the previous group.
    mGroup = nullptr;
    if (mAborted || !mInstrument)
        return;
    mGroup = mInstrument->addGroup(-1, mEngine.sampleRate(), mEngine.songTempo());
    if (!mGroup)
        return;
    // Streaming on load for drum kits ("activateHSXOnLoad_Tambrel").
    if (hsxActivateOnLoad(kHsxDrumKit))
        mGroup->grain.type = kGrainStreaming;
    // Leaves the slot's settings in mKitSlot, from which kitSample and endKitSlot take keys,
    // volume, loops and envelope choice; it therefore has to run before them.
    applyKitSlotAttributes(attributes, count, *mGroup, mKitSlot, mKitChannels);
}

LocationPath PatchLoader::kitSampleLocation(const std::string& file) const
{
    return kitSampleIn(mPatchFolder, mPatchName, file);
}

void PatchLoader::kitSample(const std::string& file, const std::string& lowVelocity, const std::string& highVelocity,
                            const std::string& layerVolume)
{
    if (mAborted || !mGroup || !mInstrument)
        return;
    // The zone is added before its sample is loaded, since the loader fills an existing zone;
    // every failure after this point has to remove it again.
    Zone* zone = mInstrument->addZone(mInstrument->indexOfGroup(mGroup));
    if (!zone)
        return;

    const int result = mSamples.loadZoneSample(*zone, kitSampleLocation(file));
    // Result 4 ends the whole load through mAborted. Any other failure costs only this zone, and
    // the rest of the kit goes on loading.
    if (result != 0 || !zone->sample) {
        if (result == 4)
            mAborted = true;
        mInstrument->removeZone(mInstrument->indexOfZone(zone));
        return;
    }

    const KitSlotState& slot = mKitSlot;
    zone->lowKey = midiValue(slot.lowKey, 0);
    zone->highKey = midiValue(slot.highKey, 0);
    zone->rootKey = midiValue(slot.rootKey, 0);
    // Text without digits reads as 0 and so becomes 1; "200" becomes 127.
    zone->lowVelocity = midiValue(std::strtol(lowVelocity.c_str(), nullptr, 10), 1);
    zone->highVelocity = midiValue(std::strtol(highVelocity.c_str(), nullptr, 10), 1);
    // Levels below silence, pans past the sides and pitches at which a voice
    // would stand still or run backwards are not the kit's to give.
    const float slotVolume = std::isfinite(slot.volume) ? std::max(slot.volume, 0.0f) : 1.0f;
    // Layer and slot volumes multiply: "0.5" in a slot at 0.8 gives 0.4. If the product is not
    // finite, the slot's volume is used alone.
    const float volume = static_cast<float>(std::strtod(layerVolume.c_str(), nullptr)) * slotVolume;
    zone->zoneVolume = std::isfinite(volume) ? std::max(volume, 0.0f) : slotVolume;
    // The kit's pan runs opposite to the zone's: 0.25 becomes 0.75. A value that is not finite
    // lands in the centre.
    zone->zonePan = std::isfinite(slot.pan) ? std::clamp(1.0f - slot.pan, 0.0f, 1.0f) : 0.5f;
    zone->zoneTune = std::isfinite(slot.pitch) && slot.pitch > 0.0f ? slot.pitch : 1.0f;
    zone->sampleNameConflict = mInstrument->hasSampleNameConflict(zone) ? 1 : 0;
    if (slot.clearLoops)
        for (int i = 0; i < 8; ++i)
            setLoop(zone->loops[i], 0, 0, 0, kLoopOff, 0);
    // Also bounds the slot's own loop below: with 1000 frames, a loop of 100 from frame 900 fits,
    // one of 101 does not.
    const int32_t frames = zone->sample->frameCount;
    // The start becomes a fraction of the sample, 11025 of 44100 frames giving 0.25; the test
    // keeps an empty sample from dividing by zero. The offset belongs to the group, so each
    // further Sample of the slot sets it anew.
    if (frames > 0)
        mGroup->playPosOffset.offset
            = std::clamp(static_cast<float>(slot.sampleStart) / static_cast<float>(frames), 0.0f, 1.0f);
    // The slot's own loop; one that begins before the sample or ends past it
    // is not one it can play.
    if (slot.fxLength >= 4 && slot.fxCount > 0 && slot.fxStart >= 0
        && int64_t{slot.fxStart} + slot.fxLength <= frames)
        setLoop(zone->loops[1], slot.fxStart, slot.fxLength, slot.fxCount < 127 ? slot.fxCount : 0, kLoopUntilEnd,
                std::min(0, slot.fxStart));
    // Looks at all eight loops, so one already in the zone counts as well as the slot's own in
    // loops[1]. Only when none sustains is loops[0] overwritten with the one-shot entry.
    const bool sustains = std::any_of(zone->loops, zone->loops + 8, [](const LoopRecord& loop) {
        return loop.mode == kLoopUntilEnd || loop.mode == kLoopUntilRelease;
    });
    if (!sustains)
        setLoop(zone->loops[0], 0, 1, 0, kLoopOneShot, 0);
    mGroup->enablePlayPosOffset(slot.playPosOffset, zone->sample);
    mGroup->enableLoopOffset(slot.loopOffset, zone->sample);
}

void PatchLoader::endKitSlot()
{
    if (!mGroup)
        return;
    // With the sustain at zero a held note dies away over the decay, and the release equal to the
    // decay lets a released one fade at the same setting.
    if (mKitSlot.oneShotEnvelope) {
        EnvelopeSettings& envelope = mGroup->internalModulators[0].envelope;
        envelope.release = envelope.decay;
        envelope.sustain = 0.0f;
    }
    // The run-time modules follow when the staged instrument goes live.
}

void PatchLoader::endKit()
{
    // An aborted or failed kit is left unfinished, with no message about missing groups.
    if (mInstrument && !mAborted && !mParseFailed) {
        if (mInstrument->numGroups == 0) {
            showMessageBox(kNoGroupsMessage);
            mInstrument->createDefaultGroup(mEngine.sampleRate(), mEngine.songTempo());
        }
        // Slots on different channels: each group listens on its own.
        if (mKitChannels.differ)
            mInstrument->midiChannel = -1;
        mInstrument->assignDefaultEffectOrder();
        // Comes after the default group may have been added, when the kit's groups and zones are
        // complete.
        mInstrument->refreshZoneGroupOffsets();
    }
    // Cleared on every path, so no later callback can write into a finished or abandoned
    // instrument.
    mInstrument = nullptr;
    mGroup = nullptr;
    mSlot = -1;
}
