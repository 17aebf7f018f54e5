#pragma once

#include "Engine/Core/VoiceModules.h"
#include "Engine/Core/VoiceRender.h"
#include "Engine/Modulation/ModulatorBlock.h"
#include "Engine/Render/Kernels/RenderKernels.h"

class Instrument;
class Voice;

// The audio thread's work buffers for rendering one voice at a time, reused
// for every voice and sub-block; nothing in them outlives one voice's render.
class VoiceRenderScratch {
public:
    // Gain applied below which a fading voice counts as silent.
    static constexpr float kSilentGain = 1e-6f;

    // The gain stage of a sub-block of n frames starting at block frame
    // frameInBlock: each gain index k ramps from the voice's current gain to
    // its target over the sub-block (times its block gain), or, once the
    // voice's kill fade has begun, falls linearly to 0 over the fade time.
    // Each channel mixed into output k follows ramp k, so both channels of a
    // side move together. Adds into outputs (right null for a mono output)
    // and ends a voice whose fade has reached silence.
    // (Defined in SteadyVoiceRender.h.)
    [[gnu::always_inline]] inline void mixWithGainRamp(float* outLeft, float* outRight, Voice& voice,
                                                       bool stereoSample, int frameInBlock, int n) noexcept;
    // The same gains applied to the signal in place instead (both channels;
    // a mono signal is first copied to the right), for a voice whose sends
    // are fed per voice; the caller adds it to the outputs afterwards.
    void applyGainRamp(Voice& voice, bool stereoSignal, bool stereoOutput, int frameInBlock, int n) noexcept;

    // Control values of the filter's inputs, one per this many frames.
    static constexpr int kControlFrames = 32;
    static constexpr int kControlValues = kMaxVoiceBlockFrames / kControlFrames;

    alignas(64) float signalLeft[kMaxVoiceBlockFrames];
    alignas(64) float signalRight[kMaxVoiceBlockFrames];
    // The per-frame gain of each output of the present sub-block.
    alignas(64) float gain[2][kMaxVoiceBlockFrames];
    // Per-frame pitch ratios of the pitch routes.
    alignas(64) float pitch[kMaxVoiceBlockFrames];
    // The reads' per-frame advances of those ratios (ReadBuffers::advance).
    alignas(64) FixedPosition advance[kRenderSubBlockFrames];
    // Per-frame inputs of a voice's playback engine: formant ratios or
    // grain-size values, and speed exponents.
    alignas(64) float engineShape[kMaxVoiceBlockFrames];
    alignas(64) float engineSpeed[kMaxVoiceBlockFrames];
    // Inputs of the voice's filter module: cutoff and resonance (then the
    // versatile filter's shift, type and bypass), or an equaliser's nine
    // band inputs (frequency, bandwidth and gain of each band).
    static constexpr int kFilterInputs = 9;
    alignas(64) float filterControl[kFilterInputs][kControlValues];
    // Loop start (bipolar) and loop length (unipolar) values of the
    // loop-point routes.
    alignas(64) float loopStart[kControlValues];
    alignas(64) float loopLength[kControlValues];
    // The voice's signal as one send's level routes shape it.
    alignas(64) float sendSignal[2][kMaxVoiceBlockFrames];
    // Inputs of one insert effect (up to three modulated parameters).
    alignas(64) float insertControl[3][kControlValues];
    // The amount, frequency and pulse-width inputs that other modulators
    // feed each modulator of the voice, one value per control step; each
    // has room for a whole sub-block however short it is.
    alignas(64) float crossModulation[kNumModulators][3][kControlValues];
    // The inputs through which other modulators drive each modulator of the
    // voice (pointers into crossModulation), set up per sub-block.
    ModulatorInputs modulatorInputs[kNumModulators];
    // What a modulator of several routes records on its first route of a
    // sub-block and replays on the others, per modulator of the voice.
    alignas(64) float record[kNumModulators][kMaxVoiceBlockFrames];
    // The module copies of every voice.
    VoiceModuleArena modules;
    // The sample-read kernels, looked up once here rather than at every read.
    const render::RenderKernels* kernels = &render::renderKernels();
    // Whether the lean render takes a moving pitch in steps (Engine::setPitchSteps).
    bool pitchSteps = true;
    // Whether it takes controllers held on the filter (Engine::setHeldFilters).
    bool heldFilters = true;

    // What the steady render asks of a voice's instrument, asked once a block
    // of the instrument the voices before it had (most blocks play one):
    // its watched voice and whether a send takes each voice on its own.
    struct InstrumentAnswers {
        const Instrument* instrument = nullptr;
        const Voice* watched = nullptr;
        bool sendsPerVoice = false;
    };
    // At each block's start: the answers are asked again in the block.
    void forgetInstrumentAnswers() noexcept { mInstrumentAnswers = InstrumentAnswers{}; }
    // The voice's instrument's answers for this block (defined in
    // SteadyVoiceRender.h).
    inline const InstrumentAnswers& instrumentAnswers(const Voice& voice) noexcept;

private:
    InstrumentAnswers mInstrumentAnswers;

    // Asks instrument for its answers.
    void askInstrument(const Instrument* instrument) noexcept;

    // Fills gain[k] for n frames; answers whether the gain is constant
    // (gain[k][0] holds it then, the rest is not written).
    bool computeGain(Voice& voice, int k, int frameInBlock, int n) noexcept;
    // mixWithGainRamp for a voice whose gains ramp or fade, or a mono output.
    void mixRamped(float* outLeft, float* outRight, Voice& voice, bool stereoSample, int frameInBlock,
                   int n) noexcept;
};
