#pragma once

#include "audio/AudioTypes.h"

#include <cmath>
#include <cstdint>
#include <vector>

// A device block of output channels (two unless asked) with its MIDI
// queue, as a sound card's driver hands it to the standalone host
// (host.onAudioBlock(info)).
struct DeviceBlock {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    std::vector<int32_t> numbers;
    audio::AudioBlockInfo info;
    audio::MidiInputQueue queue;
    uint64_t time = 10000000;
    int rate;

    explicit DeviceBlock(uint32_t frames, int sampleRate = 44100, int channels = 2)
        : buffers(size_t(channels)), pointers(size_t(channels)), numbers(size_t(channels)), rate(sampleRate)
    {
        for (int c = 0; c < channels; ++c) {
            buffers[size_t(c)].assign(frames, 9.0f);
            pointers[size_t(c)] = buffers[size_t(c)].data();
            numbers[size_t(c)] = c;
        }
        info.frames = frames;
        info.sampleRate = uint32_t(rate);
        info.output = audio::StreamBuffers{frames, channels, pointers.data(), numbers.data()};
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
