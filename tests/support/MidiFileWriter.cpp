#include "support/MidiFileWriter.h"

namespace {

void variableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0 && n < 5);
    while (n > 0) {
        --n;
        out.push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
    }
}

} // namespace

std::vector<uint8_t> oneNoteMidiFile(int key, int velocity, uint32_t heldTicks)
{
    const auto k = static_cast<uint8_t>(key & 0x7f);
    std::vector<uint8_t> track = {0x00, 0x90, k, static_cast<uint8_t>(velocity & 0x7f)};
    variableLength(track, heldTicks);
    track.insert(track.end(), {0x80, k, 64, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}
