#include "audio/AudioSystem.h"

namespace audio {

void enumerateSystemDevices(AudioSystem&)
{
}

} // namespace audio
