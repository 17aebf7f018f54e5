/*
 * Runs the search for samples that a patch can no longer find, against a temporary folder tree
 * that stands in for the machine's drives. The fixture holds the places to look in, and its find
 * helper hands them to the search before starting it. Scripted answers play the user, so a test
 * fixes both which questions appear and in what order. A search goes from the patch's folder
 * through recent, library and favourite folders, and reaches whole drives last. An accepted file
 * replaces the location, and its folder may be kept for the remaining samples.
 */
#include "Engine/Patch/MissingSampleSearch.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/QuickSearch.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"

#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary text lives until the return value has been built, so the pointer from c_str() is
// copied in time.
std::string textOf(const LocationPath& location)
{
    return location.toNativeText().c_str();
}

// The test framework builds a new fixture for each test, so folders, places and the kept folder
// start fresh. Inside one test the search object keeps its state from one find to the next.
class MissingSampleSearchTest : public ::testing::Test {
protected:
    MissingSampleSearchTest()
    {
        // The drives are this test's folder: nothing else of the machine is
        // walked.
        places.driveOf = [this](const LocationPath&) {
            // Counted so that a test can show that the search ended before it needed a drive.
            ++driveScans;
            return folder("drive");
        };
        // The sample's own drive is in this list as well, next to one that driveOf does not name.
        places.drives = [this] { return std::vector<LocationPath>{folder("drive"), folder("other drive")}; };
        mkdir("drive");
        mkdir("other drive");
    }

    // Makes a single level and ignores failure, so parents must be created first.
    void mkdir(const std::string& name) const { ::mkdir(dir.file(name).c_str(), 0755); }
    // Four bytes are not a playable sample, but the search goes by file name, so they are enough.
    void touch(const std::string& name) const { std::ofstream(dir.file(name)) << "RIFF"; }
    // Turns the path into a directory location, whose text ends in a slash, as the checks of the
    // kept folder show.
    LocationPath folder(const std::string& name) const
    {
        LocationPath path = nativePath(dir.file(name));
        path.fileToDirectory();
        return path;
    }
    // Where the patch said the sample was.
    LocationPath missing(const std::string& name) const { return nativePath("/gone/away/" + name); }
    // Passes the places on at each call, so a test may change them at any point before searching.
    // An empty base stands for a search without a patch folder.
    bool find(LocationPath& location, const std::string& base)
    {
        search.setPlaces(places);
        return search.find(location, base.empty() ? LocationPath() : folder(base), nullptr);
    }

    TempDir dir;
    SampleSearchPlaces places;
    MissingSampleSearch search;
    int driveScans = 0;
};

TEST_F(MissingSampleSearchTest, ASampleBesideThePatchIsFoundFirstAndItsFolderServesTheRest)
{
    mkdir("patch");
    mkdir("patch/moved");
    // One folder below the patch and in capitals: the name is matched without regard to case, and
    // the found location keeps the spelling on disk.
    touch("patch/moved/KICK.WAV");
    mkdir("drive/elsewhere");
    touch("drive/elsewhere/kick.wav");
    // The first answer takes the file, the second keeps its folder for the remaining samples.
    platform::ScriptedUserMessages answers({"Yes", "Yes"});
    LocationPath location = missing("kick.wav");
    ASSERT_TRUE(find(location, "patch"));
    EXPECT_EQ(textOf(location), dir.file("patch/moved/KICK.WAV"));
    EXPECT_EQ(driveScans, 0) << "no drive is walked once the file is found";
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].text, "use this sample?\n\n" + dir.file("patch/moved/KICK.WAV"));
    EXPECT_EQ(answers.shown()[1].text, "use this path for the remaining samples also?");
    EXPECT_EQ(textOf(search.remainingSamplesFolder()), dir.file("patch/moved/"));
}

TEST_F(MissingSampleSearchTest, StepsRunInOrderAndADeclinedFileIsPassedOver)
{
    // The same name in a recent folder, the library and a favourite: each
    // step finds its own copy; declined, the next one is offered.
    mkdir("patch");
    mkdir("recent");
    mkdir("library");
    mkdir("library/deep");
    mkdir("favourite");
    mkdir("favourite/inner");
    for (const char* where : {"recent/a.wav", "library/deep/a.wav", "favourite/a.wav", "favourite/inner/a.wav"})
        touch(where);
    // The empty entry must be skipped without ending the step.
    places.recentFolders = {LocationPath(), folder("recent")};
    places.libraryFolder = folder("library");
    places.favouriteFolders = {folder("favourite"), folder("favourite/inner")};
    // Each row holds one answer per question: a No for each copy passed over, a Yes for the
    // expected one and a last No to keeping the folder. In the last row the inner favourite is
    // declined once and is not offered again when the outer folder is searched.
    const struct {
        std::vector<std::string> answers;
        const char* expected;
    } cases[] = {
        {{"Yes", "No"}, "recent/a.wav"},
        {{"No", "Yes", "No"}, "library/deep/a.wav"},
        // The deeper favourite folder is asked first.
        {{"No", "No", "Yes", "No"}, "favourite/inner/a.wav"},
        {{"No", "No", "No", "Yes", "No"}, "favourite/a.wav"},
    };
    // All rows share one search object. A copy declined in one row is offered again in the next,
    // so a refusal holds for a single find only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        platform::ScriptedUserMessages answers(c.answers);
        LocationPath location = missing("a.wav");
        ASSERT_TRUE(find(location, "patch"));
        EXPECT_EQ(textOf(location), dir.file(c.expected));
        EXPECT_EQ(answers.shown().back().text, "use this path for the remaining samples also?");
    }
}

TEST_F(MissingSampleSearchTest, WholeDrivesAreScannedOnlyWhenTheUserAgrees)
{
    mkdir("patch");
    mkdir("drive/one");
    mkdir("drive/one/two");
    touch("drive/one/two/b.wav");
    {
        // One answer for two messages: the closing "sample not found!" only informs. The location
        // must keep its old path after the failure.
        platform::ScriptedUserMessages answers({"No"});
        LocationPath location = missing("b.wav");
        EXPECT_FALSE(find(location, "patch"));
        EXPECT_EQ(textOf(location), "/gone/away/b.wav");
        ASSERT_EQ(answers.shown().size(), 2u);
        EXPECT_EQ(answers.shown()[0].text, "Could not find sample so far.\nContinue scanning the whole drive? (this "
                                           "might take some time!)");
        EXPECT_EQ(answers.shown()[1].text, "sample not found!");
    }
    {
        // Return answers the preselected button: No, the short way.
        platform::ScriptedUserMessages answers({""});
        LocationPath location = missing("b.wav");
        EXPECT_FALSE(find(location, "patch"));
        ASSERT_FALSE(answers.shown().empty());
        const platform::UserMessage& asked = answers.shown()[0];
        // Checks the preselected button by its label. The at() call makes a default outside the
        // list fail the test instead of reading past the end.
        EXPECT_EQ(asked.buttons.at(size_t(asked.defaultButton)), "No");
    }
    {
        // The answers are for scanning the drive, using the file and keeping its folder, in that
        // order.
        platform::ScriptedUserMessages answers({"Yes", "Yes", "No"});
        LocationPath location = missing("b.wav");
        ASSERT_TRUE(find(location, "patch"));
        EXPECT_EQ(textOf(location), dir.file("drive/one/two/b.wav"));
    }
    {
        // Found on another drive only: the own drive comes first, then the rest.
        touch("other drive/c.wav");
        // The scan question is asked once for all drives: the first Yes covers the second drive
        // too, and the next one already accepts the file.
        platform::ScriptedUserMessages answers({"Yes", "Yes", "No"});
        LocationPath location = missing("c.wav");
        ASSERT_TRUE(find(location, "patch"));
        EXPECT_EQ(textOf(location), dir.file("other drive/c.wav"));
    }
}

TEST_F(MissingSampleSearchTest, WithoutQuestionsTheFirstFileIsTakenAndItsFolderKept)
{
    mkdir("drive/x");
    touch("drive/x/d.wav");
    // The search now decides by itself: it goes on to the drive without asking, takes the file and
    // keeps its folder, two choices that are otherwise the user's.
    search.setNonInteractive(true);
    platform::ScriptedUserMessages answers;
    LocationPath location = missing("d.wav");
    ASSERT_TRUE(find(location, ""));
    EXPECT_EQ(textOf(location), dir.file("drive/x/d.wav"));
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_EQ(textOf(search.remainingSamplesFolder()), dir.file("drive/x/"));
}

// The search beside the patch without questions answers the files of the
// name whose folders end most like the missing location's, never simply
// the first in listing order: velocity layers keep files of one name in
// folders side by side. Equally good ones are all answered, for the caller
// to take none.
TEST_F(MissingSampleSearchTest, BesideThePatchTheFilesWhoseFoldersEndLikeTheMissingOnesAreAnswered)
{
    // Folders are compared from the end of the path, so "x/y/b.wav" picks y/b.wav over z/b.wav.
    // For "/Samples/a.wav" neither Alt nor Other matches, a tie that answers both. Only the
    // patch's folder and the one level below it are looked at, which leaves Kept/Samples/e.wav
    // out.
    const struct {
        const char* what;
        std::vector<std::string> files; // below the patch's folder
        const char* missing;            // as the patch names it
        std::vector<std::string> answered;
    } cases[] = {
        {"soft of two layers", {"soft/C3.wav", "loud/C3.wav"}, "C:\\Gone\\soft\\C3.wav", {"soft/C3.wav"}},
        {"loud of two layers", {"soft/C3.wav", "loud/C3.wav"}, "C:\\Gone\\loud\\C3.wav", {"loud/C3.wav"}},
        {"its folder before another and one beside", {"Alt/a.wav", "Samples/a.wav", "A.WAV"}, "/Samples/a.wav",
         {"Samples/a.wav"}},
        {"folders of another name only", {"Alt/a.wav", "Other/a.wav"}, "/Samples/a.wav", {"Alt/a.wav", "Other/a.wav"}},
        {"beside it and in another folder", {"Alt/a.wav", "a.wav"}, "/Samples/a.wav", {"Alt/a.wav", "a.wav"}},
        {"the one of its name", {"Kept/d.wav"}, "/gone/away/d.wav", {"Kept/d.wav"}},
        {"a relative folder", {"y/b.wav", "z/b.wav"}, "x/y/b.wav", {"y/b.wav"}},
        {"two levels down is too deep", {"Kept/Samples/e.wav"}, "/Samples/e.wav", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each row, or files from earlier rows would become candidates
        // too.
        const std::string patch = "patch" + std::to_string(n++);
        for (const std::string& file : c.files) {
            // Some rows need nested folders, which the fixture's mkdir cannot make in one call.
            std::filesystem::create_directories(std::filesystem::path(dir.file(patch + "/" + file)).parent_path());
            touch(patch + "/" + file);
        }
        platform::ScriptedUserMessages answers;
        const std::vector<LocationPath> found = search.findBeside(parsedPath(c.missing), folder(patch));
        std::vector<std::string> texts;
        for (const LocationPath& location : found)
            texts.push_back(textOf(location));
        std::vector<std::string> expected;
        for (const std::string& file : c.answered)
            expected.push_back(dir.file(patch + "/" + file));
        // Compares the order as well: in the row with both, Alt/a.wav comes before the a.wav
        // directly beside the patch.
        EXPECT_EQ(texts, expected);
        EXPECT_TRUE(answers.shown().empty());
        // Unlike find, findBeside only reports candidates and leaves the kept folder alone.
        EXPECT_TRUE(search.remainingSamplesFolder().isEmpty());
    }
}

TEST_F(MissingSampleSearchTest, ContainersAreSearchedAndTheFoundLocationKeepsTheContainer)
{
    mkdir("library");
    // The wanted file sits two folders down inside the container. The root has an empty name,
    // which does not show up in the inner path checked below.
    const MonolithNode root = monolithFolder(
        "", {monolithFolder("Drums", {monolithFolder("Acoustic", {monolithFile("Snare.wav", monolithSampleEntry(1, "RIFF"))})}),
             monolithFile("other.wav", monolithSampleEntry(1, "RIFF"))});
    // Written with the key constant that the reader itself declares, so that the reader can follow
    // the offsets.
    writeFileBytes(dir.file("library/kit.qzs"), writeMonolith(root, MonolithReader::kOffsetKey));
    places.libraryFolder = folder("library");
    platform::ScriptedUserMessages answers({"Yes", "Yes"});
    LocationPath location = missing("snare.wav");
    ASSERT_TRUE(find(location, ""));
    // The location must be of the container class before it can be split into the container file
    // and the path inside it.
    ASSERT_EQ(location.locationClass(), kClassMonolith);
    LocationPath container, inner;
    ASSERT_TRUE(location.splitMonolithLocation(container, inner));
    EXPECT_EQ(textOf(container), dir.file("library/kit.qzs"));
    // The spelling comes from the container's own entry, "Snare.wav", not from the name searched
    // for.
    EXPECT_EQ(std::string(inner.toText(kStyleSlash).c_str()), "Drums/Acoustic/Snare.wav");
    // The rest of the load looks beside the container file.
    EXPECT_EQ(textOf(search.remainingSamplesFolder()), dir.file("library/"));
}

TEST_F(MissingSampleSearchTest, LinkCyclesAndFoldersThatLeadBackEnd)
{
    mkdir("tree");
    mkdir("tree/a");
    mkdir("tree/a/b");
    // One link leads back to the top and the other to a folder still being scanned, so a scan that
    // followed them without a record of its visits would never end.
    ASSERT_EQ(::symlink(dir.file("tree").c_str(), dir.file("tree/a/b/up").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("tree/a").c_str(), dir.file("tree/a/b/sideways").c_str()), 0);
    // A damaged container whose folder names itself.
    MonolithNode self = monolithFolder("loop", {});
    self.pointsAtItself = true;
    writeFileBytes(dir.file("tree/a/loop.qzs"), writeMonolith(monolithFolder("", {self}), MonolithReader::kOffsetKey));
    // Shared by both scans below, so the second one knows what the first has already covered.
    MissingSampleSearch::Visited visited;
    // The depth of -1 sets no limit here: the scan reaches b and the container. The name exists
    // nowhere, so nothing can end the scan early.
    const LocationPath found = search.scanFolder(folder("tree"), "nowhere.wav", &visited, -1, nullptr);
    EXPECT_TRUE(found.isEmpty());
    // tree, a, b and the container's root and folder: each once.
    EXPECT_LE(search.foldersVisited(), 6);
    // A folder searched before is not searched again for files at depth 0.
    const int before = search.foldersVisited();
    EXPECT_TRUE(search.scanFolder(folder("tree"), "nowhere.wav", &visited, 0, nullptr).isEmpty());
    EXPECT_EQ(search.foldersVisited(), before);
}

TEST_F(MissingSampleSearchTest, QuickSearchCandidatesAreOfferedOnceAndAFailedOneAsksAboutTheDrive)
{
    mkdir("qs");
    mkdir("qs/first");
    mkdir("qs/second");
    touch("qs/first/e.wav");
    touch("qs/second/e.wav");
    // Builds one database entry: the length of the encoded folder as four digits padded with
    // zeros, then the encoded text itself. An encoding of 27 characters would start with "0027".
    const auto record = [&](const std::string& folderName) {
        LocationPath f = folder(folderName);
        const std::string encoded = f.encode().c_str();
        char length[8];
        std::snprintf(length, sizeof length, "%04d", static_cast<int>(encoded.size()));
        return std::string(length) + encoded;
    };
    // Entries follow each other without a separator; the length in front tells where the next one
    // begins.
    writeFileBytes(dir.file("QuickSearch.db"), record("qs/first") + record("qs/second"));
    places.quickSearchDatabase = nativePath(dir.file("QuickSearch.db"));
    // qs/first is now both a recent folder and a database entry, so its file could come up twice.
    places.recentFolders = {folder("qs/first")};
    {
        // The recent folder's copy is declined; QuickSearch then offers only
        // the other folder.
        platform::ScriptedUserMessages answers({"No", "Yes", "No"});
        LocationPath location = missing("e.wav");
        ASSERT_TRUE(find(location, ""));
        EXPECT_EQ(textOf(location), dir.file("qs/second/e.wav"));
        EXPECT_EQ(answers.shown()[1].text, "use this sample?\n\n" + dir.file("qs/second/e.wav"));
    }
    {
        // Declines the recent copy, the other QuickSearch copy and the drive scan. The question
        // about the drive is worded differently here than after a search without QuickSearch
        // candidates.
        platform::ScriptedUserMessages answers({"No", "No", "No"});
        LocationPath location = missing("e.wav");
        EXPECT_FALSE(find(location, ""));
        ASSERT_EQ(answers.shown().size(), 4u);
        EXPECT_EQ(answers.shown()[2].text, "Could not find sample in QuickSearch database.\nContinue scanning the "
                                           "whole drive? (this might take some time!)");
        EXPECT_EQ(answers.shown()[3].text, "sample not found!");
    }
    {
        // The empty answer takes the preselected button, which must be No for this question too.
        platform::ScriptedUserMessages answers({"No", "No", ""});
        LocationPath location = missing("e.wav");
        EXPECT_FALSE(find(location, ""));
        ASSERT_EQ(answers.shown().size(), 4u);
        EXPECT_EQ(answers.shown()[2].buttons.at(size_t(answers.shown()[2].defaultButton)), "No");
    }
}

TEST_F(MissingSampleSearchTest, FindPicksTheFileOrTheContainerOfASample)
{
    mkdir("picked");
    touch("picked/new.wav");
    platform::ScriptedFileDialogs dialogs;
    // Routes file dialogs to the scripted ones while it lives. It is declared after them and so is
    // destroyed before them.
    platform::FileDialogProviderScope scope(dialogs);
    platform::ScriptedUserMessages answers({"No"});
    // Done by hand because this test calls pickFile directly and not through the fixture's find.
    search.setPlaces(places);

    LocationPath location = missing("old.wav");
    // The answer is set before pickFile asks for it. The picked file may have another name than
    // the missing one, which is only suggested in the dialog.
    dialogs.answerPath(dir.file("picked/new.wav"));
    ASSERT_TRUE(search.pickFile(location));
    EXPECT_EQ(textOf(location), dir.file("picked/new.wav"));
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].fileName, "old.wav");
    EXPECT_TRUE(search.remainingSamplesFolder().isEmpty()) << "the user said No";

    // A sample inside a container: the picked container, same inner path.
    LocationPath inContainer;
    ASSERT_TRUE(inContainer.makeMonolithLocation(nativePath("/gone/kit.qzs"), nativePath("Drums/x.wav")));
    // This container does not exist on disk: the pick swaps the container's path and carries the
    // inner path over unchanged.
    dialogs.answerPath(dir.file("picked/kit2.qzs"));
    ASSERT_TRUE(search.pickFile(inContainer));
    LocationPath container, inner;
    ASSERT_TRUE(inContainer.splitMonolithLocation(container, inner));
    EXPECT_EQ(textOf(container), dir.file("picked/kit2.qzs"));
    EXPECT_EQ(std::string(inner.toText(kStyleSlash).c_str()), "Drums/x.wav");
    // For a sample in a container the dialog suggests the container's name, not the sample's.
    EXPECT_EQ(dialogs.fileRequests[1].fileName, "kit.qzs");

    // Cancelling makes pickFile return false and must leave the location as it was.
    dialogs.answerCancelled();
    LocationPath unchanged = missing("old.wav");
    EXPECT_FALSE(search.pickFile(unchanged));
    EXPECT_EQ(textOf(unchanged), "/gone/away/old.wav");
}

} // namespace
