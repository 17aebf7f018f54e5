#include "audio/MidiStreamParser.h"

#include <new>

namespace audio {

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kFirstRealTime = 0xF8;

} // namespace

MidiStreamParser::MidiStreamParser() = default;

void MidiStreamParser::reset()
{
    mSysExLength = 0;
    mInSysEx = false;
    mSysExOverflow = false;
    mStatus = 0;
    mDataCount = 0;
}

int MidiStreamParser::dataBytesFor(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0: case 0xD0: return 1;
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 2;
    default: break;
    }
    switch (status) {
    case 0xF1: case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}

void MidiStreamParser::feed(const uint8_t* bytes, size_t count, Sink& sink)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= kFirstRealTime) {
            const uint8_t message[3] = {b, 0, 0};
            sink.shortMessage(message, 1);
            continue;
        }
        if (b == kSysExStart) {
            // A new message starts afresh, whatever an unfinished one held.
            if (mInSysEx)
                ++mDroppedSysEx;
            mInSysEx = true;
            // The buffer is made at the first message: most inputs never
            // send one. Without it the message is dropped at its end.
            if (!mSysEx)
                mSysEx.reset(new (std::nothrow) uint8_t[kSysExBufferBytes]);
            mSysExOverflow = !mSysEx;
            if (mSysEx)
                mSysEx[0] = b;
            mSysExLength = 1;
            mStatus = 0;
            continue;
        }
        if (mInSysEx) {
            if (b < 0x80) {
                // Room is kept for the closing F7.
                if (mSysExLength >= kSysExBufferBytes - 2)
                    mSysExOverflow = true;
                else if (!mSysExOverflow)
                    mSysEx[mSysExLength++] = b;
                continue;
            }
            if (b == kSysExEnd) {
                if (mSysExOverflow) {
                    ++mDroppedSysEx;
                } else {
                    mSysEx[mSysExLength++] = b;
                    sink.systemExclusive(mSysEx.get(), uint32_t(mSysExLength));
                }
                mInSysEx = false;
                mSysExLength = 0;
                continue;
            }
            // Any other status ends the message unfinished.
            ++mDroppedSysEx;
            mInSysEx = false;
            mSysExLength = 0;
        }
        if (b >= 0x80) {
            if (b == kSysExEnd)
                continue;
            int needed = dataBytesFor(b);
            // System common messages cancel running status.
            mStatus = b < 0xF0 ? b : 0;
            mDataCount = 0;
            if (b >= 0xF0) {
                if (needed == 0) {
                    if (b == 0xF6) {
                        const uint8_t message[3] = {b, 0, 0};
                        sink.shortMessage(message, 1);
                    }
                    continue;
                }
                mStatus = b; // held until its data bytes are in
            }
            continue;
        }
        // A data byte.
        if (mStatus == 0)
            continue;
        mData[mDataCount++] = b;
        if (mDataCount < dataBytesFor(mStatus))
            continue;
        const uint8_t message[3] = {mStatus, mData[0], mDataCount > 1 ? mData[1] : uint8_t(0)};
        sink.shortMessage(message, uint32_t(1 + mDataCount));
        mDataCount = 0;
        if (mStatus >= 0xF0)
            mStatus = 0;
    }
}

} // namespace audio
