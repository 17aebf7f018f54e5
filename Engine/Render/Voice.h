#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Render/Machines/PlaybackEngineSlot.h"
#include "Engine/Render/SampleReader.h"

#include <algorithm>
#include <cstdint>

class Group;
class Instrument;
class Modulator;
class DspModule;
class Effect;
class PitchFollower;
class StreamSlot;
struct GroupRuntimeSet;
struct VoiceModuleSlab;

constexpr int kMaxVoices = 256;
constexpr int kVoiceModulatorSlots = kNumModulators;
constexpr int kVoiceInsertEffects = 6;
// A preview whose loop runs out fades out over this time.
constexpr float kPreviewFadeMs = 10.0f;

enum VoiceKillState : uint8_t {
    kVoicePlaying = 0,
    kVoiceFading = 1,
    kVoiceDone = 2, // the block render retires it
};

// Where a voice stands with the sostenuto pedal of its channel.
enum class SostenutoState : uint8_t {
    Free = 0,
    Released = 1, // its note-off came while held
    Held = 2,     // was sounding when the pedal went down
};

// A voice's yes-or-no states, one bit each.
enum class VoiceFlag : uint16_t {
    None = 0,
    Active = 1u << 0,
    KeyHeld = 1u << 1,
    // Its note-off came while the sustain pedal was down.
    SustainHeld = 1u << 2,
    // A sample preview: written to the caller's channels, no instrument.
    Preview = 1u << 3,
    // Written to its own output pair rather than its slot's buffers.
    OwnRouting = 1u << 4,
    // Its module copies are to be re-synced with the group after its block.
    RefreshPending = 1u << 5,
    // Some modulator copy shares its group object's buffer with other voices.
    SharesModulators = 1u << 6,
    // The last sub-block was panned frame by frame (see Voice::levelGain).
    PanInSignal = 1u << 7,
    // The filter's modulation inputs may point into the render's scratch
    // (cleared when the voice's routes no longer reach them).
    FilterModulated = 1u << 8,
    // Gave its slot up to another instrument (Engine::endSlotVoices): it
    // fades out on its own routing, no slot's note, controller or count
    // reaches it, and its instrument is kept until it ends.
    Detached = 1u << 9,
};
constexpr VoiceFlag operator|(VoiceFlag a, VoiceFlag b) noexcept
{
    return static_cast<VoiceFlag>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}

// What a voice's render takes as settled from one set-up of its module
// copies to the next. It depends only on what a new published run-time set
// changes: the kinds of the voice's modulator copies, its routes and their
// targets, its filter's kind and its inserts' places and bypasses. planVoiceRender (Engine/Core/VoiceRender.h) works
// it out whenever the copies are set up: at note start, and when the voice
// takes over a newly published set or is refreshed. Whatever changes in
// place between two set-ups (amounts, controller values, a route's depth,
// the filter's cutoff) the render reads every sub-block, never from here.
struct VoiceRenderPlan {
    // Some route drives the filter's modulated inputs.
    bool filterRouted = false;
    // Every such route comes from a controller modulator: a sub-block in
    // which each rests where it adds nothing runs the filter unmodulated.
    bool filterFromControllers = false;
    // An envelope follower listens to the voice's audio, so volume routes
    // shape the audio rather than fold a held gain into the mix.
    bool listensToAudio = false;
    // The voice's routes reach only its volume (from any copy), its pitch
    // and its filter (from controller modulators), each copy has one route
    // at most, nothing listens to the audio and no insert runs: while its
    // controllers rest (those on the filter where they add nothing, or
    // held where the filter takes them: filterHolds) a
    // sub-block takes the lean render, which walks none of the routes but
    // the volume's and reads on where the last read ended.
    bool lean = false;
    // For the lean render: the listed routes to the filter's inputs, from
    // leanFilterBegin up to leanFilterEnd.
    uint8_t leanFilterBegin = 0;
    uint8_t leanFilterEnd = 0;
    // Whether the filter takes controllers held away from rest as offsets
    // to its cutoff and resonance (DspModule::holdModulation) in the lean
    // render; otherwise they must rest at 0 there.
    bool filterHolds = false;
    // The filter (kChainFilter) and the insert slots in the order they run,
    // from their places in the chain; chainLength of them. A bypassed
    // insert has no step: switching a bypass rebuilds the group, and the
    // voice's copies are set up again.
    static constexpr int8_t kChainFilter = -1;
    uint8_t chainLength = 0;
    int8_t chain[kVoiceInsertEffects] = {};
    // The voice's routes ordered by target, in modulator and route order
    // within each target, so that a sub-block finds a target's routes in one
    // short list instead of in every modulator's route block; only while
    // they fit (routesListed), else the render walks the blocks.
    struct ListedRoute {
        int16_t target = 0;
        uint8_t modulator = 0;
        uint8_t route = 0;
    };
    static constexpr int kListedRoutes = 14;
    bool routesListed = false;
    uint8_t listedRouteCount = 0;
    ListedRoute listedRoutes[kListedRoutes] = {};
    // While listed, where the routes of each target a sub-block asks for
    // (those below kIndexedTargets) stand in the list: target t's from
    // routeBegin[t] up to routeBegin[t + 1].
    static constexpr int kIndexedTargets = 38;
    uint8_t routeBegin[kIndexedTargets + 1] = {};
    // The envelope copies routed to the volume (bit m: modulators[m]): the
    // voice ends when one of them has finished.
    uint64_t volumeEnvelopes = 0;
    // The copies of more than one route, which record their first route's
    // values each sub-block and replay them for the others (bit m as above).
    uint64_t recordingModulators = 0;
};

// What a voice's steady render (renderSteadyVoice, Engine/Core/VoiceRender.h)
// takes from the block before: set after a block in which the voice held
// steady (the lean render of one sub-block, its read straight on, its filter
// unmodulated, its gains neither ramping nor fading), and dropped
// (leaveSteady) whenever something from outside the render reaches the
// voice's modules, routes, pitch or reader: a controller or the pitch wheel,
// a release, a refresh, a new note on the voice. Blocks of the same length
// then read on, filter and mix, asking again only the volume routes whose
// gains move (an envelope's decay, or a held stage that runs towards its
// end), without walking the voice's other modules. What the render reads
// live (gains, tune, the filter's values, the loop record) needs no drop.
struct VoiceSteadyRender {
    static constexpr int kVolumeRoutes = 4;
    // The steady pitch routes' product, as the lean render found it.
    double pitchFactor = 1.0;
    // The filter to run in its steady form, or null.
    DspModule* filter = nullptr;
    // Where the engine mixes the voice (its last block's outputs).
    float* outLeft = nullptr;
    float* outRight = nullptr;
    // The factor of each of the voice's volume routes (in the plan's order)
    // that gives the same again: a steady controller's, a gain held still.
    float volumeFactor[kVolumeRoutes] = {};
    // The block length it holds for; 0 while the voice does not hold steady.
    int16_t frames = 0;
    uint8_t stereoSample = 0;
    // The volume routes asked every block (bit r: the plan's r-th volume
    // route): gains held for a stage that moves on, and gains that shape the
    // audio (an envelope's decay).
    uint8_t liveRoutes = 0;
};

// One modulator slot's routes as the voice uses them: copied from the group
// at voice start with target-modulator indices translated to voice slots.
struct VoiceRouteBlock {
    // First, beside the first routes: most blocks hold one or two.
    int32_t routeCount = 0;
    ModulationRoute routes[kMaxModulationRoutes];
};

// One sounding note: a zone's sample played for one key, with its pitch and
// gain state, its own module copies and its routing. The engine makes its
// voices once and reuses them; the record is plain data that the voice
// start and the render work on. What the sample reading keeps from one
// sub-block to the next (position, loops, crossfade) is the reader's.
class alignas(64) Voice {
public:
    explicit Voice(int32_t recordIndex = 0) : index(recordIndex) {}

    // The pitch ratio the reader plays this sub-block at: the key, the zone
    // and the voice's tune, before loop tuning and the sample's rate ratio.
    double pitchRatio() const noexcept { return pitchRatio(1.0); }
    // The same with the tune scaled by tuneFactor (the steady pitch routes'
    // product), rounded as a tune set to it would be.
    double pitchRatio(double tuneFactor) const noexcept
    {
        return double{keyPitch} * zoneTune * static_cast<float>(tune * tuneFactor);
    }

    // Reads up to frames frames of the voice's sample into the buffers and
    // takes the outcome over into the kill state: done when the sample
    // ended, a fade-out when a preview's loop ran out. Answers the frames
    // written. flags, follower and kernels as SampleReader::read takes them.
    // Inline: the render calls it for every voice and sub-block.
    int readSample(const ReadBuffers& buffers, int frames, ReadFlags flags, PitchFollower* follower = nullptr,
                   const render::RenderKernels& kernels = render::renderKernels()) noexcept
    {
        const ReadResult result =
            streamSlot ? reader.readStreamed(*streamSlot, buffers, frames, pitchRatio(), flags, follower, kernels)
                       : reader.read(buffers, frames, pitchRatio(), flags, follower, kernels);
        if (result.status == ReadStatus::Done)
            killState = kVoiceDone;
        else if (result.status == ReadStatus::FadeOut && killState == kVoicePlaying)
            beginFadeOut(kPreviewFadeMs);
        return result.frames;
    }

    // Note-off for the sample and its engines: the key is up, an
    // until_release loop finishes its present repetition, and the playback
    // engine and the slice sequence (when the voice has them) release.
    void releaseLoops() noexcept;

    // Starts the fade-out of a voice that is still playing, fromFrame frames
    // into the block.
    void beginFadeOut(float timeMs, int32_t fromFrame = 0) noexcept;

    // The voice sounds from now on, its key down.
    void activate() noexcept
    {
        leaveSteady();
        killState = kVoicePlaying;
        setFlag(VoiceFlag::Active | VoiceFlag::KeyHeld);
        setFlag(VoiceFlag::SustainHeld, false);
    }
    // The voice plays nothing until the next activate().
    void deactivate() noexcept
    {
        leaveSteady();
        setFlag(VoiceFlag::Active, false);
        killState = kVoicePlaying;
        modulatorCount = 0;
    }
    // The voice begins sounding frames frames into the block.
    void delayStart(int32_t frames) noexcept { startOffset = frames; }
    // Every gain of the voice at gain, nothing ramping.
    void holdGains(float gain) noexcept
    {
        for (int k = 0; k < 2; ++k)
            targetGain[k] = levelGain[k] = currentGain[k] = blockGain[k] = gain;
    }
    // One side's gain ramps from `from` to `to` over the next block.
    void rampGain(int side, float from, float to) noexcept
    {
        currentGain[side] = from;
        targetGain[side] = to;
    }
    // After a block of frames frames: the start offset counts down, and the
    // delay of a fade under way.
    void countDownBlock(int32_t frames) noexcept
    {
        startOffset = std::max(startOffset - frames, 0);
        if (killState == kVoiceFading) {
            fadeDelay[0] = std::max(fadeDelay[0] - frames, 0);
            fadeDelay[1] = std::max(fadeDelay[1] - frames, 0);
        }
    }

    bool hasFlag(VoiceFlag flag) const noexcept { return (mFlags & static_cast<uint16_t>(flag)) != 0; }
    void setFlag(VoiceFlag flag, bool on = true) noexcept
    {
        mFlags = static_cast<uint16_t>(on ? mFlags | static_cast<uint16_t>(flag)
                                          : mFlags & ~static_cast<uint16_t>(flag));
    }
    bool active() const noexcept { return hasFlag(VoiceFlag::Active); }
    bool keyHeld() const noexcept { return hasFlag(VoiceFlag::KeyHeld); }
    bool isPreview() const noexcept { return hasFlag(VoiceFlag::Preview); }
    bool ownRouting() const noexcept { return hasFlag(VoiceFlag::OwnRouting); }
    // Something from outside the render reached the voice: its next block
    // takes the full way (VoiceSteadyRender).
    void leaveSteady() noexcept { steady.frames = 0; }
    // Whether any of the voice's routes names target (routeTargets).
    bool hasRouteTo(int target) const noexcept
    {
        const auto t = static_cast<unsigned>(target);
        return t < 128 && (routeTargets[t >> 6] >> (t & 63) & 1u) != 0;
    }
    // Whether any names a target from first to last (0 <= first <= last < 64),
    // in one test.
    bool hasRouteIn(int first, int last) const noexcept
    {
        const uint64_t span = (uint64_t{2} << (last - first)) - 1;
        return (routeTargets[0] & span << first) != 0;
    }

    // The fields every block reads come first, within a few cache lines:
    // with hundreds of voices sounding, each line a voice touches costs a
    // miss per block. The reader's state leads.
    SampleReader reader;
    VoiceSteadyRender steady;
    // The voice's stream window while its sample streams from disk; null
    // when it plays from memory.
    StreamSlot* streamSlot = nullptr;
    // The group's published run-time set that the voice's copies came from
    // (taken once at the start and at each refresh): the voice reads its
    // group's objects and note-time records here, never another set.
    GroupRuntimeSet* runtime = nullptr;
    // The group that published it; the render compares the two each block
    // without a look-up in the instrument's group table, which edits change.
    const Group* runtimeGroup = nullptr;
private:
    uint16_t mFlags = static_cast<uint16_t>(VoiceFlag::FilterModulated); // VoiceFlag bits
public:
    SostenutoState sostenutoState = SostenutoState::Free;
    VoiceKillState killState = kVoicePlaying;
    uint8_t modulatorCount = 0;
    int16_t slot = -1;
    int16_t zone = -1;
    int16_t group = -1;
    int16_t sequenceZone = -1;
    int32_t index = 0;
    int32_t age = 0;
    int32_t outputLeft = 0;
    int32_t outputRight = -1;
    int32_t fadeDelay[2] = {};
    int32_t startOffset = 0;
    float keyPitch = 1.0f;
    float zoneTune = 1.0f;
    float pan = 0.5f;
    float targetGain[2] = {1.0f, 1.0f};
    float blockGain[2] = {1.0f, 1.0f};
    float currentGain[2] = {};
    float tune = 1.0f;
    // One bit per target (target t: bit t % 64 of word t / 64) that any of
    // routes names, set with them: the render asks each sub-block for the
    // routes of a dozen targets, and most voices have routes to two or three.
    uint64_t routeTargets[2] = {};
    VoiceRenderPlan plan;
    Instrument* instrument = nullptr;
    DspModule* filter = nullptr;
    // The voice's copy of its group's playback engine (in engineSlot), or null.
    render::PlaybackEngineModule* playbackEngine = nullptr;
    // Distortion, stereo, shaper, lofi, compressor, inverter, in the slots
    // from the first on; null where the group has none.
    Effect* insertEffects[kVoiceInsertEffects] = {};
    Modulator* modulators[kVoiceModulatorSlots] = {};
    VoiceRouteBlock routes[kVoiceModulatorSlots];

    // The fields below are read only while the voice fades or pans frame by
    // frame, or when its levels change: out of the lines every block reads.
    // The gains of the voice's levels and static pan as the engine last set
    // them. A sub-block panned frame by frame carries the static pan in its
    // signal and targets the larger gain on both sides; the
    // next one panned otherwise targets these again (VoiceFlag::PanInSignal).
    float levelGain[2] = {1.0f, 1.0f};
    float fadeTimeMs = 10.0f;
    // The rate the voice renders at, for times given in milliseconds.
    float sampleRate = 44100.0f;
    float fadeStep[2] = {-1.0f, -1.0f};
    float volume = 1.0f;
    float panOffset = 0.0f;

    // The note's own factor on its tone machine's formant shift, kept so
    // that a copy re-synced with the group mid-note gets it again.
    float formantFactor = 1.0f;
    // Likewise its factors on its playback engine's speed and on a time
    // machine's grain length.
    float grainSpeedFactor = 1.0f;
    float grainLengthFactor = 1.0f;
    float sendLevel[kNumSendEffects] = {};
    uint8_t modulatorSource[kVoiceModulatorSlots] = {};
    uint8_t slotOfModulator[kVoiceModulatorSlots] = {};
    // Per continuous source, the module copies (bit m of modulators) that
    // follow it, as the copies were set up from the run-time set.
    uint64_t sourceCopies[kContinuousSources] = {};
    // The copies that follow a MIDI controller, and each one's controller.
    uint64_t controllerCopies = 0;
    uint8_t copyControllers[kVoiceModulatorSlots] = {};
    render::PlaybackEngineSlot engineSlot;
    // Where the voice's module copies live (the engine's arena); null for none.
    VoiceModuleSlab* moduleSlab = nullptr;
    uint8_t key = 0;
    uint8_t channel = 0;
    uint8_t velocity = 0;
    int16_t voiceGroup = -1;
    int16_t exclusionGroup = -1;
    // The note-on that started the voice, counted by the engine: the voices
    // of one note-on (a stereo sound's two halves, layered groups) never take
    // each other's place in a voice group or exclusion group.
    uint32_t noteOnSerial = 0;
    int16_t sequenceSlice = -1;
    Instrument* monitor = nullptr; // the instrument whose display watches this voice
};
