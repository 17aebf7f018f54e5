#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class AutomationEntry;
class Instrument;

// The automation entries of one instrument (its own list and every
// group's), bucketed by what drives them, so that a changed controller reaches
// only the entries listening to it. Built on the user-interface thread from
// the lists and published whole (Instrument::publishAutomation); the audio
// thread only walks it. The entries themselves stay owned by their lists:
// whoever takes an entry out of a list keeps it alive until the index that
// names it has been retired.
class AutomationIndex {
public:
    static constexpr int kControllers = 128;

    // Null when memory is short.
    static std::unique_ptr<AutomationIndex> build(const Instrument& instrument);

    // Audio thread: a controller 0..127 or host parameter took value 0..1.
    void receiveController(int number, float value) noexcept;
    void receiveHost(int index, float value) noexcept;
    // Audio thread, once per block: a smoothing step of every entry still moving.
    void advanceSmoothing() noexcept;

    int entryCount() const noexcept { return static_cast<int>(mAll.size()); }
    bool empty() const noexcept { return mAll.empty(); }

private:
    void prime() noexcept;
    void receive(AutomationEntry& entry, float value) noexcept;

    // Controller entries in controller order: controller c's are
    // mControllers[mControllerBegin[c] .. mControllerBegin[c + 1]).
    std::vector<AutomationEntry*> mControllers;
    uint32_t mControllerBegin[kControllers + 1] = {};
    // Host entries sorted by parameter index, with the index beside each.
    std::vector<AutomationEntry*> mHost;
    std::vector<int32_t> mHostIndex;
    std::vector<AutomationEntry*> mAll;
    // Entries with smoothing to do; room for every entry is reserved at build.
    std::vector<AutomationEntry*> mMoving;
    // The audio thread has looked for entries still moving from a previous index.
    bool mPrimed = false;
};
