#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes monolith containers for tests, byte for byte: a tree of folders
// whose files are sample or patch entries, with the file offsets stored
// under the given key.
struct MonolithNode {
    std::string name;
    bool folder = false;
    std::vector<MonolithNode> children; // folders only
    std::string entry;                  // files: header and data
    // Folders: the entry offset points back at this table instead (a damaged
    // container that names itself).
    bool pointsAtItself = false;
};

MonolithNode monolithFolder(const std::string& name, std::vector<MonolithNode> children);
MonolithNode monolithFile(const std::string& name, const std::string& entry);

// A sample entry: header (format 1 WAV, 2 AIFF) and the image, overview and
// analysis blocks.
std::string monolithSampleEntry(int format, const std::string& image, const std::string& overview = "",
                                const std::string& analysis = "");
std::string monolithPatchEntry(int kind, const std::string& image);

// The container whose root table lists root's children.
std::string writeMonolith(const MonolithNode& root, uint32_t offsetKey);
