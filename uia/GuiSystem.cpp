#include "uia/GuiSystem.h"

#include "gp/LibraryStart.h"
#include "uia/Application.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"
#include "vgl/Chrome.h"
#include "vgl/Cursors.h"
#include "vgl/DrawContext.h"
#include "vgl/Keys.h"
#include "vgl/MessageBox.h"
#include "vgl/PopupList.h"
#include "vgl/Switch.h"

namespace uia {

bool initScreen()
{
    if (!vgl::ensureDisplay())
        return false;
    vgl::installMessageBoxes();
    platform::installDesktopFileDialogs();
    connectLinkSwitches();
    return true;
}

void exitScreen()
{
    disconnectLinkSwitches();
    platform::setUserMessageHandler({});
    platform::setFileDialogProvider(nullptr);
    platform::X11Display::close();
}

void initSkinStyles()
{
    vgl::setPopupListStyle(vgl::Chrome::popupListStyle());
}

void exitSkinStyles()
{
    vgl::setPopupListStyle({});
}

void connectLinkSwitches()
{
    vgl::Switch::setUrlOpener([](const std::string& url) {
        Application* app = getApplication();
        return app && app->openUrl(url.c_str());
    });
}

void disconnectLinkSwitches()
{
    vgl::Switch::setUrlOpener({});
}

void installGuiStartSteps()
{
    UiaStartSteps steps;
    steps.initKeyTable = [] { return vgl::initKeyTable(); };
    steps.initKeyNames = [] { return vgl::initKeyNames(); };
    // Text is drawn with the skin's bitmap fonts: no system font to make,
    // but the popup lists take the skin's font and colours from here on.
    steps.initDefaultFont = [] {
        initSkinStyles();
        return true;
    };
    steps.initScreenDC = [] { return initScreen(); };
    steps.registerWindowClasses = [] { return vgl::registerWindowClasses(); };
    steps.initStandardCursors = [] { return vgl::initStandardCursors() && vgl::loadCursors(); };
    steps.exitStandardCursors = [] { vgl::exitStandardCursors(); };
    steps.unregisterWindowClasses = [] { vgl::unregisterWindowClasses(); };
    steps.exitScreenDC = [] { exitScreen(); };
    steps.exitDefaultFont = [] { exitSkinStyles(); };
    steps.exitKeyNames = [] { vgl::exitKeyNames(); };
    setUiaStartSteps(steps);
}

} // namespace uia
