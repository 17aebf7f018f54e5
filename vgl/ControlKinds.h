#pragma once

namespace vgl {

// Registers every control kind of the library under its resource names, in
// the order the application's start-up uses: "Label", "List", "Selector",
// "Switch", "TextEdit", "Tree View", "ValueEdit", "ButtonMenu",
// "LevelMonitor", "SubForm", "ShadeArea" (and the second names "selector.dll"
// and "switch.dll"). "Scope" is the application's own registration.
void registerLibraryControlKinds();

} // namespace vgl
