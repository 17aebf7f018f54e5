#include "audio/AudioTypes.h"

namespace audio {

namespace {

// A record is kept as four machine words so that a reader racing a writer
// that laps it reads stale words, never a torn object; the position check
// after the copy throws such a read away.
struct StoredRecord {
    std::atomic<uint64_t> lengthAndPort;
    std::atomic<uint64_t> data;
    std::atomic<uint64_t> time;
    std::atomic<uint64_t> kind;
};

StoredRecord* stored(MidiMessageRecord* records)
{
    return reinterpret_cast<StoredRecord*>(records);
}

uint64_t packData(const MidiMessageRecord& r)
{
    uint64_t v = 0;
    static_assert(sizeof(r.data) == sizeof(v));
    std::memcpy(&v, &r.data, sizeof v);
    return v;
}

} // namespace

static_assert(sizeof(StoredRecord) <= sizeof(MidiMessageRecord) + 8);

MidiInputQueue::MidiInputQueue()
    : mRecords(reinterpret_cast<MidiMessageRecord*>(new StoredRecord[kCapacity]))
{
}

MidiInputQueue::~MidiInputQueue()
{
    delete[] stored(mRecords);
}

void MidiInputQueue::push(const MidiMessageRecord& record) noexcept
{
    uint64_t w = mWritten.load(std::memory_order_relaxed);
    StoredRecord& slot = stored(mRecords)[w % kCapacity];
    slot.lengthAndPort.store(uint64_t(record.length) | uint64_t(record.port) << 32, std::memory_order_relaxed);
    slot.data.store(packData(record), std::memory_order_relaxed);
    slot.time.store(record.time, std::memory_order_relaxed);
    slot.kind.store(record.kind, std::memory_order_relaxed);
    mWritten.store(w + 1, std::memory_order_release);
}

bool MidiInputQueue::peek(uint64_t& position, MidiMessageRecord& out) const noexcept
{
    for (;;) {
        uint64_t w = mWritten.load(std::memory_order_acquire);
        if (position > w)
            position = w;
        if (position == w)
            return false;
        // The slot of position + capacity is the one the writer fills next,
        // so a reader holds at most capacity - 1 unread records.
        if (w - position >= uint64_t(kCapacity)) {
            mOverruns.fetch_add(w - kCapacity + 1 - position, std::memory_order_relaxed);
            position = w - kCapacity + 1;
        }
        const StoredRecord& slot = stored(mRecords)[position % kCapacity];
        uint64_t lp = slot.lengthAndPort.load(std::memory_order_relaxed);
        uint64_t data = slot.data.load(std::memory_order_relaxed);
        uint64_t time = slot.time.load(std::memory_order_relaxed);
        uint64_t kind = slot.kind.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // The writer may have lapped the slot while it was copied.
        if (mWritten.load(std::memory_order_relaxed) - position >= uint64_t(kCapacity))
            continue;
        out.length = uint32_t(lp);
        out.port = uint32_t(lp >> 32);
        std::memcpy(&out.data, &data, sizeof data);
        out.time = time;
        out.kind = uint32_t(kind);
        return true;
    }
}

bool MidiInputQueue::read(uint64_t& position, MidiMessageRecord& out) const noexcept
{
    if (!peek(position, out))
        return false;
    ++position;
    return true;
}

} // namespace audio
