// Slice sequences: a note on a zone whose group plays its slices as a
// sequence starts the zone's schedule, and each block sends the slice
// triggers that fall in it at their exact frames.

#include "Engine/Core/Engine.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
#include "Engine/Render/Machines/SliceSequence.h"
#include "Engine/Render/Voice.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cmath>

namespace {

// A slice trigger's release velocity.
constexpr uint8_t kSliceReleaseVelocity = 64;

// Running sequences are kept as slot and zone numbers and looked up again through here, so an
// instrument or zone that has gone gives null instead of a stale pointer.
SliceSequence* sequenceOf(Instrument* instrument, int zoneIndex) noexcept
{
    Zone* zone = instrument ? instrument->zone(zoneIndex) : nullptr;
    return zone ? zone->sliceSequence.object() : nullptr;
}

} // namespace

// False means the note is not taken as a sequence: the group is no slice machine, plays its slices
// by itself, has no engine, or the running list is full. True means the note has been dealt with,
// even when no schedule was started.
bool Engine::startSliceSequence(int slot, int zoneIndex, Zone& zone, const Group& group, uint8_t channel,
                                uint8_t key, uint8_t velocity, int32_t frameOffset) noexcept
{
    if (relaxedLoad(group.grain.type) != kGrainSliceMachine || group.grain.sliceAutoPlay || !group.runtime().engine ||
        mRunningSequenceCount >= kMaxRunningSequences)
        return false;
    SliceSequence* q = zone.sliceSequence.object();
    // A zone without a schedule, or one already playing, takes no voice.
    if (!q || q->positionCount <= 0 || q->active)
        return true;
    // With key tracking, a key 12 above the root gives exp2(1) = 2.0, and the root itself gives
    // 1.0.
    const float ratio = group.keyTracking ? static_cast<float>(std::exp2((key - zone.rootKey) / 12.0)) : 1.0f;
    render::refreshSliceSequence(*q, group);
    q->start(key, velocity, channel, frameOffset, ratio);
    // Only a schedule that became active is listed; the check at the top has already made sure
    // there is room.
    if (q->active)
        mRunningSequences[mRunningSequenceCount++] = {slot, zoneIndex};
    return true;
}

void Engine::removeRunningSequence(int index) noexcept
{
    if (index < 0 || index >= mRunningSequenceCount)
        return;
    // Closes the gap and keeps the order: removing index 0 from A, B, C leaves B, C.
    std::copy(mRunningSequences + index + 1, mRunningSequences + mRunningSequenceCount, mRunningSequences + index);
    --mRunningSequenceCount;
}

int Engine::playSequences(int frames) noexcept
{
    frames = std::max(frames, 0);
    // The index advances only when an entry stays, because a removal moves the next entry into the
    // same place.
    for (int i = 0; i < mRunningSequenceCount;) {
        const RunningSequence r = mRunningSequences[i];
        Instrument* instrument = slotInstrument(r.slot);
        SliceSequence* q = sequenceOf(instrument, r.zone);
        if (!q || !q->active || q->hasEnded()) {
            if (q)
                q->stop();
            removeRunningSequence(i);
            continue;
        }
        // The slices follow the group's speed (a tempo change) from the next trigger.
        if (const Group* group = instrument->group(instrument->zone(r.zone)->groupIdx))
            render::refreshSliceSequence(*q, *group);
        const auto channel = static_cast<uint8_t>(q->channel);
        const auto key = static_cast<uint8_t>(q->key);
        SliceTrigger trigger;
        // One trigger can end a slice and start the next at the same frame; the note-off goes
        // first, so it cannot hit the slice just started.
        while (q->nextTrigger(frames, trigger)) {
            if (trigger.endedSlice >= 0)
                noteOff(channel, key, kSliceReleaseVelocity, trigger.frame, -1, false, r.zone, trigger.endedSlice);
            if (trigger.startedSlice < 0)
                continue;
            const int v = noteOn(channel, key, static_cast<uint8_t>(q->velocity), trigger.frame, false, false, r.zone,
                                 trigger.startedSlice);
            // The result of noteOn is used as an index into the active voices only after this
            // range check.
            if (v >= 0 && v < mActiveCount) {
                Voice& voice = *mActive[v];
                const Group* group = instrument->group(voice.group);
                if (group && group->keyTracking) {
                    // The voice takes the ratio worked out when the sequence started, so its
                    // slices share one transposition.
                    voice.keyPitch = q->pitchRatio;
                    voice.leaveSteady();
                }
            }
        }
        // Closes the block for the schedule once all its triggers have been drawn.
        q->endBlock(frames);
        ++i;
    }
    return mRunningSequenceCount;
}

void Engine::stopSliceSequences() noexcept
{
    for (int i = 0; i < mRunningSequenceCount; ++i) {
        const RunningSequence r = mRunningSequences[i];
        // Each schedule is stopped before the list is emptied, since the list is the only way this
        // loop finds them.
        if (SliceSequence* q = sequenceOf(slotInstrument(r.slot), r.zone))
            q->stop();
    }
    mRunningSequenceCount = 0;
    mRetriggers.clear();
}

void Engine::stopSliceSequences(int slot) noexcept
{
    for (int i = 0; i < mRunningSequenceCount;) {
        const RunningSequence r = mRunningSequences[i];
        if (r.slot != slot) {
            ++i;
            continue;
        }
        if (SliceSequence* q = sequenceOf(slotInstrument(r.slot), r.zone))
            q->stop();
        // The index stays put here, because the following entry has moved into this place.
        removeRunningSequence(i);
    }
    mRetriggers.removeSlot(slot);
}
