#pragma once

// How smoothly a looped voice's output runs across its wraps: the largest
// second difference of the output near the wraps beside the largest
// elsewhere. A loop that is seamless in itself plays no sharper at a wrap
// than anywhere else, whatever the sample holds beyond the loop.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace loop_seams {

// Output frames on either side of a wrap that count as near it.
constexpr int kSeamReach = 4;
// How much sharper than elsewhere a wrap may play: rounding, no more. A
// wrap that reads a frame beyond the loop plays far sharper.
constexpr double kSeamSlack = 1.01;

struct Smoothness {
    double atWraps = 0.0;
    double elsewhere = 0.0;
    int wraps = 0;
};

// wraps: the first output frame after each wrap. The first skip frames
// (the note's start) count nowhere.
inline Smoothness smoothness(const std::vector<float>& out, const std::vector<int>& wraps, int skip)
{
    Smoothness s;
    std::vector<bool> near(out.size(), false);
    for (int w : wraps) {
        if (w < skip + kSeamReach || w + kSeamReach >= static_cast<int>(out.size()))
            continue;
        ++s.wraps;
        for (int j = w - kSeamReach; j <= w + kSeamReach; ++j)
            near[static_cast<size_t>(j)] = true;
    }
    for (size_t j = static_cast<size_t>(std::max(skip, 1)); j + 1 < out.size(); ++j) {
        const double d2 = std::fabs(double{out[j + 1]} - 2.0 * double{out[j]} + double{out[j - 1]});
        double& largest = near[j] ? s.atWraps : s.elsewhere;
        largest = std::max(largest, d2);
    }
    return s;
}

// A sample frame of a signal that loops seamlessly over [loopStart,
// loopStart + a multiple of 64) and mirrors seamlessly at both ends: a
// cosine of period 64 (channel 1 half as loud at twice the frequency) with
// its peaks half a frame before the loop's first frame and after its last.
inline int loopCosine(int channel, int frame, int loopStart)
{
    const double phase = 2.0 * M_PI * (frame - loopStart + 0.5) / 64.0;
    return channel == 0 ? static_cast<int>(std::lround(20000.0 * std::cos(phase)))
                        : static_cast<int>(std::lround(10000.0 * std::cos(2.0 * phase)));
}

// What a sample holds beyond its loop.
enum class Beyond { Noise, Silence, Jump };
constexpr Beyond kBeyondKinds[] = {Beyond::Noise, Beyond::Silence, Beyond::Jump};

inline const char* beyondName(Beyond b)
{
    return b == Beyond::Noise ? "noise" : b == Beyond::Silence ? "silence" : "a jump";
}

// A frame beyond the loop where the loop's signal would hold own: noise
// (the same for every run), silence, or the signal moved up by a jump.
inline int32_t beyondFrame(Beyond b, int channel, int frame, int32_t own)
{
    if (b == Beyond::Silence)
        return 0;
    if (b == Beyond::Jump)
        return own + 12000;
    uint32_t x = static_cast<uint32_t>(frame + 7919 * channel) * 2654435761u;
    x ^= x >> 15;
    return static_cast<int32_t>(x % 60001u) - 30000;
}

} // namespace loop_seams
