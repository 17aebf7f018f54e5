#include "Engine/Patch/FolderTree.h"

#include <cstring>

FolderNode::~FolderNode()
{
    entries.clear();
    // Sub-folders are unlinked into a work list first, so that destroying a
    // chain of nested folders never recurses deeper than one level.
    std::vector<std::unique_ptr<FolderNode>> pending;
    for (auto& folder : folders)
        pending.push_back(std::move(folder));
    folders.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
        FolderNode& node = *pending[i];
        node.entries.clear();
        for (auto& folder : node.folders)
            pending.push_back(std::move(folder));
        node.folders.clear();
    }
}

int pathLengthCompare(const LocationPath& a, const LocationPath& b)
{
    const size_t lengthA = std::strlen(a.toNativeText().c_str());
    const size_t lengthB = std::strlen(b.toNativeText().c_str());
    if (lengthA == lengthB)
        return 0;
    return lengthA < lengthB ? 1 : -1;
}
