// Loads untrusted bytes as a module preset into an instrument of two groups,
// through the real loader: the first byte chooses the group (or the
// instrument), the modulator, and whether the rest is a preset file or plain
// text that the harness wraps in a good preset header and deflates. A preset
// that does not load must leave the instrument as it was.
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include "PatchFuzzing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The instrument's patch text.
std::string textOf(Instrument& instrument)
{
    CompressedMemoryFile file;
    if (file.openMemory(nullptr, 0, true) != kFileOk)
        std::abort();
    writeXml(instrument, file, 0, 0, kZonePathAsStored, LocationPath(), 120.0f);
    file.close();
    CompressedMemoryFile in;
    std::string text;
    if (in.openMemory(file.data(), file.dataSize(), false) == kFileOk) {
        char piece[4096];
        int got = 0;
        while ((got = in.read(piece, static_cast<int>(sizeof piece))) > 0)
            text.append(piece, static_cast<size_t>(got));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepareFuzzPatchLoading();
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t steer = data[0];
    const int group = (steer & 3) - 1;           // -1: the instrument
    const int module = ((steer >> 2) & 7) - 1;    // -1: the preset's own
    const std::string bytes = (steer & 0x20) ? wrappedPatchText(PatchFileKind::Preset, data + 1, size - 1, kPresetSaveLevel)
                                             : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzPatchEngine engine;
    Instrument* in = engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    if (!in || !in->addGroup(-1, 44100.0f, 120.0f))
        std::abort();
    // Every input starts from the same instrument: its text is taken once.
    static const std::string before = textOf(*in);
    FuzzNoSamples samples;
    PatchLoader loader(engine, samples);
    const int result = loader.loadModulePresetFromMemory(bytes.data(), bytes.size(), 0, group, module);
    if (engine.suspended != 0 || engine.live.instrument(0) != in || in->numGroups != 2)
        std::abort();
    if (result != kPatchLoaded && textOf(*in) != before)
        std::abort();
    return 0;
}
