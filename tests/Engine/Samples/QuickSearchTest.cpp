/*
 * Checks the lookup of a file by its name in the folders that a database lists. A database is a
 * run of records, each naming one folder. find() starts at the first record and findNext() goes on
 * where the last call stopped, so both must be given the same File, which the fixture keeps. Each
 * test writes its own database and puts x.wav into the folder or container where it should turn
 * up.
 */
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/QuickSearch.h"

#include "support/NativePath.h"
#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string record(const std::string& text)
{
    char length[8];
    // Four decimal digits give the length of the text that follows: "abc" becomes "0003abc".
    std::snprintf(length, sizeof length, "%04d", static_cast<int>(text.size()));
    return length + text;
}

std::string folderRecord(const std::string& folder)
{
    LocationPath path = nativePath(folder + "/");
    return record(path.encode().c_str());
}

class Headings : public SearchProgress {
public:
    bool update(const char* heading) override
    {
        seen.emplace_back(heading);
        // The heading is stored before the count is compared, so cancelAfter = 1 already cancels
        // at the first call.
        return seen.size() < cancelAfter;
    }
    std::vector<std::string> seen;
    size_t cancelAfter = 1000;
};

class QuickSearchTest : public ::testing::Test {
protected:
    QuickSearchTest()
    {
        std::filesystem::create_directories(dir.file("A"));
        std::filesystem::create_directories(dir.file("B"));
        database = QuickSearch::databasePath(String(dir.path().c_str()));
        // Only the name x.wav can match, since the tests create no such folder.
        wanted = nativePath("/somewhere/else/x.wav");
    }

    void writeDatabase(const std::string& bytes) { writeFileBytes(dir.file("QuickSearch.db"), bytes); }
    std::string found(const LocationPath& path) { return path.toNativeText().c_str(); }

    TempDir dir;
    LocationPath database;
    LocationPath wanted;
    File file;
};

TEST_F(QuickSearchTest, OffersOneCandidateAfterAnother)
{
    EXPECT_FALSE(QuickSearch::databaseExists(database));
    writeDatabase(folderRecord(dir.file("A")) + folderRecord(dir.file("B")));
    ASSERT_TRUE(QuickSearch::databaseExists(database));
    EXPECT_EQ(found(database), dir.file("QuickSearch.db"));

    writeFileBytes(dir.file("B/x.wav"), "b");
    EXPECT_EQ(found(QuickSearch::find(file, database, wanted, nullptr)), dir.file("B/x.wav"));
    EXPECT_TRUE(QuickSearch::findNext(file, wanted, nullptr).isEmpty()) << "the end of the database";

    writeFileBytes(dir.file("A/x.wav"), "a");
    // The database still has the bytes written at the start, so the new file in A is found by
    // looking into the folder during the search.
    EXPECT_EQ(found(QuickSearch::find(file, database, wanted, nullptr)), dir.file("A/x.wav"));
    EXPECT_EQ(found(QuickSearch::findNext(file, wanted, nullptr)), dir.file("B/x.wav"));
    EXPECT_TRUE(QuickSearch::findNext(file, wanted, nullptr).isEmpty());
}

TEST_F(QuickSearchTest, FindsSamplesInsideMonolithFolders)
{
    const std::string container = dir.file("Lib.qzs");
    writeFileBytes(container, writeMonolith(monolithFolder("", {monolithFolder("Drums", {monolithFile(
                                                                    "x.wav", monolithSampleEntry(1, "RIFF"))})}),
                                            MonolithReader::kOffsetKey));
    LocationPath inMonolith;
    ASSERT_TRUE(inMonolith.makeMonolithLocation(nativePath(container), nativePath("Drums/")));
    // A comes first and has no x.wav, so the search has to go past it to the record for the
    // container's folder.
    writeDatabase(folderRecord(dir.file("A")) + record(inMonolith.encode().c_str()));
    const LocationPath result = QuickSearch::find(file, database, wanted, nullptr);
    ASSERT_EQ(result.locationClass(), kClassMonolith);
    LocationPath resultContainer, inner;
    ASSERT_TRUE(result.splitMonolithLocation(resultContainer, inner));
    EXPECT_EQ(found(resultContainer), container);
    EXPECT_EQ(std::string(inner.toText(kStyleSlash).c_str()), "Drums/x.wav");
}

TEST_F(QuickSearchTest, DamagedRecordsEndTheSearch)
{
    writeFileBytes(dir.file("B/x.wav"), "b");
    for (const std::string& bad : {std::string("9999"), std::string("-001"), std::string("0040@short")}) {
        // A good record for B, where x.wav exists, follows the bad one. A result would show that
        // the search had read on past the damage.
        writeDatabase(bad + folderRecord(dir.file("B")));
        EXPECT_TRUE(QuickSearch::find(file, database, wanted, nullptr).isEmpty()) << bad;
    }
    EXPECT_TRUE(QuickSearch::find(file, nativePath(dir.file("none.db")), wanted, nullptr).isEmpty());
    File closed;
    EXPECT_TRUE(QuickSearch::findNext(closed, wanted, nullptr).isEmpty());
}

TEST_F(QuickSearchTest, ProgressShowsThePlaceAndCanCancel)
{
    writeDatabase("");
    Headings empty;
    EXPECT_TRUE(QuickSearch::find(file, database, wanted, &empty).isEmpty());
    EXPECT_TRUE(empty.seen.empty());

    // Two records of equal length: the second starts at the middle.
    writeFileBytes(dir.file("B/x.wav"), "b");
    const std::string first = folderRecord(dir.file("A"));
    writeDatabase(first + folderRecord(dir.file("B")));
    Headings headings;
    EXPECT_FALSE(QuickSearch::find(file, database, wanted, &headings).isEmpty());
    ASSERT_EQ(headings.seen.size(), 2u);
    // The percentage is the start of the record over the size of the file: 0, then one record out
    // of two.
    EXPECT_EQ(headings.seen[0], "QuickSearch database (0 %)");
    EXPECT_EQ(headings.seen[1], "QuickSearch database (50 %)");

    Headings impatient;
    // The first update returns false because 1 < 1 does not hold, so the record for B is never
    // reached.
    impatient.cancelAfter = 1;
    EXPECT_TRUE(QuickSearch::find(file, database, wanted, &impatient).isEmpty());
}

} // namespace
