#pragma once

// gwRender's command line: what to render with, from and into, and the exit
// statuses that tell callers why a render failed.

#include <string>

// Every failure has its own status; the help text lists them.
enum RenderExit : int {
    kExitWritten = 0,
    kExitUsage = 2,          // the arguments are wrong
    kExitNoSuchFile = 3,     // an input file does not exist or cannot be read
    kExitNotSoundFont = 4,   // a .sf2 or .sf3 file that does not start as a SoundFont bank
    kExitSoundFont3 = 5,     // a SoundFont 3 bank (or another version than 2)
    kExitDamagedBank = 6,    // a SoundFont bank cut short or damaged
    kExitNoSuchPreset = 7,   // the bank holds no preset of that name, or of that bank and program
    kExitNotMidi = 8,        // the MIDI file is not a Standard MIDI File, or is damaged
    kExitLoadFailed = 9,     // the instrument could not be loaded
    kExitCannotWrite = 10,   // the WAV file cannot be written
    kExitSamplesLeftOut = 11, // written, but without samples of the instrument that could not be loaded
    kExitReplacesInput = 12, // the WAV file named is one of the render's input files
};
// A render stopped by SIGINT, SIGTERM or SIGHUP ends by that signal, which
// a shell shows as 128 plus its number (130, 143, 129).

struct RenderOptions {
    enum class Mode { Render, List, Help };

    Mode mode = Mode::Render;
    // A file path, or with byLocation an '@' location.
    std::string instrument;
    bool byLocation = false;
    // A preset named on the command line plays on every channel.
    std::string presetName;
    int bank = -1;
    int program = -1;
    int rate = 44100;
    double tailSeconds = 60.0;
    // Frames the engine renders at a time.
    int blockFrames = 512;
    // Each instrument slot's voice limit; 0 keeps the instrument's own.
    int voiceLimit = 0;
    // A bank's presets follow channel volume (controller 7) and pan (10),
    // as General MIDI plays them.
    bool volumeAndPan = true;
    std::string midiPath;
    std::string outPath;

    bool presetNamed() const { return !presetName.empty() || program >= 0; }
};

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr double kMaxTailSeconds = 600.0;
constexpr int kMaxBlockFrames = 512;
constexpr int kMaxVoiceLimit = 256;
// SoundFont banks are 14-bit bank select numbers; 128 is the drum bank.
constexpr int kMaxBank = 16383;
constexpr int kMaxProgram = 127;

// Reads the arguments after the program's name. False with the reason in
// error when they are wrong.
bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& options, std::string& error);

// The text --help prints.
const char* renderHelpText();

// A whole decimal integer within [low, high]; false for anything else
// (empty, trailing characters, out of range).
bool parseWholeNumber(const std::string& text, long low, long high, long& value);
// A whole finite decimal number within [low, high].
bool parseDecimal(const std::string& text, double low, double high, double& value);
