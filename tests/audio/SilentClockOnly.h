#pragma once

#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"

#include <memory>

// For its lifetime the silent clock is the audio system's only device, so
// that the default device is the same on any machine, whatever servers
// other processes left behind; then the system lists the machine's again.
class SilentClockOnly {
public:
    SilentClockOnly()
    {
        audio::setDeviceEnumerator([](audio::AudioSystem& system) {
            system.addPort(std::make_unique<audio::SilentClockPort>(), audio::AudioSystem::DefaultRank::Fallback);
        });
    }
    ~SilentClockOnly() { audio::setDeviceEnumerator(nullptr); }
    SilentClockOnly(const SilentClockOnly&) = delete;
    SilentClockOnly& operator=(const SilentClockOnly&) = delete;
};
