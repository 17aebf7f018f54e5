/*
 * Reads AKAI disks for one reader that the whole process shares: the device list, partitions,
 * volumes, programs, keygroups and samples. Device calls start with a rescan in devicePrologue(),
 * while disk calls start with diskPrologue(), which needs a selected device and drops what was
 * kept from the previous one. The records handed out carry partition, volume and name, and later
 * calls find the item again through these. The last program and sample header stay in the reader
 * as shared state between calls. The akaiGet and akaiRead functions near the end forward to the
 * installed reader, so one must be installed before they can answer.
 */
#include "Engine/Import/Akai/AkaiReader.h"

#include "Engine/Import/Akai/AkaiVolumeStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The reader the free functions use, which may belong to someone else. gOwnedReader holds only the
// one that createAkaiReader() makes, so the two can differ.
AkaiReader* gReader = nullptr;
std::unique_ptr<AkaiReader> gOwnedReader;

// Keeps at most N - 1 characters and zeroes the rest, so the field is terminated and carries no
// old bytes: a 13-byte field takes 12 characters of a longer text.
template <size_t N>
void copyText(char (&out)[N], const std::string& text)
{
    std::memset(out, 0, N);
    std::memcpy(out, text.data(), std::min(text.size(), N - 1));
}

// Partition and volume indices inside the records are read as bytes.
int recordIndex(int32_t value) { return value & 0xFF; }

} // namespace

// Lets the file system read through the device manager. Every result other than ok becomes a plain
// false, and the manager is held by reference, so it must outlive this object.
class AkaiReader::DeviceMedium : public AkaiMedium {
public:
    explicit DeviceMedium(platform::AkaiDeviceManager& devices) : mDevices(devices) {}
    bool read(uint8_t* destination, uint32_t length, uint64_t offset) override
    {
        return mDevices.read(destination, length, offset) == platform::DeviceReadResult::ok;
    }

private:
    platform::AkaiDeviceManager& mDevices;
};

// Members are initialised in the order the class declares them, so mDevices must be declared
// before mMedium, which dereferences it, and mMedium before mFileSystem. The manager passed in
// must not be null.
AkaiReader::AkaiReader(std::unique_ptr<platform::AkaiDeviceManager> devices)
    : mDevices(std::move(devices)), mMedium(std::make_unique<DeviceMedium>(*mDevices)), mFileSystem(*mMedium)
{
}

// Defaulted here because DeviceMedium is complete at this point, which a unique_ptr to that class
// needs in order to delete it.
AkaiReader::~AkaiReader() = default;

// Unlike diskPrologue() this asks for no selection, so devices can be listed before one is chosen.
// Callers test the result as a condition, which relies on kAkaiOk being zero.
int AkaiReader::devicePrologue()
{
    mDevices->scanDevices();
    return mDevices->takePendingNoDevice() ? kAkaiNoDeviceSelected : kAkaiOk;
}

int AkaiReader::diskPrologue()
{
    if (mDevices->takePendingNoDevice() || !mDevices->hasSelection())
        return kAkaiNoDeviceSelected;
    // The file system is reset before ensurePartitions() below, so the partitions asked for are
    // those of the new device.
    if (mDevices->deviceChanged()) {
        mFileSystem.reset();
        // The key loadProgram() compares holds partition, volume and name but no device. Without
        // this, a program of the same name in the same place on the next disk would be answered
        // from the old one.
        mProgramValid = false;
        mSample = AkaiSampleHeader();
        mDevices->markLoaded();
    }
    return mFileSystem.ensurePartitions() ? kAkaiOk : kAkaiPartitionsUnreadable;
}

int AkaiReader::deviceCount(int& count)
{
    count = 0;
    if (const int code = devicePrologue())
        return code;
    count = mDevices->deviceCount();
    return kAkaiOk;
}

int AkaiReader::deviceInfo(int index, AkaiDeviceInfo& info)
{
    info = AkaiDeviceInfo();
    if (const int code = devicePrologue())
        return code;
    const platform::AkaiDeviceDescription* d = mDevices->description(index);
    if (!d)
        return kAkaiIndexOutOfRange;
    copyText(info.vendor, d->vendor);
    copyText(info.product, d->product);
    copyText(info.revision, d->revision);
    info.isDisk = d->scsiType == platform::kScsiDisk ? 1 : 0;
    return kAkaiOk;
}

// Builds the key findDevice() reads back: "i" and the path for an image, "s" and the three joined
// identity texts for other devices. Vendor "AB", product "CD" and revision "1" give "sABCD1".
// Index -1 succeeds without a scan.
int AkaiReader::deviceId(String& key, int deviceIndex)
{
    key = String("");
    if (deviceIndex == -1)
        return kAkaiOk;
    if (const int code = devicePrologue())
        return code;
    const platform::AkaiDeviceDescription* d = mDevices->description(deviceIndex);
    if (!d)
        return kAkaiIndexOutOfRange;
    const std::string id = d->scsiType == platform::kScsiImageFile ? "i" + d->path
                                                                      : "s" + d->vendor + d->product + d->revision;
    key = String(id.c_str());
    return kAkaiOk;
}

// Returns a device index, or -1 for a null key, a failed scan, an unknown prefix or no match.
// Devices with identical vendor, product and revision share a key, and the first in the list wins.
int AkaiReader::findDevice(const char* key)
{
    if (!key || devicePrologue() != kAkaiOk)
        return -1;
    // An empty key has nothing behind its terminator, so key + 1 is formed only when there is a
    // first character.
    const std::string rest = key[0] ? key + 1 : "";
    switch (key[0]) {
    // An image that is not in the list yet can be added by this lookup, so a stored key may extend
    // the device list.
    case 'i': return rest.empty() ? -1 : mDevices->findOrAddImage(rest);
    case 's':
        for (int i = 0; i < mDevices->deviceCount(); ++i) {
            const platform::AkaiDeviceDescription* d = mDevices->description(i);
            if (d->scsiType != platform::kScsiImageFile && d->vendor + d->product + d->revision == rest)
                return i;
        }
        return -1;
    default: return -1; // drive letters ("d") do not exist here
    }
}

// Only the selection changes here. The state kept from the previous device is dropped by
// diskPrologue() at the next disk call.
int AkaiReader::selectDevice(int deviceIndex)
{
    if (const int code = devicePrologue())
        return code;
    return mDevices->selectDevice(deviceIndex) ? kAkaiOk : kAkaiIndexOutOfRange;
}

int AkaiReader::partitionCount(int& count)
{
    count = 0;
    if (const int code = diskPrologue())
        return code;
    count = static_cast<int>(mFileSystem.partitions().size());
    return kAkaiOk;
}

int AkaiReader::volumeCount(int partition, int& count)
{
    count = 0;
    if (const int code = diskPrologue())
        return code;
    if (partition < 0 || static_cast<size_t>(partition) >= mFileSystem.partitions().size())
        return kAkaiIndexOutOfRange;
    count = static_cast<int>(mFileSystem.partitions()[static_cast<size_t>(partition)].volumes.size());
    return kAkaiOk;
}

// An index out of range leaves the location untouched. An unreadable directory still fills in
// partition, volume and name, but no counts.
int AkaiReader::getVolume(int partition, int volume, AkaiLocation& location)
{
    if (const int code = diskPrologue())
        return code;
    AkaiVolume* v = mFileSystem.volume(partition, volume);
    if (!v)
        return kAkaiIndexOutOfRange;
    const std::vector<AkaiFileEntry>& files = mFileSystem.files(partition, volume);
    location = AkaiLocation();
    location.partition = partition;
    location.volume = volume;
    copyText(location.name, v->name);
    // An unreadable directory is an error, not an empty volume.
    if (!v->directoryReadable)
        return kAkaiSampleUnreadable;
    int64_t total = 0;
    for (const AkaiFileEntry& file : files) {
        // Whatever is not a program counts as a sample.
        if (file.isProgram())
            ++location.programCount;
        else
            ++location.sampleCount;
        total += file.size;
    }
    // The sum is kept in 64 bits and capped: three files of 1,000,000,000 bytes would report
    // 2,147,483,647 instead of a negative number.
    location.totalBytes = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    return kAkaiOk;
}

// The index counts programs only: in a directory of sample, program, program, index 1 names the
// third file. The location must come from getVolume(), since its programCount limits the index; if
// the directory holds fewer, the walk ends in the same out-of-range code.
int AkaiReader::programName(const AkaiLocation& location, int index, char name[13])
{
    std::memset(name, 0, 13);
    if (const int code = diskPrologue())
        return code;
    // Only the low byte counts, so 258 reads as 2 and -1 as 255; volume() then decides whether
    // that index exists.
    const int p = recordIndex(location.partition);
    const int v = recordIndex(location.volume);
    if (!mFileSystem.volume(p, v) || index < 0 || index >= location.programCount)
        return kAkaiIndexOutOfRange;
    int n = 0;
    for (const AkaiFileEntry& file : mFileSystem.files(p, v)) {
        if (!file.isProgram())
            continue;
        if (n++ == index) {
            std::memcpy(name, file.name.data(), std::min<size_t>(file.name.size(), 12));
            return kAkaiOk;
        }
    }
    return kAkaiIndexOutOfRange;
}

// Fills the shared mSample, which the next sample call overwrites, so callers use it at once.
// Callers must have passed diskPrologue() first. Unlike loadProgram() it asks the file system
// again on every call.
int AkaiReader::loadSample(int partition, int volume, const char* name)
{
    if (!mFileSystem.volume(partition, volume))
        return kAkaiIndexOutOfRange;
    switch (mFileSystem.loadSampleHeader(partition, volume, name ? name : "", mSample)) {
    case AkaiSampleRead::ok: return kAkaiOk;
    case AkaiSampleRead::notFound: return kAkaiSampleNotFound;
    default: return kAkaiSampleUnreadable;
    }
}

// Until the header has been loaded, info is left as it was, so a failed search does not wipe the
// caller's record.
int AkaiReader::findSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info)
{
    if (const int code = diskPrologue())
        return code;
    const int p = recordIndex(location.partition);
    const int v = recordIndex(location.volume);
    if (const int code = loadSample(p, v, name))
        return code;
    info = AkaiSampleInfo();
    info.partition = location.partition;
    info.volume = location.volume;
    info.rootNote = mSample.rootNote;
    copyText(info.name, mSample.name);
    info.frames = static_cast<int32_t>(mSample.frames);
    info.start = static_cast<int32_t>(mSample.start);
    info.end = static_cast<int32_t>(mSample.end);
    // Modes 0 to 3 become 1 to 4; a larger value leaves the default of AkaiSampleInfo.
    if (mSample.loopMode <= 3)
        info.loopMode = mSample.loopMode + 1;
    info.sampleRate = mSample.sampleRate;
    info.rate = mSample.rateFlag ? 44100 : 22050;
    info.fineTune = mSample.fineTune;
    info.coarseTune = mSample.coarseTune;

    // The loop with the earliest start among the held loops before the
    // first empty slot.
    int64_t best = -1;
    // A slot stores where the loop ends and how long it is, so point 5000 with length 4800 starts
    // at 200 and beats point 1000 with length 300, which starts at 700. The 64-bit difference can
    // go negative without wrapping, and such slots are passed over.
    for (const AkaiLoopSlot& slot : mSample.loops) {
        if (slot.point == 0 && slot.length == 0)
            break;
        const int64_t start = slot.point - int64_t{slot.length};
        if (slot.holdTime == 0 || start < 0 || start > int64_t{mSample.frames})
            continue;
        if (best < 0 || start < best)
            best = start;
    }
    // With no usable loop best is still -1 and the loop fields keep their defaults. Otherwise the
    // first slot with that start supplies the length.
    if (best >= 0) {
        for (const AkaiLoopSlot& slot : mSample.loops) {
            if (slot.point - int64_t{slot.length} == best) {
                info.loopStart = static_cast<int32_t>(best);
                info.loopLength = static_cast<int32_t>(std::min<uint32_t>(slot.length, INT32_MAX));
                break;
            }
        }
    }
    return kAkaiOk;
}

// All entries are cleared first, so a failure leaves none of the caller's old loops. loopCount
// includes loops that stay switched off, and each loop keeps its slot's index: point 100 with
// length 150 would start at -50, so that entry stays at its defaults.
int AkaiReader::sampleHeader(const AkaiSampleInfo& sample, int& loopCount, AkaiLoop loops[kAkaiMaxLoops])
{
    loopCount = 0;
    for (int k = 0; k < kAkaiMaxLoops; ++k)
        loops[k] = AkaiLoop();
    if (const int code = diskPrologue())
        return code;
    if (const int code = loadSample(recordIndex(sample.partition), recordIndex(sample.volume), sample.name))
        return code;
    loopCount = mSample.loopCount;
    for (int k = 0; k < loopCount; ++k) {
        const AkaiLoopSlot& slot = mSample.loops[k];
        const int64_t start = slot.point - int64_t{slot.length};
        // A loop that would begin before the sample stays switched off.
        if (start < 0)
            continue;
        loops[k].start = static_cast<uint32_t>(start);
        loops[k].length = slot.length;
        loops[k].holdMs = slot.holdTime;
    }
    return kAkaiOk;
}

// byteCount carries the wanted length in and the length read out, and is 0 when the disk or the
// sample cannot be reached. The header is loaded on each call because mSample may hold another
// sample by then.
int AkaiReader::sampleData(const AkaiSampleInfo& sample, uint8_t* buffer, int byteOffset, int& byteCount)
{
    if (const int code = diskPrologue()) {
        byteCount = 0;
        return code;
    }
    if (const int code = loadSample(recordIndex(sample.partition), recordIndex(sample.volume), sample.name)) {
        byteCount = 0;
        return code;
    }
    int32_t count = byteCount;
    const AkaiSampleRead read = mFileSystem.readSampleBytes(mSample, buffer, byteOffset, count);
    byteCount = count;
    return read == AkaiSampleRead::ok ? kAkaiOk : kAkaiSampleUnreadable;
}

// Keeps one program, so walking its keygroups in turn loads it once. A failed load clears
// mProgramValid, and the next request tries again.
int AkaiReader::loadProgram(int partition, int volume, const char* name)
{
    if (!mFileSystem.volume(partition, volume))
        return kAkaiIndexOutOfRange;
    const std::string wanted = name ? name : "";
    if (mProgramValid && mProgramPartition == partition && mProgramVolume == volume && mProgram.name == wanted)
        return kAkaiOk;
    mProgramValid = mFileSystem.loadProgram(partition, volume, wanted, mProgram);
    mProgramPartition = partition;
    mProgramVolume = volume;
    return mProgramValid ? kAkaiOk : kAkaiProgramUnreadable;
}

// Forces a fresh load, which the keygroup() calls that follow then share as long as no other
// program is asked for.
int AkaiReader::readProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info)
{
    if (const int code = diskPrologue())
        return code;
    mProgramValid = false; // a program read asks the medium again
    if (const int code = loadProgram(recordIndex(location.partition), recordIndex(location.volume), name))
        return code;
    info = AkaiProgramInfo();
    info.partition = location.partition;
    info.volume = location.volume;
    copyText(info.name, mProgram.name);
    std::memcpy(info.programBytes, mProgram.programBytes, sizeof info.programBytes);
    return kAkaiOk;
}

// Finds the program by the record's partition, volume and name, and loads it again if another one
// has replaced it since. An index past the last keygroup gives kAkaiIndexOutOfRange, which can end
// a caller's loop.
int AkaiReader::keygroup(const AkaiProgramInfo& program, int index, AkaiKeygroupInfo& keygroup)
{
    if (const int code = diskPrologue())
        return code;
    if (const int code = loadProgram(recordIndex(program.partition), recordIndex(program.volume), program.name))
        return code;
    if (index < 0 || static_cast<size_t>(index) >= mProgram.keygroups.size())
        return kAkaiIndexOutOfRange;
    const AkaiKeygroupRecord& record = mProgram.keygroups[static_cast<size_t>(index)];
    keygroup = AkaiKeygroupInfo();
    // The size is that of the destination, so the record's array must be at least as long.
    std::memcpy(keygroup.keygroupBytes, record.keygroupBytes, sizeof keygroup.keygroupBytes);
    keygroup.zoneCount = record.zoneCount;
    for (int z = 0; z < record.zoneCount; ++z) {
        const AkaiZoneRecord& from = record.zones[z];
        AkaiZoneInfo& to = keygroup.zones[z];
        copyText(to.sampleName, from.sampleName);
        std::memcpy(to.zoneBytes, from.zoneBytes, sizeof to.zoneBytes);
        to.mode = from.mode;
        to.keyTracking = from.keyTracking;
        to.auxOffset = from.auxOffset;
        to.value = from.value;
    }
    keygroup.byte130 = record.byte130;
    keygroup.byte131 = record.byte131;
    keygroup.byte148 = record.byte148;
    return kAkaiOk;
}

// ---------------------------------------------------------------------------

AkaiReader* akaiReader() { return gReader; }

// Switches the three access points together, so they agree on whether a reader exists; null takes
// all of them away. Ownership stays with the caller, who must keep the reader alive until it is
// replaced.
void installAkaiReader(AkaiReader* reader)
{
    gReader = reader;
    setAkaiAccess(reader);
    setAkaiVolumeOpener(reader ? &openAkaiVolumeStream : nullptr);
}

void createAkaiReader(const std::string& deviceFolder)
{
    // A reader installed already (the process's own, or one a test made)
    // stays.
    if (gReader)
        return;
    // An owned reader that was uninstalled but not destroyed is used again, with the folder it was
    // made with; deviceFolder then has no effect.
    if (!gOwnedReader)
        gOwnedReader = std::make_unique<AkaiReader>(std::make_unique<platform::AkaiDeviceManager>(deviceFolder));
    installAkaiReader(gOwnedReader.get());
}

// The reader is uninstalled before it is deleted, so gReader does not dangle. A reader installed
// by someone else stays in place.
void destroyAkaiReader()
{
    if (gReader == gOwnedReader.get())
        installAkaiReader(nullptr);
    gOwnedReader.reset();
}

namespace {

// Having no reader looks the same to callers as having no device selected, so they handle one
// case.
constexpr int kNoReader = kAkaiNoDeviceSelected;

} // namespace

int akaiGetDeviceCount(int& count)
{
    count = 0;
    return gReader ? gReader->deviceCount(count) : kNoReader;
}

int akaiGetDeviceInfo(int index, AkaiDeviceInfo& info)
{
    return gReader ? gReader->deviceInfo(index, info) : kNoReader;
}

// Answers a device index or -1, not a result code, and goes to the device manager without the
// rescan of the other device calls.
int akaiAddImage(const std::string& path)
{
    return gReader ? gReader->devices().findOrAddImage(path) : -1;
}

int akaiGetPartitionCount(int& count)
{
    count = 0;
    return gReader ? gReader->partitionCount(count) : kNoReader;
}

int akaiGetVolumeCount(int partition, int& count)
{
    count = 0;
    return gReader ? gReader->volumeCount(partition, count) : kNoReader;
}

int akaiGetProgramName(const AkaiLocation& location, int index, char name[13])
{
    return gReader ? gReader->programName(location, index, name) : kNoReader;
}

int akaiGetKeygroup(const AkaiProgramInfo& program, int index, AkaiKeygroupInfo& keygroup)
{
    return gReader ? gReader->keygroup(program, index, keygroup) : kNoReader;
}

// Without a reader only loopCount is cleared; the loops array is left as it was, so it must be
// read by the count.
int akaiReadSampleHeader(const AkaiSampleInfo& sample, int& loopCount, AkaiLoop loops[kAkaiMaxLoops])
{
    loopCount = 0;
    return gReader ? gReader->sampleHeader(sample, loopCount, loops) : kNoReader;
}

int akaiReadSampleData(const AkaiSampleInfo& sample, uint8_t* buffer, int byteOffset, int& byteCount)
{
    if (!gReader) {
        byteCount = 0;
        return kNoReader;
    }
    return gReader->sampleData(sample, buffer, byteOffset, byteCount);
}

double akaiTuneToRatio(int8_t semitones, int8_t fineTune)
{
    return akaiTuneRatio(semitones, fineTune);
}

// Each step multiplies the time by the same factor, about 1.088 here: 0 gives about 0.0018 and 99
// about 7.5.
double akaiAttackTime(int value) { return std::exp(value * 8.4 * 0.01 - 6.3); }
// Steps of about 1.091, from about 0.0042 at 0 to about 23.6 at 99. Release uses the same curve.
double akaiDecayTime(int value) { return std::exp(value * 8.72 * 0.01 - 5.47); }
double akaiReleaseTime(int value) { return std::exp(value * 8.72 * 0.01 - 5.47); }
