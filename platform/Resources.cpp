/*
 * Finds embedded resources by walking the built-in table and then, when it is linked in, the table
 * of compiled forms. The first match wins, so a row in the first table hides an equal one in the
 * second. Results are views of the embedded bytes, not copies, and nothing is returned when no row
 * matches.
 */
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

// The embedded tables: platform's own, then the compiled forms when the
// program links them.
template <class Match>
const detail::ResourceEntry* findEntry(Match match)
{
    for (size_t i = 0; i < detail::kResourceCount; ++i)
        if (match(detail::kResourceTable[i]))
            return &detail::kResourceTable[i];
    // An absent weak symbol has a null address, so both addresses are tested before the count is
    // read; reading it first would crash.
    if (&detail::kFormResourceTable != nullptr && &detail::kFormResourceCount != nullptr)
        for (size_t i = 0; i < detail::kFormResourceCount; ++i)
            if (match(detail::kFormResourceTable[i]))
                return &detail::kFormResourceTable[i];
    return nullptr;
}

} // namespace

std::optional<std::span<const uint8_t>> findResource(const char* type, int id)
{
    if (id <= 0)
        return std::nullopt;
    const auto* entry = findEntry([&](const detail::ResourceEntry& e) {
        return e.type && !e.name && e.id == id && sameText(e.type, type);
    });
    return entry ? std::optional(bytesOf(*entry)) : std::nullopt;
}

std::optional<std::span<const uint8_t>> findResource(const char* type, const char* name)
{
    const auto* entry = findEntry(
        [&](const detail::ResourceEntry& e) { return sameText(e.name, name) && sameText(e.type, type); });
    return entry ? std::optional(bytesOf(*entry)) : std::nullopt;
}

const char* programFileVersion()
{
    return GW_FILE_VERSION;
}

} // namespace platform
