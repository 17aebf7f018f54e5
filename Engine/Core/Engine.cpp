#include "Engine/Core/Engine.h"
#include "Engine/Effects/Filters/EnvelopeHighPass.h"

#include "Engine/Core/EngineAutomation.h"
#include "Engine/Core/SteadyVoiceRender.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceMonitor.h"
#include "Engine/Core/VoiceRenderScratch.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/GroupEffects.h"
#include "gp/RelaxedAtomic.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
#include "Engine/Samples/Sample.h"
#include "gp/File.h"
#include "gp/LocationPath.h"
#include "gp/MemoryBlock.h"
#include "gp/Messages.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {

float balanceLeft(float p) noexcept
{
    return std::clamp(std::min(1.0f, 2.0f - 2.0f * p), 0.0f, 1.0f);
}

float balanceRight(float p) noexcept
{
    return std::clamp(std::min(1.0f, 2.0f * p), 0.0f, 1.0f);
}

// Clears a buffer the audio thread owns.
void clearFrames(float* buffer, int frames) noexcept
{
    std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(frames));
}

void addFrames(float* to, const float* from, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        to[i] += from[i];
}


// Voice start: an until_end or until_release loop moved and stretched by
// the note's loop offsets (fractions of the sample), its ends snapped to
// rising zero crossings when the group asks so. Positions are in playback
// coordinates; a reversed voice snaps at the mirrored sample frames.
void offsetFirstLoop(Voice& voice, const Sample& sample, const LoopRecord& loop, bool snapToZero,
                     const NoteOffsets& offsets) noexcept
{
    const uint8_t mode = relaxedLoad(loop.mode);
    if (mode != kLoopUntilEnd && mode != kLoopUntilRelease)
        return;
    const int32_t frames = sample.frameCount;
    const int32_t length = std::max(relaxedLoad(loop.loopLength) - kMinLoopFrames, 0) + kMinLoopFrames;
    const bool reverse = voice.reader.direction() < 0;
    const int64_t recordStart = reverse ? int64_t{frames} - relaxedLoad(loop.loopStart) - length
                                        : int64_t{relaxedLoad(loop.loopStart)};
    // Truncated products of the offsets and the frame count, as whole frames.
    const auto framesOf = [frames](float fraction) {
        const float product = fraction * static_cast<float>(frames);
        return std::isfinite(product) ? static_cast<int64_t>(std::clamp(product, -2.0e9f, 2.0e9f)) : int64_t{0};
    };
    int64_t startOffset = framesOf(offsets.loopStart);
    int64_t lengthOffset = framesOf(offsets.loopLength);
    const SliceMarkerList& crossings = sample.zeroCrossings;
    if (snapToZero && crossings.hasData() && crossings.count() > 0) {
        // A playback position to the crossing near it (mode 0) or at or
        // after it in the playing direction (mode 1).
        const auto snap = [&](int64_t p, int mode) -> int64_t {
            const int64_t frame = reverse ? frames - 1 - p : p;
            const int searchMode = mode == 0 ? 0 : (reverse ? 2 : 1);
            const int32_t index =
                crossings.nearestMarker(static_cast<int32_t>(std::clamp<int64_t>(frame, 0, crossings.length())),
                                        searchMode);
            if (index < 0 || index >= crossings.count())
                return p;
            const int64_t found = std::clamp<int64_t>(crossings.position(index), 0, frames - 1);
            return reverse ? frames - 1 - found : found;
        };
        const int64_t span = lengthOffset + length;
        const int64_t first = snap(std::clamp<int64_t>(startOffset + recordStart, 0,
                                                       std::max<int64_t>(frames - span - 1, 0)), 0);
        const int64_t end = snap(std::clamp<int64_t>(first + span, 0, frames - 1), 1);
        startOffset = first - recordStart;
        lengthOffset = std::max<int64_t>(end - first, kMinLoopFrames) - length;
    } else if (startOffset == 0 && lengthOffset == 0) {
        return;
    }
    const int64_t loopStart = std::clamp<int64_t>(startOffset + recordStart, 0, frames);
    const int64_t loopLength = std::clamp<int64_t>(lengthOffset + length, kMinLoopFrames, frames);
    voice.reader.offsetLoop(static_cast<int32_t>(loopStart), static_cast<int32_t>(loopLength));
}

// Whether the voice's group has published another set since the voice took
// its own. The render re-syncs such a voice after its block, so that it lets
// go of the old set before the set is freed. Asked of every voice every
// block: here, where the call folds into the loop.
bool voiceRuntimeReplaced(const Voice& voice) noexcept
{
    return voice.runtime && voice.runtimeGroup && &voice.runtimeGroup->runtime() != voice.runtime;
}

} // namespace

std::unique_ptr<Engine> Engine::create(int sampleRate, EngineStartResult* result)
{
    std::unique_ptr<Engine> engine;
    // Samples, instruments and run-time modules live on the sample heap.
    if (!sampleHeapExists() && createSampleHeap() != kMemoryOk) {
        if (result)
            *result = EngineStartResult::NoMemory;
        return nullptr;
    }
    try {
        engine.reset(new Engine(sampleRate));
    } catch (const std::bad_alloc&) {
        engine.reset();
    }
    return equip(std::move(engine), Reused{}, result);
}

std::unique_ptr<Engine> Engine::recycle(std::unique_ptr<Engine> used, int sampleRate)
{
    if (!used)
        return create(sampleRate);
    Reused reused;
    reused.scratch = std::move(used->mScratch);
    reused.voices = std::move(used->mVoices);
    reused.slotBuffers = std::move(used->mSlotBuffers);
    reused.engineOutputs = std::move(used->mEngineOutputs);
    reused.discard = std::move(used->mDiscard);
    EngineAutomationServices* automation = used->mAutomation.release();
    // The used engine goes as it would when deleted, its automation services
    // last, and its memory takes the new one.
    Engine* room = used.release();
    room->~Engine();
    if (automation) {
        automation->~EngineAutomationServices();
        reused.automationRoom = automation;
    }
    std::unique_ptr<Engine> engine;
    try {
        engine.reset(::new (room) Engine(sampleRate));
    } catch (const std::bad_alloc&) {
        ::operator delete(room);
    }
    return equip(std::move(engine), std::move(reused), nullptr);
}

std::unique_ptr<Engine> Engine::equip(std::unique_ptr<Engine> engine, Reused reused, EngineStartResult* result)
{
    if (engine) {
        try {
            if (reused.automationRoom) {
                engine->mAutomation.reset(::new (reused.automationRoom) EngineAutomationServices(*engine));
                reused.automationRoom = nullptr;
            } else {
                engine->mAutomation = std::make_unique<EngineAutomationServices>(*engine);
            }
        } catch (const std::bad_alloc&) {
            engine.reset();
        }
    }
    if (reused.automationRoom)
        ::operator delete(reused.automationRoom);
    // Slicing at transients filters the material with the group filter's design.
    installEnvelopeHighPass();
    // AKAI locations in patches resolve through the process's disk reader,
    // which must be there before the first load, not only after an import.
    createAkaiReader();
    if (!engine || !engine->allocateBuffers(reused)) {
        if (result)
            *result = EngineStartResult::NoMemory;
        return nullptr;
    }
    if (result)
        *result = EngineStartResult::Ok;
    return engine;
}

Engine::Engine(int sampleRate)
{
    std::fill(std::begin(mPendingPitchBend), std::end(mPendingPitchBend), kNoPitchBend);
    mMulti.voiceGroup.maxNumVoices = kMaxVoices;
    mMulti.voiceGroup.mode = kKillOldest;
    mMulti.voiceGroup.preferReleased = 1;
    mMulti.voiceGroup.msFadeTime = 10;
    mMulti.voiceGroup.exclusionGroup = -1;
    // Load shedding takes one voice of any slot, released ones first, then
    // the oldest, and ends it at once.
    mShedRule.maxNumVoices = 0;
    mShedRule.mode = kKillOldest;
    mShedRule.preferReleased = 1;
    mShedRule.msFadeTime = 0;
    mShedRule.exclusionGroup = -1;
    setSampleRate(sampleRate);
}

bool Engine::allocateBuffers(Reused& reused)
{
    mScratch = reused.scratch ? std::move(reused.scratch) : makeVoiceRenderScratch();
    mVoices = reused.voices ? std::move(reused.voices) : std::unique_ptr<Voice[]>(new (std::nothrow) Voice[kMaxVoices]);
    const auto zeroed = [](std::unique_ptr<float[]>& kept, size_t count) {
        // memset rather than a fill loop: the fuzzing build traces every
        // comparison in a loop, and these buffers are cleared per input.
        if (kept)
            std::memset(kept.get(), 0, count * sizeof(float));
        else
            kept.reset(new (std::nothrow) float[count]());
        return std::move(kept);
    };
    mSlotBuffers = zeroed(reused.slotBuffers, kSlotChannels * kMaxVoiceBlockFrames);
    mEngineOutputs = zeroed(reused.engineOutputs, kMaxOutputChannels * kMaxVoiceBlockFrames);
    mDiscard = zeroed(reused.discard, 2 * kMaxVoiceBlockFrames);
    mMeters.reset(new (std::nothrow) LevelRing[kSlotChannels]);
    if (!mScratch || !mVoices || !mSlotBuffers || !mEngineOutputs || !mMeters || !mDiscard)
        return false;
    for (int i = 0; i < kMaxVoices; ++i) {
        mVoices[i].index = i;
        mActive[i] = &mVoices[i];
    }
    bindVoiceModuleSlabs(*mScratch, mVoices.get(), kMaxVoices);
    return true;
}

Engine::~Engine()
{
    // The stream worker reads samples: it stops before any goes.
    mStreamer.configure(StreamingSettings{});
    // Instruments and previews go first: they hand their samples back to the
    // pool, which then frees what nobody holds.
    mMulti.reset();
    mDepartedInstruments.clear();
    releasePreviewReferences(true);
    mRetired.collect(false);
}

// ---------------------------------------------------------------------------
// Sample rate

void Engine::setSampleRate(int rate) noexcept
{
    if (rate < 10)
        rate = 44100;
    mSampleRate = static_cast<float>(rate);
    mTransport.setSampleRate(rate);
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        if (!instrument)
            continue;
        setInstrumentSampleRate(*instrument, mSampleRate);
        mRateRebuildRequested.store(true, std::memory_order_release);
        // Smoothing coefficients count blocks at the rate.
        instrument->setAutomationSampleRate(mSampleRate);
        for (int z = 0; z < instrument->numZones; ++z)
            if (Zone* zone = instrument->zone(z))
                zone->setSampleBeats(mSampleRate);
    }
}

// ---------------------------------------------------------------------------
// Block

void Engine::processBlock(float* const* outputs, int numOutputs, int frames) noexcept
{
    frames = std::clamp(frames, 0, kMaxVoiceBlockFrames);
    if (frames == 0)
        return;
    // A host's clock drives the block when it gave one; the internal clock
    // then holds still, so it sends no clock of its own meanwhile.
    const bool hostClock = mHostClockPending;
    mHostClockPending = false;
    if (!hostClock && mNoteClockFromTransport)
        mNoteClock = transportClock();
    mNoteClockCurrent = true;
    replayRetriggers(frames);
    dispatchQueuedMidi();
    startPendingPreviews();
    flushControllers();
    mTransport.advance(hostClock ? 0 : frames, mMidiOutput.load(std::memory_order_acquire));
    // Held retriggered notes do not wait for ticks of the old count.
    if (mTransport.restarted())
        mRetriggers.makeAllDue();
    advanceAutomation();
    playSequences(frames);
    renderBlock(outputs, numOutputs, frames);
    // The transport has moved on: the next block's MIDI, which comes before
    // its processBlock, is placed on the clock where that block starts.
    mNoteClockCurrent = false;
}

NoteClock Engine::transportClock() const noexcept
{
    return {mTransport.songPosition(), mTransport.ticksPerFrame(), mTransport.running()};
}

const NoteClock& Engine::dispatchClock() noexcept
{
    if (!mNoteClockCurrent && mNoteClockFromTransport) {
        mNoteClock = transportClock();
        mNoteClockCurrent = true;
    }
    return mNoteClock;
}

void Engine::updateTransport(int frames, const HostTransport& host) noexcept
{
    if ((host.flags & HostTransport::TempoValid) && std::isfinite(host.tempo) && host.tempo > 0.0)
        mTransport.setTempo(static_cast<float>(host.tempo));
    if (host.flags & HostTransport::Changed)
        mTransport.setRunning((host.flags & HostTransport::Playing) != 0);
    if (!(host.flags & HostTransport::PositionValid) || !std::isfinite(host.ppqPosition) || frames <= 0)
        return;
    const double tempo = mTransport.tempo();
    mNoteClock = {host.ppqPosition * kClockTicksPerQuarter,
                  tempo * kClockTicksPerQuarter / (60.0 * static_cast<double>(mSampleRate)),
                  (host.flags & HostTransport::Playing) != 0};
    mHostClockPending = true;
    mNoteClockCurrent = true;
}

bool Engine::upkeepDue() const noexcept
{
    return mRateRebuildRequested.load(std::memory_order_relaxed) || mTempoRebuildRequested.load(std::memory_order_relaxed)
           || mAutomation->anyMarkWaiting();
}

void Engine::afterBlock() noexcept
{
    // The rebuild itself allocates, so the user-interface thread does it.
    if (std::fabs(mTransport.tempo() - mGroupsTempo.load(std::memory_order_relaxed)) >= kTempoRebuildStep)
        mTempoRebuildRequested.store(true, std::memory_order_release);
}

void Engine::markRequestedRefreshes() noexcept
{
    const uint32_t slots = mRefreshSlots.exchange(0, std::memory_order_acq_rel);
    if (!slots)
        return;
    // Only the whole-slot requests of these slots: another slot's may have
    // come without its slot's bit yet.
    const uint32_t whole = mRefreshWholeSlots.fetch_and(~slots, std::memory_order_acq_rel) & slots;
    for (uint32_t pending = slots; pending; pending &= pending - 1) {
        const int s = __builtin_ctz(pending);
        uint64_t groups[kGroupWords];
        for (int w = 0; w < kGroupWords; ++w)
            groups[w] = mRefreshGroups[s][w].exchange(0, std::memory_order_acq_rel);
        for (int i = 0; i < mActiveCount; ++i) {
            Voice& voice = *mActive[i];
            if (voice.slot != s)
                continue;
            const int g = voice.group;
            if (whole >> s & 1u || (g >= 0 && g < kMaxGroups && groups[g / 64] >> (g % 64) & 1u))
                voice.setFlag(VoiceFlag::RefreshPending);
        }
    }
}

void Engine::applyPublishedChanges() noexcept
{
    markRequestedRefreshes();
    if (mGroupValuesPending.exchange(false, std::memory_order_acq_rel))
        applyPendingGroupValues();
    uint32_t levelSlots = mLevelRefreshRequests.exchange(0, std::memory_order_acq_rel);
    // Effect settings the user interface published with a new effect set;
    // the voices' levels then hand the instrument's gains to the chain
    // again, which a replaced effect took away with it.
    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = slotInstrument(s);
        if (instrument && !instrument->busy.load(std::memory_order_acquire) &&
            applyPublishedEffectSettings(*instrument))
            levelSlots |= 1u << s;
    }
    // Whether each slot to refresh has an active insert effect, asked once
    // per slot rather than once per voice.
    uint32_t insertSlots = 0;
    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = levelSlots >> s & 1u ? slotInstrument(s) : nullptr;
        if (instrument && !instrument->busy.load(std::memory_order_acquire) && instrument->hasActiveInsertEffects())
            insertSlots |= 1u << s;
    }
    for (int i = 0; i < mActiveCount && levelSlots; ++i) {
        Voice& voice = *mActive[i];
        Instrument* instrument = voice.slot >= 0 && (levelSlots >> voice.slot & 1u) ? slotInstrument(voice.slot)
                                                                                    : nullptr;
        Group* group = instrument ? instrument->group(voice.group) : nullptr;
        Zone* zone = instrument ? instrument->zone(voice.zone) : nullptr;
        if (!group || !zone || instrument->busy.load(std::memory_order_acquire))
            continue;
        voice.tune = group->tune;
        setVoiceLevels(voice, *instrument, *group, *zone, (insertSlots >> voice.slot & 1u) != 0);
    }
    const uint32_t fadeSlots = mFadeSlotRequests.exchange(0, std::memory_order_acq_rel);
    for (int i = 0; i < mActiveCount && fadeSlots; ++i)
        if (mActive[i]->slot >= 0 && (fadeSlots >> mActive[i]->slot & 1u))
            fadeVoice(*mActive[i], kKillFadeMs, 0);
    if (mSuspendRequested.load(std::memory_order_acquire)) {
        // The edit may change what the sequences and queued notes point at.
        stopSliceSequences();
        for (int i = 0; i < mActiveCount; ++i)
            if (mActive[i]->killState == kVoicePlaying)
                fadeVoice(*mActive[i], kKillFadeMs, 0);
    }
}

void Engine::updateGroupValues(Group& group, GroupParts parts) noexcept
{
    group.markPendingSettings(parts);
    // After the group's mark: the block that takes this flag sees it.
    mGroupValuesPending.store(true, std::memory_order_release);
}

void Engine::applyPendingGroupValues() noexcept
{
    for (int i = 0; i < mActiveCount; ++i) {
        const Voice& voice = *mActive[i];
        Instrument* instrument = voice.instrument;
        Group* group = instrument ? instrument->group(voice.group) : nullptr;
        if (group && group->hasPendingSettings() && !instrument->busy.load(std::memory_order_acquire))
            takeGroupValues(*group);
    }
}

void Engine::takeGroupValues(Group& group) noexcept
{
    const GroupParts parts = group.takePendingSettings();
    // Values of another shape wait for the rebuild that the change of shape
    // asked for.
    if (!parts || !effectsTakeSettingsInPlace(group))
        return;
    GroupRuntimeSet& set = group.runtime();
    applyEffectSettingsInPlace(group, set, parts);
    // Voices still on an older set take the new one after their block.
    for (int i = 0; i < mActiveCount; ++i)
        if (mActive[i]->runtime == &set)
            refreshVoiceEffectValues(*mActive[i]);
}

// Asked of every voice every block: inline, and the route test made once.
[[gnu::always_inline]] inline bool Engine::voiceEnded(const Voice& voice) const noexcept
{
    // Only the envelopes routed to the volume, as the plan lists them.
    for (uint64_t envelopes = voice.plan.volumeEnvelopes; envelopes != 0; envelopes &= envelopes - 1) {
        const int m = std::countr_zero(envelopes);
        const Modulator* modulator = m < voice.modulatorCount ? voice.modulators[m] : nullptr;
        if (modulator && modulator->isFinished())
            return true;
    }
    return voice.killState == kVoiceDone;
}

// Every voice's every block: inline.
[[gnu::always_inline]] inline void Engine::finishVoiceBlock(Voice& voice, VoiceKillState stateBefore,
                                                            int frames) noexcept
{
    if (voice.hasFlag(VoiceFlag::RefreshPending) || voiceRuntimeReplaced(voice)) {
        refreshVoice(voice);
        voice.setFlag(VoiceFlag::RefreshPending, false);
    }
    const int32_t fadeDelay = voice.fadeDelay[0];
    voice.countDownBlock(frames);
    int32_t& fading = mFadeFrames[voice.index];
    if (voice.killState != kVoiceFading) {
        fading = 0;
        return;
    }
    // A fade that should long be over ends the voice, whatever its reader
    // does. Only the frames since the fade began count: a fade may be set to
    // begin several blocks ahead.
    if (stateBefore == kVoiceFading)
        fading += std::max(frames - fadeDelay, 0);
    const float framesPerMs = mSampleRate * 0.001f;
    if (fading > voice.fadeTimeMs * framesPerMs + kFadeOverrunBlocks * frames)
        voice.killState = kVoiceDone;
}

bool Engine::holdForStreamWindow(Voice& voice, int frames) noexcept
{
    StreamSlot* slot = voice.streamSlot;
    if (!slot || !slot->awaitsWindow())
        return false;
    const float limit = static_cast<float>(kMaxStreamWaitMs) * 0.001f * mSampleRate;
    slot->waitedFrames += frames;
    if (voice.killState != kVoicePlaying || static_cast<float>(slot->waitedFrames) > limit) {
        // Nothing has sounded yet, so there is nothing to fade.
        if (voice.killState == kVoicePlaying && slot->flags)
            slot->flags->dropouts.fetch_add(1, std::memory_order_relaxed);
        voice.killState = kVoiceDone;
        return true;
    }
    // Asked again: a pass that could not open or read the file leaves the
    // window unprimed.
    slot->requestService();
    return true;
}

void Engine::renderBlock(float* const* outputs, int numOutputs, int frames) noexcept
{
    frames = std::clamp(frames, 1, kMaxVoiceBlockFrames);
    numOutputs = std::clamp(numOutputs, 0, kMaxOutputChannels);
    throttleCpuLoad();
    applyPublishedChanges();

    const bool sizeChanged = frames != mLastBlockFrames;
    mLastBlockFrames = frames;

    for (int c = 0; c < kSlotChannels; ++c) {
        if (mSlotChannelUse[c] < 1)
            continue;
        clearFrames(slotBuffer(c), frames);
        const Instrument* instrument = slotInstrument(c / 2);
        if (mSlotChannelUse[c] == 1 && !(instrument && isMasterFilterActive(*instrument)))
            mSlotChannelUse[c] = 0;
    }
    if (sizeChanged)
        clearFrames(mSlotBuffers.get(), kSlotChannels * kMaxVoiceBlockFrames);
    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = slotInstrument(s);
        if (!instrument || instrument->busy.load(std::memory_order_acquire))
            continue;
        for (int k = 0; k < kNumSendEffects; ++k) {
            SendEffectBase* send = instrumentSendEffect(*instrument, k);
            if (send && send->mEnabled && instrument->sendModes[k] == kSendPerGroup && send->mScratchLeft &&
                send->mScratchRight) {
                clearFrames(send->mScratchLeft, std::min(send->mScratch[0].frames(), kMaxVoiceBlockFrames));
                clearFrames(send->mScratchRight, std::min(send->mScratch[1].frames(), kMaxVoiceBlockFrames));
            }
        }
    }

    mBlockOutputs = outputCounts();
    const int numOutputChannels = mBlockOutputs.channels();
    for (int c = 0; c < numOutputChannels; ++c) {
        if (mOutputUse[c] < 1)
            continue;
        clearFrames(engineOutput(c), frames);
        if (mOutputUse[c] == 1)
            mOutputUse[c] = 0;
    }

    // Differs from one block to the next; names this block to the modulators
    // that the group's voices share.
    const auto blockNumber = static_cast<uint32_t>(mFrameClock.load(std::memory_order_relaxed));
    // Whether each voice has ended, asked while its record is at hand; the
    // voices that go on sounding are counted as the previews among them.
    bool ended[kMaxVoices];
    int previews = 0;
    const bool steadyRender = mSteadyRender.load(std::memory_order_relaxed);
    mScratch->pitchSteps = mPitchSteps.load(std::memory_order_relaxed);
    mScratch->heldFilters = mHeldFilters.load(std::memory_order_relaxed);
    mScratch->forgetInstrumentAnswers();
    // After a voice's steady block.
    const auto afterSteadyBlock = [&](int i) {
        Voice& voice = *mActive[i];
        ++voice.age;
        // Still steady: the block changed nothing that the steps below
        // look at (it had no start offset and no fade), and only an
        // envelope it asked again can have ended it.
        if (voice.steady.frames == frames && !voice.hasFlag(VoiceFlag::RefreshPending)
            && !voiceRuntimeReplaced(voice)) {
            ended[i] = voice.steady.liveRoutes != 0 && voiceEnded(voice);
            return;
        }
        finishVoiceBlock(voice, kVoicePlaying, frames);
        ended[i] = voiceEnded(voice);
        previews += !ended[i] && voice.isPreview() ? 1 : 0;
    };
    for (int i = 0; i < mActiveCount; ++i) {
        Voice& voice = *mActive[i];
        prefetchVoicesAhead(mActive + i + 1, mActiveCount - i - 1);
        if (steadyRender && voice.steady.frames == frames) {
            // Voices whose filters run frame by frame go together, up to
            // eight channels; what follows a voice's block touches that
            // voice alone.
            if (i + 1 < mActiveCount && voicerender::filtersFramewise(voice)) {
                if (const int together = renderSteadyGroup(*mScratch, mActive + i, mActiveCount - i, frames)) {
                    for (int k = 0; k < together; ++k)
                        afterSteadyBlock(i + k);
                    i += together - 1;
                    continue;
                }
            }
            if (renderSteadyVoice(*mScratch, voice.steady.outLeft, voice.steady.outRight, voice, frames)) {
                afterSteadyBlock(i);
                continue;
            }
        }
        if (voice.streamSlot && holdForStreamWindow(voice, frames)) {
            ended[i] = voiceEnded(voice);
            previews += !ended[i] && voice.isPreview() ? 1 : 0;
            continue;
        }
        float* left;
        float* right;
        if (voice.isPreview()) {
            // Straight into the caller's channels, outside every count.
            const auto caller = [&](int c, float* discard) {
                return c >= 0 && c < numOutputs && outputs[c] ? outputs[c] : discard;
            };
            left = caller(voice.outputLeft, mDiscard.get());
            right = voice.outputRight >= 0 ? caller(voice.outputRight, mDiscard.get() + kMaxVoiceBlockFrames)
                                           : nullptr;
        } else if (voice.ownRouting()) {
            left = engineOutput(voice.outputLeft);
            right = voice.outputRight >= 0 ? engineOutput(voice.outputRight) : nullptr;
        } else {
            left = slotBuffer(2 * voice.slot);
            right = slotBuffer(2 * voice.slot + 1);
        }
        const auto stateBefore = static_cast<VoiceKillState>(voice.killState);
        if (voice.hasFlag(VoiceFlag::SharesModulators))
            prepareSharedModulators(voice, blockNumber);
        renderVoice(*mScratch, left, right, voice, frames);
        ++voice.age;
        // Where its next steady block mixes, should it take one.
        voice.steady.outLeft = left;
        voice.steady.outRight = right;
        finishVoiceBlock(voice, stateBefore, frames);
        ended[i] = voiceEnded(voice);
        previews += !ended[i] && voice.isPreview() ? 1 : 0;
    }

    // From the last: a retired voice's place is taken by those after it.
    for (int i = mActiveCount - 1; i >= 0; --i)
        if (ended[i])
            retireVoice(i);
    mStreamer.wakeIfRequested();

    mFrameClock.fetch_add(frames, std::memory_order_release);
    const float blockMs = static_cast<float>(frames) * 1000.0f / mSampleRate;
    for (float& ms : mKeyTimeMs)
        ms += blockMs;

    for (int c = 0; c < numOutputChannels && c < numOutputs; ++c)
        if (mOutputUse[c] >= 1 && outputs[c])
            addFrames(outputs[c], engineOutput(c), frames);

    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        if (!instrument || mSlotChannelUse[2 * s] < 1)
            continue;
        if (!instrument->busy.load(std::memory_order_acquire))
            processInsertEffects(*instrument, AudioBlock{slotBuffer(2 * s), slotBuffer(2 * s + 1), frames});
        int left = 0;
        int right = 1;
        if (!slotOutputChannels(*instrument, left, right))
            continue; // per-group routing: the voices wrote to the outputs themselves
        if (left < numOutputs && outputs[left])
            addFrames(outputs[left], slotBuffer(2 * s), frames);
        if (right >= 0 && right < numOutputs && outputs[right])
            addFrames(outputs[right], slotBuffer(2 * s + 1), frames);
    }

    measureMeters(frames);
    runSendEffects(outputs, numOutputs, frames);

    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = slotInstrument(s);
        mDisplay[s].voiceCount.store(mSlotVoiceCount[s], std::memory_order_relaxed);
        if (!instrument || instrument->busy.load(std::memory_order_acquire))
            continue;
        const float masterTune = relaxedLoad(instrument->masterTune) * masterTuneFactor();
        const float masterVolume = relaxedLoad(instrument->masterVolume);
        mDisplay[s].panFactor.store(1.0f - relaxedLoad(instrument->masterPan), std::memory_order_relaxed);
        mDisplay[s].pitchFactor.store(masterTune > 0.0f ? 1.0f / masterTune : 0.0f, std::memory_order_relaxed);
        mDisplay[s].volumeFactor.store(instrument->hasActiveInsertEffects() ? 1.0f
                                       : masterVolume > 0.0f                ? 1.0f / masterVolume
                                                                            : 0.0f,
                                       std::memory_order_relaxed);
    }

    publishPlayPositions();
    mPreviewVoicesShared.store(previews, std::memory_order_release);
    mActiveCountShared.store(mActiveCount, std::memory_order_release);
    mRetired.blockDone();
}

bool Engine::slotOutputChannels(const Instrument& instrument, int& left, int& right) const noexcept
{
    left = 0;
    right = 1;
    const int b = instrument.output;
    if (b < 0)
        return false;
    if (b >= 64 && b - 64 < mBlockOutputs.mono) {
        left = 2 * mBlockOutputs.stereo + b - 64;
        right = -1;
    } else if (b < 64 && b < mBlockOutputs.stereo) {
        left = 2 * b;
        right = 2 * b + 1;
    }
    return true;
}

void Engine::runSendEffects(float* const* outputs, int numOutputs, int frames) noexcept
{
    // The order the sends run in; each adds its return into the slot's outputs.
    constexpr int kSendRunOrder[kNumSendEffects] = {kSendChorus, kSendDelay, kSendFlanger, kSendReverb, kSendPhaser};
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        if (!instrument || instrument->muted() || instrument->busy.load(std::memory_order_acquire) ||
            !instrument->playable.load(std::memory_order_acquire))
            continue;
        int left = 0;
        int right = 1;
        if (!slotOutputChannels(*instrument, left, right) || left >= numOutputs || !outputs[left])
            continue;
        float* outLeft = outputs[left];
        float* outRight = right >= 0 && right < numOutputs && outputs[right] ? outputs[right] : outLeft;
        const float* inLeft = slotBuffer(2 * s);
        const float* inRight = right >= 0 ? slotBuffer(2 * s + 1) : inLeft;
        for (int k : kSendRunOrder) {
            SendEffectBase* send = instrumentSendEffect(*instrument, k);
            if (!send || send->mBypass || !send->mEnabled)
                continue;
            SendBlock io;
            io.outLeft = outLeft;
            io.outRight = outRight;
            io.frames = frames;
            if (instrument->sendModes[k] == kSendShared) {
                send->setSendLevel(instrument->sharedSendLevels[k]);
                io.inLeft = inLeft;
                io.inRight = inRight;
            } else {
                if (!send->mScratchLeft || !send->mScratchRight)
                    continue;
                send->setSendLevel(1.0f);
                io.inLeft = send->mScratchLeft;
                io.inRight = send->mScratchRight;
            }
            send->process(io);
        }
    }
}

void Engine::setOutputCounts(OutputCounts counts) noexcept
{
    const int32_t stereo = std::clamp(counts.stereo, 0, kMaxOutputChannels / 2);
    const int32_t mono = std::clamp(counts.mono, 0, kMaxOutputChannels - 2 * stereo);
    mOutputCounts.store(uint32_t(stereo) << 16 | uint32_t(mono), std::memory_order_relaxed);
}

OutputCounts Engine::outputCounts() const noexcept
{
    const uint32_t word = mOutputCounts.load(std::memory_order_relaxed);
    return {int32_t(word >> 16), int32_t(word & 0xFFFF)};
}

void Engine::throttleCpuLoad() noexcept
{
    const auto load = static_cast<float>(mCpuLoad.load(std::memory_order_relaxed));
    mSmoothedCpuLoad += (load - mSmoothedCpuLoad) * 0.1f;
    if (mSmoothedCpuLoad <= static_cast<float>(mCpuThrottleThreshold.load(std::memory_order_relaxed)))
        return;
    killVoiceByRule(-1, mShedRule, false, true);
    mSmoothedCpuLoad = static_cast<float>(mCpuLoad.load(std::memory_order_relaxed)) * 0.9f;
}

void Engine::measureMeters(int frames) noexcept
{
    bool anyOutput = false;
    for (int16_t use : mOutputUse)
        anyOutput = anyOutput || use >= 1;
    for (int i = 0; i < kSlotChannels; ++i) {
        LevelRing& ring = mMeters[i];
        const int k = ring.writeIndex.load(std::memory_order_relaxed) % kMeterRingLength;
        uint8_t clip = ring.clip.load(std::memory_order_relaxed);
        if (clip > 0 && clip < kMeterRingLength)
            ++clip;
        float peak = 0.0f;
        if (mSlotChannelUse[i] >= 1 || anyOutput) {
            const float* slot = slotBuffer(i);
            for (int f = 0; f < frames; f += 4) {
                float v = mSlotChannelUse[i] >= 1 ? slot[f] : 0.0f;
                for (int s = i % 2; s < 2 * mBlockOutputs.stereo; s += 2)
                    if (mOutputUse[s] >= 1)
                        v += mEngineOutputs[s * kMaxVoiceBlockFrames + f];
                const float a = std::fabs(v);
                peak = std::max(peak, a);
                if (a > 1.0f)
                    clip = 1;
            }
        }
        ring.peaks[k].store(peak, std::memory_order_relaxed);
        ring.clip.store(clip, std::memory_order_relaxed);
        ring.writeIndex.store((k + 1) % kMeterRingLength, std::memory_order_release);
    }
    mMeteredBlockFrames.store(frames, std::memory_order_relaxed);
    mMeteredBlocks.fetch_add(1, std::memory_order_release);
}

float Engine::meterLevel(int channel) const noexcept
{
    if (channel < 0 || channel >= kSlotChannels || mMeteredBlocks.load(std::memory_order_acquire) == 0)
        return 0.0f;
    const int blockFrames = mMeteredBlockFrames.load(std::memory_order_relaxed);
    const int blocks = std::clamp(blockFrames > 0 ? kMeterDelayFrames / blockFrames : 1, 1, kMeterRingLength);
    const LevelRing& ring = mMeters[channel];
    const int newest = ring.writeIndex.load(std::memory_order_acquire) + kMeterRingLength - 1;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
        peak = std::max(peak, ring.peaks[(newest - b) % kMeterRingLength].load(std::memory_order_relaxed));
    return peak;
}

void Engine::clearSlotMeters(int slot) noexcept
{
    if (!Multi::isValidSlot(slot))
        return;
    for (int c = 2 * slot; c <= 2 * slot + 1; ++c) {
        for (auto& peak : mMeters[c].peaks)
            peak.store(0.0f, std::memory_order_relaxed);
        mMeters[c].clip.store(0, std::memory_order_relaxed);
        mMeters[c].writeIndex.store(kMeterRingLength, std::memory_order_relaxed);
    }
}

bool Engine::meterClipped(int channel) const noexcept
{
    if (channel < 0 || channel >= kSlotChannels)
        return false;
    const uint8_t clip = mMeters[channel].clip.load(std::memory_order_relaxed);
    return clip > 0 && clip < kMeterRingLength;
}

int Engine::readLevelMeter(int slot, float peaks[2], uint8_t clipped[2]) noexcept
{
    if (!Multi::isValidSlot(slot))
        return -1;
    for (int i = 0; i < 2; ++i) {
        const int channel = 2 * slot + i;
        peaks[i] = meterLevel(channel);
        // The render counts blocks since a clip up to the ring's length; a
        // read takes the mark, so each clip is reported once.
        const uint8_t clip = mMeters[channel].clip.exchange(0, std::memory_order_relaxed);
        clipped[i] = clip > 0 && clip < kMeterRingLength ? 1 : 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Voices

void Engine::fadeVoice(Voice& voice, float ms, int32_t fromFrame) noexcept
{
    voice.beginFadeOut(ms, fromFrame);
}

bool Engine::voiceOutputChannels(const Instrument& instrument, const Group& group, int& left,
                                 int& right) const noexcept
{
    left = 0;
    right = 1;
    int b = relaxedLoad(instrument.output);
    if (b < 0)
        b = relaxedLoad(group.output);
    const OutputCounts outputs = outputCounts();
    if (b >= 64) {
        if (b - 64 >= outputs.mono)
            return false;
        left = 2 * outputs.stereo + b - 64;
        right = -1;
        return true;
    }
    if (b < 0 || b >= outputs.stereo)
        return false;
    left = 2 * b;
    right = 2 * b + 1;
    return true;
}

NoteContext Engine::noteContext(uint8_t channel, uint8_t key, uint8_t velocity) const noexcept
{
    NoteContext note;
    note.note = key;
    note.velocity = velocity;
    note.channel = channel;
    note.keyTime = mFrameClock.load(std::memory_order_relaxed);
    note.secondsSincePreviousNote = mKeyTimeMs[key & 0x7F] * 0.001f;
    const int c = std::clamp(channel - 1, 0, kMidiChannels - 1);
    note.controllers = mControllerValues[c];
    note.sampleRate = mSampleRate;
    return note;
}

void Engine::setVoiceLevels(Voice& voice, Instrument& instrument, const Group& group, const Zone& zone,
                            bool inserts) noexcept
{
    // The parameter setter and automation store these while the render runs.
    const float masterVolume = relaxedLoad(instrument.masterVolume);
    const float masterPan = relaxedLoad(instrument.masterPan);
    const float zoneVolume = relaxedLoad(zone.zoneVolume);
    const float zonePan = relaxedLoad(zone.zonePan);
    const float v = voice.volume * relaxedLoad(group.volume);
    if (voice.outputRight < 0) {
        const float gain = v * zoneVolume * (inserts ? 1.0f : masterVolume);
        voice.targetGain[0] = voice.targetGain[1] = gain;
        if (inserts)
            setInsertChainGains(instrument, masterVolume, masterVolume);
    } else {
        const float p = relaxedLoad(group.pan) + voice.panOffset;
        float l = balanceLeft(p) * v;
        float r = balanceRight(p) * v;
        const float ml = balanceLeft(masterPan) * masterVolume;
        const float mr = balanceRight(masterPan) * masterVolume;
        if (inserts) {
            setInsertChainGains(instrument, ml, mr);
        } else {
            l *= ml;
            r *= mr;
        }
        voice.targetGain[0] = l * balanceLeft(zonePan) * zoneVolume;
        voice.targetGain[1] = r * balanceRight(zonePan) * zoneVolume;
    }
    voice.levelGain[0] = voice.targetGain[0];
    voice.levelGain[1] = voice.targetGain[1];
    voice.pan = std::clamp(zonePan + masterPan + relaxedLoad(group.pan) + voice.panOffset - 1.0f, 0.0f, 1.0f);
    voice.zoneTune = relaxedLoad(zone.zoneTune) * relaxedLoad(instrument.masterTune) * masterTuneFactor();
}

bool Engine::setupVoice(Voice& voice, Instrument& instrument, Group& group, Zone& zone,
                        const NoteContext& note) noexcept
{
    const Sample* sample = zone.sample;
    if (!sample || !sample->channelsReady() || sample->frameCount <= 0)
        return false;
    settleSourceValues(voice.slot, instrument, group, voice.runtime ? *voice.runtime : group.runtime());

    voice.voiceGroup = static_cast<int16_t>(group.voiceGroup >= 0 && group.voiceGroup < kNumVoiceGroups
                                                ? group.voiceGroup
                                                : -1);
    voice.exclusionGroup = static_cast<int16_t>(
        voice.voiceGroup >= 0 ? instrument.voiceGroups[voice.voiceGroup].exclusionGroup : -1);
    int left = 0;
    int right = 1;
    voiceOutputChannels(instrument, group, left, right);
    voice.outputLeft = left;
    voice.outputRight = right;
    voice.setFlag(VoiceFlag::OwnRouting, relaxedLoad(instrument.output) == kNoOutput);

    voice.keyPitch = group.keyTracking ? static_cast<float>(std::exp2((voice.key - zone.rootKey) / 12.0)) : 1.0f;
    // The parameter setter stores these while notes start.
    voice.tune = relaxedLoad(group.tune);
    for (int k = 0; k < kNumSendEffects; ++k)
        voice.sendLevel[k] = relaxedLoad(group.sendLevels.levels[k]);

    // Key and velocity fades at the zone's edges.
    float g = 1.0f;
    const auto fade = [&g](int width, int distance) {
        if (width > 0 && distance < width)
            g *= static_cast<float>(distance + 1) / static_cast<float>(width + 1);
    };
    fade(zone.fadeLowKey, voice.key - zone.lowKey);
    fade(zone.fadeHighKey, zone.highKey - voice.key);
    fade(zone.fadeLowVelo, voice.velocity - zone.lowVelocity);
    fade(zone.fadeHighVelo, zone.highVelocity - voice.velocity);
    voice.volume = relaxedLoad(group.volume) > 0.0f ? g : 0.0f;
    voice.panOffset = 0.0f;
    const NoteOffsets offsets = applyNoteTimeVoiceTargets(voice, group);
    if (voice.volume < kMinAudibleVolume)
        return false;

    setVoiceLevels(voice, instrument, group, zone, instrument.hasActiveInsertEffects());
    if (std::max(voice.targetGain[0], voice.targetGain[1]) < kMinAudibleVolume)
        return false;
    voice.currentGain[0] = voice.blockGain[0] = voice.targetGain[0];
    voice.currentGain[1] = voice.blockGain[1] = voice.targetGain[1];

    // The copies start from the values the user interface stored last.
    if (group.hasPendingSettings())
        takeGroupValues(group);
    startVoiceModules(voice, group, zone, note);
    if (instrument.channelsApart())
        startFromChannelSources(voice, group);
    placeFreeRunningModulators(voice, mActive, mActiveCount, note.keyTime);
    watchVoice(instrument, voice);

    // The play region, in the reader's playback coordinates.
    const int32_t frames = sample->frameCount;
    ReadStart start;
    // The parameter setter may be changing the playback mode meanwhile.
    const int32_t grainType = relaxedLoad(group.grain.type);
    // A streaming group plays reversed too: from memory (see below).
    const bool reverse =
        relaxedLoad(group.reverse) && (grainType == kGrainSampler || grainType == kGrainStreaming);
    int32_t windowStart = std::clamp(relaxedLoad(zone.sampleStart), 0, frames);
    int32_t windowEnd = std::clamp(relaxedLoad(zone.sampleEnd), -frames, 0);
    if (reverse) {
        start.direction = -1;
        const int32_t s = windowStart;
        windowStart = std::clamp(-windowEnd, 0, frames);
        windowEnd = std::clamp(-s, -frames, 0);
    }
    start.playStart = windowStart;
    start.playEndOffset = windowEnd;
    const double offset = static_cast<double>(offsets.playPosition) * frames;
    start.position = std::clamp(static_cast<int32_t>(windowStart + offset), 0, frames - 1);
    if (group.playPosOffset.snapToZero && sample->zeroCrossings.hasData()) {
        // The crossings are sample frames; a reversed voice counts from the end.
        const int32_t frame = reverse ? frames - 1 - start.position : start.position;
        const SliceMarkerList& crossings = sample->zeroCrossings;
        const int32_t index = crossings.nearestMarker(std::clamp(frame, 0, crossings.length()), 0);
        const int32_t snapped =
            index >= 0 && index < crossings.count() ? std::clamp(crossings.position(index), 0, frames - 1) : frame;
        start.position = reverse ? frames - 1 - snapped : snapped;
    }

    // The first loop that is on and starts inside the play region.
    start.loopIndex = kNoLoopIndex;
    bool volumeEnvelope = false;
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m] && voice.modulators[m]->category() == ModulatorCategory::Envelope)
            for (int r = 0; r < voice.routes[m].routeCount; ++r)
                volumeEnvelope = volumeEnvelope || voice.routes[m].routes[r].target == kTargetVolume;
    const bool playOnce = group.releaseTrigger && !volumeEnvelope;
    for (int l = 0; l < kLoopRecords - 1 && !playOnce; ++l) {
        // The editor moves loops while notes start: each field is read whole.
        const LoopRecord& loop = zone.loops[l];
        if (relaxedLoad(loop.mode) == kLoopOff)
            continue;
        const int32_t recordStart = relaxedLoad(loop.loopStart);
        const int32_t loopStart
            = reverse ? frames - (recordStart + std::max(relaxedLoad(loop.loopLength) - 4, 0) + 4) : recordStart;
        if (loopStart < frames + windowEnd) {
            start.loopIndex = l;
            break;
        }
    }
    voice.reader.start(sample, zone.loops, start);
    if (start.loopIndex != kNoLoopIndex)
        offsetFirstLoop(voice, *sample, zone.loops[start.loopIndex], group.loopOffset.snapToZero != 0, offsets);
    // A streaming group's voice reads through a window of its own; reversed
    // voices, and any the streamer cannot serve, play from memory.
    if (grainType == kGrainStreaming && !reverse)
        voice.streamSlot = mStreamer.attach(*sample, voice.reader);
    render::startVoicePlaybackEngine(voice, group, zone, retriggerLeader(voice, group));
    return true;
}

const render::PlaybackEngineModule* Engine::retriggerLeader(const Voice& voice, const Group& group) const noexcept
{
    const render::PlaybackEngineModule* own = voiceRuntime(voice, group).engine;
    if (!group.grain.retrigger || !own)
        return nullptr;
    for (int i = 0; i < mActiveCount; ++i) {
        const Voice& other = *mActive[i];
        if (&other != &voice && other.slot == voice.slot && other.keyHeld() && !other.isPreview() &&
            other.killState == kVoicePlaying && other.playbackEngine && other.playbackEngine->kind == own->kind)
            return other.playbackEngine;
    }
    return nullptr;
}

Voice* Engine::takeFreeVoice() noexcept
{
    // At the limit a voice fading out because its slot gave way gives its
    // record up first: a fade cut short is far better than a lost note.
    if (mActiveCount >= kMaxVoices && !retireDetachedVoice())
        return nullptr;
    Voice* voice = mActive[mActiveCount];
    const int32_t index = voice->index;
    VoiceModuleSlab* slab = voice->moduleSlab; // the voice's for good
    *voice = Voice(index);
    voice->moduleSlab = slab;
    // A record retired in the middle of a fade may still count its frames.
    mFadeFrames[index] = 0;
    return voice;
}

bool Engine::retireDetachedVoice() noexcept
{
    // The one furthest into its fade; of equals, the first started.
    int chosen = -1;
    for (int i = 0; i < mActiveCount; ++i)
        if (mActive[i]->hasFlag(VoiceFlag::Detached)
            && (chosen < 0 || mFadeFrames[mActive[i]->index] > mFadeFrames[mActive[chosen]->index]))
            chosen = i;
    if (chosen < 0)
        return false;
    retireVoice(chosen);
    return true;
}

void Engine::recordDroppedNote(uint8_t channel, uint8_t key, int32_t frameOffset, bool inPart) noexcept
{
    DroppedNote note;
    note.frame = mFrameClock.load(std::memory_order_relaxed) + frameOffset;
    note.channel = channel;
    note.key = key;
    note.inPart = inPart;
    mDroppedNotes.push(note);
}

bool Engine::takeDroppedNote(DroppedNote& note) noexcept
{
    return mDroppedNotes.pop(note);
}

bool Engine::requestPreview(const Sample* sample, const LoopRecord* loops, int loopIndex, int start,
                            int end) noexcept
{
    for (PreviewSlot& slot : mPreviews) {
        if (slot.pending.load(std::memory_order_acquire))
            continue;
        slot.sample = sample;
        slot.loops = loops;
        slot.loopIndex = loopIndex;
        slot.start = start;
        slot.end = end;
        slot.sequence = mPreviewSequence;
        slot.pending.store(1, std::memory_order_release);
        return true;
    }
    return false;
}

void Engine::startPendingPreviews() noexcept
{
    // Previews of earlier requests end when a later request asked so.
    const uint32_t stopBefore = mPreviewStopSequence.load(std::memory_order_acquire);
    if (stopBefore != mPreviewStopWalked || mPreviewStartedSinceWalk) {
        for (int i = 0; i < mActiveCount; ++i) {
            Voice& voice = *mActive[i];
            if (voice.isPreview() && voice.killState == kVoicePlaying &&
                static_cast<int32_t>(mPreviewVoiceSequence[voice.index] - stopBefore) < 0)
                fadeVoice(voice, kKillFadeMs, 0);
        }
        mPreviewStopWalked = stopBefore;
        mPreviewStartedSinceWalk = false;
    }
    for (PreviewSlot& slot : mPreviews) {
        if (!slot.pending.load(std::memory_order_acquire))
            continue;
        const Sample* sample = slot.sample;
        Voice* voice = sample && sample->channelsReady() && sample->frameCount > 0 ? takeFreeVoice() : nullptr;
        if (voice) {
            const int32_t frames = sample->frameCount;
            voice->key = 60;
            voice->velocity = 127;
            voice->setFlag(VoiceFlag::Preview | VoiceFlag::OwnRouting);
            voice->outputLeft = 0;
            voice->outputRight = 1;
            const float gain = mPreviewGain.load(std::memory_order_relaxed);
            voice->holdGains(gain);
            ReadStart start;
            start.preview = true;
            start.position = start.playStart = std::clamp(slot.start, 0, frames - 1);
            start.playEndOffset = slot.end > 0 ? std::clamp(slot.end - frames, -frames, 0) : std::max(slot.end, -frames);
            start.loopIndex = kNoLoopIndex;
            for (int l = std::max(slot.loopIndex, 0); slot.loops && slot.loopIndex >= 0 && l < kLoopRecords - 1; ++l) {
                const LoopRecord& loop = slot.loops[l];
                if (relaxedLoad(loop.mode) != kLoopOff && relaxedLoad(loop.loopStart) < frames + start.playEndOffset) {
                    start.loopIndex = l;
                    break;
                }
            }
            voice->reader.start(sample, slot.loops, start);
            mPool.lock(sample);
            mPreviewVoiceSequence[voice->index] = slot.sequence;
            mPreviewStartedSinceWalk = true;
            mActiveKeys[mActiveCount] = {};
            mActive[mActiveCount++] = voice;
            voice->activate();
        }
        slot.sample = nullptr;
        slot.pending.store(0, std::memory_order_release);
    }
}

int16_t& Engine::bufferUse(const Voice& voice, int side) noexcept
{
    if (voice.ownRouting())
        return mOutputUse[side == 0 ? voice.outputLeft : voice.outputRight];
    return mSlotChannelUse[2 * voice.slot + side];
}

void Engine::activateVoice(Voice& voice) noexcept
{
    mPool.lock(voice.reader.sample());
    mActiveKeys[mActiveCount] = {voice.isPreview() ? int16_t{-1} : voice.slot, voice.group};
    mActive[mActiveCount++] = &voice;
    if (voice.voiceGroup >= 0)
        ++mVoiceGroupUse[voice.slot][voice.voiceGroup];
    ++mSlotVoiceCount[voice.slot];
    joinBuffer(bufferUse(voice, 0));
    if (voice.outputRight >= 0)
        joinBuffer(bufferUse(voice, 1));
    voice.activate();
}

void Engine::leaveSlot(Voice& voice) noexcept
{
    if (voice.voiceGroup >= 0)
        mVoiceGroupUse[voice.slot][voice.voiceGroup] =
            static_cast<int16_t>(std::max(mVoiceGroupUse[voice.slot][voice.voiceGroup] - 1, 0));
    mSlotVoiceCount[voice.slot] = static_cast<int16_t>(std::max(mSlotVoiceCount[voice.slot] - 1, 0));
    leaveBuffer(bufferUse(voice, 0));
    if (voice.outputRight >= 0)
        leaveBuffer(bufferUse(voice, 1));
    if (Instrument* instrument = slotInstrument(voice.slot); instrument && instrument->displayVoice == &voice)
        instrument->displayVoice = nullptr;
}

void Engine::retireVoice(int index) noexcept
{
    Voice& voice = *mActive[index];
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m])
            voice.modulators[m]->flagOwnerOnRelease();
    if (!voice.isPreview() && voice.slot >= 0) {
        leaveSlot(voice);
    } else if (voice.hasFlag(VoiceFlag::Detached)) {
        leaveBuffer(bufferUse(voice, 0));
        if (voice.outputRight >= 0)
            leaveBuffer(bufferUse(voice, 1));
    }
    if (voice.streamSlot) {
        voice.streamSlot->release();
        voice.streamSlot = nullptr;
    }
    mPool.unlock(voice.reader.sample());
    voice.deactivate();
    Voice* retired = mActive[index];
    for (int i = index; i + 1 < mActiveCount; ++i) {
        mActive[i] = mActive[i + 1];
        mActiveKeys[i] = mActiveKeys[i + 1];
    }
    --mActiveCount;
    mActive[mActiveCount] = retired;
}

int Engine::countVoices(int slot) const noexcept
{
    if (slot < 0)
        return mActiveCount;
    int n = 0;
    for (int i = 0; i < mActiveCount; ++i)
        n += mActive[i]->slot == slot ? 1 : 0;
    return n;
}

int Engine::channelVoiceCount(int slot, int channel, int g) const noexcept
{
    int n = 0;
    for (int i = 0; i < mActiveCount; ++i) {
        const Voice& voice = *mActive[i];
        n += !voice.isPreview() && voice.slot == slot && voice.channel == channel && (g < 0 || voice.voiceGroup == g);
    }
    return n;
}

int Engine::killAllVoices() noexcept
{
    for (int i = 0; i < mActiveCount; ++i)
        fadeVoice(*mActive[i], kKillFadeMs, 0);
    return mActiveCount;
}

// ---------------------------------------------------------------------------
// Voice limits

void Engine::applyVoiceGroups(int index) noexcept
{
    Voice& voice = *mActive[index];
    if (voice.isPreview())
        return;
    Instrument* instrument = slotInstrument(voice.slot);
    if (!instrument)
        return;
    // Channels that play apart are players of their own.
    const bool apart = instrument->channelsApart();
    const int g = voice.voiceGroup;
    if (g >= 0) {
        const VoiceGroup& rule = instrument->voiceGroups[g];
        if (voice.exclusionGroup >= 0)
            for (int i = 0; i < mActiveCount; ++i) {
                Voice& other = *mActive[i];
                if (i != index && other.killState == kVoicePlaying && other.slot == voice.slot &&
                    other.exclusionGroup == voice.exclusionGroup && other.voiceGroup != g &&
                    other.noteOnSerial != voice.noteOnSerial && (!apart || other.channel == voice.channel))
                    fadeVoice(other, static_cast<float>(rule.msFadeTime), 0);
            }
        const int used = apart ? channelVoiceCount(voice.slot, voice.channel, g) : mVoiceGroupUse[voice.slot][g];
        if (used > rule.maxNumVoices)
            killVoiceByRule(index, rule, true, false);
    }
    const int used = apart ? channelVoiceCount(voice.slot, voice.channel, -1) : mSlotVoiceCount[voice.slot];
    if (used > instrument->voiceGroups[0].maxNumVoices)
        killVoiceByRule(index, instrument->voiceGroups[0], false, false);
    if (mActiveCount > mMulti.voiceGroup.maxNumVoices)
        killVoiceByRule(index, mMulti.voiceGroup, false, true);
}

void Engine::killVoiceByRule(int reference, const VoiceGroup& rule, bool matchVoiceGroup, bool anySlot) noexcept
{
    const Voice* r = reference >= 0 ? mActive[reference] : nullptr;
    if (!r && (matchVoiceGroup || !anySlot))
        return;
    // Better returns whether a is a better choice than b under the rule.
    const auto better = [&rule](const Voice& a, const Voice& b) {
        switch (rule.mode) {
        case kKillOldest: return a.age > b.age;
        case kKillNewest: return a.age < b.age;
        case kKillHighest: return a.key > b.key;
        case kKillLowest: return a.key < b.key;
        default: return false;
        }
    };
    Voice* best = nullptr;
    Voice* bestReleased = nullptr;
    Voice* first = nullptr;
    Voice* last = nullptr;
    const Instrument* instrument = r && !anySlot ? slotInstrument(r->slot) : nullptr;
    const bool ownChannel = instrument && instrument->channelsApart();
    for (int i = 0; i < mActiveCount; ++i) {
        Voice& d = *mActive[i];
        if (d.killState != kVoicePlaying || &d == r || (r && !anySlot && d.slot != r->slot) ||
            (ownChannel && d.channel != r->channel) ||
            (r && matchVoiceGroup && (d.voiceGroup != r->voiceGroup || d.noteOnSerial == r->noteOnSerial)))
            continue;
        first = first ? first : &d;
        last = &d;
        if (!best || better(d, *best))
            best = &d;
        if (!d.keyHeld() && (!bestReleased || better(d, *bestReleased)))
            bestReleased = &d;
    }
    Voice* chosen = nullptr;
    if (rule.mode == kKillAny)
        chosen = rule.preferReleased ? (bestReleased ? bestReleased : last) : first;
    else if (rule.mode <= kKillLowest)
        chosen = rule.preferReleased && bestReleased ? bestReleased : best;
    if (chosen)
        fadeVoice(*chosen, static_cast<float>(rule.msFadeTime), 0);
}

// ---------------------------------------------------------------------------
// Edit lock

bool Engine::suspend()
{
    // An edit inside another holds the outer edit's lock, or fails with it.
    if (mSuspendDepth++ > 0)
        return mSuspendHeld;
    for (int s = 0; s < kNumSlots; ++s)
        if (Instrument* instrument = mMulti.instrument(s))
            instrument->busy.store(1, std::memory_order_release);
    mSuspendRequested.store(true, std::memory_order_release);
    if (!mAudioRunning.load(std::memory_order_acquire)) {
        // No block will come to fade them: end the voices here.
        while (mActiveCount > 0)
            retireVoice(mActiveCount - 1);
        stopSliceSequences();
        mActiveCountShared.store(0, std::memory_order_release);
        mDepartedInstruments.clear();
        mStreamer.pause();
        mSuspendHeld = true;
        return true;
    }
    // A block that was running when the slots became busy may still be
    // reading them; the one after it cannot.
    const uint64_t passed = mRetired.blocksDone() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSuspendWaitMs);
    while (mRetired.blocksDone() < passed || mActiveCountShared.load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The render has stopped the slice sequences and emptied the retrigger
    // queue in those blocks, and no voice is left on an instrument set
    // aside. Samples may go during the edit: the stream worker waits.
    mDepartedInstruments.clear();
    mStreamer.pause();
    mSuspendHeld = true;
    return true;
}

void Engine::resume()
{
    // A resume without its suspend changes nothing; only the outermost one
    // ends the edit.
    if (mSuspendDepth == 0 || --mSuspendDepth > 0)
        return;
    mSuspendHeld = false;
    mStreamer.resume();
    // The edit may have added or removed entries with their groups.
    for (int s = 0; s < kNumSlots; ++s)
        publishAutomation(s);
    mSuspendRequested.store(false, std::memory_order_release);
    for (int s = 0; s < kNumSlots; ++s)
        if (Instrument* instrument = mMulti.instrument(s))
            instrument->busy.store(0, std::memory_order_release);
}

void Engine::setInstrumentStartQuantize(int slot, int mode, float length)
{
    Instrument* instrument = slotInstrument(slot);
    if (!instrument || mode < 0 || mode > 2 || !(length > 0.0f) || !std::isfinite(length))
        return;
    // The note dispatch reads both fields while this thread writes them.
    std::atomic_ref<float>(instrument->inputQuantizeNoteValue).store(length, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(instrument->inputQuantizeMode).store(mode, std::memory_order_relaxed);
}

void Engine::refreshVoiceLevels(int slot) noexcept
{
    if (Multi::isValidSlot(slot))
        mLevelRefreshRequests.fetch_or(1u << slot, std::memory_order_acq_rel);
}

void Engine::setMasterTuneFactor(float factor) noexcept
{
    if (!(factor > 0.0f) || !std::isfinite(factor))
        factor = 1.0f;
    if (mMasterTuneFactor.exchange(factor, std::memory_order_relaxed) == factor)
        return;
    for (int s = 0; s < kNumSlots; ++s)
        refreshVoiceLevels(s);
}

bool Engine::updateTempoSyncFlag() noexcept
{
    bool uses = false;
    for (int s = 0; s < kNumSlots; ++s)
        if (const Instrument* instrument = mMulti.instrument(s))
            uses = uses || instrument->usesTempoSync(false);
    mTempoSync.store(uses, std::memory_order_release);
    return uses;
}

void Engine::refreshVoice(Voice& voice) noexcept
{
    // A copy the re-sync makes anew starts from its group's object.
    if (Group* group = voice.instrument ? voice.instrument->group(voice.group) : nullptr)
        settleSourceValues(voice.slot, *voice.instrument, *group, group->runtime());
    refreshVoiceModules(voice);
}

void Engine::collectRetired()
{
    const bool running = mAudioRunning.load(std::memory_order_acquire);
    if (!running) {
        // No block will come to move them, and no other thread touches the
        // voices while audio is stopped.
        for (int i = 0; i < mActiveCount; ++i)
            if (voiceRuntimeReplaced(*mActive[i]))
                refreshVoice(*mActive[i]);
    }
    mRetired.collect(running);
    freeDepartedInstruments();
}

void Engine::collectRetiredAfterPublish()
{
    const bool running = mAudioRunning.load(std::memory_order_acquire);
    bool onReplacedSet = false;
    for (int i = 0; !running && i < mActiveCount; ++i)
        onReplacedSet = onReplacedSet || voiceRuntimeReplaced(*mActive[i]);
    mRetired.collect(running || onReplacedSet);
}

void Engine::applySoloMutes()
{
    bool solo = false;
    for (int s = 0; s < kNumSlots; ++s)
        if (const Instrument* instrument = slotInstrument(s))
            solo = solo || instrument->muteMode == kMuteSolo || instrument->muteMode == kMuteSoloAboveMute;
    if (!solo)
        return;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        if (instrument && instrument->muteMode == kMuteNone) {
            instrument->muteMode = kMuteMute;
            fadeMutedSlotVoices(s);
        }
    }
}

void Engine::fadeMutedSlotVoices(int slot) noexcept
{
    const Instrument* instrument = slotInstrument(slot);
    if (!instrument || !(instrument->muted() || instrument->busy.load(std::memory_order_acquire)))
        return;
    // The render owns the voices: it fades them at its next block.
    mFadeSlotRequests.fetch_or(1u << slot, std::memory_order_acq_rel);
}
