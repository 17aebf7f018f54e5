#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

// Result codes, kinds and byte layouts shared by the audio system, its ports
// and the host.
namespace audio {

enum AudioResult : int32_t {
    AudioOk = 0,
    AudioErrAlreadyInitialized = -9364,
    AudioErrNoDevice = -9365,
    AudioErrBadHandle = -9366,
    AudioErrUnknownProperty = -9367,
    AudioErrBadArgument = -9368,
    // The low-latency driver is not present (or cannot serve the request).
    AudioErrDriverNotPresent = -1000,
};

enum class PortKind : int32_t { Audio = 0, Midi = 1 };

// SilentClock is the stand-in device when no other one can be opened.
enum class DriverType : uint32_t { Asio = 1, Mme = 2, DirectSound = 3, SilentClock = 4 };

// A port whose device went away while it was acquired (a sound server that
// stopped) answers 1 to this 4-byte property; ports that cannot lose their
// device do not know it.
constexpr const char* kDeviceLostProperty = "DeviceLost";

constexpr int kMaxPortChannels = 16;
constexpr int kNameFieldBytes = 64;
constexpr uint32_t kPortRecordStride = 76;
constexpr uint32_t kAudioPortRecordBytes = 80;
constexpr uint32_t kAudioInDeviceEntryBytes = 68;
constexpr uint32_t kStreamEntryBytes = 16;
constexpr uint32_t kStreamHeaderBytes = 28;

// Little-endian reads and writes of property values.
inline void putU32(void* at, uint32_t v)
{
    uint8_t* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint32_t getU32(const void* at)
{
    const uint8_t* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putI32(void* at, int32_t v) { putU32(at, static_cast<uint32_t>(v)); }
inline int32_t getI32(const void* at) { return static_cast<int32_t>(getU32(at)); }

// Copies text into a fixed field, cut to leave room for the terminator.
inline void putName(void* at, std::string_view text, size_t fieldBytes = kNameFieldBytes)
{
    char* p = static_cast<char*>(at);
    size_t n = text.size() < fieldBytes - 1 ? text.size() : fieldBytes - 1;
    std::memcpy(p, text.data(), n);
    std::memset(p + n, 0, fieldBytes - n);
}

// One channel or MIDI port as the "PortDescription" value lists it.
struct PortDescriptionRecord {
    uint32_t index = 0;
    uint8_t direction = 0; // 0 input, 1 output
    uint8_t active = 0;
    uint8_t enabled = 0;
    char name[kNameFieldBytes] = {};

    static constexpr uint32_t kBytes = 76;
    void write(uint8_t* at) const
    {
        putU32(at, index);
        at[4] = direction; at[5] = active; at[6] = enabled; at[7] = 0;
        putU32(at + 8, 0);
        std::memcpy(at + 12, name, kNameFieldBytes);
        at[12 + kNameFieldBytes - 1] = 0;
    }
    static PortDescriptionRecord read(const uint8_t* at)
    {
        PortDescriptionRecord r;
        r.index = getU32(at);
        r.direction = at[4]; r.active = at[5]; r.enabled = at[6];
        std::memcpy(r.name, at + 12, kNameFieldBytes);
        r.name[kNameFieldBytes - 1] = 0;
        return r;
    }
};

// One MIDI message as the queue, the input callback and the output carry it.
struct MidiMessageRecord {
    uint32_t length = 0;
    uint32_t port = 0;
    union {
        uint8_t bytes[4];
        const uint8_t* pointer;
    } data = {};
    uint64_t time = 0; // microseconds
    uint32_t kind = 0; // 2 queued short message, 0 system exclusive

    static constexpr uint32_t kQueuedShort = 2;
    const uint8_t* bytes() const { return length <= 4 ? data.bytes : data.pointer; }
};

// The single-producer queue of incoming short messages. Each reader keeps its
// own position; the writer never waits. Positions count every record ever
// written, so a reader that was lapped can tell and skip what was overwritten.
class MidiInputQueue {
public:
    static constexpr int32_t kCapacity = 4096;

    MidiInputQueue();
    ~MidiInputQueue();
    MidiInputQueue(const MidiInputQueue&) = delete;
    MidiInputQueue& operator=(const MidiInputQueue&) = delete;

    // Writer side (one thread).
    void push(const MidiMessageRecord& record) noexcept;
    uint32_t writeIndex() const noexcept { return uint32_t(mWritten.load(std::memory_order_acquire) % kCapacity); }
    uint64_t written() const noexcept { return mWritten.load(std::memory_order_acquire); }

    // Reader side. read() copies the record at position and answers false when
    // nothing is there yet. A reader whose position has been overwritten is
    // moved to the oldest record still held and its loss is counted; a reader
    // holds at most capacity - 1 unread records.
    bool read(uint64_t& position, MidiMessageRecord& out) const noexcept;
    bool peek(uint64_t& position, MidiMessageRecord& out) const noexcept;
    uint64_t overruns() const noexcept { return mOverruns.load(std::memory_order_relaxed); }

    // Time of the current audio block in microseconds, written by the port
    // that drives the callbacks just before each one.
    void setBlockTime(uint64_t microseconds) noexcept { mBlockTime.store(microseconds, std::memory_order_release); }
    uint64_t blockTime() const noexcept { return mBlockTime.load(std::memory_order_acquire); }

private:
    MidiMessageRecord* mRecords;
    std::atomic<uint64_t> mWritten{0};
    std::atomic<uint64_t> mBlockTime{0};
    mutable std::atomic<uint64_t> mOverruns{0};
};

// The input or output side of an audio block.
struct StreamBuffers {
    uint32_t frames = 0;
    int32_t channelCount = 0;
    float** buffers = nullptr;
    int32_t* channelNumbers = nullptr;
};

// What an audio port hands to its callback once per block.
struct AudioBlockInfo {
    uint32_t frames = 0;
    uint32_t sampleRate = 0;
    StreamBuffers input;
    StreamBuffers output;
    MidiInputQueue* midiQueue = nullptr;
};

// Both the audio callback and the MIDI input callback have this shape: the
// record (an AudioBlockInfo or a MidiMessageRecord), 0, and the two user values.
using AudioCallback = int32_t (*)(void* record, int32_t reserved, uintptr_t user1, uintptr_t user2);
using MidiInputCallback = AudioCallback;

} // namespace audio
