/*
 * Checks how loop records compare, rescale and pass through XML in both directions. The tests
 * build records in memory, change a few fields and check the outcome; those for writing go through
 * writtenLoops, which sends the records to a temporary file and hands back its text. Whether a
 * record's mode is active decides if its other fields matter in a comparison and if it is written
 * at all. Rescaling does not depend on the mode.
 */
#include "Engine/Patch/Xml/LoopXml.h"

#include "gp/File.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(LoopRecordTest, NewRecordIsOffWithUnityTuning)
{
    LoopRecord loop;
    EXPECT_FALSE(loop.isActive());
    EXPECT_EQ(loop.loopTuning, 1.0f);
    EXPECT_EQ(loop.loopEdited, 0);
}

TEST(LoopRecordTest, ActiveModes)
{
    // Not a plain test for nonzero: 2 is off between the active 1 and 3, and values with the top
    // bit set (0x80, 0xff) are off while 0x7f is on.
    const struct {
        uint8_t mode;
        bool active;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {0x7f, true}, {0x80, false}, {0xff, false}};
    for (const auto& c : cases) {
        LoopRecord loop;
        loop.mode = c.mode;
        EXPECT_EQ(loop.isActive(), c.active) << int(c.mode);
    }
}

struct LoopSets {
    LoopRecord a[kLoopRecords];
    LoopRecord b[kLoopRecords];
};

TEST(LoopRecordTest, InactivePairsAreEqualWhateverTheyHold)
{
    LoopSets s;
    s.a[3].mode = 0;
    s.b[3].mode = 2;
    s.a[3].loopStart = 100;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
    // Now one side is active and the other is not, which is a difference. Before this, modes 0 and
    // 2 were both off, so the differing loopStart did not count.
    s.a[3].mode = kLoopUntilEnd;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
    // the ninth record is not compared
    s.a[3].mode = 0;
    s.a[8].mode = kLoopUntilEnd;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
}

TEST(LoopRecordTest, TuningComparesWithinOneMillionth)
{
    LoopSets s;
    s.a[0].mode = s.b[0].mode = kLoopUntilEnd;
    // About 0.0000005 away from the default 1.0, inside the tolerance; 1.00001 below is ten times
    // the tolerance away.
    s.b[0].loopTuning = 1.0000005f;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
    s.b[0].loopTuning = 1.00001f;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
    // Tuning goes back to equal so that the crossfade length is the sole difference left.
    s.b[0].loopTuning = 1.0f;
    s.b[0].xfadeLength = 1;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
}

TEST(LoopRecordTest, RescaleRoundsToNearestFrame)
{
    LoopRecord loops[kLoopRecords];
    loops[0].loopStart = 3;
    loops[0].loopLength = 7;
    loops[1].loopStart = 1;
    loops[0].loopCount = 5;
    loops[0].xfadeLength = 9;
    // With true the frames are multiplied: 3 * 0.5 = 1.5 gives 2 and 7 * 0.5 = 3.5 gives 4. The
    // loop count and crossfade length stay as they were.
    rescaleLoops(loops, 0.5, true);
    EXPECT_EQ(loops[0].loopStart, 2);
    EXPECT_EQ(loops[0].loopLength, 4);
    EXPECT_EQ(loops[0].loopCount, 5);
    EXPECT_EQ(loops[0].xfadeLength, 9);
    // With false the factor divides: the 2 from the first call becomes 0.5, which rounds up to 1.
    // Record 1 went from 1 to 0.5, rounded to 1, and now 0.25 gives 0.
    rescaleLoops(loops, 4.0, false);
    EXPECT_EQ(loops[1].loopStart, 0);
    EXPECT_EQ(loops[0].loopStart, 1);
}

TEST(LoopRecordTest, RescaleRefusesBadFactorsAndSaturates)
{
    LoopRecord loops[kLoopRecords];
    loops[0].loopStart = 1000;
    // Zero, a negative factor, infinity and NaN must each leave the record untouched.
    for (double f : {0.0, -1.0, 1.0 / 0.0, 0.0 / 0.0}) {
        rescaleLoops(loops, f, false);
        EXPECT_EQ(loops[0].loopStart, 1000);
    }
    // 1000 * 1e12 is far beyond an int, so the result stops at INT_MAX instead of overflowing.
    rescaleLoops(loops, 1e12, true);
    EXPECT_EQ(loops[0].loopStart, INT_MAX);
}

TEST(LoopRecordTest, ModeNames)
{
    EXPECT_STREQ(loopModeName(kLoopOneShot), "oneshot");
    EXPECT_STREQ(loopModeName(kLoopUntilEnd), "until_end");
    EXPECT_STREQ(loopModeName(kLoopUntilRelease), "until_release");
    EXPECT_EQ(loopModeName(2), nullptr);
}

std::string writtenLoops(const LoopRecord* loops, bool* full = nullptr)
{
    TempDir dir;
    LocationPath path;
    path.parseNative(dir.file("loops.txt").c_str(), kStyleNative);
    {
        // The file is closed before the stream below opens it, so the text read back is complete.
        File file;
        EXPECT_EQ(file.open(path, true, true, false, kAnyFileType), kFileOk);
        const bool result = writeLoopsXml(loops, file, 1);
        if (full)
            *full = result;
        file.close();
    }
    std::ifstream in(dir.file("loops.txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LoopRecordTest, InactiveLoopsWriteTheEmptyElement)
{
    LoopRecord loops[kLoopRecords];
    loops[1].mode = 2;
    loops[8].mode = kLoopUntilEnd; // the working record is never stored
    // Starts as the opposite of the expected result, so the check fails if the writer's return
    // value never arrives.
    bool full = true;
    EXPECT_EQ(writtenLoops(loops, &full), "  <Loops/>\n");
    EXPECT_FALSE(full);
}

TEST(LoopRecordTest, ActiveLoopsAreWrittenWithTheirIndex)
{
    LoopRecord loops[kLoopRecords];
    // Filled by position, so the order of the record's fields matters here. The sixth value has no
    // entry in the written XML.
    loops[0] = {100, 200, 0, 1, kLoopUntilRelease, 0, 1.5f, 10};
    // Leaves a gap after record 0: the element must carry index 5, not a running number, and its
    // default values are written out too.
    loops[5].mode = kLoopOneShot;
    bool full = false;
    const std::string text = writtenLoops(loops, &full);
    EXPECT_TRUE(full);
    EXPECT_EQ(text,
              "  <Loops>\n"
              "    <Loop index=\"0\" version=\"0.60\">\n"
              "      <V name=\"loopStart\" value=\"100\"/>\n"
              "      <V name=\"loopLength\" value=\"200\"/>\n"
              "      <V name=\"loopCount\" value=\"0\"/>\n"
              "      <V name=\"mode\" value=\"until_release\"/>\n"
              "      <V name=\"alternatingLoop\" value=\"yes\"/>\n"
              "      <V name=\"loopTuning\" value=\"1.5\"/>\n"
              "      <V name=\"xfadeLength\" value=\"10\"/>\n"
              "    </Loop>\n"
              "    <Loop index=\"5\" version=\"0.60\">\n"
              "      <V name=\"loopStart\" value=\"0\"/>\n"
              "      <V name=\"loopLength\" value=\"0\"/>\n"
              "      <V name=\"loopCount\" value=\"0\"/>\n"
              "      <V name=\"mode\" value=\"oneshot\"/>\n"
              "      <V name=\"alternatingLoop\" value=\"no\"/>\n"
              "      <V name=\"loopTuning\" value=\"1\"/>\n"
              "      <V name=\"xfadeLength\" value=\"0\"/>\n"
              "    </Loop>\n"
              "  </Loops>\n");
}

TEST(LoopRecordTest, ReadingALoopElement)
{
    LoopRecord loop;
    // The crossfade of 500 is cut to the loop start, 100, not to the length of 400. Names match by
    // exact case, so "Mode" is passed over like "unknown".
    const PatchValue values[] = {{"loopStart", "100"}, {"loopLength", "400"}, {"xfadeLength", "500"},
                                 {"alternatingLoop", "yes"}, {"loopTuning", "0.5"}, {"loopCount", "3"},
                                 {"Mode", "oneshot"}, {"unknown", "7"}};
    EXPECT_EQ(readLoopXml(loop, values, 8), 0);
    EXPECT_EQ(loop.mode, kLoopUntilEnd); // no (exactly named) mode entry
    EXPECT_EQ(loop.loopStart, 100);
    EXPECT_EQ(loop.loopLength, 400);
    EXPECT_EQ(loop.xfadeLength, 100);
    EXPECT_EQ(loop.alternatingLoop, 1);
    EXPECT_EQ(loop.loopTuning, 0.5f);
    EXPECT_EQ(loop.loopCount, 3);

    // Read into the same record: the unknown mode "sometimes" does not displace the earlier valid
    // one, and "Yes" with a capital does not count as yes.
    const PatchValue modes[] = {{"mode", "until_release"}, {"mode", "sometimes"}, {"alternatingLoop", "Yes"}};
    readLoopXml(loop, modes, 3);
    EXPECT_EQ(loop.mode, kLoopUntilRelease);
    EXPECT_EQ(loop.alternatingLoop, 0);
    EXPECT_EQ(loop.xfadeLength, 0);

    LoopRecord empty;
    empty.xfadeLength = 30;
    empty.loopStart = 10;
    // A null list with count 0 is accepted. The mode still becomes until_end and the crossfade of
    // 30 is still limited to the loop start of 10.
    readLoopXml(empty, nullptr, 0);
    EXPECT_EQ(empty.mode, kLoopUntilEnd);
    EXPECT_EQ(empty.xfadeLength, 10);
}

TEST(LoopRecordTest, ReadingRefusesLoopsTheRenderCannotPlay)
{
    LoopRecord loop;
    // Negative frames and counts end up as 0. A tuning of NaN, or of 0 as below, gives unity
    // instead.
    const PatchValue values[] = {{"loopStart", "-50"}, {"loopLength", "-1"}, {"loopCount", "-2"},
                                 {"xfadeLength", "-9"}, {"loopTuning", "nan"}};
    readLoopXml(loop, values, 5);
    EXPECT_EQ(loop.loopStart, 0);
    EXPECT_EQ(loop.loopLength, 0);
    EXPECT_EQ(loop.loopCount, 0);
    EXPECT_EQ(loop.xfadeLength, 0);
    EXPECT_EQ(loop.loopTuning, 1.0f);
    const PatchValue zero[] = {{"loopTuning", "0"}};
    readLoopXml(loop, zero, 1);
    EXPECT_EQ(loop.loopTuning, 1.0f);
}

} // namespace
