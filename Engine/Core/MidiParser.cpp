#include "Engine/Core/MidiParser.h"

int midiDataLength(uint8_t status) noexcept
{
    switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 2;
    case 0xC0: case 0xD0: return 1;
    default: return 0;
    }
}

bool MidiParser::push(uint8_t byte, MidiMessage& out) noexcept
{
    if (byte >= 0xF8)
        return false; // real-time: may sit inside any message
    if (byte >= 0xF0) {
        // System common and exclusive carry no channel data for us; they end
        // running status, and anything unfinished is lost.
        if (mHave)
            ++mStray;
        mInSysex = byte == 0xF0;
        mRunningStatus = 0;
        mHave = 0;
        return false;
    }
    if (byte & 0x80) {
        if (mHave)
            ++mStray;
        mInSysex = false;
        mRunningStatus = byte;
        mHave = 0;
        return false;
    }
    if (mInSysex)
        return false;
    if (!mRunningStatus) {
        ++mStray;
        return false;
    }
    mData[mHave++] = byte;
    if (mHave < midiDataLength(mRunningStatus))
        return false;
    out.status = mRunningStatus;
    out.data1 = mData[0];
    out.data2 = mHave > 1 ? mData[1] : 0;
    mHave = 0;
    return true;
}
