#include "DorvelUI/Shell/StandaloneApplication.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/AudioSetupPages.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Effects/EffectsForm.h"
#include "DorvelUI/MainPanel/KeyStrips.h"
#include "DorvelUI/SampleEditor/SampleEditor.h"
#include "DorvelUI/Source/SourceSub.h"
#include "DorvelUI/Shell/MainFrame.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "Engine/Import/Akai/AkaiReader.h"
#include "gp/File.h"
#include "gp/LibraryStart.h"
#include "gp/MemoryBlock.h"
#include "gp/Messages.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "platform/UiWake.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"
#include "uia/GuiSystem.h"
#include "vgl/ButtonMenu.h"
#include "vgl/ControlKinds.h"
#include "vgl/Cursors.h"
#include "vgl/Label.h"

#include <cstdio>

namespace dorvel {

namespace {

std::string gAppCaption = "Quellwerk";
bool gSettingsLoaded = false;

// What the settings save could not do, on standard error and in a box; a
// quit the session asked for (a logout) has nobody to answer the box, and
// one without a display none to show it.
void tellSettingsNotSaved(const std::string& problem)
{
    if (problem.empty())
        return;
    platform::writeDebugOutput((std::string(kShortName) + ": " + problem + "\n").c_str());
    if (!platform::quitRequested())
        MessageBoxRequest{kProductName}.show(problem, kIconExclamation | kButtonsOk);
}

} // namespace

void setAppCaption(const char* text)
{
    gAppCaption = text ? text : "";
}

const std::string& appCaption()
{
    return gAppCaption;
}

void registerApplicationKinds()
{
    // The program's own kinds come first, so that they win over any library
    // kind of the same name.
    registerEffectFormKinds();
    RootKeyEditor::registerKind();
    ZoneEditor::registerKind();
    SampleEditor::registerKind();
    SourceSub::registerKind();
    AudioRoutingList::registerKind();
    AudioMidiList::registerKind();
    vgl::registerLibraryControlKinds();
}

bool StandaloneApplication::init()
{
    // A logout, kill or Ctrl-C ends the program as File > Quit does.
    platform::installQuitSignals();
    setMessageCaption(kProductName);
    platform::X11Display::setWindowClass(kWindowInstanceName, kShortName);
    uia::installGuiStartSteps();
    Init_GP(kGpVersion, kBuildWord);
    if (!Init_UIA(kUiaVersion, kBuildWord)) {
        mStartError = "Gustwhirler needs a graphical display, and none could be opened"
                      " (is DISPLAY set?).";
        Exit_GP();
        return false;
    }
    Init_VGL(kVglVersion, kBuildWord);
    Init_DSP(kDspVersion, kBuildWord);
    mLibrariesStarted = true;
    if (!gSettingsLoaded) {
        createSettingsStore(kRegistryName);
        loadSettings();
        gSettingsLoaded = true;
    }
    registerApplicationKinds();
    vgl::setButtonMenuPopupMode(int32_t(vgl::ButtonMenuPopupMode::kBelowButton));
    createAkaiReader();
    createSampleHeap();
    initFileSystemControl();
    vgl::loadCursors();
    // Said before the main frame opens the audio set-up, which a damaged
    // file may also call for.
    if (settingsFileWasDamaged())
        MessageBoxRequest{kProductName}.show(damagedSettingsMessage(), kIconExclamation | kButtonsOk);
    if (!streamingSettingsReduced().empty())
        MessageBoxRequest{kProductName}.show("The stored streaming settings ask for more than " + std::string(kShortName)
                                                 + " streams with, and were reduced.\n\n" + streamingSettingsReduced()
                                                 + "\nThe reduced settings are stored when " + kShortName + " quits.",
                                             kIconExclamation | kButtonsOk);
    attachMainFrame(new MainFrame);
    setAppCaption(kProductName);
    return true;
}

std::string damagedSettingsMessage()
{
    if (!settingsFileWasDamaged())
        return std::string();
    const std::string file = platform::registryHiveFile(platform::RegistryHive::User);
    const std::string kept = " is kept as\n" + damagedSettingsCopy() + "\nwhen the settings are written anew.";
    if (platform::registryHivePastBounds(platform::RegistryHive::User))
        return "The settings file " + file + " holds more than " + kShortName + " reads (at most "
               + std::to_string(platform::kRegistryMaxKeys) + " keys and "
               + std::to_string(platform::kRegistryMaxFileBytes >> 20) + " MB).\nAll of " + kShortName
               + "'s settings were read; only they are written into the new file. The whole file, with what lay past"
                 " that bound," + kept;
    return "The settings file " + file + " is damaged.\nSettings that could not be read start at their defaults."
           + " The damaged file" + kept;
}

void StandaloneApplication::exit(bool)
{
    if (!mLibrariesStarted)
        return;
    destroyMainFrame();
    destroySampleHeap();
    if (gSettingsLoaded) {
        // Everything that changed the settings is gone by now.
        tellSettingsNotSaved(saveSettings());
        freeSettingLists();
        destroySettingsStore();
        gSettingsLoaded = false;
    }
    destroyAkaiReader();
    Exit_DSP();
    Exit_VGL();
    Exit_UIA();
    Exit_GP();
    mLibrariesStarted = false;
}

} // namespace dorvel
