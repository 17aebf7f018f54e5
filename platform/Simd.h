#pragma once

#include <cstdint>

// How kernel families choose their vector forms. Each family keeps a small
// struct of function pointers (e.g. render::RenderKernels), a static
// forLevel(SimdLevel) that fills it with the best form of every kernel up to
// that level (the plain form at Plain), and one accessor that fills it once
// from simdLevel() (`const RenderKernels& renderKernels()`). Call sites read
// the table, never the processor, and no code asks the build for __SSE2__ or
// the like. The plain form is the reference: tests compare forLevel(Plain)
// with forLevel(detectedSimdLevel()) bit for bit. On x86-64 SSE2 is the
// baseline; an AVX2 form (compiled with __attribute__((target("avx2"))))
// or an AVX-512 one joins a table only where its benchmark shows it pays.

namespace platform {

// The widest vector unit the signal kernels may use. On x86-64 SSE2 is always
// there; AVX2 also needs the system to save the wider registers. AVX-512
// means the foundation with the DQ, BW and VL extensions, and the system
// saving the mask and 512-bit registers. (Some Intel processors slow their
// cores while 512-bit work runs; GW_SIMD=avx2 keeps to AVX2 there.)
enum class SimdLevel : int {
    Plain = 0,
    Sse2 = 1,
    Avx2 = 2,
    Avx512 = 3,
};

// What the processor and the system offer, found once.
SimdLevel detectedSimdLevel();

// The level every kernel table is filled for: the detected one, or a lower
// one asked for by GW_SIMD=plain|sse2|avx2|avx512 in the environment
// (benchmarks and tests compare forms that way). Read once; any thread.
SimdLevel simdLevel();

const char* simdLevelName(SimdLevel level);

// The process-wide processor feature word that the library start-up records,
// found by the same probe as the SIMD level. Code paths are chosen by
// simdLevel(), never by this word.
enum ProcessorFeature : uint32_t {
    kFeatureMmx = 0x1,
    kFeatureSse = 0x2, // the processor has SSE and the system lets us run it
    kFeature3DNow = 0x4,
    kFeatureSse2 = 0x8, // only together with kFeatureSse
};

// The ProcessorFeature bits, found once; any thread.
uint32_t processorFeatures();

// One reading of what the processor tells about itself (CPUID) and of the
// register state the system saves for us (XGETBV): the SIMD level, the
// feature word and cpuQuery are all made from it. Words of leaves the
// processor does not have stay 0.
struct CpuidReading {
    bool hasCpuid = false;
    uint32_t maxLeaf = 0;              // leaf 0 EAX
    uint32_t vendor[3] = {};           // leaf 0 EBX, EDX, ECX
    uint32_t standardFeatures = 0;     // leaf 1 EDX
    uint32_t standardFeaturesEcx = 0;  // leaf 1 ECX
    uint32_t structuredFeatures = 0;   // leaf 7 (sub-leaf 0) EBX
    uint32_t extendedSignature = 0;    // leaf 0x80000001 EAX
    uint32_t extendedFeatures = 0;     // leaf 0x80000001 EDX
    uint64_t savedRegisterState = 0;   // XCR0, when the system enables XGETBV
    bool sseRuns = false;              // the system executed an SSE instruction
};

// The four registers that CPUID answers for one leaf.
struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Runs CPUID leaf (with its sub-leaf) on the processor we run on; false,
// with every register 0, where it has no CPUID or no such leaf.
bool processorCpuid(uint32_t leaf, uint32_t subLeaf, CpuidRegisters& out);

// Asks the processor now.
CpuidReading readProcessor();
// The one reading of the processor we run on, made at the first call; any
// thread.
const CpuidReading& processorReading();
// What a reading allows: the widest vector unit and the ProcessorFeature
// bits.
SimdLevel simdLevelOf(const CpuidReading& reading);
uint32_t processorFeaturesOf(const CpuidReading& reading);

} // namespace platform
