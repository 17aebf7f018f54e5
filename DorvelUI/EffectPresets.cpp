/*
 * Fills a preset menu from a folder tree inside the library container and loads the entry chosen
 * from it. Menu titles are file names without the preset extension, and loading builds the path
 * again from the root, the folder, the menu path and that extension. Both directions therefore
 * depend on the same root and extension constants.
 */
#include "DorvelUI/EffectPresets.h"

#include "DorvelUI/AppSettings.h"

#include "Engine/Core/Engine.h"
#include "Engine/Core/EnginePatchFiles.h"
#include "Engine/Samples/MonolithReader.h"
#include "gp/File.h"
#include "gp/LocationPath.h"
#include "vgl/ButtonMenu.h"
#include "vgl/PopupList.h"

#include <memory>
#include <string>
#include <vector>

namespace dorvel {

namespace {

// A preset folder's sub-folders nested deeper than this are not listed.
constexpr int32_t kMaxPresetDepth = 8;

// A path inside the container from names separated by backslashes; the
// last element a folder when asked.
LocationPath innerPath(const std::string& text, bool lastIsFolder)
{
    LocationPath path;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\\', from);
        if (end == std::string::npos)
            end = text.size();
        // Empty parts are skipped, so a leading or doubled backslash adds no element.
        if (end > from) {
            // A part with a backslash after it must be a folder. For "A\B" this makes A a folder,
            // and B one only if lastIsFolder is set.
            const bool folder = end < text.size() || lastIsFolder;
            path.append(LocationPath::fromName(String(text.substr(from, end - from).c_str()), folder));
        }
        from = end + 1;
    }
    return path;
}

// Returns the menu title, or an empty string for a file with a different extension, which
// fillFolder leaves out. A name without a dot, or whose only dot comes first, is returned whole.
// The extension is compared in lower case, so kPresetExtension must be lower case and without its
// dot.
std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == kPresetExtension ? name.substr(0, dot) : std::string();
}

// Adds sub-folders first, each as a submenu filled by a recursive call, then the files. At the
// depth limit folders are no longer listed, which ends the recursion, but files still are.
void fillFolder(Stream& stream, const std::string& folder, vgl::PopupList& list, int32_t depth)
{
    const LocationPath path = innerPath(folder, true);
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (depth < kMaxPresetDepth)
        MonolithReader::listNames(stream, path, kMonolithFolder, folders);
    MonolithReader::listNames(stream, path, kMonolithFile, files);
    for (const std::string& name : folders) {
        auto sub = std::make_unique<vgl::PopupList>();
        fillFolder(stream, folder + "\\" + name, *sub, depth + 1);
        const int32_t index = list.addItem(name, nullptr, list.itemCount());
        // The submenu is complete before it is moved into the list; after the move sub is null.
        list.setSubmenu(index, std::move(sub));
    }
    for (const std::string& name : files) {
        const std::string title = withoutExtension(name);
        if (!title.empty())
            list.addItem(title, nullptr, list.itemCount());
    }
}

} // namespace

// The old entries are cleared only once the container is open, so a failed open leaves the menu as
// it was. A folder without entries disables the button.
void loadPresetMenu(vgl::ButtonMenu& menu, const char* folder)
{
    File file;
    if (file.open(libraryContainerPath(), false, false, false, 0) != 0 || !file.isOpen())
        return;
    menu.menu().clear();
    fillFolder(file, std::string(kPresetRoot) + "\\" + folder, menu.menu(), 0);
    if (menu.menu().itemCount() == 0)
        menu.setEnabled(false);
    file.close();
}

// Returns false when there is no slot, nothing is chosen or no location can be made; otherwise the
// engine's own result decides.
bool loadChosenPreset(Engine& engine, int32_t slot, int32_t group, vgl::ButtonMenu& menu, const char* folder)
{
    std::string chosen;
    if (slot < 0 || !menu.menu().selectionPath(chosen))
        return false;
    // No separator is put between folder and chosen, so the selection path has to bring its own
    // leading backslash.
    LocationPath inner = innerPath(std::string(kPresetRoot) + "\\" + folder + chosen + "." + kPresetExtension, false);
    LocationPath location;
    if (!location.makeMonolithLocation(libraryContainerPath(), inner))
        return false;
    return engine.patchFiles().loadModulePreset(slot, group, -1, false, location);
}

} // namespace dorvel
