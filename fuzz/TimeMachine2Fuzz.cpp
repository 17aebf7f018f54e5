#include "Engine/Render/Machines/TimeMachine2Reader.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

#include <cstring>

// Plays a time machine 2 with random markers (unsorted, equal, beyond the
// sample) and strengths, transient settings, speeds, speed modulation,
// pitches, loops and play ends, in every frame format: every call must fill
// its frames and start at most one slice per frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    FuzzBytes in(data, size);
    const FuzzSample& sample = sharedFuzzSample(in.byte());
    const int32_t frames = sample.frames();
    SliceMarkerList markers;
    fuzzMarkers(in, markers, frames);
    if (in.byte() & 1)
        markers.setLength(static_cast<int32_t>(in.range(-100.0, frames + 100.0)));
    for (int32_t i = 0; i < markers.count(); ++i) {
        const float strength = static_cast<float>(in.range(0.0, 1.0));
        int32_t bits = 0;
        std::memcpy(&bits, &strength, sizeof bits);
        markers.setFlags(i, bits);
    }

    render::TimeMachine2 e;
    e.markerList = &markers;
    e.setSpeed(static_cast<float>(in.range(-1.0, 8.0)));
    e.transientCopy = (in.byte() & 1) != 0;
    e.transientSize = in.int32() % 10000;
    e.rewind(in.range(-10.0, frames + 10.0));

    render::StretchedLoop loop{in.range(-10.0, frames), in.range(-10.0, frames), (in.byte() & 1) != 0, in.byte() % 4};
    constexpr int kBlock = 512;
    float out[2][kBlock];
    float pitch[kBlock];
    float speed[kBlock];
    for (int call = 0; call < 16 && !in.empty(); ++call) {
        const uint8_t flags = in.byte();
        for (int i = 0; i < kBlock; ++i) {
            pitch[i] = static_cast<float>(in.range(-2.0, 300.0));
            speed[i] = static_cast<float>(in.range(-40.0, 4.0));
        }
        render::TimeMachine2Block block;
        block.channelCount = flags & 8 ? 2 : 1;
        block.out[0] = out[0];
        block.out[1] = out[1];
        block.pitch = flags & 1 ? pitch : nullptr;
        block.speed = flags & 2 ? speed : nullptr;
        block.pitchRate = flags & 4 ? 1.0 : in.range(0.0, 80.0);
        block.playEnd = static_cast<int32_t>(in.range(-10.0, frames + 10.0));
        int32_t wanted = 1 + in.byte() * 2;
        const int64_t before = e.slicesStarted();
        // Each call in one of the frame formats (bits 4 and 5 of the flags).
        const render::StretchedStatus status = inFrameFormat(flags >> 4, [&](auto format) {
            using Frames = decltype(format);
            block.channels[0] = block.channels[1] = sample.view<Frames>();
            return render::renderTimeMachine2<Frames>(e, loop, block, wanted);
        });
        requireBounded(static_cast<long>(e.slicesStarted() - before), 2 * (kBlock + 1));
        if (status == render::StretchedStatus::Ended)
            break;
    }
    return 0;
}
