#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gp/BinaryStream.h"

namespace uia {

class AppFrame;

// The one application object of the process: the root through which the
// framework reaches the main frame. The shell derives from it and supplies
// init and exit.
class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual bool init() = 0;
    virtual void exit(bool initResult) = 0;

    bool runInit();
    void runExit();
    // Attaches and creates the frame; false when one is attached already
    // or its create failed (the frame then stays attached, destroyed).
    bool attachMainFrame(AppFrame* frame);
    AppFrame* detachMainFrame();
    void destroyMainFrame();
    AppFrame* mainFrame() const { return mMainFrame; }
    bool hasMainFrame() const { return mMainFrame != nullptr; }
    bool isRunning() const { return mRunning == this; }
    bool initResult() const { return mInitResult; }

    // A reader over one of the program's resources, null when missing.
    std::unique_ptr<ResourceReader> openResource(int32_t id, const char* type, int32_t byteOrder) const;
    // Appends the program's file version (platform::programFileVersion, or
    // the one setProgramVersion gave), or "?.??.???" (answering false).
    bool getFileVersion(std::string& out) const;
    // Opens a link in the desktop's browser (xdg-open).
    bool openUrl(const char* url);

private:
    bool mInitResult = false;
    Application* mRunning = nullptr;
    AppFrame* mMainFrame = nullptr;
    AppFrame* mAttachedFrame = nullptr;
};

Application* getApplication();
AppFrame* getMainFrame();
// The entry for outside start-up code: the application for a level of 0 or
// less, else null.
Application* QWUIAEntry(int32_t reserved, int32_t level);

bool initApplication();
void runApplication();
void exitApplication();
// Start-up, the message loop when it succeeded, and always the shut-down.
int runProgram();

// A version text in place of the build's; null or empty: the build's.
void setProgramVersion(const char* version);

// How openUrl reaches the desktop; replaced by tests. Answers success.
using UrlOpener = bool (*)(const std::string& url);
UrlOpener setUrlOpener(UrlOpener opener);

} // namespace uia
