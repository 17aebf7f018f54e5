/*
 * Pins down how position, size and the closed, open, at-end and failed states of the in-memory and
 * resource byte streams change with reads, writes and seeks. The tests mostly drive one stream
 * through a sequence of calls, so an expectation depends on the state left by the calls before it.
 * Owned buffers can grow by a step, borrowed ones are written in place, and resources refuse
 * writes. A transfer that does not fit returns the bytes it did move and leaves the stream failed,
 * and a valid seek from the start or the end opens it again.
 */
#include "gp/ByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MemoryByteStreamTest, ConstructedClosed)
{
    MemoryByteStream s;
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.state(), ByteStream::kClosed);
    // A closed stream answers -1, which keeps it apart from an open one standing at position 0.
    EXPECT_EQ(s.tell(), -1);
    char b[4];
    EXPECT_EQ(s.read(b, 4), 0);
    EXPECT_EQ(s.write(b, 4), 0);
    // The refused read and write must not turn closed into failed.
    EXPECT_EQ(s.state(), ByteStream::kClosed);
}

TEST(MemoryByteStreamTest, OwnedBufferGrowsByWhatTheWriteNeedsPlusTheStep)
{
    MemoryByteStream s;
    ASSERT_TRUE(s.open(3, 0, 256));
    EXPECT_EQ(s.size(), 256);
    EXPECT_EQ(s.mode(), 3);
    EXPECT_TRUE(s.ownsData());

    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(s.write(bytes.data(), 300), 300);
    // The new size is the end of the write plus the step, 300 + 256 = 556, not the old 256 plus
    // the step.
    EXPECT_EQ(s.size(), 556);
    EXPECT_EQ(s.state(), ByteStream::kOpen);
    EXPECT_EQ(s.tell(), 300);
    EXPECT_EQ(std::memcmp(s.data(), bytes.data(), 300), 0);

    // Bytes written before a growth survive it.
    EXPECT_EQ(s.write(bytes.data(), 300), 300);
    EXPECT_EQ(s.size(), 600 + 256);
    EXPECT_EQ(std::memcmp(s.data(), bytes.data(), 300), 0);
    EXPECT_EQ(std::memcmp(s.data() + 300, bytes.data(), 300), 0);
}

// The room behind an owned buffer grows faster than its size, which must
// still follow the rule above piece by piece, with every byte kept.
TEST(MemoryByteStreamTest, ManySmallWritesKeepTheSizeRuleAndTheBytes)
{
    MemoryByteStream s;
    ASSERT_TRUE(s.open(0, 0, 4));
    int expectedSize = 4;
    for (int i = 0; i < 5000; ++i) {
        // The low and high byte of i differ from round to round, so a lost or shifted piece shows
        // up when the bytes are compared.
        const uint8_t piece[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 3)};
        ASSERT_EQ(s.write(piece, 3), 3);
        // The size changes only when a write ends past it. With a step of 4, the first piece ends
        // at 3 and fits, the second ends at 6 and makes the size 10, the third ends at 9 and fits,
        // and the fourth ends at 12 and makes it 16.
        if (s.tell() > expectedSize)
            expectedSize = s.tell() + 4;
        ASSERT_EQ(s.size(), expectedSize) << "after piece " << i;
    }
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(s.data()[i * 3], uint8_t(i));
        ASSERT_EQ(s.data()[i * 3 + 1], uint8_t(i >> 8));
        ASSERT_EQ(s.data()[i * 3 + 2], uint8_t(i * 3));
    }
    // The end a seek finds is the size, not the room.
    s.seek(0, ByteStream::kFromEnd);
    EXPECT_EQ(s.tell(), expectedSize);
    s.seek(1, ByteStream::kFromEnd);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    // A write from inside past the end keeps the bytes before it.
    s.seek(15000 - 3, ByteStream::kFromStart);
    const uint8_t tail[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(s.write(tail, 10), 10);
    // The write ends at 15007, past the 15004 left by the loop, so the size becomes 15011.
    EXPECT_EQ(s.size(), 15000 - 3 + 10 + 4);
    // Byte 14996 is the third byte of piece 4998 and the last one the overwrite leaves alone.
    EXPECT_EQ(s.data()[15000 - 4], uint8_t(4998 * 3));
    EXPECT_EQ(std::memcmp(s.data() + 15000 - 3, tail, 10), 0);
}

TEST(MemoryByteStreamTest, NonGrowingBufferWritesWhatFitsAndFails)
{
    MemoryByteStream s;
    // A step of 0 fixes the buffer at 8 bytes.
    ASSERT_TRUE(s.open(0, 8, 0));
    const char text[] = "0123456789";
    EXPECT_EQ(s.write(text, 10), 8);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    EXPECT_TRUE(s.isOpen());
    // A failed stream refuses reads and writes until a seek succeeds.
    EXPECT_EQ(s.write(text, 1), 0);
    // A seek from the current position is ignored while the stream is failed, even with offset 0.
    s.seek(0, ByteStream::kFromCurrent);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    s.seek(0, ByteStream::kFromStart);
    EXPECT_EQ(s.state(), ByteStream::kOpen);
    char back[8];
    EXPECT_EQ(s.read(back, 8), 8);
    EXPECT_EQ(std::memcmp(back, text, 8), 0);
}

TEST(MemoryByteStreamTest, ReadingToTheEndThenPast)
{
    char source[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    MemoryByteStream s;
    ASSERT_TRUE(s.openOver(1, source, 6));
    char b[8] = {};
    EXPECT_EQ(s.read(b, 6), 6);
    // Taking exactly the last byte is not a failure; that comes with the next read that asks for
    // more.
    EXPECT_EQ(s.state(), ByteStream::kAtEnd);
    EXPECT_EQ(s.read(b, 1), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);

    ASSERT_TRUE(s.openOver(1, source, 6));
    EXPECT_EQ(s.read(b, 6), 6);
    s.seek(0, ByteStream::kFromStart); // the end state survives a seek back
    EXPECT_EQ(s.state(), ByteStream::kAtEnd);
    EXPECT_EQ(s.read(b, 2), 2);
    EXPECT_EQ(b[1], 'b');

    ASSERT_TRUE(s.openOver(1, source, 6));
    EXPECT_EQ(s.read(b, 8), 6); // what is left, and the stream fails
    EXPECT_EQ(s.state(), ByteStream::kFailed);
}

TEST(MemoryByteStreamTest, SeekTable)
{
    // A row holds the arguments of one seek, then the position and state expected after it. A
    // refused seek keeps the position: from 7, moving by 4 would reach 11 in a stream of 10, so it
    // stays at 7. The two rows with the extreme int values check that a sum such as 10 +
    // 0x7fffffff is refused and does not wrap.
    struct Step {
        int offset;
        int origin;
        int position;
        int state;
    };
    // From a fresh 10-byte stream, each step in order.
    const Step steps[] = {
        {5, ByteStream::kFromEnd, 0, ByteStream::kFailed},   // past the end: position kept
        {-10, ByteStream::kFromEnd, 0, ByteStream::kOpen},   // clears the failure
        {0, ByteStream::kFromEnd, 10, ByteStream::kOpen},    // the end alone does not set state 2
        {-3, ByteStream::kFromCurrent, 7, ByteStream::kOpen},
        {4, ByteStream::kFromCurrent, 7, ByteStream::kFailed},
        {2, ByteStream::kFromCurrent, 7, ByteStream::kFailed}, // ignored while failed
        {-1, ByteStream::kFromStart, 7, ByteStream::kFailed},
        {10, ByteStream::kFromStart, 10, ByteStream::kOpen},
        {3, 9, 10, ByteStream::kOpen}, // unknown origin: no move
        {0x7fffffff, ByteStream::kFromCurrent, 10, ByteStream::kFailed},
        {-0x7fffffff - 1, ByteStream::kFromStart, 10, ByteStream::kFailed},
    };
    char data[10] = {};
    MemoryByteStream s;
    s.openOver(0, data, 10);
    int i = 0;
    for (const auto& step : steps) {
        s.seek(step.offset, step.origin);
        EXPECT_EQ(s.tell(), step.position) << "step " << i;
        EXPECT_EQ(s.state(), step.state) << "step " << i;
        ++i;
    }
}

TEST(MemoryByteStreamTest, BorrowedBufferIsWrittenInPlaceAndNeverFreed)
{
    char data[4] = {'w', 'x', 'y', 'z'};
    {
        // The inner scope destroys the stream before the array is compared; freeing memory that
        // lives on the stack would break here.
        MemoryByteStream s;
        s.openOver(0, data, 4);
        EXPECT_FALSE(s.ownsData());
        s.seek(1, ByteStream::kFromStart);
        EXPECT_EQ(s.write("AB", 2), 2);
        // The position is 3 of 4, so C fits and D is dropped.
        EXPECT_EQ(s.write("CD", 2), 1);
        EXPECT_EQ(s.state(), ByteStream::kFailed);
    }
    EXPECT_EQ(std::memcmp(data, "wABC", 4), 0);
}

TEST(MemoryByteStreamTest, CloseForgetsEverything)
{
    MemoryByteStream s;
    ASSERT_TRUE(s.open(3, 16, 16));
    s.write("abc", 3);
    s.close();
    EXPECT_EQ(s.state(), ByteStream::kClosed);
    EXPECT_EQ(s.mode(), 0);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.tell(), -1);
    // Reopening an open stream releases the first buffer (checked by the leak checker).
    ASSERT_TRUE(s.open(1, 8, 0));
    ASSERT_TRUE(s.open(1, 8, 0));
}

TEST(MemoryByteStreamTest, HostileCountsAndSizes)
{
    MemoryByteStream s;
    EXPECT_FALSE(s.open(0, -1, 0));
    EXPECT_FALSE(s.open(0, 0, -5));
    EXPECT_FALSE(s.isOpen());

    ASSERT_TRUE(s.open(0, 4, 4));
    char b[4] = {};
    // A negative count moves nothing and fails the stream; it must not be taken for a huge
    // unsigned length.
    EXPECT_EQ(s.read(b, -1), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    s.seek(0, ByteStream::kFromStart);
    EXPECT_EQ(s.write(b, -100), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);

    // A growth beyond 2 GB is refused instead of wrapping the size.
    ASSERT_TRUE(s.open(0, 4, 0x7fffff00));
    s.seek(4, ByteStream::kFromStart);
    // The write itself would end at 0x7ffffff4, which still fits an int; adding the step is what
    // goes beyond the limit. As b has only 4 bytes, the refusal has to come before anything is
    // copied.
    EXPECT_EQ(s.write(b, 0x7ffffff0), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    EXPECT_EQ(s.size(), 4);

    // An empty borrowed buffer and a null one behave alike.
    ASSERT_TRUE(s.openOver(0, nullptr, 100));
    // The length of 100 given with the null pointer is not kept.
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.read(b, 1), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
}

TEST(MemoryByteStreamTest, EmptyGrowingStreamStillWorks)
{
    MemoryByteStream s;
    // With size 0 and step 0 there is no room and no way to get any, so even one byte is refused.
    ASSERT_TRUE(s.open(0, 0, 0));
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.write("a", 1), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
}

TEST(ResourceByteStreamTest, ReadsAResourceInPlace)
{
    ResourceByteStream s;
    EXPECT_EQ(s.tell(), -1);
    ASSERT_TRUE(s.open(7, "TEST"));
    EXPECT_EQ(s.mode(), 1);
    EXPECT_EQ(s.state(), ByteStream::kOpen);
    uint8_t b[16] = {};
    EXPECT_EQ(s.read(b, 3), 3);
    EXPECT_EQ(b[2], 0x02);
    EXPECT_EQ(s.tell(), 3);
    s.seek(-1, ByteStream::kFromEnd);
    // One byte is left, so a request for 4 returns that byte and fails the stream.
    EXPECT_EQ(s.read(b, 4), 1);
    EXPECT_EQ(b[0], 0x1a);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    s.seek(1, ByteStream::kFromCurrent); // ignored while failed
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    s.seek(0, ByteStream::kFromStart);
    EXPECT_EQ(s.state(), ByteStream::kOpen);
    s.close();
    EXPECT_EQ(s.state(), ByteStream::kClosed);
    EXPECT_EQ(s.read(b, 1), 0);
}

TEST(ResourceByteStreamTest, WritesAreRefused)
{
    ResourceByteStream s;
    ASSERT_TRUE(s.open("greeting", "TEST"));
    EXPECT_EQ(s.write("xx", 2), 0);
    EXPECT_EQ(s.state(), ByteStream::kFailed);
    // The refused write left the stream failed, so reading needs this seek first.
    s.seek(0, ByteStream::kFromStart);
    char b[6] = {};
    EXPECT_EQ(s.read(b, 5), 5);
    EXPECT_STREQ(b, "Hello");
}

TEST(ResourceByteStreamTest, MissingResourceLeavesTheStreamAsItWas)
{
    ResourceByteStream s;
    EXPECT_FALSE(s.open(8, "TEST"));
    EXPECT_FALSE(s.open(7, "NOSUCHTYPE"));
    EXPECT_FALSE(s.open("nothing", "TEST"));
    EXPECT_FALSE(s.isOpen());
    // The type name is found in lower case too.
    ASSERT_TRUE(s.open(7, "test"));
    uint8_t b;
    s.read(&b, 1);
    // A failed open must keep the resource that is already open, along with its position of 1.
    EXPECT_FALSE(s.open(99, "TEST"));
    EXPECT_EQ(s.tell(), 1);
}

} // namespace
