#pragma once

#include "gp/RelaxedAtomic.h"

#include <cstdint>

// A zone holds nine loop records: 0..7 are its loops, the ninth is a working
// record that stands for "no loop" and is neither stored nor compared.
constexpr int kZoneLoops = 8;
constexpr int kLoopRecords = 9;
constexpr int kNoLoopIndex = 8;
// A loop region is never shorter than this.
constexpr int32_t kMinLoopFrames = 4;

enum LoopMode : uint8_t {
    kLoopOff = 0,
    kLoopOneShot = 1,
    kLoopUntilEnd = 3,
    kLoopUntilRelease = 4,
};

// Values of these records reach sample and patch files, so every field has a
// fixed width.
struct LoopRecord {
    int32_t loopStart = 0;
    int32_t loopLength = 0;
    int32_t loopCount = 0;       // repetitions, 0 = no limit
    uint8_t alternatingLoop = 0; // forwards and backwards in turn
    uint8_t mode = kLoopOff;
    // Set by edits of the loop points while voices may play the zone, cleared
    // at voice start; while set the render takes the points again.
    RelaxedAtomic<uint8_t> loopEdited = 0;
    float loopTuning = 1.0f;
    int32_t xfadeLength = 0;

    // Active when the mode, as a signed byte, is 1 or above 2.
    bool isActive() const
    {
        const auto m = static_cast<int8_t>(mode);
        return m == 1 || m > 2;
    }

    void reset() { *this = LoopRecord(); }
};

// Whether two zones' eight loops are the same; inactive pairs always are.
bool loopsEqual(const LoopRecord* a, const LoopRecord* b);

// Moves loop start and length of the eight loops to another frame numbering:
// multiplied by the factor or divided by it, rounded to the nearest frame.
// A factor that is not a positive finite number changes nothing; results are
// kept within the 32-bit range.
void rescaleLoops(LoopRecord* loops, double factor, bool multiply);

// Text of an active loop mode as the patch text stores it; null for others.
const char* loopModeName(uint8_t mode);
