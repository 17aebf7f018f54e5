#include "uia/GuiSystem.h"

#include "gp/LibraryStart.h"
#include "uia/Application.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"
#include "vgl/Chrome.h"
#include "vgl/Cursors.h"
#include "vgl/Dialog.h"
#include "vgl/DrawContext.h"
#include "vgl/Keys.h"
#include "vgl/MessagePump.h"
#include "vgl/MessageBox.h"
#include "vgl/PopupList.h"
#include "vgl/Switch.h"
#include "vgl/Window.h"

namespace uia {

namespace {

// The most events a wait for a chooser handles at a time.
constexpr int kChooserWaitEvents = 64;

} // namespace

void serveWhileChooserOpen(const std::function<bool()>& chooserGone)
{
    static bool serving = false;
    if (serving)
        return;
    serving = true;
    // While one of our windows holds the mouse the chooser gets no clicks.
    // Our windows take neither input nor a close while it is up. One that
    // comes after its windows went (the user saw it close) is the user's
    // next step: it waits for the program, and nothing more is served.
    vgl::cancelMouseCapture();
    bool keptOne = false;
    const uint32_t hook = vgl::pushEventHook([&](const platform::NativeEvent& event) {
        if (!vgl::heldBackWhileModal(event.type))
            return false;
        if (chooserGone && chooserGone()) {
            platform::X11Display::instance()->putBack(event);
            keptOne = true;
        }
        return true;
    });
    for (int i = 0; i < kChooserWaitEvents && !keptOne && vgl::pumpOnce(0); ++i) {
    }
    vgl::removeEventHook(hook);
    serving = false;
}

bool initScreen()
{
    if (!vgl::ensureDisplay())
        return false;
    vgl::installMessageBoxes();
    platform::installDesktopFileDialogs();
    platform::setChooserWaitHook(serveWhileChooserOpen);
    // Choosers stay above the program's window they belong to.
    platform::setDialogOwnerResolver([](platform::NativeWindow named) {
        const platform::X11WindowId owner = vgl::dialogOwnerWindow(reinterpret_cast<uintptr_t>(named));
        return reinterpret_cast<platform::NativeWindow>(owner);
    });
    connectLinkSwitches();
    return true;
}

void exitScreen()
{
    disconnectLinkSwitches();
    platform::setUserMessageHandler({});
    platform::setFileDialogProvider(nullptr);
    platform::setChooserWaitHook({});
    platform::setDialogOwnerResolver({});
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
