#pragma once

// The channel events of a Standard MIDI File (formats 0 and 1, all tracks
// merged, tempo changes followed), timed in frames, and its tempo map, for
// gwRender.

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
    // Empty for a whole file. Otherwise what is wrong and where (a track cut
    // short, a byte that is no event); the events before it are kept.
    std::string damage;
};

// Reads the file's bytes at sampleRate. False, with reading empty, when the
// bytes are not a Standard MIDI File at all (no header, format 2, SMPTE
// time); a damaged file answers true with reading.damage told.
bool readStandardMidiFile(const uint8_t* data, size_t size, double sampleRate, MidiFileReading& reading);

// A General MIDI System On message of the file (F0 7E, any device id, 09 01
// F7) is among the events as status 0xF0 with its two sub-ids as data.
constexpr uint8_t kSystemExclusiveStatus = 0xF0;
constexpr uint8_t kGeneralMidiSubId = 0x09;
constexpr uint8_t kGeneralMidiOnSubId = 0x01;
