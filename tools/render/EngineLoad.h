#pragma once

// Loading whatever the engine's load dispatcher takes into an engine by a
// plain file path, for tests, benchmarks and the offline renderer.

#include "Engine/Edit/EngineEditor.h"
#include "gp/LocationPath.h"

#include <string>

// The location the dispatcher is given for path. A SoundFont 2 bank (".sf2"
// in any case) names one of its presets: the one called preset, else the
// first one with program number program (bank 0 first), else the bank's
// first preset; empty when the bank cannot be read or has no such preset.
LocationPath loadLocationFor(const std::string& path, const std::string& preset = {}, int program = -1);

// Loads path into slot through the dispatcher, without questions about
// missing samples; answers the dispatcher's LoadStatus (the error text,
// when asked for, on failure).
int loadIntoEngine(EngineEditor& engine, const std::string& path, int slot = 0, const std::string& preset = {},
                   int program = -1, std::string* error = nullptr);
// The same for any location the dispatcher loads (an AKAI program, a
// GigaStudio program, a SoundFont 2 preset named by its location, ...).
int loadLocationIntoEngine(EngineEditor& engine, const LocationPath& location, int slot = 0, std::string* error = nullptr);
