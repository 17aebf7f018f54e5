/*
 * Checks the pass that takes away modulation routes whose target a group cannot offer, because of
 * its filter, grain mode, sends, inserts or the modulator aimed at. The tests fill a fresh group
 * by hand, run the pass through validate and read what is left. Surviving routes close up in their
 * old order and the count shrinks; a modulator that loses its last route is reset, which can cost
 * other modulators their routes in turn.
 */
#include "Engine/Model/Group.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The product variant for which the pass does its work; the first test shows two others that leave
// the routes alone.
constexpr int kCheckingVariant = 1;

// Fills from route 0 and sets the count to match. The list must fit the routes array, as nothing
// here checks its length.
void setRoutes(ModulatorRoutes& m, std::initializer_list<ModulationRoute> routes)
{
    int i = 0;
    for (const ModulationRoute& r : routes)
        m.routes[i++] = r;
    m.routeCount = i;
}

// One flag stands for all five sends, so a test has them all available or none.
bool validate(Group& g, bool sends = true, int variant = kCheckingVariant)
{
    ModelServices unplaced;
    return g.validateModulationTargets(sends, sends, sends, sends, sends, unplaced, variant);
}

} // namespace

TEST(ModulationTargetValidationTest, ThisEditionChecksNothing)
{
    for (int variant : {kEditionProductVariant, 4}) {
        Group g;
        g.filter.type = kFilterEq1Band;
        InternalModulator& m = g.internalModulators[0];
        m.modulatorType = kModulatorLfo;
        setRoutes(m, {{kTargetFilterCutoff, -1, 1.0f}});
        EXPECT_FALSE(validate(g, true, variant));
        EXPECT_EQ(m.routes[0].target, kTargetFilterCutoff);
        EXPECT_EQ(m.modulatorType, kModulatorLfo);
    }
}

TEST(ModulationTargetValidationTest, EqualiserTakesFilterRoutesAway)
{
    Group g;
    g.filter.type = kFilterEq2Band;
    InternalModulator& m = g.internalModulators[0];
    m.modulatorType = kModulatorLfo;
    constexpr int16_t kEqGain1 = 17, kEqGain2 = 20, kEqGain3 = 23;
    // With two bands, cutoff and the third gain have nothing to act on. Routes 1 and 3 move to 0
    // and 1, and the 0.3 checked below shows that the intensity moved with its target.
    setRoutes(m, {{kTargetFilterCutoff, -1, 1.0f}, {kEqGain1, -1, 0.1f}, {kEqGain3, -1, 0.2f}, {kEqGain2, -1, 0.3f}});
    EXPECT_FALSE(validate(g));
    EXPECT_EQ(m.routeCount, 2);
    EXPECT_EQ(m.routes[0].target, kEqGain1);
    EXPECT_EQ(m.routes[1].target, kEqGain2);
    EXPECT_EQ(m.routes[1].intensity, 0.3f);
}

TEST(ModulationTargetValidationTest, ResetsCascadeToRoutesAimedAtTheResetModulator)
{
    Group g;
    g.grain.type = kGrainToneMachine;
    InternalModulator& lfo = g.internalModulators[3];
    lfo.modulatorType = kModulatorLfo;
    setRoutes(lfo, {{kTargetGrainSize, -1, 1.0f}});
    InternalModulator& env = g.internalModulators[0];
    env.modulatorType = kModulatorEnvelope;
    // The envelope sits in slot 0, ahead of the LFO in slot 3 that gets reset, so one forward pass
    // over the slots would leave its routes standing.
    setRoutes(env, {{kTargetIntensity, 3, 1.0f}, {kTargetFrequency, 3, 1.0f}});
    ExternalModulator& ext = g.externalModulators[5];
    ext.enabled = true;
    setRoutes(ext, {{kTargetPitch, -1, 1.0f}, {kTargetIntensity, 3, 0.5f}});
    validate(g);
    EXPECT_EQ(lfo.modulatorType, kModulatorNone);
    EXPECT_EQ(lfo.routeCount, 1);
    EXPECT_EQ(lfo.routes[0].target, kTargetNone);
    EXPECT_EQ(env.modulatorType, kModulatorNone); // all its routes aimed at the LFO
    EXPECT_EQ(ext.routeCount, 1);
    EXPECT_EQ(ext.routes[0].target, kTargetPitch);
    EXPECT_TRUE(ext.enabled);
}

TEST(ModulationTargetValidationTest, EnvelopeStagesNeedThatKindOfEnvelope)
{
    Group g;
    InternalModulator& dbd = g.internalModulators[1];
    dbd.modulatorType = kModulatorEnvelope;
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.routes[0].target = kTargetPitch;
    InternalModulator& m = g.internalModulators[0];
    m.modulatorType = kModulatorLfo;
    constexpr int16_t kAhdsrDecay = 44;
    // Modulator 1 is a dbd envelope, so the ahdsr decay aimed at it goes and the dbd decay stays,
    // moving from index 2 to 1. The route naming modulator 20 goes as well.
    setRoutes(m, {{kTargetVolume, -1, 1.0f}, {kAhdsrDecay, 1, 1.0f}, {kTargetDbdDecay1, 1, 1.0f}, {kAhdsrDecay, 20, 1.0f}});
    validate(g);
    EXPECT_EQ(m.routeCount, 2);
    EXPECT_EQ(m.routes[1].target, kTargetDbdDecay1);
}

TEST(ModulationTargetValidationTest, UnavailableSendsAndMissingInsertsLoseTheirRoutes)
{
    Group g;
    InternalModulator& m = g.internalModulators[0];
    m.modulatorType = kModulatorLfo;
    setRoutes(m, {{kTargetSendLevelChorus, -1, 1.0f}, {kTargetSendLevelReverb, -1, 1.0f}, {kTargetPan, -1, 1.0f},
                  {kTargetShaper, -1, 1.0f}});
    // setRoutes writes the records directly, so the send counts must be brought up to date before
    // the pass can be seen to lower them.
    g.recountAllSendTargets();
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 1);
    validate(g, false);
    EXPECT_EQ(m.routeCount, 1);
    EXPECT_EQ(m.routes[0].target, kTargetPan);
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 0);
    EXPECT_EQ(g.sendModulationCount[kSendReverb], 0);
}
