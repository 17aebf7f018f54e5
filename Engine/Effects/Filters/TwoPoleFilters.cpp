/*
 * Filters sound with resonant second-order low-pass and high-pass sections and with a band-pass
 * made of two first-order sections. A cutoff and a resonance become coefficients either directly
 * or through a per-thread cache that hands its misses to a design kernel. Samples then run frame
 * by frame, in blocks of eight frames when the coefficients hold still, or with the channels of
 * several modules side by side in vector lanes. The kernels come in plain and vector forms, picked
 * once from the processor's SIMD level, and the vector forms repeat the plain order of operations
 * so that rounding agrees. The histories in the modules link the paths: each one picks them up,
 * advances them and replaces a non-finite set with zeros.
 */
#include "Engine/Effects/Filters/TwoPoleFilters.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define GW_EFFECTS_X86 1
#include <immintrin.h>
#else
// Defined as 0 rather than left undefined; the same switch guards the vector kernels and the
// forLevel functions that refer to them, so the two must stay under one condition.
#define GW_EFFECTS_X86 0
#endif

namespace {

// Whether two sets hold the same bits, in three compares rather than a call
// of memcmp (a steady voice asks every block).
bool sameBits(const SectionCoefficients& a, const SectionCoefficients& b) noexcept
{
    // The copies below take 16 bytes and then 4, which covers the struct only while it is five
    // packed floats. A field added to it would otherwise be left out of the comparison unnoticed.
    static_assert(sizeof(SectionCoefficients) == 20);
    uint64_t x[2];
    uint64_t y[2];
    uint32_t xe;
    uint32_t ye;
    std::memcpy(x, &a, 16);
    std::memcpy(y, &b, 16);
    std::memcpy(&xe, reinterpret_cast<const char*>(&a) + 16, 4);
    std::memcpy(&ye, reinterpret_cast<const char*>(&b) + 16, 4);
    // Differences are gathered with XOR and OR, so there is one branch at most. Equality is of
    // bits: 0.0 and -0.0 count as different, while a NaN equals a NaN with the same bits.
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (xe ^ ye)) == 0;
}

// The two-pole design's constants: the pass-band gain falls from 1 towards
// kTwoPoleGainFloor as resonance rises, the feedback term grows by
// kTwoPoleFeedback, and the high-pass shows its angle scaled.
constexpr float kTwoPoleGainFloor = 0.45f;
// Floor and span add up to 1, which gives unit gain at zero resonance: 0.45 + 0.55 * (1 - r) is 1
// at r = 0, 0.725 at r = 0.5 and 0.45 at r = 1. Change the two together.
constexpr float kTwoPoleGainSpan = 0.55f;
constexpr float kTwoPoleFeedback = 2.687f;
constexpr float kTwoPoleHighPassDisplay = 0.92f;

} // namespace

template <bool HighPass>
void TwoPoleFilter<HighPass>::computeResponse(float* out, int32_t count) const noexcept
{
    const double num[3] = {mCoefficients.b0, mCoefficients.b1, mCoefficients.b2};
    // The feedback coefficients keep the sign they have in the recursion, where a1 and a2 are
    // added to the output.
    const double den[3] = {1.0, mCoefficients.a1, mCoefficients.a2};
    evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    // The designs start from this prototype, so the rate has to be set before any coefficients are
    // worked out.
    designButterworthSection(0, 2, mPrototype);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::resetState() noexcept
{
    mHistory[0] = mHistory[1] = SectionHistory{};
    // A ramp left over would blend the first frames after the reset from coefficients that belong
    // to the old sound.
    mRamping = false;
    this->mFrameCounter = 0;
    this->mCurrentCutoff = this->mTargetCutoff;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != this->mKind) {
        return;
    }
    const auto& source = static_cast<const TwoPoleFilter&>(other);
    this->copyHeaderFrom(source);
    if (this->takeCutoffFrom(source)) {
        mCoefficients = source.mCoefficients;
        // The copied set is in force at once. With the ramp still on, filterFrames would blend
        // towards it from this module's own old set.
        mRamping = false;
    }
    this->mResonance = source.mResonance;
}

// Maps one cutoff and resonance to a finished section without touching a module, which lets the
// plain kernel and the cache's misses share it. The resonance acts twice: it strengthens the a2
// feedback term and lowers the pass-band gain to make up for the louder peak. The AVX2 kernel
// designLanes mirrors these steps, so a change here has to be made there too.
template <bool HighPass>
CutoffDesign TwoPoleFilter<HighPass>::designFrom(const SectionCoefficients& prototype, float scale, float cutoff,
                                                 float resonance) noexcept
{
    const double r = resonanceMapping(resonance);
    const double gain = static_cast<double>(kTwoPoleGainFloor) + static_cast<double>(kTwoPoleGainSpan) * (1.0 - r);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant, scale);
    const double alpha = HighPass ? highPassAlpha(w) : lowPassAlpha(w);
    SectionDesign s =
        transformSecondOrder(prototype, 1.0, 1.0 + static_cast<double>(kTwoPoleFeedback) * r, alpha, HighPass);
    normaliseSection(s, gain, HighPass);
    // The high-pass scales just the angle it reports for display; its coefficients were designed
    // from the unscaled w.
    return {toSection(s), HighPass ? static_cast<float>(w * static_cast<double>(kTwoPoleHighPassDisplay))
                                   : static_cast<float>(w)};
}

// Goes through the thread's design cache instead of calling designFrom, so repeated pairs of
// cutoff and resonance are not designed again.
template <bool HighPass>
void TwoPoleFilter<HighPass>::designMany(float scale, const float* cutoffs, const float* resonances, int count,
                                         Design* out) const noexcept
{
    TwoPoleDesignCache::designMany(HighPass, mPrototype, scale, cutoffs, resonances, count, out);
}

// Runs the recursion frame by frame, in place. The Limited form also honours a coefficient ramp
// and limits the histories at the end of the block; the other form takes mCoefficients as they
// stand and does not look at mRamping. With one channel, second is not read and the other
// channel's history stays as it was.
template <bool HighPass>
template <bool Limited, int Channels>
void TwoPoleFilter<HighPass>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const SectionCoefficients c = mCoefficients;
    SectionHistory h[2] = {mHistory[0], mHistory[1]};
    float* const buffers[2] = {first, second};
    if (Limited && mRamping) {
        // Within one control frame: its last frame takes the new set itself.
        const int32_t phase = this->mFrameCounter & kControlFrameMask;
        // The difference points from the new set back to the old one, so a weight of zero yields
        // exactly c with no rounding left over.
        const SectionCoefficients d{mRampFrom.b1 - c.b1, mRampFrom.b2 - c.b2, mRampFrom.a1 - c.a1,
                                    mRampFrom.a2 - c.a2, mRampFrom.b0 - c.b0};
        // Each frame's set first, a control frame's worth at a time: the sets
        // do not wait on the recursion, so they are worked out in vector lanes
        // and the recursion loop only reads them.
        constexpr int32_t kChunk = kControlFrames;
        alignas(32) float b0[kChunk], b1[kChunk], b2[kChunk], a1[kChunk], a2[kChunk];
        for (int32_t start = 0; start < count; start += kChunk) {
            const int32_t n = count - start < kChunk ? count - start : kChunk;
            for (int32_t j = 0; j < n; ++j) {
                // The weight shrinks by 1 / kControlFrames per frame and reaches 0 where phase +
                // start + j equals kControlFrameMask. A count that ran past the control frame
                // would make it negative and push the coefficients beyond their target.
                const float left = static_cast<float>(kControlFrameMask - phase - (start + j)) * (1.0f / kControlFrames);
                b1[j] = c.b1 + d.b1 * left;
                b2[j] = c.b2 + d.b2 * left;
                a1[j] = c.a1 + d.a1 * left;
                a2[j] = c.a2 + d.a2 * left;
                b0[j] = c.b0 + d.b0 * left;
            }
            for (int32_t j = 0; j < n; ++j) {
                const SectionCoefficients k{b1[j], b2[j], a1[j], a2[j], b0[j]};
                for (int ch = 0; ch < Channels; ++ch)
                    buffers[ch][start + j] = stepSection(k, h[ch], buffers[ch][start + j]);
            }
        }
        // The ramp stays on only if this call ended before the control frame did; the next call
        // then continues from its own phase.
        mRamping = phase + count < kControlFrames;
    } else {
        for (int32_t i = 0; i < count; ++i) {
            for (int ch = 0; ch < Channels; ++ch) {
                buffers[ch][i] = stepSection(c, h[ch], buffers[ch][i]);
            }
        }
    }
    for (int ch = 0; ch < Channels; ++ch) {
        // The limit is applied once per call, to the state that carries over, and not inside the
        // recursion.
        limitHistory<Limited>(h[ch]);
        mHistory[ch] = isFinite(h[ch]) ? h[ch] : SectionHistory{};
    }
}

// The path for coefficients that hold still: whole blocks of kSectionBlockFrames go to a block
// kernel and the remainder to filterFrames. Neither part follows a ramp, so the caller must not
// have one running.
template <bool HighPass>
template <int Channels>
void TwoPoleFilter<HighPass>::filterSteady(float* first, float* second, int32_t count) noexcept
{
    // Integer division rounds down to whole blocks: with blocks of eight, 20 frames give 16 here
    // and leave 4 for the tail. A set that does not suit the block form gives 0, and the tail
    // takes everything.
    const int32_t whole = runsInBlocks(mCoefficients) ? count / kSectionBlockFrames * kSectionBlockFrames : 0;
    if (whole > 0) {
        // The block form of the coefficients in force, designed again only
        // where a bit of them changed (all five compared at once).
        const SectionCoefficients& c = mCoefficients;
        // A null mBlockRun marks that no block has been designed yet, so mBlockCoefficients is not
        // compared before it holds anything.
        if (!mBlockRun || !sameBits(c, mBlockCoefficients)) {
            mBlock = designSectionBlock(c);
            mBlockCoefficients = c;
            mBlockRun = sectionBlockKernels().run;
        }
        // The kernel updates mHistory directly, and the tail below continues from there; the order
        // of the two cannot be swapped.
        const SectionBlockKernels::Run run = mBlockRun;
        float* const buffers[2] = {first, second};
        for (int ch = 0; ch < Channels; ++ch)
            run(mBlock, buffers[ch], whole, mHistory[ch]);
        if (whole == count) {
            // The histories' check, as filterFrames ends with it.
            for (int ch = 0; ch < Channels; ++ch)
                if (!isFinite(mHistory[ch]))
                    mHistory[ch] = SectionHistory{};
            return;
        }
    }
    // The frames after the last whole block, and the histories' check.
    filterFrames<false, Channels>(first + whole, Channels == 2 ? second + whole : nullptr, count - whole);
}

// Decides on the coefficients alone. A NaN in a1 fails the comparison and so goes to the
// frame-by-frame form.
template <bool HighPass>
bool TwoPoleFilter<HighPass>::runsInBlocks(const SectionCoefficients& c) noexcept
{
    // The block sums of a high-pass (zeros at 1) and of a low-pass whose
    // poles lie near -1 (a cutoff near the top) cancel, which the frame-by-
    // frame form rounds more kindly.
    return !HighPass && c.a1 > -1.0f;
}

namespace {

// Trivially constructed, so that the thread's copy needs no set-up on first
// use: a slot of all zeros is empty.
struct DesignSlot {
    // Cutoff, resonance and scale are kept as raw float bits, so a hit means the very same inputs
    // and not merely close ones.
    uint32_t cutoff;
    uint32_t resonance;
    uint32_t scale;
    bool known;
    SectionCoefficients prototype;
    CutoffDesign design;
};

// One bank for low-pass and one for high-pass, as the same inputs give different designs. Each
// thread has its own copy, so lookups and stores need no lock.
thread_local DesignSlot tDesignSlots[2][TwoPoleDesignCache::kSlots];

// Multiplication by large odd constants spreads nearby inputs over the upper bits. Shifting right
// by 26 keeps the top 6 of 32, an index from 0 to 63; the assertion ties that shift to the slot
// count.
uint32_t designSlotOf(uint32_t cutoff, uint32_t resonance) noexcept
{
    static_assert(TwoPoleDesignCache::kSlots == 64);
    return ((cutoff * 0x9E3779B1u) ^ (resonance * 0x85EBCA77u)) >> 26;
}

} // namespace

// Splits the request into runs because designRun collects its misses in arrays of kMaxRun entries.
// A count of kMaxRun + 3 becomes one full run and one of 3; a count of zero does nothing.
void TwoPoleDesignCache::designMany(bool highPass, const SectionCoefficients& prototype, float scale,
                                    const float* cutoffs, const float* resonances, int count,
                                    CutoffDesign* out) noexcept
{
    for (int start = 0; start < count; start += kMaxRun)
        designRun(highPass, prototype, scale, cutoffs + start, resonances + start, std::min(kMaxRun, count - start),
                  out + start);
}

// Answers what it can from the slots, gathers the rest into dense arrays, designs them in one
// kernel call and scatters the results back. Slots are not written during the lookup, so two equal
// requests in one run that both miss are both designed, with the same result.
void TwoPoleDesignCache::designRun(bool highPass, const SectionCoefficients& prototype, float scale,
                                   const float* cutoffs, const float* resonances, int count,
                                   CutoffDesign* out) noexcept
{
    DesignSlot* const slots = tDesignSlots[highPass ? 1 : 0];
    const uint32_t scaleBits = std::bit_cast<uint32_t>(scale);
    // The frames none of the slots holds, designed together below.
    float missedCutoffs[kMaxRun];
    float missedResonances[kMaxRun];
    int missedAt[kMaxRun];
    int missed = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t cutoff = std::bit_cast<uint32_t>(cutoffs[i]);
        const uint32_t resonance = std::bit_cast<uint32_t>(resonances[i]);
        const DesignSlot& slot = slots[designSlotOf(cutoff, resonance)];
        // Different inputs can share a slot, so the full key has to match. The prototype is part
        // of the key because modules on one thread share the slots and need not have the same one.
        if (slot.known && slot.cutoff == cutoff && slot.resonance == resonance && slot.scale == scaleBits
            && sameBits(slot.prototype, prototype)) {
            out[i] = slot.design;
            continue;
        }
        missedCutoffs[missed] = cutoffs[i];
        missedResonances[missed] = resonances[i];
        // Remembers where the answer belongs. If entries 0 and 2 of three hit, missedAt[0] is 1
        // and the single design goes to out[1].
        missedAt[missed++] = i;
    }
    if (missed == 0)
        return;
    CutoffDesign designed[kMaxRun];
    const TwoPoleDesignKernels& kernels = twoPoleDesignKernels();
    (highPass ? kernels.highPass : kernels.lowPass)(prototype, scale, missedCutoffs, missedResonances, missed,
                                                    designed);
    for (int m = 0; m < missed; ++m) {
        out[missedAt[m]] = designed[m];
        const uint32_t cutoff = std::bit_cast<uint32_t>(missedCutoffs[m]);
        const uint32_t resonance = std::bit_cast<uint32_t>(missedResonances[m]);
        // A new design replaces whatever the slot held, and where two misses share a slot the
        // later one stays. This costs a repeated design at worst, since the key is checked on each
        // lookup.
        slots[designSlotOf(cutoff, resonance)] = {cutoff, resonance, scaleBits, true, prototype, designed[m]};
    }
}

namespace {

// A two-pole module's section: its coefficients and its histories.
struct SectionState {
    // Both pointers lead into the module itself, so they are good only while it lives, and a
    // kernel that writes through history changes the module's own state.
    const SectionCoefficients* coefficients;
    SectionHistory* history;
};

// Whatever is not an Hp2Pole is cast to Lp2PoleFilter, so callers must pass modules of these two
// kinds and no other.
SectionState sectionStateOf(DspModule& module) noexcept
{
    if (module.mKind == kKindHp2Pole) {
        auto& filter = static_cast<Hp2PoleFilter&>(module);
        return {&filter.mCoefficients, filter.mHistory};
    }
    auto& filter = static_cast<Lp2PoleFilter&>(module);
    return {&filter.mCoefficients, filter.mHistory};
}

// Runs the lanes one after another with the same step as filterFrames. It works on local copies of
// coefficients and history, and writes the history back once at the end, cleared if it is not
// finite.
void runFramewiseLanesPlain(const FramewiseLane* lanes, int count, int32_t frames) noexcept
{
    for (int k = 0; k < count; ++k) {
        const SectionCoefficients c = *lanes[k].coefficients;
        SectionHistory h = *lanes[k].history;
        float* const samples = lanes[k].samples;
        for (int32_t i = 0; i < frames; ++i)
            samples[i] = stepSection(c, h, samples[i]);
        *lanes[k].history = isFinite(h) ? h : SectionHistory{};
    }
}

#if GW_EFFECTS_X86
// The attribute lets these functions use AVX2 although the rest of the file may be built without
// it. They must therefore be reached only after the SIMD level has been checked, as forLevel does.
#define GW_AVX2_FN __attribute__((target("avx2")))

// Eight rows of eight turned into eight columns (its own inverse).
GW_AVX2_FN inline void transpose8(__m256 (&r)[8]) noexcept
{
    // Interleaves neighbouring rows: t0 starts with element 0 of row 0, element 0 of row 1, then
    // their elements 1. The same happens in the upper half with elements 4 and 5.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // Joins two pairs, so the low half of s0 holds element 0 of rows 0 to 3 and its high half
    // element 4 of the same rows.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // 0x20 joins the low halves and 0x31 the high ones: s0 and s4 give column 0 here and column 4
    // further down.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Eight frames of every lane at a time: read as rows, turned into one
// vector per frame, stepped, turned back. Lanes beyond count read lane 0's
// frames and write nothing; the frames after the last eight go lane by lane.
GW_AVX2_FN void runFramewiseLanesAvx2(const FramewiseLane* lanes, int count, int32_t frames) noexcept
{
    // Spare lanes keep these zeros as coefficients and history, so they cannot disturb the real
    // lanes whatever samples they read.
    alignas(32) float coefficient[5][kFramewiseLanes] = {};
    alignas(32) float history[4][kFramewiseLanes] = {};
    float* samples[kFramewiseLanes];
    for (int k = 0; k < kFramewiseLanes; ++k) {
        // The vector code loads from eight pointers regardless of count, so a spare lane needs
        // readable memory; lane 0 provides it. This requires at least one lane.
        samples[k] = lanes[k < count ? k : 0].samples;
        if (k >= count)
            continue;
        const SectionCoefficients& c = *lanes[k].coefficients;
        const SectionHistory& h = *lanes[k].history;
        coefficient[0][k] = c.b0;
        coefficient[1][k] = c.b1;
        coefficient[2][k] = c.b2;
        coefficient[3][k] = c.a1;
        coefficient[4][k] = c.a2;
        history[0][k] = h.x1;
        history[1][k] = h.x2;
        history[2][k] = h.y1;
        history[3][k] = h.y2;
    }
    const __m256 b0 = _mm256_load_ps(coefficient[0]), b1 = _mm256_load_ps(coefficient[1]);
    const __m256 b2 = _mm256_load_ps(coefficient[2]), a1 = _mm256_load_ps(coefficient[3]);
    const __m256 a2 = _mm256_load_ps(coefficient[4]);
    const __m256 guard = _mm256_set1_ps(kDenormalGuard);
    __m256 x1 = _mm256_load_ps(history[0]), x2 = _mm256_load_ps(history[1]);
    __m256 y1 = _mm256_load_ps(history[2]), y2 = _mm256_load_ps(history[3]);
    const int32_t whole = frames / 8 * 8;
    for (int32_t i = 0; i < whole; i += 8) {
        // A full square of eight frames by eight lanes is loaded before anything is stored, so the
        // buffers can be filtered in place.
        __m256 r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = _mm256_loadu_ps(samples[k] + i);
        transpose8(r);
        for (__m256& x : r) {
            // stepSection's sums, in its order.
            __m256 sum = _mm256_add_ps(_mm256_mul_ps(b0, x), _mm256_mul_ps(b1, x1));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(b2, x2));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(a2, y2));
            sum = _mm256_add_ps(sum, guard);
            // The a1 term comes last because it alone needs the output just computed. The other
            // sums can be worked out ahead, which leaves one multiplication and one addition in
            // the chain from frame to frame.
            const __m256 y = _mm256_add_ps(sum, _mm256_mul_ps(a1, y1));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            // x refers to an element of r, so this puts the output where the input was, ready to
            // be transposed back.
            x = y;
        }
        transpose8(r);
        for (int k = 0; k < count; ++k)
            _mm256_storeu_ps(samples[k] + i, r[k]);
    }
    _mm256_store_ps(history[0], x1);
    _mm256_store_ps(history[1], x2);
    _mm256_store_ps(history[2], y1);
    _mm256_store_ps(history[3], y2);
    for (int k = 0; k < count; ++k) {
        const SectionCoefficients c = *lanes[k].coefficients;
        // The scalar tail continues from the lane's vector history: 19 frames run 16 in vectors
        // and 3 here. The finite check comes last so that it covers both parts.
        SectionHistory h{history[0][k], history[1][k], history[2][k], history[3][k]};
        for (int32_t i = whole; i < frames; ++i)
            samples[k][i] = stepSection(c, h, samples[k][i]);
        *lanes[k].history = isFinite(h) ? h : SectionHistory{};
    }
}

#undef GW_AVX2_FN
#endif

} // namespace

FramewiseLaneKernels FramewiseLaneKernels::forLevel(platform::SimdLevel level) noexcept
{
    FramewiseLaneKernels k{runFramewiseLanesPlain};
#if GW_EFFECTS_X86
    // Replaces the plain kernel where the processor has AVX2 or better; this relies on the levels
    // being ordered.
    if (level >= platform::SimdLevel::Avx2)
        k.run = runFramewiseLanesAvx2;
#else
    (void)level;
#endif
    return k;
}

// The level is looked up on the first call only. Initialisation of a function-local static is
// thread-safe, so several audio threads may arrive here together.
const FramewiseLaneKernels& framewiseLaneKernels() noexcept
{
    static const FramewiseLaneKernels kernels = FramewiseLaneKernels::forLevel(platform::simdLevel());
    return kernels;
}

// Filters a group of two-pole modules in one kernel call, with a lane for each channel: two for a
// stereo module, one for a mono one. It falls back to separate process calls when the channels do
// not fit the lanes, the blocks differ in length or there is nothing to do. The kernel path
// changes the samples and the histories and leaves the modules' other members as they are, so it
// suits modules whose coefficients stay fixed over the block.
void processFramewiseGroup(DspModule* const* modules, const AudioBlock* audio, int count) noexcept
{
    FramewiseLane lanes[kFramewiseLanes];
    int laneCount = 0;
    bool even = count > 0 && audio[0].frames > 0;
    for (int k = 0; k < count && even; ++k) {
        const SectionState state = sectionStateOf(*modules[k]);
        float* const channels[2] = {audio[k].left, audio[k].right};
        for (int ch = 0; ch < (audio[k].right ? 2 : 1); ++ch) {
            if (laneCount == kFramewiseLanes) {
                // Giving up here is harmless, as nothing has been filtered yet: the lanes hold
                // pointers, and the fallback starts from untouched buffers and histories.
                even = false;
                break;
            }
            lanes[laneCount++] = {state.coefficients, &state.history[ch], channels[ch]};
        }
        // The kernel takes a single frame count for all its lanes.
        even = even && audio[k].frames == audio[0].frames;
    }
    if (!even) {
        for (int k = 0; k < count; ++k)
            modules[k]->process(audio[k]);
        return;
    }
    framewiseLaneKernels().run(lanes, laneCount, audio[0].frames);
}

// The member bodies are in this file, so both variants are instantiated here for the code that
// uses them elsewhere.
template class CutoffFilter<TwoPoleFilter<false>>;
template class CutoffFilter<TwoPoleFilter<true>>;
template class TwoPoleFilter<false>;
template class TwoPoleFilter<true>;

namespace {

// Wraps designFrom in the kernel signature, so a processor without AVX2 gets the same design one
// frame at a time.
template <bool HighPass>
void designTwoPolePlain(const SectionCoefficients& prototype, float scale, const float* cutoffs,
                        const float* resonances, int count, CutoffDesign* out) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = TwoPoleFilter<HighPass>::designFrom(prototype, scale, cutoffs[i], resonances[i]);
}

#if GW_EFFECTS_X86
// The design on 4, 8 or 16 control frames at a time: the plain design's
// operations in the same order on every lane, its branches as selections.
// The design is one long chain of dependent operations, so a run of control
// frames goes fastest as several vectors of four written out side by side,
// each a chain of its own that the processor overlaps with the others; a
// short run takes as few vectors as hold it.

#define GW_AVX2 [[gnu::always_inline]] __attribute__((target("avx2"))) inline

// Parts vectors of four doubles; the floats of the same lanes.
template <int Parts>
struct Doubles {
    __m256d p[Parts];
};
template <int Parts>
struct Floats {
    // A float vector holds eight lanes, twice as many as a vector of doubles, so two parts share
    // one. With a single part the array still has one vector, of which only the lower half counts.
    __m256 p[(Parts + 1) / 2];
};

template <int N>
GW_AVX2 Doubles<N> splat(double v) noexcept
{
    Doubles<N> r;
    for (int i = 0; i < N; ++i)
        r.p[i] = _mm256_set1_pd(v);
    return r;
}
template <int N>
GW_AVX2 Doubles<N> operator+(Doubles<N> a, Doubles<N> b) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_add_pd(a.p[i], b.p[i]);
    return a;
}
template <int N>
GW_AVX2 Doubles<N> operator-(Doubles<N> a, Doubles<N> b) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_sub_pd(a.p[i], b.p[i]);
    return a;
}
template <int N>
GW_AVX2 Doubles<N> operator*(Doubles<N> a, Doubles<N> b) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_mul_pd(a.p[i], b.p[i]);
    return a;
}
template <int N>
GW_AVX2 Doubles<N> operator/(Doubles<N> a, Doubles<N> b) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_div_pd(a.p[i], b.p[i]);
    return a;
}
// Flipping the sign bit turns 0.0 into -0.0, as a scalar minus does; subtracting from zero would
// give 0.0.
template <int N>
GW_AVX2 Doubles<N> operator-(Doubles<N> a) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_xor_pd(a.p[i], _mm256_set1_pd(-0.0));
    return a;
}
template <int N>
GW_AVX2 Doubles<N> operator+(double a, Doubles<N> b) noexcept
{
    return splat<N>(a) + b;
}
template <int N>
GW_AVX2 Doubles<N> operator+(Doubles<N> a, double b) noexcept
{
    return a + splat<N>(b);
}
template <int N>
GW_AVX2 Doubles<N> operator-(double a, Doubles<N> b) noexcept
{
    return splat<N>(a) - b;
}
template <int N>
GW_AVX2 Doubles<N> operator-(Doubles<N> a, double b) noexcept
{
    return a - splat<N>(b);
}
template <int N>
GW_AVX2 Doubles<N> operator*(double a, Doubles<N> b) noexcept
{
    return splat<N>(a) * b;
}
template <int N>
GW_AVX2 Doubles<N> operator*(Doubles<N> a, double b) noexcept
{
    return a * splat<N>(b);
}
// Each lane from then where the mask's lane is set, else from otherwise.
template <int N>
GW_AVX2 Doubles<N> select(Doubles<N> mask, Doubles<N> then, Doubles<N> otherwise) noexcept
{
    for (int i = 0; i < N; ++i)
        then.p[i] = _mm256_blendv_pd(otherwise.p[i], then.p[i], mask.p[i]);
    return then;
}
// The comparison is ordered, so a NaN lane gives false just as the scalar operator does.
template <int N>
GW_AVX2 Doubles<N> lessThan(Doubles<N> a, Doubles<N> b) noexcept
{
    for (int i = 0; i < N; ++i)
        a.p[i] = _mm256_cmp_pd(a.p[i], b.p[i], _CMP_LT_OQ);
    return a;
}

template <int N>
GW_AVX2 Floats<N> load(const float* from) noexcept
{
    Floats<N> r;
    // One part means four floats, so just four are read; a full vector load would run past the end
    // of the caller's array.
    if constexpr (N == 1) {
        r.p[0] = _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(from), 0);
    } else {
        for (int i = 0; i < N / 2; ++i)
            r.p[i] = _mm256_loadu_ps(from + 8 * i);
    }
    return r;
}
template <int N>
GW_AVX2 void store(float* to, Floats<N> v) noexcept
{
    if constexpr (N == 1) {
        _mm_storeu_ps(to, _mm256_castps256_ps128(v.p[0]));
    } else {
        for (int i = 0; i < N / 2; ++i)
            _mm256_storeu_ps(to + 8 * i, v.p[i]);
    }
}
template <int N>
GW_AVX2 Doubles<N> widen(Floats<N> v) noexcept
{
    Doubles<N> r;
    for (int i = 0; i < N; ++i) {
        // Parts 2q and 2q + 1 come from the lower and upper half of float vector q.
        const __m256 f = v.p[i / 2];
        r.p[i] = _mm256_cvtps_pd(i % 2 ? _mm256_extractf128_ps(f, 1) : _mm256_castps256_ps128(f));
    }
    return r;
}
template <int N>
GW_AVX2 Floats<N> narrow(Doubles<N> v) noexcept
{
    Floats<N> r;
    if constexpr (N == 1) {
        r.p[0] = _mm256_set_m128(_mm_setzero_ps(), _mm256_cvtpd_ps(v.p[0]));
    } else {
        // The first argument of _mm256_set_m128 is the upper half, so the odd part is passed
        // first.
        for (int i = 0; i < N / 2; ++i)
            r.p[i] = _mm256_set_m128(_mm256_cvtpd_ps(v.p[2 * i + 1]), _mm256_cvtpd_ps(v.p[2 * i]));
    }
    return r;
}

// 1 - (1 - q)^2, in floats.
template <int N>
GW_AVX2 Floats<N> resonanceLanes(Floats<N> q) noexcept
{
    // The curve rises fast at first: 0.5 maps to 0.75, while 0 and 1 map to themselves.
    const __m256 one = _mm256_set1_ps(1.0f);
    for (__m256& v : q.p) {
        const __m256 dq = _mm256_sub_ps(one, v);
        v = _mm256_sub_ps(one, _mm256_mul_ps(dq, dq));
    }
    return q;
}

// Clamps to 0..1 without a branch by way of t = 4v - 2, which is limited to -2..2 and mapped back.
// 0.25 becomes -1 and returns as 0.25; 1.5 becomes 4, is cut to 2 and returns as 1.
template <int N>
GW_AVX2 Floats<N> unitClampLanes(Floats<N> x) noexcept
{
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (__m256& v : x.p) {
        const __m256 t = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), v), two);
        // Clearing the sign bit gives |t|. A NaN fails this comparison and takes the edge value,
        // so the result is 0 or 1 and stays finite.
        const __m256 inside = _mm256_cmp_ps(_mm256_andnot_ps(sign, t), two, _CMP_LT_OQ);
        // The sign of t combined with the bits of 2.0 makes 2 or -2, the limit on the side where t
        // lies.
        const __m256 edge = _mm256_or_ps(_mm256_and_ps(sign, t), two);
        const __m256 limited = _mm256_or_ps(_mm256_and_ps(inside, t), _mm256_andnot_ps(inside, edge));
        v = _mm256_mul_ps(_mm256_add_ps(limited, two), _mm256_set1_ps(0.25f));
    }
    return x;
}

// Lanes where |x| is under the series threshold, as the series test it.
template <int N>
GW_AVX2 Doubles<N> belowThreshold(Doubles<N> x) noexcept
{
    const double threshold = static_cast<double>(kSeriesThreshold);
    for (int i = 0; i < N; ++i)
        x.p[i] = _mm256_and_pd(_mm256_cmp_pd(x.p[i], _mm256_set1_pd(-threshold), _CMP_GT_OQ),
                               _mm256_cmp_pd(x.p[i], _mm256_set1_pd(threshold), _CMP_LT_OQ));
    return x;
}

// Evaluates 1 + x + x^2 (t0 + t1 x + ... + t6 x^6) by Horner's rule. Lanes close to zero get
// exactly 1, so the cutoff curve, which subtracts 1, starts from a true zero.
template <int N>
GW_AVX2 Doubles<N> expLanes(Doubles<N> x) noexcept
{
    Doubles<N> sum = splat<N>(static_cast<double>(kExpSeriesTable[6]));
    for (int i = 5; i >= 0; --i)
        sum = sum * x + static_cast<double>(kExpSeriesTable[i]);
    const Doubles<N> series = (sum * x + 1.0) * x + 1.0;
    return select(belowThreshold(x), splat<N>(1.0), series);
}

// t0 + x2 (t1 + x2 t2): the terms the sine and cosine series share the shape of.
template <int N>
GW_AVX2 Doubles<N> seriesTerms(Doubles<N> x2, const float (&t)[3]) noexcept
{
    return static_cast<double>(t[0]) + x2 * (static_cast<double>(t[1]) + x2 * static_cast<double>(t[2]));
}

// Evaluates x + x^3 times the shared terms. Both results are computed for the whole vector and the
// selection picks one per lane, so a tiny argument returns 0 and not the argument itself.
template <int N>
GW_AVX2 Doubles<N> sineLanes(Doubles<N> x) noexcept
{
    const Doubles<N> x2 = x * x;
    const Doubles<N> series = x + x * x2 * seriesTerms(x2, kSineSeries);
    return select(belowThreshold(x), splat<N>(0.0), series);
}

template <int N>
GW_AVX2 Doubles<N> cosineLanes(Doubles<N> x) noexcept
{
    const Doubles<N> x2 = x * x;
    const Doubles<N> series = 1.0 + x2 * seriesTerms(x2, kCosineSeries);
    return select(belowThreshold(x), splat<N>(1.0), series);
}

#undef GW_AVX2

// 4 * N control frames from cutoffs, resonances to out.
template <bool HighPass, int N>
__attribute__((target("avx2"))) void designLanes(const SectionCoefficients& prototype, float scale,
                                                 const float* cutoffs, const float* resonances,
                                                 CutoffDesign* out) noexcept
{
    using D = Doubles<N>;
    // The constant depends on the filter type and enters the angle twice, in the scaling and in
    // the upper limit.
    constexpr double k = TwoPoleFilter<HighPass>::kAngleConstant;
    // Resonance mapping.
    const D r = widen(unitClampLanes(resonanceLanes(load<N>(resonances))));
    const D gain = static_cast<double>(kTwoPoleGainFloor) + static_cast<double>(kTwoPoleGainSpan) * (1.0 - r);
    // Design angle.
    const D c = widen(unitClampLanes(load<N>(cutoffs)));
    const D curve = (expLanes(6.15 * c) - 1.0) * kCutoffCurveScale;
    // The curve is rounded to float for the clamp and widened again. This step must not be dropped
    // as needless, since it affects the low bits of the result.
    const D f = widen(unitClampLanes(narrow(curve)));
    const D raw = (f + static_cast<double>(kCutoffFloor)) * static_cast<double>(scale) * (kPi / 2.0) * k;
    const D limit = splat<N>(maxDesignAngle(k));
    // A raw angle at or above the limit takes the limit. A NaN takes it too, because the
    // comparison is then false.
    const D w = select(lessThan(raw, limit), raw, limit);
    // The transformation's alpha.
    D alpha;
    if constexpr (HighPass) {
        const D v = kHighPassWarp * w;
        alpha = -cosineLanes(0.5 + v) / cosineLanes(v - 0.5);
    } else {
        // At u = 0.5 the numerator is sin(0) and alpha is 0, which leaves the prototype's corner
        // unmoved. A smaller u makes alpha positive, a larger one negative.
        const D u = kLowPassWarp * w;
        alpha = sineLanes(0.5 - u) / sineLanes(0.5 + u);
    }
    // transformSecondOrder with a1 scale 1.
    const double b0p = prototype.b0;
    const double b1p = prototype.b1;
    const double b2p = prototype.b2;
    const double a1p = prototype.a1;
    // Resonance enters the transformation through a2 alone: at r = 1 the prototype's a2 is
    // multiplied by 3.687.
    const D a2p = static_cast<double>(prototype.a2) * (1.0 + static_cast<double>(kTwoPoleFeedback) * r);
    const D alpha2 = alpha * alpha;
    const D twoAlpha = 2.0 * alpha;
    const D onePlusAlpha2 = 1.0 + alpha2;
    // The lines from here to a2 replace each unit delay z^-1 of the prototype by (z^-1 - alpha) /
    // (1 - alpha z^-1) and collect equal powers. d is the new constant term of the denominator;
    // dividing by it restores the leading 1 that stepSection takes for granted. With alpha = 0, d
    // is 1 and the prototype comes out unchanged.
    const D d = (1.0 + alpha * a1p) - alpha2 * a2p;
    D b0 = ((b0p - alpha * b1p) + alpha2 * b2p) / d;
    D b1 = (b1p * onePlusAlpha2 - twoAlpha * (b0p + b2p)) / d;
    D b2 = ((b2p - alpha * b1p) + alpha2 * b0p) / d;
    D a1 = ((twoAlpha + a1p * onePlusAlpha2) - twoAlpha * a2p) / d;
    const D a2 = ((a2p - alpha * a1p) - alpha2) / d;
    // normaliseSection.
    D g;
    if constexpr (HighPass) {
        // Negating the terms with an odd delay mirrors the response, so the low-pass becomes a
        // high-pass. The gain is then set at half the sample rate, where odd delays change sign;
        // hence the signs of a1 and b1 in the next formula.
        b1 = -b1;
        a1 = -a1;
        g = gain * ((1.0 + a1) - a2) / ((b0 - b1) + b2);
    } else {
        // The gain is set at zero frequency, where the response is (b0 + b1 + b2) / (1 - a1 - a2).
        g = gain * ((1.0 - a1) - a2) / ((b0 + b1) + b2);
    }
    // Scaling the three feedforward terms sets the level without moving the poles.
    b0 = b0 * g;
    b1 = b1 * g;
    b2 = b2 * g;
    constexpr int kLanes = 4 * N;
    // Results leave the vectors coefficient by coefficient, while out wants them design by design;
    // this array is the step between.
    float lanes[6][kLanes];
    store(lanes[0], narrow(b0));
    store(lanes[1], narrow(b1));
    store(lanes[2], narrow(b2));
    store(lanes[3], narrow(a1));
    store(lanes[4], narrow(a2));
    store(lanes[5], narrow(HighPass ? w * static_cast<double>(kTwoPoleHighPassDisplay) : w));
    for (int i = 0; i < kLanes; ++i) {
        out[i].coefficients.b0 = lanes[0][i];
        out[i].coefficients.b1 = lanes[1][i];
        out[i].coefficients.b2 = lanes[2][i];
        out[i].coefficients.a1 = lanes[3][i];
        out[i].coefficients.a2 = lanes[4][i];
        out[i].displayAngle = lanes[5][i];
    }
}

// The last count (up to 4 * N) frames in lanes of their own, the spare lanes
// repeating the last frame.
template <bool HighPass, int N>
__attribute__((target("avx2"))) void designPadded(const SectionCoefficients& prototype, float scale,
                                                  const float* cutoffs, const float* resonances, int count,
                                                  CutoffDesign* out) noexcept
{
    // Full-width local arrays let the kernel read and write all its lanes without going beyond the
    // caller's count entries.
    constexpr int kLanes = 4 * N;
    float c[kLanes];
    float r[kLanes];
    CutoffDesign d[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        // For a count of 5 in eight lanes, lanes 5 to 7 repeat entry 4, so they work on ordinary
        // values. The count must be at least 1, or the index would be -1.
        c[j] = cutoffs[std::min(j, count - 1)];
        r[j] = resonances[std::min(j, count - 1)];
    }
    designLanes<HighPass, N>(prototype, scale, c, r, d);
    std::copy(d, d + count, out);
}

// Designs count frames in full runs of sixteen, then the rest in one padded run. A count of 21
// gives sixteen and then five in an eight-lane run; a count of zero writes nothing.
template <bool HighPass>
__attribute__((target("avx2"))) void designTwoPoleAvx2(const SectionCoefficients& prototype, float scale,
                                                       const float* cutoffs, const float* resonances, int count,
                                                       CutoffDesign* out) noexcept
{
    // Sixteen lanes cost less per design than eight or four only when they
    // are full: a short run takes the narrowest width that holds it.
    int i = 0;
    for (; i + 16 <= count; i += 16)
        designLanes<HighPass, 4>(prototype, scale, cutoffs + i, resonances + i, out + i);
    const int left = count - i;
    if (left > 8)
        designPadded<HighPass, 4>(prototype, scale, cutoffs + i, resonances + i, left, out + i);
    else if (left > 4)
        designPadded<HighPass, 2>(prototype, scale, cutoffs + i, resonances + i, left, out + i);
    else if (left > 0)
        designPadded<HighPass, 1>(prototype, scale, cutoffs + i, resonances + i, left, out + i);
}
#endif

// Computes eight outputs at a time from the block's inputs and the history before it, so that no
// output waits for its neighbour. The weights from designSectionBlock already contain the
// recursion inside the block. The count should be a multiple of the block size, as leftover frames
// are not touched. The vector forms below repeat these sums in the same order.
void runSectionBlocksPlain(const SectionBlock& b, float* samples, int count, SectionHistory& h) noexcept
{
    constexpr int K = kSectionBlockFrames;
    float x1 = h.x1;
    float x2 = h.x2;
    // The outputs carried from block to block stay in double and are rounded to float only when
    // the call ends.
    double y1 = h.y1;
    double y2 = h.y2;
    for (int n = 0; n + K <= count; n += K) {
        float* const s = samples + n;
        float x[K];
        // The inputs need a copy because outputs overwrite them in place: frame 1 still uses input
        // 0 after output 0 has been stored.
        std::copy(s, s + K, x);
        double y[K];
        for (int k = 0; k < K; ++k) {
            float t[K];
            for (int j = 0; j < K; ++j)
                t[j] = b.input[j][k] * x[j];
            // The bracketing is part of the result. Float addition depends on its order, and the
            // vector kernels add in this same tree.
            const float inputs = ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
            // What the block inherits from the inputs before it, plus the denormal guard summed up
            // for frame k.
            const float history = (b.x1[k] * x1 + b.x2[k] * x2) + b.guard[k];
            const float acc = inputs + history;
            y[k] = (static_cast<double>(acc) + b.y2[k] * y2) + b.y1[k] * y1;
            s[k] = static_cast<float>(y[k]);
        }
        // The last two inputs and outputs become the next block's history, with index 1 for the
        // most recent.
        x1 = x[K - 1];
        x2 = x[K - 2];
        y1 = y[K - 1];
        y2 = y[K - 2];
    }
    h = {x1, x2, static_cast<float>(y1), static_cast<float>(y2)};
}

#if GW_EFFECTS_X86
// The plain form's sums, four lanes of output frames at a time, the
// outputs' terms two lanes at a time.
void runSectionBlocksSse2(const SectionBlock& b, float* samples, int count, SectionHistory& h) noexcept
{
    constexpr int K = kSectionBlockFrames;
    // The tree of sums and the two halves are written out for exactly eight frames.
    static_assert(K == 8);
    float x1 = h.x1;
    float x2 = h.x2;
    __m128d y1 = _mm_set1_pd(static_cast<double>(h.y1));
    __m128d y2 = _mm_set1_pd(static_cast<double>(h.y2));
    const auto term = [](const float* weights, __m128 value) { return _mm_mul_ps(_mm_loadu_ps(weights), value); };
    for (int n = 0; n + K <= count; n += K) {
        float* const s = samples + n;
        // The plain form's tree of sums, for frames 0-3 (half 0) and 4-7.
        const __m128 v1 = _mm_set1_ps(x1);
        const __m128 v2 = _mm_set1_ps(x2);
        // Forms four float sums at once, for output frames 4 * half to 4 * half + 3. It reads the
        // inputs straight from s, so both halves have to be done before the outputs are stored.
        const auto sums = [&](int half) {
            __m128 t[K];
            for (int j = 0; j < K; ++j)
                t[j] = term(b.input[j] + 4 * half, _mm_set1_ps(s[j]));
            const __m128 inputs = _mm_add_ps(_mm_add_ps(_mm_add_ps(t[0], t[1]), _mm_add_ps(t[2], t[3])),
                                             _mm_add_ps(_mm_add_ps(t[4], t[5]), _mm_add_ps(t[6], t[7])));
            const __m128 history = _mm_add_ps(_mm_add_ps(term(b.x1 + 4 * half, v1), term(b.x2 + 4 * half, v2)),
                                              _mm_loadu_ps(b.guard + 4 * half));
            return _mm_add_ps(inputs, history);
        };
        const __m128 low = sums(0);
        const __m128 high = sums(1);
        // Taken from s while it still holds inputs; the old values live on in v1 and v2 for this
        // block.
        x1 = s[K - 1];
        x2 = s[K - 2];
        // Output frames 2q and 2q + 1 from their float sums.
        __m128d y[4];
        for (int q = 0; q < 4; ++q) {
            const __m128 sums = q < 2 ? low : high;
            // Only the lower two floats are widened, so odd q first moves the upper pair down. For
            // q = 3 these are the sums of frames 6 and 7.
            const __m128d sum = _mm_cvtps_pd(q % 2 ? _mm_movehl_ps(sums, sums) : sums);
            y[q] = _mm_add_pd(_mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(b.y2 + 2 * q), y2)),
                              _mm_mul_pd(_mm_loadu_pd(b.y1 + 2 * q), y1));
        }
        // Each conversion leaves two floats in the lower half, and movelh joins two such pairs
        // into four frames.
        _mm_storeu_ps(s, _mm_movelh_ps(_mm_cvtpd_ps(y[0]), _mm_cvtpd_ps(y[1])));
        _mm_storeu_ps(s + 4, _mm_movelh_ps(_mm_cvtpd_ps(y[2]), _mm_cvtpd_ps(y[3])));
        // y[3] holds frames 6 and 7: the upper lane is the latest output, the lower one the output
        // before it, each spread over both lanes.
        y1 = _mm_unpackhi_pd(y[3], y[3]);
        y2 = _mm_unpacklo_pd(y[3], y[3]);
    }
    h = {x1, x2, static_cast<float>(_mm_cvtsd_f64(y1)), static_cast<float>(_mm_cvtsd_f64(y2))};
}

// Weights times a value in every lane.
__attribute__((target("avx2"))) inline __m256 blockTerm(const float* weights, __m256 value) noexcept
{
    return _mm256_mul_ps(_mm256_loadu_ps(weights), value);
}

// Output frames first to first + 3 from their float sums, the outputs
// before the block in y2 and y1.
__attribute__((target("avx2"))) inline __m256d blockOutputs(const SectionBlock& b, __m128 sums, int first,
                                                            __m256d y2, __m256d y1) noexcept
{
    // Adds the older output's term first and the latest one's second, matching the plain form's
    // order.
    return _mm256_add_pd(_mm256_add_pd(_mm256_cvtps_pd(sums), _mm256_mul_pd(_mm256_loadu_pd(b.y2 + first), y2)),
                         _mm256_mul_pd(_mm256_loadu_pd(b.y1 + first), y1));
}

// All eight lanes in one vector, the outputs' terms in two of doubles; the
// history's outputs stay in vectors.
__attribute__((target("avx2"))) void runSectionBlocksAvx2(const SectionBlock& b, float* samples, int count,
                                                          SectionHistory& h) noexcept
{
    constexpr int K = kSectionBlockFrames;
    static_assert(K == 8);
    __m256 x1 = _mm256_set1_ps(h.x1);
    __m256 x2 = _mm256_set1_ps(h.x2);
    __m256d y1 = _mm256_set1_pd(static_cast<double>(h.y1));
    __m256d y2 = _mm256_set1_pd(static_cast<double>(h.y2));
    for (int n = 0; n + K <= count; n += K) {
        float* const s = samples + n;
        __m256 t[K];
        for (int j = 0; j < K; ++j)
            t[j] = blockTerm(b.input[j], _mm256_broadcast_ss(s + j));
        const __m256 inputs = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(t[0], t[1]), _mm256_add_ps(t[2], t[3])),
                                            _mm256_add_ps(_mm256_add_ps(t[4], t[5]), _mm256_add_ps(t[6], t[7])));
        const __m256 history =
            _mm256_add_ps(_mm256_add_ps(blockTerm(b.x1, x1), blockTerm(b.x2, x2)), _mm256_loadu_ps(b.guard));
        const __m256 acc = _mm256_add_ps(inputs, history);
        // Both broadcasts have to come before the stores below, which replace the inputs in s with
        // outputs.
        x1 = _mm256_broadcast_ss(s + K - 1);
        x2 = _mm256_broadcast_ss(s + K - 2);
        // Both halves use the outputs from before the block. y1 and y2 may be replaced only after
        // the second call.
        const __m256d low = blockOutputs(b, _mm256_castps256_ps128(acc), 0, y2, y1);
        const __m256d high = blockOutputs(b, _mm256_extractf128_ps(acc, 1), 4, y2, y1);
        _mm_storeu_ps(s, _mm256_cvtpd_ps(low));
        _mm_storeu_ps(s + 4, _mm256_cvtpd_ps(high));
        // Lane 3 of high is frame 7 and lane 2 is frame 6; spreading them within vectors avoids a
        // trip through scalar registers.
        y1 = _mm256_permute4x64_pd(high, _MM_SHUFFLE(3, 3, 3, 3));
        y2 = _mm256_permute4x64_pd(high, _MM_SHUFFLE(2, 2, 2, 2));
    }
    h = {_mm256_cvtss_f32(x1), _mm256_cvtss_f32(x2), static_cast<float>(_mm256_cvtsd_f64(y1)),
         static_cast<float>(_mm256_cvtsd_f64(y2))};
}
#endif

} // namespace

// Unrolls the recursion of one section into weights for a block of frames, so that each output
// becomes a weighted sum of the block's inputs and the four history values. The work is done in
// double. The input, x1, x2 and guard weights are rounded to float, and the y1 and y2 weights are
// stored without that rounding.
SectionBlock designSectionBlock(const SectionCoefficients& c) noexcept
{
    constexpr int K = kSectionBlockFrames;
    const double b0 = c.b0;
    const double b1 = c.b1;
    const double b2 = c.b2;
    const double a1 = c.a1;
    const double a2 = c.a2;
    // The recursion's response r to a unit impulse of its input at frame 0;
    // and how the two outputs before the block carry into it: output k
    // holds s1[k] times the last and s2[k] times the one before, each at
    // index k + 2 (the block's frames -2 and -1 first).
    double r[K] = {1.0, a1};
    // With a1 = 1 and a2 = -0.5 the response runs 1, 1, 0.5, 0, -0.25 and so on.
    for (int i = 2; i < K; ++i)
        r[i] = a1 * r[i - 1] + a2 * r[i - 2];
    double s1[K + 2] = {0.0, 1.0};
    double s2[K + 2] = {1.0, 0.0};
    // Index 2 is frame 0: s1[2] comes out as a1 and s2[2] as a2, which are the weights the
    // recursion gives its last two outputs.
    for (int i = 2; i < K + 2; ++i) {
        s1[i] = a1 * s1[i - 1] + a2 * s1[i - 2];
        s2[i] = a1 * s2[i - 1] + a2 * s2[i - 2];
    }
    // Zero before the impulse means that an input later than the output gets no weight, and it
    // keeps negative indices away from r.
    const auto response = [&r](int i) { return i < 0 ? 0.0 : r[i]; };
    SectionBlock block;
    double guardSum = 0.0;
    for (int k = 0; k < K; ++k) {
        // Input j reaches output k through b0 after k - j frames, and through b1 and b2 one and
        // two frames later. For k = j just the b0 term is left.
        for (int j = 0; j < K; ++j)
            block.input[j][k] = static_cast<float>(b0 * response(k - j) + b1 * response(k - j - 1)
                                                   + b2 * response(k - j - 2));
        // The last input before the block enters through b1 at frame 0 and through b2 at frame 1;
        // the one before it enters through b2 at frame 0 alone.
        block.x1[k] = static_cast<float>(b1 * response(k) + b2 * response(k - 1));
        block.x2[k] = static_cast<float>(b2 * response(k));
        // The frame-by-frame form adds the guard on every frame and lets it recirculate. By frame
        // k, k + 1 such additions have piled up, each weighted by the response.
        guardSum += response(k);
        block.guard[k] = static_cast<float>(static_cast<double>(kDenormalGuard) * guardSum);
        block.y1[k] = s1[k + 2];
        block.y2[k] = s2[k + 2];
    }
    return block;
}

// Tests the levels from lowest to highest, so the widest supported kernel overwrites the others.
// The function does not ask the processor itself, which allows a caller to request a lower level.
SectionBlockKernels SectionBlockKernels::forLevel(platform::SimdLevel level) noexcept
{
    SectionBlockKernels k{runSectionBlocksPlain};
#if GW_EFFECTS_X86
    if (level >= platform::SimdLevel::Sse2)
        k.run = runSectionBlocksSse2;
    if (level >= platform::SimdLevel::Avx2)
        k.run = runSectionBlocksAvx2;
#else
    (void)level;
#endif
    return k;
}

const SectionBlockKernels& sectionBlockKernels() noexcept
{
    static const SectionBlockKernels kernels = SectionBlockKernels::forLevel(platform::simdLevel());
    return kernels;
}

// There is no SSE2 design kernel, so levels below AVX2 keep the plain one.
TwoPoleDesignKernels TwoPoleDesignKernels::forLevel(platform::SimdLevel level) noexcept
{
    TwoPoleDesignKernels k{designTwoPolePlain<false>, designTwoPolePlain<true>};
#if GW_EFFECTS_X86
    if (level >= platform::SimdLevel::Avx2) {
        k.lowPass = designTwoPoleAvx2<false>;
        k.highPass = designTwoPoleAvx2<true>;
    }
#else
    (void)level;
#endif
    return k;
}

const TwoPoleDesignKernels& twoPoleDesignKernels() noexcept
{
    static const TwoPoleDesignKernels kernels = TwoPoleDesignKernels::forLevel(platform::simdLevel());
    return kernels;
}

// The two sections run in series, so their polynomials are multiplied. With added feedback the
// product (1 - a1L z^-1)(1 - a1H z^-1) has +a1L * a1H as its last term; it appears negated here
// because the terms after the 1 are passed in the recursion's sign.
void Bp2PoleFilter::computeResponse(float* out, int32_t count) const noexcept
{
    const double b0L = mLow.b0, b1L = mLow.b1, a1L = mLow.a1;
    const double b0H = mHigh.b0, b1H = mHigh.b1, a1H = mHigh.a1;
    const double num[3] = {b0L * b0H, b0L * b1H + b1L * b0H, b1L * b1H};
    const double den[3] = {1.0, a1L + a1H, -a1L * a1H};
    evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
}

void Bp2PoleFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    firstOrderPrototype(mPrototype);
}

void Bp2PoleFilter::resetState() noexcept
{
    mHistory[0] = mHistory[1] = History{};
    mFrameCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

// The two sections are copied together, as both come from one cutoff and a mixed pair would not
// match it. Resonance plays no part in this filter's design.
void Bp2PoleFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const Bp2PoleFilter&>(other);
    copyHeaderFrom(source);
    if (takeCutoffFrom(source)) {
        mLow = source.mLow;
        mHigh = source.mHigh;
    }
}

void Bp2PoleFilter::computeCoefficients(float cutoff, float) noexcept
{
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = static_cast<float>(w);
    // Both corners derive from the same angle w, so the band moves as a whole; the high-pass
    // factor is scaled by 0.99 before its transformation.
    mLow = transformFirstOrder(mPrototype, lowPassAlpha(w), false);
    mHigh = transformFirstOrder(mPrototype, 0.99 * highPassAlpha(w), true);
}

template <bool Limited, int Channels>
void Bp2PoleFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const FirstOrderSection lo = mLow;
    const FirstOrderSection hi = mHigh;
    History h[2] = {mHistory[0], mHistory[1]};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            // The low-pass output u is the high-pass input of the same frame, so the chain adds no
            // delay of its own.
            const float u = (lo.b0 * x + lo.b1 * h[c].x1Low + kDenormalGuard) + lo.a1 * h[c].y1Low;
            const float y = (hi.b0 * u + hi.b1 * h[c].x1High + kDenormalGuard) + hi.a1 * h[c].y1High;
            h[c].x1Low = x;
            h[c].y1Low = u;
            h[c].x1High = u;
            h[c].y1High = y;
            buffers[c][i] = y;
        }
    }
    // Limits both local copies even for one channel, but the loop below writes back only the
    // channels that were filtered.
    for (History& v : h) {
        v.x1Low = limitState<Limited>(v.x1Low);
        v.x1High = limitState<Limited>(v.x1High);
        v.y1Low = limitState<Limited>(v.y1Low);
        v.y1High = limitState<Limited>(v.y1High);
    }
    auto finite = [](const History& v) { return allFinite(v.x1Low, v.x1High, v.y1Low, v.y1High); };
    for (int c = 0; c < Channels; ++c) {
        mHistory[c] = finite(h[c]) ? h[c] : History{};
    }
}

template class CutoffFilter<Bp2PoleFilter>;
