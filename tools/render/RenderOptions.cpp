/*
 * Turns the command line into a RenderOptions that the rest of gwRender can use without checking
 * it again, and holds the text that --help prints. parseRenderOptions goes through the arguments
 * once: it stores each option's value, checked by one of two strict number parsers where it is a
 * number, and collects what is not an option as paths. Only after that pass does it judge which
 * options go together and give the paths their roles, so options and paths may be mixed in any
 * order. No file is opened or looked at here; that is left to the caller.
 */
#include "RenderOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Ranges and defaults stand here as plain text, and the ranges again in the error messages below,
// while the checks use named constants: a changed limit has to be changed in all three places.
const char kHelp[] =
    "usage: gwRender [--preset NAME | [--bank N] --program N] [--rate HZ] [--tail SECONDS]\n"
    "                [--block FRAMES] [--voices N] [--no-volume-pan]\n"
    "                <instrument> <midi-file> <out.wav>\n"
    "       gwRender --location @... [--rate HZ] [--tail SECONDS] [--block FRAMES] [--voices N]\n"
    "                <midi-file> <out.wav>\n"
    "       gwRender --list <bank.sf2>\n"
    "       gwRender --help\n"
    "\n"
    "Plays a Standard MIDI File through an instrument offline and writes a 32-bit\n"
    "float stereo WAV file, as it renders.\n"
    "\n"
    "The instrument is a SoundFont 2 bank or anything else the program loads: its\n"
    "own instruments and multis, EXS24 and SampleCell instruments, LM4 kit scripts,\n"
    "drum kits. Those other instruments play as loaded, on the channels they\n"
    "listen to.\n"
    "\n"
    "With a SoundFont bank, each MIDI channel the file uses plays the preset its\n"
    "bank select (controller 0) and program change name; a program change switches\n"
    "the channel's preset from its time on, and notes already sounding keep\n"
    "theirs. Each preset is loaded once for every channel that plays it. Channel\n"
    "volume (controller 7) and expression (11) set each channel's level as General\n"
    "MIDI players do, 40 log10(value / 127) dB (a channel that sets no volume plays\n"
    "at 100), and pan (10) its place at an even power, each half of a stereo preset\n"
    "from its own side, as General MIDI players pan a pair. Channel 10 plays the\n"
    "drum bank (bank 128), as General MIDI files expect. A preset the bank lacks is\n"
    "replaced by the same program of bank 0 (drum kit 0 on channel 10), else by the\n"
    "bank's first preset (on channel 10: silence). gwRender says which preset each\n"
    "channel plays. No program change ends a sounding note; only where more than 16\n"
    "presets would sound or be played by a channel at once do notes end (releasing\n"
    "notes before held ones), and gwRender says whose and when. A note that finds\n"
    "all 256 of the engine's voices sounding is not played, which gwRender says.\n"
    "Each channel's pitch bend spans 2 semitones each way until the file sets the\n"
    "channel's Pitch Bend Sensitivity (RPN 0: semitones and cents, up to 24\n"
    "semitones). Reset All Controllers (121), All Sound Off (120) and General MIDI\n"
    "System On act as General MIDI players have them.\n"
    "\n"
    "Every note sounds at least 10 ms before its note-off reaches the instrument.\n"
    "\n"
    "options:\n"
    "  --preset NAME    every channel plays the bank's preset of that name\n"
    "  --program N      every channel plays program N (0-127) of the lowest bank\n"
    "                   that has it\n"
    "  --bank N         with --program: the program of bank N (0-16383; 128: drums)\n"
    "  --location @...  the instrument as a location in its '@' form: an AKAI\n"
    "                   program on a disk image, a preset of a bank, a file\n"
    "  --rate HZ        sample rate, 8000-192000 (default 44100)\n"
    "  --tail SECONDS   the longest the render goes on after the file's last event\n"
    "                   while notes and effects still sound, 0-600 (default 60)\n"
    "  --block FRAMES   frames rendered at a time, 1-512 (default 512), as a live\n"
    "                   player's block size would have it\n"
    "  --voices N       each instrument slot plays up to N voices (1-256) before it\n"
    "                   steals, instead of the instrument's own limit\n"
    "  --no-volume-pan  a bank's presets ignore channel volume, expression and pan\n"
    "                   (controllers 7, 11 and 10)\n"
    "  --list           prints the bank's presets: bank, program and name\n"
    "  --help           prints this text\n"
    "\n"
    "The render lasts to the file's last event and its End of Track, and on while\n"
    "anything still sounds: it ends where the releases of the last notes and the\n"
    "echoes of the effects have fallen below -100 dBFS for two seconds (the file\n"
    "stops where they fell), or after the tail, which says so when the sound still\n"
    "plays there.\n"
    "\n"
    "MIDI files of formats 0, 1 and 2 play (the tracks of format 2 together), in\n"
    "ticks of a quarter note or of an SMPTE frame; only the tracks the header\n"
    "counts play. The WAV file is never one of the inputs, and a write that fails\n"
    "stops the render at once. A WAV file is written beside its place under a\n"
    "temporary name and takes that place only when whole (through a symbolic link,\n"
    "dangling or not, the place at its end). A device, a pipe, a socket or a\n"
    "terminal (/dev/stdout) is written as it goes, with the sizes of a stream where\n"
    "it cannot seek back, and so is a file the render may not replace (its folder\n"
    "takes no new file, or a sticky folder keeps it), which it says.\n"
    "\n"
    "Renders longer than 20 seconds report their progress on stderr.\n"
    "\n"
    "exit status:\n"
    "  0   the WAV file was written (or the list or this text printed)\n"
    "  2   wrong arguments\n"
    "  3   an input file does not exist or cannot be read, or is a folder, a named\n"
    "      pipe or a device (never waited on)\n"
    "  4   the instrument file (.sf2, .sf3) is not a SoundFont bank\n"
    "  5   the bank is a SoundFont 3 bank, or of another version than 2: not supported\n"
    "  6   the bank is damaged: cut short, or its chunks or tables do not hold together\n"
    "  7   the bank has no preset of that name, or of that bank and program\n"
    "  8   the MIDI file is not a Standard MIDI File, it is damaged, it is larger\n"
    "      than 64 MiB, or it holds nothing to play (the cause is told)\n"
    "  9   the instrument could not be loaded\n"
    "  10  the WAV file cannot be written, or a write failed (the render stops\n"
    "      there, names the cause and leaves what stood at the output as it was;\n"
    "      a file written in place is left cut)\n"
    "  11  the WAV file was written, but samples of the instrument could not be\n"
    "      loaded (each is named): it is not the instrument's whole sound\n"
    "  12  the WAV file named is one of the inputs (the MIDI file, the\n"
    "      instrument, a sample it plays), by any name or link: nothing is written\n"
    "  130 (SIGINT), 143 (SIGTERM), 129 (SIGHUP)  the render was stopped by that\n"
    "      signal (Ctrl-C, kill, a closed terminal): nothing is written and what\n"
    "      stood at the output stays (what is written as it goes holds the render\n"
    "      up to there; a file that had taken its place holds it whole, as said),\n"
    "      and the process ends by the signal, as a shell shows it; a second\n"
    "      signal ends it at once\n";

} // namespace

// The text has static storage, so a caller neither frees it nor has to copy it.
const char* renderHelpText()
{
    return kHelp;
}

// Takes text only when the whole of it is one decimal number within low and high, both included.
// "48000" passes, while "48k", "4.5" and an empty text do not; a leading sign is accepted. value
// is written on success alone, so a caller's default outlives a refused text.
bool parseWholeNumber(const std::string& text, long low, long high, long& value)
{
    // strtol would pass over leading white space.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // end has to reach the end of the text: for "48k" it stops at the k, and for "abc" it stays at
    // the start, so both are refused. On overflow strtol returns the nearest long, which a bound
    // as wide as long would let through without the ERANGE test.
    if (errno == ERANGE || end != text.c_str() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// The counterpart of parseWholeNumber for fractions, with the same contract: the whole text,
// bounds included, value untouched on failure. It accepts whatever strtod reads, so "2.5" and
// "1e2" both pass when in range.
bool parseDecimal(const std::string& text, double low, double high, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN compares false with both bounds and would slip
    // through the range test, hence isfinite.
    if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(parsed) || parsed < low
        || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Expects argv without the program's name, as main passes it. On false, error holds the reason and
// options may be partly filled, so it is not to be used. Where an option is repeated, its last
// value counts.
bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& options, std::string& error)
{
    options = RenderOptions();
    std::vector<std::string> paths;
    bool list = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help wins over whatever follows it, since nothing after it is looked at. A mistake
        // before it is still reported: "--rate x --help" fails on the rate.
        if (arg == "--help" || arg == "-h") {
            options.mode = RenderOptions::Mode::Help;
            return true;
        }
        // Only noted here, because whether the rest of the line suits a listing is known after the
        // loop.
        if (arg == "--list") {
            list = true;
            continue;
        }
        if (arg == "--no-volume-pan") {
            options.volumeAndPan = false;
            continue;
        }
        // An empty argument counts as a path, so the paths after it keep their positions. A file
        // name that begins with a dash is taken for an option and has to be given as "./-name".
        if (arg.empty() || arg[0] != '-') {
            paths.push_back(arg);
            continue;
        }
        // Tested before the value is fetched, so a mistyped last option is called unknown and not
        // short of a value. It also leaves --tail as the only option that can reach the final
        // else: a new option with a value needs both a name here and a branch below.
        const bool knownWithValue = arg == "--preset" || arg == "--location" || arg == "--program" || arg == "--bank"
            || arg == "--rate" || arg == "--tail" || arg == "--block" || arg == "--voices";
        if (!knownWithValue) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like, so "--preset --list" asks for a
        // preset named "--list". The increment keeps the loop from reading it again.
        const std::string value = argv[++i];
        long number = 0;
        if (arg == "--preset") {
            // An empty presetName stands for "not given" in the checks below, so an empty name
            // cannot be stored.
            if (value.empty()) {
                error = "--preset needs a name";
                return false;
            }
            options.presetName = value;
        } else if (arg == "--location") {
            // Only the first character is checked; the location is decoded when the render uses
            // it.
            if (value.empty() || value[0] != '@') {
                error = "--location takes a location in its '@' form, not \"" + value + "\"";
                return false;
            }
            // A location shares the field with an instrument's path, and byLocation tells which of
            // the two it holds.
            options.instrument = value;
            options.byLocation = true;
        } else if (arg == "--program") {
            if (!parseWholeNumber(value, 0, kMaxProgram, number)) {
                error = "--program takes a whole number from 0 to 127, not \"" + value + "\"";
                return false;
            }
            // A program given is zero or more, which the checks after the loop use to tell that
            // there is one.
            options.program = static_cast<int>(number);
        } else if (arg == "--bank") {
            if (!parseWholeNumber(value, 0, kMaxBank, number)) {
                error = "--bank takes a whole number from 0 to 16383, not \"" + value + "\"";
                return false;
            }
            options.bank = static_cast<int>(number);
        } else if (arg == "--rate") {
            if (!parseWholeNumber(value, kMinRate, kMaxRate, number)) {
                error = "--rate takes a whole number of hertz from 8000 to 192000, not \"" + value + "\"";
                return false;
            }
            options.rate = static_cast<int>(number);
        } else if (arg == "--block") {
            if (!parseWholeNumber(value, 1, kMaxBlockFrames, number)) {
                error = "--block takes a whole number of frames from 1 to 512, not \"" + value + "\"";
                return false;
            }
            // At least 1, because the render takes a multiple of this as the divisor that spaces
            // its progress updates: 64 blocks of 512 frames make one every 32768 frames.
            options.blockFrames = static_cast<int>(number);
        } else if (arg == "--voices") {
            if (!parseWholeNumber(value, 1, kMaxVoiceLimit, number)) {
                error = "--voices takes a whole number from 1 to 256, not \"" + value + "\"";
                return false;
            }
            // The render applies a limit only above zero, so the lower bound of 1 makes each
            // accepted value take effect.
            options.voiceLimit = static_cast<int>(number);
        } else if (!parseDecimal(value, 0.0, kMaxTailSeconds, options.tailSeconds)) {
            error = "--tail takes a number of seconds from 0 to 600, not \"" + value + "\"";
            return false;
        }
    }

    // These checks wait for the whole line, so the outcome does not depend on which option came
    // first.
    if (!options.presetName.empty() && options.program >= 0) {
        error = "name a preset either by --preset or by --program, not both";
        return false;
    }
    if (options.bank >= 0 && options.program < 0) {
        error = "--bank needs --program";
        return false;
    }
    if (list) {
        if (options.byLocation || options.presetNamed() || paths.size() != 1) {
            error = "--list takes a bank and nothing else";
            return false;
        }
        options.mode = RenderOptions::Mode::List;
        options.instrument = paths[0];
        return true;
    }
    if (options.byLocation && options.presetNamed()) {
        error = "a location names its instrument itself: no --preset, --bank or --program with --location";
        return false;
    }
    // The MIDI file and the WAV file are the last two paths either way: indexes 1 and 2 of three
    // after an instrument, 0 and 1 of two with a location.
    const size_t wanted = options.byLocation ? 2 : 3;
    if (paths.size() != wanted) {
        error = options.byLocation ? "--location takes a MIDI file and a WAV file"
                                   : "an instrument, a MIDI file and a WAV file are needed";
        return false;
    }
    if (!options.byLocation)
        options.instrument = paths[0];
    options.midiPath = paths[wanted - 2];
    options.outPath = paths[wanted - 1];
    // Caught here because the render's own check of the output would take an empty name for a new
    // file in the current folder and let it pass.
    if (options.outPath.empty()) {
        error = "the WAV file's name is empty";
        return false;
    }
    return true;
}
