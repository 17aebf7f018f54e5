#pragma once

#include "gp/LocationPath.h"
#include "gp/String.h"

#include <cstdint>
#include <functional>
#include <string>

// Where a save or a conversion puts patches and samples, and at the same
// time the request an importer fills for a file or folder dialog. Two
// choices carry over from one record to the next: the save mode and
// whether sample paths are stored absolute.
struct SaveOptions {
    enum SaveMode : int32_t { kPatchOnly = 0, kPatchAndSamples = 1, kMonolith = 2 };
    // Dialog kinds the importers use.
    enum Kind : int32_t {
        kSaveInstrumentWithMode = 0, // "Save Instrument", with the save mode choices
        kSaveMidiFile = 5,
        kOpenSampleCellInstrument = 8,
        kFolderBrowser = 12,
        kLastKind = 12,
    };

    // Defaults when the settings hold nothing.
    static constexpr int32_t kDefaultSaveMode = kPatchAndSamples;
    static constexpr bool kDefaultAbsolutePaths = true;

    SaveOptions();

    // Copies the remembered save mode and absolute-paths flag in.
    void loadRemembered();
    // Keeps this record's save mode and absolute-paths flag for the next
    // record, unless noRemember is set. A dialog calls it after a successful
    // file choice only.
    void remember() const;

    // Shows the dialog of kind through the platform's file dialogs. For
    // kinds 0..11 argument is the name proposed in the name field, for kind
    // 12 (the folder browser) the title when it is not empty. Kinds 0 and 2
    // then ask the save mode choices (when the user interface installed
    // them), which may still cancel. True when something was chosen:
    // resultPath holds it, and a file dialog's choices are remembered
    // (unless noRemember is set).
    bool run(const String& argument);

    // The save mode choices of kinds 0 and 2, asked after the file was
    // chosen: they edit saveMode, absoluteSamplePaths, keepExistingSamples
    // and sampleSubfolder of the request, saveFolder being the chosen
    // file's folder; false cancels the save. Installs one (empty: none, the
    // request's values stand) and returns the one before.
    using SaveModeQuestion = std::function<bool(SaveOptions& request, const std::string& saveFolder)>;
    static SaveModeQuestion setSaveModeQuestion(SaveModeQuestion question);

    // The text the sub-folder field shows for the default folder.
    static constexpr const char* kUseDefaultText = "<use default>";
    // The sub-folder a field's text names: empty for the default, else one
    // folder name with every character a file name cannot hold (and dots)
    // made an underscore.
    static String sampleSubfolderFrom(const String& fieldText);
    // What the folder browser answers under root: the part of chosen below
    // root (empty for root itself, or for a folder outside root, which the
    // samples folder cannot be); chosen whole without a root.
    static std::string relativeToRoot(const std::string& chosen, const std::string& root);
    // The folder browser over owner, starting at root (empty: anywhere):
    // the chosen folder relative to root, empty when cancelled or for root
    // itself or a folder outside it; outside (when given) tells whether the
    // user chose a folder outside root.
    static String browseForFolder(void* owner, const String& root, const char* title, bool* outside = nullptr);

    // The remembered values as the settings store them, read at start-up
    // and written at exit.
    static void setRemembered(int32_t saveMode, bool absolutePaths);
    static int32_t rememberedSaveMode();
    static bool rememberedAbsolutePaths();

    String title;                   // read by neither the importers nor the dialogs
    String resultPath;              // the chosen file or folder; emptied by every run
    String sampleSubfolder;         // empty: the default folder, else "<sampleSubfolder> Samples"
    bool keepExistingSamples = false;
    bool absoluteSamplePaths = kDefaultAbsolutePaths;
    bool samplesRequired = false;   // only "patch + samples" may be chosen
    bool patchOnlyRequired = false; // only "patch only" may be chosen
    int32_t kind = 0;               // file-dialog kind 0..12
    String initialFolder;
    bool noRemember = false;
    void* ownerWindow = nullptr;
    int32_t saveMode = kDefaultSaveMode;
};

// The same record as the file dialogs of the importers take it.
using ImportDialogRequest = SaveOptions;
