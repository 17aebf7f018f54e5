#include "Engine/Import/SaveOptions.h"

namespace {

// One set per process, used on the user-interface thread only.
int32_t gRememberedSaveMode = SaveOptions::kDefaultSaveMode;
bool gRememberedAbsolutePaths = SaveOptions::kDefaultAbsolutePaths;

} // namespace

SaveOptions::SaveOptions() { loadRemembered(); }

void SaveOptions::loadRemembered()
{
    saveMode = gRememberedSaveMode;
    absoluteSamplePaths = gRememberedAbsolutePaths;
}

void SaveOptions::remember() const
{
    if (noRemember)
        return;
    gRememberedSaveMode = saveMode;
    gRememberedAbsolutePaths = absoluteSamplePaths;
}

void SaveOptions::setRemembered(int32_t mode, bool absolutePaths)
{
    gRememberedSaveMode = mode;
    gRememberedAbsolutePaths = absolutePaths;
}

int32_t SaveOptions::rememberedSaveMode() { return gRememberedSaveMode; }
bool SaveOptions::rememberedAbsolutePaths() { return gRememberedAbsolutePaths; }
