// The routing and MIDI pages' working copies: one port per channel and
// direction, resets for a new device, ports switched on and off.
#include "DorvelUI/Dialogs/AudioSetupPages.h"

#include <gtest/gtest.h>

using namespace dorvel;

TEST(RoutingPageTest, APortTakenByAChannelLeavesTheChannelThatHadIt)
{
    RoutingPage page;
    page.outputSelection[4] = 3;
    page.connect(0, 3);
    EXPECT_EQ(page.outputSelection[0], 3);
    EXPECT_EQ(page.outputSelection[4], -1);
    page.connect(0, -1); // "- not connected -"
    EXPECT_EQ(page.outputSelection[0], -1);
    // The outputs are shown: an input holding the same port keeps it.
    page.inputSelection[2] = 3;
    page.connect(1, 3);
    EXPECT_EQ(page.outputSelection[1], 3);
    EXPECT_EQ(page.inputSelection[2], 3);
    // Channels beyond the table are ignored.
    page.connect(32, 3);
    page.connect(-1, 3);
    EXPECT_EQ(page.outputSelection[1], 3);
}

TEST(MidiPageTest, APressOnARowTogglesItsPort)
{
    MidiPage page;
    page.toggle(false, 2);
    EXPECT_EQ(page.inputEnabled[2], 1);
    page.inputEnabled[3] = 7; // any other value counts as on
    page.toggle(false, 3);
    EXPECT_EQ(page.inputEnabled[3], 0);
    page.toggle(true, 0);
    EXPECT_EQ(page.outputEnabled[0], 1);
    page.toggle(true, 32);
    page.toggle(true, -1);
    EXPECT_EQ(page.outputEnabled[0], 1);
}
