/*
 * Pins down the edge cases of String: null against empty text, deep copies, searching, escaping,
 * formatting and shortening to a width. Most tests compare a String directly with a literal, while
 * those concerned with ownership look at the public text pointer. The shortening functions get the
 * measuring function as an argument, so the tests count characters instead of needing a font. The
 * last test covers OwnedBuffer, which passes a raw array on to its caller.
 */
#include "gp/String.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

TEST(StringTest, NullAndEmptyAreDistinctButBothReadAsLengthZero)
{
    String absent(static_cast<const char*>(nullptr));
    String empty("");
    EXPECT_TRUE(absent.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(absent.length(), 0);
    EXPECT_EQ(empty.length(), 0);
    // A zero character and a cut to length 0 both give empty text, not null.
    EXPECT_TRUE(String::fromChar(0).text != nullptr);
    EXPECT_TRUE(String("abc").left(0).text != nullptr);
}

TEST(StringTest, CopiesAreDeep)
{
    String a("abc");
    String b(a);
    b.text[0] = 'x';
    EXPECT_EQ(a, "abc");
    String c;
    c = a;
    // Compares addresses: equal text in separate buffers.
    EXPECT_NE(c.text, a.text);
    c = c; // self-assignment keeps the text
    EXPECT_EQ(c, "abc");
}

TEST(StringTest, ConcatAndAppend)
{
    EXPECT_TRUE(String::concat(String(), String()).isNull());
    EXPECT_EQ(String::concat(String(), String("ab")), "ab");
    String ab("ab");
    // Source and destination are the same buffer, so the old text must stay readable until it has
    // been copied.
    ab.append(ab);
    EXPECT_EQ(ab, "abab");
    String x("x");
    x.appendText(nullptr);
    EXPECT_EQ(x, "x");
    String n;
    n.appendText(nullptr);
    EXPECT_TRUE(n.isNull());
    n.appendText("q");
    EXPECT_EQ(n, "q");
}

TEST(StringTest, CharAt)
{
    const struct {
        const char* text;
        int position;
        int expected;
    } cases[] = {
        {"abc", -1, 'c'}, {nullptr, 0, 0}, {"", -1, 0}, {"abc", 3, 0}, {"\xE9z", 0, -23},
        {"abc", 99, 0},   {"abc", -7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).charAt(c.position), c.expected) << (c.text ? c.text : "(null)") << " @" << c.position;
}

TEST(StringTest, FindStartsAfterTheGivenIndex)
{
    String s("abcb");
    EXPECT_EQ(s.find("b", 0), 1);
    // Passing the previous hit as the index therefore moves on to the next one: 1, then 3.
    EXPECT_EQ(s.find("b", 1), 3); // searching starts at index 2
    EXPECT_EQ(s.find("x", 0), -1);
    EXPECT_EQ(s.find("", 0), 0);
    EXPECT_EQ(String().find("a", 0), -1);
    EXPECT_EQ(s.find("b", 100), -1);
}

TEST(StringTest, LeftAndTruncate)
{
    EXPECT_EQ(String("abc").left(2), "ab");
    EXPECT_EQ(String("abc").left(10), "abc");
    EXPECT_TRUE(String().left(2).isNull());
    String s("abc");
    s.truncate(5);
    EXPECT_EQ(s, "abc");
    s.truncate(1);
    EXPECT_EQ(s, "a");
}

TEST(StringTest, EscapeXml)
{
    String s("a<b>&'\"");
    s.escapeXml();
    // The ampersands of the inserted entities are not escaped again, and '>' stays as it is.
    EXPECT_EQ(s, "a&lt;b>&amp;&apos;&quot;");

    String high("\xFC");
    high.escapeXml();
    // The byte is taken as unsigned, 0xFC = 252; as a signed value it would be -4.
    EXPECT_EQ(high, "&#252;");

    String plain("plain\x7F\x01>");
    const char* before = plain.text;
    plain.escapeXml();
    // Pointer comparison: with nothing to escape, the buffer is not replaced.
    EXPECT_EQ(plain.text, before);

    String null;
    null.escapeXml();
    EXPECT_TRUE(null.isNull());
}

TEST(StringTest, MakeFileNameSafe)
{
    String s("a/b:c.wav");
    s.makeFileNameSafe(false);
    EXPECT_EQ(s, "a_b_c.wav");
    String d("a/b:c.wav");
    d.makeFileNameSafe(true);
    // With true, dots are replaced as well, including the one before the extension.
    EXPECT_EQ(d, "a_b_c_wav");
    String all("\\/:*?\"<>|\xE9");
    all.makeFileNameSafe(false);
    EXPECT_EQ(all, "_________\xE9");
}

TEST(StringTest, FormatUsesOwnTextAndHasNoLengthLimit)
{
    String s;
    s.format("%d-%s", 7, "x");
    EXPECT_EQ(s, "7-x");
    // The argument points into the string being overwritten, so the result has to be complete
    // before the old text is released.
    s.format("[%s]", s.text);
    EXPECT_EQ(s, "[7-x]");

    const std::string longText(5000, 'q');
    s.format("%s!", longText.c_str());
    EXPECT_EQ(s.length(), 5001);
    EXPECT_EQ(s.charAt(-1), '!');
}

TEST(StringTest, FormatIgnoresTheUserLocale)
{
    // German uses a decimal comma. Where that locale is not installed, setlocale returns null and
    // changes nothing, and the check runs in the current locale.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    String s;
    s.format("%.2f", 1.5);
    if (previous)
        std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(s, "1.50");
}

TEST(StringTest, FormatFrequency)
{
    const struct {
        float hz;
        // The number fills five places. From 1000 it is divided by 1000 and gets a "k"; below 1,
        // negatives included, it has two decimals instead of one.
        const char* expected;
    } cases[] = {{1000.f, "  1.0k"}, {1500.f, "  1.5k"}, {999.5f, "999.5"}, {440.f, "440.0"},
                 {1.f, "  1.0"},     {0.5f, " 0.50"},   {-3.f, "-3.00"}};
    for (const auto& c : cases) {
        String s;
        s.formatFrequency(c.hz);
        EXPECT_EQ(s, c.expected) << c.hz;
    }
}

TEST(StringTest, Ellipsize)
{
    auto width = [](const char* t) { return static_cast<int>(std::strlen(t)); };
    EXPECT_EQ(String("abcd").ellipsize(width, 2), "abcd");
    // Three letters, three dots and as much of the end as fits: 3 + 3 + 2 = 8, so the limit itself
    // is allowed.
    EXPECT_EQ(String("abcdefghij").ellipsize(width, 8), "abc...ij");
    // "abc..." needs 6, so the text comes back whole although it is wider than 4.
    EXPECT_EQ(String("abcde").ellipsize(width, 4), "abcde"); // head alone does not fit
    // Letters three units wide, dots one: abcde (15) does not fit 14, abc... (12) does.
    auto wideLetters = [](const char* t) {
        int w = 0;
        for (; *t; ++t)
            w += *t == '.' ? 1 : 3;
        return w;
    };
    EXPECT_EQ(String("abcde").ellipsize(wideLetters, 14), "abc...e");
    EXPECT_EQ(String("short").ellipsize(width, 50), "short");
    EXPECT_TRUE(String().ellipsize(width, 3).isNull());
}

TEST(StringTest, EllipsizePathKeepsTheFileNameWhole)
{
    auto width = [](const char* t) { return static_cast<int>(std::strlen(t)); };
    const String path("/home/musician/Library/Samples/Piano C4.wav");
    EXPECT_EQ(path.ellipsizePath(width, 100), path.text);
    // As much of the start as fits, the name whole.
    EXPECT_EQ(path.ellipsizePath(width, 30), "/home/musician.../Piano C4.wav");
    EXPECT_EQ(path.ellipsizePath(width, 17), "/.../Piano C4.wav");
    // The name alone takes 12, so the directory part is dropped entirely.
    EXPECT_EQ(path.ellipsizePath(width, 12), "Piano C4.wav");
    // A name that does not fit alone keeps its start and its end.
    EXPECT_EQ(path.ellipsizePath(width, 11), "Pia...4.wav");
    EXPECT_EQ(String("Piano C4 very long.wav").ellipsizePath(width, 12), "Pia...ng.wav");
    // The backslash counts as a separator too and is kept in front of the name: 2 + 3 + 9 = 14.
    EXPECT_EQ(String("C:\\Samples\\Kick.wav").ellipsizePath(width, 14), "C:...\\Kick.wav");
    EXPECT_TRUE(String().ellipsizePath(width, 3).isNull());
}

TEST(OwnedBufferTest, ReleaseHandsOverOnce)
{
    OwnedBuffer holder;
    unsigned char* raw = new unsigned char[4];
    EXPECT_EQ(holder.reset(raw), raw);
    EXPECT_EQ(holder.release(), raw);
    EXPECT_EQ(holder.release(), nullptr);
    // After release() the holder no longer owns the array, so the test has to free it.
    delete[] raw;
}

} // namespace
