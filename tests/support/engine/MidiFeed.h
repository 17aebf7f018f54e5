#pragma once

// MIDI from a test's thread to the thread that renders, the way the
// program's input travels: the producer pushes into the audio layer's input
// queue, and the render thread takes the records due in its next block and
// hands them to the engine at their offsets before rendering it, as the
// audio client does. A record carries the engine frame it is due at where
// the MIDI reader would put its time stamp.

#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "audio/AudioTypes.h"

#include <algorithm>
#include <cstdint>

class MidiFeed {
public:
    // Producer (one thread at a time).
    void push(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        audio::MidiMessageRecord record;
        record.length = 3;
        record.data.bytes[0] = status;
        record.data.bytes[1] = data1;
        record.data.bytes[2] = data2;
        record.time = static_cast<uint64_t>(std::max<int64_t>(frame, 0));
        record.kind = audio::MidiMessageRecord::kQueuedShort;
        mQueue.push(record);
    }

    // Render thread, before the engine's next block of frames frames: the
    // records due in it (earlier ones at its start).
    void dispatch(Engine& engine, int frames) noexcept
    {
        const int64_t start = EngineTestPeer::frameClock(engine);
        audio::MidiMessageRecord record;
        while (mQueue.peek(mRead, record) && static_cast<int64_t>(record.time) < start + frames) {
            const int64_t offset = std::max<int64_t>(static_cast<int64_t>(record.time) - start, 0);
            engine.handleMidi(record.data.bytes[0], record.data.bytes[1], record.data.bytes[2],
                              static_cast<int32_t>(offset));
            ++mRead;
        }
    }

private:
    audio::MidiInputQueue mQueue;
    uint64_t mRead = 0;
};
