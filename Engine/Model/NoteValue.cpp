/*
 * Converts rates, times and playback speeds to and from multiples of a note length at a given
 * tempo, and maps menu entries to lengths. The ...AtTempo methods produce the stored multiple, and
 * the ...Factor methods turn it back into a plain value. Without sync both directions hand the
 * number through unchanged and unclamped.
 */
#include "Engine/Model/NoteValue.h"

#include <algorithm>
#include <cmath>

namespace {

// Each length is the float nearest to its fraction; menuIndex compares
// against exactly these values.
const float kMenuLengths[NoteValue::kMenuEntries] = {
    0.0f,
    4.0f, 8.0f / 3.0f, 2.0f, 4.0f / 3.0f,
    1.0f, 2.0f / 3.0f, 1.0f / 2.0f, 1.0f / 3.0f,
    1.0f / 4.0f, 1.0f / 6.0f, 1.0f / 8.0f, 1.0f / 12.0f,
    1.0f / 16.0f, 1.0f / 24.0f, 1.0f / 64.0f,
};

double multipleFloor(double stored, bool round)
{
    // With rounding on, a stored 0 or 0.25 counts as 1, which also keeps the rate and speed
    // formulas from dividing by a zero multiple.
    return round ? std::max(stored, 1.0) : stored;
}

double clampTo(double value, float lo, float hi)
{
    // The argument order matters: a NaN compares false, so std::max returns lo and the result
    // stays in range.
    return std::min(static_cast<double>(hi), std::max(static_cast<double>(lo), value));
}

// A division by a zero rate, speed or length must not leave an infinity or a
// NaN in a stored field.
double finiteMultiple(double multiple)
{
    if (std::isnan(multiple))
        return 1.0;
    if (std::isinf(multiple) || std::fabs(multiple) > NoteValue::kMaxMultiple)
        return std::copysign(static_cast<double>(NoteValue::kMaxMultiple), multiple);
    return multiple;
}

double roundMultiple(double multiple)
{
    // Halves round up: 2.5 becomes 3, while 0.3 truncates to 0 and is raised to 1.
    return std::max(1.0, std::trunc(multiple + 0.5));
}

} // namespace

void NoteValue::setFromMenuIndex(int index)
{
    // The cast turns a negative index into a huge number, so one comparison rejects both ends.
    // Switching off leaves length as it was.
    const unsigned entry = static_cast<unsigned>(index);
    if (entry >= kMenuEntries || entry == 0) {
        sync = false;
        return;
    }
    sync = true;
    length = kMenuLengths[entry];
    // The shortest entry keeps grain speeds unrounded from then on; stored
    // settings rely on no other entry taking that back.
    if (entry == kShortestMenuIndex)
        noRound = true;
}

int NoteValue::menuIndex() const
{
    if (!sync)
        return 0;
    for (int i = 1; i < kMenuEntries; ++i) {
        if (std::fabs(static_cast<double>(length) - kMenuLengths[i]) < 0.000001)
            return i;
    }
    // A synced length that matches no entry is reported as the one-beat entry.
    return 5;
}

float NoteValue::menuLength(int index)
{
    return index >= 1 && index < kMenuEntries ? kMenuLengths[index] : 0.0f;
}

double NoteValue::effectiveTempo(float songTempo)
{
    // A NaN tempo fails the comparison too and gives 120.
    return songTempo >= 0.1f ? songTempo : 120.0;
}

float NoteValue::rateFactor(float stored, float songTempo, float lo, float hi) const
{
    if (!sync)
        return stored;
    const double s = multipleFloor(stored, round);
    // At 120 bpm, two one-beat notes per cycle give 120 / (60 * 1 * 2) = 1 Hz.
    const double r = effectiveTempo(songTempo) / (60.0 * length * s);
    return static_cast<float>(clampTo(r, lo, hi));
}

float NoteValue::rateAtTempo(float rate, float songTempo) const
{
    if (!sync)
        return rate;
    double s = finiteMultiple(effectiveTempo(songTempo) / (60.0 * length * static_cast<double>(rate)));
    if (round)
        s = roundMultiple(s);
    return static_cast<float>(s);
}

float NoteValue::timeFactor(float stored, float songTempo, float lo, float hi) const
{
    if (!sync)
        return stored;
    const double s = multipleFloor(stored, round);
    // Three half-beat notes at 120 bpm give 3 * 60 * 0.5 / 120 * 1000 = 750 ms.
    const double r = s * 60.0 * length / effectiveTempo(songTempo) * 1000.0;
    return static_cast<float>(clampTo(r, lo, hi));
}

float NoteValue::timeAtTempo(float timeMs, float songTempo) const
{
    if (!sync)
        return timeMs;
    const double noteMs = 60.0 * length / effectiveTempo(songTempo) * 1000.0;
    double s = finiteMultiple(timeMs / noteMs);
    if (round)
        s = roundMultiple(s);
    return static_cast<float>(s);
}

float NoteValue::speedFactor(float stored, float songTempo, float lo, float hi) const
{
    if (!sync || referenceMs < 1e-9f)
        return stored;
    const double s = multipleFloor(stored, round);
    // For 2000 ms of material, four beats at 120 bpm also last 2000 ms, giving speed 1; eight
    // beats give 0.5.
    const double r = referenceMs / (s * 60.0 * length / effectiveTempo(songTempo) * 1000.0);
    return static_cast<float>(clampTo(r, lo, hi));
}

float NoteValue::speedAtTempo(float speed, float songTempo) const
{
    if (!sync)
        return speed;
    if (referenceMs < 1e-9f)
        return 0.0f;
    const double noteMs = 60.0 * length / effectiveTempo(songTempo) * 1000.0;
    double s = finiteMultiple(referenceMs / (speed * noteMs));
    // Only speeds heed noRound; rateAtTempo and timeAtTempo look at round alone.
    if (round && !noRound)
        s = roundMultiple(s);
    return static_cast<float>(s);
}
