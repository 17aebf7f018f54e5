// One wave of a GigaStudio container whose data are the input: the frame
// scan lists frames inside the data or refuses the wave, and the wave-pool
// file decodes whatever the scan accepted.
#include "Engine/Import/Giga/DlsReader.h"
#include "SampleFuzzing.h"
#include "gp/WavePoolFile.h"

#include <string>

namespace {

// The container is written into one text, each chunk's size filled in when
// it ends: joining a text per chunk was a fifth of a run.
void putLe16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void putLe32(std::string& out, uint32_t v)
{
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}
// Starts a chunk (a list when type is given); the offset its size goes to.
size_t beginChunk(std::string& out, const char* id, const char* type = nullptr)
{
    out.append(id, 4);
    const size_t at = out.size();
    out.append(4, '\0');
    if (type)
        out.append(type, 4);
    return at;
}
// Fills in the chunk's size and pads it to an even length; a RIFF form is
// not padded.
void endChunk(std::string& out, size_t at, bool pad = true)
{
    const auto size = static_cast<uint32_t>(out.size() - at - 4);
    for (int k = 0; k < 4; ++k)
        out[at + size_t(k)] = static_cast<char>((size >> (8 * k)) & 0xFF);
    if (pad && (size & 1))
        out += '\0';
}
void putChunk(std::string& out, const char* id, const char* data, size_t size)
{
    const size_t at = beginChunk(out, id);
    out.append(data, size);
    endChunk(out, at);
}

// A collection of one wave named "w": the first input byte chooses the
// coding (bit 0) and the channels (bits 1-2), the rest are the data.
std::string container(const uint8_t* data, size_t size)
{
    const bool compressed = size > 0 && (data[0] & 1);
    const uint16_t channels = size > 0 ? static_cast<uint16_t>((data[0] >> 1) & 3) : 1;
    std::string out;
    out.reserve(size + 256);
    const size_t riff = beginChunk(out, "RIFF", "DLS ");
    endChunk(out, beginChunk(out, "LIST", "INFO"));
    putChunk(out, "vers", std::string(8, '\0').data(), 8);
    const size_t colh = beginChunk(out, "colh");
    putLe32(out, 0);
    endChunk(out, colh);
    putChunk(out, "dlid", "", 0);
    endChunk(out, beginChunk(out, "LIST", "lins"));
    const size_t ptbl = beginChunk(out, "ptbl");
    putLe32(out, 8);
    putLe32(out, 1);
    putLe32(out, 0);
    endChunk(out, ptbl);
    const size_t wvpl = beginChunk(out, "LIST", "wvpl");
    const size_t wave = beginChunk(out, "LIST", "wave");
    const size_t fmt = beginChunk(out, "fmt ");
    putLe16(out, 1);
    putLe16(out, channels);
    putLe32(out, 44100);
    putLe32(out, 176400);
    putLe16(out, 4);
    putLe16(out, 16);
    endChunk(out, fmt);
    const size_t info = beginChunk(out, "LIST", "INFO");
    putChunk(out, "INAM", "w\0", 2);
    endChunk(out, info);
    putChunk(out, "data", size > 1 ? reinterpret_cast<const char*>(data + 1) : "", size > 1 ? size - 1 : 0);
    if (compressed)
        putChunk(out, "ewav", "\0\0\0\0", 4);
    endChunk(out, wave);
    endChunk(out, wvpl);
    endChunk(out, riff, false);
    return out;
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
