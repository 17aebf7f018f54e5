// The router that gives a MIDI file's channels the slots of their presets:
// which slot each message reaches, what is loaded when, and how a slot
// taken over by another channel is brought to that channel's controllers.

#include "ChannelRouter.h"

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

using Routed = std::tuple<int64_t, int, int, int>;

std::vector<Routed> routed(const ChannelRouter& router)
{
    std::vector<Routed> out;
    for (const DriverEvent& e : router.events())
        out.emplace_back(e.frame, e.status, e.data1, e.data2);
    return out;
}

} // namespace

TEST(ChannelRouter, EachChannelPlaysInASlotOfItsOwnOnTheSlotsChannel)
{
    ChannelRouter router(byProgram, 16);
    // Channels 1 and 3 ask for the same preset; they still need a slot each.
    router.route({msg(0, 0x90, 60, 100), msg(10, 0x92, 62, 90), msg(20, 0x80, 60, 0), msg(30, 0x92, 62, 0)});
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0x90, 60, 100}, {10, 0x91, 62, 90}, {20, 0x80, 60, 0},
                                                   {30, 0x91, 62, 0}}));
    ASSERT_EQ(router.loads().size(), 2u);
    EXPECT_EQ(router.loads()[1].slot, 1);
    EXPECT_EQ(router.loads()[1].channel, 2);
    EXPECT_FALSE(router.loads()[1].duringRender);
}

TEST(ChannelRouter, AProgramChangeSwitchesNewNotesAndLetsSoundingOnesEndInTheirSlot)
{
    ChannelRouter router(byProgram, 16);
    router.route({msg(0, 0xC0, 5), msg(0, 0x90, 60, 100), msg(100, 0xC0, 7), msg(110, 0x90, 64, 100),
                  msg(120, 0xB0, 64, 127), msg(130, 0x80, 60, 0), msg(140, 0x90, 64, 0)});
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0x90, 60, 100},
                                                   {110, 0x91, 64, 100},
                                                   // the pedal reaches both presets of the channel
                                                   {120, 0xB0, 64, 127},
                                                   {120, 0xB1, 64, 127},
                                                   {130, 0x80, 60, 0},
                                                   {140, 0x91, 64, 0}}));
    ASSERT_EQ(router.choices().size(), 2u);
    EXPECT_EQ(router.choices()[1].frame, 110);
    EXPECT_EQ(router.choices()[1].program, 7);
    EXPECT_EQ(router.choices()[1].preset, 7);
}

TEST(ChannelRouter, ChannelTenAsksForTheDrumBankWhateverItSelects)
{
    std::vector<std::tuple<int, int, int>> asked;
    ChannelRouter router(
        [&](int channel, int bank, int program) {
            asked.emplace_back(channel, bank, program);
            return 0;
        },
        16);
    router.route({msg(0, 0xB9, 0, 5), msg(0, 0xC9, 16), msg(0, 0x99, 36, 100), msg(1, 0x99, 38, 100),
                  msg(2, 0xB0, 0, 8), msg(2, 0xC0, 4), msg(3, 0x90, 60, 100)});
    // Each request is put to the resolver once.
    EXPECT_EQ(asked, (std::vector<std::tuple<int, int, int>>{{9, 128, 16}, {0, 8, 4}}));
}

TEST(ChannelRouter, ASlotTakenLateFirstHearsTheChannelsControllers)
{
    ChannelRouter router(byProgram, 16);
    router.route({msg(0, 0xB0, 7, 90), msg(0, 0xB0, 101, 0), msg(0, 0xB0, 100, 0), msg(0, 0xB0, 6, 12),
                  msg(5, 0xE0, 0, 80), msg(10, 0xC0, 3), msg(20, 0x90, 60, 100)});
    // In the order the channel set them: the data entry after its parameter number.
    EXPECT_EQ(routed(router), (std::vector<Routed>{{20, 0xB0, 7, 90},
                                                   {20, 0xB0, 101, 0},
                                                   {20, 0xB0, 100, 0},
                                                   {20, 0xB0, 6, 12},
                                                   {20, 0xE0, 0, 80},
                                                   {20, 0x90, 60, 100}}));
}

TEST(ChannelRouter, WithoutFreeSlotsTheLongestUnplayedSlotIsReloadedAtTheNote)
{
    ChannelRouter router(byProgram, 2);
    router.route({msg(0, 0xC0, 1), msg(0, 0xB0, 1, 127), msg(0, 0x90, 60, 100), // slot 0
                  msg(10, 0xC1, 2), msg(10, 0x91, 62, 100),                      // slot 1
                  msg(20, 0xC1, 3), msg(30, 0x91, 64, 100),                      // takes slot 0
                  msg(40, 0x80, 60, 0)});
    ASSERT_EQ(router.loads().size(), 3u);
    const ChannelRouter::Load& reload = router.loads()[2];
    EXPECT_TRUE(reload.duringRender);
    EXPECT_EQ(reload.frame, 30);
    EXPECT_EQ(reload.slot, 0);
    EXPECT_EQ(reload.channel, 1);
    EXPECT_EQ(reload.preset, 3);
    // Channel 2 never set the modulation wheel channel 1 left up; the note of
    // channel 1 went with the reload, so its note-off reaches nobody.
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0xB0, 1, 127},
                                                   {0, 0x90, 60, 100},
                                                   {10, 0x91, 62, 100},
                                                   {30, 0xB0, 1, 0},
                                                   {30, 0x90, 64, 100}}));
}

TEST(ChannelRouter, NotesOfAChannelWithoutAPresetAreDropped)
{
    ChannelRouter router([](int channel, int, int) { return channel == 9 ? -1 : 0; }, 16);
    router.route({msg(0, 0x99, 36, 100), msg(5, 0x99, 36, 0), msg(10, 0x90, 60, 100)});
    EXPECT_EQ(router.droppedNotes(), 1);
    EXPECT_EQ(routed(router), (std::vector<Routed>{{10, 0x90, 60, 100}}));
    EXPECT_EQ(router.loads().size(), 1u);
}

// Controllers with starts of their own (a General MIDI channel's volume
// and pan): a slot hears them before its first note, and a slot taken from
// a channel that moved one goes back to its start, not to 0, for a channel
// that never set it.
TEST(ChannelRouter, ControllersTheFileHasNotSetStandAtTheirStarts)
{
    ChannelRouter router(byProgram, 2, {{7, 100}, {10, 64}});
    router.route({msg(0, 0xB0, 7, 30), msg(0, 0x90, 60, 100), msg(5, 0x80, 60, 0), // slot 0
                  msg(10, 0xC1, 2), msg(10, 0x91, 62, 100),                     // slot 1
                  msg(20, 0xC2, 3), msg(30, 0x92, 64, 100)});                   // takes slot 0
    // The starts first, then what the channel set, in its order.
    EXPECT_EQ(routed(router), (std::vector<Routed>{{0, 0xB0, 10, 64},
                                                   {0, 0xB0, 7, 30},
                                                   {0, 0x90, 60, 100},
                                                   {5, 0x80, 60, 0},
                                                   {10, 0xB1, 7, 100},
                                                   {10, 0xB1, 10, 64},
                                                   {10, 0x91, 62, 100},
                                                   {30, 0xB0, 7, 100},
                                                   {30, 0x90, 64, 100}}));
}
