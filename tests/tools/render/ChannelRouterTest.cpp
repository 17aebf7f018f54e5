// The router that gives each note of a MIDI file the preset its channel
// names then: which preset each note-on carries, what reaches the engine on
// the file's own channels, and the General MIDI resets and All Sound Off
// as the messages the engine understands.

#include "ChannelRouter.h"

#include "tools/render/MidiFileReader.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// Presets by program number; bank 128 adds 1000, so drums stand apart.
int byProgram(int, int bank, int program)
{
    return bank == 128 ? 1000 + program : program;
}

DriverEvent msg(int64_t frame, int status, int data1, int data2 = 0)
{
    return {frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)};
}

DriverEvent generalMidiOn(int64_t frame)
{
    return {frame, kSystemExclusiveStatus, kGeneralMidiSubId, kGeneralMidiOnSubId};
}

// frame, status, data1, data2, and the preset a note-on plays (-1 for none).
using Routed = std::tuple<int64_t, int, int, int, int>;

std::vector<Routed> routed(const ChannelRouter& router)
{
    std::vector<Routed> out;
    for (const DriverEvent& e : router.events())
        out.emplace_back(e.frame, e.status, e.data1, e.data2, ChannelRouter::presetOf(e));
    return out;
}

} // namespace

TEST(ChannelRouter, EachNoteCarriesThePresetItsChannelNamesAndStaysOnItsChannel)
{
    ChannelRouter router(byProgram);
    router.route({msg(0, 0xC2, 5), msg(0, 0x90, 60, 100), msg(10, 0x92, 62, 90), msg(20, 0x80, 60, 0),
                  msg(30, 0x92, 62, 0), msg(40, 0xB9, 0, 3), msg(40, 0x99, 36, 100)});
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0x90, 60, 100, 0},
                                                   {10, 0x92, 62, 90, 5},
                                                   {20, 0x80, 60, 0, -1},
                                                   {30, 0x92, 62, 0, -1},
                                                   // channel 10 keeps to the drum bank
                                                   {40, 0xB9, 0, 3, -1},
                                                   {40, 0x99, 36, 100, 1000}}));
    EXPECT_EQ(router.presets(), (std::vector<int>{0, 5, 1000}));
}

// A program change names the preset of the channel's next notes; notes
// already sounding, their note-offs and the channel's pedals and
// controllers stay on the channel, where the engine finds them.
TEST(ChannelRouter, AProgramChangeNamesThePresetOfTheNextNotesOnly)
{
    ChannelRouter router(byProgram);
    router.route({msg(0, 0xC0, 5), msg(0, 0x90, 60, 100), msg(100, 0xC0, 7), msg(110, 0x90, 64, 100),
                  msg(120, 0xB0, 64, 127), msg(130, 0x80, 60, 0), msg(140, 0x90, 64, 0), msg(150, 0xC0, 5),
                  msg(160, 0x90, 67, 100)});
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0x90, 60, 100, 5},
                                                   {110, 0x90, 64, 100, 7},
                                                   {120, 0xB0, 64, 127, -1},
                                                   {130, 0x80, 60, 0, -1},
                                                   {140, 0x90, 64, 0, -1},
                                                   {160, 0x90, 67, 100, 5}}));
    ASSERT_EQ(router.choices().size(), 3u);
    EXPECT_EQ(router.choices()[1].frame, 110);
    EXPECT_EQ(router.choices()[1].program, 7);
    EXPECT_EQ(router.choices()[1].preset, 7);
    EXPECT_EQ(router.presets(), (std::vector<int>{5, 7}));
}

TEST(ChannelRouter, ChannelTenAsksForTheDrumBankWhateverItSelects)
{
    std::vector<std::tuple<int, int, int>> asked;
    ChannelRouter router([&](int channel, int bank, int program) {
        asked.emplace_back(channel, bank, program);
        return 0;
    });
    router.route({msg(0, 0xB9, 0, 5), msg(0, 0xC9, 16), msg(0, 0x99, 36, 100), msg(1, 0x99, 38, 100),
                  msg(2, 0xB0, 0, 8), msg(2, 0xC0, 4), msg(3, 0x90, 60, 100)});
    // Each request is put to the resolver once.
    EXPECT_EQ(asked, (std::vector<std::tuple<int, int, int>>{{9, 128, 16}, {0, 8, 4}}));
}

TEST(ChannelRouter, NotesOfAChannelWithoutAPresetAreDropped)
{
    ChannelRouter router([](int channel, int, int) { return channel == 9 ? -1 : 0; });
    router.route({msg(0, 0x99, 36, 100), msg(5, 0x99, 36, 0), msg(10, 0x90, 60, 100)});
    EXPECT_EQ(router.droppedNotes(), 1);
    // The note-off finds nothing to end.
    EXPECT_EQ(routed(router), (std::vector<Routed>{{5, 0x99, 36, 0, -1}, {10, 0x90, 60, 100, 0}}));
    EXPECT_EQ(router.presets(), (std::vector<int>{0}));
}

// Controllers with starts of their own (a General MIDI channel's volume
// and pan): every channel hears them before the file's first message, and
// what the file sets follows in its order.
TEST(ChannelRouter, EveryChannelStartsAtTheControllersStarts)
{
    ChannelRouter router(byProgram, {{7, 100}, {10, 64}});
    router.route({msg(0, 0xB0, 7, 30), msg(0, 0x90, 60, 100), msg(5, 0xB3, 101, 0), msg(5, 0xB3, 6, 12)});
    const std::vector<Routed> out = routed(router);
    ASSERT_EQ(out.size(), 2u * 16 + 4);
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(out[2 * channel], Routed(0, 0xB0 | channel, 7, 100, -1));
        EXPECT_EQ(out[2 * channel + 1], Routed(0, 0xB0 | channel, 10, 64, -1));
    }
    EXPECT_EQ(std::vector<Routed>(out.begin() + 32, out.end()),
              (std::vector<Routed>{{0, 0xB0, 7, 30, -1}, {0, 0x90, 60, 100, 0}, {5, 0xB3, 101, 0, -1},
                                   {5, 0xB3, 6, 12, -1}}));
}

// Reset All Controllers as a General MIDI player has it: expression up,
// modulation and the pedals down, channel pressure 0 and the wheel
// centred; volume, pan and the program stay.
TEST(ChannelRouter, ResetAllControllersResetsWhatGeneralMidiResets)
{
    ChannelRouter router(byProgram, {{7, 100}});
    router.route({msg(0, 0xC1, 5), msg(0, 0xB1, 7, 30), msg(0, 0xB1, 11, 20), msg(0, 0xB1, 64, 127),
                  msg(0, 0xE1, 0, 90), msg(10, 0xB1, 121, 0), msg(20, 0x91, 60, 100)});
    const std::vector<Routed> out = routed(router);
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(std::vector<Routed>(out.begin() + 16, out.end()),
              (std::vector<Routed>{{0, 0xB1, 7, 30, -1},
                                   {0, 0xB1, 11, 20, -1},
                                   {0, 0xB1, 64, 127, -1},
                                   {0, 0xE1, 0, 90, -1},
                                   {10, 0xB1, 64, 0, -1},
                                   {10, 0xB1, 65, 0, -1},
                                   {10, 0xB1, 66, 0, -1},
                                   {10, 0xB1, 67, 0, -1},
                                   {10, 0xB1, 1, 0, -1},
                                   {10, 0xB1, 11, 127, -1},
                                   {10, 0xD1, 0, 0, -1},
                                   {10, 0xE1, 0, 64, -1},
                                   {20, 0x91, 60, 100, 5}}));
}

// All Sound Off becomes the engine's All Notes Off, which fades every voice
// of the channel at once; a sustain pedal down, which would keep it from
// that, goes up for it and down again.
TEST(ChannelRouter, AllSoundOffEndsTheChannelsSoundPedalDownOrUp)
{
    ChannelRouter router(byProgram);
    router.route({msg(0, 0x92, 60, 100), msg(10, 0xB2, 120, 0), msg(20, 0xB2, 64, 127), msg(30, 0xB2, 120, 0),
                  msg(40, 0xB2, 64, 0), msg(50, 0xB2, 120, 0)});
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0x92, 60, 100, 0},
                                                   {10, 0xB2, 123, 0, -1},
                                                   {20, 0xB2, 64, 127, -1},
                                                   {30, 0xB2, 64, 0, -1},
                                                   {30, 0xB2, 123, 0, -1},
                                                   {30, 0xB2, 64, 127, -1},
                                                   {40, 0xB2, 64, 0, -1},
                                                   {50, 0xB2, 123, 0, -1}}));
}

// General MIDI System On: every channel goes back to bank 0 program 0 (the
// drums to kit 0), to the controllers' starts and to what Reset All
// Controllers resets.
TEST(ChannelRouter, GeneralMidiSystemOnResetsEveryChannel)
{
    ChannelRouter router(byProgram, {{7, 100}, {10, 64}});
    router.route({msg(0, 0xB0, 0, 8), msg(0, 0xC0, 5), msg(0, 0xC9, 16), msg(0, 0xB4, 7, 30), msg(0, 0xE4, 0, 90),
                  generalMidiOn(10), msg(20, 0x90, 60, 100), msg(20, 0x99, 36, 100), msg(20, 0x94, 60, 100)});
    std::vector<Routed> reset;
    for (const Routed& r : routed(router))
        if (std::get<0>(r) == 10 && (std::get<1>(r) & 0x0F) == 4)
            reset.push_back(r);
    EXPECT_EQ(reset, (std::vector<Routed>{{10, 0xB4, 7, 100, -1},
                                          {10, 0xB4, 10, 64, -1},
                                          {10, 0xB4, 64, 0, -1},
                                          {10, 0xB4, 65, 0, -1},
                                          {10, 0xB4, 66, 0, -1},
                                          {10, 0xB4, 67, 0, -1},
                                          {10, 0xB4, 1, 0, -1},
                                          {10, 0xB4, 11, 127, -1},
                                          {10, 0xD4, 0, 0, -1},
                                          {10, 0xE4, 0, 64, -1}}));
    const std::vector<Routed> out = routed(router);
    EXPECT_EQ(std::vector<Routed>(out.end() - 3, out.end()),
              (std::vector<Routed>{{20, 0x90, 60, 100, 0}, {20, 0x99, 36, 100, 1000}, {20, 0x94, 60, 100, 0}}));
    EXPECT_EQ(router.droppedNotes(), 0);
    for (const Routed& r : out)
        EXPECT_NE(std::get<1>(r), kSystemExclusiveStatus) << "the engine is handed channel messages only";
}
