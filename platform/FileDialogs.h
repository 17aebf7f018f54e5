#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The native handle of the window that owns a dialog; null for none.
using NativeWindow = void*;

enum class FileDialogMode {
    Open, // the chosen file must exist
    Save, // the dialog asks before an existing file is replaced
};

struct FileDialogFilter {
    std::string description; // "WAV Files (*.wav)"
    std::string pattern;     // "*.wav;*.wave"
};

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::Open;
    NativeWindow owner = nullptr;
    // Description, zero byte, pattern, zero byte, ... closed by one more zero
    // byte; two zero bytes for an empty list.
    std::string filter;
    int filterIndex = 0;          // 1-based entry to select first; 0 for none
    std::string initialFolder;    // empty: the dialog's own choice
    std::string fileName;         // the name proposed in the name field
    std::string title;            // empty: the dialog's own title
    std::string defaultExtension; // added to a name typed without one; empty for none

    // The filter text as description and pattern pairs.
    std::vector<FileDialogFilter> filters() const;
};

struct FileDialogAnswer {
    bool chosen = false;
    std::string path;
    int filterIndex = 0; // 1-based entry the user had selected; 0 for none
};

struct FolderDialogRequest {
    NativeWindow owner = nullptr;
    std::string title;       // empty: the dialog's own title
    std::string startFolder; // empty: the dialog's own choice
};

struct FolderDialogAnswer {
    bool chosen = false;
    std::string path;
};

// Shows the system's file and folder dialogs, modal to their owner. Called on
// the user-interface thread.
class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    virtual FileDialogAnswer showFileDialog(const FileDialogRequest& request) = 0;
    virtual FolderDialogAnswer showFolderDialog(const FolderDialogRequest& request) = 0;
};

// Where there is no screen every dialog counts as cancelled.
class HeadlessFileDialogs final : public FileDialogProvider {
public:
    FileDialogAnswer showFileDialog(const FileDialogRequest&) override { return {}; }
    FolderDialogAnswer showFolderDialog(const FolderDialogRequest&) override { return {}; }
};

// Answers dialogs of either kind from a script, in order, and keeps every
// request it was shown. Once the script runs out, dialogs are cancelled.
class ScriptedFileDialogs final : public FileDialogProvider {
public:
    void answerPath(std::string path, int filterIndex = 0);
    void answerCancelled();
    size_t pendingAnswers() const { return mAnswers.size(); }

    FileDialogAnswer showFileDialog(const FileDialogRequest& request) override;
    FolderDialogAnswer showFolderDialog(const FolderDialogRequest& request) override;

    std::vector<FileDialogRequest> fileRequests;
    std::vector<FolderDialogRequest> folderRequests;

private:
    std::deque<FileDialogAnswer> mAnswers;
};

// Runs zenity's file selection (or a program that takes the same
// arguments) and reads the chosen path from its output.
class ZenityFileDialogs final : public FileDialogProvider {
public:
    // The most read back from the program: the first bytes of its output
    // (the path), the last of its error output (why it failed).
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;
    // How long a chooser asked to end by the program's quit has before it is
    // killed, and then to be reaped.
    static constexpr int kEndWaitMs = 1000;

    // The clock its waits are timed by.
    using Clock = std::chrono::steady_clock;
    using ClockNow = Clock::time_point (*)();

    explicit ZenityFileDialogs(std::string program = "zenity", ClockNow now = Clock::now)
        : mProgram(std::move(program)), mNow(now)
    {
    }

    FileDialogAnswer showFileDialog(const FileDialogRequest& request) override;
    FolderDialogAnswer showFolderDialog(const FolderDialogRequest& request) override;

    // The arguments after the program name.
    static std::vector<std::string> fileArguments(const FileDialogRequest& request);
    static std::vector<std::string> folderArguments(const FolderDialogRequest& request);
    // The 1-based filter whose patterns match the path, or 0.
    static int filterIndexFor(const FileDialogRequest& request, const std::string& path);

    // The one line that tells a chooser's failure (an exit status other than
    // chosen, 0, or cancelled, 1, or a signal that ended it): the program,
    // its status or the signal's name, and the last line of its error
    // output that says why, passing over GLib's warnings.
    static std::string chooserFailure(const std::string& program, int waitStatus, const std::string& errors);

    // Asked, after the file's name, when a save would replace a file that
    // the chooser did not ask about: the chooser confirmed a name typed
    // without the extension, and the file with the extension exists. No
    // shows the chooser again; a question nobody answers saves nothing.
    static constexpr const char* kReplaceQuestion = " already exists.\nDo you want to replace it?";

private:
    enum class ReplaceAnswer { Yes, No, Unanswered };
    // Yes at once when no file is at the path.
    static ReplaceAnswer askReplace(const FileDialogRequest& request, const std::string& path);

    // Runs the program, its windows kept in front of the owner's; true with
    // the first line of its output when it ended with status 0. Its error
    // output goes to the terminal only when it failed, as one line; when the
    // program is asked to end (a quit signal) the chooser is ended too, as
    // cancelled: killed when it has not ended after kEndWaitMs, and reaped
    // before this returns unless a debugger holds its end.
    bool run(const std::vector<std::string>& arguments, NativeWindow owner, std::string& answer) const;
    std::string mProgram;
    ClockNow mNow;
};

// Where no chooser can run: says so once per dialog and cancels.
class UnavailableFileDialogs final : public FileDialogProvider {
public:
    static constexpr const char* kMessage =
        "No file chooser is available. Install zenity to choose files and folders.";
    FileDialogAnswer showFileDialog(const FileDialogRequest&) override;
    FolderDialogAnswer showFolderDialog(const FolderDialogRequest&) override;
};

// Called as a chooser of another program starts and about every
// kChooserWaitMs on the user-interface thread while it is open, so that the
// program's own windows go on painting meanwhile. chooserGone tells, when
// asked, whether every window the chooser showed is gone while it ends:
// what the user does from then on is for the program. Installs one (empty:
// none) and returns the one before.
using ChooserWaitHook = std::function<void(const std::function<bool()>& chooserGone)>;
constexpr int kChooserWaitMs = 40;
ChooserWaitHook setChooserWaitHook(ChooserWaitHook hook);

// Maps the owner a request names (null for none) to the window the chooser
// is to stay above: the program's top-level window that holds the one
// named, or the one its dialogs belong to now. Installs one (empty: owners
// are taken as named) and returns the one before.
using DialogOwnerResolver = std::function<NativeWindow(NativeWindow named)>;
DialogOwnerResolver setDialogOwnerResolver(DialogOwnerResolver resolver);

// Whether a program of that name is found on the search path.
bool programOnPath(const std::string& name);
// Installs zenity's dialogs when zenity is installed, otherwise the one
// that explains why nothing can be chosen. Answers whether zenity is used.
bool installDesktopFileDialogs();

// The provider in use: a headless one until the GUI installs its own.
FileDialogProvider& fileDialogProvider();
// Installs a provider (not owned; null goes back to the headless one) and
// returns the one installed before.
FileDialogProvider* setFileDialogProvider(FileDialogProvider* provider);

// Installs a provider for its lifetime.
class FileDialogProviderScope {
public:
    explicit FileDialogProviderScope(FileDialogProvider& provider) : mPrevious(setFileDialogProvider(&provider)) {}
    ~FileDialogProviderScope() { setFileDialogProvider(mPrevious); }
    FileDialogProviderScope(const FileDialogProviderScope&) = delete;
    FileDialogProviderScope& operator=(const FileDialogProviderScope&) = delete;

private:
    FileDialogProvider* mPrevious;
};

} // namespace platform
