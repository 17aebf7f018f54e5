#pragma once

#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/StretchedReader.h"
#include "Engine/Render/Machines/TimeMachine.h"
#include "Engine/Render/Machines/TimeMachine2.h"
#include "Engine/Render/Machines/ToneMachine.h"

#include <algorithm>
#include <cstddef>

namespace render {

// A voice's room for its copy of the group's playback engine, with the read
// cursor the grain engines keep beside it. Part of the voice record, so a
// voice start copies an engine without allocating.
class PlaybackEngineSlot {
public:
    static constexpr size_t kBytes =
        std::max({sizeof(ToneMachineFiltered), sizeof(TimeMachine), sizeof(SliceMachine), sizeof(TimeMachine2)});

    // Copies engine in, replacing the copy the slot held; null for a kind
    // the slot does not know.
    PlaybackEngineModule* copyOf(const PlaybackEngineModule& engine) noexcept;

    StretchedCursor cursor;

private:
    template <class Engine>
    PlaybackEngineModule* copy(const PlaybackEngineModule& engine) noexcept;

    alignas(std::max_align_t) std::byte mMemory[kBytes];
};

} // namespace render
