/*
 * Drives CpuDetector with CPUID answers that each test writes into a fake, then, in x86-64 builds,
 * checks the free functions against the machine's own processor. A test fills the fake and builds
 * a detector on it; the detector reads nothing until a query needs it. The feature registers are
 * then read once and kept, while the vendor is read afresh on each query. The detector holds the
 * fake itself, so changing the fake between queries tells kept values from fresh ones.
 */
#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <string>

namespace {

using platform::CpuDetector;
using platform::CpuidRegisters;
using platform::CpuQuery;

// A processor whose CPUID answers the tests write.
class FakeCpuid : public platform::CpuidSource {
public:
    // The defaults describe a processor that has CPUID and runs SSE, so a test switches off only
    // what it is about.
    bool cpuidPresent = true;
    bool sseRuns = true;
    // A leaf that is not in the map answers zeros in all four registers, which the detector sees
    // as nothing reported.
    std::map<uint32_t, CpuidRegisters> leaves;
    // Counts the calls the detector makes, not the setters below, so a test can show how often the
    // processor was asked.
    int calls = 0;

    bool hasCpuid() override
    {
        ++calls;
        return cpuidPresent;
    }
    CpuidRegisters cpuid(uint32_t leaf) override
    {
        ++calls;
        auto it = leaves.find(leaf);
        return it == leaves.end() ? CpuidRegisters{} : it->second;
    }
    bool executesSse() override
    {
        ++calls;
        return sseRuns;
    }

    // The arguments come as EBX, EDX, ECX, the order in which CPUID spreads the vendor text, but
    // the struct is filled as EAX, EBX, ECX, EDX. The 1 in EAX reports leaf 1 as the highest
    // standard leaf.
    void setVendor(uint32_t ebx, uint32_t edx, uint32_t ecx) { leaves[0] = {1, ebx, ecx, edx}; }
    void setIntel() { setVendor(0x756E6547, 0x49656E69, 0x6C65746E); }
    void setAmd() { setVendor(0x68747541, 0x69746E65, 0x444D4163); }
    // Writes EDX alone, so a signature that a test put into EAX of leaf 1 stays as it is.
    void setStandardFeatures(uint32_t edx) { leaves[1].edx = edx; }
    void setExtended(uint32_t signature, uint32_t features)
    {
        // EAX of leaf 0x80000000 names the highest extended leaf. Without this line the detector
        // must ignore whatever leaf 0x80000001 holds.
        leaves[0x80000000u].eax = 0x80000001u;
        leaves[0x80000001u] = {signature, 0, 0, features};
    }
};

// The first three are bits of EDX in leaf 1 and go to setStandardFeatures; k3DNow is a bit of EDX
// in leaf 0x80000001 and goes to setExtended.
constexpr uint32_t kMmx = 1u << 23;
constexpr uint32_t kSse = 1u << 25;
constexpr uint32_t kSse2 = 1u << 26;
constexpr uint32_t k3DNow = 1u << 31;

TEST(CpuTest, WithoutCpuidEverythingIsZero)
{
    FakeCpuid fake;
    fake.cpuidPresent = false;
    // The leaves are filled on purpose: the zeros expected below can then come only from the
    // missing CPUID, not from empty registers.
    fake.setIntel();
    fake.setStandardFeatures(0xFFFFFFFF);
    CpuDetector cpu(fake);
    for (int q = 0; q <= 12; ++q)
        EXPECT_EQ(cpu.query(q), 0) << q;
    // The state is 0 before any detection, 1 once the registers were read and -1 when there is no
    // CPUID to read them with.
    EXPECT_EQ(cpu.detectionState(), -1);
    EXPECT_FALSE(cpu.hasMmx());
    EXPECT_FALSE(cpu.has3DNow());
    EXPECT_FALSE(cpu.sseSupportedByCpu());
    EXPECT_FALSE(cpu.hasSse());
    EXPECT_EQ(cpu.featureFlags(), 0u);
}

TEST(CpuTest, QueriesOutOfRangeDoNotTouchTheProcessor)
{
    FakeCpuid fake;
    fake.setIntel();
    CpuDetector cpu(fake);
    // 12 is the last valid query, so 13 is the first beyond the range; the extremes catch a check
    // of one end only.
    for (int q : {13, 14, -1, INT_MIN, INT_MAX})
        EXPECT_EQ(cpu.query(q), 0) << q;
    // Covers the constructor too, since the count starts before the detector is built.
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(cpu.detectionState(), 0);
}

TEST(CpuTest, Vendor)
{
    const struct {
        uint32_t ebx, edx, ecx;
        int vendor;
    } cases[] = {
        {0x68747541, 0x69746E65, 0x444D4163, platform::kCpuVendorAmd},
        {0x756E6547, 0x49656E69, 0x6C65746E, platform::kCpuVendorIntel},
        {0x69727943, 0x736E4978, 0x64656174, platform::kCpuVendorCyrix},
        {0x746E6543, 0x48727561, 0x736C7561, platform::kCpuVendorCentaur},
        {0x756E6547, 0x49656E69, 0x444D4163, platform::kCpuVendorUnknown}, // words of two vendors
        {0x756E6547, 0x6C65746E, 0x49656E69, platform::kCpuVendorUnknown}, // EDX and ECX swapped
        {0, 0, 0, platform::kCpuVendorUnknown},
    };
    for (const auto& c : cases) {
        FakeCpuid fake;
        fake.setVendor(c.ebx, c.edx, c.ecx);
        CpuDetector cpu(fake);
        EXPECT_EQ(cpu.query(CpuQuery::Vendor), c.vendor) << std::hex << c.ebx << ' ' << c.edx << ' ' << c.ecx;
    }
}

TEST(CpuTest, VendorIsAskedAgainOnEveryCall)
{
    FakeCpuid fake;
    fake.setIntel();
    CpuDetector cpu(fake);
    EXPECT_EQ(cpu.query(CpuQuery::Vendor), platform::kCpuVendorIntel);
    // A detector that kept the first vendor would still answer Intel after this change.
    fake.setAmd();
    EXPECT_EQ(cpu.query(CpuQuery::Vendor), platform::kCpuVendorAmd);
}

TEST(CpuTest, StandardFeatureBits)
{
    // Bit numbers in EDX of leaf 1. Setting one bit at a time and asking for all of them shows
    // both a query that reads the wrong bit and one that reads several.
    const struct {
        CpuQuery query;
        int bit;
    } cases[] = {
        {CpuQuery::Fpu, 0}, {CpuQuery::Vme, 1}, {CpuQuery::De, 2},  {CpuQuery::Pse, 3},  {CpuQuery::Tsc, 4},
        {CpuQuery::Msr, 5}, {CpuQuery::Pae, 6}, {CpuQuery::Mce, 7}, {CpuQuery::Mmx, 23},
    };
    for (const auto& c : cases) {
        FakeCpuid fake;
        fake.setIntel();
        fake.setStandardFeatures(1u << c.bit);
        CpuDetector cpu(fake);
        EXPECT_EQ(cpu.query(CpuQuery::HasCpuid), 1);
        for (const auto& other : cases)
            EXPECT_EQ(cpu.query(other.query), other.bit == c.bit ? 1 : 0) << "bit " << c.bit << " query "
                                                                            << static_cast<int>(other.query);
        // This flag comes from the extended leaf, which is not reported here, so no standard bit
        // may turn it on.
        EXPECT_EQ(cpu.query(CpuQuery::Amd3DNow), 0);
    }
}

TEST(CpuTest, FeatureRegistersAreReadOnce)
{
    FakeCpuid fake;
    fake.setIntel();
    fake.setStandardFeatures(kMmx);
    CpuDetector cpu(fake);
    EXPECT_TRUE(cpu.hasMmx());
    EXPECT_EQ(cpu.detectionState(), 1);
    // Both registers change after the first detection: MMX goes and 3DNow comes. The answers must
    // still be the old ones, which also shows that one detection reads the standard and the
    // extended leaf together.
    fake.setStandardFeatures(0);
    fake.setExtended(0, k3DNow);
    EXPECT_TRUE(cpu.hasMmx());
    EXPECT_FALSE(cpu.has3DNow());
}

TEST(CpuTest, ExtendedLeafIsReadOnlyWhenReported)
{
    FakeCpuid fake;
    fake.setAmd();
    // Leaf 0x80000001 holds values, but 0x80000000 does not report it.
    fake.leaves[0x80000001u] = {0x00000580, 0, 0, k3DNow};
    CpuDetector cpu(fake);
    EXPECT_FALSE(cpu.has3DNow());
    EXPECT_EQ(cpu.query(CpuQuery::ModelClass), 0);

    FakeCpuid reported;
    reported.setAmd();
    // The same values, now reported. Signature 0x580 is family 5 (bits 8 to 11) and model 8 (bits
    // 4 to 7), which is class 4 for AMD.
    reported.setExtended(0x00000580, k3DNow);
    CpuDetector withLeaf(reported);
    EXPECT_TRUE(withLeaf.has3DNow());
    EXPECT_EQ(withLeaf.query(CpuQuery::ModelClass), 4);
}

TEST(CpuTest, ModelClassFromTheExtendedSignature)
{
    enum { Amd, Intel, Cyrix };
    // Class 0 means no known class. The rows probe the edges of each range, such as AMD family 5,
    // where models 0 to 3 give 2, 4 to 7 give 3 and 10 gives 0 again. Cyrix gets 0 for any
    // signature tried.
    const struct {
        int vendor;
        uint32_t family, model;
        int modelClass;
    } cases[] = {
        {Amd, 4, 0, 1},     {Amd, 4, 15, 1},    {Amd, 5, 0, 2},     {Amd, 5, 3, 2},     {Amd, 5, 4, 3},
        {Amd, 5, 7, 3},     {Amd, 5, 8, 4},     {Amd, 5, 9, 5},     {Amd, 5, 10, 0},    {Amd, 6, 0, 6},
        {Amd, 6, 15, 6},    {Amd, 7, 0, 0},     {Amd, 15, 1, 0},    {Intel, 4, 0, 7},   {Intel, 4, 1, 7},
        {Intel, 4, 2, 8},   {Intel, 4, 3, 9},   {Intel, 4, 4, 10},  {Intel, 4, 5, 11},  {Intel, 4, 6, 0},
        {Intel, 4, 7, 12},  {Intel, 4, 8, 13},  {Intel, 4, 9, 0},   {Intel, 5, 0, 0},   {Intel, 5, 1, 14},
        {Intel, 5, 2, 14},  {Intel, 5, 3, 14},  {Intel, 5, 4, 15},  {Intel, 5, 5, 0},   {Intel, 6, 0, 0},
        {Intel, 6, 1, 16},  {Intel, 6, 2, 0},   {Intel, 6, 3, 17},  {Intel, 6, 4, 0},   {Intel, 6, 5, 17},
        {Intel, 6, 6, 18},  {Intel, 6, 7, 19},  {Intel, 6, 8, 0},   {Cyrix, 5, 2, 0},   {Cyrix, 6, 0, 0},
    };
    // For example, Intel family 6, model 7 makes the signature 0xFFFF067B, and the detector must
    // cut out the 6 and the 7 to reach class 19.
    for (const auto& c : cases) {
        FakeCpuid fake;
        if (c.vendor == Amd)
            fake.setAmd();
        else if (c.vendor == Intel)
            fake.setIntel();
        else
            fake.setVendor(0x69727943, 0x736E4978, 0x64656174);
        // Stepping and the high bits must not matter.
        fake.setExtended(0xFFFF0000u | (c.family << 8) | (c.model << 4) | 0xB, 0);
        CpuDetector cpu(fake);
        EXPECT_EQ(cpu.query(CpuQuery::ModelClass), c.modelClass)
            << "vendor " << c.vendor << " family " << c.family << " model " << c.model;
    }
}

TEST(CpuTest, IntelWithoutExtendedSignatureHasNoModelClass)
{
    FakeCpuid fake;
    fake.setIntel();
    fake.leaves[1].eax = 0x00000673; // family 6, model 7 in the standard signature
    // The extended leaf is reported but its signature is zero. If the detector fell back to the
    // standard signature above, it would answer 19.
    fake.setExtended(0, 0);
    CpuDetector cpu(fake);
    EXPECT_EQ(cpu.query(CpuQuery::ModelClass), 0);
}

TEST(CpuTest, SseNeedsBothProcessorAndSystem)
{
    FakeCpuid fake;
    fake.setIntel();
    fake.setStandardFeatures(kMmx | kSse | kSse2);
    fake.sseRuns = false;
    CpuDetector cpu(fake);
    EXPECT_TRUE(cpu.sseSupportedByCpu());
    EXPECT_FALSE(cpu.sseSupportedByOs());
    EXPECT_FALSE(cpu.sseUsable());
    EXPECT_FALSE(cpu.hasSse());
    EXPECT_EQ(cpu.featureFlags(), platform::kFeatureMmx) << "no SSE2 without SSE";
}

TEST(CpuTest, SseTestDoesNotAskTheSystemWhenTheProcessorLacksIt)
{
    FakeCpuid fake;
    fake.setIntel();
    fake.setStandardFeatures(kMmx);
    CpuDetector cpu(fake);
    // Taken after the detector is built, so the difference counts only what sseUsable asks for.
    const int before = fake.calls;
    EXPECT_FALSE(cpu.sseUsable());
    EXPECT_EQ(fake.calls - before, 3) << "hasCpuid, leaf 0, leaf 1 and no SSE instruction";
}

TEST(CpuTest, SseWithoutExtendedLeaves)
{
    FakeCpuid fake;
    fake.setIntel();
    // SSE is set without MMX, so the flags must hold the SSE bit alone: neither feature implies
    // the other.
    fake.setStandardFeatures(kSse);
    CpuDetector cpu(fake);
    EXPECT_TRUE(cpu.hasSse());
    EXPECT_FALSE(cpu.has3DNow());
    EXPECT_EQ(cpu.featureFlags(), platform::kFeatureSse);
}

TEST(CpuTest, FeatureFlags)
{
    // SSE2 counts only together with SSE, so MMX with SSE2 gives MMX alone. When SSE instructions
    // do not run, both SSE flags drop out while MMX and 3DNow stay; 0xF is all four flags.
    const struct {
        uint32_t standard;
        uint32_t extended;
        bool sseRuns;
        uint32_t flags;
    } cases[] = {
        {0, 0, true, 0},
        {kMmx, 0, true, platform::kFeatureMmx},
        {kMmx | kSse, 0, true, platform::kFeatureMmx | platform::kFeatureSse},
        {kMmx | kSse | kSse2, 0, true, platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2},
        {kMmx | kSse2, 0, true, platform::kFeatureMmx},
        {kMmx, k3DNow, true, platform::kFeatureMmx | platform::kFeature3DNow},
        {kMmx | kSse | kSse2, k3DNow, true, 0xF},
        {kMmx | kSse | kSse2, k3DNow, false, platform::kFeatureMmx | platform::kFeature3DNow},
    };
    for (const auto& c : cases) {
        FakeCpuid fake;
        fake.setAmd();
        fake.setStandardFeatures(c.standard);
        fake.setExtended(0, c.extended);
        fake.sseRuns = c.sseRuns;
        CpuDetector cpu(fake);
        EXPECT_EQ(cpu.featureFlags(), c.flags) << std::hex << c.standard << ' ' << c.extended << ' ' << c.sseRuns;
    }
}

#if defined(__x86_64__)

// The vendor text the kernel reports for the first processor listed, as a second opinion on the
// detector's own answer. It is empty when the file cannot be read or has no such line.
std::string vendorFromProcCpuinfo()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // A search from the end that may start only at position 0 tests whether the line begins
        // with the word.
        if (line.rfind("vendor_id", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? std::string() : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return {};
}

// What every x86-64 processor has (and a Linux kernel needs to boot on
// it); nothing beyond that is assumed.
TEST(CpuTest, ThisProcessor)
{
    EXPECT_EQ(platform::cpuQuery(CpuQuery::HasCpuid), 1);
    EXPECT_EQ(platform::cpuQuery(CpuQuery::Fpu), 1);
    EXPECT_EQ(platform::cpuQuery(CpuQuery::Msr), 1);
    EXPECT_EQ(platform::cpuQuery(CpuQuery::Pae), 1);
    EXPECT_TRUE(platform::cpuHasMmx());
    EXPECT_TRUE(platform::sseSupportedByCpu());
    EXPECT_TRUE(platform::sseSupportedByOs());
    EXPECT_TRUE(platform::sseUsable());
    EXPECT_TRUE(platform::cpuHasSse());
    EXPECT_EQ(platform::cpuQuery(13), 0);
    EXPECT_EQ(platform::cpuQuery(-1), 0);

    const int vendor = platform::cpuQuery(CpuQuery::Vendor);
    // The vendor is read again on each call, so two calls must agree on a real processor.
    EXPECT_EQ(platform::cpuQuery(CpuQuery::Vendor), vendor);
    const std::string cpuinfo = vendorFromProcCpuinfo();
    const std::map<std::string, int> known = {
        {"AuthenticAMD", platform::kCpuVendorAmd},
        {"GenuineIntel", platform::kCpuVendorIntel},
        {"CentaurHauls", platform::kCpuVendorCentaur},
    };
    // A vendor text outside the table must give the unknown vendor. With no text at all there is
    // nothing to compare, and the check is skipped.
    if (auto it = known.find(cpuinfo); it != known.end()) {
        EXPECT_EQ(vendor, it->second);
    } else if (!cpuinfo.empty()) {
        EXPECT_EQ(vendor, platform::kCpuVendorUnknown) << cpuinfo;
    }

    const int modelClass = platform::cpuQuery(CpuQuery::ModelClass);
    // The class depends on the machine, so only its range is checked: 0 for none, up to 19, the
    // highest in the table of signatures above.
    EXPECT_GE(modelClass, 0);
    EXPECT_LE(modelClass, 19);
}

TEST(CpuTest, ProcessFeatureWord)
{
    // The word is filled here, so this call comes before the first read of processorFeatures.
    platform::initProcessorFeatures();
    const uint32_t flags = platform::processorFeatures();
    // MMX, SSE and SSE2 belong to every x86-64 processor; 3DNow does not, so it is compared with
    // the detector's answer instead.
    EXPECT_EQ(flags & (platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2),
              platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2);
    EXPECT_EQ((flags & platform::kFeature3DNow) != 0, platform::cpuHas3DNow());
    EXPECT_EQ(flags & ~0xFu, 0u);
    // A second call must leave the word as it was.
    platform::initProcessorFeatures();
    EXPECT_EQ(platform::processorFeatures(), flags);
}

#endif

} // namespace
