#include "Engine/Render/Voice.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Render/Machines/SliceSequence.h"

int Voice::readSample(const ReadBuffers& buffers, int frames, ReadFlags flags, PitchFollower* follower,
                      const render::RenderKernels& kernels) noexcept
{
    const ReadResult result = streamSlot
                                  ? reader.readStreamed(*streamSlot, buffers, frames, pitchRatio(), flags, follower, kernels)
                                  : reader.read(buffers, frames, pitchRatio(), flags, follower, kernels);
    if (result.status == ReadStatus::Done)
        killState = kVoiceDone;
    else if (result.status == ReadStatus::FadeOut && killState == kVoicePlaying)
        beginFadeOut(kPreviewFadeMs);
    return result.frames;
}

void Voice::releaseLoops() noexcept
{
    setFlag(VoiceFlag::KeyHeld, false);
    reader.releaseLoops();
    if (playbackEngine)
        playbackEngine->release();
    // A sequence playing on the voice's zone lets its until_release slice
    // loop give way too.
    const Zone* own = instrument ? instrument->zone(zone) : nullptr;
    if (SliceSequence* sequence = own ? own->sliceSequence.object() : nullptr)
        sequence->releaseLoop();
}

void Voice::beginFadeOut(float timeMs, int32_t fromFrame) noexcept
{
    killState = kVoiceFading;
    fadeDelay[0] = fromFrame > 0 ? fromFrame : 0;
    fadeDelay[1] = 0;
    fadeTimeMs = timeMs;
    fadeStep[0] = -1.0f;
    fadeStep[1] = -1.0f;
}
