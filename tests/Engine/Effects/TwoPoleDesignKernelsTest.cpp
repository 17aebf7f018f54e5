#include "Engine/Effects/Filters/TwoPoleFilters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

uint32_t bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}

// Cutoffs and resonances over the whole range and past it, with the values
// that take the series' small-argument shortcuts (a fine sweep passes the
// angles where the sine and cosine terms cross zero) and the angle's bound.
std::vector<float> settingValues()
{
    std::vector<float> v = {-1.0f,
                            -0.0f,
                            0.0f,
                            1e-7f,
                            1e-6f,
                            1.6e-5f,
                            1.7e-5f,
                            0.5f,
                            0.9999f,
                            1.0f,
                            1.5f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (int i = 0; i <= 65536; ++i)
        v.push_back(static_cast<float>(i) / 65536.0f);
    return v;
}

} // namespace

// The vector forms design every control frame bit for bit as the plain form
// does, for every run length (the last lanes of a run are filled apart), at
// the 44.1 kHz reference and at rates that push the angle to its bound.
TEST(TwoPoleDesignKernelsTest, VectorFormsEqualThePlainForm)
{
    const TwoPoleDesignKernels plain = TwoPoleDesignKernels::forLevel(platform::SimdLevel::Plain);
    const TwoPoleDesignKernels best = TwoPoleDesignKernels::forLevel(platform::detectedSimdLevel());
    SectionCoefficients prototype;
    designButterworthSection(0, 2, prototype);
    const std::vector<float> values = settingValues();
    // Every cutoff against a resonance that walks the values at another pace.
    std::vector<float> cutoffs;
    std::vector<float> resonances;
    for (size_t i = 0; i < values.size(); ++i) {
        cutoffs.push_back(values[i]);
        resonances.push_back(values[(i * 7 + 3) % values.size()]);
    }
    const float scales[] = {static_cast<float>(kRateScaleFactor), static_cast<float>(44100.0 / 96000.0 * kRateScaleFactor),
                            static_cast<float>(44100.0 / 8000.0 * kRateScaleFactor)};
    for (bool highPass : {false, true}) {
        for (float scale : scales) {
            const auto run = [&](const TwoPoleDesignKernels& k, int offset, int count) {
                std::vector<CutoffDesign> out(count);
                (highPass ? k.highPass : k.lowPass)(prototype, scale, cutoffs.data() + offset,
                                                    resonances.data() + offset, count, out.data());
                return out;
            };
            // Whole table, then short runs of every length from odd places.
            std::vector<std::pair<int, int>> spans = {{0, static_cast<int>(cutoffs.size())}};
            for (int count = 0; count <= 16; ++count)
                spans.emplace_back(count * 5 % 13, count);
            for (const auto& [offset, count] : spans) {
                const std::vector<CutoffDesign> a = run(plain, offset, count);
                const std::vector<CutoffDesign> b = run(best, offset, count);
                for (int i = 0; i < count; ++i) {
                    const SectionCoefficients& x = a[i].coefficients;
                    const SectionCoefficients& y = b[i].coefficients;
                    const bool same = bits(x.b0) == bits(y.b0) && bits(x.b1) == bits(y.b1) &&
                                      bits(x.b2) == bits(y.b2) && bits(x.a1) == bits(y.a1) &&
                                      bits(x.a2) == bits(y.a2) && bits(a[i].displayAngle) == bits(b[i].displayAngle);
                    ASSERT_TRUE(same) << (highPass ? "high-pass" : "low-pass") << " scale " << scale << " cutoff "
                                      << cutoffs[offset + i] << " resonance " << resonances[offset + i];
                }
            }
        }
    }
}

// The plain form is the filter's own design: a filter set directly holds
// the set the kernel gives for the same inputs.
TEST(TwoPoleDesignKernelsTest, PlainFormIsTheFiltersDesign)
{
    storeFilterSampleRate(44100.0f);
    const TwoPoleDesignKernels plain = TwoPoleDesignKernels::forLevel(platform::SimdLevel::Plain);
    Lp2PoleFilter low;
    low.setSampleRate(44100.0f);
    Hp2PoleFilter high;
    high.setSampleRate(44100.0f);
    const float cutoffs[] = {0.1f, 0.45f, 0.8f};
    const float resonances[] = {0.0f, 0.5f, 0.9f};
    CutoffDesign lows[3];
    CutoffDesign highs[3];
    plain.lowPass(low.mPrototype, rateScale(), cutoffs, resonances, 3, lows);
    plain.highPass(high.mPrototype, rateScale(), cutoffs, resonances, 3, highs);
    for (int i = 0; i < 3; ++i) {
        low.updateCoefficients(cutoffs[i], resonances[i]);
        high.updateCoefficients(cutoffs[i], resonances[i]);
        EXPECT_EQ(bits(low.mCoefficients.b0), bits(lows[i].coefficients.b0)) << i;
        EXPECT_EQ(bits(low.mCoefficients.a1), bits(lows[i].coefficients.a1)) << i;
        EXPECT_EQ(bits(low.mDisplayAngle), bits(lows[i].displayAngle)) << i;
        EXPECT_EQ(bits(high.mCoefficients.b1), bits(highs[i].coefficients.b1)) << i;
        EXPECT_EQ(bits(high.mCoefficients.a2), bits(highs[i].coefficients.a2)) << i;
        EXPECT_EQ(bits(high.mDisplayAngle), bits(highs[i].displayAngle)) << i;
    }
}

// A stereo signal through the two-pole filters sounds on each side as that
// side alone through a filter of its own: each channel keeps its history.
TEST(TwoPoleFilterTest, StereoFiltersEachSideOnItsOwnHistory)
{
    storeFilterSampleRate(44100.0f);
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 512; ++i) {
        left[i] = (i % 7) * 0.1f - 0.3f;
        right[i] = i % 32 == 0 ? 1.0f : 0.0f;
    }
    const auto check = [&](auto stereo, auto alone) {
        auto leftAlone = alone;
        auto rightAlone = alone;
        std::vector<float> l = left, r = right, lAlone = left, rAlone = right;
        for (int block = 0; block < 2; ++block) {
            stereo.process(AudioBlock{l.data() + 256 * block, r.data() + 256 * block, 256});
            leftAlone.process(AudioBlock{lAlone.data() + 256 * block, nullptr, 256});
            rightAlone.process(AudioBlock{rAlone.data() + 256 * block, nullptr, 256});
        }
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(bits(l[i]), bits(lAlone[i])) << stereo.mKind << " " << i;
            ASSERT_EQ(bits(r[i]), bits(rAlone[i])) << stereo.mKind << " " << i;
        }
    };
    Lp2PoleFilter low;
    low.setSampleRate(44100.0f);
    low.updateCoefficients(0.4f, 0.8f);
    check(low, low);
    Hp2PoleFilter high;
    high.setSampleRate(44100.0f);
    high.updateCoefficients(0.6f, 0.3f);
    check(high, high);
}

// A cutoff past either end of the range designs, bit for bit, the set of
// that end, which the control law relies on to keep the set in use instead
// of designing it again; inside the range the cutoff is kept as it is.
TEST(TwoPoleDesignKernelsTest, ACutoffPastTheRangeDesignsAsItsEnd)
{
    SectionCoefficients prototype;
    designButterworthSection(0, 2, prototype);
    const float scale = static_cast<float>(kRateScaleFactor);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float past[] = {1.0f, 1.0000001f, 1.5f, 40.0f, inf, nan, 0.0f, -0.0f, -1e-7f, -3.0f, -inf, -nan};
    for (const bool high : {false, true})
        for (const float cutoff : past)
            for (const float resonance : {0.0f, 0.3f, 1.0f}) {
                const auto design = [&](float c) {
                    return high ? Hp2PoleFilter::designFrom(prototype, scale, c, resonance)
                                : Lp2PoleFilter::designFrom(prototype, scale, c, resonance);
                };
                const float bound = Lp2PoleFilter::boundCutoff(cutoff);
                EXPECT_TRUE(bound == 0.0f || bound == 1.0f) << cutoff;
                const CutoffDesign a = design(cutoff);
                const CutoffDesign b = design(bound);
                EXPECT_EQ(bits(a.coefficients.b0), bits(b.coefficients.b0)) << cutoff << " high " << high;
                EXPECT_EQ(bits(a.coefficients.b1), bits(b.coefficients.b1)) << cutoff << " high " << high;
                EXPECT_EQ(bits(a.coefficients.b2), bits(b.coefficients.b2)) << cutoff << " high " << high;
                EXPECT_EQ(bits(a.coefficients.a1), bits(b.coefficients.a1)) << cutoff << " high " << high;
                EXPECT_EQ(bits(a.coefficients.a2), bits(b.coefficients.a2)) << cutoff << " high " << high;
                EXPECT_EQ(bits(a.displayAngle), bits(b.displayAngle)) << cutoff << " high " << high;
            }
    for (const float inside : {1e-7f, 0.25f, 0.5f, 0.99999994f})
        EXPECT_EQ(bits(Lp2PoleFilter::boundCutoff(inside)), bits(inside));
}

// The design cache gives every control frame the set its own inputs design,
// bit for bit: a run that asks again for sets it made (the voices of a group
// under one wheel), and runs that differ from the kept ones only in the
// kind, the rate scale or the prototype, or that hash to the slot of another
// (more inputs than slots), and runs longer than one batch of designs.
TEST(TwoPoleDesignKernelsTest, TheDesignCacheGivesEachFramesOwnSet)
{
    SectionCoefficients butterworth;
    designButterworthSection(0, 2, butterworth);
    SectionCoefficients other = butterworth;
    other.b0 = std::nextafter(other.b0, 2.0f);
    const float baseScale = static_cast<float>(kRateScaleFactor);
    std::vector<float> cutoffs;
    std::vector<float> resonances;
    for (int i = 0; i < 300; ++i) {
        cutoffs.push_back(static_cast<float>(i % 150) / 150.0f);
        resonances.push_back(i % 7 == 0 ? 0.5f : 0.0f);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (const bool high : {false, true})
            for (const SectionCoefficients& prototype : {butterworth, other})
                for (const float scale : {baseScale, baseScale * 0.5f})
                    for (const int run : {1, 2, 16, 37}) {
                        for (size_t at = 0; at + run <= cutoffs.size(); at += run) {
                            std::vector<CutoffDesign> out(run);
                            TwoPoleDesignCache::designMany(high, prototype, scale, cutoffs.data() + at,
                                                           resonances.data() + at, run, out.data());
                            for (int i = 0; i < run; ++i) {
                                const float c = cutoffs[at + i];
                                const float r = resonances[at + i];
                                const CutoffDesign want = high ? Hp2PoleFilter::designFrom(prototype, scale, c, r)
                                                               : Lp2PoleFilter::designFrom(prototype, scale, c, r);
                                ASSERT_EQ(bits(out[i].coefficients.b0), bits(want.coefficients.b0)) << c;
                                ASSERT_EQ(bits(out[i].coefficients.b1), bits(want.coefficients.b1)) << c;
                                ASSERT_EQ(bits(out[i].coefficients.b2), bits(want.coefficients.b2)) << c;
                                ASSERT_EQ(bits(out[i].coefficients.a1), bits(want.coefficients.a1)) << c;
                                ASSERT_EQ(bits(out[i].coefficients.a2), bits(want.coefficients.a2)) << c;
                                ASSERT_EQ(bits(out[i].displayAngle), bits(want.displayAngle)) << c;
                            }
                        }
                    }
}
