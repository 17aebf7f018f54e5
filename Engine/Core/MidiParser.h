#pragma once

#include <cstdint>

// One channel message, complete and in range: status carries the channel in
// its low nibble, data bytes are 0..127 (data2 is 0 for two-byte messages).
struct MidiMessage {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;

    uint8_t kind() const noexcept { return status & 0xF0; }
    uint8_t channel() const noexcept { return status & 0x0F; }
};

// A MIDI byte stream made into whole channel messages: running status is
// followed, real-time bytes pass through without disturbing a message in
// progress, system messages cancel running status and are skipped, and a
// message cut short by a new status byte is dropped. Never allocates.
class MidiParser {
public:
    // Feeds one byte; true when it completed a message, written to out.
    bool push(uint8_t byte, MidiMessage& out) noexcept;

    void reset() noexcept { *this = MidiParser{}; }

    // Data bytes that had no status to belong to, and messages dropped unfinished.
    uint32_t strayBytes() const noexcept { return mStray; }

private:
    uint8_t mRunningStatus = 0;
    uint8_t mData[2] = {};
    uint8_t mHave = 0;
    bool mInSysex = false;
    uint32_t mStray = 0;
};

// Data bytes a channel message of this status carries (1 or 2; 0 for none).
int midiDataLength(uint8_t status) noexcept;
