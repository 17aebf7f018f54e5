#pragma once

#include "Engine/Modulation/Modulator.h"
#include "Engine/Modulation/ModulatorFactory.h"
#include "platform/Simd.h"
#include "support/FakeSampleMemory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace modtest {

// The fake sample memory that every test of this program runs on (the
// modulators' holders take their memory from the sample heap).
FakeSampleMemory& sampleMemory();

using Holder = ModuleHolder<Modulator>;

// A modulator built by the factory and kept alive by the test.
struct Built {
    Holder holder;
    explicit Built(int kind, float rate = 44100.0f)
    {
        bool recreated = false;
        createModulator(holder, kind, rate, recreated);
    }
    Modulator* operator->() const { return holder.object(); }
    Modulator& operator*() const { return *holder.object(); }
    template <class T>
    T& as() const
    {
        return *static_cast<T*>(holder.object());
    }
};

// Runs f(offset, frames) over total frames in sub-blocks of at most 512.
template <class F>
void inBlocks(int total, F f, int block = 512)
{
    for (int done = 0; done < total;) {
        int n = total - done < block ? total - done : block;
        f(done, n);
        done += n;
    }
}

// The vector levels that this processor runs, to compare with the plain forms.
inline std::vector<platform::SimdLevel> vectorLevels()
{
    std::vector<platform::SimdLevel> levels;
    for (auto level : {platform::SimdLevel::Sse2, platform::SimdLevel::Avx2, platform::SimdLevel::Avx512})
        if (level <= platform::detectedSimdLevel())
            levels.push_back(level);
    return levels;
}

// Routes inputs to a modulator as a voice does at a sub-block start.
inline void wire(Modulator& m, const ModulatorInputs& inputs)
{
    ModulatorSubBlock block;
    block.inputs = inputs;
    m.beginSubBlock(block);
}

inline bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Frames at which the signal crosses zero upwards.
inline std::vector<int> upwardCrossings(const std::vector<float>& signal)
{
    std::vector<int> at;
    for (size_t i = 1; i < signal.size(); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
            at.push_back(static_cast<int>(i));
    return at;
}

} // namespace modtest
