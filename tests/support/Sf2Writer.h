#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes small SoundFont 2 banks for tests: the sample data and the sample
// headers (with the closing header), byte for byte.
struct Sf2TestSample {
    std::string name;
    std::vector<int16_t> frames;
    uint32_t rate = 44100;
    uint8_t pitch = 60;
    // Relative to the sample's first frame; loopEnd 0 writes loop points
    // before the sample (none).
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
};

std::string sf2Bank(const std::vector<Sf2TestSample>& samples);
