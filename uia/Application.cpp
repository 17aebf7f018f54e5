/*
 * Runs the program's life cycle around one global Application: initialise, run the main frame's
 * message loop, shut down. The free functions reach the application through gApplication, and the
 * frame through getMainFrame, which yields one only while the application is running. An attached
 * frame belongs to the application until it is detached. Links are opened through a replaceable
 * function that starts xdg-open by default.
 */
#include "uia/Application.h"

#include "gp/BinaryStream.h"
#include "platform/Resources.h"
#include "platform/UiWake.h"
#include "uia/AppFrame.h"
#include "vgl/Frame.h"
#include "vgl/GuiEvents.h"

#include <new>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace uia {

namespace {

Application* gApplication = nullptr;
std::string gVersion;

bool openWithXdg(const std::string& url)
{
    pid_t pid = 0;
    // A writable array, because argv takes pointers to non-const char.
    char program[] = "xdg-open";
    std::string target = url;
    char* argv[] = {program, target.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    platform::setChildSignals(attributes);
    const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    // xdg-open hands the link on and ends at once; reap it.
    int status = 0;
    waitpid(pid, &status, 0);
    // Success needs a normal end with exit code 0; a program that started but reported failure
    // counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

UrlOpener gOpener = openWithXdg;

} // namespace

Application::Application()
{
    // The first application constructed becomes the global one; a later one leaves it in place.
    if (!gApplication)
        gApplication = this;
}

Application::~Application()
{
    // The frame goes first, so its destroy() can still reach this object through getApplication().
    destroyMainFrame();
    if (gApplication == this)
        gApplication = nullptr;
}

bool Application::runInit()
{
    mRunning = this;
    mInitResult = init();
    return mInitResult;
}

void Application::runExit()
{
    exit(mInitResult);
    if (mRunning == this)
        mRunning = nullptr;
}

// False has two meanings. A null or second frame is refused and stays with the caller; a frame
// whose create() failed stays attached and is still deleted by destroyMainFrame(). Such a frame
// gets destroy() twice, here and when it is detached.
bool Application::attachMainFrame(AppFrame* frame)
{
    if (mMainFrame || !frame)
        return false;
    mMainFrame = frame;
    mAttachedFrame = frame;
    frame->setOwner(this);
    // Linked before create(), so code run from there already finds the frame through
    // vgl::mainFrameLink().
    vgl::setMainFrameLink(frame);
    const bool created = frame->create();
    if (!created)
        frame->destroy(false);
    return created;
}

// Hands ownership to the caller. The frame's destroy() runs while its owner and link are still
// set.
AppFrame* Application::detachMainFrame()
{
    AppFrame* frame = mMainFrame;
    if (!frame)
        return nullptr;
    frame->destroy(mInitResult);
    frame->setOwner(nullptr);
    if (vgl::mainFrameLink() == frame)
        vgl::setMainFrameLink(nullptr);
    mMainFrame = nullptr;
    mAttachedFrame = nullptr;
    return frame;
}

void Application::destroyMainFrame()
{
    delete detachMainFrame();
}

std::unique_ptr<ResourceReader> Application::openResource(int32_t id, const char* type, int32_t byteOrder) const
{
    auto reader = std::make_unique<ResourceReader>();
    if (!reader->load(id, type))
        return nullptr;
    reader->setByteOrder(byteOrder);
    return reader;
}

// Appends to out rather than replacing it; a version set by setProgramVersion wins over the
// platform's.
bool Application::getFileVersion(std::string& out) const
{
    const std::string version = gVersion.empty() ? platform::programFileVersion() : gVersion;
    if (version.empty()) {
        out += "?.??.???";
        return false;
    }
    out += version;
    return true;
}

bool Application::openUrl(const char* url)
{
    if (!url)
        return false;
    std::string text = url;
    // The frame may rewrite the link before it is opened; with no running frame it goes out as
    // given.
    if (AppFrame* frame = getMainFrame())
        frame->resolveUrl(text, true);
    return gOpener(text);
}

Application* getApplication()
{
    return gApplication;
}

AppFrame* getMainFrame()
{
    Application* app = gApplication;
    return app && app->isRunning() ? app->mainFrame() : nullptr;
}

Application* QWUIAEntry(int32_t, int32_t level)
{
    return level <= 0 ? gApplication : nullptr;
}

bool initApplication()
{
    if (!gApplication)
        return false;
    try {
        // Running out of memory counts as a failed init; other exceptions pass through.
        return gApplication->runInit();
    } catch (const std::bad_alloc&) {
        vgl::reportOutOfMemory("Cannot initialize application!");
        return false;
    }
}

void runApplication()
{
    try {
        if (AppFrame* frame = getMainFrame())
            frame->runMessageLoop();
    } catch (const std::bad_alloc&) {
        vgl::reportOutOfMemory(nullptr);
    }
}

void exitApplication()
{
    try {
        if (gApplication)
            gApplication->runExit();
    } catch (const std::bad_alloc&) {
        vgl::reportOutOfMemory("Cannot shut down application!");
    }
}

int runProgram()
{
    if (initApplication())
        runApplication();
    // Runs after a failed init too, so the application's exit step must cope with a partial start.
    exitApplication();
    return 0;
}

void setProgramVersion(const char* version)
{
    gVersion = version ? version : "";
}

// Null brings back the xdg-open default. The returned opener lets a caller restore the earlier
// one.
UrlOpener setUrlOpener(UrlOpener opener)
{
    UrlOpener previous = gOpener;
    gOpener = opener ? opener : openWithXdg;
    return previous;
}

} // namespace uia
