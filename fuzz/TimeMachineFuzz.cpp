/*
 * Lets the shared grain engine harness play a time machine whose quality flag and pitch input the
 * fuzz bytes choose.
 */
#include "Engine/Render/Machines/TimeMachine.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    fuzzGrainEngine<render::TimeMachine>(data, size, [](render::TimeMachine& e, FuzzBytes& in) {
        e.hiQuality = (in.byte() & 1) != 0;
        e.pitchInput = in.range(-1.5, 1.5);
    });
    return 0;
}
