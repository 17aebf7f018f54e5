#pragma once

#include <string>
#include <vector>

namespace platform {

// A sink (output) or source (capture) of the PulseAudio server: its name to
// connect by, its description, its driver module and its channel count.
struct PulseDevice {
    std::string name;
    std::string description;
    std::string driver;
    int channels = 0;
    int rate = 0;
};

struct PulseDevices {
    bool serverFound = false;
    std::vector<PulseDevice> sinks;
    std::vector<PulseDevice> sources;
};

// Asks the server the environment names (PULSE_SERVER, or the user's
// runtime folder) for its devices, waiting at most timeoutMs; never starts a
// server. serverFound is false when none answered.
PulseDevices pulseDevices(int timeoutMs = 2000);

} // namespace platform
