/*
 * Checks how the articulation data of a Giga file becomes the envelopes, LFO, filter and external
 * modulators of a group. Most tests fill a GigaArticulation, let Converted run
 * convertGigaArticulation on a group with default settings, and then look at fixed internal slots:
 * 0 for amplitude, 1 for the filter, 2 for pitch and 3 for the LFO. External modulators are
 * appended instead, with a running index that the caller owns and the conversion advances. Release
 * triggers take a second call, convertGigaReleaseTrigger, made before the articulation is
 * converted.
 */
#include "Engine/Import/Giga/GigaArticulationConversion.h"

#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Model/Group.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The coded value of a time in seconds (or a frequency in Hz).
int32_t coded(double seconds) { return static_cast<int32_t>(std::lround(std::log2(seconds) * 1200.0 * 65536.0)); }

// Converts in its constructor and keeps the group together with the number of external modulators
// used. The filter bypass setting is on unless a test passes false.
struct Converted {
    Group group;
    int next = 0;

    Converted(const GigaArticulation& a, const DlsSampleInfo& s = DlsSampleInfo(), bool bypass = true)
    {
        group.setDefaults();
        GigaConversionSettings settings;
        settings.bypassFilter = bypass;
        convertGigaArticulation(group, a, s, settings, next);
    }
    const ExternalModulator* external(int source, int target) const
    {
        // Searches just the slots the conversion filled and compares the first route, so a
        // modulator whose target sits in a later route is not found.
        for (int i = 0; i < next; ++i) {
            const ExternalModulator& m = group.externalModulators[i];
            if (m.enabled && m.source == source && m.routes[0].target == target)
                return &m;
        }
        return nullptr;
    }
};

GigaArticulation noVelocityScale()
{
    GigaArticulation a;
    // From 100 on the conversion makes no velocity-to-cutoff modulator. That leaves the filter
    // envelope its full cutoff and keeps the modulator counts of the other tests predictable.
    a.filter.velocityScale = 100;
    return a;
}

} // namespace

TEST(GigaArticulationConversion, ReleaseTriggerCounterByDecay)
{
    const int32_t expected[] = {400, 730, 1330, 2423, 4416, 8047, 14663, 26719};
    for (uint32_t decay = 0; decay < 8; ++decay)
        EXPECT_EQ(gigaReleaseTriggerCounter(decay), expected[decay]) << decay;
    // Between the table for 0..7 and the maximum for the larger values, 8 is a case of its own.
    EXPECT_EQ(gigaReleaseTriggerCounter(8), -1) << "no counter";
    for (uint32_t decay : {9u, 26u, 31u})
        EXPECT_EQ(gigaReleaseTriggerCounter(decay), kMaxReleaseTriggerCounter) << decay;
}

TEST(GigaArticulationConversion, FilterTypesAndValues)
{
    const struct {
        uint32_t type, turbo;
        // The turbo flag turns type 0 from 3 into 6; the rows for the other types leave it unset.
        int32_t expected;
    } cases[] = {{0, 0, 3}, {0, 1, 6}, {1, 0, 5}, {2, 0, 4}, {3, 0, 9}};
    for (const auto& c : cases) {
        GigaArticulation a = noVelocityScale();
        a.filter.enabled = 1;
        a.filter.type = c.type;
        a.filter.lowpassTurbo = c.turbo;
        a.filter.cutoff = 64;
        a.filter.resonance = 110;
        // The row with type 2 runs with bypassing turned off, so both values of the setting are
        // seen.
        Converted out(a, DlsSampleInfo(), c.type != 2);
        EXPECT_EQ(out.group.filter.type, c.expected) << c.type;
        EXPECT_EQ(out.group.filter.bypass, c.type != 2 ? 1 : 0);
        EXPECT_FLOAT_EQ(out.group.filter.resonance, 0.5f);
        EXPECT_FLOAT_EQ(out.group.filter.cutoff, 0.0f) << "moved into the filter envelope";
        const InternalModulator& env = out.group.internalModulators[1];
        EXPECT_EQ(env.modulatorType, kModulatorEnvelope);
        EXPECT_EQ(env.routes[0].target, kTargetFilterCutoff);
        EXPECT_NEAR(env.routes[0].intensity, 0.4100, 1e-4);
    }
}

TEST(GigaArticulationConversion, DisabledFilterKeepsANewGroupsFilter)
{
    GigaArticulation a;
    // A scale below 100 is needed here, otherwise the velocity modulator checked at the end would
    // not be made.
    a.filter.velocityScale = 50;
    Converted out(a);
    EXPECT_EQ(out.group.filter.type, kFilterNone);
    EXPECT_EQ(out.group.internalModulators[1].modulatorType, kModulatorNone) << "no filter envelope";
    // The route is filled in although the slot has no modulator type, so a target alone does not
    // prove that there is an envelope.
    EXPECT_EQ(out.group.internalModulators[1].routes[0].target, kTargetFilterCutoff);
    EXPECT_FLOAT_EQ(out.group.internalModulators[1].routes[0].intensity, 0.4f) << "a new group's cutoff";
    EXPECT_FLOAT_EQ(out.group.filter.cutoff, 0.0f);
    EXPECT_EQ(out.group.internalModulators[0].routes[0].target, kTargetVolume);
    ASSERT_NE(out.external(kSourceVelocity, kTargetFilterCutoff), nullptr) << "made without a filter too";
}

TEST(GigaArticulationConversion, VelocityScaleSharesTheCutoffWithTheFilterEnvelope)
{
    const struct {
        uint32_t scale;
        bool modulator;
        float velocity;
        // The velocity part is the square of what the scale leaves: 70 gives 0.3 * 0.3 = 0.09 and
        // 50 gives 0.25. The envelope keeps its full 0.6462 at 70, drops to 0.6 at 50 and to
        // nothing at 0, where velocity has the whole range.
        float envelope;
    } cases[] = {
        {70, true, 0.09f, 0.6462f},
        {50, true, 0.25f, 0.6f},
        {0, true, 1.0f, 0.0f},
        {100, false, 0.0f, 0.6462f},
        {127, false, 0.0f, 0.6462f},
    };
    for (const auto& c : cases) {
        GigaArticulation a;
        a.filter.enabled = 1;
        a.filter.cutoff = 127;
        a.filter.velocityScale = c.scale;
        Converted out(a);
        const ExternalModulator* m = out.external(kSourceVelocity, kTargetFilterCutoff);
        // A row without a modulator is a valid result, so the intensity is compared just when one
        // was found.
        ASSERT_EQ(m != nullptr, c.modulator) << c.scale;
        if (m) {
            EXPECT_NEAR(m->routes[0].intensity, c.velocity, 1e-6) << c.scale;
        }
        EXPECT_NEAR(out.group.internalModulators[1].routes[0].intensity, c.envelope, 1e-4) << c.scale;
    }
}

TEST(GigaArticulationConversion, Envelopes)
{
    GigaArticulation a = noVelocityScale();
    a.filter.enabled = 1;
    // Both envelopes get the same 5 ms attack, which the amplitude keeps and the filter drops.
    a.envelopes[0].attack = coded(0.005);
    a.envelopes[0].decay1 = coded(0.25);
    a.envelopes[0].release = coded(2.0);
    a.envelopes[0].sustain = 70;
    a.envelopes[1].attack = coded(0.005);
    a.envelopes[1].decay1 = coded(1.0);
    Converted out(a);
    const EnvelopeSettings& amp = out.group.internalModulators[0].envelope;
    EXPECT_EQ(out.group.internalModulators[0].modulatorType, kModulatorEnvelope);
    EXPECT_EQ(amp.envelopeType, kEnvelopeAhdsr);
    // Coded seconds arrive as milliseconds. The tolerances grow with the times because the values
    // are floats that went through a logarithm.
    EXPECT_NEAR(amp.attack, 5.0f, 1e-3);
    EXPECT_NEAR(amp.decay, 250.0f, 1e-2);
    EXPECT_NEAR(amp.release, 2000.0f, 1e-1);
    EXPECT_FLOAT_EQ(amp.hold, 0.0f);
    // Sustain is a percentage: 70 becomes 0.7.
    EXPECT_FLOAT_EQ(amp.sustain, 0.7f);
    const EnvelopeSettings& filter = out.group.internalModulators[1].envelope;
    EXPECT_FLOAT_EQ(filter.attack, 0.0f) << "filter attacks under 7.5 ms start at once";
    EXPECT_NEAR(filter.decay, 1000.0f, 1e-2);
}

TEST(GigaArticulationConversion, PitchEnvelopeAndLfos)
{
    GigaArticulation a = noVelocityScale();
    a.envelopes[2].depth = 200;
    a.envelopes[2].attack = coded(0.1);
    a.lfos[0].internalDepth = 600;
    a.lfos[0].frequency = coded(3.0);
    // Both pitch LFOs have a depth but share internal slot 3, so the later one replaces depth and
    // frequency of the first.
    a.lfos[2].internalDepth = -600;
    a.lfos[2].frequency = coded(5.0);
    Converted out(a);
    const InternalModulator& pitch = out.group.internalModulators[2];
    EXPECT_EQ(pitch.envelope.envelopeType, kEnvelopeDbd);
    EXPECT_EQ(pitch.routes[0].target, kTargetPitch);
    // The depth is in cents and 3600 of them, three octaves, are full intensity.
    EXPECT_NEAR(pitch.routes[0].intensity, 200.0f / 3600.0f, 1e-6);
    // The attack time ends up as decay1, as this envelope type has no attack of its own in use
    // here.
    EXPECT_NEAR(pitch.envelope.decay1, 100.0f, 1e-2);
    EXPECT_FLOAT_EQ(pitch.envelope.breakLevel, 0.0f);

    const InternalModulator& lfo = out.group.internalModulators[3];
    EXPECT_EQ(lfo.modulatorType, kModulatorLfo);
    EXPECT_EQ(lfo.routes[0].target, kTargetPitch) << "the last LFO with a depth wins";
    // For the LFO 1200 cents are full intensity, so -600 gives -0.5.
    EXPECT_NEAR(lfo.routes[0].intensity, -0.5f, 1e-6) << "negative depths keep their sign";
    EXPECT_EQ(lfo.lfo.waveform, kWaveTriangle);
    EXPECT_NEAR(lfo.frequency, 5.0f, 1e-4);

    GigaArticulation deep = noVelocityScale();
    deep.lfos[1].internalDepth = 5000;
    Converted clamped(deep);
    // 5000 / 1200 would be above 4 and is limited to 1. The LFO with index 1 drives the cutoff,
    // not the pitch.
    EXPECT_FLOAT_EQ(clamped.group.internalModulators[3].routes[0].intensity, 1.0f);
    EXPECT_EQ(clamped.group.internalModulators[3].routes[0].target, kTargetFilterCutoff);
}

TEST(GigaArticulationConversion, VelocityDepthAndPitchBend)
{
    const struct {
        int32_t depth;
        float intensity;
    } cases[] = {{0, 1.0f}, {3, 0.5f}, {4, 1.0f / 3.0f}, {-2, 1.0f}};
    for (const auto& c : cases) {
        GigaArticulation a = noVelocityScale();
        a.velocity.depth = c.depth;
        Converted out(a);
        const ExternalModulator* m = out.external(kSourceVelocity, kTargetVolume);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->routes[0].intensity, c.intensity, 1e-6) << c.depth;
        const ExternalModulator* bend = out.external(kSourcePitchBend, kTargetPitch);
        ASSERT_NE(bend, nullptr);
        EXPECT_FLOAT_EQ(bend->routes[0].intensity, 0.0833333358f);
        // Velocity to volume and pitch bend are the two modulators a plain articulation gets.
        EXPECT_EQ(out.next, 2);
    }
}

TEST(GigaArticulationConversion, KeyTrackingFollowsThePitchFlag)
{
    DlsSampleInfo fixed;
    fixed.pitchTrackFlag = 1;
    // The flag means a fixed pitch, so setting it turns key tracking off.
    EXPECT_EQ(Converted(noVelocityScale(), fixed).group.keyTracking, 0);
    EXPECT_EQ(Converted(noVelocityScale()).group.keyTracking, 1);
}

TEST(GigaArticulationConversion, ReleaseTriggerCounterModulator)
{
    GigaArticulation a = noVelocityScale();
    a.velocity.releaseTriggerDecay = 0;
    Group group;
    group.setDefaults();
    group.releaseTrigger = 1;
    // This call stores the counter in the group, and the articulation conversion that follows adds
    // the modulator reading it.
    convertGigaReleaseTrigger(group, a);
    int next = 0;
    convertGigaArticulation(group, a, DlsSampleInfo(), GigaConversionSettings(), next);
    EXPECT_EQ(group.rlsTrigCounter, 400);
    ASSERT_EQ(next, 3);
    // Slots 0 and 1 are taken by velocity and pitch bend, so the counter comes third.
    EXPECT_EQ(group.externalModulators[2].source, kSourceRlsTrigCounter);

    Group eight;
    eight.setDefaults();
    eight.releaseTrigger = 1;
    a.velocity.releaseTriggerDecay = 8;
    convertGigaReleaseTrigger(eight, a);
    // The index is carried in and out, so it has to start again for a new group, whose slots are
    // all free.
    next = 0;
    convertGigaArticulation(eight, a, DlsSampleInfo(), GigaConversionSettings(), next);
    // The -1 for "no counter" is not stored; the group shows 0.
    EXPECT_EQ(eight.rlsTrigCounter, 0);
    EXPECT_EQ(next, 2) << "no counter, no counter modulator";
}
