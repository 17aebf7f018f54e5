#pragma once

#include <cstdint>

// What this edition of the program offers. Constant for the whole run; the
// subsystems that depend on a feature test its bit.
enum EditionFeature : uint32_t {
    kFeatureContentFolder = 0x01, // the library folder settings and their use
    kFeatureFavourites = 0x02,    // the favourites tree is kept with the settings
    kFeatureOscMenu = 0x04,       // network sync may be offered
    kFeatureHalionImport = 0x08,
    kFeatureGigaImport = 0x10, // DLS and GigaStudio files and wave pools
    kFeatureBlockRender = 0x20,
};

struct EditionConfig {
    int32_t hostKind = 1; // the standalone application
    int32_t productVariant = 0;
    uint32_t featureFlags = kFeatureContentFolder | kFeatureFavourites | kFeatureOscMenu | kFeatureBlockRender;
};

inline constexpr EditionConfig kEditionConfig{};
