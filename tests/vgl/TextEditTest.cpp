/*
 * Tests an editable text field: editing sessions and their notifications, keyboard and mouse
 * selection, the clipboard, line breaking, scrolling, timers and stored records. Field places one
 * control on a form with a fixed-width font, so positions can be worked out as a number of glyphs,
 * and sends events directly to the control. An editing session normally reports its begin, then a
 * commit if the text is accepted, then its end. Scrollable fields wrap text and take line breaks,
 * while the others keep a single line that scrolls sideways. The clipboard is shared by all
 * fields, so Field empties it on construction.
 */
#include "vgl/TextEdit.h"

#include "ControlTestSupport.h"

#include "vgl/Keys.h"

#include <gtest/gtest.h>

using vgl::TextEdit;
using vgltest::button;
using vgltest::FontForm;
using vgltest::NotificationLog;

namespace {

constexpr int32_t kGlyph = FontForm::kGlyphWidth;

// A field with font 1 (6 pixels a character) at (10, 10), 100 x 20.
struct Field {
    explicit Field(const std::string& text = "hello world", bool scrollable = false, int32_t width = 100,
                   int32_t height = 20)
    {
        field = new TextEdit;
        field->setId(3);
        field->setRect({10, 10, 10 + width, 10 + height});
        field->setScrollable(scrollable);
        field->setFontId(1);
        field->setText(text);
        f.form.addControl(field);
        // Two listeners hear the same events: the log checks their order and raw records, the
        // other one keeps the committed text itself.
        field->addListener(&log);
        field->addListener(&committedTexts);
        TextEdit::clipboard().clear();
    }
    // The modifiers are merged into the key id, as the control expects them in one value. Passing
    // false for first imitates the auto-repeat of a key held down.
    bool key(int32_t id, uint32_t modifiers = 0, bool first = true)
    {
        vgl::KeyDownEvent e{int32_t(uint32_t(id) | modifiers), -1, first};
        return field->dispatchEvent(vgl::kKeyDown, &e);
    }
    bool type(const std::string& text)
    {
        bool all = true;
        for (char c : text) {
            // Goes through uint8_t so that a byte such as 0xe9 arrives as 233 and not as a
            // negative number where char is signed.
            vgl::CharEvent e{uint8_t(c)};
            // The dispatch stands left of the && so that the remaining characters are still sent
            // after one has been refused.
            all = field->dispatchEvent(vgl::kChar, &e) && all;
        }
        return all;
    }
    // Coordinates are those of the form, so the field's own corner is at (10, 10).
    bool mouse(int32_t x, int32_t y, int32_t action)
    {
        auto e = button(x, y, action);
        return field->dispatchEvent(vgl::kMouseButton, &e);
    }
    // Starts editing with the whole text selected, so the next typed character replaces
    // everything. A failed ASSERT leaves this helper but not the test that called it.
    void editAll() { ASSERT_TRUE(field->beginEditAt({15, 15})); }
    // Moves by key presses, which also drops the selection made by editAll(). In wrapped text one
    // press may change the line and not the index: where a line wraps at 14, caretTo(15) still
    // ends at 14, at the start of the next line.
    void caretTo(int32_t index)
    {
        key(vgl::kKeyHome, vgl::kModCtrl);
        for (int32_t i = 0; i < index; ++i)
            key(vgl::kKeyArrowRight);
    }

    FontForm f{{400, 300}};
    TextEdit* field;
    // The sizes tell the log how many bytes of each record to copy. A code without a size, such as
    // kEditBegin, is still logged.
    NotificationLog log{{vgl::kCommit, sizeof(TextEdit::Committed)}, {vgl::kEditEnd, sizeof(TextEdit::Edit)}};
    // A commit's text lives only while its notification is handled: the
    // log's copy of the record keeps the pointer, not the text.
    struct CommittedTexts : vgl::ControlListener {
        bool onControlEvent(int32_t, uint32_t code, void* data) override
        {
            // The text is copied into a std::string at once, while the pointer in the record is
            // still good.
            if (code == vgl::kCommit && data)
                texts.push_back(static_cast<const TextEdit::Committed*>(data)->text);
            return false;
        }
        std::vector<std::string> texts;
    } committedTexts;
};

// The typed text is visible through text() before it is committed. Enter sends the commit before
// the end, so a listener has the new value when editing closes. Escape sends no commit and puts
// back "new", the text from before the session.
TEST(TextEditNotify, EnterCommitsThenEndsAndEscapeOnlyEnds)
{
    Field t;
    t.editAll();
    EXPECT_EQ(t.log.codes(), (std::vector<uint32_t>{vgl::kEditBegin}));
    t.type("new");
    EXPECT_EQ(t.field->text(), "new");
    EXPECT_TRUE(t.key(vgl::kKeyEnter));
    ASSERT_EQ(t.log.codes(), (std::vector<uint32_t>{vgl::kEditBegin, vgl::kCommit, vgl::kEditEnd}));
    EXPECT_EQ(t.committedTexts.texts, (std::vector<std::string>{"new"}));
    // The commit records which event caused it, here a key press.
    EXPECT_EQ(t.log.entries[1].as<TextEdit::Committed>().code, vgl::kKeyDown);
    EXPECT_EQ(t.field->editState(), TextEdit::kIdle);

    t.log.entries.clear();
    t.editAll();
    t.type("zzz");
    EXPECT_TRUE(t.key(vgl::kKeyEsc));
    EXPECT_EQ(t.log.codes(), (std::vector<uint32_t>{vgl::kEditBegin, vgl::kEditEnd}));
    EXPECT_EQ(t.field->text(), "new");
    EXPECT_FALSE(t.key(vgl::kKeyEsc)); // idle: keys travel on
}

// Repeats of a held Enter, Tab or Escape are reported as handled but leave the session open, so
// they neither end editing nor travel on to the form.
TEST(TextEditNotify, AutoRepeatedEndingKeysAreSwallowed)
{
    for (int32_t id : {int32_t(vgl::kKeyEnter), int32_t(vgl::kKeyTab), int32_t(vgl::kKeyEsc)}) {
        Field t;
        t.editAll();
        EXPECT_TRUE(t.key(id, 0, false));
        EXPECT_EQ(t.field->editState(), TextEdit::kEditing) << id;
    }
}

// Drives one key per row from a known caret. The handled column matters as much as the caret: End
// at the end of the text returns false, whereas Right at the end and Home at the start return true
// without moving.
TEST(TextEditKeys, CaretMovementTable)
{
    struct Case {
        int32_t caret;
        int32_t key;
        uint32_t modifiers;
        bool handled;
        int32_t caretAfter;
        // -1 stands for no selection. With Shift held, the selection's end follows the caret:
        // Shift and Right from 3 give 4 for both.
        int32_t selectionEnd;
    };
    const int32_t n = 11; // "hello world"
    const Case cases[] = {
        {3, vgl::kKeyArrowLeft, 0, true, 2, -1},
        {3, vgl::kKeyArrowRight, vgl::kModShift, true, 4, 4},
        {n, vgl::kKeyArrowRight, 0, true, n, -1},
        {n, vgl::kKeyEnd, 0, false, n, -1},
        {n, vgl::kKeyEnd, vgl::kModShift, false, n, -1},
        {0, vgl::kKeyHome, 0, true, 0, -1},
        {5, vgl::kKeyHome, vgl::kModShift, true, 0, 0},
        {5, vgl::kKeyEnd, 0, true, n, -1},
        {5, vgl::kKeyArrowUp, 0, false, 5, -1},
    };
    for (const Case& c : cases) {
        // A fresh field for each row, so no selection or caret is carried over from the row
        // before.
        Field t;
        t.editAll();
        t.caretTo(c.caret);
        EXPECT_EQ(t.key(c.key, c.modifiers), c.handled) << c.key << " at " << c.caret;
        EXPECT_EQ(t.field->caret(), c.caretAfter) << c.key << " at " << c.caret;
        EXPECT_EQ(t.field->selectionEnd(), c.selectionEnd) << c.key << " at " << c.caret;
    }
}

TEST(TextEditKeys, DeletingAndTypingOverTheSelection)
{
    Field t("abcdef");
    t.editAll(); // everything selected
    t.type("x");
    EXPECT_EQ(t.field->text(), "x");
    t.type("yz");
    // Typing has made "xyz" with the caret at the end; Backspace removes the z, then Home and
    // Delete remove the x.
    t.key(vgl::kKeyBackspace);
    EXPECT_EQ(t.field->text(), "xy");
    t.key(vgl::kKeyHome);
    t.key(vgl::kKeyDelete);
    EXPECT_EQ(t.field->text(), "y");
    // The caret is at 0, so the high byte lands before the y. In the expected string the hex
    // escape ends at the y, which is not a hex digit.
    t.type(std::string(1, char(0xe9)) + "\x07");
    EXPECT_EQ(t.field->text(), "\xe9y"); // high bytes are characters, control codes are not
}

TEST(TextEditKeys, TextReplacedMeanwhileClipsTheCaret)
{
    Field t("abcdef");
    t.editAll();
    t.key(vgl::kKeyEnd);
    EXPECT_EQ(t.field->caret(), 6);
    t.field->setText("ab");
    // The caret was at 6 but the new text has two characters. It must be clipped to 2 before the
    // deletion, which then removes the b.
    EXPECT_TRUE(t.key(vgl::kKeyBackspace));
    EXPECT_EQ(t.field->text(), "a");
}

TEST(TextEditClipboard, CopyCutAndPaste)
{
    Field t("abcdefgh");
    t.editAll();
    // Drops the selection made by editAll(), so that the copy has nothing to take.
    t.key(vgl::kKeyHome);
    EXPECT_TRUE(t.key('C', vgl::kModCtrl));
    EXPECT_EQ(TextEdit::clipboard(), ""); // nothing selected: clipboard kept
    // clipboard() returns a reference, so the test can set the contents directly.
    TextEdit::clipboard() = "keep";
    t.key('C', vgl::kModCtrl);
    EXPECT_EQ(TextEdit::clipboard(), "keep");

    t.caretTo(1);
    for (int i = 0; i < 5; ++i)
        t.key(vgl::kKeyArrowRight, vgl::kModShift); // "bcdef"
    TextEdit::clipboard() = "XYZ";
    // The paste replaces the five selected characters between a and gh, and the caret ends behind
    // the inserted text at 1 + 3 = 4.
    t.key('V', vgl::kModCtrl);
    EXPECT_EQ(t.field->text(), "aXYZgh");
    EXPECT_EQ(t.field->caret(), 4);

    t.key(vgl::kKeyHome);
    t.key(vgl::kKeyArrowRight, vgl::kModShift);
    t.key(vgl::kKeyArrowRight, vgl::kModShift);
    t.key('X', vgl::kModCtrl);
    EXPECT_EQ(TextEdit::clipboard(), "aX");
    EXPECT_EQ(t.field->text(), "YZgh");
    TextEdit::clipboard().clear();
    // Pasting from an empty clipboard changes nothing.
    t.key('V', vgl::kModCtrl);
    EXPECT_EQ(t.field->text(), "YZgh");
}

TEST(TextEditUpdate, PushingTheOldValueLeavesTheTypingAlone)
{
    Field t("old");
    t.editAll();
    t.type("mine");
    // The pushed value is compared with the value set before, not with the typed text. Pushing
    // "old" again is therefore no change, and a program that refreshes its fields regularly does
    // not wipe out what the user is typing.
    t.field->updateText("old");
    EXPECT_EQ(t.field->text(), "mine");
    t.field->updateText("other");
    EXPECT_EQ(t.field->text(), "other");
    // A null pointer is accepted and empties the field.
    t.field->updateText(nullptr);
    EXPECT_EQ(t.field->text(), "");
}

TEST(TextEditUpdate, ReadOnlyCommitsAndRefusesInput)
{
    Field t("abc");
    t.editAll();
    // Switching to read-only during a session must close it with a commit, so that the typing is
    // not lost. Afterwards both mouse presses and characters are refused.
    t.field->setReadOnly(true);
    EXPECT_EQ(t.field->editState(), TextEdit::kIdle);
    EXPECT_EQ(t.log.codes(), (std::vector<uint32_t>{vgl::kEditBegin, vgl::kCommit, vgl::kEditEnd}));
    EXPECT_FALSE(t.mouse(15, 15, vgl::kActionPressed));
    EXPECT_FALSE(t.type("x"));
}

TEST(TextEditMouse, PressDragReleaseSelectsAndStartsEditing)
{
    Field t("hello world");
    // Text starts one pixel inside the field at x 11, so 11 + 6 = 17 is the boundary in front of
    // character 1.
    EXPECT_TRUE(t.mouse(11 + 1 * kGlyph, 15, vgl::kActionPressed));
    EXPECT_EQ(t.field->editState(), TextEdit::kSelecting);
    EXPECT_EQ(t.field->caret(), 1);
    vgl::MouseMoveEvent move{11 + 4 * kGlyph, 15, 0};
    // The move extends the selection but is reported as not handled.
    EXPECT_FALSE(t.field->dispatchEvent(vgl::kMouseMove, &move));
    EXPECT_TRUE(t.mouse(11 + 4 * kGlyph, 15, vgl::kActionReleased));
    EXPECT_EQ(t.field->editState(), TextEdit::kEditing);
    EXPECT_EQ(t.field->selectionStart(), 1);
    EXPECT_EQ(t.field->selectionEnd(), 4);
    t.field->grabReleased();
    // Losing the grab commits and ends the session. No begin was logged, as this session was
    // started by the mouse and not by beginEditAt().
    EXPECT_EQ(t.log.codes(), (std::vector<uint32_t>{vgl::kCommit, vgl::kEditEnd}));
    // No event caused this commit, so its code is 0.
    EXPECT_EQ(t.log.entries[0].as<TextEdit::Committed>().code, 0u);
}

TEST(TextEditSingleLine, CaretStaysInViewWhileTypingAndScrollsBack)
{
    Field t("");
    t.editAll();
    t.type(std::string(40, 'a'));
    auto picture = vgltest::solidPicture(400, 300, 0xff000000);
    t.field->draw(*picture);
    EXPECT_GT(t.field->firstVisible(), 0);
    // 40 glyphs need 240 pixels and the field shows 98. At most 16 fit (96 pixels), so the first
    // visible character has to be at least 24 for the caret to stay in view.
    EXPECT_LT((40 - t.field->firstVisible()) * kGlyph, 98);
    t.key(vgl::kKeyHome);
    t.field->draw(*picture);
    EXPECT_EQ(t.field->firstVisible(), 0);
}

TEST(TextEditLines, BreakingAtSpacesInsideWordsAndLineFeeds)
{
    // Inner width 100 - 2 * 3 = 94, less the margins: 92, that is 15 glyphs.
    Field t("ab cd", true, 100, 60);
    auto lines = t.field->lines();
    ASSERT_EQ(lines.size(), 1u);

    t.field->setText(std::string(20, 'w'));
    lines = t.field->lines();
    ASSERT_EQ(lines.size(), 2u);
    // A word longer than the line is cut at the last glyph that fits, here the fifteenth.
    EXPECT_EQ(lines[0].end, 15);

    t.field->setText("abcdefghijklm cd");
    lines = t.field->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].end, 14); // the space stays on the first line
    // The trailing space belongs to the line but not to its width: 13 letters, not 14 characters.
    EXPECT_EQ(lines[0].width, 13 * kGlyph);

    t.field->setText("ab\n");
    // A line feed at the very end does not open another line.
    EXPECT_EQ(t.field->lines().size(), 1u);
    int32_t w = 0, h = 0;
    t.field->contentSize(w, h);
    // For this single line the content size is a nominal 1 by 1, so it asks for no scroll bars.
    // Two lines give a height of two scroll steps.
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    t.field->setText("ab\ncd");
    t.field->contentSize(w, h);
    EXPECT_EQ(h, 2 * t.field->scrollStep());
}

// Index 14 is both the end of the first line and the start of the second; caretAtLineEnd() tells
// the two places apart. Left and Right stop at both, so crossing the wrap takes one more key press
// than there are characters.
TEST(TextEditLines, LeftAndRightAcrossAWrapShowTheCaretAtTheLineEndFirst)
{
    Field t("abcdefghijklm cd", true, 100, 60);
    t.editAll();
    t.caretTo(14); // onto the wrap point: shown at the end of the first line
    EXPECT_EQ(t.field->caret(), 14);
    EXPECT_TRUE(t.field->caretAtLineEnd());
    t.key(vgl::kKeyArrowRight); // now at the start of the second line
    EXPECT_EQ(t.field->caret(), 14);
    EXPECT_FALSE(t.field->caretAtLineEnd());
    t.key(vgl::kKeyArrowLeft);
    EXPECT_EQ(t.field->caret(), 14);
    EXPECT_TRUE(t.field->caretAtLineEnd());
    t.key(vgl::kKeyArrowLeft);
    EXPECT_EQ(t.field->caret(), 13);
    EXPECT_FALSE(t.field->caretAtLineEnd());
    // The second line holds two characters, so column 13 is cut back to its end at 14 + 2 = 16.
    t.key(vgl::kKeyArrowDown);
    EXPECT_EQ(t.field->caret(), 16);
    // Going back up uses the column where the caret is now, 2, and not the 13 it came from.
    t.key(vgl::kKeyArrowUp);
    EXPECT_EQ(t.field->caret(), 2);
}

TEST(TextEditLines, EnterBreaksTheLineAndCtrlEnterCommits)
{
    Field t("ab", true, 100, 60);
    t.editAll();
    // Drops the selection made by editAll(); otherwise the first line break would replace the
    // "ab".
    t.key(vgl::kKeyEnd, vgl::kModCtrl);
    // Enter is left unhandled as a key so that it can arrive as a character. The carriage return
    // is then stored as a line feed.
    EXPECT_FALSE(t.key(vgl::kKeyEnter));
    t.type("\r");
    EXPECT_EQ(t.field->text(), "ab\n");
    t.type("\r");
    EXPECT_EQ(t.field->text(), "ab\n\n");
    EXPECT_EQ(t.field->caret(), 3); // between the two line feeds
    EXPECT_TRUE(t.key(vgl::kKeyEnter, vgl::kModCtrl));
    EXPECT_EQ(t.field->editState(), TextEdit::kIdle);
}

TEST(TextEditRecord, CurrentAndOldVersions)
{
    TextEdit e;
    e.setText("Name");
    const auto bytes = vgltest::writtenBytes(e);
    TextEdit copy;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    EXPECT_EQ(copy.text(), "Name");
    // Writing the copy has to give the same bytes, which also covers fields this test does not
    // compare by name.
    EXPECT_EQ(vgltest::writtenBytes(copy), bytes);

    vgltest::Bytes v1;
    v1.u32(6).u32(0).u32(0).u32(50).u32(12).u8(1).u32(0).u32(3);
    // Version 1 of the field's own data: font id 4, the counted text "abc" and two single bytes.
    // It must load with the text centred.
    v1.u32(1).u32(4).u32(3).u8('a').u8('b').u8('c').u8(1).u8(0);
    TextEdit old;
    vgltest::BytesReader oldIn(v1.data);
    ASSERT_TRUE(old.read(oldIn));
    EXPECT_EQ(old.text(), "abc");
    EXPECT_EQ(old.look().font().id(), 4);
    EXPECT_EQ(old.look().hAlign(), vgl::TextElement::kCentre);

    vgltest::Bytes bad;
    // The final 5 is the field's version, which read() must refuse.
    bad.u32(6).u32(0).u32(0).u32(50).u32(12).u8(1).u32(0).u32(3).u32(5);
    TextEdit refused;
    vgltest::BytesReader badIn(bad.data);
    EXPECT_FALSE(refused.read(badIn));
}

} // namespace

namespace {

TEST(TextEditLines, TwoShortWordsBreakAfterTheSpace)
{
    // 32 wide: 26 inside the border, 24 inside the margins, four glyphs:
    // "ab", the space and "c" fit, "d" does not.
    Field t("ab cd", true, 32, 60);
    const auto lines = t.field->lines();
    ASSERT_EQ(lines.size(), 2u);
    // The line is taken back to the space instead of splitting "cd". The next line starts at 3 as
    // well, so no character falls between the two.
    EXPECT_EQ(lines[0].end, 3);
    EXPECT_EQ(lines[0].width, 2 * kGlyph);
    EXPECT_EQ(lines[1].start, 3);
}

} // namespace

namespace {

TEST(TextEditTimers, EndingAScrollBarRepeatKeepsTheCaretBlinking)
{
    Field t("", true, 100, 40);
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "line\n";
    t.field->setText(many);
    auto picture = vgltest::solidPicture(400, 300, 0xff000000);
    t.field->draw(*picture); // lays out the bars
    ASSERT_TRUE(t.field->hasVertical());
    // Looks for the caret's own key among the field's timers, since the scroll bar's repeat timer
    // can belong to the same control.
    const auto blinking = [&] {
        for (const auto& timer : t.f.form.timers())
            if (timer.control == t.field && timer.key == TextEdit::kCaretTimer)
                return true;
        return false;
    };
    // The caret timer is already running here, although no editing has been started.
    ASSERT_TRUE(blinking());
    const vgl::Rect track = t.field->verticalTrack();
    // A press near the lower end of the track scrolls towards the end of the text, which makes
    // scrollY() negative, and starts the repeat.
    auto press = button((track.x1 + track.x2) / 2, track.y2 - 2, vgl::kActionPressed);
    t.field->dispatchEvent(vgl::kMouseButton, &press);
    EXPECT_LT(t.field->scrollY(), 0);
    auto release = button((track.x1 + track.x2) / 2, track.y2 - 2, vgl::kActionReleased);
    t.field->dispatchEvent(vgl::kMouseButton, &release);
    // The release has to stop the repeat timer by its key; removing every timer of this control
    // would freeze the caret.
    EXPECT_TRUE(blinking());
}

} // namespace
