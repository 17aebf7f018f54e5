/*
 * Sorts each rendered block into frames to write now and quiet frames to hold back. take writes
 * the song's part, then, if anything later is audible, the held frames followed by the new ones up
 * to the last audible; the quiet rest joins mHeld. Held frames that no sound follows are never
 * written. mTaken places each block in the render, so it advances only after every step has used
 * it.
 */
#include "RenderEnd.h"

#include "WavStreamWriter.h"

#include <algorithm>
#include <cmath>

RenderEnd::RenderEnd(WavStreamWriter& wav, int channels, int sampleRate, int64_t songFrames, int64_t longestFrames)
    : mWav(wav), mChannels(channels), mSong(songFrames), mLongest(std::max(longestFrames, songFrames)),
      mQuietFrames(static_cast<int64_t>(kQuietSeconds * sampleRate)),
      mCutFrames(std::max<int64_t>(1, static_cast<int64_t>(kCutSeconds * sampleRate))),
      mEndPeakFrames(std::max<int64_t>(1, static_cast<int64_t>(kEndPeakSeconds * sampleRate))), mHeld(static_cast<size_t>(channels)),
      mPointers(static_cast<size_t>(channels))
{
}

void RenderEnd::take(const float* const* channels, int frames)
{
    // With a limit of 1000 frames and 900 taken, a block of 256 counts for 100; past the limit it
    // counts for 0.
    const int count = static_cast<int>(std::clamp<int64_t>(mLongest - mTaken, 0, frames));
    // The song's frames are written whatever they hold.
    const int song = static_cast<int>(std::clamp<int64_t>(mSong - mTaken, 0, count));
    write(channels, 0, song);
    const int audible = audibleEnd(channels, song, count);
    // Sound after a pause makes the pause part of the file, so the held frames go first to keep
    // the order.
    if (audible > song) {
        writeHeld();
        write(channels, song, audible);
    }
    hold(channels, audible, count);
    watchEnd(channels, count);
    mTaken += count;
}

void RenderEnd::watchEnd(const float* const* channels, int count)
{
    // Where the end window starts within this block: with a limit of 480000 at 48000 Hz it opens
    // at frame 475200, index 64 of a block that begins at 475136.
    const int from = static_cast<int>(std::clamp<int64_t>(mLongest - mEndPeakFrames - mTaken, 0, count));
    for (int c = 0; c < mChannels; ++c)
        for (int f = from; f < count; ++f) {
            const float level = std::fabs(channels[c][f]);
            mEndPeak = std::max(mEndPeak, level);
            if (level >= kAudible)
                mLastAudible = std::max(mLastAudible, mTaken + f + 1);
        }
}

void RenderEnd::write(const float* const* channels, int from, int to)
{
    if (to <= from)
        return;
    for (int c = 0; c < mChannels; ++c)
        mPointers[static_cast<size_t>(c)] = channels[c] + from;
    mWav.write(mPointers.data(), to - from);
}

void RenderEnd::hold(const float* const* channels, int from, int to)
{
    if (to <= from)
        return;
    for (int c = 0; c < mChannels; ++c)
        mHeld[static_cast<size_t>(c)].insert(mHeld[static_cast<size_t>(c)].end(), channels[c] + from, channels[c] + to);
    mHeldFrames += to - from;
}

void RenderEnd::writeHeld()
{
    if (mHeldFrames == 0)
        return;
    for (int c = 0; c < mChannels; ++c)
        mPointers[static_cast<size_t>(c)] = mHeld[static_cast<size_t>(c)].data();
    mWav.write(mPointers.data(), static_cast<int>(mHeldFrames));
    for (std::vector<float>& held : mHeld)
        held.clear();
    mHeldFrames = 0;
}

int RenderEnd::audibleEnd(const float* const* channels, int from, int to) const
{
    // Each channel is searched backwards, and only down to the end found so far, since an earlier
    // frame could not move it.
    int end = from;
    for (int c = 0; c < mChannels; ++c)
        for (int f = to - 1; f >= end; --f)
            if (std::fabs(channels[c][f]) >= kAudible) {
                end = f + 1;
                break;
            }
    return end;
}
