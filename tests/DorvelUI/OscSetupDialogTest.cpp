// The network sync set-up, headless over a manager whose socket stays
// closed: peers added, listed and chosen, the net-sync switches excluding
// each other, the monitor's modes, and what it says when something is
// missing.
#include "DorvelUI/Dialogs/OscSetupDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "osc/TOSCPortManager.h"
#include "platform/UserMessages.h"
#include "support/OscTestSupport.h"
#include "vgl/ButtonMenu.h"
#include "vgl/List.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

using namespace dorvel;

namespace {

// Each test gets its own manager and a dialog built over it. The helpers fill controls and then
// hand the form a commit event directly, so no window or event loop takes part; results are read
// back from the controls and from the manager.
class OscSetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        // Built here and not along with the members, so the registration above has already run.
        dialog = std::make_unique<OscSetupDialog>(manager);
    }
    OscSetupForm& form() { return dialog->form(); }
    void typeInto(int32_t id, const std::string& text)
    {
        // The cast is unchecked, so the id has to name a text edit.
        static_cast<vgl::TextEdit*>(form().controlById(id))->setText(text);
    }
    void press(int32_t id) { form().onControlEvent(id, vgl::kCommit, nullptr); }
    void setSwitch(int32_t id, uint32_t state)
    {
        // The value goes in before the commit, so the form finds the new state when it handles the
        // event.
        static_cast<vgl::Switch*>(form().controlById(id))->setValue(state);
        press(id);
    }
    vgl::List& peers() { return *static_cast<vgl::List*>(form().controlById(OscSetupForm::kPeerList)); }
    vgl::ButtonMenu& source() { return *static_cast<vgl::ButtonMenu*>(form().controlById(OscSetupForm::kSyncSourceMenu)); }
    void addPeer(const std::string& ident, const std::string& host, float port)
    {
        // All three fields are rewritten on each call, so nothing of an earlier peer is left in
        // them when Add is committed.
        typeInto(OscSetupForm::kRemoteIdentField, ident);
        typeInto(OscSetupForm::kRemoteHostField, host);
        static_cast<vgl::ValueEdit*>(form().controlById(OscSetupForm::kRemotePortField))->setValue(port);
        press(OscSetupForm::kAddButton);
    }

    // Declared before the dialog and therefore destroyed after it.
    TOSCPortManager manager;
    std::unique_ptr<OscSetupDialog> dialog;
};

} // namespace

TEST_F(OscSetupFixture, PeersAreAddedListedAndOfferedAsSyncSources)
{
    EXPECT_EQ(source().look().text(), "Off");
    addPeer("a|b", "127.0.0.1", 9000);
    ASSERT_EQ(peers().rowCount(), 1);
    // The bar in the identifier is replaced, and the source menu below offers the same changed
    // name.
    EXPECT_EQ(peers().row(0).texts[0], "a_b");
    EXPECT_EQ(peers().row(0).texts[1], "127.0.0.1");
    EXPECT_EQ(peers().row(0).texts[2], "9000");
    // Index 0 stands for "Off" and the first peer sits at index 2, which is the value set below to
    // follow it.
    ASSERT_EQ(source().menu().itemCount(), 3);
    EXPECT_EQ(source().menu().item(2).text, "a_b");

    // Following the peer, then "Off": the state only, not the rest.
    source().setValue(2);
    press(OscSetupForm::kSyncSourceMenu);
    EXPECT_EQ(manager.netSyncState(), NetSyncState::FollowPeer);
    EXPECT_TRUE(manager.followsRemoteClock());
    ASSERT_NE(manager.timeMaster(), nullptr);
    source().setValue(0);
    press(OscSetupForm::kSyncSourceMenu);
    EXPECT_EQ(manager.netSyncState(), NetSyncState::Off);
    EXPECT_TRUE(manager.followsRemoteClock());
    EXPECT_NE(manager.timeMaster(), nullptr);

    // Copied back into the remote fields, then removed.
    peers().selectRow(0, true, false);
    // Emptied first, so the "a_b" read below can come from nothing but the copy.
    typeInto(OscSetupForm::kRemoteIdentField, "");
    press(OscSetupForm::kCopyButton);
    EXPECT_EQ(static_cast<vgl::TextEdit*>(form().controlById(OscSetupForm::kRemoteIdentField))->text(), "a_b");
    EXPECT_EQ(static_cast<vgl::ValueEdit*>(form().controlById(OscSetupForm::kRemotePortField))->value(), 9000.0f);
    // Remove works on the row selected above, so that selection has to survive the copy.
    press(OscSetupForm::kRemoveButton);
    EXPECT_EQ(peers().rowCount(), 0);
}

TEST_F(OscSetupFixture, MissingIdentifierHostOrSocketIsSaidAndChangesNothing)
{
    // One answer is scripted for each of the three messages expected below.
    platform::ScriptedUserMessages answers({"OK", "OK", "OK"});
    addPeer("", "127.0.0.1", 9000);
    addPeer("peer", "", 9000);
    form().onControlEvent(OscSetupForm::kSendAddressField, vgl::kCommit, nullptr);
    // An assertion that stops the test, because the next lines index all three messages.
    ASSERT_EQ(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[0].text, "please provide an Identifier for your remote host");
    EXPECT_EQ(answers.shown()[1].text, "please provide an IP-Address or Domain Name for your remote host");
    EXPECT_EQ(answers.shown()[2].text, "OSC is inactivate!");
    EXPECT_EQ(peers().rowCount(), 0);
    // A host that cannot be resolved is added without an address.
    addPeer("far", "no-such-host.invalid", 9000);
    // Names under .invalid are reserved not to resolve, so this needs no particular network. The
    // peer still gets its row, but its port reads 0 although 9000 was typed.
    ASSERT_EQ(peers().rowCount(), 1);
    EXPECT_EQ(peers().row(0).texts[1], "missing");
    EXPECT_EQ(peers().row(0).texts[2], "0");
}

TEST_F(OscSetupFixture, ClockMasterAndSecondSyncExcludeEachOther)
{
    setSwitch(OscSetupForm::kSecondSyncSwitch, 1);
    EXPECT_EQ(manager.netSyncState(), NetSyncState::SecondSync);
    // Second sync takes the choice of a source away: the menu is disabled and its text changes
    // too.
    EXPECT_FALSE(source().isEnabled());
    EXPECT_EQ(source().look().text(), "disabled");
    setSwitch(OscSetupForm::kClockMasterSwitch, 1);
    EXPECT_EQ(manager.netSyncState(), NetSyncState::ClockMaster);
    // The form resets the other switch itself; the test commits the clock master switch and
    // nothing else.
    EXPECT_EQ(static_cast<vgl::Switch*>(form().controlById(OscSetupForm::kSecondSyncSwitch))->state(), 0u);
    setSwitch(OscSetupForm::kSecondSyncSwitch, 1);
    EXPECT_EQ(static_cast<vgl::Switch*>(form().controlById(OscSetupForm::kClockMasterSwitch))->state(), 0u);
    setSwitch(OscSetupForm::kSecondSyncSwitch, 0);
    EXPECT_EQ(manager.netSyncState(), NetSyncState::Off);
    EXPECT_TRUE(source().isEnabled());
    EXPECT_EQ(source().look().text(), "Off");
}

TEST(OscMonitorTest, AppendKeepsTheLastFiveLinesAndNewLineOnlyTheLast)
{
    std::string text;
    // Six lines are one more than the monitor keeps, so "/m 1" has to drop out at the front.
    for (int i = 1; i <= 6; ++i)
        text = OscSetupForm::monitorAfter(text, "/m " + std::to_string(i) + " ", OscSetupForm::kAppendLine);
    EXPECT_EQ(text, "/m 2 \n/m 3 \n/m 4 \n/m 5 \n/m 6 \n");
    EXPECT_EQ(OscSetupForm::monitorAfter(text, "/n ", OscSetupForm::kNewLine), "/n \n");
    // With the monitor off the incoming message is discarded and the earlier text comes back
    // unchanged.
    EXPECT_EQ(OscSetupForm::monitorAfter(text, "/n ", OscSetupForm::kMonitorOff), text);
}
