#pragma once

// What the end-to-end tests of the program share: where the main window's
// controls are, the looped tones their libraries are made of, and the
// measurements of what the program played and showed.

#include "ProgramRig.h"

#include "support/Sf2Writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// The "Library" menu button of the source form, the panel's top pane, in
// the frame's coordinates. Its menu opens inside the window, below the
// button: "Delete Instrument", "Save Instrument", a separator, then the
// library's instruments by name.
constexpr int32_t kLibraryButtonX = 218;
constexpr int32_t kLibraryButtonY = ProgramRig::kMenuBarHeight + 67;
constexpr int32_t kLibraryMenuTop = ProgramRig::kMenuBarHeight + 76;
constexpr int32_t kLibraryMenuPadding = 4;
constexpr int32_t kLibraryMenuRowHeight = 16;
// The first instrument's row, after the two commands and the separator
// (a row's height of 8).
constexpr int32_t kFirstInstrumentY =
    kLibraryMenuTop + kLibraryMenuPadding + 3 * kLibraryMenuRowHeight + kLibraryMenuRowHeight / 2;

// The middle of row row (0 first, the separator counting as one) of the
// open "Library" menu.
constexpr int32_t libraryMenuRowY(int32_t row)
{
    return kLibraryMenuTop + kLibraryMenuPadding + row * kLibraryMenuRowHeight + kLibraryMenuRowHeight / 2;
}

// The instrument bar's button that opens the general options, in the
// frame's coordinates, and the dialog's title.
constexpr int32_t kGeneralOptionsX = 579;
constexpr int32_t kGeneralOptionsY = 88;
constexpr const char* kGeneralOptionsTitle = "GENERAL OPTIONS";

// The keyboard form is the panel's bottom pane; white keys are clicked on
// their fronts, below the black keys and above the root-key strip.
constexpr int32_t kKeyboardHeight = 116;
constexpr int32_t kKeyFrontY = 92;

// Message boxes put their buttons along the bottom right, 72 wide, 8
// apart: the middle of the second last one ("No" of "Yes", "No",
// "Cancel"; "OK" of "OK", "Cancel").
constexpr int32_t kSecondLastButtonFromRight = 132;
constexpr int32_t kLastButtonFromRight = 52;
constexpr int32_t kButtonsFromBottom = 28;

// The window a load shows while it runs long (a busy machine's load does).
constexpr const char* kProgressTitle = "Progress";

constexpr int kToneRate = 44100;

// How long a step waits for the program to show or play what it should.
constexpr int kWaitMs = 15000;
// The level above which a recording counts as sound.
constexpr float kSoundLevel = 1e-3f;

// How a process ended, from its wait status: "exit status 0", "signal 1";
// -1 is a status the test could not have (the program's shell took it).
std::string describeEnd(int status);

// A sine of hertz at 44.1 kHz, amplitude in 16-bit steps, four loops long,
// looping over the middle two; played at its own pitch on rootKey.
Sf2TestSample loopedSine(const char* name, double hertz, int loopFrames, int rootKey, double amplitude);

// A bank the library set-up makes a "Piano" and an "Organ" of: a looped
// sine at kToneHertz, 22 whole periods to the loop. "Piano" plays it with
// root key kPianoRoot, so that every key sounds at its own pitch; "Organ"
// with root key 60, so that loading it instead would put every key a major
// sixth too high. In the "Library" menu "Piano" is row kPianoRow.
constexpr double kToneHertz = 440.0;
constexpr int kPianoRoot = 69;
constexpr int32_t kPianoRow = 4;
std::string pianoAndOrganBank();

// The white key A4 (MIDI key 69) of the keyboard form, clicked on its front.
constexpr int32_t kKeyA4X = 476;

// The pitch of a steady tone from its rising zero crossings, interpolated
// between frames: independent of what the test expects to hear, and of a
// dropout in the recording (its median period).
double zeroCrossingHertz(const float* x, size_t frames, double rate);

// The first frame from from on, before to, where the recording is louder
// than level; -1 when none is yet.
long firstSoundOver(const std::vector<float>& recorded, size_t from, size_t to, float level);

// The pixels of a part of the main window's frame, or of another window,
// row by row (those off the window left out).
std::vector<uint32_t> windowArea(ProgramRig& rig, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
std::vector<uint32_t> windowArea(ProgramRig& rig, XWindow window, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

} // namespace e2e
