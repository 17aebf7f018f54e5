#pragma once

class LocationPath;

namespace vgl {
class ButtonMenu;
}

namespace dorvel {

class EditorForm;

// The effect presets: module presets inside the library container, under
// "Presets" and a folder per effect ("insert effects\lofi" and the like).
LocationPath effectPresetFolder(const char* folder);
// Fills the menu with the folder's sub-folders (each a submenu) and then
// its presets by name, and disables it when nothing is there. A container
// that cannot be opened leaves the menu as its form made it.
void loadPresetMenu(vgl::ButtonMenu& menu, const char* folder);
// Loads the preset chosen in the menu into the form's group (groupLevel)
// or its instrument.
void loadChosenPreset(EditorForm& form, vgl::ButtonMenu& menu, const char* folder, bool groupLevel);

} // namespace dorvel
