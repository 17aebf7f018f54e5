#include "Engine/Render/Voice.h"

int Voice::readSample(const ReadBuffers& buffers, int frames, ReadFlags flags, PitchFollower* follower) noexcept
{
    const ReadResult result = streamSlot ? reader.readStreamed(*streamSlot, buffers, frames, pitchRatio(), flags, follower)
                                         : reader.read(buffers, frames, pitchRatio(), flags, follower);
    if (result.status == ReadStatus::Done)
        killState = kVoiceDone;
    else if (result.status == ReadStatus::FadeOut && killState == kVoicePlaying)
        beginFadeOut(kPreviewFadeMs);
    return result.frames;
}

namespace {

VoiceReleaseHooks releaseHooks;

} // namespace

void setVoiceReleaseHooks(const VoiceReleaseHooks& hooks) noexcept
{
    releaseHooks = hooks;
}

void Voice::releaseLoops() noexcept
{
    keyHeld = 0;
    reader.releaseLoops();
    if (playbackEngine)
        playbackEngine->release();
    if (playbackEngine && releaseHooks.playbackEngine)
        releaseHooks.playbackEngine(*this);
    if (sequenceZone >= 0 && releaseHooks.sliceSequence)
        releaseHooks.sliceSequence(*this);
}

void Voice::beginFadeOut(float timeMs) noexcept
{
    killState = kVoiceFading;
    fadeDelay[0] = 0;
    fadeDelay[1] = 0;
    fadeTimeMs = timeMs;
    fadeStep[0] = -1.0f;
    fadeStep[1] = -1.0f;
}
