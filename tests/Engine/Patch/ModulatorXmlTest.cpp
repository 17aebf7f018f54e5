/*
 * Checks the text form of modulators in both directions: what the writers print, and what the
 * readers make of good, odd and out-of-range values. A writer prints into a TextCaptureFile,
 * parsePatchTree turns that text into nodes, and the name and value pairs of the nodes go to the
 * readers as flat lists. For internal modulators roundTrip strings these steps together; routes,
 * external modulators and mod tables are taken through them by hand. The tests with hostile
 * numbers feed pairs straight to the readers and then look at the fixed-size tables for entries
 * that should not have changed.
 */
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/PatchText.h"

#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The pairs of a written modulator element and of its sub-element, with the
// sub-element's name, type and version, as the parser hands them over.
struct ModulatorPairs {
    // Holds the element's own pairs first and the sub-element's after them, in one flat list. The
    // reader gets no mark of where one ends and the other begins.
    PairList pairs;
    std::string subName;
    std::string subType;
    // Versions are kept as the hex form of their digits: "0.50" in the text is 0x50 here, as
    // LfoElementText confirms.
    uint16_t version = 0;
    uint16_t subVersion = 0;
    // Tells an element without a sub-element from one whose sub-element has empty texts. In the
    // first case roundTrip hands the reader null for name and type.
    bool hasSub = false;
};

// Takes the first element of the text apart for the reader. The result owns its strings, which
// matters because the parsed tree is gone when this returns. If the text does not hold exactly one
// element a failure is recorded, and with no element at all the empty result comes back.
ModulatorPairs pairsOf(const std::string& text)
{
    const PatchNode root = parsePatchTree(text);
    ModulatorPairs out;
    EXPECT_EQ(root.children.size(), 1u);
    // EXPECT_EQ records a failure and carries on, and ASSERT_EQ cannot be used in a function that
    // returns a value. Without this return the next line would index an empty list.
    if (root.children.empty())
        return out;
    const PatchNode& element = root.children[0];
    out.pairs.append(element.values);
    out.version = versionOf(element);
    for (const PatchNode& sub : element.children) {
        // A mod table's points belong to readModTable, not to the modulator's own pairs, so they
        // are left out here.
        if (sub.name == "ModTable")
            continue;
        // Pairs of several sub-elements would pile up in the list, while name, type and version
        // are overwritten, so the last sub-element would decide the type.
        out.pairs.append(sub.values);
        out.subName = sub.name;
        out.subType = sub.attribute("type");
        out.subVersion = versionOf(sub);
        out.hasSub = true;
    }
    return out;
}

// Writes m, parses the text and reads it into back, which is a copy that starts with default
// settings unless the caller passes another. A value the text does not carry therefore comes out
// as back had it, which is how a test can see that something was not written.
InternalModulator roundTrip(const InternalModulator& m, InternalModulator back = InternalModulator())
{
    TextCaptureFile file;
    writeXml(m, file, 0, 0);
    // Has to live until readXml returns, since the name and type are passed as pointers into its
    // strings.
    const ModulatorPairs p = pairsOf(file.text());
    readXml(back, p.pairs.data(), p.pairs.count(), p.hasSub ? p.subName.c_str() : nullptr,
                 p.hasSub ? p.subType.c_str() : nullptr, p.version, p.subVersion);
    return back;
}

// Routes 2 and 5 are the two that can be written out of the six in use. They come out as numbers 0
// and 1 with no gap, so a reader sees two routes even though the model had holes.
TEST(ModulatorXmlTest, RoutesArePackedAndRenumbered)
{
    ModulatorRoutes m;
    // A count of 6 covers routes 0 to 5. Route 7 has a valid target and is still left out.
    m.routeCount = 6;
    m.routes[2] = {kTargetPitch, 4, 0.5f};
    m.routes[3] = {38, -1, 1.0f}; // no name: skipped
    m.routes[5] = {kTargetSendLevelDelay, 2, -0.25f};
    m.routes[7] = {kTargetVolume, -1, 1.0f}; // beyond the count
    m.bypass = true;
    TextCaptureFile file;
    writeModulationRoutesXml(m, file, 1);
    // The first route written has no suffix and the second gets "_1". Neither pitch nor
    // sendLevelDelay points at another modulator, so their indices 4 and 2 do not appear. Indent
    // level 1 gives the two leading spaces.
    EXPECT_EQ(file.text(),
              "  <V name=\"target\" value=\"pitch\"/>\n"
              "  <V name=\"intensity\" value=\"0.5\"/>\n"
              "  <V name=\"target_1\" value=\"sendLevelDelay\"/>\n"
              "  <V name=\"intensity_1\" value=\"-0.25\"/>\n"
              "  <V name=\"bypass\" value=\"yes\"/>\n");
    const PatchNode root = parsePatchTree(file.text());
    const PairList pairs(root.values);
    ModulatorRoutes back;
    readModulationRoutesXml(back, pairs.data(), pairs.count());
    // The count follows from the highest target number read, here target_1, and not from the 6 the
    // writer started with.
    EXPECT_EQ(back.routeCount, 2);
    EXPECT_EQ(back.routes[0].target, kTargetPitch);
    EXPECT_EQ(back.routes[1].target, kTargetSendLevelDelay);
    EXPECT_EQ(back.routes[1].intensity, -0.25f);
    EXPECT_TRUE(back.bypass);
}

// The index of the aimed-at modulator is written just for targets that are settings of a
// modulator. Targets 44 and kTargetIntensity are such; volume is not, so its index 5 is dropped.
TEST(ModulatorXmlTest, ModulatorTargetsCarryTheirIndex)
{
    ModulatorRoutes m;
    m.routeCount = 3;
    m.routes[0] = {44, 7, 1.0f};              // ahdsr_decay
    m.routes[1] = {kTargetIntensity, 3, 1.0f};
    m.routes[2] = {kTargetVolume, 5, 1.0f};
    TextCaptureFile file;
    writeModulationRoutesXml(m, file, 0);
    EXPECT_NE(file.text().find("<V name=\"targetModIdx\" value=\"7\"/>"), std::string::npos);
    EXPECT_NE(file.text().find("<V name=\"targetModIdx_1\" value=\"3\"/>"), std::string::npos);
    EXPECT_EQ(file.text().find("targetModIdx_2"), std::string::npos);
}

// The pairs come in no useful order and mix spellings, so that each rule shows in a different
// route. Routes 0 and 2 get targets, route 3 gets an unknown one, and route 4 gets an intensity
// alone.
TEST(ModulatorXmlTest, RouteReadingRules)
{
    ModulatorRoutes m;
    m.routes[4].intensity = 0.125f;
    // Set beforehand because the list has no bypass pair: the reader has to clear the flag by
    // itself, which the last check on m confirms.
    m.bypass = true;
    const PairList pairs{{"Target", "pitch"},          // exact names are case-sensitive
                         {"TARGET_2", "pan"},          // prefixes are not
                         {"intensity_2", "0.5"},
                         {"target_3", "nothing"},      // unknown target: nothing, not counted
                         {"intensity_4", "0.75"},      // no target: count stays
                         {"targetModIdx_2", "9"},
                         {"target", "intensity_nc"}};
    // Five of the seven pairs are taken: TARGET_2, intensity_2, intensity_4, targetModIdx_2 and
    // target. "Target" and the unknown target name are not counted.
    EXPECT_EQ(readModulationRoutesXml(m, pairs.data(), pairs.count()), 5);
    // The highest route with a known target is number 2, which makes three in use. Route 1 in
    // between was not named and still falls within the count.
    EXPECT_EQ(m.routeCount, 3);
    // "intensity_nc" is a second spelling that leads to the same target as the plain intensity
    // name.
    EXPECT_EQ(m.routes[0].target, kTargetIntensity);
    EXPECT_EQ(m.routes[2].target, kTargetPan);
    EXPECT_EQ(m.routes[2].intensity, 0.5f);
    EXPECT_EQ(m.routes[2].targetModIdx, 9);
    EXPECT_EQ(m.routes[3].target, kTargetNone);
    EXPECT_EQ(m.routes[4].intensity, 0.75f);
    EXPECT_FALSE(m.bypass);

    ModulatorRoutes single;
    const PairList one{{"intensity", "0.3"}};
    readModulationRoutesXml(single, one.data(), one.count());
    // A text without a target still leaves one route in use; the count does not drop to zero.
    EXPECT_EQ(single.routeCount, 1);
}

// Route numbers and modulator indices start to be refused at 16 and below 0. 4294967297 is 2^32 +
// 1 and would turn into route 1 if it were cut to 32 bits; 40000 does not fit a signed 16-bit
// number. A refused value is dropped and not moved to the nearest valid one.
TEST(ModulatorXmlTest, HostileRouteNumbersTouchNothing)
{
    ModulatorRoutes m;
    const ModulatorRoutes before = m;
    const PairList pairs{{"target_16", "pan"},          {"target_99", "pan"},
                         {"target_-1", "pan"},          {"target_4294967297", "pan"},
                         {"intensity_16", "2"},         {"targetModIdx_100000", "1"},
                         {"targetModIdx", "16"},        {"targetModIdx", "-2"},
                         {"targetModIdx_1", "40000"}};
    readModulationRoutesXml(m, pairs.data(), pairs.count());
    EXPECT_EQ(m.routeCount, 1);
    // Compares the whole table with a copy taken before the read, so a write to a wrong but valid
    // route would show as well.
    for (int i = 0; i < kMaxModulationRoutes; ++i)
        EXPECT_EQ(m.routes[i], before.routes[i]) << i;
}

// Pins the whole text of an LFO element: the order of the values, the way numbers are printed, the
// indent and both versions. A change to any of these in the writer has to be made here too.
TEST(ModulatorXmlTest, LfoElementText)
{
    InternalModulator m;
    m.modulatorType = kModulatorLfo;
    m.routes[0] = {kTargetPitch, -1, 0.25f};
    m.frequency = 2.0f;
    // The fields are the sync flag and the note length. The length is printed under the name of
    // the setting it belongs to, with "noteValue_" in front.
    m.frequencyNoteValue = {true, 0.5f};
    m.pulseWidth = 0.75f;
    m.retrigger = false;
    // The multi waveform brings the five level values into the text. The test sets none of them,
    // so the levels expected below are the defaults of a new modulator.
    m.lfo.waveform = kWaveMulti;
    m.lfo.delay = 10.0f;
    TextCaptureFile file;
    // The two numbers are the element's index and the indent level. Level 1 means two spaces
    // before the element and four before its values.
    EXPECT_TRUE(writeXml(m, file, 3, 1));
    EXPECT_EQ(file.text(),
              "  <QwSS_IntMod index=\"3\" version=\"0.50\">\n"
              "    <V name=\"target\" value=\"pitch\"/>\n"
              "    <V name=\"intensity\" value=\"0.25\"/>\n"
              "    <V name=\"bypass\" value=\"no\"/>\n"
              "    <V name=\"frequency\" value=\"2\"/>\n"
              "    <V name=\"noteValue_frequency\" value=\"0.5\"/>\n"
              "    <V name=\"pulseWidth\" value=\"0.75\"/>\n"
              "    <V name=\"retrigger\" value=\"no\"/>\n"
              "    <LFO type=\"multi\" version=\"0.50\">\n"
              "      <V name=\"delay\" value=\"10\"/>\n"
              "      <V name=\"levelSine\" value=\"0.5\"/>\n"
              "      <V name=\"levelRectangle\" value=\"-0.5\"/>\n"
              "      <V name=\"levelTriangle\" value=\"0.5\"/>\n"
              "      <V name=\"levelSawtooth\" value=\"-0.5\"/>\n"
              "      <V name=\"levelRandom\" value=\"0\"/>\n"
              "    </LFO>\n"
              "  </QwSS_IntMod>\n");
    const InternalModulator back = roundTrip(m);
    EXPECT_EQ(back.modulatorType, kModulatorLfo);
    EXPECT_EQ(back.lfo.waveform, kWaveMulti);
    EXPECT_EQ(back.frequencyNoteValue, m.frequencyNoteValue);
    EXPECT_EQ(back.pulseWidth, 0.75f);
    EXPECT_FALSE(back.retrigger);
    // The version comes from the text, where it stood as "0.50". The reader stores it so that
    // later steps can tell old elements from new ones.
    EXPECT_EQ(back.elementVersion, 0x50);
}

// Takes one modulator of each of four further kinds through roundTrip and looks at the settings
// that live in the sub-element. Values are chosen to differ from the defaults, so that an unread
// setting shows.
TEST(ModulatorXmlTest, SubElementsRoundTrip)
{
    InternalModulator env;
    env.modulatorType = kModulatorEnvelope;
    env.routes[0].target = kTargetVolume;
    env.envelope.envelopeType = kEnvelopeKx9;
    // The last stage that is written. With 3, stages 0 to 3 go into the text, which is why the
    // loops here run over four stages.
    env.envelope.releaseEnd = 3;
    env.envelope.loopStart = 1;
    env.envelope.loopEnd = 2;
    for (int i = 0; i < 4; ++i) {
        env.envelope.times[i] = 10.0f * (i + 1);
        env.envelope.levels[i] = 0.1f * i;
        env.envelope.slopes[i] = 0.5f;
    }
    env.envelope.gridNoteValue = {true, 0.25f, false};
    InternalModulator backEnv = roundTrip(env);
    EXPECT_EQ(backEnv.envelope.envelopeType, kEnvelopeKx9);
    EXPECT_EQ(backEnv.envelope.releaseEnd, 3);
    EXPECT_EQ(backEnv.envelope.loopStart, 1);
    EXPECT_EQ(backEnv.envelope.loopEnd, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(backEnv.envelope.times[i], env.envelope.times[i]);
        // Compared exactly and not within a tolerance: the writer must print enough digits for the
        // same float to be read back, as with 0.1f * 3.
        EXPECT_EQ(backEnv.envelope.levels[i], env.envelope.levels[i]);
    }
    EXPECT_EQ(backEnv.envelope.gridNoteValue, env.envelope.gridNoteValue);

    InternalModulator step;
    step.modulatorType = kModulatorStep;
    step.routes[0].target = kTargetPan;
    step.step.numSteps = 5;
    step.step.singleTrigger = true;
    // Step 31 lies beyond the 5 steps in use and comes back all the same, so the writer does not
    // stop at numSteps.
    step.step.steps[31] = -0.75f;
    const InternalModulator backStep = roundTrip(step);
    EXPECT_EQ(backStep.step.numSteps, 5);
    EXPECT_TRUE(backStep.step.singleTrigger);
    EXPECT_EQ(backStep.step.steps[31], -0.75f);
    // The sub-element has a version of its own. It is 0x70 here, while the modulator element
    // around an LFO was seen to carry 0x50.
    EXPECT_EQ(backStep.step.elementVersion, 0x70);

    InternalModulator follower;
    follower.modulatorType = kModulatorEnvelopeFollower;
    follower.routes[0].target = kTargetVolume;
    follower.follower.followerType = 1;
    follower.follower.gain = 2.0f;
    // Differs from the default of 0.25. As this follower type does not put the value in the text,
    // the modulator read into keeps its default.
    follower.follower.adaptionSpeed = 0.9f;
    const InternalModulator backFollower = roundTrip(follower);
    EXPECT_EQ(backFollower.follower.followerType, 1);
    EXPECT_EQ(backFollower.follower.gain, 2.0f);
    EXPECT_EQ(backFollower.follower.adaptionSpeed, 0.25f); // typeB carries none

    InternalModulator glide;
    glide.modulatorType = kModulatorGlide;
    glide.routes[0].target = kTargetPitch;
    glide.glide.glideType = 1;
    glide.glide.coefNoteValue = {true, 2.0f};
    const InternalModulator backGlide = roundTrip(glide);
    EXPECT_EQ(backGlide.glide.glideType, 1);
    EXPECT_EQ(backGlide.glide.coefNoteValue, glide.glide.coefNoteValue);
}

// Each stage gives three lines: time, level and slope. releaseEnd names the last stage, so 2 means
// three stages and 9 lines, and 31 means 32 stages and 96 lines. 200 is held to the 32 stages the
// table has, and -1 writes no stage.
TEST(ModulatorXmlTest, EnvelopeStagesWritten)
{
    const struct {
        int32_t releaseEnd;
        size_t stageLines;
    } cases[] = {{-1, 0}, {2, 9}, {31, 96}, {200, 96}};
    for (const auto& c : cases) {
        EnvelopeSettings e;
        e.envelopeType = kEnvelopeKx9;
        e.releaseEnd = c.releaseEnd;
        TextCaptureFile file;
        writeXml(e, file, 0);
        const PatchNode root = parsePatchTree(file.text());
        ASSERT_EQ(root.children.size(), 1u);
        // The 3 stands for the lines that are there whatever the number of stages.
        EXPECT_EQ(root.children[0].values.size(), 3 + c.stageLines) << c.releaseEnd;
    }
}

// An XSync modulator points at another modulator through modIdx, which sits in its own
// sub-element. The retrigger line that an LFO writes is left out for this kind.
TEST(ModulatorXmlTest, XSyncIsWrittenWithoutRetrigger)
{
    InternalModulator m;
    m.modulatorType = kModulatorXSync;
    m.modIdx = 4;
    m.routes[0].target = kTargetPan;
    TextCaptureFile file;
    writeXml(m, file, 0, 0);
    EXPECT_EQ(file.text().find("retrigger"), std::string::npos);
    EXPECT_NE(file.text().find("  <XSync type=\"none\" version=\"0.0\">\n    <V name=\"modIdx\" value=\"4\"/>\n  </XSync>"),
              std::string::npos);
    EXPECT_EQ(roundTrip(m).modIdx, 4);
}

// Two reads that meet an unknown word: first an unknown sub-element, which costs the modulator its
// type, then an unknown waveform, which leaves the old one in place.
TEST(ModulatorXmlTest, InternalModulatorReading)
{
    InternalModulator m;
    m.modulatorType = kModulatorLfo;
    const PairList pairs{{"noteValue_frequency", "0"}, {"retrigger", "Yes"}, {"delay", "5"}};
    // "Spline" is no known sub-element. The type falls back to none although the modulator was an
    // LFO before, and the delay pair does not reach the LFO settings. The values of the outer
    // element are still read.
    readXml(m, pairs.data(), pairs.count(), "Spline", "x", 0x50, 0x50);
    EXPECT_EQ(m.modulatorType, kModulatorNone);
    // A note value of "0" means no sync and is stored with length 0.
    EXPECT_FALSE(m.frequencyNoteValue.sync);
    EXPECT_EQ(m.frequencyNoteValue.length, 0.0f);
    // Yes and no are compared with case: "Yes" does not count as "yes" and switches retrigger off.
    EXPECT_FALSE(m.retrigger);
    EXPECT_EQ(m.lfo.delay, 0.0f);

    InternalModulator lfo;
    lfo.lfo.waveform = kWaveMulti;
    const PairList levels{{"levelSine", "0.1"}};
    readXml(lfo, levels.data(), levels.count(), "LFO", "wobble", 0x50, 0x50); // unknown word: still multi
    EXPECT_EQ(lfo.lfo.levelSine, 0.1f);
    readXml(lfo, levels.data(), levels.count(), "LFO", "sine", 0x50, 0x50);
    EXPECT_EQ(lfo.lfo.waveform, kWaveSine);
}

// Counts and positions that are too large or too small are held to the nearest valid value,
// whereas numbered entries outside the table are dropped. The difference matters: moving time32 to
// stage 31 would overwrite a stage that the file names itself.
TEST(ModulatorXmlTest, HostileModulatorCounts)
{
    InternalModulator env;
    const PairList stages{{"releaseEnd", "200"}, {"loopStart", "-7"}, {"loopEnd", "99999"},
                          {"time32", "1"},       {"level-1", "1"},    {"slope99999999999", "1"},
                          {"time31", "7"},       {"time 3", "1"},     {"time03", "2"}};
    readXml(env, stages.data(), stages.count(), "Envelope", "kx9", 0x50, 0x60);
    EXPECT_EQ(env.envelope.releaseEnd, kMaxEnvelopeStages - 1);
    // -1 is the lowest value a loop start can take, so -7 ends up there and not at stage 0.
    EXPECT_EQ(env.envelope.loopStart, -1);
    EXPECT_EQ(env.envelope.loopEnd, kMaxEnvelopeStages - 1);
    EXPECT_EQ(env.envelope.times[31], 7.0f);
    // A leading zero is accepted, so "time03" is stage 3, and as the later pair it has the last
    // word over "time 3".
    EXPECT_EQ(env.envelope.times[3], 2.0f);

    InternalModulator step;
    const PairList steps{{"numSteps", "1000"}, {"step_32", "1"}, {"step_-1", "1"}, {"step_7", "0.5"}};
    readXml(step, steps.data(), steps.count(), "Arpegg", "_32step", 0x50, 0x70);
    // 1000 is held to the table's size, and step_32 and step_-1 are dropped while step_7 is taken.
    EXPECT_EQ(step.step.numSteps, kMaxSteps);
    EXPECT_EQ(step.step.steps[7], 0.5f);
    const PairList none{{"numSteps", "-3"}};
    readXml(step, none.data(), none.count(), "Arpegg", "other", 0x50, 0x70);
    // There is at least one step, so -3 becomes 1. The unknown type word "other" does not keep the
    // values from being read.
    EXPECT_EQ(step.step.numSteps, 1);

    InternalModulator sync;
    sync.modIdx = 2;
    const PairList far{{"modIdx", "16"}};
    readXml(sync, far.data(), far.count(), "XSync", "none", 0x50, 0);
    EXPECT_EQ(sync.modulatorType, kModulatorXSync);
    // An index that is out of range is refused and not held to the last modulator, so the old
    // value 2 stays. Holding it would aim the sync at a modulator nobody chose.
    EXPECT_EQ(sync.modIdx, 2);
}

// A disabled external modulator writes nothing at all, and the return value says so. Once enabled,
// its table is written as a sub-element that holds the marked points and not all 128 entries; the
// reader fills in what lies between.
TEST(ModulatorXmlTest, ExternalModulatorElement)
{
    ExternalModulator m;
    m.routes[0] = {kTargetVolume, -1, 1.0f};
    m.source = kSourceMidiCC;
    m.ccNumber = 74;
    TextCaptureFile file;
    EXPECT_FALSE(writeXml(m, file, 0, 0));
    EXPECT_EQ(file.text(), "");
    m.enabled = true;
    m.delay = 250.0f;
    m.useModTable = true;
    // Lays the ramp i / 128 with points at both ends. That explains the expected t127: 127 / 128
    // is 0.9921875.
    m.resetModTable(false);
    EXPECT_TRUE(writeXml(m, file, 2, 0));
    EXPECT_EQ(file.text(),
              "<QwSS_ExtMod index=\"2\" version=\"0.80\">\n"
              "  <V name=\"target\" value=\"volume\"/>\n"
              "  <V name=\"intensity\" value=\"1\"/>\n"
              "  <V name=\"bypass\" value=\"no\"/>\n"
              "  <V name=\"delay\" value=\"250\"/>\n"
              "  <V name=\"source\" value=\"midiCC\"/>\n"
              "  <V name=\"ccNumber\" value=\"74\"/>\n"
              "  <ModTable version=\"0.0\">\n"
              "    <V name=\"t0\" value=\"0\"/>\n"
              "    <V name=\"t127\" value=\"0.9921875\"/>\n"
              "  </ModTable>\n"
              "</QwSS_ExtMod>\n");

    const PatchNode root = parsePatchTree(file.text());
    // Unlike an internal modulator's sub-element, the table is read by a call of its own, so the
    // two lists are kept apart.
    const PairList own(root.children[0].values);
    const PairList table(root.children[0].children[0].values);
    ExternalModulator back;
    readXml(back, own.data(), own.count(), 0x80);
    readModTable(back, table.data(), table.count(), 0);
    // The text has no value for this: being present in the file is what enables the modulator.
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.source, kSourceMidiCC);
    EXPECT_EQ(back.ccNumber, 74);
    EXPECT_EQ(back.delay, 250.0f);
    EXPECT_EQ(back.elementVersion, 0x80);
    EXPECT_TRUE(back.useModTable);
    // The text named entries 0 and 127; the others were interpolated, so they are compared with a
    // float tolerance.
    for (int i = 0; i < kModTableSize; ++i)
        EXPECT_FLOAT_EQ(back.modTable[i], m.modTable[i]) << i;

    ExternalModulator velocity;
    velocity.enabled = true;
    velocity.source = kSourceVelocity;
    velocity.routes[0].target = kTargetVolume;
    // The capture is emptied so that the searches below look at the second element alone. The
    // first one did contain ccNumber and ModTable.
    file.clear();
    writeXml(velocity, file, 0, 0);
    EXPECT_EQ(file.text().find("ccNumber"), std::string::npos);
    EXPECT_EQ(file.text().find("ModTable"), std::string::npos);
    file.clear();
    // Writing the table directly, for a modulator that has no points, gives an element without
    // values.
    writeModTableXml(velocity, file, 1);
    EXPECT_EQ(file.text(), "  <ModTable version=\"0.0\">\n  </ModTable>\n");
}

TEST(ModulatorXmlTest, ExternalModulatorReading)
{
    ExternalModulator m;
    m.source = kSourceKeyPos;
    const PairList pairs{{"source", "PitchBend"}, {"ccNumber", "300"}, {"delay", "inf"}};
    // The source word is not one the reader knows, so the source stays as it was and the pair is
    // not counted. The other two are.
    EXPECT_EQ(readXml(m, pairs.data(), pairs.count(), 0x50), 2);
    EXPECT_EQ(m.source, kSourceKeyPos);
    // The controller number is kept as the low byte of what was read: 300 - 256 = 44.
    EXPECT_EQ(m.ccNumber, 44);
    // "inf" is not accepted as a time and ends as 0.
    EXPECT_EQ(m.delay, 0.0f);
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.elementVersion, 0x50);
}

// Each pair sets one entry and marks it as a point. When a point has a higher number than the one
// before it, the entries between the two are filled along a straight line. The blocks below take
// this through ascending, descending, out-of-range and single points.
TEST(ModulatorXmlTest, ModTablePoints)
{
    ExternalModulator line;
    line.source = kSourceVelocity;
    const PairList ends{{"t0", "0"}, {"t127", "1"}};
    EXPECT_EQ(readModTable(line, ends.data(), ends.count(), 0), 2);
    // With 0 at the start and 1 at entry 127 the slope is 1 / 127 per entry. The sums are rounded,
    // hence the tolerance; the end point itself is exact.
    for (int i = 0; i < 127; ++i)
        EXPECT_NEAR(line.modTable[i], i / 127.0f, 1e-5f) << i;
    EXPECT_EQ(line.modTable[127], 1.0f);
    // Filled entries are not points. If they were, the writer would print them all the next time.
    for (int i = 0; i < kModTableSize; ++i)
        EXPECT_EQ(line.isPoint(i), i == 0 || i == 127) << i;

    ExternalModulator backwards;
    backwards.source = kSourcePitchBend;
    backwards.resetModTable(true);
    const float before = backwards.modTable[7];
    // The numbers go down from 10 to 5, so the second point closes no span. "tx" has no number and
    // is not counted.
    const PairList points{{"t10", "0.5"}, {"t5", "-0.5"}, {"tx", "9"}};
    EXPECT_EQ(readModTable(backwards, points.data(), points.count(), 0), 2);
    EXPECT_EQ(backwards.modTable[10], 0.5f);
    EXPECT_EQ(backwards.modTable[5], -0.5f);
    EXPECT_EQ(backwards.modTable[7], before); // t5 after t10 fills nothing
    EXPECT_TRUE(backwards.isPoint(5));
    // Entry 0 is not among the pairs read, so it carries no mark.
    EXPECT_FALSE(backwards.isPoint(0));

    // Point numbers outside the table land on its ends.
    ExternalModulator ends2;
    ends2.source = kSourcePitchBend;
    // 200 lands on entry 127 and -3 on entry 0; the space in "t 64" does no harm. Going from 127
    // to 0 fills nothing, then going from 0 to 64 fills that span.
    const PairList outside{{"t200", "0.25"}, {"t-3", "-1"}, {"t 64", "0.125"}};
    readModTable(ends2, outside.data(), outside.count(), 0);
    EXPECT_EQ(ends2.modTable[127], 0.25f);
    EXPECT_EQ(ends2.modTable[0], -1.0f); // pitch bend keeps negative entries
    EXPECT_EQ(ends2.modTable[64], 0.125f);
    // Half way from -1 at entry 0 to 0.125 at entry 64: -1 + 32 * 1.125 / 64 = -0.4375.
    EXPECT_FLOAT_EQ(ends2.modTable[32], -1.0f + 32 * (1.125f / 64));

    ExternalModulator unipolar;
    unipolar.source = kSourceVelocity;
    const PairList negative{{"t0", "-0.5"}, {"t127", "1"}};
    readModTable(unipolar, negative.data(), negative.count(), 0);
    // A velocity table has no negative entries, so -0.5 becomes 0. The same value was kept for
    // pitch bend above.
    EXPECT_EQ(unipolar.modTable[0], 0.0f);

    // A table that never held values starts from the ramp, not from garbage.
    ExternalModulator fresh;
    fresh.source = kSourceMidiCC;
    for (float& v : fresh.modTable)
        v = 123.0f;
    // A single point has no partner to draw a line to, so the ends checked below are still those
    // of the ramp.
    const PairList middle{{"t64", "0.25"}};
    readModTable(fresh, middle.data(), middle.count(), 0);
    EXPECT_EQ(fresh.modTable[0], 0.0f);
    EXPECT_EQ(fresh.modTable[127], 127 / 128.0f);
    EXPECT_TRUE(fresh.modTableValid);
}

// The upgrade turns a table when four things hold together: version 0x50, a source of velocity or
// release trigger counter, a negative intensity, and a target of volume or pitch. Each case marked
// false breaks one of them.
TEST(ModulatorXmlTest, OldInvertedTablesAreTurned)
{
    const struct {
        uint16_t version;
        uint8_t source;
        float intensity;
        int16_t target;
        bool turned;
    } cases[] = {
        {0x50, kSourceVelocity, -1.0f, kTargetVolume, true},
        {0x50, kSourceRlsTrigCounter, -0.5f, kTargetPitch, true},
        {0x50, kSourceKeyPos, -1.0f, kTargetVolume, false},
        {0x50, kSourceVelocity, -1.0f, kTargetPan, false},
        {0x50, kSourceVelocity, -1.0f, kTargetPlayPos, false},
        {0x50, kSourceVelocity, 1.0f, kTargetVolume, false},
        {0x60, kSourceVelocity, -1.0f, kTargetVolume, false},
    };
    for (const auto& c : cases) {
        ExternalModulator m;
        m.enabled = true;
        m.elementVersion = c.version;
        m.source = c.source;
        m.routes[0] = {c.target, -1, c.intensity};
        m.upgradeInvertedTable();
        EXPECT_EQ(m.useModTable, c.turned);
        if (c.turned) {
            EXPECT_EQ(m.modTable[0], 1.0f);
            // The turned ramp is 1 - i / 128, so entry 127 is 1 / 128 = 0.0078125. The negative
            // intensity is left as it was.
            EXPECT_EQ(m.modTable[127], 0.0078125f);
            EXPECT_EQ(m.routes[0].intensity, c.intensity);
        }
    }
}

} // namespace
