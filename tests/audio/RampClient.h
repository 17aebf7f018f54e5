#pragma once

#include "JackTestRig.h"
#include "audio/AudioTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

// A 16-bit signal that converts exactly both ways; a frame's channel-0 word
// tells which frame it is (7 has an inverse modulo 2^16).
inline int16_t wordAt(uint64_t frame, int channel)
{
    return int16_t(int32_t((frame * 7 + uint64_t(channel) * 13) % 65536) - 32768);
}
inline float wordSample(uint64_t frame, int channel)
{
    return float(wordAt(frame, channel)) / 32768.0f;
}
inline uint64_t frameOfWord(int16_t word)
{
    constexpr uint64_t kInverseOf7 = 28087;
    return (uint64_t(int32_t(word) + 32768) * kInverseOf7) % 65536;
}

// Checks interleaved stereo words for the word signal without a gap or
// repeat from the first non-silent frame on; answers how many frames hold
// it, 0 when none does and -1 on the first wrong one.
inline long checkWords(const int16_t* words, size_t frames)
{
    size_t first = 0;
    while (first < frames && words[2 * first] == 0 && words[2 * first + 1] == 0)
        ++first;
    if (first == frames)
        return 0;
    uint64_t n = frameOfWord(words[2 * first]);
    for (size_t i = first; i < frames; ++i, ++n)
        if (words[2 * i] != wordAt(n, 0) || words[2 * i + 1] != wordAt(n, 1))
            return -1;
    return long(frames - first);
}

// An audio callback for port tests: plays a signal (the ramp unless told
// otherwise) on every output channel by device channel number, and records
// what the inputs carry.
struct RampClient {
    static constexpr size_t kCapacity = 1 << 20;

    RampClient()
    {
        for (auto& r : recorded)
            r.assign(kCapacity, 0.0f);
    }

    static int32_t callback(void* record, int32_t, uintptr_t user1, uintptr_t)
    {
        auto* self = reinterpret_cast<RampClient*>(user1);
        auto* block = static_cast<audio::AudioBlockInfo*>(record);
        uint32_t frames = block->frames;
        if (block->output.channelCount < self->fewestOutputs.load(std::memory_order_relaxed))
            self->fewestOutputs.store(block->output.channelCount, std::memory_order_relaxed);
        for (int32_t c = 0; c < block->output.channelCount; ++c) {
            int channel = block->output.channelNumbers[c];
            for (uint32_t i = 0; i < frames; ++i)
                block->output.buffers[c][i] = self->signal(self->played + i, channel);
        }
        self->played += frames;
        if (!self->recording.load(std::memory_order_acquire))
            return 0;
        size_t at = self->inputFrames.load(std::memory_order_relaxed);
        size_t n = std::min<size_t>(frames, kCapacity - at);
        for (int32_t c = 0; c < block->input.channelCount && c < 2; ++c) {
            int channel = block->input.channelNumbers[c];
            if (channel >= 0 && channel < 2)
                std::copy(block->input.buffers[c], block->input.buffers[c] + n, self->recorded[channel].data() + at);
        }
        self->inputFrames.store(at + n, std::memory_order_release);
        self->lastFrames.store(frames, std::memory_order_relaxed);
        self->lastQueue.store(block->midiQueue, std::memory_order_relaxed);
        self->blocks.fetch_add(1, std::memory_order_release);
        return 0;
    }

    float (*signal)(uint64_t frame, int channel) = rampSample;
    uint64_t played = 0;
    std::vector<float> recorded[2];
    std::atomic<bool> recording{true};
    std::atomic<size_t> inputFrames{0};
    std::atomic<uint32_t> lastFrames{0};
    std::atomic<int> blocks{0};
    std::atomic<int32_t> fewestOutputs{INT32_MAX}; // output channels of the sparest block
    std::atomic<audio::MidiInputQueue*> lastQueue{nullptr};
};
