/*
 * Loads a sample from a plain file or a container and manages its channel memory. loadFromFile
 * clears what an earlier load derived, checks what stands at the location and lets readByClass
 * choose a reader; a streamed sample is then cut to its head by keepStreamedHead, and a failed
 * load ends in forgetFile. The format field decides which pair of channel blocks is current. While
 * a patch loads, the open file slots let the entries of one container share a file, until
 * closeOpenFiles ends that.
 */
#include "Engine/Samples/Sample.h"

#include "Engine/Samples/Files/AiffReader.h"
#include "Engine/Samples/Files/ContainerSampleReader.h"
#include "Engine/Samples/Files/RexReader.h"
#include "Engine/Samples/SampleEnvelope.h"
#include "Engine/Samples/Files/SndReader.h"
#include "Engine/Samples/Files/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

OpenFileSlot openFileSlots[kOpenFileSlots];
bool keepFilesOpen = false;

// Streams handed out from the slots point to these files, so none may be in use when this runs.
void closeOpenFiles()
{
    keepFilesOpen = false;
    for (OpenFileSlot& slot : openFileSlots) {
        slot.path.clear();
        slot.file.close();
    }
}

Sample::~Sample()
{
    releaseChannelData();
}

ChannelData& Sample::channel(int dataFormat, int slot)
{
    // Any nonzero slot means the second channel, and any format other than 24-bit or float,
    // kSampleNoData included, gives the 16-bit block. Callers must test the format themselves.
    slot = slot ? 1 : 0;
    switch (dataFormat) {
    case kSample24Bit: return data24[slot];
    case kSampleFloat: return dataFloat[slot];
    default: return data16[slot];
    }
}

const ChannelData& Sample::channel(int dataFormat, int slot) const
{
    return const_cast<Sample*>(this)->channel(dataFormat, slot);
}

void Sample::releaseChannelData()
{
    // Every format is released, so that no block of a former format stays behind. File facts such
    // as fileType and bitsPerSample are kept; forgetFile resets those.
    for (int slot = 0; slot < 2; ++slot) {
        data16[slot].release();
        data24[slot].release();
        dataFloat[slot].release();
    }
    format = kSampleNoData;
    frameCount = 0;
    channelCount = 0;
    mFirstInMemory = 0;
}

int64_t Sample::memorySize(bool atFileDepth) const
{
    int bytesPerSample = 0;
    switch (format) {
    case kSample16Bit: bytesPerSample = 2; break;
    case kSample24Bit: bytesPerSample = 3; break;
    case kSampleFloat: bytesPerSample = 4; break;
    default: return 0;
    }
    const int64_t frames = static_cast<uint32_t>(frameCount);
    const int64_t channels = std::max(channelCount, 0);
    // A 16-bit stereo file of 1000 frames held as float takes 4 * 1000 * 2 = 8000 bytes here and 2
    // * 1000 * 2 = 4000 at file depth. A streamed sample is answered before atFileDepth is looked
    // at.
    const int64_t inMemory = bytesPerSample * frames * channels;
    // A streamed sample counts the head it holds; before its data are read,
    // its preload.
    if (streamLimit > 0)
        return channelsReady() ? bytesPerSample * int64_t{std::max(framesInMemory(), 0)} * channels
                               : std::min<int64_t>(streamLimit, inMemory);
    if (atFileDepth)
        return std::max(bitsPerSample, 0) / 8 * frames * channels;
    return inMemory;
}

int Sample::allocateData(int channels, int bits, float rate, int32_t frames)
{
    mFirstInMemory = 0;
    frameCount = frames;
    channelCount = channels;
    sampleRate = static_cast<int32_t>(rate);
    bitsPerSample = bits;
    // No file stands behind these frames; this type makes framesMatchFile answer false.
    fileType = kFileTypeNone;
    int dataFormat;
    switch (bits) {
    case 16: dataFormat = kSample16Bit; break;
    case 24: dataFormat = kSample24Bit; break;
    case 32: dataFormat = kSampleFloat; break;
    default: return 0;
    }
    format = dataFormat;
    for (int slot = 0; slot < std::min(channels, 2); ++slot)
        channel(dataFormat, slot).allocate(frames);
    return 0;
}

int32_t Sample::framesInMemory() const
{
    if (format == kSampleNoData || channelCount <= 0)
        return 0;
    int32_t held = frameCount;
    for (int slot = 0; slot < std::min(channelCount, 2); ++slot)
        held = std::min(held, channel(format, slot).frames);
    return held;
}

bool Sample::framesMatchFile() const
{
    // A 16-bit file stored as float fails here, since its bytes no longer equal the file's. Byte
    // order is not tested: whoever reads the file must still heed bigEndian.
    const bool sameDepth = (bitsPerSample == 16 && format == kSample16Bit)
                           || (bitsPerSample == 24 && format == kSample24Bit)
                           || (bitsPerSample == 32 && format == kSampleFloat);
    const bool fromFile = fileType == kFileTypeWav || fileType == kFileTypeAiff || fileType == kFileTypeSnd;
    return path.locationClass() == kClassFileSystem && fromFile && (channelCount == 1 || channelCount == 2)
           && frameCount > 0 && loadRatio == 1.0 && dataOffset >= 0 && sameDepth;
}

std::unique_ptr<Sample> Sample::wholeCopy() const
{
    auto whole = std::make_unique<Sample>();
    // sampleRate is the rate after any conversion, so the copy is prepared for the same rate and
    // frame numbers agree. Its streamLimit stays 0, which makes the load keep every frame.
    whole->targetRate = sampleRate;
    whole->asFloat = asFloat;
    whole->sf2Cache = sf2Cache;
    if (whole->loadFromFile(path, true, 0) != kLoadOk || !whole->channelsReady())
        return nullptr;
    return whole;
}

// The memory keeps the preload, streamLimit bytes of frames from the zone's
// sample start on, and a few frames beyond so that reads around the
// preload's last frame find the file's frames. The room before the kept
// frames holds what the whole sample has there (the frames before them, or
// the room before frame 0); the room after them stays zero (nothing reads
// it).
int Sample::keepStreamedHead()
{
    // Frames that were resampled or stored at another depth cannot be fetched from the file later,
    // so such a sample stays whole.
    if (!framesMatchFile() || !channelsReady())
        return kLoadOk;
    const int bytes = channel(format, 0).bytesPerSample();
    const int channels = std::min(channelCount, 2);
    // With streamLimit 65536, 16-bit stereo keeps 65536 / (2 * 2) = 16384 frames.
    const int64_t preload = streamLimit / (int64_t{bytes} * channels);
    const int64_t first = std::clamp(preloadStart, 0, frameCount);
    const int64_t end = std::min<int64_t>(first + preload + kChannelRoomFrames, frameCount);
    if (first == 0 && end >= frameCount)
        return kLoadOk;
    const int32_t kept = static_cast<int32_t>(end - first);
    const size_t keptBytes = (static_cast<size_t>(kept) + kChannelRoomFrames) * bytes;
    // allocate is called on the very block that holds the frames, so they are set aside first. The
    // copy begins kChannelRoomFrames before first, to fill the room ahead of the new frame0 as
    // well.
    std::vector<uint8_t> copy(keptBytes);
    for (int c = 0; c < channels; ++c) {
        ChannelData& data = channel(format, c);
        std::memcpy(copy.data(), data.frame0 + (first - kChannelRoomFrames) * bytes, keptBytes);
        if (data.allocate(kept) != 0) {
            // The other channel may already be cut down, so both go.
            releaseChannelData();
            return kLoadNoMemory;
        }
        std::memcpy(data.start, copy.data(), keptBytes);
    }
    // frameCount still states the whole length; this index and framesInMemory tell which part is
    // resident.
    mFirstInMemory = static_cast<int32_t>(first);
    return kLoadOk;
}

bool Sample::channelsReady() const
{
    if (channelCount <= 0 || format == kSampleNoData)
        return false;
    for (int slot = 0; slot < std::min(channelCount, 2); ++slot) {
        if (!channel(format, slot).isAllocated())
            return false;
    }
    return true;
}

void Sample::clearFileLoops()
{
    for (int i = 0; i < kZoneLoops; ++i)
        fileLoops[i].reset();
}

// What every WAV, AIFF and SND reader does once its header passed the
// checks: no data and no frames until the conversion fills them.
void Sample::prepareForHeader()
{
    releaseChannelData();
    clearFileLoops();
    // A ratio left by an earlier resampled load must not describe the new frames.
    loadRatio = 1.0;
}

int Sample::failConversion(int code)
{
    releaseChannelData();
    return code == kLoadDamaged ? kLoadDamaged : kLoadNoMemory;
}

// The stream points to own or to a slot's file, so own must outlive its use. A slot's file stands
// wherever its last reader left it, so a reader must seek first.
int openSampleStream(const LocationPath& location, File& own, Stream*& stream)
{
    stream = nullptr;
    // An entry of a container opened for the patch being loaded reads
    // through the container's open file.
    for (OpenFileSlot& slot : openFileSlots) {
        if (!slot.path.isEmpty() && slot.file.isOpen() && slot.path.equals(location, true)) {
            stream = &slot.file;
            return kLoadOk;
        }
    }
    if (own.open(location, false, false, false, kAnyFileType) != kFileOk)
        return kLoadCannotOpen;
    stream = &own;
    return kLoadOk;
}

Stream* openContainerFile(const LocationPath& container, File& temporary)
{
    if (keepFilesOpen) {
        for (OpenFileSlot& slot : openFileSlots) {
            if (!slot.path.isEmpty() && slot.file.isOpen() && slot.path.equals(container, true))
                return &slot.file;
        }
        for (OpenFileSlot& slot : openFileSlots) {
            if (!slot.path.isEmpty())
                continue;
            if (slot.file.open(container, false, false, true, kAnyFileType) != kFileOk) {
                slot.file.close();
                return nullptr;
            }
            // Set only after the open succeeded, because a path marks the slot as taken.
            slot.path = container;
            return &slot.file;
        }
    }
    return temporary.open(container, false, false, true, kAnyFileType) == kFileOk ? &temporary : nullptr;
}

bool seekToOffset(Stream& stream, uint32_t byteOffset)
{
    // The range test comes before the cast, because 2147483648 and above would turn into negative
    // positions.
    return byteOffset <= static_cast<uint32_t>(INT32_MAX) && stream.seek(static_cast<int32_t>(byteOffset), false) == 0;
}

platform::FileKind locationFileKind(const LocationPath& location)
{
    switch (location.locationClass()) {
    case kClassFileSystem: return platform::pathKind(location.toNativeText().c_str());
    case kClassSf2:
    case kClassGiga:
    case kClassMonolith: return platform::pathKind(location.containerPath().toNativeText().c_str());
    default: return platform::FileKind::Missing;
    }
}

// The location must not refer to this sample's own path, which is cleared before the location is
// read. fileType is left alone because readByClass uses it as a hint.
int Sample::loadFromFile(const LocationPath& location, bool loadData, int32_t preloadStart_)
{
    preloadStart = preloadStart_;
    path.clear();
    rootKey = 0;
    pitchFactor = 1.0;
    tempo = 0.0f;
    clearFileLoops();
    // Nothing derived from an earlier load describes the new data.
    overview.release();
    for (SliceMarkerList* list : {&zeroCrossings, &periodSlices, &transientSlices, &rexSlices})
        list->release();
    sampleEnvelope().clear();

    // A folder, a named pipe or a device at the file's place is refused
    // before any reader opens it.
    const platform::FileKind kind = locationFileKind(location);
    // Missing goes on to the reader, because an AKAI location has no file to look at; for an
    // absent file the reader supplies the result code.
    int result = kind == platform::FileKind::Regular || kind == platform::FileKind::Missing
                     ? readByClass(location, loadData)
                     : int{kLoadNotAFile};
    if (result == kLoadOk && streamLimit > 0 && loadData) {
        // framesMatchFile asks for the path's class, so the path is lent for the cut and stored
        // for good only after success.
        path = location;
        result = keepStreamedHead();
        path.clear();
    }
    if (result != kLoadOk) {
        forgetFile();
        return result;
    }
    path = location;
    return kLoadOk;
}

int Sample::readByClass(const LocationPath& location, bool loadData)
{
    switch (location.locationClass()) {
    case kClassAkai: return ContainerSampleReader::readAkaiSample(*this, location, loadData);
    case kClassSf2: return ContainerSampleReader::readSf2Sample(*this, location, loadData);
    case kClassGiga: return ContainerSampleReader::readWavePoolSample(*this, location, loadData);
    case kClassMonolith: return ContainerSampleReader::readMonolithEntry(*this, location, loadData);
    case kClassFileSystem: break;
    default: return kLoadCannotOpen; // an empty location names no file
    }
    String extension = location.extension();
    extension.toUpper();
    // A known file type outranks the extension: with kFileTypeWav, a file named x.aif goes to
    // WavReader first.
    switch (fileType) {
    case kFileTypeWav: extension = String("WAV"); break;
    case kFileTypeAiff: extension = String("AIF"); break;
    case kFileTypeRex: extension = String("REX"); break;
    case kFileTypeRx2: extension = String("RX2"); break;
    case kFileTypeSnd: extension = String("SND"); break;
    default: break;
    }
    // Only kLoadWrongFormat lets the search go on to WAV, AIFF and SND in turn; any other code,
    // damage included, is final. An unknown extension such as that of x.dat starts from this code
    // and so enters the same chain.
    int result = kLoadWrongFormat;
    if (extension == "WAV")
        result = WavReader::read(*this, location, loadData, 0);
    else if (extension == "AIF" || extension == "AIFF" || extension == "AIFC")
        result = AiffReader::read(*this, location, loadData, 0);
    else if (extension == "REX" || extension == "RX2")
        result = RexReader::read(*this, location);
    else if (extension == "SND")
        result = SndReader::read(*this, location, loadData);
    // REX files are known by their extension only.
    if (result == kLoadWrongFormat)
        result = WavReader::read(*this, location, loadData, 0);
    if (result == kLoadWrongFormat)
        result = AiffReader::read(*this, location, loadData, 0);
    if (result == kLoadWrongFormat)
        result = SndReader::read(*this, location, loadData);
    return result;
}

// A reader may refuse a file before it has replaced what an earlier file
// left (its frames, format and data); nothing of either may stay.
void Sample::forgetFile()
{
    releaseChannelData();
    path.clear();
    // Left in place, the type would steer the next load's choice of reader. Settings such as
    // targetRate and streamLimit are not touched, so they hold for the next load.
    fileType = kFileTypeNone;
    bigEndian = false;
    dataOffset = 0;
    bitsPerSample = 0;
    sampleRate = 0;
    loadRatio = 1.0;
}
