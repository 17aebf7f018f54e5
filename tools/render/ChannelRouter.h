#pragma once

// Gives each note of a MIDI file the SoundFont preset its channel's bank
// select and program change name when the note starts, and hands the
// engine the file's messages on the file's own channels as a General MIDI
// player has them:
// - each note-on carries its preset (presetOf), and its channel plays that
//   preset from the note on (PresetSlots moves the channel to the preset's
//   instrument just before it). The notes sounding then play on where they
//   started and end by their channel and key, as the engine releases a
//   note whatever instrument hears its channel now; the channel's pedals
//   hold them as before.
// - every channel starts at the controller values given (General MIDI's
//   volume, pan and expression), where the engine starts each at 0;
// - Reset All Controllers (121) returns expression to 127, modulation to
//   0, the pedals up, channel pressure to 0 and the wheel to its centre,
//   and leaves volume, pan and the program as they are;
// - All Sound Off (120) ends the channel's sound at once: its notes held,
//   sustained and releasing;
// - General MIDI System On resets every channel: the starts, what 121
//   resets, bank and program 0 and the bend range;
// - each channel bends by its own range: 2 semitones until the file sets
//   the Pitch Bend Sensitivity (RPN 0: controllers 101 and 100 at 0, then
//   data entry 6 in semitones and 38 in cents), held to 24 semitones. The
//   engine's instruments all bend by one range, the largest the file's
//   bends use (bendRangeCents), and each pitch bend reaches the engine
//   scaled from its channel's range to that one, to the nearest of the
//   wheel's steps there (at most 0.15 cents off at 24 semitones, where a
//   step is 2400 / 8192 cents; exact on a channel at the largest range,
//   and so on every channel of a file that sets none); a bend held while its
//   channel's range changes is sent again at the new range. Data entry
//   changes no range while no RPN (127/127), another RPN or an NRPN is
//   selected; Reset All Controllers selects none and keeps the range.
//   Data increment and decrement (96, 97) change nothing.

#include "tools/render/EngineDriver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

class ChannelRouter {
public:
    static constexpr int kChannels = 16;
    static constexpr int kDrumChannel = 9; // channel 10
    static constexpr int kDrumBank = 128;
    // A channel's bend range before the file sets one, and the largest.
    static constexpr int kDefaultBendCents = 200;
    static constexpr int kMaxBendCents = 2400;

    // The preset a channel (0-15) plays when it asks for bank and program;
    // -1: none, and its notes are dropped.
    using Resolver = std::function<int(int channel, int bank, int program)>;

    // A channel's notes start playing another preset (the first one included).
    struct Choice {
        int64_t frame = 0;
        int channel = 0;
        int bank = 0; // what the channel asked for
        int program = 0;
        int preset = 0; // what it got
    };

    // A controller's value before the file sets it (number below 120).
    struct Start {
        int controller = 0;
        int value = 0;
    };

    explicit ChannelRouter(Resolver resolve, const std::vector<Start>& starts = {});

    // The file's events in frame order: channel messages and General MIDI
    // System On (MidiFileReader.h). Once: the bends are scaled at the end.
    void route(const std::vector<DriverEvent>& events);

    // What the engine is handed, in frame order.
    const std::vector<DriverEvent>& events() const { return mOut; }
    const std::vector<Choice>& choices() const { return mChoices; }
    // Each preset the notes play, in the order of their first notes.
    const std::vector<int>& presets() const { return mPresets; }
    // Notes of channels that asked for a preset there is none of.
    int droppedNotes() const { return mDroppedNotes; }
    // The range in cents the engine's instruments bend by at a wheel's end:
    // the largest range of any bend off the centre, kDefaultBendCents
    // where there is none.
    int bendRangeCents() const { return mBendRangeCents; }

    // The preset a routed note-on plays; -1 for any other event.
    static int presetOf(const DriverEvent& event) { return event.tag - 1; }

private:
    struct ChannelState {
        int bank = 0;
        int program = 0;
        int lastPreset = -1;
        bool sustained = false; // the sustain pedal is down
        int bend = 0x2000;      // the file's wheel, 0-16383
        int bendSemitones = kDefaultBendCents / 100;
        int bendCents = 0;
        // The RPN selected (controllers 101 and 100; 127: none), and whether
        // an NRPN was selected after it.
        int rpnHigh = 127;
        int rpnLow = 127;
        bool nrpnSelected = false;
    };

    // A pitch bend handed on: where in mOut, its distance from the centre,
    // and the range in cents it bends by there.
    struct RoutedBend {
        size_t index = 0;
        int offset = 0;
        int rangeCents = 0;
    };

    int presetFor(int channel);
    void noteOn(const DriverEvent& event, int channel);
    void controller(const DriverEvent& event, int channel);
    void allSoundOff(int64_t frame, int channel);
    void resetControllers(int64_t frame, int channel);
    void resetChannel(int64_t frame, int channel);
    void dataEntry(const DriverEvent& event, int channel);
    void setBendRange(int64_t frame, int channel, int semitones, int cents);
    void emitBend(int64_t frame, int channel);
    // Every bend handed on, scaled from its channel's range to the largest.
    void scaleBends();
    void emit(int64_t frame, int channel, uint8_t type, int data1, int data2 = 0);

    Resolver mResolve;
    std::map<std::tuple<int, int, int>, int> mResolved;
    std::vector<Start> mStarts;
    ChannelState mChannels[kChannels];
    std::vector<DriverEvent> mOut;
    std::vector<Choice> mChoices;
    std::vector<int> mPresets;
    std::vector<RoutedBend> mBends;
    int mDroppedNotes = 0;
    int mBendRangeCents = kDefaultBendCents;
};
