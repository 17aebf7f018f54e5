/*
 * Tests a tree control: which nodes form visible rows, how clicks on a row's icon or text open,
 * close and select nodes, and how its settings are stored. TreeForm builds a root with three
 * children, the first of which has a hidden child, and turns a row and depth into a click
 * position. The rows at the start are root, alpha, beta and gamma. The notifications are then
 * compared as an ordered list, because listeners depend on that order.
 */
#include "vgl/TreeView.h"

#include "ControlTestSupport.h"

#include <gtest/gtest.h>

using vgl::TreeNode;
using vgl::TreeView;
using vgltest::button;
using vgltest::FontForm;
using vgltest::NotificationLog;

namespace {

// Font 1 is 8 high and there is no icon strip: rows are 11 high, the icon
// cell is 10 wide with a gap of 3, and depth d indents by 4 d. Row k starts
// at y = 13 + 11 k, x = 13 + 4 d.
constexpr int32_t kStep = 11;

struct TreeForm {
    TreeForm()
    {
        tree = new TreeView;
        tree->setId(8);
        tree->setRect({10, 10, 210, 210});
        tree->setFontId(1);
        f.form.addControl(tree);
        tree->addListener(&log);
        a = tree->root().add("alpha");
        b = tree->root().add("beta");
        c = tree->root().add("gamma");
        hidden = a->add("inner");
    }
    // Presses on row k: on its icon, or on its text.
    void press(int32_t k, int32_t depth, bool onIcon, int32_t action = vgl::kActionPressed, uint32_t mods = 0)
    {
        const int32_t x = 13 + 4 * depth + (onIcon ? 2 : 15);
        auto e = button(x, 13 + k * kStep + 3, action, vgl::kButtonLeft, int32_t(mods));
        tree->dispatchEvent(vgl::kMouseButton, &e);
    }
    // The pieces of a notification that can be compared: its own code, the code of the event that
    // caused it and the node, which is matched by address.
    struct Heard {
        uint32_t code;
        uint32_t eventCode;
        const TreeNode* node;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard() const
    {
        std::vector<Heard> out;
        for (const auto& e : log.entries) {
            const auto& n = e.as<TreeView::Notification>();
            out.push_back({e.code, n.code, n.node});
        }
        return out;
    }

    FontForm f{{400, 300}};
    TreeView* tree;
    TreeNode *a, *b, *c, *hidden;
    // Gives the record size for every code the tests read back, as heard() looks into each entry's
    // copy.
    NotificationLog log{{vgl::kItemPress, sizeof(TreeView::Notification)},
                        {vgl::kItemSelected, sizeof(TreeView::Notification)},
                        {vgl::kItemDeselected, sizeof(TreeView::Notification)},
                        {vgl::kItemActivated, sizeof(TreeView::Notification)},
                        {vgl::kItemClosed, sizeof(TreeView::Notification)}};
};

using H = TreeForm::Heard;

TEST(TreeViewRows, FreshTreeShowsTheRootAndClickingItSendsOnlyThePress)
{
    TreeView tree;
    EXPECT_EQ(tree.rows().size(), 1u);
    EXPECT_EQ(tree.root().name, "<root>");
    TreeForm t;
    // Leaves the root as the only row. Pressing it reports the press but does not select it.
    t.tree->root().children.clear();
    t.press(0, 0, false);
    EXPECT_EQ(t.heard(), (std::vector<H>{{vgl::kItemPress, vgl::kMouseButton, &t.tree->root()}}));
}

TEST(TreeViewRows, ClosedNodesHideTheirChildrenFromHitsAndSize)
{
    TreeForm t;
    // The root is open from the start and alpha is closed, so "inner" has no row.
    EXPECT_EQ(t.tree->rows().size(), 4u);
    int32_t w = 0, h = 0;
    t.tree->contentSize(w, h);
    EXPECT_EQ(h, 4 * kStep);
    // Set directly, because a node without a row cannot be clicked. Clearing the old selection
    // therefore has to walk the whole tree and not just the visible rows.
    t.hidden->selected = true;
    t.press(2, 1, false); // "beta"
    EXPECT_FALSE(t.hidden->selected); // cleared although out of sight
    EXPECT_TRUE(t.b->selected);
    bool onIcon = false;
    EXPECT_EQ(t.tree->hit(13 + 4 + 15, 13 + 2 * kStep + 3, onIcon), t.b);
}

TEST(TreeViewClicks, IconOpensThenReportsAndDoubleClickReportsThenCloses)
{
    TreeForm t;
    // Pressing the icon opens alpha, and the activation is reported after the press. "inner" then
    // brings the rows from four to five.
    t.press(1, 1, true);
    EXPECT_TRUE(t.a->expanded);
    EXPECT_EQ(t.heard(), (std::vector<H>{{vgl::kItemPress, vgl::kMouseButton, t.a},
                                         {vgl::kItemActivated, vgl::kMouseButton, t.a}}));
    EXPECT_EQ(t.tree->rows().size(), 5u);
    t.log.entries.clear();
    // A double click on the text closes the open node again, with the close reported after the
    // press.
    t.press(1, 1, false, vgl::kActionDoubleClick);
    EXPECT_FALSE(t.a->expanded);
    EXPECT_EQ(t.heard(), (std::vector<H>{{vgl::kItemPress, vgl::kMouseButton, t.a},
                                         {vgl::kItemClosed, vgl::kMouseButton, t.a}}));
}

TEST(TreeViewClicks, SelectionReplacesOrTogglesWithShift)
{
    TreeForm t;
    t.tree->setMultiSelect(true);
    t.press(1, 1, false);
    // With Shift held, beta joins alpha in the selection.
    t.press(2, 1, false, vgl::kActionPressed, vgl::kModShift);
    EXPECT_TRUE(t.a->selected);
    EXPECT_TRUE(t.b->selected);
    t.log.entries.clear();
    t.press(2, 1, false); // already selected, no Shift: only the press
    EXPECT_EQ(t.heard().size(), 1u);
    t.log.entries.clear();
    t.press(3, 1, false);
    // A plain press replaces the selection: first the press, then one deselection for each node
    // that loses it, in row order, and the new selection last. The deselections carry event code 0
    // and a null event, so a listener must not follow that pointer unchecked.
    EXPECT_EQ(t.heard(), (std::vector<H>{{vgl::kItemPress, vgl::kMouseButton, t.c},
                                         {vgl::kItemDeselected, 0, t.a},
                                         {vgl::kItemDeselected, 0, t.b},
                                         {vgl::kItemSelected, vgl::kMouseButton, t.c}}));
    EXPECT_EQ(t.log.entries[1].as<TreeView::Notification>().event, nullptr);
}

TEST(TreeViewClicks, OffTheRowsIsNotHandled)
{
    TreeForm t;
    // The four rows end at y 13 + 44 = 57, so this point is inside the control but below them. The
    // press is still reported, with a null node, although the event counts as not handled.
    auto e = button(150, 150, vgl::kActionPressed);
    EXPECT_FALSE(t.tree->dispatchEvent(vgl::kMouseButton, &e));
    EXPECT_EQ(t.heard(), (std::vector<H>{{vgl::kItemPress, vgl::kMouseButton, nullptr}}));
    auto picture = vgltest::solidPicture(400, 300, 0xff000000);
    // Drawing has no expected result here; it just has to get through a tree without a selection.
    t.tree->draw(*picture);
}

TEST(TreeViewRecord, RoundTripAndUnknownVersionsKeepDefaults)
{
    TreeView a;
    a.setMultiSelect(true);
    a.setFontId(3);
    const auto bytes = vgltest::writtenBytes(a);
    TreeView b;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(b.read(in));
    EXPECT_TRUE(b.multiSelect());
    EXPECT_EQ(b.fontId(), 3);
    EXPECT_EQ(vgltest::writtenBytes(b), bytes);

    vgltest::Bytes v7;
    // The record ends right after the tree's version, 7. Unlike a failed read, an unknown version
    // here returns true and leaves the defaults in place.
    v7.u32(6).u32(0).u32(0).u32(50).u32(50).u8(1).u32(0).u32(3).u32(7);
    TreeView c;
    vgltest::BytesReader in7(v7.data);
    EXPECT_TRUE(c.read(in7));
    EXPECT_FALSE(c.multiSelect());
    EXPECT_EQ(c.lineSpacing(), 1u);
}

// Builds a chain 200000 nodes deep. A destructor that called itself for each level would run out
// of stack in reset(), so the nodes have to be freed in a loop.
TEST(TreeViewRecord, DeepTreesAreFreedWithoutRecursion)
{
    auto tree = std::make_unique<TreeView>();
    TreeNode* node = &tree->root();
    for (int i = 0; i < 200000; ++i)
        node = node->add("n");
    tree.reset();
}

} // namespace
