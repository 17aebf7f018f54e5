#pragma once

// The presets of a SoundFont bank as gwRender sees them: listed by bank and
// program, looked up by name or number, chosen for what a channel asks for,
// and located for the load dispatcher.

#include "gp/LocationPath.h"

#include <string>
#include <vector>

class BankPresets {
public:
    struct Preset {
        int bank = 0;
        int program = 0;
        // The name its location gives it: its own, or for a preset whose
        // name an earlier one has, or that has none, one made from its place
        // in the table (Sf2Bank::Header::locationName).
        std::string name;
        int fileIndex = 0; // its place in the bank's preset table
    };

    // Reads the bank's tables: kExitWritten, or the exit status of the
    // failure (RenderExit) with its cause in plain words in error.
    int open(const std::string& path, std::string& error);

    // By bank, then program; of presets with the same bank and program only
    // the first in the bank's table.
    const std::vector<Preset>& presets() const { return mPresets; }

    // Indices into presets(), -1 when there is none.
    int find(int bank, int program) const;
    int findName(const std::string& name) const;
    int lowestBankWith(int program) const;
    // What a channel plays when it asks for bank and program: that preset,
    // else for drums drum kit 0 (bank 128) or nothing, else the program of
    // bank 0, else the bank's first preset.
    int choose(int bank, int program, bool drums) const;

    // The location that loads the preset.
    LocationPath location(int preset) const;

    // bank 0 program 5 "Name"
    std::string describe(int preset) const;

    // What is wrong with a bank that opened all the same (Sf2Bank::damage).
    const std::vector<std::string>& damage() const { return mDamage; }

private:
    LocationPath mFile;
    std::vector<std::string> mDamage;
    std::vector<Preset> mPresets;
    std::vector<Preset> mInFileOrder;
};
