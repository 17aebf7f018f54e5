#pragma once

#include <cstddef>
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
    int8_t correction = 0; // cents
    uint16_t link = 0;
    uint16_t type = 1;     // 1 mono, 2 right, 4 left
};

// A sample of frames frames, each 100, recorded at pitch.
Sf2TestSample sf2Sample(const std::string& name, size_t frames, uint8_t pitch = 60);

std::string sf2Bank(const std::vector<Sf2TestSample>& samples);

// A generator as the bank stores it: number and 16-bit amount.
struct Sf2TestGenerator {
    uint16_t op = 0;
    int16_t amount = 0;
};
// A key or velocity range amount: low byte low, high byte high.
int16_t sf2Range(int low, int high);

// One zone: its generators in file order, the instrument (41) or sampleID
// (53) generator included.
using Sf2TestZone = std::vector<Sf2TestGenerator>;

// A preset or an instrument: a name and its zones; a preset also its
// program (-1: its place in the list) and bank.
struct Sf2TestHeader {
    std::string name;
    std::vector<Sf2TestZone> zones;
    int program = -1;
    int bank = 0;
};

// A whole bank with presets, instruments, their bags and generators.
std::string sf2PresetBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                          const std::vector<Sf2TestHeader>& presets);

// sf2PresetBank's bank with the texts a real bank's information list holds
// behind its version: its name ("INAM"), its sound engine ("isng") and the
// program that wrote it ("ISFT").
std::string sf2NamedBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                         const std::vector<Sf2TestHeader>& presets);

// sf2PresetBank's bank with texts, chunks as riffChunk makes them, behind
// the version in its information list.
std::string sf2BankWithTexts(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                             const std::vector<Sf2TestHeader>& presets, const std::string& texts);

// A bank as SoundFont 3 writers make it: version 3.1 and compressed sample
// data of an odd size left without its pad byte, before the preset tables
// of sf2PresetBank's bank.
std::string sf3LikeBank(const std::vector<Sf2TestSample>& samples, const std::vector<Sf2TestHeader>& instruments,
                        const std::vector<Sf2TestHeader>& presets);
