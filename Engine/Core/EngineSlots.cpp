// The instrument slots as the other threads reach them: publishing and
// withdrawing them, removing an instrument, and a slot given up to another
// instrument while its voices fade.

#include "Engine/Core/Engine.h"

#include "Engine/Model/Instrument.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

void Engine::publishSlots()
{
    for (int s = 0; s < kNumSlots; ++s) {
        mSlots[s].store(mMulti.instrument(s), std::memory_order_release);
        publishAutomation(s);
    }
}

bool Engine::withdrawSlots()
{
    for (std::atomic<Instrument*>& slot : mSlots)
        slot.store(nullptr, std::memory_order_release);
    // A block that read a pointer before the stores ends by the next count.
    const uint64_t target = mRetired.blocksDone() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSuspendWaitMs);
    while (mAudioRunning.load(std::memory_order_acquire) && mRetired.blocksDone() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool Engine::removeInstrument(int slot)
{
    if (!Multi::isValidSlot(slot))
        return false;
    mSlots[slot].store(nullptr, std::memory_order_release);
    // A block that read the pointer before the store ends by the next count.
    const uint64_t target = mRetired.blocksDone() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSuspendWaitMs);
    const bool running = mAudioRunning.load(std::memory_order_acquire);
    while (running && mRetired.blocksDone() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false; // the render stalled: leave the instrument to a later try
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    freeDepartedInstruments();
    const Instrument* instrument = mMulti.instrument(slot);
    const auto playsOn = [&] {
        for (int i = 0; i < mActiveCount; ++i)
            if (mActive[i]->instrument == instrument)
                return true;
        return false;
    };
    // With audio stopped the voices that gave the slot up fade on in the
    // next blocks: their instrument waits aside for them. At most as many
    // wait as there are slots: slots given up faster than a fade ends (a
    // burst of program changes at one moment) end their voices at once
    // instead, so that the fading voices neither hold an instrument each
    // nor take the voices of the notes that follow.
    bool setAside = false;
    if (instrument && !running && playsOn()) {
        if (mDepartedInstruments.size() < static_cast<size_t>(kNumSlots)) {
            try {
                auto aside = std::make_unique<ObjectBlock<Instrument>>();
                mDepartedInstruments.reserve(mDepartedInstruments.size() + 1);
                mMulti.takeSlot(slot, *aside);
                mDepartedInstruments.push_back(std::move(aside));
                setAside = true;
            } catch (const std::bad_alloc&) {
                // No room to keep it: its voices end at once.
            }
        }
        if (!setAside) {
            for (int i = mActiveCount - 1; i >= 0; --i)
                if (mActive[i]->instrument == instrument)
                    retireVoice(i);
            mActiveCountShared.store(mActiveCount, std::memory_order_release);
        }
    }
    if (!setAside)
        mMulti.clearSlot(slot);
    publishAutomation(slot);
    return true;
}

uint32_t Engine::endSlotVoices(int slot, int32_t fromFrame) noexcept
{
    if (!Multi::isValidSlot(slot) || mAudioRunning.load(std::memory_order_acquire))
        return 0;
    fromFrame = std::max(fromFrame, 0);
    uint32_t channels = 0;
    // From the last: a retired voice's place is taken by those after it.
    for (int i = mActiveCount - 1; i >= 0; --i) {
        const Voice& voice = *mActive[i];
        if (voice.isPreview() || voice.slot != slot)
            continue;
        if (voice.channel >= 1 && voice.channel <= kMidiChannels)
            channels |= 1u << (voice.channel - 1);
        // One that has not sounded yet has nothing to fade.
        if (voice.startOffset > fromFrame || !voice.instrument)
            retireVoice(i);
        else
            detachVoice(i, fromFrame);
    }
    stopSliceSequences(slot);
    mActiveCountShared.store(mActiveCount, std::memory_order_release);
    mDisplay[slot].voiceCount.store(mSlotVoiceCount[slot], std::memory_order_relaxed);
    return channels;
}

void Engine::detachVoice(int index, int32_t fromFrame) noexcept
{
    Voice& voice = *mActive[index];
    Instrument& instrument = *voice.instrument;
    leaveSlot(voice);
    // Past the slot's buffers, its inserts and sends: straight into the
    // outputs the slot plays into, with the instrument's own gains, which
    // an insert chain would otherwise have applied.
    if (!voice.ownRouting()) {
        int left = 0;
        int right = 1;
        slotOutputChannels(instrument, left, right);
        voice.outputLeft = left;
        voice.outputRight = right;
        voice.setFlag(VoiceFlag::OwnRouting);
        const Group* group = instrument.group(voice.group);
        const Zone* zone = instrument.zone(voice.zone);
        if (group && zone && instrument.hasActiveInsertEffects()) {
            setVoiceLevels(voice, instrument, *group, *zone, false);
            voice.currentGain[0] = voice.targetGain[0];
            voice.currentGain[1] = voice.targetGain[1];
        }
    }
    joinBuffer(bufferUse(voice, 0));
    if (voice.outputRight >= 0)
        joinBuffer(bufferUse(voice, 1));
    // The sends the instrument feeds voice by voice run no more.
    std::fill(std::begin(voice.sendLevel), std::end(voice.sendLevel), 0.0f);
    // No key or pedal of the slot's holds it any more.
    voice.setFlag(VoiceFlag::KeyHeld, false);
    voice.setFlag(VoiceFlag::SustainHeld, false);
    voice.sostenutoState = SostenutoState::Free;
    voice.setFlag(VoiceFlag::Detached);
    voice.slot = -1;
    mActiveKeys[index].slot = -1;
    voice.leaveSteady();
    // A fade under way already ends it sooner.
    if (voice.killState == kVoicePlaying)
        fadeVoice(voice, kKillFadeMs, fromFrame);
}

void Engine::freeDepartedInstruments()
{
    // With audio running the render owns the voices: the instruments wait
    // for a suspend, which ends every voice, or for the audio to stop.
    if (mDepartedInstruments.empty() || mAudioRunning.load(std::memory_order_acquire))
        return;
    std::erase_if(mDepartedInstruments, [this](const std::unique_ptr<ObjectBlock<Instrument>>& aside) {
        for (int i = 0; i < mActiveCount; ++i)
            if (mActive[i]->instrument == aside->object())
                return false;
        return true;
    });
}
