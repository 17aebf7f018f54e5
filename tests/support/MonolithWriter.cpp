/*
 * Serialises a tree of nodes into one string, depth first. Each folder becomes a table of
 * fixed-size entries whose offsets start as zero and are filled in once the child's position is
 * known; child tables and file data follow the table. The entry builders put a header with the
 * block sizes in front of the data, and their result is what a file node carries.
 */
#include "support/MonolithWriter.h"

#include "support/WavFixture.h"

#include <cstring>

namespace {

constexpr uint32_t kTableMagic = 0x5E70AC54;
constexpr uint32_t kSampleMagic = 0x16CCF80A;
constexpr uint32_t kPatchMagic = 0x4916E63C;
// 129 bytes of name, 4 of offset and 2 of type: this must match what emitTable appends for each
// child.
constexpr size_t kEntryBytes = 135;

void patch32(std::string& bytes, size_t at, uint32_t value)
{
    bytes.replace(at, 4, le32(value));
}

// Appends folder's table and all that lies below it, and returns the table's position in out,
// which the parent stores as the child's offset.
size_t emitTable(std::string& out, const MonolithNode& folder, uint32_t key)
{
    const size_t table = out.size();
    out += le32(kTableMagic) + le16(0x100) + std::string(8, '\0') + le32(static_cast<uint32_t>(folder.children.size()))
         + std::string(4, '\0');
    const size_t firstEntry = out.size();
    for (const MonolithNode& child : folder.children) {
        // Cut to 128 characters so that at least one zero byte ends the name.
        std::string name = child.name.substr(0, 128);
        name.resize(129, '\0');
        out += name + le32(0) + le16(child.folder ? 1 : 2);
    }
    for (size_t i = 0; i < folder.children.size(); ++i) {
        const MonolithNode& child = folder.children[i];
        const size_t offsetAt = firstEntry + i * kEntryBytes + 129;
        if (child.folder) {
            const size_t position = child.pointsAtItself ? table : emitTable(out, child, key);
            patch32(out, offsetAt, static_cast<uint32_t>(position));
        } else {
            // Taken before the append, so it is where the entry starts. Only file offsets are
            // combined with the key; folder offsets stay plain.
            patch32(out, offsetAt, static_cast<uint32_t>(out.size()) ^ key);
            out += child.entry;
        }
    }
    return table;
}

} // namespace

MonolithNode monolithFolder(const std::string& name, std::vector<MonolithNode> children)
{
    MonolithNode node;
    node.name = name;
    node.folder = true;
    node.children = std::move(children);
    return node;
}

MonolithNode monolithFile(const std::string& name, const std::string& entry)
{
    MonolithNode node;
    node.name = name;
    node.entry = entry;
    return node;
}

std::string monolithSampleEntry(int format, const std::string& image, const std::string& overview,
                                const std::string& analysis)
{
    return le32(kSampleMagic) + le16(0x100) + std::string(8, '\0') + static_cast<char>(format) + std::string(4, '\0')
         + le32(static_cast<uint32_t>(image.size())) + le32(static_cast<uint32_t>(overview.size()))
         + le32(static_cast<uint32_t>(analysis.size())) + image + overview + analysis;
}

std::string monolithPatchEntry(int kind, const std::string& image)
{
    return le32(kPatchMagic) + le16(0x100) + std::string(8, '\0') + static_cast<char>(kind) + std::string(4, '\0')
         + le32(static_cast<uint32_t>(image.size())) + std::string(4, '\0') + image;
}

std::string writeMonolith(const MonolithNode& root, uint32_t offsetKey)
{
    std::string out;
    emitTable(out, root, offsetKey);
    return out;
}
