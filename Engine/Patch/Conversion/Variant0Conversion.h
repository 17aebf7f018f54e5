#pragma once

#include "Engine/Model/AutomationList.h"

class ConversionLog;
class Instrument;
class ModelServices;

// The feature set of this edition, applied to a loaded instrument: a master
// EQ, a delay send, an allowed group filter, LoFi and distortion in every
// group, a fixed layout of five internal and six external modulators, one
// group per zone, and the 15 host parameters; everything else the product
// does not offer is removed. Inserted effects and created internal
// modulators start bypassed.
//
// Settings change only: the engine rebuilds every run-time object
// afterwards (groups, sends, instrument inserts). Converting a converted
// instrument changes nothing but its host bindings, which are made again.

// The number of automatable host parameters of this edition
// ("numAutomatableParameters"), which the settings fix.
constexpr int kEditionAutomatableParameters = 15;

struct ConversionContext {
    float sampleRate = 44100.0f;
    AutomationEntryFactory createAutomation;
    // Host parameters bound to the instrument; 0 binds none.
    int automatableParameters = kEditionAutomatableParameters;
    // The engine that plays the instrument, which retires the run-time sets
    // that moved modulators replace; null for none (they are freed at once).
    ModelServices* services = nullptr;
};

// Positive when anything may have changed (each group counts), else 0.
int convertInstrumentVariant0(Instrument& instrument, int slot, const ConversionContext& context, ConversionLog* log);
// The group rules for group groupIndex; answers 1.
int convertGroupVariant0(Instrument& instrument, int groupIndex, ModelServices& services, ConversionLog* log);

// Host parameter index i binds this automation tag.
constexpr int kHostParameterTags[15] = {116, 101, 104, 105, 2, 3, 18, 19, 20, 21, 22, 23, 24, 25, 26};
