#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/NoteTimeModulation.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Render/Voice.h"

#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cmath>
#include <climits>

namespace {

// What a note record does to a level: the factor f whose cube scales it.
// Bipolar sources (pitch bend, key position) may go below their centre.
float levelFactor(float v, float a, bool bipolar) noexcept
{
    if (bipolar)
        return std::max(1.0f + a * v, 0.0f);
    return a >= 0.0f ? 1.0f - a * (1.0f - v) : 1.0f + a * v;
}

// A 0..1 position moved towards its far end by a positive product, towards
// 0 by a negative one.
float movePosition(float p, float v, float a, bool bipolar) noexcept
{
    const float av = a * v;
    if (!bipolar)
        return a >= 0.0f ? p + av * (1.0f - p) : p + av * p;
    p += av < 0.0f ? av * p : av * (1.0f - p);
    return std::clamp(p, -1.0f, 1.0f);
}

bool isNoteSource(uint8_t source) noexcept
{
    return source == kSourceKeyPos || source == kSourceVelocity || source == kSourceRlsTrigCounter;
}

bool sharesOwner(const Voice& voice, const Modulator* owner) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m] && voice.modulators[m]->owner() == owner)
            return true;
    return false;
}

} // namespace

GroupRuntimeSet& voiceRuntime(const Voice& voice, const Group& group) noexcept
{
    return voice.runtime ? *voice.runtime : group.runtime();
}

void startVoiceGlides(Voice& voice, const Group& group) noexcept
{
    const int transpose = voice.instrument ? voice.instrument->transpose : 0;
    const int key = voice.key - transpose;
    for (int m = 0; m < voice.modulatorCount; ++m) {
        Modulator* modulator = voice.modulators[m];
        if (modulator && modulator->kind() == ModulatorKind::GlideModulator)
            static_cast<GlideModulator&>(*modulator).startGlide(group.lastKey, key);
    }
}

void startReleaseTriggeredEnvelopes(Voice& voice, const Group& group) noexcept
{
    if (!group.releaseTrigger)
        return;
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m] && voice.modulators[m]->category() == ModulatorCategory::Envelope)
            voice.modulators[m]->setReleaseTriggered();
}

void placeFreeRunningModulators(Voice& voice, Voice* const* others, int count, int64_t clock) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m) {
        Modulator* modulator = voice.modulators[m];
        if (!modulator || modulator->bufferMode() != BufferMode::Shared)
            continue;
        const Modulator* owner = modulator->owner();
        bool shared = false;
        for (int i = 0; i < count && !shared; ++i)
            shared = others[i] != &voice && sharesOwner(*others[i], owner);
        if (shared)
            continue;
        // The phase only matters modulo the period, but the count may be
        // longer than one call takes.
        int64_t frames = std::max<int64_t>(clock, 0) + std::max(voice.startOffset, 0);
        while (frames > 0) {
            const int step = static_cast<int>(std::min<int64_t>(frames, INT_MAX));
            modulator->advanceByFrames(step);
            frames -= step;
        }
    }
}

void noteSharedModulators(Voice& voice) noexcept
{
    bool shares = false;
    for (int m = 0; m < voice.modulatorCount; ++m)
        shares = shares || (voice.modulators[m] && voice.modulators[m]->bufferMode() == BufferMode::Shared);
    voice.setFlag(VoiceFlag::SharesModulators, shares);
}

void prepareSharedModulators(Voice& voice, uint32_t block) noexcept
{
    if (!voice.hasFlag(VoiceFlag::SharesModulators))
        return;
    for (int m = 0; m < voice.modulatorCount; ++m) {
        // Only copies that share their group object's buffer read the request.
        Modulator* modulator = voice.modulators[m];
        if (modulator && modulator->bufferMode() == BufferMode::Shared)
            modulator->renewSharedState(block);
    }
}

NoteOffsets applyNoteTimeVoiceTargets(Voice& voice, const Group& group) noexcept
{
    // The editor may be moving these while the note starts.
    const float groupPan = relaxedLoad(group.pan);
    float pan = groupPan;
    NoteOffsets offsets;
    offsets.playPosition = relaxedLoad(group.playPosOffset.offset);
    offsets.loopStart = relaxedLoad(group.loopOffset.offsetLoopStart);
    offsets.loopLength = relaxedLoad(group.loopOffset.offsetLoopLength);
    voice.formantFactor = 1.0f;
    voice.grainSpeedFactor = 1.0f;
    voice.grainLengthFactor = 1.0f;
    for (const NoteTimeModulation& record : voiceRuntime(voice, group).noteTimeModulation) {
        const uint8_t source = record.source;
        const int target = record.target;
        // Release velocity belongs to the release; controllers reach the
        // voice at its start only through its play position.
        if (target == kTargetNone || source == kSourceNone || source == kSourceReleaseVelocity ||
            (!isNoteSource(source) && target != kTargetPlayPos))
            continue;
        const float v = record.value;
        const float a = record.intensity;
        const bool bipolar = ExternalModulator::isBipolarSource(source);
        // An offset of -1..1 moved as a position of 0..1.
        const auto moveOffset = [&](float& b) { b = 2.0f * movePosition(0.5f * b + 0.5f, v, a, bipolar) - 1.0f; };
        switch (target) {
        case kTargetVolume: voice.volume *= std::pow(levelFactor(v, a, bipolar), 3.0f); break;
        case kTargetPan: pan = movePosition(pan, v, a, bipolar); break;
        case kTargetPitch: voice.tune = static_cast<float>(voice.tune * std::exp2(static_cast<double>(a) * v)); break;
        case kTargetFormantShift:
            voice.formantFactor = static_cast<float>(voice.formantFactor * std::exp2(static_cast<double>(a) * v));
            break;
        // The speed takes the product rule and the grain length the cube
        // rule, each as a factor on the group's value, never below 0.
        case kTargetGrainSpeed: voice.grainSpeedFactor *= std::max(productRule(1.0f, v, a), 0.0f); break;
        case kTargetGrainSize: voice.grainLengthFactor *= std::max(cubeRule(1.0f, v, a), 0.0f); break;
        case kTargetLoopStart: moveOffset(offsets.loopStart); break;
        case kTargetLoopLength: moveOffset(offsets.loopLength); break;
        case kTargetPlayPos: moveOffset(offsets.playPosition); break;
        default:
            if (const int k = sendIndexOfTarget(target); k >= 0)
                voice.sendLevel[k] *= std::pow(levelFactor(v, a, bipolar), 3.0f);
            break;
        }
    }
    voice.panOffset = pan - groupPan;
    return offsets;
}

int sendLevelTarget(int k) noexcept
{
    for (int t = kTargetSendLevelDelay; t <= kTargetSendLevelPhaser; ++t)
        if (sendIndexOfTarget(t) == k)
            return t;
    return kTargetNone;
}
