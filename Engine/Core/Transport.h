#pragma once

#include <atomic>
#include <cstdint>

// MIDI real-time messages the transport sends.
constexpr uint8_t kMidiClockTick = 0xF8;
constexpr uint8_t kMidiClockStart = 0xFA;
constexpr uint8_t kMidiClockStop = 0xFC;
constexpr int kClockTicksPerQuarter = 24;
// Song tempo range in beats per minute; 120 until set.
constexpr float kMinSongTempo = 1.0f;
constexpr float kMaxSongTempo = 999.0f;
constexpr float kDefaultSongTempo = 120.0f;

// Where the engine's outgoing MIDI goes (the audio client's output ports).
// Called on the audio thread: it must not block. frameOffset is the frame of
// the current block at which the message falls due.
class EngineMidiOutput {
public:
    virtual ~EngineMidiOutput() = default;
    // From the audio thread, at a frame of the block being rendered.
    virtual void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset) noexcept = 0;
    // From any thread, at once: echoes and the keyboard.
    virtual void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) = 0;
};

// The transport a host reports for a block: the fields of its time
// information the engine follows.
struct HostTransport {
    enum Flags : int32_t {
        Changed = 0x1,   // started or stopped since the last block
        Playing = 0x2,
        PositionValid = 0x200,
        TempoValid = 0x400,
    };
    double ppqPosition = 0.0; // in quarter notes, at the start of the block
    double tempo = 0.0;       // beats per minute
    int32_t flags = 0;
};

// The controls the editor gives the user: start, stop and the song tempo.
class TransportControl {
public:
    virtual ~TransportControl() = default;
    virtual void setTransportRunning(bool running) = 0;
    virtual bool transportRunning() const = 0;
    virtual void setSongTempo(float beatsPerMinute) = 0;
    virtual float songTempo() const = 0;
};

// The engine's internal clock: MIDI clock ticks (24 per quarter note) at the
// song tempo, counted over the frames the engine renders, with start and
// stop of the transport. The tick count is an integer and the phase within a
// tick an exact integer fraction, so the clock neither drifts nor stalls
// however long it runs: counting frames from 1 after the clock was reset,
// tick k falls on the first frame n with n x 24 x tempo >= k x 60 x rate,
// the tempo taken in millionths of a beat per minute. At most one tick falls
// on a frame.
//
// Threads: the setters may be called from any thread; they take effect at
// the start of the next advance, which runs on the audio thread before each
// block is rendered.
class Transport {
public:
    explicit Transport(int sampleRate = 44100) noexcept;

    // Any thread. Non-finite tempos are ignored; others are kept within
    // kMinSongTempo..kMaxSongTempo.
    void setTempo(float beatsPerMinute) noexcept;
    float tempo() const noexcept { return mRequestedTempo.load(std::memory_order_relaxed); }
    // Starting or stopping puts the clock and song position back to 0 and,
    // with clock output on, sends start or stop at frame 0 of the next block.
    // The clock itself runs either way.
    void setRunning(bool running) noexcept;
    bool running() const noexcept { return mRequestedRunning.load(std::memory_order_relaxed); }
    void setClockOutput(bool on) noexcept { mClockOut.store(on, std::memory_order_relaxed); }
    bool clockOutput() const noexcept { return mClockOut.load(std::memory_order_relaxed); }

    // Audio thread (or before audio starts).
    void setSampleRate(int rate) noexcept;
    // Moves the clock over a block of frames, sending one clock message at
    // the frame of each tick while clock output is on (out may be null).
    // Answers the ticks counted in the block.
    int advance(int frames, EngineMidiOutput* out) noexcept;
    // Whether the last advance started or stopped the transport, putting
    // the clock back to 0 before its frames.
    bool restarted() const noexcept { return mRestarted; }

    // Audio thread, or while no block is rendered.
    int64_t clockTicks() const noexcept { return mTicks; }
    // The fraction of the current tick, 0 <= x < 1.
    double clockFraction() const noexcept;
    // In clock ticks: clockTicks() + clockFraction().
    double songPosition() const noexcept { return static_cast<double>(mTicks) + clockFraction(); }
    // Ticks per frame at the tempo in force.
    double ticksPerFrame() const noexcept;
    // The tempo in force, in millionths of a beat per minute.
    int64_t tempoMicros() const noexcept { return mTempoMicros; }

private:
    void applyRequests(EngineMidiOutput* out) noexcept;

    std::atomic<float> mRequestedTempo{kDefaultSongTempo};
    std::atomic<bool> mRequestedRunning{true};
    std::atomic<uint32_t> mRunRequests{0};
    std::atomic<bool> mClockOut{false};

    // Audio-thread state.
    int64_t mTempoMicros = 0;
    int64_t mPhase = 0;     // within the current tick, 0 <= phase < tickSize
    int64_t mTickSize = 0;  // 60 x 10^6 x rate
    int64_t mPhaseStep = 0; // 24 x tempoMicros, per frame
    int64_t mTicks = 0;
    uint32_t mRunRequestsSeen = 0;
    bool mRestarted = false;
};
