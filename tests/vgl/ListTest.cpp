/*
 * Drives a two-column list with the mouse, drag, timer and key events a user would cause, then
 * checks its rows, its geometry and the notifications it sends. ListForm builds and fills the list
 * before it attaches the log, so the log starts empty. Its helpers turn row numbers into clicks
 * and read the selection and the notifications back. Expected positions follow from the layout
 * worked out below, and a test that compares a sequence of notifications clears the log just
 * before the step it examines.
 */
#include "vgl/List.h"

#include "ControlTestSupport.h"

#include "vgl/Font.h"
#include "vgl/Keys.h"
#include "vgl/TextEdit.h"

#include <gtest/gtest.h>

using vgl::List;
using vgltest::button;
using vgltest::FontForm;
using vgltest::NotificationLog;

namespace {

// Font 1 is 8 high, so with margins of 1 and a row gap of 2 a row is 12
// high. The list's inner area starts at (13, 13); the header takes the
// first row, so row k starts at y = 25 + 12 k. Column 0 spans x 13..75,
// column 1 x 76..138.
constexpr int32_t kRowTop = 25;
constexpr int32_t kRow = 12;

// The list is handed to the form, and the tests keep using it through the plain pointer.
struct ListForm {
    explicit ListForm(int32_t rows = 8, int32_t mode = List::kSingle)
    {
        list = new List;
        list->setId(7);
        list->setRect({10, 10, 210, 210});
        list->setSelectionMode(mode);
        list->cellLook().setFont(1, nullptr);
        list->headerLook().setFont(1, nullptr);
        for (int32_t c = 0; c < 2; ++c) {
            list->column(c).width = 60;
            list->column(c).title = c == 0 ? "Name" : "Port";
        }
        f.form.addControl(list);
        for (int32_t i = 0; i < rows; ++i) {
            list->addRow();
            list->setCellText(i, 0, ("row" + std::to_string(i)).c_str(), nullptr);
        }
        log.onlyNamed = false;
        list->addListener(&log);
    }
    // Gives a point 4 pixels below the top of the row: row 1 yields 25 + 12 + 4 = 41. It holds
    // only while the header is shown and the list is not scrolled.
    int32_t rowY(int32_t row) const { return kRowTop + row * kRow + 4; }
    // Sends one event, a press unless told otherwise. The button then counts as held until a
    // release is sent, which the band and resize tests depend on.
    void click(int32_t x, int32_t y, uint32_t modifiers = 0, int32_t action = vgl::kActionPressed)
    {
        auto e = button(x, y, action, vgl::kButtonLeft, int32_t(modifiers));
        list->dispatchEvent(vgl::kMouseButton, &e);
    }
    void clickRow(int32_t row, uint32_t modifiers = 0)
    {
        click(20, rowY(row), modifiers);
        click(20, rowY(row), modifiers, vgl::kActionReleased);
    }
    // Returns row numbers in ascending order, not in the order in which rows were selected.
    std::vector<int32_t> selected() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < list->rowCount(); ++i)
            if (list->row(i).selected)
                out.push_back(i);
        return out;
    }
    // Reduces each entry to its code and row. The payload can be read as List::Notification
    // because the log below is set up with that size for each code.
    std::vector<std::pair<uint32_t, int32_t>> heard() const
    {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (const auto& e : log.entries)
            out.emplace_back(e.code, e.as<List::Notification>().row);
        return out;
    }

    FontForm f{{400, 300}};
    List* list;
    NotificationLog log{{vgl::kItemPress, sizeof(List::Notification)},
                        {vgl::kItemSelected, sizeof(List::Notification)},
                        {vgl::kItemDeselected, sizeof(List::Notification)},
                        {vgl::kItemActivated, sizeof(List::Notification)},
                        {vgl::kItemClosed, sizeof(List::Notification)},
                        {vgl::kItemDragOver, sizeof(List::Notification)},
                        {vgl::kColumnResized, sizeof(List::Notification)},
                        {vgl::kColumnSorted, sizeof(List::Notification)}};
};

using Heard = std::vector<std::pair<uint32_t, int32_t>>;

TEST(ListSelection, SingleModeReplacesThenActivates)
{
    ListForm l;
    // Selection happens on the press, so no release is needed before the next click.
    l.click(20, l.rowY(1));
    l.log.entries.clear();
    l.click(20, l.rowY(3));
    EXPECT_EQ(l.heard(), (Heard{{vgl::kItemPress, 3}, {vgl::kItemDeselected, 1}, {vgl::kItemSelected, 3}}));
    EXPECT_EQ(l.list->firstSelectedRow(), 3);
    l.log.entries.clear();
    // Pressing the row already selected activates it and sends no new selection or deselection.
    l.click(20, l.rowY(3));
    EXPECT_EQ(l.heard(), (Heard{{vgl::kItemPress, 3}, {vgl::kItemActivated, 3}}));
}

TEST(ListSelection, MultipleModeShiftRangeCtrlToggleAndPlainClick)
{
    ListForm l(8, List::kMultiple);
    l.clickRow(2);
    // The range runs from row 2, the last row clicked without Shift, to row 5, both included. Ctrl
    // then takes out row 4 alone, and a plain click on selected row 3 drops the others.
    l.clickRow(5, vgl::kModShift);
    EXPECT_EQ(l.selected(), (std::vector<int32_t>{2, 3, 4, 5}));
    l.clickRow(4, vgl::kModCtrl);
    EXPECT_EQ(l.selected(), (std::vector<int32_t>{2, 3, 5}));
    l.clickRow(3);
    EXPECT_EQ(l.selected(), (std::vector<int32_t>{3}));
    EXPECT_EQ(l.list->firstSelectedRow(), -1); // only answered in single mode
}

TEST(ListSelection, BandSelectsTheRowsItMeets)
{
    ListForm l(4, List::kMultiple);
    l.log.entries.clear();
    // Four rows end at 25 + 4 * 12 = 73, so y 150 meets none of them. The notifications then carry
    // row -1.
    l.click(20, 150); // empty space below the rows
    EXPECT_EQ(l.heard(), (Heard{{vgl::kItemPress, -1}, {vgl::kItemDeselected, -1}}));
    // The band reaches from y 150 up to 41. Row 1 covers 37 to 48 and is met, while row 0 ends at
    // 36 and is not.
    vgl::MouseMoveEvent move{30, l.rowY(1), 0};
    l.list->dispatchEvent(vgl::kMouseMove, &move);
    EXPECT_EQ(l.selected(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(l.list->cursorState(), List::kCursorBand);
    l.click(30, l.rowY(1), 0, vgl::kActionReleased);
    EXPECT_EQ(l.f.form.focus(), nullptr);
}

TEST(ListColumns, ResizeStopsAtTheMinimumWidth)
{
    ListForm l;
    l.list->column(0).minimumWidth = 30;
    l.click(73, 15); // on the separator right of column 0
    // The move of 20 - 73 = -53 would leave a width of 7, so the minimum of 30 applies.
    vgl::MouseMoveEvent move{20, 15, 0};
    l.list->dispatchEvent(vgl::kMouseMove, &move);
    EXPECT_EQ(l.list->column(0).width, 30);
    EXPECT_EQ(l.log.entries.back().code, vgl::kColumnResized);
    move.x = 100;
    l.list->dispatchEvent(vgl::kMouseMove, &move);
    // The width is counted from the press, not from the limited value: 60 + (100 - 73) = 87.
    EXPECT_EQ(l.list->column(0).width, 87);
}

TEST(ListColumns, EachTitleClickFlipsTheDirectionThenSorts)
{
    ListForm l(0);
    for (const char* name : {"b", "a", "c", "a"}) {
        const int32_t r = l.list->addRow();
        l.list->setCellText(r, 1, name, nullptr);
        // Column 0 keeps the original row number, which makes the order of the two equal "a" rows
        // visible after sorting.
        l.list->setCellText(r, 0, std::to_string(r).c_str(), nullptr);
    }
    // x 100 lies in column 1 and y 15 in the header. The first click turns the direction to
    // descending before it sorts.
    l.click(100, 15);
    std::string order;
    for (int32_t i = 0; i < 4; ++i)
        order += l.list->row(i).texts[1] + l.list->row(i).texts[0];
    EXPECT_EQ(order, "c2b0a1a3"); // descending, equal rows keep their order
    EXPECT_EQ(l.log.entries.back().code, vgl::kColumnSorted);
    l.click(100, 15);
    order.clear();
    for (int32_t i = 0; i < 4; ++i)
        order += l.list->row(i).texts[1];
    EXPECT_EQ(order, "aabc");
}

TEST(ListDraw, LongTextsAreCutWithATilde)
{
    ListForm l;
    const vgl::Font* font = l.list->cellLook().font().font();
    ASSERT_NE(font, nullptr);
    // The tilde has to fit into the 40 pixels as well, so it takes the place of a letter.
    EXPECT_EQ(l.list->fitText("abcdefghij", 40, font), "abcde~");
    EXPECT_EQ(l.list->fitText("abc", 40, font), "abc");
    // The width would allow all 5000 characters, so here the limit on drawn length makes the cut.
    EXPECT_EQ(l.list->fitText(std::string(5000, 'x'), 100000, font).size(), List::kMaxDrawnText);
    auto picture = vgltest::solidPicture(400, 300, 0xff000000);
    l.list->setCellText(0, 0, std::string(3000, 'w').c_str(), nullptr);
    // No pixel is checked: a cell text of 3000 characters just has to be drawn without failing.
    l.list->draw(*picture);
}

TEST(ListDrag, HoveringNearTheEdgesScrollsByTenPerTick)
{
    // Forty rows of 12 are 480 high in a list 200 high, so there is something to scroll.
    ListForm l(40);
    l.list->setAcceptDrops(true);
    l.list->layoutScrollBars();
    vgl::DragInfo drag{};
    drag.x = 30;
    drag.y = kRowTop + 10;
    l.list->dispatchEvent(vgl::kDragOver, &drag);
    // A positive step moves the content down, towards the first rows; a negative one moves it up.
    EXPECT_EQ(l.list->autoScroll(), 10);
    drag.y = l.list->inner().y2 - 10;
    l.list->dispatchEvent(vgl::kDragOver, &drag);
    EXPECT_EQ(l.list->autoScroll(), -10);
    vgl::TimerTick tick{};
    // Hovering only sets the step. The tick applies it, taking the offset from 0 to -10.
    l.list->dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(l.list->scrollY(), -10);
    EXPECT_EQ(l.list->dropRow(), -1); // nobody accepted
    // The same drag is sent again with a listener that agrees. Only then is there a drop row, and
    // the consent goes back through the event.
    l.log.answer = true;
    l.list->dispatchEvent(vgl::kDragOver, &drag);
    EXPECT_GE(l.list->dropRow(), 0);
    EXPECT_TRUE(drag.accepted);
}

TEST(ListEdit, ActivatingAnEditableCellEditsItInPlace)
{
    ListForm l;
    l.list->column(1).editable = 1;
    // The first click selects row 2; the second press activates it, which opens the editor in the
    // editable column under x 90.
    l.click(90, l.rowY(2));
    l.click(90, l.rowY(2), 0, vgl::kActionReleased);
    l.click(90, l.rowY(2));
    vgl::TextEdit* editor = l.list->cellEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(l.list->editRow(), 2);
    EXPECT_EQ(l.list->editColumn(), 1);
    vgl::CharEvent c{'Q'};
    editor->dispatchEvent(vgl::kChar, &c);
    // Enter stores the text in the row but leaves the editor open. It closes when the mouse moves
    // over the list outside it.
    vgl::KeyDownEvent enter{vgl::kKeyEnter, -1, true};
    editor->dispatchEvent(vgl::kKeyDown, &enter);
    EXPECT_EQ(l.list->row(2).texts[1], "Q");
    l.log.entries.clear();
    vgl::TimerTick tick{};
    l.list->dispatchEvent(vgl::kTimerTickEvent, &tick); // timers leave the editor alone
    EXPECT_TRUE(editor->isVisible());
    vgl::MouseMoveEvent move{20, 20, 0};
    l.list->dispatchEvent(vgl::kMouseMove, &move);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_FALSE(l.log.entries.empty());
    EXPECT_EQ(l.log.entries[0].code, vgl::kItemClosed);
    // heard() leaves the column out, so it is read from the entry itself.
    EXPECT_EQ(l.log.entries[0].as<List::Notification>().column, 1);
}

TEST(ListRows, OperationsCheckTheirIndicesAndSizes)
{
    ListForm l(3);
    // With three rows, index 3 is the first invalid one. Bad indices are refused, whereas a null
    // text is accepted and stored as empty.
    EXPECT_FALSE(l.list->setCellText(3, 0, "x", nullptr));
    EXPECT_FALSE(l.list->setCellText(0, 24, "x", nullptr));
    EXPECT_FALSE(l.list->setRowData(-1, nullptr));
    EXPECT_TRUE(l.list->setCellText(0, 0, nullptr, nullptr));
    EXPECT_EQ(l.list->row(0).texts[0], "");
    int32_t w = 0, h = 0;
    l.list->contentSize(w, h);
    // The header counts as one row beside the three. Each column takes 63 pixels, its width of 60
    // and a gap of 3, which gives 126.
    EXPECT_EQ(h, 4 * kRow);
    EXPECT_EQ(w, 126);
    l.list->setHideHeader(true);
    l.list->contentSize(w, h);
    EXPECT_EQ(h, 3 * kRow);
    // Without the header row 1 starts at 13 + 12 = 25. The cell ends at 35, leaving out the row
    // gap of 2.
    EXPECT_EQ(l.list->cellRect(1, 1), (vgl::Rect{76, 13 + kRow, 136, 13 + 2 * kRow - 2}));
}

TEST(ListRecord, RoundTripAndUnknownVersion)
{
    List a;
    a.setSelectionMode(List::kMultiple);
    a.setGridLines(true);
    a.setHighlightFirst(true);
    const auto bytes = vgltest::writtenBytes(a);
    List b;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(b.read(in));
    EXPECT_EQ(vgltest::writtenBytes(b), bytes);

    vgltest::Bytes bad;
    // The last number is the list's own version; 10 is unknown to it and must be refused.
    bad.u32(6).u32(0).u32(0).u32(50).u32(50).u8(1).u32(0).u32(3).u32(10);
    List refused;
    vgltest::BytesReader badIn(bad.data);
    EXPECT_FALSE(refused.read(badIn));
}

} // namespace
