#include "platform/AlsaDevices.h"

#include "platform/LibraryMessages.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

std::string hintText(void* hint, const char* id)
{
    char* value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

} // namespace

std::vector<AlsaPcmDevice> alsaPcmDevices()
{
    std::vector<AlsaPcmDevice> devices;
    routeLibraryMessages();
    // What the configuration names but the machine lacks is no error here.
    QuietLibraryMessages quiet;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints)
        return {AlsaPcmDevice{kAlsaDefaultDevice, "Default Audio Device", true, true}};
    for (void** h = hints; *h; ++h) {
        AlsaPcmDevice d;
        d.name = hintText(*h, "NAME");
        if (d.name.empty())
            continue;
        std::string description = hintText(*h, "DESC");
        d.description = description.substr(0, description.find('\n'));
        // No direction in the hint means both.
        std::string io = hintText(*h, "IOID");
        d.playback = io.empty() || io == "Output";
        d.capture = io.empty() || io == "Input";
        devices.push_back(std::move(d));
    }
    snd_device_name_free_hint(hints);
    // ALSA always has a "default" device, the one its programs play on when
    // told none, but lists it only where the configuration gives it a hint
    // (without a sound card, none does). It leads the list.
    const auto isDefault = [](const AlsaPcmDevice& d) { return d.name == kAlsaDefaultDevice; };
    if (auto found = std::find_if(devices.begin(), devices.end(), isDefault); found != devices.end())
        std::rotate(devices.begin(), found, found + 1);
    else
        devices.insert(devices.begin(), AlsaPcmDevice{kAlsaDefaultDevice, "Default Audio Device", true, true});
    return devices;
}

void reloadAlsaConfiguration()
{
    snd_config_update_free_global();
}

} // namespace platform
