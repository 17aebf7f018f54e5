/*
 * Reads the processor's CPUID words and saved register state once, and derives from that one
 * reading both the SIMD level and the feature word. Data flows from processorCpuid through
 * readProcessor into the cached processorReading. simdLevelOf and processorFeaturesOf take a
 * reading as their argument, so they can also be given one that does not come from this processor.
 * The GW_SIMD environment variable can lower the level simdLevel reports, but leaves
 * detectedSimdLevel and the feature word unchanged.
 */
#include "platform/Simd.h"

#include "platform/CpuQuery.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define GW_HAVE_CPUID 1
#endif

namespace platform {

namespace {

constexpr uint32_t kExtendedLeafSignature = 0x80000001u;
constexpr uint32_t kStructuredLeaf = 7;

// Leaf 1 EDX.
constexpr int kSseBit = 25;
constexpr int kSse2Bit = 26;
// Leaf 1 ECX.
constexpr int kOsXsaveBit = 27;
constexpr int kAvxBit = 28;
// Leaf 7 EBX.
constexpr int kAvx2Bit = 5;
constexpr uint32_t kAvx512Bits = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31); // F, DQ, BW, VL
// XCR0: the system saves the SSE and the upper AVX registers; and with
// them the masks and the 512-bit registers.
constexpr uint64_t kSseAndAvxState = 0x6;
constexpr uint64_t kAvx512State = 0xE6;

bool bit(uint32_t word, int index)
{
    return ((word >> index) & 1u) != 0;
}

} // namespace

bool processorCpuid(uint32_t leaf, uint32_t subLeaf, CpuidRegisters& out)
{
    // Cleared first, so a false return leaves no stale words of an earlier leaf: readProcessor
    // reuses one variable for its calls.
    out = {};
#ifdef GW_HAVE_CPUID
    // Checks the highest leaf of the range first (on 32-bit x86 also the
    // flags' ID bit).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(leaf, subLeaf, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    out = {eax, ebx, ecx, edx};
    return true;
#else
    (void)leaf;
    (void)subLeaf;
    return false;
#endif
}

CpuidReading readProcessor()
{
    CpuidReading r;
    CpuidRegisters leaf;
    if (!processorCpuid(0, 0, leaf))
        return r;
    r.hasCpuid = true;
    r.maxLeaf = leaf.eax;
    r.vendor[0] = leaf.ebx;
    r.vendor[1] = leaf.edx;
    r.vendor[2] = leaf.ecx;
    if (processorCpuid(1, 0, leaf)) {
        r.standardFeatures = leaf.edx;
        r.standardFeaturesEcx = leaf.ecx;
    }
    if (processorCpuid(kStructuredLeaf, 0, leaf))
        r.structuredFeatures = leaf.ebx;
    if (processorCpuid(kExtendedLeafSignature, 0, leaf)) {
        r.extendedSignature = leaf.eax;
        r.extendedFeatures = leaf.edx;
    }
#ifdef GW_HAVE_CPUID
    // XGETBV raises an invalid-opcode fault unless the system has enabled it, which this bit
    // reports. Without it the saved state stays 0 and simdLevelOf cannot go past Sse2.
    if (bit(r.standardFeaturesEcx, kOsXsaveBit)) {
        uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        r.savedRegisterState = (uint64_t{high} << 32) | low;
    }
#endif
    // Asked only of a processor that has SSE, as an older system could
    // refuse the instruction.
    r.sseRuns = bit(r.standardFeatures, kSseBit) && sseSupportedByOs();
    return r;
}

const CpuidReading& processorReading()
{
    static const CpuidReading reading = readProcessor();
    return reading;
}

SimdLevel simdLevelOf(const CpuidReading& r)
{
    if (!sseUsable(r) || !bit(r.standardFeatures, kSse2Bit))
        return SimdLevel::Plain;
    // The processor's AVX bit is not enough: the system must also save the wide registers on a
    // context switch. A state of 0x7 masked with 0x6 gives 0x6 and passes; 0x3 gives 0x2, and the
    // level stays at Sse2.
    const bool avxState = bit(r.standardFeaturesEcx, kOsXsaveBit) && bit(r.standardFeaturesEcx, kAvxBit)
                          && (r.savedRegisterState & kSseAndAvxState) == kSseAndAvxState;
    if (!avxState || !bit(r.structuredFeatures, kAvx2Bit))
        return SimdLevel::Sse2;
    // All four extensions and all the state bits must be present. A state of 0x7 masked with 0xE6
    // gives 0x6, so such a machine gets Avx2 even with all four feature bits set.
    const bool avx512 = (r.structuredFeatures & kAvx512Bits) == kAvx512Bits
                        && (r.savedRegisterState & kAvx512State) == kAvx512State;
    return avx512 ? SimdLevel::Avx512 : SimdLevel::Avx2;
}

uint32_t processorFeaturesOf(const CpuidReading& r)
{
    uint32_t features = 0;
    if (cpuQuery(r, CpuQuery::Mmx))
        features |= kFeatureMmx;
    if (sseUsable(r)) {
        features |= kFeatureSse;
        if (bit(r.standardFeatures, kSse2Bit))
            features |= kFeatureSse2;
    }
    if (cpuQuery(r, CpuQuery::Amd3DNow))
        features |= kFeature3DNow;
    return features;
}

namespace {

SimdLevel chosen()
{
    const SimdLevel detected = detectedSimdLevel();
    const char* asked = std::getenv("GW_SIMD");
    if (asked == nullptr)
        return detected;
    // Text that matches none of the names leaves the detected level in place.
    SimdLevel level = detected;
    if (std::strcmp(asked, "plain") == 0)
        level = SimdLevel::Plain;
    else if (std::strcmp(asked, "sse2") == 0)
        level = SimdLevel::Sse2;
    else if (std::strcmp(asked, "avx2") == 0)
        level = SimdLevel::Avx2;
    else if (std::strcmp(asked, "avx512") == 0)
        level = SimdLevel::Avx512;
    // Never more than the processor has.
    return static_cast<int>(level) < static_cast<int>(detected) ? level : detected;
}

} // namespace

SimdLevel detectedSimdLevel()
{
    static const SimdLevel level = simdLevelOf(processorReading());
    return level;
}

uint32_t processorFeatures()
{
    static const uint32_t features = processorFeaturesOf(processorReading());
    return features;
}

SimdLevel simdLevel()
{
    // The environment is read at the first call, so a later change of GW_SIMD has no effect.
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
    case SimdLevel::Avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace platform
