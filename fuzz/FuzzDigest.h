#pragma once

// What a harness run reports, folded into one number, so that two runs of an
// input can be compared (FNV-1a).

#include <cstddef>
#include <cstdint>

namespace fuzzing {

class Digest {
public:
    void add(const void* bytes, size_t count)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < count; ++i)
            mValue = (mValue ^ p[i]) * 0x100000001B3ull;
    }
    template <class T>
    void add(const T& value)
    {
        add(&value, sizeof value);
    }
    void addFrames(const float* frames, size_t count) { add(frames, count * sizeof(float)); }
    uint64_t value() const { return mValue; }

private:
    uint64_t mValue = 0xCBF29CE484222325ull;
};

} // namespace fuzzing
