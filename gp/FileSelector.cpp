/*
 * Runs the open, save and folder dialogs and turns the answer into a FilePath with a file type.
 * The caller sets title, start path, offered groups and preselection, then calls run(), which
 * clears the old result and picks the dialog. For files, buildFilterEntries() lists the choices in
 * mEntries, FilterBuilder renders them as text in the same order, and the index that comes back is
 * looked up in mEntries again. The two must therefore stay in step, one filter for each entry.
 */
#include "gp/FileSelector.h"

#include "gp/FileType.h"

#include <filesystem>
#include <system_error>

namespace {

bool isWildcard(const std::string& extension)
{
    return extension.find_first_of("*?") != std::string::npos;
}

// Builds one filter's description and pattern, for example
// "WAV Files (*.wav;*.wave)" and "*.wav;*.wave".
class FilterBuilder {
public:
    void appendEntry(const FilterEntry& entry)
    {
        mDescription.clear();
        mPattern.clear();
        mFirst = true;

        if (entry.group) {
            FileTypeGroup* group = fileTypeGroupOrDefault(entry.group);
            mDescription = entry.useSingularName ? group->singularName : group->pluralName;
            for (const FileType* member : group->members) {
                for (const std::string& extension : member->extensions)
                    appendExtension(extension);
            }
        } else if (const FileType* type = fileTypeOrDefault(entry.type)) {
            mDescription = entry.useSingularName ? type->singularName : type->pluralName;
            for (const std::string& extension : type->extensions)
                appendExtension(extension);
        }
        // An entry without extensions never opened the parenthesis, so none is closed and its
        // pattern stays empty.
        if (!mFirst)
            mDescription += ')';
        appendText(mDescription);
        appendText(mPattern);
    }

    // Every text ends in its zero byte; one more closes the list.
    void appendText(const std::string& text)
    {
        mFilter += text;
        // The zero bytes lie inside the string, so the filter must be handed on with its length;
        // read as a C string it would end after the first description.
        mFilter += '\0';
    }

    const std::string& filter() const { return mFilter; }
    const std::string& defaultExtension() const { return mDefaultExtension; }

private:
    void appendExtension(const std::string& extension)
    {
        if (mFirst) {
            mPattern += "*.";
            mDescription += " (*.";
            // Only the first extension of an entry is considered. If it is a wildcard such as "*",
            // the next entry gets its chance, and the first plain one found is kept.
            if (mDefaultExtension.empty() && !isWildcard(extension))
                mDefaultExtension = extension;
            mFirst = false;
        } else {
            mPattern += ";*.";
            mDescription += ";*.";
        }
        mPattern += extension;
        mDescription += extension;
    }

    std::string mFilter;
    std::string mDefaultExtension;
    std::string mDescription;
    std::string mPattern;
    bool mFirst = true;
};

} // namespace

void FileSelector::reset()
{
    mResult.clear();
    mStartPath.clear();
    mOfferedGroups.clear();
    mEntries.clear();
    mPreferredGroup = nullptr;
    mCurrentType = nullptr;
    mHasAllFiles = false;
    mTitle.clear();
}

void FileSelector::setTitle(const char* text)
{
    mTitle = text ? text : "";
}

void FileSelector::setStartPath(const FilePath& path)
{
    mStartPath = path;
}

void FileSelector::addOfferedGroup(FileTypeGroup* group)
{
    mOfferedGroups.push_back(group);
}

void FileSelector::setPreferredGroup(FileTypeGroup* group)
{
    mPreferredGroup = group;
}

void FileSelector::setCurrentType(FileType* type)
{
    mCurrentType = type;
}

bool FileSelector::run(SelectorMode mode, platform::NativeWindow owner)
{
    // Needed before either dialog: setDirectory() would append a leftover name to the new folder,
    // and setText() would read the new text with the old kind.
    mResult.clear();
    switch (mode) {
    case SelectorMode::OpenFile:
    case SelectorMode::SaveFile: return runFile(mode, owner);
    case SelectorMode::ChooseFolder: return runFolder(owner);
    }
    return false;
}

bool FileSelector::runFolder(platform::NativeWindow owner)
{
    platform::FolderDialogRequest request;
    request.owner = owner;
    request.title = mTitle;
    // The folder of the start path, without its final separator (C:\ gives
    // C:); a lone separator leaves the start to the dialog.
    std::string start = mStartPath.folderText();
    if (start.size() > 1) {
        if (start.back() == '\\' || start.back() == '/')
            start.pop_back();
        request.startFolder = start;
    }

    const platform::FolderDialogAnswer answer = platform::fileDialogProvider().showFolderDialog(request);
    if (!answer.chosen || answer.path.empty())
        return false;
    // The cleared path becomes a directory and gains its final separator: "/home/u" is stored as
    // "/home/u/".
    mResult.setDirectory(answer.path);
    mResult.setFileType(fileTypeById(kFileTypeDirectory));
    return true;
}

bool FileSelector::runFile(SelectorMode mode, platform::NativeWindow owner)
{
    platform::FileDialogRequest request;
    request.mode = mode == SelectorMode::SaveFile ? platform::FileDialogMode::Save : platform::FileDialogMode::Open;
    request.owner = owner;
    request.title = mTitle;
    if (mStartPath.kind() == FilePath::kUndetermined) {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (!error)
            request.initialFolder = current.string();
    } else {
        request.initialFolder = mStartPath.folderText();
        if (mStartPath.kind() == FilePath::kFile)
            request.fileName = mStartPath.fullPath();
    }

    // Must run before mCurrentType is cleared below, because the preselection is derived from it.
    const int preselected = buildFilterEntries(mode);
    FilterBuilder filter;
    // With no entries the list is an empty text plus the closing one, two zero bytes in all.
    if (mEntries.empty())
        filter.appendText("");
    for (const FilterEntry& entry : mEntries)
        filter.appendEntry(entry);
    filter.appendText("");
    request.filter = filter.filter();
    request.defaultExtension = filter.defaultExtension();
    // The dialog counts filters from 1, so entry 0 becomes 1 and "no preselection", -1, becomes 0.
    request.filterIndex = preselected + 1;

    const platform::FileDialogAnswer answer = platform::fileDialogProvider().showFileDialog(request);
    // Cleared on cancel too, so a caller that wants the same preselection in the next run has to
    // set it again.
    mCurrentType = nullptr;
    if (!answer.chosen || answer.path.empty()) {
        mResult.clear();
        return false;
    }

    mResult.setText(answer.path);
    // When opening, the type comes from the chosen path and the selected filter is ignored.
    if (mode == SelectorMode::OpenFile) {
        fileTypeOfPath(mResult);
        return true;
    }

    // The filter the user left selected gives the type. An index outside the
    // list, 0 among them when the list is empty, gives none.
    const int index = answer.filterIndex;
    if (index >= 1 && static_cast<size_t>(index) <= mEntries.size())
        mCurrentType = mEntries[static_cast<size_t>(index) - 1].type;
    mResult.setFileType(mCurrentType);
    // "kick." has the extension ".", which setExtension() replaces, so both "kick" and "kick."
    // become "kick.wav". A typed "kick.aif" stays as it is, even under a WAV filter.
    const bool noExtension = mResult.extension().empty() || mResult.extension() == ".";
    if (mCurrentType && noExtension && mResult.kind() == FilePath::kFile && !mCurrentType->extensions.empty()) {
        const std::string& extension = mCurrentType->extensions.front();
        if (!isWildcard(extension))
            mResult.setExtension(extension, false);
    }
    return true;
}

int FileSelector::buildFilterEntries(SelectorMode mode)
{
    // Each later match overwrites an earlier one, so a single type wins over its group entry, and
    // a preferred all-files entry wins over both.
    int preselected = -1;
    mEntries.clear();
    mHasAllFiles = false;
    // A null offer resolves to this same default group, so offering null asks for the all-files
    // entry.
    FileTypeGroup* allFiles = fileTypeGroupOrDefault(nullptr);
    auto position = [this] { return static_cast<int>(mEntries.size()) - 1; };

    if (mode == SelectorMode::OpenFile) {
        for (FileTypeGroup* offered : mOfferedGroups) {
            FileTypeGroup* group = fileTypeGroupOrDefault(offered);
            if (!group)
                continue;
            if (group == allFiles) {
                // Only noted here and appended after the loops, so the entry comes last and
                // appears once however often it was offered. Save dialogs skip this loop and never
                // get it.
                mHasAllFiles = true;
                continue;
            }
            if (group->members.empty())
                continue;
            FileType* first = group->members.front();
            mEntries.push_back(FilterEntry{group, first, false});
            // Open dialog with groups G (a, b) and H (c): the entries are G, H, a, b. Current type
            // a first selects 0 through G and then 2 through its own entry; current type c selects
            // 1.
            if (group == mPreferredGroup || (mCurrentType && first == mCurrentType))
                preselected = position();
        }
    }

    for (FileTypeGroup* offered : mOfferedGroups) {
        FileTypeGroup* group = fileTypeGroupOrDefault(offered);
        if (!group || group == allFiles)
            continue;
        // In the open dialog a group of one type is covered by its group entry.
        if (mode == SelectorMode::OpenFile && group->members.size() < 2)
            continue;
        for (FileType* type : group->members) {
            // Save entries use the singular name and always carry a type, from which runFile()
            // takes the extension to add.
            mEntries.push_back(FilterEntry{nullptr, type, mode == SelectorMode::SaveFile});
            if (mCurrentType && type == mCurrentType)
                preselected = position();
        }
    }

    if (mHasAllFiles) {
        // Read before the push, the size is the index the new entry will get.
        if (mPreferredGroup && mPreferredGroup == allFiles)
            preselected = static_cast<int>(mEntries.size());
        mEntries.push_back(FilterEntry{allFiles, nullptr, false});
    }
    return preselected;
}
