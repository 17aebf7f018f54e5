/*
 * Allocates each slot's packet buffer once, then lets a single producer fill it in two steps,
 * reserve and commit, with nothing visible to the consumer before commit.
 */
#include "osc/TOSCRingBuffer.h"

TOSCRingBuffer::TOSCRingBuffer(int requestedSlots, size_t slotCapacity)
    : mRing(requestedSlots), mSlotCapacity(slotCapacity)
{
    for (int i = 0; i < mRing.slotCount(); ++i) {
        Slot& slot = mRing.slotAt(i);
        slot.buffer.reset(new uint8_t[slotCapacity]);
        slot.capacity = slotCapacity;
    }
}

uint8_t* TOSCRingBuffer::reserve(const UDP::Endpoint& destination)
{
    if (!destination.isComplete())
        return nullptr;
    Slot* slot = mRing.writeSlot();
    if (!slot)
        return nullptr;
    slot->destination = destination;
    slot->length = 0;
    return slot->buffer.get();
}

bool TOSCRingBuffer::commit(size_t length)
{
    // Without a publish in between, writeSlot returns the same slot that reserve addressed.
    Slot* slot = mRing.writeSlot();
    if (!slot || length > slot->capacity)
        return false;
    slot->length = length;
    mRing.publish();
    return true;
}
