/*
 * Runs the forward, aligned forward and reverse frame readers over the sample formats through one
 * helper, and checks the frames copied as well as the index and count left behind. The first test
 * works from a table of small cases; the second takes the plain forward reader as the reference
 * for the aligned one. Both read a ramp, whose values can be turned back into frame numbers, so a
 * wrong source frame shows up as a wrong number.
 */
#include "Engine/Render/FrameReaders.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace render_test;

namespace {

enum class Reader { Forward, ForwardAligned, Reverse };

// The reader updates index and count through the references. It copies until count reaches 0 or
// index reaches end, whichever comes first.
void read(Reader reader, Format format, const TestSample& s, int cursorFrame, float* out, int& index, int& count,
          int end)
{
    switch (format) {
    case Format::Float: {
        const float* c = s.floatFrame0(0) + cursorFrame;
        reader == Reader::Forward          ? readForwardFloat(c, out, index, count, end)
        : reader == Reader::ForwardAligned ? readForwardAlignedFloat(c, out, index, count, end)
                                           : readReverseFloat(c, out, index, count, end);
        break;
    }
    case Format::Int24: {
        // Packed 24-bit frames take three bytes each, so the byte pointer moves by 3 per frame.
        const uint8_t* c = s.int24Frame0(0) + 3 * cursorFrame;
        reader == Reader::Forward          ? readForward24(c, out, index, count, end)
        : reader == Reader::ForwardAligned ? readForwardAligned24(c, out, index, count, end)
                                           : readReverse24(c, out, index, count, end);
        break;
    }
    case Format::Int16: {
        const int16_t* c = s.int16Frame0(0) + cursorFrame;
        reader == Reader::Forward          ? readForward16(c, out, index, count, end)
        : reader == Reader::ForwardAligned ? readForwardAligned16(c, out, index, count, end)
                                           : readReverse16(c, out, index, count, end);
        break;
    }
    }
}

} // namespace

TEST(FrameReaders, CopiesTheFramesOfTheirIndices)
{
    auto s = TestSample::ramp(40);
    struct Case {
        Reader reader;
        int index;
        int count;
        int end;
        std::vector<int> frames; // relative to the cursor
        int indexAfter;
        int countAfter;
    };
    // In the first case index 1 may run up to end 4, which allows 3 of the 5 frames and leaves
    // index 4 and count 2. Index only limits the copy: reading starts at the cursor and writing at
    // out[0] whatever its value. An index at or past end copies nothing and changes neither
    // number.
    const Case cases[] = {
        {Reader::Forward, 1, 5, 4, {0, 1, 2}, 4, 2},
        {Reader::ForwardAligned, 1, 5, 4, {0, 1, 2}, 4, 2},
        {Reader::Forward, 1, 4, 10, {0, 1, 2, 3}, 5, 0},
        {Reader::Reverse, 1, 3, 10, {0, -1, -2}, 4, 0},
        {Reader::Reverse, 1, 4, 10, {0, -1, -2, -3}, 5, 0},
        {Reader::Forward, 1, 0, 10, {}, 1, 0},
        {Reader::Reverse, 7, 3, 7, {}, 7, 3},
        {Reader::ForwardAligned, 9, 3, 4, {}, 9, 3},
    };
    for (const Case& c : cases) {
        for (Format format : kAllFormats) {
            float out[16];
            for (float& x : out)
                x = -99.0f;
            int index = c.index;
            int count = c.count;
            // The cursor is at frame 0, so the reverse cases read frames -1 to -3 and need a
            // sample with readable frames ahead of its start.
            read(c.reader, format, *s, 0, out, index, count, c.end);
            EXPECT_EQ(index, c.indexAfter) << formatName(format);
            EXPECT_EQ(count, c.countAfter) << formatName(format);
            for (size_t j = 0; j < c.frames.size(); ++j)
                EXPECT_EQ(rampFrame(out[j]), c.frames[j]) << formatName(format) << " frame " << j;
            EXPECT_EQ(out[c.frames.size()], -99.0f) << "nothing written past the copied frames";
        }
    }
}

TEST(FrameReaders, AlignedCopyGivesThePlainFramesForEveryAlignment)
{
    auto s = TestSample::ramp(400);
    for (Format format : kAllFormats) {
        // Shifts the output by 0 to 3 floats from a 16-byte boundary, that is by 0, 4, 8 or 12
        // bytes.
        for (int align = 0; align < 4; ++align) {
            // From index 1 these ends allow 1, 4, 8, 9, 10, 11, 12, 16 and 299 frames. The longest
            // copy is 250 frames, which with a shift of 3 still fits the 260 floats.
            for (int end : {2, 5, 9, 10, 11, 12, 13, 17, 300}) {
                for (int count : {1, 3, 4, 7, 8, 9, 64, 250}) {
                    alignas(16) float plain[260] = {};
                    alignas(16) float aligned[260] = {};
                    int i1 = 1;
                    int i2 = 1;
                    int c1 = count;
                    int c2 = count;
                    read(Reader::Forward, format, *s, 5, plain + align, i1, c1, end);
                    read(Reader::ForwardAligned, format, *s, 5, aligned + align, i2, c2, end);
                    ASSERT_EQ(i1, i2) << formatName(format) << " end " << end << " count " << count;
                    ASSERT_EQ(c1, c2);
                    // The whole buffers are compared, so a stray write before or after the copied
                    // frames is caught too.
                    ASSERT_EQ(0, std::memcmp(plain, aligned, sizeof plain));
                }
            }
        }
    }
}
