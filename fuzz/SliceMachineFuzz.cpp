#include "Engine/Render/Machines/SliceReader.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

// Plays a slice machine with random markers (unsorted, equal, beyond the
// sample), start and end slices, slice loops, fades, speeds, read rates,
// per-frame pitch and releases, in every frame format: every call must fill
// its frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    FuzzBytes in(data, size);
    const FuzzSample& sample = sharedFuzzSample(in.byte());
    const int32_t frames = sample.frames();
    SliceMarkerList markers;
    fuzzMarkers(in, markers, frames);
    markers.startMarkerIndex = static_cast<int8_t>(in.byte()) % 40;
    markers.endMarkerIndex = static_cast<int8_t>(in.byte()) % 40;
    fuzzSliceLoops(in, markers);
    render::SliceMachine m;
    m.markerList = &markers;
    m.fadeInFrames = in.int32() % 5000;
    m.fadeOutFrames = in.int32() % 5000;
    m.targetSpeedRatio = in.byte() == 0 ? 1.0 / 0.0 : in.range(-1.0, 64.0);
    m.rewind(0.0);
    float out[2][256];
    float pitch[256];
    for (int call = 0; call < 32 && !in.empty(); ++call) {
        const uint8_t flags = in.byte();
        if (flags & 1)
            m.release();
        if (flags & 2)
            m.targetSpeedRatio = in.range(0.0, 8.0);
        render::SliceBlock block;
        block.channelCount = flags & 4 ? 2 : 1;
        block.out[0] = out[0];
        block.out[1] = out[1];
        if (flags & 8) {
            for (float& p : pitch)
                p = static_cast<float>(in.range(-2.0, 300.0));
            block.pitch = pitch;
        }
        block.pitchRate = flags & 16 ? in.range(0.0, 80.0) : 1.0;
        // Each call in one of the frame formats (bits 5 to 7 of the flags).
        const int frames = 1 + in.byte();
        inFrameFormat(flags >> 5, [&](auto format) {
            using Frames = decltype(format);
            block.channels[0] = block.channels[1] = sample.view<Frames>();
            render::renderSlices<Frames>(m, block, frames);
            return 0;
        });
    }
    return 0;
}
