/*
 * Fills zeroed records of fixed length field by field at byte offsets and appends them to one byte
 * vector. RecordWriter holds the byte order, so exs24File states each layout once for both. Fields
 * not set stay zero, and header counts can be made to disagree with the records that follow.
 */
#include "support/Exs24Writer.h"

#include <algorithm>
#include <cstring>

namespace {

class RecordWriter {
public:
    // The length never grows and offsets are not checked, so each field must end inside the
    // record.
    RecordWriter(size_t length, bool big) : mBytes(length, 0), mBig(big) {}

    void u8(size_t offset, uint8_t v) { mBytes[offset] = v; }
    void s8(size_t offset, int8_t v) { mBytes[offset] = static_cast<uint8_t>(v); }
    void s32(size_t offset, int32_t value)
    {
        const auto v = static_cast<uint32_t>(value);
        // The value 1 becomes 00 00 00 01 in big-endian order and 01 00 00 00 otherwise.
        for (int i = 0; i < 4; ++i)
            mBytes[offset + i] = static_cast<uint8_t>(v >> (mBig ? 24 - 8 * i : 8 * i));
    }
    void text(size_t offset, size_t width, const std::string& s)
    {
        // One byte of the width is held back, so the zeroed buffer always ends the text: a
        // 70-character name in a width of 64 keeps 63.
        std::memcpy(mBytes.data() + offset, s.data(), std::min(width - 1, s.size()));
    }
    void signature() { std::memcpy(mBytes.data(), mBig ? "SOBT" : "TBOS", 4); }
    void appendTo(std::vector<uint8_t>& out) const { out.insert(out.end(), mBytes.begin(), mBytes.end()); }

private:
    std::vector<uint8_t> mBytes;
    bool mBig;
};

} // namespace

std::vector<uint8_t> exs24File(const Exs24TestInstrument& ins)
{
    const bool big = ins.bigEndian;
    std::vector<uint8_t> out;
    RecordWriter leadIn(16, big);
    // The first byte tells the byte order, 1 for little-endian and 0 for big-endian.
    leadIn.u8(0, big ? 0 : 1);
    leadIn.appendTo(out);

    // An explicit 0 is kept as a count; only negative values fall back to the list size.
    const auto count = [](int32_t given, size_t actual) { return given >= 0 ? given : static_cast<int32_t>(actual); };
    RecordWriter header(108, big);
    header.signature();
    header.text(4, 64, ins.name);
    header.s32(72, count(ins.zoneCount, ins.zones.size()));
    header.s32(76, count(ins.groupCount, ins.groups.size()));
    header.s32(80, count(ins.sampleCount, ins.samples.size()));
    // Counts parameter records, not parameters, hence 0 or 1.
    header.s32(84, count(ins.parameterCount, ins.withParameters ? 1 : 0));
    header.appendTo(out);

    for (const Exs24TestZone& z : ins.zones) {
        RecordWriter r(180, big);
        r.signature();
        r.text(4, 64, "zone");
        r.u8(68, z.options);
        r.u8(69, z.rootKey);
        r.s8(70, z.fineTune);
        r.s8(71, z.pan);
        r.s8(72, z.volume);
        r.u8(74, z.keyLow);
        r.u8(75, z.keyHigh);
        r.u8(77, z.velocityLow);
        r.u8(78, z.velocityHigh);
        r.s32(80, z.sampleStart);
        r.s32(84, z.sampleEnd);
        r.s32(88, z.loopStart);
        r.s32(92, z.loopEnd);
        r.s32(96, z.loopCrossfade);
        r.s8(101, z.loopOptions);
        r.s8(148, z.coarseTune);
        r.s32(156, z.groupIndex);
        r.s32(160, z.sampleIndex);
        r.appendTo(out);
    }
    for (const Exs24TestGroup& g : ins.groups) {
        RecordWriter r(156, big);
        r.signature();
        r.text(4, 64, "group");
        r.s8(68, g.volume);
        r.s8(69, g.pan);
        r.s8(70, g.polyphony);
        r.u8(73, g.velocityLow);
        r.u8(74, g.velocityHigh);
        r.appendTo(out);
    }
    for (const Exs24TestSample& s : ins.samples) {
        RecordWriter r(420, big);
        r.signature();
        r.text(4, 64, s.fileName);
        r.s32(76, s.sampleRate);
        r.text(148, 260, s.folderPath);
        r.appendTo(out);
    }
    if (ins.withParameters) {
        // This changes just the number stored: the full list is written below even when the count
        // says otherwise.
        const int32_t n = ins.parameterListCount >= 0 ? ins.parameterListCount
                                                      : static_cast<int32_t>(ins.parameters.size());
        RecordWriter r(72, big);
        r.signature();
        r.text(4, 64, "params");
        r.s32(68, n);
        r.appendTo(out);
        // All ids come first, then all values. The pairs (7, 1) and (8, -2) give 07 08 01 00 FE FF
        // in little-endian order.
        for (const auto& [id, value] : ins.parameters)
            out.push_back(id);
        for (const auto& [id, value] : ins.parameters) {
            const auto v = static_cast<uint16_t>(value);
            out.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
            out.push_back(static_cast<uint8_t>(big ? v : v >> 8));
        }
    }
    return out;
}
