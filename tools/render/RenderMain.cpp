// gwRender: plays a Standard MIDI File through the engine offline and writes
// the result as a WAV file.
//
//   gwRender [--preset NAME | --program N] [--rate HZ] [--tail SECONDS]
//            <patch-or-bank> <midi-file> <out.wav>
//   gwRender --location @... [--rate HZ] [--tail SECONDS] <midi-file> <out.wav>
//
// The instrument is anything the engine's load dispatcher loads: the
// program's own instruments and multis, SoundFont 2 presets (a bank's first
// preset unless one is named), EXS24 and SampleCell instruments, LM4 kit
// scripts, drum kits. --location names any location in its '@' form, as
// patches and the settings store them: an AKAI program on a disk image, a
// preset of a bank, a file.

#include "Engine/Core/Engine.h"
#include "support/engine/EngineDriver.h"
#include "support/engine/EngineLoad.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRate = 44100;
constexpr double kDefaultTailSeconds = 2.0;
constexpr int kBlockFrames = 512;

int usage()
{
    std::fprintf(stderr, "usage: gwRender [--preset NAME | --program N] [--rate HZ] [--tail SECONDS] "
                         "<patch-or-bank> <midi-file> <out.wav>\n"
                         "       gwRender --location @... [--rate HZ] [--tail SECONDS] <midi-file> <out.wav>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string preset;
    std::string locationText;
    int program = -1;
    int rate = kDefaultRate;
    double tail = kDefaultTailSeconds;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--preset" && hasValue)
            preset = argv[++i];
        else if (arg == "--location" && hasValue)
            locationText = argv[++i];
        else if (arg == "--program" && hasValue)
            program = std::atoi(argv[++i]);
        else if (arg == "--rate" && hasValue)
            rate = std::atoi(argv[++i]);
        else if (arg == "--tail" && hasValue)
            tail = std::atof(argv[++i]);
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else
            paths.push_back(arg);
    }
    const bool byLocation = !locationText.empty();
    if (byLocation && (locationText[0] != '@' || !preset.empty() || program >= 0))
        return usage();
    if (paths.size() != (byLocation ? 2u : 3u) || rate < 8000 || rate > 192000 || tail < 0.0 || tail > 600.0)
        return usage();
    // The instrument's path, when it is given as one, comes first.
    const std::string instrument = byLocation ? locationText : paths[0];
    if (!byLocation)
        paths.erase(paths.begin());
    const std::string& midiPath = paths[0];
    const std::string& outPath = paths[1];

    std::ifstream midiFile(midiPath, std::ios::binary);
    const std::vector<uint8_t> midi((std::istreambuf_iterator<char>(midiFile)), std::istreambuf_iterator<char>());
    std::vector<DriverEvent> events;
    if (!midiFile.good() && !midiFile.eof()) {
        std::fprintf(stderr, "gwRender: cannot read %s\n", midiPath.c_str());
        return 1;
    }
    if (!readStandardMidiFile(midi.data(), midi.size(), rate, events)) {
        std::fprintf(stderr, "gwRender: %s is not a Standard MIDI File\n", midiPath.c_str());
        return 1;
    }

    std::unique_ptr<Engine> engine = Engine::create(rate);
    if (!engine) {
        std::fprintf(stderr, "gwRender: not enough memory for the engine\n");
        return 1;
    }
    std::string error;
    int status = 0;
    if (byLocation) {
        LocationPath location;
        location.decode(locationText.c_str());
        status = loadLocationIntoEngine(*engine, location, 0, &error);
    } else {
        status = loadIntoEngine(*engine, instrument, 0, preset, program, &error);
    }
    if (status != 0) {
        std::fprintf(stderr, "gwRender: %s could not be loaded (status %d)%s%s\n", instrument.c_str(), status,
                     error.empty() ? "" : ": ", error.c_str());
        return 1;
    }

    int64_t last = 0;
    for (const DriverEvent& event : events)
        last = std::max(last, event.frame);
    EngineDriver driver(*engine, kBlockFrames, 2);
    driver.schedule(events);
    driver.renderFrames(last + static_cast<int64_t>(tail * rate));
    if (!driver.writeWav(outPath, 2, rate)) {
        std::fprintf(stderr, "gwRender: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}
