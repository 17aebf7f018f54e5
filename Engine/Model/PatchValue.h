#pragma once

#include <cstdint>

// One value of a patch-text element as the parser hands it to an element
// reader: the name and value texts of a "V" line, in file order.
struct PatchValue {
    const char* name;
    const char* value;
};

// Element versions, major × 256 + minor, as "%x.%x" prints them: 0x50 is
// "0.50".
constexpr uint16_t kPatchVersion000 = 0x00;
constexpr uint16_t kPatchVersion050 = 0x50;
constexpr uint16_t kPatchVersion060 = 0x60;
constexpr uint16_t kPatchVersion070 = 0x70;
constexpr uint16_t kPatchVersion080 = 0x80;
