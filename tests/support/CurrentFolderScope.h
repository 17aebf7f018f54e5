/*
 * Remembers the process's current folder, moves to another and moves back on destruction.
 */
#pragma once

#include <filesystem>
#include <string>

// The process works in another folder while it lasts.
class CurrentFolderScope {
public:
    explicit CurrentFolderScope(const std::string& folder) : mSaved(std::filesystem::current_path())
    {
        // If this throws, the destructor never runs and the folder stays unchanged.
        std::filesystem::current_path(folder);
    }
    ~CurrentFolderScope() { std::filesystem::current_path(mSaved); }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::filesystem::path mSaved;
};
