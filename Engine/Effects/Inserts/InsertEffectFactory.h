#pragma once

#include "Engine/Effects/Effect.h"

// The insert effect module kinds (37..43), and the room a voice keeps for a
// copy of any of them.
bool isInsertEffectKind(int32_t kind) noexcept;
size_t maxInsertEffectSize() noexcept;
