#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Result codes of the sample heap and of every memory block operation.
enum MemoryResult : int {
    kMemoryOk = 0,
    kMemoryOutOfMemory = 1,     // the heap refused the request
    kMemoryAlreadyAllocated = 2,
    kMemoryNotAllocated = 3,
    kMemoryNoHeap = 4,
    kMemoryHeapExists = 5,
    kMemoryHeapNotCreated = 6,
};

constexpr size_t kSampleHeapInitialBytes = 32u << 20;
constexpr uint16_t kDefaultBlockAlignment = 64;

// Locking keeps memory resident only on machines with more than this.
constexpr uint64_t kLockingMinPhysicalBytes = 256ull << 20;
// Up to this much physical memory, 128 MB stay unlockable; above it, 256 MB.
constexpr uint64_t kSmallMachinePhysicalBytes = 384ull << 20;

constexpr int kLowMemoryWarningStyle = 0x15; // OK button, information icon
extern const char* const kLowMemoryWarningText;

// The user's request to keep sample memory out of the page file; the
// application sets it from its settings before creating the sample heap.
extern bool disableMemoryPaging;
// Set when the heap was created and the process may lock memory.
extern std::atomic<bool> memoryLockingActive;
// Whether the next failed lock warns the user. Armed at heap creation and at
// the start of every patch load.
extern std::atomic<bool> lowMemoryWarningArmed;

inline void armLowMemoryWarning()
{
    lowMemoryWarningArmed = true;
}

// Receives the low-memory warning. The application installs its message box
// here; until then the warning goes to stderr. An empty caption asks for the
// application's default.
using LowMemoryWarningHandler = void (*)(const char* caption, const char* text, int style);
void setLowMemoryWarningHandler(LowMemoryWarningHandler handler); // null: stderr

// Created once at start-up (after the settings are read), destroyed once at
// exit after every block is gone.
int createSampleHeap();
int destroySampleHeap();
bool sampleHeapExists();

struct WorkingSetSize {
    uint64_t minimum = 0;
    uint64_t maximum = 0;
};
// The lockable range for a machine with totalBytes of physical memory; false
// when the machine is too small to lock anything.
bool workingSetForPhysicalMemory(uint64_t totalBytes, WorkingSetSize& out);

// What the sample memory asks of the operating system. Tests substitute their
// own to reach the failure paths; the default is backed by platform/.
class SampleMemorySystem {
public:
    virtual ~SampleMemorySystem() = default;
    virtual bool createHeap(size_t initialBytes);
    virtual void destroyHeap();
    virtual void* allocate(size_t bytes, bool zeroFill);
    virtual void* reallocate(void* data, size_t oldBytes, size_t newBytes, bool zeroFill);
    virtual void free(void* data, size_t bytes);
    virtual uint64_t physicalMemoryBytes();
    virtual bool setWorkingSetSize(uint64_t minimum, uint64_t maximum);
    virtual bool lock(void* data, size_t bytes);
    virtual void unlock(void* data, size_t bytes);
};
// Null restores the default. Blocks must be freed by the system that made them.
void setSampleMemorySystem(SampleMemorySystem* system);

// A block of memory from the sample heap, optionally locked in physical
// memory. A block that does not own its memory leaves freeing it to its owner.
// No internal locking: a block belongs to one thread at a time.
class MemoryBlock {
public:
    explicit MemoryBlock(bool ownsMemory = true);
    // Moves the memory with its lock; the source is left empty.
    MemoryBlock(MemoryBlock&& other) noexcept;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    MemoryBlock& operator=(MemoryBlock&&) = delete;
    virtual ~MemoryBlock();

    // Forgets the memory without freeing it.
    virtual void detach();
    virtual bool isAllocated() const { return mData != nullptr; }
    virtual void* alignedData() const { return mData; }
    virtual void* data() const { return mData; }
    virtual size_t alignedSize() const { return mSize; }
    virtual size_t size() const { return mSize; }
    virtual int allocate(size_t bytes, bool zeroFill);
    // Keeps the contents up to the smaller size; the data may move. Resizing
    // to 0 releases the block.
    virtual int resize(size_t bytes, bool zeroFill);
    virtual void release();
    // Releases this block's memory, then takes the other's memory (with its
    // lock) and leaves the other empty.
    virtual void takeOver(MemoryBlock& other);
    // Copies as many bytes as both hold from the other's raw start.
    virtual void copyContents(const MemoryBlock& other);

    // Locks the raw memory when paging is disabled; false (and a one-time
    // warning) when the system refused. A refused lock is not an error.
    bool lock();
    bool isLocked() const { return mLocked; }
    bool ownsMemory() const { return mOwnsMemory; }

protected:
    void unlockRaw();

    bool mLocked = false;
    char* mData = nullptr;
    size_t mSize = 0;
    bool mOwnsMemory;
};

// A block whose usable data start on a multiple of its alignment (64 unless
// the owner sets another before allocating).
class AlignedMemoryBlock : public MemoryBlock {
public:
    explicit AlignedMemoryBlock(bool ownsMemory = true);
    AlignedMemoryBlock(AlignedMemoryBlock&& other) noexcept;

    void detach() override;
    bool isAllocated() const override { return mAlignedData != nullptr; }
    void* alignedData() const override { return mAlignedData; }
    size_t alignedSize() const override { return mAlignedSize; }
    // Allocates bytes + alignment raw bytes.
    int allocate(size_t bytes, bool zeroFill) override;
    // The usable contents stay at alignedData (up to the smaller size) and
    // alignedSize becomes bytes.
    int resize(size_t bytes, bool zeroFill) override;
    void release() override;
    // Also takes over from a plain block, whose aligned values are its raw ones.
    void takeOver(MemoryBlock& other) override;
    // Copies from the other's raw start into this block's aligned data.
    void copyContents(const MemoryBlock& other) override;
    // Copies from aligned data to aligned data.
    virtual void copyAligned(const AlignedMemoryBlock& other);

    // Exchanges the memory (with its lock) with another aligned block; the
    // ownership flags and alignments stay.
    void swap(AlignedMemoryBlock& other);

    uint16_t alignment() const { return mAlignment; }
    void setAlignment(uint16_t alignment) { mAlignment = alignment ? alignment : 1; }

protected:
    void placeAligned();

    size_t mAlignedSize = 0;
    char* mAlignedData = nullptr;
    uint16_t mAlignment = kDefaultBlockAlignment;
};
