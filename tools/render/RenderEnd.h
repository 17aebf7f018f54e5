#pragma once

// Where a render ends: at the file's last event or End of Track at the
// earliest; after that once the output has stayed below audibility for
// kQuietSeconds (every voice has ended or died away, and so have the
// effects' tails, echoes included); at the latest at its limit. The quiet
// frames after the song are held back rather than written, so that the file
// ends where the sound did.

#include <cstdint>
#include <vector>

class WavStreamWriter;

class RenderEnd {
public:
    // -100 dBFS: below the last bit of 16-bit audio.
    static constexpr float kAudible = 1.0e-5f;
    static constexpr double kQuietSeconds = 2.0;

    // songFrames: the frames always written; longestFrames: the most
    // written, however long the sound goes on.
    RenderEnd(WavStreamWriter& wav, int channels, int sampleRate, int64_t songFrames, int64_t longestFrames);

    // How near its end the longest render must still sound to be cut, and
    // the time before its end whose peak tells how loud it was.
    static constexpr double kCutSeconds = 0.01;
    static constexpr double kEndPeakSeconds = 0.1;

    // A rendered block of channels; what lies past the longest is dropped.
    void take(const float* const* channels, int frames);
    // True once no more is to be rendered.
    bool done() const { return mTaken >= mLongest || mHeldFrames >= mQuietFrames; }
    // True when the render reached its longest while the sound still
    // played: audible within kCutSeconds of the end.
    bool cutSound() const { return mTaken >= mLongest && mLastAudible > mLongest - mCutFrames; }
    // The peak of every channel over the last kEndPeakSeconds of the longest
    // render, as a level (1 is full scale).
    float endPeak() const { return mEndPeak; }

private:
    void write(const float* const* channels, int from, int to);
    void hold(const float* const* channels, int from, int to);
    void writeHeld();
    // The index after the block's last frame in [from, to) that is audible
    // on any channel; from when there is none.
    int audibleEnd(const float* const* channels, int from, int to) const;
    // Follows the peak and the last audible frame over the end of the longest.
    void watchEnd(const float* const* channels, int count);

    WavStreamWriter& mWav;
    const int mChannels;
    const int64_t mSong;
    const int64_t mLongest;
    const int64_t mQuietFrames;
    const int64_t mCutFrames;
    const int64_t mEndPeakFrames;
    float mEndPeak = 0.0f;
    int64_t mLastAudible = 0; // the frame after the last audible one near the end
    int64_t mTaken = 0;
    int64_t mHeldFrames = 0;
    std::vector<std::vector<float>> mHeld;
    std::vector<const float*> mPointers;
};
