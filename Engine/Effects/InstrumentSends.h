#pragma once

#include "Engine/Effects/Effect.h"

#include <cstdint>
#include <memory>

class Instrument;
struct InstrumentEffectStage;
class ModelServices;
class SendEffectBase;

// Largest block the render hands a send; the scratch buses are this long.
constexpr int32_t kSendBlockFrames = 512;

// Bits of updateSendEffects' result, in the instrument's send order.
constexpr uint32_t kSendMissingDelay = 1u << 0;
constexpr uint32_t kSendMissingChorus = 1u << 1;
constexpr uint32_t kSendMissingFlanger = 1u << 2;
constexpr uint32_t kSendMissingPhaser = 1u << 3;
constexpr uint32_t kSendMissingReverb = 1u << 4;

// Brings the instrument's five send effects (delay, chorus, flanger, phaser,
// reverb) up to date with their settings: a send that is switched off is
// disabled and keeps its state; every send that is on takes its return
// level, bypass and settings (times and rates synced to tempo) and is
// enabled. An Allocate update (user-interface thread) creates, off to the
// side, each send that is on and has none yet (reset at sampleRate, scratch
// buses of blockFrames floats) and publishes the sends with a copy of the
// settings (publishInstrumentEffects, through services); an InPlace one (audio thread, between
// blocks) updates the published sends and creates nothing. Answers a bit for
// every send that is on but has no object: its creation was deferred, or
// its memory could not be had (an Allocate update notes those in
// Instrument::unbuiltSends).
uint32_t updateSendEffects(ModelServices& services, Instrument& instrument, float sampleRate, float tempo,
                           int32_t blockFrames, EffectUpdate update);

// User-interface thread: publishes the instrument's effects with the objects
// built in the stage (each already given the settings) in place of those of
// their kinds, and a copy of the instrument's effect settings and the tempo,
// which the render applies to every published object at its next block
// (applyPublishedEffectSettings); with no render running
// (ModelServices::renderAppliesEffectSettings) they are applied at once. The
// replaced objects are retired to services. Builds the module of a staged
// filter effect; false when that or the set could not be had.
bool publishInstrumentEffects(ModelServices& services, Instrument& instrument,
                              std::unique_ptr<InstrumentEffectStage> stage, float sampleRate, float tempo);

// The render's step at the start of a block: the settings of a published set
// not applied yet go into its objects (no lock, no allocation). Whether it
// applied them.
bool applyPublishedEffectSettings(const Instrument& instrument) noexcept;

// A new engine rate for the instrument's effects and groups (audio thread
// between blocks, or no render running): the published sends and insert
// effects store it (lengths and coefficients follow at their next
// settings update; nothing is cleared), and every group stores it. The
// caller rebuilds the groups' run-time objects at the rate.
void setInstrumentSampleRate(Instrument& instrument, float sampleRate);

// The instrument's send effect k (0..4), or null while it does not exist.
SendEffectBase* instrumentSendEffect(const Instrument& instrument, int k) noexcept;
