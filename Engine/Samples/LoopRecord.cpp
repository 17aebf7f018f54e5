/*
 * Compares, rescales and names the loops of a zone, leaving the ninth working record out of both
 * array operations.
 */
#include "Engine/Samples/LoopRecord.h"


#include <algorithm>
#include <cstring>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Leftover points in two inactive records don't count as a difference, and loopEdited is not
// compared.
bool loopEqual(const LoopRecord& a, const LoopRecord& b)
{
    if (!a.isActive() && !b.isActive())
        return true;
    return a.mode == b.mode && a.loopStart == b.loopStart && a.loopLength == b.loopLength
        && a.loopCount == b.loopCount && a.xfadeLength == b.xfadeLength
        && a.alternatingLoop == b.alternatingLoop
        && std::fabs(static_cast<double>(a.loopTuning) - b.loopTuning) < 1e-6;
}

int32_t scaled(int32_t value, double factor, bool multiply)
{
    // Adding a half before truncating rounds a positive frame number to the nearest: 5 * 0.5 = 2.5
    // gives 3.
    const double x = std::trunc((multiply ? value * factor : value / factor) + 0.5);
    // Limits come before the cast, because converting a double outside the int32_t range is
    // undefined.
    if (x >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (x <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

} // namespace

bool loopsEqual(const LoopRecord* a, const LoopRecord* b)
{
    for (int i = 0; i < kZoneLoops; ++i) {
        if (!loopEqual(a[i], b[i]))
            return false;
    }
    return true;
}

void rescaleLoops(LoopRecord* loops, double factor, bool multiply)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    for (int i = 0; i < kZoneLoops; ++i) {
        loops[i].loopStart = scaled(loops[i].loopStart, factor, multiply);
        loops[i].loopLength = scaled(loops[i].loopLength, factor, multiply);
    }
}

const char* loopModeName(uint8_t mode)
{
    switch (mode) {
    case kLoopOneShot:
        return "oneshot";
    case kLoopUntilEnd:
        return "until_end";
    case kLoopUntilRelease:
        return "until_release";
    default:
        return nullptr;
    }
}
