#pragma once

// An audio thread for the threading tests: renders blocks until stopped,
// with the engine marked as running so that edits take the paths they take
// while a device plays, and hands each block its MIDI first.

#include "Engine/Core/Engine.h"
#include "support/engine/MidiFeed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class RenderThread {
public:
    // betweenBlocks (if given) runs on the audio thread before each block
    // with the block's number, as a driver's own work between blocks would.
    explicit RenderThread(Engine& engine, int blockFrames = 64,
                          std::function<void(Engine&, int)> betweenBlocks = {})
        : mEngine(engine), mBlockFrames(blockFrames), mBetweenBlocks(std::move(betweenBlocks))
    {
        mEngine.setAudioRunning(true);
        mThread = std::thread([this] {
            std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
            float* outputs[2] = {left.data(), right.data()};
            for (int block = 0; !mStop.load(std::memory_order_acquire); ++block) {
                if (mBetweenBlocks)
                    mBetweenBlocks(mEngine, block);
                mMidi.dispatch(mEngine, mBlockFrames);
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                mEngine.processBlock(outputs, 2, mBlockFrames);
                float peak = 0.0f;
                for (int f = 0; f < mBlockFrames; ++f)
                    peak = std::max(peak, std::fabs(left[f]));
                if (peak > 0.0f)
                    mSounding.fetch_add(1, std::memory_order_relaxed);
                mBlocks.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~RenderThread() { stop(); }

    void stop()
    {
        if (!mThread.joinable())
            return;
        mStop.store(true, std::memory_order_release);
        mThread.join();
        mEngine.setAudioRunning(false);
    }
    // Returns once n more blocks have been rendered.
    void waitBlocks(int n) const
    {
        const int target = blocks() + n;
        while (blocks() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int blocks() const { return mBlocks.load(std::memory_order_acquire); }
    // A channel message due at the engine's frame (one producer thread).
    void queueMidi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        mMidi.push(frame, status, data1, data2);
    }
    // Blocks whose left channel was not silent.
    int soundingBlocks() const { return mSounding.load(std::memory_order_relaxed); }

private:
    Engine& mEngine;
    const int mBlockFrames;
    std::function<void(Engine&, int)> mBetweenBlocks;
    MidiFeed mMidi;
    std::atomic<bool> mStop{false};
    std::atomic<int> mBlocks{0};
    std::atomic<int> mSounding{0};
    std::thread mThread;
};
