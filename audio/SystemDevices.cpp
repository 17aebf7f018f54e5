#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/MmePort.h"
#include "platform/AlsaDevices.h"
#include "platform/JackServers.h"

namespace audio {

// Every family lists what it finds; one that finds nothing (no server, no
// sound card) adds no port.
void enumerateSystemDevices(AudioSystem& system)
{
    for (const std::string& server : platform::runningJackServers())
        system.addPort(std::make_unique<AsioPort>(PortKind::Audio, server, system.systemRef()),
                       AudioSystem::DefaultRank::LowLatency);

    std::vector<std::string> captureDevices;
    std::vector<platform::AlsaPcmDevice> pcms = platform::alsaPcmDevices();
    for (const auto& pcm : pcms)
        if (pcm.capture)
            captureDevices.push_back(pcm.name);
    for (const auto& pcm : pcms)
        if (pcm.playback)
            system.addPort(std::make_unique<MmePort>(pcm.name, captureDevices), AudioSystem::DefaultRank::Never);
}

} // namespace audio
