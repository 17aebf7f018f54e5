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

// The device ALSA's programs play on when told none.
inline constexpr const char* kAlsaDefaultDevice = "default";

// The PCM devices ALSA lists for every card and the configuration, in its
// order, after kAlsaDefaultDevice, which is always there.
std::vector<AlsaPcmDevice> alsaPcmDevices();

// Drops ALSA's cached configuration so that the next device use reads it
// again (after the configuration files or HOME changed).
void reloadAlsaConfiguration();

} // namespace platform
