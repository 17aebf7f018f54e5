#pragma once

// gwLibrarySetup --import: what the load dispatcher reads, converted into
// the program's instrument files under the library's Instruments folder.

#include <cstdio>
#include <string>

// The exit statuses of an import. A file the importers refuse ends with
// the load dispatcher's own status (LoadStatus: 1 cancelled, 5 newer
// version, 8 not a valid file, 9 not loadable, 10 failed).
enum ImportExit : int {
    kImportDone = 0,
    kImportUsage = 2,
    kImportExists = 3,      // an instrument file is there already (--force replaces it)
    kImportNoSuchPreset = 6, // the bank holds no preset of that bank and program
    kImportCannotWrite = 7, // the instrument could not be written (or no library folder)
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

// Imports what choice names into instrumentsFolder (the library's
// "Instruments" folder, made when missing), telling out what it wrote and
// err what went wrong; answers an ImportExit or the dispatcher's status.
int importIntoLibrary(const ImportChoice& choice, const std::string& instrumentsFolder, std::FILE* out,
                      std::FILE* err);
