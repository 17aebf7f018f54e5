/*
 * Turns an EXS24 instrument file, held whole in memory, into lists of zones, groups and samples
 * plus a table of parameter values. One position is handed from step to step: each record is
 * decoded at its signature, then a search finds the next one. All kinds share the same signature,
 * so only the header's counts and the fixed reading order tell which kind a record is. Results
 * gather in a local object that replaces the caller's only after every required record was found.
 */
#include "Engine/Import/Exs24/Exs24File.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace {

// A record copied with its fixed length; bytes past the end of the image
// read as zero.
template <size_t N>
struct FixedRecord {
    std::array<uint8_t, N> bytes{};
    bool bigEndian = false;

    FixedRecord(const uint8_t* image, size_t size, int64_t position, bool big) : bigEndian(big)
    {
        // The position must not be negative, or the cast would turn it into a huge offset; callers
        // test for -1 first. A 180-byte zone starting 100 bytes before the end gets those 100
        // bytes and 80 zeros.
        const auto start = static_cast<size_t>(position);
        if (start < size)
            std::memcpy(bytes.data(), image + start, std::min(N, size - start));
    }

    // Offsets here and below count from the signature and are not checked, so a decoder must keep
    // offset plus field size within N.
    uint8_t u8(size_t offset) const { return bytes[offset]; }
    int8_t s8(size_t offset) const { return static_cast<int8_t>(bytes[offset]); }
    int32_t s32(size_t offset) const
    {
        const uint8_t* b = bytes.data() + offset;
        // Assembled in unsigned arithmetic, since shifting a high byte into the sign bit of an int
        // is best avoided. The bytes 00 00 01 00 give 256 in a big-endian file and 65536 in a
        // little-endian one.
        const uint32_t v = bigEndian
            ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
            : (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
        return static_cast<int32_t>(v);
    }
    // Text up to its first zero byte, never past the field.
    std::string text(size_t offset, size_t length) const
    {
        const char* first = reinterpret_cast<const char*>(bytes.data() + offset);
        // A field filled to its last byte has no terminator; strnlen then stops at the field
        // length and the whole field becomes the text.
        return std::string(first, strnlen(first, length));
    }
};

// The counts are taken as they stand, negative ones included; readRecords() decides what to do
// with them.
ExsHeaderRecord decodeHeader(const FixedRecord<kExsHeaderLength>& r)
{
    ExsHeaderRecord h;
    h.name = r.text(4, kExsNameLength);
    h.zoneCount = r.s32(72);
    h.groupCount = r.s32(76);
    h.sampleCount = r.s32(80);
    h.parameterCount = r.s32(84);
    return h;
}

ExsZoneRecord decodeZone(const FixedRecord<kExsZoneLength>& r)
{
    ExsZoneRecord z;
    z.name = r.text(4, kExsNameLength);
    z.options = r.u8(68);
    z.rootKey = r.u8(69);
    z.fineTune = r.s8(70);
    z.pan = r.s8(71);
    z.volume = r.s8(72);
    z.keyLow = r.u8(74);
    z.keyHigh = r.u8(75);
    z.velocityLow = r.u8(77);
    z.velocityHigh = r.u8(78);
    z.sampleStart = r.s32(80);
    z.sampleEnd = r.s32(84);
    z.loopStart = r.s32(88);
    z.loopEnd = r.s32(92);
    z.loopCrossfade = r.s32(96);
    // Signed on purpose, as only values above 0 switch the loop on: a byte of 0xFF reads as -1 and
    // leaves it off.
    z.loopOptions = r.s8(101);
    z.coarseTune = r.s8(148);
    z.groupIndex = r.s32(156);
    z.sampleIndex = r.s32(160);
    return z;
}

ExsGroupRecord decodeGroup(const FixedRecord<kExsGroupLength>& r)
{
    ExsGroupRecord g;
    g.name = r.text(4, kExsNameLength);
    g.volume = r.s8(68);
    g.pan = r.s8(69);
    g.polyphony = r.s8(70);
    g.velocityLow = r.u8(73);
    g.velocityHigh = r.u8(74);
    return g;
}

ExsSampleRecord decodeSample(const FixedRecord<kExsSampleLength>& r)
{
    ExsSampleRecord s;
    s.fileName = r.text(4, kExsNameLength);
    s.sampleRate = r.s32(76);
    s.folderPath = r.text(kExsFolderPathOffset, kExsFolderPathEnd - kExsFolderPathOffset);
    return s;
}

// Reads `count` records of one kind, each followed by a signature. The last
// record of the last kind may stand at the end of the file (no signature
// after it). A count can never exceed the signatures the image can hold, so
// a damaged count fails before any memory is spent on it.
template <size_t N, typename Record, typename Decode>
bool readRecords(const uint8_t* image, size_t size, bool big, const char* signature, int32_t count,
                 bool lastMayEnd, int64_t& p, std::vector<Record>& out, Decode decode)
{
    // Without records of this kind p stays put, so the next kind is read from the very same
    // signature.
    if (count <= 0)
        return true;
    if (p < 0 || static_cast<uint64_t>(count) > size / 4)
        return false;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (p < 0)
            return false;
        out.push_back(decode(FixedRecord<N>(image, size, p, big)));
        // Stepping goes by signature and not by N, so a record that is longer in the file than the
        // part decoded here does not upset the ones after it.
        p = findExsSignature(image, size, p, signature);
        // When the very last sample ends the file, p is left at -1 and the call still succeeds;
        // parse() then takes the file as having no parameter record.
        if (p < 0 && !(lastMayEnd && i == count - 1))
            return false;
    }
    return true;
}

uint16_t read16(const uint8_t* b, bool big)
{
    return big ? uint16_t((b[0] << 8) | b[1]) : uint16_t((b[1] << 8) | b[0]);
}

} // namespace

bool ExsParameterBlock::isKnownId(unsigned id)
{
    return std::find(kKnownIds.begin(), kKnownIds.end(), id) != kKnownIds.end();
}

void ExsParameterBlock::set(unsigned id, int16_t value)
{
    // This test also keeps the index inside mValues: the highest known id is 94 and the array has
    // 96 entries. A new id of 96 or more needs a larger array.
    if (isKnownId(id))
        mValues[id] = value;
}

int64_t findExsSignature(const uint8_t* image, size_t size, int64_t start, const char signature[4])
{
    if (size < 4 || start < 0)
        return -1;
    // A signature may end at the image's last byte.
    const int64_t last = static_cast<int64_t>(size) - 4;
    // Starting four bytes on skips the signature of the current record, which would otherwise be
    // found again. With start 0 in an 8-byte image only position 4 is tried.
    for (int64_t p = start + 4; p <= last; ++p) {
        if (std::memcmp(image + p, signature, 4) == 0)
            return p;
    }
    return -1;
}

Exs24Status Exs24File::parse(const uint8_t* image, size_t size)
{
    if (image == nullptr || size < 1)
        return Exs24Status::Unreadable;

    Exs24File result;
    result.bigEndian = image[0] == 0;
    const char* signature = result.bigEndian ? "SOBT" : "TBOS";
    const bool big = result.bigEndian;

    int64_t p = findExsSignature(image, size, 0, signature);
    if (p < 0)
        return Exs24Status::WrongKind;
    result.header = decodeHeader(FixedRecord<kExsHeaderLength>(image, size, p, big));
    p = findExsSignature(image, size, p, signature);
    if (p < 0)
        return Exs24Status::WrongKind;

    const ExsHeaderRecord& h = result.header;
    // The order of these calls matters, because each one leaves p at the first record of the next
    // kind. Only samples may end the file; zones and groups need a signature after their last
    // record.
    if (!readRecords<kExsZoneLength>(image, size, big, signature, h.zoneCount, false, p, result.zones, decodeZone)
        || !readRecords<kExsGroupLength>(image, size, big, signature, h.groupCount, false, p, result.groups,
                                         decodeGroup)
        || !readRecords<kExsSampleLength>(image, size, big, signature, h.sampleCount, true, p, result.samples,
                                          decodeSample))
        return Exs24Status::WrongKind;

    // The parameter record is taken only when its signature was found and its
    // whole id and value lists lie inside the image; otherwise the file is
    // treated as one without parameters.
    if (h.parameterCount >= 1 && p >= 0) {
        const auto at = static_cast<size_t>(p);
        // Makes sure the id count lies inside the image and keeps the unsigned subtraction for the
        // available bytes from wrapping around.
        if (at + kExsParameterIdsOffset <= size) {
            FixedRecord<kExsParameterIdsOffset> head(image, size, p, big);
            const int32_t count = head.s32(kExsParameterHeadLength);
            const size_t available = size - at - kExsParameterIdsOffset;
            // An empty list still counts as a parameter record, with every value left at 0.
            if (count <= 0) {
                result.hasParameters = true;
            } else if (static_cast<uint64_t>(count) * 3 <= available) {
                // All one-byte ids come first, then all two-byte values in the same order, hence
                // three bytes per entry. With 100 entries the ids start at 72 and the values at
                // 172 from the signature, and 300 bytes must be available.
                const uint8_t* ids = image + at + kExsParameterIdsOffset;
                const uint8_t* values = ids + count;
                for (int32_t i = 0; i < count; ++i)
                    result.parameters.set(ids[i], static_cast<int16_t>(read16(values + 2 * i, big)));
                result.hasParameters = true;
            }
        }
    }

    *this = std::move(result);
    return Exs24Status::Ok;
}

Exs24Status Exs24File::load(const std::string& path, int* readError)
{
    std::vector<uint8_t> image;
    int error = 0;
    const bool read = platform::readWholeFile(path.c_str(), kExsMaxFileBytes, image, error);
    // Stored before the outcome is tested, so the caller's variable is written on success as well
    // as on failure.
    if (readError)
        *readError = error;
    if (!read || image.empty())
        return Exs24Status::Unreadable;
    return parse(image.data(), image.size());
}
