/*
 * Runs the file and folder dialogs for saving and importing, and keeps two choices alive between
 * dialogs. A new record copies the process-wide save mode and path flag; run turns its kind into a
 * dialog description, shows the dialog and, for two of the save kinds, passes the record to the
 * installed question. Only after a file is accepted do the record's values go back to the
 * process-wide pair. browseForFolder is separate: it needs no record, touches no remembered value
 * and answers relative to a root.
 */
#include "Engine/Import/SaveOptions.h"

#include "platform/FileDialogs.h"

#include <string>
#include <utility>

namespace {

// One kind of dialog: Open or Save, its title and default extension (empty:
// the system's) and its filter pairs, each zero-terminated.
struct DialogKind {
    platform::FileDialogMode mode;
    // Both pointers refer to string literals, so a DialogKind can be returned by value without
    // owning them.
    const char* title;
    const char* defaultExtension;
    std::string filter;
};

std::string pair(const char* description, const char* pattern)
{
    // The zeros are appended as single characters because a literal would stop at its first zero.
    // The "*.mid" pair becomes the description, a zero, "*.mid" and a zero.
    return std::string(description) + '\0' + pattern + '\0';
}

// Kinds sharing a case differ only in asksSaveMode. From run, the default case is reached by kind
// 11 alone.
DialogKind dialogKind(int32_t kind)
{
    using M = platform::FileDialogMode;
    const std::string instruments = pair("Sarvind Instruments (*.qzi)", "*.qzi");
    const std::string multis = pair("Sarvind Multi-Instruments (*.qzm)", "*.qzm");
    switch (kind) {
    case 0:
    case 1: return {M::Save, "Save Instrument", "qzi", instruments};
    case 2:
    case 3: return {M::Save, "Save Multi-Instrument", "qzm", multis};
    case 4: return {M::Save, "Save Preset", "qzp", pair("Sarvind Module Presets (*.qzp)", "*.qzp")};
    case 5: return {M::Save, "Save MIDI file", "mid", pair("MIDI files (*.mid)", "*.mid")};
    case 6:
        return {M::Open, "Locate Sample", "",
                pair("All Sample Types", "*.wav;*.aif;*.aiff;*.snd;*.sf2;*.gig;*.qzs")
                    + pair("WAV Samples (*.wav)", "*.wav") + pair("AIFF Samples (*.aif / *.aiff)", "*.aif;*.aiff")
                    + pair("MPC Samples (*.snd)", "*.snd") + pair("SF2 container (*.sf2)", "*.sf2")
                    + pair("Giga container (*.gig)", "*.gig") + pair("Monolith container (*.qzs)", "*.qzs")};
    case 7: return {M::Open, "", "", pair("executable files (*.exe)", "*.exe")};
    case 8: return {M::Open, "", "", pair("SampleCell Instruments (*.ins)", "*.ins")};
    case 9: return {M::Open, "", "", instruments};
    case 10: return {M::Open, "", "", multis};
    default:
        return {M::Open, "", "",
                pair("All Sarvind Patch Types (*.qzi / *.qzm)", "*.qzi;*.qzm") + instruments + multis};
    }
}

// One set per process, used on the user-interface thread only.
int32_t gRememberedSaveMode = SaveOptions::kDefaultSaveMode;
bool gRememberedAbsolutePaths = SaveOptions::kDefaultAbsolutePaths;
SaveOptions::SaveModeQuestion gSaveModeQuestion;

bool asksSaveMode(int32_t kind)
{
    return kind == SaveOptions::kSaveInstrumentWithMode || kind == 2;
}

// Keeps the final slash: "/a/b.qzi" gives "/a/", while a bare "b.qzi" gives an empty string.
std::string folderOfFile(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// Runs after the member initialisers, so the remembered pair replaces the defaults written in the
// class.
SaveOptions::SaveOptions() { loadRemembered(); }

void SaveOptions::loadRemembered()
{
    saveMode = gRememberedSaveMode;
    absoluteSamplePaths = gRememberedAbsolutePaths;
}

void SaveOptions::remember() const
{
    if (noRemember)
        return;
    gRememberedSaveMode = saveMode;
    gRememberedAbsolutePaths = absoluteSamplePaths;
}

// Ignores noRemember, and records that already exist keep the values they copied earlier.
void SaveOptions::setRemembered(int32_t mode, bool absolutePaths)
{
    gRememberedSaveMode = mode;
    gRememberedAbsolutePaths = absolutePaths;
}

int32_t SaveOptions::rememberedSaveMode() { return gRememberedSaveMode; }
bool SaveOptions::rememberedAbsolutePaths() { return gRememberedAbsolutePaths; }

bool SaveOptions::run(const String& argument)
{
    resultPath = String();
    platform::FileDialogProvider& dialogs = platform::fileDialogProvider();
    if (kind == kFolderBrowser) {
        platform::FolderDialogRequest request;
        request.owner = ownerWindow;
        request.title = argument.isEmpty() ? "select target folder" : argument.c_str();
        request.startFolder = initialFolder.isEmpty() ? std::string() : initialFolder.c_str();
        const platform::FolderDialogAnswer answer = dialogs.showFolderDialog(request);
        if (!answer.chosen || answer.path.empty())
            return false;
        resultPath = String(answer.path.c_str());
        return true;
    }
    // The folder browser has returned above, so kinds 0 to 11 pass.
    if (kind < 0 || kind > kLastKind)
        return false;
    const DialogKind k = dialogKind(kind);
    platform::FileDialogRequest request;
    request.mode = k.mode;
    request.owner = ownerWindow;
    // Each pair already ends in a zero; this extra one closes the whole list, so it ends in two.
    request.filter = k.filter + '\0';
    request.filterIndex = 1;
    request.initialFolder = initialFolder.isEmpty() ? std::string() : initialFolder.c_str();
    request.fileName = argument.isEmpty() ? std::string() : argument.c_str();
    request.title = k.title;
    request.defaultExtension = k.defaultExtension;
    const platform::FileDialogAnswer answer = dialogs.showFileDialog(request);
    if (!answer.chosen || answer.path.empty())
        return false;
    // Asked before resultPath is set and anything is remembered, so a cancel leaves both
    // untouched, though edits already made to this record stay. The middle test matters because
    // calling an empty std::function throws.
    if (asksSaveMode(kind) && gSaveModeQuestion && !gSaveModeQuestion(*this, folderOfFile(answer.path)))
        return false;
    resultPath = String(answer.path.c_str());
    // Must follow the question, whose edits to the save mode and path flag are what gets stored.
    remember();
    return true;
}

SaveOptions::SaveModeQuestion SaveOptions::setSaveModeQuestion(SaveModeQuestion question)
{
    // Returning the previous question lets a caller put it back later.
    return std::exchange(gSaveModeQuestion, std::move(question));
}

String SaveOptions::sampleSubfolderFrom(const String& fieldText)
{
    // Compared before the clean-up, which would replace the angle brackets and make the default
    // text look like a folder name.
    if (fieldText == kUseDefaultText)
        return String();
    String folder = fieldText;
    folder.makeFileNameSafe(true);
    return folder;
}

namespace {

// A folder's path without the separators at its end ("/" stays).
std::string withoutFinalSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// Compares text only, case included. Root "/s/" and chosen "/s/a/b/" are trimmed to "/s" and
// "/s/a/b", which gives "a/b".
std::string SaveOptions::relativeToRoot(const std::string& chosen, const std::string& root)
{
    if (root.empty())
        return chosen;
    const std::string base = withoutFinalSeparators(root);
    const std::string path = withoutFinalSeparators(chosen);
    if (path == base)
        return {};
    // The added slash stops "/samples2" from counting as inside "/samples". Root "/" already ends
    // in one, and "//" would match no ordinary path.
    const std::string prefix = base == "/" ? base : base + '/';
    if (path.compare(0, prefix.size(), prefix) != 0)
        return {};
    return path.substr(prefix.size());
}

String SaveOptions::browseForFolder(void* owner, const String& root, const char* title, bool* outside)
{
    if (outside)
        *outside = false;
    platform::FolderDialogRequest request;
    request.owner = owner;
    request.title = title ? title : "";
    request.startFolder = root.isEmpty() ? std::string() : root.c_str();
    const platform::FolderDialogAnswer answer = platform::fileDialogProvider().showFolderDialog(request);
    if (!answer.chosen)
        return String();
    // An empty answer is ambiguous, so the trimmed paths are compared again below: with root "/s",
    // choosing "/s/" is not outside but "/t" is.
    const std::string relative = relativeToRoot(answer.path, request.startFolder);
    // Root itself answers empty too, but is no folder outside root.
    if (outside && relative.empty() && !request.startFolder.empty())
        *outside = withoutFinalSeparators(answer.path) != withoutFinalSeparators(request.startFolder);
    return String(relative.c_str());
}
