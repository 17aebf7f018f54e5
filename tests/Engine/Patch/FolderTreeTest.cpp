/*
 * Checks the in-memory folder tree and the ordering of candidate paths. Folders own their
 * subfolders through unique pointers, so destroying the root takes down the whole tree, and one
 * test does this at great depth. The path comparison is tried on single pairs and then as a sort
 * predicate.
 */
#include "Engine/Patch/FolderTree.h"

#include "support/NativePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(FolderTree, ANewIndexIsOneEmptyFolder)
{
    const ContainerIndex index;
    EXPECT_EQ(index.root.kind, kFolderNodeFolder);
    EXPECT_EQ(index.root.index, -1);
    EXPECT_TRUE(index.root.folders.empty());
    EXPECT_TRUE(index.root.entries.empty());
}

TEST(FolderTree, ADeepTreeIsTakenDownWithoutDeepRecursion)
{
    auto root = std::make_unique<FolderNode>();
    FolderNode* at = root.get();
    // Builds one chain of 100000 nested folders. Destroying it with one nested destructor call per
    // level could exhaust the stack.
    for (int depth = 0; depth < 100000; ++depth) {
        at->entries.push_back({depth, String("e"), LocationPath()});
        at->folders.push_back(std::make_unique<FolderNode>());
        at = at->folders.back().get();
    }
    root.reset();
    SUCCEED();
}

TEST(FolderTree, CandidatePathsSortLongestFirst)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"/abcdefghi", "/abcdefg", -1},
        {"/abcdefg", "/abcdefghi", 1},
        {"/samples/a.wav", "/samples/b.wav", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathLengthCompare(nativePath(c.a), nativePath(c.b)), c.expected) << c.a << " " << c.b;

    std::vector<LocationPath> paths{nativePath("/a/b.wav"), nativePath("/a/long/er/b.wav"), nativePath("/a/lo/b.wav")};
    // Paths of equal length compare as 0, so the stable sort keeps their incoming order.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const LocationPath& x, const LocationPath& y) { return pathLengthCompare(x, y) < 0; });
    EXPECT_EQ(std::string(paths.front().toNativeText().c_str()), "/a/long/er/b.wav");
    EXPECT_EQ(std::string(paths.back().toNativeText().c_str()), "/a/b.wav");
}

} // namespace
