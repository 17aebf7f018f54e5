#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a progress window shows of a long job on the user-interface thread.
struct ProgressState {
    std::string heading;
    std::string text;
    double progress = 0.0; // 0..1
};

// A modeless window that shows a job's progress while the job runs; closing
// happens when it is destroyed.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Shows state and keeps the interface alive; true once the user asked
    // to cancel (a window that cannot be cancelled never answers true).
    virtual bool update(const ProgressState& state) = 0;
};

// Opens a window with its first texts; null when it cannot be shown.
using ProgressWindowFactory
    = std::function<std::unique_ptr<ProgressWindow>(const std::string& heading, bool cancelable, const std::string& text)>;

// Installs the factory every progress window comes from; an empty one
// restores the default (no window: jobs run without showing progress).
// Returns the factory it replaces.
ProgressWindowFactory setProgressWindowFactory(ProgressWindowFactory factory);
std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& heading, bool cancelable,
                                                   const std::string& text);

// Records every window opened and what it was shown, and presses Cancel at
// a given update of a cancelable window. Installs itself for its lifetime.
class ScriptedProgressWindows {
public:
    struct Opened {
        std::string heading;
        std::string text;
        bool cancelable = false;
        std::vector<ProgressState> updates;
        bool closed = false;
    };

    // cancelAtUpdate: the update (counted from 1 over all windows) that
    // answers Cancel; 0 never.
    explicit ScriptedProgressWindows(int cancelAtUpdate = 0);
    ~ScriptedProgressWindows();
    ScriptedProgressWindows(const ScriptedProgressWindows&) = delete;
    ScriptedProgressWindows& operator=(const ScriptedProgressWindows&) = delete;

    const std::vector<Opened>& opened() const { return mOpened; }

private:
    class Window;

    std::vector<Opened> mOpened;
    int mCancelAt = 0;
    int mUpdates = 0;
    ProgressWindowFactory mPrevious;
};

} // namespace platform
