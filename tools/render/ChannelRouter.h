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
//   resets, and bank and program 0.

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
    // System On (MidiFileReader.h).
    void route(const std::vector<DriverEvent>& events);

    // What the engine is handed, in frame order.
    const std::vector<DriverEvent>& events() const { return mOut; }
    const std::vector<Choice>& choices() const { return mChoices; }
    // Each preset the notes play, in the order of their first notes.
    const std::vector<int>& presets() const { return mPresets; }
    // Notes of channels that asked for a preset there is none of.
    int droppedNotes() const { return mDroppedNotes; }

    // The preset a routed note-on plays; -1 for any other event.
    static int presetOf(const DriverEvent& event) { return event.tag - 1; }

private:
    struct ChannelState {
        int bank = 0;
        int program = 0;
        int lastPreset = -1;
        bool sustained = false; // the sustain pedal is down
    };

    int presetFor(int channel);
    void noteOn(const DriverEvent& event, int channel);
    void controller(const DriverEvent& event, int channel);
    void allSoundOff(int64_t frame, int channel);
    void resetControllers(int64_t frame, int channel);
    void resetChannel(int64_t frame, int channel);
    void emit(int64_t frame, int channel, uint8_t type, int data1, int data2 = 0);

    Resolver mResolve;
    std::map<std::tuple<int, int, int>, int> mResolved;
    std::vector<Start> mStarts;
    ChannelState mChannels[kChannels];
    std::vector<DriverEvent> mOut;
    std::vector<Choice> mChoices;
    std::vector<int> mPresets;
    int mDroppedNotes = 0;
};
