#include "Engine/Render/StretchedReader.h"
#include "Engine/Render/ToneMachine.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

// Plays a tone machine with random markers, speeds, pitches, formant rates
// and loops: every call must return, within a fixed number of grain changes.
namespace {

class CountingToneMachine : public render::ToneMachine {
public:
    bool nextGrain(float position, bool* wrapped) noexcept override {
        ++grains;
        return ToneMachine::nextGrain(position, wrapped);
    }
    long grains = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    FuzzBytes in(data, size);
    const int32_t frames = 64 + in.byte() * 16;
    FuzzSample sample(frames);
    SliceMarkerList markers;
    fuzzMarkers(in, markers, frames);

    CountingToneMachine e;
    e.markerList = &markers;
    e.endFrame = static_cast<int32_t>(in.range(-10.0, frames + 10.0));
    e.speed = in.range(0.0, 8.0);
    e.updateSpeedRatio();
    e.setSmooth(static_cast<float>(in.range(0.0, 1.0)));
    e.formantShift = static_cast<float>(in.range(0.0, 4.0));
    e.setGrainLength(in.int32() % 4096);
    e.rewind(in.range(-10.0, frames));

    render::StretchedLoop loop{in.range(-10.0, frames), in.range(-10.0, frames), (in.byte() & 1) != 0, in.byte() % 4};
    render::StretchedCursor cursor;
    float out[256];
    float pitch[256];
    float speed[256];
    for (int call = 0; call < 16 && !in.empty(); ++call) {
        const uint8_t flags = in.byte();
        for (int i = 0; i < 256; ++i) {
            pitch[i] = static_cast<float>(in.range(0.0, 2000.0));
            speed[i] = static_cast<float>(in.range(-8.0, 2.0));
        }
        render::StretchedBlock block;
        block.channels[0] = sample.view();
        block.out[0] = out;
        block.pitch = flags & 1 ? pitch : nullptr;
        block.speed = flags & 2 ? speed : nullptr;
        int32_t wanted = 1 + in.byte();
        e.grains = 0;
        if (render::renderStretched<FloatFrames>(e, cursor, loop, block, wanted) == render::StretchedStatus::Ended)
            break;
        requireBounded(e.grains, 256 + 2);
    }
    return 0;
}
