/*
 * Carries displays between two threads through a ring and two running counters. push fills a slot
 * and then publishes mPushed; drainTo copies the slot and then publishes mTaken, which frees it
 * for reuse. A push into a full ring leaves only the mDropped mark, which the next drain reports
 * or clear discards.
 */
#include "EngineClient/EditorDisplayQueue.h"

#include "Engine/Edit/EditorListener.h"

bool EditorDisplayQueue::push(const EditorDisplay& display) noexcept
{
    const uint32_t pushed = mPushed.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counters wrap: pushed 2 and taken 4294967294 give
    // 4 queued.
    if (pushed - mTaken.load(std::memory_order_acquire) >= kCapacity) {
        mDropped.store(true, std::memory_order_relaxed);
        return false;
    }
    mRing[pushed & (kCapacity - 1)] = display;
    mPushed.store(pushed + 1, std::memory_order_release);
    return true;
}

int EditorDisplayQueue::drainTo(EditorListener& listener)
{
    // Read once, so displays pushed during the loop wait for the next drain and the loop stays
    // bounded.
    const uint32_t pushed = mPushed.load(std::memory_order_acquire);
    uint32_t taken = mTaken.load(std::memory_order_relaxed);
    const int count = int(pushed - taken);
    for (; taken != pushed; ++taken) {
        // Copied before the slot is handed back to the producer.
        const EditorDisplay display = mRing[taken & (kCapacity - 1)];
        mTaken.store(taken + 1, std::memory_order_release);
        switch (display.kind) {
        case EditorDisplay::kNote: listener.onNote(display.number, display.on); break;
        case EditorDisplay::kPitchBend: listener.onPitchBend(display.position); break;
        case EditorDisplay::kModWheel: listener.onModWheel(display.position); break;
        case EditorDisplay::kController: listener.onController(display.number, display.value); break;
        }
    }
    if (mDropped.exchange(false, std::memory_order_relaxed))
        listener.onNote(-1, false);
    return count;
}

void EditorDisplayQueue::clear()
{
    mTaken.store(mPushed.load(std::memory_order_acquire), std::memory_order_release);
    mDropped.store(false, std::memory_order_relaxed);
}
