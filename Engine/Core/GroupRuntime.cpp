/*
 * Provides a voice runtime without modulators: building a group just rebuilds its filter, and
 * refreshing or releasing a voice does nothing.
 */
#include "Engine/Core/VoiceRender.h"

#include "Engine/Core/RetireQueue.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/Voice.h"

bool buildGroupRuntime(Instrument&, Group& group, float, RetireQueue&)
{
    return rebuildGroupFilter(group);
}

void startVoiceModules(Voice& voice, const Group&, const Zone&, const NoteContext& note) noexcept
{
    // A zero, negative or NaN rate falls back to 44100.
    voice.sampleRate = note.sampleRate > 0.0f ? note.sampleRate : 44100.0f;
    voice.modulatorCount = 0;
}

void refreshVoiceModules(Voice&) noexcept {}

void releaseVoiceModules(Voice&) noexcept {}
