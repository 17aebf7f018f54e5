#include "Engine/Core/VoiceModulation.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <climits>

namespace {

bool sharesOwner(const Voice& voice, const Modulator* owner) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulators[m] && voice.modulators[m]->owner() == owner)
            return true;
    return false;
}

} // namespace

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

void prepareSharedModulators(Voice& voice) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m) {
        Modulator* modulator = voice.modulators[m];
        if (modulator && modulator->category() != ModulatorCategory::Controller)
            modulator->resetSharedState();
    }
}
