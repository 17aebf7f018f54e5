// gwLibrarySetup run as run.sh runs it, in private HOME and XDG folders: the
// instruments it converts from Debian's General MIDI bank, where it puts
// them and the setting that tells the program, and the libraries it leaves
// alone.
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

namespace {

constexpr const char* kFluidBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kRate = 44100;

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
        return tool.start(argv,
                          {{"HOME", mFolder.file("home")},
                           {"XDG_CONFIG_HOME", mFolder.file("config")},
                           {"XDG_CONFIG_DIRS", mFolder.file("xdg")},
                           {"XDG_DATA_HOME", mFolder.file("data")}},
                          mFolder.file("tool.out"), mFolder.file("tool.err"));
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

std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// One note of the instrument of a patch file, rendered by the engine: the
// left channel from the note's start for seconds.
std::vector<float> playNote(const std::string& patch, int key, double seconds)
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

double keyHertz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// The energy of a tone at hertz and its first harmonics in a Hann-windowed
// stretch of x: large for the note an instrument plays, small a semitone
// away (an octave away it may be large too: an organ's lowest stop sounds
// an octave below the key).
double harmonicSum(const std::vector<float>& x, double hertz)
{
    double sum = 0.0;
    for (int k = 1; k <= 6; ++k)
        sum += sig::magnitudeAt(x, k * hertz, kRate);
    return sum;
}

std::vector<float> hannWindowed(const std::vector<float>& x, size_t from, size_t length)
{
    std::vector<float> out(length);
    for (size_t n = 0; n < length; ++n)
        out[n] = float(x[from + n] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(length - 1))));
    return out;
}

} // namespace

class LibrarySetupToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kFluidBank))
            GTEST_SKIP() << "Debian's General MIDI bank is not installed (fluid-soundfont-gm)";
    }
};

TEST_F(LibrarySetupToolTest, FillsAnEmptyLibraryOnceAndNamesItInTheSettings)
{
    LibraryWorld world;
    const ToolRun first = world.run();
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string instruments = world.defaultLibrary() + "/Instruments";
    EXPECT_EQ(filesIn(instruments), (std::set<std::string>{"Bass.qzi", "Brass.qzi", "Drums.qzi", "Guitar.qzi",
                                                           "Organ.qzi", "Pad.qzi", "Piano.qzi", "Strings.qzi"}));
    // Nothing of the work left beside them; the content file the program
    // looks for at start is there.
    EXPECT_EQ(filesIn(world.defaultLibrary()), (std::set<std::string>{"Instruments", "Gustwhirler_Lib_part1.qzs"}));
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");

    // A second run finds the instruments and leaves them as they are.
    const auto written = fs::last_write_time(instruments + "/Piano.qzi");
    const ToolRun second = world.run();
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("already holds instruments"), std::string::npos) << second.output;
    EXPECT_EQ(filesIn(world.defaultLibrary()), (std::set<std::string>{"Instruments", "Gustwhirler_Lib_part1.qzs"}));
    EXPECT_EQ(fs::last_write_time(instruments + "/Piano.qzi"), written);

    // Each pitched instrument plays its note in tune, the drum kit its kick
    // drum.
    struct Note {
        const char* instrument;
        int key;
        double seconds;
    };
    for (const Note& note : {Note{"Piano", 60, 0.6}, Note{"Organ", 60, 0.6}, Note{"Guitar", 55, 0.6},
                             Note{"Bass", 40, 0.8}, Note{"Strings", 60, 1.0}, Note{"Brass", 60, 0.8},
                             Note{"Pad", 60, 1.5}}) {
        SCOPED_TRACE(note.instrument);
        const std::vector<float> played = playNote(instruments + "/" + note.instrument + ".qzi", note.key, note.seconds);
        ASSERT_FALSE(played.empty());
        const size_t window = size_t(0.4 * kRate);
        ASSERT_GE(played.size(), window);
        const std::vector<float> tail = hannWindowed(played, played.size() - window, window);
        ASSERT_GT(sig::rms(tail.data(), int(tail.size())), 1e-3);
        const double hertz = keyHertz(note.key);
        const double inTune = harmonicSum(tail, hertz);
        for (double semitone : {-1.0, 1.0})
            EXPECT_GT(inTune, 8.0 * harmonicSum(tail, hertz * std::pow(2.0, semitone / 12.0))) << semitone;
    }
    const std::vector<float> kick = playNote(instruments + "/Drums.qzi", 36, 0.3);
    EXPECT_GT(sig::peakAbs(kick), 0.05);
}

TEST_F(LibrarySetupToolTest, UsesTheStoredLibraryAndLeavesOneWithInstrumentsAlone)
{
    LibraryWorld world;
    const std::string library = world.file("mine");
    fs::create_directories(library + "/Instruments/Keys");
    std::ofstream(library + "/Instruments/Keys/Grand.QZI") << "the user's own";
    world.storeSetting("ContentDir", library);

    const ToolRun run = world.run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(library), std::string::npos) << run.output;
    EXPECT_EQ(filesIn(library + "/Instruments"), (std::set<std::string>{"Keys"}));
    EXPECT_EQ(filesIn(library + "/Instruments/Keys"), (std::set<std::string>{"Grand.QZI"}));
    // Its instruments stay as they are; it gains the content file it lacked.
    EXPECT_EQ(filesIn(library), (std::set<std::string>{"Instruments", "Gustwhirler_Lib_part1.qzs"}));
    EXPECT_FALSE(fs::exists(world.defaultLibrary()));
    EXPECT_EQ(world.setting("ContentDir"), library);
}

TEST_F(LibrarySetupToolTest, ABankThatCannotBeReadLeavesNoLibraryBehind)
{
    LibraryWorld world;
    const std::string notABank = world.file("broken.sf2");
    std::ofstream(notABank) << "RIFF, but not much of it";
    for (const std::string& bank : {notABank, world.file("missing.sf2")}) {
        const ToolRun run = world.run({"--bank", bank});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(bank), std::string::npos) << run.output;
        EXPECT_EQ(filesIn(world.file("data")), std::set<std::string>{}) << "no folder made for the library";
        EXPECT_EQ(world.setting("ContentDir"), "");
    }
}

TEST_F(LibrarySetupToolTest, UnknownArgumentsAreRefused)
{
    LibraryWorld world;
    const ToolRun run = world.run({"--colour", "blue"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("usage: gwLibrarySetup"), std::string::npos) << run.output;
}

namespace {

// A bank of three presets, each a short looped tone: two instruments and a
// drum kit.
std::string threePresetBank()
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

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether the instrument file loads, and its instrument's name.
std::string loadedName(const std::string& patch)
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

} // namespace

TEST(LibraryImportTest, PresetsOfABankGoToAFolderNamedAfterItAndNothingIsReplacedWithoutForce)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string folder = world.instruments() + "/Tones";

    // A bank of several presets needs a choice; the list of them is what
    // was asked for, on the standard output.
    ToolRun run = world.run({"--import", bank});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.out, bank + " holds 3 presets; choose one with --preset NAME or --bank B --program P, or import "
                              "them all with --all:\n"
                              "  bank 0 program 0 \"Sine Piano\"\n"
                              "  bank 0 program 16 \"Sine Organ\"\n"
                              "  bank 128 program 0 \"Kit\"\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(folder));

    run = world.run({"--import", bank, "--preset", "Sine Organ"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("wrote " + folder + "/Sine Organ.qzi"), std::string::npos) << run.output;
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"Sine Organ.qzi"});
    EXPECT_EQ(loadedName(folder + "/Sine Organ.qzi"), "Sine Organ");
    // The library is named in the settings the program reads, and has the
    // content file the program looks for at start.
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");
    EXPECT_TRUE(fs::is_regular_file(world.defaultLibrary() + "/" + dorvel::kLibraryFileName));

    // An instrument that is there stays unless --force.
    std::ofstream(folder + "/Sine Organ.qzi") << "the user's own";
    run = world.run({"--import", bank, "--bank", "0", "--program", "16"});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("--force"), std::string::npos) << run.output;
    EXPECT_EQ(loadedName(folder + "/Sine Organ.qzi").rfind("(does not load", 0), 0u);
    run = world.run({"--import", bank, "--bank", "0", "--program", "16", "--force"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(loadedName(folder + "/Sine Organ.qzi"), "Sine Organ");

    // --all writes the others and still keeps what is there.
    std::ofstream(folder + "/Sine Organ.qzi") << "the user's own";
    run = world.run({"--import", bank, "--all"});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"Kit.qzi", "Sine Organ.qzi", "Sine Piano.qzi"}));
    EXPECT_EQ(loadedName(folder + "/Kit.qzi"), "Kit");
    EXPECT_EQ(loadedName(folder + "/Sine Piano.qzi"), "Sine Piano");
    EXPECT_NE(run.output.find("2 instruments from " + bank + " are in " + world.instruments()), std::string::npos)
        << run.output;
    EXPECT_EQ(filesIn(world.instruments()), std::set<std::string>{"Tones"}) << "nothing of the work left beside them";
}

// An import of a bank's presets of which some fail: the instruments
// written make a library the program opens, with the content file it
// takes a folder for its library by, named in the settings.
TEST(LibraryImportTest, APartialImportLeavesALibraryTheProgramOpens)
{
    LibraryWorld world;
    Sf2TestSample tone = sf2Sample("Tone", 2000, 60);
    tone.loopStart = 500;
    tone.loopEnd = 1500;
    Sf2TestSample rom = sf2Sample("Rom", 2000, 60);
    rom.type = 0x8001; // held in a sound ROM: nothing of it is in the bank
    const std::vector<Sf2TestHeader> instruments = {{"Tone", {{{54, 1}, {53, 0}}}}, {"Rom", {{{53, 1}}}}};
    const std::vector<Sf2TestHeader> presets = {
        {"Sine Piano", {{{41, 0}}}, 0, 0},
        {"Lost Organ", {{{41, 1}}}, 16, 0},
        {"Sine Bass", {{{41, 0}}}, 32, 0},
        {"Lost Pad", {{{41, 1}}}, 88, 0},
    };
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, sf2PresetBank({tone, rom}, instruments, presets));

    const ToolRun run = world.run({"--import", bank, "--all"});
    EXPECT_EQ(run.status, 10) << run.output;
    for (const char* lost : {"Lost Organ", "Lost Pad"})
        EXPECT_NE(run.err.find(std::string("\"") + lost + "\" has no playable zone"), std::string::npos) << run.err;
    EXPECT_EQ(filesIn(world.instruments() + "/Tones"), (std::set<std::string>{"Sine Bass.qzi", "Sine Piano.qzi"}));
    EXPECT_TRUE(fs::is_regular_file(world.defaultLibrary() + "/" + dorvel::kLibraryFileName));
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");

    // Into a library of the user's choice, which the settings then name.
    const std::string mine = world.file("Mine");
    const ToolRun into = world.run({"--import", bank, "--all", "--library", mine});
    EXPECT_EQ(into.status, 10) << into.output;
    EXPECT_TRUE(fs::is_regular_file(mine + "/" + dorvel::kLibraryFileName));

    // Nothing written, no library.
    const std::string lost = world.file("Lost.sf2");
    writeBytes(lost, sf2PresetBank({tone, rom}, instruments, {presets[1], presets[3]}));
    const std::string none = world.file("None");
    const ToolRun nothing = world.run({"--import", lost, "--all", "--library", none});
    EXPECT_EQ(nothing.status, 10) << nothing.output;
    EXPECT_FALSE(fs::exists(none + "/" + dorvel::kLibraryFileName));
}

namespace {

// A sample of 2000 frames, each value, recorded at pitch.
Sf2TestSample flatSample(const char* name, int16_t value, uint8_t pitch)
{
    Sf2TestSample sample = sf2Sample(name, 2000, pitch);
    sample.frames.assign(2000, value);
    return sample;
}

} // namespace

// A bank whose samples have no name imports as one whose samples are
// named, and the instrument written plays each zone's own sample.
TEST(LibraryImportTest, SamplesWithoutANameImportAndKeepApart)
{
    LibraryWorld world;
    const std::vector<Sf2TestHeader> instruments = {
        {"Tone", {{{43, sf2Range(0, 63)}, {53, 0}}, {{43, sf2Range(64, 127)}, {53, 1}}}}};
    const std::string bank = world.file("Nameless.sf2");
    writeBytes(bank, sf2PresetBank({flatSample("", 1000, 60), flatSample("", -2000, 72)}, instruments,
                                   {{"Sine Piano", {{{41, 0}}}, 0, 0}}));

    const ToolRun run = world.run({"--import", bank});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string written = world.instruments() + "/Nameless/Sine Piano.qzi";
    EXPECT_NE(run.out.find("wrote " + written + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    std::unique_ptr<Engine> engine = Engine::create(kRate);
    auto editor = std::make_unique<EngineEditor>(*engine);
    std::string error;
    ASSERT_EQ(loadIntoEngine(*editor, written, 0, {}, -1, &error), 0) << error;
    const Instrument* instrument = engine->multi().instrument(0);
    ASSERT_NE(instrument, nullptr);
    ASSERT_EQ(instrument->numZones, 2);
    for (int z = 0; z < 2; ++z) {
        const Zone& zone = *instrument->zone(z);
        ASSERT_NE(zone.sample, nullptr) << z;
        ASSERT_TRUE(zone.sample->channelsReady()) << z;
        EXPECT_EQ(zone.sample->data16[0].samples()[100], zone.lowKey == 0 ? 1000 : -2000) << z;
    }
}

// Presets named alike, or without a name, import each under a name of its
// own, the first of a name under its name as before; and each plays its own
// samples, also where those are named alike.
TEST(LibraryImportTest, PresetsAndSamplesNamedAlikeImportEachUnderANameOfItsOwn)
{
    LibraryWorld world;
    const std::vector<Sf2TestHeader> instruments = {{"Low", {{{53, 0}}}}, {"High", {{{53, 1}}}}, {"Third", {{{53, 2}}}}};
    const std::string bank = world.file("Alike.sf2");
    writeBytes(bank, sf2PresetBank({flatSample("s", 1000, 60), flatSample("s", -2000, 72), flatSample("t", 3000, 60)},
                                   instruments,
                                   {{"Same", {{{41, 0}}}, 0, 0}, {"Same", {{{41, 1}}}, 1, 0}, {"", {{{41, 2}}}, 2, 0}}));

    const ToolRun run = world.run({"--import", bank, "--all"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.err, "");
    const std::string folder = world.instruments() + "/Alike";
    const struct {
        const char* name;
        int16_t plays;
    } written[] = {
        {"Same", 1000},
        {"Same (preset 1 of the bank)", -2000},
        {"(nameless preset 2 of the bank)", 3000},
    };
    std::set<std::string> files;
    for (const auto& w : written)
        files.insert(std::string(w.name) + ".qzi");
    EXPECT_EQ(filesIn(folder), files);
    for (const auto& w : written) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<Engine> engine = Engine::create(kRate);
        auto editor = std::make_unique<EngineEditor>(*engine);
        std::string error;
        ASSERT_EQ(loadIntoEngine(*editor, folder + "/" + w.name + ".qzi", 0, {}, -1, &error), 0) << error;
        const Instrument* instrument = engine->multi().instrument(0);
        ASSERT_NE(instrument, nullptr);
        EXPECT_STREQ(instrument->name.c_str(), w.name);
        ASSERT_EQ(instrument->numZones, 1);
        const Zone& zone = *instrument->zone(0);
        ASSERT_NE(zone.sample, nullptr);
        ASSERT_TRUE(zone.sample->channelsReady());
        EXPECT_EQ(zone.sample->data16[0].samples()[100], w.plays);
    }
}

// Every refusal says why in one line, and its status says what kind of
// refusal it was, as the README's table has them.
TEST(LibraryImportTest, WhatCannotBeReadIsRefusedWithTheImportersWordAndStatus)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string broken = world.file("Broken.sf2");
    writeBytes(broken, "RIFF, but not much of it");
    std::string silent = threePresetBank();
    silent.replace(silent.find("smpl") + 4, 4, std::string(4, '\0'));
    const std::string damaged = world.file("Silent.sf2");
    writeBytes(damaged, silent);
    std::string version3 = threePresetBank();
    version3[version3.find("ifil") + 8] = 3;
    writeBytes(world.file("Packed.sf2"), version3);
    const std::string script = world.file("Notes.txt");
    writeBytes(script, "not a script of any sampler\n");
    fs::create_directories(world.file("Folder.sf2"));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string said; // the one line on standard error
    } cases[] = {
        {{"--import", broken, "--all"}, 8, broken + " cannot be imported: The file is not a SoundFont 2 bank."},
        {{"--import", damaged, "--preset", "Kit"}, 8,
         damaged + " cannot be imported: The SoundFont bank is damaged: the sample data (\"smpl\") holds 0 frames"},
        {{"--import", world.file("Packed.sf2"), "--all"}, 8, "cannot be imported: Only SoundFont 2 banks can be loaded"},
        {{"--import", world.file("missing.sf2"), "--preset", "A"}, 11,
         world.file("missing.sf2") + " cannot be read: No such file or directory"},
        {{"--import", world.file("missing.exs")}, 11, world.file("missing.exs") + " cannot be read: No such file"},
        {{"--import", world.file("Folder.sf2"), "--all"}, 11, "Folder.sf2 cannot be read: it is a folder"},
        {{"--import", bank, "--preset", "Bassoon"}, 6,
         bank + " cannot be imported: The bank holds no preset named \"Bassoon\"."},
        {{"--import", bank, "--bank", "3", "--program", "1"}, 6, "holds no preset with bank 3 and program 1"},
        // An importer that says why in a message box says it once, as the reason.
        {{"--import", script}, 8, script + " cannot be imported: Not a valid LM4 script file"},
        {{"--import", script, "--preset", "A"}, 2, "is not one"},
        {{"--import", bank, "--program", "200"}, 2, "usage"},
        {{"--import", bank, "--preset", "A", "--all"}, 2, "usage"},
        {{"--import", bank, "--bank", "1"}, 2, "usage"},
        {{"--preset", "A"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ToolRun run = world.run(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.status != 2) {
            EXPECT_EQ(run.err.rfind("gwLibrarySetup: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(filesIn(world.instruments()), std::set<std::string>{});
    }
}

// A bank whose chunk sizes the rest of it contradicts, but which holds
// what its presets play, imports whole and says once what is wrong with it.
TEST(LibraryImportTest, ABankWithAnImpossibleChunkSizeImportsAndSaysSoOnce)
{
    LibraryWorld world;
    std::string bytes = threePresetBank();
    bytes.replace(bytes.find("smpl") + 4, 4, std::string(4, '\xff'));
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, bytes);
    const ToolRun run = world.run({"--import", bank, "--all"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(filesIn(world.instruments() + "/Tones"), (std::set<std::string>{"Kit.qzi", "Sine Organ.qzi", "Sine Piano.qzi"}));
    const std::string told = "the bank is damaged:\n  the sample data (\"smpl\") states 4294967295 bytes";
    ASSERT_NE(run.err.find(told), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, run.err.find(told) + 1), std::string::npos) << run.err;
    // A listing loads nothing, and says it itself.
    const ToolRun listed = world.run({"--import", bank});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.err, "gwLibrarySetup: " + bank + " is damaged: the sample data (\"smpl\") states 4294967295 bytes,"
                              " but its list holds " + std::to_string((2000 + 46) * 2) + "\n");
}

namespace {

// The number of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A staging folder as a run of the given process leaves it, with a
// half-written instrument file in it.
std::string leftStaging(const std::string& folder, const std::string& owner)
{
    const std::string staging = folder + "/.gwLibrarySetup-" + owner;
    fs::create_directories(staging);
    std::ofstream(staging + "/.Kit.qzi.gwtmp-" + owner + "-0-1f") << "half an instrument";
    return staging;
}

std::set<std::string> stagingFoldersIn(const std::string& folder)
{
    std::set<std::string> found;
    for (const std::string& name : filesIn(folder))
        if (name.rfind(".gwLibrarySetup-", 0) == 0)
            found.insert(name);
    return found;
}

// A bank of many presets, each the tone of threePresetBank.
std::string manyPresetBank(int count)
{
    Sf2TestSample tone = sf2Sample("Tone", 2000, 60);
    tone.loopStart = 500;
    tone.loopEnd = 1500;
    std::vector<Sf2TestHeader> presets;
    for (int p = 0; p < count; ++p)
        presets.push_back({"Tone " + std::to_string(p), {{{41, 0}}}, p % 128, p / 128});
    return sf2PresetBank({tone}, {{"Tone", {{{54, 1}, {53, 0}}}}}, presets);
}

// Runs the tool and kills it once its staging folder (its name in staging)
// is there, anywhere below folder: from the first instrument written to the
// run's end.
void killOnceStaged(LibraryWorld& world, const std::vector<std::string>& arguments, const std::string& folder,
                    std::string& staging)
{
    ServerProcess tool;
    ASSERT_TRUE(world.start(tool, arguments));
    const pid_t pid = tool.pid();
    ASSERT_GT(pid, 0);
    staging = ".gwLibrarySetup-" + std::to_string(pid);
    const auto seen = [&] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() == staging)
                return true;
        return false;
    };
    bool staged = false;
    for (int waited = 0; waited < 120000 && !staged && tool.running(); waited += 2) {
        staged = seen();
        if (!staged)
            ::usleep(2000);
    }
    ASSERT_TRUE(staged) << "the import ended before its staging folder was seen";
    ::kill(pid, SIGKILL); // not reaped yet: running() last saw it running
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(10000, status));
}

} // namespace

// An import killed part-way leaves its staging folder; the next run removes
// it, and every other run's that has ended, and leaves those of live runs
// and what is no staging folder.
TEST(LibraryImportTest, WhatAKilledImportLeftIsRemovedByTheNextRun)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, manyPresetBank(48));
    const std::string folder = world.instruments() + "/Tones";
    fs::create_directories(folder);
    std::string staging;
    ASSERT_NO_FATAL_FAILURE(killOnceStaged(world, {"--import", bank, "--all"}, folder, staging));
    ASSERT_EQ(stagingFoldersIn(folder), std::set<std::string>{staging});
    // Every instrument file in place is whole.
    for (const std::string& name : filesIn(folder)) {
        if (name.front() == '.')
            continue;
        EXPECT_EQ(loadedName(folder + "/" + name), name.substr(0, name.size() - 4));
    }

    // Beside it: another run's that ended, one whose number another program
    // has now (this test's), one a live run holds (by its lock, whatever
    // its number says), and a folder of the user's own.
    const std::string ended = std::to_string(endedProcess());
    leftStaging(folder, ended);
    leftStaging(world.instruments(), ended);
    leftStaging(folder, std::to_string(::getpid()));
    const std::string held = leftStaging(folder, std::to_string(endedProcess() + 100000));
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    fs::create_directories(folder + "/.gwLibrarySetup-notes");

    const ToolRun run = world.run({"--import", bank, "--all", "--force"});
    ::close(lock);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(stagingFoldersIn(folder),
              (std::set<std::string>{fs::path(held).filename().string(), ".gwLibrarySetup-notes"}));
    EXPECT_EQ(stagingFoldersIn(world.instruments()), std::set<std::string>{});
    EXPECT_EQ(filesIn(folder).size(), 48u + 2u);
}

namespace {

// The folders below folder that hold nothing, and the run's staging
// folders there.
std::vector<std::string> emptyOrStagingIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            continue;
        if (entry.path().filename().string().rfind(".gwLibrarySetup-", 0) == 0 || fs::is_empty(entry.path()))
            found.push_back(entry.path().lexically_relative(folder).string());
    }
    return found;
}

} // namespace

// An import into a library that has no folders yet, killed while it
// writes: every folder of the library that is there holds an instrument,
// and the next run leaves neither its work nor an empty folder.
TEST(LibraryImportTest, AKilledFirstImportLeavesNoEmptyFolder)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, manyPresetBank(48));
    const std::string data = world.file("data");
    std::string staging;
    ASSERT_NO_FATAL_FAILURE(killOnceStaged(world, {"--import", bank, "--all"}, data, staging));
    for (const std::string& left : emptyOrStagingIn(data))
        EXPECT_EQ(fs::path(left).filename(), staging) << left << " is there empty";

    const ToolRun run = world.run({"--import", world.file("missing.sf2"), "--all"});
    EXPECT_EQ(run.status, 11) << run.output;
    EXPECT_EQ(emptyOrStagingIn(data), std::vector<std::string>{});
}

// --library names the folder to import into, also when the settings name
// another; the settings stay, and the user hears that the program lists
// only its own folder's instruments.
TEST(LibraryImportTest, TheLibraryNamedOnTheCommandLineIsTheOneFilled)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string stored = world.file("stored");
    world.storeSetting("ContentDir", stored + "/");
    const std::string other = world.file("other");
    ToolRun run = world.run({"--import", bank, "--preset", "Kit", "--library", other});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(filesIn(other + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_NE(run.err.find("the program's settings name the library folder " + stored + "/; it lists the instruments of "
                           + other + " only once that is its library folder"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(world.setting("ContentDir"), stored + "/");
    // The stored folder named again is no other.
    run = world.run({"--import", bank, "--preset", "Kit", "--library", stored + "/./"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(filesIn(stored + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
}

// A settings file that cannot be written is told with its cause. A library
// the program finds only by the setting then fails the run; the default
// folder, which the program finds without it, does not.
TEST(LibraryImportTest, ALibraryTheSettingsCouldNotNameIsToldAndFailsTheRunUnlessItIsTheDefault)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    // The settings file's folder is a file: no save can be made there.
    std::ofstream(world.file("config") + "/Quellwerk") << "in the way";
    const std::string other = world.file("other");
    ToolRun run = world.run({"--import", bank, "--preset", "Kit", "--library", other});
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_EQ(filesIn(other + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
    EXPECT_NE(run.err.find("the library folder could not be named in the settings file "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;

    run = world.run({"--import", bank, "--preset", "Kit"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(filesIn(world.defaultLibrary() + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
    EXPECT_NE(run.err.find("the library folder could not be named in the settings file "), std::string::npos)
        << run.err;
}

// While another process holds the settings' lock for longer than a save
// waits, the library cannot be named: the tool says so, and names it no
// more at its exit, whenever the lock is let go. What it told is what the
// settings file holds.
TEST(LibraryImportTest, ALibraryToldAsNotNamedInTheSettingsIsNotNamedLater)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    world.storeSetting("waveEditorAppPath", "/usr/bin/editor");
    std::ifstream in(world.settingsFile());
    const std::string before(std::istreambuf_iterator<char>(in), {});
    const std::string lockFile = world.settingsFile() + ".lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ServerProcess tool;
    const std::string other = world.file("other");
    ASSERT_TRUE(world.start(tool, {"--import", bank, "--preset", "Kit", "--library", other}));
    const auto told = [&] {
        std::ifstream err(world.file("tool.err"));
        return std::string(std::istreambuf_iterator<char>(err), {});
    };
    const std::string failure = "gwLibrarySetup: the library folder could not be named in the settings file "
                                + world.settingsFile() + " (another process holding " + lockFile
                                + " did not let go of it within 5 seconds); the file was left as it was\n";
    EXPECT_TRUE(ServerProcess::waitFor([&] { return told().find(failure) != std::string::npos; }, 60000)) << told();
    // Let go as a save does, while the tool ends.
    ::unlink(lockFile.c_str());
    ::close(lock);
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(60000, status)) << told();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status << "\n" << told();
    EXPECT_EQ(filesIn(other + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
    std::ifstream after(world.settingsFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before);
    EXPECT_EQ(world.setting("ContentDir"), "");
}

// A library folder named from the working folder is named in the settings
// from the root: the program lists it from any folder, and later runs from
// other folders fill it. A relative folder stored by an earlier version is
// said to be of no use, and replaced.
TEST(LibraryImportTest, ALibraryNamedFromTheWorkingFolderIsFoundFromAnyOther)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string library = world.file("lib");
    const std::string elsewhere = world.file("elsewhere");
    fs::create_directories(elsewhere);

    ToolRun run = world.runIn(world.root(), {"--bank", "Tones.sf2", "--library", "lib"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string stored = world.setting("ContentDir");
    EXPECT_EQ(stored, library + "/");
    {
        // As the program reads its library at start, from another folder.
        const CurrentFolderScope away(elsewhere);
        LocationPath folder;
        folder.parseNative(stored.c_str(), kStyleNative);
        folder.fileToDirectory();
        DirectoryScanner scanner;
        EXPECT_EQ(scanner.open(folder, "*.qzs"), kFileOk) << stored;
        EXPECT_EQ(std::string(scanner.currentName().c_str()), dorvel::kLibraryFileName);
    }
    run = world.runIn(elsewhere, {"--import", bank, "--preset", "Kit"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(filesIn(library + "/Instruments/Tones"), std::set<std::string>{"Kit.qzi"});
    EXPECT_FALSE(fs::exists(elsewhere + "/lib"));

    world.storeSetting("ContentDir", "lib/");
    run = world.runIn(elsewhere, {"--import", bank, "--preset", "Sine Piano"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.err, "gwLibrarySetup: the program's settings name the library folder lib/, which is not named from"
                       " the root; it is not used\n");
    EXPECT_FALSE(fs::exists(elsewhere + "/lib"));
    EXPECT_EQ(filesIn(world.instruments() + "/Tones"), std::set<std::string>{"Sine Piano.qzi"});
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");
}

TEST(LibraryImportTest, AFileOfSeveralInstrumentsGivesAFolderOfThem)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    // A multi of two instruments, saved by the engine.
    const std::string multi = world.file("Live Set.qzm");
    {
        std::unique_ptr<EngineHost> host = EngineHost::create(kRate);
        ASSERT_TRUE(host);
        EngineEditor* editor = &host->editor();
        ASSERT_EQ(loadIntoEngine(*editor, bank, 0, "Sine Piano"), 0);
        ASSERT_EQ(loadIntoEngine(*editor, bank, 1, "Kit"), 0);
        LocationPath target;
        target.parseNative(multi.c_str(), kStyleNative);
        ASSERT_EQ(editor->patchFiles().savePatch(-1, target, kSavePatchOnly, true), 0)
            << editor->patchFiles().lastError();
    }
    const ToolRun run = world.run({"--import", multi});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string folder = world.instruments() + "/Live Set";
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"Kit.qzi", "Sine Piano.qzi"})) << run.output;
    EXPECT_EQ(loadedName(folder + "/Kit.qzi"), "Kit");
}

TEST(LibraryImportTest, ALibraryWithInstrumentsButNoSettingIsNamedAgainUnlessTheSettingsFileIsDamaged)
{
    LibraryWorld world;
    fs::create_directories(world.instruments());
    std::ofstream(world.instruments() + "/Mine.qzi") << "the user's own";
    // The settings file is damaged: it is the program's to mend and tell.
    fs::create_directories(fs::path(world.settingsFile()).parent_path());
    const std::string damaged = "; Quellwerk registry hive, format 1\n[Software\\Quellwerk\\ZVL Gustwhirler]\n\"x\"=dw";
    std::ofstream(world.settingsFile()) << damaged;
    ToolRun run = world.run({"--bank", world.file("unused.sf2")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("is damaged"), std::string::npos) << run.output;
    std::ifstream in(world.settingsFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), damaged);
    EXPECT_FALSE(fs::exists(world.settingsFile() + ".damaged"));

    // Without a settings file the setting comes back.
    fs::remove(world.settingsFile());
    run = world.run({"--bank", world.file("unused.sf2")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("already holds instruments"), std::string::npos) << run.output;
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");
}

namespace {

// How many zones the instrument of a patch file has, and how many of them
// have their sample, loaded from the current folder as the program loads
// it.
struct ZoneCount {
    int zones = -1;
    int sampled = 0;
    bool operator==(const ZoneCount&) const = default;
};

void PrintTo(const ZoneCount& count, std::ostream* os)
{
    *os << count.zones << " zones, " << count.sampled << " with their samples";
}

ZoneCount zoneCount(const std::string& patch)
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
std::vector<int32_t> toneValues(double hertz = 441.0)
{
    std::vector<int32_t> values(kRate);
    for (int i = 0; i < kRate; ++i)
        values[size_t(i)] = int32_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hertz * i / kRate)));
    return values;
}

void writeToneWav(const std::string& path, double hertz = 441.0)
{
    writeBytes(path, wavFile({1, 16, uint32_t(kRate)}, pcmLE(toneValues(hertz), 16)));
}

// A drum kit, an LM4 script and a SampleCell instrument in folder, each
// with the tone as its one sample: in "Kit Samples", in "Pad Samples" and
// beside the instrument.
void writeInstrumentsWithSamples(const std::string& folder)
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

std::string encodedLocation(const std::string& path)
{
    LocationPath location;
    location.parseNative(path.c_str(), kStyleNative);
    return location.encode().c_str();
}

} // namespace

// Files named from the working folder: the instruments name their samples
// from the root, so they play from any other working folder, and the tool
// says where they play from.
TEST(LibraryImportTest, FilesNamedFromTheWorkingFolderPlayFromAnyOther)
{
    LibraryWorld world;
    const std::string sounds = world.file("sounds");
    fs::create_directories(sounds);
    writeBytes(sounds + "/Tones.sf2", threePresetBank());
    writeInstrumentsWithSamples(sounds);
    const std::string elsewhere = world.file("elsewhere");
    fs::create_directories(elsewhere);
    const struct {
        std::vector<std::string> arguments;
        std::string written; // in the library's instruments
        std::string playsFrom;
    } cases[] = {
        {{"--import", "sounds/Tones.sf2", "--preset", "Sine Piano"}, "Tones/Sine Piano.qzi", sounds + "/Tones.sf2"},
        {{"--import", "./sounds/../sounds/Kit.kit"}, "Kit.qzi", sounds + "/Kit Samples/"},
        {{"--import", "sounds/Pads.txt"}, "Pads.qzi", sounds + "/Pad Samples/"},
        {{"--import", "sounds/Cell.ins"}, "Cell.qzi", sounds + "/"},
        {{"--import", encodedLocation("sounds/Kit.kit"), "--force"}, "Kit.qzi", sounds + "/Kit Samples/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ToolRun run = world.runIn(world.root(), c.arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.out.find("They play their samples from " + c.playsFrom + ": keep it where it is.\n"),
                  std::string::npos)
            << run.out;
        const CurrentFolderScope away(elsewhere);
        const ZoneCount count = zoneCount(world.instruments() + "/" + c.written);
        EXPECT_GT(count.zones, 0);
        EXPECT_EQ(count.sampled, count.zones);
    }

    // The library filled from a bank named from the working folder.
    const ToolRun filled = world.runIn(world.root(), {"--bank", "sounds/Tones.sf2", "--library", "filled"});
    ASSERT_EQ(filled.status, 0) << filled.output;
    const CurrentFolderScope away(elsewhere);
    for (const char* name : {"Piano", "Organ", "Drums"}) {
        SCOPED_TRACE(name);
        const ZoneCount count = zoneCount(world.file("filled/Instruments/") + name + ".qzi");
        EXPECT_GT(count.zones, 0);
        EXPECT_EQ(count.sampled, count.zones);
    }
}

namespace {

// A folder as a big-endian EXS24 file names it: a Mac OS colon text,
// whose volume stands for the root.
std::string exsFolder(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '/', ':');
    return "Macintosh HD" + folder + ":";
}

// An EXS24 instrument of a zone per sample, each named by its folder and
// its file's name.
std::string exsInstrument(const std::vector<std::pair<std::string, std::string>>& samples)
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

// An instrument of separate sample files plays them from their folders,
// and the tool names each.
TEST(LibraryImportTest, TheFoldersAnInstrumentPlaysFromAreNamed)
{
    LibraryWorld world;
    const std::string low = world.file("Low Strings");
    const std::string high = world.file("High Strings");
    for (const std::string& folder : {low, high}) {
        fs::create_directories(folder);
        writeToneWav(folder + "/tone.wav");
    }
    writeToneWav(low + "/second.wav");
    const std::string exs = world.file("Strings.exs");
    writeBytes(exs, exsInstrument({{low, "tone.wav"}, {high, "tone.wav"}, {low, "second.wav"}}));
    const ToolRun run = world.run({"--import", exs});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.out, "wrote " + world.instruments() + "/Strings.qzi\n1 instrument from " + exs + " is in "
                           + world.instruments() + ".\nThey play their samples from these places: keep them where"
                           " they are.\n  " + low + "/\n  " + high + "/\n");
    EXPECT_EQ(zoneCount(world.instruments() + "/Strings.qzi"), (ZoneCount{3, 3}));
}

// An instrument whose samples cannot all be loaded: each one left out is
// named, the instrument is written with the others and the status says it
// is not whole; with none left to play, nothing is written.
TEST(LibraryImportTest, SamplesThatCannotBeLoadedAreNamedAndTheStatusSaysSo)
{
    LibraryWorld world;
    const std::string samples = world.file("Strings Samples");
    fs::create_directories(samples);
    writeToneWav(samples + "/low.wav");
    writeBytes(samples + "/mid.wav", "not a sample file at all");
    const std::string exs = world.file("Strings.exs");
    writeBytes(exs, exsInstrument({{samples, "low.wav"}, {samples, "mid.wav"}, {samples, "high.wav"}}));

    ToolRun run = world.run({"--import", exs});
    EXPECT_EQ(run.status, 12) << run.output;
    const std::string said = "gwLibrarySetup: " + exs + ": the sample " + samples;
    EXPECT_NE(run.err.find(said + "/mid.wav cannot be read: it is damaged or of a kind that is not read\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(said + "/high.wav cannot be found\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("low.wav"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("wrote " + world.instruments() + "/Strings.qzi\n"), std::string::npos) << run.out;
    // Where an instrument of separate sample files plays from: their folder.
    EXPECT_NE(run.out.find("They play their samples from " + samples + "/: keep it where it is.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(zoneCount(world.instruments() + "/Strings.qzi"), (ZoneCount{1, 1}));

    // The folder gone: nothing is left to play, and nothing is written.
    fs::remove_all(samples);
    const std::string gone = world.file("Gone.exs");
    fs::copy_file(exs, gone);
    run = world.run({"--import", gone});
    EXPECT_EQ(run.status, 12) << run.output;
    for (const char* name : {"/low.wav", "/mid.wav", "/high.wav"})
        EXPECT_NE(run.err.find(samples + name + " cannot be found"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(world.instruments() + "/Gone.qzi is not written: none of its samples could be loaded"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(world.instruments() + "/Gone.qzi"));
}

// The project's EXS24 fixtures name their samples in a folder that is not
// there (from the root, "Samples"): the tool finds them where the program's
// Auto-Find looks first, beside the instrument and in the folders right in
// its folder, and names the ones it finds nowhere there. Each file taken
// only because it bears the sample's name, in folders of other names, is
// named with the sample it plays for.
TEST(LibraryImportTest, SamplesThatMovedAreFoundBesideTheInstrument)
{
    ASSERT_FALSE(fs::exists("/Samples/a.wav")) << "the fixtures' own sample folder is there";
    LibraryWorld world;
    using Taken = std::pair<std::string, std::string>; // the sample, the file played ('@': the instrument's folder)
    const struct {
        const char* fixture;
        const char* samplesIn; // below the instrument's folder
        int status;
        ZoneCount count; // of the instrument written
        std::vector<Taken> byNameAlone;
    } cases[] = {
        {"big.exs", "", 0, {2, 2}, {{"/Samples/a.wav", "@/a.wav"}, {"/b.wav", "@/b.wav"}}},
        {"little.exs", "", 0, {2, 2}, {{"/Samples/a.wav", "@/a.wav"}, {"@/x/y/b.wav", "@/b.wav"}}},
        {"big.exs", "Samples", 0, {2, 2}, {{"/b.wav", "@/Samples/b.wav"}}},
        {"little.exs", "Kept", 0, {2, 2}, {{"/Samples/a.wav", "@/Kept/a.wav"}, {"@/x/y/b.wav", "@/Kept/b.wav"}}},
        // Two levels down: further than that search looks.
        {"big.exs", "Kept/Samples", 12, {}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "Fixture" + std::to_string(++n);
        SCOPED_TRACE(name + " from " + c.fixture + ", samples in '" + c.samplesIn + "'");
        const std::string folder = world.file("sounds/" + name);
        const std::string samples = folder + (*c.samplesIn ? "/" + std::string(c.samplesIn) : "");
        fs::create_directories(samples);
        fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/" + c.fixture, folder + "/" + name + ".exs");
        writeToneWav(samples + "/a.wav");
        writeToneWav(samples + "/b.wav");
        const ToolRun run = world.run({"--import", folder + "/" + name + ".exs"});
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string written = world.instruments() + "/" + name + ".qzi";
        if (c.status != 0) {
            EXPECT_NE(run.err.find("/Samples/a.wav cannot be found"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(written));
            continue;
        }
        std::string said;
        for (Taken taken : c.byNameAlone) {
            for (std::string* text : {&taken.first, &taken.second})
                if ((*text)[0] == '@')
                    text->replace(0, 1, folder);
            said += "gwLibrarySetup: " + folder + "/" + name + ".exs: the sample " + taken.first + " is played from "
                  + taken.second + ", found by its name alone\n";
        }
        EXPECT_EQ(run.err, said);
        EXPECT_NE(run.out.find("They play their samples from " + samples + "/: keep it where it is.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(zoneCount(written), c.count);
    }
}

namespace {

// A zone of an EXS24 instrument as Windows writes it: its sample's folder
// (backslashes) and file name, over a range of keys.
struct WindowsExsZone {
    const char* folder;
    const char* file;
    uint8_t lowKey;
    uint8_t highKey;
};

std::string windowsExsInstrument(const std::vector<WindowsExsZone>& zones)
{
    Exs24TestInstrument ins;
    ins.name = "Layers";
    for (size_t i = 0; i < zones.size(); ++i) {
        Exs24TestZone zone;
        zone.keyLow = zones[i].lowKey;
        zone.keyHigh = zones[i].highKey;
        zone.rootKey = zones[i].lowKey;
        zone.sampleEnd = kRate;
        zone.groupIndex = 0;
        zone.sampleIndex = int32_t(i);
        ins.zones.push_back(zone);
        ins.samples.push_back({zones[i].file, kRate, zones[i].folder});
    }
    ins.groups.push_back({});
    const std::vector<uint8_t> bytes = exs24File(ins);
    return std::string(bytes.begin(), bytes.end());
}

// The sample each zone of a library instrument plays, loaded from the
// working folder of the moment: "<lowest key>:<file>", the file named from
// folder where it lies there, "<none>" for a zone without its sample.
std::vector<std::string> zoneSamples(const std::string& patch, const std::string& folder)
{
    std::unique_ptr<Engine> engine = Engine::create(kRate);
    auto editor = std::make_unique<EngineEditor>(*engine);
    std::string error;
    std::vector<std::string> samples;
    if (loadIntoEngine(*editor, patch, 0, {}, -1, &error) != 0) {
        ADD_FAILURE() << patch << " does not load: " << error;
        return samples;
    }
    const Instrument* instrument = engine->multi().instrument(0);
    for (int z = 0; instrument && z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        std::string file = "<none>";
        if (zone->sample && zone->sample->frameCount > 0) {
            file = zone->sample->path.toNativeText().c_str();
            if (file.rfind(folder + "/", 0) == 0)
                file.erase(0, folder.size() + 1);
        }
        samples.push_back(std::to_string(zone->lowKey) + ":" + file);
    }
    return samples;
}

} // namespace

// A sample that is not where the instrument names it is taken from beside
// the instrument only where it is the file named: of the files of its name
// there, the one whose folders end most like the named folders, and only
// where no other sample the instrument names is more or as like it. Files
// that match equally well are named and none is taken, two zones that name
// different files never play one, and a file taken by its name alone is
// named with the sample it plays for.
TEST(LibraryImportTest, ASampleBesideTheInstrumentIsTakenOnlyWhereItIsTheOneNamed)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    ASSERT_FALSE(fs::exists("/Samples/a.wav")) << "the fixtures' own sample folder is there";
    LibraryWorld world;
    const std::vector<WindowsExsZone> layers = {{"C:\\Gone\\soft\\", "C3.wav", 0, 59},
                                                {"C:\\Gone\\loud\\", "C3.wav", 60, 127}};
    const WindowsExsZone other = {"C:\\Gone\\", "b.wav", 60, 127};
    const std::string bByName = "/Gone/b.wav is played from @/b.wav, found by its name alone";
    const std::string fixtureB = "/b.wav is played from @/b.wav, found by its name alone";
    const struct {
        const char* what;
        std::vector<WindowsExsZone> zones; // none: the big.exs fixture
        std::vector<std::string> files;    // beside the instrument
        int status;
        std::vector<std::string> played; // by the instrument written
        std::vector<std::string> said;   // on the standard error, each after "<instrument>: the sample "
    } cases[] = {
        {"velocity layers in folders side by side", layers, {"loud/C3.wav", "soft/C3.wav"}, 0,
         {"0:soft/C3.wav", "60:loud/C3.wav"}, {}},
        {"a file two zones name", {{"C:\\Gone\\", "C3.wav", 0, 59}, {"C:\\Gone\\", "c3.WAV", 60, 127}},
         {"Kept/C3.wav"}, 0, {"0:Kept/C3.wav", "60:Kept/C3.wav"},
         {"/Gone/C3.wav is played from @/Kept/C3.wav, found by its name alone",
          "/Gone/c3.WAV is played from @/Kept/C3.wav, found by its name alone"}},
        {"one file for two layers", {layers[0], layers[1], other}, {"C3.wav", "b.wav"}, 12, {"60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/C3.wav, the file of its name found for it, is as like"
          " /Gone/loud/C3.wav, so neither takes it",
          "/Gone/loud/C3.wav cannot be found: @/C3.wav, the file of its name found for it, is as like"
          " /Gone/soft/C3.wav, so neither takes it",
          bByName}},
        {"the other layer's file", {layers[0], layers[1], other}, {"loud/C3.wav", "b.wav"}, 12,
         {"60:loud/C3.wav", "60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/loud/C3.wav, the file of its name found for it, is more like"
          " /Gone/loud/C3.wav",
          bByName}},
        {"files alike as well", {layers[0], other}, {"Alt/C3.wav", "Other/C3.wav", "b.wav"}, 12, {"60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/Alt/C3.wav and @/Other/C3.wav match it equally well, so none is"
          " taken",
          bByName}},
        {"the fixture's folder before another", {}, {"Alt/a.wav", "Samples/a.wav", "b.wav"}, 0,
         {"0:Samples/a.wav", "0:b.wav"}, {fixtureB}},
        {"the fixture's folder before a file beside", {}, {"A.WAV", "Samples/a.wav", "b.wav"}, 0,
         {"0:Samples/a.wav", "0:b.wav"}, {fixtureB}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Layers" + std::to_string(++n);
        const std::string folder = world.file("sounds/" + name);
        for (const std::string& file : c.files) {
            fs::create_directories(fs::path(folder + "/" + file).parent_path());
            writeToneWav(folder + "/" + file);
        }
        const std::string exs = folder + "/" + name + ".exs";
        if (c.zones.empty())
            fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/big.exs", exs);
        else
            writeBytes(exs, windowsExsInstrument(c.zones));
        const ToolRun run = world.run({"--import", exs});
        EXPECT_EQ(run.status, c.status) << run.output;
        std::string said;
        for (const std::string& line : c.said)
            said += "gwLibrarySetup: " + exs + ": the sample " + line + "\n";
        for (size_t at = said.find('@'); at != std::string::npos; at = said.find('@'))
            said.replace(at, 1, folder);
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(zoneSamples(world.instruments() + "/" + name + ".qzi", folder), c.played);
    }
}

namespace {

// The velocity layers of the layout test: a sample of each note in a soft
// and a loud folder, each file a tone of its own, each zone over keys of
// its own whose lowest is its root.
struct Layer {
    const char* file; // as a layout places it: "<folder>/<note>.wav"
    double hertz;
    uint8_t lowKey;
};
constexpr Layer kLayers[] = {
    {"soft/C3.wav", 300.0, 0}, {"soft/D3.wav", 500.0, 32}, {"loud/C3.wav", 700.0, 64}, {"loud/D3.wav", 900.0, 96}};

// The layer file whose tone a zone's root key plays in the instrument
// written, or "-" where it plays none.
std::string layerPlayed(const std::string& patch, const Layer& zone)
{
    const std::vector<float> note = playNote(patch, zone.lowKey, 0.25);
    if (note.size() < size_t(kRate / 5))
        return "-";
    const std::vector<float> middle = hannWindowed(note, size_t(kRate / 20), size_t(kRate / 8));
    const Layer* loudest = nullptr;
    double most = 1e-3; // below: silence
    for (const Layer& layer : kLayers)
        if (const double level = sig::magnitudeAt(middle, layer.hertz, kRate); level > most) {
            most = level;
            loudest = &layer;
        }
    return loudest ? loudest->file : "-";
}

} // namespace

// Velocity layers of one name in soft and loud folders, moved as a user
// moves them, the instrument naming the folders of another machine: each
// zone plays its own layer's file or, where that is not beside the
// instrument, none, whatever the order of the zones; the tool names the
// samples missing and no other.
TEST(LibraryImportTest, EachLayerPlaysItsOwnFileWhateverTheOrderOfTheZones)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    const struct {
        const char* what;
        const char* instrument; // the folder the instrument lies in, below the layout's
        std::vector<std::string> folders; // where each layer folder lies below the layout's: "loud" or "deep/loud"
        std::vector<std::string> played;  // by each zone of kLayers, "-" for none
    } layouts[] = {
        {"both beside", "", {"soft", "loud"}, {"soft/C3.wav", "soft/D3.wav", "loud/C3.wav", "loud/D3.wav"}},
        {"only loud/ beside", "", {"loud"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"only soft/ beside", "", {"soft"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"soft/ two levels down", "", {"loud", "deep/soft"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"loud/ two levels down", "", {"soft", "deep/loud"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"the instrument moved into loud/", "loud", {"soft", "loud"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"the instrument moved into soft/", "soft", {"soft", "loud"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"loud/ inside soft/ beside the instrument", "soft", {"soft", "soft/loud"},
         {"soft/C3.wav", "soft/D3.wav", "loud/C3.wav", "loud/D3.wav"}},
    };
    const std::vector<int> softFirst = {0, 1, 2, 3};
    const std::vector<int> loudFirst = {2, 3, 0, 1};
    int n = 0;
    for (const auto& layout : layouts) {
        for (const std::vector<int>& order : {softFirst, loudFirst}) {
            SCOPED_TRACE(std::string(layout.what) + (order == softFirst ? ", soft zones first" : ", loud zones first"));
            const std::string name = "Layout" + std::to_string(++n);
            const std::string root = world.file("sounds/" + name);
            for (const Layer& layer : kLayers) {
                const std::string layerFolder = fs::path(layer.file).parent_path().string();
                for (const std::string& folder : layout.folders)
                    if (fs::path(folder).filename() == layerFolder) {
                        fs::create_directories(root + "/" + folder);
                        writeToneWav(root + "/" + folder + "/" + fs::path(layer.file).filename().string(),
                                     layer.hertz);
                    }
            }
            // The zones as a Windows machine named them, in the order given.
            std::vector<std::string> folders, files;
            for (const int i : order) {
                folders.push_back("C:\\Gone\\" + fs::path(kLayers[i].file).parent_path().string() + "\\");
                files.push_back(fs::path(kLayers[i].file).filename().string());
            }
            std::vector<WindowsExsZone> zones;
            for (size_t z = 0; z < order.size(); ++z)
                zones.push_back({folders[z].c_str(), files[z].c_str(), kLayers[order[z]].lowKey,
                                 uint8_t(kLayers[order[z]].lowKey + 31)});
            const std::string exs = root + (*layout.instrument ? "/" + std::string(layout.instrument) : "") + "/"
                                  + name + ".exs";
            fs::create_directories(fs::path(exs).parent_path());
            writeBytes(exs, windowsExsInstrument(zones));

            const ToolRun run = world.run({"--import", exs});
            const bool whole = std::count(layout.played.begin(), layout.played.end(), "-") == 0;
            EXPECT_EQ(run.status, whole ? 0 : 12) << run.output;
            // Each missing sample is named, in the order of the zones, and
            // no other sample.
            std::string said;
            for (const int i : order)
                if (layout.played[size_t(i)] == "-") {
                    const std::string line = "gwLibrarySetup: " + exs + ": the sample /Gone/" + kLayers[i].file
                                           + " cannot be found";
                    const size_t at = run.err.find(line);
                    EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
                    if (at != std::string::npos)
                        said += run.err.substr(at, run.err.find('\n', at) + 1 - at);
                }
            EXPECT_EQ(run.err, said);
            const std::string written = world.instruments() + "/" + name + ".qzi";
            std::vector<std::string> played;
            for (const Layer& zone : kLayers)
                played.push_back(layerPlayed(written, zone));
            EXPECT_EQ(played, layout.played);
        }
    }
}

// The program's own instrument, written with its velocity layers in soft/
// and loud/ folders, moved with only loud/ beside it: whatever the order of
// its zones, the loud ones play loud/ and the soft samples are the ones
// named as missing.
TEST(LibraryImportTest, AMovedInstrumentOfTheProgramsOwnGivesEachLayerItsOwnFile)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    int n = 0;
    for (const bool softFirst : {true, false}) {
        SCOPED_TRACE(softFirst ? "soft zones first" : "loud zones first");
        const std::string name = "Own" + std::to_string(++n);
        const std::string first = world.file(name + "/first");
        const std::string moved = world.file(name + "/moved");
        for (const std::string& folder : {first + "/soft", first + "/loud", moved + "/loud"})
            fs::create_directories(folder);
        std::vector<WindowsExsZone> zones;
        std::vector<std::string> folders, files;
        for (const int i : softFirst ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{2, 3, 0, 1}) {
            writeToneWav(first + "/" + kLayers[i].file, kLayers[i].hertz);
            if (std::string(kLayers[i].file).rfind("loud/", 0) == 0)
                writeToneWav(moved + "/" + kLayers[i].file, kLayers[i].hertz);
            folders.push_back("C:\\Gone\\" + fs::path(kLayers[i].file).parent_path().string() + "\\");
            files.push_back(fs::path(kLayers[i].file).filename().string());
        }
        for (size_t z = 0; z < files.size(); ++z) {
            const Layer& layer = kLayers[softFirst ? z : (z + 2) % 4];
            zones.push_back({folders[z].c_str(), files[z].c_str(), layer.lowKey, uint8_t(layer.lowKey + 31)});
        }
        writeBytes(first + "/" + name + ".exs", windowsExsInstrument(zones));
        ASSERT_EQ(world.run({"--import", first + "/" + name + ".exs"}).status, 0);
        fs::copy_file(world.instruments() + "/" + name + ".qzi", moved + "/Moved" + name + ".qzi");
        fs::remove_all(first);

        const std::string own = moved + "/Moved" + name + ".qzi";
        const ToolRun run = world.run({"--import", own});
        EXPECT_EQ(run.status, 12) << run.output;
        std::string said;
        for (const char* note : {"C3", "D3"})
            said += "gwLibrarySetup: " + own + ": the sample " + first + "/soft/" + note + ".wav cannot be found: " + moved
                  + "/loud/" + note + ".wav, the file of its name found for it, is more like " + first + "/loud/" + note
                  + ".wav\n";
        EXPECT_EQ(run.err, said);
        const std::string written = world.instruments() + "/Moved" + name + ".qzi";
        std::vector<std::string> played;
        for (const Layer& zone : kLayers)
            played.push_back(layerPlayed(written, zone));
        EXPECT_EQ(played, (std::vector<std::string>{"-", "-", "loud/C3.wav", "loud/D3.wav"}));
    }
}

// A sample missing from its folder and played from a file of its name in
// a folder of another name (an LM4 or drum-kit pad's b.wav from Other/, a
// velocity layer from a folder of another layer's name) may be another
// sound: the tool names each such sample with the file it plays, and the
// import stands.
TEST(LibraryImportTest, ASampleTakenByItsNameAloneIsNamedWithTheFileItPlays)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    const struct {
        const char* what;
        const char* instrument;
        std::string text;
        const char* missing; // the sample's folder, below the instrument's
        const char* played;  // by the instrument written: "<its zone's lowest key>:<file>"
    } cases[] = {
        {"a drum kit", "Kit.kit",
         "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n"
         "<SampleSlot index=\"0\" label=\"Pad\" lowKey=\"0\" highKey=\"127\" rootKey=\"60\">\n"
         "  <Sample file=\"b.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n</TambrelPatch>\n",
         "Kit Samples", "0:Other/b.wav"},
        {"an LM4 script", "Pads.txt", lm4Script("Pads", "Samples", {{"b.wav", 60, 1, 127, 60, 72, 0, 4}}), "Samples",
         "60:Other/b.wav"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = world.file("sounds" + std::to_string(++n));
        fs::create_directories(folder + "/" + c.missing);
        fs::create_directories(folder + "/Other");
        writeToneWav(folder + "/Other/b.wav", 999.0);
        const std::string file = folder + "/" + c.instrument;
        writeBytes(file, c.text);
        const ToolRun run = world.run({"--import", file});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.err, "gwLibrarySetup: " + file + ": the sample " + folder + "/" + c.missing + "/b.wav is played from "
                               + folder + "/Other/b.wav, found by its name alone\n");
        const std::string written = world.instruments() + "/" + fs::path(c.instrument).stem().string() + ".qzi";
        EXPECT_EQ(zoneSamples(written, folder), (std::vector<std::string>{c.played}));
    }
}

// A sample folder an imported file names relatively ("x/y/" in the project's
// little.exs) is looked for from the file's folder, never from the working
// folder the tool runs in, however the file is named; a b.wav there is
// another sound. The library names the sample from the root where it was
// found, so the instrument plays from any working folder.
TEST(LibraryImportTest, ARelativeSampleFolderIsLookedForFromTheInstrumentAndKeptFromTheRoot)
{
    LibraryWorld world;
    enum class Named { FromItsFolder, ByItsFullPath, FromAboveIt };
    const struct {
        const char* what;
        Named named;          // ./ToneN.exs in its folder, its full path elsewhere, instrument/ToneN.exs above it
        bool besideIt;        // x/y/b.wav beside the instrument
        bool inWorkingFolder; // x/y/b.wav in the folder the tool runs in
        bool inSamples;       // b.wav in the instrument's Samples folder
        const char* played;   // the b.wav played, below the instrument's folder; none: left out
    } cases[] = {
        {"from its own folder", Named::FromItsFolder, true, false, false, "x/y/b.wav"},
        {"from elsewhere", Named::ByItsFullPath, true, false, false, "x/y/b.wav"},
        {"from elsewhere, another b.wav there", Named::ByItsFullPath, true, true, false, "x/y/b.wav"},
        {"from elsewhere, only there", Named::ByItsFullPath, false, true, false, nullptr},
        {"from elsewhere, there and in Samples", Named::ByItsFullPath, false, true, true, "Samples/b.wav"},
        {"from above it, there and in Samples", Named::FromAboveIt, false, true, true, "Samples/b.wav"},
    };
    const std::string away = world.file("away");
    fs::create_directories(away);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Tone" + std::to_string(++n);
        const std::string instrument = world.file(name + "/instrument");
        const std::string working = c.named == Named::FromAboveIt ? world.file(name) : world.file(name + "/working");
        fs::create_directories(instrument + "/Samples");
        fs::create_directories(working);
        fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/little.exs", instrument + "/" + name + ".exs");
        writeToneWav(instrument + "/Samples/a.wav");
        for (const auto& [here, folder] : {std::pair{c.besideIt, instrument}, {c.inWorkingFolder, working}}) {
            if (here) {
                fs::create_directories(folder + "/x/y");
                writeToneWav(folder + "/x/y/b.wav");
            }
        }
        if (c.inSamples)
            writeToneWav(instrument + "/Samples/b.wav");
        const std::string file = c.named == Named::FromItsFolder ? "./" + name + ".exs"
                               : c.named == Named::FromAboveIt   ? "instrument/" + name + ".exs"
                                                                 : instrument + "/" + name + ".exs";
        const ToolRun run = world.runIn(c.named == Named::FromItsFolder ? instrument : working, {"--import", file});
        EXPECT_EQ(run.status, c.played ? 0 : 12) << run.output;
        const std::string sample = "gwLibrarySetup: " + file + ": the sample " + instrument + "/x/y/b.wav ";
        if (!c.played)
            EXPECT_EQ(run.err, sample + "cannot be found\n");
        else if (std::string(c.played) == "Samples/b.wav")
            EXPECT_EQ(run.err, sample + "is played from " + instrument + "/Samples/b.wav, found by its name alone\n");
        else
            EXPECT_EQ(run.err, "");
        const CurrentFolderScope elsewhere(away);
        std::vector<std::string> played = {"0:" + name + "/instrument/Samples/a.wav"};
        if (c.played)
            played.push_back("0:" + name + "/instrument/" + c.played);
        EXPECT_EQ(zoneSamples(world.instruments() + "/" + name + ".qzi", world.root()), played);
    }
}

// A file of the sample's name beside the instrument that cannot be opened
// (an entry of a container that holds no sample) is named, and the import
// ends at once rather than finding it again and again.
TEST(LibraryImportTest, AFoundSampleThatCannotBeOpenedIsNamedAndTheImportEnds)
{
    LibraryWorld world;
    const std::string folder = world.file("sounds");
    fs::create_directories(folder);
    fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/big.exs", folder + "/Box.exs");
    writeToneWav(folder + "/b.wav");
    const MonolithNode root = monolithFolder("", {monolithFile("a.wav", monolithPatchEntry(0, "not a sample"))});
    writeBytes(folder + "/Box.qzs", writeMonolith(root, MonolithReader::kOffsetKey));
    ServerProcess tool;
    ASSERT_TRUE(world.start(tool, {"--import", folder + "/Box.exs"}));
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(60000, status)) << "the tool still runs a minute on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << status;
    std::ifstream in(world.file("tool.err"));
    const std::string err(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    EXPECT_EQ(err, "gwLibrarySetup: " + folder + "/Box.exs: the sample /Samples/a.wav cannot be found: " + folder
                       + "/<Box.qzs>/a.wav, the file of its name found for it, cannot be read\ngwLibrarySetup: "
                       + folder + "/Box.exs: the sample /b.wav is played from " + folder
                       + "/b.wav, found by its name alone\n");
    EXPECT_EQ(zoneSamples(world.instruments() + "/Box.qzi", folder), (std::vector<std::string>{"0:b.wav"}));
}

// A sample that stands where the instrument names it but cannot be opened
// (a link that leads to itself; a file its user may not read, read by the
// tool without the superuser's rights) is named as unreadable with the
// system's cause, and no file of its name takes its place: a namesake
// beside the instrument is another sound.
TEST(LibraryImportTest, ASampleThatCannotBeOpenedIsNamedWithItsCauseAndNothingTakesItsPlace)
{
    const struct {
        const char* what;
        const char* file;
        const char* cause;
        bool withoutRights;
    } cases[] = {
        {"a link that leads to itself", "loop.wav", "Too many levels of symbolic links", false},
        {"a file its user may not read", "locked.wav", "Permission denied", true},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryWorld world;
        const std::string samples = world.file("Samples");
        const std::string sounds = world.file("sounds");
        fs::create_directories(samples);
        fs::create_directories(sounds + "/Other");
        writeToneWav(samples + "/tone.wav", 500.0);
        if (c.withoutRights)
            writeToneWav(samples + "/" + c.file, 500.0);
        else
            fs::create_symlink(c.file, samples + "/" + c.file);
        for (const char* file : {"tone.wav", c.file})
            writeToneWav(sounds + "/Other/" + file, 999.0);
        const std::string exs = sounds + "/Locked.exs";
        writeBytes(exs, exsInstrument({{samples, "tone.wav"}, {samples, c.file}}));
        ToolRun run;
        if (c.withoutRights) {
            // The user the tool runs as reaches the test's folders and
            // writes the library, but may not read the locked sample.
            for (const auto& entry : fs::recursive_directory_iterator(world.root()))
                fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
            fs::permissions(world.root(), fs::perms::all);
            fs::permissions(samples + "/" + c.file, fs::perms::none);
            const std::optional<std::string> said = textFromChild([&]() -> std::string {
                if (!dropSuperuserRights())
                    return "skip";
                const ToolRun there = world.run({"--import", exs});
                return std::to_string(there.status) + "\n" + there.err;
            });
            ASSERT_TRUE(said.has_value());
            if (*said == "skip") {
                skipped = true;
                continue;
            }
            run.status = std::stoi(*said);
            run.err = said->substr(said->find('\n') + 1);
        } else {
            run = world.run({"--import", exs});
        }
        EXPECT_EQ(run.status, 12) << run.err;
        EXPECT_EQ(run.err, "gwLibrarySetup: " + exs + ": the sample " + samples + "/" + c.file + " cannot be read: "
                               + c.cause + "\n");
        EXPECT_EQ(zoneSamples(world.instruments() + "/Locked.qzi", world.root()),
                  (std::vector<std::string>{"0:Samples/tone.wav"}));
    }
    if (skipped)
        GTEST_SKIP() << "the tool cannot run without the superuser's rights here: the unreadable file was not tried";
}

// A disk that fills while an instrument is written: the file that was there
// stays and the tool says so; a new one was never there to keep, nor were
// the folders the import made for it.
TEST(LibraryImportTest, AFullDiskKeepsThePreviousVersionOnlyWhereThereWasOne)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string target = world.instruments() + "/Tones/Sine Piano.qzi";
    const auto runOnAFullDisk = [&](const std::vector<std::string>& arguments) {
        FileSizeLimit limit(512);
        if (!limit.active())
            return ToolRun{};
        return world.run(arguments);
    };
    ToolRun run = runOnAFullDisk({"--import", bank, "--preset", "Sine Piano"});
    if (run.status == -1)
        GTEST_SKIP() << "the file size limit cannot be lowered here";
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_NE(run.err.find(target + " could not be written: The file could not be written: File too large.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("previous version"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(target));
    // Nor is any folder the import made for it: a folder that was there
    // before stays.
    EXPECT_FALSE(fs::exists(world.file("data/Gustwhirler"))) << "the library's folders";
    fs::create_directories(world.instruments());
    run = runOnAFullDisk({"--import", bank, "--preset", "Sine Piano"});
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_EQ(filesIn(world.instruments()), std::set<std::string>{});
    EXPECT_TRUE(fs::is_directory(world.instruments()));

    fs::create_directories(fs::path(target).parent_path());
    std::ofstream(target) << "the user's own";
    run = runOnAFullDisk({"--import", bank, "--preset", "Sine Piano", "--force"});
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_NE(run.err.find("File too large. The previous version was kept.\n"), std::string::npos) << run.err;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "the user's own");
}

// A named pipe at the settings file's place is a damaged settings file: the
// tool says so and ends, where it waited in the file's open for ever, and
// leaves the pipe for the program.
TEST(LibraryImportTest, ANamedPipeForASettingsFileIsToldAsDamagedWithoutAWait)
{
    LibraryWorld world;
    fs::create_directories(world.instruments());
    std::ofstream(world.instruments() + "/Mine.qzi") << "the user's own";
    fs::create_directories(fs::path(world.settingsFile()).parent_path());
    ASSERT_EQ(::mkfifo(world.settingsFile().c_str(), 0600), 0);
    ServerProcess tool;
    ASSERT_TRUE(world.start(tool, {"--bank", world.file("unused.sf2")}));
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(60000, status)) << "the tool still waits a minute on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream err(world.file("tool.err"));
    const std::string output
        = tool.log() + std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    EXPECT_NE(output.find("is damaged"), std::string::npos) << output;
    EXPECT_EQ(fs::symlink_status(world.settingsFile()).type(), fs::file_type::fifo);
}

// Samples an instrument names that are not files: a named pipe held the
// import in its open for ever (a run that waits ends at its time limit
// with status -1). Each is named for what it is, and the instrument is
// written with the sample that is a file.
TEST(LibraryImportTest, SamplesThatAreNotFilesAreNamedForWhatTheyAreWithoutAWait)
{
    LibraryWorld world;
    const std::string samples = world.file("Kit Samples");
    fs::create_directories(samples);
    writeToneWav(samples + "/tone.wav");
    ASSERT_EQ(::mkfifo((samples + "/pipe.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", samples + "/zero.wav");
    fs::create_directory(samples + "/folder.wav");
    const char* const names[] = {"tone.wav", "pipe.wav", "zero.wav", "folder.wav"};

    Exs24TestInstrument exs;
    exs.bigEndian = true;
    exs.name = "Strings";
    std::string kit = "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n";
    for (int i = 0; i < 4; ++i) {
        Exs24TestZone zone;
        zone.keyLow = uint8_t(32 * i);
        zone.keyHigh = uint8_t(32 * i + 31);
        zone.rootKey = uint8_t(32 * i + 16);
        zone.sampleEnd = kRate;
        zone.sampleIndex = i;
        exs.zones.push_back(zone);
        exs.samples.push_back({names[i], kRate, exsFolder(samples)});
        const std::string key = std::to_string(36 + i);
        kit += "<SampleSlot index=\"" + std::to_string(i) + "\" label=\"Pad\" lowKey=\"" + key + "\" highKey=\"" + key
               + "\" rootKey=\"" + key + "\">\n  <Sample file=\"" + names[i]
               + "\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n";
    }
    exs.groups.push_back({});
    const std::vector<uint8_t> exsBytes = exs24File(exs);
    writeBytes(world.file("Strings.exs"), std::string(exsBytes.begin(), exsBytes.end()));
    writeBytes(world.file("Kit.kit"), kit + "</TambrelPatch>\n");

    for (const char* instrument : {"Strings", "Kit"}) {
        SCOPED_TRACE(instrument);
        const std::string file = world.file(std::string(instrument) + (instrument[0] == 'K' ? ".kit" : ".exs"));
        const ToolRun run = world.run({"--import", file});
        EXPECT_EQ(run.status, 12) << run.output;
        const std::string said = "gwLibrarySetup: " + file + ": the sample " + samples;
        EXPECT_NE(run.err.find(said + "/pipe.wav cannot be read: it is a named pipe\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(said + "/zero.wav cannot be read: it is a device\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(said + "/folder.wav cannot be read: it is a folder\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("tone.wav"), std::string::npos) << run.err;
        const std::string written = world.instruments() + "/" + instrument + ".qzi";
        EXPECT_NE(run.out.find("wrote " + written + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(zoneCount(written), (ZoneCount{1, 1}));
    }
    EXPECT_EQ(fs::symlink_status(samples + "/pipe.wav").type(), fs::file_type::fifo);
}

// A file to import that is none (a named pipe, with or without a writer, a
// device, a folder) is named for what it is at once, whatever its name
// says it holds: a pipe held the tool in its open or its read for ever (a
// run that waits ends at its time limit with status -1). Named by a
// location, it reaches the importer, which names it too.
TEST(LibraryImportTest, AFileToImportThatIsNoFileIsNamedWithoutAWait)
{
    LibraryWorld world;
    for (const char* extension : {".sf2", ".exs", ".ins", ".bnk", ".qzi", ""}) {
        const std::string folder = world.file(std::string("kind") + extension);
        fs::create_directories(folder);
        const NotFiles notFiles(folder, extension);
        ASSERT_TRUE(notFiles.made());
        for (const NotFiles::Entry& e : notFiles.entries()) {
            SCOPED_TRACE(e.path);
            const ToolRun run = world.run({"--import", e.path});
            EXPECT_EQ(run.status, 11) << run.output;
            EXPECT_EQ(run.err, "gwLibrarySetup: " + e.path + " cannot be read: it is " + e.kind + "\n");
            EXPECT_EQ(run.out, "");
        }
        if (std::string(extension) == ".exs")
            for (const NotFiles::Entry& e : notFiles.entries()) {
                SCOPED_TRACE(e.path + " by its location");
                const ToolRun run = world.run({"--import", encodedLocation(e.path)});
                EXPECT_EQ(run.status, 10) << run.output;
                EXPECT_NE(run.err.find("cannot be imported: The file cannot be read: it is " + e.kind + ".\n"),
                          std::string::npos)
                    << run.err;
            }
    }
    EXPECT_EQ(filesIn(world.instruments()), std::set<std::string>{});
}

// A SampleCell bank whose instrument files are none but one: that one is
// written, and each of the others is named for what it is, without a wait.
TEST(LibraryImportTest, ABanksInstrumentFilesThatAreNoFilesAreNamedWithoutAWait)
{
    LibraryWorld world;
    const std::string sounds = world.file("sounds");
    fs::create_directories(sounds);
    writeInstrumentsWithSamples(sounds);
    const NotFiles notFiles(sounds, ".ins");
    ASSERT_TRUE(notFiles.made());
    std::vector<SampleCellTestBankEntry> entries = {{"Cell.ins"}};
    for (const NotFiles::Entry& e : notFiles.entries())
        entries.push_back({fs::path(e.path).filename().string()});
    const std::vector<uint8_t> bank = sampleCellBank(entries);
    writeBytes(sounds + "/Band.bnk", std::string(bank.begin(), bank.end()));
    const ToolRun run = world.run({"--import", sounds + "/Band.bnk"});
    EXPECT_EQ(run.status, 0) << run.output;
    for (const NotFiles::Entry& e : notFiles.entries())
        EXPECT_NE(run.err.find("gwLibrarySetup: " + sounds + "/Band.bnk: The instrument file " + e.path
                               + " cannot be read: it is " + e.kind + ".\n"),
                  std::string::npos)
            << run.err;
    EXPECT_NE(run.out.find("wrote " + world.instruments() + "/Band/Cell.qzi\n"), std::string::npos) << run.out;
    EXPECT_EQ(filesIn(world.instruments() + "/Band"), std::set<std::string>{"Cell.qzi"});
}
