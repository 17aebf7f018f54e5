/*
 * Checks the lookup of resources built into the program, by type with either a number or a name.
 * Found bytes are compared with the files under GW_SOURCE_DIR they came from, so that directory
 * must be readable when the tests run. The other tests cover the keys that must find nothing and
 * the alignment of the data.
 */
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the caller's ASSERT_FALSE turns into a
// failure.
std::vector<uint8_t> sourceFile(const std::string& relative)
{
    std::ifstream in(std::string(GW_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ResourcesTest, EmbeddedBytesMatchTheFilesByteForByte)
{
    const struct {
        const char* file;
        std::optional<std::span<const uint8_t>> found;
    } cases[] = {
        {"resources/TEST/7.bin", platform::findResource("TEST", 7)},
        {"resources/TEST/greeting.txt", platform::findResource("TEST", "greeting")},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> expected = sourceFile(c.file);
        ASSERT_FALSE(expected.empty()) << c.file;
        ASSERT_TRUE(c.found) << c.file;
        EXPECT_EQ(std::vector<uint8_t>(c.found->begin(), c.found->end()), expected) << c.file;
    }
    const auto bin = platform::findResource("TEST", 7);
    ASSERT_TRUE(bin);
    // Spelled out so that the check does not rest on the file alone: zeros, a CR LF pair and 0x1a
    // would show a copy cut short or treated as text.
    const std::vector<uint8_t> known = {0x00, 0x01, 0x02, 0xff, 0xfe, 'P', 'I', 'C', 0x00, 0x0d, 0x0a, 0x1a};
    EXPECT_EQ(std::vector<uint8_t>(bin->begin(), bin->end()), known);
}

TEST(ResourcesTest, LookupIgnoresCaseAndKeepsIdsAndNamesApart)
{
    EXPECT_TRUE(platform::findResource("test", 7));
    EXPECT_TRUE(platform::findResource("Test", "GREETING"));
    const struct {
        const char* type;
        int id;
        // Null selects the lookup by id; otherwise id is unused, so {"TEST", 0, "7"} asks for the
        // name "7", which must not find number 7.
        const char* name;
    } missing[] = {
        {"TEST", 8, nullptr},       {"TEST", 0, nullptr},  {"TEST", -7, nullptr},     {"TES", 7, nullptr},
        {nullptr, 7, nullptr},      {"TEST", 0, "7"},      {"TEST", 0, "greeting.txt"}, {"PICTURE", 0, "greeting"},
        {"TEST", 0, ""},            {nullptr, 0, "greeting"},
    };
    for (const auto& m : missing) {
        const bool found = m.name ? platform::findResource(m.type, m.name).has_value() : platform::findResource(m.type, m.id).has_value();
        EXPECT_FALSE(found) << (m.type ? m.type : "(null)") << " " << m.id << " " << (m.name ? m.name : "");
    }
    // The table cannot hold this case, as a null name there means a lookup by id.
    EXPECT_FALSE(platform::findResource("TEST", static_cast<const char*>(nullptr)));
}

TEST(ResourcesTest, BytesAreAligned)
{
    const auto bin = platform::findResource("TEST", 7);
    ASSERT_TRUE(bin);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bin->data()) % 16, 0u);
}

} // namespace
