#pragma once

#include "gp/LocationPath.h"

#include <string>

class SettingsStoreBase;

// The settings the importers follow besides the streaming ones: read once
// at start-up from the program's settings store, used on the user-interface
// thread.
struct ImportSettings {
    // Left and right samples become one stereo sample
    // ("autoCombineImportedSamples").
    bool combineStereo = true;
    // The folder of the last loaded or imported file, where the importers'
    // dialogs start ("lastLoadSavePath").
    LocationPath lastLoadSavePath;

    // The folder as a native path, for the dialogs; empty when none.
    std::string initialFolder() const;
};

// The process's importer settings.
ImportSettings& importSettings();

// Reads the importer settings and the streaming settings the importers ask
// (streaming on, its buffer size, the per-format switches) from the store;
// a setting the store lacks keeps its default.
void readImportSettings(SettingsStoreBase& store);
