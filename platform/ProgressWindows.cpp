/*
 * Keeps one process-wide factory under a mutex and opens progress windows through it. The scripted
 * variant swaps its own factory in while it lives and puts the earlier one back at its end. Its
 * windows write into the owner's list and share one update count.
 */
#include "platform/ProgressWindows.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex factoryMutex;
ProgressWindowFactory currentFactory;

} // namespace

ProgressWindowFactory setProgressWindowFactory(ProgressWindowFactory factory)
{
    std::lock_guard lock(factoryMutex);
    return std::exchange(currentFactory, std::move(factory));
}

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& heading, bool cancelable,
                                                   const std::string& text)
{
    ProgressWindowFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        // Copied so that the call below runs without the lock: a factory that itself sets a
        // factory would otherwise lock this mutex twice.
        factory = currentFactory;
    }
    return factory ? factory(heading, cancelable, text) : nullptr;
}

// The windows refer to their record by index: the list grows while older
// windows are still open.
class ScriptedProgressWindows::Window final : public ProgressWindow {
public:
    Window(ScriptedProgressWindows& owner, size_t index) : mOwner(owner), mIndex(index) {}
    ~Window() override { mOwner.mOpened[mIndex].closed = true; }

    bool update(const ProgressState& state) override
    {
        Opened& record = mOwner.mOpened[mIndex];
        record.updates.push_back(state);
        ++mOwner.mUpdates;
        // With mCancelAt 3, two updates of one window and the first of the next make that next one
        // cancel, and it keeps answering true.
        if (record.cancelable && mOwner.mCancelAt > 0 && mOwner.mUpdates == mOwner.mCancelAt)
            mCancelled = true;
        return mCancelled;
    }

private:
    ScriptedProgressWindows& mOwner;
    size_t mIndex;
    bool mCancelled = false;
};

ScriptedProgressWindows::ScriptedProgressWindows(int cancelAtUpdate) : mCancelAt(cancelAtUpdate)
{
    mPrevious = setProgressWindowFactory([this](const std::string& heading, bool cancelable, const std::string& text) {
        mOpened.push_back({heading, text, cancelable, {}, false});
        return std::make_unique<Window>(*this, mOpened.size() - 1);
    });
}

ScriptedProgressWindows::~ScriptedProgressWindows()
{
    // Windows refer to this object, so they must be gone before it; nested instances end in
    // reverse order.
    setProgressWindowFactory(std::move(mPrevious));
}

} // namespace platform
