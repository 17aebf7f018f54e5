#pragma once

namespace platform {

// The widest vector unit the signal kernels may use. On x86-64 SSE2 is always
// there; AVX2 also needs the system to save the wider registers.
enum class SimdLevel : int {
    Plain = 0,
    Sse2 = 1,
    Avx2 = 2,
};

// What the processor and the system offer, found once.
SimdLevel detectedSimdLevel();

// The level every kernel table is filled for: the detected one, or a lower
// one asked for by GW_SIMD=plain|sse2|avx2 in the environment (benchmarks and
// tests compare forms that way). Read once; any thread.
SimdLevel simdLevel();

const char* simdLevelName(SimdLevel level);

} // namespace platform
