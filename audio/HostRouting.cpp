/*
 * Publishes the routing table through a sequence count. Each change runs inside write(), which
 * holds mWriteLock while beginWrite makes the count odd and endWrite makes it even again.
 * takeLatest copies the atomics without a lock and compares the count on both sides of the copy,
 * so a table mixed from two writes is dropped.
 */
#include "audio/HostRouting.h"

namespace audio {

void HostRouting::beginWrite()
{
    // Odd from here until endWrite; the fence keeps the entry stores below
    // from being seen before the count that announces them.
    mSequence.store(mSequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void HostRouting::endWrite()
{
    // Release order makes the entry stores visible to a reader whose acquire load sees this even
    // count.
    mSequence.store(mSequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void HostRouting::Writer::setEntry(int32_t index, int32_t value)
{
    if (index >= 0 && index < kRoutingEntries)
        mRouting.mEntries[size_t(index)].store(value, std::memory_order_relaxed);
}

void HostRouting::Writer::setDisabled(bool output, int32_t index, bool disabled)
{
    if (index >= 0 && index < kRoutingChannels)
        (output ? mRouting.mOutputDisabled : mRouting.mInputDisabled)[size_t(index)].store(disabled,
                                                                                          std::memory_order_relaxed);
}

void HostRouting::reset()
{
    // The lambda uses the Writer's setDisabled; the routing's own would call write() and lock
    // mWriteLock twice.
    write([](Writer& w) {
        for (int32_t i = 0; i < kRoutingEntries; ++i)
            w.setEntry(i, i < kRoutingMidiIn ? -1 : 0);
        for (int32_t i = 0; i < kRoutingChannels; ++i) {
            w.setDisabled(true, i, false);
            w.setDisabled(false, i, false);
        }
    });
}

void HostRouting::setEntries(int32_t first, const int32_t* values, int32_t count)
{
    // One write for the whole range. setEntry drops what lies outside: first 126 with count 4
    // stores 126 and 127 only.
    write([&](Writer& w) {
        for (int32_t i = 0; i < count; ++i)
            w.setEntry(first + i, values[i]);
    });
}

bool HostRouting::isDisabled(bool output, int32_t index) const
{
    if (index < 0 || index >= kRoutingChannels)
        return false;
    return (output ? mOutputDisabled : mInputDisabled)[size_t(index)].load(std::memory_order_relaxed);
}

bool HostRouting::takeLatest(Table& table) const noexcept
{
    const uint32_t before = mSequence.load(std::memory_order_acquire);
    if (before == table.sequence)
        return true;
    if (before & 1u)
        return false;
    // Filled aside so that a failed attempt leaves the caller's table whole.
    Table copy;
    for (int32_t i = 0; i < kRoutingEntries; ++i)
        copy.entries[size_t(i)] = mEntries[size_t(i)].load(std::memory_order_relaxed);
    for (int32_t i = 0; i < kRoutingChannels; ++i) {
        copy.outputDisabled[size_t(i)] = mOutputDisabled[size_t(i)].load(std::memory_order_relaxed);
        copy.inputDisabled[size_t(i)] = mInputDisabled[size_t(i)].load(std::memory_order_relaxed);
    }
    // The entry loads above complete before the count is read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A write that began during the copy has moved the count, say from 4 to 5.
    if (mSequence.load(std::memory_order_relaxed) != before)
        return false;
    copy.sequence = before;
    table = copy;
    return true;
}

} // namespace audio
