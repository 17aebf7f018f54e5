#pragma once

// gwLibrarySetup run in a private world (HOME, XDG folders, settings), and
// what its tests build and look at: banks, tones, instruments of several
// kinds naming their samples, and the zones an instrument file loads with.
#include "Engine/Edit/EngineHost.h"
#include "DorvelUI/Shell/Edition.h"
#include "gp/DirectoryScanner.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "support/CurrentFolderScope.h"
#include "support/Exs24Writer.h"
#include "support/FileSizeLimit.h"
#include "support/Lm4Writer.h"
#include "support/MonolithWriter.h"
#include "support/NotFiles.h"
#include "support/SampleCellWriter.h"
#include "support/ServerProcess.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/Sf2Writer.h"
#include "support/WavFixture.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Private to each test file: names such as filesIn stand in the support
// library too, with other types.
namespace {

inline constexpr const char* kFluidBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr int kRate = 44100;

// The tool in a private world: its exit status, its standard output and
// error, and both.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string output;
};

class LibraryWorld {
public:
    LibraryWorld()
    {
        for (const char* f : {"home", "config", "xdg", "data"})
            fs::create_directories(mFolder.file(f));
    }

    ToolRun run(const std::vector<std::string>& arguments = {}) { return runIn({}, arguments); }

    // The tool run in the working folder given (empty: the test's own).
    ToolRun runIn(const std::string& workingFolder, const std::vector<std::string>& arguments)
    {
        ServerProcess tool;
        ToolRun result;
        const fs::path before = fs::current_path();
        if (!workingFolder.empty())
            fs::current_path(workingFolder);
        const bool started = start(tool, arguments);
        fs::current_path(before);
        if (!started)
            return result;
        int status = 0;
        if (tool.waitForExit(120000, status) && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = tool.log();
        std::ifstream err(mFolder.file("tool.err"));
        result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        result.output = result.out + result.err;
        return result;
    }

    // Starts the tool and leaves it running.
    bool start(ServerProcess& tool, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{GW_LIBRARY_SETUP};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return tool.start(argv, environment(), mFolder.file("tool.out"), mFolder.file("tool.err"));
    }

    // The tool's private world, as environment entries.
    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return {{"HOME", mFolder.file("home")},
                {"XDG_CONFIG_HOME", mFolder.file("config")},
                {"XDG_CONFIG_DIRS", mFolder.file("xdg")},
                {"XDG_DATA_HOME", mFolder.file("data")}};
    }

    // The program's settings as the tool left them.
    std::string setting(const char* name)
    {
        useSettings();
        SettingsStore store;
        store.open(dorvel::kRegistryName);
        std::string value;
        store.readString(name, "", value, SettingsScope::UserThenMachine);
        store.close();
        platform::setRegistryLocation({});
        return value;
    }

    void storeSetting(const char* name, const std::string& value)
    {
        useSettings();
        SettingsStore store;
        store.open(dorvel::kRegistryName);
        store.writeString(name, value, 0);
        store.flush();
        store.close();
        platform::setRegistryLocation({});
    }

    std::string root() const { return mFolder.path(); }
    std::string defaultLibrary() const { return mFolder.file("data") + "/Gustwhirler/Library"; }
    std::string instruments() const { return defaultLibrary() + "/Instruments"; }
    std::string settingsFile() const { return mFolder.file("config") + "/Quellwerk/user.reg"; }
    std::string file(const std::string& name) const { return mFolder.file(name); }

private:
    void useSettings()
    {
        platform::setRegistryLocation({mFolder.file("config") + "/Quellwerk", mFolder.file("xdg") + "/Quellwerk", false});
    }

    TempDir mFolder;
};

inline std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// One note of the instrument of a patch file, rendered by the engine: the
// left channel from the note's start for seconds.
inline std::vector<float> playNote(const std::string& patch, int key, double seconds)
{
    std::unique_ptr<EngineHost> host = EngineHost::create(kRate);
    if (!host)
        return {};
    EngineEditor* editor = &host->editor();
    std::string error;
    if (loadIntoEngine(*editor, patch, 0, {}, -1, &error) != 0) {
        ADD_FAILURE() << patch << " does not load: " << error;
        return {};
    }
    EngineDriver driver(*host, 512, 2);
    driver.schedule({0, 0x90, uint8_t(key), 100});
    driver.renderFrames(int64_t(seconds * kRate));
    return driver.channel(0);
}

inline double keyHertz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// The energy of a tone at hertz and its first harmonics in a Hann-windowed
// stretch of x: large for the note an instrument plays, small a semitone
// away (an octave away it may be large too: an organ's lowest stop sounds
// an octave below the key).
inline double harmonicSum(const std::vector<float>& x, double hertz)
{
    double sum = 0.0;
    for (int k = 1; k <= 6; ++k)
        sum += sig::magnitudeAt(x, k * hertz, kRate);
    return sum;
}

inline std::vector<float> hannWindowed(const std::vector<float>& x, size_t from, size_t length)
{
    std::vector<float> out(length);
    for (size_t n = 0; n < length; ++n)
        out[n] = float(x[from + n] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(length - 1))));
    return out;
}

// A bank of three presets, each a short looped tone: two instruments and a
// drum kit.
inline std::string threePresetBank()
{
    Sf2TestSample tone = sf2Sample("Tone", 2000, 60);
    tone.loopStart = 500;
    tone.loopEnd = 1500;
    const std::vector<Sf2TestHeader> instruments = {{"Tone", {{{54, 1}, {53, 0}}}}};
    const std::vector<Sf2TestHeader> presets = {
        {"Sine Piano", {{{41, 0}}}, 0, 0},
        {"Sine Organ", {{{41, 0}}}, 16, 0},
        {"Kit", {{{41, 0}}}, 0, 128},
    };
    return sf2PresetBank({tone}, instruments, presets);
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether the instrument file loads, and its instrument's name.
inline std::string loadedName(const std::string& patch)
{
    auto host = EngineHost::create(kRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    std::string error;
    if (!engine || loadIntoEngine(*editor, patch, 0, {}, -1, &error) != 0)
        return "(does not load: " + error + ")";
    const Instrument* instrument = engine->multi().instrument(0);
    return instrument && instrument->numZones > 0 ? instrument->name.c_str() : "(no zones)";
}

// How many zones the instrument of a patch file has, and how many of them
// have their sample, loaded from the current folder as the program loads
// it.
struct ZoneCount {
    int zones = -1;
    int sampled = 0;
    bool operator==(const ZoneCount&) const = default;
};

inline void PrintTo(const ZoneCount& count, std::ostream* os)
{
    *os << count.zones << " zones, " << count.sampled << " with their samples";
}

inline ZoneCount zoneCount(const std::string& patch)
{
    std::unique_ptr<Engine> engine = Engine::create(kRate);
    auto editor = std::make_unique<EngineEditor>(*engine);
    std::string error;
    ZoneCount count;
    if (loadIntoEngine(*editor, patch, 0, {}, -1, &error) != 0) {
        ADD_FAILURE() << patch << " does not load: " << error;
        return count;
    }
    const Instrument* instrument = engine->multi().instrument(0);
    count.zones = instrument ? instrument->numZones : 0;
    for (int z = 0; z < count.zones; ++z)
        if (const Zone* zone = instrument->zone(z); zone && zone->sample && zone->sample->frameCount > 0)
            ++count.sampled;
    return count;
}

// A second of a tone (441 Hz unless told) as 16-bit values.
inline std::vector<int32_t> toneValues(double hertz = 441.0)
{
    std::vector<int32_t> values(kRate);
    for (int i = 0; i < kRate; ++i)
        values[size_t(i)] = int32_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hertz * i / kRate)));
    return values;
}

inline void writeToneWav(const std::string& path, double hertz = 441.0)
{
    writeBytes(path, wavFile({1, 16, uint32_t(kRate)}, pcmLE(toneValues(hertz), 16)));
}

// A drum kit, an LM4 script and a SampleCell instrument in folder, each
// with the tone as its one sample: in "Kit Samples", in "Pad Samples" and
// beside the instrument.
inline void writeInstrumentsWithSamples(const std::string& folder)
{
    fs::create_directories(folder + "/Kit Samples");
    writeToneWav(folder + "/Kit Samples/tone.wav");
    writeBytes(folder + "/Kit.kit", "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n"
                                    "<SampleSlot index=\"0\" label=\"Tone\" lowKey=\"0\" highKey=\"127\" rootKey=\"60\">\n"
                                    "  <Sample file=\"tone.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n"
                                    "</SampleSlot>\n</TambrelPatch>\n");
    fs::create_directories(folder + "/Pad Samples");
    writeToneWav(folder + "/Pad Samples/tone.wav");
    writeBytes(folder + "/Pads.txt", lm4Script("Pads", "Pad Samples", {{"tone.wav", 60, 1, 127, 48, 72, 0, 4}}));
    writeBytes(folder + "/cell.aif",
               iffForm("AIFF", iffChunk("COMM", commBody(1, uint32_t(kRate), 16, kRate))
                                   + iffChunk("SSND", ssndBody(pcmBE(toneValues(), 16)))));
    const std::vector<uint8_t> cell = sampleCellKeyGroupInstrument(SampleCellForm::MacForm, {{"cell.aif", 127, 60}}, false);
    writeBytes(folder + "/Cell.ins", std::string(cell.begin(), cell.end()));
}

inline std::string encodedLocation(const std::string& path)
{
    LocationPath location;
    location.parseNative(path.c_str(), kStyleNative);
    return location.encode().c_str();
}

// A folder as a big-endian EXS24 file names it: a Mac OS colon text,
// whose volume stands for the root.
inline std::string exsFolder(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '/', ':');
    return "Macintosh HD" + folder + ":";
}

// An EXS24 instrument of a zone per sample, each named by its folder and
// its file's name.
inline std::string exsInstrument(const std::vector<std::pair<std::string, std::string>>& samples)
{
    Exs24TestInstrument ins;
    ins.bigEndian = true;
    ins.name = "Strings";
    for (size_t i = 0; i < samples.size(); ++i) {
        Exs24TestZone zone;
        zone.keyLow = uint8_t(40 * i);
        zone.keyHigh = uint8_t(40 * i + 39);
        zone.rootKey = uint8_t(40 * i + 20);
        zone.sampleEnd = kRate;
        zone.groupIndex = 0;
        zone.sampleIndex = int32_t(i);
        ins.zones.push_back(zone);
        ins.samples.push_back({samples[i].second, kRate, exsFolder(samples[i].first)});
    }
    ins.groups.push_back({});
    const std::vector<uint8_t> bytes = exs24File(ins);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace
