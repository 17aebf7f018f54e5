/*
 * Drives FileSelector without a screen: a scripted provider stands in for the platform's dialogs,
 * hands out queued answers in order and records the requests it receives. A test sets up the
 * selector, calls run(), then checks the recorded request on one side and the selector's result,
 * entries and current type on the other. With no answer queued a dialog counts as cancelled, which
 * is enough where the request alone matters. The types and groups come from a process-wide table,
 * so the fixture builds it before a test and rebuilds it afterwards.
 */
#include "gp/FileSelector.h"

#include "gp/FileType.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::ScriptedFileDialogs;

// A literal with zero bytes inside, without the terminating one.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    // N counts the terminator, so N - 1 keeps the zeros written in the literal: bytes("\0\0") has
    // length 2. Constructing from the pointer alone would stop at the first zero and give an empty
    // string.
    return std::string(text, N - 1);
}

// Makes zero bytes readable in failure messages.
std::string visible(const std::string& text)
{
    std::string out;
    // The loop follows the string's length, not a terminator, so text behind a zero is shown too.
    // A written backslash followed by 0 would look the same as a zero byte; the filter texts
    // compared this way hold no backslash.
    for (char c : text)
        out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

class FileSelectorTest : public ::testing::Test {
protected:
    void SetUp() override { initFileTypeTable(); }
    // Registrations a failed test left behind must not reach the next test.
    void TearDown() override
    {
        // The exit has to come first: initialising a table that is already built does nothing, so
        // extra types would stay. Type and group pointers taken during the test are dead after
        // this.
        exitFileTypeTable();
        initFileTypeTable();
    }

    // These look the group up at each call instead of keeping a pointer, because the table and its
    // groups are destroyed and rebuilt between tests.
    FileTypeGroup* audio() { return fileTypeGroupById(kFileTypeGroupAudio); }
    FileTypeGroup* allFiles() { return fileTypeGroupById(kFileTypeGroupAllFiles); }
    FileTypeGroup* midi() { return fileTypeGroupById(kFileTypeGroupMidi); }

    // Gives the newest recorded file request. The reference points into the provider's list, so
    // fetch it again after another run().
    const platform::FileDialogRequest& lastFileRequest()
    {
        EXPECT_FALSE(dialogs.fileRequests.empty());
        return dialogs.fileRequests.back();
    }

    ScriptedFileDialogs dialogs;
    // Declared after dialogs and therefore destroyed before it, so the provider still exists while
    // the scope ends.
    platform::FileDialogProviderScope scope{dialogs};
    FileSelector selector;
};

TEST_F(FileSelectorTest, FolderModeStartsAtTheFolderOfTheStartPath)
{
    // The start folder is the text before the last separator, of either kind, without that
    // separator: "C:\\Samples\\" gives "C:\\Samples" and "/" gives nothing. Without a separator a
    // bare drive such as "C:" stays, while a plain name such as "kick.wav" has no folder.
    const struct {
        const char* start;
        const char* folder;
    } cases[] = {
        {"C:\\", "C:"},
        {"C:\\Samples\\", "C:\\Samples"},
        {"C:", "C:"},
        {"/home/u/Samples/", "/home/u/Samples"},
        {"/home/u/Samples/kick.wav", "/home/u/Samples"},
        {"\\\\server\\share\\dir\\a.aif", "\\\\server\\share\\dir"},
        {"/", ""},
        {"kick.wav", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A provider and a selector of its own for each case keep the request count at one, and a
        // start path from the previous row cannot leak in.
        ScriptedFileDialogs local;
        platform::FileDialogProviderScope localScope(local);
        FileSelector s;
        s.setStartPath(FilePath(c.start));
        // Nothing is queued, so the dialog reports a cancel and run() returns false, but the
        // request is still recorded.
        EXPECT_FALSE(s.run(SelectorMode::ChooseFolder));
        ASSERT_EQ(local.folderRequests.size(), 1u);
        EXPECT_EQ(local.folderRequests[0].startFolder, c.folder) << c.start;
    }
}

TEST_F(FileSelectorTest, FolderModeDeliversADirectory)
{
    // Only the address matters: it is passed through as an opaque owner and compared, so an int
    // will do for a window.
    int ownerWindow = 0;
    selector.setTitle("Select library folder");
    selector.setStartPath(FilePath("/home/u/"));
    dialogs.answerPath("/home/u/Library");
    ASSERT_TRUE(selector.run(SelectorMode::ChooseFolder, &ownerWindow));

    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].title, "Select library folder");
    EXPECT_EQ(dialogs.folderRequests[0].owner, &ownerWindow);
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, "/home/u");
    EXPECT_TRUE(dialogs.fileRequests.empty());

    const FilePath& result = selector.result();
    // The dialog answered without a trailing separator. The result has one added, and that is what
    // marks the path as a directory and goes with the directory type.
    EXPECT_EQ(result.fullPath(), "/home/u/Library/");
    EXPECT_EQ(result.kind(), FilePath::kDirectory);
    EXPECT_EQ(result.fileType(), fileTypeById(kFileTypeDirectory));
}

TEST_F(FileSelectorTest, CancellingClearsTheResult)
{
    // Three answers serve four runs: a folder, a cancel, an empty path, and then an empty queue.
    // The first run must succeed, otherwise there would be no old result for the cancel to clear.
    dialogs.answerPath("/home/u/Library");
    dialogs.answerCancelled();
    dialogs.answerPath(""); // a choice that gives no path
    ASSERT_TRUE(selector.run(SelectorMode::ChooseFolder));
    EXPECT_FALSE(selector.run(SelectorMode::ChooseFolder));
    EXPECT_TRUE(selector.result().fullPath().empty());
    EXPECT_EQ(selector.result().kind(), FilePath::kUndetermined);
    EXPECT_EQ(selector.result().fileType(), nullptr);

    EXPECT_FALSE(selector.run(SelectorMode::ChooseFolder));
    EXPECT_EQ(dialogs.pendingAnswers(), 0u);
    EXPECT_FALSE(selector.run(SelectorMode::ChooseFolder)) << "out of answers: cancelled";
    EXPECT_TRUE(selector.result().fullPath().empty());
    EXPECT_EQ(dialogs.folderRequests.size(), 4u);
}

TEST_F(FileSelectorTest, EmptyFolderAnswerIsNoChoice)
{
    dialogs.answerPath("");
    EXPECT_FALSE(selector.run(SelectorMode::ChooseFolder));
    EXPECT_TRUE(selector.result().fullPath().empty());
}

TEST_F(FileSelectorTest, WithoutAScreenEveryDialogIsCancelled)
{
    // No provider at all models a machine without a display; run() has to treat that as a cancel
    // in the three modes.
    platform::setFileDialogProvider(nullptr);
    for (SelectorMode mode : {SelectorMode::OpenFile, SelectorMode::SaveFile, SelectorMode::ChooseFolder})
        EXPECT_FALSE(selector.run(mode)) << static_cast<int>(mode);
    EXPECT_TRUE(selector.result().fullPath().empty());
    // Puts the fixture's provider back. Its list is still empty, since the runs above had no way
    // to reach it.
    platform::setFileDialogProvider(&dialogs);
    EXPECT_TRUE(dialogs.fileRequests.empty());
}

TEST_F(FileSelectorTest, UnknownModeShowsNothing)
{
    // A successful run first, so that the check below can tell a cleared result from one that was
    // empty all along.
    dialogs.answerPath("/home/u/Library");
    ASSERT_TRUE(selector.run(SelectorMode::ChooseFolder));
    dialogs.answerPath("/home/u/other.wav");
    // Casting these is well defined, because a scoped enum has int as its underlying type unless
    // another is given. The queued answer is still pending afterwards, which shows that no dialog
    // was asked.
    for (int mode : {3, -1, 100})
        EXPECT_FALSE(selector.run(static_cast<SelectorMode>(mode))) << mode;
    EXPECT_TRUE(selector.result().fullPath().empty());
    EXPECT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_TRUE(dialogs.fileRequests.empty());
    EXPECT_EQ(dialogs.pendingAnswers(), 1u);
}

TEST_F(FileSelectorTest, OpenWithoutGroupsShowsAnEmptyFilterList)
{
    EXPECT_FALSE(selector.run(SelectorMode::OpenFile));
    const auto& request = lastFileRequest();
    EXPECT_EQ(request.mode, platform::FileDialogMode::Open);
    // A filter text ends with an extra zero after its last entry; an empty list is written as two
    // zeros rather than as an empty string.
    EXPECT_EQ(request.filter, bytes("\0\0"));
    EXPECT_EQ(request.filterIndex, 0);
    EXPECT_EQ(request.defaultExtension, "");
    EXPECT_TRUE(request.filters().empty());
    EXPECT_TRUE(selector.entries().empty());
}

TEST_F(FileSelectorTest, OpenListsGroupThenItsTypesThenAllFiles)
{
    selector.addOfferedGroup(audio());
    selector.addOfferedGroup(allFiles());
    selector.run(SelectorMode::OpenFile);

    const auto& request = lastFileRequest();
    // An entry is a description, a zero, a pattern and a zero, with one more zero closing the
    // list. Audio gives one entry for the group and one for each of its two types, and All Files
    // adds one: 4 in all. A pattern starting with an octal digit right after \0 would be swallowed
    // by the escape, so split the literal there.
    const std::string expected = bytes("Audio Files (*.wav;*.aif;*.aiff)\0*.wav;*.aif;*.aiff\0"
                                       "WAV Files (*.wav)\0*.wav\0"
                                       "AIFF Files (*.aif;*.aiff)\0*.aif;*.aiff\0"
                                       "All Files (*.*)\0*.*\0\0");
    EXPECT_EQ(visible(request.filter), visible(expected));
    EXPECT_EQ(request.filterIndex, 0);
    // Taken from the first pattern, "*.wav;*.aif;*.aiff", without the star and dot.
    EXPECT_EQ(request.defaultExtension, "wav");
    ASSERT_EQ(request.filters().size(), 4u);
    EXPECT_EQ(request.filters()[3].description, "All Files (*.*)");
    EXPECT_EQ(request.filters()[3].pattern, "*.*");

    ASSERT_EQ(selector.entries().size(), 4u);
    EXPECT_EQ(selector.entries()[0].group, audio());
    // The entries run parallel to the filters. A group entry carries its first member as type,
    // here WAV, while the All Files entry carries none.
    EXPECT_EQ(selector.entries()[0].type, fileTypeById(kFileTypeWav));
    EXPECT_EQ(selector.entries()[3].group, allFiles());
    EXPECT_EQ(selector.entries()[3].type, nullptr);
}

TEST_F(FileSelectorTest, NullGroupStandsForAllFiles)
{
    selector.addOfferedGroup(nullptr);
    selector.run(SelectorMode::OpenFile);
    EXPECT_EQ(visible(lastFileRequest().filter), visible(bytes("All Files (*.*)\0*.*\0\0")));
    EXPECT_EQ(lastFileRequest().defaultExtension, "") << "a wildcard is no default extension";
}

TEST_F(FileSelectorTest, OpenCoversASingleTypeGroupByItsGroupEntry)
{
    // The group has one member, so a second entry for that type would repeat the same pattern; the
    // group's plural name is used alone.
    selector.addOfferedGroup(midi());
    selector.addOfferedGroup(fileTypeGroupById(kFileTypeGroupSample)); // no members: no entry
    selector.run(SelectorMode::OpenFile);
    EXPECT_EQ(visible(lastFileRequest().filter), visible(bytes("Midi Sequences (*.mid)\0*.mid\0\0")));
}

TEST_F(FileSelectorTest, Preselection)
{
    // Filter indexes count from 1: Audio Files 1, WAV 2, AIFF 3, All Files 4, and 0 means no
    // preselection. With Audio preferred and WAV current, entry 1 matches by group and entry 2 by
    // type, so the later one gives 2. GIF matches nothing and gives 0.
    const struct {
        const char* what;
        FileTypeGroup* preferred;
        FileType* current;
        int filterIndex;
    } cases[] = {
        {"none", nullptr, nullptr, 0},
        {"preferred group", fileTypeGroupById(kFileTypeGroupAudio), nullptr, 1},
        {"current type", nullptr, fileTypeById(kFileTypeAiff), 3},
        {"the last match wins", fileTypeGroupById(kFileTypeGroupAudio), fileTypeById(kFileTypeWav), 2},
        {"all files", fileTypeGroupById(kFileTypeGroupAllFiles), nullptr, 4},
        {"a type not offered", nullptr, fileTypeById(kFileTypeGif), 0},
    };
    for (const auto& c : cases) {
        ScriptedFileDialogs local;
        platform::FileDialogProviderScope localScope(local);
        FileSelector s;
        s.addOfferedGroup(audio());
        s.addOfferedGroup(allFiles());
        s.setPreferredGroup(c.preferred);
        s.setCurrentType(c.current);
        s.run(SelectorMode::OpenFile);
        ASSERT_EQ(local.fileRequests.size(), 1u);
        EXPECT_EQ(local.fileRequests[0].filterIndex, c.filterIndex) << c.what;
        EXPECT_EQ(s.currentType(), nullptr) << "cleared after every open";
    }
}

TEST_F(FileSelectorTest, SaveListsSingleTypesUnderSingularNames)
{
    selector.addOfferedGroup(audio());
    selector.addOfferedGroup(allFiles());
    selector.addOfferedGroup(midi());
    selector.setCurrentType(fileTypeById(kFileTypeMidi));
    selector.run(SelectorMode::SaveFile);

    const auto& request = lastFileRequest();
    EXPECT_EQ(request.mode, platform::FileDialogMode::Save);
    // Saving needs one definite format, so groups are broken up into their types and All Files
    // drops out. MIDI is therefore third, although its group was added after All Files.
    const std::string expected = bytes("WAV File (*.wav)\0*.wav\0"
                                       "AIFF File (*.aif;*.aiff)\0*.aif;*.aiff\0"
                                       "MIDI File (*.mid)\0*.mid\0\0");
    EXPECT_EQ(visible(request.filter), visible(expected));
    EXPECT_EQ(request.filterIndex, 3);
    // The default extension follows the first entry of the list, not the preselected MIDI entry.
    EXPECT_EQ(request.defaultExtension, "wav");
}

TEST_F(FileSelectorTest, SaveTakesTheTypeOfTheChosenFilter)
{
    // The filters are MIDI 1, AIFF 2 and WAV 3. A name without extension gets the first one of the
    // chosen type, so "take" with index 2 becomes "take.aif"; "song." gains no second dot.
    // "song.smf" keeps its extension yet still becomes MIDI, because the filter decides and not
    // the name. Indexes outside 1 to 3 leave the name alone and give no type.
    const struct {
        const char* answer;
        int filterIndex;
        const char* full;
        int type; // -1: none
    } cases[] = {
        {"/tmp/x/song", 1, "/tmp/x/song.mid", kFileTypeMidi},
        {"/tmp/x/song.", 1, "/tmp/x/song.mid", kFileTypeMidi},
        {"/tmp/x/song.smf", 1, "/tmp/x/song.smf", kFileTypeMidi},
        {"/tmp/x/take", 2, "/tmp/x/take.aif", kFileTypeAiff},
        {"/tmp/x/take", 0, "/tmp/x/take", -1},
        {"/tmp/x/take", 9, "/tmp/x/take", -1},
        {"/tmp/x/take", -3, "/tmp/x/take", -1},
        {"C:\\Songs\\take", 3, "C:\\Songs\\take.wav", kFileTypeWav},
    };
    for (const auto& c : cases) {
        ScriptedFileDialogs local;
        platform::FileDialogProviderScope localScope(local);
        FileSelector s;
        s.addOfferedGroup(midi());
        // A type's own group holds just that type, so this adds a single filter, where audio()
        // would add two and shift the indexes.
        s.addOfferedGroup(fileTypeById(kFileTypeAiff)->group);
        s.addOfferedGroup(fileTypeById(kFileTypeWav)->group);
        local.answerPath(c.answer, c.filterIndex);
        ASSERT_TRUE(s.run(SelectorMode::SaveFile)) << c.answer;
        const FileType* expected = c.type < 0 ? nullptr : fileTypeById(c.type);
        EXPECT_EQ(s.result().fullPath(), c.full) << c.answer << " index " << c.filterIndex;
        EXPECT_EQ(s.result().fileType(), expected) << c.answer << " index " << c.filterIndex;
        // After a confirmed save the current type is the chosen one, whereas opening clears it.
        EXPECT_EQ(s.currentType(), expected) << c.answer << " index " << c.filterIndex;
    }
}

TEST_F(FileSelectorTest, SaveNeverAppendsAWildcardExtension)
{
    const TypeRegistration r = beginTypeRegistration();
    FileTypeGroup* any = registerFileTypeGroup("Anything", "Anything");
    // The unknown type has "*" as its extension. Taken literally, it would turn "take" into
    // "take.*".
    addTypeToGroup(fileTypeById(kFileTypeUnknown), any);
    endTypeRegistration(r);

    selector.addOfferedGroup(any);
    dialogs.answerPath("/tmp/x/take", 1);
    ASSERT_TRUE(selector.run(SelectorMode::SaveFile));
    EXPECT_EQ(visible(lastFileRequest().filter), visible(bytes("Unknown (*.*)\0*.*\0\0")));
    EXPECT_EQ(selector.result().fullPath(), "/tmp/x/take");
    EXPECT_EQ(selector.result().fileType(), fileTypeById(kFileTypeUnknown));
    // Removes the added group again. If an ASSERT above returns early, TearDown rebuilds the table
    // instead.
    rollBackTypeRegistration(r);
}

TEST_F(FileSelectorTest, SaveWithAnEmptyFilterListAndIndexZero)
{
    dialogs.answerPath("/tmp/x/take", 0);
    ASSERT_TRUE(selector.run(SelectorMode::SaveFile));
    EXPECT_EQ(lastFileRequest().filter, bytes("\0\0"));
    EXPECT_EQ(selector.result().fullPath(), "/tmp/x/take");
    EXPECT_EQ(selector.result().fileType(), nullptr);
    EXPECT_EQ(selector.currentType(), nullptr);
}

TEST_F(FileSelectorTest, CancelledSaveClearsTheCurrentType)
{
    selector.setCurrentType(fileTypeById(kFileTypeWav));
    dialogs.answerCancelled();
    EXPECT_FALSE(selector.run(SelectorMode::SaveFile));
    EXPECT_EQ(selector.currentType(), nullptr);
    EXPECT_TRUE(selector.result().fullPath().empty());
}

TEST_F(FileSelectorTest, OpenGivesAnExistingFileItsType)
{
    TempDir dir;
    const std::string file = dir.file("loop.AIF");
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the selector looks at it.
    std::ofstream(file) << "x";
    dialogs.answerPath(file);
    dialogs.answerPath(dir.file("missing.wav"));

    ASSERT_TRUE(selector.run(SelectorMode::OpenFile));
    EXPECT_EQ(selector.result().fullPath(), file);
    EXPECT_EQ(selector.result().kind(), FilePath::kFile);
    EXPECT_EQ(selector.result().fileType(), fileTypeById(kFileTypeAiff));

    // A path that does not exist is accepted as a choice, but it gets no type in spite of its
    // known extension.
    ASSERT_TRUE(selector.run(SelectorMode::OpenFile));
    EXPECT_EQ(selector.result().fileType(), nullptr);
}

TEST_F(FileSelectorTest, OpenStartsAtTheStartPath)
{
    selector.run(SelectorMode::OpenFile);
    // With an error code, current_path reports failure through it instead of throwing.
    std::error_code error;
    EXPECT_EQ(lastFileRequest().initialFolder, std::filesystem::current_path(error).string())
        << "an undetermined start path starts in the working folder";
    EXPECT_EQ(lastFileRequest().fileName, "");

    selector.setStartPath(FilePath("/a/b/c.wav"));
    selector.run(SelectorMode::OpenFile);
    EXPECT_EQ(lastFileRequest().initialFolder, "/a/b/");
    // The file name field receives the full path, not just "c.wav"; for a start path that ends in
    // a separator it stays empty.
    EXPECT_EQ(lastFileRequest().fileName, "/a/b/c.wav");

    selector.setStartPath(FilePath("/a/b/"));
    selector.run(SelectorMode::SaveFile);
    EXPECT_EQ(lastFileRequest().initialFolder, "/a/b/");
    EXPECT_EQ(lastFileRequest().fileName, "");
}

TEST_F(FileSelectorTest, TitleAndOwnerReachTheDialog)
{
    int owner = 0;
    selector.setTitle("Save Instrument");
    selector.run(SelectorMode::SaveFile, &owner);
    EXPECT_EQ(lastFileRequest().title, "Save Instrument");
    EXPECT_EQ(lastFileRequest().owner, &owner);
    // A null title is taken as an empty one. Without this call the earlier title would be kept for
    // the next run.
    selector.setTitle(nullptr);
    selector.run(SelectorMode::SaveFile);
    EXPECT_EQ(lastFileRequest().title, "");
    EXPECT_EQ(lastFileRequest().owner, nullptr);
}

TEST_F(FileSelectorTest, EveryRunRebuildsTheEntries)
{
    selector.addOfferedGroup(audio());
    selector.run(SelectorMode::OpenFile);
    selector.run(SelectorMode::OpenFile);
    // The group entry plus its two types make 3; entries piling up over the two runs would make 6.
    EXPECT_EQ(selector.entries().size(), 3u);
    EXPECT_EQ(dialogs.fileRequests[0].filter, dialogs.fileRequests[1].filter);
}

TEST_F(FileSelectorTest, ResetReturnsToTheConstructedState)
{
    // Each setting gets a value that differs from the constructed state, so that a field reset()
    // forgets can show up below.
    selector.setTitle("Title");
    selector.setStartPath(FilePath("/a/b/"));
    selector.addOfferedGroup(audio());
    selector.setPreferredGroup(audio());
    selector.setCurrentType(fileTypeById(kFileTypeWav));
    dialogs.answerPath("/a/b/c.wav");
    selector.run(SelectorMode::OpenFile);

    selector.reset();
    EXPECT_TRUE(selector.result().fullPath().empty());
    EXPECT_EQ(selector.startPath().kind(), FilePath::kUndetermined);
    EXPECT_TRUE(selector.title().empty());
    EXPECT_TRUE(selector.entries().empty());
    EXPECT_EQ(selector.currentType(), nullptr);
    // The offered groups are checked through a new request: had they survived, the filter would
    // list the audio entries again.
    selector.run(SelectorMode::OpenFile);
    EXPECT_EQ(lastFileRequest().filter, bytes("\0\0"));
    EXPECT_EQ(lastFileRequest().filterIndex, 0);
    EXPECT_EQ(lastFileRequest().title, "");
}

TEST_F(FileSelectorTest, GroupPatternsSkipWildcardsForTheDefaultExtension)
{
    const TypeRegistration r = beginTypeRegistration();
    FileType* wave = registerFileType("Wave File", "Wave Files", "wave");
    wave->addExtension("bwf");
    FileTypeGroup* loops = registerFileTypeGroup("Loop", "Loops");
    // The order of adding decides the order of the patterns. The wildcard type goes in first on
    // purpose, so the group's pattern starts with "*.*".
    addTypeToGroup(fileTypeById(kFileTypeUnknown), loops);
    addTypeToGroup(wave, loops);
    endTypeRegistration(r);

    selector.addOfferedGroup(loops);
    selector.run(SelectorMode::OpenFile);
    EXPECT_EQ(visible(lastFileRequest().filter), visible(bytes("Loops (*.*;*.wave;*.bwf)\0*.*;*.wave;*.bwf\0"
                                                               "All Files (*.*)\0*.*\0"
                                                               "Wave Files (*.wave;*.bwf)\0*.wave;*.bwf\0\0")));
    // The search for a default extension passes over "*.*" and takes the next pattern, "*.wave".
    EXPECT_EQ(lastFileRequest().defaultExtension, "wave");
    rollBackTypeRegistration(r);
}

} // namespace
