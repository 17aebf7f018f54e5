#include "Engine/Render/Voice.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Render/Machines/SliceSequence.h"

void Voice::releaseLoops() noexcept
{
    // The note-off: its modules release next.
    leaveSteady();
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
