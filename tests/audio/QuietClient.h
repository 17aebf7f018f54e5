#pragma once

#include "audio/AudioHostBase.h"

// A client for host tests: takes every rate and lets the host's notices
// pass; a test overrides what it looks at.
struct QuietClient : audio::AudioClient {
    void render(float* const*, float* const*, int32_t, int32_t, int32_t) noexcept override {}
    bool canDoSampleRate(float) override { return true; }
    void setSampleRate(float) override {}
    bool onOverload() override { return false; }
    void onShortMidi(const audio::MidiEvent*) override {}
    void onSysex(const audio::MidiEvent*) override {}
};
