#pragma once

#include "gp/EditionConfig.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>

// What this edition of the program calls itself and shows: names, the
// settings' key, the library's content file, the display colours of the
// editor forms and the resource ids the main frame opens.
namespace dorvel {

inline constexpr const char* kProductName = "ZVL Gustwhirler";
inline constexpr const char* kShortName = "Gustwhirler";
// The instance name of the program's windows (WM_CLASS, with kShortName as
// the class).
inline constexpr const char* kWindowInstanceName = "gustwhirler";
inline constexpr const char* kRegistryName = "ZVL Gustwhirler";
inline constexpr const char* kPluginName = "ZVL Gustwhirler";
inline constexpr const char* kShortTag = "GWHRL";
inline constexpr const char* kLibraryFileName = "Gustwhirler_Lib_part1.qzs";
// True in this edition: the OSC menu item is never offered.
inline constexpr bool kEditionFlag = true;
inline constexpr bool kNoStreamingExtension = true;
inline constexpr uint32_t kGuiColour1 = 0xFF4381BC;
inline constexpr uint32_t kGuiColour2 = 0xFF80CAE7;
inline constexpr uint32_t kGuiColour3 = 0xFF2139A7;
inline constexpr uint32_t kGuiColour4 = 0x60545454;
inline constexpr int32_t kPictureMapId = 1;
inline constexpr int32_t kFontMapId = 1;
// The maps of the audio setup window and of the About dialog.
inline constexpr int32_t kSetupPictureMap = 1000;
inline constexpr int32_t kSetupFontMap = 1000;
inline constexpr int32_t kAboutPictureMap = 10000;
inline constexpr int32_t kAboutFontMap = 10000;
inline constexpr int32_t kSetupCommandId = 106;
inline constexpr int32_t kMainIconId = 127;

// The library folder where the settings name none: the program's folder in
// the user's data folder, ending with a separator as the folder setting
// does; empty when the user has no data folder. The library tool fills the
// same folder.
inline std::string defaultLibraryFolder()
{
    const std::string data = platform::userDataFolder();
    return data.empty() ? std::string() : data + "/Gustwhirler/Library/";
}

} // namespace dorvel
