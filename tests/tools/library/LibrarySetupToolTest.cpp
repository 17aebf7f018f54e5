// gwLibrarySetup run as run.sh runs it, in private HOME and XDG folders: the
// instruments it converts from Debian's General MIDI bank, where it puts
// them and the setting that tells the program, and the libraries it leaves
// alone.
#include "LibraryToolWorld.h"

#include "platform/Registry.h"
#include "support/FailingCalls.h"

#include <sys/syscall.h>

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

// The folders below folder that hold nothing, and the runs' staging
// folders there. What a staging folder holds is its run's work, which the
// next run removes whole: a half-written file, and the folders a killed
// run was building around an instrument, empty until the file is moved
// in. It is not looked into.
std::vector<std::string> emptyOrStagingIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (!it->is_directory())
            continue;
        const bool staging = it->path().filename().string().rfind(".gwLibrarySetup-", 0) == 0;
        if (staging)
            it.disable_recursion_pending();
        if (staging || fs::is_empty(it->path()))
            found.push_back(it->path().lexically_relative(folder).string());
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

// The same, killed at each step in turn that makes a folder or moves a file
// (the folders missing on the way are built inside the run's staging
// folder around the first instrument, then moved into place with it), up
// to the second instrument in place.
TEST(LibraryImportTest, AFirstImportKilledAtEachStepLeavesNoEmptyFolder)
{
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    const std::vector<long> steps = {SYS_mkdir, SYS_mkdirat, SYS_rename, SYS_renameat, SYS_renameat2};
    constexpr int kSecondInPlace = 9;
    for (int step = 0; step <= kSecondInPlace; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        LibraryWorld world;
        const std::string bank = world.file("Tones.sf2");
        writeBytes(bank, manyPresetBank(4));
        const std::string data = world.file("data");
        int made = 0;
        ASSERT_TRUE(killAtCall({GW_LIBRARY_SETUP, "--import", bank, "--all"}, world.environment(), world.file("tool.out"),
                               steps, step, made))
            << "the import ended after " << made << " steps";
        for (const std::string& left : emptyOrStagingIn(data))
            EXPECT_EQ(fs::path(left).filename().string().rfind(".gwLibrarySetup-", 0), 0u) << left << " is there empty";

        const ToolRun run = world.run({"--import", world.file("missing.sf2"), "--all"});
        EXPECT_EQ(run.status, 11) << run.output;
        EXPECT_EQ(emptyOrStagingIn(data), std::vector<std::string>{});
    }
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
    // The settings file is damaged, or whole but of more keys than a read
    // takes: it is the program's to mend and tell.
    fs::create_directories(fs::path(world.settingsFile()).parent_path());
    std::string manyKeys = "; Quellwerk registry hive, format 1\n";
    for (size_t key = 0; key <= platform::kRegistryMaxKeys; ++key)
        manyKeys += "[Software\\Other\\K" + std::to_string(10000 + key) + "]\n";
    const struct {
        const char* what;
        std::string file;
        const char* told;
    } cases[] = {
        {"damaged", "; Quellwerk registry hive, format 1\n[Software\\Quellwerk\\ZVL Gustwhirler]\n\"x\"=dw",
         "is damaged; it is left for"},
        {"more keys than a read takes", manyKeys, " holds more than Gustwhirler reads (at most 4096 keys and 1 MB); it is left for"},
    };
    ToolRun run;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(world.settingsFile()) << c.file;
        run = world.run({"--bank", world.file("unused.sf2")});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.told), std::string::npos) << run.output;
        std::ifstream in(world.settingsFile());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.file);
        EXPECT_FALSE(fs::exists(world.settingsFile() + ".damaged"));
    }

    // Without a settings file the setting comes back.
    fs::remove(world.settingsFile());
    run = world.run({"--bank", world.file("unused.sf2")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("already holds instruments"), std::string::npos) << run.output;
    EXPECT_EQ(world.setting("ContentDir"), world.defaultLibrary() + "/");
}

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
