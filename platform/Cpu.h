#pragma once

#include <cstdint>

namespace platform {

// What cpuQuery answers; numbers above Amd3DNow answer 0.
enum class CpuQuery : int {
    Vendor = 0,     // a CpuVendor
    ModelClass = 1, // see CpuDetector::modelClass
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

// The process-wide processor feature word that picks code paths.
enum ProcessorFeature : uint32_t {
    kFeatureMmx = 0x1,
    kFeatureSse = 0x2,   // the processor has SSE and the system lets us run it
    kFeature3DNow = 0x4,
    kFeatureSse2 = 0x8,  // only together with kFeatureSse
};

struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Where the detector gets its answers: the processor itself, or a stand-in
// that tests script.
class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    virtual bool hasCpuid() = 0;
    virtual CpuidRegisters cpuid(uint32_t leaf) = 0;
    // Executes one SSE instruction; false when the system does not allow it.
    virtual bool executesSse() = 0;
};

// The CPUID instruction of the processor we run on.
CpuidSource& hardwareCpuid();

// Identifies a processor through a CpuidSource. The feature registers are
// read once, at the first query; the vendor and the SSE tests ask again on
// every call. One thread at a time.
class CpuDetector {
public:
    explicit CpuDetector(CpuidSource& source) : mSource(source) {}

    // Any number is accepted; those outside the CpuQuery range answer 0.
    int query(int queryNumber);
    int query(CpuQuery q) { return query(static_cast<int>(q)); }
    bool hasMmx() { return query(CpuQuery::Mmx) != 0; }
    bool has3DNow() { return query(CpuQuery::Amd3DNow) != 0; }
    bool hasSse() { return sseUsable(); }
    bool sseUsable() { return sseSupportedByCpu() && sseSupportedByOs(); }
    bool sseSupportedByCpu();
    bool sseSupportedByOs() { return mSource.executesSse(); }
    // The ProcessorFeature bits.
    uint32_t featureFlags();

    // 0 not yet detected, -1 no CPUID instruction, 1 detected.
    int detectionState() const { return mDetectionState; }

private:
    void detect();
    int vendor();
    int modelClass();

    CpuidSource& mSource;
    int32_t mDetectionState = 0;
    uint32_t mStandardFeatures = 0;  // leaf 1 EDX
    uint32_t mExtendedSignature = 0; // leaf 0x80000001 EAX, 0 without that leaf
    uint32_t mExtendedFeatures = 0;  // leaf 0x80000001 EDX, 0 without that leaf
};

// The processor we run on.
int cpuQuery(int queryNumber);
inline int cpuQuery(CpuQuery q) { return cpuQuery(static_cast<int>(q)); }
bool cpuHasMmx();
bool cpuHas3DNow();
bool cpuHasSse();
bool sseUsable();
bool sseSupportedByCpu();
bool sseSupportedByOs();

// Fills the process-wide feature word from the processor; the library start-up
// calls it once. Safe to call again.
void initProcessorFeatures();
// The ProcessorFeature bits; 0 before initProcessorFeatures. Any thread.
uint32_t processorFeatures();

} // namespace platform
