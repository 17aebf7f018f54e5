#pragma once

#include "Engine/Effects/Effect.h"

#include <cstdint>

class Instrument;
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
// disabled and keeps its state; a send that is on and has no object yet is
// created (reset at sampleRate, scratch buses of blockFrames floats) unless
// the update is InPlace; every send that is on takes its return
// level, bypass and settings (times and rates synced to tempo) and is
// enabled. Answers a bit for every send that is on but has no object: its
// creation was deferred, or its memory could not be had.
uint32_t updateSendEffects(Instrument& instrument, float sampleRate, float tempo, int32_t blockFrames,
                           EffectUpdate update);

// A new engine rate for the instrument's effects and groups: the sends and
// the insert effects store it (lengths and coefficients follow at their next
// settings update; nothing is cleared), and every group stores it. The
// caller rebuilds the groups' run-time objects at the rate.
void setInstrumentSampleRate(Instrument& instrument, float sampleRate);

// The instrument's send effect k (0..4), or null while it does not exist.
SendEffectBase* instrumentSendEffect(const Instrument& instrument, int k) noexcept;
