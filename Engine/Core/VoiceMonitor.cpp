#include "Engine/Core/VoiceMonitor.h"

#include "Engine/Core/VoiceModulation.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Lfo.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr MonitorTracker kSendTrackers[kNumSendEffects] = {kMonitorSendDelay, kMonitorSendChorus,
                                                           kMonitorSendFlanger, kMonitorSendPhaser,
                                                           kMonitorSendReverb};

// Calls visit(modulator) once for every route of the voice to target.
template <class Visit>
void forEachRouteTo(const Voice& voice, int target, Visit&& visit) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m)
        for (int r = 0; r < voice.routes[m].routeCount; ++r)
            if (voice.routes[m].routes[r].target == target && voice.modulators[m])
                visit(*voice.modulators[m]);
}

bool feedsSendItself(const Instrument& instrument, int k) noexcept
{
    return instrument.sendModes[k] == kSendPerGroup;
}

bool anySendPerVoice(const Instrument& instrument) noexcept
{
    for (int k = 0; k < kNumSendEffects; ++k)
        if (feedsSendItself(instrument, k))
            return true;
    return false;
}

// The envelope values of the watched voice's copies, for the editor's
// drawing of each internal modulator.
void writeSnapshots(Instrument& instrument, const Voice& voice) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const int k = voice.modulatorSource[m];
        if (voice.modulators[m] && k < kNumInternalModulators)
            voice.modulators[m]->writeSnapshot(instrument, k);
    }
}

} // namespace

void watchVoice(Instrument& instrument, Voice& voice) noexcept
{
    if (voice.isPreview)
        return;
    for (ValueRangeTracker& tracker : instrument.valueTrackers)
        tracker.reset();
    for (ValueRangeTracker& tracker : instrument.modulatorTrackersA)
        tracker.reset();
    for (ValueRangeTracker& tracker : instrument.modulatorTrackersB)
        tracker.reset();
    if (instrument.displayGroupIdx == -1 || instrument.displayGroupIdx == voice.group) {
        instrument.displayVoice = &voice;
        ++instrument.displayVoiceCount;
        writeSnapshots(instrument, voice);
    }
}

void monitorPitch(Voice& voice, const float* pitchRatios) noexcept
{
    double factor = voice.tune;
    bool perFrame = false;
    forEachRouteTo(voice, kTargetPitch, [&](const Modulator& modulator) {
        if (const ControllerModulator* steady = steadyController(modulator))
            factor *= std::exp2(static_cast<double>(steady->input()) * steady->appliedAmount());
        else
            perFrame = true;
    });
    if (perFrame)
        factor *= pitchRatios[0];
    voice.instrument->valueTrackers[kMonitorPitch].update(static_cast<float>(factor));
}

void monitorLevels(Voice& voice, const float* panValues, bool pannedPerFrame) noexcept
{
    Instrument& instrument = *voice.instrument;
    float volume = std::max(voice.targetGain[0], voice.targetGain[1]);
    forEachRouteTo(voice, kTargetVolume, [&](const Modulator& modulator) { volume *= modulator.currentValue(); });
    instrument.valueTrackers[kMonitorVolume].update(volume);

    if (voice.outputRight >= 0) {
        float steadySum = 0.0f;
        if (!anySendPerVoice(instrument))
            forEachRouteTo(voice, kTargetPan, [&](const Modulator& modulator) {
                if (const ControllerModulator* steady = steadyController(modulator))
                    steadySum += steady->input() * steady->appliedAmount();
            });
        const float offset = steadySum + (pannedPerFrame ? panValues[0] : 0.0f);
        instrument.valueTrackers[kMonitorPan].update(std::clamp(voice.pan + 0.5f * offset, 0.0f, 1.0f));
    }

    for (int k = 0; k < kNumSendEffects; ++k) {
        float level = voice.sendLevel[k];
        if (feedsSendItself(instrument, k)) {
            forEachRouteTo(voice, sendLevelTarget(k), [&](const Modulator& modulator) { level *= modulator.currentValue(); });
        }
        instrument.valueTrackers[kSendTrackers[k]].update(level);
    }
}

void monitorModulators(Voice& voice, const ModulatorInputs* inputs) noexcept
{
    Instrument& instrument = *voice.instrument;
    // Note-time modulation and edits may have moved the envelope times.
    writeSnapshots(instrument, voice);
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const Modulator* modulator = voice.modulators[m];
        const int k = voice.modulatorSource[m];
        if (!modulator || k >= kNumInternalModulators)
            continue;
        if (modulator->hasFrequency()) {
            const auto& periodic = static_cast<const PeriodicModulator&>(*modulator);
            float f = periodic.normalizedFrequency();
            if (inputs[m].frequency)
                f += inputs[m].frequency[0];
            f = std::clamp(f, 0.0f, 1.0f);
            instrument.modulatorTrackersA[k].update(0.125f * std::exp(10.695f * f - 2.74f));
        }
        if (modulator->hasPulseWidth()) {
            float width = static_cast<const Lfo&>(*modulator).pulseWidth();
            if (inputs[m].pulseWidth)
                width += inputs[m].pulseWidth[0];
            instrument.modulatorTrackersB[k].update(std::clamp(width, 0.0f, 1.0f));
        }
    }
}
