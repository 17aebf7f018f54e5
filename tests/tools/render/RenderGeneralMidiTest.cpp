// gwRender as a General MIDI player has it, run as a program on generated
// banks: a program change leaves every other note sounding however many
// presets a file steps through, and only more than sixteen presets
// sounding at once end notes, which the render names, without a click;
// Reset All Controllers, All Sound Off and General MIDI System On; notes
// shorter than ten milliseconds.

#include "RenderRun.h"

#include "support/FileBytes.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

using namespace rendertest;

namespace {

// The pitch of key on a tone whose key 69 sounds hertz.
double keyHertz(double hertz, int key)
{
    return hertz * std::exp2((key - kKey) / 12.0);
}

void addKey(std::vector<MidiTestEvent>& events, int channel, int key, double on, double off)
{
    const auto c = static_cast<uint8_t>(channel - 1);
    events.push_back({ticks(on), static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(key), 100});
    events.push_back({ticks(off), static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(key), 0});
}

const std::vector<std::vector<std::string>> kMixes = {{}, {"--no-volume-pan"}};

} // namespace

// Sixteen channels hold notes (channel 10 on the drum kit) while the last
// changes its program and plays: every held note, its own included, sounds
// on as in the file without the program change.
TEST(RenderGeneralMidi, AProgramChangeLeavesTheNotesOfEveryChannelSounding)
{
    TempDir dir;
    writeFileBytes(dir.file("gm.sf2"), toneBank({{0, 0, 0, "Tone441"}, {1, 0, 40, "Tone525"}, {3, 128, 0, "Kit367"}}));
    std::vector<MidiTestEvent> plain;
    for (int channel = 1; channel <= 16; ++channel)
        addNote(plain, channel, 0.1, 3.0);
    std::vector<MidiTestEvent> changed = plain;
    addMessage(changed, 1.0, 0xC0, 16, 40);
    addKey(plain, 16, 76, 1.0, 2.5);
    addKey(changed, 16, 76, 1.0, 2.5);
    for (const std::vector<std::string>& mix : kMixes) {
        SCOPED_TRACE(mix.empty() ? "volume and pan" : mix[0]);
        std::vector<std::string> options = mix;
        options.insert(options.end(), {"--tail", "0.2"});
        const Rendered before = renderSong(dir, "gm.sf2", plain, options);
        ASSERT_EQ(before.run.status, 0) << before.run.err;
        const Rendered after = renderSong(dir, "gm.sf2", changed, options);
        ASSERT_EQ(after.run.status, 0) << after.run.err;
        for (const double hertz : {441.0, 367.5}) {
            EXPECT_GT(partialDb(before.left, 1.9, 2.1, hertz), -40.0) << hertz << " Hz";
            EXPECT_NEAR(partialDb(after.left, 1.9, 2.1, hertz), partialDb(before.left, 1.9, 2.1, hertz), 1.0)
                << hertz << " Hz";
        }
        // The new note on the new preset.
        EXPECT_GT(partialDb(after.left, 1.9, 2.1, keyHertz(525.0, 76)), -40.0);
        EXPECT_GT(partialDb(after.left, 1.9, 2.1, keyHertz(525.0, 76)),
                  partialDb(before.left, 1.9, 2.1, keyHertz(525.0, 76)) + 40.0);
        EXPECT_EQ(after.run.err.find(" end:"), std::string::npos) << after.run.err;
    }
}

namespace {

// Programs 1 to 16 play the first tone, 19 (an organ) the third: with the
// organ, seventeen presets, one more than the engine has slots. Program 0,
// the second tone, is for the file without the program changes.
std::string seventeenPresets()
{
    return programBank({{1, 0, 0, "P0"}, {2, 0, 19, "Organ"}}, 1, 16, [](int) { return 0; });
}

} // namespace

// A channel holds an organ chord while another steps through sixteen
// programs, a short note each: the seventeenth preset goes into the slot of
// one whose note has ended, and the chord sounds on as in the file without
// the program changes.
TEST(RenderGeneralMidi, AChannelSteppingThroughTheBankLeavesAnotherChannelsChordSounding)
{
    TempDir dir;
    writeFileBytes(dir.file("organ.sf2"), seventeenPresets());
    std::vector<MidiTestEvent> plain;
    addMessage(plain, 0.0, 0xC0, 2, 19);
    for (const int key : {69, 73, 76})
        addKey(plain, 2, key, 0.1, 4.0);
    std::vector<MidiTestEvent> stepping = plain;
    for (int k = 0; k < 16; ++k) {
        addKey(plain, 1, 60, 0.2 + 0.1 * k, 0.25 + 0.1 * k);
        addMessage(stepping, 0.2 + 0.1 * k, 0xC0, 1, k + 1);
        addKey(stepping, 1, 60, 0.2 + 0.1 * k, 0.25 + 0.1 * k);
    }
    for (const std::vector<std::string>& mix : kMixes) {
        SCOPED_TRACE(mix.empty() ? "volume and pan" : mix[0]);
        std::vector<std::string> options = mix;
        options.insert(options.end(), {"--tail", "0.2"});
        const Rendered before = renderSong(dir, "organ.sf2", plain, options);
        ASSERT_EQ(before.run.status, 0) << before.run.err;
        const Rendered after = renderSong(dir, "organ.sf2", stepping, options);
        ASSERT_EQ(after.run.status, 0) << after.run.err;
        for (const int key : {69, 73, 76})
            for (const double at : {2.0, 3.5}) {
                EXPECT_GT(partialDb(before.left, at - 0.1, at + 0.1, keyHertz(630.0, key)), -40.0);
                EXPECT_NEAR(partialDb(after.left, at - 0.1, at + 0.1, keyHertz(630.0, key)),
                            partialDb(before.left, at - 0.1, at + 0.1, keyHertz(630.0, key)), 1.0)
                    << "key " << key << " at " << at << " s";
            }
        // The last program's note plays.
        EXPECT_GT(partialDb(after.left, 1.71, 1.74, keyHertz(441.0, 60)), -50.0);
        EXPECT_EQ(after.run.err.find(" end:"), std::string::npos) << after.run.err;
    }
}

// A burst of program changes at one tick, a note after each, as a file that
// steps a channel through the bank in one moment has: the notes whose slots
// the later ones take end, and the burst's last note sounds as it would
// alone. Before, every note whose slot was given up held its voice while it
// faded, and the burst took every voice the engine has.
TEST(RenderGeneralMidi, ABurstOfProgramChangesAtOneTickLeavesItsLastNoteSounding)
{
    TempDir dir;
    writeFileBytes(dir.file("organ.sf2"), seventeenPresets());
    std::vector<MidiTestEvent> alone;
    addMessage(alone, 0.5, 0xC0, 1, 19);
    addKey(alone, 1, 69, 0.5, 1.5);
    std::vector<MidiTestEvent> burst;
    for (int k = 0; k < 300; ++k) {
        addMessage(burst, 0.5, 0xC0, 1, k % 17); // seventeen presets, one more than the slots
        addKey(burst, 1, 60, 0.5, 1.5);
    }
    burst.insert(burst.end(), alone.begin(), alone.end());
    const Rendered before = renderSong(dir, "organ.sf2", alone, {"--tail", "0.2"});
    ASSERT_EQ(before.run.status, 0) << before.run.err;
    const Rendered after = renderSong(dir, "organ.sf2", burst, {"--tail", "0.2"});
    ASSERT_EQ(after.run.status, 0) << after.run.err;
    const double organ = partialDb(before.left, 0.8, 1.4, keyHertz(630.0, 69));
    EXPECT_GT(organ, -40.0);
    EXPECT_NEAR(partialDb(after.left, 0.8, 1.4, keyHertz(630.0, 69)), organ, 1.0) << "the last note";
}

namespace {

// Programs 1 to 16, program 1 on the second tone, 16 on the third, the
// others on the first; and a drum kit on the fourth.
std::string sixteenTonesAndAKit()
{
    return programBank({{3, 128, 0, "Kit"}}, 1, 16,
                       [](int program) { return program == 1 ? 1 : program == 16 ? 2 : 0; });
}

// Each of the sixteen channels on a preset of its own of that bank (channel
// 10 on the kit), a note from 0.1 s to first's end on channel 1 and to
// others' on the rest; at 1.0 s channel 1 changes to program 16 and plays a
// note of key 72 until changed's end.
std::vector<MidiTestEvent> sixteenPresetsThenASeventeenth(double first, double others, double changed)
{
    std::vector<MidiTestEvent> events;
    for (int channel = 1; channel <= 16; ++channel) {
        if (channel != 10)
            addMessage(events, 0.0, 0xC0, channel, channel < 10 ? channel : channel - 1);
        addNote(events, channel, 0.1, channel == 1 ? first : others);
    }
    addMessage(events, 1.0, 0xC0, 1, 16);
    addKey(events, 1, 72, 1.0, changed);
    return events;
}

} // namespace

// Sixteen channels hold notes of sixteen presets when channel 1 changes to
// a seventeenth: seventeen would sound at once, so the notes of the one no
// channel plays any more end, the render says whose and when, and every
// other note sounds on.
TEST(RenderGeneralMidi, OnlySeventeenPresetsSoundingAtOnceEndNotesAndTheRenderNamesThem)
{
    TempDir dir;
    writeFileBytes(dir.file("many.sf2"), sixteenTonesAndAKit());
    const std::vector<MidiTestEvent> events = sixteenPresetsThenASeventeenth(3.0, 3.0, 2.5);
    const Rendered rendered = renderSong(dir, "many.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    EXPECT_NE(rendered.run.err.find("at 0:01.0 the notes of channel 1 on bank 0 program 1 \"P1\" end: bank 0 program "
                                    "16 \"P16\" takes their instrument slot, as all 16 hold presets that sound"),
              std::string::npos)
        << rendered.run.err;
    const std::vector<float>& left = rendered.left;
    EXPECT_GT(partialDb(left, 0.5, 0.9, 525.0), -40.0) << "channel 1's first note";
    EXPECT_LT(partialDb(left, 1.5, 2.5, 525.0), partialDb(left, 0.5, 0.9, 525.0) - 60.0) << "ended";
    EXPECT_GT(partialDb(left, 1.5, 2.5, keyHertz(630.0, 72)), -40.0) << "channel 1's new note";
    for (const double hertz : {441.0, 367.5})
        EXPECT_NEAR(partialDb(left, 1.5, 2.5, hertz), partialDb(left, 0.5, 0.9, hertz), 0.5) << hertz << " Hz";
}

// Sixteen channels on sixteen presets, only channel 1's note sounding when
// it changes to a seventeenth: the slot of a preset whose channel plays
// nothing then goes to the new one, the held note sounds on, and that
// channel's next note has its preset loaded again.
TEST(RenderGeneralMidi, APresetNoNoteSoundsOnGivesItsSlotAndComesBackAtItsChannelsNextNote)
{
    TempDir dir;
    writeFileBytes(dir.file("many.sf2"), sixteenTonesAndAKit());
    std::vector<MidiTestEvent> events = sixteenPresetsThenASeventeenth(3.0, 0.2, 1.5);
    addKey(events, 2, 60, 2.0, 2.5);
    const Rendered rendered = renderSong(dir, "many.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    EXPECT_EQ(rendered.run.err.find(" end:"), std::string::npos) << rendered.run.err;
    const std::vector<float>& left = rendered.left;
    EXPECT_NEAR(partialDb(left, 2.6, 2.9, 525.0), partialDb(left, 0.5, 0.8, 525.0), 0.5) << "channel 1's held note";
    EXPECT_GT(partialDb(left, 1.1, 1.4, keyHertz(630.0, 72)), -40.0) << "channel 1's new note";
    EXPECT_GT(partialDb(left, 2.1, 2.4, keyHertz(441.0, 60)), -40.0) << "channel 2's note";
}

// Two channels change program at one tick while their pads release and
// fourteen others hold notes: each new preset takes a pad's slot, the render
// tells just that, and the violin sounds as where channel 1 changes alone.
TEST(RenderGeneralMidi, TwoChannelsChangingProgramAtOneTickKeepEachOthersPresets)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    for (const std::vector<std::string>& mix : kMixes) {
        SCOPED_TRACE(mix.empty() ? "volume and pan" : mix[0]);
        std::vector<std::string> options = mix;
        options.insert(options.end(), {"--tail", "0.2"});
        const Rendered alone = renderSong(dir, "cascade.sf2", cascadeSong(false), options);
        ASSERT_EQ(alone.run.status, 0) << alone.run.err;
        const Rendered both = renderSong(dir, "cascade.sf2", cascadeSong(true), options);
        ASSERT_EQ(both.run.status, 0) << both.run.err;
        for (const auto& [channel, pad, taker] :
             {std::tuple{1, "89 \"Pad89\"", "40 \"Violin\""}, std::tuple{2, "95 \"Pad95\"", "73 \"Flute\""}})
            EXPECT_NE(both.run.err.find("gwRender: at 0:00.5 the releasing notes of channel " + std::to_string(channel)
                                        + " on bank 0 program " + pad + " end: bank 0 program " + taker
                                        + " takes their instrument slot, as all 16 hold presets that sound\n"),
                      std::string::npos)
                << both.run.err;
        size_t ended = 0;
        for (size_t at = both.run.err.find(" end:"); at != std::string::npos; at = both.run.err.find(" end:", at + 1))
            ++ended;
        EXPECT_EQ(ended, 2u) << both.run.err;
        const double violin = partialDb(alone.left, 1.0, 2.0, 441.0);
        EXPECT_GT(violin, -40.0);
        EXPECT_NEAR(partialDb(both.left, 1.0, 2.0, 441.0), violin, 1.0) << "the violin";
        EXPECT_NEAR(partialDb(both.left, 1.0, 2.0, 525.0), violin, 1.0) << "the flute";
        EXPECT_NEAR(partialDb(both.left, 1.0, 2.0, 630.0), partialDb(alone.left, 1.0, 2.0, 630.0), 0.5)
            << "the held notes";
    }
}

// The pads' releases whose slots the violin and the flute take end without
// a click: they fade out over a few milliseconds from the new notes' frame,
// so that no frame lies further off the line of the two before it than the
// sound's own frames do, where before they were cut at the start of the
// block that held the new notes.
TEST(RenderGeneralMidi, ReleasesWhoseSlotGivesWayFadeOutWithoutAClick)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    const Rendered both = renderSong(dir, "cascade.sf2", cascadeSong(true), {"--tail", "0.2"});
    ASSERT_EQ(both.run.status, 0) << both.run.err;
    const auto frame = [](double seconds) { return static_cast<size_t>(seconds * kRate); };
    const double own = sig::largestBend(both.left, frame(0.45), frame(0.49));
    const double around = sig::largestBend(both.left, frame(0.49), frame(0.52));
    EXPECT_LT(around, 2.0 * own) << "the sound's own bends reach " << own;
}

namespace {

// Near the engine's 256 voices on FluidR3_GM: fifteen melodic channels hold
// eight keys each of a sustained preset from the start (channel 1 the
// drawbar organ, one channel a preset of three voices a note), channel 10
// plays a closed hi-hat every 50 ms (so all sixteen slots hold presets that
// sound), and channel 1 changes to the flute at 0.5 s; with chord, it plays
// keys 96, 100 and 103 at velocity 127 from 1.0 to 3.0 s.
std::vector<MidiTestEvent> fullSlotsSong(bool chord)
{
    constexpr struct {
        int channel;
        int program;
    } kHeld[] = {{1, 16},  {2, 48},  {3, 49},  {4, 50},  {5, 52},  {6, 20},  {7, 21},  {8, 61},
                 {9, 94},  {11, 95}, {12, 41}, {13, 42}, {14, 53}, {15, 54}, {16, 91}};
    std::vector<MidiTestEvent> events;
    for (const auto& held : kHeld) {
        addMessage(events, 0.0, 0xC0, held.channel, held.program);
        // Black keys: no harmonic of theirs near the chord's tones.
        for (const int key : {49, 51, 54, 56, 58, 61, 63, 66})
            addKey(events, held.channel, key, 0.0, 3.5);
    }
    for (int beat = 0; beat < 70; ++beat)
        addKey(events, 10, 42, 0.05 * beat, 0.05 * beat + 0.02);
    addMessage(events, 0.5, 0xC0, 1, 73);
    if (chord)
        for (const int key : {96, 100, 103}) {
            events.push_back({ticks(1.0), 0x90, static_cast<uint8_t>(key), 127});
            events.push_back({ticks(3.0), 0x80, static_cast<uint8_t>(key), 0});
        }
    return events;
}

} // namespace

// The flute takes the organ's slot for its chord while every other voice
// sounds: the organ's notes that gave the slot up make way for the chord,
// their fades cut short, and each of its three notes sounds. Before, the
// fading voices kept their voices and two of the three notes never sounded,
// untold.
TEST(RenderGeneralMidi, NearTheVoiceLimitAChordOnAPresetThatTookASlotSoundsWhole)
{
    if (!std::ifstream(kFluidR3).good())
        GTEST_SKIP() << "fluid-soundfont-gm is not installed";
    TempDir dir;
    const auto render = [&dir](bool chord) {
        writeMidi(dir.file("song.mid"), midiFile(fullSlotsSong(chord)));
        Rendered rendered;
        rendered.run = runRender({"--tail", "0.2", kFluidR3, dir.file("song.mid"), dir.file("out.wav")}, dir);
        int rate = 0;
        rendered.left = leftChannel(dir.file("out.wav"), rate);
        return rendered;
    };
    const Rendered without = render(false);
    ASSERT_EQ(without.run.status, 0) << without.run.err;
    const Rendered with = render(true);
    ASSERT_EQ(with.run.status, 0) << with.run.err;
    EXPECT_NE(with.run.err.find("at 0:01.0 the notes of channel 1 on bank 0 program 16 \"DrawbarOrgan\" end: bank 0 "
                                "program 73 \"Flute\" takes their instrument slot, as all 16 hold presets that sound"),
              std::string::npos)
        << with.run.err;
    for (const Rendered* run : {&without, &with})
        EXPECT_EQ(run->run.err.find("not played"), std::string::npos) << run->run.err;
    for (const int key : {96, 100, 103})
        EXPECT_GT(bandDb(with.left, 1.2, 2.8, keyHertz(440.0, key), 40.0)
                      - bandDb(without.left, 1.2, 2.8, keyHertz(440.0, key), 40.0),
                  10.0)
            << "key " << key;
}

// All 256 voices sound when channel 3 plays two more keys at 0.5 s: the
// render names the notes that are not played, when and why, after the last
// of the file's events too.
TEST(RenderGeneralMidi, ANoteThatFindsEveryVoiceSoundingIsNamed)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    for (const bool lastEvents : {false, true}) {
        SCOPED_TRACE(lastEvents ? "the file's last events" : "notes after them");
        // Sixteen keys on each channel, held to the end where the two are last.
        std::vector<MidiTestEvent> events;
        for (int channel = 1; channel <= 16; ++channel)
            for (int key = 40; key < 56; ++key) {
                const auto c = static_cast<uint8_t>(channel - 1);
                events.push_back({ticks(0.1), static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(key), 100});
                if (!lastEvents)
                    events.push_back({ticks(1.0), static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(key), 0});
            }
        for (const int key : {100, 101})
            events.push_back({ticks(0.5), 0x92, static_cast<uint8_t>(key), 100});
        if (!lastEvents)
            addKey(events, 3, 102, 1.2, 1.4);
        const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
        ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
        EXPECT_NE(rendered.run.err.find("gwRender: at 0:00.5 the notes of keys 100 and 101 on channel 3 are not played: "
                                        "all 256 voices sound\n"),
                  std::string::npos)
            << rendered.run.err;
        size_t told = 0;
        for (size_t at = rendered.run.err.find("not played"); at != std::string::npos;
             at = rendered.run.err.find("not played", at + 1))
            ++told;
        EXPECT_EQ(told, 1u) << rendered.run.err;
        EXPECT_LT(partialDb(rendered.left, 0.6, 0.9, keyHertz(441.0, 100)), -100.0) << "not played indeed";
    }
}

// A note sounding from before a program change follows its channel's
// volume until the channel's next note, on the new preset, as General MIDI
// players have it; from that note on it keeps the volume as it stood then.
TEST(RenderGeneralMidi, NotesFromBeforeAProgramChangeFollowTheVolumeUntilTheChannelsNextNote)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.1, 3.0);
    addMessage(events, 0.5, 0xC0, 1, 5);
    addMessage(events, 0.7, 0xB0, 1, 7, 40);
    addKey(events, 1, 76, 1.0, 1.2);
    addMessage(events, 1.5, 0xB0, 1, 7, 127);
    const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    const double before = partialDb(rendered.left, 0.2, 0.45, 441.0);
    EXPECT_GT(before, -40.0);
    const double between = partialDb(rendered.left, 0.75, 0.95, 441.0);
    EXPECT_NEAR(between - before, 40.0 * std::log10(40.0 / 100.0), 0.5) << "the volume before the next note";
    EXPECT_NEAR(partialDb(rendered.left, 1.6, 2.0, 441.0), between, 0.5) << "none after it";
}

namespace {

// Tone441 at key 69 on channel 1 after the messages given, from 1.0 to 1.5
// seconds: its left and right channels.
struct AfterReset {
    std::vector<float> left;
    std::vector<float> right;
};

AfterReset noteAfter(const TempDir& dir, const std::vector<MidiTestEvent>& before)
{
    std::vector<MidiTestEvent> events = before;
    addNote(events, 1, 1.0, 1.5);
    const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    EXPECT_EQ(rendered.run.status, 0) << rendered.run.err;
    int rate = 0;
    return {rendered.left, wavChannel(dir.file("out.wav"), rate, 1)};
}

} // namespace

// Reset All Controllers as a General MIDI player has it: expression back to
// 127, modulation to 0, the wheel centred, the pedals up, channel pressure
// 0; volume, pan and the program stay where the file set them.
TEST(RenderGeneralMidi, ResetAllControllersResetsWhatGeneralMidiResets)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const auto reset = [](std::vector<MidiTestEvent> events) {
        addMessage(events, 0.5, 0xB0, 1, 121, 0);
        return events;
    };
    const AfterReset plain = noteAfter(dir, {});
    const double full = levelDb(plain.left, 1.1, 1.4);

    std::vector<MidiTestEvent> quiet;
    addMessage(quiet, 0.0, 0xB0, 1, 11, 20);
    EXPECT_NEAR(levelDb(noteAfter(dir, quiet).left, 1.1, 1.4) - full, 40.0 * std::log10(20.0 / 127.0), 1.0)
        << "expression 20 without the reset";
    EXPECT_NEAR(levelDb(noteAfter(dir, reset(quiet)).left, 1.1, 1.4), full, 0.5) << "expression back to 127";

    std::vector<MidiTestEvent> bent;
    addMessage(bent, 0.0, 0xE0, 1, 0, 96);
    const AfterReset centred = noteAfter(dir, reset(bent));
    EXPECT_NEAR(cents(sig::pitchNear(centred.left, static_cast<size_t>(1.1 * kRate), 8192, 441.0, kRate), 441.0),
                0.0, 2.0)
        << "the wheel centred";

    std::vector<MidiTestEvent> volumeAndPan;
    addMessage(volumeAndPan, 0.0, 0xB0, 1, 7, 64);
    addMessage(volumeAndPan, 0.0, 0xB0, 1, 10, 0);
    const AfterReset kept = noteAfter(dir, reset(volumeAndPan));
    const AfterReset notReset = noteAfter(dir, volumeAndPan);
    EXPECT_NEAR(levelDb(kept.left, 1.1, 1.4), levelDb(notReset.left, 1.1, 1.4), 0.1) << "volume and pan stay";
    EXPECT_LT(levelDb(kept.right, 1.1, 1.4) - levelDb(kept.left, 1.1, 1.4), -20.0) << "still hard left";

    std::vector<MidiTestEvent> program;
    addMessage(program, 0.0, 0xC0, 1, 5);
    EXPECT_EQ(toneAt(noteAfter(dir, reset(program)).left, 1.1, 1.4), 1) << "the program stays";

    // A note held by the sustain pedal ends with the reset, as the pedal goes up.
    std::vector<MidiTestEvent> sustained;
    addMessage(sustained, 0.0, 0xB0, 1, 64, 127);
    addKey(sustained, 1, 64, 0.1, 0.2);
    const AfterReset released = noteAfter(dir, reset(sustained));
    const AfterReset held = noteAfter(dir, sustained);
    EXPECT_GT(partialDb(held.left, 0.6, 0.9, keyHertz(441.0, 64)), -40.0) << "held by the pedal";
    EXPECT_LT(partialDb(released.left, 0.6, 0.9, keyHertz(441.0, 64)), -100.0) << "released at the reset";
}

// All Sound Off ends the channel's sound at once: notes held by their keys
// and by the pedal, and the release of a note already let go, while other
// channels sound on.
TEST(RenderGeneralMidi, AllSoundOffEndsTheChannelsSoundAtOnce)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const Sf2TestSample ring = toneSample("Ring", 441.0);
    // A release of three seconds.
    const auto threeSeconds = static_cast<int16_t>(std::lround(1200.0 * std::log2(3.0)));
    writeFileBytes(dir.file("ring.sf2"),
                   sf2PresetBank({ring}, {{"Ring", {{{38, threeSeconds}, {54, 1}, {53, 0}}}}},
                                 {{"Ring", {{{41, 0}}}, 0, 0}}));
    const struct {
        const char* what;
        const char* bank;
        std::vector<MidiTestEvent> events;
    } cases[] = {
        {"a chord held", "tones.sf2", [] {
             std::vector<MidiTestEvent> events;
             for (const int key : {60, 64, 67})
                 addKey(events, 1, key, 0.1, 3.0);
             return events;
         }()},
        {"a chord held by the pedal", "tones.sf2", [] {
             std::vector<MidiTestEvent> events;
             addMessage(events, 0.0, 0xB0, 1, 64, 127);
             for (const int key : {60, 64, 67})
                 addKey(events, 1, key, 0.1, 0.5);
             return events;
         }()},
        {"a note releasing", "ring.sf2", [] {
             std::vector<MidiTestEvent> events;
             addKey(events, 1, 60, 0.1, 0.5);
             return events;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MidiTestEvent> events = c.events;
        addMessage(events, 1.0, 0xB0, 1, 120, 0);
        // To its end, which only the tail would otherwise be.
        addMessage(events, 3.0, 0xB0, 1, 7, 100);
        const Rendered alone = renderSong(dir, c.bank, events, {"--tail", "0.2"});
        ASSERT_EQ(alone.run.status, 0) << alone.run.err;
        EXPECT_GT(levelDb(alone.left, 0.8, 0.95), -50.0) << "before";
        ASSERT_GT(alone.left.size(), static_cast<size_t>(2.5 * kRate));
        EXPECT_LT(sig::peakAbs(alone.left.data() + static_cast<size_t>(1.02 * kRate), kRate), 1e-6) << "after";

        addNote(events, 2, 0.1, 3.0);
        const Rendered both = renderSong(dir, c.bank, events, {"--tail", "0.2"});
        ASSERT_EQ(both.run.status, 0) << both.run.err;
        EXPECT_NEAR(partialDb(both.left, 1.5, 2.5, 441.0), partialDb(both.left, 0.5, 0.9, 441.0), 0.5)
            << "channel 2 sounds on";
    }
}

// General MIDI System On resets every channel: its program and bank to 0,
// its controllers to their starts and the wheel to its centre.
TEST(RenderGeneralMidi, GeneralMidiSystemOnResetsEveryChannel)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const AfterReset plain = noteAfter(dir, {});
    std::vector<MidiTestEvent> set;
    addMessage(set, 0.0, 0xB0, 1, 0, 8);
    addMessage(set, 0.0, 0xC0, 1, 5);
    addMessage(set, 0.0, 0xB0, 1, 7, 30);
    addMessage(set, 0.0, 0xB0, 1, 11, 90);
    addMessage(set, 0.0, 0xB0, 1, 10, 0);
    addMessage(set, 0.0, 0xE0, 1, 0, 80); // half a semitone up
    const AfterReset kept = noteAfter(dir, set);
    EXPECT_EQ(toneAt(kept.left, 1.1, 1.4), 2) << "bank 8 program 5 without the reset";
    set.push_back(midiTestGeneralMidiOn(ticks(0.5)));
    const AfterReset reset = noteAfter(dir, set);
    EXPECT_EQ(toneAt(reset.left, 1.1, 1.4), 0);
    EXPECT_NEAR(levelDb(reset.left, 1.1, 1.4), levelDb(plain.left, 1.1, 1.4), 0.1);
    EXPECT_NEAR(levelDb(reset.right, 1.1, 1.4), levelDb(plain.right, 1.1, 1.4), 0.1);
    EXPECT_NEAR(cents(sig::pitchNear(reset.left, static_cast<size_t>(1.1 * kRate), 8192, 441.0, kRate), 441.0), 0.0,
                2.0);
}

// Notes whose note-off comes on their note-on's tick or the next sound as
// a note held ten milliseconds, on a melodic channel and on the drums; a
// key struck again within those ten milliseconds keeps its new note.
TEST(RenderGeneralMidi, ShortNotesSoundAsANoteHeldTenMilliseconds)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const auto peakOf = [&](int channel, uint32_t heldTicks) {
        std::vector<MidiTestEvent> events;
        const auto c = static_cast<uint8_t>(channel - 1);
        events.push_back({ticks(0.1), static_cast<uint8_t>(0x90 | c), kKey, 100});
        events.push_back({ticks(0.1) + heldTicks, static_cast<uint8_t>(0x80 | c), kKey, 0});
        const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
        EXPECT_EQ(rendered.run.status, 0) << rendered.run.err;
        return 20.0 * std::log10(std::max(sig::peakAbs(rendered.left), 1e-10));
    };
    for (const int channel : {1, 10}) {
        SCOPED_TRACE(channel);
        const double tenMilliseconds = peakOf(channel, ticks(0.010));
        EXPECT_GT(tenMilliseconds, -30.0);
        EXPECT_NEAR(peakOf(channel, 0), tenMilliseconds, 3.0) << "0 ticks";
        EXPECT_NEAR(peakOf(channel, 1), tenMilliseconds, 3.0) << "1 tick";
    }

    std::vector<MidiTestEvent> again;
    again.push_back({ticks(0.1), 0x90, kKey, 100});
    again.push_back({ticks(0.1), 0x80, kKey, 0});
    addNote(again, 1, 0.105, 0.6);
    std::vector<MidiTestEvent> alone;
    addNote(alone, 1, 0.105, 0.6);
    const Rendered struck = renderSong(dir, "tones.sf2", again, {"--tail", "0.2"});
    const Rendered single = renderSong(dir, "tones.sf2", alone, {"--tail", "0.2"});
    EXPECT_NEAR(levelDb(struck.left, 0.2, 0.55), levelDb(single.left, 0.2, 0.55), 0.5);
}

namespace {

// The pitch in cents from key 69's own of the note sounding over 8192
// frames from at seconds in channel, which sounds Tone441 there.
double centsAt(const std::vector<float>& channel, double at, double expectedCents)
{
    const double expected = 441.0 * std::exp2(expectedCents / 1200.0);
    if (channel.size() < static_cast<size_t>(at * kRate) + 8192)
        return -99999.0;
    return cents(sig::pitchNear(channel, static_cast<size_t>(at * kRate), 8192, expected, kRate), 441.0);
}

// The wheel's positions a note is bent to, one after another, and what
// each bends by at a range of 100 cents.
constexpr struct {
    const char* what;
    int value;
    double share;
} kWheel[] = {
    {"centre", 0x2000, 0.0},
    {"top", 0x3FFF, 8191.0 / 8192.0},
    {"bottom", 0, -1.0},
    {"half up", 0x3000, 0.5},
};
constexpr double kWheelSeconds = 0.5;

// The wheel on channel through kWheel from 0.2 s on, kWheelSeconds each,
// and the note of key from 0.1 s to their end.
void addWheel(std::vector<MidiTestEvent>& events, int channel, int key)
{
    for (size_t w = 0; w < std::size(kWheel); ++w)
        addMessage(events, 0.2 + kWheelSeconds * double(w), 0xE0, channel, kWheel[w].value & 0x7F,
                   kWheel[w].value >> 7);
    addKey(events, channel, key, 0.1, 0.2 + kWheelSeconds * double(std::size(kWheel)));
}

// Where the pitch of kWheel[w] has settled: the program's instruments
// glide to a new bend.
double wheelSettled(size_t w)
{
    return 0.45 + kWheelSeconds * double(w);
}

// Pitch Bend Sensitivity as files set it: RPN 0, then data entry.
void addSensitivity(std::vector<MidiTestEvent>& events, double at, int channel, int semitones, int cents = -1)
{
    addMessage(events, at, 0xB0, channel, 101, 0);
    addMessage(events, at, 0xB0, channel, 100, 0);
    addMessage(events, at, 0xB0, channel, 6, semitones);
    if (cents >= 0)
        addMessage(events, at, 0xB0, channel, 38, cents);
}

} // namespace

// A bank's channels bend as General MIDI players bend them, in both mixes:
// 2 semitones at the wheel's ends until the file sets the Pitch Bend
// Sensitivity (RPN 0, semitones and cents), which Reset All Controllers
// keeps while a data entry after it, with no RPN selected, changes nothing.
TEST(RenderGeneralMidi, EachChannelBendsByItsPitchBendSensitivity)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const struct {
        const char* what;
        void (*set)(std::vector<MidiTestEvent>&);
        double rangeCents;
    } ranges[] = {
        {"none set", [](std::vector<MidiTestEvent>&) {}, 200.0},
        {"RPN 0 at 12 semitones", [](std::vector<MidiTestEvent>& e) { addSensitivity(e, 0.0, 1, 12); }, 1200.0},
        {"RPN 0 at 50 cents", [](std::vector<MidiTestEvent>& e) { addSensitivity(e, 0.0, 1, 0, 50); }, 50.0},
        {"RPN 0 at 12, Reset All Controllers, data entry 5",
         [](std::vector<MidiTestEvent>& e) {
             addSensitivity(e, 0.0, 1, 12);
             addMessage(e, 0.05, 0xB0, 1, 121, 0);
             addMessage(e, 0.06, 0xB0, 1, 6, 5);
         },
         1200.0},
    };
    for (const std::vector<std::string>& mix : kMixes)
        for (const auto& range : ranges) {
            SCOPED_TRACE(std::string(range.what) + (mix.empty() ? "" : ", " + mix[0]));
            std::vector<MidiTestEvent> events;
            range.set(events);
            addWheel(events, 1, kKey);
            std::vector<std::string> options = mix;
            options.insert(options.end(), {"--tail", "0.2"});
            const Rendered rendered = renderSong(dir, "tones.sf2", events, options);
            ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
            for (size_t w = 0; w < std::size(kWheel); ++w) {
                const double expected = range.rangeCents * kWheel[w].share;
                EXPECT_NEAR(centsAt(rendered.left, wheelSettled(w), expected), expected, 3.0)
                    << kWheel[w].what;
            }
        }
}

// Two channels play one preset at once, one at 12 semitones and the other
// at 2 (each panned to a side of its own, to be heard apart): each bends by
// its own range.
TEST(RenderGeneralMidi, ChannelsSharingAPresetBendEachByItsOwnRange)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addSensitivity(events, 0.0, 1, 12);
    addMessage(events, 0.0, 0xB0, 1, 10, 0);
    addMessage(events, 0.0, 0xB0, 2, 10, 127);
    addWheel(events, 1, kKey);
    addWheel(events, 2, kKey);
    const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    for (const char* told :
         {"channel 1 plays bank 0 program 0 \"Tone441\"", "channel 2 plays bank 0 program 0 \"Tone441\""})
        EXPECT_NE(rendered.run.err.find(told), std::string::npos) << rendered.run.err;
    int rate = 0;
    const std::vector<float> right = wavChannel(dir.file("out.wav"), rate, 1);
    for (size_t w = 0; w < std::size(kWheel); ++w) {
        const double at = wheelSettled(w);
        EXPECT_NEAR(centsAt(rendered.left, at, 1200.0 * kWheel[w].share), 1200.0 * kWheel[w].share, 3.0)
            << "channel 1, " << kWheel[w].what;
        EXPECT_NEAR(centsAt(right, at, 200.0 * kWheel[w].share), 200.0 * kWheel[w].share, 3.0)
            << "channel 2, " << kWheel[w].what;
    }
}

// A note bent half up when its channel's range goes from 2 to 12
// semitones moves from 1 semitone to 6 at once, as in General MIDI players.
TEST(RenderGeneralMidi, ANoteBentWhileItsRangeChangesMovesAtOnce)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addMessage(events, 0.0, 0xE0, 1, 0, 0x60);
    addNote(events, 1, 0.1, 1.2);
    addSensitivity(events, 0.6, 1, 12);
    const Rendered rendered = renderSong(dir, "tones.sf2", events, {"--tail", "0.2"});
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    EXPECT_NEAR(centsAt(rendered.left, 0.3, 100.0), 100.0, 3.0) << "before";
    EXPECT_NEAR(centsAt(rendered.left, 0.8, 600.0), 600.0, 3.0) << "after";
}
