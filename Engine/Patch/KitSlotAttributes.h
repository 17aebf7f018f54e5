#pragma once

#include "Engine/Model/PatchValue.h"

#include <cstdint>

class Group;

// What a drum kit's slot settles for the zones of its samples; reset at each
// slot.
struct KitSlotState {
    int32_t lowKey = 60;
    int32_t highKey = 60;
    int32_t rootKey = 60;
    bool clearLoops = false;
    bool oneShotEnvelope = false; // at the slot's end: release := decay, sustain := 0
    float volume = 1.0f;
    float pan = 0.5f;
    float pitch = 1.0f;
    int32_t sampleStart = 0; // frames
    bool playPosOffset = false;
    int32_t fxStart = 0; // the slot's loop, frames
    int32_t fxLength = 0;
    int32_t fxCount = 0;
    bool loopOffset = false; // no attribute sets it
};

// MIDI channels named by the slots of one kit.
struct KitChannels {
    bool differ = false;
    int32_t last = -1;
};

// Applies a SampleSlot tag's attributes (name and value pairs after "index",
// in document order) to the slot's group and state. Unknown names are
// ignored; a value that is not a number reads as its leading numeric part.
void applyKitSlotAttributes(const PatchValue* attributes, int count, Group& group, KitSlotState& slot,
                            KitChannels& channels);

// Route 0 of external modulator k (0..5) from a kit's "modDest" value.
void applyKitModDestination(Group& group, int k, int value);
