#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "platform/JackServers.h"

namespace audio {

// Every family lists what it finds; one that finds nothing (no server, no
// sound card) adds no port.
void enumerateSystemDevices(AudioSystem& system)
{
    for (const std::string& server : platform::runningJackServers())
        system.addPort(std::make_unique<AsioPort>(PortKind::Audio, server, system.systemRef()),
                       AudioSystem::DefaultRank::LowLatency);
}

} // namespace audio
