/*
 * Finds entries in a monolith's tree of folders by walking its directory tables from the root at
 * the start of the stream. resolveFrom follows the path one name at a time and yields a position;
 * findEntry then reads the header there and checks its magic, and listNames reads the table there
 * instead. Tables are read afresh on each visit, and nothing is cached between calls.
 */
#include "Engine/Samples/Files/MonolithReader.h"

#include "Engine/Samples/ByteOrder.h"
#include "gp/LocationPath.h"
#include "gp/Stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::vector<std::string> namesOf(const LocationPath& path)
{
    std::vector<std::string> names;
    for (int i = 0; i < path.elementCount(); ++i)
        names.emplace_back(path.element(i).name.c_str());
    return names;
}

bool sameName(const std::string& a, const std::string& b)
{
    // The sizes must be compared first, as std::equal reads as many characters of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed because tolower is undefined for a negative char, which a
               // name with bytes above 127 may hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

uint32_t entryPosition(const MonolithReader::Entry& entry)
{
    // Exclusive-or undoes itself, so a stored 0x9E3778B9 gives position 0x100. Folder offsets are
    // stored plain.
    return entry.type == kMonolithFile ? entry.offset ^ MonolithReader::kOffsetKey : entry.offset;
}

} // namespace

bool MonolithReader::readTable(Stream& stream, uint32_t position, std::vector<Entry>& entries)
{
    entries.clear();
    uint8_t header[kTableHeaderBytes];
    if (position > static_cast<uint32_t>(INT32_MAX) || stream.seek(static_cast<int32_t>(position), false) != 0
        || stream.read(header, kTableHeaderBytes) != kTableHeaderBytes)
        return false;
    const uint32_t count = le32(header + 14);
    if (le32(header) != kTableMagic || le16(header + 4) > kMaxVersion || count == 0)
        return false;
    // A count the rest of the file cannot hold is damage, not a reason to
    // allocate.
    const uint64_t tableEnd = uint64_t{position} + kTableHeaderBytes + uint64_t{count} * kEntryBytes;
    // Two entries in a table at position 0 need 22 + 2 * 135 = 292 bytes.
    if (tableEnd > stream.size())
        return false;
    std::vector<uint8_t> bytes(size_t{count} * kEntryBytes);
    if (stream.read(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return false;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + size_t{i} * kEntryBytes;
        const char* name = reinterpret_cast<const char*>(e);
        // An entry is 129 bytes of name, 4 of offset and 2 of type, 135 in all. The name is cut at
        // 128 characters, so one without its terminating zero does not run into the offset.
        entries.push_back({std::string(name, strnlen(name, kNameBytes - 1)), le32(e + kNameBytes), le16(e + kNameBytes + 4)});
    }
    return true;
}

// Folders of one name may repeat, and a damaged table may name itself or an
// ancestor: a table that already failed for the same rest of the path is not
// walked again, so every walk ends and none repeats.
bool MonolithReader::resolveFrom(Stream& stream, uint32_t table, const std::vector<std::string>& path, size_t first,
                                 std::set<std::pair<uint32_t, size_t>>& failed, uint32_t& position)
{
    // Reached only for an empty path, as the last name is settled below. The table is read just to
    // prove that it is valid.
    if (first == path.size()) {
        std::vector<Entry> entries;
        if (!readTable(stream, table, entries))
            return false;
        position = table;
        return true;
    }
    // The pair is entered before the walk, so a table still being walked is refused as well, which
    // is what stops cycles. The index belongs to it because a table that fails for one rest of the
    // path may succeed for another.
    if (!failed.insert({table, first}).second)
        return false;
    std::vector<Entry> entries;
    if (!readTable(stream, table, entries))
        return false;
    const std::string& name = path[first];
    // For the last name any type matches, and the first entry in table order wins.
    if (first + 1 == path.size()) {
        for (const Entry& entry : entries) {
            if (sameName(entry.name, name)) {
                position = entryPosition(entry);
                return true;
            }
        }
        return false;
    }
    // A folder of the right name that lacks the rest of the path does not end the search; the next
    // one of that name is tried.
    for (const Entry& entry : entries) {
        if (entry.type == kMonolithFolder && sameName(entry.name, name)
            && resolveFrom(stream, entry.offset, path, first + 1, failed, position))
            return true;
    }
    return false;
}

bool MonolithReader::resolveEntry(Stream& stream, const LocationPath& inner, uint32_t& position)
{
    std::set<std::pair<uint32_t, size_t>> failed;
    // The root table is taken to start at the stream's current position, so callers seek to 0
    // first.
    return resolveFrom(stream, stream.tell(), namesOf(inner), 0, failed, position);
}

bool MonolithReader::findEntry(uint8_t* header, int headerBytes, uint32_t magic, Stream& stream,
                               const LocationPath& inner, uint32_t& dataPosition)
{
    uint32_t position = 0;
    // An empty path would resolve to the root table, which is no entry.
    if (inner.isEmpty() || stream.seek(0, false) != 0 || !resolveEntry(stream, inner, position))
        return false;
    // The bound leaves room for the header below INT32_MAX, so neither the seek nor dataPosition
    // can overflow.
    if (position > static_cast<uint32_t>(INT32_MAX - headerBytes) || stream.seek(static_cast<int32_t>(position), false) != 0
        || stream.read(header, headerBytes) != headerBytes)
        return false;
    // The path walk does not check the last entry's type; the magic is what rejects a folder, or a
    // patch where a sample is wanted.
    if (le32(header) != magic || le16(header + 4) > kMaxVersion)
        return false;
    dataPosition = position + static_cast<uint32_t>(headerBytes);
    return true;
}

bool MonolithReader::findSampleEntry(MonolithEntryHeaders& headers, Stream& stream, const LocationPath& inner,
                                     uint32_t& dataPosition)
{
    return findEntry(headers.sampleHeader, MonolithEntryHeaders::kSampleHeaderBytes, kSampleMagic, stream, inner,
                     dataPosition);
}

bool MonolithReader::findPatchEntry(MonolithEntryHeaders& headers, Stream& stream, const LocationPath& inner,
                                    uint32_t& dataPosition)
{
    return findEntry(headers.patchHeader, MonolithEntryHeaders::kPatchHeaderBytes, kPatchMagic, stream, inner,
                     dataPosition);
}

void MonolithReader::listNames(Stream& stream, const LocationPath& folder, int type, std::vector<std::string>& names)
{
    uint32_t position = 0;
    std::vector<Entry> entries;
    // A path that leads to a file fails in readTable, since the header there does not carry a
    // table's magic.
    if (type == 0 || stream.seek(0, false) != 0 || !resolveEntry(stream, folder, position)
        || !readTable(stream, position, entries))
        return;
    for (const Entry& entry : entries) {
        if (entry.type == type)
            names.push_back(entry.name);
    }
}

MonolithSampleEntry MonolithReader::parseSampleHeader(const MonolithEntryHeaders& headers)
{
    const uint8_t* h = headers.sampleHeader;
    // The three sizes lie back to back, and the last ends at byte 31, the length of the header.
    return {h[14], le32(h + 19), le32(h + 23), le32(h + 27)};
}
