#pragma once

// For the audio system's harnesses: ports whose device ends are cut, so that
// an input runs on the calling thread without waiting.

#include "audio/SilentClockPort.h"

#include <cstdint>

namespace fuzzing {

// The silent clock without its thread: a prime hands over its first blocks
// at once (as many as the harness asks, e.g. as many as a host's start waits
// for), and later blocks come from the harness.
class OfflineSilentClock final : public audio::SilentClockPort {
public:
    explicit OfflineSilentClock(uint64_t blocksAtStart = 1) : mBlocksAtStart(blocksAtStart) {}
    ~OfflineSilentClock() override { acquire(false); }

protected:
    bool startClock() override
    {
        for (uint64_t b = 0; b < mBlocksAtStart; ++b)
            deliverBlock(0);
        return true;
    }
    void stopClock() override {}

private:
    uint64_t mBlocksAtStart;
};

} // namespace fuzzing
