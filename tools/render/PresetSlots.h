#pragma once

// The engine's instrument slots for the presets of a SoundFont bank that a
// file's channels play (gwRender). Each preset is loaded once, into a slot
// of its own, and its instrument hears every channel that plays it, each
// channel as a player of its own (Instrument::channelSet); each channel
// keeps its bend range, and with volume and pan its level and place
// (gmmix). Just before a note
// starts its channel moves to the note's preset (ChannelRouter tags it):
// the notes the channel sounds on another preset play on there, and end by
// their channel and key, as the engine releases a note whatever instrument
// hears its channel now.
//
// The presets are loaded before the render while slots last. A preset not
// loaded takes, at its note, a slot and loads into it alone, the notes of
// every other slot sounding on. A preset a channel plays keeps its slot
// while another can give way; the slot given up is, in this order, the first
// there is of:
// - one no channel plays and no note sounds on, the one idle longest;
// - one no channel plays whose notes all release (no key or pedal holds
//   them), those that started longest ago: their releases end, and that is
//   told;
// - one a channel plays and no note sounds on, the one idle longest: the
//   channel loads it again at its next note;
// - one no channel plays whose notes are held, those that started longest
//   ago (all sixteen then hold presets that sound): they end, and that is
//   told.
// Notes that end so fade out over a few milliseconds from the frame of the
// note that takes their slot, as a stolen voice does (Engine::endSlotVoices).
// A channel that moves to another preset leaves its own, so one of these is
// always there. A note that finds every one of the engine's voices
// sounding, none of them fading for a slot given up, is not played, and
// that is told too.

#include "Engine/Core/Engine.h"
#include "tools/render/GeneralMidiMix.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BankPresets;
class EngineEditor;

class PresetSlots {
public:
    // mix: how each loaded preset follows its channels.
    PresetSlots(EngineEditor& editor, const BankPresets& bank, int voiceLimit, const gmmix::Mix& mix);
    ~PresetSlots();
    PresetSlots(const PresetSlots&) = delete;
    PresetSlots& operator=(const PresetSlots&) = delete;

    // Loads the presets in their order while slots are free. False with the
    // cause in error when a load failed.
    bool preload(const std::vector<int>& presets, std::string& error);

    // The driver's event hook: a routed note-on (ChannelRouter::presetOf)
    // has its channel hear its preset's instrument from here, loaded first
    // where no slot holds it; blockOffset is where in its block the engine
    // takes the event.
    void beforeEvent(const DriverEvent& event, int32_t blockOffset);

    // What the render is told when notes end to make room, as it happens,
    // and of the notes the engine drops, after the block that drops them.
    void setTell(std::function<void(const std::string&)> tell) { mTell = std::move(tell); }
    // Called after each load, before the render and during it.
    void setAfterLoad(std::function<void()> afterLoad) { mAfterLoad = std::move(afterLoad); }
    // The cause of the first load that failed during the render; empty
    // while none did. The notes of its preset stay silent.
    const std::string& error() const { return mError; }

private:
    struct Slot {
        int preset = -1;        // -1: empty
        uint16_t channels = 0;  // the channels that play it now (bit c: channel c)
        int64_t lastNote = -1;  // the frame of the latest note it started
        int64_t lastHeard = -1; // the latest frame a channel played it or a note sounded on it
        // The engine's count of blocks done at its latest note: the slot's
        // voice count shows that note only once a block has passed.
        int64_t noteBlock = -1;
    };

    // What a slot's notes do now.
    enum class Sound { Silent, Releasing, Held };
    // The slot it gives up for a new preset, and what sounds there and in the others.
    struct Pick {
        int slot = -1;
        Sound sound = Sound::Silent;
        bool othersSound = true; // every other slot holds notes that sound
    };

    int slotOf(int preset) const;
    void setChannels(int slot, uint16_t channels);
    // A slot for preset at the event (blockOffset frames into its block),
    // emptied where needed; -1 when a load failed.
    int makeRoom(int preset, const DriverEvent& event, int32_t blockOffset);
    Pick pickSlot(int64_t frame) const;
    // Follows the keys and pedals that hold the slots' notes.
    void followRelease(const DriverEvent& event);
    Sound soundOf(int slot, uint16_t heldSlots) const;
    bool loadInto(int slot, int preset, std::string& error);
    void tellEnded(int64_t frame, const Pick& pick, uint32_t channels, int preset);

    Engine& mEngine;
    EngineEditor& mEditor;
    const BankPresets& mBank;
    const int mVoiceLimit;
    const gmmix::Mix mMix;
    Slot mSlots[kNumSlots];
    int mChannelSlot[16]; // the slot each channel plays; -1: none
    // The slots whose notes each channel's keys hold down (bit s: slot s),
    // by key; those whose notes its pedals hold after their keys; its
    // pedals down (bit 0 sustain, bit 1 sostenuto).
    uint16_t mKeySlots[16][128] = {};
    uint16_t mPedalSlots[16] = {};
    uint8_t mPedals[16] = {};
    std::function<void(const std::string&)> mTell;
    std::function<void()> mAfterLoad;
    std::string mError;
};
