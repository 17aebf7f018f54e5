#pragma once

class EngineAudioClient;

namespace vgl {
class WindowHandle;
}

namespace dorvel {

// The modal audio and MIDI setup window over the owner; answers when it
// closes.
void runAudioSetupWindow(EngineAudioClient& client, vgl::WindowHandle* owner);

} // namespace dorvel
