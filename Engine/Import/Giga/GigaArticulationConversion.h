#pragma once

#include "Engine/Import/Giga/DlsCollection.h"

#include <cstdint>

struct ExternalModulator;
class Group;

// What the articulation of one GigaStudio dimension region becomes in the
// group made for it: key tracking, the group filter, internal modulators 0
// (amplitude envelope), 1 (filter envelope), 2 (pitch envelope) and 3 (LFO),
// a run of external modulators and the release-trigger counter.

// The release-trigger decay as the counter the group keeps; -1 for decay 8,
// which has none. Capped at the counter's range.
int32_t gigaReleaseTriggerCounter(uint32_t decay);
constexpr int32_t kMaxReleaseTriggerCounter = 1 << 16;

// Settings the conversion takes from outside the file.
struct GigaConversionSettings {
    bool bypassFilter = true; // imported filters start bypassed
};

// The release-trigger part, run as soon as the group is known to be one.
void convertGigaReleaseTrigger(Group& group, const GigaArticulation& articulation);
// The rest; external modulators are filled from `next` on, which moves past
// the last one written.
void convertGigaArticulation(Group& group, const GigaArticulation& articulation, const DlsSampleInfo& sample,
                             const GigaConversionSettings& settings, int& next);

// External modulator `next` reset, enabled, with one route; null when the
// group has no more external modulators.
ExternalModulator* addGigaExternalModulator(Group& group, int& next, int source, int target, float intensity);
