#pragma once

#include "audio/AudioTypes.h"

#include <cmath>
#include <cstdint>
#include <vector>

// A device block of two output channels with its MIDI queue, as a sound
// card's driver hands it to the standalone host (host.onAudioBlock(info)).
struct DeviceBlock {
    std::vector<float> buffers[2];
    float* pointers[2];
    int32_t numbers[2] = {0, 1};
    audio::AudioBlockInfo info;
    audio::MidiInputQueue queue;
    uint64_t time = 10000000;
    int rate;

    explicit DeviceBlock(uint32_t frames, int sampleRate = 44100) : rate(sampleRate)
    {
        for (int c = 0; c < 2; ++c) {
            buffers[c].assign(frames, 9.0f);
            pointers[c] = buffers[c].data();
        }
        info.frames = frames;
        info.sampleRate = uint32_t(rate);
        info.output = audio::StreamBuffers{frames, 2, pointers, numbers};
        info.midiQueue = &queue;
        queue.setBlockTime(time);
    }
    // A short message that the host places at frame offset in this block.
    void pushAt(int32_t offset, uint8_t status, uint8_t d1, uint8_t d2)
    {
        const double duration = double(uint64_t(double(info.frames) * 1e6 / rate));
        audio::MidiMessageRecord r;
        r.length = 3;
        r.data.bytes[0] = status;
        r.data.bytes[1] = d1;
        r.data.bytes[2] = d2;
        r.time = uint64_t(double(time) - duration + std::ceil(offset * 1e6 / rate));
        r.kind = audio::MidiMessageRecord::kQueuedShort;
        queue.push(r);
    }
    // The next block: its messages are stamped from its own time on.
    void next()
    {
        time += uint64_t(double(info.frames) * 1e6 / rate);
        queue.setBlockTime(time);
    }
};
