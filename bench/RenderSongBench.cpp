// gwRender on a long General MIDI song through FluidR3_GM, measured from
// outside as a user runs it: the process's peak memory against the bank's
// sample data, how the file ends (the level of its last 100 ms and how long
// it runs past the last event), and the time the render takes.
//
// The song is made here: ten minutes on all sixteen channels, each melodic
// channel stepping through the programs every 30 seconds (so that the whole
// bank is heard), channel 10 through the drum kits, and a chord held to the
// end. GW_RENDER_BENCH_KEEP names a folder that keeps the song and its
// render for a closer look (heaptrack, massif). Run with the channels'
// volume and pan (argument 1) and with --no-volume-pan (0), the same song.

#include "BenchStatistics.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kRate = 44100;
constexpr double kSongSeconds = 600.0;
constexpr double kSectionSeconds = 30.0;
constexpr int kDrumChannel = 10;
// The General MIDI drum kits FluidR3 holds in bank 128.
constexpr int kDrumKits[] = {0, 8, 16, 24, 25, 32, 40, 48, 56};

uint32_t ticks(double seconds)
{
    return static_cast<uint32_t>(std::lround(seconds * kMidiTestTicksPerSecond));
}

// The same song on every run: a fixed linear congruential sequence.
class Dice {
public:
    int roll(int low, int high)
    {
        mState = mState * 6364136223846793005ull + 1442695040888963407ull;
        return low + static_cast<int>((mState >> 33) % static_cast<uint64_t>(high - low + 1));
    }

private:
    uint64_t mState = 62;
};

std::vector<uint8_t> generalMidiSong()
{
    Dice dice;
    std::vector<MidiTestEvent> events;
    const auto message = [&events](double at, int status, int channel, int data1, int data2 = 0) {
        events.push_back({ticks(at), static_cast<uint8_t>(status | (channel - 1)), static_cast<uint8_t>(data1),
                          static_cast<uint8_t>(data2)});
    };
    const int sections = static_cast<int>(kSongSeconds / kSectionSeconds);
    for (int channel = 1; channel <= 16; ++channel) {
        const bool drums = channel == kDrumChannel;
        const double step = drums ? 0.125 : 0.25;
        for (int s = 0; s < sections; ++s) {
            const double start = s * kSectionSeconds;
            if (drums)
                message(start, 0xC0, channel, kDrumKits[s % std::size(kDrumKits)]);
            else
                message(start, 0xC0, channel, (s * 15 + channel * 8) % 128);
            message(start, 0xB0, channel, 7, 70 + dice.roll(0, 30));
            message(start, 0xB0, channel, 10, dice.roll(20, 108));
            // Notes start on a grid and overlap; none reaches the next section.
            for (double at = start + step * dice.roll(0, 3); at < start + kSectionSeconds - 2.0;
                 at += step * dice.roll(1, drums ? 4 : 12)) {
                const int key = drums ? dice.roll(35, 81) : dice.roll(36, 84);
                const double held = drums ? 0.1 : 0.1 * dice.roll(1, 15);
                message(at, 0x90, channel, key, dice.roll(50, 120));
                message(at + held, 0x80, channel, key);
            }
        }
        // The closing chord, held to the song's end.
        if (!drums) {
            const int key = 48 + 3 * (channel % 12);
            message(kSongSeconds - 4.0, 0x90, channel, key, 90);
            message(kSongSeconds, 0x80, channel, key);
        }
    }
    return midiFile(events, ticks(kSongSeconds));
}

// The bytes of the bank's sample data (its "smpl" chunk); 0 when not found.
uint64_t sampleDataBytes(const std::string& bank)
{
    const std::string bytes = readFileBytes(bank);
    const size_t at = bytes.find("smpl");
    if (at == std::string::npos || at + 8 > bytes.size())
        return 0;
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    return size;
}

// The length in frames of a stereo float WAV file as gwRender writes it
// (its header, then its data), and the peak of its last frames.
struct WavEnd {
    uint64_t frames = 0;
    float lastPeak = 0.0f;
};

WavEnd wavEnd(const std::string& path, size_t lastFrames, size_t headerBytes)
{
    WavEnd end;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<uint64_t>(file.tellg());
    if (!file || bytes < headerBytes)
        return end;
    end.frames = (bytes - headerBytes) / 8;
    const size_t count = 2 * static_cast<size_t>(std::min<uint64_t>(end.frames, lastFrames));
    std::vector<float> last(count);
    file.seekg(static_cast<std::streamoff>(bytes - 4 * count));
    file.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(4 * count));
    for (float v : last)
        end.lastPeak = std::max(end.lastPeak, std::fabs(v));
    return end;
}

void renderSong(benchmark::State& state)
{
    if (access(kFluidR3, R_OK) != 0) {
        state.SkipWithError("fluid-soundfont-gm is not installed");
        return;
    }
    TempDir temp;
    const char* keep = std::getenv("GW_RENDER_BENCH_KEEP");
    const std::string folder = keep ? keep : temp.path();
    const std::string song = folder + "/gm-song.mid";
    const std::string wav = folder + "/gm-song.wav";
    const std::vector<uint8_t> midi = generalMidiSong();
    writeFileBytes(song, std::string(midi.begin(), midi.end()));
    std::vector<double> peaks;
    std::vector<double> times;
    for (auto _ : state) {
        std::vector<std::string> argv = {GW_RENDER, kFluidR3, song, wav};
        if (state.range(0) == 0)
            argv.insert(argv.begin() + 1, "--no-volume-pan");
        const ProgramRun run = runProgram(argv);
        if (run.status != 0) {
            state.SkipWithError("gwRender failed");
            return;
        }
        peaks.push_back(static_cast<double>(run.maxRssKb) / 1024.0);
        times.push_back(run.seconds);
    }
    // The header's size: the data chunk's head ends it.
    std::string head(256, '\0');
    std::ifstream(wav, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    const size_t data = head.find("data");
    const WavEnd end = wavEnd(wav, kRate / 10, data == std::string::npos ? 0 : data + 8);
    const float lastPeak = end.lastPeak;
    const double samplesMb = static_cast<double>(sampleDataBytes(kFluidR3)) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = leastOf(peaks);
    state.counters["peak_MB_median"] = medianOf(peaks);
    state.counters["samples_MB"] = samplesMb;
    state.counters["peak_over_samples"] = samplesMb > 0.0 ? leastOf(peaks) / samplesMb : 0.0;
    state.counters["render_s"] = leastOf(times);
    state.counters["past_last_event_s"] = static_cast<double>(end.frames) / kRate - kSongSeconds;
    state.counters["last_100ms_dBFS"] = lastPeak > 0.0f ? 20.0 * std::log10(lastPeak) : -200.0;
}

} // namespace

BENCHMARK(renderSong)->ArgName("volume_pan")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
