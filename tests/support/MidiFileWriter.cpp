/*
 * Turns events at absolute ticks into the bytes of a one-track file. They are sorted first, since
 * each is written as its distance from the one before. The track is built in a buffer of its own,
 * because its length has to stand in front of it. The other two public functions go through
 * midiFile and so share its rules.
 */
#include "support/MidiFileWriter.h"

#include <algorithm>

namespace {

// Seven bits go in each byte, highest group first, and all but the last byte carry 0x80: 960 is 7
// * 128 + 64 and becomes 0x87 0x40.
void variableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0 && n < 5);
    while (n > 0) {
        --n;
        out.push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
    }
}

} // namespace

std::vector<uint8_t> midiFile(std::vector<MidiTestEvent> events, uint32_t endTick)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiTestEvent& a, const MidiTestEvent& b) { return a.tick < b.tick; });
    std::vector<uint8_t> track;
    uint32_t tick = 0;
    for (const MidiTestEvent& e : events) {
        variableLength(track, e.tick - tick);
        tick = e.tick;
        if (e.status == 0xFF) {
            track.insert(track.end(), {0xFF, 0x51, 0x03});
            for (int shift = 16; shift >= 0; shift -= 8)
                track.push_back(static_cast<uint8_t>(e.microsPerQuarter >> shift));
            continue;
        }
        if (e.status == 0xF0) {
            track.push_back(0xF0);
            variableLength(track, static_cast<uint32_t>(e.systemExclusive.size()));
            track.insert(track.end(), e.systemExclusive.begin(), e.systemExclusive.end());
            continue;
        }
        track.push_back(e.status);
        track.push_back(e.data1 & 0x7f);
        // Statuses 0xC0 to 0xDF (program change and channel pressure) take one data byte, so no
        // second is written.
        if ((e.status & 0xE0) != 0xC0)
            track.push_back(e.data2 & 0x7f);
    }
    // The max keeps the unsigned difference from wrapping when endTick lies before the last event.
    variableLength(track, std::max(endTick, tick) - tick);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    // The division bytes 0x01 0xE0 are 480 ticks per quarter.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<uint8_t> midiTrackChunk(const std::vector<MidiTestEvent>& events)
{
    const std::vector<uint8_t> file = midiFile(events);
    constexpr size_t kHeaderChunkBytes = 14;
    return std::vector<uint8_t>(file.begin() + kHeaderChunkBytes, file.end());
}

std::vector<uint8_t> oneNoteMidiFile(int key, int velocity, uint32_t heldTicks)
{
    const auto k = static_cast<uint8_t>(key & 0x7f);
    const auto v = static_cast<uint8_t>(velocity & 0x7f);
    return midiFile({{0, 0x90, k, v}, {heldTicks, 0x80, k, 64}});
}
