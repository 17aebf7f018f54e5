/*
 * Checks how envelopes, LFOs, modulation records and filter settings become modulators, routes and
 * a filter on a Group. The first test calls the curve functions alone. The others build a
 * SoundConverted, whose constructor runs convertSampleCellSound on a fresh group, and then look at
 * the result. Internal modulators 0 to 2 stand for the envelopes and 3 and 4 for the LFOs;
 * external ones are filled in order from the records.
 */
#include "Engine/Import/SampleCell/SampleCellSound.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

SampleCellGeneral general(int cutoff = 255, int type = 0, int velocitySensitivity = 0)
{
    SampleCellGeneral g;
    // The array starts at offset 8 and holds one word for every two bytes, so the cutoff at 66 is
    // element 29. A negative value is stored as its 16-bit pattern.
    g.values[(66 - 8) / 2] = static_cast<uint16_t>(cutoff);
    g.values[(38 - 8) / 2] = static_cast<uint16_t>(type);
    g.values[(62 - 8) / 2] = static_cast<uint16_t>(velocitySensitivity);
    return g;
}

// Converts on construction. The group belongs to the instrument beside it, so the pointer is good
// only as long as this object lives.
struct SoundConverted {
    Instrument instrument;
    Group* group;

    SoundConverted(const std::vector<SampleCellEnvelope>& env, const std::vector<SampleCellLfo>& lfo,
              const std::vector<SampleCellModulation>& mod, const SampleCellGeneral& gen = general())
    {
        group = instrument.addGroup(-1, 44100.0f, 120.0f);
        convertSampleCellSound(*group, env, lfo, mod, gen);
    }
    const InternalModulator& in(int i) const { return group->internalModulators[i]; }
    const ExternalModulator& ex(int i) const { return group->externalModulators[i]; }
};

TEST(SampleCellSound, CurvesAndTheirLimits)
{
    EXPECT_NEAR(sampleCellEnvelopeTime(0, false, false), 20.0, 1e-9);
    // The time grows from 20 by a factor of 1100 over the range 0 to 99. The end would be 22000
    // and is held at 15000.
    EXPECT_NEAR(sampleCellEnvelopeTime(99, false, false), 15000.0, 1e-9) << "20 x 1100 is limited";
    // The second argument lets the value 0 mean no time at all instead of 20.
    EXPECT_NEAR(sampleCellEnvelopeTime(0, true, false), 0.0, 1e-9);
    // The third argument selects a steeper curve with factor 2000. Value 50 gives about 929, and
    // 99 would give 40000 but is held at 25000.
    EXPECT_NEAR(sampleCellEnvelopeTime(50, false, true), 20.0 * std::pow(2000.0, 50.0 / 99), 0.01);
    EXPECT_NEAR(sampleCellEnvelopeTime(99, false, true), 25000.0, 1e-9);
    EXPECT_NEAR(sampleCellSustain(99), 1.0, 1e-12);
    EXPECT_NEAR(sampleCellSustain(0), std::exp2(-196.0 / 6), 1e-15);
    EXPECT_NEAR(sampleCellLfoFrequency(0), 0.14, 0.01);
    EXPECT_NEAR(sampleCellLfoFrequency(99), 13.9, 0.1);
    EXPECT_NEAR(volumeModulationIntensity(0.0f, false), 0.0f, 1e-9);
    EXPECT_NEAR(volumeModulationIntensity(1.0f, false), 1.0 - std::exp2(-16.0), 1e-6);
    // The cube root divides the exponent by three, 2^(-16/3) or about 0.0248, so full depth gives
    // 0.9752 in place of 0.99998. The sign of the input is kept.
    EXPECT_NEAR(volumeModulationIntensity(-1.0f, true), -(1.0 - std::exp2(-16.0 / 3)), 1e-6);
    // Damaged values give finite results instead of NaN.
    for (double v : {-500.0, -1.0, 100.0, 32767.0}) {
        EXPECT_TRUE(std::isfinite(sampleCellSustain(v))) << v;
        EXPECT_TRUE(std::isfinite(sampleCellLfoFrequency(v))) << v;
        EXPECT_GE(sampleCellEnvelopeTime(v, true, false), 0.0) << v;
    }
}

TEST(SampleCellSound, EnvelopeThreeDrivesTheVolumeAndUnusedModulatorsReset)
{
    const std::vector<SampleCellEnvelope> env = {{10, 20, 30, 40, 50}, {0, 0, 99, 0, 20}, {0, 50, 99, 50, 99}};
    const std::vector<SampleCellLfo> lfo = {{50, 99, 1}, {20, 99, 2}};
    SoundConverted c(env, lfo, {});
    // The third envelope drives the volume without any record asking for it. The other two and
    // both LFOs have no route, so their modulators are reset.
    EXPECT_EQ(c.in(2).modulatorType, kModulatorEnvelope);
    EXPECT_EQ(c.in(2).routeCount, 1);
    EXPECT_EQ(c.in(2).routes[0].target, kTargetVolume);
    EXPECT_NEAR(c.in(2).routes[0].intensity, 1.0f, 1e-6);
    for (int m : {0, 1, 3, 4})
        EXPECT_EQ(c.in(m).modulatorType, kModulatorNone) << m;
    // The velocity route to volume is always added.
    EXPECT_EQ(c.ex(0).source, kSourceVelocity);
    EXPECT_TRUE(c.ex(0).enabled);
    EXPECT_NEAR(c.ex(0).routes[0].intensity, 0.0f, 1e-9);
}

TEST(SampleCellSound, ModulationRecordsBecomeRoutes)
{
    const std::vector<SampleCellEnvelope> env = {{0, 0, 99, 0, 99}};
    const std::vector<SampleCellLfo> lfo = {{50, 50, 0}};
    struct Case {
        const char* what;
        SampleCellModulation record;
        bool external;
        int16_t target;
        float intensity;
    };
    // A record is source, destination and amount. Pitch takes the amount in a straight line, -50 /
    // 99, while volume goes through volumeModulationIntensity.
    const Case cases[] = {
        {"velocity to volume", {1, 2, 99}, true, kTargetVolume, 0.99998f},
        {"key position to volume, cube root", {0, 2, 99}, true, kTargetVolume, 0.9752f},
        {"envelope 1 to pitch", {7, 0, -50}, false, kTargetPitch, -50.0f / 99},
        {"velocity to envelope 1 attack", {1, 7, 99}, true, kTargetAhdsrAttack, 1.0f},
        {"wheel to LFO 1 rate", {4, 22, 99}, true, kTargetFrequency, 0.4957f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        SoundConverted c(env, lfo, {t.record});
        // The record under test takes the first external modulator, so the velocity route that is
        // always added does not get in its way.
        const ModulationRoute& r = t.external ? c.ex(0).routes[0] : c.in(0).routes[0];
        EXPECT_EQ(r.target, t.target);
        EXPECT_NEAR(r.intensity, t.intensity, 1e-4);
    }
    // Envelope and LFO sources only reach their allowed destinations.
    SoundConverted ignored(env, lfo, {{10, 7, 99}, {1, 5, 99}, {3, 2, 0}, {12, 0, 99}});
    EXPECT_EQ(ignored.ex(0).source, kSourceVelocity) << "only the velocity-to-volume route is added";
    EXPECT_EQ(ignored.ex(1).source, kSourceNone);
}

TEST(SampleCellSound, DepthModulationIsNormalised)
{
    const std::vector<SampleCellLfo> lfo = {{50, 50, 0}}; // amount about 0.5
    SoundConverted one({}, lfo, {{10, 0, 99}, {1, 23, 99}});
    // The factor is 1 / 99, so this is about 0.505.
    const float amount = 50.0f * 0.0101010101f;
    // Once velocity controls the depth, the LFO's route is raised to full intensity and the
    // velocity route gets the remaining part, 1 - 0.505 = 0.495.
    EXPECT_NEAR(one.in(3).routes[0].intensity, 1.0f, 1e-6);
    EXPECT_NEAR(one.ex(0).routes[0].intensity, 1.0f - amount, 1e-6);

    SoundConverted two({}, lfo, {{10, 0, 99}, {10, 1, 99}, {1, 23, 99}});
    // The LFO now has two routes, and the remaining part is multiplied in once for each: 0.495 x
    // 0.495, about 0.245.
    EXPECT_NEAR(two.ex(0).routes[0].intensity, (1.0f - amount) * (1.0f - amount), 1e-5);
}

TEST(SampleCellSound, Filter)
{
    SoundConverted off({}, {}, {});
    EXPECT_EQ(off.group->filter.type, 0);
    SoundConverted fourPole({}, {}, {}, general(128, 4));
    EXPECT_EQ(fourPole.group->filter.type, 6);
    EXPECT_NEAR(fourPole.group->filter.cutoff, 128.0f / 255, 1e-6);
    // The filter type is 0 and the cutoff fully open, but a route to the cutoff needs a filter to
    // act on, so one is switched on.
    SoundConverted byRoute({}, {}, {{4, 26, 50}}, general(255, 0));
    EXPECT_EQ(byRoute.group->filter.type, 1);
    // The stored word is 65496, which reads as -40 when signed. The cutoff must not fall below 0.
    SoundConverted negative({}, {}, {}, general(-40, 0));
    EXPECT_GE(negative.group->filter.cutoff, 0.0f);
}

TEST(SampleCellSound, ExternalModulatorsRunOutQuietly)
{
    // Each record takes a modulator of its own, even with the same source. Records beyond the last
    // one are dropped, and so is the velocity to volume route, as no place is left for it.
    std::vector<SampleCellModulation> many(40, SampleCellModulation{1, 0, 50});
    SoundConverted c({}, {}, many);
    for (int i = 0; i < kNumExternalModulators; ++i)
        EXPECT_EQ(c.ex(i).routes[0].target, kTargetPitch) << i;
}

} // namespace
