#include "platform/Simd.h"

#include <cstdlib>
#include <cstring>

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace platform {

namespace {

// The one probe of the processor: libgcc's, which for AVX2 includes the
// system's register-state check and on x86-64 can take SSE as usable.
struct Probe {
    SimdLevel level = SimdLevel::Plain;
    uint32_t features = 0;
};

Probe probe()
{
    Probe p;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        p.level = SimdLevel::Avx2;
    else if (__builtin_cpu_supports("sse2"))
        p.level = SimdLevel::Sse2;
    if (__builtin_cpu_supports("mmx"))
        p.features |= kFeatureMmx;
    if (__builtin_cpu_supports("sse")) {
        p.features |= kFeatureSse;
        if (__builtin_cpu_supports("sse2"))
            p.features |= kFeatureSse2;
    }
#if defined(__clang__)
    // clang's probe has no name for 3DNow!: the extended leaf tells it.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (edx & (1u << 31)) != 0)
        p.features |= kFeature3DNow;
#else
    if (__builtin_cpu_supports("3dnow"))
        p.features |= kFeature3DNow;
#endif
#endif
    return p;
}

const Probe& processor()
{
    static const Probe p = probe();
    return p;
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
    return processor().level;
}

uint32_t processorFeatures()
{
    return processor().features;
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
