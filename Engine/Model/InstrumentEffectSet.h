#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/ObjectBlock.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Effect;

// The instrument's run-time insert and send effects as the render sees them:
// published with one release store, read by the render at the start of a
// block and freed only once no block can see them. Besides the objects it
// carries a copy of the settings it was published with; the render applies
// them to the objects (without allocating) at the first block that sees the
// set, so the user-interface thread never writes an object the render runs.
struct InstrumentEffectSet {
    // By InsertEffectKind 1..7; [0] stays null.
    Effect* inserts[kNumInsertEffects + 1] = {};
    // In SendEffect order.
    Effect* sends[kNumSendEffects] = {};
    InstrumentEffectSettings settings;
    // The rate an effect without one takes, and the tempo synced sends follow.
    float sampleRate = 0.0f;
    float tempo = 0.0f;
    // Set once the settings are in the objects; the render's only write.
    mutable std::atomic<uint8_t> settingsApplied{1};
};

// Objects built off to the side for an instrument's next effect set, or,
// once the set is published, the objects and the set it replaced, waiting to
// be freed.
struct InstrumentEffectStage {
    ModuleHolder<Effect> inserts[kNumInsertEffects + 1];
    ObjectBlock<Effect> sends[kNumSendEffects];
    std::unique_ptr<InstrumentEffectSet> set;
};
