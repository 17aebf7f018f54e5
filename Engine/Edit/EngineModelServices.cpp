/*
 * Answers the instrument model's requests by passing them to the engine and its editing side, both
 * reached through the one EngineEditor reference, which must outlive this object. Most calls
 * simply forward; the decisions made here are whether a group change can be applied in place or
 * needs a rebuild, when a zone's slice schedule is built or emptied, and which slots a voice
 * refresh covers. Replaced run-time objects are not deleted here but moved into the engine's
 * retire queue. Requests for a slot's instrument go through instrument(), whose null result the
 * effect methods check before doing any work.
 */
#include "Engine/Edit/EngineModelServices.h"

#include "Engine/Core/Engine.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentEffectSet.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Render/Machines/PlaybackEngine.h"
#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/SliceSequence.h"

// ---------------------------------------------------------------------------
// The engine's instruments, clock, edit lock and voices

Instrument* EngineModelServices::instrument(int slot)
{
    // The slot is tested before the lookup, so an out-of-range number gives null just as a slot
    // without an instrument would.
    return Multi::isValidSlot(slot) ? mEditor.engine().multi().instrument(slot) : nullptr;
}

float EngineModelServices::songTempo() const
{
    return mEditor.engine().songTempo();
}

float EngineModelServices::sampleRate() const
{
    return mEditor.engine().sampleRate();
}

void EngineModelServices::markSlotDirty(int slot)
{
    mEditor.markSlotDirty(slot);
}

void EngineModelServices::markVoicesForRefresh(int slot, int group)
{
    mEditor.engine().markVoicesForRefresh(slot, group);
}

void EngineModelServices::refreshVoiceMix(int slot, int)
{
    // A negative slot stands for every slot: -1 refreshes slots 0 to kNumSlots - 1 and returns.
    // The group is ignored, so a change to one group refreshes the levels of its whole slot.
    if (slot < 0) {
        for (int s = 0; s < kNumSlots; ++s)
            mEditor.engine().refreshVoiceLevels(s);
        return;
    }
    mEditor.engine().refreshVoiceLevels(slot);
}

bool EngineModelServices::suspend()
{
    return mEditor.engine().suspend();
}

void EngineModelServices::resume()
{
    mEditor.engine().resume();
}

// ---------------------------------------------------------------------------
// Group run-time objects

void EngineModelServices::rebuildGroup(Group& group, GroupParts parts)
{
    // New values of the filter and inserts go into the running objects (a
    // knob's step rebuilds nothing); anything else makes them anew.
    if (!(parts & ~kGroupValuesInPlace) && effectsTakeSettingsInPlace(group)) {
        // Reached only when masking out the in-place parts leaves nothing: a single other bit in
        // parts survives the mask and forces the rebuild, even if in-place bits are set beside it.
        mEditor.engine().updateGroupValues(group, parts);
        return;
    }
    mEditor.rebuildGroupModules(group);
}

void EngineModelServices::retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set)
{
    // A voice still on the set moves to its group's new one after its next
    // block (or in collectRetired while audio is stopped).
    mEditor.engine().retireQueue().retire(std::move(set));
}

bool EngineModelServices::modulatorHasSharedBuffer(const Group& group, int k)
{
    // The range test must come first, since k indexes the holder array; the holder is then tested
    // before it is dereferenced.
    if (k < 0 || k >= kNumModulators || !group.modulatorHolders[k].holdsObject())
        return false;
    return group.modulatorHolders[k]->hasSharedBuffer();
}

void EngineModelServices::ensureModulatorSharedBuffer(Group& group, int k)
{
    if (k >= 0 && k < kNumModulators && group.modulatorHolders[k].holdsObject())
        group.modulatorHolders[k]->ensureBuffer();
}

void EngineModelServices::refreshZoneSliceEngine(Zone& zone)
{
    // The schedule is spaced by the group's slice machine at its speed.
    const Group* group = zone.group;
    // Null both for a zone without a group and for a group whose holder has no engine; the next
    // test treats the two alike.
    const render::PlaybackEngineModule* engine = group ? group->engineHolder.object() : nullptr;
    if (!engine || engine->kind != render::PlaybackEngineKind::SliceMachine || !zone.hasSliceMarkers()) {
        // The sequence is emptied but its object stays with the zone, so a later refresh can fill
        // it again without allocating.
        if (SliceSequence* q = zone.sliceSequence.object())
            q->clear();
        return;
    }
    // An existing sequence is reused; one is made only when the zone has none. If that fails, the
    // zone is left without a sequence.
    if (!zone.sliceSequence.holdsObject() && !zone.sliceSequence.emplace())
        return;
    // A temporary machine does the building: it takes the group's settings but points at this
    // zone's own markers, so zones sharing a group each get their own schedule and the group's
    // machine is only read.
    render::SliceMachine machine;
    machine.copySettings(*engine);
    machine.markerList = &zone.sliceMarkers;
    machine.buildSliceSequence(*zone.sliceSequence.object());
}

// ---------------------------------------------------------------------------
// The instrument's effects

void EngineModelServices::retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired)
{
    mEditor.engine().retireQueue().retire(std::move(retired));
}

// The answer depends on the audio state alone and is the same for every instrument.
bool EngineModelServices::renderAppliesEffectSettings(const Instrument&)
{
    // With audio stopped the blocks someone renders come from this thread.
    return mEditor.engine().audioRunning();
}

void EngineModelServices::copySendLevelsToVoices(int slot, int group)
{
    // The effect states are updated before the voice levels are refreshed. Without an instrument
    // the first step is skipped, but the refresh is still requested.
    if (Instrument* inst = instrument(slot))
        inst->updateEffectStates();
    refreshVoiceMix(slot, group);
}

void EngineModelServices::updateInstrumentInsertEffects(int slot)
{
    if (Instrument* inst = instrument(slot))
        updateInsertEffects(*this, *inst, mEditor.engine().sampleRate(), EffectUpdate::Allocate);
}

unsigned EngineModelServices::updateSendEffects(int slot)
{
    Instrument* inst = instrument(slot);
    // The leading :: is needed: inside this class the plain name finds the one-argument member,
    // which hides the free function. A slot without an instrument gives 0.
    return inst ? ::updateSendEffects(*this, *inst, mEditor.engine().sampleRate(), songTempo(), kMaxVoiceBlockFrames,
                                      EffectUpdate::Allocate)
                : 0u;
}

void EngineModelServices::updateTempoSyncFlag()
{
    mEditor.engine().updateTempoSyncFlag();
}

// ---------------------------------------------------------------------------
// Samples

void EngineModelServices::reloadSamples(int slot, int group, bool)
{
    // The reload shows no progress of its own here: the user interface
    // holds the progress windows.
    mEditor.patchFiles().reloadSamples(slot, group);
}

bool EngineModelServices::analyzeGroupSamples(int slot, int group, int groupCount, int index)
{
    return mEditor.patchFiles().analyzeGroupSamples(slot, group, groupCount, index);
}

int EngineModelServices::groupSliceState(int slot, int group)
{
    return mEditor.groupSliceState(slot, group);
}

int EngineModelServices::soleZoneOfGroup(int slot, int group)
{
    return mEditor.soleZoneOfGroup(slot, group);
}

void EngineModelServices::applyZoneParameter(int slot, int zone, float sensitivity)
{
    mEditor.applyZoneParameter(slot, zone, sensitivity);
}

// ---------------------------------------------------------------------------
// Displays and echoes

float EngineModelServices::filterDisplayValue(int slot, int group)
{
    return mEditor.filterDisplayValue(slot, group);
}

bool EngineModelServices::versatileFilterValue(int slot, int group, int id, float& value)
{
    return mEditor.versatileFilterValue(slot, group, id, value);
}

void EngineModelServices::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2)
{
    mEditor.engine().sendMidiEvent(status, data1, data2);
}
