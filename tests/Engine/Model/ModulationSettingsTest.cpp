/*
 * Checks the modulation records as plain data: the table of target names with its inverse, the
 * values a new modulator starts from, and the questions whether a modulator is in use, alike
 * another or tied to the tempo. Tests that need a record build it locally, change a field or two
 * and ask again, so the lines within such a test depend on their order. No group, services or
 * sample memory takes part.
 */
#include "Engine/Model/ModulationSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ModulationSettingsTest, TargetNamesCoverEveryIdButTheGaps)
{
    std::set<std::string> names;
    for (int id = -1; id <= 99; ++id) {
        const char* name = modulationTargetName(id);
        // Names exist for 1 to 97 without 38 and 41, which makes the 95 counted below. The loop
        // starts at -1 and stops at 99 so that ids outside both ends are asked for too.
        const bool gap = id <= 0 || id == 38 || id == 41 || id > 97;
        EXPECT_EQ(name == nullptr, gap) << id;
        if (!name)
            continue;
        names.insert(name);
        // -7 is outside the loop's ids, so a lookup that answers true without writing its result
        // fails the next comparison.
        int back = -7;
        EXPECT_TRUE(modulationTargetFromName(name, back));
        EXPECT_EQ(back, id);
    }
    // The set drops duplicates, so 95 entries also mean that no two ids share a name.
    EXPECT_EQ(names.size(), 95u);
    EXPECT_STREQ(modulationTargetName(12), "intensity_upper");
    EXPECT_STREQ(modulationTargetName(57), "kx9_level8");
    EXPECT_STREQ(modulationTargetName(97), "arp32step_v32");
}

TEST(ModulationSettingsTest, NameLookupIsExact)
{
    int id = 42;
    EXPECT_TRUE(modulationTargetFromName("intensity_nc", id));
    EXPECT_EQ(id, 11);
    // Set back because the successful lookup wrote 11. The three failing lookups, null among them,
    // must then leave the caller's 42 alone.
    id = 42;
    EXPECT_FALSE(modulationTargetFromName("Volume", id));
    EXPECT_FALSE(modulationTargetFromName("", id));
    EXPECT_FALSE(modulationTargetFromName(nullptr, id));
    EXPECT_EQ(id, 42);
}

TEST(ModulationSettingsTest, NewInternalModulatorDefaults)
{
    InternalModulator m;
    EXPECT_EQ(m.modulatorType, kModulatorNone);
    EXPECT_EQ(m.routeCount, 1);
    // The loop takes in the routes beyond the one counted, so raising routeCount later uncovers a
    // route without a target rather than leftover data.
    for (const ModulationRoute& r : m.routes)
        EXPECT_EQ(r, (ModulationRoute{0, -1, 1.0f}));
    EXPECT_TRUE(m.retrigger);
    EXPECT_FLOAT_EQ(m.normalisedRate, 0.4506f);
    EXPECT_FLOAT_EQ(m.lfo.levelRectangle, -0.5f);
    EXPECT_FLOAT_EQ(m.envelope.atkCurving, -0.332f);
    EXPECT_FLOAT_EQ(m.envelope.times[2], 1250.0f);
    EXPECT_FLOAT_EQ(m.envelope.slopes[1], 0.9f);
    EXPECT_FALSE(m.envelope.gridNoteValue.round);
    EXPECT_TRUE(m.envelope.attackNoteValue.round);
    EXPECT_EQ(m.step.numSteps, 16);
    // The default steps repeat these eight values: step 9 takes pattern[9 % 8], which is -0.5.
    const float pattern[8] = {0.25f, -0.5f, 0.5f, 0.0f, 0.8f, -0.8f, -0.25f, 0.5f};
    for (int i = 0; i < kMaxSteps; ++i)
        EXPECT_EQ(m.step.steps[i], pattern[i % 8]) << i;
    EXPECT_FLOAT_EQ(m.follower.adaptionSpeed, 0.25f);
    EXPECT_FLOAT_EQ(m.glide.coef, 250.0f);
    EXPECT_FALSE(m.inUse());
}

TEST(ModulationSettingsTest, SetDefaultsKeepsElementVersions)
{
    InternalModulator m;
    // The two versions differ, so a reset that copied one over the other would show as well as one
    // that cleared them.
    m.elementVersion = 0x70;
    m.step.elementVersion = 0x60;
    m.modulatorType = kModulatorLfo;
    m.routes[0].target = kTargetPitch;
    m.frequency = 7.0f;
    m.setDefaults();
    EXPECT_EQ(m.modulatorType, kModulatorNone);
    EXPECT_EQ(m.routes[0].target, 0);
    EXPECT_EQ(m.frequency, 1.0f);
    EXPECT_EQ(m.elementVersion, 0x70);
    EXPECT_EQ(m.step.elementVersion, 0x60);
}

TEST(ModulationSettingsTest, InUseNeedsTypeAndATargetAmongTheCountedRoutes)
{
    InternalModulator m;
    m.modulatorType = kModulatorLfo;
    EXPECT_FALSE(m.inUse());
    // The target sits in the second route while routeCount is still 1, so it does not count until
    // the count is raised.
    m.routes[1].target = kTargetPan;
    EXPECT_FALSE(m.inUse());
    m.routeCount = 2;
    EXPECT_TRUE(m.inUse());
    m.routeCount = 1000; // a damaged count is clamped, not followed
    EXPECT_TRUE(m.inUse());
    EXPECT_EQ(m.activeRouteCount(), 16);
    ExternalModulator e;
    // An external modulator has no type; its source takes that part, and a target without a source
    // is not enough.
    e.routes[0].target = kTargetVolume;
    EXPECT_FALSE(e.inUse());
    e.source = kSourceVelocity;
    EXPECT_TRUE(e.inUse());
}

TEST(ModulationSettingsTest, AlikeInternalModulators)
{
    InternalModulator a;
    a.modulatorType = kModulatorLfo;
    a.routes[0] = {kTargetIntensity, 3, 0.5f};
    InternalModulator b = a;
    b.routes[0].intensity = -1.0f; // intensity does not matter
    EXPECT_TRUE(a.isAlike(b));
    b.lfo.waveform = kWaveRandom;
    EXPECT_FALSE(a.isAlike(b));
    // Takes back the waveform change, so that the next answer depends on the modulator index
    // alone.
    b = a;
    b.routes[0].targetModIdx = 4; // target 11 names a modulator
    EXPECT_FALSE(a.isAlike(b));
    a.routes[0] = {kTargetPitch, 3, 1.0f};
    b.routes[0] = {kTargetPitch, 9, 1.0f}; // target 3 does not
    EXPECT_TRUE(a.isAlike(b));
    // The second routes of both are equal, so the differing count by itself decides.
    b.routeCount = 2;
    EXPECT_FALSE(a.isAlike(b));
    InternalModulator none1, none2;
    EXPECT_FALSE(none1.isAlike(none2));
    // Identical records are still not alike when their type is none or, as with 9, not a known
    // kind.
    none1.modulatorType = none2.modulatorType = 9;
    EXPECT_FALSE(none1.isAlike(none2));
}

TEST(ModulationSettingsTest, AlikeExternalModulators)
{
    ExternalModulator a;
    a.enabled = true;
    a.source = kSourceMidiCC;
    a.ccNumber = 7;
    ExternalModulator b = a;
    EXPECT_TRUE(a.isAlike(b));
    b.ccNumber = 8;
    EXPECT_FALSE(a.isAlike(b));
    // The controller numbers still differ, 7 against 8, but they are compared only while the
    // source is MIDI CC.
    a.source = b.source = kSourceVelocity;
    EXPECT_TRUE(a.isAlike(b));
    b.enabled = false;
    EXPECT_FALSE(a.isAlike(b));
}

TEST(ModulationSettingsTest, DefaultTableRamps)
{
    ExternalModulator e;
    // The bipolar ramp is i / 64 - 1 and the unipolar one i / 128, so entry 127 holds 0.984375 or
    // 0.9921875. These fractions are exact in a float, which allows comparing without a tolerance.
    e.resetModTable(true);
    EXPECT_EQ(e.modTable[0], -1.0f);
    EXPECT_EQ(e.modTable[64], 0.0f);
    EXPECT_EQ(e.modTable[127], 0.984375f);
    e.resetModTable(false);
    EXPECT_EQ(e.modTable[0], 0.0f);
    EXPECT_EQ(e.modTable[64], 0.5f);
    EXPECT_EQ(e.modTable[127], 0.9921875f);
    // A default ramp has its two ends as points; an index outside the table answers false instead
    // of reading past it.
    for (int i = 0; i < kModTableSize; ++i)
        EXPECT_EQ(e.isPoint(i), i == 0 || i == 127) << i;
    EXPECT_FALSE(e.isPoint(128));
    EXPECT_FALSE(e.isPoint(-1));
    EXPECT_TRUE(ExternalModulator::isBipolarSource(kSourcePitchBend));
    EXPECT_TRUE(ExternalModulator::isBipolarSource(kSourceKeyPos));
    EXPECT_FALSE(ExternalModulator::isBipolarSource(kSourceVelocity));
}

TEST(ModulationSettingsTest, TempoSyncOnlyCountsWhatTheKindPlays)
{
    InternalModulator m;
    m.modulatorType = kModulatorEnvelope;
    m.routes[0].target = kTargetVolume;
    m.envelope.gridNoteValue.sync = true; // kx9 value, envelope is ahdsr
    EXPECT_FALSE(m.usesTempoSync());
    m.envelope.envelopeType = kEnvelopeKx9;
    EXPECT_TRUE(m.usesTempoSync());
    // The grid value's sync flag is still set here, but a dbd envelope does not play that value.
    m.envelope.envelopeType = kEnvelopeDbd;
    EXPECT_FALSE(m.usesTempoSync());
    m.envelope.decay2NoteValue.sync = true;
    EXPECT_TRUE(m.usesTempoSync());

    InternalModulator lfo;
    lfo.modulatorType = kModulatorLfo;
    lfo.routes[0].target = kTargetPitch;
    lfo.lfo.delayNoteValue.sync = true; // the fade-in does not count
    EXPECT_FALSE(lfo.usesTempoSync());
    lfo.frequencyNoteValue.sync = true;
    EXPECT_TRUE(lfo.usesTempoSync());
    lfo.routes[0].target = 0; // not in use
    EXPECT_FALSE(lfo.usesTempoSync());
}

TEST(ModulationSettingsTest, SendTargetsAndModulatorTargets)
{
    EXPECT_EQ(sendIndexOfTarget(kTargetSendLevelDelay), 0);
    EXPECT_EQ(sendIndexOfTarget(kTargetSendLevelChorus), 1);
    EXPECT_EQ(sendIndexOfTarget(kTargetSendLevelFlanger), 2);
    EXPECT_EQ(sendIndexOfTarget(kTargetSendLevelPhaser), 3);
    EXPECT_EQ(sendIndexOfTarget(kTargetSendLevelReverb), 4);
    EXPECT_EQ(sendIndexOfTarget(26), -1);
    // These targets need targetModIdx to say which modulator they aim at, which is why isAlike
    // compares the index for them. The range runs over gap 41 and past the last id, 97.
    for (int t = 0; t <= 98; ++t)
        EXPECT_EQ(targetAddressesModulator(t), (t >= 11 && t <= 14) || (t >= 42 && t <= 97)) << t;
}

TEST(ModulationSettingsTest, DisplayNames)
{
    EXPECT_STREQ(internalModulatorTypeName(3), "step-mod");
    EXPECT_STREQ(internalModulatorTypeName(6), "sync to other");
    // For unknown values the display names give a printable text, but externalSourcePatchName
    // gives null, so its callers must check before using the result.
    EXPECT_STREQ(internalModulatorTypeName(7), "<unknown>");
    EXPECT_STREQ(externalSourceName(7), "rls. velocity");
    EXPECT_STREQ(externalSourceName(0), "<unknown>");
    EXPECT_STREQ(externalSourcePatchName(4), "midiCC");
    EXPECT_EQ(externalSourcePatchName(9), nullptr);
    EXPECT_STREQ(lfoWaveformName(5), "multi");
    EXPECT_STREQ(envelopeTypeName(1), "kx9");
}

} // namespace
