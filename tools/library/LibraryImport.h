#pragma once

// gwLibrarySetup --import: what the load dispatcher reads, converted into
// the program's instrument files under the library's Instruments folder.

#include <cstdio>
#include <string>

// The exit statuses of gwLibrarySetup, every one it ends with (README.md
// lists them). A file the importers refuse is refused with their own words;
// the status tells what kind of refusal it was.
enum ImportExit : int {
    kImportDone = 0,          // also: a bank's presets listed for the user to choose
    kImportNotFilled = 1,     // without --import: no instrument could be added to the library
    kImportUsage = 2,         // the arguments are wrong
    kImportExists = 3,        // an instrument file is there already (--force replaces it)
    kImportNewerVersion = 5,  // the file was written by a newer version of the program
    kImportNoSuchPreset = 6,  // the bank holds no preset of that name, or of that bank and program
    kImportCannotWrite = 7,   // the instrument could not be written (or no library folder)
    kImportInvalidFile = 8,   // not a valid file of its kind: damaged, or of a version not read
    kImportNotLoadable = 9,   // the location names nothing the program loads
    kImportFailed = 10,       // the import failed (a preset with nothing to play, ...)
    kImportCannotRead = 11,   // the file does not exist or cannot be read
    // Samples could not be loaded (each is named): the instruments were
    // written without them, or not at all when nothing was left to play.
    kImportSamplesMissing = 12,
};

struct ImportChoice {
    std::string file;       // a path, or an encoded location starting with '@'
    std::string presetName; // --preset
    int bank = -1;          // --bank, with --program
    int program = -1;       // --program
    bool all = false;       // --all
    bool force = false;     // --force
    // What chooses presets of a SoundFont bank.
    bool choosesPresets() const { return !presetName.empty() || program >= 0 || bank >= 0 || all; }
};

// The file as the system opens it from the current folder, named from the
// root: what an instrument names stays true from any working folder.
std::string absoluteFile(const std::string& file);

// Imports what choice names into instrumentsFolder (the library's
// "Instruments" folder, made with the first instrument written into it
// when missing), telling out what it wrote (or the presets to choose from)
// and err what went wrong; answers an ImportExit. What an interrupted
// import left in the folder, or on the way to it, goes first.
int importIntoLibrary(const ImportChoice& choice, const std::string& instrumentsFolder, std::FILE* out,
                      std::FILE* err);
