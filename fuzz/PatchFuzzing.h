#pragma once

#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// For the patch-loading harnesses: the engine as the loader sees it, with a
// count of unbalanced suspends.
class FuzzPatchEngine : public PatchEngine {
public:
    Multi& multi() override { return live; }
    SamplePool* samplePool() override { return &pool; }
    bool suspend() override
    {
        ++suspended;
        return true;
    }
    void resume() override { --suspended; }
    unsigned rebuildAfterLoad(int) override { return 0; }
    AutomationEntryFactory automationFactory() override { return {}; }

    SamplePool pool;
    Multi live;
    int suspended = 0;
};

// Zones get no sample; the location is only looked at (a zone that names
// none keeps its place).
class FuzzNoSamples : public ZoneSampleLoader {
public:
    int loadZoneSample(Zone&, const LocationPath& location) override { return location.isEmpty() ? 0 : 2; }
};

// Once per process: the sample heap, and messages that nobody answers (each
// gets the answer that commits to nothing). Aborts when the heap cannot be
// made.
inline void prepareFuzzPatchLoading()
{
    static const bool ready = [] {
        const int result = createSampleHeap();
        platform::setUserMessageHandler([](const platform::UserMessage&) { return -1; });
        return result == kMemoryOk || result == kMemoryHeapExists;
    }();
    if (!ready)
        std::abort();
}

// Plain patch text behind a good header of kind, deflated, so that inputs
// reach the parser and its actions. The compressor is made once per process
// and reset for each text (its making, some 260 KB of tables, was a tenth of
// a run); a reset stream packs the text to the same bytes as a new one.
inline std::string wrappedPatchText(PatchFileKind kind, const uint8_t* text, size_t length,
                                    uint16_t level = kPatchSaveLevel)
{
    static z_stream* packer = [] {
        auto* stream = new z_stream{}; // never ended: it lives as long as the process
        if (deflateInit(stream, 1) != Z_OK)
            std::abort();
        return stream;
    }();
    PatchHeader header;
    header.magic = patchMagic(kind);
    header.formatLevel = level;
    // The header, and the packed text deflated right behind it.
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    const uLong bound = deflateBound(packer, static_cast<uLong>(length));
    std::string file(PatchHeader::kSize + bound, '\0');
    std::memcpy(file.data(), bytes, sizeof bytes);
    if (deflateReset(packer) != Z_OK)
        std::abort();
    packer->next_in = const_cast<Bytef*>(text);
    packer->avail_in = static_cast<uInt>(length);
    packer->next_out = reinterpret_cast<Bytef*>(file.data() + PatchHeader::kSize);
    packer->avail_out = static_cast<uInt>(bound);
    if (deflate(packer, Z_FINISH) != Z_STREAM_END)
        std::abort();
    file.resize(PatchHeader::kSize + packer->total_out);
    return file;
}
