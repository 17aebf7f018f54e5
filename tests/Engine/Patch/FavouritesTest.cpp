/*
 * Checks how the favourites folder tree is kept in the settings store as flat string values and
 * rebuilt from them. Folders are numbered from the root at 0000: "0001fav" holds the name of
 * folder 1, "0000fav.0001" the number of the root's second child, and "0000pat.0000" the path of
 * its first entry. The tree is loaded and saved through a store opened on the product key, while
 * the raw values are read and written one key deeper, under "favourites". A registry sandbox
 * surrounds each test.
 */
#include "Engine/Patch/Favourites.h"
#include "gp/SettingsStore.h"

#include "support/NativePath.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kProduct = "ZVL Gustwhirler";

class FavouritesTest : public ::testing::Test {
protected:
    // A missing value comes back as "<absent>", so a test can tell it from a value that is stored
    // but empty.
    std::string read(const char* name)
    {
        SettingsStore store;
        store.open(kProduct + "\\favourites");
        std::string value;
        return store.readString(name, "", value, SettingsScope::User) ? value : "<absent>";
    }
    void write(const char* name, const char* value)
    {
        SettingsStore store;
        store.open(kProduct + "\\favourites");
        store.writeString(name, value, 0);
    }

    // Declared before the store, so it is built first and destroyed last.
    RegistrySandbox sandbox;
    SettingsStore store;
};

TEST_F(FavouritesTest, FirstRunGetsTheDefaultFoldersAndSavesThemInOrder)
{
    store.open(kProduct);
    FavouritesTree tree;
    // The result counts folders read from the store. Nothing is stored yet, so it is 0 although
    // the tree now holds two default folders.
    EXPECT_EQ(tree.load(store, kProduct), 0);
    ASSERT_EQ(tree.root.children.size(), 2u);
    EXPECT_STREQ(tree.root.children[0]->name.c_str(), "Samples");
    EXPECT_STREQ(tree.root.children[1]->name.c_str(), "Instruments");
    tree.save(store, kProduct);
    EXPECT_EQ(read("0000fav"), "<anchor>");
    EXPECT_EQ(read("0000fav.0000"), "0001");
    EXPECT_EQ(read("0001fav"), "Samples");
    EXPECT_EQ(read("0000fav.0001"), "0002");
    EXPECT_EQ(read("0002fav"), "Instruments");
    // The root's child list has no end mark. It ends at the first number that is absent, here the
    // third.
    EXPECT_EQ(read("0000fav.0002"), "<absent>");
}

TEST_F(FavouritesTest, TreesLoadBackAsSaved)
{
    store.open(kProduct);
    FavouritesTree tree;
    FavouriteFolder& samples = tree.root.addChild(String("Samples"));
    samples.addEntry(nativePath("/data/drums/kick.wav"), String("Kicks"));
    samples.addEntry(nativePath("/data/pads"), String());
    FavouriteFolder& instruments = tree.root.addChild(String("Instruments"));
    instruments.addChild(String("Pads")).addEntry(nativePath("/lib/pads"), String("All pads"));
    // A folder with an empty name is stored as "<anchor>", the same text the root gets, and it
    // loads back under that name instead of an empty one.
    instruments.addChild(String());
    tree.save(store, kProduct);
    EXPECT_EQ(read("0002fav.0000"), "0003");
    EXPECT_EQ(read("0003fav"), "Pads");
    EXPECT_EQ(read("0004fav"), "<anchor>");

    FavouritesTree back;
    // Samples, Instruments, Pads and the unnamed folder make four; the root is not counted.
    EXPECT_EQ(back.load(store, kProduct), 4);
    ASSERT_EQ(back.root.children.size(), 2u);
    const FavouriteFolder& s = *back.root.children[0];
    ASSERT_EQ(s.entries.size(), 2u);
    // A file's location names its folder; the title stays.
    EXPECT_TRUE(s.entries[0]->path.equals(samples.entries[0]->path, true));
    EXPECT_EQ(s.entries[0]->path.element(s.entries[0]->path.elementCount() - 1).kind, kElementDirectory);
    EXPECT_STREQ(s.entries[0]->title.c_str(), "Kicks");
    // This entry was saved with an empty title, so its path text takes the title's place.
    EXPECT_STREQ(s.entries[1]->title.c_str(), "/data/pads");
    const FavouriteFolder& pads = *back.root.children[1]->children[0];
    EXPECT_STREQ(pads.name.c_str(), "Pads");
    ASSERT_EQ(pads.entries.size(), 1u);
    EXPECT_STREQ(pads.entries[0]->title.c_str(), "All pads");
    EXPECT_STREQ(back.root.children[1]->children[1]->name.c_str(), "<anchor>");

    back.clear();
    EXPECT_TRUE(back.root.children.empty());
}

TEST_F(FavouritesTest, StoredValuesAreReadAsTheyStand)
{
    // A null value means "delete this name". The field folders is the expected result of load, and
    // rootChildren the number of children directly under the root.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> values;
        int folders;
        int rootChildren;
    } cases[] = {
        {"initialised and empty", {}, 0, 0},
        {"a stored folder without the initialised mark", {{"isInitialized", nullptr}, {"0000fav", "<anchor>"},
                                                          {"0000fav.0000", "0001"}, {"0001fav", "A"}}, 1, 1},
        {"child numbers in any order", {{"0000fav", "<anchor>"}, {"0000fav.0000", "0007"}, {"0007fav", "Seven"}}, 1, 1},
        {"a gap ends the list",
         {{"0000fav", "<anchor>"}, {"0000fav.0000", "0001"}, {"0001fav", "A"}, {"0000fav.0002", "0002"},
          {"0002fav", "B"}},
         1, 1},
        {"a folder inside itself",
         {{"0000fav", "<anchor>"}, {"0000fav.0000", "0001"}, {"0001fav", "A"}, {"0001fav.0000", "0001"},
          {"0001fav.0001", "0000"}},
         1, 1},
        {"two folders inside each other",
         {{"0000fav", "<anchor>"}, {"0000fav.0000", "0001"}, {"0001fav", "A"}, {"0001fav.0000", "0002"},
          {"0002fav", "B"}, {"0002fav.0000", "0001"}},
         2, 1},
        {"one folder listed many times",
         {{"0000fav", "<anchor>"}, {"0000fav.0000", "0001"}, {"0000fav.0001", "0001"}, {"0000fav.0002", "0001"},
          {"0001fav", "A"}, {"0001fav.0000", "0002"}, {"0001fav.0001", "0002"}, {"0002fav", "B"}},
         2, 1},
    };
    for (const Case& c : cases) {
        // Each case gets its own sandbox, so values left by one case cannot add folders to the
        // next.
        RegistrySandbox fresh;
        SettingsStore s;
        s.open(kProduct + "\\favourites");
        // The mark is set before the case's values are applied, because one case deletes it again.
        // With the mark and no folders, load gives an empty tree instead of the defaults.
        s.writeInt("isInitialized", 1, 0);
        for (const auto& [name, value] : c.values) {
            if (value)
                s.writeString(name, value, 0);
            else
                s.deleteValue(name, 0);
        }
        s.open(kProduct);
        FavouritesTree tree;
        // In the cyclic and repeated cases a folder number is taken once. With A listing B and B
        // listing A, the load ends with 2 folders, one of them under the root.
        EXPECT_EQ(tree.load(s, kProduct), c.folders) << c.what;
        EXPECT_EQ(static_cast<int>(tree.root.children.size()), c.rootChildren) << c.what;
    }
}

// There is neither a title value nor an initialised mark here, yet the entry loads. Its title is
// the whole stored text, file name included.
TEST_F(FavouritesTest, EntryWithoutTitleShowsItsStoredText)
{
    write("0000fav", "<anchor>");
    write("0000pat.0000", "/data/loops/beat.wav");
    store.open(kProduct);
    FavouritesTree tree;
    tree.load(store, kProduct);
    ASSERT_EQ(tree.root.entries.size(), 1u);
    EXPECT_STREQ(tree.root.entries[0]->title.c_str(), "/data/loops/beat.wav");
}

} // namespace
