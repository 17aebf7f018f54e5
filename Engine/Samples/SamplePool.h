#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class LocationPath;
class Sample;
class Sf2File;

// The table of every loaded sample. Zones hold counted references; voices
// hold a separate use count while they play a sample. A sample that nothing
// references becomes purgeable and is freed by the next purge unless a voice
// still plays it.
//
// The table grows in fixed chunks that never move, so the audio thread's
// lock and unlock (through the sample's poolIndex) stay valid while the
// user-interface thread adds samples. Reference counts and purges belong to
// the user-interface thread.
class SamplePool {
public:
    static constexpr int kEntriesPerChunk = 256;
    static constexpr int kMaxChunks = 1024;

    SamplePool();
    virtual ~SamplePool();
    SamplePool(const SamplePool&) = delete;
    SamplePool& operator=(const SamplePool&) = delete;

    // A shared sample for the path: one more reference on a pooled sample of
    // that path (and, for a streamed request, the same resident start),
    // else a new sample loaded from the file at the pool's engine rate, with
    // one reference; *created tells which. Null when the file cannot be
    // loaded, with lastError holding the loader's code (kLoadNoMemory when
    // the table cannot grow). asFloat and loadData apply only to a new
    // sample.
    Sample* acquire(const LocationPath& path, bool asFloat, int32_t streamLimit, int32_t preloadStart,
                    bool* created, bool loadData);

    // Takes a sample that the caller made and loaded into the pool with one
    // reference and answers it; null (the sample is destroyed) when the table
    // cannot hold another entry.
    Sample* add(std::unique_ptr<Sample> sample);
    // A pooled sample with the same path (and, for a streamed request, the
    // same resident start), or null.
    Sample* find(const LocationPath& path, int32_t streamLimit, int32_t preloadStart) const;
    // One more reference; purges first. Null when the sample is not pooled.
    Sample* addRef(Sample* sample);
    // One reference less; at none the sample becomes purgeable. With
    // purgeNow, purges. A sample that is not pooled is ignored.
    void release(Sample* sample, bool purgeNow);
    void releaseAll(bool purgeNow);
    // Frees every purgeable sample that no voice plays.
    void purge();

    // Voice use counts (audio thread): a voice locks its sample when it
    // starts and unlocks it when it is retired.
    void lock(const Sample* sample);
    void unlock(const Sample* sample);

    int indexOf(const Sample* sample) const;
    int32_t refCount(const Sample* sample) const;
    int32_t useCount(const Sample* sample) const;
    bool isPurgeable(const Sample* sample) const;
    int sampleCount() const;
    // The location of every pooled sample, held or purgeable.
    std::vector<LocationPath> paths() const;
    int entryCount() const { return mEntryCount; }

    // The engine sets its rate here; new samples are converted to it at load
    // (0: kept at their own rate).
    void setEngineRate(int32_t rate) { engineRate = rate; }
    // The SoundFont 2 header cache shared by every pooled sample; the pool
    // owns it.
    Sf2File* sf2Cache() const { return mSf2Cache.get(); }

    int32_t lastError = 0;   // result of the last load through the pool
    int32_t engineRate = 0;  // new samples' target rate

private:
    struct Entry {
        std::unique_ptr<Sample> sample;
        int32_t refCount = 0;
        std::atomic<int32_t> useCount{0};
        bool purgeable = false;
    };

    bool hasRoom() const;
    // Bounded by the table's room, not by mEntryCount, which the audio
    // thread's lock and unlock must not read: an entry of a chunk not yet
    // used holds no sample.
    Entry* entry(int index) const
    {
        if (index < 0 || index >= kMaxChunks * kEntriesPerChunk)
            return nullptr;
        Entry* chunk = mChunks[index / kEntriesPerChunk].load(std::memory_order_acquire);
        return chunk ? &chunk[index % kEntriesPerChunk] : nullptr;
    }
    Entry* entryOf(const Sample* sample) const;
    void freeEntry(Entry& e);
    // Marks or unmarks an entry purgeable, keeping the count of marked ones.
    void setPurgeable(Entry& e, bool on);

    std::atomic<Entry*> mChunks[kMaxChunks] = {};
    int mEntryCount = 0;
    // Entries marked purgeable: a purge with none has nothing to look for.
    int mPurgeableCount = 0;
    std::unique_ptr<Sf2File> mSf2Cache;
};
