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
constexpr uint32_t kHeaderChunk = 0x4D546864; // "MThd"
constexpr uint32_t kTrackChunk = 0x4D54726B;  // "MTrk"

// Reads one track's events into out. Answers what is wrong with it (empty
// for a whole track); the events before the fault are kept. A track that
// ends between two events without its End of Track is taken as whole. The
// reading stops once out holds more than kMaxSmfEvents, which the caller
// refuses.
std::string readTrack(ByteReader track, int trackIndex, std::vector<TickEvent>& out)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    int64_t order = static_cast<int64_t>(trackIndex) << 20;
    while (!track.atEnd()) {
        const size_t at = track.position();
        if (out.size() > kMaxSmfEvents)
            return {};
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

// How the file counts time: ticks a quarter note, whose length the tempo
// map gives, or ticks of an SMPTE frame, a length of their own.
struct TimeDivision {
    uint32_t ticksPerQuarter = 0; // 0 for SMPTE time
    double secondsPerTick = 0.0;  // SMPTE time only
};

constexpr uint16_t kSmpteBit = 0x8000;

// The header's division word read into division; empty, or why it counts
// no time.
std::string readDivision(uint32_t word, TimeDivision& division)
{
    if (!(word & kSmpteBit)) {
        division.ticksPerQuarter = word;
        return word == 0 ? "its header counts 0 ticks a quarter note" : std::string();
    }
    // The high byte is the frame rate, negated; -29 is the 29.97 of drop frame.
    const int framesPerSecond = -static_cast<int8_t>(word >> 8);
    const uint32_t ticksPerFrame = word & 0xFF;
    double rate = 0.0;
    switch (framesPerSecond) {
    case 24:
    case 25:
    case 30: rate = framesPerSecond; break;
    case 29: rate = 30000.0 / 1001.0; break;
    default:
        return "its header counts time in SMPTE frames at " + std::to_string(framesPerSecond)
            + " a second, which is no SMPTE frame rate (24, 25, 29 for 29.97 or 30)";
    }
    if (ticksPerFrame == 0)
        return "its header counts SMPTE time in 0 ticks a frame";
    division.secondsPerTick = 1.0 / (rate * ticksPerFrame);
    return {};
}

// The track chunks that follow what has been read of file.
uint32_t trackChunksLeft(ByteReader file)
{
    uint32_t count = 0;
    uint32_t chunk, length;
    while (file.be(4, chunk) && file.be(4, length)) {
        count += chunk == kTrackChunk ? 1 : 0;
        file.skip(std::min<size_t>(length, file.left()));
    }
    return count;
}

std::string notAFile(const std::string& cause)
{
    return "is not a Standard MIDI File: " + cause;
}

// The events of every track in time order, timed in frames of sampleRate,
// with the tempo map and the latest End of Track.
void timeEvents(std::vector<TickEvent>& all, const TimeDivision& division, double sampleRate, MidiFileReading& reading)
{
    std::stable_sort(all.begin(), all.end(), [](const TickEvent& a, const TickEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    double seconds = 0.0;
    double quarters = 0.0; // the song position, for the tempo map
    uint64_t lastTick = 0;
    uint32_t micros = kDefaultMicrosPerQuarter;
    reading.tempos.push_back({0, 0.0, 60e6 / micros});
    for (const TickEvent& e : all) {
        if (division.ticksPerQuarter) {
            seconds += static_cast<double>(e.tick - lastTick) * micros * 1e-6 / division.ticksPerQuarter;
            quarters = static_cast<double>(e.tick) / division.ticksPerQuarter;
        } else {
            // A tick's time is fixed; only the song position follows the tempo.
            const double now = static_cast<double>(e.tick) * division.secondsPerTick;
            quarters += (now - seconds) * 1e6 / micros;
            seconds = now;
        }
        lastTick = e.tick;
        reading.seconds = seconds;
        const double exact = seconds * sampleRate;
        const int64_t frame = exact < static_cast<double>(kMaxSmfFrame) ? static_cast<int64_t>(exact) : kMaxSmfFrame;
        if (e.tempo) {
            micros = e.microsPerQuarter;
            // Of two tempos at one frame the later holds.
            if (reading.tempos.back().frame == frame)
                reading.tempos.pop_back();
            reading.tempos.push_back({frame, quarters, 60e6 / micros});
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
}

} // namespace

bool readStandardMidiFile(const uint8_t* data, size_t size, double sampleRate, MidiFileReading& reading)
{
    reading = MidiFileReading();
    const auto refuse = [&reading](std::string why) {
        reading = MidiFileReading();
        reading.refusal = std::move(why);
        return false;
    };
    ByteReader file(data, size);
    uint32_t id, headerLength, format, tracks, word;
    if (!file.be(4, id) || id != kHeaderChunk)
        return refuse("is not a Standard MIDI File");
    if (!file.be(4, headerLength) || headerLength < 6 || headerLength > file.left() || !file.be(2, format)
        || !file.be(2, tracks) || !file.be(2, word))
        return refuse(notAFile("its header is cut short"));
    file.skip(headerLength - 6);
    if (format > 2)
        return refuse(notAFile("its header gives format " + std::to_string(format) + ", and only 0, 1 and 2 are"));
    TimeDivision division;
    if (const std::string why = readDivision(word, division); !why.empty())
        return refuse(notAFile(why));
    if (tracks == 0) {
        const uint32_t after = trackChunksLeft(file);
        std::string why = "holds no track to play: its header counts 0 tracks";
        if (after == 1)
            why += ", so the track chunk after it is not played";
        else if (after > 1)
            why += ", so the " + std::to_string(after) + " track chunks after it are not played";
        return refuse(why);
    }
    reading.format = static_cast<int>(format);
    reading.tracks = tracks;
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
        if (chunk != kTrackChunk) {
            file.skip(std::min<size_t>(length, file.left()));
            continue;
        }
        const ByteReader track = file.sub(length);
        const bool whole = length <= file.left();
        std::string damage = readTrack(track, static_cast<int>(t), all);
        if (all.size() > kMaxSmfEvents)
            return refuse("holds more than " + std::to_string(kMaxSmfEvents)
                          + " events in its tracks together, more than are played");
        if (!whole && damage.empty())
            damage = "it is cut short";
        if (!damage.empty())
            reading.damage = "track " + std::to_string(t + 1) + ": " + damage;
        file.skip(length);
        ++t;
    }
    if (reading.damage.empty())
        reading.tracksNotCounted = trackChunksLeft(file);
    timeEvents(all, division, sampleRate, reading);
    return true;
}
