/*
 * Gives test code a static door to Engine members it could not call itself. Apart from recycle,
 * each function passes its arguments to the engine member of the same name and hands back what
 * that returns. The class holds no state, so the order of calls and the choice of thread are the
 * caller's concern, just as when calling the engine directly.
 */
#pragma once

// What tests, benchmarks and fuzz harnesses ask of the audio thread's engine
// beyond its public face: its inner steps (a note straight to the voices, a
// render without the block's preliminaries, the slice sequences and the
// retrigger queue), its counts and meters, and the settings it keeps. The
// engine and its host name this class their friend; the program never uses
// it.

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"

#include <utility>

class EngineTestPeer {
public:
    // The argument list is left open and forwarded as given, so the engine's own declaration
    // decides which arguments fit, and a change there needs none here. As the function is
    // noexcept, an exception that got out of the call would end the program.
    template <class... A>
    static int noteOn(Engine& engine, A&&... a) noexcept
    {
        return engine.noteOn(std::forward<A>(a)...);
    }
    template <class... A>
    static void noteOff(Engine& engine, A&&... a) noexcept
    {
        engine.noteOff(std::forward<A>(a)...);
    }
    static void flushControllers(Engine& engine) noexcept { engine.flushControllers(); }
    // Takes one pointer for each output, numOutputs of them; the buffers stay the caller's.
    static void renderBlock(Engine& engine, float* const* outputs, int numOutputs, int frames) noexcept
    {
        engine.renderBlock(outputs, numOutputs, frames);
    }
    static int playSequences(Engine& engine, int frames) noexcept { return engine.playSequences(frames); }
    static void stopSliceSequences(Engine& engine) noexcept { engine.stopSliceSequences(); }
    static int runningSequenceCount(const Engine& engine) noexcept { return engine.runningSequenceCount(); }
    static void setNoteClock(Engine& engine, const NoteClock& clock) noexcept { engine.setNoteClock(clock); }
    static const NoteClock& noteClock(const Engine& engine) noexcept { return engine.noteClock(); }
    static void replayRetriggers(Engine& engine, int frames) noexcept { engine.replayRetriggers(frames); }
    static int queuedRetriggers(const Engine& engine) noexcept { return engine.queuedRetriggers(); }
    template <class... A>
    static bool queueGuiMidi(Engine& engine, A&&... a) noexcept
    {
        return engine.queueGuiMidi(std::forward<A>(a)...);
    }
    static bool requestPreview(Engine& engine, const Sample* sample, const LoopRecord* loops, int loopIndex, int start,
                               int end) noexcept
    {
        return engine.requestPreview(sample, loops, loopIndex, start, end);
    }
    static void setPreviewGain(Engine& engine, float gain) noexcept { engine.setPreviewGain(gain); }
    static float previewGain(const Engine& engine) noexcept { return engine.previewGain(); }
    // Not noexcept, unlike the other forwarders, so an exception from the engine can reach the
    // test.
    static void releaseFinishedPreviews(Engine& engine) { engine.releaseFinishedPreviews(); }
    static int64_t frameClock(const Engine& engine) noexcept { return engine.frameClock(); }
    static int activeVoiceCount(const Engine& engine) noexcept { return engine.activeVoiceCount(); }
    static int countVoices(const Engine& engine, int slot) noexcept { return engine.countVoices(slot); }
    static size_t departedInstruments(const Engine& engine) noexcept { return engine.departedInstruments(); }
    // The pointer is not const though the engine is, so a test can change the voice through it.
    static Voice* activeVoice(const Engine& engine, int index) noexcept { return engine.activeVoice(index); }
    static float meterLevel(const Engine& engine, int channel) noexcept { return engine.meterLevel(channel); }
    static bool meterClipped(const Engine& engine, int channel) noexcept { return engine.meterClipped(channel); }
    static bool tempoSync(const Engine& engine) noexcept { return engine.tempoSync(); }
    static void fadeMutedSlotVoices(Engine& engine, int slot) noexcept { engine.fadeMutedSlotVoices(slot); }
    static int pedalMode(const Engine& engine) noexcept { return engine.pedalMode(); }
    static int cpuThrottleThreshold(const Engine& engine) noexcept { return engine.cpuThrottleThreshold(); }
    static void setMidiEventFilter(Engine& engine, MidiEventFilter* filter) noexcept
    {
        engine.setMidiEventFilter(filter);
    }
    static void setSteadyRender(Engine& engine, bool on) noexcept { engine.setSteadyRender(on); }
    static void setPitchSteps(Engine& engine, bool on) noexcept { engine.setPitchSteps(on); }
    static void setHeldFilters(Engine& engine, bool on) noexcept { engine.setHeldFilters(on); }
    static bool localOff(const Engine& engine) noexcept { return engine.localOff(); }
    static float masterTuneFactor(const Engine& engine) noexcept { return engine.masterTuneFactor(); }
    // A host of an engine made in the memory of the used host's engine.
    static std::unique_ptr<EngineHost> recycle(std::unique_ptr<EngineHost> used, int sampleRate)
    {
        // The editor goes first, while the engine is still in its host; after the next line the
        // host no longer has an engine.
        used->mEditor.reset();
        // Ownership moves into Engine::recycle, so the used host cannot free the engine a second
        // time when it goes at the end of this call.
        std::unique_ptr<Engine> engine = Engine::recycle(std::move(used->mEngine), sampleRate);
        // A null engine gives a null host. The used host is spent in either case, so the caller
        // must check the result and cannot fall back on the old one.
        return engine ? std::make_unique<EngineHost>(std::move(engine)) : nullptr;
    }
};
