#pragma once

#include "Engine/Import/Lm4Script.h"

#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

enum Lm4ImportStatus : int {
    kLm4Imported = 0,
    kLm4Cancelled = 1, // cancelled or told to stop; the slot is emptied
    kLm4Invalid = 8,   // a message said why
    kLm4Failed = 10,   // the script cannot be read, or no instrument
};

constexpr const char* kLm4NotAScriptMessage = "Not a valid LM4 script file";
constexpr const char* kLm4BadScriptMessage = "Error in LM4 script file";
constexpr const char* kLm4EmptyGroupName = "LM4 imported <empty>";
// Scripts are short texts; anything larger is not one.
constexpr size_t kMaxLm4ScriptBytes = 16u << 20;
constexpr float kLm4VelocityToVolume = 0.8f;

// What an LM4 import works with. The callbacks are optional.
struct Lm4ImportContext {
    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    bool streamOnLoad = false; // groups play by streaming
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
};

// Builds the slot's instrument from an LM4 kit script: one zone per pad, in
// as few groups as the pads' voice groups allow, samples from the script's
// sample folder.
int importLm4Script(Lm4ImportContext& context, const LocationPath& location);
// The same from the script's text; location names the script.
int importLm4Script(Lm4ImportContext& context, const char* text, size_t length, const LocationPath& location);
