#pragma once

#include "gp/LocationPath.h"
#include "gp/String.h"

#include <cstdint>
#include <memory>
#include <vector>

// A tree of folders and entries, as a container's directory or a scan sees
// it. Each node owns its sub-folders and entries; destroying a node
// destroys its entries, then its sub-folders, in list order.

// Node kinds, as a monolith directory numbers its entries.
enum FolderNodeKind : int16_t {
    kFolderNodeFolder = 1,
    kFolderNodeFile = 2,
};

struct FolderItem {
    int32_t value = 0; // the entry's kind or position
    String name;
    LocationPath location;
};

struct FolderNode {
    int16_t kind = kFolderNodeFolder;
    String name;
    std::vector<std::unique_ptr<FolderNode>> folders;
    std::vector<FolderItem> entries;
    int32_t index = -1; // position in its container; -1 for none

    FolderNode() = default;
    FolderNode(const FolderNode&) = delete;
    FolderNode& operator=(const FolderNode&) = delete;
    // Entries first, then sub-folders; a deep tree is taken down without
    // deep recursion.
    ~FolderNode();
};

// The inside of a container as the loaders address it: its root folder.
struct ContainerIndex {
    FolderNode root;
};

// The order of candidate paths, longest native text first: 1 when a's text
// is shorter than b's, -1 when longer, 0 when as long.
int pathLengthCompare(const LocationPath& a, const LocationPath& b);
