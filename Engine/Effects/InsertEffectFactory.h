#pragma once

#include "Engine/Effects/Effect.h"

// Builds insert effects by module kind (37..43) in caller-provided memory
// aligned for InsertEffect; every field starts at its construction value
// (0, null, and 1.0 for the levels and channel gains).
bool isInsertEffectKind(int32_t kind) noexcept;
size_t insertEffectSize(int32_t kind) noexcept;
size_t maxInsertEffectSize() noexcept;
InsertEffect* constructInsertEffect(int32_t kind, void* memory) noexcept;
