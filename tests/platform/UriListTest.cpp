// The files a dragged text/uri-list names: local file URIs decoded, every
// other line left out.
#include "platform/UriList.h"

#include <gtest/gtest.h>

using platform::filePathsOfUriList;

namespace {

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
};

TEST(UriListTest, NamesTheLocalFilesOfTheList)
{
    const std::string host = "studio";
    const Case cases[] = {
        {"one file", "file:///home/me/kick.wav\r\n", {"/home/me/kick.wav"}},
        {"several, CRLF and LF", "file:///a.wav\r\nfile:///b.sfz\nfile:///c.gig", {"/a.wav", "/b.sfz", "/c.gig"}},
        {"escapes decoded", "file:///home/me/My%20Loops/%C3%A9t%c3%A9.wav\r\n", {"/home/me/My Loops/\xc3\xa9t\xc3\xa9.wav"}},
        {"comments skipped", "# from the file manager\r\nfile:///x.wav\r\n", {"/x.wav"}},
        {"localhost and this host", "file://localhost/a\r\nfile://studio/b\r\n", {"/a", "/b"}},
        {"other hosts left out", "file://elsewhere/a\r\nfile:///b\r\n", {"/b"}},
        {"other schemes left out", "http://example.com/a.wav\r\nsmb://nas/b.wav\r\nfile:///c\r\n", {"/c"}},
        {"scheme in capitals", "FILE:///a\r\n", {"/a"}},
        {"short form without authority", "file:/a/b\r\n", {"/a/b"}},
        {"query and fragment cut", "file:///a.wav?x=1\r\nfile:///b.wav#top\r\n", {"/a.wav", "/b.wav"}},
        {"blank lines and spaces", "\r\n  file:///a  \r\n\r\n", {"/a"}},
        {"malformed escape left out", "file:///a%2\r\nfile:///b%zz\r\nfile:///c%\r\nfile:///d\r\n", {"/d"}},
        {"NUL escape left out", "file:///a%00b\r\nfile:///c\r\n", {"/c"}},
        {"raw NUL left out", std::string("file:///a\0b\r\nfile:///c\r\n", 24), {"/c"}},
        {"relative or empty paths left out", "file://\r\nfile:\r\nfile:a/b\r\nfile://localhost\r\n", {}},
        {"empty list", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filePathsOfUriList(c.text, host), c.paths) << c.name;
}

// The list ends without a line end in the middle of a buffer: an escape cut
// at its end is malformed, whatever the bytes after the list.
TEST(UriListTest, AnEscapeCutAtTheEndOfTheListIsLeftOut)
{
    const std::string buffer = "file:///a%41file:///b%4";
    EXPECT_EQ(filePathsOfUriList(std::string_view(buffer.data(), 11)), std::vector<std::string>{})
        << "the escape is read past the list";
    EXPECT_EQ(filePathsOfUriList(std::string_view(buffer.data(), 12)), std::vector<std::string>{"/aA"});
    // A buffer that holds nothing after the list.
    const std::string cut = "file:///b%4";
    const std::vector<char> exact(cut.begin(), cut.end());
    EXPECT_EQ(filePathsOfUriList(std::string_view(exact.data(), exact.size())), std::vector<std::string>{});
}

TEST(UriListTest, WithoutAKnownHostNameOnlyLocalhostCounts)
{
    EXPECT_EQ(filePathsOfUriList("file://studio/a\r\nfile://localhost/b\r\n"), std::vector<std::string>{"/b"});
}

} // namespace
