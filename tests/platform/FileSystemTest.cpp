#include "platform/FileSystem.h"

#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Positioned reads serve the stream worker: they leave the file position
// alone and come up short only at the end of the file.
TEST(FileSystemTest, ReadFileAtReadsWhereAskedAndLeavesThePosition)
{
    TempDir dir;
    writeFileBytes(dir.file("f.bin"), "0123456789");
    int error = 0;
    const int fd = platform::openFile(dir.file("f.bin").c_str(), platform::kOpenRandomAccess, error);
    ASSERT_NE(fd, platform::kInvalidFile);
    ASSERT_EQ(platform::seekFile(fd, 2, platform::SeekOrigin::Start), 2);

    struct Case {
        int64_t offset;
        size_t count;
        std::string expected;
    };
    const Case cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 4, "89"}, {10, 3, ""}, {20, 3, ""}};
    for (const Case& c : cases) {
        char buffer[8] = {};
        const size_t got = platform::readFileAt(fd, buffer, c.count, c.offset, error);
        EXPECT_EQ(std::string(buffer, got), c.expected) << c.offset;
        EXPECT_EQ(error, 0);
    }
    char next = 0;
    EXPECT_EQ(platform::readFile(fd, &next, 1, error), 1u);
    EXPECT_EQ(next, '2');

    char buffer[4];
    EXPECT_EQ(platform::readFileAt(fd, buffer, 4, -1, error), 0u);
    EXPECT_NE(error, 0);
    platform::closeFile(fd, error);
}

} // namespace
