// A plain voice render for the engine's tests until the real one is linked:
// the sample read through the voice's reader, the voice's gains, its start
// offset and a linear kill fade. No modules.

#include "Engine/Core/VoiceRender.h"
#include "Engine/Core/RetireQueue.h"
#include "Engine/Render/Voice.h"
#include "support/engine/StandInVoiceRender.h"

#include <algorithm>

float standInSampleRate = 44100.0f;
int standInGroupBuilds = 0;

class VoiceRenderScratch {
public:
    float channel[2][kMaxVoiceBlockFrames] = {};
};

void VoiceRenderScratchDeleter::operator()(VoiceRenderScratch* scratch) const noexcept
{
    delete scratch;
}

VoiceRenderScratchPtr makeVoiceRenderScratch()
{
    return VoiceRenderScratchPtr(new VoiceRenderScratch);
}

// Adds the voice to the outputs rather than overwriting them. With frames 64 and startOffset 16,
// up to 48 frames are read and land at positions 16 to 63.
void renderVoice(VoiceRenderScratch& scratch, float* outLeft, float* outRight, Voice& voice, int frames) noexcept
{
    const int begin = std::min(voice.startOffset, frames);
    int produced = 0;
    if (begin < frames && voice.killState != kVoiceDone) {
        ReadBuffers buffers;
        buffers.out[0] = scratch.channel[0];
        buffers.out[1] = scratch.channel[1];
        produced = voice.readSample(buffers, frames - begin, ReadFlags::None);
    }
    const Sample* sample = voice.reader.sample();
    const bool stereo = sample && sample->channelCount > 1;
    // At 44100 a fade of 10 ms lasts 441 frames. The floor of one frame keeps a zero fade time
    // from dividing by zero below.
    const float fadeFrames = std::max(voice.fadeTimeMs * 0.001f * standInSampleRate, 1.0f);
    for (int i = 0; i < produced; ++i) {
        float gain = 1.0f;
        if (voice.killState == kVoiceFading && begin + i >= voice.fadeDelay[0]) {
            // fadeStep[0] holds the current gain of the fade for both channels, and a negative
            // value means the fade has not begun. It stays in the voice between blocks, and the
            // frame that brings it to zero is not written.
            if (voice.fadeStep[0] < 0.0f)
                voice.fadeStep[0] = 1.0f;
            voice.fadeStep[0] -= 1.0f / fadeFrames;
            if (voice.fadeStep[0] <= 0.0f) {
                voice.killState = kVoiceDone;
                break;
            }
            gain = voice.fadeStep[0];
        }
        const float l = scratch.channel[0][i];
        const float r = stereo ? scratch.channel[1][i] : l;
        outLeft[begin + i] += l * voice.targetGain[0] * gain;
        if (outRight)
            outRight[begin + i] += r * voice.targetGain[1] * gain;
    }
    // A fading voice that starts beyond this block has also produced nothing, and must not be
    // taken as finished by the next check, which ends a fading voice whose sample has run out.
    if (voice.killState == kVoiceFading && begin >= frames)
        return;
    if (voice.killState == kVoiceFading && produced == 0)
        voice.killState = kVoiceDone;
}

bool buildGroupRuntime(Instrument&, Group&, float, RetireQueue&)
{
    ++standInGroupBuilds;
    return true;
}

void startVoiceModules(Voice& voice, const Group&, const Zone&, const NoteContext&) noexcept
{
    voice.modulatorCount = 0;
}

void refreshVoiceModules(Voice&) noexcept {}

void releaseVoiceModules(Voice&) noexcept {}
