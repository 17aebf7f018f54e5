#pragma once

// A steady voice's block, and what the engine asks for ahead of each voice,
// inline: the engine's loop over the voices takes them without a call (the
// calls and the registers they save cost a held voice's 32- and 64-frame
// blocks several per cent). The lean and full renders (VoiceRender.cpp)
// share the read and the mix.

#include "Engine/Core/VoiceRender.h"
#include "Engine/Core/VoiceRenderScratch.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Render/Prefetch.h"
#include "Engine/Render/SampleReaderSteady.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace voicerender {

// The normal playback mode: the voice's sample read straight through its
// reader into the scratch's signal buffers. Answers the frames written.
// Every pass ends its sub-block: a read that makes no progress without
// ending the voice ends it, so nothing waits on a voice that cannot play.
// at: where in the scratch's buffers the read begins.
int readNormalMode(VoiceRenderScratch& scratch, Voice& voice, int n, ReadFlags flags,
                   PitchFollower* follower = nullptr, int at = 0) noexcept;

// The volume routes of a steady voice some of whose gains move: those asked
// again (a held gain, or the audio shaped), the others' factors as the lean
// render found them, in the same order.
void applySteadyVolumeRoutes(Voice& voice, const AudioBlock& audio) noexcept;

// The lean and steady renders' read: on from where the last straight read
// ended, where it still goes straight on, else through the full reader with
// the tune scaled by the steady pitch routes' product (pitchFactor). A read
// that ends the sample sets kVoiceDone. straight: whether it went straight on
// for all n frames without ending. at: where in the scratch's signal
// buffers the read begins.
[[gnu::always_inline]] inline int readOn(VoiceRenderScratch& scratch, Voice& voice, int n, double pitchFactor,
                                          bool& straight, int at = 0) noexcept
{
    float* const out[2] = {scratch.signalLeft + at, scratch.signalRight + at};
    ReadStatus status = ReadStatus::Playing;
    const int produced = voice.reader.readSteady(out, n, voice.pitchRatio(pitchFactor), *scratch.kernels, status);
    straight = produced == n && status == ReadStatus::Playing;
    if (produced >= 0) {
        if (status == ReadStatus::Done)
            voice.killState = kVoiceDone;
        return produced;
    }
    const float tune = voice.tune;
    voice.tune = static_cast<float>(tune * pitchFactor);
    const int read = readNormalMode(scratch, voice, n, ReadFlags::None, nullptr, at);
    voice.tune = tune;
    return read;
}

template <int Lines>
[[gnu::always_inline]] inline void prefetchLines(const void* at) noexcept
{
    const char* p = static_cast<const char*>(at);
    for (int k = 0; k < Lines; ++k)
        prefetchLine(p + 64 * k);
}

// The heads of the voice's module copies and of its sample.
[[gnu::always_inline]] inline void prefetchVoiceObjects(const Voice& voice) noexcept
{
    // A steady voice's block reads no module copy but its filter and those
    // of the volume routes it asks again (an envelope's decay walks its
    // stage every block: most of its record).
    if (!voice.steady.frames) {
        for (int m = 0; m < voice.modulatorCount; ++m)
            prefetchLines<3>(voice.modulators[m]);
    } else {
        const VoiceRenderPlan& plan = voice.plan;
        const int begin = plan.routeBegin[kTargetVolume];
        for (unsigned live = voice.steady.liveRoutes; live != 0; live &= live - 1)
            prefetchLines<8>(voice.modulators[plan.listedRoutes[begin + std::countr_zero(live)].modulator]);
    }
    if (voice.filter)
        prefetchLines<4>(voice.filter);
    for (int s = 0; s < voice.plan.chainLength; ++s)
        if (const int step = voice.plan.chain[s]; step >= 0)
            prefetchLines<1>(voice.insertEffects[step]);
    if (!voice.steady.frames)
        voice.reader.prefetchState();
}

} // namespace voicerender

inline void VoiceRenderScratch::mixWithGainRamp(float* outLeft, float* outRight, Voice& voice, bool stereoSample,
                                                int frameInBlock, int n) noexcept
{
    // The common case of a held voice, whose gains neither ramp nor fade:
    // both outputs at their gains (as computeGain gives them) in one pass.
    // Small enough to be inlined where the voice's sub-block mixes.
    if (outRight && voice.killState != kVoiceFading && voice.currentGain[0] == voice.targetGain[0]
        && voice.currentGain[1] == voice.targetGain[1]) {
        // The outputs are the engine's mix buffers, apart from the scratch signal.
        float* __restrict left = outLeft;
        float* __restrict right = outRight;
        const float* __restrict srcLeft = signalLeft;
        const float* __restrict srcRight = stereoSample ? signalRight : signalLeft;
        const float gainLeft = voice.currentGain[0] * voice.blockGain[0];
        const float gainRight = voice.currentGain[1] * voice.blockGain[1];
        int i = 0;
#if defined(__x86_64__)
        // Four frames at a time without the compiler's checks of alignment
        // and overlap, which cost a short block more than its frames.
        const __m128 l = _mm_set1_ps(gainLeft);
        const __m128 r = _mm_set1_ps(gainRight);
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), _mm_mul_ps(_mm_loadu_ps(srcLeft + i), l)));
            _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), _mm_mul_ps(_mm_loadu_ps(srcRight + i), r)));
        }
#endif
        for (; i < n; ++i) {
            left[i] += srcLeft[i] * gainLeft;
            right[i] += srcRight[i] * gainRight;
        }
        return;
    }
    mixRamped(outLeft, outRight, voice, stereoSample, frameInBlock, n);
}

inline const VoiceRenderScratch::InstrumentAnswers& VoiceRenderScratch::instrumentAnswers(
    const Voice& voice) noexcept
{
    if (voice.instrument != mInstrumentAnswers.instrument)
        askInstrument(voice.instrument);
    return mInstrumentAnswers;
}

// Audio thread, before the engine renders a voice: next holds the count
// voices it renders after this one. Asks the processor for what the next
// ones read first (the module copies and sample heads of the one after the
// next, then the next one's sample frames), so that a block of many voices
// waits on memory less; it reads and changes nothing else. The records
// themselves are left to the processor: asking for them too (the ten lines
// a block reads, or four) made every block dearer.
[[gnu::always_inline]] inline void prefetchVoicesAhead(Voice* const* next, int count) noexcept
{
    if (count > 1)
        voicerender::prefetchVoiceObjects(*next[1]);
    if (count > 0 && !next[0]->streamSlot)
        next[0]->reader.prefetchData();
}

namespace voicerender {

// Whether the voice's block may take its steady render (voice.steady, set by
// renderVoice for blocks of frames frames, dropped by Voice::leaveSteady).
// What the lean render checks every sub-block that nothing but the render,
// or what calls leaveSteady, changes is taken as it was; the rest is asked
// again: the voice's state, and the monitor and the instrument's sends
// (which other threads change) once a block for the instrument.
[[gnu::always_inline]] inline bool takesSteadyBlock(VoiceRenderScratch& scratch, const Voice& voice,
                                                    int frames) noexcept
{
    if (voice.steady.frames != frames || voice.killState != kVoicePlaying)
        return false;
    const VoiceRenderScratch::InstrumentAnswers& instrument = scratch.instrumentAnswers(voice);
    return instrument.watched != &voice && !instrument.sendsPerVoice;
}

// The steady block's read, at `at` in the scratch's signal buffers. The read
// asks for the sample, the loop and the pitch ratio as readSteady does. Off
// the straight way (a loop's seam, the sample's end) it goes through the
// full reader and the rest stays steady, since reading touches nothing else
// the steady render took over. (A steady voice never streams: the lean
// render it follows does not take one.) ended: whether the read ended the
// voice, which still sounds what it read, as a playing voice's frames.
[[gnu::always_inline]] inline int readSteadyBlock(VoiceRenderScratch& scratch, Voice& voice, int frames, bool& ended,
                                                  int at = 0) noexcept
{
    bool straight = false;
    const int produced = readOn(scratch, voice, frames, voice.steady.pitchFactor, straight, at);
    ended = voice.killState == kVoiceDone;
    voice.killState = kVoicePlaying;
    return produced;
}

// The steady block's audio in the scratch's signal buffers at `at`.
[[gnu::always_inline]] inline AudioBlock steadyAudio(VoiceRenderScratch& scratch, const Voice& voice, int produced,
                                                     int at = 0) noexcept
{
    return {scratch.signalLeft + at, voice.steady.stereoSample != 0 ? scratch.signalRight + at : nullptr, produced};
}

// The rest of the steady block once its audio is filtered (at the start of
// the signal buffers): the volume routes whose gains move asked again and
// the mix; a read that ended the voice ends it.
[[gnu::always_inline]] inline void finishSteadyBlock(VoiceRenderScratch& scratch, float* outLeft, float* outRight,
                                                     Voice& voice, const AudioBlock& audio, bool ended) noexcept
{
    if (audio.frames > 0) {
        if (voice.steady.liveRoutes)
            applySteadyVolumeRoutes(voice, audio);
        scratch.mixWithGainRamp(outLeft, outRight, voice, audio.right != nullptr, 0, audio.frames);
    }
    if (ended) {
        voice.killState = kVoiceDone;
        voice.leaveSteady();
    }
}

// Whether the voice's steady block runs its filter frame by frame, which
// such voices' blocks may do together (renderSteadyGroup).
[[gnu::always_inline]] inline bool filtersFramewise(const Voice& voice) noexcept
{
    return voice.steady.filter && runsFramewiseSteady(*voice.steady.filter);
}

} // namespace voicerender

// Audio thread: the voice's block by its steady render, where the voice
// held steady through the block before: the sample read on, the filter's
// steady form, the volume routes whose gains move asked again and the mix,
// the same output and state as renderVoice. Answers false, having changed
// nothing, where renderVoice must render the block.
[[gnu::always_inline]] inline bool renderSteadyVoice(VoiceRenderScratch& scratch, float* outLeft, float* outRight,
                                                     Voice& voice, int frames) noexcept
{
    if (!voicerender::takesSteadyBlock(scratch, voice, frames))
        return false;
    bool ended = false;
    const int produced = voicerender::readSteadyBlock(scratch, voice, frames, ended);
    const AudioBlock audio = voicerender::steadyAudio(scratch, voice, produced);
    if (produced > 0 && voice.steady.filter)
        voice.steady.filter->process(audio);
    voicerender::finishSteadyBlock(scratch, outLeft, outRight, voice, audio, ended);
    return true;
}

// Audio thread: the steady blocks of the voices from voices[0] on (at most
// available of them) that take their steady render and filter frame by
// frame, as many as the signal buffers hold and have no more than
// kFramewiseLanes channels among them: each as renderSteadyVoice renders
// it, mixed in their order, their filters stepping side by side in the
// lanes of one vector (processFramewiseGroup). Voice k reads at k blocks'
// room into the signal buffers. Answers the voices rendered; 0, having
// changed nothing, where fewer than two would go together.
[[gnu::noinline]] inline int renderSteadyGroup(VoiceRenderScratch& scratch, Voice* const* voices, int available,
                                               int frames) noexcept
{
    const int room = (frames + 7) / 8 * 8;
    const int most = std::min({kFramewiseLanes, available, kMaxVoiceBlockFrames / std::max(room, 1)});
    int count = 0;
    int channels = 0;
    for (; count < most; ++count) {
        const Voice& voice = *voices[count];
        const int own = voice.steady.stereoSample != 0 ? 2 : 1;
        if (channels + own > kFramewiseLanes || !voicerender::takesSteadyBlock(scratch, voice, frames)
            || !voicerender::filtersFramewise(voice))
            break;
        channels += own;
    }
    if (count < 2)
        return 0;
    DspModule* filters[kFramewiseLanes];
    AudioBlock audio[kFramewiseLanes];
    bool ended[kFramewiseLanes];
    for (int k = 0; k < count; ++k) {
        Voice& voice = *voices[k];
        const int produced = voicerender::readSteadyBlock(scratch, voice, frames, ended[k], k * room);
        audio[k] = voicerender::steadyAudio(scratch, voice, produced, k * room);
        filters[k] = voice.steady.filter;
    }
    processFramewiseGroup(filters, audio, count);
    for (int k = 0; k < count; ++k) {
        Voice& voice = *voices[k];
        // Down to where the mix reads it.
        const AudioBlock down = voicerender::steadyAudio(scratch, voice, audio[k].frames);
        if (k > 0 && audio[k].frames > 0) {
            std::copy_n(audio[k].left, audio[k].frames, down.left);
            if (down.right)
                std::copy_n(audio[k].right, audio[k].frames, down.right);
        }
        voicerender::finishSteadyBlock(scratch, voice.steady.outLeft, voice.steady.outRight, voice, down, ended[k]);
    }
    return count;
}
