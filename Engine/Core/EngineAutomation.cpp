// Parameters and automation on the engine's side: the parameter services of
// the two threads, publishing each slot's automation index, automation
// edits, and the MIDI output that echoes reach.

#include "Engine/Core/EngineAutomation.h"

#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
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

ModelServices& Engine::modelServices() noexcept
{
    return mAutomation->modelServices;
}

InstrumentParameters& Engine::parameters() noexcept
{
    return mAutomation->parameters;
}

ModelServices& Engine::automationServices() noexcept
{
    return mAutomation->audioServices;
}

AutomationEntryFactory Engine::automationFactory()
{
    return automationEntryFactory(mAutomation->audioServices);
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

void Engine::markSlotDirty(int slot) noexcept
{
    if (slot < 0) {
        mMulti.dirty = 1;
        return;
    }
    if (Instrument* inst = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr)
        inst->dirty = 1;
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
    for (int g = 0; inst && g < inst->numGroups; ++g)
        if (Group* group = inst->group(g))
            group->noteControllerCriteria();
    if (inst)
        mRetired.retire(inst->publishAutomation());
}

void Engine::syncAutomationAfterLoad(int slot)
{
    if (!Multi::isValidSlot(slot))
        return;
    if (Instrument* inst = mMulti.instrument(slot))
        inst->setAutomationSampleRate(mSampleRate);
    mAutomation->parameters.syncAutomationTargets(slot);
    publishAutomation(slot);
}

AutomationEntry* Engine::findAutomation(int slot, int group, int modIdx, int source, int tag)
{
    AutomationList* list = automationList(slot, group);
    return list ? list->find(tag, source, modIdx) : nullptr;
}

AutomationList* Engine::automationList(int slot, int group) noexcept
{
    Instrument* inst = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    if (!inst)
        return nullptr;
    if (group < 0)
        return &inst->automation;
    Group* g = inst->group(group);
    return g ? &g->automation : nullptr;
}

int Engine::editAutomation(int slot, int group, int tag, int source, int ccNumber, int modIdx, float smoothingMs,
                           float value, uint8_t softTakeOver)
{
    AutomationList* list = automationList(slot, group);
    if (!list)
        return -1;
    const int result = editAutomationList(*list, slot, group, tag, source, ccNumber, modIdx, smoothingMs, value,
                                          softTakeOver);
    publishAutomation(slot);
    collectRetired();
    return result;
}

int Engine::editAutomationAllGroups(int slot, int group, int tag, int source, int ccNumber, int modIdx,
                                    float smoothingMs, float value, uint8_t softTakeOver)
{
    if (group < 0)
        return editAutomation(slot, -1, tag, source, ccNumber, modIdx, smoothingMs, value, softTakeOver);
    Instrument* inst = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    if (!inst)
        return -1;
    for (int g = 0; g < inst->numGroups; ++g) {
        Group* each = inst->group(g);
        if (each && each->selectedForEdit)
            editAutomationList(each->automation, slot, g, tag, source, ccNumber, modIdx, smoothingMs, value,
                               softTakeOver);
    }
    publishAutomation(slot);
    collectRetired();
    return 0;
}

int Engine::editAutomationList(AutomationList& list, int slot, int group, int tag, int source, int ccNumber,
                               int modIdx, float smoothingMs, float value, uint8_t softTakeOver)
{
    markSlotDirty(slot);
    modIdx = std::max(modIdx, 0);
    if (ccNumber == -1) {
        mRetired.retire(list.detach(tag, source, modIdx));
        return 0;
    }
    if ((source != kAutomationMidiController && source != kAutomationHost) ||
        (source == kAutomationMidiController && (ccNumber < 0 || ccNumber >= kMidiControllers)) || ccNumber < 0)
        return -1;
    // Targets the texts cannot name, or levels and modulator indices the
    // target does not have, are refused here rather than lost on save.
    if (!automationTagAccepted(tag, group, modIdx))
        return -1;
    // The entry the render may be walking is never changed in place: a new
    // one replaces it, and the old one is freed once no block can see it.
    std::unique_ptr<AutomationEntry> fresh = createAutomationEntry(tag, mAutomation->audioServices);
    if (!fresh)
        return -1;
    const AutomationEntry* existing = list.find(tag, kAutomationAnySource, modIdx);
    std::unique_ptr<AutomationEntry> old = existing ? list.detach(tag, existing->sourceType, modIdx) : nullptr;
    AutomationEntry* entry = list.add(std::move(fresh), tag, source, slot, group, modIdx);
    mRetired.retire(std::move(old));
    if (!entry)
        return -1; // the list is full
    entry->setSampleRate(mSampleRate);
    entry->setDelay(smoothingMs);
    entry->midiCC = ccNumber;
    entry->softTakeOver = softTakeOver;
    entry->echoArmed = 1;
    entry->setTargetValue(value);
    return 0;
}

void Engine::runDeferredRefreshes()
{
    EngineAutomationServices& marks = mAutomation->audioServices;
    for (int s = 0; s < kNumSlots; ++s) {
        if (marks.takeDirtyMark(s))
            markSlotDirty(s);
        if (!marks.takeSlotMark(s))
            continue;
        const Instrument* inst = slotInstrument(s);
        if (inst && marks.takeEffectMark(s)) {
            mAutomation->modelServices.updateInstrumentInsertEffects(s);
            mAutomation->modelServices.updateSendEffects(s);
            mAutomation->modelServices.copySendLevelsToVoices(s, -1);
        }
        for (int g = 0; inst && g < inst->numGroups; ++g)
            if (marks.takeReloadMark(s, g))
                patchFiles().reloadSamples(s, g);
    }
    if (marks.takeGroupsMark()) {
        for (int s = 0; s < kNumSlots; ++s) {
            const Instrument* inst = slotInstrument(s);
            for (int g = 0; inst && g < inst->numGroups; ++g)
                if (Group* group = inst->group(g); group && group->takeRebuildMark())
                    rebuildGroupModules(*group);
        }
    }
    if (mRateRebuildRequested.exchange(false, std::memory_order_acq_rel))
        for (int s = 0; s < kNumSlots; ++s)
            for (int g = 0; slotInstrument(s) && g < slotInstrument(s)->numGroups; ++g)
                rebuildGroupModules(s, g);
    if (mTempoRebuildRequested.exchange(false, std::memory_order_acq_rel))
        rebuildPlaybackEngines(mTransport.tempo());
    collectRetired();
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
    mAutomation->audioServices.finishBlock();
}
