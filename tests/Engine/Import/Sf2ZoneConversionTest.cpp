/*
 * Checks how single SF2 generators turn into zone values, how key and velocity ranges are decoded,
 * how a global zone combines with a zone's own generators, and how hertz map to a cutoff between 0
 * and 1. The first test is driven by a table: each row goes through a helper that applies one
 * generator to fresh defaults and reads one field back. The range and global zone tests call the
 * conversion functions directly, because their results depend on several calls in a set order. No
 * bank is read; the generators are written out in the tests.
 */
#include "Engine/Import/Sf2/Sf2ZoneConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// One table row: a single generator and the field value it must lead to. The expected number is in
// the unit of the field read, so a preset row may expect a factor where an instrument row expects
// hertz.
struct GeneratorCase {
    uint16_t op;
    int16_t amount;
    Sf2Level level;
    std::function<float(const Sf2ZoneValues&)> read;
    float expected;
};

// Applies one generator to new values, so no row can affect another. The two levels start from
// different defaults: generator 8 with -1200 at preset level gives 0.5, a plain factor, while at
// instrument level the result is built on 8.176 Hz.
float after(Sf2Level level, uint16_t op, int16_t amount, const std::function<float(const Sf2ZoneValues&)>& read)
{
    Sf2ZoneValues values = level == Sf2Level::preset ? Sf2ZoneValues::presetDefaults() : Sf2ZoneValues{};
    ZoneGeneratorRecord record;
    applyGenerator(level, {op, amount}, values, record);
    return read(values);
}

} // namespace

TEST(Sf2ZoneConversion, GeneratorTableFollowsItsFormulas)
{
    using L = Sf2Level;
    const auto pow2 = [](double cents) { return static_cast<float>(std::exp2(cents / 1200.0)); };
    // Coarse offsets count in steps of 32768, so generator 4 with amount 2 gives 65536. Rows whose
    // generator has no effect at preset level, such as 0, 54 and 58, expect the untouched default.
    const std::vector<GeneratorCase> cases = {
        {0, 10, L::instrument, [](auto& v) { return float(v.startOffset); }, 10},
        {4, 2, L::instrument, [](auto& v) { return float(v.startOffset); }, 65536},
        {12, -1, L::instrument, [](auto& v) { return float(v.endOffset); }, -32768},
        {45, 1, L::instrument, [](auto& v) { return float(v.loopStartOffset); }, 32768},
        {50, 1, L::instrument, [](auto& v) { return float(v.loopEndOffset); }, 32768},
        {0, 10, L::preset, [](auto& v) { return float(v.startOffset); }, 0},
        {5, 600, L::instrument, [](auto& v) { return v.modLfoToPitch; }, 0.5f},
        {6, -1200, L::preset, [](auto& v) { return v.vibLfoToPitch; }, -1},
        {7, 1200, L::instrument, [](auto& v) { return v.modEnvToPitch; }, 1},
        {8, 12300, L::instrument, [](auto& v) { return v.cutoff; }, 8.176f * pow2(12300)},
        {8, -1200, L::preset, [](auto& v) { return v.cutoff; }, 0.5f},
        {9, 480, L::instrument, [](auto& v) { return v.resonance; }, 0.5f},
        {10, 2400, L::instrument, [](auto& v) { return v.modLfoToCutoff; }, 2},
        {11, 6000, L::instrument, [](auto& v) { return v.modEnvToCutoff; }, 0.5f},
        {13, 120, L::instrument, [](auto& v) { return v.modLfoToVolume; }, 0.1f},
        {17, -500, L::instrument, [](auto& v) { return v.pan; }, 0},
        {17, 250, L::preset, [](auto& v) { return v.pan; }, 0.75f},
        {21, -1200, L::instrument, [](auto& v) { return v.modLfoDelay; }, 0.5f},
        {22, 0, L::instrument, [](auto& v) { return v.modLfoFrequency; }, 8.176f},
        {22, 1200, L::preset, [](auto& v) { return v.modLfoFrequency; }, 2},
        {24, 1200, L::instrument, [](auto& v) { return v.vibLfoFrequency; }, 16.352f},
        {26, 0, L::instrument, [](auto& v) { return v.modAttack; }, 1},
        {29, 200, L::instrument, [](auto& v) { return v.modSustain; }, 0.2f}, // a fall of 20 %
        {34, -2400, L::instrument, [](auto& v) { return v.volAttack; }, 0.25f},
        {36, 1200, L::preset, [](auto& v) { return v.volDecay; }, 2},
        {37, 60, L::instrument, [](auto& v) { return v.volSustain; }, 6},
        {38, 0, L::instrument, [](auto& v) { return v.volRelease; }, 1},
        {51, 12, L::instrument, [](auto& v) { return v.tune; }, 2},
        {52, -1200, L::preset, [](auto& v) { return v.tune; }, pow2(-99)}, // fine tune stops at 99 cents
        {52, 50, L::instrument, [](auto& v) { return v.tune; }, pow2(50)},
        {54, 1, L::instrument, [](auto& v) { return float(v.loop); }, 1},
        {54, 3, L::instrument, [](auto& v) { return float(v.loop); }, 1},
        {54, 2, L::instrument, [](auto& v) { return float(v.loop); }, 0},
        {54, 1, L::preset, [](auto& v) { return float(v.loop); }, 0},
        {56, 49, L::instrument, [](auto& v) { return float(v.keyTracking); }, 0},
        {56, 50, L::instrument, [](auto& v) { return float(v.keyTracking); }, 1},
        {57, 100, L::instrument, [](auto& v) { return float(v.exclusiveClass); }, 63},
        {58, 72, L::instrument, [](auto& v) { return float(v.rootKey); }, 72},
        {58, 72, L::preset, [](auto& v) { return float(v.rootKey); }, -1},
        {15, 500, L::instrument, [](auto& v) { return v.pan; }, 0.5f}, // chorus send: ignored
        // Amounts beyond the format's ranges are held to them.
        {34, 32767, L::instrument, [](auto& v) { return v.volAttack; }, pow2(8000)},
        {35, 32767, L::instrument, [](auto& v) { return v.volHold; }, pow2(5000)},
        {8, -32768, L::instrument, [](auto& v) { return v.cutoff; }, 8.176f * pow2(1500)},
        {17, 30000, L::instrument, [](auto& v) { return v.pan; }, 1},
        {37, -100, L::instrument, [](auto& v) { return v.volSustain; }, 0},
        {29, 2000, L::instrument, [](auto& v) { return v.modSustain; }, 1},
    };
    // The tolerance grows with the expected value, since results run from fractions to 65536; the
    // fixed 1e-6 keeps rows that expect 0 from demanding exact equality.
    for (const GeneratorCase& c : cases)
        EXPECT_NEAR(after(c.level, c.op, c.amount, c.read), c.expected, std::fabs(c.expected) * 1e-5 + 1e-6)
            << "generator " << c.op << " amount " << c.amount;
}

TEST(Sf2ZoneConversion, RangesAreReadLowByteFirstAndOrdered)
{
    Sf2ZoneValues values;
    ZoneGeneratorRecord record;
    // The low byte holds 72 and the high byte 60, so this range arrives reversed.
    applyGenerator(Sf2Level::instrument, {43, static_cast<int16_t>(72 | (60 << 8))}, values, record);
    applyGenerator(Sf2Level::instrument, {44, static_cast<int16_t>(200 | (10 << 8))}, values, record);
    // Ordering comes after both generators are in. The velocity pair 200 and 10 ends as 10 to 127,
    // as 200 lies above the highest velocity.
    orderRanges(values);
    EXPECT_EQ(values.keyLow, 60);
    EXPECT_EQ(values.keyHigh, 72);
    EXPECT_EQ(values.velocityLow, 10);
    EXPECT_EQ(values.velocityHigh, 127);
    EXPECT_TRUE(record.keyLow.given);
    EXPECT_FALSE(record.pan.given);
}

TEST(Sf2ZoneConversion, OffsetsAndTuneCombineWithTheGlobalZone)
{
    ZoneGeneratorRecord global;
    Sf2ZoneValues g;
    applyGenerator(Sf2Level::instrument, {0, 100}, g, global);
    applyGenerator(Sf2Level::instrument, {51, 12}, g, global);
    applyGenerator(Sf2Level::instrument, {17, 100}, g, global);
    Sf2ZoneValues zone;
    // The global values go in before the zone's own generators, so that these can add to them or
    // replace them.
    applyRecord(Sf2Level::instrument, global, zone);
    ZoneGeneratorRecord own;
    applyGenerator(Sf2Level::instrument, {0, 5}, zone, own);
    applyGenerator(Sf2Level::instrument, {51, 12}, zone, own);
    applyGenerator(Sf2Level::instrument, {17, -100}, zone, own);
    // Offsets add up, 100 + 5, and tuning factors multiply, 2 * 2. Pan is replaced instead: the
    // global 0.6 gives way to 0.5 - 0.1 = 0.4, where a sum would give 0.5.
    EXPECT_EQ(zone.startOffset, 105);
    EXPECT_FLOAT_EQ(zone.tune, 4);
    EXPECT_FLOAT_EQ(zone.pan, 0.4f);
}

TEST(Sf2ZoneConversion, NormalisedCutoffPoints)
{
    EXPECT_NEAR(normalisedCutoff(20000), 0.99f, 0.005f);
    EXPECT_NEAR(normalisedCutoff(8.176f * std::exp2(13500 / 1200.0f)), 0.989f, 0.002f);
    EXPECT_NEAR(normalisedCutoff(8.176f * std::exp2(12300 / 1200.0f)), 0.877f, 0.002f);
    // 43.3 Hz and 21300 Hz are the two ends of the scale. The points between them fit a
    // logarithmic curve: 12300 cents is about 9956 Hz and gives 0.877.
    EXPECT_NEAR(normalisedCutoff(43.3f), 0.0f, 0.002f);
    EXPECT_NEAR(normalisedCutoff(21300), 1.0f, 0.002f);
    // Below the lower end the result must be exactly 0, not slightly negative; 0 Hz has no
    // logarithm and needs the same answer.
    EXPECT_EQ(normalisedCutoff(10), 0.0f);
    EXPECT_EQ(normalisedCutoff(0), 0.0f);
}
