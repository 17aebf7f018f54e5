#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Blocks of at least this size are mapped straight from the kernel, so that
// freeing them returns the pages at once and growing them can remap in place.
constexpr size_t kLargeBlockBytes = 1u << 20;

size_t pageSize();
uint64_t physicalMemoryBytes();
// Physical memory the system could give out now without swapping (the
// kernel's estimate of available memory, or the free pages where it has
// none); 0 when it cannot be read.
uint64_t availablePhysicalMemoryBytes();

// Heap blocks. The caller passes the size it asked for back to every later
// call, which tells a mapped block from a heap one. New bytes are zero when
// zeroFill is set (for reallocation: the bytes past the old size). Null on
// failure; a failed reallocation leaves the old block as it was. A large
// block asks for huge pages only without zeroFill: a zero-filled one keeps
// the pages never written free.
void* allocateBlock(size_t bytes, bool zeroFill);
void* reallocateBlock(void* data, size_t oldBytes, size_t newBytes, bool zeroFill);
void freeBlock(void* data, size_t bytes);

// Memory starting on a multiple of alignment (a power of two); release it
// with freeAligned.
void* allocateAligned(size_t bytes, size_t alignment);
void freeAligned(void* data);

// Keeps the pages that hold the range resident. Locks do not nest: unlocking
// a range unlocks every page it touches.
bool lockMemory(const void* data, size_t bytes);
bool unlockMemory(const void* data, size_t bytes);

// Lets the process keep at least minimum and at most maximum bytes locked:
// raises the soft RLIMIT_MEMLOCK toward maximum (never above the hard limit).
// True when the limit now admits minimum bytes.
bool raiseLockableMemory(uint64_t minimum, uint64_t maximum);

} // namespace platform
