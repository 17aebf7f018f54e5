/*
 * Exercises the XML writers and readers of the send effects, the insert effects and the filter.
 * Writers are checked against exact text or through a parsed tree; readers receive pairs and a
 * version number, which can change how a value is understood or which object receives it. Sends
 * are switched by an on flag, inserts by their place in the chain, and an effect not in use is
 * normally written as an empty element. The later tests go through readElementXml and
 * readGroupElementXml, which choose the target by element kind.
 */
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/PatchText.h"
#include "gp/SaveFormatLevel.h"

#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The changed time does not appear in the text: a send that is off keeps none of its settings on
// save. The false result tells the caller that just the empty form was written.
TEST(EffectXmlTest, SendThatIsOffWritesTheEmptyFormOnly)
{
    DelaySettings delay;
    delay.time = 123.0f;
    TextCaptureFile file;
    EXPECT_FALSE(writeDelayXml(delay, file, 1));
    EXPECT_EQ(file.text(), "  <FXDelay version=\"0.50\"/>\n");
}

// There is no value for the on flag, since a filled element already means on. Floats are printed
// with enough digits to read back as the same float, hence 0.4f as 0.40000000596046447753906.
TEST(EffectXmlTest, SendElementText)
{
    DelaySettings delay;
    delay.on = 1;
    delay.bypass = 1;
    delay.time = 250.0f;
    delay.noteValue_time.sync = true;
    delay.noteValue_time.length = 0.25f;
    TextCaptureFile file;
    EXPECT_TRUE(writeDelayXml(delay, file, 0));
    EXPECT_EQ(file.text(),
              "<FXDelay version=\"0.50\">\n"
              "  <V name=\"bypass\" value=\"yes\"/>\n"
              "  <V name=\"returnLevel\" value=\"1\"/>\n"
              "  <V name=\"time\" value=\"250\"/>\n"
              "  <V name=\"feedback\" value=\"0.40000000596046447753906\"/>\n"
              "  <V name=\"panning\" value=\"0.20000000298023223876953\"/>\n"
              "  <V name=\"damping\" value=\"0.20000000298023223876953\"/>\n"
              "  <V name=\"noteValue_time\" value=\"0.25\"/>\n"
              "</FXDelay>\n");
}

// Values without a pair stay as they were, like feedback at 0.9. Bypass ends at 0 because "YES" is
// not the exact word "yes", yet the pair still counts towards the 3 since its name is known. A
// note value of 0 means no sync.
TEST(EffectXmlTest, ReadingAnySendElementSwitchesItOnAndResetsItsSync)
{
    FlangerSettings flanger;
    flanger.bypass = 1;
    flanger.noteValue_speed.sync = true;
    flanger.noteValue_speed.length = 2.0f;
    flanger.feedback = 0.9f;
    const PairList pairs{{"depth", "0.3"}, {"noteValue_speed", "0"}, {"bypass", "YES"}};
    EXPECT_EQ(readFlangerXml(flanger, pairs.data(), pairs.count(), 0x40), 3);
    EXPECT_EQ(flanger.on, 1);
    EXPECT_EQ(flanger.bypass, 0);
    EXPECT_EQ(flanger.depth, 0.3f);
    EXPECT_FALSE(flanger.noteValue_speed.sync);
    EXPECT_EQ(flanger.noteValue_speed.length, 0.0f);
    EXPECT_EQ(flanger.feedback, 0.9f);

    // The reverb has no noteValue_speed, so nothing is counted, but the element's presence alone
    // switches the effect on.
    ReverbSettings reverb;
    const PairList other{{"noteValue_speed", "1"}};
    EXPECT_EQ(readReverbXml(reverb, other.data(), other.count(), 0x50), 0);
    EXPECT_EQ(reverb.on, 1);
}

// Writes five sends from one instrument, parses the text and reads it into a fresh instrument, so
// a value that is written under one name and read under another shows up as a default.
TEST(EffectXmlTest, EverySendRoundTrips)
{
    Instrument a;
    // Filled by position: 0.7 is returnLevel, 333 the time, and 0.2 the damping. The order is that
    // of the struct, not of the written values, so moving a field changes the meaning of this
    // line.
    a.delay = {1, 0, 0.7f, 333.0f, {true, 0.5f}, 0.1f, 0.2f, 0.3f};
    a.chorus.on = 1;
    a.chorus.depth = 0.11f;
    a.chorus.speed = 0.22f;
    a.chorus.phase = 0.33f;
    a.flanger.on = 1;
    a.flanger.bypass = 1;
    a.flanger.color = 0.44f;
    a.flanger.noteValue_speed = {true, 1.5f};
    a.phaser.on = 1;
    a.phaser.feedback = 0.55f;
    a.reverb.on = 1;
    a.reverb.preDelay = 66.0f;
    a.reverb.filter = 0.77f;
    TextCaptureFile file;
    writeDelayXml(a.delay, file, 0);
    writeChorusXml(a.chorus, file, 0);
    writeFlangerXml(a.flanger, file, 0);
    writePhaserXml(a.phaser, file, 0);
    writeReverbXml(a.reverb, file, 0);
    const PatchNode root = parsePatchTree(file.text());
    Instrument b;
    // Must list the kinds in the order of the write calls above, because child i is read as
    // kinds[i] without looking at its name.
    const int kinds[] = {kPatchDelay, kPatchChorus, kPatchFlanger, kPatchPhaser, kPatchReverb};
    ASSERT_EQ(root.children.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const PairList pairs(root.children[i].values);
        readElementXml(b, pairs.data(), pairs.count(), kinds[i], versionOf(root.children[i]), 0, false);
    }
    EXPECT_EQ(b.delay.time, 333.0f);
    EXPECT_EQ(b.delay.returnLevel, 0.7f);
    EXPECT_EQ(b.delay.noteValue_time, a.delay.noteValue_time);
    EXPECT_EQ(b.delay.damping, 0.2f);
    EXPECT_EQ(b.chorus.phase, 0.33f);
    // Never set on the first instrument, so this is the default surviving the trip.
    EXPECT_EQ(b.chorus.baseDelay, 20.0f);
    EXPECT_EQ(b.flanger.bypass, 1);
    EXPECT_EQ(b.flanger.color, 0.44f);
    EXPECT_EQ(b.flanger.noteValue_speed, a.flanger.noteValue_speed);
    EXPECT_EQ(b.phaser.feedback, 0.55f);
    EXPECT_EQ(b.reverb.preDelay, 66.0f);
    EXPECT_EQ(b.reverb.filter, 0.77f);
    for (uint8_t on : {b.delay.on, b.chorus.on, b.flanger.on, b.phaser.on, b.reverb.on})
        EXPECT_EQ(on, 1);
}

// A freshly made compressor has no place in the chain, and a negative place counts as outside too.
// The two elements carry different versions, 0.60 and 0.70.
TEST(EffectXmlTest, InsertOutsideTheChainWritesTheEmptyForm)
{
    TextCaptureFile file;
    EXPECT_FALSE(writeCompressorXml(CompressorSettings(), file, 0));
    StereoSettings stereo;
    stereo.executionOrder = -2;
    EXPECT_FALSE(writeStereoXml(stereo, file, 0));
    EXPECT_EQ(file.text(), "<FXCompressor version=\"0.60\"/>\n<FXStereo version=\"0.70\"/>\n");
}

// Pins the order of the values and the words that stand for numbers: model 1 is "enhanced",
// distortion type 1 is "transistor". Values not set above appear with their defaults.
TEST(EffectXmlTest, InsertElementText)
{
    CompressorSettings c;
    c.executionOrder = 3;
    c.model = 1;
    c.stereoLink = 0;
    c.release = 150.0f;
    DistortionSettings d;
    d.executionOrder = 1;
    d.type = 1;
    d.drive = 0.5f;
    TextCaptureFile file;
    EXPECT_TRUE(writeCompressorXml(c, file, 0));
    EXPECT_TRUE(writeDistortionXml(d, file, 0));
    EXPECT_EQ(file.text(),
              "<FXCompressor version=\"0.60\">\n"
              "  <V name=\"bypass\" value=\"no\"/>\n"
              "  <V name=\"executionOrder\" value=\"3\"/>\n"
              "  <V name=\"outLevel\" value=\"1\"/>\n"
              "  <V name=\"threshold\" value=\"0.125\"/>\n"
              "  <V name=\"ratio\" value=\"0.25\"/>\n"
              "  <V name=\"attack\" value=\"50\"/>\n"
              "  <V name=\"release\" value=\"150\"/>\n"
              "  <V name=\"stereoLink\" value=\"no\"/>\n"
              "  <V name=\"model\" value=\"enhanced\"/>\n"
              "</FXCompressor>\n"
              "<FXDistortion version=\"0.60\">\n"
              "  <V name=\"bypass\" value=\"no\"/>\n"
              "  <V name=\"executionOrder\" value=\"1\"/>\n"
              "  <V name=\"outLevel\" value=\"1\"/>\n"
              "  <V name=\"drive\" value=\"0.5\"/>\n"
              "  <V name=\"damping\" value=\"0\"/>\n"
              "  <V name=\"type\" value=\"transistor\"/>\n"
              "</FXDistortion>\n");
}

// Covers how insert readers treat unknown words, missing values and places outside the chain.
TEST(EffectXmlTest, InsertReaders)
{
    CompressorSettings c;
    c.bypass = 1;
    c.executionOrder = 2;
    c.model = 1;
    // The count is 4 because it goes by names: "Classic" counts although it leaves model at 1, and
    // makeup is accepted although the writer does not produce it.
    const PairList pairs{{"model", "Classic"}, {"makeup", "3"}, {"ratio", "0.5"}, {"executionOrder", "1000"}};
    EXPECT_EQ(readCompressorXml(c, pairs.data(), pairs.count(), 0x60), 4);
    EXPECT_EQ(c.model, 1);
    EXPECT_EQ(c.ratio, 0.5f);
    // Bypass has no pair here and still goes from 1 to 0: it is reset on reading, whereas model
    // keeps its earlier value.
    EXPECT_EQ(c.bypass, 0);
    EXPECT_EQ(c.version, 0x60);
    // Seven insert slots: a place beyond them is read as the last one.
    EXPECT_EQ(c.executionOrder, kNumInsertEffects);

    DistortionSettings d;
    // The first word sets type to 1 and the unknown second one must not undo that.
    const PairList words{{"type", "transistor"}, {"type", "valve"}};
    readDistortionXml(d, words.data(), words.count(), 0x60);
    EXPECT_EQ(d.type, 1);

    InverterSettings inv;
    const PairList flags{{"phase", "yes"}, {"panorama", "no"}, {"executionOrder", "-4"}};
    readInverterXml(inv, flags.data(), flags.count(), 0x60);
    EXPECT_EQ(inv.phase, 1);
    EXPECT_EQ(inv.panorama, 0);
    // Just the upper end is limited. A negative place is kept as read, and the writers treat it as
    // outside the chain.
    EXPECT_EQ(inv.executionOrder, -4);
}

TEST(EffectXmlTest, OldStereoSpreadIsConverted)
{
    const struct {
        uint16_t version;
        const char* spread;
        float expected;
    } cases[] = {{0x60, "0.75", 0.5f}, {0x60, "0.25", -0.5f}, {0x70, "0.75", 0.75f}, {0x70, "0.25", 0.25f}};
    for (const auto& c : cases) {
        StereoSettings s;
        const PairList pairs{{"spread", c.spread}};
        readStereoXml(s, pairs.data(), pairs.count(), c.version);
        EXPECT_EQ(s.spread, c.expected) << c.version << " " << c.spread;
    }
}

// The inner blocks limit each SaveLevelScope to one write, so the last write runs at the level in
// force outside them.
TEST(EffectXmlTest, InverterIsLeftOutBelowTheCurrentLevelUnlessInUse)
{
    InverterSettings inv;
    {
        SaveLevelScope level(kSaveFormatLevelV070);
        TextCaptureFile file;
        // True does not mean that text was produced: leaving the element out at this level is
        // reported as true, unlike the empty form of other inserts, which gives false.
        EXPECT_TRUE(writeInverterXml(inv, file, 0));
        EXPECT_EQ(file.text(), "");
    }
    inv.executionOrder = 1;
    {
        // An inverter in use is kept whatever the level.
        SaveLevelScope level(kSaveFormatLevelV070);
        TextCaptureFile file;
        EXPECT_TRUE(writeInverterXml(inv, file, 0));
        EXPECT_NE(file.text().find("<FXInverter version=\"0.60\">"), std::string::npos);
    }
    TextCaptureFile file;
    EXPECT_TRUE(writeInverterXml(inv, file, 0));
    EXPECT_NE(file.text().find("<FXInverter version=\"0.60\">"), std::string::npos);
}

// The type decides which values are written, and the head flag adds executionOrder and bypass
// right after it. An empty name list in the table means the empty form is expected.
TEST(EffectXmlTest, FilterElementByType)
{
    const struct {
        int type;
        bool head;
        std::vector<std::string> names;
    } cases[] = {
        {kFilterNone, true, {}},
        {3, true, {"type", "executionOrder", "bypass", "cutoff", "resonance"}},
        {3, false, {"type", "cutoff", "resonance"}},
        {kFilterVersatile, false,
         {"type", "cutoff", "resonance", "shiftB", "shiftC", "resB", "resC", "typeA", "typeB", "typeC", "bypA", "bypB",
          "bypC", "gain"}},
        {kFilterEq1Band, false, {"type", "freq_1", "bandWidth_1", "gain_1"}},
        {kFilterEq2Band, true,
         {"type", "executionOrder", "bypass", "freq_1", "bandWidth_1", "gain_1", "freq_2", "bandWidth_2", "gain_2"}},
        {kFilterEq3Band, false,
         {"type", "freq_1", "bandWidth_1", "gain_1", "freq_2", "bandWidth_2", "gain_2", "freq_3", "bandWidth_3",
          "gain_3"}},
        // Types without a name keep the group element complete.
        {25, true, {}},
        {-1, true, {}},
    };
    for (const auto& c : cases) {
        FilterSettings f;
        f.type = c.type;
        TextCaptureFile file;
        // The result says whether the full form was written. Even the empty form must yield one
        // Filter child, which the assertion below relies on before taking children[0].
        const bool full = writeFilterXml(f, file, 0, c.head);
        const PatchNode root = parsePatchTree(file.text());
        ASSERT_EQ(root.children.size(), 1u) << c.type;
        const PatchNode& node = root.children[0];
        EXPECT_EQ(node.name, "Filter");
        EXPECT_EQ(node.attribute("version"), "0.70");
        EXPECT_EQ(full, !c.names.empty());
        EXPECT_EQ(node.empty, c.names.empty());
        // Collected in document order, so the comparison fixes the sequence of the values as well
        // as their presence.
        std::vector<std::string> names;
        for (const auto& v : node.values)
            names.push_back(v.first);
        EXPECT_EQ(names, c.names) << c.type;
    }
}

// Type stays at 17 because "lowpass" is not a known word. Band names count from 1 and the array
// from 0, so gain_3 lands in bands[2].
TEST(EffectXmlTest, FilterReaderTakesEveryValueWhateverTheType)
{
    FilterSettings f;
    f.executionOrder = 4;
    f.bypass = 1;
    f.type = 17;
    const PairList pairs{{"type", "lowpass"}, {"cutoff", "0.9"}, {"gain_3", "0.1"}, {"executionOrder", "2"}};
    // With the last argument false the head is not taken from the pairs: executionOrder becomes 1,
    // neither the earlier 4 nor the given 2, and bypass is cleared. The same pairs with true give
    // 2.
    readFilterXml(f, pairs.data(), pairs.count(), 0x70, false);
    EXPECT_EQ(f.type, 17);
    EXPECT_EQ(f.cutoff, 0.9f);
    EXPECT_EQ(f.bands[2].gain, 0.1f);
    EXPECT_EQ(f.executionOrder, 1);
    EXPECT_EQ(f.bypass, 0);
    EXPECT_EQ(f.version, 0x70);
    readFilterXml(f, pairs.data(), pairs.count(), 0x70, true);
    EXPECT_EQ(f.executionOrder, 2);
}

// Bypass and place belong to the outer FXFilter element; the nested Filter is written without
// them, so they appear once.
TEST(EffectXmlTest, FilterEffectCarriesItsHeadOutsideTheFilter)
{
    FilterEffectSettings fx;
    fx.executionOrder = 2;
    fx.bypass = 1;
    fx.filter.type = 6;
    fx.filter.cutoff = 0.25f;
    TextCaptureFile file;
    EXPECT_TRUE(writeFilterEffectXml(fx, file, 0));
    EXPECT_EQ(file.text(),
              "<FXFilter version=\"0.60\">\n"
              "  <V name=\"bypass\" value=\"yes\"/>\n"
              "  <V name=\"executionOrder\" value=\"2\"/>\n"
              "  <V name=\"outLevel\" value=\"1\"/>\n"
              "  <Filter version=\"0.70\">\n"
              "    <V name=\"type\" value=\"lp4pole\"/>\n"
              "    <V name=\"cutoff\" value=\"0.25\"/>\n"
              "    <V name=\"resonance\" value=\"0\"/>\n"
              "  </Filter>\n"
              "</FXFilter>\n");
    const PatchNode root = parsePatchTree(file.text());
    // The reader expects the pairs of both elements in one list. The outer values are followed by
    // those of the nested Filter, and the two versions are passed separately.
    PairList pairs(root.children[0].values);
    pairs.append(root.children[0].children[0].values);
    FilterEffectSettings back;
    back.filter.executionOrder = 5;
    readFilterEffectXml(back, pairs.data(), pairs.count(), 0x60, 0x70);
    EXPECT_EQ(back.executionOrder, 2);
    EXPECT_EQ(back.bypass, 1);
    EXPECT_EQ(back.version, 0x60);
    EXPECT_EQ(back.filter.version, 0x70);
    EXPECT_EQ(back.filter.type, 6);
    EXPECT_EQ(back.filter.cutoff, 0.25f);
    // The inner filter is read without a head, so its place goes from 5 to 1 and the place 2 from
    // the pairs reaches the effect alone.
    EXPECT_EQ(back.filter.executionOrder, 1);
    EXPECT_EQ(back.filter.bypass, 0);
}

// The last argument of readElementXml marks a module preset. With true, the sound values are taken
// but bypass and place stay as the instrument has them, for inserts and sends alike; the same
// insert pairs with false then change both.
TEST(EffectXmlTest, ModulePresetsKeepPlaceAndBypass)
{
    Instrument in;
    in.compressor.executionOrder = 2;
    in.delay.bypass = 0;
    const PairList insert{{"bypass", "yes"}, {"executionOrder", "3"}, {"ratio", "0.75"}};
    readElementXml(in, insert.data(), insert.count(), kPatchCompressor, 0x60, 0, true);
    EXPECT_EQ(in.compressor.executionOrder, 2);
    EXPECT_EQ(in.compressor.bypass, 0);
    EXPECT_EQ(in.compressor.ratio, 0.75f);
    const PairList send{{"bypass", "yes"}, {"time", "10"}};
    readElementXml(in, send.data(), send.count(), kPatchDelay, 0x50, 0, true);
    EXPECT_EQ(in.delay.bypass, 0);
    EXPECT_EQ(in.delay.time, 10.0f);
    readElementXml(in, insert.data(), insert.count(), kPatchCompressor, 0x60, 0, false);
    EXPECT_EQ(in.compressor.executionOrder, 3);
    EXPECT_EQ(in.compressor.bypass, 1);
}

// With the filter effect outside the chain the element is ignored: the result is 0 and the cutoff
// stays put. Once it has a place, the one pair is taken.
TEST(EffectXmlTest, ProgramFilterElementNeedsTheEffectInTheChain)
{
    Instrument in;
    const PairList pairs{{"cutoff", "0.125"}};
    EXPECT_EQ(readElementXml(in, pairs.data(), pairs.count(), kPatchFilter, 0x70, 0, false), 0);
    EXPECT_NE(in.filterFx.filter.cutoff, 0.125f);
    in.filterFx.executionOrder = 1;
    in.filterFx.filter.bypass = 1;
    EXPECT_EQ(readElementXml(in, pairs.data(), pairs.count(), kPatchFilter, 0x70, 0, true), 1);
    EXPECT_EQ(in.filterFx.filter.cutoff, 0.125f);
    // The filter's own bypass is cleared even though the last argument is true; keeping the bypass
    // of a preset concerns the effect's head, not the filter inside it.
    EXPECT_EQ(in.filterFx.filter.bypass, 0);
}

// The version decides the owner of an insert found in a group: 0x50 goes to the instrument,
// leaving the group at its default ratio of 0.25, while 0x60 goes to the group itself.
TEST(EffectXmlTest, GroupInsertsOfOldVersionsBelongToTheInstrument)
{
    Instrument in;
    // Stops the test if no group was made, since groups[0] is dereferenced below.
    ASSERT_NE(in.addGroup(-1, 44100.0f, 120.0f), nullptr);
    const PairList pairs{{"executionOrder", "1"}, {"ratio", "0.5"}};
    readGroupElementXml(in, 0, pairs.data(), pairs.count(), kPatchCompressor, 0x50, 0, false);
    EXPECT_EQ(in.compressor.ratio, 0.5f);
    EXPECT_EQ(in.groups[0]->compressor.ratio, 0.25f);
    readGroupElementXml(in, 0, pairs.data(), pairs.count(), kPatchCompressor, 0x60, 0, false);
    EXPECT_EQ(in.groups[0]->compressor.ratio, 0.5f);
    EXPECT_EQ(in.groups[0]->compressor.executionOrder, 1);
    // One group exists, so index 1 is out of range: the call takes no pairs and returns 0.
    EXPECT_EQ(readGroupElementXml(in, 1, pairs.data(), pairs.count(), kPatchCompressor, 0x60, 0, false), 0);
}

} // namespace
