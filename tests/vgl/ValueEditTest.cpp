/*
 * Checks how a ValueEdit formats its value, follows a drag, takes typing and stepping keys, and
 * reads its record back; the mouse and typing tests put the field inside a small form. Mouse
 * events enter through that form, so focus takes part, while key and character events go straight
 * to the field. Commit notifications land in a log, whose newest entry tells a change under way
 * (commit 0) from a finished one (commit 1) and names the event behind it. Typing usually runs in
 * one order: a double click opens the editor, characters replace the selected text, and Enter
 * takes the result over.
 */
#include "vgl/ValueEdit.h"

#include "ControlTestSupport.h"

#include "vgl/FormWindow.h"
#include "vgl/Keys.h"

#include <gtest/gtest.h>

#include <cmath>

using vgl::ValueEdit;
using vgltest::button;
using vgltest::NotificationLog;

namespace {

// The field spans 10 to 26 vertically, so a press at y 20 hits it. Later moves may leave the field
// and even the form, because a drag goes on outside them.
struct FieldForm {
    FieldForm()
    {
        form.setSize({200, 100});
        form.bindControls();
        window.appendPane(&form, true);
        field = new ValueEdit;
        field->setId(6);
        field->setRect({10, 10, 80, 26});
        form.addControl(field);
        log.onlyNamed = true;
        field->addListener(&log);
    }
    // The form is a member and not a heap object, so it has to leave the window before the two are
    // destroyed.
    ~FieldForm() { window.removePane(&form); }
    // x stays at 20, inside the field's 10 to 80; y alone varies, since the tests drag vertically.
    bool mouse(int32_t y, int32_t action, int32_t modifiers = 0)
    {
        auto e = button(20, y, action, vgl::kButtonLeft, modifiers);
        return form.dispatchEvent(vgl::kMouseButton, &e);
    }
    void move(int32_t y, int32_t modifiers = 0)
    {
        vgl::MouseMoveEvent e{20, y, modifiers};
        form.dispatchEvent(vgl::kMouseMove, &e);
    }
    bool key(int32_t id)
    {
        vgl::KeyDownEvent e{id, -1, true};
        return field->dispatchEvent(vgl::kKeyDown, &e);
    }
    // One character event per byte; the cast keeps a byte above 127 from turning negative where
    // char is signed.
    void type(const std::string& text)
    {
        for (char c : text) {
            vgl::CharEvent e{uint8_t(c)};
            field->dispatchEvent(vgl::kChar, &e);
        }
    }
    // Needs at least one logged entry, as back() has no meaning on an empty log.
    const ValueEdit::Change& last() const { return log.entries.back().as<ValueEdit::Change>(); }

    vgl::FormWindow window;
    vgl::Form form;
    ValueEdit* field;
    NotificationLog log{{vgl::kCommit, sizeof(ValueEdit::Change)}};
};

TEST(ValueEditFormat, TypesShowTheirTexts)
{
    struct Case {
        uint32_t type;
        const char* format;
        bool blankZero;
        float value;
        const char* text;
    };
    // Notes count semitones from C-2 at 0, so 60 is 60 / 12 - 2 = octave 3, and 127 is octave 8
    // with 7 left over, a G. Integers lose their fraction before formatting: 7.9 shows "7.0", and
    // 0.7 counts as zero for the blank rule. A lone % after the number is plain text.
    const Case cases[] = {
        {ValueEdit::kReal, "%3.0f", true, 0.0f, ""},
        {ValueEdit::kReal, "%3.0f", true, 5.0f, "  5"},
        {ValueEdit::kReal, "%+.1f ct", false, -3.25f, "-3.2 ct"},
        {ValueEdit::kReal, "%3.0f %", false, 50.0f, " 50 %"},
        {ValueEdit::kInteger, "%3.0f", true, 0.7f, ""},
        {ValueEdit::kInteger, "%.1f", false, 7.9f, "7.0"},
        {ValueEdit::kNote, "", false, 0.0f, "C-2"},
        {ValueEdit::kNote, "", false, 60.0f, "C3"},
        {ValueEdit::kNote, "", false, 127.0f, "G8"},
        {ValueEdit::kChannel, "", false, 0.0f, "omni"},
        {ValueEdit::kChannel, "", false, 16.0f, "16"},
    };
    for (const Case& c : cases) {
        ValueEdit f;
        f.setMaximum(1000.0f);
        f.setMinimum(-1000.0f);
        f.setType(c.type);
        f.setFormat(c.format);
        f.setBlankZero(c.blankZero);
        EXPECT_EQ(f.format(c.value), c.text) << c.format << " " << c.value;
    }
    // 16 is the highest channel; 17 gives the same question marks as a field marked invalid.
    ValueEdit channel;
    channel.setType(ValueEdit::kChannel);
    EXPECT_EQ(channel.format(17.0f), "???");
    channel.setInvalid(true);
    EXPECT_EQ(channel.text(), "???");
}

TEST(ValueEditFormat, HostileFormatsPrintOneNumberWithinTheLimit)
{
    ValueEdit f;
    f.setMaximum(10.0f);
    // No conversion here takes a float, so the text comes out as written. Handed to printf as it
    // stands, it would ask for arguments that do not exist.
    f.setFormat("%s%n%d");
    EXPECT_EQ(f.format(1.0f), "%s%n%d");
    // The first conversion gets the number and the second stays literal text.
    f.setFormat("%f %f");
    EXPECT_EQ(f.format(1.0f), "1.000000 %f");
    // A width of 4000 is cut to kMaxText in the output, while the stored format keeps its full
    // wording.
    f.setFormat("%4000.1f");
    EXPECT_EQ(f.format(1.0f).size(), ValueEdit::kMaxText);
    EXPECT_EQ(f.formatText(), "%4000.1f"); // written back as it was read
}

TEST(ValueEditDrag, LinearDragFollowsTheMouseWithoutJumpsOnShift)
{
    FieldForm f;
    f.field->setMaximum(100.0f);
    f.field->setValue(50.0f);
    f.mouse(20, vgl::kActionPressed);
    EXPECT_EQ(f.field->editState(), ValueEdit::kDragging);
    // Ten pixels down take 2 off the value, a rate of 0.2 per pixel.
    f.move(30);
    EXPECT_FLOAT_EQ(f.field->value(), 48.0f);
    EXPECT_EQ(f.last().commit, 0);
    EXPECT_EQ(f.last().code, vgl::kMouseMove);
    // Measured from the press at the fine rate of 0.04 per pixel, the value would leap to 50 - 10
    // * 0.04 = 49.6.
    f.move(30, int32_t(vgl::kModShift)); // Shift pressed: new anchor, no jump
    EXPECT_FLOAT_EQ(f.field->value(), 48.0f);
    f.move(40, int32_t(vgl::kModShift));
    EXPECT_NEAR(f.field->value(), 47.6f, 1e-4);
    // Letting go of Shift sets an anchor again; 20 pixels from the press at 0.2 would otherwise
    // give 46.
    f.move(40);
    EXPECT_NEAR(f.field->value(), 47.6f, 1e-4);
    // 47.6 - 960 * 0.2 lies far below zero, so the value stops at the minimum.
    f.move(1000);
    EXPECT_FLOAT_EQ(f.field->value(), 0.0f);
    // The release must add exactly one entry, the final commit, although the value no longer
    // changes.
    const size_t before = f.log.entries.size();
    f.mouse(1000, vgl::kActionReleased);
    ASSERT_EQ(f.log.entries.size(), before + 1);
    EXPECT_EQ(f.last().commit, 1);
    EXPECT_EQ(f.last().code, vgl::kMouseButton);
    EXPECT_EQ(f.field->editState(), ValueEdit::kIdle);
}

TEST(ValueEditDrag, LogarithmicDragScalesByTenPerHundredPixels)
{
    FieldForm f;
    f.field->setMaximum(22045.0f);
    f.field->setMinimum(45.0f);
    f.field->setDragMode(ValueEdit::kLogarithmic);
    f.field->setDragSensitivity(0.01f);
    f.field->setValue(100.0f);
    f.mouse(20, vgl::kActionPressed);
    // 100 pixels up at a sensitivity of 0.01 make one power of ten, from 100 to 1000; moving back
    // to y 20 undoes it.
    f.move(-80);
    EXPECT_NEAR(f.field->value(), 1000.0f, 0.5f);
    f.move(20);
    EXPECT_NEAR(f.field->value(), 100.0f, 0.05f);
}

TEST(ValueEditDrag, LogarithmicDragOverARangeFromZeroFallsBackToLinear)
{
    FieldForm f;
    f.field->setMaximum(10.0f);
    f.field->setDragMode(ValueEdit::kLogarithmic);
    // The minimum is still 0, which has no logarithm. Ten pixels up then add 10 * 0.2 = 2, as in a
    // linear drag.
    f.field->setValue(0.0f);
    f.mouse(20, vgl::kActionPressed);
    f.move(10);
    EXPECT_FLOAT_EQ(f.field->value(), 2.0f);
    EXPECT_TRUE(std::isfinite(f.field->value()));
}

TEST(ValueEditTyping, NoteNamesNumbersAndRubbish)
{
    struct Case {
        const char* typed;
        float value;
        const char* shown;
        bool sent;
    };
    // Rubbish and an empty text leave the old 60 in place and send nothing.
    const Case cases[] = {{"c#3", 61.0f, "C#3", true}, {"61", 61.0f, "C#3", true}, {"xyz", 60.0f, "C3", false},
                          {"", 60.0f, "C3", false}};
    for (const Case& c : cases) {
        FieldForm f;
        f.field->setType(ValueEdit::kNote);
        f.field->setValue(60.0f);
        // The double click selects the whole text: "61" replaces "C3" instead of being added to
        // it.
        f.mouse(20, vgl::kActionDoubleClick);
        ASSERT_EQ(f.field->editState(), ValueEdit::kEditing);
        f.type(c.typed);
        // Typing nothing would leave "C3" standing, so Delete empties the text first and Enter
        // meets an empty entry.
        if (!*c.typed)
            f.key(vgl::kKeyDelete);
        EXPECT_TRUE(f.key(vgl::kKeyEnter));
        EXPECT_FLOAT_EQ(f.field->value(), c.value) << c.typed;
        EXPECT_EQ(f.field->text(), c.shown) << c.typed;
        EXPECT_EQ(f.log.entries.size(), c.sent ? 1u : 0u) << c.typed;
        EXPECT_EQ(f.field->editState(), ValueEdit::kIdle);
    }
}

TEST(ValueEditTyping, ChannelOmniEscapeAndGrabRelease)
{
    FieldForm f;
    f.field->setType(ValueEdit::kChannel);
    f.field->setValue(5.0f);
    f.mouse(20, vgl::kActionDoubleClick);
    // Letter case does not matter for the word, which stands for channel 0. Tab commits just as
    // Enter does.
    f.type("OmNi");
    f.key(vgl::kKeyTab);
    EXPECT_FLOAT_EQ(f.field->value(), 0.0f);
    EXPECT_EQ(f.last().code, vgl::kKeyDown);

    f.mouse(20, vgl::kActionDoubleClick);
    f.type("12");
    // Escape drops the typed 12 and shows the old value again.
    f.key(vgl::kKeyEsc);
    EXPECT_EQ(f.field->text(), "omni");
    EXPECT_FLOAT_EQ(f.field->value(), 0.0f);

    f.mouse(20, vgl::kActionDoubleClick);
    f.type("9");
    // Losing the grab commits the 9, but with no input event behind it: the code is 0 and the
    // event pointer null.
    f.field->grabReleased();
    EXPECT_FLOAT_EQ(f.field->value(), 9.0f);
    EXPECT_EQ(f.last().code, 0u);
    EXPECT_EQ(f.last().event, nullptr);
}

TEST(ValueEditTyping, EditingKeysMoveTheCaretAndDelete)
{
    FieldForm f;
    f.field->setMaximum(1000.0f);
    f.field->setFormat("%.0f");
    f.field->setValue(123.0f);
    f.mouse(20, vgl::kActionDoubleClick);
    // End drops the selection, so Backspace takes just the 3. Home and Delete then remove the 1,
    // and the 9 goes in before the 2.
    f.key(vgl::kKeyEnd);
    f.key(vgl::kKeyBackspace);
    EXPECT_EQ(f.field->text(), "12");
    f.key(vgl::kKeyHome);
    f.key(vgl::kKeyDelete);
    EXPECT_EQ(f.field->text(), "2");
    f.type("9");
    EXPECT_EQ(f.field->text(), "92");
    // Modifiers travel in the key id itself. Shift with the left arrow selects the 9, which the 4
    // then replaces.
    vgl::KeyDownEvent shiftLeft{int32_t(uint32_t(vgl::kKeyArrowLeft) | vgl::kModShift), -1, true};
    f.field->dispatchEvent(vgl::kKeyDown, &shiftLeft);
    f.type("4");
    EXPECT_EQ(f.field->text(), "42");
    f.key(vgl::kKeyEnter);
    EXPECT_FLOAT_EQ(f.field->value(), 42.0f);
}

TEST(ValueEditKeys, PageUpStepsByTypeAndDoubleClickResets)
{
    FieldForm f;
    f.field->setType(ValueEdit::kNote);
    f.field->setKeysEnabled(true);
    f.field->setDragMode(ValueEdit::kNoDrag);
    f.field->setValue(60.0f);
    f.mouse(20, vgl::kActionPressed);
    ASSERT_TRUE(f.field->hasKeyFocus());
    // For a note the step is an octave of 12 semitones; for the real value below it is 10.
    EXPECT_TRUE(f.key(vgl::kKeyPageUp));
    EXPECT_FLOAT_EQ(f.field->value(), 72.0f);

    f.field->setType(ValueEdit::kReal);
    f.field->setMinimum(-100.0f);
    f.field->setMaximum(100.0f);
    f.field->setValue(0.0f);
    f.key(vgl::kKeyPageUp);
    EXPECT_FLOAT_EQ(f.field->value(), 10.0f);
    EXPECT_EQ(f.last().commit, 1);
    // With keys enabled and dragging off, the double click sets the value back to 0. In the typing
    // tests, which set neither, it opens the editor.
    f.mouse(20, vgl::kActionDoubleClick);
    EXPECT_FLOAT_EQ(f.field->value(), 0.0f);
    EXPECT_EQ(f.last().code, vgl::kMouseButton);
}

TEST(ValueEditRecord, RoundTripAndUnknownVersion)
{
    ValueEdit f;
    f.setMaximum(500.0f);
    f.setFormat("%.1f db");
    f.setDragMode(ValueEdit::kLogarithmic);
    f.setType(ValueEdit::kInteger);
    const auto bytes = vgltest::writtenBytes(f);
    ValueEdit copy;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    EXPECT_EQ(copy.formatText(), "%.1f db");
    EXPECT_EQ(copy.type(), ValueEdit::kInteger);
    EXPECT_FLOAT_EQ(copy.maximum(), 500.0f);
    // Comparing the bytes also covers settings that are not checked one by one, such as the drag
    // mode.
    EXPECT_EQ(vgltest::writtenBytes(copy), bytes);

    vgltest::Bytes bad;
    bad.u32(6).u32(0).u32(0).u32(10).u32(10).u8(1).u32(0).u32(3).u32(4);
    ValueEdit refused;
    vgltest::BytesReader badIn(bad.data);
    EXPECT_FALSE(refused.read(badIn));
}

} // namespace

namespace {

TEST(ValueEditTyping, ClickToEditSelectsWithTheMouseThenEdits)
{
    FieldForm f;
    f.field->setDragMode(ValueEdit::kNoDrag);
    f.field->setClickToEdit(true);
    f.field->setMaximum(100.0f);
    f.field->setValue(12.0f);
    EXPECT_TRUE(f.mouse(20, vgl::kActionPressed));
    EXPECT_EQ(f.field->editState(), ValueEdit::kSelecting);
    EXPECT_EQ(f.form.focus(), f.field);
    EXPECT_TRUE(f.mouse(20, vgl::kActionReleased));
    EXPECT_EQ(f.field->editState(), ValueEdit::kEditing);
    // The form's focus lasts from press to release, and the field goes on editing without it.
    EXPECT_EQ(f.form.focus(), nullptr);
    // End drops the selection, so the 5 is added to the text and does not replace it.
    f.key(vgl::kKeyEnd);
    f.type("5");
    f.key(vgl::kKeyEnter);
    EXPECT_FLOAT_EQ(f.field->value(), 100.0f); // " 125" is clamped to the maximum
}

} // namespace
