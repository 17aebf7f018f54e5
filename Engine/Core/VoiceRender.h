#pragma once

// The line between the engine (voices, MIDI, the block render's mixing) and
// the per-voice render (the render tops and chain, the run-time modules of a
// group and their per-voice copies). The engine calls only these.

#include <cstdint>
#include <memory>

class Group;
class Instrument;
class Voice;
class Zone;

// Largest block the render hands one voice.
constexpr int kMaxVoiceBlockFrames = 512;
constexpr int kMidiChannels = 16;
constexpr int kMidiControllers = 128;

// Per-thread work buffers of the voice render; the engine owns one, made at
// construction, and uses it only on the audio thread.
class VoiceRenderScratch;

struct VoiceRenderScratchDeleter {
    void operator()(VoiceRenderScratch* scratch) const noexcept;
};
using VoiceRenderScratchPtr = std::unique_ptr<VoiceRenderScratch, VoiceRenderScratchDeleter>;

// Allocates the scratch, with room for the module copies of kMaxVoices
// voices (user-interface thread); null when out of memory.
VoiceRenderScratchPtr makeVoiceRenderScratch();

// Gives each of count voices (count at most kMaxVoices) its slab of the
// scratch's module memory, by the voice's place in the array.
void bindVoiceModuleSlabs(VoiceRenderScratch& scratch, Voice* voices, int count) noexcept;

// What note-time modulation and the voice's modules need to know about the
// note that started a voice. Controller state is the channel's at the moment
// of the note; the pitch wheel and pressure reach the voices through their
// modulators, not from here.
struct NoteContext {
    uint8_t note = 60;
    uint8_t velocity = 100;
    uint8_t channel = 0;
    // The sample frame, counted from the engine's start, at which the key went down.
    int64_t keyTime = 0;
    // Seconds since the previous note-on on the same channel (glide, legato).
    float secondsSincePreviousNote = 0.0f;
    // Controller values 0..127 of the note's channel.
    const uint8_t* controllers = nullptr;
    // The sample rate the voice renders at.
    float sampleRate = 44100.0f;
};

// Audio thread. Renders one voice for one block of at most
// kMaxVoiceBlockFrames frames and mixes (adds) it into the output pair
// (outRight null for a mono output), beginning at the voice's start offset
// (frames from the block's start; nothing when it is the block's length or
// more) and applying its kill fade (killState kVoiceFading: fadeTimeMs long,
// from frame fadeDelay[0] of the block; fadeStep -1 until the fade begins).
// When the voice ends (sample end, fade finished, nothing it can play) it
// sets the voice's kill state to kVoiceDone; the engine then frees the
// voice. The engine, not the render, counts startOffset and fadeDelay down
// after each block.
void renderVoice(VoiceRenderScratch& scratch, float* outLeft, float* outRight, Voice& voice,
                 int frames) noexcept;

// renderSteadyVoice and prefetchVoicesAhead, which the engine's loop takes
// inline, are in SteadyVoiceRender.h.

// Audio thread, at voice start: copies the objects of the voice's run-time
// set (voice.runtime, the group's published set when the caller left it
// null) into the voice's slots and starts them for the note.
void startVoiceModules(Voice& voice, const Group& group, const Zone& zone, const NoteContext& note) noexcept;

// Audio thread, wherever the voice's module copies and routes were set up
// (voice start, refresh): works out voice.plan from them (Voice.h).
void planVoiceRender(Voice& voice) noexcept;

// Audio thread: brings a voice's module copies up to the group's published
// set (after a rebuild was published), keeping their running state where
// the kind is unchanged.
void refreshVoiceModules(Voice& voice) noexcept;

// Audio thread: the voice's filter and insert copies take the values of the
// objects of its set (after those took new values in place), as a refresh
// hands them over; nothing else of the voice changes.
void refreshVoiceEffectValues(Voice& voice) noexcept;

// Audio thread, at note-off, before the engine calls Modulator::release
// (with the release frame) on each of voice.modulators: anything else of the
// voice's modules that must know the key is up.
void releaseVoiceModules(Voice& voice) noexcept;
