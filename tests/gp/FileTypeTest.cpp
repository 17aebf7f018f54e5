/*
 * Checks the process-wide table of file types and groups: what the start-up puts in, how lookups
 * answer, and how additions are made and undone. Additions go between beginTypeRegistration() and
 * endTypeRegistration(), and the record from begin, a level with the type and group counts at that
 * moment, is what a later roll-back needs. Roll-backs must run newest first, after the
 * registration is closed. Exiting empties the table whatever its state, which the fixture relies
 * on after tests that leave a registration open. The last two tests cover giving a path its type.
 */
#include "gp/FileType.h"

#include "gp/FilePath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

class FileTypeTest : public ::testing::Test {
protected:
    void SetUp() override { initFileTypeTable(); }
    void TearDown() override
    {
        // Leave the process-wide table as the start-up builds it.
        exitFileTypeTable();
        // Builds only because the exit before it emptied the table; on a built table this call
        // would change nothing.
        initFileTypeTable();
    }
};

// Lists the members in the order they were added. Names read better in a failure message than the
// pointers the group holds.
std::vector<std::string> memberNames(const FileTypeGroup* group)
{
    std::vector<std::string> names;
    for (const FileType* t : group->members)
        names.push_back(t->singularName);
    return names;
}

TEST_F(FileTypeTest, StartUpBuildsTwelveTypesAndSixteenGroups)
{
    EXPECT_TRUE(isFileTypeTableBuilt());
    EXPECT_FALSE(isTypeRegistrationOpen());
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);

    const struct {
        int id;
        const char* singular;
        const char* plural;
        std::vector<std::string> extensions;
    } types[] = {
        {kFileTypeUnknown, "Unknown", "All Files", {"*"}},
        {kFileTypeDirectory, "Directory", "Directories", {"*"}},
        {kFileTypeVolume, "Volume", "Volumes", {"*"}},
        {kFileTypeWav, "WAV File", "WAV Files", {"wav"}},
        {kFileTypeAiff, "AIFF File", "AIFF Files", {"aif", "aiff"}},
        {kFileTypeSd2, "SD2 File", "SD2 Files", {"sd2"}},
        {kFileTypeMidi, "MIDI File", "MIDI Files", {"mid"}},
        {kFileTypeExecutable, "Executable File", "Executable Files", {"exe", "com"}},
        {kFileTypeLibrary, "Dynamic Link Library", "Dynamic Link Libraries", {"dll"}},
        {kFileTypeGif, "GIF File", "GIF Files", {"gif"}},
        {kFileTypeBitmap, "Bitmap File", "Bitmap Files", {"bmp"}},
        {kFileTypePicture, "Picture File", "Picture Files", {"pic"}},
    };
    for (const auto& c : types) {
        const FileType* t = fileTypeById(c.id);
        ASSERT_NE(t, nullptr) << c.id;
        EXPECT_EQ(t->singularName, c.singular);
        EXPECT_EQ(t->pluralName, c.plural);
        EXPECT_EQ(t->extensions, c.extensions) << c.singular;
        // An id is also the position in the table, so changing the order of the built-in types
        // changes their ids.
        EXPECT_EQ(fileTypeAt(c.id), t) << "types are kept in id order";
        // Each type's own group comes just before it and holds only the type.
        ASSERT_NE(t->group, nullptr);
        EXPECT_EQ(groupOfType(t), t->group);
        // The twelve own groups take the first twelve places, at the same index as their type.
        EXPECT_EQ(fileTypeGroupAt(c.id), t->group);
        EXPECT_EQ(t->group->singularName, c.singular);
        EXPECT_EQ(t->group->pluralName, c.plural);
        // The members are non-const pointers; the cast just makes the types match for the
        // comparison and nothing is modified through it.
        EXPECT_EQ(t->group->members, std::vector<FileType*>{const_cast<FileType*>(t)});
    }
}

TEST_F(FileTypeTest, BuiltInGroups)
{
    // All Files is no extra group but the unknown type's own. That is why 12 own groups and the 4
    // below make 16.
    EXPECT_EQ(fileTypeGroupById(kFileTypeGroupAllFiles), fileTypeById(kFileTypeUnknown)->group);

    const struct {
        int id;
        int index;
        const char* singular;
        const char* plural;
        std::vector<std::string> members;
    } groups[] = {
        {kFileTypeGroupAudio, 12, "Audio File", "Audio Files", {"WAV File", "AIFF File"}},
        {kFileTypeGroupSample, 13, "Sample File", "Sample Files", {}},
        {kFileTypeGroupBitmap, 14, "Bitmap File", "Bitmap Files", {}},
        {kFileTypeGroupMidi, 15, "Midi Sequence", "Midi Sequences", {"MIDI File"}},
    };
    for (const auto& c : groups) {
        const FileTypeGroup* g = fileTypeGroupById(c.id);
        ASSERT_NE(g, nullptr) << c.id;
        EXPECT_EQ(fileTypeGroupAt(c.index), g);
        EXPECT_EQ(g->singularName, c.singular);
        EXPECT_EQ(g->pluralName, c.plural);
        EXPECT_EQ(memberNames(g), c.members) << c.plural;
    }
    // The second "Bitmap Files" group is not the bitmap type's own group.
    EXPECT_NE(fileTypeGroupById(kFileTypeGroupBitmap), fileTypeById(kFileTypeBitmap)->group);
}

TEST_F(FileTypeTest, IdsOutOfRangeGiveNull)
{
    for (int id : {-1, 12, 1000})
        EXPECT_EQ(fileTypeById(id), nullptr) << id;
    // Group ids are separate from positions: 5 is no id, although a group does stand at index 5 of
    // the 16.
    for (int id : {-1, 5, 1000})
        EXPECT_EQ(fileTypeGroupById(id), nullptr) << id;
    EXPECT_EQ(fileTypeAt(-1), nullptr);
    EXPECT_EQ(fileTypeAt(12), nullptr);
    EXPECT_EQ(fileTypeGroupAt(16), nullptr);
}

TEST_F(FileTypeTest, DefaultsStandInForNull)
{
    EXPECT_EQ(fileTypeOrDefault(nullptr), fileTypeById(kFileTypeUnknown));
    EXPECT_EQ(fileTypeOrDefault(fileTypeById(kFileTypeWav)), fileTypeById(kFileTypeWav));
    EXPECT_EQ(fileTypeGroupOrDefault(nullptr), fileTypeGroupById(kFileTypeGroupAllFiles));
    EXPECT_EQ(fileTypeGroupOrDefault(fileTypeGroupById(kFileTypeGroupMidi)), fileTypeGroupById(kFileTypeGroupMidi));
    // Unlike the two functions above, this one passes null on instead of substituting a default.
    EXPECT_EQ(groupOfType(nullptr), nullptr);
}

TEST_F(FileTypeTest, FindByExtension)
{
    // The whole extension must match, without its dot and regardless of case, so "wa", "wavx" and
    // ".wav" all end at the unknown type. "*" belongs to three types and is therefore ambiguous.
    // In the last row the escape stops at w, which is no hex digit; its first byte is negative
    // where char is signed, a value that must not reach the character functions unconverted.
    const struct {
        const char* extension;
        int expected; // -1: ambiguous, null
    } cases[] = {
        {"wav", kFileTypeWav},   {"WAV", kFileTypeWav},     {"WaV", kFileTypeWav},  {"aif", kFileTypeAiff},
        {"aiff", kFileTypeAiff}, {"AIFF", kFileTypeAiff},   {"com", kFileTypeExecutable},
        {"xyz", kFileTypeUnknown}, {"", kFileTypeUnknown},  {"wa", kFileTypeUnknown},
        {"wavx", kFileTypeUnknown}, {".wav", kFileTypeUnknown}, {"*", -1},
        {"\xE9wav", kFileTypeUnknown},
    };
    for (const auto& c : cases) {
        const FileType* expected = c.expected < 0 ? nullptr : fileTypeById(c.expected);
        EXPECT_EQ(findFileTypeByExtension(c.extension), expected) << '"' << c.extension << '"';
    }
}

TEST_F(FileTypeTest, InitTwiceBuildsOnce)
{
    // Kept to compare addresses: equal counts alone would not reveal a table that was destroyed
    // and built anew.
    FileType* wav = fileTypeById(kFileTypeWav);
    EXPECT_TRUE(initFileTypeTable());
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
    EXPECT_EQ(fileTypeById(kFileTypeWav), wav);
}

TEST_F(FileTypeTest, RegistrationOutsideBeginGivesNull)
{
    // The start-up closes its own registration, so none is open here and the call must add neither
    // the type nor its group.
    EXPECT_EQ(registerFileType("Text File", "Text Files", "txt"), nullptr);
    EXPECT_EQ(registerFileTypeGroup("Text", "Texts"), nullptr);
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
}

TEST_F(FileTypeTest, BeginWhileOpenGivesMinusOnes)
{
    const TypeRegistration first = beginTypeRegistration();
    // The record holds level 1 and the counts before anything is added. The start-up's own
    // registration does not use up a level.
    EXPECT_EQ(first, (TypeRegistration{1, 12, 16}));
    EXPECT_TRUE(isTypeRegistrationOpen());
    // A refused begin leaves the open registration as it is; the first record still closes it on
    // the next line.
    EXPECT_EQ(beginTypeRegistration(), (TypeRegistration{-1, -1, -1}));
    endTypeRegistration(first);
    EXPECT_FALSE(isTypeRegistrationOpen());
    rollBackTypeRegistration(first);
}

TEST_F(FileTypeTest, RegisterEndAndRollBackRestoresTheBuiltIns)
{
    const TypeRegistration r = beginTypeRegistration();
    FileType* text = registerFileType("Text File", "Text Files", "txt");
    FileType* patch = registerFileType("Patch File", "Patch Files", "qzi");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(patch, nullptr);
    FileTypeGroup* docs = registerFileTypeGroup("Document", "Documents");
    ASSERT_NE(docs, nullptr);
    addTypeToGroup(text, docs);
    addTypeToGroup(patch, docs);
    // A new type can join a built-in group.
    addTypeToGroup(patch, fileTypeGroupById(kFileTypeGroupSample));
    endTypeRegistration(r);

    EXPECT_EQ(fileTypeCount(), 14);
    // Two new types bring two own groups, and with docs that makes 16 + 3 = 19.
    EXPECT_EQ(fileTypeGroupCount(), 19);
    EXPECT_EQ(text->group->pluralName, "Text Files");
    EXPECT_EQ(findFileTypeByExtension("QZI"), patch);
    EXPECT_EQ(memberNames(fileTypeGroupById(kFileTypeGroupSample)), std::vector<std::string>{"Patch File"});

    // Destroys what lies beyond the recorded counts, so text, patch and docs must not be used
    // after this. The patch type must also leave the built-in sample group, which survives and
    // would otherwise point to a destroyed type.
    rollBackTypeRegistration(r);
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
    EXPECT_EQ(findFileTypeByExtension("qzi"), fileTypeById(kFileTypeUnknown));
    // The built-in group no longer lists the destroyed type.
    EXPECT_TRUE(fileTypeGroupById(kFileTypeGroupSample)->members.empty());

    // The same record does nothing a second time.
    rollBackTypeRegistration(r);
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
}

TEST_F(FileTypeTest, EndAndRollBackIgnoreMismatchingRecords)
{
    const TypeRegistration r = beginTypeRegistration();
    ASSERT_NE(registerFileType("Text File", "Text Files", "txt"), nullptr);

    // Closing needs a record that agrees in level and in both counts; each row differs from the
    // right one, {1, 12, 16}, in a single field.
    const TypeRegistration wrong[] = {
        {-1, 12, 16}, {0, 12, 16}, {2, 12, 16}, {1, 11, 16}, {1, 12, 17},
    };
    for (const auto& w : wrong) {
        endTypeRegistration(w);
        EXPECT_TRUE(isTypeRegistrationOpen()) << w.level << ' ' << w.typeCount << ' ' << w.groupCount;
    }
    // No roll-back while a registration is open.
    rollBackTypeRegistration(r);
    EXPECT_EQ(fileTypeCount(), 13);

    endTypeRegistration(r);
    EXPECT_FALSE(isTypeRegistrationOpen());
    // Now the registration is closed and level 1 is the newest. A record with another level or a
    // negative count must leave the 13 types and 17 groups in place.
    const TypeRegistration badRollBacks[] = {
        {-1, 12, 16}, {0, 12, 16}, {2, 12, 16}, {1, -1, 16}, {1, 12, -1},
    };
    for (const auto& w : badRollBacks) {
        rollBackTypeRegistration(w);
        EXPECT_EQ(fileTypeCount(), 13) << w.level << ' ' << w.typeCount << ' ' << w.groupCount;
        EXPECT_EQ(fileTypeGroupCount(), 17);
    }
    rollBackTypeRegistration(r);
    EXPECT_EQ(fileTypeCount(), 12);
}

TEST_F(FileTypeTest, NestedRegistrationsRollBackInReverseOrder)
{
    const TypeRegistration first = beginTypeRegistration();
    registerFileType("A File", "A Files", "a");
    endTypeRegistration(first);
    const TypeRegistration second = beginTypeRegistration();
    // Closing the first registration does not give its level back, so the second gets 2. It starts
    // from 13 types and 17 groups, which include the first one's type and its own group.
    EXPECT_EQ(second, (TypeRegistration{2, 13, 17}));
    registerFileType("B File", "B Files", "b");
    endTypeRegistration(second);

    // Going back to 12 types here would also destroy the second registration's type while its
    // record is still valid.
    rollBackTypeRegistration(first); // not the most recent: ignored
    EXPECT_EQ(fileTypeCount(), 14);
    rollBackTypeRegistration(second);
    EXPECT_EQ(fileTypeCount(), 13);
    rollBackTypeRegistration(first);
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
}

TEST_F(FileTypeTest, ExtensionClaimedTwiceIsAmbiguous)
{
    const TypeRegistration r = beginTypeRegistration();
    // The clash shows in spite of the different case. A lookup then gives null rather than picking
    // one of the two, and it finds WAV again once the roll-back has removed the rival.
    FileType* wave = registerFileType("Wave File", "Wave Files", "WAV");
    endTypeRegistration(r);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(findFileTypeByExtension("wav"), nullptr);
    EXPECT_EQ(findFileTypeByExtension("aif"), fileTypeById(kFileTypeAiff));
    rollBackTypeRegistration(r);
    EXPECT_EQ(findFileTypeByExtension("wav"), fileTypeById(kFileTypeWav));
}

TEST_F(FileTypeTest, ExitDestroysEverythingAndInitBuildsAgain)
{
    const TypeRegistration r = beginTypeRegistration();
    registerFileType("Left Over", "Left Overs", "lo");
    // Left open on purpose: the exit must still empty the table.
    (void)r;
    // False is the answer both for an exit that empties the table and for one that finds it empty,
    // so it does not signal an error.
    EXPECT_FALSE(exitFileTypeTable());
    EXPECT_FALSE(isFileTypeTableBuilt());
    EXPECT_FALSE(isTypeRegistrationOpen());
    EXPECT_EQ(fileTypeCount(), 0);
    EXPECT_EQ(fileTypeGroupCount(), 0);
    EXPECT_EQ(fileTypeById(kFileTypeWav), nullptr);
    EXPECT_EQ(findFileTypeByExtension("wav"), nullptr);
    EXPECT_FALSE(exitFileTypeTable()); // a second exit does nothing

    EXPECT_TRUE(initFileTypeTable());
    EXPECT_EQ(fileTypeCount(), 12);
    EXPECT_EQ(fileTypeGroupCount(), 16);
    // The level starts over at 1, with no trace of the registration that was left open before the
    // exit.
    EXPECT_EQ(beginTypeRegistration(), (TypeRegistration{1, 12, 16}));
}

TEST_F(FileTypeTest, RegistrationNeedsTheTable)
{
    exitFileTypeTable();
    const TypeRegistration r = beginTypeRegistration();
    EXPECT_EQ(r, (TypeRegistration{-1, -1, -1}));
    EXPECT_FALSE(isTypeRegistrationOpen());
    EXPECT_EQ(registerFileType("A File", "A Files", "a"), nullptr);
    EXPECT_EQ(registerFileTypeGroup("A", "As"), nullptr);
    // Passing the refused record on does no harm, so a caller need not check begin before calling
    // end.
    endTypeRegistration(r);

    // The start-up registration is still the first one.
    initFileTypeTable();
    // Level 1 shows that the begin refused above did not use up a level.
    EXPECT_EQ(beginTypeRegistration(), (TypeRegistration{1, 12, 16}));
}

TEST_F(FileTypeTest, TypeOfAnExistingFileComesFromItsExtension)
{
    TempDir dir;
    const std::string file = dir.file("loop.AIF");
    std::ofstream(file) << "x";

    FilePath path(file.c_str());
    ASSERT_EQ(path.kind(), FilePath::kFile);
    EXPECT_EQ(path.fileType(), nullptr);
    // The result says whether the type changed, not whether one was found: true for null to AIFF,
    // and false for the repeat below.
    EXPECT_TRUE(fileTypeOfPath(path));
    EXPECT_EQ(path.fileType(), fileTypeById(kFileTypeAiff));
    EXPECT_FALSE(fileTypeOfPath(path)) << "type unchanged";

    std::ofstream(dir.file("notes.xyz")) << "x";
    FilePath unknown(dir.file("notes.xyz").c_str());
    // An extension nobody registered still gives a type, the unknown one, and so counts as a
    // change from null.
    EXPECT_TRUE(fileTypeOfPath(unknown));
    EXPECT_EQ(unknown.fileType(), fileTypeById(kFileTypeUnknown));
}

TEST_F(FileTypeTest, TypeOfPathLeavesOtherPathsAlone)
{
    TempDir dir;
    std::ofstream(dir.file("noext")) << "x";
    std::ofstream(dir.file("dot.")) << "x";
    std::ofstream(dir.file("star.*")) << "x";

    const std::string missing = dir.file("missing.wav");
    const std::string directory = dir.path() + "/";
    const std::string noExtension = dir.file("noext");
    const std::string onlyDot = dir.file("dot.");
    const std::string star = dir.file("star.*");
    // Each path falls out for its own reason: not on disk, a directory by its trailing separator,
    // no extension, nothing after the dot, and "*", which is ambiguous and finds no type.
    for (const std::string& text : {missing, directory, noExtension, onlyDot, star}) {
        FilePath path(text.c_str());
        // Compared with the earlier value and not with null, so the check also holds for a path
        // that already has a type when it is constructed.
        FileType* before = path.fileType();
        EXPECT_FALSE(fileTypeOfPath(path)) << text;
        EXPECT_EQ(path.fileType(), before) << text;
    }

    // A file path that names a folder on disk is still a file by kind.
    FilePath folderAsFile(dir.path().c_str());
    // The kind follows from the text: without a trailing separator the path counts as a file, even
    // though a folder has that name.
    EXPECT_EQ(folderAsFile.kind(), FilePath::kFile);
    EXPECT_FALSE(fileTypeOfPath(folderAsFile)) << "a name without extension";
}

} // namespace
