// One wave of a GigaStudio container whose data are the input: the frame
// scan lists frames inside the data or refuses the wave, and the wave-pool
// file decodes whatever the scan accepted.
#include "Engine/Import/Giga/DlsReader.h"
#include "SampleFuzzing.h"
#include "gp/WavePoolFile.h"

#include <string>

namespace {

std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string chunk(const char* id, const std::string& data)
{
    std::string out = std::string(id, 4) + le32(static_cast<uint32_t>(data.size())) + data;
    return data.size() & 1 ? out + '\0' : out;
}
std::string list(const char* type, const std::string& children) { return chunk("LIST", std::string(type, 4) + children); }

// A collection of one wave named "w": the first input byte chooses the
// coding (bit 0) and the channels (bits 1-2), the rest are the data.
std::string container(const uint8_t* data, size_t size)
{
    const bool compressed = size > 0 && (data[0] & 1);
    const uint16_t channels = size > 0 ? static_cast<uint16_t>((data[0] >> 1) & 3) : 1;
    const std::string samples = size > 1 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : "";
    std::string wave = chunk("fmt ", le16(1) + le16(channels) + le32(44100) + le32(176400) + le16(4) + le16(16));
    wave += list("INFO", chunk("INAM", std::string("w\0", 2)));
    wave += chunk("data", samples);
    if (compressed)
        wave += chunk("ewav", std::string(4, '\0'));
    std::string body = list("INFO", "") + chunk("vers", std::string(8, '\0')) + chunk("colh", le32(0))
                     + chunk("dlid", "") + list("lins", "") + chunk("ptbl", le32(8) + le32(1) + le32(0))
                     + list("wvpl", list("wave", wave));
    const std::string form = "DLS " + body;
    return "RIFF" + le32(static_cast<uint32_t>(form.size())) + form;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = container(data, size);
    FuzzFile file("gig", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!file.written())
        return 0;
    DlsReader reader;
    if (reader.load(file.location) != kDlsLoaded)
        return 0;
    reader.compressedWaveLength(0);
    LocationPath location;
    if (!location.makeGigaLocation(file.location, String("w"), String(), 0, -1))
        return 0;
    WavePoolFile wave(&reader);
    if (wave.open(location, false, false, false, kAnyFileType) != 0)
        return 0;
    char buffer[4096];
    while (wave.read(buffer, sizeof buffer) > 0) {
    }
    return 0;
}
