#pragma once

#include "gp/FilePath.h"
#include "platform/FileDialogs.h"

#include <string>
#include <vector>

struct FileType;
struct FileTypeGroup;

enum class SelectorMode : int {
    OpenFile = 0,
    SaveFile = 1,
    ChooseFolder = 2,
};

// One filter of the file dialogs. With a group it stands for every extension
// of the group's members; without one, for a single type.
struct FilterEntry {
    FileTypeGroup* group = nullptr;
    FileType* type = nullptr;
    bool useSingularName = false;
};

// Lets the user choose a file to open, a file name to save under, or a
// folder, through the installed dialog provider. The answer arrives as a
// FilePath that carries its file type. Lives for one choice on the caller's
// stack; user-interface thread only.
class FileSelector {
public:
    FileSelector() = default;

    // Back to the constructed state.
    void reset();
    // Null or empty: the dialog's own title.
    void setTitle(const char* text);
    void setStartPath(const FilePath& path);

    // Groups whose types the open and save dialogs offer; the all-files group
    // (or null) adds the "All Files" entry to the open dialog.
    void addOfferedGroup(FileTypeGroup* group);
    // The filter to select first.
    void setPreferredGroup(FileTypeGroup* group);
    void setCurrentType(FileType* type);

    // True when the user chose something; the result is cleared first. Modes
    // other than the three give false without showing anything.
    bool run(SelectorMode mode, platform::NativeWindow owner = nullptr);

    const FilePath& result() const { return mResult; }
    const FilePath& startPath() const { return mStartPath; }
    // After a save: the type of the filter the user chose, or null.
    FileType* currentType() const { return mCurrentType; }
    const std::vector<FilterEntry>& entries() const { return mEntries; }
    const std::string& title() const { return mTitle; }

private:
    bool runFolder(platform::NativeWindow owner);
    bool runFile(SelectorMode mode, platform::NativeWindow owner);
    // Fills mEntries; the index of the entry to select first, -1 for none.
    int buildFilterEntries(SelectorMode mode);

    FilePath mResult;
    FilePath mStartPath;
    std::vector<FileTypeGroup*> mOfferedGroups;
    std::vector<FilterEntry> mEntries;
    FileTypeGroup* mPreferredGroup = nullptr;
    FileType* mCurrentType = nullptr;
    bool mHasAllFiles = false;
    std::string mTitle;
};
