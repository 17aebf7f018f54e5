// Automation on the audio thread: the parameter services entries run with
// inside a block, publishing each slot's automation index, host automation,
// and the MIDI output that echoes reach.

#include "Engine/Core/EngineAutomation.h"

#include "Engine/Core/Engine.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"

#include <new>

// ---------------------------------------------------------------------------
// Services of the audio thread

Instrument* EngineAutomationServices::instrument(int slot)
{
    return mEngine.slotInstrument(slot);
}

float EngineAutomationServices::songTempo() const
{
    return mEngine.songTempo();
}

float EngineAutomationServices::sampleRate() const
{
    return mEngine.sampleRate();
}

void EngineAutomationServices::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2)
{
    mEngine.sendMidiEvent(status, data1, data2);
}

void EngineAutomationServices::copySendLevelsToVoices(int slot, int group)
{
    if (Multi::isValidSlot(slot))
        mSendStateSlots |= 1u << slot;
    refreshVoiceMix(slot, group);
}

void EngineAutomationServices::refreshVoiceMix(int slot, int)
{
    // Many entries may move levels in one block: one refresh per slot does.
    mMixSlots |= slot < 0 ? ~0u : Multi::isValidSlot(slot) ? 1u << slot : 0u;
}

void EngineAutomationServices::finishBlock() noexcept
{
    for (uint32_t slots = mSendStateSlots; slots; slots &= slots - 1)
        if (Instrument* inst = mEngine.slotInstrument(__builtin_ctz(slots)))
            inst->updateEffectStates();
    mSendStateSlots = 0;
    for (uint32_t slots = mMixSlots & ((1u << kNumSlots) - 1); slots; slots &= slots - 1)
        mEngine.refreshVoiceLevels(__builtin_ctz(slots));
    mMixSlots = 0;
}

bool EngineAutomationServices::anyMarkWaiting() const noexcept
{
    // A reload and an effect mark come with their slot's mark.
    if (mGroupsMark.load(std::memory_order_relaxed))
        return true;
    for (int s = 0; s < kNumSlots; ++s)
        if (mSlotMarks[s].load(std::memory_order_relaxed) || mDirty[s].load(std::memory_order_relaxed))
            return true;
    return false;
}

void EngineAutomationServices::markSlotDirty(int slot)
{
    if (Multi::isValidSlot(slot))
        mDirty[slot].store(1, std::memory_order_release);
}

void EngineAutomationServices::updateInstrumentInsertEffects(int slot)
{
    Instrument* inst = mEngine.slotInstrument(slot);
    if (inst && !updateInsertEffects(*this, *inst, mEngine.sampleRate(), EffectUpdate::InPlace))
        markEffectsToBuild(slot, insertEffectsToBuild(*inst, relaxedCopy(inst->filterFx)), inst->unbuiltInserts);
}

unsigned EngineAutomationServices::updateSendEffects(int slot)
{
    Instrument* inst = mEngine.slotInstrument(slot);
    if (!inst)
        return 0;
    const unsigned missing =
        ::updateSendEffects(*this, *inst, mEngine.sampleRate(), songTempo(), kMaxVoiceBlockFrames,
                            EffectUpdate::InPlace);
    markEffectsToBuild(slot, missing, inst->unbuiltSends);
    return missing;
}

void EngineAutomationServices::markEffectsToBuild(int slot, uint32_t toBuild, uint32_t unbuilt) noexcept
{
    // An effect whose build failed for want of memory would fail again: it
    // waits for an edit through the setter or a rebuild instead of being
    // asked for at every controller move.
    if ((toBuild & ~unbuilt) != 0)
        markEffects(slot);
}

void EngineAutomationServices::markEffects(int slot) noexcept
{
    mEffectMarks[slot].store(1, std::memory_order_release);
    mSlotMarks[slot].store(1, std::memory_order_release);
}

void EngineAutomationServices::rebuildGroup(Group& group, GroupParts parts)
{
    // New values of the filter and inserts reach the running objects in
    // this very block; anything else allocates.
    if (!(parts & ~kGroupValuesInPlace) && effectsTakeSettingsInPlace(group)) {
        mEngine.updateGroupValues(group, parts);
        return;
    }
    group.markRebuild(parts);
    // After the group's mark: the thread that takes this one sees it.
    mGroupsMark.store(1, std::memory_order_release);
}

void EngineAutomationServices::reloadSamples(int slot, int group, bool)
{
    if (!Multi::isValidSlot(slot) || group < 0 || group >= kMaxGroups)
        return;
    mReloadMarks[slot][group].store(1, std::memory_order_release);
    mSlotMarks[slot].store(1, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Engine: parameters and automation

EngineAutomationServices& Engine::automationServices() noexcept
{
    return *mAutomation;
}

AutomationEntryFactory Engine::automationFactory()
{
    return automationEntryFactory(*mAutomation);
}

void Engine::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Only whole channel or system messages leave: a status byte, then data
    // bytes below 128.
    EngineMidiOutput* out = mMidiOutput.load(std::memory_order_acquire);
    if (status < 0x80 || data1 > 0x7F || data2 > 0x7F || !out)
        return;
    out->sendMidiEvent(status, data1, data2);
}

void Engine::markVoicesForRefresh(int slot, int group) noexcept
{
    if (slot >= kNumSlots || group >= kMaxGroups)
        return;
    const uint32_t slots = slot < 0 ? (1u << kNumSlots) - 1 : 1u << slot;
    if (slot < 0 || group < 0)
        mRefreshWholeSlots.fetch_or(slots, std::memory_order_release);
    else
        mRefreshGroups[slot][group / 64].fetch_or(uint64_t{1} << (group % 64), std::memory_order_release);
    // After the request itself: the render that sees the slot's bit sees the request.
    mRefreshSlots.fetch_or(slots, std::memory_order_release);
}

void Engine::publishAutomation(int slot)
{
    if (!Multi::isValidSlot(slot))
        return;
    Instrument* inst = mMulti.instrument(slot);
    // Loads, imports and structural edits may have set start criteria
    // directly: every publish notes which groups wait on controllers.
    bool any = false;
    for (int g = 0; inst && g < inst->numGroups; ++g)
        if (Group* group = inst->group(g)) {
            group->noteControllerCriteria();
            any = any || group->controllerCriteria.load();
        }
    if (inst)
        inst->controllerCriteria = any ? 1 : 0;
    if (inst)
        mRetired.retire(inst->publishAutomation());
}

void Engine::applyHostAutomation(int index, float value) noexcept
{
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* inst = slotInstrument(s);
        if (inst && !inst->busy.load(std::memory_order_acquire))
            inst->applyHostAutomation(index, value);
    }
}

void Engine::advanceAutomation() noexcept
{
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* inst = slotInstrument(s);
        if (inst && !inst->busy.load(std::memory_order_acquire))
            inst->processAutomationSmoothing();
    }
    mAutomation->finishBlock();
}
