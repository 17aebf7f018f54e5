/*
 * Turns a plain path into a location and loads it into an engine slot. A path that is no SoundFont
 * bank is passed on as it is; a bank is opened first to settle which preset the location names.
 * When that fails the location is empty, and it still goes to loadPatch, whose status is the
 * answer.
 */
#include "tools/render/EngineLoad.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Sf2/Sf2Bank.h"

#include <algorithm>
#include <cctype>

namespace {

bool endsWithSf2(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    // Takes unsigned char because tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".sf2";
}

} // namespace

LocationPath loadLocationFor(const std::string& path, const std::string& preset, int program)
{
    LocationPath file;
    file.parseNative(path.c_str(), kStyleNative);
    if (!endsWithSf2(path))
        return file;
    Sf2Bank bank;
    if (bank.open(file) != Sf2Bank::Status::ok || bank.presets().empty())
        return {};
    std::string name;
    if (!preset.empty()) {
        if (bank.findPreset(preset) < 0)
            return {};
        name = preset;
    } else if (program >= 0) {
        const Sf2Bank::Header* best = nullptr;
        // The lowest bank wins whatever the order: of banks 8, 0 and 128 holding the program, 0 is
        // taken. Of equal banks the first stays.
        for (const Sf2Bank::Header& header : bank.presets())
            if (header.preset == program && (!best || header.bank < best->bank))
                best = &header;
        if (!best)
            return {};
        name = best->locationName;
    } else {
        name = bank.presets().front().locationName;
    }
    LocationPath location;
    if (!location.makeSf2Location(file, String(), String(), String(name.c_str())))
        return {};
    return location;
}

int loadIntoEngine(EngineEditor& engine, const std::string& path, int slot, const std::string& preset, int program,
                   std::string* error)
{
    return loadLocationIntoEngine(engine, loadLocationFor(path, preset, program), slot, error);
}

int loadLocationIntoEngine(EngineEditor& engine, const LocationPath& location, int slot, std::string* error)
{
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    EnginePatchFiles& files = engine.patchFiles();
    const int status = files.loadPatch(slot, location, options);
    // Success clears the caller's string, so no older error text is left in it.
    if (error)
        *error = status == kDispatchLoaded ? std::string() : files.lastError();
    return status;
}
