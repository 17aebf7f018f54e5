/*
 * Converts audio blocks between rates in small fixed ratios by running a short filter over each
 * whole group of inputs. Each ratio is a compile-time type that one template expands into a
 * storing and an adding kernel, and a table pairs those kernels with their a : b. Selecting a
 * ratio picks a function pointer from the table, so processing a block costs one indirect call.
 * The six floats kept per channel are raw past inputs, which the first groups of the next block
 * read as their left neighbours.
 */
#include "Engine/Render/RationalResampler.h"

#include <algorithm>

namespace render {
namespace {

constexpr int kHistory = RationalResampler::kStateFloats;
constexpr int kMaxGroup = 4;

// One filter per ratio: `run` turns the group at x[0] .. x[A-1] into B
// outputs; x[-1] .. x[-6] are the inputs before the group. Every filter stays
// within the group and the six inputs before it.
struct Ratio1to1 {
    static constexpr int A = 1, B = 1;
    static void run(const float* x, float* y) noexcept { y[0] = x[0]; }
};

// The decimators are symmetric low-pass filters whose taps sum to one.
struct Ratio2to1 {
    static constexpr int A = 2, B = 1;
    static void run(const float* x, float* y) noexcept { y[0] = 0.25f * x[-1] + 0.5f * x[0] + 0.25f * x[1]; }
};

struct Ratio3to1 {
    static constexpr int A = 3, B = 1;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.3333f * (0.5f * x[-1] + x[0] + x[1] + 0.5f * x[2]);
    }
};

struct Ratio4to1 {
    static constexpr int A = 4, B = 1;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.25f * x[0] + 0.20775f * (x[-1] + x[1]) + 0.125f * (x[-2] + x[2]) + 0.04225f * (x[-3] + x[3]);
    }
};

// The outputs sit at input positions -0.5 and 1, which is 1.5 inputs apart; the next group's first
// output falls at 2.5 and keeps that spacing.
struct Ratio3to2 {
    static constexpr int A = 3, B = 2;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.5f * (x[-1] + x[0]);
        y[1] = 0.6667f * (x[1] + 0.25f * (x[0] + x[2]));
    }
};

// Catmull-Rom at a third and two thirds between inputs.
struct Ratio4to3 {
    // Relative to x[0] the outputs lie at -5/3, -1/3 and 1, so the spacing of 4/3 also holds
    // across the group boundary.
    static constexpr int A = 4, B = 3;
    static void run(const float* x, float* y) noexcept {
        y[0] = -0.0741f * x[-3] + 0.7778f * x[-2] + 0.3333f * x[-1] - 0.037f * x[0];
        y[1] = -0.037f * x[-2] + 0.3333f * x[-1] + 0.7778f * x[0] - 0.0741f * x[1];
        y[2] = x[1];
    }
};

// Catmull-Rom at the half, three inputs behind.
struct Ratio1to2 {
    static constexpr int A = 1, B = 2;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.5625f * (x[-4] + x[-3]) - 0.0625f * (x[-5] + x[-2]);
        y[1] = x[-3];
    }
};

struct Ratio1to3 {
    static constexpr int A = 1, B = 3;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.75f * x[-1] + 0.25f * x[0];
        y[1] = 0.5f * (x[-1] + x[0]);
        y[2] = 0.25f * x[-1] + 0.75f * x[0];
    }
};

struct Ratio1to4 {
    static constexpr int A = 1, B = 4;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.899f * x[-1] + 0.101f * x[0];
        y[1] = 0.6612f * x[-1] + 0.3388f * x[0];
        y[2] = 0.3388f * x[-1] + 0.6612f * x[0];
        y[3] = 0.101f * x[-1] + 0.899f * x[0];
    }
};

struct Ratio2to3 {
    static constexpr int A = 2, B = 3;
    static void run(const float* x, float* y) noexcept {
        y[0] = 0.5f * (x[-1] + x[0]);
        y[1] = 0.75f * x[0] + 0.25f * x[1];
        y[2] = 0.25f * x[0] + 0.75f * x[1];
    }
};

// Catmull-Rom at a quarter, a half (an input itself) and three quarters.
struct Ratio3to4 {
    // The outputs lie at -1.75, -1, -0.25 and 0.5, each 0.75 inputs after the last; the delay lets
    // the final one stop at x[2], inside the group.
    static constexpr int A = 3, B = 4;
    static void run(const float* x, float* y) noexcept {
        y[0] = -0.0703f * x[-3] + 0.8672f * x[-2] + 0.2266f * x[-1] - 0.0234f * x[0];
        y[1] = x[-1];
        y[2] = -0.0234f * x[-2] + 0.2266f * x[-1] + 0.8672f * x[0] - 0.0703f * x[1];
        y[3] = -0.0625f * x[-1] + 0.5625f * (x[0] + x[1]) - 0.0625f * x[2];
    }
};

// With Write false the outputs are summed into `out`, which must then already hold valid samples.
// Later groups and the history copy read `in` after earlier outputs are stored, so an overlapping
// `out` can change what they see.
template <class R, bool Write>
void resampleBlock(const float* in, float* out, int32_t inCount, float* state) noexcept {
    static_assert(R::A <= kMaxGroup);
    if (inCount <= 0)
        return;
    // Grouping restarts at in[0] on every call: 7 inputs at 3:1 give 2 outputs, and the seventh
    // only enters the history.
    const int32_t groups = inCount / R::A;
    for (int32_t k = 0; k < groups; ++k) {
        const int32_t g = k * R::A;
        float window[kHistory + kMaxGroup];
        const float* x = in + g;
        if (g < kHistory) {
            // The group still reaches back into the earlier call's inputs.
            for (int i = 0; i < kHistory; ++i) {
                // m is the input's index in this block, negative for earlier calls. At g = 4 it
                // runs from -2 to 3: state[4] and state[5] come first, then in[0] to in[3].
                const int32_t m = g - kHistory + i;
                window[i] = m < 0 ? state[kHistory + m] : in[m];
            }
            std::copy(in + g, in + g + R::A, window + kHistory);
            x = window + kHistory;
        }
        float y[R::B];
        R::run(x, y);
        float* o = out + k * R::B;
        for (int j = 0; j < R::B; ++j) {
            if constexpr (Write)
                o[j] = y[j];
            else
                o[j] += y[j];
        }
    }
    // The channel's history: the last six inputs, across calls.
    if (inCount >= kHistory) {
        // This must follow the loop, whose first groups still need the old history.
        std::copy(in + inCount - kHistory, in + inCount, state);
    } else {
        // A short block shifts the history left: 2 inputs move state[2..5] to state[0..3] and land
        // in state[4] and state[5].
        std::copy(state + inCount, state + kHistory, state);
        std::copy(in, in + inCount, state + kHistory - inCount);
    }
}

struct KernelEntry {
    int32_t a;
    int32_t b;
    RationalResampler::Kernel write;
    RationalResampler::Kernel add;
};

template <class R>
constexpr KernelEntry entry() {
    return {R::A, R::B, &resampleBlock<R, true>, &resampleBlock<R, false>};
}

// setRatio compares against these pairs exactly, so a ratio without an entry here cannot be
// selected.
constexpr KernelEntry kKernels[] = {
    entry<Ratio1to1>(), entry<Ratio2to1>(), entry<Ratio3to1>(), entry<Ratio4to1>(),
    entry<Ratio3to2>(), entry<Ratio4to3>(), entry<Ratio1to2>(), entry<Ratio1to3>(),
    entry<Ratio1to4>(), entry<Ratio2to3>(), entry<Ratio3to4>(),
};

} // namespace

RationalResampler::RationalResampler(int32_t channelCount)
    : mChannelStates(static_cast<size_t>(std::max<int32_t>(channelCount, 0)), ChannelState{}) {
    // 1:1 is in the table, so the kernel pointer is never null after construction; until another
    // choice is made it adds to the output.
    setRatio(1, 1, false);
}

bool RationalResampler::setRatio(int32_t a, int32_t b, bool write) noexcept {
    if (a <= 0 || b <= 0)
        return false;
    // 6:2 becomes 3:1 and finds a kernel, while 6:4 stays as it is and fails although 3:2 exists.
    if (a % b == 0) {
        a /= b;
        b = 1;
    }
    for (const KernelEntry& k : kKernels) {
        if (k.a == a && k.b == b) {
            mKernel = write ? k.write : k.add;
            // The reduced terms are stored together with the kernel, so outputCount matches what
            // the kernel produces.
            mInputTerm = a;
            mOutputTerm = b;
            mWrite = write;
            return true;
        }
    }
    return false;
}

void RationalResampler::reset() noexcept {
    for (ChannelState& s : mChannelStates)
        s.fill(0.0f);
}

} // namespace render
