#pragma once

#include "Engine/Import/ImportContext.h"
#include "Engine/Import/Lm4/Lm4Script.h"

#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

constexpr const char* kLm4NotAScriptMessage = "Not a valid LM4 script file";
constexpr const char* kLm4BadScriptMessage = "Error in LM4 script file";
constexpr const char* kLm4EmptyGroupName = "LM4 imported <empty>";
// Scripts are short texts; anything larger is not one.
constexpr size_t kMaxLm4ScriptBytes = 16u << 20;
constexpr float kLm4VelocityToVolume = 0.8f;

// An LM4 import answers Imported, Cancelled, Refused (a message said why)
// or Failed (the script cannot be read, or no instrument).
struct Lm4ImportContext : ImportContext {
    using ImportContext::ImportContext;
};

// Builds the slot's instrument from an LM4 kit script: one zone per pad, in
// as few groups as the pads' voice groups allow, samples from the script's
// sample folder.
ImportStatus importLm4Script(Lm4ImportContext& context, const LocationPath& location);
// The same from the script's text; location names the script.
ImportStatus importLm4Script(Lm4ImportContext& context, const char* text, size_t length, const LocationPath& location);
