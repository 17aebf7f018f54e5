#pragma once

// The channel events of a Standard MIDI File (all tracks merged, those of
// format 2 too, as General MIDI players play them; tempo changes followed,
// or SMPTE time), timed in frames, and its tempo map, for gwRender.

#include "tools/render/EngineDriver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiFileReading {
    std::vector<DriverEvent> events;
    // The tempo map: the tempo from each frame on, the first at frame 0 (120
    // beats a minute until the file's first Set Tempo).
    std::vector<DriverTempo> tempos;
    // The frame of the latest End of Track of any track; 0 when none has one.
    int64_t endOfTrack = 0;
    // The time of the latest event or End of Track, in seconds: also where
    // its frame is held at kMaxSmfFrame.
    double seconds = 0.0;
    // Empty for a whole file. Otherwise what is wrong and where (a track cut
    // short, a byte that is no event); the events before it are kept.
    std::string damage;
    // The header's format (0, 1 or 2) and the tracks it counts.
    int format = 0;
    uint32_t tracks = 0;
    // Track chunks after those the header counts: they are not read.
    uint32_t tracksNotCounted = 0;
    // Why nothing of the file is read, as the end of a sentence naming the
    // file ("is not a Standard MIDI File: ..."); empty when it is read.
    std::string refusal;
};

// The most events, End of Track and tempo events included, that the tracks
// of a file hold together.
constexpr size_t kMaxSmfEvents = 1u << 20;
// The largest file read: room for the most events with long system
// exclusive messages among them.
constexpr size_t kMaxSmfFileBytes = size_t{64} << 20;
// The latest frame an event gets: a later time is held there, far past what
// any WAV file holds, with room for the sums the render makes of it.
constexpr int64_t kMaxSmfFrame = int64_t{1} << 62;

// Reads the file's bytes at sampleRate. False, with reading empty but for
// its refusal, when nothing of it can be played: the bytes are no Standard
// MIDI File, its header counts no track or no time, or its tracks hold more
// than kMaxSmfEvents; a damaged file answers true with reading.damage told.
bool readStandardMidiFile(const uint8_t* data, size_t size, double sampleRate, MidiFileReading& reading);

// A General MIDI System On message of the file (F0 7E, any device id, 09 01
// F7) is among the events as status 0xF0 with its two sub-ids as data.
constexpr uint8_t kSystemExclusiveStatus = 0xF0;
constexpr uint8_t kGeneralMidiSubId = 0x09;
constexpr uint8_t kGeneralMidiOnSubId = 0x01;
