/*
 * Checks how a location picks its loader, how loader results turn into dispatch statuses, and how
 * a slot is found and its settings passed on. The first two tests walk tables of inputs and
 * expected values, and each check prints its input, so one bad row does not hide the others. The
 * last test fills one multi step by step, so its checks depend on their order.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchLoadRoute.h"
#include "Engine/Patch/PatchLoader.h"

#include "Engine/Model/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(PatchLoadRouteTest, LocationsGoToTheirLoader)
{
    // Rows such as .QZM beside .qzm pin down that the case of an extension does not matter, and a
    // name with no extension goes to OwnInstrument.
    const struct {
        const char* path;
        LoadRoute route;
    } cases[] = {
        {"/p/a.qzi", LoadRoute::OwnInstrument}, {"/p/a.QZM", LoadRoute::OwnMulti},
        {"/p/a.qzm", LoadRoute::OwnMulti},      {"/p/a.exs", LoadRoute::Exs},
        {"/p/a.Fxp", LoadRoute::Halion},        {"/p/a.ins", LoadRoute::SampleCellInstrument},
        {"/p/a.bnk", LoadRoute::SampleCellBank}, {"/p/a.txt", LoadRoute::Lm4Script},
        {"/p/noextension", LoadRoute::OwnInstrument},
    };
    for (const auto& c : cases) {
        LocationPath path;
        path.parseNative(c.path, kStyleNative);
        EXPECT_EQ(chooseLoadRoute(path), c.route) << c.path;
    }
    // An empty location gives Nothing, unlike a file name that merely lacks an extension.
    EXPECT_EQ(chooseLoadRoute(LocationPath()), LoadRoute::Nothing);
    EXPECT_TRUE(replacesMulti(LoadRoute::OwnMulti));
    EXPECT_TRUE(replacesMulti(LoadRoute::SampleCellBank));
    EXPECT_FALSE(replacesMulti(LoadRoute::OwnInstrument));
}

TEST(PatchLoadRouteTest, LoaderResultsReadAsStatuses)
{
    // Several results share kDispatchFailed, so the status alone does not tell a busy loader from
    // a file that was not found.
    const struct {
        int result;
        LoadStatus status;
    } cases[] = {
        {kPatchLoaded, kDispatchLoaded},          {kPatchBusyOrInvalid, kDispatchFailed}, {kPatchNotFound, kDispatchFailed},
        {kPatchWrongKind, kDispatchInvalidFile}, {kPatchTooNew, kDispatchNewerVersion}, {kPatchCancelled, kDispatchCancelled},
        {99, kDispatchFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadStatusOf(c.result), c.status) << c.result;
}

TEST(PatchLoadRouteTest, SlotsPassOnTheirSettings)
{
    // Declared before the multi, these two are destroyed after it and are still there while it is
    // torn down.
    FakeSampleMemoryScope memory;
    RecordingServices services;
    Multi multi;
    EXPECT_EQ(firstFreeSlot(multi), 0);
    for (int s = 0; s < 3; ++s)
        multi.createInstrument(s, 44100.0f, 120.0f, nullptr);
    EXPECT_EQ(firstFreeSlot(multi), 3);
    Instrument& old = *multi.instrument(1);
    old.midiChannel = 5;
    old.output = 3;
    old.muteMode = 2;
    const SlotSettings kept = slotSettingsOf(old);
    Instrument& loaded = *multi.instrument(2);
    // 9 differs from the kept 5, so the check below can only pass if the channel was really
    // overwritten.
    loaded.midiChannel = 9;
    keepSlotSettings(loaded, kept);
    EXPECT_EQ(loaded.midiChannel, 5);
    EXPECT_EQ(loaded.output, 3);
    EXPECT_EQ(loaded.muteMode, 2);
    loaded.midiChannel = -1;
    keepSlotSettings(loaded, kept);
    EXPECT_EQ(loaded.midiChannel, -1); // any channel stays any channel
    // Takes the remaining slots, from 3 to kNumSlots - 1. A full multi answers -1, so the result
    // must be tested before it is used as a slot.
    for (int s = 3; s < kNumSlots; ++s)
        multi.createInstrument(s, 44100.0f, 120.0f, nullptr);
    EXPECT_EQ(firstFreeSlot(multi), -1);
}

} // namespace
