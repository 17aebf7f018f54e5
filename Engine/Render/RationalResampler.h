#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

// Converts blocks between two sample rates that stand in a small fixed ratio
// a : b (input frames : output frames): 1:1, 2:1, 3:1, 4:1, 3:2, 4:3 and their
// inverses. Each ratio has one short fixed filter; a little state per channel
// joins consecutive blocks without a seam.
class RationalResampler {
public:
    // The inputs a kernel still needs from earlier calls: the last six
    // inputs of the channel, oldest first.
    static constexpr int kStateFloats = 6;
    using ChannelState = std::array<float, kStateFloats>;

    // kernel(in, out, inCount, state): consumes inCount inputs and writes
    // (or adds) (inCount / a) * b outputs.
    using Kernel = void (*)(const float* in, float* out, int32_t inCount, float* state) noexcept;

    explicit RationalResampler(int32_t channelCount);

    // Selects the kernel for a : b. When a is a multiple of b the pair is
    // reduced to a/b : 1; no other reduction is made. A pair without a kernel
    // (2:4, 5:1) or with a term of 0 or below leaves the kernel as it was and
    // returns false. `write` picks the kernels that store their outputs; the
    // others add to what the output holds.
    bool setRatio(int32_t a, int32_t b, bool write) noexcept;

    // Clears every channel's state; the owner calls it after a ratio change.
    void reset() noexcept;

    // Converts one channel's block. Only whole groups of `inputTerm()` inputs
    // produce outputs; the inputs of a trailing part group still enter the
    // channel's history.
    void process(int32_t channel, const float* in, float* out, int32_t inCount) noexcept {
        mKernel(in, out, inCount, mChannelStates[static_cast<std::size_t>(channel)].data());
    }

    // Outputs one call produces for `inCount` inputs at the present ratio.
    int32_t outputCount(int32_t inCount) const noexcept { return inCount / mInputTerm * mOutputTerm; }

    int32_t inputTerm() const noexcept { return mInputTerm; }
    int32_t outputTerm() const noexcept { return mOutputTerm; }
    bool writes() const noexcept { return mWrite; }
    Kernel kernel() const noexcept { return mKernel; }
    int32_t channelCount() const noexcept { return static_cast<int32_t>(mChannelStates.size()); }
    const ChannelState& channelState(int32_t channel) const { return mChannelStates.at(static_cast<std::size_t>(channel)); }

private:
    Kernel mKernel = nullptr;
    std::vector<ChannelState> mChannelStates;
    int32_t mInputTerm = 1;
    int32_t mOutputTerm = 1;
    bool mWrite = false;
};

} // namespace render
