/*
 * Defines runAudioSetupWindow as a no-op that ignores both arguments.
 */
#include "DorvelUI/AudioSetupWindow.h"

namespace dorvel {

void runAudioSetupWindow(EngineAudioClient&, vgl::WindowHandle*) {}

} // namespace dorvel
