#include "Engine/Import/ImportSettings.h"

#include "Engine/Samples/StreamingExtension.h"
#include "gp/SettingsStore.h"

#include <string>

namespace {

bool readFlag(SettingsStoreBase& store, const char* name, bool defaultValue)
{
    int32_t value = defaultValue ? 1 : 0;
    store.readBool(name, value, value, SettingsScope::UserThenMachine);
    return value != 0;
}

} // namespace

std::string ImportSettings::initialFolder() const
{
    return lastLoadSavePath.isEmpty() ? std::string() : std::string(lastLoadSavePath.toNativeText().c_str());
}

ImportSettings& importSettings()
{
    static ImportSettings settings;
    return settings;
}

void readImportSettings(SettingsStoreBase& store)
{
    ImportSettings& settings = importSettings();
    settings.combineStereo = readFlag(store, "autoCombineImportedSamples", true);
    std::string folder;
    if (store.readString("lastLoadSavePath", "", folder, SettingsScope::UserThenMachine) && !folder.empty()) {
        // A text in the '@' form is an encoded location, any other a path.
        if (folder[0] == '@')
            settings.lastLoadSavePath.decode(folder.c_str());
        else
            settings.lastLoadSavePath.parseNative(folder.c_str(), kStyleNative);
    }

    // Without a streaming client this edition keeps streaming switched off.
    if (!hsxUnavailable)
        HsxSettings::enableHSX = readFlag(store, "enableHSX", true);
    int32_t buffer = HsxSettings::kDefaultBufferSize;
    store.readInt("bufferSizeHSX", buffer, buffer, SettingsScope::UserThenMachine);
    if (buffer > 0)
        HsxSettings::bufferSizeHSX = buffer;
    for (int f = 0; f < kHsxFormatCount; ++f)
        HsxSettings::activateOnLoad[f]
            = readFlag(store, HsxSettings::kActivateOnLoadNames[f], HsxSettings::kActivateOnLoadDefaults[f]);
}
