#pragma once

#include "Engine/Model/Group.h"
#include "Engine/Model/ObjectBlock.h"
#include "Engine/Model/VoiceGroup.h"
#include "gp/String.h"

#include <cstdint>

class Instrument;
class SamplePool;

constexpr int kNumSlots = 16;

// The instruments that play at once: 16 slots, each holding at most one
// instrument built in the slot's own block. Slots are filled and emptied on
// the user-interface thread inside the engine's edit lock; the audio thread
// reads the instrument pointers.
class Multi {
public:
    Multi();
    ~Multi();
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    // Empties every slot and names the multi "New Multi"; the output counts
    // and the voice group stay.
    void reset();
    // Destroys the slot's instrument; nothing for an empty or invalid slot.
    void clearSlot(int slot);
    // Empties the slot without destroying its instrument: into takes it over
    // with its memory (the object does not move), or is emptied for an empty
    // or invalid slot.
    void takeSlot(int slot, ObjectBlock<Instrument>& into);
    // A new instrument with its default group in an empty slot; null when the
    // slot is invalid or occupied or the memory cannot be had.
    Instrument* createInstrument(int slot, float sampleRate, float songTempo, SamplePool* pool);
    // The slot's instrument emptied for a load (its pool stays), or a new one
    // without groups; null for an invalid slot or when memory is short. With
    // autoMute ("autoMuteNewInstrument") a new instrument starts muted, but
    // only where productVariant is 1: not in this edition.
    Instrument* obtainInstrument(int slot, SamplePool* pool, bool autoMute = false);
    // The slot's instrument; null for an empty or invalid slot.
    Instrument* instrument(int slot) const;
    static bool isValidSlot(int slot) { return slot >= 0 && slot < kNumSlots; }

    ObjectBlock<Instrument> slotBlocks[kNumSlots];
    Instrument* instruments[kNumSlots] = {};
    int32_t numOutStereo = 4;
    int32_t numOutMono = 4;
    String name{"New Multi"};
    // The edition whose rules the multi's loads follow (obtainInstrument):
    // this program's, unless a test plays another. A load's staging multi
    // takes the live one's.
    int32_t productVariant = kEditionProductVariant;
    VoiceGroup voiceGroup; // bounds the voices of the whole engine
    uint8_t dirty = 0;     // changed since the multi was last written

private:
    Instrument* buildInstrument(int slot, SamplePool* pool);
};
