#pragma once

#include <cstdint>
#include <vector>

// Standard MIDI Files for tests: format 0, 480 ticks per quarter note at the
// default 120 beats per minute (960 ticks a second) unless they set a tempo.
constexpr uint32_t kMidiTestTicksPerQuarter = 480;
constexpr uint32_t kMidiTestTicksPerSecond = 960;

// One channel message at its tick (from the file's start, not a delta); a
// status of 0xFF is a Set Tempo of microsPerQuarter instead, and one of
// 0xF0 a system exclusive message of the bytes after F0.
struct MidiTestEvent {
    uint32_t tick = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint32_t microsPerQuarter = 0;
    std::vector<uint8_t> systemExclusive = {};
};

// A Set Tempo of beatsPerMinute at tick.
inline MidiTestEvent midiTestTempo(uint32_t tick, double beatsPerMinute)
{
    return {tick, 0xFF, 0, 0, static_cast<uint32_t>(60e6 / beatsPerMinute + 0.5)};
}

// A General MIDI System On message (F0 7E 7F 09 01 F7) at tick.
inline MidiTestEvent midiTestGeneralMidiOn(uint32_t tick)
{
    return {tick, 0xF0, 0, 0, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}};
}

// The events in order of their ticks (a stable sort keeps the order of
// equal ones), in one track, which ends at the last event or at endTick,
// whichever is later.
std::vector<uint8_t> midiFile(std::vector<MidiTestEvent> events, uint32_t endTick = 0);

// The track chunk of the file midiFile writes of events: "MTrk", its
// length and its events.
std::vector<uint8_t> midiTrackChunk(const std::vector<MidiTestEvent>& events);

// One note on channel 1: on at the start, off after heldTicks (960: one second).
std::vector<uint8_t> oneNoteMidiFile(int key, int velocity = 100, uint32_t heldTicks = 960);
