// gwRender's instrument slots for a bank's presets, driven as the render
// drives them (the file read, its channels routed, the slots moved before
// each event): which slot a preset gives up to one that needs it when all
// sixteen hold presets, the loads that costs, and what is told.

#include "RenderRun.h"

#include "Engine/Edit/EngineHost.h"
#include "tools/render/BankPresets.h"
#include "tools/render/ChannelRouter.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/MidiFileReader.h"
#include "tools/render/PresetSlots.h"
#include "tools/render/RenderOptions.h"

#include "support/FileBytes.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace rendertest;

namespace {

struct SlotsRun {
    std::vector<std::string> told;
    int loads = 0; // during the render
    std::vector<float> left;
};

// The events through the bank at path for seconds, as gwRender renders
// them with its channels' volume and pan left out.
SlotsRun renderWithSlots(const std::string& path, const std::vector<MidiTestEvent>& events, double seconds)
{
    SlotsRun run;
    BankPresets bank;
    std::string error;
    EXPECT_EQ(bank.open(path, error), kExitWritten) << error;
    const std::vector<uint8_t> bytes = midiFile(events);
    MidiFileReading file;
    EXPECT_TRUE(readStandardMidiFile(bytes.data(), bytes.size(), kRate, file)) << file.refusal;
    ChannelRouter router([&bank](int channel, int b, int program) {
        return bank.choose(b, program, channel == ChannelRouter::kDrumChannel);
    });
    router.route(file.events);
    const std::unique_ptr<EngineHost> host = EngineHost::create(kRate);
    if (!host) {
        ADD_FAILURE() << "no engine";
        return run;
    }
    PresetSlots slots(host->editor(), bank, 0, gmmix::Mix{false, false, router.bendRangeCents()});
    EXPECT_TRUE(slots.preload(router.presets(), error)) << error;
    slots.setAfterLoad([&run] { ++run.loads; });
    slots.setTell([&run](const std::string& text) { run.told.push_back(text); });
    EngineDriver driver(*host, 512, 2);
    driver.setEventHook(
        [&slots](const DriverEvent& event, int32_t blockOffset) { slots.beforeEvent(event, blockOffset); });
    driver.schedule(router.events());
    driver.renderFrames(static_cast<int64_t>(seconds * kRate));
    EXPECT_EQ(slots.error(), "");
    run.left = driver.channel(0);
    return run;
}

// A pad on channel 1 or 2 (programs 89 and 95), key 76 from on, let go at
// 0.3 s by keyUp: a note-off (0x80), or a note-on of velocity 0 (0x90).
struct LeftPad {
    double on;
    uint8_t keyUp;
};

// cascadeSong's held notes, with a pad on each of channels 1 and 2 that
// both leave at 0.4 s for a preset loaded already; at 0.5 s channel 2
// changes to the violin, which takes the slot of one of the pads.
std::vector<MidiTestEvent> padsLeftBehind(const LeftPad (&pads)[2])
{
    std::vector<MidiTestEvent> events = cascadeSong(false);
    std::erase_if(events, [](const MidiTestEvent& e) { return (e.status & 0x0F) <= 1; });
    for (const int channel : {1, 2}) {
        const LeftPad& pad = pads[channel - 1];
        // Key 76: the pads sound at 550.6 Hz, apart from the kit.
        addMessage(events, 0.0, 0xC0, channel, channel == 1 ? 89 : 95);
        addMessage(events, pad.on, 0x90, channel, 76, 100);
        addMessage(events, 0.3, pad.keyUp, channel, 76);
        addMessage(events, 0.4, 0xC0, channel, 3);
        addNote(events, channel, 0.4, 0.45);
    }
    addMessage(events, 0.5, 0xC0, 2, 40);
    addNote(events, 2, 0.5, 2.0);
    return events;
}

std::string endsOn(int channel, const char* pad, const char* taker)
{
    return "at 0:00.5 the releasing notes of channel " + std::to_string(channel) + " on bank 0 program "
           + (channel == 1 ? "89" : "95") + " \"" + pad + "\" end: " + taker
           + " takes their instrument slot, as all 16 hold presets that sound";
}

} // namespace

// Fourteen channels hold presets while two channels' pads release, and both
// change program at one tick: each new preset takes a pad's slot, one load
// each, and the violin that came first keeps its slot, sounding as where
// channel 1 changes alone.
TEST(PresetSlots, TwoChannelsChangingProgramAtOneTickTakeTheSlotsOfTheReleasingPads)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    const SlotsRun alone = renderWithSlots(dir.file("cascade.sf2"), cascadeSong(false), 2.2);
    const SlotsRun both = renderWithSlots(dir.file("cascade.sf2"), cascadeSong(true), 2.2);
    EXPECT_EQ(alone.loads, 1);
    EXPECT_EQ(both.loads, 2) << "one load for each program change";
    const std::string violin = "bank 0 program 40 \"Violin\"";
    const std::string flute = "bank 0 program 73 \"Flute\"";
    EXPECT_EQ(alone.told, std::vector<std::string>{endsOn(1, "Pad89", violin.c_str())});
    EXPECT_EQ(both.told, (std::vector<std::string>{endsOn(1, "Pad89", violin.c_str()),
                                                   endsOn(2, "Pad95", flute.c_str())}));
    const double violinAlone = partialDb(alone.left, 1.0, 2.0, 441.0);
    EXPECT_GT(violinAlone, -40.0);
    EXPECT_NEAR(partialDb(both.left, 1.0, 2.0, 441.0), violinAlone, 1.0) << "the violin";
    EXPECT_NEAR(partialDb(both.left, 1.0, 2.0, 525.0), violinAlone, 1.0) << "the flute";
}

// A preset a channel has chosen keeps its slot while a preset no channel
// plays has notes only releasing: the pad's releases end and the render says
// so, with why the channel's silent preset stays; the channel's next note
// plays without a load.
TEST(PresetSlots, APresetAChannelPlaysKeepsItsSlotWhileAReleasingOneGivesWay)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    std::vector<MidiTestEvent> events = cascadeSong(false);
    // Channel 2's note on its pad ended long ago, and it plays again.
    std::erase_if(events, [](const MidiTestEvent& e) { return (e.status & 0x0F) == 1; });
    addMessage(events, 0.0, 0xC0, 2, 73);
    addNote(events, 2, 0.0, 0.05);
    addNote(events, 2, 1.0, 2.0);
    const SlotsRun run = renderWithSlots(dir.file("cascade.sf2"), events, 2.2);
    EXPECT_EQ(run.loads, 1);
    EXPECT_EQ(run.told, std::vector<std::string>{"at 0:00.5 the releasing notes of channel 1 on bank 0 program 89 "
                                                 "\"Pad89\" end: bank 0 program 40 \"Violin\" takes their "
                                                 "instrument slot, as all 16 hold presets that sound or that a "
                                                 "channel plays"});
    EXPECT_GT(partialDb(run.left, 1.2, 1.8, 525.0), -40.0) << "channel 2's second note";
    EXPECT_GT(partialDb(run.left, 1.2, 1.8, 441.0), -40.0) << "the violin";
}

// Notes a pedal holds after their keys are held notes: of two pads no
// channel plays any more, the one whose notes only release gives way, not
// the one whose notes the sustain pedal holds, down from value 64 on as
// the engine has it.
TEST(PresetSlots, NotesThePedalHoldsAreHeldWhileOthersRelease)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    for (const int down : {127, 64}) {
        SCOPED_TRACE(down);
        std::vector<MidiTestEvent> events = padsLeftBehind({{0.0, 0x80}, {0.0, 0x80}});
        addMessage(events, 0.0, 0xB0, 1, 64, down);
        const SlotsRun run = renderWithSlots(dir.file("cascade.sf2"), events, 2.2);
        EXPECT_EQ(run.loads, 1);
        EXPECT_EQ(run.told, std::vector<std::string>{"at 0:00.5 the releasing notes of channel 2 on bank 0 program 95 "
                                                     "\"Pad95\" end: bank 0 program 40 \"Violin\" takes their "
                                                     "instrument slot, as all 16 hold presets that sound"});
        EXPECT_GT(partialDb(run.left, 1.0, 1.5, 367.5 * std::exp2(7.0 / 12.0)), -40.0) << "the pad the pedal holds";
    }
}

// The releasing pad whose slot the violin takes sounds unchanged up to the
// violin's note, a few frames into its block, and fades from there: the
// render matches the one without the violin to that frame.
TEST(PresetSlots, NotesGivingTheirSlotUpSoundToTheFrameOfTheNoteThatTakesIt)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    const std::vector<MidiTestEvent> violin = cascadeSong(false);
    std::vector<MidiTestEvent> alone = violin;
    std::erase_if(alone, [](const MidiTestEvent& e) { return (e.status & 0x0F) == 0 && e.tick >= ticks(0.5); });
    const SlotsRun with = renderWithSlots(dir.file("cascade.sf2"), violin, 1.0);
    const SlotsRun without = renderWithSlots(dir.file("cascade.sf2"), alone, 1.0);
    ASSERT_EQ(with.told.size(), 1u) << "the pad gives way";
    ASSERT_EQ(with.left.size(), without.left.size());
    // The pad given up mixes past its slot's buffer: equal to rounding.
    size_t first = 0;
    while (first < with.left.size() && std::abs(with.left[first] - without.left[first]) < 1e-6f)
        ++first;
    // The violin's note starts a tick after 0.5 s, at the frame that tick
    // begins in, 79 frames into its block.
    const size_t note = (ticks(0.5) + 1) * size_t{kRate} / kMidiTestTicksPerSecond;
    ASSERT_EQ(note % 512, 79u);
    EXPECT_GE(first, note);
    EXPECT_LT(first, note + 16);
    EXPECT_GT(sig::peakAbs(without.left.data() + note - 79, 79), 0.5) << "the pad's release sounds there";
}

// A slot given up forgets the keys that held its old preset's notes: a key
// still down on the preset that left stands for none of the notes of the
// one that came, which then only release. Channel 1 holds key 69 on a pad
// from the start and leaves it for another pad at 0.5 s, which takes its
// slot (all sixteen sound) and plays a short note; at 1.0 s channel 1 moves
// on to a loaded preset, and at 1.2 s channel 2 to the violin: the second
// pad's releasing notes give way, not the preset channel 1 plays, silent.
TEST(PresetSlots, AFreedSlotForgetsTheKeysItsOldPresetHeld)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    std::vector<MidiTestEvent> events;
    addMessage(events, 0.0, 0xC0, 1, 89);
    addNote(events, 1, 0.0, 3.0);
    addMessage(events, 0.0, 0xC0, 2, 3);
    addNote(events, 2, 0.0, 0.8);
    for (int channel = 3; channel <= 16; ++channel) {
        if (channel != 10)
            addMessage(events, 0.0, 0xC0, channel, channel + 1 - (channel > 10 ? 1 : 0));
        addNote(events, channel, 0.0, 3.0);
    }
    addMessage(events, 0.5, 0xC0, 1, 95);
    const auto key64 = [](std::vector<MidiTestEvent>& e, double on, double off) {
        e.push_back({ticks(on), 0x90, 64, 100});
        e.push_back({ticks(off), 0x80, 64, 0});
    };
    key64(events, 0.5, 0.6);
    addMessage(events, 1.0, 0xC0, 1, 3);
    key64(events, 1.0, 1.05);
    addMessage(events, 1.2, 0xC0, 2, 40);
    addNote(events, 2, 1.2, 2.0);
    const SlotsRun run = renderWithSlots(dir.file("cascade.sf2"), events, 1.5);
    EXPECT_EQ(run.told, (std::vector<std::string>{
                            "at 0:00.5 the notes of channel 1 on bank 0 program 89 \"Pad89\" end: bank 0 program 95 "
                            "\"Pad95\" takes their instrument slot, as all 16 hold presets that sound",
                            "at 0:01.2 the releasing notes of channel 1 on bank 0 program 95 \"Pad95\" end: bank 0 "
                            "program 40 \"Violin\" takes their instrument slot, as all 16 hold presets that sound or "
                            "that a channel plays"}));
    EXPECT_EQ(run.loads, 2);
}

// Most files end their notes with a note-on of velocity 0: such a note
// releases as one a note-off ends. Of two pads no channel plays any more,
// one ended by velocity 0 and one by a note-off, the one whose note began
// first gives way, both releasing; were the first taken as held, the other
// would.
TEST(PresetSlots, ANoteOnOfVelocityZeroReleasesItsNote)
{
    TempDir dir;
    writeFileBytes(dir.file("cascade.sf2"), cascadeBank());
    const SlotsRun run = renderWithSlots(dir.file("cascade.sf2"), padsLeftBehind({{0.0, 0x90}, {0.05, 0x80}}), 1.0);
    EXPECT_EQ(run.loads, 1);
    EXPECT_EQ(run.told, std::vector<std::string>{"at 0:00.5 the releasing notes of channel 1 on bank 0 program 89 "
                                                 "\"Pad89\" end: bank 0 program 40 \"Violin\" takes their "
                                                 "instrument slot, as all 16 hold presets that sound"});
}
