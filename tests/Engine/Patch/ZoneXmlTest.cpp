/*
 * Checks the XML form of a zone in both directions: the element text that writeXml produces, and
 * what readParameterXml, readSampleXml and readLoopXml do to a zone when given name and value
 * pairs. The fixture holds an instrument with one group, and the tests add their zones to it.
 * Written text is captured and then either compared literally, which fixes the layout, or parsed
 * back into a tree, which fixes the content. Sample loading goes to a recording loader that notes
 * the locations asked for and hands back the sample or result a test has set.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Model/Zone.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class ZoneXmlTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the memory scope and the
    // services outlive the instrument.
    FakeSampleMemoryScope memory;
    RecordingServices services;
    Instrument instrument;

    // Group 0 must exist before newZone is called, since addZone returns null for a group that is
    // not there. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_NE(instrument.addGroup(-1, 44100.0f, 120.0f), nullptr); }

    // The check is EXPECT rather than ASSERT because a fatal assertion can only stand in a
    // function that returns void.
    Zone& newZone()
    {
        Zone* z = instrument.addZone(0);
        EXPECT_NE(z, nullptr);
        return *z;
    }

    static std::string sampleValue(const std::string& text, const char* name)
    {
        const PatchNode root = parsePatchTree(text);
        const PatchNode* sample = root.children.at(0).child("Sample");
        for (const auto& v : sample->values) {
            if (v.first == name)
                return v.second;
        }
        return "<none>";
    }
};

TEST_F(ZoneXmlTest, ElementLayout)
{
    Zone& z = newZone();
    z.lowKey = 36;
    z.highKey = 48;
    z.zoneTune = 0.5f;
    // Only loop 1 is switched on, so the check of Loops below can tell that idle loops are skipped
    // and that the one written keeps its own index instead of being renumbered to 0.
    z.loops[1].mode = kLoopUntilRelease;
    z.loops[1].loopLength = 100;
    // Marker 0 stays as resize leaves it and is written as "0 0"; marker 1 gets both a position
    // and flags and is written as "500 2".
    ASSERT_TRUE(z.sliceMarkers.resize(2, 1000));
    z.sliceMarkers.setPosition(1, 500);
    z.sliceMarkers.setFlags(1, 2);
    TextCaptureFile file;
    EXPECT_TRUE(writeXml(z, file, 4, 1, kZonePathAsStored, LocationPath()));
    const PatchNode root = parsePatchTree(file.text());
    const PatchNode& node = root.children.at(0);
    EXPECT_EQ(node.name, "QwSS_Zone");
    EXPECT_EQ(node.attribute("index"), "4");
    EXPECT_EQ(node.attribute("groupIdx"), "0");
    EXPECT_EQ(node.attribute("version"), "0.60");
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test that fixes indentation, attribute order and line breaks.
    EXPECT_EQ(file.text().rfind("  <QwSS_Zone index=\"4\" groupIdx=\"0\" version=\"0.60\">\n    <Parameters>\n", 0), 0u);
    std::vector<std::string> names;
    for (const auto& v : node.child("Parameters")->values)
        names.push_back(v.first);
    // The whole list is compared, so a parameter that is added, dropped, renamed or moved fails
    // here.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "sampleStart", "sampleEnd", "lowVelocity", "highVelocity", "lowKey", "highKey",
                         "fadeLowVelo", "fadeHighVelo", "fadeLowKey", "fadeHighKey", "rootKey", "zoneVolume",
                         "zonePan", "zoneTune", "slicerSens", "sourceZoneIdx", "sourceZoneSliceIdx",
                         "expandedSliceKey", "origTempo", "mRetriggerInfo.active", "mRetriggerInfo.clockCount",
                         "mRetriggerInfo.lengthMode", "mRetriggerInfo.bars", "mRetriggerInfo.beats",
                         "mRetriggerInfo.signNominator", "mRetriggerInfo.signDenominator"}));
    ASSERT_NE(node.child("Loops"), nullptr);
    EXPECT_EQ(node.child("Loops")->children.size(), 1u);
    EXPECT_EQ(node.child("Loops")->children[0].attribute("index"), "1");
    // With no sample on the zone a file_ex entry is still written, as "@". The closing tags are
    // part of the searched text, which makes Sample the last child of the zone.
    EXPECT_NE(file.text().find("    <Sample>\n"
                               "      <V name=\"file_ex\" value=\"@\"/>\n"
                               "      <V name=\"slice_0000\" value=\"0 0\"/>\n"
                               "      <V name=\"slice_0001\" value=\"500 2\"/>\n"
                               "    </Sample>\n"
                               "  </QwSS_Zone>\n"),
              std::string::npos);
}

// Each edge of the fade ranges is written under its own name and read back
// into its own field: a round trip alone would not tell two swapped names.
TEST_F(ZoneXmlTest, FadeRangesKeepEachEdgeUnderItsOwnName)
{
    Zone& z = newZone();
    // Four different values, so that any two swapped fields give a mismatch.
    z.fadeLowKey = 3;
    z.fadeHighKey = 9;
    z.fadeLowVelo = 5;
    z.fadeHighVelo = 11;
    TextCaptureFile file;
    ASSERT_TRUE(writeXml(z, file, 0, 1, kZonePathAsStored, LocationPath()));
    const PatchNode root = parsePatchTree(file.text());
    const auto& values = root.children.at(0).child("Parameters")->values;
    const std::map<std::string, std::string> written(values.begin(), values.end());
    EXPECT_EQ(written.at("fadeLowKey"), "3");
    EXPECT_EQ(written.at("fadeHighKey"), "9");
    EXPECT_EQ(written.at("fadeLowVelo"), "5");
    EXPECT_EQ(written.at("fadeHighVelo"), "11");

    // A second zone receives the values, so what is checked cannot be left over from the one that
    // was written.
    Zone& back = newZone();
    const PairList pairs(values);
    readParameterXml(back, pairs.data(), pairs.count(), 0x60);
    EXPECT_EQ(back.fadeLowKey, 3);
    EXPECT_EQ(back.fadeHighKey, 9);
    EXPECT_EQ(back.fadeLowVelo, 5);
    EXPECT_EQ(back.fadeHighVelo, 11);
}

// One sample and one base folder go through the three modes. As stored ignores the base; in folder
// keeps just the file name and puts it under the base; relative climbs out of the base, two levels
// for /out/samples/, and then descends to the file.
TEST_F(ZoneXmlTest, SampleLocationByPathMode)
{
    Sample sample;
    sample.path.parseNative("/lib/drums/kick&snare.wav", kStyleNative);
    Zone& z = newZone();
    z.sample = &sample;
    LocationPath base;
    base.parseNative("/out/samples/", kStyleNative);
    const struct {
        int mode;
        const char* expected;
    } cases[] = {
        {kZonePathAsStored, "/lib/drums/kick&snare.wav"},
        {kZonePathInFolder, "/out/samples/kick&snare.wav"},
        {kZonePathRelative, "../../lib/drums/kick&snare.wav"},
    };
    for (const auto& c : cases) {
        TextCaptureFile file;
        writeXml(z, file, 0, 0, c.mode, base);
        const std::string value = sampleValue(file.text(), "file_ex");
        LocationPath back;
        // The value is decoded before the comparison, so the expected paths do not depend on how
        // file_ex encodes them.
        back.decode(value.c_str());
        EXPECT_STREQ(back.toText(kStyleSlash).c_str(), c.expected) << c.mode;
        // The ampersand of the name is escaped in the text.
        EXPECT_NE(file.text().find("kick&amp;snare"), std::string::npos);
    }
    // The sample is a local and is gone before the fixture's instrument, so the zone must not be
    // left pointing at it.
    z.sample = nullptr;
}

// Asks for the in-folder mode with a base, which would move an ordinary file under /out/. A path
// that starts at an Akai root must ignore both and be written exactly as its own encoding.
TEST_F(ZoneXmlTest, AkaiLocationsAreAlwaysAsStored)
{
    Sample sample;
    LocationPathElement root(kElementAkaiRoot, String("i/img.iso"));
    root.subkind = kAkaiDiskImage;
    sample.path.appendElement(root);
    sample.path.appendElement(LocationPathElement(kElementFile, String("BASS")));
    // The rest proves something only if the path really counts as Akai, so a wrong class stops the
    // test here.
    ASSERT_EQ(sample.path.locationClass(), kClassAkai);
    Zone& z = newZone();
    z.sample = &sample;
    LocationPath base;
    base.parseNative("/out/", kStyleNative);
    TextCaptureFile file;
    writeXml(z, file, 0, 0, kZonePathInFolder, base);
    EXPECT_EQ(sampleValue(file.text(), "file_ex"), sample.path.encode().c_str());
    z.sample = nullptr;
}

TEST_F(ZoneXmlTest, ParameterReading)
{
    Zone& z = newZone();
    // The region starts out non-zero, so the zeros expected after the read show that a region
    // without entries is reset.
    z.sampleStart = 50;
    z.sampleEnd = -50;
    z.rootKey = 60;
    // Each entry probes one rule. 300 does not fit a key and wraps to 300 - 256 = 44; "YES" does
    // not switch the retrigger on; 99999 and -9 are out of range for the source indices and become
    // -1. Names are case-sensitive, otherwise the last entry would set lowKey to 1.
    const PairList pairs{{"lowKey", "300"},         {"mRetriggerInfo.active", "YES"}, {"zoneVolume", "0.25"},
                         {"sourceZoneIdx", "99999"}, {"sourceZoneSliceIdx", "-9"},     {"LowKey", "1"}};
    readParameterXml(z, pairs.data(), pairs.count(), 0x60);
    EXPECT_EQ(z.sampleStart, 0);
    EXPECT_EQ(z.sampleEnd, 0);
    EXPECT_EQ(z.lowKey, 44);
    EXPECT_EQ(z.rootKey, 60);
    EXPECT_EQ(z.mRetriggerInfo.active, 0);
    EXPECT_EQ(z.zoneVolume, 0.25f);
    EXPECT_EQ(z.sourceZoneIdx, -1);
    EXPECT_EQ(z.sourceZoneSliceIdx, -1);

    // A start below zero and an end above zero both come out as 0.
    const PairList region{{"sampleStart", "-100"}, {"sampleEnd", "100"}};
    readParameterXml(z, region.data(), region.count(), 0x60);
    EXPECT_EQ(z.sampleStart, 0);
    EXPECT_EQ(z.sampleEnd, 0);
}

TEST_F(ZoneXmlTest, SampleElementGoesToTheLoader)
{
    Zone& z = newZone();
    Sample sample;
    sample.frameCount = 10000;
    RecordingSampleLoader loader;
    loader.sample = &sample;
    LocationPath patchFolder;
    patchFolder.parseNative("/patches/kits/", kStyleNative);
    // Resolved against the patch folder: "../" leaves /patches/kits/ for /patches/, which gives
    // /patches/drums/snare.wav.
    LocationPath relative;
    relative.parseNative("../drums/snare.wav", kStyleNative);
    const std::string encoded = relative.encode().c_str();
    // A slice entry stands ahead of the file on purpose: the result must not depend on the order
    // of the entries. "7" has a position but no flags and is still accepted.
    const PairList pairs{{"slice_0001", "1200 2"}, {"file_ex", encoded.c_str()}, {"slice_0000", "7"},
                         {"slice_0005", "9 9"}, {"slice_-001", "9 9"}};
    EXPECT_EQ(readSampleXml(z, pairs.data(), pairs.count(), 0x60, patchFolder, 0, loader), 0);
    EXPECT_EQ(loader.locations, (std::vector<std::string>{"/patches/drums/snare.wav"}));
    ASSERT_EQ(z.sample, &sample);
    // Four entries: markers 0..3; the entries numbered 5 and -1 are dropped.
    EXPECT_EQ(z.sliceMarkers.count(), 4);
    // The markers take their length from the frame count of the loaded sample.
    EXPECT_EQ(z.sliceMarkers.length(), 10000);
    EXPECT_EQ(z.sliceMarkers.position(0), 7);
    EXPECT_EQ(z.sliceMarkers.position(1), 1200);
    EXPECT_EQ(z.sliceMarkers.flags(1), 2);
    z.sample = nullptr;
}

TEST_F(ZoneXmlTest, SlicePositionsAreTheWrittenFramesWithinTheSample)
{
    // The positions were written in the frames the zone plays, whatever
    // rate conversion the sample had at load; beyond the sample they end
    // at its last frame.
    Zone& z = newZone();
    Sample sample;
    sample.frameCount = 500;
    // A ratio other than 1 exposes any scaling: multiplied or divided by 2, position 321 could not
    // come out as 321.
    sample.loadRatio = 2.0;
    RecordingSampleLoader loader;
    loader.sample = &sample;
    // The plain file entry holds a native path, while file_ex holds the encoded form.
    const PairList pairs{{"file", "/a.wav"}, {"slice_0000", "321 0"}, {"slice_0001", "1001 0"}};
    readSampleXml(z, pairs.data(), pairs.count(), 0x60, LocationPath(), 0, loader);
    EXPECT_EQ(z.sliceMarkers.position(0), 321);
    // 1001 lies past the 500 frames and is cut to 500.
    EXPECT_EQ(z.sliceMarkers.position(1), 500);
    z.sample = nullptr;
}

TEST_F(ZoneXmlTest, SampleElementResults)
{
    Zone& z = newZone();
    RecordingSampleLoader loader;
    // Without a location the result is 1 and the loader is not called.
    const PairList slicesOnly{{"slice_0000", "1 0"}};
    EXPECT_EQ(readSampleXml(z, slicesOnly.data(), slicesOnly.count(), 0x60, LocationPath(), 0, loader), 1);
    EXPECT_TRUE(loader.locations.empty());

    // An unusual non-zero result, so that seeing 4 again proves it was passed through from the
    // loader.
    loader.result = 4;
    // Just the first location reaches the loader; the second is not tried even though the first
    // one failed.
    const PairList two{{"file", "/one.wav"}, {"file", "/two.wav"}};
    EXPECT_EQ(readSampleXml(z, two.data(), two.count(), 0x60, LocationPath(), 0, loader), 4);
    EXPECT_EQ(loader.locations.size(), 1u);
    EXPECT_FALSE(z.hasSliceMarkers());

    // Old patches stored with the other byte order use the colon style.
    loader.result = 0;
    loader.locations.clear();
    const PairList colon{{"file", "Disk:Samples:a.aif"}};
    // The colon path loses its leading "Disk" part: "Disk:Samples:a.aif" reaches the loader as
    // /Samples/a.aif.
    readSampleXml(z, colon.data(), colon.count(), 0x60, LocationPath(), 1, loader);
    ASSERT_EQ(loader.locations.size(), 1u);
    EXPECT_EQ(loader.locations[0], "/Samples/a.aif");
}

// The table has loops 0 to 7. An index below, just past or far past it returns 0 and must leave
// all the loops inactive, so it may not be clamped to a valid loop either.
TEST_F(ZoneXmlTest, LoopIndicesOutsideTheTable)
{
    Zone& z = newZone();
    const PairList pairs{{"loopStart", "10"}, {"loopLength", "20"}};
    for (int index : {-1, 8, 12, 1 << 30})
        EXPECT_EQ(readLoopXml(z, index, pairs.data(), pairs.count(), 0x60), 0) << index;
    for (const LoopRecord& loop : z.loops)
        EXPECT_FALSE(loop.isActive());
    // The last valid index. The pairs carry no mode, so the expected kLoopUntilEnd is what a loop
    // with a start and a length falls back to.
    readLoopXml(z, 7, pairs.data(), pairs.count(), 0x60);
    EXPECT_EQ(z.loops[7].mode, kLoopUntilEnd);
    EXPECT_EQ(z.loops[7].loopStart, 10);
}

// SetUp makes group 0 alone, so 7 and -1 name no group. A refused zone must not be counted either,
// hence the check of numZones.
TEST_F(ZoneXmlTest, ZonesOfMissingGroupsAreRefused)
{
    EXPECT_EQ(instrument.addZone(7), nullptr);
    EXPECT_EQ(instrument.addZone(-1), nullptr);
    EXPECT_EQ(instrument.numZones, 0);
}

} // namespace
