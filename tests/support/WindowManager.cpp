/*
 * Starts openbox under the test's own display and a private folder, then waits for a marker file
 * that its start-up command makes. Every way the constructor can fail leaves mRunning false and a
 * reason in mError, so callers ask running() before they rely on it.
 */
#include "support/WindowManager.h"

#include <sys/stat.h>
#include <unistd.h>

bool WindowManager::available()
{
    return programAvailable("openbox");
}

WindowManager::WindowManager(const std::string& display)
{
    if (!available()) {
        mError = "openbox is not installed";
        return;
    }
    // openbox runs the start-up command once it has taken the display's
    // window management; the file it makes says so.
    const std::string ready = mFolder.file("ready");
    for (const char* folder : {"config", "cache", "data"})
        mkdir(mFolder.file(folder).c_str(), 0700);
    const bool started = mProcess.start({"openbox", "--sm-disable", "--startup", "touch '" + ready + "'"},
                                        {{"DISPLAY", display},
                                         {"HOME", mFolder.path()},
                                         {"XDG_CONFIG_HOME", mFolder.file("config")},
                                         {"XDG_CACHE_HOME", mFolder.file("cache")},
                                         {"XDG_DATA_HOME", mFolder.file("data")}},
                                        mFolder.file("openbox.log"));
    if (!started) {
        mError = "openbox could not be started";
        return;
    }
    // The wait also ends when openbox dies, so a crash costs no full timeout; the second look at
    // the file tells the two endings apart.
    mRunning = ServerProcess::waitFor([&] { return access(ready.c_str(), F_OK) == 0 || !mProcess.running(); },
                                      kStartTimeoutMs)
               && access(ready.c_str(), F_OK) == 0;
    if (!mRunning) {
        mError = "openbox did not start: " + log();
        // A process that still runs after the timeout must not linger on the display.
        mProcess.stop();
    }
}

WindowManager::~WindowManager()
{
    mProcess.stop();
}
