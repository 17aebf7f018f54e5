/*
 * Keeps loaded samples in a table of fixed-size chunks and shares them by path and streaming
 * settings. Each entry has two counts: references held by owners, and an atomic use count raised
 * by lock and lowered by unlock. When the references reach zero the sample is only marked
 * purgeable; a later purge frees it once the use count is zero too. acquire and addRef purge
 * before they do their work, while release and releaseAll purge on request.
 */
#include "Engine/Samples/SamplePool.h"

#include "Engine/Samples/Files/Sf2File.h"

#include "Engine/Samples/Sample.h"

#include <utility>

SamplePool::SamplePool() : mSf2Cache(std::make_unique<Sf2File>()) {}

SamplePool::~SamplePool()
{
    // Chunks are made in order: none past the entries made exists.
    for (int c = 0; c < mEntryCount / kEntriesPerChunk; ++c)
        delete[] mChunks[c].exchange(nullptr);
}

// Goes straight to the slot the sample names, then confirms that the slot holds this very object;
// a sample not in this pool gives null. The pointer is read through, so it must refer to a living
// sample.
SamplePool::Entry* SamplePool::entryOf(const Sample* sample) const
{
    if (!sample)
        return nullptr;
    Entry* e = entry(sample->poolIndex);
    return e && e->sample.get() == sample ? e : nullptr;
}

// Empties the slot but keeps it in the table, where add can fill it again.
void SamplePool::freeEntry(Entry& e)
{
    e.sample.reset();
    e.refCount = 0;
    e.useCount.store(0, std::memory_order_relaxed);
    setPurgeable(e, false);
}

void SamplePool::setPurgeable(Entry& e, bool on)
{
    // The counter moves only when the flag changes, so repeated calls cannot make it drift. purge
    // relies on it to stop early.
    if (e.purgeable != on)
        mPurgeableCount += on ? 1 : -1;
    e.purgeable = on;
}

bool SamplePool::hasRoom() const
{
    for (int i = 0; i < mEntryCount; ++i) {
        if (!entry(i)->sample)
            return true;
    }
    return mEntryCount / kEntriesPerChunk < kMaxChunks;
}

Sample* SamplePool::acquire(const LocationPath& path, bool asFloat, int32_t streamLimit, int32_t preloadStart,
                            bool* created, bool loadData)
{
    // Purging first may free a slot for the new sample. It also means that an unreferenced,
    // unlocked sample of the same path is loaded anew rather than found.
    purge();
    lastError = 0;
    if (created)
        *created = false;
    if (Sample* shared = find(path, streamLimit, preloadStart)) {
        Entry* e = entryOf(shared);
        ++e->refCount;
        // A sample found here may have had no references and survived only through a lock; now
        // that it is owned again, it must not be purged.
        setPurgeable(*e, false);
        return shared;
    }
    // Nothing is loaded that the table could not hold.
    if (!hasRoom()) {
        lastError = kLoadNoMemory;
        return nullptr;
    }
    auto sample = std::make_unique<Sample>();
    sample->targetRate = engineRate;
    sample->pitchFactor = 1.0;
    sample->asFloat = asFloat;
    sample->streamLimit = streamLimit;
    sample->sf2Cache = mSf2Cache.get();
    lastError = sample->loadFromFile(path, loadData, preloadStart);
    if (lastError != kLoadOk)
        return nullptr;
    Sample* added = add(std::move(sample));
    if (!added) {
        lastError = kLoadNoMemory;
        return nullptr;
    }
    if (created)
        *created = true;
    return added;
}

Sample* SamplePool::add(std::unique_ptr<Sample> sample)
{
    if (!sample)
        return nullptr;
    int index = 0;
    // The first empty slot is reused before the table grows. Chunks are not moved when it does, so
    // pointers to entries stay valid.
    while (index < mEntryCount && entry(index)->sample)
        ++index;
    if (index == mEntryCount) {
        const int chunk = mEntryCount / kEntriesPerChunk;
        if (chunk >= kMaxChunks)
            return nullptr;
        // The entries are constructed before the release store, so a thread that loads this
        // pointer with acquire sees them complete.
        mChunks[chunk].store(new Entry[kEntriesPerChunk], std::memory_order_release);
        mEntryCount += kEntriesPerChunk;
    }
    Entry* e = entry(index);
    sample->poolIndex = index;
    if (sample->targetRate == 0)
        sample->targetRate = engineRate;
    e->sample = std::move(sample);
    e->refCount = 1;
    setPurgeable(*e, false);
    return e->sample.get();
}

Sample* SamplePool::find(const LocationPath& path, int32_t streamLimit, int32_t preloadStart) const
{
    for (int i = 0; i < mEntryCount; ++i) {
        const Sample* s = entry(i)->sample.get();
        // preloadStart matters only for streamed samples; with a streamLimit of 0 it is ignored.
        if (s && s->streamLimit == streamLimit && (streamLimit == 0 || s->preloadStart == preloadStart)
            && s->path.equals(path, true))
            return entry(i)->sample.get();
    }
    return nullptr;
}

Sample* SamplePool::addRef(Sample* sample)
{
    purge();
    lastError = 0;
    Entry* e = entryOf(sample);
    if (!e)
        return nullptr;
    ++e->refCount;
    setPurgeable(*e, false);
    return sample;
}

// The count stops at 0. With purgeNow the sample may be gone on return, so the caller must not use
// the pointer again.
void SamplePool::release(Sample* sample, bool purgeNow)
{
    Entry* e = entryOf(sample);
    if (!e)
        return;
    if (e->refCount > 0 && --e->refCount == 0)
        setPurgeable(*e, true);
    if (purgeNow)
        purge();
}

// Drops one reference per entry, not all of them: a count of 3 becomes 2 and the sample stays.
void SamplePool::releaseAll(bool purgeNow)
{
    for (int i = 0; i < mEntryCount; ++i) {
        Entry* e = entry(i);
        if (e->refCount > 0 && --e->refCount == 0)
            setPurgeable(*e, true);
    }
    if (purgeNow)
        purge();
}

void SamplePool::purge()
{
    for (int i = 0; i < mEntryCount && mPurgeableCount > 0; ++i) {
        Entry* e = entry(i);
        // A locked sample is skipped and stays purgeable, so a later purge can take it after the
        // last unlock.
        if (e->sample && e->refCount < 1 && e->purgeable && e->useCount.load(std::memory_order_acquire) == 0)
            freeEntry(*e);
    }
}

void SamplePool::lock(const Sample* sample)
{
    if (Entry* e = entryOf(sample))
        e->useCount.fetch_add(1, std::memory_order_acq_rel);
}

void SamplePool::unlock(const Sample* sample)
{
    Entry* e = entryOf(sample);
    if (!e)
        return;
    int32_t n = e->useCount.load(std::memory_order_acquire);
    // Decrements only while the count is positive. A failed exchange reloads n, so the test is
    // repeated on the current value and a surplus unlock leaves 0.
    while (n > 0 && !e->useCount.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

int SamplePool::indexOf(const Sample* sample) const
{
    if (entryOf(sample))
        return sample->poolIndex;
    // Falls back to comparing pointers when the sample's own poolIndex does not lead to it.
    for (int i = 0; i < mEntryCount; ++i) {
        if (sample && entry(i)->sample.get() == sample)
            return i;
    }
    return -1;
}

int32_t SamplePool::refCount(const Sample* sample) const
{
    const Entry* e = entryOf(sample);
    return e ? e->refCount : 0;
}

int32_t SamplePool::useCount(const Sample* sample) const
{
    const Entry* e = entryOf(sample);
    return e ? e->useCount.load(std::memory_order_acquire) : 0;
}

bool SamplePool::isPurgeable(const Sample* sample) const
{
    const Entry* e = entryOf(sample);
    return e && e->purgeable;
}

std::vector<LocationPath> SamplePool::paths() const
{
    std::vector<LocationPath> found;
    for (int i = 0; i < mEntryCount; ++i)
        if (const Sample* s = entry(i)->sample.get())
            found.push_back(s->path);
    return found;
}

// Includes samples without references that still wait for a purge, as paths does.
int SamplePool::sampleCount() const
{
    int n = 0;
    for (int i = 0; i < mEntryCount; ++i)
        n += entry(i)->sample != nullptr;
    return n;
}
