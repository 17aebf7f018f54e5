#include "Engine/Effects/Filters/TwoPoleFilters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

std::vector<float> noise(int frames, uint32_t seed, float level = 0.9f)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Coefficient sets of the two-pole low- and high-pass over the range of
// cutoff and resonance a patch reaches; with blocksOnly those the filters
// run in blocks.
std::vector<SectionCoefficients> coefficientSets(bool blocksOnly = false)
{
    SectionCoefficients prototype;
    designButterworthSection(0, 2, prototype);
    const float scale = static_cast<float>(kRateScaleFactor);
    std::vector<SectionCoefficients> sets;
    for (float cutoff : {0.0f, 0.05f, 0.2f, 0.42f, 0.7f, 0.9f, 0.95f, 0.97f, 1.0f})
        for (float resonance : {0.0f, 0.3f, 0.7f, 1.0f}) {
            const SectionCoefficients low = Lp2PoleFilter::designFrom(prototype, scale, cutoff, resonance).coefficients;
            const SectionCoefficients high = Hp2PoleFilter::designFrom(prototype, scale, cutoff, resonance).coefficients;
            if (!blocksOnly || Lp2PoleFilter::runsInBlocks(low))
                sets.push_back(low);
            if (!blocksOnly || Hp2PoleFilter::runsInBlocks(high))
                sets.push_back(high);
        }
    return sets;
}

// The largest distance of output from the section run frame by frame in
// double precision on the same coefficients and input.
double distanceFromDouble(const SectionCoefficients& c, const std::vector<float>& input, const float* output)
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double worst = 0.0;
    for (size_t i = 0; i < input.size(); ++i) {
        const double x = input[i];
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 + c.a2 * y2 + double{kDenormalGuard} + c.a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        worst = std::max(worst, std::fabs(y - output[i]));
    }
    return worst;
}

bool sameBits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

} // namespace

// Every vector form gives the plain form's bits, outputs and histories, also
// where the input holds an infinity or a NaN.
TEST(SectionBlockKernelsTest, VectorFormsEqualThePlainForm)
{
    const SectionBlockKernels plain = SectionBlockKernels::forLevel(platform::SimdLevel::Plain);
    std::vector<float> input = noise(64 * kSectionBlockFrames, 7);
    input[203] = std::numeric_limits<float>::infinity();
    input[411] = std::numeric_limits<float>::quiet_NaN();
    for (int level = 1; level <= static_cast<int>(platform::detectedSimdLevel()); ++level) {
        const SectionBlockKernels vector = SectionBlockKernels::forLevel(static_cast<platform::SimdLevel>(level));
        for (const SectionCoefficients& c : coefficientSets()) {
            const SectionBlock block = designSectionBlock(c);
            for (int count : {kSectionBlockFrames, 25 * kSectionBlockFrames, static_cast<int>(input.size())}) {
                std::vector<float> a(input.begin(), input.begin() + count);
                std::vector<float> b = a;
                SectionHistory ha{0.1f, -0.2f, 0.3f, -0.4f};
                SectionHistory hb = ha;
                plain.run(block, a.data(), count, ha);
                vector.run(block, b.data(), count, hb);
                for (int i = 0; i < count; ++i)
                    ASSERT_TRUE(sameBits(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]))
                        << "level " << level << " frame " << i;
                EXPECT_TRUE(sameBits(ha.x1, hb.x1) && sameBits(ha.x2, hb.x2) && sameBits(ha.y1, hb.y1)
                            && sameBits(ha.y2, hb.y2));
            }
        }
    }
}

// Where the filters run it, the block form stays within 1e-6 of the section
// run frame by frame in double precision, over long runs; where the frame-by-
// frame float section is further off than that (a low cutoff, whose poles
// near 1 make much of every rounding), the block form is nearer than it.
TEST(SectionBlockKernelsTest, StaysNearTheDoubleSection)
{
    const std::vector<float> input = noise(16384, 3);
    for (int level = 0; level <= static_cast<int>(platform::detectedSimdLevel()); ++level) {
        const SectionBlockKernels kernels = SectionBlockKernels::forLevel(static_cast<platform::SimdLevel>(level));
        for (const SectionCoefficients& c : coefficientSets(true)) {
            std::vector<float> block = input;
            SectionHistory h;
            kernels.run(designSectionBlock(c), block.data(), static_cast<int>(block.size()), h);
            std::vector<float> frames = input;
            SectionHistory hf;
            for (float& v : frames)
                v = stepSection(c, hf, v);
            const double bound = std::max(1e-6, distanceFromDouble(c, input, frames.data()));
            EXPECT_LE(distanceFromDouble(c, input, block.data()), bound)
                << "level " << level << " b0 " << c.b0 << " a1 " << c.a1 << " a2 " << c.a2;
        }
    }
}

// The module's steady case in calls of any length (whole blocks and the
// frames after them) plays on as one long call does, within the same bound
// of the double section, both channels on their own histories.
TEST(SectionBlockKernelsTest, SteadyModuleInCallsOfAnyLength)
{
    storeFilterSampleRate(44100.0f);
    Lp2PoleFilter whole;
    whole.setSampleRate(44100.0f);
    whole.updateCoefficients(0.45f, 0.6f);
    Lp2PoleFilter pieces = whole;
    const std::vector<float> left = noise(4000, 11);
    const std::vector<float> right = noise(4000, 12);
    std::vector<float> a = left, b = right, c = left, d = right;
    whole.process(AudioBlock{a.data(), b.data(), static_cast<int>(a.size())});
    for (int at = 0, n = 1; at < static_cast<int>(c.size()); at += n, n = n % 37 + 5) {
        const int frames = std::min(n, static_cast<int>(c.size()) - at);
        pieces.process(AudioBlock{c.data() + at, d.data() + at, frames});
    }
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& in = ch == 0 ? left : right;
        EXPECT_LT(distanceFromDouble(whole.mCoefficients, in, (ch == 0 ? a : b).data()), 1e-6) << "channel " << ch;
        EXPECT_LT(distanceFromDouble(whole.mCoefficients, in, (ch == 0 ? c : d).data()), 1e-6) << "channel " << ch;
    }
}

// A new design takes over the steady case at once: after updateCoefficients
// the module plays on as one designed so from the start does from the same
// history, bit for bit, not on the block form of the design before.
TEST(SectionBlockKernelsTest, SteadyModuleTakesANewDesignAtOnce)
{
    storeFilterSampleRate(44100.0f);
    Lp2PoleFilter moved;
    moved.setSampleRate(44100.0f);
    moved.updateCoefficients(0.45f, 0.6f);
    std::vector<float> before = noise(2048, 21);
    moved.process(AudioBlock{before.data(), nullptr, static_cast<int>(before.size())});
    moved.updateCoefficients(0.3f, 0.2f);
    Lp2PoleFilter fresh;
    fresh.setSampleRate(44100.0f);
    fresh.updateCoefficients(0.3f, 0.2f);
    fresh.mHistory[0] = moved.mHistory[0];
    ASSERT_TRUE(Lp2PoleFilter::runsInBlocks(fresh.mCoefficients));
    std::vector<float> a = noise(2048, 22);
    std::vector<float> b = a;
    moved.process(AudioBlock{a.data(), nullptr, static_cast<int>(a.size())});
    fresh.process(AudioBlock{b.data(), nullptr, static_cast<int>(b.size())});
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(sameBits(a[i], b[i])) << "frame " << i << ": " << a[i] << " against " << b[i];
}

// Every form of the lanes steps each lane as that channel alone, frame by
// frame (outputs and histories, a history that is no longer finite
// cleared), whatever the lanes' count and the frames' (whole eights or not).
TEST(FramewiseLaneKernelsTest, EachLaneStepsAsItsChannelAlone)
{
    const std::vector<SectionCoefficients> sets = coefficientSets();
    for (int level = 0; level <= static_cast<int>(platform::detectedSimdLevel()); ++level) {
        const FramewiseLaneKernels kernels = FramewiseLaneKernels::forLevel(static_cast<platform::SimdLevel>(level));
        for (int count : {1, 3, kFramewiseLanes}) {
            for (int frames : {1, 7, 8, 36, 64, 512}) {
                std::vector<std::vector<float>> samples;
                std::vector<SectionHistory> histories;
                std::vector<SectionCoefficients> coefficients;
                for (int k = 0; k < count; ++k) {
                    samples.push_back(noise(frames, static_cast<uint32_t>(11 + k)));
                    histories.push_back({0.1f * k, -0.2f, 0.3f, -0.05f * k});
                    coefficients.push_back(sets[static_cast<size_t>(k * 5 + frames) % sets.size()]);
                }
                // One lane runs away to an infinity.
                if (count > 1)
                    samples[1][static_cast<size_t>(frames / 2)] = std::numeric_limits<float>::infinity();
                std::vector<std::vector<float>> expected = samples;
                std::vector<SectionHistory> expectedHistories = histories;
                std::vector<FramewiseLane> lanes;
                for (int k = 0; k < count; ++k) {
                    SectionHistory& h = expectedHistories[static_cast<size_t>(k)];
                    for (float& v : expected[static_cast<size_t>(k)])
                        v = stepSection(coefficients[static_cast<size_t>(k)], h, v);
                    if (!isFinite(h))
                        h = SectionHistory{};
                    lanes.push_back({&coefficients[static_cast<size_t>(k)], &histories[static_cast<size_t>(k)],
                                     samples[static_cast<size_t>(k)].data()});
                }
                kernels.run(lanes.data(), count, frames);
                for (int k = 0; k < count; ++k) {
                    const auto at = static_cast<size_t>(k);
                    for (int i = 0; i < frames; ++i)
                        ASSERT_TRUE(sameBits(samples[at][static_cast<size_t>(i)], expected[at][static_cast<size_t>(i)]))
                            << "level " << level << ", " << count << " lanes, " << frames << " frames, lane " << k
                            << " frame " << i;
                    const SectionHistory& h = histories[at];
                    const SectionHistory& e = expectedHistories[at];
                    EXPECT_TRUE(sameBits(h.x1, e.x1) && sameBits(h.x2, e.x2) && sameBits(h.y1, e.y1)
                                && sameBits(h.y2, e.y2))
                        << "level " << level << ", lane " << k;
                }
            }
        }
    }
}

// Modules filtered together give what each gives alone: mono and stereo
// blocks, low- and high-passes, up to eight channels; blocks of unequal
// length each go alone.
TEST(FramewiseLaneKernelsTest, AGroupOfModulesFiltersAsEachAlone)
{
    storeFilterSampleRate(44100.0f);
    struct Member {
        bool highPass;
        float cutoff;
        bool stereo;
        int frames;
    };
    const std::vector<std::vector<Member>> groups = {
        {{false, 1.0f, false, 64}, {true, 0.3f, false, 64}, {false, 1.0f, true, 64}},
        {{true, 0.2f, true, 36}, {true, 0.6f, true, 36}, {false, 1.0f, true, 36}, {true, 0.4f, true, 36}},
        {{false, 1.0f, false, 32}, {false, 1.0f, false, 32}, {true, 0.1f, false, 32}, {true, 0.5f, true, 32},
         {false, 1.0f, false, 32}, {true, 0.9f, false, 32}, {false, 1.0f, false, 32}},
        {{false, 1.0f, false, 64}, {true, 0.3f, false, 60}, {false, 1.0f, true, 64}},
    };
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::vector<Member>& members = groups[g];
        std::vector<std::unique_ptr<DspModule>> together;
        std::vector<std::unique_ptr<DspModule>> alone;
        std::vector<std::vector<float>> signals;
        for (const Member& m : members) {
            for (auto* modules : {&together, &alone}) {
                std::unique_ptr<DspModule> module;
                if (m.highPass)
                    module = std::make_unique<Hp2PoleFilter>();
                else
                    module = std::make_unique<Lp2PoleFilter>();
                module->setSampleRate(44100.0f);
                module->updateCoefficients(m.cutoff, 0.3f);
                modules->push_back(std::move(module));
            }
            signals.push_back(noise(2 * m.frames, static_cast<uint32_t>(signals.size() + 5)));
        }
        std::vector<std::vector<float>> expected = signals;
        for (int block = 0; block < 3; ++block) {
            std::vector<DspModule*> modules;
            std::vector<AudioBlock> blocks;
            for (size_t k = 0; k < members.size(); ++k) {
                const int n = members[k].frames;
                float* right = members[k].stereo ? signals[k].data() + n : nullptr;
                float* expectedRight = members[k].stereo ? expected[k].data() + n : nullptr;
                // Each block filters the same frames on: the histories carry.
                alone[k]->process(AudioBlock{expected[k].data(), expectedRight, n});
                modules.push_back(together[k].get());
                blocks.push_back(AudioBlock{signals[k].data(), right, n});
            }
            processFramewiseGroup(modules.data(), blocks.data(), static_cast<int>(members.size()));
            for (size_t k = 0; k < members.size(); ++k)
                for (size_t i = 0; i < signals[k].size(); ++i)
                    ASSERT_TRUE(sameBits(signals[k][i], expected[k][i]))
                        << "group " << g << ", block " << block << ", member " << k << ", frame " << i;
        }
    }
}
