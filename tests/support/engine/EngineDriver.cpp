/*
 * Drives an engine offline, block by block, and turns standard MIDI files into events it can play.
 * Events wait in mPending, sorted by frame, with mNextPending marking the first not yet sent;
 * rendering sends those that fall in the block, then processes it and records it or hands it to
 * the sink. The reader parses tracks into tick events, sorts them together and walks the tempo
 * changes to give each event a sample frame.
 */
#include "support/engine/EngineDriver.h"

#include "tools/render/WavStreamWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

// The block length is held between 1 and kMaxVoiceBlockFrames. Buffers get the largest size at
// once and are never resized afterwards, so the pointers taken here stay valid.
EngineDriver::EngineDriver(EngineEditor& editor, int blockFrames, int outputChannels)
    : mEngine(editor.engine()), mEditor(editor), mBlockFrames(std::clamp(blockFrames, 1, kMaxVoiceBlockFrames)),
      mRecorded(static_cast<size_t>(outputChannels)), mBlock(static_cast<size_t>(outputChannels)),
      mPointers(static_cast<size_t>(outputChannels))
{
    for (size_t c = 0; c < mBlock.size(); ++c) {
        mBlock[c].assign(kMaxVoiceBlockFrames, 0.0f);
        mPointers[c] = mBlock[c].data();
    }
}

// May be called between renders: events already sent are dropped and the rest kept. The stable
// sort leaves events of the same frame in the order they were given, older calls first.
void EngineDriver::schedule(const std::vector<DriverEvent>& events)
{
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(mNextPending));
    mNextPending = 0;
    mPending.insert(mPending.end(), events.begin(), events.end());
    std::stable_sort(mPending.begin(), mPending.end(),
                     [](const DriverEvent& a, const DriverEvent& b) { return a.frame < b.frame; });
}

void EngineDriver::renderBlocks(int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        const int64_t blockEnd = mFrames + mBlockFrames;
        // As the audio client does: the block's events at their offsets, then the block.
        for (; mNextPending < mPending.size() && mPending[mNextPending].frame < blockEnd; ++mNextPending) {
            const DriverEvent& e = mPending[mNextPending];
            const auto offset = static_cast<int32_t>(std::max<int64_t>(e.frame - mFrames, 0));
            mEngine.handleMidi(e.status, e.data1, e.data2, offset);
        }
        for (auto& channel : mBlock)
            std::fill(channel.begin(), channel.end(), 0.0f);
        mEngine.processBlock(mPointers.data(), static_cast<int>(mPointers.size()), mBlockFrames);
        // The caller is the user interface too: the group rebuilds that
        // automation asked for in the block are done before the next one.
        mEditor.runDeferredRefreshes();
        // With a sink the recording does not grow, so long renders need no memory for it.
        if (mSink)
            mSink(mPointers.data(), mBlockFrames);
        else
            for (size_t c = 0; c < mBlock.size(); ++c)
                mRecorded[c].insert(mRecorded[c].end(), mBlock[c].begin(), mBlock[c].begin() + mBlockFrames);
        mFrames = blockEnd;
    }
}

// The target is a position on the clock, not a length, and whole blocks are rendered: from 0 with
// blocks of 256, a target of 1000 ends at 1024. A target already reached renders nothing.
void EngineDriver::renderFrames(int64_t frames)
{
    while (mFrames < frames)
        renderBlocks(1);
}

// The clock and the waiting events stay, so the next recording goes on from the present position.
void EngineDriver::clearRecording()
{
    for (auto& channel : mRecorded)
        channel.clear();
}

bool EngineDriver::writeWav(const std::string& path, int channels, int sampleRate) const
{
    channels = std::clamp(channels, 1, static_cast<int>(mRecorded.size()));
    std::vector<const float*> recorded;
    for (int c = 0; c < channels; ++c)
        recorded.push_back(mRecorded[static_cast<size_t>(c)].data());
    WavStreamWriter wav;
    if (!wav.open(path, channels, sampleRate))
        return false;
    // The channels grow together, so the length of the first holds for all of them.
    wav.write(recorded.data(), static_cast<int>(mRecorded[0].size()));
    return wav.finish();
}

namespace {

// Bounds-checked cursor over bytes it does not own, which must outlive it. A failed be or vlq may
// have consumed some bytes; a failed skip moves nothing.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool atEnd() const { return mPos >= mSize; }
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
            // Seven bits a byte, highest first, with the top bit set on all but the last: 0x83
            // 0x60 gives 3 * 128 + 96 = 480.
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
    // The copy has its own position, so reading a track does not move the file's cursor; a length
    // beyond the data is cut to what is left.
    ByteReader sub(size_t n) const { return ByteReader(mData + mPos, std::min(n, left())); }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// One event still in ticks. Its frame can be worked out only when the tempo changes of all tracks
// have been merged; order settles ties within a tick.
struct TickEvent {
    uint64_t tick;
    int order;
    bool tempo;
    bool end; // a track's End of Track
    uint32_t microsPerQuarter;
    DriverEvent event;
};

constexpr uint32_t kDefaultMicrosPerQuarter = 500000;
// Counts the events of all tracks together, as they share one vector.
constexpr size_t kMaxSmfEvents = 1u << 20;

// Reads one track's events into out; false when it ended early (events kept).
bool readTrack(ByteReader track, int trackIndex, std::vector<TickEvent>& out)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    int order = trackIndex << 20;
    while (!track.atEnd()) {
        if (out.size() >= kMaxSmfEvents)
            return false;
        uint32_t delta;
        if (!track.vlq(delta))
            return false;
        tick += delta;
        uint8_t status;
        if (!track.peek(status))
            return false;
        // A byte without the top bit is data under the last channel status, so it is only peeked
        // at and left for the data loop: 90 3C 64 00 3E 64 holds two note-ons.
        if (status & 0x80) {
            track.byte(status);
        } else if (running) {
            status = running;
        } else {
            return false;
        }
        if (status == 0xFF) {
            uint8_t type;
            uint32_t length;
            // With the length checked here, the reads and skips in this branch cannot run out of
            // bytes.
            if (!track.byte(type) || !track.vlq(length) || length > track.left())
                return false;
            if (type == 0x2F) {
                out.push_back({tick, order++, false, true, 0, {}});
                return true;
            }
            if (type == 0x51 && length == 3) {
                uint32_t micros;
                track.be(3, micros);
                // At least one microsecond, so a tempo of zero cannot bring time to a halt.
                out.push_back({tick, order++, true, false, std::max<uint32_t>(micros, 1), {}});
            } else {
                track.skip(length);
            }
            running = 0;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!track.vlq(length) || !track.skip(length))
                return false;
            running = 0;
            continue;
        }
        if (status >= 0xF0)
            return false; // no other system message belongs in a file
        running = status;
        // The mask joins 0xC0 and 0xD0, program change and channel pressure, which carry one data
        // byte; the other channel messages carry two.
        const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
        uint8_t data[2] = {};
        for (int i = 0; i < dataBytes; ++i)
            if (!track.byte(data[i]) || (data[i] & 0x80))
                return false;
        // Frame 0 is only a placeholder until the tempo walk.
        out.push_back({tick, order++, false, false, 0, {0, status, data[0], data[1]}});
    }
    return false;
}

} // namespace

// Returns false, with no events, for a bad header or an unsupported time format; damage in the
// tracks still returns true with the events read so far. endOfTrack gets the latest track end, or
// 0 when no track has one.
bool readStandardMidiFile(const uint8_t* data, size_t size, double sampleRate, std::vector<DriverEvent>& events,
                          int64_t* endOfTrack)
{
    events.clear();
    if (endOfTrack)
        *endOfTrack = 0;
    ByteReader file(data, size);
    uint32_t id, headerLength, format, tracks, division;
    if (!file.be(4, id) || id != 0x4D546864 || !file.be(4, headerLength) || headerLength < 6 ||
        headerLength > file.left() || !file.be(2, format) || !file.be(2, tracks) || !file.be(2, division))
        return false;
    // Six header bytes have been read; a longer header's extra bytes are passed over.
    file.skip(headerLength - 6);
    if (format > 1 || division == 0 || (division & 0x8000))
        return false; // SMPTE time is not followed here
    std::vector<TickEvent> all;
    for (uint32_t t = 0; t < tracks && !file.atEnd(); ++t) {
        uint32_t chunk, length;
        if (!file.be(4, chunk) || !file.be(4, length))
            break;
        // A chunk cut off by the end of the file is still read as far as it goes, after which the
        // loop stops.
        const ByteReader track = file.sub(length);
        const bool whole = length <= file.left();
        if (chunk == 0x4D54726B)
            readTrack(track, static_cast<int>(t), all);
        if (!whole || !file.skip(length))
            break;
    }
    std::stable_sort(all.begin(), all.end(), [](const TickEvent& a, const TickEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    double seconds = 0.0;
    uint64_t lastTick = 0;
    uint32_t micros = kDefaultMicrosPerQuarter;
    for (const TickEvent& e : all) {
        // The time since the last event passes at the old tempo, before a change takes effect. At
        // 480 ticks a quarter and 500000 microseconds, 480 ticks add 0.5 seconds, frame 22050 at
        // 44100 Hz.
        seconds += static_cast<double>(e.tick - lastTick) * micros * 1e-6 / division;
        lastTick = e.tick;
        if (e.tempo) {
            micros = e.microsPerQuarter;
            continue;
        }
        const auto frame = static_cast<int64_t>(seconds * sampleRate);
        if (e.end) {
            if (endOfTrack)
                *endOfTrack = std::max(*endOfTrack, frame);
            continue;
        }
        DriverEvent out = e.event;
        out.frame = frame;
        events.push_back(out);
    }
    return true;
}
