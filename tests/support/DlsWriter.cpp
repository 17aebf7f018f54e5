/*
 * Builds RIFF files from the inside out: the children are joined into a string first, then wrapped
 * with an id and their measured size. gigaFile follows this path from wave samples and
 * articulations through regions and instruments up to the whole collection, and dlsFile adds the
 * outer header. Sizes come from the data, while contents such as wave indices are written as
 * given, without a check that they fit together.
 */
#include "support/DlsWriter.h"

std::string riffChunk(const char* id, const std::string& data)
{
    // id must hold at least four characters. The size leaves out the pad byte: "abc" is stored
    // with size 3 but takes 12 bytes in all, so the next chunk starts at an even offset.
    std::string out(id, 4);
    out += le32(static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() & 1)
        out += '\0';
    return out;
}

std::string riffList(const char* type, const std::string& children)
{
    // The type counts as data, so an empty list has size 4.
    return riffChunk("LIST", std::string(type, 4) + children);
}

std::string dlsPrefix(uint32_t instrumentCount, const std::string& name)
{
    // The name's closing zero is part of the chunk's size. The instrument count is the caller's
    // and need not match what follows.
    return riffList("INFO", riffChunk("INAM", name + '\0')) + riffChunk("vers", std::string(8, '\0'))
         + riffChunk("colh", le32(instrumentCount)) + riffChunk("dlid", std::string(16, 'x'));
}

std::string dlsFile(const std::string& body)
{
    // The size covers "DLS " and the body but not the first eight bytes: a body of 100 bytes gives
    // 104 in a file of 112.
    const std::string form = "DLS " + body;
    return "RIFF" + le32(static_cast<uint32_t>(form.size())) + form;
}

GigaTestArticulation& GigaTestArticulation::set8(int offset, uint8_t v)
{
    // The offset is not checked and must lie in 0 to 139.
    bytes[static_cast<size_t>(offset)] = v;
    return *this;
}

GigaTestArticulation& GigaTestArticulation::set16(int offset, uint16_t v)
{
    // Low byte first: 0x1234 at offset 10 puts 0x34 at 10 and 0x12 at 11.
    set8(offset, static_cast<uint8_t>(v & 0xFF));
    return set8(offset + 1, static_cast<uint8_t>(v >> 8));
}

GigaTestArticulation& GigaTestArticulation::set32(int offset, uint32_t v)
{
    // Writes four bytes, so the last offset that fits is 136.
    set16(offset, static_cast<uint16_t>(v & 0xFFFF));
    return set16(offset + 2, static_cast<uint16_t>(v >> 16));
}

namespace {

std::string waveSample(const GigaTestDimensionRegion& d)
{
    // 20 is the length of the fixed part, this field included: 4 + 2 + 2 + 4, four option bytes
    // and the loop count. A loop adds a 16-byte record, making 36.
    std::string body = le32(20) + le16(d.unityNote) + le16(static_cast<uint16_t>(d.fineTune))
                     + le32(static_cast<uint32_t>(d.attenuation));
    for (int8_t o : d.options)
        body += static_cast<char>(o);
    body += le32(d.loop ? 1 : 0);
    if (d.loop)
        body += le32(16) + le32(0) + le32(d.loopStart) + le32(d.loopLength);
    return riffChunk("wsmp", body);
}

std::string dimensionLinks(const GigaTestRegion& r)
{
    std::string body = le32(static_cast<uint32_t>(r.dimensionRegions.size()));
    // Five dimension entries of eight bytes are written whatever the region has; missing ones are
    // zeros.
    for (size_t i = 0; i < 5; ++i) {
        GigaTestDimension d;
        if (i < r.dimensions.size())
            d = r.dimensions[i];
        body += static_cast<char>(d.kind);
        body += static_cast<char>(d.bits);
        body += static_cast<char>(d.startBit);
        body += static_cast<char>(d.mask);
        body += std::string(4, '\0');
    }
    // At least 32 wave indices, the unused ones 0. Up to 32 dimension regions the chunk keeps one
    // size: 4 + 40 + 128 = 172 bytes.
    for (size_t i = 0; i < 32 || i < r.dimensionRegions.size(); ++i)
        body += le32(i < r.dimensionRegions.size() ? r.dimensionRegions[i].wave : 0);
    return riffChunk("3lnk", body);
}

std::string dimensionNames(const GigaTestRegion& r)
{
    std::string chunks;
    for (size_t i = 0; i < r.dimensions.size(); ++i) {
        const GigaTestDimension& d = r.dimensions[i];
        if (d.name.empty() && d.zoneNames.empty())
            continue;
        std::string names = d.name + '\0';
        for (const std::string& zone : d.zoneNames)
            names += zone + '\0';
        // The digit is the dimension's index, not a running number: if only the third has names,
        // the list holds just "nam2".
        const char id[5] = {'n', 'a', 'm', static_cast<char>('0' + i), 0};
        chunks += riffChunk(id, names);
    }
    return riffList("3dnl", chunks);
}

std::string region(const GigaTestRegion& r)
{
    std::string body = riffChunk("rgnh", le16(r.keyLow) + le16(r.keyHigh) + le16(0) + le16(127) + le16(0) + le16(0));
    // This link is the same for each region; the waves really chosen are the indices in "3lnk".
    body += riffChunk("wlnk", le16(0) + le16(0) + le32(1) + le32(0));
    body += dimensionLinks(r);
    std::string program;
    for (const GigaTestDimensionRegion& d : r.dimensionRegions) {
        const std::string articulation(reinterpret_cast<const char*>(d.articulation.bytes.data()),
                                       d.articulation.bytes.size());
        // The order must stay that of the indices in "3lnk", because position alone ties an
        // articulation to its wave.
        program += riffList("3ewl", waveSample(d) + riffChunk("3ewa", articulation));
    }
    body += riffList("3prg", program);
    body += dimensionNames(r);
    std::string slots;
    for (size_t i = 0; i < 5; ++i)
        slots += le16(static_cast<uint16_t>(i < r.dimensions.size() ? r.dimensions[i].slot : 0));
    body += riffChunk("3ddp", slots);
    return riffList("rgn ", body);
}

std::string instrument(const GigaTestInstrument& ins)
{
    std::string body = riffChunk("insh", le32(static_cast<uint32_t>(ins.regions.size())) + le32(0) + le32(0));
    std::string regions;
    for (const GigaTestRegion& r : ins.regions)
        regions += region(r);
    body += riffList("lrgn", regions);
    std::string articulation(10, '\0');
    // The low key sits one bit up, leaving bit 0 clear: key 24 is stored as 48.
    articulation += static_cast<char>(ins.dimensionKeyLow << 1);
    articulation += static_cast<char>(ins.dimensionKeyHigh);
    body += riffList("lart", riffChunk("3ewg", articulation));
    body += riffList("INFO", riffChunk("INAM", ins.name + '\0') + riffChunk("ISFT", std::string("tests") + '\0'));
    return riffList("ins ", body);
}

std::string wave(const GigaTestWave& w)
{
    // Samples are taken as 16-bit: stereo gives 4 bytes per frame, and at 44100 Hz 176400 bytes
    // per second.
    const uint16_t blockAlign = static_cast<uint16_t>(2 * w.channels);
    std::string body = riffChunk("fmt ", le16(1) + le16(w.channels) + le32(w.rate) + le32(w.rate * blockAlign)
                                             + le16(blockAlign) + le16(16));
    body += riffList("INFO", riffChunk("INAM", w.name + '\0'));
    body += riffChunk("data", w.data);
    // The third field is the sample period in nanoseconds, cut to a whole number: 44100 Hz gives
    // 22675. The rate must not be 0.
    std::string smpl = le32(0) + le32(0) + le32(1000000000 / w.rate) + le32(w.unityNote) + le32(0) + le32(0)
                     + le32(0) + le32(0) + le32(0);
    smpl += std::string(24, '\0');
    body += riffChunk("smpl", smpl);
    body += riffChunk("3gix", le32(w.groupIndex));
    if (w.compressed)
        body += riffChunk("ewav", std::string(4, '\0'));
    return riffList("wave", body);
}

} // namespace

std::string gigaFile(const GigaTestFile& file)
{
    std::string body = dlsPrefix(static_cast<uint32_t>(file.instruments.size()));
    std::string instruments;
    for (const GigaTestInstrument& ins : file.instruments)
        instruments += instrument(ins);
    body += riffList("lins", instruments);
    std::string table = le32(8) + le32(static_cast<uint32_t>(file.waves.size()));
    for (size_t i = 0; i < file.waves.size(); ++i)
        table += le32(0);
    body += riffChunk("ptbl", table);
    std::string waves;
    for (const GigaTestWave& w : file.waves)
        waves += wave(w);
    body += riffList("wvpl", waves);
    if (!file.groupNames.empty()) {
        std::string names;
        // "Drums" gets 59 zeros. The field width holds for names of up to 63 bytes.
        for (const std::string& n : file.groupNames)
            names += riffChunk("3gnm", n + std::string(64 - n.size() % 64, '\0')); // fixed 64-byte fields
        body += riffList("3gri", riffList("3gnl", names));
    }
    return dlsFile(body);
}

std::string pcm16(const std::vector<int16_t>& samples)
{
    std::string out;
    // The cast keeps the bit pattern, so -2 is written as 0xFFFE.
    for (int16_t s : samples)
        out += le16(static_cast<uint16_t>(s));
    return out;
}
