#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cstdio>

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool atEnd() const { return mPos >= mSize; }
    size_t position() const { return mPos; }
    size_t left() const { return mSize - mPos; }
    bool byte(uint8_t& out)
    {
        if (mPos >= mSize)
            return false;
        out = mData[mPos++];
        return true;
    }
    bool peek(uint8_t& out) const
    {
        if (mPos >= mSize)
            return false;
        out = mData[mPos];
        return true;
    }
    bool be(int bytes, uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b;
            if (!byte(b))
                return false;
            out = out << 8 | b;
        }
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool vlq(uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!byte(b))
                return false;
            out = out << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool skip(size_t n)
    {
        if (n > left())
            return false;
        mPos += n;
        return true;
    }
    ByteReader sub(size_t n) const { return ByteReader(mData + mPos, std::min(n, left())); }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

std::string byteText(uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string damageAt(size_t offset, const std::string& what)
{
    return what + " (at byte " + std::to_string(offset) + " of the track)";
}

struct TickEvent {
    uint64_t tick;
    // The track's index above the event's place in it: at one tick, the
    // tracks in turn. 64 bits hold every track a header can count.
    int64_t order;
    bool tempo;
    bool end; // a track's End of Track
    uint32_t microsPerQuarter;
    DriverEvent event;
};

// The bytes after F0 of a General MIDI System On message: 7E, a device
// id (any), 09 01, and its F7.
bool isGeneralMidiOn(ByteReader message)
{
    uint8_t bytes[4];
    for (uint8_t& b : bytes)
        if (!message.byte(b))
            return false;
    return bytes[0] == 0x7E && bytes[2] == kGeneralMidiSubId && bytes[3] == kGeneralMidiOnSubId;
}

constexpr uint32_t kDefaultMicrosPerQuarter = 500000;
constexpr size_t kMaxSmfEvents = 1u << 20;

// Reads one track's events into out. Answers what is wrong with it (empty
// for a whole track); the events before the fault are kept. A track that
// ends between two events without its End of Track is taken as whole.
std::string readTrack(ByteReader track, int trackIndex, std::vector<TickEvent>& out)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    int64_t order = static_cast<int64_t>(trackIndex) << 20;
    while (!track.atEnd()) {
        const size_t at = track.position();
        if (out.size() >= kMaxSmfEvents)
            return "it holds more than " + std::to_string(kMaxSmfEvents) + " events";
        uint32_t delta;
        if (!track.vlq(delta))
            return damageAt(at, "a delta time is cut short or longer than four bytes");
        tick += delta;
        uint8_t status;
        if (!track.peek(status))
            return damageAt(at, "it ends after a delta time");
        if (status & 0x80) {
            track.byte(status);
        } else if (running) {
            status = running;
        } else {
            return damageAt(track.position(), byteText(status) + " is no status and follows no running status");
        }
        if (status == 0xFF) {
            uint8_t type;
            uint32_t length;
            if (!track.byte(type) || !track.vlq(length) || length > track.left())
                return damageAt(at, "a meta event is cut short");
            if (type == 0x2F) {
                out.push_back({tick, order++, false, true, 0, {}});
                return {};
            }
            if (type == 0x51 && length == 3) {
                uint32_t micros;
                track.be(3, micros);
                out.push_back({tick, order++, true, false, std::max<uint32_t>(micros, 1), {}});
            } else {
                track.skip(length);
            }
            running = 0;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!track.vlq(length) || length > track.left())
                return damageAt(at, "a system exclusive message is cut short");
            if (status == 0xF0 && isGeneralMidiOn(track.sub(length)))
                out.push_back({tick, order++, false, false, 0,
                               {0, kSystemExclusiveStatus, kGeneralMidiSubId, kGeneralMidiOnSubId}});
            track.skip(length);
            running = 0;
            continue;
        }
        // No other system message belongs in a file.
        if (status >= 0xF0)
            return damageAt(track.position() - 1, byteText(status) + " is no event of a file");
        running = status;
        const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
        uint8_t data[2] = {};
        for (int i = 0; i < dataBytes; ++i) {
            if (!track.byte(data[i]))
                return damageAt(at, "an event is cut short");
            if (data[i] & 0x80)
                return damageAt(track.position() - 1, "the event " + byteText(status) + " has " + byteText(data[i])
                                                          + " where a data byte belongs");
        }
        out.push_back({tick, order++, false, false, 0, {0, status, data[0], data[1]}});
    }
    return {};
}

} // namespace

bool readStandardMidiFile(const uint8_t* data, size_t size, double sampleRate, MidiFileReading& reading)
{
    reading = MidiFileReading();
    ByteReader file(data, size);
    uint32_t id, headerLength, format, tracks, division;
    if (!file.be(4, id) || id != 0x4D546864 || !file.be(4, headerLength) || headerLength < 6 ||
        headerLength > file.left() || !file.be(2, format) || !file.be(2, tracks) || !file.be(2, division))
        return false;
    file.skip(headerLength - 6);
    if (format > 1 || division == 0 || (division & 0x8000))
        return false; // SMPTE time is not followed here
    std::vector<TickEvent> all;
    // The header counts the track chunks alone: chunks of other kinds, before
    // or between them, are passed over, as the format asks.
    for (uint32_t t = 0; t < tracks && reading.damage.empty();) {
        uint32_t chunk, length;
        if (!file.be(4, chunk) || !file.be(4, length)) {
            reading.damage = "it is cut short: it holds " + std::to_string(t) + " of its " + std::to_string(tracks)
                             + " tracks";
            break;
        }
        if (chunk != 0x4D54726B) {
            file.skip(std::min<size_t>(length, file.left()));
            continue;
        }
        const ByteReader track = file.sub(length);
        const bool whole = length <= file.left();
        std::string damage = readTrack(track, static_cast<int>(t), all);
        if (!whole && damage.empty())
            damage = "it is cut short";
        if (!damage.empty())
            reading.damage = "track " + std::to_string(t + 1) + ": " + damage;
        file.skip(length);
        ++t;
    }
    std::stable_sort(all.begin(), all.end(), [](const TickEvent& a, const TickEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    double seconds = 0.0;
    uint64_t lastTick = 0;
    uint32_t micros = kDefaultMicrosPerQuarter;
    reading.tempos.push_back({0, 0.0, 60e6 / micros});
    for (const TickEvent& e : all) {
        seconds += static_cast<double>(e.tick - lastTick) * micros * 1e-6 / division;
        lastTick = e.tick;
        const auto frame = static_cast<int64_t>(seconds * sampleRate);
        if (e.tempo) {
            micros = e.microsPerQuarter;
            // Of two tempos at one frame the later holds.
            if (reading.tempos.back().frame == frame)
                reading.tempos.pop_back();
            reading.tempos.push_back({frame, static_cast<double>(e.tick) / division, 60e6 / micros});
            continue;
        }
        if (e.end) {
            reading.endOfTrack = std::max(reading.endOfTrack, frame);
            continue;
        }
        DriverEvent out = e.event;
        out.frame = frame;
        reading.events.push_back(out);
    }
    return true;
}
