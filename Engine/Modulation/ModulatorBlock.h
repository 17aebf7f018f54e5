#pragma once

#include "Engine/Modulation/AudioBlock.h"

#include <cstdint>

// What a modulator's render call works on: the voice's audio that an
// amplitude output scales in place, or a control signal that a unipolar,
// bipolar or pitch output writes.

// Whether a control output replaces what the buffer holds or combines with
// the value that an earlier route of the same target wrote.
enum class WriteMode : uint8_t { Set, Combine };

// A control signal over a sub-block of `frames` frames, one value per `step`
// frames (the pitch output always has one per frame).
struct ControlBlock {
    float* values = nullptr;
    int frames = 0;
    int step = 1;
    WriteMode mode = WriteMode::Set;
};

// How an amount input acts on the modulator's own amount.
enum class AmountInputMode : uint8_t {
    Intensity = 0, // combines with the amount
    Upper = 1,     // multiplies it
};

// Signals of other modulators that modulate this one, one value per 32 frames
// of the sub-block; null where nothing is routed.
struct ModulatorInputs {
    const float* amount = nullptr;
    const float* frequency = nullptr;
    const float* pulseWidth = nullptr;
    AmountInputMode amountMode = AmountInputMode::Intensity;
};

// What a voice hands each of its modulators at the start of a sub-block.
struct ModulatorSubBlock {
    ModulatorSubBlock() = default;
    ModulatorSubBlock(int startFrame, float* record = nullptr, const ModulatorInputs& in = {},
                      const float* voiceAudio = nullptr) noexcept
        : voiceStartFrame(startFrame), recordBuffer(record), inputs(in), audio(voiceAudio)
    {
    }

    // The voice's first frame within the engine block (voices that share one
    // group modulator replay what the first of them recorded, shifted by it).
    int voiceStartFrame = 0;
    // kMaxModulatorBlockFrames floats of the voice's own for this modulator:
    // with one, the second and later routes of the sub-block replay what the
    // first one recorded instead of running the modulator on.
    float* recordBuffer = nullptr;
    ModulatorInputs inputs;
    // The voice's own output, which the envelope follower listens to.
    const float* audio = nullptr;
};
