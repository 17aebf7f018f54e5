#include "platform/FileDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::FileDialogFilter;
using platform::FileDialogRequest;

template <size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

TEST(FileDialogsTest, FilterTextReadsAsPairs)
{
    const struct {
        std::string filter;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {bytes("\0\0"), {}},
        {"", {}},
        {bytes("WAV Files (*.wav)\0*.wav\0\0"), {{"WAV Files (*.wav)", "*.wav"}}},
        {bytes("A (*.a)\0*.a\0B (*.b;*.c)\0*.b;*.c\0\0"), {{"A (*.a)", "*.a"}, {"B (*.b;*.c)", "*.b;*.c"}}},
        // Not closed properly: read what is there, never past the end.
        {bytes("A\0*.a"), {{"A", "*.a"}}},
        {"A", {{"A", ""}}},
        {bytes("A\0*.a\0\0B\0*.b\0\0"), {{"A", "*.a"}}},
    };
    for (const auto& c : cases) {
        FileDialogRequest request;
        request.filter = c.filter;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const FileDialogFilter& f : request.filters())
            pairs.emplace_back(f.description, f.pattern);
        EXPECT_EQ(pairs, c.pairs) << c.filter.size() << " bytes";
    }
}

TEST(FileDialogsTest, DefaultProviderCancelsEverything)
{
    platform::FileDialogProvider& provider = platform::fileDialogProvider();
    EXPECT_FALSE(provider.showFileDialog(FileDialogRequest{}).chosen);
    EXPECT_FALSE(provider.showFolderDialog(platform::FolderDialogRequest{}).chosen);
}

TEST(FileDialogsTest, ScriptAnswersInOrderAndRecordsRequests)
{
    platform::ScriptedFileDialogs script;
    script.answerPath("/a/b.wav", 2);
    script.answerCancelled();
    script.answerPath("/a/folder");
    EXPECT_EQ(script.pendingAnswers(), 3u);

    FileDialogRequest request;
    request.title = "Open";
    const platform::FileDialogAnswer first = script.showFileDialog(request);
    EXPECT_TRUE(first.chosen);
    EXPECT_EQ(first.path, "/a/b.wav");
    EXPECT_EQ(first.filterIndex, 2);

    EXPECT_FALSE(script.showFileDialog(request).chosen);

    platform::FolderDialogRequest folder;
    folder.startFolder = "/a";
    const platform::FolderDialogAnswer third = script.showFolderDialog(folder);
    EXPECT_TRUE(third.chosen);
    EXPECT_EQ(third.path, "/a/folder");

    EXPECT_FALSE(script.showFolderDialog(folder).chosen) << "out of answers";
    ASSERT_EQ(script.fileRequests.size(), 2u);
    EXPECT_EQ(script.fileRequests[0].title, "Open");
    ASSERT_EQ(script.folderRequests.size(), 2u);
    EXPECT_EQ(script.folderRequests[0].startFolder, "/a");
}

TEST(FileDialogsTest, InstallingAndRestoringProviders)
{
    platform::FileDialogProvider* headless = &platform::fileDialogProvider();
    platform::ScriptedFileDialogs a;
    platform::ScriptedFileDialogs b;
    {
        platform::FileDialogProviderScope outer(a);
        EXPECT_EQ(&platform::fileDialogProvider(), &a);
        {
            platform::FileDialogProviderScope inner(b);
            EXPECT_EQ(&platform::fileDialogProvider(), &b);
        }
        EXPECT_EQ(&platform::fileDialogProvider(), &a);
        EXPECT_EQ(platform::setFileDialogProvider(nullptr), &a);
        EXPECT_EQ(&platform::fileDialogProvider(), headless);
        platform::setFileDialogProvider(&a);
    }
    EXPECT_EQ(&platform::fileDialogProvider(), headless);
}

} // namespace
