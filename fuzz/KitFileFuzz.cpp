// Loads untrusted bytes as a drum kit's text through the real loader into a
// fresh engine stand-in. Sample files are never opened: every zone's sample
// is missing, which the kit must survive.
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include "PatchFuzzing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class NoSamples : public ZoneSampleLoader {
public:
    int loadZoneSample(Zone&, const LocationPath&) override { return 2; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const int result = createSampleHeap();
        // Questions go unanswered: old kits are declined.
        platform::setUserMessageHandler([](const platform::UserMessage&) { return -1; });
        return result == kMemoryOk || result == kMemoryHeapExists;
    }();
    if (!ready)
        std::abort();
    if (size > (1u << 20))
        return 0;
    FuzzPatchEngine engine;
    engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    NoSamples samples;
    PatchLoader loader(engine, samples);
    const int result
        = loader.loadKitText(std::string_view(reinterpret_cast<const char*>(data), size), -1, true);
    if (engine.suspended != 0)
        std::abort();
    // Anything but a good load leaves the slot that was there.
    if (result != kPatchLoaded && (!engine.live.instrument(0) || engine.live.instrument(0)->numGroups != 1))
        std::abort();
    if (result == kPatchLoaded && engine.live.instrument(0)->numGroups < 1)
        std::abort();
    return 0;
}
