// The module preset menus of the editor forms: presets that come with the
// program, inside the library container's "Presets" folder.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "gp/LocationPath.h"
#include "vgl/PopupList.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dorvel {

namespace {

constexpr const char* kPresetsFolder = "Presets";
// The menu shows names without their extension and chosenPresetLocation puts this one back, so a
// preset file must end in it to be found again.
constexpr const char* kPresetExtension = ".qzp";

// Works on a copy, so the caller's folder stays as it is while the menu loops reuse it for each
// entry.
LocationPath extended(const LocationPath& folder, const std::string& name, bool asDirectory)
{
    LocationPath out = folder;
    out.fileToDirectory();
    out.append(LocationPath::fromName(String(name.c_str()), asDirectory));
    return out;
}

} // namespace

// Subfolders come first, each filled by a recursive call into its own submenu, then the module
// presets of this level. A folder without presets still gets a submenu, with no entries. A null
// menu also returns true.
bool EditorForm::fillPresetMenu(MonolithReader& library, Stream& container, const LocationPath& folder,
                                vgl::PopupList* menu)
{
    if (!menu)
        return true;
    std::vector<std::string> folders;
    library.listNames(container, folder, kMonolithFolder, folders);
    for (const std::string& name : folders) {
        const int32_t item = menu->addItem(name, "", menu->itemCount());
        auto submenu = std::make_unique<vgl::PopupList>();
        fillPresetMenu(library, container, extended(folder, name, true), submenu.get());
        menu->setSubmenu(item, std::move(submenu));
    }
    std::vector<std::string> files;
    library.listNames(container, folder, kMonolithFile, files);
    for (const std::string& name : files) {
        const LocationPath file = extended(folder, name, false);
        MonolithEntryHeaders headers;
        uint32_t data = 0;
        // Entries that cannot be found, or whose header holds another kind of patch, are left out
        // of the menu.
        if (!library.findPatchEntry(headers, container, file, data)
            || headers.patchHeader[14] != MonolithReader::kModulePresetKind)
            continue;
        const LocationPath shown = file.withoutExtension();
        menu->addItem(shown.elementName(shown.elementCount() - 1).c_str(), "", menu->itemCount());
    }
    return true;
}

// Returns false when nothing is selected, and location is then left as it was.
bool EditorForm::chosenPresetLocation(vgl::PopupList* menu, const LocationPath& folder, LocationPath& location)
{
    vgl::PopupList* chosen = menu ? menu->selectedList() : nullptr;
    if (!chosen || chosen->selection() < 0)
        return false;
    std::string path;
    if (!menu->selectionPath(path) || path.empty())
        return false;
    // A menu path "\Bass\Warm" becomes "\Bass\Warm.qzp" here and splits into "Bass" and "Warm.qzp"
    // below; the empty piece before the first separator is dropped.
    path += kPresetExtension;
    // The path names the submenus down to the preset, each after a "\".
    std::vector<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('\\', start), path.size());
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (names.empty())
        return false;
    LocationPath inner = LocationPath::fromName(String(kPresetsFolder), true);
    LocationPath within = folder;
    within.fileToDirectory();
    inner.append(within);
    // Only the last name is a file and those before it are directories, so the example ends as
    // Presets, folder, Bass, Warm.qzp.
    for (size_t i = 0; i < names.size(); ++i)
        inner.append(LocationPath::fromName(String(names[i].c_str()), i + 1 < names.size()));
    return location.makeMonolithLocation(libraryContainerPath(), inner);
}

void EditorForm::loadPresetFromMenu(vgl::PopupList* menu, const LocationPath& folder, bool groupLevel)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    LocationPath location;
    if (!mainPanel() || !eng || slot < 0 || !chosenPresetLocation(menu, folder, location))
        return;
    // Outside group level the group passed is -1; while all groups are edited together it is 0,
    // not the current group.
    const int32_t group = !groupLevel ? -1 : isEditAllGroups() ? 0 : currentGroup();
    eng->patchFiles().loadModulePreset(slot, group, -1, false, location);
}

} // namespace dorvel
