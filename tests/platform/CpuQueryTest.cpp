/*
 * Checks how processor queries, the feature word and the SIMD level are derived from a CPUID
 * reading. Most tests build a reading by hand and pass it in, so they give the same result on any
 * machine. Two use the running processor: one compares the answers with the single stored reading
 * and, on x86-64, with the compiler's own probe; the other replaces the CPUID instruction to see
 * which calls run it again. The replacement works through static state and a global hook, so it
 * must be undone before other tests run, which its destructor does.
 */
#include "platform/CpuQuery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using platform::CpuidReading;
using platform::CpuidRegisters;
using platform::CpuQuery;
using platform::SimdLevel;

namespace {

// The vendor words of leaf 0 (EBX, EDX, ECX).
constexpr uint32_t kAmd[3] = {0x68747541, 0x69746E65, 0x444D4163};
// Each word holds four letters of the name, the first in the lowest byte. In the order EBX, EDX,
// ECX the three read GenuineIntel.
constexpr uint32_t kIntel[3] = {0x756E6547, 0x49656E69, 0x6C65746E};
constexpr uint32_t kCyrix[3] = {0x69727943, 0x736E4978, 0x64656174};
constexpr uint32_t kCentaur[3] = {0x746E6543, 0x48727561, 0x736C7561};

// Builds a reading that has CPUID, the given vendor and a signature, and sets no feature bits.
// Tests then set just the fields they are about, so a changed answer can come only from those.
CpuidReading readingOf(const uint32_t (&vendor)[3], uint32_t family = 0, uint32_t model = 0)
{
    CpuidReading r;
    r.hasCpuid = true;
    r.maxLeaf = 1;
    for (int i = 0; i < 3; ++i)
        r.vendor[i] = vendor[i];
    // Family goes into bits 8 to 11 and model into bits 4 to 7: family 5, model 8 gives 0x580.
    // Both arguments must stay below 16, or the model would run into the family.
    r.extendedSignature = family << 8 | model << 4;
    return r;
}

int query(const CpuidReading& r, CpuQuery q)
{
    return platform::cpuQuery(r, q);
}

// A processor that the test changes between calls, standing in for ours
// while the object lives: its answers to leaves 0 and 1, and the leaves it
// ran.
class StandInProcessor {
public:
    // Puts the replacement instruction in place and clears the log. The vendor words and the
    // feature bits are static and are not reset here, so a test sets them before it relies on
    // them.
    StandInProcessor()
    {
        platform::processorReading(); // made of our processor, before the stand-in
        // The earlier instruction is kept so that the destructor can put it back, also when a test
        // ends early on a failed assertion.
        mPrevious = platform::setCpuidInstruction(&cpuid);
        sHasCpuid = true;
        sRuns.clear();
    }
    ~StandInProcessor() { platform::setCpuidInstruction(mPrevious); }
    // A copy would restore the instruction a second time, perhaps while the other object still
    // needs its own.
    StandInProcessor(const StandInProcessor&) = delete;
    StandInProcessor& operator=(const StandInProcessor&) = delete;

    void setVendor(const uint32_t (&words)[3])
    {
        for (int i = 0; i < 3; ++i)
            sVendor[i] = words[i];
    }
    void setStandardFeatures(uint32_t edx) { sStandardFeatures = edx; }
    void setHasCpuid(bool has) { sHasCpuid = has; }
    // The leaves run since the last call.
    std::vector<uint32_t> takeRuns() { return std::exchange(sRuns, {}); }

private:
    // The function the hook calls. It is static because the hook takes a plain function pointer,
    // which is also why all that it reads is static. The subleaf is ignored.
    static bool cpuid(uint32_t leaf, uint32_t, CpuidRegisters& out)
    {
        // Logged before the check for CPUID, so an attempt on a processor without it is seen as
        // well.
        sRuns.push_back(leaf);
        // Cleared first, so a leaf that is refused leaves zeros and not old values.
        out = {};
        if (!sHasCpuid)
            return false;
        // Leaf 0 reports 1 as the highest leaf. The registers come in the order EAX, EBX, ECX, EDX
        // while sVendor is kept as EBX, EDX, ECX, so its last two words change places.
        if (leaf == 0)
            out = {1, sVendor[0], sVendor[2], sVendor[1]};
        else if (leaf == 1)
            out.edx = sStandardFeatures;
        // Leaves above 1 are refused, in keeping with the highest leaf reported.
        return leaf <= 1;
    }

    static inline uint32_t sVendor[3] = {};
    static inline uint32_t sStandardFeatures = 0;
    static inline bool sHasCpuid = true;
    static inline std::vector<uint32_t> sRuns;
    platform::CpuidInstruction mPrevious = nullptr;
};

} // namespace

// The vendor is known only when all three words match in their places. The mixed and reordered
// rows would pass a check of the first word alone, and a real vendor outside the four is unknown
// too.
TEST(CpuQueryTest, VendorFromAllThreeWords)
{
    const struct {
        const char* name;
        uint32_t words[3];
        int vendor;
    } cases[] = {
        {"AuthenticAMD", {kAmd[0], kAmd[1], kAmd[2]}, platform::kCpuVendorAmd},
        {"GenuineIntel", {kIntel[0], kIntel[1], kIntel[2]}, platform::kCpuVendorIntel},
        {"CyrixInstead", {kCyrix[0], kCyrix[1], kCyrix[2]}, platform::kCpuVendorCyrix},
        {"CentaurHauls", {kCentaur[0], kCentaur[1], kCentaur[2]}, platform::kCpuVendorCentaur},
        {"one word of another vendor", {kIntel[0], kIntel[1], kAmd[2]}, platform::kCpuVendorUnknown},
        {"the words in another order", {kIntel[0], kIntel[2], kIntel[1]}, platform::kCpuVendorUnknown},
        {"HygonGenuine", {0x6f677948, 0x6e65476e, 0x656e6975}, platform::kCpuVendorUnknown},
        {"nothing", {0, 0, 0}, platform::kCpuVendorUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query(readingOf(c.words), CpuQuery::Vendor), c.vendor) << c.name;
}

TEST(CpuQueryTest, ModelClassFromTheExtendedSignature)
{
    // A row covers the models from firstModel to lastModel, both included, of one family. For each
    // vendor and family listed, the rows together cover all 16 models, so a gap or an overlap in
    // the classes would show; 0 means no class.
    const struct {
        const uint32_t (&vendor)[3];
        uint32_t family, firstModel, lastModel;
        int modelClass;
    } table[] = {
        {kAmd, 4, 0, 15, 1},    {kAmd, 5, 0, 3, 2},     {kAmd, 5, 4, 7, 3},     {kAmd, 5, 8, 8, 4},
        {kAmd, 5, 9, 9, 5},     {kAmd, 5, 10, 15, 0},   {kAmd, 6, 0, 15, 6},    {kAmd, 7, 0, 15, 0},
        {kAmd, 3, 0, 15, 0},    {kIntel, 4, 0, 1, 7},   {kIntel, 4, 2, 2, 8},   {kIntel, 4, 3, 3, 9},
        {kIntel, 4, 4, 4, 10},  {kIntel, 4, 5, 5, 11},  {kIntel, 4, 6, 6, 0},   {kIntel, 4, 7, 7, 12},
        {kIntel, 4, 8, 8, 13},  {kIntel, 4, 9, 15, 0},  {kIntel, 5, 0, 0, 0},   {kIntel, 5, 1, 3, 14},
        {kIntel, 5, 4, 4, 15},  {kIntel, 5, 5, 15, 0},  {kIntel, 6, 0, 0, 0},   {kIntel, 6, 1, 1, 16},
        {kIntel, 6, 2, 2, 0},   {kIntel, 6, 3, 3, 17},  {kIntel, 6, 4, 4, 0},   {kIntel, 6, 5, 5, 17},
        {kIntel, 6, 6, 6, 18},  {kIntel, 6, 7, 7, 19},  {kIntel, 6, 8, 15, 0},  {kIntel, 15, 0, 15, 0},
        {kCyrix, 4, 0, 15, 0},  {kCyrix, 5, 0, 15, 0},  {kCyrix, 6, 0, 15, 0},  {kCentaur, 5, 0, 15, 0},
        {kCentaur, 6, 0, 15, 0},
    };
    // The row {kAmd, 5, 4, 7, 3} asks four times, for models 4, 5, 6 and 7, and expects class 3
    // each time.
    for (const auto& row : table)
        for (uint32_t model = row.firstModel; model <= row.lastModel; ++model)
            EXPECT_EQ(query(readingOf(row.vendor, row.family, model), CpuQuery::ModelClass), row.modelClass)
                << "vendor " << query(readingOf(row.vendor), CpuQuery::Vendor) << " family " << row.family
                << " model " << model;

    // Only the extended signature counts: an Intel processor that leaves it
    // 0 has class 0 whatever leaf 1 says; bits outside family and model
    // change nothing.
    CpuidReading intel = readingOf(kIntel);
    intel.standardFeatures = ~0u;
    EXPECT_EQ(query(intel, CpuQuery::ModelClass), 0);
    CpuidReading k6 = readingOf(kAmd, 5, 8);
    // Sets each bit outside 4 to 15, which turns 0x580 into 0xFFFF058F; family 5 and model 8 are
    // untouched, so the class stays 4.
    k6.extendedSignature |= 0xFFFF000F;
    EXPECT_EQ(query(k6, CpuQuery::ModelClass), 4);
}

TEST(CpuQueryTest, FeatureQueriesReadTheirBits)
{
    // Which bit of which word each query reads. The loop over bits ends at 31, so a 32 never
    // matches and the query must then answer 0 for every bit of that word.
    const struct {
        CpuQuery query;
        uint32_t standardBit; // of leaf 1 EDX; 32 for none
        uint32_t extendedBit; // of leaf 0x80000001 EDX; 32 for none
    } cases[] = {
        {CpuQuery::Fpu, 0, 32}, {CpuQuery::Vme, 1, 32}, {CpuQuery::De, 2, 32},  {CpuQuery::Pse, 3, 32},
        {CpuQuery::Tsc, 4, 32}, {CpuQuery::Msr, 5, 32}, {CpuQuery::Pae, 6, 32}, {CpuQuery::Mce, 7, 32},
        {CpuQuery::Mmx, 23, 32}, {CpuQuery::Amd3DNow, 32, 31},
    };
    for (const auto& c : cases) {
        // One bit at a time is set in one word while the other stays 0. A query must answer 1 for
        // its own bit and 0 for the other 31, so reading the wrong word or a wider mask fails.
        for (int b = 0; b < 32; ++b) {
            CpuidReading standard = readingOf(kIntel);
            standard.standardFeatures = 1u << b;
            EXPECT_EQ(query(standard, c.query), uint32_t(b) == c.standardBit ? 1 : 0)
                << "query " << int(c.query) << " standard bit " << b;
            CpuidReading extended = readingOf(kAmd);
            extended.extendedFeatures = 1u << b;
            EXPECT_EQ(query(extended, c.query), uint32_t(b) == c.extendedBit ? 1 : 0)
                << "query " << int(c.query) << " extended bit " << b;
        }
    }
    // This reading has no feature bit at all: the answer rests on hasCpuid alone.
    EXPECT_EQ(query(readingOf(kCyrix), CpuQuery::HasCpuid), 1);
}

TEST(CpuQueryTest, NumbersOutsideTheTableAndNoCpuidAnswerZero)
{
    CpuidReading everything = readingOf(kAmd, 6, 0);
    // With every feature bit set, a number that strayed into the table would probably answer 1 and
    // be noticed.
    everything.standardFeatures = everything.extendedFeatures = ~0u;
    // Shows that this reading does answer its queries, so that the zeros below come from the
    // numbers and not from the reading.
    ASSERT_EQ(query(everything, CpuQuery::Amd3DNow), 1);
    // Begins at 13, the first number past the table, and ends at the lowest int, so that both a
    // missing upper bound and a missing check for negatives show.
    for (int number : {13, 14, 255, 0x7fffffff, -1, -2, int(0x80000000)})
        EXPECT_EQ(platform::cpuQuery(everything, number), 0) << number;

    // The feature bits stay set and only hasCpuid changes, so every zero below is due to it.
    CpuidReading none = everything;
    none.hasCpuid = false;
    // Covers the whole table and one number on either side; even the HasCpuid query must answer 0.
    for (int number = -1; number <= 13; ++number)
        EXPECT_EQ(platform::cpuQuery(none, number), 0) << number;
    EXPECT_FALSE(platform::sseUsable(none));
    EXPECT_EQ(platform::processorFeaturesOf(none), 0u);
    EXPECT_EQ(platform::simdLevelOf(none), SimdLevel::Plain);
}

// The feature word and the SIMD level of a reading: SSE counts only where
// the system ran it, SSE2 only with SSE, AVX2 only where the system saves
// the wider registers, AVX-512 only with all four of its parts and the
// system saving its masks and registers.
TEST(CpuQueryTest, FeatureWordAndLevelOfAReading)
{
    // The first three are bits of leaf 1 EDX, the next two of leaf 1 ECX, then one of leaf 7 EBX
    // and one of leaf 0x80000001 EDX.
    constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
    constexpr uint32_t kOsXsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5, k3DNow = 1u << 31;
    // The four parts F, DQ, BW and VL, in leaf 7 EBX. Bit 31 here and k3DNow are the same number
    // in different words, so they do not clash.
    constexpr uint32_t kAvx512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    const struct {
        const char* what;
        uint32_t edx, ecx, leaf7, extended;
        // XCR0, the register states that the system saves: bit 1 is SSE and bit 2 AVX. So 0x2
        // lacks the AVX state, 0x7 has it, and 0xE7 adds bits 5 to 7 for AVX-512; 0xC7, 0xA7 and
        // 0x67 each leave out one of those three.
        uint64_t state;
        // Whether SSE instructions ran under the system. Where it is false, the SSE and SSE2 bits
        // count for nothing.
        bool sseRuns;
        uint32_t features;
        SimdLevel level;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, 0, false, 0, SimdLevel::Plain},
        {"MMX and 3DNow!", kMmx, 0, 0, k3DNow, 0, false, platform::kFeatureMmx | platform::kFeature3DNow,
         SimdLevel::Plain},
        {"SSE the system refuses", kSse | kSse2, 0, 0, 0, 0, false, 0, SimdLevel::Plain},
        {"SSE without extended leaves", kSse, 0, 0, 0, 0, true, platform::kFeatureSse, SimdLevel::Plain},
        {"SSE2", kSse | kSse2, 0, 0, 0, 0, true, platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Sse2},
        {"AVX2 whose registers the system does not save", kSse | kSse2, kOsXsave | kAvx, kAvx2, 0, 0x2, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Sse2},
        {"AVX2 without XGETBV", kSse | kSse2, kAvx, kAvx2, 0, 0x7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Sse2},
        {"AVX without AVX2", kSse | kSse2, kOsXsave | kAvx, 0, 0, 0x7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Sse2},
        {"AVX2", kMmx | kSse | kSse2, kOsXsave | kAvx, kAvx2, 0, 0x7, true,
         platform::kFeatureMmx | platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512", kSse | kSse2, kOsXsave | kAvx, kAvx2 | kAvx512, 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx512},
        {"AVX-512 whose registers the system does not save", kSse | kSse2, kOsXsave | kAvx, kAvx2 | kAvx512, 0, 0x7,
         true, platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 without F", kSse | kSse2, kOsXsave | kAvx, kAvx2 | (kAvx512 & ~(1u << 16)), 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 without DQ", kSse | kSse2, kOsXsave | kAvx, kAvx2 | (kAvx512 & ~(1u << 17)), 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 without BW", kSse | kSse2, kOsXsave | kAvx, kAvx2 | (kAvx512 & ~(1u << 30)), 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 without VL", kSse | kSse2, kOsXsave | kAvx, kAvx2 | (kAvx512 & ~(1u << 31)), 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        // XCR0 bit 5 the mask registers, 6 the upper halves of the first 16
        // registers, 7 the 16 registers above them.
        {"AVX-512 whose masks the system does not save", kSse | kSse2, kOsXsave | kAvx, kAvx2 | kAvx512, 0, 0xC7,
         true, platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 whose upper halves the system does not save", kSse | kSse2, kOsXsave | kAvx, kAvx2 | kAvx512, 0,
         0xA7, true, platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 whose upper 16 registers the system does not save", kSse | kSse2, kOsXsave | kAvx, kAvx2 | kAvx512,
         0, 0x67, true, platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Avx2},
        {"AVX-512 without AVX2", kSse | kSse2, kOsXsave | kAvx, kAvx512, 0, 0xE7, true,
         platform::kFeatureSse | platform::kFeatureSse2, SimdLevel::Sse2},
    };
    for (const auto& c : cases) {
        CpuidReading r = readingOf(kIntel);
        // Raised from the 1 that readingOf sets, so that the reading claims to have leaf 7, where
        // structuredFeatures comes from.
        r.maxLeaf = 7;
        r.standardFeatures = c.edx;
        r.standardFeaturesEcx = c.ecx;
        r.structuredFeatures = c.leaf7;
        r.extendedFeatures = c.extended;
        r.savedRegisterState = c.state;
        r.sseRuns = c.sseRuns;
        EXPECT_EQ(platform::processorFeaturesOf(r), c.features) << c.what;
        EXPECT_EQ(platform::simdLevelOf(r), c.level) << c.what;
        // The SSE test must agree with the SSE bit of the expected feature word, also in the row
        // where the system refuses SSE.
        EXPECT_EQ(platform::sseUsable(r), (c.features & platform::kFeatureSse) != 0) << c.what;
    }
}

// The processor we run on: every query answers what its one reading says,
// and the reading agrees with the compiler's own probe of the processor.
TEST(CpuQueryTest, TheRunningProcessorAnswersFromItsOneReading)
{
    const CpuidReading& reading = platform::processorReading();
    // Runs past both ends of the table, so that the two overloads are compared on numbers that
    // they must turn down as well.
    for (int number = -2; number <= 14; ++number)
        EXPECT_EQ(platform::cpuQuery(number), platform::cpuQuery(reading, number)) << number;
    EXPECT_EQ(platform::detectedSimdLevel(), platform::simdLevelOf(reading));
    EXPECT_EQ(platform::processorFeatures(), platform::processorFeaturesOf(reading));
    EXPECT_EQ(platform::cpuHasMmx(), platform::cpuQuery(CpuQuery::Mmx) != 0);
    EXPECT_EQ(platform::cpuHas3DNow(), platform::cpuQuery(CpuQuery::Amd3DNow) != 0);
    EXPECT_EQ(platform::cpuHasSse(), platform::sseUsable());
    EXPECT_EQ(platform::sseUsable(), platform::sseSupportedByCpu() && platform::sseSupportedByOs());
#if defined(__x86_64__)
    // Fills in the processor data that the compiler's probes below read.
    __builtin_cpu_init();
    // CPUID, the FPU and TSC are expected outright, since every x86-64 processor has them. The
    // levels use >= because a higher level includes the lower ones: a processor at Avx2 must also
    // pass the SSE2 row.
    const struct {
        const char* what;
        int answer;
        bool expected;
    } agree[] = {
        {"CPUID", platform::cpuQuery(CpuQuery::HasCpuid), true},
        {"FPU", platform::cpuQuery(CpuQuery::Fpu), true},
        {"TSC", platform::cpuQuery(CpuQuery::Tsc), true},
        {"MMX", platform::cpuQuery(CpuQuery::Mmx), __builtin_cpu_supports("mmx") != 0},
        {"SSE usable", platform::sseUsable(), __builtin_cpu_supports("sse") != 0},
        {"Intel", platform::cpuQuery(CpuQuery::Vendor) == platform::kCpuVendorIntel,
         __builtin_cpu_is("intel") != 0},
        {"AMD", platform::cpuQuery(CpuQuery::Vendor) == platform::kCpuVendorAmd, __builtin_cpu_is("amd") != 0},
        {"SSE2 level", platform::detectedSimdLevel() >= SimdLevel::Sse2, __builtin_cpu_supports("sse2") != 0},
        {"AVX2 level", platform::detectedSimdLevel() >= SimdLevel::Avx2, __builtin_cpu_supports("avx2") != 0},
        {"AVX-512 level", platform::detectedSimdLevel() == SimdLevel::Avx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")
             && __builtin_cpu_supports("avx512vl")},
    };
    for (const auto& a : agree)
        EXPECT_EQ(a.answer != 0, a.expected) << a.what;
#endif
}

// The vendor and the SSE test ask the processor anew at each call, where
// every other query reads the one reading: a processor that answers
// otherwise between two calls is heard at the second.
TEST(CpuQueryTest, TheVendorAndTheSseTestAskTheProcessorAnewAtEachCall)
{
    // Taken while the real instruction is still in place. It goes on describing the real processor
    // after the replacement, which is what the comparisons below rely on.
    const CpuidReading& reading = platform::processorReading();
    if (!reading.hasCpuid)
        GTEST_SKIP() << "this processor has no CPUID";
    StandInProcessor processor;
    using Leaves = std::vector<uint32_t>;
    const struct {
        const char* name;
        const uint32_t (&words)[3];
        int vendor;
    } vendors[] = {
        {"AuthenticAMD", kAmd, platform::kCpuVendorAmd},
        {"GenuineIntel", kIntel, platform::kCpuVendorIntel},
        {"CyrixInstead", kCyrix, platform::kCpuVendorCyrix},
        {"CentaurHauls", kCentaur, platform::kCpuVendorCentaur},
        {"AuthenticAMD again", kAmd, platform::kCpuVendorAmd},
    };
    for (const auto& v : vendors) {
        SCOPED_TRACE(v.name);
        processor.setVendor(v.words);
        EXPECT_EQ(platform::cpuQuery(CpuQuery::Vendor), v.vendor);
        // Leaves{0} is a list of one element, leaf 0, while Leaves{} further down is the empty
        // list. Taking the runs also clears them for the next check.
        EXPECT_EQ(processor.takeRuns(), Leaves{0});
        // The model class takes the vendor so too, and the signature from
        // the reading.
        CpuidReading withVendor = reading;
        // The expected class comes from the vendor just set and the signature of the real
        // processor, so its value differs between machines, but the rule does not.
        for (int i = 0; i < 3; ++i)
            withVendor.vendor[i] = v.words[i];
        EXPECT_EQ(platform::cpuQuery(CpuQuery::ModelClass), query(withVendor, CpuQuery::ModelClass));
        // Leaf 0 only: a run of leaf 1 here would mean that the signature had been asked for anew.
        EXPECT_EQ(processor.takeRuns(), Leaves{0});
    }
    // Every other query reads the reading, and numbers outside the table
    // touch nothing.
    for (int number = -1; number <= 13; ++number) {
        // These two run leaf 0 and would put it in the log, and their answers follow the replaced
        // vendor and not the reading.
        if (number == int(CpuQuery::Vendor) || number == int(CpuQuery::ModelClass))
            continue;
        EXPECT_EQ(platform::cpuQuery(number), platform::cpuQuery(reading, number)) << number;
    }
    EXPECT_EQ(processor.takeRuns(), Leaves{});

    constexpr uint32_t kSse = 1u << 25;
    // Each row gives the leaf 1 EDX word, whether CPUID exists, the answer expected and the leaves
    // that must have run. Without CPUID the test stops after leaf 0, though the SSE bit is set.
    const struct {
        const char* what;
        uint32_t edx;
        bool hasCpuid;
        bool sse;
        Leaves runs;
    } sse[] = {
        {"SSE", kSse, true, true, {0, 1}},
        {"everything but SSE", ~kSse, true, false, {0, 1}},
        {"SSE again", kSse | 1, true, true, {0, 1}},
        {"no CPUID", kSse, false, false, {0}},
    };
    for (const auto& c : sse) {
        SCOPED_TRACE(c.what);
        processor.setStandardFeatures(c.edx);
        processor.setHasCpuid(c.hasCpuid);
        EXPECT_EQ(platform::sseSupportedByCpu(), c.sse);
        // Has to come before cpuHasSse is called, which may run leaves of its own.
        EXPECT_EQ(processor.takeRuns(), c.runs);
        // cpuHasSse asks the system only where the processor has SSE.
        EXPECT_EQ(platform::cpuHasSse(), c.sse && platform::sseSupportedByOs());
        // Throws away the runs of cpuHasSse, so that the next row starts with an empty log. The
        // last row leaves the processor without CPUID, which the check after the loop needs.
        processor.takeRuns();
    }
    // A processor that has no CPUID now has no vendor either.
    EXPECT_EQ(platform::cpuQuery(CpuQuery::Vendor), platform::kCpuVendorUnknown);
}
