// gwRender run as a program: channels, bank selects and program changes of
// MIDI files played through generated SoundFont banks whose presets are
// tones of their own pitch, the exit status and message of every failure,
// the preset list, the help, a long render's progress and memory, a preset
// of a General MIDI bank and an AKAI program named by its location.

#include "RenderRun.h"

#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "tools/render/MidiFileReader.h"
#include "support/AkaiImageWriter.h"
#include "support/Exs24Writer.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/NotFiles.h"
#include "support/ProgramRun.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/SliceMarkers.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace rendertest;

TEST(RenderMain, EachChannelPlaysThePresetItsBankSelectAndProgramChangeName)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 0.4); // no program change: bank 0 program 0
    addMessage(events, 0.0, 0xC0, 2, 5);
    addNote(events, 2, 0.5, 0.9);
    addMessage(events, 0.0, 0xB0, 3, 0, 8);
    addMessage(events, 0.0, 0xC0, 3, 5);
    addNote(events, 3, 1.0, 1.4);
    addMessage(events, 0.0, 0xB0, 10, 0, 0); // channel 10 keeps to the drum bank
    addMessage(events, 0.0, 0xC0, 10, 0);
    addNote(events, 10, 1.5, 1.9);
    addMessage(events, 0.0, 0xB0, 4, 0, 3); // a bank the file has not: bank 0's program 5
    addMessage(events, 0.0, 0xC0, 4, 5);
    addNote(events, 4, 2.0, 2.4);

    const auto [run, left] = renderSong(dir, "tones.sf2", events, {"--tail", "0.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    // To the last note-off and its release of a millisecond.
    EXPECT_NEAR(static_cast<double>(left.size()), 2.4 * kRate, 0.005 * kRate);
    expectTones(left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}, {1.1, 1.35, 2}, {1.6, 1.85, 3}, {2.1, 2.35, 1}});
    for (const char* told : {"channel 1 plays bank 0 program 0 \"Tone441\"",
                             "channel 2 plays bank 0 program 5 \"Tone525\"",
                             "channel 3 plays bank 8 program 5 \"Tone630\"",
                             "channel 10 plays bank 128 program 0 \"Kit367\"",
                             "channel 4 plays bank 0 program 5 \"Tone525\" (it asks for bank 3 program 5, which the "
                             "bank lacks)"})
        EXPECT_NE(run.err.find(told), std::string::npos) << told << " in\n" << run.err;
}

// Presets that share a name, or have none, each play as themselves: the
// first of a name by its name, as before, the others by a name made from
// their place in the bank, which the list and --preset take as well.
TEST(RenderMain, PresetsNamedAlikeOrNamelessPlayEachAsItself)
{
    TempDir dir;
    writeFileBytes(dir.file("alike.sf2"), toneBank({{0, 0, 0, "Same"}, {1, 0, 5, "Same"}, {2, 0, 6, ""}}));
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 0.4);
    addMessage(events, 0.0, 0xC0, 2, 5);
    addNote(events, 2, 0.5, 0.9);
    addMessage(events, 0.0, 0xC0, 3, 6);
    addNote(events, 3, 1.0, 1.4);
    const auto [run, left] = renderSong(dir, "alike.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectTones(left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}, {1.1, 1.35, 2}});
    for (const char* told : {"channel 1 plays bank 0 program 0 \"Same\"",
                             "channel 2 plays bank 0 program 5 \"Same (preset 1 of the bank)\"",
                             "channel 3 plays bank 0 program 6 \"(nameless preset 2 of the bank)\""})
        EXPECT_NE(run.err.find(told), std::string::npos) << told << " in\n" << run.err;
    EXPECT_EQ(run.err.find("in its place"), std::string::npos) << run.err;

    const RenderRun listed = runRender({"--list", dir.file("alike.sf2")}, dir);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "bank program  name\n"
                          "   0       0  Same\n"
                          "   0       5  Same (preset 1 of the bank)\n"
                          "   0       6  (nameless preset 2 of the bank)\n");
    const auto named = renderSong(dir, "alike.sf2", events, {"--tail", "0.2", "--preset", "Same (preset 1 of the bank)"});
    ASSERT_EQ(named.run.status, 0) << named.run.err;
    expectTones(named.left, {{0.1, 0.35, 1}, {0.6, 0.85, 1}, {1.1, 1.35, 1}});
}

// A bank whose sizes the rest of it contradicts (as a damaged copy of a
// real bank), but which holds what its presets play, plays as the sound
// bank does and says once what is wrong with it.
TEST(RenderMain, ABankWithImpossibleChunkSizesPlaysAndSaysSoOnce)
{
    TempDir dir;
    std::string bank = allTones();
    bank.replace(bank.find("smpl") + 4, 4, le32(0x7fffffff));
    bank.replace(bank.find("pdta") - 4, 4, le32(0xffffffff));
    bank.replace(4, 4, le32(0));
    writeFileBytes(dir.file("tones.sf2"), bank);
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 0.4);
    addMessage(events, 0.0, 0xC0, 2, 5);
    addNote(events, 2, 0.5, 0.9);
    const auto [run, left] = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectTones(left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}});
    for (const std::string& told :
         {"the file holds " + std::to_string(bank.size()) + " bytes, more than the 8 its header gives",
          std::string("the sample data (\"smpl\") states 2147483647 bytes, but its list holds ")
              + std::to_string(kToneCount * (kLoopFrames + 46) * 2),
          std::string("the preset data list (\"LIST\" \"pdta\") states 4294967295 bytes")}) {
        const size_t at = run.err.find(told);
        EXPECT_NE(at, std::string::npos) << told << " in\n" << run.err;
        EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << "told once: " << told << " in\n" << run.err;
    }
    // A listing says it too.
    const RenderRun listed = runRender({"--list", dir.file("tones.sf2")}, dir);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.err.find("tones.sf2 is damaged: the file holds"), std::string::npos) << listed.err;
}

// A held chord of 40 keys: the instrument's own limit of 32 voices steals
// the first eight, --voices 64 keeps all of them, in blocks of 512 frames or
// of 64 alike.
TEST(RenderMain, TheVoiceLimitAndBlockSizeComeFromTheCommandLine)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    for (int k = 0; k < 40; ++k) {
        const auto key = static_cast<uint8_t>(kKey - 20 + k);
        events.push_back({ticks(0.0), 0x90, key, 100});
        events.push_back({ticks(0.5), 0x80, key, 0});
    }
    auto energy = [](const std::vector<float>& left) {
        double sum = 0.0;
        for (size_t i = static_cast<size_t>(0.2 * kRate); i < static_cast<size_t>(0.45 * kRate) && i < left.size(); ++i)
            sum += double{left[i]} * left[i];
        return sum;
    };
    const Rendered limited = renderSong(dir, "tones.sf2", events, {"--tail", "0"});
    const Rendered all = renderSong(dir, "tones.sf2", events, {"--tail", "0", "--voices", "64"});
    const Rendered small = renderSong(dir, "tones.sf2", events, {"--tail", "0", "--voices", "64", "--block", "64"});
    for (const Rendered* r : {&limited, &all, &small}) {
        ASSERT_EQ(r->run.status, 0) << r->run.err;
        EXPECT_NEAR(static_cast<double>(r->left.size()), 0.5 * kRate, 1.0);
    }
    // Tones of different keys add their energies.
    EXPECT_NEAR(energy(all.left) / energy(limited.left), 40.0 / 32.0, 0.1);
    EXPECT_NEAR(energy(small.left) / energy(all.left), 1.0, 0.01);
}

TEST(RenderMain, AProgramChangeSwitchesTheChannelAtItsTimeAndSoundingNotesKeepTheirPreset)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 1.0);
    addMessage(events, 0.5, 0xC0, 1, 5); // while the first note sounds
    addNote(events, 1, 1.1, 1.5);
    addNote(events, 1, 1.6, 2.0);
    addMessage(events, 1.8, 0xC0, 1, 0); // the note's end still reaches its preset
    addNote(events, 1, 2.5, 2.9);

    const auto [run, left] = renderSong(dir, "tones.sf2", events, {"--tail", "0.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectTones(left, {{0.1, 0.45, 0},
                       {0.55, 0.95, 0},
                       {1.15, 1.45, 1},
                       {1.65, 1.95, 1},
                       {2.1, 2.45, -1},
                       {2.55, 2.85, 0},
                       {3.0, 3.4, -1}});
    EXPECT_NE(run.err.find("channel 1 from 0:01.1 plays bank 0 program 5 \"Tone525\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("channel 1 from 0:02.5 plays bank 0 program 0 \"Tone441\""), std::string::npos) << run.err;
}

TEST(RenderMain, APresetNamedOnTheCommandLinePlaysOnEveryChannel)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addMessage(events, 0.0, 0xC0, 1, 0);
    addNote(events, 1, 0.0, 0.4);
    addNote(events, 10, 0.5, 0.9);
    const struct {
        std::vector<std::string> naming;
        int tone;
    } cases[] = {
        {{"--bank", "8", "--program", "5"}, 2},
        {{"--preset", "Kit367"}, 3},
        {{"--program", "5"}, 1}, // the lowest bank that has it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.naming[1]);
        std::vector<std::string> options = c.naming;
        options.insert(options.end(), {"--tail", "0.2"});
        const auto [run, left] = renderSong(dir, "tones.sf2", events, options);
        ASSERT_EQ(run.status, 0) << run.err;
        expectTones(left, {{0.1, 0.35, c.tone}, {0.6, 0.85, c.tone}});
    }
}

namespace {

// Seventeen presets, one more than gwRender has slots: programs 0 to 15
// play the first tone, program 16 the third.
std::string moreTonesThanSlots()
{
    return programBank({}, 0, 16, [](int program) { return program == 16 ? 2 : 0; });
}

} // namespace

// The presets a file plays one after the other, more than there are slots,
// each loaded at its note into the slot of one no note sounds on any more:
// nothing is cut, and nothing is told.
TEST(RenderMain, AFileNeedingMorePresetsThanSlotsLoadsThemAtTheirNotes)
{
    TempDir dir;
    writeFileBytes(dir.file("many.sf2"), moreTonesThanSlots());
    std::vector<MidiTestEvent> events;
    for (int program = 0; program < 16; ++program) {
        addMessage(events, 0.1 * program, 0xC0, 1, program);
        addNote(events, 1, 0.1 * program, 0.1 * program + 0.05);
    }
    addMessage(events, 1.7, 0xC0, 1, 16);
    addNote(events, 1, 1.7, 2.0);
    addMessage(events, 2.1, 0xC0, 1, 0); // its slot went to program 16: loaded again
    addNote(events, 1, 2.1, 2.4);

    const auto [run, left] = renderSong(dir, "many.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectTones(left, {{0.01, 0.05, 0}, {1.75, 1.95, 2}, {2.15, 2.35, 0}, {2.45, 2.6, -1}});
    EXPECT_EQ(run.err.find(" end:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("slot"), std::string::npos) << run.err;
}

// A preset loaded during the render plays its channel's bend, set long
// before, also where the channel whose preset left the slot stood at the
// same bend.
TEST(RenderMain, APresetLoadedDuringTheRenderPlaysItsChannelsBend)
{
    TempDir dir;
    writeFileBytes(dir.file("many.sf2"), moreTonesThanSlots());
    constexpr int kBendHigh = 96; // half way up
    std::vector<MidiTestEvent> alone;
    addMessage(alone, 0.0, 0xE0, 2, 0, kBendHigh);
    addMessage(alone, 1.7, 0xC0, 2, 16);
    addNote(alone, 2, 1.7, 2.2);
    // Channel 1, bent as far, fills the sixteen slots first.
    std::vector<MidiTestEvent> crowded = alone;
    addMessage(crowded, 0.0, 0xE0, 1, 0, kBendHigh);
    for (int program = 0; program < 16; ++program) {
        addMessage(crowded, 0.1 * program, 0xC0, 1, program);
        addNote(crowded, 1, 0.1 * program, 0.1 * program + 0.05);
    }
    const auto [aloneRun, aloneLeft] = renderSong(dir, "many.sf2", alone, {"--tail", "0.2"});
    ASSERT_EQ(aloneRun.status, 0) << aloneRun.err;
    const auto [run, left] = renderSong(dir, "many.sf2", crowded, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto from = static_cast<size_t>(1.8 * kRate);
    const double bent = sig::pitchNear(aloneLeft, from, 8192, 630.0, kRate);
    EXPECT_GT(cents(bent, 630.0), 20.0) << "the bend is heard";
    EXPECT_NEAR(cents(sig::pitchNear(left, from, 8192, bent, kRate), bent), 0.0, 2.0);
}

TEST(RenderMain, ChannelTenStaysSilentWhenTheBankHasNoDrumKit)
{
    TempDir dir;
    writeFileBytes(dir.file("melodic.sf2"), toneBank({0, 1}));
    std::vector<MidiTestEvent> events;
    addNote(events, 10, 0.0, 0.4);
    addNote(events, 1, 0.5, 0.9);
    const auto [run, left] = renderSong(dir, "melodic.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectTones(left, {{0.05, 0.4, -1}, {0.6, 0.85, 0}});
    EXPECT_NE(run.err.find("1 notes of channel 10 stay silent: the bank holds no drum kit (bank 128)"),
              std::string::npos)
        << run.err;
}

TEST(RenderMain, EveryFailureNamesItsCauseWithAStatusOfItsOwn)
{
    TempDir dir;
    const std::string bank = allTones();
    writeFileBytes(dir.file("tones.sf2"), bank);
    std::string version3 = bank;
    const size_t ifil = version3.find("ifil");
    ASSERT_NE(ifil, std::string::npos);
    version3[ifil + 8] = 3; // the major version's low byte
    writeFileBytes(dir.file("v3.sf3"), version3);
    writeFileBytes(dir.file("damaged.sf2"), toneBank(std::vector<int>{}));
    std::string silent = bank;
    silent.replace(silent.find("smpl") + 4, 4, le32(0));
    writeFileBytes(dir.file("silent.sf2"), silent);
    writeFileBytes(dir.file("cut.sf2"), bank.substr(0, bank.find("smpl") + 100));
    writeFileBytes(dir.file("text.sf2"), "not a bank at all\n");
    writeFileBytes(dir.file("thing.txt"), "nothing to play\n");
    writeFileBytes(dir.file("text.mid"), "MThd, it says, but no more\n");
    writeMidi(dir.file("song.mid"), oneNoteMidiFile(kKey, 100, 96));
    // A byte that is no event where the second note's status belongs.
    writeFileBytes(dir.file("damaged.mid"), std::string("MThd\0\0\0\6\0\0\0\1\0\x60"
                                                         "MTrk\0\0\0\x0c"
                                                         "\0\x90\x45\x64\x60\xf4\x45\0\0\xff\x2f\0",
                                                         34));
    const std::string out = dir.file("out.wav");
    const std::string song = dir.file("song.mid");
    const std::string tones = dir.file("tones.sf2");

    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{dir.file("none.sf2"), song, out}, 3, "no such file: " + dir.file("none.sf2")},
        {{tones, dir.file("none.mid"), out}, 3, "no such file: " + dir.file("none.mid")},
        {{dir.path(), song, out}, 3, dir.path() + " is a folder, not a file"},
        {{"--list", dir.file("none.sf2")}, 3, "no such file"},
        {{dir.file("text.sf2"), song, out}, 4, "text.sf2 is not a SoundFont bank"},
        {{"--list", dir.file("text.sf2")}, 4, "is not a SoundFont bank"},
        {{dir.file("v3.sf3"), song, out}, 5, "v3.sf3 is a SoundFont 3 bank"},
        {{dir.file("damaged.sf2"), song, out}, 6, "damaged.sf2 is damaged: the preset headers (\"phdr\") hold 1"},
        {{dir.file("silent.sf2"), song, out}, 6, "silent.sf2 is damaged: the sample data (\"smpl\") holds 0 frames"},
        {{"--list", dir.file("cut.sf2")}, 6,
         "cut.sf2 is damaged: the file ends after " + std::to_string(bank.find("smpl") + 100) + " of the "
             + std::to_string(bank.size()) + " bytes its header gives"},
        {{"--bank", "3", "--program", "9", tones, song, out}, 7, "holds no preset with bank 3 and program 9"},
        {{"--program", "9", tones, song, out}, 7, "holds no preset with program 9 in any bank"},
        {{"--preset", "Tuba", tones, song, out}, 7, "holds no preset named \"Tuba\""},
        {{tones, dir.file("text.mid"), out}, 8, "text.mid is not a Standard MIDI File"},
        {{tones, dir.file("damaged.mid"), out}, 8,
         "damaged.mid is damaged: track 1: 0xF4 is no event of a file (at byte 5 of the track)"},
        {{dir.file("thing.txt"), song, out}, 9, "thing.txt could not be loaded"},
        {{tones, song, dir.file("no-folder/out.wav")}, 10, "no-folder/out.wav cannot be written"},
        // The output is asked about before the bank is opened: a bank that
        // would fail later does not hide it.
        {{dir.file("damaged.sf2"), song, dir.file("no-folder/out.wav")}, 10, "no-folder/out.wav cannot be written"},
        {{dir.file("thing.txt"), song, dir.file("no-folder/out.wav")}, 10, "no-folder/out.wav cannot be written"},
        {{tones, song, dir.path()}, 10, dir.path() + " is a folder, not a file"},
        // Numbers are whole, in range and nothing else.
        {{"--rate", "44k", tones, song, out}, 2, "--rate takes a whole number of hertz from 8000 to 192000, not \"44k\""},
        {{"--rate", "7999", tones, song, out}, 2, "--rate takes"},
        {{"--rate", "192001", tones, song, out}, 2, "--rate takes"},
        {{"--rate", "99999999999999999999", tones, song, out}, 2, "--rate takes"},
        {{"--rate", "", tones, song, out}, 2, "--rate takes"},
        {{"--program", "128", tones, song, out}, 2, "--program takes a whole number from 0 to 127"},
        {{"--program", "-1", tones, song, out}, 2, "--program takes"},
        {{"--program", "5x", tones, song, out}, 2, "--program takes"},
        {{"--program", " 5", tones, song, out}, 2, "--program takes"},
        {{"--bank", "16384", "--program", "0", tones, song, out}, 2, "--bank takes"},
        {{"--tail", "-1", tones, song, out}, 2, "--tail takes a number of seconds from 0 to 600"},
        {{"--tail", "600.5", tones, song, out}, 2, "--tail takes"},
        {{"--tail", "nan", tones, song, out}, 2, "--tail takes"},
        {{"--tail", "2s", tones, song, out}, 2, "--tail takes"},
        {{"--tail"}, 2, "--tail needs a value"},
        {{"--block", "0", tones, song, out}, 2, "--block takes a whole number of frames from 1 to 512, not \"0\""},
        {{"--block", "513", tones, song, out}, 2, "--block takes"},
        {{"--block", "64f", tones, song, out}, 2, "--block takes"},
        {{"--voices", "0", tones, song, out}, 2, "--voices takes a whole number from 1 to 256, not \"0\""},
        {{"--voices", "257", tones, song, out}, 2, "--voices takes"},
        {{"--voices"}, 2, "--voices needs a value"},
        {{"--bank", "8", tones, song, out}, 2, "--bank needs --program"},
        {{"--preset", "Tone441", "--program", "0", tones, song, out}, 2, "either by --preset or by --program"},
        {{"--program", "0", dir.file("thing.txt"), song, out}, 2, "name presets of SoundFont banks"},
        {{"--loud", tones, song, out}, 2, "unknown option --loud"},
        {{tones, song}, 2, "an instrument, a MIDI file and a WAV file are needed"},
        {{tones, song, ""}, 2, "the WAV file's name is empty"},
        {{"--list", tones, song}, 2, "--list takes a bank and nothing else"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::remove(out.c_str());
        const RenderRun run = runRender(c.args, dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind("gwRender: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(exists(out)) << "a failed render leaves no file";
    }
}

TEST(RenderMain, HelpGoesToStandardOutputAndListsTheExitStatuses)
{
    TempDir dir;
    for (const char* asked : {"--help", "-h"}) {
        const RenderRun run = runRender({asked}, dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("usage: gwRender", 0), 0u) << run.out;
        for (const char* line : {"  3   an input file does not exist", "  5   the bank is a SoundFont 3 bank",
                                 "  10  the WAV file cannot be written",
                                 "  12  the WAV file named is one of the inputs",
                                 "  130 (SIGINT), 143 (SIGTERM), 129 (SIGHUP)  the render was stopped"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line;
    }
}

TEST(RenderMain, ListPrintsTheBanksPresetsByBankAndProgram)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), toneBank({3, 2, 1, 0}));
    const RenderRun run = runRender({"--list", dir.file("tones.sf2")}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "bank program  name\n"
                       "   0       0  Tone441\n"
                       "   0       5  Tone525\n"
                       "   8       5  Tone630\n"
                       " 128       0  Kit367\n");
}

// A preset that every channel plays is loaded once and heard on every
// channel: sixteen channels of a preset whose sample is 8 MB take little
// more memory than one.
TEST(RenderMain, ThePresetOfEveryChannelSharesItsSamples)
{
    TempDir dir;
    Sf2TestSample big = sf2Sample("Long", 4u << 20, kKey);
    for (size_t f = 0; f < big.frames.size(); ++f)
        big.frames[f] = static_cast<int16_t>((f * 7919) & 0x3FFF);
    writeFileBytes(dir.file("long.sf2"), sf2PresetBank({big}, {{"Long", {{{53, 0}}}}}, {{"Long", {{{41, 0}}}, 0, 0}}));
    std::vector<MidiTestEvent> one, sixteen;
    addNote(one, 1, 0.0, 0.1);
    for (int channel = 1; channel <= 16; ++channel)
        addNote(sixteen, channel, 0.0, 0.1);
    writeMidi(dir.file("one.mid"), midiFile(one));
    writeMidi(dir.file("sixteen.mid"), midiFile(sixteen));
    const RenderRun single =
        runRender({"--preset", "Long", "--tail", "0", dir.file("long.sf2"), dir.file("one.mid"), dir.file("one.wav")}, dir);
    ASSERT_EQ(single.status, 0) << single.err;
    const RenderRun all = runRender(
        {"--preset", "Long", "--tail", "0", dir.file("long.sf2"), dir.file("sixteen.mid"), dir.file("all.wav")}, dir);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.err.find("channel 16 plays"), std::string::npos) << all.err;
    // Another copy of the sample would be 8 MB a channel.
    EXPECT_LT(all.maxRssKb - single.maxRssKb, 8 * 1024) << "kB more for sixteen channels than for one";
}

namespace {

// A bank whose one preset plays the first tone with a release of three
// seconds.
std::string longReleaseBank()
{
    const Sf2TestSample sample = toneSample("Ring", 441.0);
    // The volume envelope's release (38) in timecents: 1200 log2(3 s).
    const auto threeSeconds = static_cast<int16_t>(std::lround(1200.0 * std::log2(3.0)));
    return sf2PresetBank({sample}, {{"Ring", {{{38, threeSeconds}, {54, 1}, {53, 0}}}}}, {{"Ring", {{{41, 0}}}, 0, 0}});
}

// The peak of the last frames of left.
float lastPeak(const std::vector<float>& left, size_t frames)
{
    frames = std::min(left.size(), frames);
    return sig::peakAbs(left.data() + left.size() - frames, static_cast<int>(frames));
}

// The file ends where its sound fell below -100 dBFS: the release is heard
// to its last audible frame, and nothing after it.
void expectEndsWhereTheSoundDid(const std::vector<float>& left)
{
    EXPECT_LT(lastPeak(left, 20), 1e-3f) << "the release was cut";
    EXPECT_GE(lastPeak(left, 20), 1e-5f) << "silence after the release";
}

} // namespace

// The render lasts to the last event or the file's End of Track, whichever
// is later, and on while the sound does, to where it has fallen below
// -100 dBFS; the tail is the longest it waits.
TEST(RenderMain, TheRenderEndsWhereTheSoundDoesAndTheTailIsTheLongestItWaits)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    writeFileBytes(dir.file("ring.sf2"), longReleaseBank());
    std::vector<MidiTestEvent> note;
    addNote(note, 1, 0.0, 0.25);
    enum class End { Released, Faint, Silent, Sounding };
    const struct {
        const char* bank;
        std::vector<std::string> options;
        double endOfTrack; // 0: at the last event
        double shortest;   // seconds of file
        double longest;
        End end; // how its last 100 ms sound
        std::string cut; // how the render says it cut the sound; empty: it says nothing
    } cases[] = {
        // A release of a millisecond.
        {"tones.sf2", {}, 0.0, 0.25, 0.26, End::Released, ""},
        {"tones.sf2", {"--tail", "0.5"}, 0.5, 0.5, 0.5, End::Silent, ""},
        {"tones.sf2", {}, 3.0, 3.0, 3.0, End::Silent, ""},
        // The three seconds' release: the sound falls below -100 dBFS
        // within its last second.
        {"ring.sf2", {}, 0.0, 2.25, 3.25, End::Faint, ""},
        {"ring.sf2", {}, 1.0, 2.25, 3.25, End::Faint, ""},
        {"ring.sf2", {"--tail", "1"}, 0.0, 1.25, 1.25, End::Sounding,
         "gwRender: the render stops at 0:01.3, the end of its 1 s tail, while the sound still plays ("},
        {"ring.sf2", {"--tail", "0"}, 0.0, 0.25, 0.25, End::Sounding,
         "gwRender: the render stops at 0:00.3, the file's end, while the sound still plays ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bank) + " ending at " + std::to_string(c.shortest));
        writeMidi(dir.file("song.mid"), midiFile(note, ticks(c.endOfTrack)));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir.file(c.bank), dir.file("song.mid"), dir.file("out.wav")});
        const RenderRun run = runRender(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        int rate = 0;
        const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
        EXPECT_GE(static_cast<double>(left.size()), c.shortest * kRate - 1.0);
        EXPECT_LE(static_cast<double>(left.size()), c.longest * kRate + 1.0);
        switch (c.end) {
        case End::Released: break;
        case End::Faint: expectEndsWhereTheSoundDid(left); break;
        case End::Silent: EXPECT_EQ(lastPeak(left, kRate / 10), 0.0f); break;
        case End::Sounding: EXPECT_GT(lastPeak(left, kRate / 10), 1e-3f); break;
        }
        const size_t told = run.err.find("while the sound still plays");
        if (c.cut.empty()) {
            EXPECT_EQ(told, std::string::npos) << run.err;
            continue;
        }
        // With how loud its last 100 ms still were.
        const size_t at = run.err.find(c.cut);
        ASSERT_NE(at, std::string::npos) << run.err;
        const double said = std::atof(run.err.c_str() + at + c.cut.size());
        EXPECT_NEAR(said, 20.0 * std::log10(lastPeak(left, kRate / 10)), 0.1) << run.err;
        EXPECT_NE(run.err.find(" dBFS at its peak in the last 100 ms): --tail sets how long it may go on\n", at),
                  std::string::npos)
            << run.err;
    }
}

// The WAV file is written as the render goes: a render many times longer
// takes no more memory, and it says how far it has got.
TEST(RenderMain, ALongRenderReportsItsProgressAndKeepsItsMemory)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> shortSong, longSong;
    addNote(shortSong, 1, 0.0, 0.2);
    addNote(longSong, 1, 0.0, 0.2);
    addNote(longSong, 1, 150.0, 150.2);
    writeMidi(dir.file("short.mid"), midiFile(shortSong));
    writeMidi(dir.file("long.mid"), midiFile(longSong));

    const RenderRun brief =
        runRender({"--tail", "0", dir.file("tones.sf2"), dir.file("short.mid"), dir.file("short.wav")}, dir);
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_EQ(brief.err.find("rendered"), std::string::npos) << "a short render says nothing of its progress";
    const RenderRun run = runRender({"--tail", "0", dir.file("tones.sf2"), dir.file("long.mid"), dir.file("long.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("long.wav"), rate);
    std::remove(dir.file("long.wav").c_str());
    EXPECT_NEAR(static_cast<double>(left.size()), 150.2 * kRate, 1.0);
    EXPECT_NEAR(cents(sig::pitchNear(left, static_cast<size_t>(150.05 * kRate), 4096, 441.0, kRate), 441.0), 0.0,
                5.0);
    // 150 seconds of stereo float are 53 MB.
    EXPECT_LT(run.maxRssKb - brief.maxRssKb, 16 * 1024) << "kB more than the short render";
    for (const char* step : {" of 2:30.2 (10 %)\n", " of 2:30.2 (50 %)\n", "rendered 2:30.2 of 2:30.2 (100 %)\n"})
        EXPECT_NE(run.err.find(step), std::string::npos) << step << " in\n" << run.err;
}

TEST(RenderMain, AGeneralMidiPresetRendersItsNoteIntoAWavFile)
{
    if (!std::ifstream(kTimGm).good())
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    writeMidi(dir.file("a4.mid"), oneNoteMidiFile(69));
    // Program 80, the square lead: a steady pitch.
    const RenderRun run = runRender({"--program", "80", kTimGm, dir.file("a4.mid"), dir.file("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    EXPECT_EQ(rate, kRate);
    // One second of note and its release.
    ASSERT_GT(left.size(), static_cast<size_t>(kRate));
    EXPECT_GT(sig::peakAbs(left.data() + kRate / 4, kRate / 2), 0.01);
    EXPECT_NEAR(cents(sig::pitchNear(left, kRate / 5, 8192, 440.0, kRate), 440.0), 0.0, 10.0);
    expectEndsWhereTheSoundDid(left);
}

// FluidR3's sweep pad (program 95) has a release of seconds: the file holds
// all of it, to below -100 dBFS, and no more.
TEST(RenderMain, AGeneralMidiPadRingsOutToSilence)
{
    if (!std::ifstream(kFluidR3).good())
        GTEST_SKIP() << "fluid-soundfont-gm is not installed";
    TempDir dir;
    writeMidi(dir.file("a4.mid"), oneNoteMidiFile(69, 100, 480));
    const RenderRun run = runRender({"--program", "95", kFluidR3, dir.file("a4.mid"), dir.file("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    ASSERT_GT(left.size(), static_cast<size_t>(kRate));
    expectEndsWhereTheSoundDid(left);
}

TEST(RenderMain, WithoutANamedPresetAGeneralMidiFileStartsOnThePiano)
{
    if (!std::ifstream(kTimGm).good())
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    writeMidi(dir.file("a4.mid"), oneNoteMidiFile(69, 100, 96));
    const RenderRun run = runRender({"--tail", "0", kTimGm, dir.file("a4.mid"), dir.file("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("channel 1 plays bank 0 program 0 \"Piano 1\""), std::string::npos) << run.err;
}

// A format 1 file with chunks of another kind before and between its
// tracks plays the notes of every track.
TEST(RenderMain, AFileWithChunksOfOtherKindsPlaysEveryTrack)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const TwoTracks song = twoTracks();
    const std::vector<uint8_t> other = {'X', 'F', 'I', 'H', 0, 0, 0, 4, 'X', 'F', 0x02, 0x00};
    std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const std::vector<uint8_t>& chunk : {other, midiTrackChunk(song.first), other, midiTrackChunk(song.second)})
        midi.insert(midi.end(), chunk.begin(), chunk.end());
    writeMidi(dir.file("song.mid"), midi);
    const RenderRun run = runRender({"--tail", "0.2", dir.file("tones.sf2"), dir.file("song.mid"), dir.file("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    expectTones(left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}});
}

namespace {

// An instrument file, sound.qzi in dir, saved at 120 beats a minute: one
// group over every key playing the mono 16-bit frames of sound.wav beside
// it at their own pitch on key 60; shape sets the group and zone up.
std::string instrumentFile(const TempDir& dir, const std::vector<int32_t>& frames,
                           const std::function<void(Group&, Zone&)>& shape)
{
    writeFileBytes(dir.file("sound.wav"), wavFile(WavFormat{}, pcmLE(frames, 16)));
    FakeSampleMemoryScope memory; // where the slice markers live
    Sample sample;                // outlives the instrument, which holds it without a pool
    sample.path.parseNative(dir.file("sound.wav").c_str(), kStyleNative);
    sample.frameCount = static_cast<int32_t>(frames.size());
    Instrument instrument;
    Group* group = instrument.addGroup(-1, kRate, 120.0f);
    Zone* zone = instrument.addZone(0);
    zone->sample = &sample;
    zone->lowKey = 0;
    zone->highKey = 127;
    zone->lowVelocity = 1;
    zone->highVelocity = 127;
    zone->rootKey = 60;
    shape(*group, *zone);
    LocationPath location;
    location.parseNative(dir.file("sound.qzi").c_str(), kStyleNative);
    const PatchSaveResult saved = saveInstrument(instrument, location, 0, 120.0f);
    EXPECT_TRUE(saved.ok) << saved.error;
    return dir.file("sound.qzi");
}

// The frames where the sound rises above a tenth of its peak after at least
// gap frames below it.
std::vector<int64_t> onsets(const std::vector<float>& x, int gap)
{
    const double threshold = 0.1 * sig::peakAbs(x);
    std::vector<int64_t> found;
    int64_t quiet = gap;
    for (size_t f = 0; f < x.size(); ++f) {
        if (std::fabs(x[f]) <= threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= gap)
            found.push_back(static_cast<int64_t>(f));
        quiet = 0;
    }
    return found;
}

// Key 60 held from the start to quarter 12 through the instrument file
// patch of dir, at 90 beats a minute and 180 from changeTick on; the left
// channel of the render, empty when it failed.
std::vector<float> renderAtChangingTempo(const TempDir& dir, const std::string& patch, uint32_t changeTick)
{
    const std::vector<MidiTestEvent> events = {midiTestTempo(0, 90.0), {0, 0x90, 60, 100},
                                               midiTestTempo(changeTick, 180.0),
                                               {kMidiTestTicksPerQuarter * 12, 0x80, 60, 0}};
    writeMidi(dir.file("song.mid"), midiFile(events));
    const RenderRun run = runRender({patch, dir.file("song.mid"), dir.file("out.wav")}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    int rate = 0;
    return run.status == 0 ? leftChannel(dir.file("out.wav"), rate) : std::vector<float>();
}

} // namespace

// The file's tempo reaches the engine as a host's transport gives it: a
// sliced loop whose slices follow the tempo (a bar of eighth-note slices at
// 120 beats a minute) plays its slices an eighth of the file's tempo apart,
// 90 beats a minute, and follows the file's change to 180 within two slices.
TEST(RenderMain, ASlicedLoopPlaysAtTheFilesTempoAndFollowsItsChanges)
{
    TempDir dir;
    // Sixteen slices of 11025 frames, each a burst of 1 kHz, then silence.
    constexpr int kSlice = 11025;
    constexpr int kSlices = 16;
    std::vector<int32_t> frames(kSlice * kSlices, 0);
    for (int s = 0; s < kSlices; ++s)
        for (int i = 0; i < 1000; ++i)
            frames[size_t(s * kSlice + i)] = static_cast<int32_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * 1000.0 * i / kRate)));
    const std::string patch = instrumentFile(dir, frames, [&](Group& group, Zone& zone) {
        setEvenMarkers(zone.sliceMarkers, kSlice, kSlice * kSlices);
        group.grain.type = kGrainSliceMachine;
        group.grain.sliceAttack = 0.0f;
        group.grain.sliceRelease = 0.0f;
        // Two bars of material (4 s at 120) over two whole notes.
        group.grain.speed = 2.0f;
        group.grain.noteValue_speed.sync = true;
        group.grain.noteValue_speed.length = 4.0f;
        group.grain.noteValue_speed.referenceMs = 4000.0f;
    });
    // 180 from 5.75 quarters (3.833 s) on.
    const std::vector<int64_t> starts =
        onsets(renderAtChangingTempo(dir, patch, kMidiTestTicksPerQuarter * 23 / 4), 2000);
    ASSERT_EQ(starts.size(), size_t(kSlices));
    // An eighth at 90 is 14700 frames; at 180, 7350. The change comes at
    // frame 169050, within slice 11: the slice due next may keep its time,
    // the ones after it are an eighth at 180 apart.
    constexpr int64_t kChange = 169050;
    for (size_t i = 1; i < starts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "slice " << i << " at " << starts[i]);
        if (starts[i - 1] < kChange && starts[i] > kChange)
            continue;
        EXPECT_NEAR(starts[i] - starts[i - 1], starts[i] < kChange ? 14700 : 7350, 2);
    }
}

// A tempo-synced LFO, a cycle a quarter note on a steady tone's volume,
// beats at the file's tempo: 1.5 Hz at 90 beats a minute, 3 Hz after the
// file's change to 180.
TEST(RenderMain, ATempoSyncedLfoBeatsAtTheFilesTempo)
{
    TempDir dir;
    // Six seconds of 500 Hz: 441 frames hold five periods.
    std::vector<int32_t> frames(size_t(6 * kRate));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int32_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 500.0 * double(i) / kRate)));
    const std::string patch = instrumentFile(dir, frames, [](Group& group, Zone&) {
        InternalModulator& lfo = group.internalModulators[0];
        lfo.modulatorType = kModulatorLfo;
        lfo.routeCount = 1;
        lfo.routes[0].target = kTargetVolume;
        lfo.routes[0].intensity = 0.5f;
        lfo.frequency = 1.0f;
        lfo.frequencyNoteValue.sync = true;
        lfo.frequencyNoteValue.length = 1.0f;
    });
    // 180 from 4.5 quarters (3 s) on, to 5.5 s.
    const std::vector<float> left = renderAtChangingTempo(dir, patch, kMidiTestTicksPerQuarter * 9 / 2);
    // The level every 441 frames, a hundred a second.
    std::vector<float> level;
    for (size_t f = 0; f + 441 <= left.size(); f += 441)
        level.push_back(static_cast<float>(sig::rms(left.data() + f, 441)));
    // Of the rates given, the one the level beats at most strongly over two
    // seconds from from (a whole number of cycles of each).
    const auto beat = [&level](double from, std::initializer_list<double> rates) {
        const auto first = static_cast<size_t>(from * 100.0);
        if (first + 200 > level.size())
            return 0.0;
        double best = 0.0, strongest = -1.0;
        for (double hertz : rates) {
            const double strength = sig::magnitudeAt(level.data() + first, 200, hertz, 100.0);
            if (strength > strongest) {
                strongest = strength;
                best = hertz;
            }
        }
        return best;
    };
    EXPECT_EQ(beat(1.0, {1.5, 2.0, 3.0}), 1.5);
    EXPECT_EQ(beat(3.5, {1.5, 2.0, 3.0, 4.0}), 3.0);
}

TEST(RenderMain, AnAkaiProgramIsNamedByItsLocation)
{
    TempDir dir;
    AkaiTestSample tone;
    tone.name = "TONE";
    for (int i = 0; i < kRate / 2; ++i)
        tone.frames.push_back(static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate))));
    tone.loops = {{static_cast<uint32_t>(kRate / 2), 11025, 9999}};
    AkaiTestKeygroup keygroup;
    keygroup.zones[0].sample = "TONE";
    AkaiTestProgram program;
    program.name = "TONE PROG";
    program.keygroups = {keygroup};
    writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"TONES", {tone}, {program}}}}}).writeTo(dir.file("disk.img"));
    createAkaiReader(dir.file("no-devices"));
    LocationPath location;
    ASSERT_TRUE(location.makeAkaiLocation(akaiAddImage(dir.file("disk.img")), 0, 0, String(), String(),
                                          String("TONE PROG")));
    destroyAkaiReader(); // the renderer finds the image from the location alone
    const std::string encoded = location.encode().c_str();
    ASSERT_EQ(encoded[0], '@');

    writeMidi(dir.file("c4.mid"), oneNoteMidiFile(60));
    const RenderRun run = runRender({"--location", encoded, "--tail", "0.5", dir.file("c4.mid"), dir.file("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    ASSERT_GE(left.size(), static_cast<size_t>(kRate));
    EXPECT_NEAR(cents(sig::pitchNear(left, kRate / 5, 8192, 441.0, kRate), 441.0), 0.0, 5.0);

    EXPECT_EQ(runRender({"--location", "not a location", dir.file("c4.mid"), dir.file("x.wav")}, dir).status, 2);
    EXPECT_EQ(runRender({"--location", encoded, "--program", "3", dir.file("c4.mid"), dir.file("x.wav")}, dir).status, 2);
}

// A bank plays as General MIDI has it: each channel's level follows its
// volume (controller 7) and its place its pan (controller 10), a channel on
// its own also where two play one preset. --no-volume-pan plays every note
// at the preset's own level and place.
TEST(RenderMain, ChannelVolumeAndPanSetEachChannelsLevelAndPlace)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addMessage(events, 0.0, 0xB0, 1, 7, 127);
    addNote(events, 1, 0.0, 0.4);
    addMessage(events, 0.45, 0xB0, 1, 7, 64);
    addNote(events, 1, 0.5, 0.9);
    // Channel 2 plays the same preset, turned down further, alone and then
    // with channel 1, which keeps its level: the two notes, in phase, add.
    addMessage(events, 0.45, 0xB0, 2, 7, 20);
    addNote(events, 2, 1.0, 1.4);
    addNote(events, 2, 1.5, 1.9);
    addNote(events, 1, 1.5, 1.9);
    addMessage(events, 1.95, 0xB0, 1, 10, 0);
    addNote(events, 1, 2.0, 2.4);
    writeMidi(dir.file("song.mid"), midiFile(events));

    const auto render = [&](std::vector<std::string> options) {
        options.insert(options.end(), {"--tail", "0.2", dir.file("tones.sf2"), dir.file("song.mid"),
                                       dir.file("out.wav")});
        const RenderRun run = runRender(options, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        int rate = 0;
        return std::make_pair(wavChannel(dir.file("out.wav"), rate, 0), wavChannel(dir.file("out.wav"), rate, 1));
    };
    const auto [left, right] = render({});
    const double full = levelDb(left, 0.1, 0.35);
    const double half = levelDb(left, 0.6, 0.85);
    const double low = levelDb(left, 1.1, 1.35);
    EXPECT_LT(half - full, -6.0) << "controller 7 at 64";
    EXPECT_LT(low - half, -6.0) << "controller 7 at 20";
    const double sum = 20.0 * std::log10(std::pow(10.0, half / 20.0) + std::pow(10.0, low / 20.0));
    EXPECT_NEAR(levelDb(left, 1.6, 1.85), sum, 0.5) << "each channel at its own level";
    EXPECT_LT(levelDb(right, 2.1, 2.35) - levelDb(left, 2.1, 2.35), -20.0) << "panned hard left";

    const auto [plainLeft, plainRight] = render({"--no-volume-pan"});
    EXPECT_NEAR(levelDb(plainLeft, 0.6, 0.85), levelDb(plainLeft, 0.1, 0.35), 0.1);
    EXPECT_NEAR(levelDb(plainLeft, 1.1, 1.35), levelDb(plainLeft, 0.1, 0.35), 0.1);
    EXPECT_NEAR(levelDb(plainRight, 2.1, 2.35), levelDb(plainLeft, 2.1, 2.35), 0.1);
}

// A pan on any channel is heard, also where the first channel never pans:
// channel 2 alone goes hard left, channel 1 stays in the middle.
TEST(RenderMain, APanOnAChannelOtherThanTheFirstIsHeard)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 0.4);
    addMessage(events, 0.0, 0xB0, 2, 10, 0);
    addNote(events, 2, 0.5, 0.9);
    const auto [run, left] = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    int rate = 0;
    const std::vector<float> right = wavChannel(dir.file("out.wav"), rate, 1);
    EXPECT_NEAR(levelDb(right, 0.1, 0.35), levelDb(left, 0.1, 0.35), 0.1) << "channel 1 in the middle";
    EXPECT_LT(levelDb(right, 0.6, 0.85) - levelDb(left, 0.6, 0.85), -40.0) << "channel 2 hard left";
}

namespace {

struct StereoLevels {
    double left;  // dB
    double right; // dB
    double power; // of both sides, dB
};

// Tone441 held on channel 1 after the controllers given (number, value),
// rendered with options: its levels from 0.2 to 0.5 seconds.
StereoLevels heldToneLevels(const TempDir& dir, const std::vector<std::pair<int, int>>& controllers,
                            const std::vector<std::string>& options = {})
{
    std::vector<MidiTestEvent> events;
    for (const auto& [number, value] : controllers)
        addMessage(events, 0.0, 0xB0, 1, number, value);
    addNote(events, 1, 0.01, 0.6);
    writeMidi(dir.file("held.mid"), midiFile(events));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--tail", "0", dir.file("tones.sf2"), dir.file("held.mid"), dir.file("held.wav")});
    const RenderRun run = runRender(arguments, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    int rate = 0;
    StereoLevels levels;
    levels.left = levelDb(wavChannel(dir.file("held.wav"), rate, 0), 0.2, 0.5);
    levels.right = levelDb(wavChannel(dir.file("held.wav"), rate, 1), 0.2, 0.5);
    levels.power = 10.0 * std::log10(std::pow(10.0, levels.left / 10.0) + std::pow(10.0, levels.right / 10.0));
    return levels;
}

} // namespace

// Volume (controller 7) and expression (11) scale a channel's level as a
// General MIDI player does, 40 log10(value / 127) dB, and pan (10) moves it
// between the sides at the same power; a channel that sets no volume plays
// at General MIDI's 100. --no-volume-pan leaves every level where it was.
TEST(RenderMain, VolumeExpressionAndPanFollowTheGeneralMidiCurves)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const double full = heldToneLevels(dir, {{7, 127}}).power;
    const auto gm = [](int value) { return 40.0 * std::log10(value / 127.0); };
    const struct {
        int controller;
        int value;
    } levels[] = {{7, 100}, {7, 64}, {7, 40}, {7, 20}, {11, 64}, {11, 20}};
    for (const auto& l : levels)
        EXPECT_NEAR(heldToneLevels(dir, {{7, 127}, {l.controller, l.value}}).power - full, gm(l.value), 1.0)
            << "controller " << l.controller << " at " << l.value;
    EXPECT_NEAR(heldToneLevels(dir, {}).power - full, gm(100), 1.0) << "nothing set";
    EXPECT_NEAR(heldToneLevels(dir, {{7, 64}, {11, 64}}).power - full, 2.0 * gm(64), 1.0) << "both at 64";
    EXPECT_NEAR(heldToneLevels(dir, {{11, 127}}).power - full, gm(100), 1.0) << "expression alone";

    const struct {
        int pan;
        double leftOverRight; // dB; with a constant-power law
    } pans[] = {{0, 60.0}, {16, 13.7}, {32, 7.7}, {64, 0.0}, {96, -7.8}, {112, -14.1}, {127, -60.0}};
    for (const auto& p : pans) {
        const StereoLevels panned = heldToneLevels(dir, {{7, 127}, {10, p.pan}});
        EXPECT_NEAR(panned.power, full, 1.0) << "pan " << p.pan;
        const double apart = panned.left - panned.right;
        if (std::fabs(p.leftOverRight) >= 60.0)
            EXPECT_GT(apart * p.leftOverRight, 60.0 * 60.0) << "pan " << p.pan;
        else
            EXPECT_NEAR(apart, p.leftOverRight, 1.0) << "pan " << p.pan;
    }

    const double plain = heldToneLevels(dir, {}, {"--no-volume-pan"}).power;
    for (const auto& l : levels)
        EXPECT_NEAR(heldToneLevels(dir, {{l.controller, l.value}}, {"--no-volume-pan"}).power, plain, 0.1)
            << "--no-volume-pan, controller " << l.controller << " at " << l.value;
    const StereoLevels hardLeft = heldToneLevels(dir, {{10, 0}}, {"--no-volume-pan"});
    EXPECT_NEAR(hardLeft.left, hardLeft.right, 0.1) << "--no-volume-pan, pan 0";
}

namespace {

// A bank whose one preset is a linked stereo pair: the first tone on the
// left, the second 6 dB below it on the right, each looped.
std::string stereoPairBank()
{
    std::vector<Sf2TestSample> sides(2);
    for (int s = 0; s < 2; ++s) {
        Sf2TestSample& side = sides[size_t(s)];
        side.name = s == 0 ? "Left" : "Right";
        const double amplitude = s == 0 ? 16000.0 : 8000.0;
        for (int i = 0; i < kLoopFrames; ++i)
            side.frames.push_back(
                static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * kTones[s].hertz * i / kRate))));
        side.pitch = kKey;
        side.loopEnd = kLoopFrames;
        side.type = s == 0 ? 4 : 2;
        side.link = static_cast<uint16_t>(1 - s);
    }
    const Sf2TestZone left{{17, -500}, {54, 1}, {53, 0}};
    const Sf2TestZone right{{17, 500}, {54, 1}, {53, 1}};
    return sf2PresetBank(sides, {{"Pair", {left, right}}}, {{"Pair", {{{41, 0}}}, 0, 0}});
}

} // namespace

// Pan moves each half of a stereo pair from its own side at its own power,
// as General MIDI players pan the two voices of a pair: towards the right
// the left half goes to the middle while the right half stays, and the
// other way round. A pair of halves that differ keeps its power at every
// pan.
TEST(RenderMain, PanMovesEachHalfOfAStereoPairFromItsSide)
{
    TempDir dir;
    writeFileBytes(dir.file("pair.sf2"), stereoPairBank());
    // The magnitude of each half's tone on each side while pan stands at value.
    struct Sides {
        double leftHalf[2];
        double rightHalf[2];
    };
    const auto render = [&dir](int value) {
        std::vector<MidiTestEvent> events;
        addMessage(events, 0.0, 0xB0, 1, 7, 127);
        addMessage(events, 0.0, 0xB0, 1, 10, value);
        addNote(events, 1, 0.01, 0.6);
        writeMidi(dir.file("pan.mid"), midiFile(events));
        const RenderRun run = runRender({"--tail", "0", dir.file("pair.sf2"), dir.file("pan.mid"), dir.file("pan.wav")}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        Sides sides{};
        for (int c = 0; c < 2; ++c) {
            int rate = 0;
            const std::vector<float> channel = wavChannel(dir.file("pan.wav"), rate, c);
            // Three loops from 0.2 s: whole periods of both tones.
            const size_t from = static_cast<size_t>(0.2 * kRate);
            if (channel.size() < from + 3 * kLoopFrames)
                return sides;
            sides.leftHalf[c] = sig::magnitudeAt(channel.data() + from, 3 * kLoopFrames, kTones[0].hertz, kRate);
            sides.rightHalf[c] = sig::magnitudeAt(channel.data() + from, 3 * kLoopFrames, kTones[1].hertz, kRate);
        }
        return sides;
    };
    const Sides middle = render(64);
    ASSERT_GT(middle.leftHalf[0], 0.0);
    EXPECT_NEAR(20.0 * std::log10(middle.leftHalf[0] / middle.rightHalf[1]), 6.0, 0.1);
    const auto db = [](double magnitude, double reference) {
        return 20.0 * std::log10(std::max(magnitude, 1e-12) / reference);
    };
    const struct {
        int value;
        double leftHalfAt;  // position, -1 to 1
        double rightHalfAt;
    } cases[] = {{0, -1.0, 0.0}, {32, -1.0, 0.5}, {96, 32.0 / 63.0 - 1.0, 1.0}, {127, 0.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Sides panned = render(c.value);
        // Each half: cos and sin of its angle, of its level on its own side.
        for (const auto& [at, got, own] :
             {std::make_tuple(c.leftHalfAt, panned.leftHalf, middle.leftHalf[0]),
              std::make_tuple(c.rightHalfAt, panned.rightHalf, middle.rightHalf[1])}) {
            const double angle = (at + 1.0) * M_PI / 4.0;
            if (std::cos(angle) > 1e-3)
                EXPECT_NEAR(db(got[0], own), 20.0 * std::log10(std::cos(angle)), 0.2) << "left side, half at " << at;
            else
                EXPECT_LT(db(got[0], own), -60.0) << "left side, half at " << at;
            if (std::sin(angle) > 1e-3)
                EXPECT_NEAR(db(got[1], own), 20.0 * std::log10(std::sin(angle)), 0.2) << "right side, half at " << at;
            else
                EXPECT_LT(db(got[1], own), -60.0) << "right side, half at " << at;
        }
        const auto power = [](const Sides& s) {
            return s.leftHalf[0] * s.leftHalf[0] + s.leftHalf[1] * s.leftHalf[1] + s.rightHalf[0] * s.rightHalf[0]
                + s.rightHalf[1] * s.rightHalf[1];
        };
        EXPECT_NEAR(10.0 * std::log10(power(panned) / power(middle)), 0.0, 0.1);
    }
}

// Channels sharing a preset, and one of them changing its program once all
// sixteen have played: it moves to the new preset and the song plays on to
// its end, with volume and pan and without alike.
TEST(RenderMain, AProgramChangeOnChannelsSharingAPresetPlaysOn)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    for (int channel = 1; channel <= 16; ++channel)
        addNote(events, channel, 0.0, 0.2);
    // Channel 1 again, so that the slot given up is another channel's.
    addNote(events, 1, 0.25, 0.35);
    addMessage(events, 0.5, 0xC0, 16, 5);
    addNote(events, 16, 0.5, 0.9);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--tail", "0.1"}, std::vector<std::string>{"--tail", "0.1", "--no-volume-pan"}}) {
        const auto [run, left] = renderSong(dir, "tones.sf2", events, options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("channel 16 from 0:00.5 plays bank 0 program 5 \"Tone525\""), std::string::npos)
            << run.err;
        expectTones(left, {{0.6, 0.85, 1}});
    }
}

namespace {

// A bank whose one preset plays a short sample through an instrument of a
// zone for each key: the import gives it a group a key.
std::string zoneEveryKeyBank()
{
    Sf2TestSample sample = sf2Sample("Short", 2048, kKey);
    std::vector<Sf2TestZone> zones;
    for (int key = 0; key < 128; ++key)
        zones.push_back({{43, sf2Range(key, key)}, {53, 0}});
    return sf2PresetBank({sample}, {{"Keys", zones}}, {{"Keys", {{{41, 0}}}, 0, 0}});
}

} // namespace

// Channels playing one preset share its instrument as well as its samples,
// with volume and pan as without: fifteen of them take at most 1.3 times
// the memory of one, where an instrument of 128 groups a channel took
// several times as much.
TEST(RenderMain, ChannelsOnOnePresetHoldItsInstrumentOnce)
{
    TempDir dir;
    writeFileBytes(dir.file("keys.sf2"), zoneEveryKeyBank());
    std::vector<MidiTestEvent> one, fifteen;
    addNote(one, 1, 0.0, 0.1);
    for (int channel = 1; channel <= 16; ++channel)
        if (channel != 10)
            addNote(fifteen, channel, 0.0, 0.1);
    writeMidi(dir.file("one.mid"), midiFile(one));
    writeMidi(dir.file("fifteen.mid"), midiFile(fifteen));
    for (const std::string option : {"", "--no-volume-pan"}) {
        const auto render = [&](const char* midi) {
            std::vector<std::string> arguments = {"--tail", "0", dir.file("keys.sf2"), dir.file(midi), dir.file("out.wav")};
            if (!option.empty())
                arguments.insert(arguments.begin(), option);
            const RenderRun run = runRender(arguments, dir);
            EXPECT_EQ(run.status, 0) << run.err;
            return run;
        };
        const RenderRun single = render("one.mid");
        const RenderRun all = render("fifteen.mid");
        EXPECT_NE(all.err.find("channel 16 plays"), std::string::npos) << all.err;
        EXPECT_LT(all.maxRssKb, single.maxRssKb * 13 / 10) << option << " kB for fifteen channels, against "
                                                              << single.maxRssKb << " for one";
    }
}

// An instrument whose samples cannot all be loaded renders what it has, and
// the render says which samples it went without and ends with a status of
// its own: the file is not the instrument's sound.
TEST(RenderMain, SamplesThatCannotBeLoadedAreNamedAndTheStatusSaysSo)
{
    TempDir dir;
    const std::string samples = dir.file("Strings Samples");
    std::filesystem::create_directories(samples);
    std::vector<int32_t> tone(kRate);
    for (int i = 0; i < kRate; ++i)
        tone[size_t(i)] = int32_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate)));
    writeFileBytes(samples + "/low.wav", wavFile({1, 16, uint32_t(kRate)}, pcmLE(tone, 16)));
    Exs24TestInstrument exs;
    exs.bigEndian = true;
    exs.name = "Strings";
    std::string folder = samples;
    std::replace(folder.begin(), folder.end(), '/', ':');
    for (int i = 0; i < 2; ++i) {
        Exs24TestZone zone;
        zone.keyLow = uint8_t(64 * i);
        zone.keyHigh = uint8_t(64 * i + 63);
        zone.rootKey = 69;
        zone.sampleEnd = kRate;
        zone.sampleIndex = i;
        exs.zones.push_back(zone);
        exs.samples.push_back({i == 0 ? "low.wav" : "high.wav", kRate, "Macintosh HD" + folder + ":"});
    }
    exs.groups.push_back({});
    const std::vector<uint8_t> bytes = exs24File(exs);
    writeFileBytes(dir.file("Strings.exs"), std::string(bytes.begin(), bytes.end()));
    std::vector<MidiTestEvent> events;
    events.push_back({0, 0x90, 40, 100});
    events.push_back({ticks(0.5), 0x80, 40, 0});
    writeMidi(dir.file("song.mid"), midiFile(events));

    const RenderRun run = runRender({"--tail", "0", dir.file("Strings.exs"), dir.file("song.mid"), dir.file("out.wav")}, dir);
    EXPECT_EQ(run.status, 11) << run.err;
    EXPECT_NE(run.err.find("gwRender: " + dir.file("Strings.exs") + ": the sample " + samples + "/high.wav cannot be found\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("low.wav"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("out.wav is written without the 1 sample that could not be loaded"), std::string::npos)
        << run.err;
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    EXPECT_GT(levelDb(left, 0.1, 0.4), -40.0) << "the sample that loaded plays";
}

// An instrument of the program's own format and a drum kit, each naming a
// sample that is a named pipe beside one that is a file: gwRender waited
// in the pipe's open for ever. It names the pipe for what it is, plays the
// sample that is a file and says the render is without the other.
TEST(RenderMain, ASampleThatIsANamedPipeIsNamedAndTheRenderGoesOnWithoutIt)
{
    TempDir dir;
    std::vector<int32_t> tone(kRate);
    for (int i = 0; i < kRate; ++i)
        tone[size_t(i)] = int32_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate)));
    const std::string samples = dir.file("Kit Samples");
    std::filesystem::create_directories(samples);
    writeFileBytes(samples + "/tone.wav", wavFile({1, 16, uint32_t(kRate)}, pcmLE(tone, 16)));
    {
        // Saved while both are files; the second becomes a pipe afterwards.
        writeFileBytes(samples + "/pipe.wav", wavFile({1, 16, uint32_t(kRate)}, pcmLE(tone, 16)));
        FakeSampleMemoryScope memory;
        Sample samplesOfZones[2];
        Instrument instrument;
        instrument.addGroup(-1, kRate, 120.0f);
        for (int i = 0; i < 2; ++i) {
            samplesOfZones[i].path.parseNative((samples + (i == 0 ? "/tone.wav" : "/pipe.wav")).c_str(), kStyleNative);
            samplesOfZones[i].frameCount = kRate;
            Zone* zone = instrument.addZone(0);
            zone->sample = &samplesOfZones[i];
            zone->lowKey = uint8_t(64 * i);
            zone->highKey = uint8_t(64 * i + 63);
            zone->lowVelocity = 1;
            zone->highVelocity = 127;
            zone->rootKey = 69;
        }
        LocationPath location;
        location.parseNative(dir.file("Strings.qzi").c_str(), kStyleNative);
        const PatchSaveResult saved = saveInstrument(instrument, location, 0, 120.0f);
        ASSERT_TRUE(saved.ok) << saved.error;
        std::filesystem::remove(samples + "/pipe.wav");
    }
    ASSERT_EQ(::mkfifo((samples + "/pipe.wav").c_str(), 0600), 0);
    writeFileBytes(dir.file("Kit.kit"),
                   "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n"
                   "<SampleSlot index=\"0\" label=\"Tone\" lowKey=\"0\" highKey=\"63\" rootKey=\"69\">\n"
                   "  <Sample file=\"tone.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n"
                   "<SampleSlot index=\"1\" label=\"Pipe\" lowKey=\"64\" highKey=\"127\" rootKey=\"69\">\n"
                   "  <Sample file=\"pipe.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n"
                   "</TambrelPatch>\n");
    std::vector<MidiTestEvent> events;
    events.push_back({0, 0x90, 40, 100});
    events.push_back({ticks(0.5), 0x80, 40, 0});
    writeMidi(dir.file("song.mid"), midiFile(events));

    for (const char* instrument : {"Strings.qzi", "Kit.kit"}) {
        SCOPED_TRACE(instrument);
        const RenderRun run = runRender({"--tail", "0", dir.file(instrument), dir.file("song.mid"), dir.file("out.wav")},
                                        dir, 120.0);
        EXPECT_EQ(run.status, 11) << run.err;
        EXPECT_NE(run.err.find("gwRender: " + dir.file(instrument) + ": the sample " + samples
                               + "/pipe.wav cannot be read: it is a named pipe\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("tone.wav"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("out.wav is written without the 1 sample that could not be loaded"), std::string::npos)
            << run.err;
        int rate = 0;
        const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
        EXPECT_GT(levelDb(left, 0.1, 0.4), -40.0) << "the sample that is a file plays";
        std::filesystem::remove(dir.file("out.wav"));
    }
}

// Input files that are none (a named pipe, with or without a writer, a
// device, a folder) are named for what they are at once: a pipe as the bank
// or the MIDI file held the render in its open or its read for ever, and
// the device as the MIDI file was read until memory ran out (a run that
// waits ends at its time limit with status -1). An instrument named by a
// location reaches its importer, which names it too. A MIDI file too large
// for one is refused unread.
TEST(RenderMain, InputFilesThatAreNoFilesAreNamedWithoutAWait)
{
    TempDir dir;
    const std::string tones = dir.file("tones.sf2");
    writeFileBytes(tones, toneBank(std::vector<int>{0}));
    const std::string song = dir.file("song.mid");
    writeMidi(song, oneNoteMidiFile(69));
    const std::string out = dir.file("out.wav");
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> said;
    std::vector<std::unique_ptr<NotFiles>> made;
    for (const char* extension : {".sf2", "", ".exs", ".mid"}) {
        const std::string folder = dir.file(std::string("kind") + extension);
        std::filesystem::create_directories(folder);
        made.push_back(std::make_unique<NotFiles>(folder, extension));
        ASSERT_TRUE(made.back()->made());
        for (const NotFiles::Entry& e : made.back()->entries()) {
            const std::string why = "gwRender: " + e.path + " is " + e.kind + ", not a file\n";
            if (std::string(extension) == ".mid") {
                runs.push_back({tones, e.path, out});
            } else {
                runs.push_back({e.path, song, out});
                if (std::string(extension) == ".sf2") {
                    runs.push_back({"--list", e.path});
                    said.push_back(why);
                }
            }
            said.push_back(why);
        }
    }
    ASSERT_EQ(runs.size(), said.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i][0] + " " + runs[i][1]);
        const RenderRun run = runRender(runs[i], dir, 120.0);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err, said[i]);
        EXPECT_FALSE(exists(out));
    }

    const NotFiles byLocation(dir.path(), ".exs");
    ASSERT_TRUE(byLocation.made());
    for (const NotFiles::Entry& e : byLocation.entries()) {
        SCOPED_TRACE(e.path + " by its location");
        LocationPath location;
        location.parseNative(e.path.c_str(), kStyleNative);
        const std::string encoded = location.encode().c_str();
        const RenderRun run = runRender({"--location", encoded, song, out}, dir, 120.0);
        EXPECT_EQ(run.status, 9) << run.err;
        EXPECT_EQ(run.err, "gwRender: " + encoded + " could not be loaded: The file cannot be read: it is " + e.kind
                               + ".\n");
    }

    std::ofstream(dir.file("huge.mid"), std::ios::binary) << "MThd";
    std::filesystem::resize_file(dir.file("huge.mid"), kMaxSmfFileBytes + 1);
    const RenderRun huge = runRender({tones, dir.file("huge.mid"), out}, dir, 120.0);
    EXPECT_EQ(huge.status, 8) << huge.err;
    EXPECT_EQ(huge.err, "gwRender: " + dir.file("huge.mid") + " is too large for a MIDI file: more than 64 MiB\n");
    EXPECT_FALSE(exists(out));
}

// What the engine says while the render runs (notes it cannot play) starts
// a line of its own on a terminal, never at the end of the progress line
// rewritten there.
TEST(RenderMain, WhatTheEngineSaysOnATerminalStartsALineOfItsOwn)
{
    TempDir dir;
    std::vector<int32_t> frames(static_cast<size_t>(kRate));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int32_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 441.0 * double(i) / kRate)));
    const std::string patch = instrumentFile(dir, frames, [](Group&, Zone&) {});
    // 272 notes at 10 s, past the engine's 256 voices, in a song long enough
    // (25 s) to show its progress.
    constexpr uint32_t kSecond = kMidiTestTicksPerQuarter * 2;
    std::vector<MidiTestEvent> events;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 40; key < 57; ++key) {
            events.push_back({10 * kSecond, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 100});
            events.push_back({10 * kSecond + kSecond / 2, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0});
        }
    writeMidi(dir.file("song.mid"), midiFile(events, 25 * kSecond));

    RawTerminal terminal;
    ASSERT_TRUE(terminal.isOpen());
    Job job(renderCommand({"--tail", "0.2", patch, dir.file("song.mid"), dir.file("out.wav")}), terminal.path());
    int status = -1;
    const std::string said = terminal.readWhileItRuns(job, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    const size_t told = said.find("gwRender: at 0:10.0 the notes");
    ASSERT_NE(told, std::string::npos) << said;
    ASSERT_GT(told, 0u) << said;
    EXPECT_EQ(said[told - 1], '\n') << "said at the end of the progress line: " << said;
}
