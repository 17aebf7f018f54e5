/*
 * Checks the XML writers and readers of a group and its parts, and the fix-ups that bring groups
 * from older data up to date. Writers put their text into a capture file, which is compared
 * directly or parsed into a node tree. Readers take name and value pairs plus the element's
 * version, because the same value can mean something else in an older version. The fix-up tests
 * set fields by hand, run one conversion and compare the result. Modulator reads and fix-ups must
 * also keep the group's counters of send-level routes in step with the routes.
 */
#include "Engine/Model/Group.h"
#include "Engine/Patch/Xml/GroupSettingsXml.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/PatchText.h"
#include "gp/SaveFormatLevel.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The model only keeps run-time modulators; the tests stand in for the
// modulation subsystem that defines them (the same definition as in the
// other model tests).
class Modulator {
public:
    int tag = 0;
};

namespace {

// A concrete type to hand to a holder's build call in the intensity target test, where the kind
// number passed along is what varies.
struct RunTimeModulator : Modulator {};

// Keeps the order and any duplicates, so comparing the result with a list also checks the order in
// which values were written.
std::vector<std::string> valueNames(const PatchNode& node)
{
    std::vector<std::string> names;
    for (const auto& v : node.values)
        names.push_back(v.first);
    return names;
}

// --- StartCriteria ---------------------------------------------------------------

TEST(GroupXmlTest, StartCriteriaValuesFollowTheMode)
{
    // An empty name list stands for the bare element without values. The writer then returns false
    // but still writes the tag with its index and version.
    const struct {
        int mode;
        std::vector<std::string> names;
    } cases[] = {
        {kStartInactive, {}},
        {kStartOnKey, {"mode", "key_min", "key_max", "nextCriteria"}},
        {kStartOnController, {"mode", "controller", "cc_min", "cc_max", "nextCriteria"}},
        {kStartCycleRoundRobin, {"mode", "cycleClass", "nextCriteria"}},
        {kStartCycleRandom, {"mode", "nextCriteria"}},
        {kStartSliceTrigger, {"mode", "sliceZoneIdx", "sliceZoneSliceIdx", "sequencerOnly", "nextCriteria"}},
        // A mode without a name would leave a start block without criteria.
        {9, {}},
    };
    for (const auto& c : cases) {
        StartCriteria criterion;
        criterion.mode = c.mode;
        TextCaptureFile file;
        EXPECT_EQ(writeStartCriteriaXml(criterion, file, 2, 0), !c.names.empty());
        const PatchNode root = parsePatchTree(file.text());
        ASSERT_EQ(root.children.size(), 1u);
        EXPECT_EQ(root.children[0].attribute("index"), "2");
        EXPECT_EQ(root.children[0].attribute("version"), "0.70");
        EXPECT_EQ(valueNames(root.children[0]), c.names) << c.mode;
    }
}

TEST(GroupXmlTest, StartCriteriaIndexOnlyAtTheCurrentLevel)
{
    StartCriteria criterion;
    TextCaptureFile file;
    writeStartCriteriaXml(criterion, file, 1, 0);
    {
        // Inside this block the writer works at the 0.70 level and leaves out the index attribute.
        // The version attribute stays in both forms.
        SaveLevelScope level(kSaveFormatLevelV070);
        writeStartCriteriaXml(criterion, file, 1, 0);
        criterion.mode = kStartCycleRandom;
        criterion.nextCriteria = kLinkOr;
        writeStartCriteriaXml(criterion, file, 1, 0);
    }
    EXPECT_EQ(file.text(),
              "<StartCriteria index=\"1\" version=\"0.70\"/>\n"
              "<StartCriteria version=\"0.70\"/>\n"
              "<StartCriteria version=\"0.70\">\n"
              "  <V name=\"mode\" value=\"cycle_random\"/>\n"
              "  <V name=\"nextCriteria\" value=\"or\"/>\n"
              "</StartCriteria>\n");
}

TEST(GroupXmlTest, StartCriteriaReading)
{
    // Before the key range existed as a pair, a single "key" set both ends. At version 0x50 the 60
    // therefore fills key_min and key_max, and the stored key_max of 70 has no effect.
    StartCriteria old;
    const PairList oneKey{{"mode", "on_key"}, {"key", "60"}, {"key_max", "70"}};
    readStartCriteriaXml(old, oneKey.data(), oneKey.count(), 0x50);
    EXPECT_EQ(old.mode, kStartOnKey);
    EXPECT_EQ(old.key_min, 60);
    EXPECT_EQ(old.key_max, 60);

    // At 0x60 it is the other way round: key_min and key_max count and "key" is ignored. The
    // unknown mode name "on_pedal" ends as an inactive criterion, while the other values are still
    // read.
    StartCriteria current;
    const PairList two{{"key_min", "40"}, {"key_max", "50"}, {"key", "1"}, {"mode", "on_pedal"},
                       {"nextCriteria", "and_not"}, {"sliceZoneIdx", "999999"}, {"sliceZoneSliceIdx", "3"}};
    readStartCriteriaXml(current, two.data(), two.count(), 0x60);
    EXPECT_EQ(current.key_min, 40);
    EXPECT_EQ(current.key_max, 50);
    EXPECT_EQ(current.mode, kStartInactive);
    EXPECT_EQ(current.nextCriteria, kLinkAndNot);
    // A zone index beyond the zone table names no zone and no slice.
    EXPECT_EQ(current.sliceZoneIdx, -1);
    EXPECT_EQ(current.sliceZoneSliceIdx, -1);
}

// --- Grain ---------------------------------------------------------------------------

TEST(GroupXmlTest, GrainLengthConversions)
{
    // Version 0x50 stores the length in samples, so 441 at 44100 Hz is 441 / 44100 * 1000 = 10 ms;
    // version 0x70 stores milliseconds directly. Lengths that cannot be used become 6 ms: zero,
    // too short (0.2), too long (8820 samples, which is 200 ms), not a number, or samples without
    // a rate.
    const struct {
        uint16_t version;
        const char* length;
        float rate;
        float expected;
    } cases[] = {
        {0x50, "441", 44100.0f, 10.0f},  {0x50, "0", 44100.0f, 6.0f},    {0x50, "4410", 44100.0f, 100.0f},
        {0x50, "8820", 44100.0f, 6.0f},  {0x70, "0.2", 44100.0f, 6.0f},  {0x70, "50", 44100.0f, 50.0f},
        {0x50, "441", 0.0f, 6.0f},       {0x70, "nan", 44100.0f, 6.0f},
    };
    for (const auto& c : cases) {
        GrainSettings g;
        const PairList pairs{{"grainLength", c.length}};
        readGrainXml(g, pairs.data(), pairs.count(), c.version, c.rate);
        EXPECT_FLOAT_EQ(g.grainLength, c.expected) << c.version << " " << c.length << " " << c.rate;
    }
}

// The pairs say nothing about tempo sync, yet the read switches it off: values missing from the
// element go back to their defaults. The reference time of the speed is the exception and
// survives.
TEST(GroupXmlTest, GrainKeepsTheSpeedReferenceTime)
{
    GrainSettings g;
    g.noteValue_speed.referenceMs = 1234.0f;
    g.noteValue_speed.sync = true;
    const PairList pairs{{"type", "time_machine"}, {"speed", "2"}};
    readGrainXml(g, pairs.data(), pairs.count(), 0x70, 44100.0f);
    EXPECT_EQ(g.type, kGrainTimeMachine);
    EXPECT_FALSE(g.noteValue_speed.sync);
    EXPECT_EQ(g.noteValue_speed.referenceMs, 1234.0f);

    PlayPosOffset offset;
    offset.noteValue_offset.referenceMs = 55.0f;
    const PairList one{{"offset", "0.25"}};
    readPlayPosOffsetXml(offset, one.data(), one.count(), 0x50);
    // Unlike the grain reader, the offset reader does reset the reference time, so the 55 set
    // above is gone.
    EXPECT_EQ(offset.noteValue_offset.referenceMs, 0.0f);
}

TEST(GroupXmlTest, GrainValuesFollowTheType)
{
    // Each type writes its own set of values after the common type, speed and retrigger. The
    // sampler type and the unnamed type 6 write no values, but the Grain element itself is still
    // there.
    const struct {
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {kGrainSampler, {}},
        {kGrainToneMachine, {"type", "speed", "retrigger", "smooth", "formantShift", "dcFilter"}},
        {kGrainTimeMachine, {"type", "speed", "retrigger", "smooth", "grainLength", "hiQuality"}},
        {kGrainStreaming, {"type", "speed", "retrigger"}},
        {kGrainSliceMachine, {"type", "speed", "retrigger", "sliceAttack", "sliceRelease", "sliceAutoPlay"}},
        {kGrainTimeMachine2, {"type", "speed", "retrigger", "transientCopy", "transientSize", "analysisGrainSize"}},
        {6, {}},
    };
    for (const auto& c : cases) {
        GrainSettings g;
        g.type = c.type;
        TextCaptureFile file;
        writeGrainXml(g, file, 0);
        const PatchNode root = parsePatchTree(file.text());
        ASSERT_EQ(root.children.size(), 1u);
        EXPECT_EQ(root.children[0].name, "Grain");
        EXPECT_EQ(valueNames(root.children[0]), c.names) << c.type;
    }
}

// --- offsets, send levels, voice groups -------------------------------------------------

TEST(GroupXmlTest, EmptyFormsOfOffsetsAndSendLevels)
{
    PlayPosOffset play;
    play.noteValue_offset.sync = true; // not enough for the full form
    LoopOffset loop;
    SendLevels levels;
    TextCaptureFile file;
    // The false result goes with the bare tag, which is still written. A default object therefore
    // leaves one line in the text.
    EXPECT_FALSE(writePlayPosOffsetXml(play, file, 0));
    EXPECT_FALSE(writeLoopOffsetXml(loop, file, 0));
    EXPECT_FALSE(writeSendLevelsXml(levels, file, 0));
    EXPECT_EQ(file.text(),
              "<PlayPosOffset version=\"0.50\"/>\n<LoopOffset version=\"0.50\"/>\n<SendLevels version=\"0.50\"/>\n");

    file.clear();
    levels.delay() = 0.5f;
    levels.reverb() = 0.99f;
    EXPECT_TRUE(writeSendLevelsXml(levels, file, 0));
    // 0.99 has no exact float form, so the writer prints the float's full decimal expansion.
    // Reading it back gives the same float, which is why the checks below can compare exactly
    // instead of within a tolerance.
    EXPECT_EQ(file.text(),
              "<SendLevels version=\"0.50\">\n"
              "  <V name=\"delay\" value=\"0.5\"/>\n"
              "  <V name=\"reverb\" value=\"0.9900000095367431640625\"/>\n"
              "</SendLevels>\n");
    SendLevels back;
    const PatchNode root = parsePatchTree(file.text());
    const PairList pairs(root.children[0].values);
    readSendLevelsXml(back, pairs.data(), pairs.count(), 0x50);
    EXPECT_EQ(back.delay(), 0.5f);
    EXPECT_EQ(back.reverb(), 0.99f);
    // Chorus was not changed and so is not in the text; it stays at the default level of 1.
    EXPECT_EQ(back.chorus(), 1.0f);
}

TEST(GroupXmlTest, LoopOffsetRoundTrip)
{
    LoopOffset o;
    o.offsetLoopLength = 0.25f;
    // The braces set sync and then the reference time. Of the two note values this one alone is
    // synced, so it alone is written.
    o.noteValue_offsetLoopLength = {true, 0.5f};
    TextCaptureFile file;
    EXPECT_TRUE(writeLoopOffsetXml(o, file, 0));
    const PatchNode root = parsePatchTree(file.text());
    EXPECT_EQ(valueNames(root.children[0]),
              (std::vector<std::string>{"offsetLoopStart", "offsetLoopLength", "snapToZero", "noteValue_offsetLoopLength"}));
    LoopOffset back;
    // Set beforehand to show that the reader clears it: the text has no value for the loop start's
    // note value, and a stale sync must not outlive the read.
    back.noteValue_offsetLoopStart = {true, 2.0f};
    const PairList pairs(root.children[0].values);
    readLoopOffsetXml(back, pairs.data(), pairs.count(), 0x50);
    EXPECT_EQ(back.offsetLoopLength, 0.25f);
    EXPECT_EQ(back.noteValue_offsetLoopLength, o.noteValue_offsetLoopLength);
    EXPECT_FALSE(back.noteValue_offsetLoopStart.sync);
}

TEST(GroupXmlTest, VoiceGroupModesByVersion)
{
    // "kill_any" is understood from 0x60 on; below that, version 0 included, it reads as
    // kKillOldest. The unknown name "kill_all" ends as kKillNewest, the mode set before the read.
    const struct {
        const char* mode;
        uint16_t version;
        uint16_t expected;
    } cases[] = {{"kill_any", 0x60, kKillAny}, {"kill_any", 0x50, kKillOldest}, {"kill_any", 0, kKillOldest},
                 {"kill_lowest", 0x50, kKillLowest}, {"kill_all", 0x60, kKillNewest}};
    for (const auto& c : cases) {
        VoiceGroup g;
        g.mode = kKillNewest;
        const PairList pairs{{"mode", c.mode}};
        readVoiceGroupXml(g, pairs.data(), pairs.count(), c.version);
        EXPECT_EQ(g.mode, c.expected) << c.mode << " " << c.version;
    }
}

TEST(GroupXmlTest, VoiceGroupRoundTrip)
{
    VoiceGroup g;
    // The quotes and the ampersand must be escaped in the attribute and come back unchanged after
    // parsing.
    g.name = String("Hats \"closed\" & open");
    g.mode = kKillAny;
    g.maxNumVoices = 3;
    g.msFadeTime = 25;
    g.exclusionGroup = 4;
    g.preferReleased = 0;
    TextCaptureFile file;
    // The arguments after the file are the index, 5, and the indent depth, 1, which puts two
    // spaces before the element and four before its values.
    writeVoiceGroupXml(g, file, 5, 1);
    EXPECT_EQ(file.text(),
              "  <VoiceGroup index=\"5\" version=\"0.60\">\n"
              "    <V name=\"name\" value=\"Hats &quot;closed&quot; &amp; open\"/>\n"
              "    <V name=\"mode\" value=\"kill_any\"/>\n"
              "    <V name=\"preferReleased\" value=\"no\"/>\n"
              "    <V name=\"maxNumVoices\" value=\"3\"/>\n"
              "    <V name=\"msFadeTime\" value=\"25\"/>\n"
              "    <V name=\"exclusionGroup\" value=\"4\"/>\n"
              "  </VoiceGroup>\n");
    const PatchNode root = parsePatchTree(file.text());
    const PairList pairs(root.children[0].values);
    VoiceGroup back;
    // The version comes from the element itself. With a version below 0x60 the mode "kill_any"
    // would read back as kKillOldest.
    readVoiceGroupXml(back, pairs.data(), pairs.count(), versionOf(root.children[0]));
    EXPECT_STREQ(back.name.c_str(), g.name.c_str());
    EXPECT_EQ(back.mode, kKillAny);
    EXPECT_EQ(back.maxNumVoices, 3);
    EXPECT_EQ(back.msFadeTime, 25);
    EXPECT_EQ(back.exclusionGroup, 4);
    EXPECT_EQ(back.preferReleased, 0);
}

// Counts below zero are raised to 0, and 70000 is held at 32767. Cutting it to 16 bits instead
// would wrap it to 4464.
TEST(GroupXmlTest, VoiceGroupCountsStayUsable)
{
    VoiceGroup g;
    const PairList pairs{{"maxNumVoices", "-5"}, {"msFadeTime", "-100"}};
    readVoiceGroupXml(g, pairs.data(), pairs.count(), 0x60);
    EXPECT_EQ(g.maxNumVoices, 0);
    EXPECT_EQ(g.msFadeTime, 0);
    const PairList big{{"maxNumVoices", "70000"}};
    readVoiceGroupXml(g, big.data(), big.count(), 0x60);
    EXPECT_EQ(g.maxNumVoices, 32767);
}

// --- group element ------------------------------------------------------------------------

class GroupElementTest : public ::testing::Test {
protected:
    FakeSampleMemoryScope memory;
    // Records the calls made to the services, so a test can check that a fix-up made none.
    RecordingServices services;
};

TEST_F(GroupElementTest, ElementOrderAndModulatorsInUse)
{
    Group g;
    g.name = String("Keys <1>");
    // The execution orders are set out of step with the element order on purpose. FXDistortion
    // still comes last in the text although it runs first, so the order must be read from the
    // values and not from the position.
    g.compressor.executionOrder = 3;
    g.distortion.executionOrder = 1;
    // A modulator keeps its slot number in the index attribute. The list below has a single child,
    // and its index is 4 and not 0, so that gaps in the table survive a save.
    g.internalModulators[4].modulatorType = kModulatorLfo;
    g.internalModulators[4].routes[0].target = kTargetPitch;
    g.internalModulators[5].modulatorType = kModulatorEnvelope; // no target: not written
    g.externalModulators[1].source = kSourceVelocity;          // not enabled: not written
    g.externalModulators[1].routes[0].target = kTargetVolume;
    g.externalModulators[2].enabled = true;
    g.externalModulators[2].source = kSourceMidiCC;
    g.externalModulators[2].routes[0].target = kTargetPan;
    TextCaptureFile file;
    EXPECT_TRUE(writeXml(g, file, 7, 2));
    const PatchNode root = parsePatchTree(file.text());
    ASSERT_EQ(root.children.size(), 1u);
    const PatchNode& node = root.children[0];
    EXPECT_EQ(node.attribute("index"), "7");
    EXPECT_EQ(node.attribute("name"), "Keys <1>");
    EXPECT_EQ(node.attribute("version"), "0.60");
    std::vector<std::string> names;
    for (const PatchNode& c : node.children)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Parameters", "PlayPosOffset", "LoopOffset", "SendLevels", "GroupStart",
                                               "Grain", "Filter", "FXCompressor", "FXInverter", "FXLoFi", "FXShaper",
                                               "FXStereo", "FXDistortion", "IntModulators", "ExtModulators"}));
    EXPECT_EQ(valueNames(node.children[0]),
              (std::vector<std::string>{"volume", "pan", "tune", "keyTracking", "reverse", "releaseTrigger",
                                        "releaseTriggerNoteMonophonic", "rlsTrigCounter", "output", "midiChannel",
                                        "voiceGroup", "selectedForEdit"}));
    // At the current level all four criteria are written inside GroupStart, the inactive ones as
    // bare elements.
    EXPECT_EQ(node.child("GroupStart")->children.size(), 4u);
    const PatchNode* internal = node.child("IntModulators");
    ASSERT_EQ(internal->children.size(), 1u);
    EXPECT_EQ(internal->children[0].attribute("index"), "4");
    const PatchNode* external = node.child("ExtModulators");
    ASSERT_EQ(external->children.size(), 1u);
    EXPECT_EQ(external->children[0].attribute("index"), "2");
    // The empty group writes the bare list tags.
    Group fresh;
    // The file still holds the first group's text and must be emptied before it is used again.
    file.clear();
    writeXml(fresh, file, 0, 0);
    EXPECT_NE(file.text().find("  <IntModulators/>\n  <ExtModulators/>\n</QwSS_Group>"), std::string::npos);
}

TEST_F(GroupElementTest, OlderLevelHasOneStartCriterionAndNoIdleInverter)
{
    SaveLevelScope level(kSaveFormatLevelV070);
    Group g;
    TextCaptureFile file;
    writeXml(g, file, 0, 0);
    EXPECT_EQ(file.text().find("GroupStart"), std::string::npos);
    EXPECT_EQ(file.text().find("FXInverter"), std::string::npos);
    // A non-zero execution order marks the inverter as in use, which is enough to have it written
    // at this level too.
    g.inverter.executionOrder = 1;
    TextCaptureFile inUse;
    writeXml(g, inUse, 0, 0);
    EXPECT_NE(inUse.text().find("FXInverter"), std::string::npos);
    // The single criterion stands between the send levels and the grain without a GroupStart
    // around it, yet it keeps the deeper indent of four spaces.
    EXPECT_NE(file.text().find("  <SendLevels version=\"0.50\"/>\n    <StartCriteria version=\"0.70\"/>\n  <Grain"),
              std::string::npos);
}

TEST_F(GroupElementTest, ParameterReading)
{
    Group g;
    // Names and values are matched by exact case: "Yes" reads as 0 and "Volume" is ignored. Of the
    // two "volume" values the later one, 0.7, wins. A MIDI channel of -1 is accepted as it is,
    // while the negative trigger counter is raised to 0.
    const PairList pairs{{"keyTracking", "Yes"}, {"volume", "0.2"}, {"volume", "0.7"}, {"voiceGroup", "64"},
                         {"midiChannel", "-1"}, {"rlsTrigCounter", "-20"}, {"Volume", "0.9"}};
    readParameterXml(g, pairs.data(), pairs.count());
    EXPECT_EQ(g.keyTracking, 0);
    EXPECT_EQ(g.volume, 0.7f);
    EXPECT_EQ(g.voiceGroup, -1); // the table has 64
    EXPECT_EQ(g.midiChannel, -1);
    EXPECT_EQ(g.rlsTrigCounter, 0);
    // 63 is the last valid voice group number. The 64 above turned into -1, which means no group,
    // and was not lowered to 63.
    const PairList valid{{"voiceGroup", "63"}};
    readParameterXml(g, valid.data(), valid.count());
    EXPECT_EQ(g.voiceGroup, 63);
}

TEST_F(GroupElementTest, SubElementRouting)
{
    Group g;
    const PairList criterion{{"mode", "on_key"}};
    // An index past the four criteria, here 7, lands in slot 0. Index 3 below goes to its own
    // slot.
    readSubElementXml(g, criterion.data(), criterion.count(), kPatchStartCriteria, 0x70, 7, false);
    EXPECT_EQ(g.startCriteria[0].mode, kStartOnKey);
    readSubElementXml(g, criterion.data(), criterion.count(), kPatchStartCriteria, 0x70, 3, false);
    EXPECT_EQ(g.startCriteria[3].mode, kStartOnKey);

    g.compressor.executionOrder = 1;
    const PairList preset{{"bypass", "yes"}, {"executionOrder", "3"}, {"threshold", "0.5"}};
    // The last argument asks for a preset read: the sound values are taken over, but an effect
    // keeps the bypass state and the place in the chain that the group has given it. The threshold
    // changes to 0.5, while bypass and order stay at 0 and 1.
    readSubElementXml(g, preset.data(), preset.count(), kPatchCompressor, 0x60, 0, true);
    EXPECT_EQ(g.compressor.executionOrder, 1);
    EXPECT_EQ(g.compressor.bypass, 0);
    EXPECT_EQ(g.compressor.threshold, 0.5f);

    g.filter.executionOrder = 2;
    g.filter.bypass = 0;
    const PairList filter{{"bypass", "yes"}, {"executionOrder", "4"}, {"type", "hp2pole"}};
    readSubElementXml(g, filter.data(), filter.count(), kPatchFilter, 0x70, 0, true);
    EXPECT_EQ(g.filter.bypass, 0);
    EXPECT_EQ(g.filter.executionOrder, 4); // only the bypass is the group's own
    EXPECT_EQ(g.filter.type, 4);
    // A sample is not a part of a group, so this element kind is not taken and the result is 0.
    EXPECT_EQ(readSubElementXml(g, filter.data(), filter.count(), kPatchSample, 0x70, 0, false), 0);
}

TEST_F(GroupElementTest, ModulatorReadsKeepTheSendCounters)
{
    Group g;
    const PairList toDelay{{"target", "sendLevelDelay"}, {"target_1", "sendLevelReverb"}};
    readInternalModulatorXml(g, toDelay.data(), toDelay.count(), 3, "LFO", "sine", 0x50, 0x50);
    EXPECT_EQ(g.sendModulationCount[kSendDelay], 1);
    EXPECT_EQ(g.sendModulationCount[kSendReverb], 1);
    const PairList toPan{{"target", "pan"}};
    // Reading slot 3 again must first take its old routes out of the counters. Otherwise delay and
    // reverb would stay at 1 with no route left that aims at them.
    readInternalModulatorXml(g, toPan.data(), toPan.count(), 3, "LFO", "sine", 0x50, 0x50);
    EXPECT_EQ(g.sendModulationCount[kSendDelay], 0);
    EXPECT_EQ(g.sendModulationCount[kSendReverb], 0);
    // 31 is the last external slot. The pairs contain no enable value, yet the read switches the
    // modulator on.
    readExternalModulatorXml(g, toDelay.data(), toDelay.count(), 31, 0x80);
    EXPECT_EQ(g.sendModulationCount[kSendDelay], 1);
    EXPECT_TRUE(g.externalModulators[31].enabled);
    // Indices outside the tables read nothing.
    EXPECT_EQ(readInternalModulatorXml(g, toDelay.data(), toDelay.count(), 16, "LFO", "sine", 0x50, 0x50), 0);
    EXPECT_EQ(readExternalModulatorXml(g, toDelay.data(), toDelay.count(), -1, 0x80), 0);
    EXPECT_EQ(readModTableXml(g, toDelay.data(), toDelay.count(), 32, 0), 0);
    // The rejected reads carried send targets too, so a 2 here would mean that one of them had
    // been counted. The 1 belongs to external modulator 31.
    EXPECT_EQ(g.sendModulationCount[kSendDelay], 1);
}

// --- fix-ups ------------------------------------------------------------------------------

TEST_F(GroupElementTest, DefaultEffectOrderOfOldGroups)
{
    // Orders 5 and 9 from version 0x50 are closed up to 1 and 2, with the two effects in the same
    // sequence as before.
    Group g;
    g.lofi.executionOrder = 5;
    g.distortion.executionOrder = 9;
    g.lofi.version = g.distortion.version = 0x50;
    g.assignDefaultEffectOrder();
    EXPECT_EQ(g.lofi.executionOrder, 1);
    EXPECT_EQ(g.distortion.executionOrder, 2);

    // The old filter has a type but no order, so it goes to the front and pushes the compressor
    // from 1 to 2. The stereo effect has version 0x70 and keeps its 4, even though this leaves a
    // gap.
    Group withFilter;
    withFilter.filter.type = 3;
    withFilter.filter.version = 0x50;
    withFilter.compressor.executionOrder = 1;
    withFilter.compressor.version = 0x50;
    withFilter.stereo.executionOrder = 4;
    withFilter.stereo.version = 0x70;
    withFilter.assignDefaultEffectOrder();
    EXPECT_EQ(withFilter.filter.executionOrder, 1);
    EXPECT_EQ(withFilter.compressor.executionOrder, 2);
    EXPECT_EQ(withFilter.stereo.executionOrder, 4);

    // With a current filter nothing is renumbered, and the gap between 1 and 3 stays.
    Group current;
    current.filter.type = 3;
    current.filter.version = 0x70;
    current.filter.executionOrder = 3;
    current.lofi.executionOrder = 1;
    current.assignDefaultEffectOrder();
    EXPECT_EQ(current.filter.executionOrder, 3);
    EXPECT_EQ(current.lofi.executionOrder, 1);
}

// A sync modulator follows the modulator named by its modIdx. The conversion moves its first route
// to the followed modulator, drops the second and clears the sync modulator. One that follows
// itself has nowhere to send its route and is just cleared.
TEST_F(GroupElementTest, SyncModulatorsHandTheirRouteOver)
{
    Group g;
    InternalModulator& followed = g.internalModulators[2];
    followed.modulatorType = kModulatorLfo;
    followed.routes[0].target = kTargetPitch;
    InternalModulator& sync = g.internalModulators[6];
    sync.modulatorType = kModulatorXSync;
    sync.modIdx = 2;
    sync.routeCount = 2;
    sync.routes[0] = {kTargetSendLevelChorus, -1, 0.5f};
    sync.routes[1] = {kTargetSendLevelDelay, -1, 0.25f};
    InternalModulator& broken = g.internalModulators[7];
    broken.modulatorType = kModulatorXSync;
    broken.modIdx = 7; // follows itself
    broken.routes[0].target = kTargetVolume;
    // The routes were assigned directly, which does not update the counters, so they are counted
    // here before the conversion has to adjust them.
    g.recountAllSendTargets();
    ASSERT_EQ(g.sendModulationCount[kSendChorus], 1);
    ASSERT_EQ(g.sendModulationCount[kSendDelay], 1);

    g.convertSyncModulators();
    EXPECT_EQ(followed.routeCount, 2);
    // The route arrives whole, with its target and intensity, behind the pitch route that
    // modulator 2 already had.
    EXPECT_EQ(followed.routes[1], (ModulationRoute{kTargetSendLevelChorus, -1, 0.5f}));
    EXPECT_EQ(sync.modulatorType, kModulatorNone);
    EXPECT_EQ(broken.modulatorType, kModulatorNone);
    // The chorus route lives on in modulator 2; the delay route went away.
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 1);
    EXPECT_EQ(g.sendModulationCount[kSendDelay], 0);
    EXPECT_TRUE(services.calls.empty()) << "the load builds the group once it is placed";
}

TEST_F(GroupElementTest, OldStepModulatorsTurnTheirIntensityRoutes)
{
    // The sign change depends on the step modulator's route count. With pitch as its single route,
    // the intensities aimed at it are negated; with a second route in use they stay as they are.
    for (int routes : {1, 2}) {
        Group g;
        InternalModulator& step = g.internalModulators[1];
        step.modulatorType = kModulatorStep;
        step.step.elementVersion = 0x60;
        step.routeCount = routes;
        step.routes[0].target = kTargetPitch;
        step.routes[1].target = kTargetVolume;
        g.internalModulators[0].routes[0] = {kTargetIntensity, 1, 0.5f};
        g.externalModulators[3].routes[0] = {kTargetIntensity, 1, -0.25f};
        // The second field of an intensity route names the modulator it acts on. This one points
        // at 2 and not at the step modulator in slot 1, so its 0.75 must not change.
        g.externalModulators[4].routes[0] = {kTargetIntensity, 2, 0.75f};
        g.convertOldStepPitchRoutes();
        const float sign = routes == 1 ? -1.0f : 1.0f;
        EXPECT_EQ(g.internalModulators[0].routes[0].intensity, 0.5f * sign) << routes;
        EXPECT_EQ(g.externalModulators[3].routes[0].intensity, -0.25f * sign) << routes;
        EXPECT_EQ(g.externalModulators[4].routes[0].intensity, 0.75f) << routes;
    }
}

// Bypassed parts are removed, not just silenced. The compressor's order becomes 0 and lofi moves
// up from 2 to 1, the filter loses its type, and the modulator is cleared together with its count
// for the phaser send.
TEST_F(GroupElementTest, DroppingBypassedModules)
{
    Group g;
    g.compressor.executionOrder = 1;
    g.compressor.bypass = 1;
    g.lofi.executionOrder = 2;
    g.filter.type = 3;
    g.filter.executionOrder = 3;
    g.filter.bypass = 1;
    g.internalModulators[0].modulatorType = kModulatorLfo;
    g.internalModulators[0].routes[0].target = kTargetSendLevelPhaser;
    g.internalModulators[0].bypass = true;
    // Gives the phaser counter its starting value, which the removal must then bring back to 0.
    g.recountAllSendTargets();
    g.dropBypassedModules();
    EXPECT_EQ(g.compressor.executionOrder, 0);
    EXPECT_EQ(g.lofi.executionOrder, 1);
    EXPECT_EQ(g.filter.type, kFilterNone);
    EXPECT_EQ(g.internalModulators[0].modulatorType, kModulatorNone);
    EXPECT_EQ(g.sendModulationCount[kSendPhaser], 0);
}

TEST_F(GroupElementTest, OldExternalIntensityTargetsMoveUp)
{
    // At version 0x50 an intensity route moves to the upper target, except for pitch bend acting
    // on a modulator of kind 2, which keeps the plain one. At 0x80 the target is left as stored.
    const struct {
        uint8_t source;
        uint16_t version;
        int32_t targetKind;
        int16_t expected;
    } cases[] = {
        {kSourceVelocity, 0x50, 0, kTargetIntensityUpper},
        {kSourceVelocity, 0x50, 2, kTargetIntensityUpper},
        {kSourcePitchBend, 0x50, 2, kTargetIntensity},
        {kSourcePitchBend, 0x50, 5, kTargetIntensityUpper},
        {kSourceVelocity, 0x80, 0, kTargetIntensity},
    };
    for (const auto& c : cases) {
        Group g;
        // Kind 0 stands for an empty holder. Slot 3 is used because the route below acts on
        // modulator 3.
        if (c.targetKind)
            g.modulatorHolders[3].build<RunTimeModulator>(c.targetKind);
        ExternalModulator& m = g.externalModulators[0];
        m.enabled = true;
        m.source = c.source;
        m.elementVersion = c.version;
        m.routes[0] = {kTargetIntensity, 3, 1.0f};
        g.fixModulatorIntensityTargets();
        EXPECT_EQ(m.routes[0].target, c.expected) << int(c.source) << " " << c.version << " " << c.targetKind;
    }
}

TEST(GroupFixupTest, FilterRouteConversion)
{
    // For v = 0.5 and I = 0.5 the upper end is 0.5 + 0.5 * 0.5 = 0.75, which becomes the new
    // value, and the intensity shrinks to 0.5 * (1 - 0.5) = 0.25 with its sign kept. Without
    // adjust, or when centred, the value stays and the intensity is scaled all the same: 0.5 * (1
    // - 0.2) = 0.4.
    const struct {
        float value;
        float intensity;
        bool adjust;
        bool centred;
        float newValue;
        float newIntensity;
    } cases[] = {
        // hi = v + |I| (1 - v)
        {0.5f, 0.5f, true, false, 0.75f, 0.25f},
        {0.5f, -0.5f, true, false, 0.75f, -0.25f},
        {0.5f, 1.0f, true, false, 0.5f, 0.5f},  // a full route keeps the value
        {0.5f, 0.5f, false, false, 0.5f, 0.25f},
        {0.2f, 0.5f, true, true, 0.2f, 0.4f},
    };
    for (const auto& c : cases) {
        // Copies, because the conversion changes both arguments in place and the table is const.
        float value = c.value;
        float intensity = c.intensity;
        convertFilterRoute(value, intensity, c.adjust, c.centred);
        EXPECT_FLOAT_EQ(value, c.newValue);
        EXPECT_FLOAT_EQ(intensity, c.newIntensity);
    }
}

TEST(GroupFixupTest, OldFilterModulation)
{
    Group g;
    g.filter.type = 3;
    g.filter.version = 0x60;
    g.filter.cutoff = 0.5f;
    g.filter.resonance = 0.2f;
    InternalModulator& lfo = g.internalModulators[0];
    lfo.modulatorType = kModulatorLfo;
    lfo.routes[0] = {kTargetFilterCutoff, -1, 0.5f};
    InternalModulator& env = g.internalModulators[1];
    env.modulatorType = kModulatorEnvelope;
    env.routes[0] = {kTargetFilterCutoff, -1, 0.5f};
    ExternalModulator& key = g.externalModulators[0];
    key.source = kSourceKeyPos;
    key.routes[0] = {kTargetFilterCutoff, -1, 0.25f};
    ExternalModulator& cc = g.externalModulators[1];
    cc.source = kSourceMidiCC;
    cc.routes[0] = {kTargetFilterQ, -1, 0.5f};
    // The result is true when the old sound can be expressed exactly. The LFO's 0.25 comes from
    // the cutoff of 0.5 as it was before the envelope raised it to 0.75; scaled by the new cutoff
    // it would be 0.125, so the old value has to be used for both routes.
    EXPECT_TRUE(g.convertOldFilterModulation());
    EXPECT_FLOAT_EQ(lfo.routes[0].intensity, 0.25f); // direct: (1 - 0.5)
    EXPECT_FLOAT_EQ(env.routes[0].intensity, 0.25f);
    EXPECT_FLOAT_EQ(g.filter.cutoff, 0.75f);
    EXPECT_FLOAT_EQ(key.routes[0].intensity, 0.25f); // note values stay
    // 0.5 * (1 - 0.2) = 0.4. A controller route scales like the LFO's and does not move the
    // resonance.
    EXPECT_FLOAT_EQ(cc.routes[0].intensity, 0.4f);
    EXPECT_FLOAT_EQ(g.filter.resonance, 0.2f);

    // A second envelope route to the cutoff makes the result approximate.
    Group two;
    two.filter.type = 3;
    two.filter.version = 0x60;
    for (int k = 0; k < 2; ++k) {
        two.internalModulators[k].modulatorType = kModulatorEnvelope;
        two.internalModulators[k].routes[0] = {kTargetFilterCutoff, -1, 0.5f};
    }
    EXPECT_FALSE(two.convertOldFilterModulation());
    // The second route keeps its stored intensity, since the cutoff can be shifted for one
    // envelope and not for both.
    EXPECT_EQ(two.internalModulators[1].routes[0].intensity, 0.5f);

    // Versatile filter values: the rule over several values is approximate.
    Group vf;
    vf.filter.type = kFilterVersatile;
    vf.filter.version = 0x50;
    // One shift route acts on both values, which have different room above them: 0.5 * (1 - 0) =
    // 0.5 for shiftB and 0.5 * (1 - 0.5) = 0.25 for shiftC. The route gets their mean, and each
    // shift moves up by half its own figure, to 0.25 and 0.625.
    vf.filter.shiftB = 0.0f;
    vf.filter.shiftC = 0.5f;
    vf.internalModulators[0].modulatorType = kModulatorEnvelope;
    vf.internalModulators[0].routes[0] = {kTargetVfShift, -1, 0.5f};
    EXPECT_FALSE(vf.convertOldFilterModulation());
    EXPECT_FLOAT_EQ(vf.internalModulators[0].routes[0].intensity, 0.375f); // (0.5 + 0.25) / 2
    EXPECT_FLOAT_EQ(vf.filter.shiftB, 0.25f);
    EXPECT_FLOAT_EQ(vf.filter.shiftC, 0.625f);

    // Current filters are left alone.
    Group current;
    current.filter.type = 3;
    current.filter.version = 0x70;
    current.internalModulators[0].routes[0] = {kTargetFilterCutoff, -1, 0.5f};
    // At version 0x70 there is nothing to convert, so the result is true and the route keeps its
    // 0.5. Scaling it again would weaken the modulation of a group that is already up to date.
    EXPECT_TRUE(current.convertOldFilterModulation());
    EXPECT_EQ(current.internalModulators[0].routes[0].intensity, 0.5f);
}

} // namespace
