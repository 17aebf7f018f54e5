/*
 * Builds library paths from backslash-separated folder names, fills a button menu from the library
 * container and loads the entry chosen in it. Filling puts the preset root in front of the folder,
 * while loading hands the form the folder alone.
 */
#include "DorvelUI/Effects/EffectPresets.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Forms/EditorForm.h"

#include "Engine/Samples/Files/MonolithReader.h"
#include "gp/File.h"
#include "gp/LocationPath.h"
#include "vgl/ButtonMenu.h"
#include "vgl/PopupList.h"

#include <string>

namespace dorvel {

namespace {

constexpr const char* kPresetRoot = "Presets";

} // namespace

LocationPath effectPresetFolder(const char* folder)
{
    LocationPath path;
    const std::string text = folder ? folder : "";
    // Empty pieces are dropped. "insert effects\lofi" is cut at 14, goes on from 15, and min()
    // turns the failed second search into the text's size, 19, so the last piece needs no
    // separator.
    for (size_t from = 0; from < text.size();) {
        const size_t end = std::min(text.find('\\', from), text.size());
        if (end > from)
            path.append(LocationPath::fromName(String(text.substr(from, end - from).c_str()), true));
        from = end + 1;
    }
    return path;
}

void loadPresetMenu(vgl::ButtonMenu& menu, const char* folder)
{
    File file;
    if (file.open(libraryContainerPath(), false, false, false, 0) != 0 || !file.isOpen())
        return;
    LocationPath inner = LocationPath::fromName(String(kPresetRoot), true);
    inner.append(effectPresetFolder(folder));
    menu.menu().clear();
    MonolithReader library;
    EditorForm::fillPresetMenu(library, file, inner, &menu.menu());
    if (menu.menu().itemCount() == 0)
        menu.setEnabled(false);
    file.close();
}

void loadChosenPreset(EditorForm& form, vgl::ButtonMenu& menu, const char* folder, bool groupLevel)
{
    form.loadPresetFromMenu(&menu.menu(), effectPresetFolder(folder), groupLevel);
}

} // namespace dorvel
