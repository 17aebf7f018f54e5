/*
 * Checks that patch text is written and read back exactly, from plain numbers and flags to escaped
 * strings, versions and note lengths. Tests of the writers collect output in a TextCaptureFile and
 * compare it as text or parse it again. Tests of the readers wrap one entry of a PairList in a
 * PatchPair and read it into a variable whose starting value shows whether it was touched. The
 * PairList owns the strings its entries point to, so it must outlive the read.
 */
#include "Engine/Model/NoteValue.h"
#include "Engine/Patch/PatchText.h"

#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(PatchTextTest, FloatsReadBackBitForBit)
{
    // 0.1f has no exact binary form, denorm_min and max are the ends of the positive range, and
    // -0.0f differs from zero only in its sign bit.
    const float cases[] = {0.1f, 1e-9f, 44100.0f, -0.332f, 1.0f / 6.0f, std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), -0.0f};
    for (float f : cases) {
        TextCaptureFile file;
        writeFloatValue(file, 0, "x", f);
        const PatchNode root = parsePatchTree(file.text());
        ASSERT_EQ(root.values.size(), 1u);
        const PairList pairs(root.values);
        // The start value is none of the cases, so a read that stores nothing is caught below.
        float back = 12345.0f;
        EXPECT_TRUE(PatchPair(pairs.data()[0]).readFloat("x", back));
        // Bytes are compared because -0.0f == 0.0f is true and would hide a lost sign.
        EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << file.text();
    }
}

TEST(PatchTextTest, ValueLinesAndIndentation)
{
    // Each level indents by two spaces, so level 3 gives six.
    TextCaptureFile file;
    writeIntValue(file, 2, "n", -7);
    writeFloatValue(file, 1, "f", 0.5f);
    writeFlagValue(file, 0, "b", true);
    writeFlagValue(file, 0, "c", false);
    writeTextValue(file, 3, "t", "word");
    // The high byte goes before the dot and the low byte after it in hex: 0x70 becomes "0.70" and
    // 0x100 becomes "1.0". The last argument chooses between an open tag and one ending in "/>".
    writeVersionedTag(file, 1, "Grain", 0x70, false);
    writeVersionedTag(file, 1, "Grain", 0x100, true);
    writeCloseTag(file, 1, "Grain");
    EXPECT_EQ(file.text(),
              "    <V name=\"n\" value=\"-7\"/>\n"
              "  <V name=\"f\" value=\"0.5\"/>\n"
              "<V name=\"b\" value=\"yes\"/>\n"
              "<V name=\"c\" value=\"no\"/>\n"
              "      <V name=\"t\" value=\"word\"/>\n"
              "  <Grain version=\"0.70\">\n"
              "  <Grain version=\"1.0\"/>\n"
              "  </Grain>\n");
}

TEST(PatchTextTest, NumbersAreWrittenInTheCLocaleWhateverTheSession)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the text behind the returned pointer, so the name is
    // copied first.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    TextCaptureFile file;
    writeFloatValue(file, 0, "x", 12.5f);
    float back = 0.0f;
    // Reading also happens under the comma locale, where a locale-dependent conversion would stop
    // at the dot and give 12.
    const PairList pairs{{"x", "12.5"}};
    PatchPair(pairs.data()[0]).readFloat("x", back);
    // The locale belongs to the whole process, so it is put back before the checks and later tests
    // don't inherit it.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(file.text(), "<V name=\"x\" value=\"12.5\"/>\n");
    EXPECT_EQ(back, 12.5f);
}

TEST(PatchTextTest, Versions)
{
    // Both parts are hex numbers, not a decimal fraction: "0.7" is 0x07 while "0.70" is 0x70.
    // Without a dot the text is the high byte alone, so "1" is 0x100.
    const struct {
        const char* text;
        uint16_t version;
    } cases[] = {
        {"0.50", 0x50}, {"0.7", 0x07}, {"1.0", 0x100}, {"0.60", 0x60}, {"0.0", 0}, {"0.80", 0x80},
        {"1", 0x100},   {"", 0},       {"x.5", 0},     {"0.zz", 0},    {"ffff.ff", 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePatchVersion(c.text), c.version) << c.text;
    EXPECT_EQ(parsePatchVersion(nullptr), 0);
}

TEST(PatchTextTest, EscapingAndDecodingRoundTrip)
{
    // The byte 0xE9 lies outside ASCII and is written as its decimal value, 233. The ">" stays as
    // it is.
    const std::string name = "A&B <\"x\"> 'q' \xE9";
    const String escaped = escapedPatchText(name.c_str());
    EXPECT_STREQ(escaped.c_str(), "A&amp;B &lt;&quot;x&quot;> &apos;q&apos; &#233;");
    EXPECT_STREQ(decodePatchValue(escaped.c_str(), std::strlen(escaped.c_str())).c_str(), name.c_str());
}

TEST(PatchTextTest, DecodingRules)
{
    // In the second case 065 is 'A', and 322 - 256 = 66 is 'B'.
    const struct {
        std::string raw;
        std::string value;
    } cases[] = {
        {"&gt;", "&gt;"},             // not one of the scanner's entities
        {"&#065;&#322;", "AB"},       // three digits, modulo 256
        {"&#65;", "&#65;"},           // two digits stay
        {"a\nb", "ab"},               // line feeds are dropped
        {"&amp;lt;", "&lt;"},         // decoded once
        {"&", "&"},
    };
    for (const auto& c : cases) {
        const String d = decodePatchValue(c.raw.data(), c.raw.size());
        EXPECT_EQ(std::string(d.c_str()), c.value) << c.raw;
    }
    // Decoding stops at kMaxPatchValueLength characters; plain letters need no decoding, so the
    // length shows the limit itself.
    const std::string long1500(1500, 'z');
    EXPECT_EQ(std::strlen(decodePatchValue(long1500.data(), long1500.size()).c_str()), kMaxPatchValueLength);
}

TEST(PatchTextTest, TolerantConversions)
{
    // The loops below find their entries by position: 0 to 4 are integers, 5 to 11 floats and 12
    // to 14 flags. Adding an entry means moving the offsets 5 and 12.
    const PairList pairs{{"i", "12abc"}, {"i", "letters"}, {"i", "  -3"}, {"i", "99999999999"},
                         {"i", "-99999999999"}, {"f", "0.5xyz"}, {"f", "nan"}, {"f", "inf"},
                         {"f", "-infinity"}, {"f", "1e300"}, {"f", "1e-300"}, {"f", "abc"}, {"b", "Yes"},
                         {"b", "yes"}, {"b", "1"}};
    int32_t i = 77;
    // Text without digits stores 0 rather than keeping the old value, and numbers beyond 32 bits
    // stop at the nearest limit.
    const int32_t ints[] = {12, 0, -3, INT32_MAX, INT32_MIN};
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(PatchPair(pairs.data()[k]).readInt("i", i));
        EXPECT_EQ(i, ints[k]) << k;
    }
    // Numbers a float cannot hold leave the field as it was.
    float f = 9.0f;
    // One variable runs through all the reads: "0.5xyz" sets 0.5, the next four leave it there,
    // and 1e-300 is too small for a float and becomes 0.
    const float floats[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f};
    for (int k = 0; k < 7; ++k) {
        EXPECT_TRUE(PatchPair(pairs.data()[5 + k]).readFloat("f", f));
        EXPECT_EQ(f, floats[k]) << k;
    }
    // Starting from 1 proves that "Yes" really writes 0; only the lower-case "yes" sets the flag.
    uint8_t b = 1;
    const uint8_t flags[] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
        PatchPair(pairs.data()[12 + k]).readFlag("b", b);
        EXPECT_EQ(b, flags[k]) << k;
    }
}

TEST(PatchTextTest, NarrowFieldsKeepTheLowBits)
{
    // 300 - 256 = 44 for the byte, and 70000 - 65536 = 4464 for the 16-bit field.
    const PairList pairs{{"v", "300"}, {"v", "-1"}, {"v", "70000"}};
    uint8_t byte = 0;
    PatchPair(pairs.data()[0]).readByte("v", byte);
    EXPECT_EQ(byte, 44);
    int8_t signedByte = 0;
    PatchPair(pairs.data()[1]).readSignedByte("v", signedByte);
    EXPECT_EQ(signedByte, -1);
    int16_t word = 0;
    PatchPair(pairs.data()[2]).readInt16("v", word);
    EXPECT_EQ(word, static_cast<int16_t>(70000 - 65536));
}

TEST(PatchTextTest, MissingValuesAndOtherNamesChangeNothing)
{
    // The result tells whether the name matched, case included, not whether a value was stored:
    // the entry without a value returns true and still leaves 0.75.
    PairList pairs{{"Volume", "0.25"}};
    pairs.appendWithoutValue("volume");
    float volume = 0.75f;
    EXPECT_FALSE(PatchPair(pairs.data()[0]).readFloat("volume", volume));
    EXPECT_TRUE(PatchPair(pairs.data()[1]).readFloat("volume", volume));
    EXPECT_EQ(volume, 0.75f);
}

TEST(PatchTextTest, NoteValueLengths)
{
    // The length is stored in each case, but sync needs more than a positive number: 1e-10 is kept
    // as a length and still counts as not synced.
    const struct {
        const char* text;
        bool sync;
        float length;
    } cases[] = {{"0.25", true, 0.25f}, {"0", false, 0.0f}, {"-1", false, -1.0f}, {"1e-10", false, 1e-10f}};
    for (const auto& c : cases) {
        NoteValue note;
        const PairList pairs{{"n", c.text}};
        PatchPair(pairs.data()[0]).readLength("n", note);
        EXPECT_EQ(note.sync, c.sync) << c.text;
        EXPECT_EQ(note.length, c.length) << c.text;
    }
    NoteValue synced;
    synced.sync = true;
    synced.length = 0.5f;
    TextCaptureFile file;
    writeSyncedLength(file, 0, "a", synced);
    // A default NoteValue writes no line, so only "a" appears in the text.
    writeSyncedLength(file, 0, "b", NoteValue());
    EXPECT_EQ(file.text(), "<V name=\"a\" value=\"0.5\"/>\n");
}

TEST(PatchTextTest, IndexSuffixes)
{
    // The limit is exclusive, so 31 passes and 32 fails. Unlike readInt, parseIndex refuses signs,
    // spaces and trailing letters.
    int index = -1;
    EXPECT_TRUE(parseIndex("31", 32, index));
    EXPECT_EQ(index, 31);
    for (const char* bad : {"32", "-1", "+1", " 1", "1a", "", "99999999999999999999"})
        EXPECT_FALSE(parseIndex(bad, 32, index)) << bad;
    EXPECT_TRUE(hasPrefixIgnoringCase("TARGET_2", "target_"));
    // Text shorter than the prefix doesn't match, even when all its letters agree.
    EXPECT_FALSE(hasPrefixIgnoringCase("targ", "target_"));
}

} // namespace
