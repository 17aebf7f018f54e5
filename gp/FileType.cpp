/*
 * Keeps the process-wide list of file types and the groups that the dialogs offer as filters. All
 * functions work on one table object, which owns types and groups; everything handed out is a
 * plain pointer into it. The table must be built first, and each later addition needs an open
 * registration. A registration records the counts at its start, so rolling it back is a cut of
 * both lists to those counts. Lookups by id, by index and by extension read the same lists.
 */
#include "gp/FileType.h"

#include "gp/CLocale.h"
#include "gp/FilePath.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// The vectors hold unique_ptr, so a FileType or FileTypeGroup keeps its address when the lists
// grow, and pointers given to callers stay valid until a rollback or exitFileTypeTable().
struct TypeTable {
    std::vector<std::unique_ptr<FileType>> types;
    std::vector<std::unique_ptr<FileTypeGroup>> groups;
    std::array<FileType*, kBuiltInFileTypeCount> typeById{};
    std::array<FileTypeGroup*, kBuiltInFileTypeGroupCount> groupById{};
    bool built = false;
    // Start of the open registration; -1 while none is open.
    int openTypeCount = -1;
    // Set and cleared together with openTypeCount; the tests for an open registration look at
    // openTypeCount alone.
    int openGroupCount = -1;
    // Registrations begun and not yet rolled back. Ending one does not lower it, because
    // rollBackTypeRegistration() compares it with the record's level.
    int level = 0;
    TypeRegistration startUp;
};

TypeTable& table()
{
    static TypeTable instance;
    return instance;
}

bool canRegister()
{
    const TypeTable& t = table();
    return t.built && t.openTypeCount >= 0;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    }
    return true;
}

// Drops the types and groups from the given counts on. Types that die are
// also taken out of the groups that survive, so no member pointer dangles.
void destroyFrom(int typeCount, int groupCount)
{
    TypeTable& t = table();
    // The caps matter because resize() with a larger count would append null entries.
    const size_t keepTypes = std::min(static_cast<size_t>(typeCount), t.types.size());
    const size_t keepGroups = std::min(static_cast<size_t>(groupCount), t.groups.size());
    // Gathered while the types are still alive; the groups have to be cleared of them before
    // resize() destroys them.
    std::vector<const FileType*> dying;
    for (size_t i = keepTypes; i < t.types.size(); ++i)
        dying.push_back(t.types[i].get());
    for (size_t g = 0; g < keepGroups; ++g) {
        auto& members = t.groups[g]->members;
        std::erase_if(members, [&](const FileType* m) {
            return std::find(dying.begin(), dying.end(), m) != dying.end();
        });
    }
    // A type that stays can have its group among those that go; groupOfType() then gives null for
    // it.
    for (size_t i = 0; i < keepTypes; ++i) {
        FileType* type = t.types[i].get();
        for (size_t g = keepGroups; g < t.groups.size(); ++g) {
            if (type->group == t.groups[g].get())
                type->group = nullptr;
        }
    }
    t.groups.resize(keepGroups);
    t.types.resize(keepTypes);
}

struct BuiltInType {
    const char* singular;
    const char* plural;
    const char* extension;
};

// Row order must follow FileTypeId, since the row number becomes the id. A row too few would still
// compile and leave null texts at the end.
constexpr BuiltInType kBuiltInTypes[kBuiltInFileTypeCount] = {
    {"Unknown", "All Files", "*"},
    {"Directory", "Directories", "*"},
    {"Volume", "Volumes", "*"},
    {"WAV File", "WAV Files", "wav"},
    {"AIFF File", "AIFF Files", "aif"},
    {"SD2 File", "SD2 Files", "sd2"},
    {"MIDI File", "MIDI Files", "mid"},
    {"Executable File", "Executable Files", "exe"},
    {"Dynamic Link Library", "Dynamic Link Libraries", "dll"},
    {"GIF File", "GIF Files", "gif"},
    {"Bitmap File", "Bitmap Files", "bmp"},
    {"Picture File", "Picture Files", "pic"},
};

} // namespace

bool initFileTypeTable()
{
    TypeTable& t = table();
    if (t.built)
        return true;
    // Set before the registration begins, as beginTypeRegistration() and canRegister() both refuse
    // while it is false.
    t.built = true;
    t.startUp = beginTypeRegistration();

    for (int id = 0; id < kBuiltInFileTypeCount; ++id) {
        const BuiltInType& b = kBuiltInTypes[id];
        t.typeById[id] = registerFileType(b.singular, b.plural, b.extension);
    }
    t.typeById[kFileTypeAiff]->addExtension("aiff");
    t.typeById[kFileTypeExecutable]->addExtension("com");

    // No separate group is made for all files: it is the group that registerFileType() created for
    // the "Unknown" type, whose extension is "*".
    t.groupById[kFileTypeGroupAllFiles] = t.typeById[kFileTypeUnknown]->group;
    // Joining this group does not change the group field of the types, which still names the group
    // created with each.
    FileTypeGroup* audio = registerFileTypeGroup("Audio File", "Audio Files");
    addTypeToGroup(t.typeById[kFileTypeWav], audio);
    addTypeToGroup(t.typeById[kFileTypeAiff], audio);
    t.groupById[kFileTypeGroupAudio] = audio;
    t.groupById[kFileTypeGroupSample] = registerFileTypeGroup("Sample File", "Sample Files");
    t.groupById[kFileTypeGroupBitmap] = registerFileTypeGroup("Bitmap File", "Bitmap Files");
    FileTypeGroup* midi = registerFileTypeGroup("Midi Sequence", "Midi Sequences");
    addTypeToGroup(t.typeById[kFileTypeMidi], midi);
    t.groupById[kFileTypeGroupMidi] = midi;

    // The level stays at 1 after this. With 12 types and 12 + 4 groups registered, the next begin
    // gives {1, 12, 16}.
    endTypeRegistration(t.startUp);
    return true;
}

bool exitFileTypeTable()
{
    TypeTable& t = table();
    if (!t.built)
        return false;
    // Registrations made after the start-up that were never rolled back go
    // too: the whole table returns to its state at program start.
    t.groups.clear();
    t.types.clear();
    t.groups.shrink_to_fit();
    t.types.shrink_to_fit();
    t.typeById.fill(nullptr);
    t.groupById.fill(nullptr);
    t.openTypeCount = -1;
    t.openGroupCount = -1;
    // Lets a later initFileTypeTable() start again from level 0.
    t.level = 0;
    t.startUp = TypeRegistration{};
    t.built = false;
    return false;
}

bool isFileTypeTableBuilt()
{
    return table().built;
}

TypeRegistration beginTypeRegistration()
{
    TypeTable& t = table();
    // Before the table exists there is nothing to register into; counting the
    // level anyway would leave the start-up registration out of step.
    if (!t.built || t.openTypeCount >= 0)
        return TypeRegistration{};
    t.openTypeCount = static_cast<int>(t.types.size());
    t.openGroupCount = static_cast<int>(t.groups.size());
    TypeRegistration r{t.level, t.openTypeCount, t.openGroupCount};
    ++t.level;
    return r;
}

void endTypeRegistration(const TypeRegistration& r)
{
    TypeTable& t = table();
    // A begin refused inside an open registration gave level -1, so passing that record here
    // leaves the outer registration open.
    if (r.level < 0 || t.openTypeCount < 0)
        return;
    if (r.typeCount != t.openTypeCount || r.groupCount != t.openGroupCount || r.level != t.level - 1)
        return;
    t.openTypeCount = -1;
    t.openGroupCount = -1;
}

void rollBackTypeRegistration(const TypeRegistration& r)
{
    TypeTable& t = table();
    // Rollbacks must run newest first. With records of levels 1 and 2 the table is at 3, so level
    // 1 is refused until level 2 has been rolled back and the table is at 2.
    if (r.level < 0 || t.openTypeCount >= 0 || t.level <= 0 || t.level != r.level + 1)
        return;
    if (r.typeCount < 0 || r.groupCount < 0)
        return;
    destroyFrom(r.typeCount, r.groupCount);
    --t.level;
}

bool isTypeRegistrationOpen()
{
    return table().openTypeCount >= 0;
}

FileTypeGroup* registerFileTypeGroup(std::string_view singularName, std::string_view pluralName)
{
    if (!canRegister())
        return nullptr;
    auto group = std::make_unique<FileTypeGroup>();
    group->singularName = singularName;
    group->pluralName = pluralName;
    table().groups.push_back(std::move(group));
    return table().groups.back().get();
}

FileType* registerFileType(std::string_view singularName, std::string_view pluralName, std::string_view extension)
{
    if (!canRegister())
        return nullptr;
    // Each type therefore adds one entry to both lists. The result needs no null test, as
    // canRegister() has just passed.
    FileTypeGroup* own = registerFileTypeGroup(singularName, pluralName);
    auto type = std::make_unique<FileType>();
    type->singularName = singularName;
    type->pluralName = pluralName;
    type->addExtension(extension);
    type->group = own;
    own->members.push_back(type.get());
    table().types.push_back(std::move(type));
    return table().types.back().get();
}

void addTypeToGroup(FileType* type, FileTypeGroup* group)
{
    // Works without an open registration and does not look for duplicates: a type added twice is
    // listed twice. destroyFrom() removes every occurrence.
    if (type && group)
        group->members.push_back(type);
}

FileType* fileTypeById(int id)
{
    if (id < 0 || id >= kBuiltInFileTypeCount)
        return nullptr;
    // The array holds nulls before the table is built and after exit, which gives the null result
    // without a separate test.
    return table().typeById[id];
}

FileTypeGroup* fileTypeGroupById(int id)
{
    if (id < 0 || id >= kBuiltInFileTypeGroupCount)
        return nullptr;
    return table().groupById[id];
}

FileType* fileTypeOrDefault(FileType* type)
{
    // Still null when the table is not built, because the default comes from it too.
    return type ? type : fileTypeById(kFileTypeUnknown);
}

FileTypeGroup* fileTypeGroupOrDefault(FileTypeGroup* group)
{
    return group ? group : fileTypeGroupById(kFileTypeGroupAllFiles);
}

FileTypeGroup* groupOfType(const FileType* type)
{
    return type ? type->group : nullptr;
}

int fileTypeCount()
{
    return static_cast<int>(table().types.size());
}

int fileTypeGroupCount()
{
    return static_cast<int>(table().groups.size());
}

FileType* fileTypeAt(int index)
{
    const auto& types = table().types;
    return index >= 0 && static_cast<size_t>(index) < types.size() ? types[index].get() : nullptr;
}

FileTypeGroup* fileTypeGroupAt(int index)
{
    const auto& groups = table().groups;
    return index >= 0 && static_cast<size_t>(index) < groups.size() ? groups[index].get() : nullptr;
}

FileType* findFileTypeByExtension(std::string_view extension)
{
    FileType* found = nullptr;
    // The search goes on after a hit, since only a full pass shows whether the extension is
    // claimed again. "*" belongs to three built-in types and so gives null.
    for (const auto& type : table().types) {
        for (const std::string& own : type->extensions) {
            if (!sameTextIgnoringCase(own, extension))
                continue;
            if (found)
                return nullptr; // claimed twice: identifies none
            found = type.get();
        }
    }
    return found ? found : fileTypeById(kFileTypeUnknown);
}

bool fileTypeOfPath(FilePath& path)
{
    if (path.kind() != FilePath::kFile || !filePathExists(path))
        return false;
    // Stored extensions have no dot, so a leading one is dropped before the comparison. A name
    // that ends in a dot has nothing left and is refused below.
    std::string_view extension = path.extension();
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (extension.empty())
        return false;
    // An extension that no type claims gives the "Unknown" type, which is then set on the path
    // like any other. Null means an ambiguous extension or a table that is not built.
    FileType* type = findFileTypeByExtension(extension);
    if (!type)
        return false;
    return path.setFileType(type);
}
