#pragma once

#include <cstdint>

namespace audio {

// The transport of one block, laid out as plug-in hosts describe it.
struct TimeInfo {
    double samplePos = 0.0;   // frames since the device was primed, at the block start
    double sampleRate = 44100.0;
    double nanoSeconds = 0.0;
    double ppqPos = 0.0;      // position in quarter notes
    double tempo = 120.0;     // beats per minute
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    int32_t smpteOffset = 0;
    int32_t smpteFrameRate = 0;
    int32_t samplesToNextClock = 0;
    int32_t flags = 0;

    enum Flags : int32_t {
        TransportChanged = 0x1,
        TransportPlaying = 0x2,
        PpqPosValid = 0x200,
        TempoValid = 0x400,
    };
};
static_assert(sizeof(TimeInfo) == 88);

// One MIDI event as the host hands it to its client, 40 bytes.
struct MidiEvent {
    uint32_t size = 0;
    uint32_t length = 0;
    union {
        uint8_t bytes[4];
        const uint8_t* pointer; // a system-exclusive block, valid for the call only
    } data = {};
    uint32_t port = 0;
    uint32_t timeMs = 0;
    uint32_t kind = 0;
    int32_t frameOffset = 0;
    uint32_t reserved[3] = {};

    static constexpr uint32_t kRecordSize = 40;
    enum Kind : uint32_t { ShortMessage = 1, SystemExclusive = 2 };
};

} // namespace audio
