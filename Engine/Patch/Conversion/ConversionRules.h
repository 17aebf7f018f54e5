#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/NoteValue.h"

#include <cstdint>

class ConversionLog;
class Instrument;
struct EnvelopeSettings;

// Pieces the conversion profiles share.
namespace conversion {

// Filter types the profiles allow in a group, and for the master filter.
enum : int32_t {
    kLp2Pole = 3,
    kHp2Pole = 4,
    kLp4Pole = 6,
    kHp4Pole = 7,
    kBp4Pole = 8,
    kBr4Pole = 9,
    kLp6Pole = 10,
};

// Smoothing of the pitch bend and mod wheel modulators, and the external
// slot of the mod wheel, in every layout.
constexpr float kPitchBendDelayMs = 125.0f;
constexpr float kModWheelDelayMs = 75.0f;
constexpr int kModWheelSlot = 9;

// A route a layout searches for: a target and, for targets that address
// a modulator, its index (-1: any).
struct Route {
    int target;
    int targetModulator;
};

// A group rule ("    -> ") or an instrument rule ("  -> "), when logging.
void logRule(ConversionLog* log, const char* message, bool group);

// Puts kind into a chain of orders right after the effect after (0: first),
// moving the later effects one place on.
template <class OrderOf>
void insertAfter(OrderOf orderOf, int kind, int after)
{
    int32_t* own = orderOf(kind);
    if (!own)
        return;
    const int32_t* previous = after > 0 ? orderOf(after) : nullptr;
    const int32_t place = previous && *previous > 0 ? *previous + 1 : 1;
    for (int k = kInsertCompressor; k <= kInsertDistortion; ++k) {
        int32_t* order = orderOf(k);
        if (k != kind && order && *order >= place)
            ++*order;
    }
    *own = place;
}

// The master EQ a profile inserts: three bands, the whole filter bypassed.
void setMasterEq(FilterSettings& f);
// A tempo-synced value back to free running at length 1.
void unsync(NoteValue& n);
// The instrument's master filter: a bypassed EQ first in the chain when
// there is none, the bypassed EQ in its place when its type is not one of
// the four a master filter may have. True when either rule fired.
bool ensureMasterFilter(Instrument& in, ConversionLog* log);
// Switches the flanger and the phaser off with their defaults; true when
// either was on.
bool killFlangerAndPhaser(Instrument& in, ConversionLog* log);
// The AHDSR of a created volume envelope: full sustain, a 5 ms release.
void setVolumeEnvelope(EnvelopeSettings& envelope);
// Some route in use has a target.
bool hasUsedTarget(const ModulatorRoutes& m);
// Names of modulator types and external sources in the log.
const char* typeName(int type);
const char* sourceName(int source);

} // namespace conversion
