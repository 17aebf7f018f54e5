#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class LocationPath;
class Stream;

// The entry headers that the last successful find read.
struct MonolithEntryHeaders {
    static constexpr int kSampleHeaderBytes = 31;
    static constexpr int kPatchHeaderBytes = 27;

    uint8_t sampleHeader[kSampleHeaderBytes] = {};
    uint8_t patchHeader[kPatchHeaderBytes] = {};
};

// The parsed header of a sample entry.
struct MonolithSampleEntry {
    uint8_t format = 0;       // kMonolithWav or kMonolithAiff
    uint32_t imageSize = 0;   // bytes of the sample file image
    uint32_t overviewSize = 0;
    uint32_t analysisSize = 0;
};

enum MonolithEntryType : uint16_t {
    kMonolithFolder = 1,
    kMonolithFile = 2,
};

enum MonolithImageFormat : uint8_t {
    kMonolithWav = 1,
    kMonolithAiff = 2,
};

// Reads a monolith container: one file holding a tree of folders whose
// files are sample and patch images. All numbers are little-endian; the file
// begins with the root folder's directory table.
//
// Every folder is a directory table: a 22-byte header (magic, version at most
// 0x100, entry count) and its 135-byte entries (a zero-terminated name of at
// most 128 characters, an offset, a type). A folder entry's offset is its
// table's position; a file entry's offset is its header's position
// exclusive-or kOffsetKey.
class MonolithReader {
public:
    static constexpr uint32_t kTableMagic = 0x5E70AC54;
    static constexpr uint32_t kSampleMagic = 0x16CCF80A;
    static constexpr uint32_t kPatchMagic = 0x4916E63C;
    static constexpr uint16_t kMaxVersion = 0x100;
    static constexpr int kTableHeaderBytes = 22;
    static constexpr int kEntryBytes = 135;
    static constexpr int kNameBytes = 129;
    // The key that file entry offsets are stored under. The format leaves
    // its value to us; every container our writers make uses this one (the
    // 32-bit golden ratio, so that no plain offset reads as a valid one by
    // accident).
    static constexpr uint32_t kOffsetKey = 0x9E3779B9;
    // Patch kind of a module preset.
    static constexpr uint8_t kModulePresetKind = 3;

    struct Entry {
        std::string name;
        uint32_t offset;
        uint16_t type;
    };

    // From the stream's position (the start of a directory table), the
    // position the inner path leads to: a table for an empty path, else the
    // named entry's table or header. False when the path leads nowhere or a
    // table is damaged.
    static bool resolveEntry(Stream& stream, const LocationPath& inner, uint32_t& position);
    // The sample entry at the inner path: its header into headers, the
    // position of its data (the header's position + 31).
    static bool findSampleEntry(MonolithEntryHeaders& headers, Stream& stream, const LocationPath& inner,
                                uint32_t& dataPosition);
    // The same for a patch entry (data at the header's position + 27).
    static bool findPatchEntry(MonolithEntryHeaders& headers, Stream& stream, const LocationPath& inner,
                               uint32_t& dataPosition);
    // Appends the names of the entries of a type (folders or files) in the
    // folder at the path, in table order; nothing on any failure.
    static void listNames(Stream& stream, const LocationPath& folder, int type, std::vector<std::string>& names);

    static MonolithSampleEntry parseSampleHeader(const MonolithEntryHeaders& headers);

private:
    static bool readTable(Stream& stream, uint32_t position, std::vector<Entry>& entries);
    static bool resolveFrom(Stream& stream, uint32_t table, const std::vector<std::string>& path, size_t first,
                            std::set<std::pair<uint32_t, size_t>>& failed, uint32_t& position);
    static bool findEntry(uint8_t* header, int headerBytes, uint32_t magic, Stream& stream,
                          const LocationPath& inner, uint32_t& dataPosition);
};
