/*
 * Scans the process's own smaps text line by line for the flags of one mapping, and looks in them
 * for the huge page flag.
 */
#include "MemoryMappings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string mappingFlags(const void* address)
{
    std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps)
        return {};
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string flags;
    bool inside = false;
    char line[512];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        // Only a mapping's header line starts with two hex addresses; the lines up to the next
        // header belong to it. The end address is exclusive.
        if (std::sscanf(line, "%llx-%llx ", &from, &to) == 2) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            flags = line + 8;
            break;
        }
    }
    std::fclose(smaps);
    return flags;
}

bool asksForHugePages(const void* address)
{
    // The text kept after the colon starts with a space, so even a first flag would match.
    return mappingFlags(address).find(" hg") != std::string::npos;
}

bool kernelHasHugePages()
{
    struct stat info;
    return ::stat("/sys/kernel/mm/transparent_hugepage", &info) == 0;
}
