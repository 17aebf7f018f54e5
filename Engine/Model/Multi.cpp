/*
 * Creates, empties and hands over the instruments of a multi's slots. Each slot has an owning
 * block and a separate pointer through which the instrument is found; the methods here keep the
 * two in step. buildInstrument fills only the block, and its callers set the pointer.
 */
#include "Engine/Model/Multi.h"

#include "Engine/Model/Instrument.h"


constexpr int16_t kMultiVoiceLimit = 256;

Multi::Multi()
{
    voiceGroup.reset(kMultiVoiceLimit);
}

Multi::~Multi()
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        clearSlot(slot);
}

void Multi::reset()
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        clearSlot(slot);
    name = String("New Multi");
}

void Multi::clearSlot(int slot)
{
    if (!isValidSlot(slot))
        return;
    // Cleared before the block destroys the object, so the pointer does not name a dead
    // instrument.
    instruments[slot] = nullptr;
    slotBlocks[slot].clear();
}

void Multi::takeSlot(int slot, ObjectBlock<Instrument>& into)
{
    if (!isValidSlot(slot)) {
        into.clear();
        return;
    }
    into.adoptFrom(slotBlocks[slot]);
    instruments[slot] = nullptr;
}

Instrument* Multi::instrument(int slot) const
{
    return isValidSlot(slot) ? instruments[slot] : nullptr;
}

Instrument* Multi::buildInstrument(int slot, SamplePool* pool)
{
    // emplace destroys whatever the block holds, so callers first make sure that the slot is
    // empty.
    Instrument* created = slotBlocks[slot].emplace<Instrument>();
    if (created)
        created->samplePool = pool;
    return created;
}

Instrument* Multi::createInstrument(int slot, float sampleRate, float songTempo, SamplePool* pool)
{
    if (!isValidSlot(slot) || instruments[slot])
        return nullptr;
    Instrument* created = buildInstrument(slot, pool);
    if (!created)
        return nullptr;
    created->createDefaultGroup(sampleRate, songTempo);
    // Stored only once the default group exists, so the slot does not show a half-built
    // instrument.
    instruments[slot] = created;
    return created;
}

Instrument* Multi::obtainInstrument(int slot, SamplePool* pool, bool autoMute)
{
    if (!isValidSlot(slot))
        return nullptr;
    if (Instrument* existing = instruments[slot]) {
        existing->clear(false);
        return existing;
    }
    Instrument* created = buildInstrument(slot, pool);
    if (created && autoMute && productVariant == 1)
        created->muteMode = kMuteMute;
    instruments[slot] = created;
    return created;
}
