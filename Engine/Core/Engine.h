#pragma once

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Core/MidiEventFilter.h"
#include "Engine/Core/NoteTiming.h"
#include "Engine/Core/RetireQueue.h"
#include "Engine/Core/Transport.h"
#include "Engine/Core/VoiceRender.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Multi.h"
#include "Engine/Render/Voice.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/SpscRing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AutomationEntry;
class EditorListener;
class EngineAutomationServices;
class LocationPath;
class Sample;
struct LoopRecord;
class Group;
class Instrument;
class Zone;
namespace render {
class PlaybackEngineModule;
}

constexpr int kSlotChannels = 2 * kNumSlots;
constexpr int kMaxOutputChannels = 32;
constexpr int kMeterRingLength = 32;
constexpr int kMidiKeys = 128;
constexpr float kKillFadeMs = 10.0f;
// How long suspend waits for the render to fade every voice out.
constexpr int kSuspendWaitMs = 250;
// A voice still fading this many blocks after its fade should have ended is
// retired by force, so that no voice outlives an edit lock's wait.
constexpr int kFadeOverrunBlocks = 4;
constexpr int kMaxRetriggerEntries = 128;
constexpr float kMinAudibleVolume = 1e-7f;
// A channel's pitch bend while none is waiting for the block's flush.
constexpr int kNoPitchBend = -1;

// What controllers 64 (sustain) and 66 (sostenuto) do.
enum PedalMode : int32_t {
    kPedalEngineOnly = 1, // the engine holds notes; the controller goes no further
    kPedalRawValue = 2,   // only handed on, with its value
    kPedalSwitch = 3,     // only handed on, as 0 or 127
    kPedalBoth = 4,       // the engine holds notes and hands on 0 or 127
};

enum class EngineStartResult { Ok, NoMemory };

// The engine's outputs: stereo pair p on channels 2p and 2p + 1, then mono
// output m on channel 2 x stereo + m. The defaults are those of the
// settings "numOutStereo" and "numOutMono".
struct OutputCounts {
    static constexpr int32_t kDefaultStereo = 8;
    static constexpr int32_t kDefaultMono = 0;
    int32_t stereo = kDefaultStereo;
    int32_t mono = kDefaultMono;
    int32_t channels() const noexcept { return 2 * stereo + mono; }
};

constexpr int kGuiMidiSlots = 32;
constexpr int kPreviewSlots = 2;

// A sample audition the user interface asks for. The requester fills a free
// slot and sets pending last; the sample must stay alive while it sounds
// (the caller frees samples only under the edit lock).
struct PreviewSlot {
    const Sample* sample = nullptr;
    const LoopRecord* loops = nullptr; // the zone's or sample's 9 records
    int32_t loopIndex = -1;            // first loop to try; below 0 plays without
    int32_t start = 0;                 // first frame
    int32_t end = 0;                   // 0 or less counts back from the last frame
    uint32_t sequence = 0;             // the request's number
    std::atomic<uint8_t> pending{0};
};

// A note or controller the user interface plays (the on-screen keyboard).
// The writer fills a free slot and sets pending last; the audio thread
// clears pending once it has handled the event.
struct QueuedMidiEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t channel = 0; // 1..16; 0 takes it from the status byte
    std::atomic<uint8_t> pending{0};
};

// Peak levels of one slot channel over the last 32 blocks, for the meters.
struct LevelRing {
    std::atomic<float> peaks[kMeterRingLength] = {};
    std::atomic<uint8_t> clip{0};
    std::atomic<int32_t> writeIndex{0};
};

// The meters look back over this many frames' worth of blocks (at least one).
constexpr int kMeterDelayFrames = 10;

// What the editor follows of a slot, written by the render once per block.
struct SlotDisplay {
    std::atomic<int32_t> voiceCount{0};
    std::atomic<float> pitchFactor{1.0f};
    std::atomic<float> panFactor{0.5f};
    std::atomic<float> volumeFactor{1.0f};
    // The newest voice on the zone the editor shows (Instrument::shownZoneIdx):
    // the zone, -1 when none plays it, and the voice's place 0..1 in the sample.
    std::atomic<int32_t> playZone{-1};
    std::atomic<float> playPosition{0.0f};
};

// A note the render could not start whole, for every one of the engine's
// voices sounded (none fading because its slot gave way).
struct DroppedNote {
    int64_t frame = 0;   // where it was to start, on the engine's frame clock
    uint8_t channel = 0; // 1-16
    uint8_t key = 0;
    bool inPart = false; // some of its voices sound
};
// How many dropped notes wait for their reader; a power of two.
constexpr int kDroppedNoteRecords = 128;

// The engine: 16 instrument slots, 256 voices, MIDI in, blocks out.
//
// Threads: the audio client's block (processBlock, handleMidi and the rest
// of its section) runs on the audio thread and never locks, allocates or
// waits. Edits run on the user-interface thread, on the engine's editing
// side (EngineEditor, which the audio client makes beside it and hands the
// program): they reach the render only through the hand-over points below,
// under the edit lock (suspend() and resume()) for structural changes;
// rebuilt group modules are published between blocks and the old ones freed
// through the retire queue once no block can see them. The public face is
// what another thread must call; the render's own steps are private.
class Engine final {
public:
    // Makes an engine with every buffer it will use; null (and the reason)
    // when memory is short.
    static std::unique_ptr<Engine> create(int sampleRate, EngineStartResult* result = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- The model, which the editing side edits (user-interface thread) ---
    Multi& multi() noexcept { return mMulti; }
    SamplePool& samplePool() noexcept { return mPool; }
    // The instrument the render plays in the slot.
    Instrument* slotInstrument(int slot) const noexcept
    {
        return slot >= 0 && slot < kNumSlots ? mSlots[slot].load(std::memory_order_acquire) : nullptr;
    }

    // --- Audio thread: the audio client's device block ---
    // One block for the audio client, which has handed the block's MIDI to
    // handleMidi first: the user interface's notes, the previews, the flush,
    // then the render. outputs holds numOutputs channel buffers of at least
    // frames floats (null for a channel not in use), added to.
    void processBlock(float* const* outputs, int numOutputs, int frames) noexcept;
    // One channel message; channel 1..16, 0 = from status. Anything but a
    // channel message is ignored.
    void handleMidi(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset, uint8_t channel = 0) noexcept;
    // The host's transport for the next processBlock of frames frames. A
    // valid tempo becomes the song tempo; start and stop start and stop the
    // transport; a valid position drives the note clock for that block in
    // place of the internal clock, which holds still meanwhile (no clock is
    // sent). Without a valid position the internal clock runs as usual.
    void updateTransport(int frames, const HostTransport& host) noexcept;
    // After each device block: asks for the tempo-synced groups to be
    // rebuilt (in the engine host's upkeep, EngineHost::runUpkeep) when a
    // host moved the song tempo.
    void afterBlock() noexcept;
    // Every voice goes at once (the audio client's answer to an overload);
    // answers how many there were.
    int killAllVoices() noexcept;
    // Applies a new device rate; between blocks or while audio is stopped.
    // The groups' run-time objects are rebuilt at the rate by the engine
    // host's next upkeep (EngineHost::runUpkeep, user-interface thread),
    // which publishes them as every rebuild does; nothing the render reads
    // is written in place.
    void setSampleRate(int rate) noexcept;
    // Audio thread, for each incoming short message before it is
    // dispatched: the filter may change it; nothing happens without one.
    void notifyGuiMidi(int16_t& status, int16_t& data1, int16_t& data2) noexcept
    {
        if (MidiEventFilter* filter = mMidiFilter.load(std::memory_order_acquire))
            filter->filterMidi(status, data1, data2);
    }
    // Whether a panel is attached (setEditor): the audio client queues the
    // displays of the block's incoming MIDI only then. Never called here.
    EditorListener* editor() const noexcept { return mEditor.load(std::memory_order_acquire); }
    // The audio client's processor load in percent, reported once per block;
    // above the threshold (percent) the render sheds one voice per block.
    void reportCpuLoad(int percent) noexcept { mCpuLoad.store(percent, std::memory_order_relaxed); }
    // Audio thread: a host parameter moved (value 0..1).
    void applyHostAutomation(int index, float value) noexcept;

    // --- The audio client, on either thread ---
    // Tells the engine whether blocks are being rendered, so that suspend
    // knows whether to wait for the render or retire the voices itself.
    void setAudioRunning(bool running) noexcept { mAudioRunning.store(running, std::memory_order_release); }
    // Where the engine's MIDI goes; null for nowhere. Set before audio runs.
    void setMidiOutput(EngineMidiOutput* output) noexcept { mMidiOutput.store(output, std::memory_order_release); }

    // --- Any thread: what the render shows ---
    // The slot's two meters: their peaks, and whether each clipped since
    // the last read (the clip mark is taken by the read). 0; -1 for a slot
    // outside 0..15.
    int readLevelMeter(int slot, float peaks[2], uint8_t clipped[2]) noexcept;
    const SlotDisplay& display(int slot) const noexcept { return mDisplay[slot]; }
    // The play cursor of the zone the editor shows: where its newest voice
    // is, 0..1 of the sample (from the end for a voice playing backwards);
    // 0 and false while no voice plays it, or for another zone.
    float zonePlayPosition(int slot, int zone) const noexcept;
    bool isZonePlaying(int slot, int zone) const noexcept;
    float sampleRate() const noexcept { return mSampleRate; }
    float songTempo() const { return mTransport.tempo(); }
    bool transportRunning() const { return mTransport.running(); }
    bool audioRunning() const noexcept { return mAudioRunning.load(std::memory_order_acquire); }
    // One reader at a time, besides the audio thread (an offline render
    // between its blocks): the notes the render dropped, oldest first; false
    // once none waits. Past kDroppedNoteRecords waiting, further ones are
    // only counted, and takeUnrecordedDrops answers how many since it was
    // last asked.
    bool takeDroppedNote(DroppedNote& note) noexcept;
    uint32_t takeUnrecordedDrops() noexcept { return static_cast<uint32_t>(mDroppedNotes.takeRefused()); }

    // --- User-interface thread: the hand-over points ---
    // The edit lock: marks every slot busy and fades all voices out over
    // 10 ms. True once no voice sounds; false when the render did not get
    // there within the bound (the slots stay busy; resume to give up).
    // Every suspend, whether it succeeded or not, is paired with a resume.
    // Nested suspends count: an inner one answers as the outermost did, and
    // only the outermost resume ends the edit; a resume without a suspend
    // changes nothing.
    bool suspend();
    void resume();
    // The slot's input quantisation: mode 0 off, 1 note-ons, 2 note-ons and
    // note-offs, on a grid of length quarter notes; the next notes follow it.
    // A mode outside 0..2 or a length that is not a positive number changes
    // nothing.
    void setInstrumentStartQuantize(int slot, int mode, float length);
    // Makes the render see the multi's slots as they now are, with their
    // automation; call after filling a slot (inside suspend/resume, or
    // before audio starts).
    void publishSlots();
    // Takes every slot away from the render until publishSlots(), so that
    // instruments can be replaced; inside suspend/resume. False when the
    // render did not pass two blocks within the bound.
    bool withdrawSlots();
    // Takes the slot's instrument away from the render and destroys it once
    // no block can still be reading it. Inside suspend/resume, or with audio
    // stopped once no voice plays the slot but those that gave it up
    // (endSlotVoices): their instrument is set aside until they have ended,
    // and freed by the first collectRetired after. False when the render did
    // not pass two blocks within the bound (nothing freed).
    bool removeInstrument(int slot);
    // With audio stopped (a caller that renders the blocks itself, between
    // two of them): the slot's voices give it up, so that its instrument can
    // be removed and another loaded there before the next block. Each fades
    // out over kKillFadeMs from fromFrame frames into the next block, as a
    // stolen voice does, into the outputs the slot plays into, at its
    // instrument's levels; no note-off, pedal, controller or refresh of the
    // slot reaches it any more, and the slot no longer counts it. A voice
    // that would only start after fromFrame never sounds. The slot's slice
    // sequences and queued retriggers end at once; every other slot's voices
    // sound on. Answers the channels the voices played (bit c: channel
    // c + 1). With audio running the render owns the voices: nothing changes
    // and the answer is 0.
    uint32_t endSlotVoices(int slot, int32_t fromFrame = 0) noexcept;
    // After a group's new run-time set is published (the group builder's
    // rebuild): frees the retired objects no block can see any more. With
    // audio stopped, voices still on a replaced set take the new one after
    // their next block, as they would with audio running; until then the
    // replaced set waits for the blocks to pass.
    void collectRetiredAfterPublish();
    // Frees retired objects that no block can see any more. With audio
    // stopped everything goes at once: voices still on a replaced group set
    // are moved to the published one first; and so do the instruments set
    // aside for voices that gave up their slot, once those have ended.
    void collectRetired();
    RetireQueue& retireQueue() noexcept { return mRetired; }
    // The group's published objects of parts (filter, inserts) take the new
    // values of their settings at the render's next block, and so do the
    // copies of the group's sounding voices, without rebuilding or
    // allocating anything (rule 2 of the hand-over). Any thread, once the
    // values are stored; only while effectsTakeSettingsInPlace(group) holds,
    // since a change of shape needs a rebuild.
    void updateGroupValues(Group& group, GroupParts parts) noexcept;
    // After a volume, pan or tune edit of the slot's instrument, groups or
    // zones: the slot's sounding voices take the new levels at the next block.
    void refreshVoiceLevels(int slot) noexcept;
    // The sounding voices of the slot's group (group -1: of every group of
    // the slot; slot -1: of every slot) take their group's modules afresh
    // after their next block. Any thread.
    void markVoicesForRefresh(int slot, int group = -1) noexcept;
    // Whether any slot follows the song tempo; remembered for tempoSync().
    bool updateTempoSyncFlag() noexcept;
    // The song tempo the groups' playback engines were last built for; a
    // host's tempo this far from it has afterBlock ask for their rebuild.
    void setGroupsTempo(float songTempo) noexcept { mGroupsTempo.store(songTempo, std::memory_order_relaxed); }
    // Any thread: whether the render left work for the user-interface
    // thread's upkeep (EngineHost::runUpkeep): a rebuild for a new rate or a
    // host's new tempo, or a mark of the automation services. The audio
    // client asks after each device block and wakes the interface's timer.
    bool upkeepDue() const noexcept;
    // The rebuilds the audio thread asked for (a new rate, a host's new
    // tempo), each taken once by the engine host's upkeep.
    bool takeRateRebuildRequest() noexcept { return mRateRebuildRequested.exchange(false, std::memory_order_acq_rel); }
    bool takeTempoRebuildRequest() noexcept
    {
        return mTempoRebuildRequested.exchange(false, std::memory_order_acq_rel);
    }
    // After a load: when a slot solos, every slot without a mute mode mutes.
    void applySoloMutes();
    // The slot's meters start again from silence (a new instrument there).
    void clearSlotMeters(int slot) noexcept;
    // Start and stop reset the clock (from the next block, when queued
    // retriggered notes also fall due at once). A new tempo goes through the
    // editing side (EngineEditor::setSongTempo), which rebuilds the groups
    // that follow it.
    void setTransportRunning(bool running) { mTransport.setRunning(running); }
    // The song transport: its clock advances before each block is rendered
    // and sends MIDI clock to the MIDI output when asked to.
    Transport& transport() noexcept { return mTransport; }
    DiskStreamer& streamer() noexcept { return mStreamer; }
    // The panel attached to the engine (EngineEditor::attachEditor), null
    // for none; detachEditor forgets it before the panel goes.
    void setEditor(EditorListener* editor) noexcept { mEditor.store(editor, std::memory_order_release); }
    void detachEditor() { mEditor.store(nullptr, std::memory_order_release); }
    // To every MIDI output; user-interface thread. Anything but a status
    // byte and two data bytes below 128 is not sent.
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2);
    // To the MIDI outputs at once and, unless local off, played at the next
    // block; 0.
    int queueMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel);
    // A preview of the zone's sample (zone 0 or more) or of the sample file
    // at location (zone -1): its loops from loopIndex on, or slice sliceIndex
    // of a sliced zone, or the zone's region. Every sounding preview fades;
    // a second request for the sample that is previewing (or toggle) only
    // stops it, unless force. The request holds a reference to the sample
    // until its preview has ended; 0.
    int requestPreview(int slot, int zone, const LocationPath& location, int loopIndex, int sliceIndex, bool toggle,
                       bool force);

    // --- Parameters and automation (EngineAutomation.cpp), user-interface thread ---
    // The services automation entries must be made with: their refreshes,
    // run inside a block, only mark what must be rebuilt.
    // The marks they leave are taken by the engine host's upkeep.
    EngineAutomationServices& automationServices() noexcept;
    std::function<std::unique_ptr<AutomationEntry>(int)> automationFactory();
    // Builds the slot's automation index from its lists and publishes it;
    // the old index goes to the retire queue. After any change to the lists.
    void publishAutomation(int slot);

    // --- The settings the user interface hands the engine; any thread ---
    void setPedalMode(int mode) noexcept { mPedalMode.store(mode, std::memory_order_relaxed); }
    void setCpuThrottleThreshold(int percent) noexcept { mCpuThrottleThreshold.store(percent); }
    // The preview gain from the "previewVolume" setting: 6 dB down per 100.
    void updatePreviewGain(int previewVolume) noexcept
    {
        setPreviewGain(std::exp2(-(static_cast<float>(previewVolume) * 0.01f) / 6.0f));
    }
    void setLocalOff(bool off) noexcept { mLocalOff.store(off, std::memory_order_release); }
    // The program's master tune: a frequency factor on every voice's pitch,
    // taken by sounding voices at the next block. A factor that is not a
    // positive number counts as 1.
    void setMasterTuneFactor(float factor) noexcept;
    // Whether the MIDI outputs get the clock with start and stop ("midiClockOut").
    void setMidiClockOut(bool on) noexcept { mTransport.setClockOutput(on); }
    // The outputs the render plays into: the settings' counts as the audio
    // client keeps them (lowered to what the device carries), held within
    // kMaxOutputChannels channels. Writers of a bank record them in the
    // multi; the multi's own counts route nothing.
    void setOutputCounts(OutputCounts counts) noexcept;
    OutputCounts outputCounts() const noexcept;

private:
    // Tests, benchmarks and fuzz harnesses reach what follows through
    // EngineTestPeer (tests/support/engine); the program never does.
    friend class EngineTestPeer;

    // --- The audio thread's own steps, and what only tests read ---
    // A fresh engine, as create() makes it, built in the memory of a used
    // one: the used engine goes, and the new one takes over its voices, its
    // render buffers and the room of its automation services instead of
    // allocating them (a voice is made anew whenever it starts, so nothing
    // of the used engine's notes carries over). For programs that play many
    // short runs one after the other, such as the fuzz harnesses. Null when
    // memory is short.
    static std::unique_ptr<Engine> recycle(std::unique_ptr<Engine> used, int sampleRate);
    // The block's pitch bends and changed controllers reach the instruments,
    // each once with its last value (processBlock calls it before the render).
    void flushControllers() noexcept;
    void renderBlock(float* const* outputs, int numOutputs, int frames) noexcept;
    // Index in the active list of the last voice started; -1 for none.
    // noQuantize: a note the retrigger queue replays, already on the clock.
    // sequenceZone and sequenceSlice name the slice a zone's slice sequence
    // plays; -1 for a live note.
    int noteOn(uint8_t channel, uint8_t key, uint8_t velocity, int32_t frameOffset, bool releaseTrigger = false,
               bool noQuantize = false, int sequenceZone = -1, int sequenceSlice = -1) noexcept;
    // voiceIndex -1 releases every matching voice, else only that active voice.
    void noteOff(uint8_t channel, uint8_t key, uint8_t releaseVelocity, int32_t frameOffset,
                 int voiceIndex = -1, bool noQuantize = false, int sequenceZone = -1,
                 int sequenceSlice = -1) noexcept;
    // Sends the slice triggers of the running slice sequences that fall in
    // the next frames frames; processBlock calls it before the render.
    // Answers the sequences still running.
    int playSequences(int frames) noexcept;
    // Audio thread, or from suspend once the voices are idle.
    void stopSliceSequences() noexcept;
    // The slot's sequences stop and its queued retriggers go; the other
    // slots' play on.
    void stopSliceSequences(int slot) noexcept;
    int runningSequenceCount() const noexcept { return mRunningSequenceCount; }
    // The song clock at the start of the block whose MIDI comes next, for
    // input quantisation and the retrigger queue. The transport sets it at
    // each block until a clock is given here (a host's, or a test's).
    void setNoteClock(const NoteClock& clock) noexcept
    {
        mNoteClock = clock;
        mNoteClockFromTransport = false;
    }
    // The note clock of the latest block (audio thread, or between blocks).
    const NoteClock& noteClock() const noexcept { return mNoteClock; }
    // Plays again (note-off, then note-on at its frame) every queued
    // retrigger note that falls due within the next frames frames of the
    // note clock, while the clock runs. processBlock calls it first.
    void replayRetriggers(int frames) noexcept;
    int queuedRetriggers() const noexcept { return mRetriggers.count(); }
    // The user interface's notes, handled at the start of the next block;
    // false when all 32 slots wait (the event is dropped).
    bool queueGuiMidi(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel = 0) noexcept;
    // A sample preview on outputs 0 and 1 from the next block; false when
    // both preview slots still wait.
    bool requestPreview(const Sample* sample, const LoopRecord* loops, int loopIndex, int start, int end) noexcept;
    void setPreviewGain(float gain) noexcept { mPreviewGain.store(gain, std::memory_order_relaxed); }
    float previewGain() const noexcept { return mPreviewGain.load(std::memory_order_relaxed); }
    // Hands back the samples of previews that have ended (user-interface
    // thread; requests do it too).
    void releaseFinishedPreviews() { releasePreviewReferences(false); }
    int64_t frameClock() const noexcept { return mFrameClock.load(std::memory_order_acquire); }
    int activeVoiceCount() const noexcept { return mActiveCountShared.load(std::memory_order_acquire); }
    // Voices of the slot (-1: all). Audio thread, or with audio stopped.
    int countVoices(int slot) const noexcept;
    // Instruments set aside for voices that gave up their slot, not yet freed.
    size_t departedInstruments() const noexcept { return mDepartedInstruments.size(); }
    // The active voices in start order. Audio thread, or with audio stopped.
    Voice* activeVoice(int index) const noexcept { return mActive[index]; }
    // Peak of slot channel channel over the latest blocks (as many as fit in
    // the meter delay, at least one); 0 before any block.
    float meterLevel(int channel) const noexcept;
    bool meterClipped(int channel) const noexcept;
    bool tempoSync() const noexcept { return mTempoSync.load(std::memory_order_acquire); }
    // Fades the voices of a muted or busy slot, from the next block on.
    void fadeMutedSlotVoices(int slot) noexcept;
    int pedalMode() const noexcept { return mPedalMode.load(std::memory_order_relaxed); }
    int cpuThrottleThreshold() const noexcept { return mCpuThrottleThreshold.load(std::memory_order_relaxed); }
    // The filter of incoming MIDI (set while the audio is stopped or
    // suspended; null for none).
    void setMidiEventFilter(MidiEventFilter* filter) noexcept { mMidiFilter.store(filter, std::memory_order_release); }
    // Whether voices that held steady through a block take the steady
    // render in the next (renderSteadyVoice, VoiceRender.h); on by default.
    // Off, every block takes the voice's lean or full render, which the
    // steady render matches: for comparing the two.
    void setSteadyRender(bool on) noexcept { mSteadyRender.store(on, std::memory_order_relaxed); }
    // Whether a pitch that controllers move (the wheel) changes once every 64
    // frames in the voices that take the lean render, each step read at one
    // pitch; on by default. Off, it follows the controllers' path frame by
    // frame through the full render: for comparing the two.
    void setPitchSteps(bool on) noexcept { mPitchSteps.store(on, std::memory_order_relaxed); }
    // Whether controllers on a voice's filter keep it in the lean render:
    // held away from rest, the filter designed once for them; moving, the
    // filter modulated as the full render runs it. On by default. Off, the
    // full render takes them: for comparing.
    void setHeldFilters(bool on) noexcept { mHeldFilters.store(on, std::memory_order_relaxed); }
    bool localOff() const noexcept { return mLocalOff.load(std::memory_order_acquire); }
    float masterTuneFactor() const noexcept { return mMasterTuneFactor.load(std::memory_order_relaxed); }

    explicit Engine(int sampleRate);
    void releasePreviewReferences(bool all);
    // What recycle hands from a used engine to the fresh one.
    struct Reused {
        VoiceRenderScratchPtr scratch;
        std::unique_ptr<Voice[]> voices;
        std::unique_ptr<float[]> slotBuffers;
        std::unique_ptr<float[]> engineOutputs;
        std::unique_ptr<float[]> discard;
        void* automationRoom = nullptr; // an EngineAutomationServices' memory, its object gone
    };
    // The automation services and the buffers of a new engine,
    // from what was reused or new; null (engine gone) when memory is short.
    static std::unique_ptr<Engine> equip(std::unique_ptr<Engine> engine, Reused reused, EngineStartResult* result);
    bool allocateBuffers(Reused& reused);

    // Voices.
    // A voice record for a new voice; at the limit, that of a voice fading
    // because its slot gave way (retireDetachedVoice). Null when every voice
    // sounds otherwise. Retiring moves the voices after it in the active
    // list down by one.
    Voice* takeFreeVoice() noexcept;
    bool retireDetachedVoice() noexcept;
    // A note noteOn could not start whole (frameOffset into the block).
    void recordDroppedNote(uint8_t channel, uint8_t key, int32_t frameOffset, bool inPart) noexcept;
    bool setupVoice(Voice& voice, Instrument& instrument, Group& group, Zone& zone,
                    const NoteContext& note) noexcept;
    // The engine of another held voice of the slot that a new voice of a
    // grain-retriggered group takes its position from; null for none.
    const render::PlaybackEngineModule* retriggerLeader(const Voice& voice, const Group& group) const noexcept;
    void activateVoice(Voice& voice) noexcept;
    void retireVoice(int index) noexcept;
    // The voice leaves its slot's counts (and the slot's display) before it
    // is retired or gives the slot up.
    void leaveSlot(Voice& voice) noexcept;
    // A buffer's count of the voices that write it is one more than their
    // number while any does, so that the render clears the buffer once more
    // after the last has gone and then leaves it.
    static void joinBuffer(int16_t& use) noexcept { use = static_cast<int16_t>(std::max(use - 1, 0) + 2); }
    static void leaveBuffer(int16_t& use) noexcept { use = static_cast<int16_t>(std::max(use - 1, 0)); }
    // The count of the voices that write the buffer side (0 left, 1 right)
    // of the voice goes to: a slot's, or an engine output for a voice of its
    // own routing.
    int16_t& bufferUse(const Voice& voice, int side) noexcept;
    // The voice at index leaves its slot for endSlotVoices.
    void detachVoice(int index, int32_t fromFrame) noexcept;
    // Frees the instruments set aside whose voices have all ended (audio stopped).
    void freeDepartedInstruments();
    // Makes room for a new voice under its voice group's limit and
    // exclusion group, the instrument's and the engine's. In a voice group
    // and its exclusion group only the voices of earlier note-ons give way.
    void applyVoiceGroups(int index) noexcept;
    void killVoiceByRule(int reference, const VoiceGroup& rule, bool matchVoiceGroup, bool anySlot) noexcept;
    // Gains, pan and pitch factor of a voice from its own volume and pan
    // offset and the present instrument, group and zone values; inserts
    // tells whether the instrument has an active insert effect.
    void setVoiceLevels(Voice& voice, Instrument& instrument, const Group& group, const Zone& zone,
                        bool inserts) noexcept;
    bool voiceOutputChannels(const Instrument& instrument, const Group& group, int& left, int& right) const noexcept;
    void fadeVoice(Voice& voice, float ms, int32_t fromFrame) noexcept;
    bool voiceEnded(const Voice& voice) const noexcept;
    // A streamed voice that has nothing to play before its window is filled
    // sits out the block whole (its modulators too), so that it later plays
    // what it would have played from memory; true while it waits. One that
    // has waited too long, or was told to fade meanwhile, ends.
    bool holdForStreamWindow(Voice& voice, int frames) noexcept;
    // After a voice's block of frames frames (its kill state before it
    // stateBefore): the refresh it waits for, its start offset and fade
    // counted down, a fade that overran ended.
    void finishVoiceBlock(Voice& voice, VoiceKillState stateBefore, int frames) noexcept;

    // MIDI.
    void dispatchQueuedMidi() noexcept;
    void startPendingPreviews() noexcept;
    void handleController(int channel, uint8_t number, uint8_t value, int32_t frameOffset) noexcept;
    void handleControllerEvent(int channel, int type, uint8_t data1, uint8_t data2) noexcept;
    // Before a note start or a voice's re-sync reads the objects and records
    // of a run-time set of the slot's group: they take the latest values of
    // the continuous sources that reached the group's channels since they
    // last took any (mSlotSources).
    void settleSourceValues(int slot, const Instrument& instrument, const Group& group,
                            GroupRuntimeSet& set) noexcept;
    // A voice's re-sync with its group's published set.
    void refreshVoice(Voice& voice) noexcept;
    void evaluateStartCriteria(Instrument& instrument, uint8_t channel, uint8_t key, bool normal,
                               int sequenceZone, int sequenceSlice) noexcept;
    // A live note on a zone whose group plays its slices as a sequence:
    // true when the note is taken (the sequence starts or already runs).
    bool startSliceSequence(int slot, int zoneIndex, Zone& zone, const Group& group, uint8_t channel, uint8_t key,
                            uint8_t velocity, int32_t frameOffset) noexcept;
    void removeRunningSequence(int index) noexcept;
    void releasePedal(int channel, bool sostenuto, int32_t frameOffset) noexcept;
    // The group's key position, velocity and release-counter values for a note.
    void setNoteTimeValues(GroupRuntimeSet& set, const Group& group, uint8_t key, uint8_t velocity) noexcept;
    // The value, table position and weight (a pitch bend's step towards the
    // next table entry) the channel's source for an external modulator
    // (source, and number for a controller) stands at; false when the
    // channel has not sent it.
    bool channelSource(int channel, uint8_t source, int number, float& value, int& position,
                       float& weight) const noexcept;
    // For an instrument whose channels play apart: the note-time records and
    // the new voice's controller copies take the voice's channel's values.
    void setChannelNoteTimeValues(GroupRuntimeSet& set, int channel) noexcept;
    void startFromChannelSources(Voice& voice, const Group& group) noexcept;
    // Voices of a slot on one channel (of voice group g when g >= 0).
    int channelVoiceCount(int slot, int channel, int g) const noexcept;
    NoteContext noteContext(uint8_t channel, uint8_t key, uint8_t velocity) const noexcept;
    // Queues a note of a zone with retrigger on to be played again after
    // the zone's clock count (frameOffset: where the note starts in the block).
    void queueRetrigger(int slot, int zoneIndex, const Zone& zone, uint8_t channel, uint8_t key, uint8_t velocity,
                        int32_t frameOffset) noexcept;
    // The clock the MIDI now dispatched is placed on: the block's inside
    // processBlock; between blocks the one given for the coming block, else
    // the transport's where it stands, which is where that block starts.
    const NoteClock& dispatchClock() noexcept;
    NoteClock transportClock() const noexcept;

    // Automation.
    void advanceAutomation() noexcept;
    // Controllers set in changed (per channel, one bit per controller) reach
    // each slot's automation, start criteria, group modulators and voices
    // with their stored values.
    using ControllerBits = uint32_t[kMidiChannels][kMidiControllers / 32];
    void applyChangedControllers(const ControllerBits& changed) noexcept;

    // Render.
    void applyPublishedChanges() noexcept;
    // Flags the voices the user-interface thread asked to refresh.
    void markRequestedRefreshes() noexcept;
    // The values marked by updateGroupValues for the groups of the sounding
    // voices; a group without voices takes its own at its next note start.
    void applyPendingGroupValues() noexcept;
    void takeGroupValues(Group& group) noexcept;
    void measureMeters(int frames) noexcept;
    void publishPlayPositions() noexcept;
    void throttleCpuLoad() noexcept;
    void runSendEffects(float* const* outputs, int numOutputs, int frames) noexcept;
    // The output channels of a slot by its output byte (right -1 for a mono
    // output); false for per-group routing.
    bool slotOutputChannels(const Instrument& instrument, int& left, int& right) const noexcept;
    float* slotBuffer(int channel) noexcept { return mSlotBuffers.get() + channel * kMaxVoiceBlockFrames; }
    float* engineOutput(int channel) noexcept { return mEngineOutputs.get() + channel * kMaxVoiceBlockFrames; }

    Multi mMulti;
    std::unique_ptr<EngineAutomationServices> mAutomation;
    std::atomic<Instrument*> mSlots[kNumSlots] = {};
    SamplePool mPool;
    DiskStreamer mStreamer; // its worker stops before the pool's samples go
    VoiceRenderScratchPtr mScratch;
    std::unique_ptr<Voice[]> mVoices;
    Voice* mActive[kMaxVoices] = {};
    // The slot and group of each active voice, in mActive's order: the
    // controller flush picks the voices its controllers reach from these
    // without touching the voices it passes over. Slot -1: a preview.
    struct ActiveVoiceKey {
        int16_t slot = -1;
        int16_t group = -1;
    };
    ActiveVoiceKey mActiveKeys[kMaxVoices] = {};
    int mActiveCount = 0;
    std::atomic<int> mActiveCountShared{0};
    std::unique_ptr<float[]> mSlotBuffers;   // 32 x 512
    std::unique_ptr<float[]> mEngineOutputs; // 32 x 512
    int16_t mSlotChannelUse[kSlotChannels] = {};
    int16_t mOutputUse[kMaxOutputChannels] = {};
    int16_t mVoiceGroupUse[kNumSlots][kNumVoiceGroups] = {};
    uint32_t mNoteOnSerial = 0; // audio thread
    int16_t mSlotVoiceCount[kNumSlots] = {};
    std::unique_ptr<LevelRing[]> mMeters;
    std::atomic<uint64_t> mMeteredBlocks{0};
    std::atomic<int> mMeteredBlockFrames{0};
    SlotDisplay mDisplay[kNumSlots];
    RetireQueue mRetired;
    // Instruments removed from their slots while voices that gave the slot
    // up still fade on them (removeInstrument); freed on the thread that
    // removed them once those voices have ended. At most kNumSlots of them.
    std::vector<std::unique_ptr<ObjectBlock<Instrument>>> mDepartedInstruments;
    QueuedMidiEvent mGuiMidi[kGuiMidiSlots];
    PreviewSlot mPreviews[kPreviewSlots];
    std::atomic<float> mPreviewGain{1.0f};
    // Preview requests are numbered; the render fades the previews of
    // requests before mPreviewStopSequence.
    uint32_t mPreviewSequence = 0; // user-interface thread
    std::atomic<uint32_t> mPreviewStopSequence{0};
    uint32_t mPreviewVoiceSequence[kMaxVoices] = {};
    // The stop the render last walked the voices for, and whether a preview
    // voice started since: until either changes no preview can be due to end,
    // and a block walks no voice for them.
    uint32_t mPreviewStopWalked = 0;
    bool mPreviewStartedSinceWalk = false;
    std::atomic<int> mPreviewVoicesShared{0};
    // Samples the preview requests hold (user-interface thread), and the
    // copy of a zone's loops a preview plays, which outlives the zone.
    struct HeldPreview {
        Sample* sample;
        SamplePool* pool;
        std::unique_ptr<LoopRecord[]> loops;
    };
    std::vector<HeldPreview> mHeldPreviews;
    const Sample* mLastPreview = nullptr;
    uint64_t mLastPreviewBlock = 0;
    // Where a preview renders when the caller has no buffer for its channel.
    std::unique_ptr<float[]> mDiscard;

    // Set between blocks on the audio thread; the user-interface thread's
    // rebuilds read it.
    RelaxedAtomic<float> mSampleRate{44100.0f};
    Transport mTransport;
    std::atomic<EngineMidiOutput*> mMidiOutput{nullptr};
    std::atomic<EditorListener*> mEditor{nullptr};
    std::atomic<MidiEventFilter*> mMidiFilter{nullptr};
    std::atomic<int64_t> mFrameClock{0};
    // The dropped notes the reader has yet to take, written by the audio thread.
    SpscRing<DroppedNote, kDroppedNoteRecords> mDroppedNotes;
    int mLastBlockFrames = 0;
    std::atomic<bool> mAudioRunning{false};
    // Voices to refresh, asked for by the user-interface thread and taken
    // by the render: the groups' bits of a slot, or the whole slot; a
    // slot's bit in mRefreshSlots says it has either.
    static constexpr int kGroupWords = kMaxGroups / 64;
    std::atomic<uint64_t> mRefreshGroups[kNumSlots][kGroupWords] = {};
    std::atomic<uint32_t> mRefreshWholeSlots{0};
    std::atomic<uint32_t> mRefreshSlots{0};
    // Set by suspend: the render fades every voice and starts none.
    std::atomic<bool> mSuspendRequested{false};
    std::atomic<bool> mLocalOff{false};
    std::atomic<float> mMasterTuneFactor{1.0f};
    // Nested suspends: only the outermost resume ends the edit.
    int mSuspendDepth = 0;
    // Whether the outermost suspend got the lock; nested ones answer the same.
    bool mSuspendHeld = false;
    // Slots whose voices the next block fades (bit per slot).
    std::atomic<uint32_t> mFadeSlotRequests{0};
    // Slots whose voices take new levels at the next block (bit per slot).
    std::atomic<uint32_t> mLevelRefreshRequests{0};
    // Some group waits for the render to take new values (updateGroupValues).
    std::atomic<bool> mGroupValuesPending{false};
    std::atomic<bool> mTempoSync{false};
    // Frames each voice has spent fading.
    int32_t mFadeFrames[kMaxVoices] = {};
    std::atomic<bool> mSteadyRender{true};
    std::atomic<bool> mPitchSteps{true};
    std::atomic<bool> mHeldFilters{true};

    std::atomic<int> mCpuLoad{0};
    std::atomic<int> mCpuThrottleThreshold{100};
    // Stereo count in the high half, mono in the low: one word, so that a
    // block never sees half of a change.
    std::atomic<uint32_t> mOutputCounts{uint32_t(OutputCounts::kDefaultStereo) << 16 | OutputCounts::kDefaultMono};
    // The counts of the block being rendered.
    OutputCounts mBlockOutputs;
    float mSmoothedCpuLoad = 0.0f;
    VoiceGroup mShedRule;

    // MIDI state.
    std::atomic<int32_t> mPedalMode{kPedalBoth};
    uint32_t mSustainMask = 0;
    uint32_t mSostenutoMask = 0;
    uint8_t mControllerValues[kMidiChannels][kMidiControllers] = {};
    uint32_t mChangedControllers[kMidiChannels][kMidiControllers / 32] = {};
    // The controllers of the flush being handled.
    uint32_t mFlushedControllers[kMidiChannels][kMidiControllers / 32] = {};
    int32_t mPendingPitchBend[kMidiChannels];
    // What each channel's continuous sources said last, for instruments
    // whose channels play apart (Instrument::channelSet): their voices and
    // note-time values start from their own channel's.
    struct ChannelSources {
        uint32_t controllersSeen[kMidiControllers / 32] = {};
        int32_t bend = 0x2000;
        uint8_t pressure = 0;
        bool bendSeen = false;
        bool pressureSeen = false;
    };
    ChannelSources mChannelSources[kMidiChannels];
    // The last value of each continuous source (pitch wheel, channel
    // pressure, poly pressure) and of each controller that reached a slot's
    // groups on each channel, numbered in the order the messages (for
    // controllers, the flushes) came. A message hands its value to the
    // voices it reaches and leaves it here; the groups' objects and records
    // take it only when a note start or a re-sync reads them
    // (settleSourceValues), so a message costs no work in groups that no
    // note reads meanwhile.
    struct SourceValue {
        uint64_t serial = 0; // 0: none yet
        float value = 0.0f;
        uint8_t position = 0;
        uint8_t fine = 0; // a pitch bend's low seven bits
    };
    struct SlotSources {
        // The instrument the values reached; another in the slot has none.
        const Instrument* instrument = nullptr;
        uint64_t latest = 0;
        SourceValue values[kMidiChannels][kContinuousSources];
        uint64_t controllerSerials[kMidiControllers][kMidiChannels] = {};
        uint8_t controllerValues[kMidiControllers][kMidiChannels] = {};
    };
    // The slot's record of the values that reached instrument.
    SlotSources& slotSourcesFor(int slot, const Instrument& instrument) noexcept;
    SlotSources mSlotSources[kNumSlots];
    uint64_t mSourceSerial = 0;
    uint8_t mKeyVelocity[kMidiKeys] = {};
    float mKeyTimeMs[kMidiKeys] = {};
    int64_t mKeyDownFrame[kMidiKeys] = {};
    uint32_t mRandomState = 0x2545F491u;
    NoteClock mNoteClock;
    bool mNoteClockFromTransport = true;
    // mNoteClock is the clock of the block whose MIDI is being dispatched.
    bool mNoteClockCurrent = false;
    // A host tempo this far (beats per minute) from the groups' asks for
    // their rebuild.
    static constexpr float kTempoRebuildStep = 0.1f;
    // Set by updateTransport for the next block only.
    bool mHostClockPending = false;
    // The tempo the groups' playback engines were last built for, and a
    // host tempo change waiting for the upkeep.
    std::atomic<float> mGroupsTempo{kDefaultSongTempo};
    std::atomic<bool> mTempoRebuildRequested{false};
    // A rate change waiting for the upkeep to rebuild every group.
    std::atomic<bool> mRateRebuildRequested{false};
    RetriggerQueue mRetriggers;
    // Per note: whether each group of the slot being served starts.
    uint8_t mGroupStarts[kMaxGroups] = {};
    // Zones whose slice sequence runs, in start order.
    struct RunningSequence {
        int32_t slot = 0;
        int32_t zone = 0;
    };
    static constexpr int kMaxRunningSequences = 128;
    RunningSequence mRunningSequences[kMaxRunningSequences];
    int mRunningSequenceCount = 0;
};
