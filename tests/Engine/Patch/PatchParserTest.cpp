/*
 * Feeds small patch texts to PatchParser and checks three things: its result, the line it stopped
 * at, and the calls it made to the actions object. RecordingActions turns each call into one
 * string, so whole documents compare as lists of strings and the order of calls is checked with
 * them. The builders program() and group() supply the elements the grammar demands, and a test
 * swaps in only the part it is about. parse() hands the text over in pieces of a chosen size and
 * leaves everything in a Parsed, which the tests then inspect.
 */
#include "Engine/Patch/PatchParser.h"
#include "Engine/Patch/PatchText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records what the parser hands to the actions, one line per call.
class RecordingActions : public PatchTextActions {
public:
    void beginBank(const std::string& name, uint16_t version) override { log("bank " + name, version); }
    void endBank() override { calls.push_back("/bank"); }
    void beginProgram(int index, const std::string& name, uint16_t version) override
    {
        log("program " + std::to_string(index) + " " + name, version);
    }
    void endProgram() override { calls.push_back("/program"); }
    void beginGroup(int index, const std::string& name, uint16_t version) override
    {
        log("group " + std::to_string(index) + " " + name, version);
    }
    void endGroup() override { calls.push_back("/group"); }
    void beginZone(int index, int groupIndex, uint16_t version) override
    {
        log("zone " + std::to_string(index) + " " + std::to_string(groupIndex), version);
    }
    void endZone() override { calls.push_back("/zone"); }
    void beginPreset(uint16_t version) override { log("preset", version); }
    void endPreset() override { calls.push_back("/preset"); }
    // Writes level and kind as numbers, then the values in the order received. In the expected
    // strings below, level 0 belongs to a group, 1 to a zone, 2 to a program, 3 to a bank and 4 to
    // a preset, so "values 2.0 midiChannel=3" is the Parameters list of a program.
    void assignValues(const PatchElement& e) override
    {
        std::string text = "values " + std::to_string(e.level) + "." + std::to_string(e.kind);
        if (!e.hasList)
            text += " empty";
        for (int i = 0; i < e.count; ++i)
            text += std::string(" ") + e.values[i].name + "=" + e.values[i].value;
        if (e.subElement)
            text += std::string(" sub=") + e.subElement + "/" + e.subType;
        // Just the number of table entries is recorded. The entries are not mixed into the values,
        // so a table of two shows as "table=2".
        if (e.hasModTable)
            text += " table=" + std::to_string(e.modTableCount);
        calls.push_back(text);
        // Keeps the last value named x in full, so that a test can measure a long value without
        // searching the call strings. Values of other names leave it unchanged.
        for (int i = 0; i < e.count; ++i) {
            if (std::strcmp(e.values[i].name, "x") == 0)
                lastValue = e.values[i].value;
        }
    }
    // Errors go to a list of their own, so that the sequence in calls stays comparable even when
    // the parser recovers and goes on.
    void parseError(const char* message, int line) override
    {
        errors.push_back(std::string(message) + " @" + std::to_string(line));
    }

    // The version is printed in hexadecimal because the parser delivers the digits packed that
    // way: the attribute 0.50 arrives as 0x50 and is recorded as v50. A uint16_t needs at most
    // four hex digits, so " v", the digits and the final zero fit the buffer of 16.
    void log(const std::string& what, uint16_t version)
    {
        char v[16];
        std::snprintf(v, sizeof v, " v%x", version);
        calls.push_back(what + v);
    }

    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::string lastValue;
};

// result and line hold nothing usable until parse() has filled them. The calls pile up in actions,
// so each text to be checked needs a fresh Parsed.
struct Parsed {
    PatchParseResult result;
    RecordingActions actions;
    int line;
};

// Feeds the text in small pieces, so that tokens straddle the reads.
void parse(const std::string& text, Parsed& out, size_t piece = 7)
{
    // Position of the next byte to hand out. The reader lambda holds it, the text and the piece
    // size by reference, which works because the parser lives no longer than this function.
    size_t at = 0;
    PatchParser parser(
        [&](char* buffer, size_t count) {
            // The smallest of three limits wins: the room the parser offers, the piece size and
            // what is left of the text. Once the text is used up this gives 0, which tells the
            // parser that the input has ended.
            const size_t n = std::min({count, piece, text.size() - at});
            std::memcpy(buffer, text.data() + at, n);
            at += n;
            return n;
        },
        out.actions);
    out.result = parser.parse();
    out.line = parser.line();
}

const std::string kXmlDeclaration = "<?xml version=\"1.0\"?>\n";

// A program with the elements the grammar requires, and places to put more.
std::string program(const std::string& parameters = "<V name=\"midiChannel\" value=\"3\"/>",
                    const std::string& groups = "<Groups/>", const std::string& zones = "<Zones></Zones>",
                    const std::string& sends = "")
{
    return "<QwSS_Program index=\"2\" name=\"Lead\" version=\"0.50\">\n<Parameters>" + parameters
        + "</Parameters>\n<Polyphony><VoiceGroup index=\"0\" version=\"0.50\"><V name=\"a\" value=\"1\"/>"
          "</VoiceGroup></Polyphony>\n"
        + (sends.empty() ? "<FXDelay version=\"0.50\"/><FXChorus version=\"0.50\"/><FXFlanger version=\"0.50\"/>"
                           "<FXPhaser version=\"0.50\"/><FXReverb version=\"0.50\"/>\n"
                         : sends)
        + groups + "\n" + zones + "\n</QwSS_Program>\n";
}

// A complete group with its elements in the order the grammar wants. The body replaces both empty
// modulator lists, so a test that passes one must bring IntModulators and ExtModulators itself.
std::string group(const std::string& body = "")
{
    return "<QwSS_Group index=\"5\" name=\"G\" version=\"0.60\"><Parameters><V name=\"n\" value=\"1\"/></Parameters>"
           "<PlayPosOffset version=\"0.50\"/><LoopOffset version=\"0.50\"/><SendLevels version=\"0.50\"/>"
           "<Grain version=\"0.50\"/><Filter version=\"0.50\"/><FXCompressor version=\"0.60\"/>"
           "<FXLoFi version=\"0.60\"/><FXShaper version=\"0.60\"/><FXStereo version=\"0.60\"/>"
           "<FXDistortion version=\"0.60\"/>"
        + (body.empty() ? "<IntModulators/><ExtModulators/>" : body) + "</QwSS_Group>";
}

// Compares the whole string, not a part of it. Finding "values 2.0 b=2" therefore also proves that
// the list held no other value.
bool has(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The complete list of calls is compared, so a missing, additional or misplaced one fails the
// test. Polyphony, Groups, Zones and Loops leave no call of their own; just the elements inside
// them do.
TEST(PatchParserTest, ReadsAProgramWithItsElementsInOrder)
{
    const std::string zones = "<Zones><QwSS_Zone index=\"0\" groupIdx=\"0\" version=\"0.60\"><Parameters>"
                              "<V name=\"lowKey\" value=\"40\"></V></Parameters><Loops><Loop index=\"1\" "
                              "version=\"0.50\"><V name=\"start\" value=\"10\"/></Loop></Loops><Sample>"
                              "<V name=\"file_ex\" value=\"@x\"/></Sample></QwSS_Zone></Zones>";
    Parsed p;
    parse(kXmlDeclaration + program("<V name=\"midiChannel\" value=\"3\"/>", "<Groups>" + group() + "</Groups>", zones),
          p);
    ASSERT_EQ(p.result, kPatchParseAccepted);
    EXPECT_TRUE(p.actions.errors.empty());
    const std::vector<std::string> expected = {
        "program 2 Lead v50",
        "values 2.0 midiChannel=3",
        "values 2.24 a=1",
        "values 2.16 empty",
        "values 2.17 empty",
        "values 2.18 empty",
        "values 2.19 empty",
        "values 2.20 empty",
        "group 5 G v60",
        "values 0.0 n=1",
        "values 0.4 empty",
        "values 0.5 empty",
        "values 0.1 empty",
        "values 0.7 empty",
        "values 0.6 empty",
        "values 0.9 empty",
        "values 0.11 empty",
        "values 0.12 empty",
        "values 0.13 empty",
        "values 0.14 empty",
        "/group",
        "zone 0 0 v60",
        "values 1.0 lowKey=40",
        "values 1.3 start=10",
        "values 1.2 file_ex=@x",
        "/zone",
        "/program",
    };
    EXPECT_EQ(p.actions.calls, expected);
}

// The values of an LFO join those of the modulator around it in a single call, with the module
// named as element and type: target=pan and frequency=2 arrive together with sub=LFO/sine. A test
// of one part alone would miss a split into two calls.
TEST(PatchParserTest, ModulatorsCarryTheirModuleAndTable)
{
    const std::string mods
        = "<IntModulators><QwSS_IntMod index=\"3\" version=\"0.60\"><V name=\"target\" value=\"pan\"/>"
          "<LFO type=\"sine\" version=\"0.70\"><V name=\"frequency\" value=\"2\"/></LFO></QwSS_IntMod></IntModulators>"
          "<ExtModulators><QwSS_ExtMod index=\"1\" version=\"0.60\"><V name=\"source\" value=\"cc1\"/>"
          "<ModTable version=\"0.50\"><V name=\"t0\" value=\"1\"/><V name=\"t127\" value=\"0\"/></ModTable>"
          "</QwSS_ExtMod></ExtModulators><StatModulators><QwSS_StatMod index=\"2\" version=\"0.50\">"
          "<V name=\"s\" value=\"1\"/></QwSS_StatMod></StatModulators>";
    Parsed p;
    parse(kXmlDeclaration + program("<V name=\"a\" value=\"1\"/>", "<Groups>" + group(mods) + "</Groups>"), p);
    ASSERT_EQ(p.result, kPatchParseAccepted);
    EXPECT_TRUE(has(p.actions.calls, "values 0.21 target=pan frequency=2 sub=LFO/sine"));
    EXPECT_TRUE(has(p.actions.calls, "values 0.22 source=cc1 table=2"));
    EXPECT_TRUE(has(p.actions.calls, "values 0.23 s=1"));
}

TEST(PatchParserTest, QuotedValuesDecodeTheirEntities)
{
    // Pairs of the raw text between the quotes and the value expected from it. A numeric entity is
    // decoded with three digits, as &#065; is, while the two digits of &#65; leave it as written.
    // &gt; and a lone ampersand also stay, and a line feed is dropped.
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"a&#065;b", "aAb"},
        {"&#65;", "&#65;"},
        {"&gt;", "&gt;"},
        {"&quot;&apos;&amp;&lt;", "\"'&<"},
        {"one\ntwo", "onetwo"},
        {"&", "&"},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(kXmlDeclaration + program(std::string("<V name=\"x\" value=\"") + c.text + "\"/>"), p);
        EXPECT_EQ(p.result, kPatchParseAccepted) << c.text;
        EXPECT_TRUE(has(p.actions.calls, std::string("values 2.0 x=") + c.value)) << c.text;
    }
}

// The value of 5000 bytes is longer than the largest piece of 4096, so it cannot arrive in one
// read and has to be put together from several.
TEST(PatchParserTest, LongValuesAreKeptWhole)
{
    const std::string longValue(5000, 'k');
    Parsed p;
    parse(kXmlDeclaration + program("<V name=\"x\" value=\"" + longValue + "\"/>"), p, 4096);
    ASSERT_EQ(p.result, kPatchParseAccepted);
    EXPECT_EQ(p.actions.lastValue.size(), 5000u);
}

// A text in memory longer than one read of the parser goes on where the
// last read ended.
TEST(PatchParserTest, TextInMemoryIsReadWholeOverSeveralReads)
{
    std::string values;
    // Each entry has its own name and value, so a stretch read twice or left out at a read
    // boundary changes the recorded call. The text grows past three full reads, and the same text
    // fed in pieces of seven bytes serves as the reference.
    for (int i = 0; values.size() < 3 * PatchParser::kReadSize; ++i)
        values += "<V name=\"v" + std::to_string(i) + "\" value=\"" + std::to_string(i * 7) + "\"/>";
    const std::string text = kXmlDeclaration + program(values);
    Parsed pieces;
    parse(text, pieces);
    Parsed whole;
    PatchParser parser(patchTextInput(text), whole.actions);
    ASSERT_EQ(parser.parse(), kPatchParseAccepted);
    EXPECT_TRUE(whole.actions.errors.empty());
    EXPECT_EQ(whole.actions.calls, pieces.actions.calls);
}

TEST(PatchParserTest, LineFeedsInsideValuesDoNotCountAsLines)
{
    Parsed p;
    // Lines count from 1, so the nine line feeds outside the value lead to 10. The two inside the
    // value would make it 12 if they counted.
    parse(kXmlDeclaration + program("<V name=\"x\" value=\"a\nb\nc\"/>") + "\n", p);
    ASSERT_EQ(p.result, kPatchParseAccepted);
    // One line feed after the declaration, seven in the program, one more.
    EXPECT_EQ(p.line, 10);
}

TEST(PatchParserTest, EmptyListsHaveThreeForms)
{
    for (const char* groups : {"<Groups/>", "<Groups></Groups>", "<Groups>  \n </Groups>"}) {
        Parsed p;
        parse(kXmlDeclaration + program("<V name=\"a\" value=\"1\"/>", groups), p);
        EXPECT_EQ(p.result, kPatchParseAccepted) << groups;
        EXPECT_TRUE(p.actions.errors.empty()) << groups;
    }
}

// One document with its expected outcome. errors is the exact number of parseError calls, which
// differs from the result: a recovered error leaves the parse accepted with a count of 1.
struct GrammarCase {
    const char* what;
    std::string text;
    PatchParseResult result;
    int errors;
    const char* stillRead; // a call that must be there, or null
};

// Inside Parameters a bad item costs only itself: with valu misspelt in the first V, the call
// still comes with b=2 alone. The same kind of mistake between elements, or in the attributes of
// an element, ends the parse. Each failing case reports exactly one error.
TEST(PatchParserTest, SyntaxErrorsAreReportedAndRecoveredOnlyInsideValueLists)
{
    const std::string sends = "<FXDelay version=\"0.50\"/><FXChorus version=\"0.50\"/><FXFlanger version=\"0.50\"/>"
                              "<FXPhaser version=\"0.50\"/><FXReverb version=\"0.50\"/>";
    const GrammarCase cases[] = {
        {"good", kXmlDeclaration + program(), kPatchParseAccepted, 0, nullptr},
        {"declaration with an encoding", "<?xml version=\"1.0\" encoding=\"x\"?>" + program(), kPatchParseFailed, 1,
         nullptr},
        {"no declaration", program(), kPatchParseFailed, 1, nullptr},
        {"sends out of order", kXmlDeclaration + program("<V name=\"a\" value=\"1\"/>", "<Groups/>", "<Zones/>",
                                                      "<FXChorus version=\"0.50\"/>" + sends),
         kPatchParseFailed, 1, nullptr},
        {"bad item inside Parameters is skipped",
         kXmlDeclaration + program("<V name=\"a\" valu=\"1\"/><V name=\"b\" value=\"2\"/>"), kPatchParseAccepted, 1,
         "values 2.0 b=2"},
        {"unknown element inside Parameters is skipped",
         kXmlDeclaration + program("<V name=\"a\" value=\"1\"/><Foo/><V name=\"b\" value=\"2\"/>"), kPatchParseAccepted,
         1, "values 2.0 a=1 b=2"},
        {"empty Parameters", kXmlDeclaration + program(""), kPatchParseAccepted, 1, nullptr},
        {"bad element outside a value list", kXmlDeclaration + program("<V name=\"a\" value=\"1\"/>", "<Groups><Bad/>"),
         kPatchParseFailed, 1, nullptr},
        {"unknown attribute", kXmlDeclaration + "<QwSS_Program index=\"0\" nam=\"x\" version=\"0.50\">",
         kPatchParseFailed, 1, nullptr},
        {"high byte after the document", kXmlDeclaration + program() + "\xC3\xA9 trailing", kPatchParseAccepted, 0,
         nullptr},
        {"stray text after the document", kXmlDeclaration + program() + "x", kPatchParseFailed, 1, nullptr},
        {"high byte inside the document", kXmlDeclaration + "<QwSS_Program \xC3 index=\"0\"", kPatchParseFailed, 1,
         nullptr},
        {"text ends inside a value", kXmlDeclaration + "<QwSS_Program index=\"0", kPatchParseFailed, 1, nullptr},
        {"text ends inside Parameters", kXmlDeclaration + "<QwSS_Program index=\"0\" name=\"a\" version=\"0.50\">"
                                                       "<Parameters><V name=\"a\" value=\"1\"/><V",
         kPatchParseFailed, 1, nullptr},
        {"empty input", "", kPatchParseFailed, 1, nullptr},
        {"empty preset", kXmlDeclaration + "<QwSS_Preset version=\"0.0\">\n</QwSS_Preset>", kPatchParseFailed, 1,
         nullptr},
        {"words run together", kXmlDeclaration + "<QwSS_Program index=\"2\" name=\"a\" version=\"0.50\"><Parameters>"
                                              "<Vname=\"a\"value=\"1\"/></Parameters>",
         kPatchParseFailed, 1, "values 2.0 a=1"},
    };
    for (const GrammarCase& c : cases) {
        Parsed p;
        parse(c.text, p);
        EXPECT_EQ(p.result, c.result) << c.what;
        EXPECT_EQ(static_cast<int>(p.actions.errors.size()), c.errors) << c.what;
        // A failed parse can still have made calls. In the case of words run together, the list
        // with a=1 is delivered before the missing end of the program is noticed, so the actions
        // must cope with a document that breaks off.
        if (c.stillRead) {
            EXPECT_TRUE(has(p.actions.calls, c.stillRead)) << c.what;
        }
    }
}

// After an error inside a value list the parser skips to the next "<" or
// "</": quoted values, "<?" and plain bytes are passed over, line feeds
// outside values still count, and a high byte or the end stops the parse.
TEST(PatchParserTest, RecoverySkipsToTheNextTagAsTheScannerReadsIt)
{
    // The damaged text goes into Parameters right before a good V. If recovery works, that V is
    // read and the parse runs to the end of the document. Otherwise the line shows where the
    // skipping stopped.
    struct SkipCase {
        const char* what;
        std::string damaged; // before <V name="b" value="2"/>
        PatchParseResult result;
        int line; // where the parse ended
    };
    const SkipCase cases[] = {
        {"words and signs", "<V name=\"a\" valu junk = / ? > />?> more", kPatchParseAccepted, 10},
        {"a quoted value holding a tag and line feeds", "<V name=\"a\" valu x=\"a <V b\n\nc\"", kPatchParseAccepted,
         10},
        {"line feeds outside values", "<V name=\"a\" valu\n\nx\n", kPatchParseAccepted, 13},
        {"a processing instruction", "<V name=\"a\" valu <?x y?> ", kPatchParseAccepted, 10},
        {"a high byte", "<V name=\"a\" valu \xC3\xA9 ", kPatchParseFailed, 3},
        {"a high byte where the damage is found", "<V name\xC3 x ", kPatchParseFailed, 3},
        {"an unended quoted value", "<V name=\"a\" valu x=\"no end", kPatchParseFailed, 3},
    };
    for (const SkipCase& c : cases) {
        const std::string text = kXmlDeclaration + program(c.damaged + "<V name=\"b\" value=\"2\"/>") + "\n";
        // Single bytes put a read boundary inside every token, and the full read size puts almost
        // none there. The outcome has to be the same for all three sizes.
        for (size_t piece : {size_t(1), size_t(7), PatchParser::kReadSize}) {
            Parsed p;
            parse(text, p, piece);
            EXPECT_EQ(p.result, c.result) << c.what << " " << piece;
            EXPECT_EQ(p.line, c.line) << c.what << " " << piece;
            ASSERT_EQ(p.actions.errors.size(), 1u) << c.what << " " << piece;
            EXPECT_EQ(p.actions.errors[0], "parse error @3") << c.what << " " << piece;
            if (c.result == kPatchParseAccepted) {
                EXPECT_TRUE(has(p.actions.calls, "values 2.0 b=2")) << c.what << " " << piece;
            }
        }
    }
}

TEST(PatchParserTest, ErrorsNameTheirLine)
{
    Parsed p;
    parse(kXmlDeclaration + "<QwSS_Program index=\"0\" name=\"a\" version=\"0.50\">\n<Parameters>\n<Bad>", p);
    ASSERT_EQ(p.actions.errors.size(), 1u);
    EXPECT_EQ(p.actions.errors[0], "parse error @4");
}

TEST(PatchParserTest, ReadsBanksPresetsAndKits)
{
    Parsed bank;
    parse(kXmlDeclaration + "<QwSS_Bank name=\"B\" version=\"0.60\"><Parameters><V name=\"numOutMono\" value=\"2\"/>"
                         "</Parameters>"
              + program() + program() + "</QwSS_Bank>",
          bank);
    EXPECT_EQ(bank.result, kPatchParseAccepted);
    // Counts the closing calls, so both programs must have been read to their end and not just
    // begun.
    EXPECT_EQ(std::count(bank.actions.calls.begin(), bank.actions.calls.end(), "/program"), 2);
    EXPECT_TRUE(has(bank.actions.calls, "values 3.0 numOutMono=2"));

    Parsed preset;
    parse(kXmlDeclaration + "<QwSS_Preset version=\"0.0\"><FXFilter version=\"0.60\"><V name=\"a\" value=\"1\"/>"
                         "<Filter version=\"0.70\"><V name=\"b\" value=\"2\"/></Filter></FXFilter></QwSS_Preset>",
          preset);
    EXPECT_EQ(preset.result, kPatchParseAccepted);
    // The Filter nested in FXFilter gets no call of its own. Its value b=2 follows a=1 in the list
    // of the outer element.
    EXPECT_TRUE(has(preset.actions.calls, "values 4.15 a=1 b=2"));

    Parsed kit;
    parse(kXmlDeclaration + "<TambrelPatch name=\"K\" version=\"1.0\"><SampleSlot index=\"0\" label=\"Kick\" "
                         "rootKey=\"36\"><Sample file=\"k.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>"
                         "</SampleSlot></TambrelPatch>",
          kit);
    // The actions recorded here have no calls for a kit, so acceptance by the grammar is all that
    // is checked.
    EXPECT_EQ(kit.result, kPatchParseAccepted);
}

} // namespace
