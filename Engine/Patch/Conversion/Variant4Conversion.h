#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Patch/Conversion/PatchConversion.h"

class ConversionLog;
class Group;
class Instrument;
class ModelServices;
class Multi;

// The feature set of product variant 4, applied to a loaded instrument: six
// group filter types, sampler and streaming playback only, no insert effects
// but the inverter and the filters, a fixed layout of eight internal and
// sixteen external modulators in every group, a master filter or EQ always
// present, no flanger or phaser, and a block of 64 host parameters per slot.
// This edition is variant 0, so the conversion runs only where a caller
// names variant 4 (tests, and a variant-4 build).

// Host parameters each slot's block spans in a variant-4 edition.
constexpr int kVariant4AutomatableParameters = 512;

struct Variant4Context {
    int productVariant = kProductVariant; // the conversion runs only for 4
    int automatableParameters = kVariant4AutomatableParameters;
    AutomationEntryFactory createAutomation;
    // The engine that plays the instruments, which retires the run-time
    // sets that moved modulators replace; null for none (they are freed at
    // once). Settings change only: the engine rebuilds the run-time objects
    // afterwards.
    ModelServices* services = nullptr;
};

// 1 when anything changed, else 0 (and 0 at once for another variant).
int convertInstrumentVariant4(Instrument& instrument, int slot, const Variant4Context& context,
                              ConversionLog* log);
// Every instrument of the multi, slots in order, with a header per
// instrument in the log (emptied first). True when any changed.
bool convertPatchesVariant4(Multi& multi, const Variant4Context& context, ConversionLog* log);

// The group's modulators into the variant-4 layout: roles found are moved
// into their slots, modulators without a role that still route somewhere
// are cleared, missing roles are created inactive. True when the group
// changed (always while one of the roles never created is missing).
bool applyVariant4ModulatorLayout(Group& group, ModelServices& services, ConversionLog* log);
