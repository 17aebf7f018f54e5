#pragma once

#include <cstdint>

class Engine;

namespace vgl {
class ButtonMenu;
}

namespace dorvel {

// The effect presets: module presets inside the library container, under
// "Presets" and a folder per effect.
constexpr const char* kPresetRoot = "Presets";
constexpr const char* kPresetExtension = "qzp";

// Fills the menu with the folder's sub-folders (each a submenu) and then
// its presets by name without extension; disables it when nothing is
// there. A container that cannot be opened leaves the menu as it was.
void loadPresetMenu(vgl::ButtonMenu& menu, const char* folder);
// Loads the preset chosen in the menu into the slot's group (group -1: the
// instrument); false when nothing is chosen or it could not be loaded.
bool loadChosenPreset(Engine& engine, int32_t slot, int32_t group, vgl::ButtonMenu& menu, const char* folder);

} // namespace dorvel
