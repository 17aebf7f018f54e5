/*
 * Turns a group's grain settings into one shared playback engine, gives each starting voice a
 * private copy of it, and renders the voice's blocks through that copy. Rebuilding fills a holder
 * and configures it; a voice start then copies the published engine into the voice's slot, binds
 * markers and end frame, applies the note's factors and rewinds. While the voice sounds, a refresh
 * renews settings without moving the position, and each block read picks the sample format, then
 * the engine kind, and hands position and loop passes back to the voice's reader. A voice without
 * a usable engine gets -1 from the read, which leaves it to the plain sample read.
 */
#include "Engine/Render/Machines/PlaybackEngineSetup.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "Engine/Render/Machines/SliceReader.h"
#include "Engine/Render/Machines/SliceSequence.h"
#include "Engine/Render/Machines/TimeMachine2Reader.h"
#include "Engine/Render/Voice.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"

#include <cmath>
#include <new>

namespace render {

// The downcast is only valid because copyOf has matched Engine to the kind; a wrong pairing would
// copy from an object of another type.
template <class Engine>
PlaybackEngineModule* PlaybackEngineSlot::copy(const PlaybackEngineModule& engine) noexcept {
    // kBytes is the maximum over four listed engines, and ToneMachine is not among them, so this
    // check is what stops an engine from outgrowing the slot when its members change.
    static_assert(sizeof(Engine) <= kBytes && alignof(Engine) <= alignof(std::max_align_t));
    return new (mMemory) Engine(static_cast<const Engine&>(engine));
}

// The engines own no memory and the slot is overwritten in place, so a
// replaced copy needs no destructor run.
PlaybackEngineModule* PlaybackEngineSlot::copyOf(const PlaybackEngineModule& engine) noexcept {
    // The grain engines' cursor lies beside the engine, not in it, so copying the engine would
    // leave the last note's read state in place. It is reset for every kind, even one that ends in
    // null.
    cursor = StretchedCursor{};
    switch (engine.kind) {
    case PlaybackEngineKind::ToneMachine:
        return copy<ToneMachine>(engine);
    case PlaybackEngineKind::ToneMachineFiltered:
        return copy<ToneMachineFiltered>(engine);
    case PlaybackEngineKind::TimeMachine:
        return copy<TimeMachine>(engine);
    case PlaybackEngineKind::SliceMachine:
        return copy<SliceMachine>(engine);
    case PlaybackEngineKind::TimeMachine2:
        return copy<TimeMachine2>(engine);
    default:
        return nullptr;
    }
}

namespace {

// Middle C's neighbour that the tone machine's grain length follows: the
// A above it at 440 Hz.
constexpr double kTuningFrequency = 440.0;
constexpr int kTuningKey = 69;

// The speed a group's engine plays at: its own, or the note value's at the
// group's tempo when synced.
float speedFactorOf(const Group& group) noexcept {
    // Automation stores the speed on the audio thread, the setter on the other.
    return group.grain.noteValue_speed.speedFactor(relaxedLoad(group.grain.speed), group.songTempo, kMinSyncedSpeed,
                                                   kMaxSyncedSpeed);
}

// Leaves an object of the wanted kind where it is, so pointers to it stay valid; a new settings
// pass by the caller is then enough. On false the holder has no engine to configure.
template <class Engine>
bool buildEngine(ModuleHolder<PlaybackEngineModule>& holder, PlaybackEngineKind kind, float rate) noexcept {
    if (holder.kind() == static_cast<int32_t>(kind))
        return true;
    Engine* engine = holder.template build<Engine>(static_cast<int32_t>(kind));
    if (!engine)
        return false;
    engine->setSampleRate(rate);
    return true;
}

// Slices come from the zone, while transients and periods belong to the sample and are shared by
// the zones that use it. The engine keeps the returned pointer, so zone and sample must outlive
// the voice's use of it.
const SliceMarkerList* markersFor(PlaybackEngineKind kind, const Zone& zone, const Sample& sample) noexcept {
    switch (kind) {
    case PlaybackEngineKind::SliceMachine:
        return &zone.sliceMarkers;
    case PlaybackEngineKind::TimeMachine2:
        return &sample.transientSlices;
    default:
        return &sample.periodSlices;
    }
}

} // namespace

// On false, kind is left unwritten. Callers must test the result first, since None is a valid
// answer that empties the holder.
bool engineKindOf(const GrainSettings& grain, PlaybackEngineKind& kind) noexcept {
    switch (grain.type) {
    case kGrainSampler:
    case kGrainStreaming:
        kind = PlaybackEngineKind::None;
        return true;
    case kGrainToneMachine:
        // The filter switch selects a different kind, so toggling it makes the next rebuild
        // construct a new engine instead of adjusting the present one.
        kind = grain.dcFilter ? PlaybackEngineKind::ToneMachineFiltered : PlaybackEngineKind::ToneMachine;
        return true;
    case kGrainTimeMachine:
        kind = PlaybackEngineKind::TimeMachine;
        return true;
    case kGrainSliceMachine:
        kind = PlaybackEngineKind::SliceMachine;
        return true;
    case kGrainTimeMachine2:
        kind = PlaybackEngineKind::TimeMachine2;
        return true;
    default:
        return false;
    }
}

int32_t framesOfMs(float ms, float rate) noexcept {
    // Worked out in double and cut to whole frames: 2.5 ms at 44100 is 110.25, which gives 110.
    return frameIndex(static_cast<double>(ms) * 0.001 * rate);
}

bool rebuildGroupPlaybackEngine(Group& group) noexcept {
    return rebuildGroupPlaybackEngine(group, group.engineHolder);
}

bool rebuildGroupPlaybackEngine(const Group& group, ModuleHolder<PlaybackEngineModule>& holder) noexcept {
    PlaybackEngineKind kind = PlaybackEngineKind::None;
    // Returns before the holder is touched, which is what keeps the engine as it was for an
    // unknown type.
    if (!engineKindOf(group.grain, kind))
        return false;
    bool built = true;
    switch (kind) {
    case PlaybackEngineKind::None:
        // Having no engine is a success here: the plain and streaming types need none, and voices
        // started afterwards find nothing to copy.
        holder.clear();
        return true;
    case PlaybackEngineKind::ToneMachine:
        built = buildEngine<ToneMachine>(holder, kind, group.sampleRate);
        break;
    case PlaybackEngineKind::ToneMachineFiltered:
        built = buildEngine<ToneMachineFiltered>(holder, kind, group.sampleRate);
        break;
    case PlaybackEngineKind::TimeMachine:
        built = buildEngine<TimeMachine>(holder, kind, group.sampleRate);
        break;
    case PlaybackEngineKind::SliceMachine:
        built = buildEngine<SliceMachine>(holder, kind, group.sampleRate);
        break;
    case PlaybackEngineKind::TimeMachine2:
        built = buildEngine<TimeMachine2>(holder, kind, group.sampleRate);
        break;
    }
    // Must come before the configuration, which dereferences the holder's object.
    if (!built)
        return false;
    // Runs for a kept engine as well as a new one, so repeated rebuilds carry changed settings
    // into an unchanged object.
    configurePlaybackEngine(group, *holder.object());
    return true;
}

void configurePlaybackEngine(const Group& group, PlaybackEngineModule& engine) noexcept {
    // The grain's float settings are automation's to store while this runs.
    const GrainSettings& grain = group.grain;
    // Read once, so all uses below agree even if automation stores a new speed meanwhile.
    const float v = speedFactorOf(group);
    switch (engine.kind) {
    case PlaybackEngineKind::ToneMachine:
    case PlaybackEngineKind::ToneMachineFiltered:
    case PlaybackEngineKind::TimeMachine: {
        auto& e = static_cast<GrainEngine&>(engine);
        // The speed and its modulation are written first, because the ratio update that follows
        // has to see the new values.
        e.speed = v;
        e.speedModulation = 0.0;
        e.updateSpeedRatio();
        // Only the time machine takes its grain length from the settings. A tone machine's depends
        // on the played key, so it is set at voice start.
        if (engine.kind == PlaybackEngineKind::TimeMachine) {
            auto& t = static_cast<TimeMachine&>(engine);
            t.hiQuality = grain.hiQuality != 0;
            t.setGrainLength(framesOfMs(relaxedLoad(grain.grainLength), group.sampleRate));
        } else {
            e.formantShift = relaxedLoad(grain.formantShift);
        }
        e.setSmooth(relaxedLoad(grain.smooth));
        break;
    }
    case PlaybackEngineKind::SliceMachine: {
        // The ratio is output frames per sample frame, the reciprocal of speed: at speed 2 it is
        // 0.5, so a marker at frame 10000 falls on output frame 5000.
        auto& m = static_cast<SliceMachine&>(engine);
        // An unsynced speed of 0 would ask for an infinite slice ratio: the
        // slices then keep their own timing.
        m.targetSpeedRatio = v > 0.0f && std::isfinite(v) ? 1.0 / v : 1.0;
        m.fadeInFrames = framesOfMs(relaxedLoad(grain.sliceAttack), group.sampleRate);
        m.fadeOutFrames = framesOfMs(relaxedLoad(grain.sliceRelease), group.sampleRate);
        break;
    }
    case PlaybackEngineKind::TimeMachine2: {
        auto& t = static_cast<TimeMachine2&>(engine);
        t.setSpeed(v);
        t.transientSize = grain.transientSize;
        t.transientCopy = grain.transientCopy != 0;
        break;
    }
    default:
        break;
    }
}

namespace {

bool isToneMachine(PlaybackEngineKind kind) noexcept {
    return kind == PlaybackEngineKind::ToneMachine || kind == PlaybackEngineKind::ToneMachineFiltered;
}

// The note's factors on the voice's engine, fresh from the group's: the
// formant shift of a tone machine, every engine's speed (a slice machine
// plays its slices at the reciprocal ratio; at speed 0 they keep their own
// timing, as a group set to 0 does) and a time machine's grain length.
void applyNoteFactors(Voice& voice, PlaybackEngineModule& e, const Group& group) noexcept {
    // The factors multiply what the engine holds, so the group's plain values must be laid down
    // before each call. Calling this twice in a row would apply them twice.
    if (isToneMachine(e.kind))
        static_cast<GrainEngine&>(e).formantShift *= voice.formantFactor;
    const double speedFactor = voice.grainSpeedFactor;
    // At a factor of 1 the values taken from the group are already right, and the reciprocal or
    // ratio need not be worked out again.
    if (speedFactor != 1.0) {
        switch (e.kind) {
        case PlaybackEngineKind::ToneMachine:
        case PlaybackEngineKind::ToneMachineFiltered:
        case PlaybackEngineKind::TimeMachine: {
            auto& g = static_cast<GrainEngine&>(e);
            g.speed *= speedFactor;
            g.updateSpeedRatio();
            break;
        }
        case PlaybackEngineKind::SliceMachine: {
            // Starts again from the group's speed instead of dividing the ratio in force, because
            // that ratio is 1 when the speed is 0. With factor 2, dividing would give 0.5 and move
            // the slices; 0 x 2 is still 0 and keeps 1. A speed of 0.5 with factor 2 gives ratio
            // 1.
            const double speed = speedFactorOf(group) * speedFactor;
            static_cast<SliceMachine&>(e).targetSpeedRatio = speed > 0.0 && std::isfinite(speed) ? 1.0 / speed : 1.0;
            break;
        }
        case PlaybackEngineKind::TimeMachine2: {
            auto& t = static_cast<TimeMachine2&>(e);
            t.setSpeed(static_cast<float>(t.speed * speedFactor));
            break;
        }
        default:
            break;
        }
    }
    // The factor scales the milliseconds before the cut to whole frames, so the length is
    // truncated once, not twice.
    if (voice.grainLengthFactor != 1.0f && e.kind == PlaybackEngineKind::TimeMachine)
        static_cast<TimeMachine&>(e).setGrainLength(
            framesOfMs(group.grain.grainLength * voice.grainLengthFactor, group.sampleRate));
}

} // namespace

// Positions below 0 are raised to 0, which keeps -1 free to mean that there is nothing to take
// over.
int32_t takeOverPosition(const PlaybackEngineModule& engine) noexcept {
    switch (engine.kind) {
    case PlaybackEngineKind::ToneMachine:
    case PlaybackEngineKind::ToneMachineFiltered:
    case PlaybackEngineKind::TimeMachine:
        return std::max(frameIndex(static_cast<const GrainEngine&>(engine).state.sourcePosition), 0);
    case PlaybackEngineKind::TimeMachine2:
        return std::max(frameIndex(static_cast<const TimeMachine2&>(engine).cursor.stretchPosition), 0);
    default:
        return -1;
    }
}

void startVoicePlaybackEngine(Voice& voice, const Group& group, const Zone& zone,
                              const PlaybackEngineModule* leader) noexcept {
    // Cleared first, so each early return below leaves the voice on the plain read and not on the
    // engine of an earlier note.
    voice.playbackEngine = nullptr;
    const Sample* sample = voice.reader.sample();
    const PlaybackEngineModule* own = voice.runtime ? voice.runtime->engine : nullptr;
    // Needs a published engine and a sample to bind to; preview voices are kept off the engine
    // whatever the group's settings.
    if (!own || !sample || voice.isPreview())
        return;
    PlaybackEngineModule* e = voice.engineSlot.copyOf(*own);
    if (!e)
        return;
    voice.playbackEngine = e;
    const int32_t frames = sample->frameCount;
    e->markerList = markersFor(e->kind, zone, *sample);
    // sampleEnd counts back from the sample's end: -1000 in a sample of 50000 frames ends at
    // 49000. The clamp turns positive values into the full length and values beyond the start into
    // 0.
    e->endFrame = std::clamp(relaxedLoad(zone.sampleEnd), -frames, 0) + frames;
    if (isToneMachine(e->kind)) {
        // A grain per period of the played note.
        const double f = kTuningFrequency * (group.keyTracking ? std::exp2((voice.key - kTuningKey) / 12.0) : 1.0);
        // At 44100 and neutral tuning, key 69 gives 44100 / 440, about 100.2 frames, and key 81,
        // an octave up, half of that. Without key tracking each key gets the length of key 69. A
        // tuning product of 0 makes the period infinite, which is passed on as 0.
        const double period = voice.sampleRate / (f * voice.zoneTune * voice.tune);
        static_cast<ToneMachine*>(e)->setGrainLength(std::isfinite(period) ? frameIndex(period) : 0);
    }
    // Has to precede the rewind: a slice machine fixes its ratio in force and its first timeline
    // position from the target ratio while rewinding.
    applyNoteFactors(voice, *e, group);
    const int32_t shared = leader && leader->kind == e->kind ? takeOverPosition(*leader) : -1;
    // The cap at the last frame holds even if the leader plays a longer sample, and an empty
    // sample gives 0. Without a shared position the reader's fraction is kept, so the start is not
    // rounded to a frame.
    if (shared >= 0)
        e->rewind(std::min(shared, std::max(frames - 1, 0)));
    else
        e->rewind(voice.reader.position() + voice.reader.fraction());
}

void refreshVoicePlaybackEngine(Voice& voice, const Group& group) noexcept {
    PlaybackEngineModule* e = voice.playbackEngine;
    const PlaybackEngineModule* own = voice.runtime ? voice.runtime->engine : nullptr;
    // The kinds must match because settings are copied between objects of one type. Copying comes
    // first and the note's factors second; the other order would overwrite them.
    if (e && own && own->kind == e->kind) {
        e->copySettings(*own);
        applyNoteFactors(voice, *e, group);
    }
}

void refreshSliceSequence(SliceSequence& sequence, const Group& group) noexcept {
    // Uses the group's engine, not a voice's copy, so no note's speed factor enters the zone's
    // schedule.
    const PlaybackEngineModule* e = group.runtime().engine;
    if (e && e->kind == PlaybackEngineKind::SliceMachine)
        sequence.setTargetSpeedRatio(static_cast<const SliceMachine*>(e)->targetSpeedRatio);
}

bool playsThroughEngine(const Voice& voice) noexcept {
    const PlaybackEngineModule* e = voice.playbackEngine;
    return e && e->markerList && e->markerList->hasData() && e->markerList->count() > 0;
}

namespace {

// Channel views of the sample's data in the format of Frames; false where
// the data is not there to be played.
template <class Frames, class Channel>
bool channelViews(const Sample& sample, const Channel* channels, ChannelView (&views)[2], int32_t& count) noexcept {
    // Channels past the second are ignored; a mono sample fills only the first view.
    count = std::min(sample.channelCount, 2);
    if (count <= 0)
        return false;
    for (int32_t c = 0; c < count; ++c) {
        const Channel& channel = channels[c];
        // A channel shorter than the sample's frame count is refused, since the view below
        // promises that many frames and reads would run past the data.
        if (!channel.isAllocated() || !channel.frame0 || channel.frames < sample.frameCount)
            return false;
        views[c] = ChannelView{channel.frame0, sample.frameCount};
    }
    return true;
}

// The voice's current loop as the engines see it, in sample frames.
StretchedLoop voiceLoop(const SampleReader& reader) noexcept {
    // Stays inactive when the reader offers no loop.
    StretchedLoop loop;
    if (const LoopRecord* record = reader.engineLoop()) {
        loop.start = relaxedLoad(record->loopStart);
        // The sum is made in double, so a large start and length cannot overflow an integer: 1000
        // and 500 give 1500.
        loop.end = static_cast<double>(loop.start) + relaxedLoad(record->loopLength);
        loop.active = true;
        loop.countLeft = reader.loopCountLeft();
    }
    return loop;
}

// Takes a grain engine's outcome over into the voice.
void takeStatus(Voice& voice, StretchedStatus status, const StretchedLoop& loop, int32_t countBefore) noexcept {
    // An ended engine finishes the voice outright. Otherwise a count that differs from the one
    // before the block shows that passes were made, and the reader is told the new count; it may
    // answer that the voice is done.
    if (status == StretchedStatus::Ended) {
        voice.killState = kVoiceDone;
    } else if (loop.active && loop.countLeft != countBefore) {
        const ReadStatus next = voice.reader.takeEngineLoopPass(loop.countLeft, status == StretchedStatus::LoopDone);
        if (next == ReadStatus::Done)
            voice.killState = kVoiceDone;
    }
}

// An engine's block over the sub-block's channels, outputs and pitch.
template <class Block>
Block engineBlock(const ChannelView (&views)[2], int32_t channels, const EngineInputs& in, double rate) noexcept {
    // Fills the fields the three block types share. Inputs that only some engines take, such as
    // shape, speed and play end, are left to the caller.
    Block block;
    block.channels[0] = views[0];
    block.channels[1] = views[1];
    block.channelCount = channels;
    block.out[0] = in.out[0];
    block.out[1] = in.out[1];
    block.pitch = in.pitch;
    block.pitchRate = rate;
    return block;
}

template <class Frames>
int32_t readWith(Voice& voice, const Sample& sample, const ChannelView (&views)[2], int32_t channels,
                 const EngineInputs& in, int32_t frames) noexcept {
    PlaybackEngineModule& e = *voice.playbackEngine;
    // The factors multiply, so a voice an octave up (2) on a sample with pitch factor 0.5 reads at
    // rate 1.
    const double rate = voice.pitchRatio() * voice.reader.loopTuning() * sample.pitchFactor;
    switch (e.kind) {
    case PlaybackEngineKind::ToneMachine:
    case PlaybackEngineKind::ToneMachineFiltered:
    case PlaybackEngineKind::TimeMachine: {
        StretchedBlock block = engineBlock<StretchedBlock>(views, channels, in, rate);
        block.shape = in.shape;
        block.speed = in.speed;
        // Built anew for each block, so edits to the loop points are heard from the next block on.
        // The count is noted before rendering because the engine changes it in this local copy.
        StretchedLoop loop = voiceLoop(voice.reader);
        const int32_t countBefore = loop.countLeft;
        StretchedCursor& cursor = voice.engineSlot.cursor;
        const StretchedStatus status =
            renderStretched<Frames>(static_cast<GrainEngine&>(e), cursor, loop, block, frames);
        // Rendering moves only the engine's cursor; without this the reader would go on reporting
        // an old position.
        voice.reader.setEnginePosition(cursor.position, cursor.fraction);
        takeStatus(voice, status, loop, countBefore);
        return frames;
    }
    case PlaybackEngineKind::SliceMachine: {
        auto& m = static_cast<SliceMachine&>(e);
        const SliceBlock block = engineBlock<SliceBlock>(views, channels, in, rate);
        // Tested only before rendering: a block during which the cursor finishes is still returned
        // whole, and the next call ends the voice with 0 frames. No loop is passed in, as slice
        // loops are counted in the machine's own cursor.
        if (m.cursor.finished) {
            voice.killState = kVoiceDone;
            return 0;
        }
        renderSlices<Frames>(m, block, frames);
        voice.reader.setEnginePosition(m.cursor.readPosition, m.cursor.readFraction);
        return frames;
    }
    case PlaybackEngineKind::TimeMachine2: {
        auto& t = static_cast<TimeMachine2&>(e);
        TimeMachine2Block block = engineBlock<TimeMachine2Block>(views, channels, in, rate);
        block.speed = in.speed;
        block.playEnd = voice.reader.playEndFrame();
        StretchedLoop loop = voiceLoop(voice.reader);
        const int32_t countBefore = loop.countLeft;
        const StretchedStatus status = renderTimeMachine2<Frames>(t, loop, block, frames);
        // Only the whole frame of the stretched position is reported; the engine's own cursor
        // keeps the exact value.
        voice.reader.setEnginePosition(frameIndex(t.cursor.stretchPosition), 0.0);
        takeStatus(voice, status, loop, countBefore);
        return frames;
    }
    default:
        return -1;
    }
}

} // namespace

int readThroughEngine(Voice& voice, const EngineInputs& in, int frames) noexcept {
    if (!playsThroughEngine(voice))
        return -1;
    const Sample* sample = voice.reader.sample();
    if (!sample)
        return -1;
    // A longer request is cut to one pass, so the caller must go on from the returned count and
    // not from what it asked for.
    frames = std::clamp(frames, 0, kMaxGrainPassFrames);
    ChannelView views[2];
    int32_t channels = 0;
    // The format is resolved once per block, which lets the render templates work on one frame
    // type without testing it per frame.
    switch (sample->format) {
    case kSampleFloat:
        if (channelViews<FloatFrames>(*sample, sample->dataFloat, views, channels))
            return readWith<FloatFrames>(voice, *sample, views, channels, in, frames);
        break;
    case kSample24Bit:
        if (channelViews<Int24Frames>(*sample, sample->data24, views, channels))
            return readWith<Int24Frames>(voice, *sample, views, channels, in, frames);
        break;
    case kSample16Bit:
        if (channelViews<Int16Frames>(*sample, sample->data16, views, channels))
            return readWith<Int16Frames>(voice, *sample, views, channels, in, frames);
        break;
    default:
        break;
    }
    // Nothing the engine could read: the plain read ends the voice.
    return -1;
}

} // namespace render
