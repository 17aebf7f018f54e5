#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FileType;

// A path text split into drive, directory, name and extension, with a kind
// and a file type from the file-type table. Every change rebuilds the whole
// text from the parts and splits it again, so parts and text always agree:
// drive + directory + name + extension == fullPath.
//
// Native paths are POSIX: no drive, '/' separates, '\' is an ordinary
// character ("/home/u/kick.wav": directory "/home/u/", name "kick", extension
// ".wav"). Windows paths that arrive in foreign files and old patches are
// recognised and split the Windows way, with '/' turned into '\': a text is
// read as Windows when it starts with a drive letter and ':', with '\', or
// with two separators (a network share), or when it holds '\' but no '/'.
//
// Parts are never shortened: a long folder or file name is kept whole, since
// cutting it would name a different file.
class FilePath {
public:
    enum Kind : int32_t {
        kUndetermined = 0,
        kFile = 1,
        kDirectory = 2,
        kVolume = 3,
    };

    FilePath() = default;
    // Kind undetermined and no file type; the kind is inferred from the text.
    explicit FilePath(const char* text);
    explicit FilePath(std::string_view text);
    static FilePath fromText(const char* text) { return FilePath(text); }
    FilePath(const FilePath& other);
    FilePath& operator=(const FilePath& other);
    FilePath(FilePath&&) noexcept = default;
    FilePath& operator=(FilePath&&) noexcept = default;

    void clear();
    // Replaces the whole text; kind and file type stay, so the kind decides
    // how the text is read (a directory keeps being a directory).
    void setText(std::string_view text);
    // Replaces drive and directory together; a separator is appended when
    // missing. An undetermined path becomes a directory.
    void setDirectory(std::string_view text);
    // An undetermined path becomes a volume.
    void setDrive(std::string_view text);
    // Name with or without extension; the path becomes a file.
    void setFileName(std::string_view text);
    // withDot: the text already starts with its dot.
    void setExtension(std::string_view text, bool withDot);
    // True when the type differs from the one held before.
    bool setFileType(FileType* type);

    // drive + directory: the folder of the path.
    std::string folderText() const;

    const std::string& fullPath() const { return mFullPath; }
    const std::string& drive() const { return mDrive; }
    const std::string& directory() const { return mDirectory; }
    const std::string& name() const { return mName; }
    // With its leading dot (".wav"), or empty.
    const std::string& extension() const { return mExtension; }
    FileType* fileType() const { return mFileType; }
    Kind kind() const { return mKind; }
    // The text is read the Windows way (see above).
    bool isWindowsForm() const { return isWindowsText(mFullPath); }

    static bool isWindowsText(std::string_view text);

private:
    void split();

    std::string mFullPath;
    std::string mDrive;
    std::string mDirectory;
    std::string mName;
    std::string mExtension;
    FileType* mFileType = nullptr; // not owned
    Kind mKind = kUndetermined;
};

// The path names something that exists (file, folder or other), tested with
// stat: wildcard characters are ordinary characters. False for an empty path.
bool filePathExists(const FilePath& path);
