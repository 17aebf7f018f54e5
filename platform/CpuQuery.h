#pragma once

#include "platform/Simd.h"

// The processor's identity and features by number, as the library start-up
// and the picture routines ask them. The answers come from the one
// processor reading (processorReading()), or from a reading handed in;
// only the vendor (and the model class made with it) and the SSE tests ask
// the processor anew at each call.

namespace platform {

// What cpuQuery answers; every other number (negative ones too) answers 0.
enum class CpuQuery : int {
    Vendor = 0,     // a CpuVendor
    ModelClass = 1, // a class of the model class table, 0 for any other processor
    HasCpuid = 2,
    Fpu = 3,
    Vme = 4,
    De = 5,
    Pse = 6,
    Tsc = 7,
    Msr = 8,
    Pae = 9,
    Mce = 10,
    Mmx = 11,
    Amd3DNow = 12,
};

enum CpuVendor : int {
    kCpuVendorUnknown = 0,
    kCpuVendorAmd = 1,
    kCpuVendorIntel = 2,
    kCpuVendorCyrix = 3,
    kCpuVendorCentaur = 4,
};

// The answer of a reading; 0 for everything when it found no CPUID.
int cpuQuery(const CpuidReading& reading, int query);
inline int cpuQuery(const CpuidReading& reading, CpuQuery query)
{
    return cpuQuery(reading, static_cast<int>(query));
}
// Whether a reading's processor has SSE and its system ran an SSE
// instruction.
bool sseUsable(const CpuidReading& reading);

// Runs CPUID on a processor, as processorCpuid does.
using CpuidInstruction = bool (*)(uint32_t leaf, uint32_t subLeaf, CpuidRegisters& out);
// The CPUID that the queries asked anew run: processorCpuid, or a stand-in
// processor that a test puts in its place (nullptr puts processorCpuid
// back). Returns the one it replaces. processorReading() never runs it.
CpuidInstruction setCpuidInstruction(CpuidInstruction instruction);

// The processor we run on; any thread.
int cpuQuery(int query);
inline int cpuQuery(CpuQuery query)
{
    return cpuQuery(static_cast<int>(query));
}
bool cpuHasMmx();
bool cpuHas3DNow();
bool cpuHasSse();
// sseSupportedByCpu, and then sseSupportedByOs.
bool sseUsable();
// The processor reports SSE; asked anew at each call.
bool sseSupportedByCpu();
// The system executes an SSE instruction; asked anew at each call.
bool sseSupportedByOs();

} // namespace platform
