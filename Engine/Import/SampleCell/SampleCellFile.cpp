/*
 * Decodes a SampleCell bank or instrument file into lists of plain records. load reads the whole
 * file and parse works out the byte order from the first twelve bytes, then walks the chunks and
 * hands those it knows to readList, readKeyGroups or readPaths. All of them read through Image,
 * which answers zero past the end, so the decoders carry no bounds checks, and their loops are
 * limited by the bytes that are left. The result is gathered in a local object and replaces the
 * current one only on success.
 */
#include "Engine/Import/SampleCell/SampleCellFile.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace {

// Header lengths count from the start of a chunk, so they include the eight bytes of code and
// size. A short list has a 16-bit count and stride at offsets 8 and 10, a long one 32-bit values
// at 8 and 12.
constexpr size_t kContainerHeader = 12;
constexpr size_t kShortListHeader = 12;
constexpr size_t kLongListHeader = 16;
constexpr size_t kKeySHeader = 20;
constexpr size_t kKeyPHeader = 14;
constexpr size_t kKeyGroupHeader = 6;
constexpr size_t kZoneRecordLength = 18;

// A view of the image in which every read past its end gives zero bytes.
class Image {
public:
    // Does not own the data, which must outlive the view. With swap set, numbers are read high
    // byte first.
    Image(const uint8_t* data, size_t size, bool swap) : mData(data), mSize(size), mSwap(swap) {}

    size_t size() const { return mSize; }
    // Offsets are 64 bits wide so that sums of 32-bit values from the file do not wrap round and
    // pass this check.
    uint8_t byte(uint64_t at) const { return at < mSize ? mData[at] : 0; }
    uint16_t u16(uint64_t at) const
    {
        const uint16_t a = byte(at), b = byte(at + 1);
        // The bytes 12 34 (hex) give 0x1234 with swap and 0x3412 without.
        return mSwap ? uint16_t((a << 8) | b) : uint16_t((b << 8) | a);
    }
    int16_t s16(uint64_t at) const { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(uint64_t at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte(at + i)) << (mSwap ? 24 - 8 * i : 8 * i);
        return v;
    }
    int32_t s32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
    // This and littleWord ignore mSwap: parse needs them before the byte order is known, and for
    // chunk codes, whose order can differ from that of the numbers.
    uint32_t bigWord(uint64_t at) const
    {
        return (uint32_t(byte(at)) << 24) | (uint32_t(byte(at + 1)) << 16) | (uint32_t(byte(at + 2)) << 8)
            | byte(at + 3);
    }
    uint32_t littleWord(uint64_t at) const
    {
        return (uint32_t(byte(at + 3)) << 24) | (uint32_t(byte(at + 2)) << 16) | (uint32_t(byte(at + 1)) << 8)
            | byte(at);
    }
    // Bytes that stand in the image from at on.
    uint64_t left(uint64_t at) const { return at < mSize ? mSize - at : 0; }

private:
    const uint8_t* mData;
    size_t mSize;
    bool mSwap;
};

bool acceptedForm(uint32_t form, SampleCellKind kind)
{
    // A bank offered where an instrument is wanted, or the reverse, matches no form and ends as
    // WrongKind.
    if (kind == SampleCellKind::Bank)
        return form == sampleCellCode("MixD");
    return form == sampleCellCode("SCin") || form == sampleCellCode("SCsd") || form == sampleCellCode("SCsi")
        || form == sampleCellCode("SCss");
}

// A list's count limited to the records whose first byte lies in the image,
// so a damaged count cannot make millions of zero records. A stride of 0
// repeats one record; it is limited to one record per byte of the image.
uint64_t boundedCount(int64_t count, uint64_t first, uint64_t stride, const Image& img)
{
    if (count <= 0)
        return 0;
    const uint64_t step = std::max<uint64_t>(stride, 1);
    // Rounds up so that a last record cut off by the end still counts, its absent bytes read as
    // zero. With 50 bytes left and a stride of 20, a count of 1000 becomes 3.
    const uint64_t fit = (img.left(first) + step - 1) / step;
    return std::min<uint64_t>(static_cast<uint64_t>(count), fit);
}

template <typename Record, typename Decode>
void readList(const Image& img, uint64_t first, int64_t count, uint64_t stride, std::vector<Record>& out,
              Decode decode)
{
    // A later chunk of the same kind therefore replaces the records of an earlier one.
    out.clear();
    const uint64_t n = boundedCount(count, first, stride, img);
    // Reserves the bounded number, not the file's own count, so a damaged count cannot demand a
    // huge allocation.
    out.reserve(n);
    // The step is the stride given in the file, so records longer than what decode reads are still
    // walked correctly.
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(decode(img, first + i * stride));
}

SampleCellFileRef decodeFileRef(const Image& img, uint64_t at)
{
    SampleCellFileRef r;
    // The byte at 32 is the length of the name. Capped at 31, the name ends at offset 63 at the
    // latest and does not run into the type at 64.
    const size_t n = std::min<size_t>(img.byte(at + 32), 31);
    for (size_t i = 0; i < n; ++i)
        r.fileName.push_back(static_cast<char>(img.byte(at + 33 + i)));
    r.fileType = img.u32(at + 64);
    return r;
}

SampleCellInstrumentRef decodeInstrumentRef(const Image& img, uint64_t at)
{
    // The values follow the member order of SampleCellInstrumentRef; the word at offset 4 is
    // passed over.
    return {img.s16(at), img.s16(at + 2), img.s16(at + 6), img.s16(at + 8), img.s16(at + 10), img.s16(at + 12)};
}

SampleCellSample decodeCellSample(const Image& img, uint64_t at)
{
    return {img.s32(at), img.s32(at + 10), img.s32(at + 14), img.u16(at + 56), img.u16(at + 60)};
}

SampleCellEnvelope decodeEnvelope(const Image& img, uint64_t at)
{
    return {img.s16(at), img.s16(at + 2), img.s16(at + 4), img.s16(at + 8), img.s16(at + 14)};
}

SampleCellLfo decodeLfo(const Image& img, uint64_t at) { return {img.s16(at), img.s16(at + 2), img.u16(at + 6)}; }

SampleCellModulation decodeModulation(const Image& img, uint64_t at)
{
    return {img.u16(at + 2), img.u16(at + 4), img.s16(at + 6)};
}

void readKeyGroups(const Image& img, uint64_t chunk, std::vector<SampleCellKeyGroup>& out)
{
    out.clear();
    // The count is signed, so a negative one gives no groups.
    const int16_t count = img.s16(chunk + 8);
    uint64_t q = chunk + kKeyPHeader;
    // The check on the bytes left ends the loop when the count promises more groups than the image
    // holds.
    for (int g = 0; g < count && img.left(q) > 0; ++g) {
        SampleCellKeyGroup group;
        group.topKey = img.u16(q);
        // Keeps the file's number even when the image ends early, so it can exceed zones.size().
        group.zoneCount = img.s16(q + 4);
        q += std::min<uint64_t>(kKeyGroupHeader, img.left(q));
        for (int z = 0; z < group.zoneCount && img.left(q) > 0; ++z) {
            group.zones.push_back({img.s32(q), img.s32(q + 4), img.s16(q + 8), img.s16(q + 10), img.u16(q + 12),
                                   img.u16(q + 16)});
            q += std::min<uint64_t>(kZoneRecordLength, img.left(q));
        }
        out.push_back(std::move(group));
    }
}

void readPaths(const Image& img, uint64_t chunk, std::vector<std::string>& out)
{
    out.clear();
    const uint32_t count = img.u32(chunk + 8);
    uint64_t q = chunk + kShortListHeader;
    // Four bytes must remain for the length word, or the list ends here.
    for (uint32_t i = 0; i < count && img.left(q) >= 4; ++i) {
        const uint64_t length = img.u32(q);
        q += 4;
        // Limits only what is copied. The cursor below moves by the full length, so the path after
        // an overlong one is still found, and a length beyond the image ends the loop.
        const uint64_t kept = std::min<uint64_t>({length, kSampleCellPathLimit, img.left(q)});
        std::string path;
        for (uint64_t k = 0; k < kept; ++k)
            path.push_back(static_cast<char>(img.byte(q + k)));
        out.push_back(std::move(path));
        q += length;
    }
}

} // namespace

bool isReadableSampleCellSampleType(uint32_t fileType)
{
    // The codes are compared exactly, so the three-letter one needs its trailing space.
    return fileType == sampleCellCode("AIFF") || fileType == sampleCellCode("AIF ")
        || fileType == sampleCellCode("AIFC") || fileType == sampleCellCode("WAVE");
}

SampleCellStatus SampleCellFile::parse(const uint8_t* data, size_t size, SampleCellKind kind)
{
    // An image that is merely too short passes this test, but its header then reads as zeros and
    // ends as WrongKind.
    if (data == nullptr || size == 0)
        return SampleCellStatus::Unreadable;

    SampleCellFile result;
    const Image raw(data, size, false);
    const uint32_t formBig = raw.bigWord(8);
    const uint32_t formLittle = raw.littleWord(8);
    if (raw.littleWord(0) == sampleCellCode("FORM") && acceptedForm(formLittle, kind)) {
        result.formType = formLittle;
    } else if (raw.bigWord(0) == sampleCellCode("FORM") && acceptedForm(formBig, kind)) {
        result.swap = true;
        result.formType = formBig;
    } else if (raw.bigWord(0) == sampleCellCode("RIFF") && acceptedForm(formBig, kind)) {
        // swap governs numbers as well as codes, codeSwap the codes alone. Here the numbers are
        // low byte first while the codes read as big words, so only codeSwap is set.
        result.codeSwap = true;
        result.formType = formBig;
    } else if (raw.littleWord(0) == sampleCellCode("RIFF") && acceptedForm(formLittle, kind)) {
        result.swap = true;
        result.codeSwap = true;
        result.formType = formLittle;
    } else {
        return SampleCellStatus::WrongKind;
    }

    const Image img(data, size, result.swap);
    const bool reverseCode = result.swap || result.codeSwap;
    uint64_t p = kContainerHeader;
    while (p < size) {
        const uint32_t code = reverseCode ? img.bigWord(p) : img.littleWord(p);
        const int64_t chunkSize = img.s32(p + 4);
        // These four read the list header at the current p when called, so only the branch that
        // matches a chunk uses them. A negative stride becomes 0, which boundedCount can handle.
        const auto shortCount = [&] { return int64_t(img.s16(p + 8)); };
        const auto shortStride = [&] { return uint64_t(uint16_t(std::max<int16_t>(img.s16(p + 10), 0))); };
        const auto longCount = [&] { return int64_t(img.s32(p + 8)); };
        const auto longStride = [&] { return uint64_t(std::max<int32_t>(img.s32(p + 12), 0)); };

        // The walk stops here, yet the parse still answers Ok; the bank import looks at the flag
        // and refuses.
        if (code == sampleCellCode("FILA")) {
            result.hasForeignFileAttachment = true;
            break;
        }
        if (code == sampleCellCode("GenP")) {
            // Tells values that were read from a general block that stayed at its defaults.
            result.hasGeneral = true;
            for (int i = 0; i < kSampleCellGeneralValues; ++i)
                result.general.values[static_cast<size_t>(i)] = img.u16(p + 8 + 2 * static_cast<uint64_t>(i));
        } else if (code == sampleCellCode("KeyP")) {
            readKeyGroups(img, p, result.keyGroups);
        } else if (code == sampleCellCode("KeyS")) {
            readList(img, p + kKeySHeader, longCount(), longStride(), result.samples, decodeCellSample);
        } else if (code == sampleCellCode("FILP")) {
            readList(img, p + kLongListHeader, longCount(), longStride(), result.fileRefs,
                     decodeFileRef);
        } else if (code == sampleCellCode("InsP")) {
            readList(img, p + kLongListHeader, longCount(), longStride(), result.instruments,
                     decodeInstrumentRef);
        } else if (code == sampleCellCode("FPTH")) {
            readPaths(img, p, result.paths);
        } else if (code == sampleCellCode("EnvP")) {
            readList(img, p + kShortListHeader, shortCount(), shortStride(), result.envelopes,
                     decodeEnvelope);
        } else if (code == sampleCellCode("LFOP")) {
            readList(img, p + kShortListHeader, shortCount(), shortStride(), result.lfos, decodeLfo);
        } else if (code == sampleCellCode("ModP")) {
            readList(img, p + kShortListHeader, shortCount(), shortStride(), result.modulations,
                     decodeModulation);
        } else if (code == sampleCellCode("Ramp")) {
            readList(img, p + kShortListHeader, shortCount(), shortStride(), result.ramps,
                     [](const Image& i, uint64_t at) { return i.u16(at); });
        } else if (code == sampleCellCode("TrkP")) {
            readList(img, p + kShortListHeader, shortCount(), shortStride(), result.tracks,
                     [](const Image& i, uint64_t at) {
                         std::array<uint16_t, 10> v{};
                         for (size_t k = 0; k < v.size(); ++k)
                             v[k] = i.u16(at + 2 * k);
                         return v;
                     });
        }
        // "LIST", "FVER", "ANNO", "INAM" and unknown chunks are skipped whole.
        const int64_t next = static_cast<int64_t>(p) + chunkSize + 8;
        // A chunk at 12 with size 20 leads to 40. A size of -8 or less would stand still or go
        // backwards for ever, so the walk ends with what it has; a size beyond the image ends it
        // through the loop condition.
        if (next <= static_cast<int64_t>(p))
            break;
        p = static_cast<uint64_t>(next);
    }

    *this = std::move(result);
    return SampleCellStatus::Ok;
}

SampleCellStatus SampleCellFile::load(const std::string& path, SampleCellKind kind, int* readError)
{
    std::vector<uint8_t> image;
    int error = 0;
    const bool read = platform::readWholeFile(path.c_str(), kSampleCellMaxFileBytes, image, error);
    // Written on success as well, so the caller does not see an older error.
    if (readError)
        *readError = error;
    // An empty file counts as Unreadable even though the read itself worked.
    if (!read || image.empty())
        return SampleCellStatus::Unreadable;
    return parse(image.data(), image.size(), kind);
}
