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

namespace {

// The pitch bends the engine is handed: frame, channel and value (0-16383).
using Bend = std::tuple<int64_t, int, int>;

std::vector<Bend> bendsOf(const ChannelRouter& router)
{
    std::vector<Bend> out;
    for (const DriverEvent& e : router.events())
        if ((e.status & 0xF0) == 0xE0)
            out.emplace_back(e.frame, e.status & 0x0F, e.data2 << 7 | e.data1);
    return out;
}

DriverEvent bend(int64_t frame, int channel, int value)
{
    return msg(frame, 0xE0 | channel, value & 0x7F, value >> 7);
}

// Pitch Bend Sensitivity on channel's controllers: RPN 0, then data entry.
std::vector<DriverEvent> sensitivity(int64_t frame, int channel, int semitones)
{
    return {msg(frame, 0xB0 | channel, 101, 0), msg(frame, 0xB0 | channel, 100, 0),
            msg(frame, 0xB0 | channel, 6, semitones)};
}

std::vector<DriverEvent> joined(std::vector<std::vector<DriverEvent>> parts)
{
    std::vector<DriverEvent> all;
    for (const std::vector<DriverEvent>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

// Each channel bends by its own range, 2 semitones until RPN 0 sets one:
// the engine's instruments bend by the largest range the file's bends use,
// and each bend reaches them scaled from its channel's range to that one.
TEST(ChannelRouter, EachChannelsBendsAreScaledFromItsOwnRangeToTheLargest)
{
    const struct {
        const char* what;
        std::vector<DriverEvent> events;
        int rangeCents;
        std::vector<Bend> bends;
    } cases[] = {
        {"no range set: 2 semitones", {bend(0, 0, 16383), bend(5, 0, 0)}, 200, {{0, 0, 16383}, {5, 0, 0}}},
        {"no bend at all", {msg(0, 0x90, 60, 100)}, 200, {}},
        {"12 semitones, the only range bent",
         joined({sensitivity(0, 0, 12), {bend(5, 0, 16383), bend(6, 0, 0x3000)}}),
         1200,
         {{5, 0, 16383}, {6, 0, 0x3000}}},
        // 8191 * 200 / 1200 = 1365.2 above the centre.
        {"channel 1 at 12 semitones, channel 2 at 2",
         joined({sensitivity(0, 0, 12), {bend(5, 0, 16383), bend(6, 1, 16383), bend(7, 1, 0)}}),
         1200,
         {{5, 0, 16383}, {6, 1, 0x2000 + 1365}, {7, 1, 0x2000 - 1365}}},
        {"a range set but never bent counts for nothing",
         joined({sensitivity(0, 0, 12), {bend(5, 1, 16383)}}),
         200,
         {{5, 1, 16383}}},
        {"half a semitone in cents: a new coarse value, then the fine",
         {msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 0), msg(0, 0xB0, 6, 0), msg(0, 0xB0, 38, 50), bend(5, 0, 16383),
          bend(6, 1, 16383)},
         200,
         {{5, 0, 0x2000 + 2048}, {6, 1, 16383}}},
        {"a coarse value clears the fine one",
         joined({{msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 0), msg(0, 0xB0, 38, 50), msg(0, 0xB0, 6, 1)},
                 {bend(5, 0, 16383), bend(6, 1, 16383)}}),
         200,
         {{5, 0, 0x2000 + 4096}, {6, 1, 16383}}},
        {"held to 24 semitones",
         joined({sensitivity(0, 0, 30), sensitivity(0, 1, 24), {bend(5, 0, 16383), bend(6, 1, 16383)}}),
         2400,
         {{5, 0, 16383}, {6, 1, 16383}}},
        {"no RPN selected (127/127)",
         {msg(0, 0xB0, 101, 127), msg(0, 0xB0, 100, 127), msg(0, 0xB0, 6, 12), bend(5, 0, 16383)},
         200,
         {{5, 0, 16383}}},
        {"none selected before the file selects one", {msg(0, 0xB0, 6, 12), bend(5, 0, 16383)}, 200, {{5, 0, 16383}}},
        {"another RPN selected (fine tuning)",
         {msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 1), msg(0, 0xB0, 6, 12), bend(5, 0, 16383)},
         200,
         {{5, 0, 16383}}},
        {"an NRPN selected after RPN 0",
         {msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 0), msg(0, 0xB0, 99, 1), msg(0, 0xB0, 98, 8), msg(0, 0xB0, 6, 12),
          bend(5, 0, 16383)},
         200,
         {{5, 0, 16383}}},
        {"RPN 0 selected again after an NRPN",
         {msg(0, 0xB0, 99, 1), msg(0, 0xB0, 98, 8), msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 0), msg(0, 0xB0, 6, 12),
          bend(5, 0, 16383)},
         1200,
         {{5, 0, 16383}}},
        {"data increment and decrement change nothing",
         joined({sensitivity(0, 0, 12),
                 {msg(0, 0xB0, 96, 0), msg(0, 0xB0, 97, 0), bend(5, 0, 16383), bend(6, 1, 16383)}}),
         1200,
         {{5, 0, 16383}, {6, 1, 0x2000 + 1365}}},
        // The reset centres the wheel (10, 0, centre); the range stays, and
        // the data entry after it finds no RPN selected.
        {"Reset All Controllers keeps the range and selects no RPN",
         joined({sensitivity(0, 0, 12),
                 {msg(10, 0xB0, 121, 0), msg(11, 0xB0, 6, 2), bend(20, 0, 16383), bend(21, 1, 16383)}}),
         1200,
         {{10, 0, 0x2000}, {20, 0, 16383}, {21, 1, 0x2000 + 1365}}},
        {"General MIDI System On returns the range to 2 semitones",
         joined({sensitivity(0, 0, 12), {bend(5, 1, 16383), generalMidiOn(10), bend(20, 0, 16383)}}),
         200,
         {{5, 1, 16383}, {10, 0, 0x2000}, {10, 1, 0x2000}, {20, 0, 16383}}},
        // At 0 a bend moves nothing.
        {"a range of 0", joined({sensitivity(0, 0, 0), {bend(5, 0, 16383)}}), 200, {{5, 0, 0x2000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelRouter router(byProgram);
        router.route(c.events);
        EXPECT_EQ(router.bendRangeCents(), c.rangeCents);
        std::vector<Bend> bends = bendsOf(router);
        // General MIDI System On centres every channel's wheel: those of the
        // channels the case plays stay.
        std::erase_if(bends, [](const Bend& b) { return std::get<0>(b) == 10 && std::get<1>(b) > 1; });
        EXPECT_EQ(bends, c.bends);
    }
}

// A wheel held off the centre when its channel's range changes: the bend
// is sent again at the new range, so the notes sounding move at once.
TEST(ChannelRouter, AHeldBendMovesWithItsChannelsRange)
{
    ChannelRouter router(byProgram);
    router.route(joined({{bend(0, 0, 0x3000)}, sensitivity(10, 0, 12), {msg(20, 0xB0, 38, 0)},
                         {bend(30, 0, 0x2000)}, sensitivity(40, 0, 2)}));
    EXPECT_EQ(router.bendRangeCents(), 1200);
    // Half up at 2 semitones, then at 12 (and again for the fine value),
    // then centred: a range set then moves nothing.
    EXPECT_EQ(bendsOf(router),
              (std::vector<Bend>{{0, 0, 0x2000 + 683}, {10, 0, 0x3000}, {20, 0, 0x3000}, {30, 0, 0x2000}}));
}
