/*
 * Picks the loader for a location and carries a slot's settings across a load. The location's
 * class decides first, then the extension, and what neither settles is taken as the program's own
 * instrument. slotSettingsOf has to run before the load replaces the instrument, keepSlotSettings
 * after it.
 */
#include "Engine/Patch/PatchLoadRoute.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchLoader.h"

#include <cctype>
#include <string>

LoadRoute chooseLoadRoute(const LocationPath& location)
{
    switch (location.locationClass()) {
    case kClassEmpty:
        return LoadRoute::Nothing;
    case kClassAkai:
        return LoadRoute::Akai;
    case kClassSf2:
        return LoadRoute::Sf2;
    case kClassGiga:
        return LoadRoute::Giga;
    default:
        break;
    }
    // A std::string must not be built from a null pointer, hence the test.
    std::string extension = location.extension().c_str() ? location.extension().c_str() : "";
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* extension;
        LoadRoute route;
    } kByExtension[] = {
        {"TXT", LoadRoute::Lm4Script},          {"EXS", LoadRoute::Exs},
        {"FXP", LoadRoute::Halion},             {"INS", LoadRoute::SampleCellInstrument},
        {"BNK", LoadRoute::SampleCellBank},     {"QZM", LoadRoute::OwnMulti},
    };
    for (const auto& e : kByExtension) {
        if (extension == e.extension)
            return e.route;
    }
    return LoadRoute::OwnInstrument;
}

bool replacesMulti(LoadRoute route)
{
    return route == LoadRoute::OwnMulti || route == LoadRoute::SampleCellBank;
}

LoadStatus loadStatusOf(int patchLoadResult)
{
    switch (patchLoadResult) {
    case kPatchLoaded:
        return kDispatchLoaded;
    case kPatchTooNew:
        return kDispatchNewerVersion;
    case kPatchWrongKind:
        return kDispatchInvalidFile;
    case kPatchCancelled:
        return kDispatchCancelled;
    default:
        return kDispatchFailed;
    }
}

int firstFreeSlot(const Multi& multi)
{
    for (int slot = 0; slot < kNumSlots; ++slot) {
        if (!multi.instrument(slot))
            return slot;
    }
    // PatchLoader takes -1 as no target slot and then uses the index in the file, so a caller must
    // test for it.
    return -1;
}

SlotSettings slotSettingsOf(const Instrument& instrument)
{
    return {instrument.midiChannel, instrument.output, instrument.muteMode};
}

void keepSlotSettings(Instrument& loaded, const SlotSettings& before)
{
    // A loaded channel of -1 stays; any other value gives way to the slot's former channel.
    if (loaded.midiChannel != -1)
        loaded.midiChannel = before.midiChannel;
    loaded.output = before.output;
    loaded.muteMode = before.muteMode;
}
