/*
 * Splits a path text into drive, directory, name and extension and rebuilds it when one part
 * changes. The setters compose a new mFullPath from the remaining parts and then call split(),
 * which is the one place that normalises the text and derives the parts. mKind is input as well as
 * output there: a kind set beforehand steers the normalising, and an undetermined one is inferred
 * from the parts. Setters therefore settle mKind before they call split().
 */
#include "gp/FilePath.h"

#include "gp/FileType.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view kWindowsSeparators = "\\/";
constexpr std::string_view kPosixSeparators = "/";

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" and nothing else; it is a volume and keeps its form.
bool isBareDrive(std::string_view text)
{
    return text.size() == 2 && isLetter(text[0]) && text[1] == ':';
}

void normalise(std::string& text, FilePath::Kind kind, bool windows)
{
    const char separator = windows ? '\\' : '/';
    if (windows) {
        for (char& c : text) {
            if (c == '/')
                c = '\\';
        }
    }
    // Empty text gets no separator, since that would turn "no folder" into the root.
    if (kind == FilePath::kDirectory && !text.empty() && text.back() != separator)
        text.push_back(separator);
}

std::string normalisedDirectory(std::string_view text)
{
    std::string result(text);
    // The form is judged from the folder text alone. A bare drive is not exempt here as it is in
    // split(), so setDirectory("C:") yields "C:\".
    normalise(result, FilePath::kDirectory, FilePath::isWindowsText(text));
    return result;
}

// Splits what follows the drive into directory, name and extension.
void splitTail(std::string_view tail, std::string_view separators, std::string& directory, std::string& name,
               std::string& extension)
{
    // Parts that are not found are left untouched, so the caller must pass empty strings.
    const size_t lastSeparator = tail.find_last_of(separators);
    std::string_view file = tail;
    if (lastSeparator != std::string_view::npos) {
        directory.assign(tail.substr(0, lastSeparator + 1));
        file = tail.substr(lastSeparator + 1);
    }
    // Only the last dot after the last separator counts: "/a.b/kit.v2.wav" gives the name "kit.v2"
    // and the extension ".wav".
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) {
        name.assign(file);
    } else {
        name.assign(file.substr(0, dot));
        extension.assign(file.substr(dot));
    }
}

} // namespace

bool FilePath::isWindowsText(std::string_view text)
{
    if (text.size() >= 2 && isLetter(text[0]) && text[1] == ':')
        return true;
    if (!text.empty() && text[0] == '\\')
        return true;
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1]))
        return true;
    // "kits\kick.wav" is read as Windows, but "kits/a\b.wav" is not, because '\' may be part of a
    // POSIX name.
    return text.find('\\') != std::string_view::npos && text.find('/') == std::string_view::npos;
}

FilePath::FilePath(const char* text) : FilePath(std::string_view(text ? text : "")) {}

FilePath::FilePath(std::string_view text) : mFullPath(text)
{
    split();
}

FilePath::FilePath(const FilePath& other)
    : mFullPath(other.mFullPath), mFileType(other.mFileType), mKind(other.mKind)
{
    // The parts are derived again from text and kind, which is why both are copied first. For a
    // directory or volume this also sets the file type anew.
    split();
}

FilePath& FilePath::operator=(const FilePath& other)
{
    if (this != &other) {
        mFullPath = other.mFullPath;
        mFileType = other.mFileType;
        mKind = other.mKind;
        split();
    }
    return *this;
}

void FilePath::clear()
{
    mFullPath.clear();
    mDrive.clear();
    mDirectory.clear();
    mName.clear();
    mExtension.clear();
    mFileType = nullptr;
    mKind = kUndetermined;
}

void FilePath::setText(std::string_view text)
{
    mFullPath.assign(text);
    split();
}

void FilePath::setDirectory(std::string_view text)
{
    // Name and extension are kept, so a caller that wants just the folder must start from a
    // cleared path.
    mFullPath = normalisedDirectory(text) + mName + mExtension;
    if (mKind == kUndetermined)
        mKind = kDirectory;
    split();
}

void FilePath::setDrive(std::string_view text)
{
    if (mKind == kUndetermined)
        mKind = kVolume;
    mFullPath = std::string(text) + mDirectory + mName + mExtension;
    split();
}

void FilePath::setFileName(std::string_view text)
{
    mFullPath = mDrive + mDirectory;
    mFullPath.append(text);
    // split() assigns a type to directories and volumes only, so their old type would otherwise
    // stick to the new file. A type already set on a file is kept.
    if (mKind == kDirectory || mKind == kVolume)
        mFileType = nullptr;
    mKind = kFile;
    split();
}

void FilePath::setExtension(std::string_view text, bool withDot)
{
    // The old extension is dropped whole. An empty text with withDot true thus removes it, while
    // with withDot false it leaves a lone dot.
    mFullPath = mDrive + mDirectory + mName;
    if (!withDot)
        mFullPath.push_back('.');
    mFullPath.append(text);
    split();
}

bool FilePath::setFileType(FileType* type)
{
    const bool changed = type != mFileType;
    // On a directory or volume this lasts only until the next split(), which puts the table's type
    // back.
    mFileType = type;
    return changed;
}

std::string FilePath::folderText() const
{
    return mDrive + mDirectory;
}

void FilePath::split()
{
    mDrive.clear();
    mDirectory.clear();
    mName.clear();
    mExtension.clear();
    if (mFullPath.empty()) {
        mKind = kUndetermined;
        return;
    }

    const bool windows = isWindowsText(mFullPath);
    // A volume keeps its text as given, and so does a bare drive such as C:.
    if (mKind != kVolume && !isBareDrive(mFullPath))
        normalise(mFullPath, mKind, windows);

    // Taken after normalising, which may reallocate the string; mFullPath must not change while
    // this view is in use.
    const std::string_view text = mFullPath;
    if (windows) {
        if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
            // Network share: \\server\share is the drive.
            size_t end = text.find_first_of(kWindowsSeparators, 2);
            if (end != std::string_view::npos)
                end = text.find_first_of(kWindowsSeparators, end + 1);
            if (end == std::string_view::npos)
                end = text.size();
            mDrive.assign(text.substr(0, end));
            splitTail(text.substr(end), kWindowsSeparators, mDirectory, mName, mExtension);
        } else {
            size_t start = 0;
            if (text.size() >= 2 && text[1] == ':') {
                mDrive.assign(text.substr(0, 2));
                start = 2;
            }
            splitTail(text.substr(start), kWindowsSeparators, mDirectory, mName, mExtension);
        }
    } else {
        splitTail(text, kPosixSeparators, mDirectory, mName, mExtension);
    }

    // A name that starts with its only dot (.cshrc) is all name.
    if (mName.empty() && !mExtension.empty())
        mName.swap(mExtension);

    // The most specific part decides. "/home/u" has the name "u" and becomes a file, "/home/u/" a
    // directory; "C:\" is a directory and only "C:" a volume.
    if (mKind == kUndetermined) {
        if (!mName.empty())
            mKind = kFile;
        else if (!mDirectory.empty())
            mKind = kDirectory;
        else if (!mDrive.empty())
            mKind = kVolume;
    }
    if (mKind == kDirectory)
        mFileType = fileTypeById(kFileTypeDirectory);
    else if (mKind == kVolume)
        mFileType = fileTypeById(kFileTypeVolume);
}

bool filePathExists(const FilePath& path)
{
    if (path.fullPath().empty())
        return false;
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as missing, as does a
    // path that cannot be examined.
    return ::stat(path.fullPath().c_str(), &info) == 0;
}
