#include "Engine/Core/VoiceRender.h"

#include "Engine/Core/SteadyVoiceRender.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceMonitor.h"
#include "Engine/Core/VoiceRenderScratch.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Render/PitchFollower.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
#include "Engine/Render/Voice.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>

#if defined(__x86_64__)
#define GW_VOICE_RENDER_X86 1
#include <emmintrin.h>
#endif

void VoiceRenderScratchDeleter::operator()(VoiceRenderScratch* scratch) const noexcept
{
    delete scratch;
}

VoiceRenderScratchPtr makeVoiceRenderScratch()
{
    VoiceRenderScratchPtr scratch(new (std::nothrow) VoiceRenderScratch);
    if (scratch && !scratch->modules.allocate(kMaxVoices))
        scratch.reset();
    return scratch;
}

void bindVoiceModuleSlabs(VoiceRenderScratch& scratch, Voice* voices, int count) noexcept
{
    for (int v = 0; v < count; ++v)
        voices[v].moduleSlab = scratch.modules.slab(v);
}

// ---------------------------------------------------------------------------
// Gain stage

bool VoiceRenderScratch::computeGain(Voice& voice, int k, int frameInBlock, int n) noexcept
{
    float* out = gain[k];
    const float scale = voice.blockGain[k];
    float g = voice.currentGain[k];
    const float step = (voice.targetGain[k] - g) / static_cast<float>(n);
    const bool fading = voice.killState == kVoiceFading;
    // The fade begins at the frame the engine named for it; before it the
    // gain still follows its ramp.
    const int plain = fading ? std::clamp(voice.fadeDelay[0] - frameInBlock, 0, n) : n;
    if (plain == n && std::fabs(step) < 1e-15f) {
        out[0] = g * scale;
        return true;
    }
    // Each frame's gain from the start of the ramp rather than by adding the
    // step frame after frame: no frame waits on the one before, so the loop
    // runs in vectors.
    for (int i = 0; i < plain; ++i)
        out[i] = (g + step * static_cast<float>(i)) * scale;
    g += step * static_cast<float>(plain);
    if (plain < n) {
        if (voice.fadeStep[k] < 0.0f) {
            const float fadeFrames = std::max(voice.fadeTimeMs * 0.001f * voice.sampleRate, 1.0f);
            voice.fadeStep[k] = g / fadeFrames;
        }
        const float decrement = voice.fadeStep[k];
        // The fade's first frame is already below the held gain, so a fade
        // of L frames reaches silence on its L-th frame.
        for (int i = plain; i < n; ++i) {
            g = std::max(g - decrement, 0.0f);
            out[i] = g * scale;
        }
    }
    voice.currentGain[k] = fading ? g : voice.targetGain[k];
    return false;
}

[[gnu::noinline]] void VoiceRenderScratch::mixRamped(float* outLeft, float* outRight, Voice& voice,
                                                     bool stereoSample, int frameInBlock, int n) noexcept
{
    float* outputs[2] = {outLeft, outRight};
    const float* sources[2] = {signalLeft, stereoSample ? signalRight : signalLeft};
    const int outputCount = outRight ? 2 : 1;
    bool constant[2] = {computeGain(voice, 0, frameInBlock, n), false};
    if (outRight)
        constant[1] = computeGain(voice, 1, frameInBlock, n);
    for (int k = 0; k < outputCount; ++k) {
        float* dst = outputs[k];
        // A mono output takes both channels of a stereo sample on gain 0.
        const int firstSource = outRight ? k : 0;
        const int lastSource = outRight ? k : (stereoSample ? 1 : 0);
        for (int c = firstSource; c <= lastSource; ++c) {
            const float* src = sources[c];
            if (constant[k]) {
                const float g = gain[k][0];
                for (int i = 0; i < n; ++i)
                    dst[i] += src[i] * g;
            } else {
                const float* g = gain[k];
                for (int i = 0; i < n; ++i)
                    dst[i] += src[i] * g[i];
            }
        }
    }
    if (voice.killState == kVoiceFading && voice.currentGain[0] < kSilentGain &&
        (!outRight || voice.currentGain[1] < kSilentGain))
        voice.killState = kVoiceDone;
}

void VoiceRenderScratch::applyGainRamp(Voice& voice, bool stereoSignal, bool stereoOutput, int frameInBlock,
                                       int n) noexcept
{
    if (!stereoSignal && stereoOutput)
        std::copy(signalLeft, signalLeft + n, signalRight);
    float* signals[2] = {signalLeft, signalRight};
    const int outputs = stereoOutput ? 2 : 1;
    for (int k = 0; k < outputs; ++k) {
        const bool constant = computeGain(voice, k, frameInBlock, n);
        // A mono output takes a stereo signal on gain 0 for both channels.
        const int last = stereoOutput ? k : (stereoSignal ? 1 : 0);
        for (int c = stereoOutput ? k : 0; c <= last; ++c) {
            float* signal = signals[c];
            for (int i = 0; i < n; ++i)
                signal[i] *= constant ? gain[k][0] : gain[k][i];
        }
    }
    if (voice.killState == kVoiceFading && voice.currentGain[0] < kSilentGain &&
        (!stereoOutput || voice.currentGain[1] < kSilentGain))
        voice.killState = kVoiceDone;
}

// ---------------------------------------------------------------------------
// Render top

namespace {

// How often a pitch that controllers move changes in the lean render: as
// often as in a live player's blocks of 64 frames, whatever the block.
constexpr int kPitchStepFrames = 64;
static_assert(kPitchStepFrames % ControllerModulator::kRampChunk == 0 && kRenderSubBlockFrames % kPitchStepFrames == 0);

// Calls render(modulator) for every route of the voice with the target, in
// modulator and route order; answers whether there was any. A modulator of
// several routes renders each at that route's depth.
template <class Render>
bool forEachRoute(Voice& voice, int target, Render&& render) noexcept
{
    const VoiceRenderPlan& plan = voice.plan;
    if (plan.routesListed && target >= 0 && target < VoiceRenderPlan::kIndexedTargets) {
        const int end = plan.routeBegin[target + 1];
        for (int k = plan.routeBegin[target]; k < end; ++k) {
            const VoiceRenderPlan::ListedRoute& listed = plan.listedRoutes[k];
            Modulator& modulator = *voice.modulators[listed.modulator];
            if (modulator.servesSeveralRoutes())
                modulator.setAmount(voice.routes[listed.modulator].routes[listed.route].intensity, false);
            render(modulator);
        }
        return end > plan.routeBegin[target];
    }
    if (!voice.hasRouteTo(target))
        return false;
    bool any = false;
    if (plan.routesListed) {
        // A target's routes stand together in the list.
        for (int k = 0; k < plan.listedRouteCount; ++k) {
            const VoiceRenderPlan::ListedRoute& listed = plan.listedRoutes[k];
            if (listed.target != target) {
                if (any)
                    break;
                continue;
            }
            Modulator& modulator = *voice.modulators[listed.modulator];
            if (modulator.servesSeveralRoutes())
                modulator.setAmount(voice.routes[listed.modulator].routes[listed.route].intensity, false);
            render(modulator);
            any = true;
        }
        return any;
    }
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const VoiceRouteBlock& block = voice.routes[m];
        for (int r = 0; r < block.routeCount; ++r) {
            if (block.routes[r].target != target)
                continue;
            Modulator& modulator = *voice.modulators[m];
            if (modulator.servesSeveralRoutes())
                modulator.setAmount(block.routes[r].intensity, false);
            render(modulator);
            any = true;
        }
    }
    return any;
}

// Renders the routes of target into a control buffer of n frames, one value
// per step frames: the first route sets, later ones combine.
template <class Output>
bool renderControlRoutes(Voice& voice, int target, float* values, int n, int step, Output output) noexcept
{
    WriteMode mode = WriteMode::Set;
    return forEachRoute(voice, target, [&](Modulator& modulator) {
        (modulator.*output)(ControlBlock{values, n, step, mode});
        mode = WriteMode::Combine;
    });
}

// The modulator parameter that a route to another modulator drives; the
// value indexes the scratch's cross-modulation buffers.
enum class CrossInput : int8_t { None = -1, Amount = 0, Frequency = 1, PulseWidth = 2 };

CrossInput crossInputOf(int target) noexcept
{
    switch (target) {
    case kTargetIntensity:
    case kTargetIntensityUpper: return CrossInput::Amount;
    case kTargetFrequency: return CrossInput::Frequency;
    case kTargetPulseWidth: return CrossInput::PulseWidth;
    default: return CrossInput::None;
    }
}

// Hands each modulator its sub-block: the voice's first frame in the engine
// block, for one of several routes the buffer it records into, and the
// inputs through which other modulators drive its amount, frequency and
// pulse width. Then renders those inputs (one value per control step), so
// that they are ready before any modulator renders its own routes.
void beginModulators(VoiceRenderScratch& scratch, Voice& voice, int voiceStartFrame, int n, bool watched) noexcept
{
    constexpr int step = VoiceRenderScratch::kControlFrames;
    // Only the entries of the voice's own modulators are read, and only
    // where routes drive modulators: a voice without them hands out empty
    // inputs rather than reading back the entries it has just cleared, a
    // read that waits for the stores to land.
    ModulatorInputs* const inputs = scratch.modulatorInputs;
    static_assert(kTargetIntensityUpper == kTargetIntensity + 1 && kTargetFrequency == kTargetIntensity + 2
                  && kTargetPulseWidth == kTargetIntensity + 3);
    const bool crossRoutes = voice.hasRouteIn(kTargetIntensity, kTargetPulseWidth);
    if (crossRoutes)
        std::fill_n(inputs, voice.modulatorCount, ModulatorInputs{});
    for (int i = 0; crossRoutes && i < voice.modulatorCount; ++i) {
        const VoiceRouteBlock& block = voice.routes[i];
        for (int r = 0; r < block.routeCount; ++r) {
            const int j = block.routes[r].targetModIdx;
            const CrossInput input = crossInputOf(block.routes[r].target);
            if (input == CrossInput::None || j < 0 || j >= voice.modulatorCount || j == i ||
                !voice.modulators[j]->acceptsModulation())
                continue;
            const float* values = scratch.crossModulation[j][static_cast<int>(input)];
            if (input == CrossInput::Amount) {
                inputs[j].amount = values;
                if (block.routes[r].target == kTargetIntensityUpper)
                    inputs[j].amountMode = AmountInputMode::Upper;
            } else if (input == CrossInput::Frequency) {
                inputs[j].frequency = values;
            } else {
                inputs[j].pulseWidth = values;
            }
        }
    }
    const uint64_t recording = voice.plan.recordingModulators;
    const auto recordOf = [&](Modulator& modulator, int m) -> float* {
        if ((recording >> m & 1u) == 0)
            return nullptr;
        if (modulator.bufferMode() == BufferMode::Direct)
            modulator.setBufferMode(BufferMode::Replay);
        return scratch.record[m];
    };
    if (!crossRoutes && !voice.plan.listensToAudio) {
        // The common case: no copy takes inputs or the voice's audio.
        for (int m = 0; m < voice.modulatorCount; ++m) {
            Modulator& modulator = *voice.modulators[m];
            modulator.beginPlainSubBlock(voiceStartFrame, recordOf(modulator, m));
        }
    } else {
        for (int m = 0; m < voice.modulatorCount; ++m) {
            Modulator& modulator = *voice.modulators[m];
            float* record = recordOf(modulator, m);
            // Only the envelope follower listens to the voice's audio.
            const float* audio =
                modulator.category() == ModulatorCategory::Follower ? scratch.signalLeft : nullptr;
            modulator.beginSubBlock(
                ModulatorSubBlock(voiceStartFrame, record, crossRoutes ? inputs[m] : ModulatorInputs{}, audio));
        }
    }
    for (int j = 0; crossRoutes && j < voice.modulatorCount; ++j) {
        if (!inputs[j].amount && !inputs[j].frequency && !inputs[j].pulseWidth)
            continue;
        WriteMode modes[3] = {WriteMode::Set, WriteMode::Set, WriteMode::Set};
        for (int i = 0; i < voice.modulatorCount; ++i) {
            if (i == j)
                continue;
            const VoiceRouteBlock& block = voice.routes[i];
            for (int r = 0; r < block.routeCount; ++r) {
                const CrossInput input = crossInputOf(block.routes[r].target);
                if (input == CrossInput::None || block.routes[r].targetModIdx != j)
                    continue;
                const int k = static_cast<int>(input);
                Modulator& source = *voice.modulators[i];
                if (source.servesSeveralRoutes())
                    source.setAmount(block.routes[r].intensity, false);
                const ControlBlock out{scratch.crossModulation[j][k], n, step, modes[k]};
                if (input == CrossInput::Frequency)
                    source.renderBipolar(out);
                else
                    source.renderUnipolar(out);
                modes[k] = WriteMode::Combine;
            }
        }
    }
    if (watched) {
        if (!crossRoutes)
            std::fill_n(inputs, voice.modulatorCount, ModulatorInputs{});
        monitorModulators(voice, inputs);
    }
}

// The loop-point routes of the sub-block, one value per 32 frames: answers
// the read flags of those that have values.
// One pass over the routes serves both targets, each buffer written by its
// routes in modulator and route order.
ReadFlags renderLoopRoutes(VoiceRenderScratch& scratch, Voice& voice, int n) noexcept
{
    ReadFlags flags = ReadFlags::None;
    static_assert(kTargetLoopLength == kTargetLoopStart + 1);
    if (!voice.hasRouteIn(kTargetLoopStart, kTargetLoopLength))
        return flags;
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const VoiceRouteBlock& block = voice.routes[m];
        for (int r = 0; r < block.routeCount; ++r) {
            const int target = block.routes[r].target;
            if (target != kTargetLoopStart && target != kTargetLoopLength)
                continue;
            Modulator& modulator = *voice.modulators[m];
            if (modulator.servesSeveralRoutes())
                modulator.setAmount(block.routes[r].intensity, false);
            if (target == kTargetLoopStart) {
                const bool first = !has(flags, ReadFlags::LoopStartModulated);
                modulator.renderBipolar(ControlBlock{scratch.loopStart, n, kLoopControlFrames,
                                                     first ? WriteMode::Set : WriteMode::Combine});
                flags |= ReadFlags::LoopStartModulated;
            } else {
                const bool first = !has(flags, ReadFlags::LoopLengthModulated);
                modulator.renderUnipolar(ControlBlock{scratch.loopLength, n, kLoopControlFrames,
                                                      first ? WriteMode::Set : WriteMode::Combine});
                flags |= ReadFlags::LoopLengthModulated;
            }
        }
    }
    return flags;
}

} // namespace

int voicerender::readNormalMode(VoiceRenderScratch& scratch, Voice& voice, int n, ReadFlags flags,
                                PitchFollower* follower, int at) noexcept
{
    int done = 0;
    while (done < n && voice.killState != kVoiceDone) {
        const int from = at + done;
        ReadBuffers buffers;
        buffers.out[0] = scratch.signalLeft + from;
        buffers.out[1] = scratch.signalRight + from;
        buffers.pitch = scratch.pitch + from;
        buffers.advance = scratch.advance;
        buffers.loopStart = scratch.loopStart + from / kLoopControlFrames;
        buffers.loopLength = scratch.loopLength + from / kLoopControlFrames;
        const int produced = voice.readSample(buffers, n - done, flags, follower, *scratch.kernels);
        if (produced <= 0) {
            voice.killState = kVoiceDone;
            break;
        }
        done += produced;
    }
    return done;
}

namespace {

// A voice whose playback engine takes the reading over: its formant or
// grain-size routes and its speed routes, one value per frame, then the
// engine's read. -1 when the voice plays its sample plainly.
int readEngineMode(VoiceRenderScratch& scratch, Voice& voice, int n, ReadFlags flags) noexcept
{
    // Most voices have no engine: answered here without the call.
    if (!voice.playbackEngine || !render::playsThroughEngine(voice))
        return -1;
    render::EngineInputs in;
    in.out[0] = scratch.signalLeft;
    in.out[1] = scratch.signalRight;
    in.pitch = has(flags, ReadFlags::PitchBuffer) ? scratch.pitch : nullptr;
    using Kind = render::PlaybackEngineKind;
    const Kind kind = voice.playbackEngine->kind;
    const bool tone = kind == Kind::ToneMachine || kind == Kind::ToneMachineFiltered;
    if ((tone && renderControlRoutes(voice, kTargetFormantShift, scratch.engineShape, n, 1,
                                     &Modulator::renderPitchRatio)) ||
        (kind == Kind::TimeMachine &&
         renderControlRoutes(voice, kTargetGrainSize, scratch.engineShape, n, 1, &Modulator::renderBipolar)))
        in.shape = scratch.engineShape;
    if (kind != Kind::SliceMachine &&
        renderControlRoutes(voice, kTargetGrainSpeed, scratch.engineSpeed, n, 1, &Modulator::renderBipolar))
        in.speed = scratch.engineSpeed;
    const int produced = render::readThroughEngine(voice, in, n);
    if (isWatched(voice))
        monitorPlaybackEngine(voice, in.shape, in.speed);
    return produced;
}

// The reader of the voice's playback mode, after its pitch routes: the
// voice's playback engine, or the plain sample read.
int readPlaybackMode(VoiceRenderScratch& scratch, Voice& voice, int n) noexcept
{
    // Steady pitch routes multiply the voice's tune for this sub-block
    // (exactly: 2 to the power of the value times the amount); the others
    // write per-frame ratios.
    ReadFlags flags = ReadFlags::None;
    WriteMode mode = WriteMode::Set;
    double steadyFactor = 1.0;
    EnvelopeFollower* follower = nullptr;
    forEachRoute(voice, kTargetPitch, [&](Modulator& modulator) {
        if (const ControllerModulator* steady = steadyController(modulator)) {
            // A wheel at rest (the bend's centre) leaves the tune as it is.
            const double exponent = static_cast<double>(steady->input()) * steady->appliedAmount();
            if (exponent != 0.0)
                steadyFactor *= std::exp2(exponent);
            return;
        }
        if (modulator.category() == ModulatorCategory::Follower) {
            follower = static_cast<EnvelopeFollower*>(&modulator); // the sample loop drives it
            return;
        }
        modulator.renderPitchRatio(ControlBlock{scratch.pitch, n, 1, mode});
        mode = WriteMode::Combine;
        flags |= ReadFlags::PitchBuffer;
    });
    flags |= renderLoopRoutes(scratch, voice, n);
    const float tune = voice.tune;
    voice.tune = static_cast<float>(tune * steadyFactor);
    int produced = readEngineMode(scratch, voice, n, flags);
    if (produced < 0) {
        std::optional<EnvelopeFollowerPitch> pitchFollower;
        if (follower) {
            flags |= mode == WriteMode::Set ? ReadFlags::PitchBuffer | ReadFlags::FollowerSet : ReadFlags::PitchBuffer;
            pitchFollower.emplace(*follower);
        }
        produced = voicerender::readNormalMode(scratch, voice, n, flags, pitchFollower ? &*pitchFollower : nullptr);
    }
    voice.tune = tune;
    return produced;
}

// The modulated inputs of the voice's filter module, each filled with its
// own slot of scratch.filterControl: an equaliser's band frequencies,
// bandwidths and gains; else cutoff and resonance, and on the versatile
// filter its shift, type and bypass. Routes to inputs the module does not
// have render into their slot all the same and stay unattached.
struct FilterInputs {
    int first = 0;
    int count = 0;
};

FilterInputs modulatedFilterInputs(const DspModule& filter) noexcept
{
    if (filter.mIsEqualiser)
        return {kTargetEqFreq1, kTargetVfShift - kTargetEqFreq1}; // 15..23, three per band
    return {kTargetFilterCutoff, 2};
}

// The targets from first to last of the filter's modulated inputs.
int lastFilterTarget(const DspModule& filter, const FilterInputs& inputs) noexcept
{
    return filter.mKind == kKindVersatile ? kTargetVfBypass : inputs.first + inputs.count - 1;
}

// Whether every route to targets first..last comes from a controller
// modulator that rests where it adds nothing (its input, or the route's
// depth, 0): the values it would render are all 0.
bool controllersRestAtZero(const Voice& voice, int first, int last) noexcept
{
    const VoiceRenderPlan& plan = voice.plan;
    if (plan.routesListed) {
        // The list is in target order: only the span of first..last.
        const int begin = first < VoiceRenderPlan::kIndexedTargets ? plan.routeBegin[std::max(first, 0)] : 0;
        const int end = last < VoiceRenderPlan::kIndexedTargets ? plan.routeBegin[std::max(last + 1, 0)]
                                                                  : plan.listedRouteCount;
        for (int k = begin; k < end; ++k) {
            const VoiceRenderPlan::ListedRoute& listed = plan.listedRoutes[k];
            if (listed.target < first || listed.target > last)
                continue;
            const ControllerModulator* steady = steadyController(*voice.modulators[listed.modulator]);
            if (!steady)
                return false;
            const float amount = steady->servesSeveralRoutes()
                                     ? voice.routes[listed.modulator].routes[listed.route].intensity
                                     : steady->appliedAmount();
            if (steady->input() * amount != 0.0f)
                return false;
        }
        return true;
    }
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const VoiceRouteBlock& block = voice.routes[m];
        for (int r = 0; r < block.routeCount; ++r) {
            const int target = block.routes[r].target;
            if (target < first || target > last)
                continue;
            const ControllerModulator* steady = steadyController(*voice.modulators[m]);
            if (!steady)
                return false;
            const float amount = steady->servesSeveralRoutes() ? block.routes[r].intensity : steady->appliedAmount();
            if (steady->input() * amount != 0.0f)
                return false;
        }
    }
    return true;
}

// The voice's filter, with its routes at the control rate; both channels of
// a stereo sample on their own histories.
void runModulatedFilter(VoiceRenderScratch& scratch, Voice& voice, const AudioBlock& audio, bool watched,
                        const FilterInputs& inputs) noexcept;

// The filter with no route rendered: its inputs cleared once after a
// modulated sub-block, then its steady form.
inline void runSteadyFilter(Voice& voice, DspModule& filter, const AudioBlock& audio) noexcept
{
    if (voice.hasFlag(VoiceFlag::FilterModulated))
        clearFilterModulation(filter);
    voice.setFlag(VoiceFlag::FilterModulated, false);
    filter.process(audio);
}

void runFilter(VoiceRenderScratch& scratch, Voice& voice, const AudioBlock& audio, bool watched) noexcept
{
    DspModule& filter = *voice.filter;
    const FilterInputs inputs = modulatedFilterInputs(filter);
    const int lastTarget = lastFilterTarget(filter, inputs);
    // Routes whose controllers rest at 0 (an untouched wheel) leave the
    // filter steady, and its steady form the cheaper one.
    if (!voice.plan.filterRouted
        || (voice.plan.filterFromControllers && controllersRestAtZero(voice, inputs.first, lastTarget))) {
        // Nothing to render: the inputs stay clear from the last time.
        runSteadyFilter(voice, filter, audio);
        if (watched)
            monitorFilter(voice, filter);
        return;
    }
    runModulatedFilter(scratch, voice, audio, watched, inputs);
}

// runFilter with its routes rendered: a call of its own, so that the steady
// case, inlined where the sub-block runs its chain, keeps few registers.
[[gnu::noinline]] void runModulatedFilter(VoiceRenderScratch& scratch, Voice& voice, const AudioBlock& audio,
                                          bool watched, const FilterInputs& inputs) noexcept
{
    DspModule& filter = *voice.filter;
    voice.setFlag(VoiceFlag::FilterModulated);
    clearFilterModulation(filter);
    constexpr int step = VoiceRenderScratch::kControlFrames;
    int slot = 0;
    auto render = [&](int target) {
        float* values = scratch.filterControl[slot++];
        if (renderControlRoutes(voice, target, values, audio.frames, step, &Modulator::renderBipolar))
            attachFilterModulation(filter, target, values);
    };
    for (int t = 0; t < inputs.count; ++t)
        render(inputs.first + t);
    if (filter.mKind == kKindVersatile)
        for (int target = kTargetVfShift; target <= kTargetVfBypass; ++target)
            render(target);
    filter.process(audio);
    if (watched)
        monitorFilter(voice, filter);
}

// The parameters of an insert effect kind that routes may modulate.
struct InsertTargets {
    int count = 0;
    int target[3] = {};
};

InsertTargets modulatedInsertTargets(int32_t kind) noexcept
{
    switch (kind) {
    case kKindDistortion: return {1, {kTargetDistortionIntensity}};
    case kKindLofi: return {3, {kTargetBitdepth, kTargetDownsample, kTargetNoiselevel}};
    case kKindShaper: return {1, {kTargetShaper}};
    case kKindStereo: return {1, {kTargetStereoSpreadIntensity}};
    default: return {};
    }
}

void runInsert(VoiceRenderScratch& scratch, Voice& voice, InsertEffect& effect, const AudioBlock& audio,
               bool watched) noexcept
{
    clearInsertModulation(effect);
    const InsertTargets targets = modulatedInsertTargets(effect.mKind);
    constexpr int step = VoiceRenderScratch::kControlFrames;
    for (int t = 0; t < targets.count; ++t) {
        float* values = scratch.insertControl[t];
        if (renderControlRoutes(voice, targets.target[t], values, audio.frames, step, &Modulator::renderBipolar))
            attachInsertModulation(effect, targets.target[t], values);
    }
    effect.process(audio);
    if (watched)
        monitorInsert(voice, effect);
}

static_assert(kVoiceInsertSlots <= kVoiceInsertEffects, "the plan's chain holds a step per place");
static_assert(kVoiceModulatorSlots <= 64, "the plan's envelope mask holds a bit per modulator");

// The voice's filter and inserts in the order of its plan.
void runInsertChain(VoiceRenderScratch& scratch, Voice& voice, const AudioBlock& audio, bool watched) noexcept
{
    const VoiceRenderPlan& plan = voice.plan;
    for (int s = 0; s < plan.chainLength; ++s) {
        const int step = plan.chain[s];
        if (step == VoiceRenderPlan::kChainFilter) {
            runFilter(scratch, voice, audio, watched);
            continue;
        }
        runInsert(scratch, voice, static_cast<InsertEffect&>(*voice.insertEffects[step]), audio, watched);
    }
}

// Per-frame pan of the signal around the voice's static pan (0..1, 0.5 the
// centre), offset by the bipolar values v: only the far side is turned down,
// the left to 1 - v when v > 0, the right to 1 + v when v < 0, neither below
// 0. A mono signal becomes stereo here. Both gains are worked out every frame
// and both sides scaled, the near one by 1, so no frame branches. Each gain
// is a lower and an upper bound in the operand order of the processor's min
// and max (a < b ? a : b, a > b ? a : b), so four frames take one instruction
// per bound, and a NaN gives what it always gave: left 1, right NaN.
struct PanGains {
    float left;
    float right;
};

inline PanGains panGains(float v) noexcept
{
    const float towardsRight = 0.0f > 1.0f - v ? 0.0f : 1.0f - v;
    const float towardsLeft = 0.0f > 1.0f + v ? 0.0f : 1.0f + v;
    // The upper bounds leave the far side alone: 1 - v is above 1 only when
    // v < 0, 1 + v only when v > 0.
    return {towardsRight < 1.0f ? towardsRight : 1.0f, 1.0f < towardsLeft ? 1.0f : towardsLeft};
}

template <bool Stereo>
void panFrames(float* left, float* right, const float* offsets, int n, float centre) noexcept
{
    int i = 0;
#if GW_VOICE_RENDER_X86
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 middle = _mm_set1_ps(centre);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_add_ps(_mm_loadu_ps(offsets + i), middle);
        const __m128 gainLeft = _mm_min_ps(_mm_max_ps(zero, _mm_sub_ps(one, v)), one);
        const __m128 gainRight = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(one, v)));
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = Stereo ? _mm_loadu_ps(right + i) : l;
        _mm_storeu_ps(right + i, _mm_mul_ps(r, gainRight));
        _mm_storeu_ps(left + i, _mm_mul_ps(l, gainLeft));
    }
#endif
    for (; i < n; ++i) {
        const PanGains gains = panGains(offsets[i] + centre);
        const float l = left[i];
        if constexpr (Stereo)
            right[i] *= gains.right;
        else
            right[i] = l * gains.right;
        left[i] = l * gains.left;
    }
}

void applyPan(VoiceRenderScratch& scratch, const float* offsets, int n, float pan, bool stereo) noexcept
{
    const float centre = 2.0f * pan - 1.0f;
    if (stereo)
        panFrames<true>(scratch.signalLeft, scratch.signalRight, offsets, n, centre);
    else
        panFrames<false>(scratch.signalLeft, scratch.signalRight, offsets, n, centre);
}

bool sendsPerVoice(const Instrument* instrument) noexcept;

// Pan routes (stereo outputs only): steady controllers shift the balance
// through the block gains, the others pan frame by frame. Answers whether
// the signal was panned per frame (and so is stereo now).
bool renderPanRoutes(VoiceRenderScratch& scratch, Voice& voice, bool stereoSample, bool perVoiceSends,
                     int n) noexcept
{
    float steadySum = 0.0f;
    bool anySteady = false;
    WriteMode mode = WriteMode::Set;
    bool perFrame = false;
    // A voice feeding its own sends carries its pan in the signal.
    const bool steadyAllowed = !perVoiceSends;
    forEachRoute(voice, kTargetPan, [&](Modulator& modulator) {
        if (const ControllerModulator* steady = steadyAllowed ? steadyController(modulator) : nullptr) {
            steadySum += steady->input() * steady->appliedAmount();
            anySteady = true;
            return;
        }
        modulator.renderBipolar(ControlBlock{scratch.pitch, n, 1, mode});
        mode = WriteMode::Combine;
        perFrame = true;
    });
    if (steadySum > 0.0f)
        voice.blockGain[0] *= std::max(0.0f, 1.0f - steadySum);
    else if (anySteady)
        voice.blockGain[1] *= std::max(0.0f, 1.0f + steadySum);
    if (perFrame) {
        applyPan(scratch, scratch.pitch, n, voice.pan, stereoSample);
        // The static pan lives in this sub-block's signal, not in its gains.
        voice.targetGain[0] = voice.targetGain[1] = std::max(voice.targetGain[0], voice.targetGain[1]);
        voice.setFlag(VoiceFlag::PanInSignal);
    } else if (voice.hasFlag(VoiceFlag::PanInSignal)) {
        voice.targetGain[0] = voice.levelGain[0];
        voice.targetGain[1] = voice.levelGain[1];
        voice.setFlag(VoiceFlag::PanInSignal, false);
    }
    return perFrame;
}

// Whether any of the instrument's sends takes each voice at its own level.
bool sendsPerVoice(const Instrument* instrument) noexcept
{
    if (!instrument)
        return false;
    // Every send asked without a branch each, and without a loop: most
    // voices have none, and every block asks.
    bool any = false;
#pragma GCC unroll 8
    for (int k = 0; k < kNumSendEffects; ++k)
        any |= instrument->sendModes[k] == kSendPerGroup;
    return any;
}

// The level routes of send k (in the instrument's send order): when the
// voice has any, a copy of the signal shaped by them, in scratch.sendSignal
// (the right one only for a stereo signal, right differing from left).
bool shapeBySendRoutes(VoiceRenderScratch& scratch, Voice& voice, int k, const float* left, const float* right,
                       int n) noexcept
{
    const int target = sendLevelTarget(k);
    const bool stereo = right != left;
    bool copied = false;
    return forEachRoute(voice, target, [&](Modulator& modulator) {
        if (!copied) {
            std::copy(left, left + n, scratch.sendSignal[0]);
            if (stereo)
                std::copy(right, right + n, scratch.sendSignal[1]);
            copied = true;
        }
        modulator.renderAmplitude(AudioBlock{scratch.sendSignal[0], stereo ? scratch.sendSignal[1] : nullptr, n});
    });
}

// Feeds the (gained) signal into the inputs of the sends that take voices
// at their own levels, then adds it into the outputs.
void mixVoiceSends(VoiceRenderScratch& scratch, Voice& voice, float* outLeft, float* outRight, bool stereoSignal,
                   int frameInBlock, int n) noexcept
{
    const float* left = scratch.signalLeft;
    const float* right = stereoSignal || outRight ? scratch.signalRight : scratch.signalLeft;
    for (int k = 0; k < kNumSendEffects; ++k) {
        SendEffectBase* send = voice.instrument->sendModes[k] == kSendPerGroup
                                   ? instrumentSendEffect(*voice.instrument, k)
                                   : nullptr;
        const float level = voice.sendLevel[k];
        if (!send || !send->mEnabled || !send->mScratchLeft || !send->mScratchRight || level == 0.0f)
            continue;
        const bool shaped = shapeBySendRoutes(scratch, voice, k, left, right, n);
        const float* sendLeft = shaped ? scratch.sendSignal[0] : left;
        const float* sendRight = !shaped ? right : right == left ? sendLeft : scratch.sendSignal[1];
        float* inLeft = send->mScratchLeft + frameInBlock;
        float* inRight = send->mScratchRight + frameInBlock;
        for (int i = 0; i < n; ++i) {
            inLeft[i] += sendLeft[i] * level;
            inRight[i] += sendRight[i] * level;
        }
    }
    if (outRight) {
        for (int i = 0; i < n; ++i) {
            outLeft[i] += left[i];
            outRight[i] += right[i];
        }
    } else {
        for (int i = 0; i < n; ++i)
            outLeft[i] += left[i] + (stereoSignal ? right[i] : 0.0f);
    }
}

// One volume route of the sub-block: a held gain scales the mix instead of
// the audio, unless an envelope follower listens to the audio as the routes
// shape it.
// Answers how the route took part: as a factor (factor) that the next
// sub-block of as many frames gives again with nothing changed (a steady
// controller's, a gain the modulator holds still), as a held gain of a stage
// that moves on, or on the audio. Only where TellStill is a held gain asked
// whether it holds still; else it counts as moving.
enum class VolumeRouteHold : uint8_t { Still, Moving, Rendered };

template <bool TellStill>
inline VolumeRouteHold applyVolumeRoute(Voice& voice, Modulator& modulator, const AudioBlock& audio,
                                        float& factor) noexcept
{
    if (steadyController(modulator)) {
        factor = modulator.currentValue();
        voice.blockGain[0] *= factor;
        voice.blockGain[1] *= factor;
        return VolumeRouteHold::Still;
    }
    if (voice.plan.listensToAudio) {
        modulator.renderAmplitude(audio);
        return VolumeRouteHold::Rendered;
    }
    bool still = false;
    if (!modulator.applyAmplitude(audio, factor, TellStill ? &still : nullptr))
        return VolumeRouteHold::Rendered;
    voice.blockGain[0] *= factor;
    voice.blockGain[1] *= factor;
    return still ? VolumeRouteHold::Still : VolumeRouteHold::Moving;
}

// One sub-block of n frames from block frame frameInBlock: modulation,
// read, filter, volume, then the gain stage into the outputs (already at
// that frame). A call of its own: inlined into renderVoice's loop, the
// compiler builds the closures of every route walk once before the loop,
// which costs a voice of one sub-block more than the call.
[[gnu::noinline]] void renderSubBlock(VoiceRenderScratch& scratch, float* outLeft, float* outRight, Voice& voice,
                    bool stereoSample, int voiceStartFrame, int frameInBlock, int n) noexcept
{
    // The monitor's voice, asked once: it changes only between blocks.
    const bool watched = isWatched(voice);
    voice.leaveSteady();
    beginModulators(scratch, voice, voiceStartFrame, n, watched);
    const VoiceKillState before = voice.killState;
    const int produced = readPlaybackMode(scratch, voice, n);
    if (watched)
        monitorPitch(voice, scratch.pitch);
    // A sample that ended in this pass still sounds its last frames, through
    // the fade it may be in.
    const bool ended = voice.killState == kVoiceDone;
    if (ended)
        voice.killState = before;
    if (produced > 0) {
        const AudioBlock audio{scratch.signalLeft, stereoSample ? scratch.signalRight : nullptr, produced};
        runInsertChain(scratch, voice, audio, watched);
        voice.blockGain[0] = voice.blockGain[1] = 1.0f;
        forEachRoute(voice, kTargetVolume, [&](Modulator& modulator) {
            float factor;
            applyVolumeRoute<false>(voice, modulator, audio, factor);
        });
        const bool perVoiceSends = sendsPerVoice(voice.instrument);
        const bool panned = outRight && renderPanRoutes(scratch, voice, stereoSample, perVoiceSends, produced);
        if (watched)
            monitorLevels(voice, scratch.pitch, panned);
        const bool stereoSignal = stereoSample || panned;
        if (perVoiceSends) {
            scratch.applyGainRamp(voice, stereoSignal, outRight != nullptr, frameInBlock, produced);
            mixVoiceSends(scratch, voice, outLeft, outRight, stereoSignal, frameInBlock, produced);
        } else {
            scratch.mixWithGainRamp(outLeft, outRight, voice, stereoSignal, frameInBlock, produced);
        }
    }
    if (ended)
        voice.killState = kVoiceDone;
}

// Whether the sub-block may take the lean render: the plan allows it, the
// voice neither streams nor plays through an engine, is not watched, feeds
// no sends of its own and was not panned per frame last. Controllers on its
// pitch that move take pitch steps; those on its filter rest where they add
// nothing, are held by the filter, or, moving, run it modulated.
// factor: the steady pitch routes' product, as readPlaybackMode works it out;
// movingPitch: whether a controller on the pitch moves, which the lean
// render then takes one step in pitch per kPitchStepFrames frames
// (readMovingPitch). held: the sums of the steady controllers on the
// filter's cutoff and resonance, where the filter holds them
// (VoiceRenderPlan::filterHolds); moving, where a controller on the filter
// moves: the lean render then runs the filter modulated, its routes
// rendered as the full render renders them.
struct HeldFilter {
    float cutoff = 0.0f;
    float resonance = 0.0f;
    bool moving = false;
};

bool takesLeanRender(const Voice& voice, double& factor, bool& movingPitch, HeldFilter& held, bool pitchSteps,
                     bool heldFilters) noexcept
{
    const VoiceRenderPlan& plan = voice.plan;
    if (!plan.lean || voice.streamSlot || voice.playbackEngine || isWatched(voice)
        || voice.hasFlag(VoiceFlag::PanInSignal) || sendsPerVoice(voice.instrument))
        return false;
    factor = 1.0;
    movingPitch = false;
    for (int k = plan.routeBegin[kTargetPitch]; k < plan.routeBegin[kTargetPitch + 1]; ++k) {
        const ControllerModulator* steady = steadyController(*voice.modulators[plan.listedRoutes[k].modulator]);
        if (!steady) {
            // The plan lets only controllers reach the pitch.
            if (!pitchSteps)
                return false;
            movingPitch = true;
            continue;
        }
        const double exponent = static_cast<double>(steady->input()) * steady->appliedAmount();
        if (exponent != 0.0)
            factor *= std::exp2(exponent);
    }
    held = {};
    for (int k = plan.leanFilterBegin; k < plan.leanFilterEnd; ++k) {
        const ControllerModulator* steady = steadyController(*voice.modulators[plan.listedRoutes[k].modulator]);
        if (!steady) {
            // The plan lets only controllers reach the filter.
            if (!heldFilters)
                return false;
            held.moving = true;
            continue;
        }
        // Summed in route order, as the modulated mode's control values.
        const float value = steady->input() * steady->appliedAmount();
        if (value == 0.0f)
            continue;
        const int target = plan.listedRoutes[k].target;
        if (!heldFilters || !plan.filterHolds || (target != kTargetFilterCutoff && target != kTargetFilterQ))
            return false;
        float& sum = target == kTargetFilterCutoff ? held.cutoff : held.resonance;
        sum = sum + value;
    }
    return true;
}

// Whether the voice's module copies begin a sub-block with nothing to do
// that the last one has not done: each renders alone, without inputs.
bool modulatorsBeginPlainly(const Voice& voice) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m]->acceptsModulation() || voice.modulators[m]->bufferMode() == BufferMode::Shared)
            return false;
    return true;
}

// The lean read of a sub-block in which controllers move the pitch: the
// pitch changes once every kPitchStepFrames frames, as a live player's
// blocks would have it, held at the mean of the controllers' paths over the
// step, so that each step reads on at one pitch instead of frame by frame.
// steadyFactor: the product of the steady pitch routes.
int readMovingPitch(VoiceRenderScratch& scratch, Voice& voice, int n, double steadyFactor) noexcept
{
    constexpr int kSteps = kRenderSubBlockFrames / kPitchStepFrames;
    float exponents[kSteps] = {};
    const VoiceRenderPlan& plan = voice.plan;
    for (int k = plan.routeBegin[kTargetPitch]; k < plan.routeBegin[kTargetPitch + 1]; ++k) {
        Modulator& modulator = *voice.modulators[plan.listedRoutes[k].modulator];
        if (steadyController(modulator))
            continue;
        float own[kSteps];
        const int steps = static_cast<ControllerModulator&>(modulator).pitchSteps(own, n, kPitchStepFrames);
        for (int s = 0; s < steps; ++s)
            exponents[s] += own[s];
    }
    int done = 0;
    for (int s = 0; done < n && voice.killState != kVoiceDone; ++s) {
        const int frames = std::min(kPitchStepFrames, n - done);
        bool straight = false;
        const double factor = steadyFactor * std::exp2(static_cast<double>(exponents[s]));
        const int read = voicerender::readOn(scratch, voice, frames, factor, straight, done);
        done += read;
        if (read < frames)
            break;
    }
    return done;
}

// renderSubBlock for a sub-block that takes the lean render: the same
// output and state by a shorter way. The modulators begin as in the full
// render, the sample reads on where the last read ended (or is read as the
// full render reads it), the filter runs unmodulated, the volume's routes
// give their gains or shape the audio, and the held mix or the ramp takes
// it into the outputs. A whole block in which the voice held steady notes
// what the steady render of the next needs (VoiceSteadyRender).
[[gnu::noinline]] void renderLeanSubBlock(VoiceRenderScratch& scratch, float* outLeft, float* outRight, Voice& voice,
                                          bool stereoSample, int voiceStartFrame, int frameInBlock, int n,
                                          double pitchFactor, bool movingPitch, const HeldFilter& held) noexcept
{
    const VoiceRenderPlan& plan = voice.plan;
    for (int m = 0; m < voice.modulatorCount; ++m)
        voice.modulators[m]->beginPlainSubBlock(voiceStartFrame, nullptr);
    const VoiceKillState before = voice.killState;
    bool straight = false;
    const int produced = movingPitch ? readMovingPitch(scratch, voice, n, pitchFactor)
                                     : voicerender::readOn(scratch, voice, n, pitchFactor, straight);
    bool still = straight && !held.moving && before == kVoicePlaying && outRight && voice.currentGain[0] == voice.targetGain[0]
                 && voice.currentGain[1] == voice.targetGain[1];
    const bool ended = voice.killState == kVoiceDone;
    if (ended)
        voice.killState = before;
    if (produced > 0) {
        const AudioBlock audio{scratch.signalLeft, stereoSample ? scratch.signalRight : nullptr, produced};
        if (DspModule* filter = plan.chainLength > 0 ? voice.filter : nullptr) {
            if (held.moving) {
                runModulatedFilter(scratch, voice, audio, false, modulatedFilterInputs(*filter));
            } else {
                // Controllers held away from rest: their offsets designed once.
                if (held.cutoff != 0.0f || held.resonance != 0.0f)
                    filter->holdModulation(held.cutoff, held.resonance);
                runSteadyFilter(voice, *filter, audio);
            }
        }
        voice.blockGain[0] = voice.blockGain[1] = 1.0f;
        // Each route's part, for the steady render of the next block.
        VoiceSteadyRender& steady = voice.steady;
        const int begin = plan.routeBegin[kTargetVolume];
        const int count = plan.routeBegin[kTargetVolume + 1] - begin;
        still = still && count <= VoiceSteadyRender::kVolumeRoutes;
        steady.liveRoutes = 0;
        for (int r = 0; r < count; ++r) {
            float factor = 1.0f;
            Modulator& modulator = *voice.modulators[plan.listedRoutes[begin + r].modulator];
            const VolumeRouteHold hold = applyVolumeRoute<true>(voice, modulator, audio, factor);
            if (!still)
                continue;
            steady.volumeFactor[r] = factor;
            steady.liveRoutes |= hold != VolumeRouteHold::Still ? 1u << r : 0u;
        }
        scratch.mixWithGainRamp(outLeft, outRight, voice, stereoSample, frameInBlock, produced);
    }
    if (ended)
        voice.killState = kVoiceDone;
    // From the block's start (so its only sub-block); a preview's outputs
    // are the caller's, new every block.
    still = still && voiceStartFrame == 0 && frameInBlock == 0 && !voice.isPreview() && modulatorsBeginPlainly(voice);
    VoiceSteadyRender& steady = voice.steady;
    steady.frames = static_cast<int16_t>(still ? n : 0);
    if (still) {
        steady.pitchFactor = pitchFactor;
        steady.filter = plan.chainLength > 0 ? voice.filter : nullptr;
        steady.stereoSample = stereoSample ? 1 : 0;
    }
}

} // namespace

void planVoiceRender(Voice& voice) noexcept
{
    VoiceRenderPlan plan;
    for (int m = 0; m < voice.modulatorCount; ++m)
        plan.listensToAudio = plan.listensToAudio || voice.modulators[m]->category() == ModulatorCategory::Follower;
    if (voice.filter) {
        const FilterInputs inputs = modulatedFilterInputs(*voice.filter);
        const int first = inputs.first;
        const int last = lastFilterTarget(*voice.filter, inputs);
        plan.filterRouted = voice.hasRouteIn(first, last);
        plan.filterFromControllers = plan.filterRouted;
        for (int m = 0; m < voice.modulatorCount; ++m) {
            const VoiceRouteBlock& block = voice.routes[m];
            for (int r = 0; r < block.routeCount; ++r)
                if (block.routes[r].target >= first && block.routes[r].target <= last
                    && voice.modulators[m]->kind() != ModulatorKind::ControllerModulator)
                    plan.filterFromControllers = false;
        }
    }
    // The routes by target: each taken in modulator and route order and put
    // after those of its own or a lower target.
    int listed = 0;
    plan.routesListed = true;
    for (int m = 0; m < voice.modulatorCount && plan.routesListed; ++m) {
        const VoiceRouteBlock& block = voice.routes[m];
        for (int r = 0; r < block.routeCount; ++r) {
            if (listed == VoiceRenderPlan::kListedRoutes) {
                plan.routesListed = false;
                break;
            }
            const VoiceRenderPlan::ListedRoute route{block.routes[r].target, static_cast<uint8_t>(m),
                                                     static_cast<uint8_t>(r)};
            int at = listed++;
            for (; at > 0 && plan.listedRoutes[at - 1].target > route.target; --at)
                plan.listedRoutes[at] = plan.listedRoutes[at - 1];
            plan.listedRoutes[at] = route;
        }
    }
    plan.listedRouteCount = static_cast<uint8_t>(plan.routesListed ? listed : 0);
    for (int t = 0, k = 0; t <= VoiceRenderPlan::kIndexedTargets; ++t) {
        while (k < plan.listedRouteCount && plan.listedRoutes[k].target < t)
            ++k;
        plan.routeBegin[t] = static_cast<uint8_t>(k);
    }
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const VoiceRouteBlock& block = voice.routes[m];
        if (block.routeCount > 1)
            plan.recordingModulators |= uint64_t{1} << m;
        if (voice.modulators[m]->category() != ModulatorCategory::Envelope)
            continue;
        for (int r = 0; r < block.routeCount; ++r)
            if (block.routes[r].target == kTargetVolume)
                plan.volumeEnvelopes |= uint64_t{1} << m;
    }
    plan.lean = plan.routesListed && plan.recordingModulators == 0 && !plan.listensToAudio;
    for (int k = 0; k < plan.listedRouteCount && plan.lean; ++k) {
        const int target = plan.listedRoutes[k].target;
        const Modulator& modulator = *voice.modulators[plan.listedRoutes[k].modulator];
        const bool fromController = modulator.kind() == ModulatorKind::ControllerModulator;
        const bool filterTarget = (target >= kTargetFilterCutoff && target <= kTargetFilterQ)
                                  || (target >= kTargetEqFreq1 && target <= kTargetVfBypass);
        plan.lean = !modulator.servesSeveralRoutes()
                    && (target == kTargetVolume || ((target == kTargetPitch || filterTarget) && fromController));
    }
    // The chain's order: with inserts, the filter or else the first insert
    // in slot order at each of the places 1 to 6; without, the filter
    // wherever it stands.
    if (!voice.insertEffects[0]) {
        if (voice.filter)
            plan.chain[plan.chainLength++] = VoiceRenderPlan::kChainFilter;
    } else {
        for (int position = 1; position <= kVoiceInsertSlots; ++position) {
            if (voice.filter && voice.filter->mExecutionOrder == position) {
                plan.chain[plan.chainLength++] = VoiceRenderPlan::kChainFilter;
                continue;
            }
            for (int k = 0; k < kVoiceInsertEffects; ++k) {
                const auto* effect = static_cast<const InsertEffect*>(voice.insertEffects[k]);
                if (effect && effect->mExecutionOrder == position) {
                    if (!effect->mBypass)
                        plan.chain[plan.chainLength++] = static_cast<int8_t>(k);
                    break;
                }
            }
        }
    }
    plan.lean = plan.lean
                && (plan.chainLength == 0 || (plan.chainLength == 1 && plan.chain[0] == VoiceRenderPlan::kChainFilter));
    if (plan.lean && voice.filter && plan.filterRouted) {
        // The routes to the filter's inputs, which stand together in the list.
        const FilterInputs inputs = modulatedFilterInputs(*voice.filter);
        const int last = lastFilterTarget(*voice.filter, inputs);
        int k = 0;
        while (k < plan.listedRouteCount && plan.listedRoutes[k].target < inputs.first)
            ++k;
        plan.leanFilterBegin = static_cast<uint8_t>(k);
        while (k < plan.listedRouteCount && plan.listedRoutes[k].target <= last)
            ++k;
        plan.leanFilterEnd = static_cast<uint8_t>(k);
        plan.filterHolds = voice.filter->holdsModulation();
    }
    voice.plan = plan;
}

void renderVoice(VoiceRenderScratch& scratch, float* outLeft, float* outRight, Voice& voice, int frames) noexcept
{
    frames = std::clamp(frames, 0, kMaxVoiceBlockFrames);
    const int begin = std::max(voice.startOffset, 0);
    if (voice.killState == kVoiceDone || begin >= frames)
        return;
    const Sample* sample = voice.reader.sample();
    const bool stereoSample = sample && sample->channelCount > 1;
    for (int at = begin; at < frames && voice.killState != kVoiceDone;) {
        const int n = std::min(frames - at, kRenderSubBlockFrames);
        double pitchFactor;
        bool movingPitch;
        HeldFilter held;
        if (takesLeanRender(voice, pitchFactor, movingPitch, held, scratch.pitchSteps, scratch.heldFilters))
            renderLeanSubBlock(scratch, outLeft + at, outRight ? outRight + at : nullptr, voice, stereoSample, begin,
                               at, n, pitchFactor, movingPitch, held);
        else
            renderSubBlock(scratch, outLeft + at, outRight ? outRight + at : nullptr, voice, stereoSample, begin, at,
                           n);
        at += n;
    }
}

// Out of line: only voices whose envelope moves take it.
[[gnu::noinline]] void voicerender::applySteadyVolumeRoutes(Voice& voice, const AudioBlock& audio) noexcept
{
    VoiceSteadyRender& steady = voice.steady;
    const VoiceRenderPlan& plan = voice.plan;
    const int begin = plan.routeBegin[kTargetVolume];
    const int count = plan.routeBegin[kTargetVolume + 1] - begin;
    voice.blockGain[0] = voice.blockGain[1] = 1.0f;
    for (int r = 0; r < count; ++r) {
        float factor = steady.volumeFactor[r];
        if (steady.liveRoutes >> r & 1u) {
            Modulator& modulator = *voice.modulators[plan.listedRoutes[begin + r].modulator];
            if (applyVolumeRoute<true>(voice, modulator, audio, factor) == VolumeRouteHold::Still) {
                // Its stage has come to rest: its gain serves from here on.
                steady.volumeFactor[r] = factor;
                steady.liveRoutes &= static_cast<uint8_t>(~(1u << r));
            }
            continue;
        }
        voice.blockGain[0] *= factor;
        voice.blockGain[1] *= factor;
    }
}

void VoiceRenderScratch::askInstrument(const Instrument* instrument) noexcept
{
    mInstrumentAnswers = {instrument, instrument ? instrument->displayVoice : nullptr, sendsPerVoice(instrument)};
}
