#include "platform/Simd.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

SimdLevel detect()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // libgcc's answer for AVX2 includes the system's register-state check.
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse2"))
        return SimdLevel::Sse2;
#endif
    return SimdLevel::Plain;
}

SimdLevel chosen()
{
    const SimdLevel detected = detectedSimdLevel();
    const char* asked = std::getenv("GW_SIMD");
    if (asked == nullptr)
        return detected;
    SimdLevel level = detected;
    if (std::strcmp(asked, "plain") == 0)
        level = SimdLevel::Plain;
    else if (std::strcmp(asked, "sse2") == 0)
        level = SimdLevel::Sse2;
    else if (std::strcmp(asked, "avx2") == 0)
        level = SimdLevel::Avx2;
    // Never more than the processor has.
    return static_cast<int>(level) < static_cast<int>(detected) ? level : detected;
}

} // namespace

SimdLevel detectedSimdLevel()
{
    static const SimdLevel level = detect();
    return level;
}

SimdLevel simdLevel()
{
    static const SimdLevel level = chosen();
    return level;
}

const char* simdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Plain:
        return "plain";
    case SimdLevel::Sse2:
        return "sse2";
    case SimdLevel::Avx2:
        return "avx2";
    }
    return "unknown";
}

} // namespace platform
