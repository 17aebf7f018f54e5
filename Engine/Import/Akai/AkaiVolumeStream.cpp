/*
 * Presents one sample on AKAI media, or both halves of a stereo pair, as a read-only byte stream
 * over the reader's plain functions. Opening resolves the location into one or two sample
 * descriptions and a record for the loader; reading then fetches from whichever half is selected.
 * Both halves share one byte position, so a caller that switches halves must seek itself. A
 * nonzero length is what marks the stream as open.
 */
#include "Engine/Import/Akai/AkaiVolumeStream.h"

#include "Engine/Import/Akai/AkaiReader.h"
#include "gp/LocationPath.h"

#include <algorithm>

namespace {

constexpr int kOpenOk = 0;
constexpr int kOpenNotFound = 2;
constexpr int kOpenRefused = 9;

} // namespace

int AkaiVolumeStream::open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode)
{
    // Refusal comes before close(), so a stream that was already open stays usable; a failed
    // lookup further down leaves it closed.
    if (write || create || randomAccess)
        return kOpenRefused;
    close();
    mLeft = AkaiSampleInfo();
    mRight = AkaiSampleInfo();
    int device = -1;
    AkaiLocation volume;
    char entry = 0;
    if (!location.resolveAkai(device, volume, entry, &mLeft, &mRight, nullptr, true) || entry != 's'
        || mLeft.name[0] == 0 || mLeft.frames <= 0)
        return kOpenNotFound;
    const bool pair = mRight.name[0] != 0 && mRight.frames > 0;
    mPosition = 0;
    // Two bytes per frame, taken from the longer half so that the end is not reported early for
    // it: 1000 left and 1200 right frames give 2400.
    mLength = int64_t{pair ? std::max(mLeft.frames, mRight.frames) : mLeft.frames} * 2;

    mRecord = AkaiSampleRecord();
    mRecord.rootNote = mLeft.rootNote;
    mRecord.frames = static_cast<uint32_t>(mLeft.frames);
    // The header's own rate; old headers without one have only the flag.
    mRecord.sampleRate = static_cast<uint32_t>(mLeft.sampleRate != 0 ? mLeft.sampleRate : mLeft.rate);
    mRecord.semitones = mLeft.coarseTune;
    mRecord.fineTune = mLeft.fineTune;
    mRecord.hasPartner = pair;
    mRecord.partnerFrames = pair ? static_cast<uint32_t>(mRight.frames) : 0;
    mReadRight = false;
    mReadFailed = false;
    return kOpenOk;
}

int AkaiVolumeStream::seek(int32_t offset, bool fromCurrent)
{
    mPosition = fromCurrent ? mPosition + offset : offset;
    return static_cast<int>(mPosition);
}

int AkaiVolumeStream::close()
{
    const bool wasOpen = mLength != 0;
    mLength = 0;
    return wasOpen ? 1 : 0;
}

int AkaiVolumeStream::read(void* buffer, int count, int reserved)
{
    if (reserved != 0 || count <= 0 || mLength == 0)
        return 0;
    const AkaiSampleInfo& chosen = mReadRight && mRight.name[0] != 0 ? mRight : mLeft;
    // The position is 64 bits wide but the reader takes an int, so the range is tested before the
    // cast below.
    if (mPosition < 0 || mPosition > INT32_MAX) {
        mPosition += count;
        mReadFailed = true;
        return 0;
    }
    int got = count;
    const int code = akaiReadSampleData(chosen, static_cast<uint8_t*>(buffer), static_cast<int>(mPosition), got);
    // A failed read still advances by the whole request, so a loop running until atEnd() finishes;
    // mReadFailed sets it apart from a real end.
    mPosition += code == kAkaiOk ? got : count;
    if (code != kAkaiOk)
        mReadFailed = true;
    return code == kAkaiOk ? got : 0;
}

bool AkaiVolumeStream::readLoops(std::vector<AkaiLoop>& loops)
{
    loops.clear();
    int count = 0;
    AkaiLoop read[kAkaiMaxLoops];
    if (mLeft.name[0] == 0 || akaiReadSampleHeader(mLeft, count, read) != kAkaiOk)
        return false;
    loops.assign(read, read + std::clamp(count, 0, kAkaiMaxLoops));
    return true;
}

std::unique_ptr<AkaiVolumeFile> openAkaiVolumeStream(const LocationPath& location)
{
    auto stream = std::make_unique<AkaiVolumeStream>();
    if (stream->open(location, false, false, false, TypeCode{}) != kOpenOk)
        return nullptr;
    return stream;
}
