#include "platform/Cpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define GW_HAVE_CPUID 1
#endif

namespace platform {

namespace {

constexpr uint32_t kExtendedLeafBase = 0x80000000u;
constexpr uint32_t kExtendedLeafSignature = 0x80000001u;
constexpr uint32_t kSseBit = 1u << 25;
constexpr uint32_t kSse2Bit = 1u << 26;
constexpr uint32_t kMmxBit = 1u << 23;
constexpr uint32_t k3DNowBit = 1u << 31;

class HardwareCpuid final : public CpuidSource {
public:
    bool hasCpuid() override
    {
#ifdef GW_HAVE_CPUID
        // On 32-bit x86 this also tries the EFLAGS ID bit.
        return __get_cpuid_max(0, nullptr) != 0;
#else
        return false;
#endif
    }

    CpuidRegisters cpuid(uint32_t leaf) override
    {
        CpuidRegisters r;
#ifdef GW_HAVE_CPUID
        __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
        (void)leaf;
#endif
        return r;
    }

    bool executesSse() override
    {
#if defined(__x86_64__)
        // SSE is part of the x86-64 architecture and every system for it
        // saves the vector registers, so the instruction cannot fault.
        __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
        return true;
#elif defined(__i386__) && defined(__SSE__)
        // Built for SSE: the program could not run at all without it.
        __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
        return true;
#else
        return false;
#endif
    }
};

struct VendorWords {
    CpuVendor vendor;
    uint32_t ebx, edx, ecx;
};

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

constexpr ModelClassEntry kModelClasses[] = {
    {kCpuVendorAmd, 4, 0, 15, 1},     {kCpuVendorAmd, 5, 0, 3, 2},      {kCpuVendorAmd, 5, 4, 7, 3},
    {kCpuVendorAmd, 5, 8, 8, 4},      {kCpuVendorAmd, 5, 9, 9, 5},      {kCpuVendorAmd, 6, 0, 15, 6},
    {kCpuVendorIntel, 4, 0, 1, 7},    {kCpuVendorIntel, 4, 2, 2, 8},    {kCpuVendorIntel, 4, 3, 3, 9},
    {kCpuVendorIntel, 4, 4, 4, 10},   {kCpuVendorIntel, 4, 5, 5, 11},   {kCpuVendorIntel, 4, 7, 7, 12},
    {kCpuVendorIntel, 4, 8, 8, 13},   {kCpuVendorIntel, 5, 1, 3, 14},   {kCpuVendorIntel, 5, 4, 4, 15},
    {kCpuVendorIntel, 6, 1, 1, 16},   {kCpuVendorIntel, 6, 3, 3, 17},   {kCpuVendorIntel, 6, 5, 5, 17},
    {kCpuVendorIntel, 6, 6, 6, 18},   {kCpuVendorIntel, 6, 7, 7, 19},
};

bool bit(uint32_t word, int index)
{
    return ((word >> index) & 1u) != 0;
}

std::atomic<uint32_t> gProcessorFeatures{0};

// Detected once, while the first caller initialises it; afterwards it is
// only read, so any thread may ask.
CpuDetector& processDetector()
{
    static CpuDetector detector = [] {
        CpuDetector d(hardwareCpuid());
        d.query(CpuQuery::HasCpuid);
        return d;
    }();
    return detector;
}

} // namespace

CpuidSource& hardwareCpuid()
{
    static HardwareCpuid source;
    return source;
}

void CpuDetector::detect()
{
    if (!mSource.hasCpuid()) {
        mDetectionState = -1;
        return;
    }
    mStandardFeatures = mSource.cpuid(1).edx;
    if (mSource.cpuid(kExtendedLeafBase).eax >= kExtendedLeafSignature) {
        const CpuidRegisters extended = mSource.cpuid(kExtendedLeafSignature);
        mExtendedSignature = extended.eax;
        mExtendedFeatures = extended.edx;
    }
    mDetectionState = 1;
}

int CpuDetector::query(int queryNumber)
{
    // Unsigned, so negative numbers are out of range too; checked before the
    // processor is asked anything.
    if (static_cast<unsigned>(queryNumber) > static_cast<unsigned>(CpuQuery::Amd3DNow))
        return 0;
    if (mDetectionState == 0)
        detect();
    if (mDetectionState == -1)
        return 0;

    switch (static_cast<CpuQuery>(queryNumber)) {
    case CpuQuery::Vendor: return vendor();
    case CpuQuery::ModelClass: return modelClass();
    case CpuQuery::HasCpuid: return 1;
    case CpuQuery::Fpu: return bit(mStandardFeatures, 0);
    case CpuQuery::Vme: return bit(mStandardFeatures, 1);
    case CpuQuery::De: return bit(mStandardFeatures, 2);
    case CpuQuery::Pse: return bit(mStandardFeatures, 3);
    case CpuQuery::Tsc: return bit(mStandardFeatures, 4);
    case CpuQuery::Msr: return bit(mStandardFeatures, 5);
    case CpuQuery::Pae: return bit(mStandardFeatures, 6);
    case CpuQuery::Mce: return bit(mStandardFeatures, 7);
    case CpuQuery::Mmx: return bit(mStandardFeatures, 23);
    case CpuQuery::Amd3DNow: return bit(mExtendedFeatures, 31);
    }
    return 0;
}

int CpuDetector::vendor()
{
    const CpuidRegisters r = mSource.cpuid(0);
    for (const VendorWords& v : kVendors) {
        if (r.ebx == v.ebx && r.edx == v.edx && r.ecx == v.ecx)
            return v.vendor;
    }
    return kCpuVendorUnknown;
}

// Family and model come from the extended signature, as they always have for
// this table; processors that leave that word 0 (Intel) get class 0.
int CpuDetector::modelClass()
{
    const int v = vendor();
    const uint32_t family = (mExtendedSignature >> 8) & 0xF;
    const uint32_t model = (mExtendedSignature >> 4) & 0xF;
    for (const ModelClassEntry& e : kModelClasses) {
        if (e.vendor == v && e.family == family && model >= e.firstModel && model <= e.lastModel)
            return e.modelClass;
    }
    return 0;
}

bool CpuDetector::sseSupportedByCpu()
{
    if (!mSource.hasCpuid())
        return false;
    mSource.cpuid(0);
    return (mSource.cpuid(1).edx & kSseBit) != 0;
}

uint32_t CpuDetector::featureFlags()
{
    uint32_t flags = 0;
    if (hasMmx())
        flags |= kFeatureMmx;
    if (sseUsable()) {
        flags |= kFeatureSse;
        // Asked of the processor rather than guessed from its family, so
        // every processor with SSE2 gets the SSE2 code paths.
        if (mStandardFeatures & kSse2Bit)
            flags |= kFeatureSse2;
    }
    if (has3DNow())
        flags |= kFeature3DNow;
    return flags;
}

int cpuQuery(int queryNumber)
{
    return processDetector().query(queryNumber);
}

bool cpuHasMmx()
{
    return processDetector().hasMmx();
}

bool cpuHas3DNow()
{
    return processDetector().has3DNow();
}

bool cpuHasSse()
{
    return sseUsable();
}

bool sseUsable()
{
    return sseSupportedByCpu() && sseSupportedByOs();
}

bool sseSupportedByCpu()
{
    return CpuDetector(hardwareCpuid()).sseSupportedByCpu();
}

bool sseSupportedByOs()
{
    return hardwareCpuid().executesSse();
}

void initProcessorFeatures()
{
    gProcessorFeatures.store(processDetector().featureFlags(), std::memory_order_relaxed);
}

uint32_t processorFeatures()
{
    return gProcessorFeatures.load(std::memory_order_relaxed);
}

} // namespace platform
