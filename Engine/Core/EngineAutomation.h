#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/ModelServices.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Engine;

// The services automation entries reach from inside a block (audio thread):
// single values and in-place effect updates are done at once; group module
// rebuilds and effects an in-place update cannot make, which allocate, are
// marked and carried out by the engine host's upkeep (EngineHost::runUpkeep).
// Echoes come only from setTargetValue, which runs on the user-interface
// thread. Inside a block nothing else renders: the audio thread has the
// engine to itself, and the edit lock is the defaults' (always held).
class EngineAutomationServices final : public ModelServices {
public:
    explicit EngineAutomationServices(Engine& engine) : mEngine(engine) {}

    Instrument* instrument(int slot) override;
    float songTempo() const override;
    float sampleRate() const override;
    void markSlotDirty(int slot) override;
    void copySendLevelsToVoices(int slot, int group) override;
    void refreshVoiceMix(int slot, int group) override;
    void rebuildGroup(Group& group, GroupParts parts) override;
    // Long work the setter alone asks for; never from inside a block. A
    // group's samples to read again (a streaming group reversed) are marked
    // and read by the engine host's upkeep.
    void reloadSamples(int slot, int group, bool) override;
    void updateInstrumentInsertEffects(int slot) override;
    unsigned updateSendEffects(int slot) override;
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override;

    // Any thread: whether the render left a mark that no take has cleared.
    bool anyMarkWaiting() const noexcept;
    // User-interface thread: takes the marks the render left, clearing them.
    bool takeSlotMark(int slot) noexcept { return mSlotMarks[slot].exchange(0, std::memory_order_acq_rel) != 0; }
    // Whether a group anywhere waits for its rebuild (Group::takeRebuildMark).
    bool takeGroupsMark() noexcept { return mGroupsMark.exchange(0, std::memory_order_acq_rel) != 0; }
    bool takeDirtyMark(int slot) noexcept { return mDirty[slot].exchange(0, std::memory_order_acq_rel) != 0; }
    bool takeEffectMark(int slot) noexcept { return mEffectMarks[slot].exchange(0, std::memory_order_acq_rel) != 0; }
    bool takeReloadMark(int slot, int group) noexcept
    {
        return mReloadMarks[slot][group].exchange(0, std::memory_order_acq_rel) != 0;
    }
    // Audio thread, once per block: the send modes of the slots whose group
    // send levels moved, and one level refresh per slot whose levels moved.
    void finishBlock() noexcept;

private:
    void markEffects(int slot) noexcept;
    // Marks the slot when an effect in toBuild (a bit each) is not among
    // those the last allocating update failed to build (unbuilt).
    void markEffectsToBuild(int slot, uint32_t toBuild, uint32_t unbuilt) noexcept;

    std::atomic<uint8_t> mSlotMarks[kNumSlots] = {};
    std::atomic<uint8_t> mDirty[kNumSlots] = {};
    // Effects an in-place update could not make (a missing effect, a filter
    // module of another kind), left to the user-interface thread.
    std::atomic<uint8_t> mEffectMarks[kNumSlots] = {};
    std::atomic<uint8_t> mGroupsMark{0};
    // Audio thread only: slots marked during the block.
    uint32_t mSendStateSlots = 0;
    uint32_t mMixSlots = 0;
    std::atomic<uint8_t> mReloadMarks[kNumSlots][kMaxGroups] = {};
    Engine& mEngine;
};
