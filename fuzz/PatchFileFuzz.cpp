// Loads untrusted bytes as a whole patch file from memory, through the real
// loader and element readers, into a fresh engine stand-in. The first byte
// chooses the kind, the target slot, and whether the rest is a container or
// plain text that the harness wraps in a good header and deflates (so that
// inputs reach the parser and the actions).
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include "PatchFuzzing.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepareFuzzPatchLoading();
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t steer = data[0];
    const PatchFileKind kind = (steer & 1) ? PatchFileKind::Multi : PatchFileKind::Instrument;
    const int slot = (steer & 2) ? -1 : (steer >> 4);
    const std::string bytes = (steer & 4) ? wrappedPatchText(kind, data + 1, size - 1)
                                          : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzPatchEngine engine;
    engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    FuzzNoSamples samples;
    PatchLoader loader(engine, samples);
    const int result = loader.loadFromMemory(bytes.data(), bytes.size(), kind, slot, true);
    if (engine.suspended != 0)
        std::abort();
    // Anything but a good load leaves the slot that was there.
    if (result != kPatchLoaded && (!engine.live.instrument(0) || engine.live.instrument(0)->numGroups != 1))
        std::abort();
    // A failed load always says why.
    if (result != kPatchLoaded && result != kPatchCancelled && loader.lastError().empty())
        std::abort();
    return 0;
}
