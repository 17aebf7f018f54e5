#pragma once

// Drives an engine without an audio device, for gwRender, the tests and the
// benchmarks: timed MIDI events in, N blocks of audio out, into buffers or a
// WAV file. The calling thread plays the audio thread (with a host's
// transport when given a tempo map) and, between blocks, the user
// interface's timer (EngineHost::runUpkeep).

#include "Engine/Core/Engine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class EngineHost;
struct DroppedNote;

struct DriverEvent {
    int64_t frame = 0; // from the start of the driven run
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    // The caller's own mark, handed to the driver's event hook with the
    // event; the engine never sees it.
    int32_t tag = 0;
};

// A tempo the driver's transport reports from a frame on, as a host's does.
struct DriverTempo {
    int64_t frame = 0;
    double quarters = 0.0; // the song position at that frame, in quarter notes
    double beatsPerMinute = 120.0;
};

// What an offline render tells of the notes the engine dropped for want of
// a voice (EngineEditor::DroppedNotesListener), at rate frames a second: a
// line for the notes of one channel dropped at one moment, and one for those
// the engine only counted.
std::vector<std::string> droppedNotesText(const std::vector<DroppedNote>& notes, uint32_t unrecorded, float rate);

class EngineDriver {
public:
    // Drives the engine of host, whose upkeep runs between blocks. Unless
    // the host's editing side has a listener for the notes the engine drops
    // (Engine::takeDroppedNote), the driver tells them to the user
    // (platform::showUserMessage), which gwRender writes to stderr.
    explicit EngineDriver(EngineHost& host, int blockFrames = 512, int outputChannels = kMaxOutputChannels);

    // The tempo map a host's transport follows from the next block on (by
    // the frames of the driven run, the first at the run's start): each
    // block is handed the tempo and song position at its start, playing, as
    // the audio client hands the host's. Without one the blocks have a
    // transport that says nothing, as a host without a clock gives.
    void setTempoMap(std::vector<DriverTempo> tempos);
    // Events to feed, in any order; each is dispatched in the block holding its frame.
    void schedule(const std::vector<DriverEvent>& events);
    void schedule(const DriverEvent& event) { schedule(std::vector<DriverEvent>{event}); }
    // Where each rendered block goes instead of the recording: the output
    // channels' buffers and the block's frames. Null records again.
    using BlockSink = std::function<void(const float* const* channels, int frames)>;
    void setBlockSink(BlockSink sink) { mSink = std::move(sink); }
    // Called with each event just before the engine's dispatch takes it, in
    // their order, with where in its block the engine takes it: what it
    // changes (which instrument hears a channel) holds from that event on.
    // Null for none.
    using EventHook = std::function<void(const DriverEvent& event, int32_t blockOffset)>;
    void setEventHook(EventHook hook) { mHook = std::move(hook); }
    // Renders blocks and appends them to the recorded channels (or hands
    // them to the sink).
    void renderBlocks(int blocks);
    // Renders until at least frames frames have been recorded in all.
    void renderFrames(int64_t frames);

    const std::vector<float>& channel(int c) const { return mRecorded[c]; }
    int64_t framesRendered() const { return mFrames; }
    void clearRecording();

    // 32-bit float WAV of the first channels recorded channels; false when the file cannot be written.
    bool writeWav(const std::string& path, int channels = 2, int sampleRate = 44100) const;

private:
    // The transport of the block starting at frame.
    HostTransport transportAt(int64_t frame);

    Engine& mEngine;
    EngineHost& mHost;
    int mBlockFrames;
    // The transport: the tempo map, the entry in force, and whether its
    // start has been told.
    std::vector<DriverTempo> mTempos;
    size_t mTempoAt = 0;
    bool mTransportStarted = false;
    std::vector<DriverEvent> mPending; // sorted by frame
    size_t mNextPending = 0;           // the first not yet queued
    BlockSink mSink;
    EventHook mHook;
    std::vector<std::vector<float>> mRecorded;
    std::vector<std::vector<float>> mBlock;
    std::vector<float*> mPointers;
    int64_t mFrames = 0;
};
