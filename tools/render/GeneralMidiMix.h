#pragma once

// A General MIDI channel's bend, level and place on an instrument that
// hears several channels, each as a player of its own
// (Instrument::channelSet). Every group's pitch bend bends by one range set
// for all instruments, to which ChannelRouter scales each channel's bends.
// With volume and pan, each group gets controller modulators of its own
// that its voices follow channel by channel: channel volume (controller 7)
// and expression (11) scale the level by (value / 127)^2, 40 log10(value /
// 127) dB, as General MIDI players do; pan (10) moves the sound between the
// sides at a constant power, and each half of a stereo pair (two zones, one
// at each side's end) from its own side, as General MIDI players pan the
// two voices of a pair. One instrument then plays a preset on every channel
// with each channel's own bend and level, and no copy of it is needed.

#include <string>

class EngineEditor;

namespace gmmix {

constexpr int kVolumeController = 7;
constexpr int kPanController = 10;
constexpr int kExpressionController = 11;
// What a channel holds before the file sets it.
constexpr int kDefaultVolume = 100;
constexpr int kDefaultPan = 64;
constexpr int kDefaultExpression = 127;
// The external modulators the mix takes in each group: two for the level,
// two more for the pan.
constexpr int kLevelModulators = 2;
constexpr int kPanModulators = 2;

// The level factor of a volume or expression value (0-127).
float volumeGain(int value);
// The balance shift of a pan value (0-127): the far side's level is scaled
// by 1 - |shift| (positive: the left side, towards the right).
float panShift(int value);
// The level factor that keeps a centred sound's power where pan moved it
// by panShift (1 at the centre, the square root of 2 at either end).
float panGain(int value);

// How an instrument follows its channels.
struct Mix {
    bool volumeAndPan = true;
    // Whether any channel moves its pan from the centre: a pan route costs
    // every voice the engine's lean render, so a file that never does is
    // spared them.
    bool pan = false;
    // What a wheel at either end bends by, in cents.
    int bendCents = 200;
};

// Sets the range of every pitch bend route to pitch of the instrument in the
// editor's slot to the mix's; with volume and pan gives every group the
// mix's modulators, those of the pan only with pan; and rebuilds the groups'
// run-time objects. With pan, the zones of a group that sit at one side's
// end are placed by the group's pan modulators instead, from the middle.
// False with the cause in error when a group has no room for them or a
// rebuild failed. For a slot no voice plays yet.
bool addToInstrument(EngineEditor& editor, int slot, const Mix& mix, std::string& error);

} // namespace gmmix
