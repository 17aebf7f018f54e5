/*
 * Turns CPUID words into numbered answers. Given a reading, cpuQuery works from that alone;
 * without one it takes processorReading() and, for vendor and model class, lays a fresh leaf 0
 * over a copy before asking the same switch. The SSE tests without a reading bypass it and run
 * CPUID through gCpuid. A replaced instruction therefore changes the vendor, model class and SSE
 * answers, while the other features stay as first read.
 */
#include "platform/CpuQuery.h"

#include <atomic>

namespace platform {

namespace {

// Never null, since setCpuidInstruction turns null into processorCpuid; runCpuid calls it
// unchecked. Relaxed order is enough because no other data is published through the pointer.
std::atomic<CpuidInstruction> gCpuid{processorCpuid};

bool runCpuid(uint32_t leaf, CpuidRegisters& out)
{
    return gCpuid.load(std::memory_order_relaxed)(leaf, 0, out);
}

struct VendorWords {
    CpuVendor vendor;
    // In the order the name reads, low byte first: 0x68747541 holds "Auth".
    uint32_t ebx, edx, ecx;
};

// Tried in this order; all three words must match.
constexpr VendorWords kVendors[] = {
    {kCpuVendorAmd, 0x68747541, 0x69746E65, 0x444D4163},     // AuthenticAMD
    {kCpuVendorIntel, 0x756E6547, 0x49656E69, 0x6C65746E},   // GenuineIntel
    {kCpuVendorCyrix, 0x69727943, 0x736E4978, 0x64656174},   // CyrixInstead
    {kCpuVendorCentaur, 0x746E6543, 0x48727561, 0x736C7561}, // CentaurHauls
};

struct ModelClassEntry {
    CpuVendor vendor;
    uint32_t family;
    uint32_t firstModel, lastModel;
    int modelClass;
};

// Model ranges include both ends and do not overlap, so row order is free. A gap, such as Intel
// family 4 model 6, gives class 0.
constexpr ModelClassEntry kModelClasses[] = {
    {kCpuVendorAmd, 4, 0, 15, 1},   {kCpuVendorAmd, 5, 0, 3, 2},    {kCpuVendorAmd, 5, 4, 7, 3},
    {kCpuVendorAmd, 5, 8, 8, 4},    {kCpuVendorAmd, 5, 9, 9, 5},    {kCpuVendorAmd, 6, 0, 15, 6},
    {kCpuVendorIntel, 4, 0, 1, 7},  {kCpuVendorIntel, 4, 2, 2, 8},  {kCpuVendorIntel, 4, 3, 3, 9},
    {kCpuVendorIntel, 4, 4, 4, 10}, {kCpuVendorIntel, 4, 5, 5, 11}, {kCpuVendorIntel, 4, 7, 7, 12},
    {kCpuVendorIntel, 4, 8, 8, 13}, {kCpuVendorIntel, 5, 1, 3, 14}, {kCpuVendorIntel, 5, 4, 4, 15},
    {kCpuVendorIntel, 6, 1, 1, 16}, {kCpuVendorIntel, 6, 3, 3, 17}, {kCpuVendorIntel, 6, 5, 5, 17},
    {kCpuVendorIntel, 6, 6, 6, 18}, {kCpuVendorIntel, 6, 7, 7, 19},
};

constexpr int kSseFeatureBit = 25; // of leaf 1 EDX

bool hasBit(uint32_t word, int index)
{
    return ((word >> index) & 1u) != 0;
}

CpuVendor vendorOf(const CpuidReading& r)
{
    for (const VendorWords& v : kVendors)
        if (r.vendor[0] == v.ebx && r.vendor[1] == v.edx && r.vendor[2] == v.ecx)
            return v.vendor;
    return kCpuVendorUnknown;
}

// Family and model come from the extended signature, as this table always
// took them; processors that leave that word 0 (Intel's) get class 0.
int modelClassOf(const CpuidReading& r)
{
    const CpuVendor vendor = vendorOf(r);
    // Bits 8 to 11 are the family, bits 4 to 7 the model: 0x58C gives family 5, model 8, which for
    // AMD is class 4.
    const uint32_t family = (r.extendedSignature >> 8) & 0xF;
    const uint32_t model = (r.extendedSignature >> 4) & 0xF;
    for (const ModelClassEntry& e : kModelClasses)
        if (e.vendor == vendor && e.family == family && model >= e.firstModel && model <= e.lastModel)
            return e.modelClass;
    return 0;
}

} // namespace

int cpuQuery(const CpuidReading& r, int query)
{
    // Unsigned, so that negative numbers are out of range too.
    if (static_cast<unsigned>(query) > static_cast<unsigned>(CpuQuery::Amd3DNow) || !r.hasCpuid)
        return 0;
    switch (static_cast<CpuQuery>(query)) {
    case CpuQuery::Vendor: return vendorOf(r);
    case CpuQuery::ModelClass: return modelClassOf(r);
    // A reading without CPUID has already returned 0 above.
    case CpuQuery::HasCpuid: return 1;
    case CpuQuery::Fpu: return hasBit(r.standardFeatures, 0);
    case CpuQuery::Vme: return hasBit(r.standardFeatures, 1);
    case CpuQuery::De: return hasBit(r.standardFeatures, 2);
    case CpuQuery::Pse: return hasBit(r.standardFeatures, 3);
    case CpuQuery::Tsc: return hasBit(r.standardFeatures, 4);
    case CpuQuery::Msr: return hasBit(r.standardFeatures, 5);
    case CpuQuery::Pae: return hasBit(r.standardFeatures, 6);
    case CpuQuery::Mce: return hasBit(r.standardFeatures, 7);
    case CpuQuery::Mmx: return hasBit(r.standardFeatures, 23);
    case CpuQuery::Amd3DNow: return hasBit(r.extendedFeatures, 31);
    }
    return 0;
}

bool sseUsable(const CpuidReading& r)
{
    return r.hasCpuid && hasBit(r.standardFeatures, kSseFeatureBit) && r.sseRuns;
}

CpuidInstruction setCpuidInstruction(CpuidInstruction instruction)
{
    return gCpuid.exchange(instruction ? instruction : processorCpuid);
}

int cpuQuery(int query)
{
    const CpuidReading& reading = processorReading();
    if (query != static_cast<int>(CpuQuery::Vendor) && query != static_cast<int>(CpuQuery::ModelClass))
        return cpuQuery(reading, query);
    // The vendor words come from leaf 0 run anew; where it gives none, the
    // vendor is unknown.
    CpuidReading withVendor = reading;
    CpuidRegisters leaf;
    // Zeroed words match no row of kVendors, so a failed run gives the unknown vendor and model
    // class 0.
    if (!reading.hasCpuid || !runCpuid(0, leaf))
        leaf = {};
    withVendor.vendor[0] = leaf.ebx;
    withVendor.vendor[1] = leaf.edx;
    withVendor.vendor[2] = leaf.ecx;
    // The model class joins the fresh vendor with the signature of the stored reading.
    return cpuQuery(withVendor, query);
}

bool cpuHasMmx()
{
    return cpuQuery(CpuQuery::Mmx) != 0;
}

bool cpuHas3DNow()
{
    return cpuQuery(CpuQuery::Amd3DNow) != 0;
}

bool cpuHasSse()
{
    return sseUsable();
}

bool sseUsable()
{
    // The order matters: the second test executes an SSE instruction, which would fault on a
    // processor without SSE.
    return sseSupportedByCpu() && sseSupportedByOs();
}

bool sseSupportedByCpu()
{
    // Leaf 0 first: a processor without CPUID has no SSE.
    CpuidRegisters leaf;
    // Both runs fill the same registers, so EDX here is that of leaf 1.
    return runCpuid(0, leaf) && runCpuid(1, leaf) && hasBit(leaf.edx, kSseFeatureBit);
}

bool sseSupportedByOs()
{
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
    // The clobber keeps the compiler from holding a live value in xmm0, which this clears.
    __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
    return true;
#else
    return false;
#endif
}

} // namespace platform
