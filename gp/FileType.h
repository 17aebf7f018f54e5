#pragma once

#include <string>
#include <string_view>
#include <vector>

class FilePath;
struct FileTypeGroup;

// One kind of file: display names and the extensions (without the dot) that
// identify it; "*" stands for any file. Created and destroyed by the table only.
struct FileType {
    std::string singularName;
    std::string pluralName;
    std::vector<std::string> extensions;
    FileTypeGroup* group = nullptr; // the group created together with the type

    void addExtension(std::string_view extension) { extensions.emplace_back(extension); }
};

// A set of types offered together as one filter of the file dialogs.
struct FileTypeGroup {
    std::string singularName;
    std::string pluralName;
    std::vector<FileType*> members; // in the order added, not owned
};

// Ids of the built-in types.
enum FileTypeId {
    kFileTypeUnknown = 0,
    kFileTypeDirectory = 1,
    kFileTypeVolume = 2,
    kFileTypeWav = 3,
    kFileTypeAiff = 4,
    kFileTypeSd2 = 5,
    kFileTypeMidi = 6,
    kFileTypeExecutable = 7,
    kFileTypeLibrary = 8,
    kFileTypeGif = 9,
    kFileTypeBitmap = 10,
    kFileTypePicture = 11,
    kBuiltInFileTypeCount = 12,
};

// Ids of the built-in groups.
enum FileTypeGroupId {
    kFileTypeGroupAllFiles = 0,
    kFileTypeGroupAudio = 1,
    kFileTypeGroupSample = 2,
    kFileTypeGroupBitmap = 3,
    kFileTypeGroupMidi = 4,
    kBuiltInFileTypeGroupCount = 5,
};

// Marks the start of a registration: the registration level and the numbers
// of types and groups when it began. All -1 when no registration was begun.
struct TypeRegistration {
    int level = -1;
    int typeCount = -1;
    int groupCount = -1;

    bool operator==(const TypeRegistration&) const = default;
};

// The process-wide table. It is built and read on the user-interface thread
// only, and has no lock.

// Builds the table with its built-in types and groups in one registration;
// a second call does nothing. Always true.
bool initFileTypeTable();
// Destroys every type and group (built-in and registered later) and returns
// the table to its state at program start. Always false.
bool exitFileTypeTable();
bool isFileTypeTableBuilt();

// Types and groups can only be registered inside an open registration.
// Beginning while one is open, or before the table is built, gives
// {-1, -1, -1} and changes nothing.
TypeRegistration beginTypeRegistration();
// Closes the open registration when the record is the one begin gave.
void endTypeRegistration(const TypeRegistration& registration);
// Destroys every type and group registered since the record's begin, when it
// is the most recent registration and none is open; otherwise does nothing.
void rollBackTypeRegistration(const TypeRegistration& registration);
bool isTypeRegistrationOpen();

// A new empty group, or null outside a registration.
FileTypeGroup* registerFileTypeGroup(std::string_view singularName, std::string_view pluralName);
// A new type with one extension and its own group of the same names, or null
// outside a registration.
FileType* registerFileType(std::string_view singularName, std::string_view pluralName, std::string_view extension);
// A type can belong to several groups.
void addTypeToGroup(FileType* type, FileTypeGroup* group);

// Built-in entries; null for an id out of range or while the table is not built.
FileType* fileTypeById(int id);
FileTypeGroup* fileTypeGroupById(int id);
// The argument, or the built-in "Unknown" type / all-files group for null.
FileType* fileTypeOrDefault(FileType* type);
FileTypeGroup* fileTypeGroupOrDefault(FileTypeGroup* group);
FileTypeGroup* groupOfType(const FileType* type);

int fileTypeCount();
int fileTypeGroupCount();
// Registration order; null outside 0 .. count-1.
FileType* fileTypeAt(int index);
FileTypeGroup* fileTypeGroupAt(int index);

// The type that claims the extension (no dot, case ignored); the "Unknown"
// type when none does, null when two or more do.
FileType* findFileTypeByExtension(std::string_view extension);
// Gives an existing file its type from its extension; true when the type
// changed. Paths that are not files, missing files, names without extension
// and ambiguous extensions leave the type alone and give false.
bool fileTypeOfPath(FilePath& path);
