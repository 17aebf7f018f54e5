/*
 * Assembles SoundFont banks as byte strings from the inside out: sample frames and headers first,
 * then the preset and instrument tables, then the nested RIFF lists around them. The table
 * builders keep running totals, because records refer to the next table by index and a record's
 * extent ends where the following one starts. The public functions differ in the tables and
 * information texts they pass to the shared bank builder.
 */
#include "support/Sf2Writer.h"

#include "support/WavFixture.h"

#include <utility>

namespace {

// The 46 guard frames that banks keep after every sample.
constexpr uint32_t kGuardFrames = 46;

// Cuts or zero-fills to exactly the given length, which keeps records at a fixed size. A name that
// fills the field has no closing zero.
std::string fixedName(const std::string& name, size_t bytes)
{
    std::string n = name.substr(0, bytes);
    n.resize(bytes, '\0');
    return n;
}

// One sample header of 46 bytes: 20 for the name, five 32-bit numbers, two single bytes and two
// 16-bit numbers. The positions are frames counted from the start of the whole sample data.
std::string header(const std::string& name, uint32_t start, uint32_t end, uint32_t loopStart, uint32_t loopEnd,
                   uint32_t rate, uint8_t pitch, int8_t correction = 0, uint16_t link = 0, uint16_t type = 1)
{
    std::string h = fixedName(name, 20);
    h += le32(start) + le32(end) + le32(loopStart) + le32(loopEnd) + le32(rate);
    h += static_cast<char>(pitch);
    h += static_cast<char>(correction);
    h += le16(link) + le16(type);
    return h;
}

// The sample data and the headers with their terminal record.
std::pair<std::string, std::string> sampleChunks(const std::vector<Sf2TestSample>& samples)
{
    std::string data, headers;
    for (const Sf2TestSample& s : samples) {
        // Two bytes make a frame, so this is the count of frames written so far, guard frames
        // included. With two samples of 100 frames, the second starts at 146 and ends at 246.
        const uint32_t start = static_cast<uint32_t>(data.size() / 2);
        for (int16_t v : s.frames)
            data += le16(static_cast<uint16_t>(v));
        data += std::string(kGuardFrames * 2, '\0');
        const uint32_t end = start + static_cast<uint32_t>(s.frames.size());
        // Loop points become absolute by adding start. Without a loop both are written as 0,
        // whatever the sample's position.
        const bool looped = s.loopEnd > 0;
        headers += header(s.name, start, end, looped ? start + s.loopStart : 0, looped ? start + s.loopEnd : 0, s.rate,
                          s.pitch, s.correction, s.link, s.type);
    }
    headers += header("EOS", 0, 0, 0, 0, 0, 0);
    return {data, headers};
}

std::string bankFile(const std::string& data, const std::string& pdtaChunks, const std::string& texts = {})
{
    const std::string info = "INFO" + riffChunk("ifil", le16(2) + le16(1)) + texts;
    const std::string sdta = "sdta" + riffChunk("smpl", data);
    // The RIFF size counts everything behind the size field, "sfbk" included.
    const std::string body =
        "sfbk" + riffChunk("LIST", info) + riffChunk("LIST", sdta) + riffChunk("LIST", "pdta" + pdtaChunks);
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// The three tables are chained: a header holds the index of its first bag, and a bag the index of
// its first generator.
struct Tables {
    std::string headers, bags, generators;
};

// Header, bag and generator tables of one level, each with its terminal record.
Tables levelTables(const std::vector<Sf2TestHeader>& entries, bool preset)
{
    Tables t;
    uint32_t bag = 0, generator = 0;
    // Runs one step past the entries to write the terminal header, whose bag index closes the last
    // entry. Entries with 1 and 2 zones give the bag indexes 0, 1 and 3.
    for (size_t i = 0; i <= entries.size(); ++i) {
        const bool terminal = i == entries.size();
        t.headers += fixedName(terminal ? (preset ? "EOP" : "EOI") : entries[i].name, 20);
        if (preset) {
            const int program = terminal || entries[i].program < 0 ? static_cast<int>(i) : entries[i].program;
            const int bank = terminal ? 0 : entries[i].bank;
            // A preset header takes 38 bytes: name, program, bank, bag index and 12 zero bytes. An
            // instrument header has only the name and bag index, 22 bytes.
            t.headers += le16(static_cast<uint32_t>(program)) + le16(static_cast<uint32_t>(bank)) + le16(bag)
                + std::string(12, '\0');
        } else {
            t.headers += le16(bag);
        }
        if (terminal)
            break;
        for (const Sf2TestZone& zone : entries[i].zones) {
            // The second number is the modulator index, 0 throughout because the banks hold only a
            // terminal modulator record.
            t.bags += le16(generator) + le16(0);
            ++bag;
            for (const Sf2TestGenerator& g : zone) {
                t.generators += le16(g.op) + le16(static_cast<uint16_t>(g.amount));
                ++generator;
            }
        }
    }
    // This bag gives the last zone its end, and the four zero bytes after it are the terminal
    // generator.
    t.bags += le16(generator) + le16(0);
    t.generators += le32(0);
    return t;
}

} // namespace

// Keys 36 to 60 give 0x3C24: 60 in the high byte, 36 in the low one.
int16_t sf2Range(int low, int high) { return static_cast<int16_t>((low & 0xff) | ((high & 0xff) << 8)); }

Sf2TestSample sf2Sample(const std::string& name, size_t frames, uint8_t pitch)
{
    Sf2TestSample s;
    s.name = name;
    s.frames.assign(frames, 100);
    s.pitch = pitch;
    return s;
}

std::string sf2Bank(const std::vector<Sf2TestSample>& samples)
{
    const auto [data, headers] = sampleChunks(samples);
    // The 38 zero bytes are a single preset header record, so the bank has samples but no presets.
    return bankFile(data, riffChunk("phdr", std::string(38, '\0')) + riffChunk("shdr", headers));
}

namespace {

// Builds both levels with the same function and joins the nine chunks in the order the format
// fixes. The 10 zero bytes in "pmod" and "imod" are one terminal modulator record each.
std::string presetBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                       const std::vector<Sf2TestHeader>& presets, const std::string& texts)
{
    const auto [data, headers] = sampleChunks(samples);
    const Tables p = levelTables(presets, true);
    const Tables i = levelTables(instruments, false);
    const std::string pdta = riffChunk("phdr", p.headers) + riffChunk("pbag", p.bags)
        + riffChunk("pmod", std::string(10, '\0')) + riffChunk("pgen", p.generators) + riffChunk("inst", i.headers)
        + riffChunk("ibag", i.bags) + riffChunk("imod", std::string(10, '\0')) + riffChunk("igen", i.generators)
        + riffChunk("shdr", headers);
    return bankFile(data, pdta, texts);
}

} // namespace

std::string sf2PresetBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                          const std::vector<Sf2TestHeader>& presets)
{
    return presetBank(samples, instruments, presets, {});
}

// The explicit lengths make the strings keep their closing zero, which construction from a plain
// literal would drop.
std::string sf2NamedBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                         const std::vector<Sf2TestHeader>& presets)
{
    // Zero-terminated texts of even sizes, as banks keep them.
    const std::string texts = riffChunk("INAM", std::string("Test Bank\0", 10))
        + riffChunk("isng", std::string("EMU8000\0", 8)) + riffChunk("ISFT", std::string("Gustwhirler tests\0", 18));
    return presetBank(samples, instruments, presets, texts);
}

std::string sf2BankWithTexts(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                             const std::vector<Sf2TestHeader>& presets, const std::string& texts)
{
    return presetBank(samples, instruments, presets, texts);
}

std::string sf3LikeBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                        const std::vector<Sf2TestHeader>& presets)
{
    const std::string sf2 = sf2PresetBank(samples, instruments, presets);
    // Stepping back 8 bytes from the list type takes in "LIST" and its size, and the rest of the
    // file is that list. The first match counts, so the sample data must not contain "pdta".
    const std::string pdtaList = sf2.substr(sf2.find("pdta") - 8);
    const std::string info = "INFO" + riffChunk("ifil", le16(3) + le16(1));
    // The data is 4 + 97 = 101 bytes and the list around it 4 + 8 + 101 = 113, both odd. Passing
    // false at both levels leaves out the pad, so the preset tables start at an odd offset.
    const std::string sdta = "sdta" + riffChunk("smpl", "OggS" + std::string(97, '\x5a'), false);
    const std::string body = "sfbk" + riffChunk("LIST", info) + riffChunk("LIST", sdta, false) + pdtaList;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}
