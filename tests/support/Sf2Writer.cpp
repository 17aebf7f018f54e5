#include "support/Sf2Writer.h"

#include "support/WavFixture.h"

namespace {

// The 46 guard frames that banks keep after every sample.
constexpr uint32_t kGuardFrames = 46;

std::string header(const std::string& name, uint32_t start, uint32_t end, uint32_t loopStart, uint32_t loopEnd,
                   uint32_t rate, uint8_t pitch)
{
    std::string h = name.substr(0, 20);
    h.resize(20, '\0');
    h += le32(start) + le32(end) + le32(loopStart) + le32(loopEnd) + le32(rate);
    h += static_cast<char>(pitch);
    h += '\0';
    h += le16(0) + le16(1);
    return h;
}

} // namespace

std::string sf2Bank(const std::vector<Sf2TestSample>& samples)
{
    std::string data, headers;
    for (const Sf2TestSample& s : samples) {
        const uint32_t start = static_cast<uint32_t>(data.size() / 2);
        for (int16_t v : s.frames)
            data += le16(static_cast<uint16_t>(v));
        data += std::string(kGuardFrames * 2, '\0');
        const uint32_t end = start + static_cast<uint32_t>(s.frames.size());
        const bool looped = s.loopEnd > 0;
        headers += header(s.name, start, end, looped ? start + s.loopStart : 0, looped ? start + s.loopEnd : 0, s.rate,
                          s.pitch);
    }
    headers += header("EOS", 0, 0, 0, 0, 0, 0);
    const std::string info = "INFO" + riffChunk("ifil", le16(2) + le16(1));
    const std::string sdta = "sdta" + riffChunk("smpl", data);
    const std::string pdta = "pdta" + riffChunk("phdr", std::string(38, '\0')) + riffChunk("shdr", headers);
    const std::string body = "sfbk" + riffChunk("LIST", info) + riffChunk("LIST", sdta) + riffChunk("LIST", pdta);
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}
