#include "Engine/Render/ToneMachine.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    fuzzGrainEngine<render::ToneMachine>(data, size, [](render::ToneMachine&, FuzzBytes&) {});
    return 0;
}
