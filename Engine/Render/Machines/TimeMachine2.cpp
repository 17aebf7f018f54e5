#include "Engine/Render/Machines/TimeMachine2.h"

#include "Engine/Samples/SliceMarkerList.h"

#include <cmath>
#include <cstring>

namespace render {
namespace {

int32_t toInt32(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Repeats of a slice of `step` stretched frames each that fit before a
// stretched position q gets to `target`; a step of nothing fits any number.
double repeatsBefore(double q, double target, double step) noexcept {
    if (q >= target)
        return 0.0;
    if (!(step > 0.0))
        return 1.0e18;
    return std::ceil((target - q) / step);
}

} // namespace

TimeMachine2::TimeMachine2() noexcept {
    kind = PlaybackEngineKind::TimeMachine2;
}

void TimeMachine2::copySettings(const PlaybackEngineModule& groupEngine) noexcept {
    if (groupEngine.kind != PlaybackEngineKind::TimeMachine2)
        return;
    const auto& group = static_cast<const TimeMachine2&>(groupEngine);
    setSpeed(group.speed);
    transientSize = group.transientSize;
    transientCopy = group.transientCopy;
}

void TimeMachine2::setSpeed(float v) noexcept {
    speed = v >= kMinTimeMachine2Speed ? v : kMinTimeMachine2Speed;
}

float TimeMachine2::speedRatio() noexcept {
    if (speedModulation != mCachedModulation) {
        mCachedModulation = speedModulation;
        mCachedFactor = std::pow(4.0f, speedModulation);
    }
    const float r = mCachedFactor * speed;
    // A modulation far out of range would stop the position or send it to
    // infinity; NaN counts as standing still.
    return r > 0.0f ? std::min(r, kMaxTimeMachine2Ratio) : 0.0f;
}

void TimeMachine2::advance(int32_t frames) noexcept {
    cursor.stretchPosition = boundedPosition(cursor.stretchPosition + double{speedRatio()} * frames);
}

void TimeMachine2::saveState() noexcept {
    wrapped = false;
    mSaved = cursor;
}

void TimeMachine2::restoreState() noexcept {
    cursor = mSaved;
}

int32_t TimeMachine2::markerCount() const noexcept {
    return markerList ? markerList->count() : 0;
}

int32_t TimeMachine2::pos(int32_t i) const noexcept {
    return markerList ? markerList->position(i) : 0;
}

float TimeMachine2::strength(int32_t i) const noexcept {
    return markerList ? markerList->flagsAsFloat(i) : 0.0f;
}

int32_t TimeMachine2::endWord() const noexcept {
    return markerList ? markerList->length() : 0;
}

int32_t TimeMachine2::posCapped(int32_t i) const noexcept {
    return std::min(pos(i), playEnd);
}

bool TimeMachine2::isStrong(int32_t i) const noexcept {
    return transientCopy && strength(i) >= strongThreshold;
}

int32_t TimeMachine2::sliceLength(int32_t i) const noexcept {
    const int64_t a = pos(i);
    int64_t b = pos(i + 1);
    if (a <= playEnd && playEnd < b)
        b = playEnd;
    return toInt32(b - a);
}

int32_t TimeMachine2::strongLength(int32_t i) const noexcept {
    if (!isStrong(i))
        return toInt32(int64_t{pos(i + 1)} - pos(i));
    const int32_t n = markerCount();
    const int64_t limit = std::min<int64_t>(int64_t{posCapped(i)} + transientSize, endWord());
    // The slice runs to the first marker at or past the limit, or to the
    // next strong one before it, whichever comes first.
    int32_t j = i;
    if (pos(i) < limit) {
        j = n;
        for (int32_t k = i + 1; k < n; ++k) {
            if (pos(k) >= limit || isStrong(k) || k - i >= kMaxMarkerScan) {
                j = k;
                break;
            }
        }
    }
    return toInt32(int64_t{pos(j)} - pos(i));
}

int32_t TimeMachine2::firstAtOrAfter(int32_t p, int32_t lo, int32_t hi) const noexcept {
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pos(mid) < p)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t TimeMachine2::nearest(int32_t p, int32_t start) const noexcept {
    const int32_t n = markerCount();
    if (n <= 0 || p >= endWord())
        return std::max(n - 1, 0);
    int32_t i = std::clamp(start, 0, n - 1);
    // A short walk from the last answer serves the usual case; a long way
    // to go is bisected, so a search never takes more than a few dozen
    // steps however many markers lie between.
    for (int32_t s = 0; i > 0 && pos(i) >= p; ++s) {
        if (s == kNearestWalkSteps) {
            i = std::max(firstAtOrAfter(p, 0, i) - 1, 0);
            break;
        }
        --i;
    }
    for (int32_t s = 0; i < n - 1 && pos(i + 1) < p; ++s) {
        if (s == kNearestWalkSteps) {
            i = firstAtOrAfter(p, i + 1, n) - 1;
            break;
        }
        ++i;
    }
    // Past the last marker but before the material's end: the last slice
    // plays on until the stretched position reaches the end.
    if (i >= n - 1)
        return n >= 2 ? n - 2 : n - 1;
    const int64_t a = pos(i);
    const int64_t b = pos(i + 1);
    if (p - a <= b - p)
        return i;
    return i + 1 < n - 1 ? i + 1 : i;
}

void TimeMachine2::rewind(double x) noexcept {
    loopEnd = loopStart = -1;
    wrapped = false;
    playEnd = endWord();
    TimeMachine2Cursor& c = cursor;
    c.finished = false;
    x = boundedPosition(x);
    c.headPosition = static_cast<int32_t>(x);
    c.headFraction = static_cast<float>(x - c.headPosition);
    c.tailPosition = 0;
    c.tailFraction = 0.0f;
    c.fadeFrames = 0.0f;
    // The first pass starts a slice at once.
    c.playFrames = 0.0f;
    mSlicesStarted = 0;
    speedModulation = mCachedModulation = 0.0f;
    mCachedFactor = 1.0f;
    c.stretchPosition = x;
    c.currentSlice = nearest(c.headPosition, 0);
}

// How far a weak slice before a transient leads into it: as far back as
// its repeats would play before the stretched position reaches the next
// marker, or half way back to an earlier transient. The repeats are counted
// in one division, not stepped through, so slow speeds cost no more.
int32_t TimeMachine2::leadIn(int32_t i, int32_t length) noexcept {
    const TimeMachine2Cursor& c = cursor;
    const double q = c.stretchPosition;
    const double e = endWord();
    double k = 0.0;
    if (q < e) {
        // nearest() moves past marker i from the first whole frame beyond
        // the middle of the slice (a tie stays at i).
        const int64_t sum = int64_t{pos(i)} + pos(i + 1);
        const int64_t t = (sum >= 0 ? sum / 2 : (sum - 1) / 2) + 1;
        const double target = std::min(t > 0 ? static_cast<double>(t) : static_cast<double>(t) - 1.0, e);
        k = repeatsBefore(q, target, static_cast<double>(speedRatio() * static_cast<float>(length)));
    }
    const double end = static_cast<double>(length) + c.headPosition;
    double lead = std::min(static_cast<double>(length) * k, end);
    const int32_t r = nearest(frameIndex(end - lead), i);
    const int32_t lowest = std::max(r, i - kMaxMarkerScan);
    for (int32_t u = i - 1; u >= lowest; --u) {
        if (isStrong(u)) {
            lead = static_cast<double>((int64_t{posCapped(i)} - posCapped(u)) >> 1);
            break;
        }
    }
    return frameIndex(lead);
}

// Keeps both heads and their lengths inside the channel data, with at least
// one frame to play from the head, so a pass always makes output.
void TimeMachine2::keepInsideData() noexcept {
    TimeMachine2Cursor& c = cursor;
    const int32_t last = readableFrames - 1;
    if (c.headPosition < 0 || c.headPosition > last) {
        c.headPosition = std::clamp(c.headPosition, 0, last);
        c.headFraction = 0.0f;
    }
    if (c.tailPosition < 0 || c.tailPosition > last) {
        c.tailPosition = std::clamp(c.tailPosition, 0, last);
        c.tailFraction = 0.0f;
    }
    const float headRoom = static_cast<float>(readableFrames - c.headPosition);
    c.playFrames = std::clamp(c.playFrames, 1.0f, headRoom);
    const float tailRoom = static_cast<float>(readableFrames - c.tailPosition);
    c.fadeFrames = c.fadeFrames < tailRoom ? c.fadeFrames : tailRoom; // also drops NaN
}

bool TimeMachine2::updateBlock() noexcept {
    TimeMachine2Cursor& c = cursor;
    ++mSlicesStarted;
    c.tailPosition = c.headPosition;
    c.tailFraction = c.headFraction;
    const int32_t n = markerCount();
    if (n <= 0 || readableFrames <= 0)
        return false;

    int32_t p = frameIndex(c.stretchPosition);
    if (loopStart >= 0 && loopEnd >= 0 && p >= loopEnd) {
        c.stretchPosition = loopStart;
        wrapped = true;
        p = loopStart;
    }
    c.currentSlice = nearest(p, c.currentSlice);
    if (playEnd <= c.stretchPosition || c.currentSlice >= n - 1)
        return false;

    const int32_t i = c.currentSlice;
    c.headPosition = posCapped(i);
    c.headFraction = 0.0f;
    if (i + 2 < n - 1 && isStrong(i + 2)) {
        c.tailPosition = posCapped(i);
        c.tailFraction = 0.0f;
    }
    if (isStrong(i)) {
        c.playFrames = static_cast<float>(strongLength(i));
        c.fadeFrames = static_cast<float>(sliceLength(i) >> 4);
    } else {
        const int32_t length = sliceLength(i);
        c.playFrames = c.fadeFrames = static_cast<float>(length);
        if (i + 1 < n - 1 && isStrong(i + 1)) {
            const int32_t lead = leadIn(i, length);
            const int64_t end = int64_t{length} + c.headPosition;
            c.headPosition = toInt32(end - lead);
            c.playFrames = static_cast<float>(static_cast<double>(strongLength(i + 1)) + lead);
        }
    }
    const double e = endWord();
    if (c.headPosition + static_cast<double>(c.playFrames) > e)
        c.playFrames = static_cast<float>(e - c.headPosition);
    if (c.tailPosition + static_cast<double>(c.fadeFrames) > e)
        c.fadeFrames = static_cast<float>(e - c.tailPosition);
    keepInsideData();
    c.fadeGain = 0.0f;
    c.fadeIncrement = c.fadeFrames >= 1.0f ? 1.0f / c.fadeFrames : 0.0f;
    return true;
}

} // namespace render
