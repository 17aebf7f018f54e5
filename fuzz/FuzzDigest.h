#pragma once

// What a harness run reports, folded into one number, so that two runs of an
// input can be compared (FNV-1a).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzing {

// Whether each input also plays a second time to be compared with the first:
// GW_FUZZ_CHECK_REUSE set in the environment.
inline bool checkingReuse()
{
    static const bool on = std::getenv("GW_FUZZ_CHECK_REUSE") != nullptr;
    return on;
}

// Worked out only when runs are compared: otherwise nobody reads it, and
// folding every rendered sample costs a good part of a run.
class Digest {
public:
    void add(const void* bytes, size_t count)
    {
        if (!mOn)
            return;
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
    bool mOn = checkingReuse();
    uint64_t mValue = 0xCBF29CE484222325ull;
};

} // namespace fuzzing
