#pragma once

#include "platform/AlsaDevices.h"
#include "support/EnvironmentScope.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The 16-bit word the capture file holds for a frame and channel.
inline int16_t inputWord(uint64_t frame, int channel)
{
    return int16_t(int32_t((frame * 3 + uint64_t(channel) * 1000) % 65536) - 32768);
}

// Bytes in a file; 0 when there is none.
inline uint64_t fileBytes(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

// Little-endian 16-bit words of a file from a byte offset on.
inline std::vector<int16_t> readWords(const std::string& path, uint64_t from = 0)
{
    std::ifstream in(path, std::ios::binary);
    const uint64_t size = fileBytes(path);
    std::vector<uint8_t> bytes(size > from ? size_t(size - from) : 0);
    in.seekg(std::streamoff(from));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

// A private ALSA configuration in a temporary HOME, for as long as the object
// lives: a playback device that writes what it plays to a file, and a capture
// device that reads a file of inputWord frames. No sound card is needed.
class AlsaFileDevices {
public:
    static constexpr uint64_t kInputFrames = 100000;

    AlsaFileDevices() : play(uniqueServerName("gwplay")), record(uniqueServerName("gwrec"))
    {
        std::ofstream rc(mHome.file(".asoundrc"));
        rc << "pcm." << play << " {\n type file\n slave.pcm \"null\"\n file \"" << played() << "\"\n format \"raw\"\n"
           << " hint { show on description \"test playback\" }\n}\n"
           << "pcm." << record << " {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \""
           << mHome.file("in.raw") << "\"\n format \"raw\"\n hint { show on description \"test capture\" }\n}\n";
        rc.close();
        std::ofstream in(mHome.file("in.raw"), std::ios::binary);
        for (uint64_t n = 0; n < kInputFrames; ++n)
            for (int c = 0; c < 2; ++c) {
                int16_t w = inputWord(n, c);
                in.put(char(w & 0xFF)).put(char((w >> 8) & 0xFF));
            }
        in.close();
        // ALSA's PulseAudio plugin keeps its runtime folder under the same
        // home, so that none is left in /tmp.
        mEnvironment.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
            {"HOME", mHome.path()}, {"PULSE_RUNTIME_PATH", mHome.file("pulse")}});
        platform::reloadAlsaConfiguration();
    }
    ~AlsaFileDevices()
    {
        mEnvironment.reset();
        platform::reloadAlsaConfiguration();
    }
    AlsaFileDevices(const AlsaFileDevices&) = delete;
    AlsaFileDevices& operator=(const AlsaFileDevices&) = delete;

    // The file the playback device writes.
    std::string played() const { return mHome.file("out.raw"); }

private:
    TempDir mHome;
    std::optional<EnvironmentScope> mEnvironment;

public:
    const std::string play;   // the playback device's name
    const std::string record; // the capture device's name
};
