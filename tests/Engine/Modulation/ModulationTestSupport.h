#pragma once

#include "Engine/Modulation/Modulator.h"
#include "Engine/Modulation/ModulatorFactory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace modtest {

// A holder with the block interface that the modulator factory expects.
struct FakeBlock {
    void* memory = nullptr;
    void (*destroy)(void*) = nullptr;
    bool failNext = false;

    bool holdsObject() const { return memory != nullptr; }
    void destroyObject()
    {
        if (memory) {
            destroy(memory);
            ::operator delete(memory, std::align_val_t{64});
            memory = nullptr;
        }
    }
    void* allocateObject(size_t size, size_t, void (*destroyFn)(void*))
    {
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        memory = ::operator new(size, std::align_val_t{64});
        std::memset(memory, 0, size);
        destroy = destroyFn;
        return memory;
    }
    ~FakeBlock() { destroyObject(); }
};

struct FakeHolder {
    FakeBlock block;
    int32_t kind = 0;
    Modulator* object() const { return static_cast<Modulator*>(block.memory); }
};

// A modulator built by the factory and kept alive by the test.
struct Built {
    FakeHolder holder;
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
