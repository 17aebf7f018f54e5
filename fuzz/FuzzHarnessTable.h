// The harnesses of the corpus runner (gwFuzzCorpus), by name. The build
// writes the table from the harnesses fuzz/CMakeLists.txt lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct FuzzHarness {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
};

std::span<const FuzzHarness> fuzzHarnesses();
