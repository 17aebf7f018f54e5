#pragma once

#include <string>
#include <vector>

namespace platform {

// A PCM device from ALSA's hints: its name to open it by, the first line of
// its description, and the directions it serves.
struct AlsaPcmDevice {
    std::string name;
    std::string description;
    bool playback = false;
    bool capture = false;
};

// The PCM devices ALSA lists for every card and the configuration, in its
// order. Empty when ALSA lists none.
std::vector<AlsaPcmDevice> alsaPcmDevices();

// Drops ALSA's cached configuration so that the next device use reads it
// again (after the configuration files or HOME changed).
void reloadAlsaConfiguration();

} // namespace platform
