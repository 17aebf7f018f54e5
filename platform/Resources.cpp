#include "platform/Resources.h"

#include <strings.h>

namespace platform {

namespace {

bool sameText(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

std::span<const uint8_t> bytesOf(const detail::ResourceEntry& entry)
{
    return {entry.begin, static_cast<size_t>(entry.end - entry.begin)};
}

} // namespace

std::optional<std::span<const uint8_t>> findResource(const char* type, int id)
{
    if (id <= 0)
        return std::nullopt;
    for (size_t i = 0; i < detail::kResourceCount; ++i) {
        const auto& entry = detail::kResourceTable[i];
        if (!entry.name && entry.id == id && sameText(entry.type, type))
            return bytesOf(entry);
    }
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> findResource(const char* type, const char* name)
{
    for (size_t i = 0; i < detail::kResourceCount; ++i) {
        const auto& entry = detail::kResourceTable[i];
        if (sameText(entry.name, name) && sameText(entry.type, type))
            return bytesOf(entry);
    }
    return std::nullopt;
}

} // namespace platform
