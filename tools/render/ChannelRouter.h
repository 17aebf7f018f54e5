#pragma once

// Gives each MIDI channel of a file the instrument slots of the presets it
// plays. A channel's notes go to the slot of the preset its bank select and
// program change name when the note starts; the slot is a channel of the
// engine of its own (slot s on channel s + 1), so the router rewrites every
// message's channel, and the preset's instrument hears each of its slots. Note-offs and key pressure follow their note to its slot, and
// controllers, channel pressure and pitch bend reach every slot the channel
// holds, so that switching presets keeps the channel's state and notes
// sounding keep theirs.
//
// Slots are filled before the render while free ones last. After that a
// new preset takes the slot whose notes started longest ago, reloaded at
// the note's time, and that slot is first brought to its new channel's
// controller state.

#include "tools/render/EngineDriver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

class ChannelRouter {
public:
    static constexpr int kChannels = 16;
    static constexpr int kDrumChannel = 9; // channel 10
    static constexpr int kDrumBank = 128;

    // The preset a channel (0-15) plays when it asks for bank and program;
    // -1: none, and its notes are dropped.
    using Resolver = std::function<int(int channel, int bank, int program)>;

    struct Load {
        int slot = 0;
        int channel = 0;
        int preset = 0;
        bool duringRender = false; // else before the render starts
        int64_t frame = 0;         // during the render: before the block holding this frame
    };
    // A channel's notes start playing another preset (the first one included).
    struct Choice {
        int64_t frame = 0;
        int channel = 0;
        int bank = 0; // what the channel asked for
        int program = 0;
        int preset = 0; // what it got
    };

    // A controller's value before the file sets it (number below 120); the
    // engine starts every controller at 0.
    struct Start {
        int controller = 0;
        int value = 0;
    };

    // Each slot a channel takes is first brought to the channel's
    // controllers, those the file has not set yet at their starts.
    ChannelRouter(Resolver resolve, int slots, const std::vector<Start>& starts = {});

    // The file's channel messages in frame order.
    void route(const std::vector<DriverEvent>& events);

    const std::vector<DriverEvent>& events() const { return mOut; }
    const std::vector<Load>& loads() const { return mLoads; }
    const std::vector<Choice>& choices() const { return mChoices; }
    // Notes of channels that asked for a preset there is none of.
    int droppedNotes() const { return mDroppedNotes; }

private:
    static constexpr int kControllers = 120; // the channel mode messages above are not state
    static constexpr int kBendCentre = 0x2000;

    struct ChannelState {
        int bank = 0;
        int program = 0;
        int lastPreset = -1;
        int values[kControllers] = {};
        uint64_t changed[kControllers] = {}; // when each was last set; 0: never
        int bend = kBendCentre;
        int pressure = 0;
    };
    // What the engine has heard on a slot's channel.
    struct SlotState {
        int channel = -1; // -1: free
        int preset = -1;
        uint64_t lastNote = 0;
        int values[kControllers] = {};
        int bend = kBendCentre;
        int pressure = 0;
    };

    int presetFor(int channel);
    int slotFor(int channel, int preset, int64_t frame);
    void bringToChannel(int slot, int channel, int64_t frame);
    void emit(int64_t frame, int slot, uint8_t type, int data1, int data2);
    void toChannelSlots(int channel, const DriverEvent& event);
    void noteOn(const DriverEvent& event, int channel);
    void toNoteSlots(const DriverEvent& event, int channel, bool ending);

    Resolver mResolve;
    std::map<std::tuple<int, int, int>, int> mResolved;
    std::map<std::pair<int, int>, int> mSlotOf; // (channel, preset) -> slot
    std::vector<SlotState> mSlots;
    int mStart[kControllers] = {}; // each controller's value before the file sets it
    ChannelState mChannels[kChannels];
    uint16_t mHeld[kChannels][128] = {}; // the slots holding each key's notes
    uint64_t mSequence = 0;
    std::vector<DriverEvent> mOut;
    std::vector<Load> mLoads;
    std::vector<Choice> mChoices;
    int mDroppedNotes = 0;
};
