#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

// Turns a MIDI byte stream from one input into whole messages: channel and
// system common messages (with running status), real-time bytes (which may
// come between any two bytes, also inside a system-exclusive message) and
// system-exclusive messages from F0 to F7, which may arrive in any number of
// pieces. A system-exclusive message longer than the assembly buffer is
// dropped; a status byte inside one, or a new F0, drops the unfinished one.
class MidiStreamParser {
public:
    // A complete message of up to 32767 bytes (F0 and F7 included) is
    // delivered.
    static constexpr size_t kSysExBufferBytes = 32768;

    struct Sink {
        virtual ~Sink() = default;
        // status, data 1, data 2 (0 where the message has fewer bytes), and
        // the message's own length (1 to 3).
        virtual void shortMessage(const uint8_t bytes[3], uint32_t length) = 0;
        virtual void systemExclusive(const uint8_t* bytes, uint32_t length) = 0;
    };

    MidiStreamParser();
    void feed(const uint8_t* bytes, size_t count, Sink& sink);
    void reset();
    uint64_t droppedSysEx() const { return mDroppedSysEx; }

    // Data bytes that follow a status byte (0 for real-time and F6).
    static int dataBytesFor(uint8_t status);

private:
    // Made at the first system-exclusive message, uncleared: only the bytes
    // of the message being gathered are read.
    std::unique_ptr<uint8_t[]> mSysEx;
    size_t mSysExLength = 0;
    bool mInSysEx = false;
    bool mSysExOverflow = false;
    uint8_t mStatus = 0;     // running status, 0 when none
    uint8_t mData[2] = {};
    int mDataCount = 0;
    uint64_t mDroppedSysEx = 0;
};

} // namespace audio
