#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/DirectSoundPort.h"
#include "audio/MmePort.h"
#include "audio/SilentClockPort.h"
#include "audio/WinMidiDevice.h"
#include "platform/AlsaDevices.h"
#include "platform/JackServers.h"
#include "platform/LibraryMessages.h"
#include "platform/PulseDevices.h"

namespace audio {

// Every family lists what it finds; one that finds nothing (no server, no
// sound card) adds no port.
void enumerateSystemDevices(AudioSystem& system)
{
    platform::routeLibraryMessages();
    // Every server is offered; the default device is the one a JACK client
    // joins when it names none (JACK_DEFAULT_SERVER, else "default").
    const std::string defaultServer = platform::defaultJackServer();
    for (const std::string& server : platform::reachableJackServers())
        system.addPort(std::make_unique<AsioPort>(PortKind::Audio, server, system.systemRef()),
                       server == defaultServer ? AudioSystem::DefaultRank::LowLatency
                                               : AudioSystem::DefaultRank::Never);

    AudioPort& midi = system.addPort(
        std::make_unique<WinMidiDevice>(makeSequencerBackend(), system.midiCallbackSlot()),
        AudioSystem::DefaultRank::Never);
    system.setMidiDevice(&midi);

    platform::PulseDevices pulse = platform::pulseDevices();
    auto& captureTable = directSoundCaptureTable();
    captureTable.clear();
    for (const auto& source : pulse.sources)
        if (captureTable.size() < kMaxCaptureDevices)
            captureTable.push_back({source.name, source.description});
    size_t shared = 0;
    for (const auto& sink : pulse.sinks)
        if (shared++ < kMaxSharedOutputs)
            system.addPort(std::make_unique<DirectSoundPort>(sink.description, sink.driver, sink.name),
                           AudioSystem::DefaultRank::Shared);

    std::vector<std::string> captureDevices;
    std::vector<platform::AlsaPcmDevice> pcms = platform::alsaPcmDevices();
    for (const auto& pcm : pcms)
        if (pcm.capture)
            captureDevices.push_back(pcm.name);
    for (const auto& pcm : pcms)
        if (pcm.playback)
            system.addPort(std::make_unique<MmePort>(pcm.name, captureDevices), AudioSystem::DefaultRank::Never);

    // Always there, the default only when nothing better was found.
    system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
}

} // namespace audio
