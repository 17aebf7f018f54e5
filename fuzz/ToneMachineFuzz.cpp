#include "Engine/Render/Machines/ToneMachine.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

// The tone machine and its filtered form, by the first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    if (size > 0 && (data[0] & 1))
        fuzzGrainEngine<render::ToneMachineFiltered>(data + 1, size - 1, [](render::ToneMachine&, FuzzBytes&) {});
    else
        fuzzGrainEngine<render::ToneMachine>(data, size, [](render::ToneMachine&, FuzzBytes&) {});
    return 0;
}
