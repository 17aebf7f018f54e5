#pragma once

#include "JackTestRig.h"
#include "audio/AudioTypes.h"

#include <atomic>
#include <vector>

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
        for (int32_t c = 0; c < block->output.channelCount; ++c) {
            int channel = block->output.channelNumbers[c];
            for (uint32_t i = 0; i < frames; ++i)
                block->output.buffers[c][i] = self->signal(self->played + i, channel);
        }
        self->played += frames;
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
    std::atomic<size_t> inputFrames{0};
    std::atomic<uint32_t> lastFrames{0};
    std::atomic<int> blocks{0};
    std::atomic<audio::MidiInputQueue*> lastQueue{nullptr};
};
