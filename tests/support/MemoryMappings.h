#pragma once

#include <string>

// The kernel's flags of the mapping that holds address (its VmFlags line in
// /proc/self/smaps); empty when none holds it.
std::string mappingFlags(const void* address);
// Whether the mapping that holds address asks for huge pages.
bool asksForHugePages(const void* address);
// Whether the kernel has transparent huge pages for a mapping to ask for.
bool kernelHasHugePages();
