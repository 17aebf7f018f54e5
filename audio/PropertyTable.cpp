/*
 * Hashes and compares the constant names that key a property table; equal text at different
 * addresses matches, and a null name falls into bucket 0.
 */
#include "audio/PropertyTable.h"

#include <cstring>

namespace audio {

uint32_t propertyNameHash(uint32_t mask, const char* name)
{
    uint32_t h = 0;
    for (uint32_t i = 0; name && name[i]; ++i) {
        int32_t v = static_cast<int8_t>(name[i]);
        h ^= static_cast<uint32_t>(v) << (i % 4);
    }
    return h & mask;
}

bool propertyNameEqual(const char* a, const char* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return std::strcmp(a, b) == 0;
}

} // namespace audio
