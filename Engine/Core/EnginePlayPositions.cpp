// The on-screen keyboard's queue and the play cursor the editor follows:
// what the user interface reads of the render, and hands it, without a lock.

#include "Engine/Core/Engine.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <atomic>

// ---------------------------------------------------------------------------
// On-screen keyboard

int Engine::queueMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel)
{
    // The event is sent out whatever the local-off setting; that setting only decides whether the
    // engine's own queue gets it as well.
    sendMidiEvent(status, data1, data2);
    if (!mLocalOff.load(std::memory_order_acquire))
        queueGuiMidi(status, data1, data2, channel);
    return 0;
}

// ---------------------------------------------------------------------------
// Play cursor

void Engine::publishPlayPositions() noexcept
{
    int32_t shown[kNumSlots];
    // A null entry means no voice of the slot has matched its shown zone so far.
    const Voice* newest[kNumSlots] = {};
    bool anyShown = false;
    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = slotInstrument(s);
        // The editor moves its shown zone while blocks run.
        shown[s] = instrument ? std::atomic_ref<int32_t>(const_cast<int32_t&>(instrument->shownZoneIdx))
                                    .load(std::memory_order_relaxed)
                              : -1;
        anyShown = anyShown || shown[s] >= 0;
    }
    // Only where a zone is shown are the voices looked at.
    for (int i = 0; anyShown && i < mActiveCount; ++i) {
        const Voice& voice = *mActive[i];
        if (voice.isPreview() || voice.slot < 0 || voice.slot >= kNumSlots || shown[voice.slot] < 0)
            continue;
        const int s = voice.slot;
        // A smaller age counts as newer, and on a tie the voice met first stays. A voice can match
        // by its own zone or by the zone whose sequence it plays.
        if ((voice.zone == shown[s] || voice.sequenceZone == shown[s]) && (!newest[s] || voice.age < newest[s]->age))
            newest[s] = &voice;
    }
    for (int s = 0; s < kNumSlots; ++s) {
        float position = 0.0f;
        if (const Voice* voice = newest[s]) {
            const Sample* sample = voice->reader.sample();
            const int32_t frames = sample ? sample->frameCount : 0;
            // Frame 30000 of 40000 gives 0.75. A voice running backwards is mirrored below to
            // 0.25, so the value measures progress in the direction of play.
            position = frames > 0 ? static_cast<float>(voice->reader.position()) / static_cast<float>(frames) : 0.0f;
            if (voice->reader.direction() <= 0)
                position = 1.0f - position;
        }
        mDisplay[s].playPosition.store(std::clamp(position, 0.0f, 1.0f), std::memory_order_relaxed);
        // Stored after the position, with release: a reader that sees this zone through its
        // acquire load also sees the position written before it, or a later one.
        mDisplay[s].playZone.store(newest[s] ? shown[s] : -1, std::memory_order_release);
    }
}

float Engine::zonePlayPosition(int slot, int zone) const noexcept
{
    // The zone is checked first, which both orders the two loads and keeps an invalid slot from
    // indexing mDisplay.
    return isZonePlaying(slot, zone) ? mDisplay[slot].playPosition.load(std::memory_order_relaxed) : 0.0f;
}

bool Engine::isZonePlaying(int slot, int zone) const noexcept
{
    // The test for a negative zone matters because -1 is published when nothing plays and would
    // otherwise match.
    return Multi::isValidSlot(slot) && zone >= 0 && mDisplay[slot].playZone.load(std::memory_order_acquire) == zone;
}
