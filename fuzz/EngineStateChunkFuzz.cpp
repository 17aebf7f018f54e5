// Hands untrusted bytes to the engine as a host's saved state: the chunk is
// read through the patch loader, swapped into the engine and converted, and
// the engine renders a block afterwards. The first byte chooses whether the
// rest is a chunk as it is or bank text the harness wraps in a good header
// and deflates. A chunk that is not read must leave the engine's instrument
// where it was. The engine is made once per process (EngineFuzzing.h).
#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/PatchHeader.h"
#include "platform/UserMessages.h"

#include <zlib.h>

#include "EngineFuzzing.h"
#include "PatchFuzzing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        platform::setUserMessageHandler([](const platform::UserMessage&) { return -1; });
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > (1u << 20))
        return 0;
    const std::string bytes = (data[0] & 4) ? wrappedPatchText(PatchFileKind::Multi, data + 1, size - 1)
                                            : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    enginefuzz::playInput([&](EngineHost& host) {
        Engine& engine = host.engine();
        Instrument* before = engine.multi().createInstrument(0, 44100.0f, 120.0f, &engine.samplePool());
        engine.publishSlots();
        EngineEditor& editor = host.editor();
        const int status = editor.patchFiles().readStateChunk(bytes.data(), bytes.size());
        if (status != 0 && engine.multi().instrument(0) != before)
            std::abort();
        if (editor.patchFiles().loadInProgress())
            std::abort();
        // Kept for the process and cleared for each input.
        static std::vector<float> left(512), right(512);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        engine.handleMidi(0x90, 60, 100, 0);
        engine.processBlock(outputs, 2, 512);
        enginefuzz::Digest digest;
        digest.add(status);
        digest.add(EngineTestPeer::activeVoiceCount(engine));
        for (int s = 0; s < kNumSlots; ++s) {
            const Instrument* in = engine.multi().instrument(s);
            digest.add(in ? in->numZones : -1);
            digest.add(in ? in->numGroups : -1);
        }
        digest.addFrames(left.data(), left.size());
        digest.addFrames(right.data(), right.size());
        return digest.value();
    });
    return 0;
}
