/*
 * Presents one compressed wave inside a container file as a read-only stream of decoded bytes.
 * open finds the wave and has the reader scan it; read then walks the reader's frames, copying raw
 * ones and expanding coded ones into 4-byte stereo samples. Positions exist in two scales, coded
 * bytes in the container and output bytes for the caller, and seek translates from the second to
 * the first. The file position, the decoder's values and slopes, and the bytes left in the frame
 * must agree, and resync is what sets them together. Bytes decoded but not yet delivered wait in a
 * small held buffer.
 */
#include "gp/WavePoolFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// File::seek is given 32-bit offsets, so larger ones are refused before the cast can cut them.
constexpr int64_t kMaxSeek = std::numeric_limits<int32_t>::max();

// Splits a GigaStudio location into its container file, the entry letter
// and the entry's name and number; false for any other location.
bool splitGigaEntry(const LocationPath& location, LocationPath& container, char& letter, String& name, int& index)
{
    // Outputs are reset first, so a refusal leaves no values from an earlier location.
    container.clear();
    letter = 0;
    name = String();
    index = -1;
    if (location.locationClass() != kClassGiga)
        return false;
    container = location.containerPath();
    const LocationPath inner = location.innerPath();
    // The first element supplies the letter, and later ones are accepted after 's' or 'p', the
    // last of them giving name and index. An empty inner path succeeds with letter 0, which open
    // then turns down.
    for (int i = 0; i < inner.elementCount(); ++i) {
        const LocationPathElement& e = inner.element(i);
        if (e.name.isEmpty())
            return false;
        if (i == 0) {
            letter = e.name.text[0];
        } else if (letter == 's' || letter == 'p') {
            name = e.name;
            index = e.index;
        } else {
            return false;
        }
    }
    return true;
}

// The code is a signed change of the slope, and the slope is then taken off the value. With value
// 100, slope 2 and code 0xFF (-1), the slope becomes 3 and the value 97. Unsigned arithmetic makes
// overflow wrap instead of being undefined.
void step(uint32_t& slope, uint32_t& value, unsigned char code)
{
    slope -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(code)));
    value -= slope;
}

// Low byte first. Just the low 16 bits of the 32-bit running value are written.
void put16(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Extends the sign, so -2 becomes 0xFFFFFFFE and the wrapping arithmetic in step acts as signed.
uint32_t widen(int16_t v)
{
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

} // namespace

WavePoolFile::~WavePoolFile() = default;

// Input bytes per stereo sample pair: 1 for a coded channel, 2 for a plain one. 0 covers raw and
// unknown modes, so callers must test for raw separately and must not divide by 0.
int WavePoolFile::codedFrameBytes(uint32_t mode)
{
    switch (mode) {
    case kGigaFrameBothCoded: return 2;
    case kGigaFrameLeftCoded:
    case kGigaFrameRightCoded: return 3;
    default: return 0;
    }
}

int64_t WavePoolFile::outputLength(const GigaFrame& frame)
{
    if (frame.mode == kGigaFrameRaw)
        return frame.dataBytes;
    const int cf = codedFrameBytes(frame.mode);
    // Whole sample pairs count: 10 bytes in a 3-byte mode give 3 pairs, or 12 output bytes, and
    // the odd byte is ignored. An unknown mode has length 0.
    return cf ? int64_t{frame.dataBytes / static_cast<uint32_t>(cf)} * 4 : 0;
}

int WavePoolFile::open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode)
{
    if (isOpen())
        return kFileAlreadyOpen;
    if (write || create || randomAccess)
        return kFileNotSupported;
    LocationPath container;
    char letter = 0;
    String name;
    if (!splitGigaEntry(location, container, letter, name, mWaveIndex))
        return kFileNoMoreEntries;
    if (letter != 's')
        return kFileNotSupported;
    if (!mReader)
        return kFileNoMoreEntries;
    const int loaded = mReader->load(container);
    if (loaded != 0 && loaded != 2)
        return kFileNoMoreEntries;

    const int waves = mReader->waveCount();
    auto nameOf = [this](int wave) {
        const char* n = mReader->waveName(wave);
        return n ? n : "";
    };
    // Without an index the first wave of that name is taken.
    if (mWaveIndex < 0) {
        for (int w = 0; w < waves; ++w) {
            if (std::strcmp(nameOf(w), name.c_str()) == 0) {
                mWaveIndex = w;
                break;
            }
        }
    }
    // An index given by the location must also match the name, so a location whose two parts
    // disagree is refused.
    if (mWaveIndex < 0 || mWaveIndex >= waves || std::strcmp(nameOf(mWaveIndex), name.c_str()) != 0)
        return kFileNoMoreEntries;
    if (!mReader->scanCompressedWave(mWaveIndex))
        return kFileNoMoreEntries;

    const int result = File::open(container, false, false, false, typeCode);
    if (result != kFileOk)
        return result;
    mChannelCount = mReader->waveChannels(mWaveIndex);
    // Set before the resync, because resync takes its target from mCodedPosition.
    mCodedPosition = 0;
    mHeldCount = 0;
    mHeldOffset = 0;
    resyncFromStart();
    return kFileOk;
}

int WavePoolFile::close()
{
    mWaveIndex = -1;
    mCurrentSegment = -1;
    mHeldCount = 0;
    return File::close();
}

// Counts coded bytes, not the output bytes that seek takes: after 4 bytes read from a wave
// starting with a both-coded frame, this gives 2.
uint32_t WavePoolFile::tell()
{
    return static_cast<uint32_t>(mCodedPosition);
}

// Makes the frame that contains mCodedPosition current and brings file position and decoder state
// to that point. The search begins at frame from, whose coded start the caller passes as
// fromStart. False means the end was reached or the file could not be positioned; mCurrentSegment
// is then -1 and read stops.
bool WavePoolFile::resync(int from, int64_t fromStart)
{
    int64_t start = fromStart;
    const int count = mReader ? mReader->frameCount() : 0;
    for (int i = std::max(from, 0); i < count; ++i) {
        const GigaFrame& f = mReader->frame(i);
        const int64_t end = start + f.dataBytes;
        // A position on a boundary belongs to the next frame, and empty frames are passed over.
        // With frames of 100 and 50 bytes and position 100, the second becomes current with 50
        // bytes left.
        if (end <= mCodedPosition) {
            start = end;
            continue;
        }
        mCurrentSegment = i;
        mSegmentStart = start;
        mSegmentBytesLeft = end - mCodedPosition;
        // Each frame carries its own starting values and slopes, so decoding can begin at any
        // frame without the ones before it.
        mLeftValue = widen(f.leftValue);
        mLeftSlope = widen(f.leftDelta);
        mRightValue = widen(f.rightValue);
        mRightSlope = widen(f.rightDelta);
        const int64_t into = mCodedPosition - start;
        bool ok = f.dataOffset <= kMaxSeek && File::seek(static_cast<int32_t>(f.dataOffset), false) == kFileOk;
        if (ok && into > 0) {
            const int cf = codedFrameBytes(f.mode);
            if (f.mode == kGigaFrameRaw) {
                ok = into <= kMaxSeek && File::seek(static_cast<int32_t>(into), true) == kFileOk;
            } else if (cf) {
                // Decode the part of the frame before the position to reach
                // the decoder state there.
                unsigned char discard[4];
                // Rounded down to whole sample pairs so that none is split between two reads: a
                // scratch of 1000 bytes would be used up to 999 at 3 bytes each.
                const int64_t chunk = kScratchSize - kScratchSize % cf;
                for (int64_t left = into; ok && left > 0;) {
                    const int n = static_cast<int>(std::min(left, chunk));
                    ok = File::read(mScratch, n) == n;
                    for (int k = 0; ok && k + cf <= n; k += cf)
                        decodeFrame(f.mode, mScratch + k, discard);
                    left -= n;
                }
            }
        }
        if (!ok)
            mCurrentSegment = -1;
        return ok;
    }
    // Past the last frame, mSegmentStart holds the end of the coded data.
    mCurrentSegment = -1;
    mSegmentStart = start;
    mSegmentBytesLeft = 0;
    return false;
}

// Turns one coded sample pair into 4 bytes, left then right. It advances the running state, so it
// must be called exactly once per pair and in order. A plain channel is copied and its state left
// alone.
void WavePoolFile::decodeFrame(uint32_t mode, const unsigned char* in, unsigned char* out)
{
    switch (mode) {
    case kGigaFrameBothCoded:
        step(mLeftSlope, mLeftValue, in[0]);
        step(mRightSlope, mRightValue, in[1]);
        put16(out, mLeftValue);
        put16(out + 2, mRightValue);
        break;
    case kGigaFrameLeftCoded:
        step(mLeftSlope, mLeftValue, in[0]);
        put16(out, mLeftValue);
        out[2] = in[1];
        out[3] = in[2];
        break;
    case kGigaFrameRightCoded:
        out[0] = in[0];
        out[1] = in[1];
        step(mRightSlope, mRightValue, in[2]);
        put16(out + 2, mRightValue);
        break;
    default:
        break;
    }
}

int WavePoolFile::read(void* buffer, int count, int reserved)
{
    if (reserved != 0 || count <= 0 || !isOpen() || !mReader)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int delivered = 0;
    while (delivered < count) {
        // Held bytes come before anything at the coded position, so they go out first.
        if (mHeldCount > 0) {
            const int n = std::min(mHeldCount, count - delivered);
            std::memcpy(out + delivered, mHeld + mHeldOffset, static_cast<size_t>(n));
            mHeldOffset += n;
            mHeldCount -= n;
            delivered += n;
            continue;
        }
        if (mCurrentSegment < 0)
            break;
        const GigaFrame& f = mReader->frame(mCurrentSegment);
        const uint32_t mode = f.mode;
        const int64_t segmentEnd = mSegmentStart + f.dataBytes;
        const int remaining = count - delivered;
        const int cf = codedFrameBytes(mode);
        if (mode == kGigaFrameRaw) {
            const int n = static_cast<int>(std::min<int64_t>(remaining, mSegmentBytesLeft));
            const int got = File::read(out + delivered, n);
            if (got > 0) {
                delivered += got;
                mCodedPosition += got;
                mSegmentBytesLeft -= got;
            }
            if (got < n)
                break; // the container holds less than its frame list says
        } else if (cf) {
            const int64_t framesLeft = mSegmentBytesLeft / cf;
            if (framesLeft == 0) {
                // A partial frame at the end carries no whole sample pair.
                mCodedPosition += mSegmentBytesLeft;
                mSegmentBytesLeft = 0;
            } else {
                // With fewer than 4 bytes wanted, one pair is decoded into mHeld and the next pass
                // copies out the part needed. A read of 6 bytes delivers one pair directly, then 2
                // bytes of the next, and holds the other 2 for the following call.
                const bool split = remaining < 4;
                const int64_t frames = std::min<int64_t>({split ? 1 : remaining / 4, framesLeft, kScratchSize / cf});
                const int n = static_cast<int>(frames) * cf;
                const int got = std::max(File::read(mScratch, n), 0);
                // A pair cut off by a short read is not counted, so the positions advance by whole
                // pairs.
                const int gotFrames = got / cf;
                unsigned char* target = split ? mHeld : out + delivered;
                for (int k = 0; k < gotFrames; ++k)
                    decodeFrame(mode, mScratch + k * cf, target + 4 * k);
                mCodedPosition += int64_t{gotFrames} * cf;
                mSegmentBytesLeft -= int64_t{gotFrames} * cf;
                if (split && gotFrames == 1) {
                    mHeldOffset = 0;
                    mHeldCount = 4;
                } else if (!split) {
                    delivered += gotFrames * 4;
                }
                if (gotFrames < frames)
                    break;
            }
        } else {
            break; // a coding we do not know
        }
        // At the end of the wave this sets mCurrentSegment to -1; the loop still hands out held
        // bytes before it stops there.
        if (mSegmentBytesLeft == 0)
            resync(mCurrentSegment + 1, segmentEnd);
    }
    return delivered;
}

// Adds the output of the frames before the current one and the part consumed within it. Held bytes
// are subtracted because they are decoded but not delivered: 6 bytes into a first both-coded frame
// with 2 held gives 12 - 2 = 10.
int64_t WavePoolFile::outputPosition() const
{
    int64_t position = 0;
    const int count = mReader ? mReader->frameCount() : 0;
    const int upTo = mCurrentSegment < 0 ? count : mCurrentSegment;
    for (int i = 0; i < upTo; ++i)
        position += outputLength(mReader->frame(i));
    if (mCurrentSegment >= 0) {
        const GigaFrame& f = mReader->frame(mCurrentSegment);
        const int64_t into = mCodedPosition - mSegmentStart;
        const int cf = codedFrameBytes(f.mode);
        if (f.mode == kGigaFrameRaw)
            position += into;
        else if (cf)
            position += into / cf * 4;
    }
    return position - mHeldCount;
}

int WavePoolFile::seek(int32_t offset, bool fromCurrent)
{
    if (!isOpen() || !mReader)
        return kFilePositionNotSet;
    // Must come before the held bytes are dropped, since outputPosition subtracts them.
    int64_t target = fromCurrent ? outputPosition() + offset : offset;
    int result = kFileOk;
    // A target before the start still moves to 0 but reports that the position was not set.
    if (target < 0) {
        target = 0;
        result = kFilePositionNotSet;
    }
    mHeldCount = 0;
    mHeldOffset = 0;

    int64_t outputStart = 0;
    int64_t codedStart = 0;
    const int count = mReader->frameCount();
    for (int i = 0; i < count; ++i) {
        const GigaFrame& f = mReader->frame(i);
        const int64_t length = outputLength(f);
        // A target on a boundary goes to the next frame, and frames without output are passed
        // over, so the code below divides by a nonzero length.
        if (target >= outputStart + length) {
            outputStart += length;
            codedStart += f.dataBytes;
            continue;
        }
        const int64_t within = target - outputStart;
        if (f.mode == kGigaFrameRaw) {
            mCodedPosition = codedStart + within;
            return resync(i, codedStart) ? result : kFilePositionNotSet;
        }
        const int cf = codedFrameBytes(f.mode);
        // In a 3-byte mode, within 10 means two whole pairs, coded offset 6, and skip 2. The third
        // pair is then decoded, its last 2 bytes are held and the coded offset becomes 9.
        mCodedPosition = codedStart + within / 4 * cf;
        if (!resync(i, codedStart))
            return kFilePositionNotSet;
        const int skip = static_cast<int>(within % 4);
        if (skip > 0) {
            // Land inside a stereo frame: decode it and hold its rest.
            if (File::read(mScratch, cf) != cf)
                return kFilePositionNotSet;
            decodeFrame(f.mode, mScratch, mHeld);
            mHeldOffset = skip;
            mHeldCount = 4 - skip;
            mCodedPosition += cf;
            mSegmentBytesLeft -= cf;
            // That pair may have been the frame's last. resync does not touch the held bytes, so
            // they are still delivered first.
            if (mSegmentBytesLeft == 0)
                resync(i + 1, codedStart + f.dataBytes);
        }
        return result;
    }
    mCodedPosition = codedStart;
    resync(count, codedStart);
    // Landing exactly at the end is a valid position; a target beyond it also stops at the end but
    // is reported as not set.
    return target == outputStart ? result : kFilePositionNotSet;
}
