// Loads untrusted bytes as a drum kit's text through the real loader into a
// fresh engine stand-in, twice: once with every zone's sample missing, which
// the kit must survive, and once with every zone given a small sample, so
// that the slots' positions, loops, pitches and levels meet a real length.
// Sample files are never opened.
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include "ImportFuzzing.h"
#include "PatchFuzzing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class NoKitSamples : public ZoneSampleLoader {
public:
    int loadZoneSample(Zone&, const LocationPath&) override { return 2; }
};

// Every zone plays inside its sample with finite, playable values.
void checkKitZones(const Instrument& instrument)
{
    if (!std::isfinite(instrument.masterVolume) || instrument.masterVolume < 0.0f)
        std::abort();
    for (int z = 0; z < instrument.numZones; ++z) {
        const Zone* zone = instrument.zone(z);
        if (!zone || !zone->sample)
            continue;
        const int32_t frames = zone->sample->frameCount;
        if (!(zone->zoneVolume >= 0.0f) || !std::isfinite(zone->zoneVolume) || !(zone->zonePan >= 0.0f)
            || zone->zonePan > 1.0f || !(zone->zoneTune > 0.0f) || !std::isfinite(zone->zoneTune)
            || zone->highKey > 127 || zone->lowKey > 127 || zone->rootKey > 127 || zone->lowVelocity > 127
            || zone->highVelocity > 127)
            std::abort();
        const float offset = zone->group->playPosOffset.offset;
        if (!(offset >= 0.0f) || offset > 1.0f)
            std::abort();
        const float sustain = zone->group->internalModulators[0].envelope.sustain;
        if (!(sustain >= 0.0f) || sustain > 1.0f)
            std::abort();
        for (const LoopRecord& loop : zone->loops) {
            if (loop.mode == kLoopOff || loop.mode == kLoopOneShot)
                continue;
            if (loop.loopStart < 0 || loop.loopLength <= 0 || int64_t{loop.loopStart} + loop.loopLength > frames
                || loop.xfadeLength < 0)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Questions go unanswered: old kits are declined.
    prepareFuzzPatchLoading();
    if (size > (1u << 20))
        return 0;
    NoKitSamples missing;
    FixedSampleLoader present;
    for (ZoneSampleLoader* samples : {static_cast<ZoneSampleLoader*>(&missing), static_cast<ZoneSampleLoader*>(&present)}) {
        FuzzPatchEngine engine;
        engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
        PatchLoader loader(engine, *samples);
        const int result
            = loader.loadKitText(std::string_view(reinterpret_cast<const char*>(data), size), -1, true);
        if (engine.suspended != 0)
            std::abort();
        // Anything but a good load leaves the slot that was there.
        const Instrument* instrument = engine.live.instrument(0);
        if (result != kPatchLoaded && (!instrument || instrument->numGroups != 1))
            std::abort();
        if (result == kPatchLoaded && instrument->numGroups < 1)
            std::abort();
        if (result == kPatchLoaded)
            checkKitZones(*instrument);
    }
    return 0;
}
