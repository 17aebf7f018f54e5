#pragma once

// The modulation monitor of an instrument: the editor follows one voice (the
// latest of the watched group) and shows the live value and range of each
// modulated parameter from the instrument's trackers, which the render of
// that voice writes. The user interface reads them without a lock; a torn
// or stale value on the display is acceptable.

#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Render/Voice.h"
struct ModulatorInputs;
class DspModule;
class InsertEffect;

// The instrument's trackers of the voice's parameters.
enum MonitorTracker : int {
    kMonitorVolume = 0,
    kMonitorPan = 1,
    kMonitorPitch = 2,
    kMonitorCutoff = 3,
    kMonitorResonance = 4, // the versatile filter's: its first stage's
    // A voice playing through a grain engine: its formant ratio, grain
    // length in milliseconds and speed (time machine 2: its stretch ratio).
    kMonitorFormant = 5,
    kMonitorGrainLength = 6,
    kMonitorSpeed = 7,
    // The versatile filter's further stage values: the shifts of its second
    // and third stages (0..1 of their range), their resonances, the three
    // stage types and the three stage amounts.
    kMonitorShiftB = 8,
    kMonitorShiftC = 9,
    kMonitorResonanceB = 10,
    kMonitorResonanceC = 11,
    kMonitorTypeA = 12,  // 12..14
    kMonitorAmountA = 15, // 15..17
    // An equaliser's bands: centre position, bandwidth, gain, one per band.
    kMonitorEqFrequency = 18, // 18..20
    kMonitorEqBandWidth = 21, // 21..23
    kMonitorEqGain = 24,      // 24..26
    // Insert effects: distortion drive, stereo spread, shaper, and the lofi
    // effect's bit depth, rate and noise level.
    kMonitorDistortion = 27,
    kMonitorStereoSpread = 28,
    kMonitorShaper = 29,
    kMonitorLofiBits = 30,
    kMonitorLofiRate = 31,
    kMonitorLofiNoise = 32,
    // One per send, in the instrument's send order (delay, chorus,
    // flanger, phaser, reverb).
    kMonitorSendDelay = 37,
    kMonitorSendChorus = 33,
    kMonitorSendFlanger = 34,
    kMonitorSendPhaser = 35,
    kMonitorSendReverb = 36,
};

// Voice start: clears the instrument's trackers and makes the voice the
// watched one when its group is the watched group (or any group is).
void watchVoice(Instrument& instrument, Voice& voice) noexcept;

// Whether the voice's render is to write the monitor.
inline bool isWatched(const Voice& voice) noexcept
{
    return voice.instrument && voice.instrument->displayVoice == &voice;
}

// After the voice's sample read: its pitch factor (the voice's tune with the
// steady pitch routes, times the first per-frame ratio when there are others).
void monitorPitch(Voice& voice, const float* pitchRatios) noexcept;

// After the gain and pan stages: volume (the larger target gain times each
// volume modulator's value), pan (the static pan moved by the steady pan
// routes and the first per-frame pan value when panned per frame) and the
// five send levels (times each send's level modulators where the voice
// feeds the send itself).
void monitorLevels(Voice& voice, const float* panValues, bool pannedPerFrame) noexcept;

// At the start of a sub-block, once the cross-modulation inputs are ready:
// each internal modulator's frequency and pulse width (those that have
// them), moved by the first value of their inputs.
void monitorModulators(Voice& voice, const ModulatorInputs* inputs) noexcept;

// After the voice's filter module ran: its cutoff and resonance as they
// were last set or modulated; the versatile filter's stage values; an
// equaliser's bands as they sound.
void monitorFilter(Voice& voice, const DspModule& filter) noexcept;

// After an insert effect ran: its modulated parameter, its own value moved
// by the first value of its modulation (the value alone when unmodulated).
void monitorInsert(Voice& voice, const InsertEffect& effect) noexcept;

// After a read through the voice's playback engine: the grain engines'
// formant ratio (times the first formant input of a tone machine), grain
// length (a time machine's as its grain-size input cut the last grain) and
// speed (the step its speed input gave, else its set speed); time machine
// 2's stretch ratio. shape and speed are the read's inputs, null when no
// route wrote them.
void monitorPlaybackEngine(Voice& voice, const float* shape, const float* speed) noexcept;
