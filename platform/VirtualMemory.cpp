#include "platform/VirtualMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

bool isLarge(size_t bytes)
{
    return bytes >= kLargeBlockBytes;
}

size_t roundToPages(size_t bytes)
{
    const size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

// Huge pages suit a block its caller fills whole at once: the channel
// blocks a sample file's frames are converted into, whose load then takes
// a fault per 2 MiB instead of per 4 KiB (the playing costs the same). A
// huge page covers an aligned 2 MiB of a block, so a shorter sample stays
// in small pages. A zero-filled block (an effect's delay line; a sample's
// blocks for a decoder that may not write every frame) is left to read as
// zero where it is never written, and there a huge page would make the
// first byte written cost two megabytes.
void* mapPages(size_t bytes, bool zeroFill)
{
    void* p = mmap(nullptr, roundToPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (!zeroFill)
        madvise(p, roundToPages(bytes), MADV_HUGEPAGE);
    return p;
}

} // namespace

size_t pageSize()
{
    static const size_t size = [] {
        long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t{4096};
    }();
    return size;
}

uint64_t physicalMemoryBytes()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    if (pages <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * pageSize();
}

uint64_t availablePhysicalMemoryBytes()
{
    if (FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, info))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(info);
        if (found)
            return static_cast<uint64_t>(kib) * 1024u;
    }
    long pages = sysconf(_SC_AVPHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * pageSize() : 0;
}

void* allocateBlock(size_t bytes, bool zeroFill)
{
    if (isLarge(bytes))
        return mapPages(bytes, zeroFill); // fresh anonymous pages read as zero
    // A zero-byte request still yields a distinct block.
    const size_t n = std::max<size_t>(bytes, 1);
    return zeroFill ? std::calloc(1, n) : std::malloc(n);
}

void* reallocateBlock(void* data, size_t oldBytes, size_t newBytes, bool zeroFill)
{
    if (!data)
        return allocateBlock(newBytes, zeroFill);

    void* result = nullptr;
    if (isLarge(oldBytes) && isLarge(newBytes)) {
        result = mremap(data, roundToPages(oldBytes), roundToPages(newBytes), MREMAP_MAYMOVE);
        if (result == MAP_FAILED)
            return nullptr;
        // Pages added by the remap are zero; only the tail of the old last
        // page may hold stale bytes.
        if (zeroFill && newBytes > oldBytes) {
            const size_t end = std::min(newBytes, roundToPages(oldBytes));
            if (end > oldBytes)
                std::memset(static_cast<char*>(result) + oldBytes, 0, end - oldBytes);
        }
        return result;
    }
    if (!isLarge(oldBytes) && !isLarge(newBytes)) {
        result = std::realloc(data, std::max<size_t>(newBytes, 1));
        if (!result)
            return nullptr;
        if (zeroFill && newBytes > oldBytes)
            std::memset(static_cast<char*>(result) + oldBytes, 0, newBytes - oldBytes);
        return result;
    }
    // Crossing between the heap and mapped pages: copy.
    result = allocateBlock(newBytes, zeroFill);
    if (!result)
        return nullptr;
    std::memcpy(result, data, std::min(oldBytes, newBytes));
    freeBlock(data, oldBytes);
    return result;
}

void freeBlock(void* data, size_t bytes)
{
    if (!data)
        return;
    if (isLarge(bytes))
        munmap(data, roundToPages(bytes));
    else
        std::free(data);
}

void* allocateAligned(size_t bytes, size_t alignment)
{
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, std::max<size_t>(bytes, 1)) != 0)
        return nullptr;
    return p;
}

void freeAligned(void* data)
{
    std::free(data);
}

bool lockMemory(const void* data, size_t bytes)
{
    return data && mlock(data, bytes) == 0;
}

bool unlockMemory(const void* data, size_t bytes)
{
    return data && munlock(data, bytes) == 0;
}

bool raiseLockableMemory(uint64_t minimum, uint64_t maximum)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0)
        return false;
    rlim_t wanted = static_cast<rlim_t>(maximum);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        // Already high enough; never lower it.
    } else {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0)
            return false;
    }
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0)
        return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<uint64_t>(limit.rlim_cur) >= minimum;
}

} // namespace platform
