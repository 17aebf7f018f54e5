// The form compiler: the readable source's shape, what each property does
// to the written resource, the errors it names, and the forms of the tree.
#include "FormBuilder.h"
#include "FormSource.h"

#include "vgl/ButtonMenu.h"
#include "vgl/Form.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/TreeView.h"
#include "vgl/ValueEdit.h"

#include "gp/BinaryStream.h"
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using formsource::FormSource;
using formsource::SourceError;
using formsource::Value;

namespace {

// Compiles text and reads the resource back into a form.
std::unique_ptr<vgl::Form> compiled(const std::string& text, SourceError& error)
{
    std::vector<uint8_t> frm;
    int32_t id = 0;
    // A refused source gives null with error filled in, so callers check the pointer and print the
    // error.
    if (!formsource::compileFormSource(text, frm, id, error))
        return nullptr;
    // The stream is opened over frm's bytes, so frm is declared before it and outlives the read.
    MemoryByteStream memory;
    memory.openOver(1, frm.data(), static_cast<int>(frm.size()));
    BinaryStream in(&memory);
    auto form = std::make_unique<vgl::Form>();
    // An ASSERT needs a function that returns void, so a failed read is recorded here and the form
    // is still returned for the caller to look at.
    EXPECT_TRUE(form->read(in)) << vgl::formResultText(form->lastReadResult());
    return form;
}

std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an
    // empty string, which the compiler then refuses for having no form line.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FormSourceReader, StatementsValuesAndComments)
{
    // One source gathers the cases the reader must accept: comments on their own and after a
    // statement, a blank line, a quoted kind with a space in it, a hexadecimal number, a CRLF line
    // end and a last line with no line end.
    const std::string text = "# a comment line\n"
                             "form 12   # the id\n"
                             "size 40 30\n"
                             "\n"
                             "control \"Tree View\" -3 -1 2 0x10 4\n"
                             "  text \"a \\\"quoted\\\" \\\\ \\x41\\n#\" 1.5 -2 off\r\n"
                             "control Label 7 0 0 1 1";
    FormSource source;
    SourceError error;
    ASSERT_TRUE(formsource::parseFormSource(text, source, error)) << error.text();
    EXPECT_EQ(source.frmId, 12);
    ASSERT_EQ(source.properties.size(), 1u);
    EXPECT_EQ(source.properties[0].name, "size");
    EXPECT_EQ(source.properties[0].line, 3);
    ASSERT_EQ(source.controls.size(), 2u);
    const auto& tree = source.controls[0];
    EXPECT_EQ(tree.kind, "Tree View");
    // The reader takes a negative id as it is; refusing ids below 0 is left to the later building
    // step, which the builder tests cover.
    EXPECT_EQ(tree.id, -3);
    EXPECT_EQ(tree.x1, -1);
    EXPECT_EQ(tree.x2, 16);
    EXPECT_EQ(tree.line, 5);
    ASSERT_EQ(tree.properties.size(), 1u);
    const auto& values = tree.properties[0].values;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].type, Value::Text);
    // Each escape is decoded: the quotes and the backslash stand for themselves, \x41 becomes A
    // and \n a line feed. A # inside quotes is text and starts no comment.
    EXPECT_EQ(values[0].text, "a \"quoted\" \\ A\n#");
    EXPECT_EQ(values[1].type, Value::Number);
    // Numbers are held as floating point whether or not they were written whole, so the integer
    // flag is what tells 1.5 from -2.
    EXPECT_FALSE(values[1].integer);
    EXPECT_EQ(values[1].number, 1.5);
    EXPECT_TRUE(values[2].integer);
    EXPECT_EQ(values[2].number, -2.0);
    EXPECT_EQ(values[3].type, Value::Word);
    EXPECT_EQ(values[3].text, "off");
    EXPECT_TRUE(source.controls[1].properties.empty());
}

TEST(FormSourceReader, MalformedSourcesNameTheirLine)
{
    struct Case {
        const char* what;
        // This is a std::string and not a char pointer because one case holds a NUL byte, which a
        // plain C string would end at. That case passes its length, 15, for the same reason.
        std::string text;
        int line;
        const char* message; // a part of the message
    };
    const Case cases[] = {
        {"empty", "", 0, "no \"form <id>\" line"},
        {"property before form", "size 1 1\nform 1", 1, "starts with \"form <id>\""},
        {"second form", "form 1\nform 2", 2, "second \"form\""},
        {"form id 0", "form 0", 1, "from 1 to 65535"},
        {"form id too large", "form 65536", 1, "from 1 to 65535"},
        {"form id with a fraction", "form 1.5", 1, "from 1 to 65535"},
        {"open quote", "form 1\nfont \"abc", 2, "closing quote"},
        {"unknown escape", "form 1\ntext \"\\q\"", 2, "unknown escape"},
        {"cut escape", "form 1\ntext \"\\x4\"", 2, "unknown escape"},
        {"bad number", "form 1\nsize 1x 2", 2, "not a number"},
        {"hex past 32 bits", "form 1\ncolour 0x123456789", 2, "not a number"},
        {"bare sign", "form 1\nsize - 2", 2, "not a number"},
        {"stray character", "form 1\nsize 1 @", 2, "unexpected '@'"},
        {"word glued to a quote", "form 1\nfont\"x\"", 2, "unexpected '\"'"},
        {"number first", "form 1\n12 size", 2, "starts with a word"},
        {"short control", "form 1\ncontrol Label 1 0 0 1", 2, "a kind, an id and four coordinates"},
        {"control id too large", "form 1\ncontrol Label 2147483648 0 0 1 1", 2, "32-bit"},
        {"huge coordinate", "form 1\ncontrol Label 1 0 0 1 99999999", 2, "coordinate"},
        {"NUL byte", std::string("form 1\nsize 1\0 1", 15), 2, "NUL"},
        {"too many values", "form 1\nx" + std::string(200, ' ') + [] {
             // Seventy values of one digit are more than a line may hold. The message is checked
             // too, so a refusal for another reason, such as the run of 200 spaces before them,
             // would not pass.
             std::string many;
             for (int i = 0; i < 70; ++i)
                 many += " 1";
             return many;
         }(),
         2, "values on one line"},
    };
    // The checks in the loop are EXPECTs, so a failing case does not hide those after it, and
    // c.what names the one that failed.
    for (const Case& c : cases) {
        FormSource source;
        SourceError error;
        EXPECT_FALSE(formsource::parseFormSource(c.text, source, error)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
    }
    // The line is in the error's text.
    SourceError error;
    FormSource source;
    formsource::parseFormSource("form 1\n\n\nsize @", source, error);
    EXPECT_EQ(error.text().rfind("line 4: ", 0), 0u) << error.text();
}

TEST(FormSourceReader, LimitsOnSizeAndControls)
{
    FormSource source;
    SourceError error;
    // Spaces alone would also be refused for the lack of a form line, so the message is checked to
    // show that the size limit was what stopped it.
    EXPECT_FALSE(formsource::parseFormSource(std::string(formsource::kMaxSourceBytes + 1, ' '), source, error));
    EXPECT_NE(error.message.find("larger than"), std::string::npos);

    std::string many = "form 1\n";
    // The loop runs one past the limit. Control i stands on line i + 2, below the form line, so
    // the first one too many has i equal to kMaxControls and is reported on line kMaxControls + 2.
    // The ids differ so that a repeated id cannot be the cause.
    for (size_t i = 0; i <= formsource::kMaxControls; ++i)
        many += "control Label " + std::to_string(i) + " 0 0 1 1\n";
    EXPECT_FALSE(formsource::parseFormSource(many, source, error));
    EXPECT_EQ(error.line, int(formsource::kMaxControls) + 2);

    // The text is one byte over its own limit, and the words "longer than" tell this refusal from
    // the "larger than" of the whole source.
    std::string longText = "form 1\ntext \"" + std::string(formsource::kMaxTextBytes + 1, 'a') + "\"";
    EXPECT_FALSE(formsource::parseFormSource(longText, source, error));
    EXPECT_NE(error.message.find("longer than"), std::string::npos);
}

// Each property reaches the control's record: compiled, read back, checked.
TEST(FormSourceBuilder, PropertiesReachTheWrittenRecords)
{
    struct Case {
        const char* control; // the control statement and its property lines
        std::function<void(vgl::Control&)> check;
    };
    // Every row gives its control the id 1, which the loop below uses to find it. Properties that
    // a row sets without checking only have to compile and read back. A new property is covered by
    // adding its line and a check to the row of its kind.
    const Case cases[] = {
        {"control Label 1 1 2 30 14\n layer 5\n anchor 6\n transparent off\n text \"Hi\"\n font 3\n"
         " align end centre\n margins 2 3 4 5\n background solid 0xff102030",
         [](vgl::Control& c) {
             // The cast to a reference throws std::bad_cast when the form reader has made another
             // class for this kind, so each such cast also checks the type.
             auto& l = dynamic_cast<vgl::Label&>(c);
             EXPECT_EQ(l.rect(), (vgl::Rect{1, 2, 30, 14}));
             EXPECT_EQ(l.layer(), 5u);
             EXPECT_EQ(l.anchor(), 6);
             EXPECT_EQ(l.look().text(), "Hi");
             EXPECT_EQ(l.look().font().id(), 3);
             EXPECT_EQ(l.look().marginLeft(), 2);
             EXPECT_EQ(l.look().marginTop(), 3);
             EXPECT_EQ(l.look().marginRight(), 4);
             EXPECT_EQ(l.look().marginBottom(), 5);
             // The second value of a background depends on its mode: here solid takes a colour,
             // while nine-part in the next row takes the id of a picture.
             EXPECT_EQ(l.look().mode(), vgl::BackgroundElement::kSolid);
             EXPECT_EQ(l.look().colour(), 0xff102030u);
         }},
        {"control Switch 1 0 0 40 20\n background nine-part 4\n mode link\n url \"https://example.org\"\n"
         " toggles off\n state 1\n repeat 3 2\n flags hover pressed left-button-only",
         [](vgl::Control& c) {
             auto& s = dynamic_cast<vgl::Switch&>(c);
             EXPECT_EQ(s.mode(), uint32_t(vgl::Switch::kModeLink));
             EXPECT_EQ(s.url(), "https://example.org");
             // The property line toggles off is what is checked here, while the left button
             // setting comes from the last word of the flags line.
             EXPECT_FALSE(s.toggles());
             EXPECT_TRUE(s.leftButtonOnly());
             EXPECT_EQ(s.look().mode(), vgl::BackgroundElement::kNinePart);
             EXPECT_EQ(s.look().picture().id(), 4);
         }},
        {"control ButtonMenu 1 0 0 40 20\n item \"A\" 7\n separator\n item \"B\" 9",
         [](vgl::Control& c) {
             auto& m = dynamic_cast<vgl::ButtonMenu&>(c);
             // The separator counts as an item, so two items and one separator make three.
             EXPECT_EQ(m.menu().itemCount(), 3);
         }},
        {"control Selector 1 0 0 40 40\n minimum -2\n maximum 2.5\n steps 7\n vertical on\n"
         " drag-mode rotary\n handle 8\n background frame 9",
         [](vgl::Control& c) {
             auto& s = dynamic_cast<vgl::Selector&>(c);
             // Both limits can be held exactly in a float, so comparing them for equality is
             // sound.
             EXPECT_EQ(s.minimum(), -2.0f);
             EXPECT_EQ(s.maximum(), 2.5f);
             EXPECT_EQ(s.steps(), 7u);
             EXPECT_TRUE(s.vertical());
             EXPECT_EQ(s.dragMode(), uint32_t(vgl::Selector::kRotary));
             EXPECT_EQ(s.handlePictureId(), 8);
         }},
        {"control ValueEdit 1 0 0 40 20\n type integer\n format \"%.1f\"\n minimum 1\n maximum 9",
         [](vgl::Control& c) {
             auto& v = dynamic_cast<vgl::ValueEdit&>(c);
             EXPECT_EQ(v.type(), uint32_t(vgl::ValueEdit::kInteger));
             // The format is kept as it was written, even though its one decimal place goes with a
             // real number and the type here is integer.
             EXPECT_EQ(v.formatText(), "%.1f");
             EXPECT_EQ(v.maximum(), 9.0f);
         }},
        {"control TextEdit 1 0 0 40 20\n text \"name\"\n font 2",
         [](vgl::Control& c) { EXPECT_EQ(dynamic_cast<vgl::TextEdit&>(c).text(), "name"); }},
        {"control LevelMonitor 1 0 0 10 40\n picture 13\n full-scale 90",
         [](vgl::Control& c) { EXPECT_EQ(dynamic_cast<vgl::LevelMonitor&>(c).fullScale(), 90u); }},
        {"control ShadeArea 1 0 0 10 40\n colour 0x80ff0000",
         [](vgl::Control& c) { EXPECT_EQ(dynamic_cast<vgl::ShadeArea&>(c).colour(), 0x80ff0000u); }},
        {"control Scope 1 0 0 10 40\n draw-mode bars\n colour 0xff00ff00",
         [](vgl::Control& c) {
             EXPECT_EQ(dynamic_cast<vgl::Scope&>(c).drawMode(), uint32_t(vgl::Scope::kBars));
         }},
        {"control List 1 0 0 100 100\n selection-mode multiple\n header-font 3\n cell-margins 4 0 0 0\n"
         " scroll-colours 0xff000001 0xff000002\n select-colour 0xc023707a\n mark-colour 0x80102030\n"
         " grid-colour 0xff333945\n band-colour 0xff3fb6c4",
         [](vgl::Control& c) {
             auto& l = dynamic_cast<vgl::List&>(c);
             EXPECT_EQ(l.selectColour(), 0xc023707au);
             EXPECT_EQ(l.markColour(), 0x80102030u);
             EXPECT_EQ(l.gridColour(), 0xff333945u);
             EXPECT_EQ(l.selectionMode(), int32_t(vgl::List::kMultiple));
             EXPECT_EQ(l.headerLook().font().id(), 3);
             // The first of the four cell margins is the left one.
             EXPECT_EQ(l.cellLook().marginLeft(), 4);
             // The first of the two scroll colours is the one the list gives back as its
             // background colour.
             EXPECT_EQ(l.backgroundColour(), 0xff000001u);
         }},
        {"control \"Tree View\" 1 0 0 100 100\n font 1\n icon-picture 20\n multi-select on\n indent 16",
         [](vgl::Control& c) {
             auto& t = dynamic_cast<vgl::TreeView&>(c);
             EXPECT_EQ(t.fontId(), 1);
             EXPECT_EQ(t.iconPictureId(), 20);
             EXPECT_TRUE(t.multiSelect());
             EXPECT_EQ(t.indent(), 16u);
         }},
        {"control Generic 1 96 0 768 7\n layer 6\n subkind \"ZoneEditor\"",
         [](vgl::Control& c) {
             // The control keeps Generic as its kind and carries ZoneEditor beside it, so both are
             // read from the base class with no cast.
             EXPECT_EQ(c.kind(), "Generic");
             EXPECT_EQ(c.subKind(), "ZoneEditor");
             EXPECT_EQ(c.layer(), 6u);
             EXPECT_EQ(c.rect(), (vgl::Rect{96, 0, 768, 7}));
         }},
        {"control SubForm 1 0 0 100 100\n form-id 9001\n form-kind \"Inner\"",
         [](vgl::Control& c) {
             auto& s = dynamic_cast<vgl::SubForm&>(c);
             EXPECT_EQ(s.formId(), 9001);
             EXPECT_EQ(s.formKind(), "Inner");
         }},
    };
    for (const Case& c : cases) {
        SourceError error;
        const auto form = compiled(std::string("form 5\nsize 200 100\n") + c.control, error);
        // Null would be dereferenced by the next statement, so this stops the test, and the rows
        // after a failing one do not run.
        ASSERT_NE(form, nullptr) << c.control << ": " << error.text();
        vgl::Control* control = form->controlById(1);
        ASSERT_NE(control, nullptr) << c.control;
        c.check(*control);
    }
}

TEST(FormSourceBuilder, UnknownNamesAndBadValuesAreRefusedWithTheirLine)
{
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"form 1\nwidth 3", 2, "a form has no property \"width\""},
        {"form 1\nsize 0 10", 2, "not an integer from 1"},
        {"form 1\nbackground tiled 3", 2, "not one of none, solid, frame, nine-part"},
        {"form 1\nbackground solid", 2, "takes 2 values"},
        {"form 1\ncontrol Nothing 1 0 0 1 1", 2, "no control kind \"Nothing\""},
        {"form 1\ncontrol Label 1 0 0 1 1\ncontrol Label 1 0 0 1 1", 3, "a second control with id 1"},
        {"form 1\ncontrol Label -1 0 0 1 1", 2, "below 0"},
        {"form 1\ncontrol Label 1 0 0 1 1\n steps 3", 3, "a Label has no property \"steps\""},
        {"form 1\ncontrol Label 1 0 0 1 1\n text 3", 3, "not a quoted text"},
        {"form 1\ncontrol Label 1 0 0 1 1\n layer 8", 3, "from 0 to 7"},
        {"form 1\ncontrol Switch 1 0 0 1 1\n flags hover wobble", 3, "value 2 is not one of"},
        {"form 1\ncontrol Switch 1 0 0 1 1\n toggles maybe", 3, "not one of on, off"},
        {"form 1\ncontrol Selector 1 0 0 1 1\n steps -1", 3, "not an integer"},
        {"form 1\ncontrol Selector 1 0 0 1 1\n minimum 1e400", 3, "not a number"},
        {"form 1\ncontrol ValueEdit 1 0 0 1 1\n type complex", 3, "not one of real"},
        {"form 1\ncontrol ShadeArea 1 0 0 1 1\n colour 0x1 0x2", 3, "takes 1 value"},
        {"form 1\ncontrol ButtonMenu 1 0 0 1 1\n item \"A\"", 3, "takes 2 values"},
        {"form 1\ncontrol \"Tree View\" 1 0 0 1 1\n indent 300", 3, "from 0 to 256"},
        {"form 1\ncontrol Generic 1 0 0 1 1\n layer 6", 2, "needs the subkind"},
        {"form 1\ncontrol Generic 1 0 0 1 1\n subkind \"ZoneEditor\"\n font 1", 4, "a Generic has no property"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frm;
        int32_t id = 0;
        SourceError error;
        // The whole compile is run rather than the reader alone, since most of these sources are
        // well formed and only the building step knows which kinds, properties and ranges exist.
        EXPECT_FALSE(formsource::compileFormSource(c.text, frm, id, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.message;
    }
}

// Every form source in the tree compiles, and the program carries exactly
// what it compiles to.
TEST(FormSourceTree, EverySourceCompilesToTheEmbeddedForm)
{
    const std::filesystem::path folder = std::filesystem::path(GW_SOURCE_DIR) / "resources" / "forms";
    int sources = 0;
    // Only the folder itself is walked, not folders inside it, and a missing folder throws and so
    // fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".form")
            continue;
        ++sources;
        std::vector<uint8_t> frm;
        int32_t id = 0;
        SourceError error;
        ASSERT_TRUE(formsource::compileFormSource(readFile(entry.path()), frm, id, error))
            << entry.path() << ": " << error.text();
        // A source is named after the form id it declares, so a file 12.form must hold form 12.
        // The comparison is of text, so a leading zero in the name fails too.
        EXPECT_EQ(std::to_string(id), entry.path().stem().string());
        const auto embedded = platform::findResource("FRM", id);
        ASSERT_TRUE(embedded.has_value()) << id;
        // The comparison is byte for byte, so a change to a source or to the compiler's output
        // fails here until the embedded forms are made again.
        EXPECT_EQ(std::vector<uint8_t>(embedded->begin(), embedded->end()), frm) << id;
    }
    // Without this an empty folder, or a changed extension, would pass with nothing compared.
    EXPECT_GE(sources, 2);
}
