/*
 * Checks how typed values pass between byte buffers and the binary stream classes, covering byte
 * order, short input, length-prefixed strings and the lookup of tagged picture records. Reading
 * tests wrap a fixed byte list in Bytes, lay a BinaryStream over its memory stream, and compare
 * the values as well as the state the stream ends in. Writing tests fill a MemoryBinaryStream and
 * fetch its content through written(), in one case to read it all back. The TaggedReaderTest
 * fixture collects its records first and opens the stream last, because the stream borrows the
 * vector's memory.
 */
#include "gp/BinaryStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A borrowed stream over a byte list, for reading fixed input.
struct Bytes {
    // The stream points into the member vector, not the moved-from parameter, so the vector must
    // not be resized or the struct copied while the stream is in use.
    explicit Bytes(std::vector<uint8_t> list) : bytes(std::move(list)) { stream.openOver(0, bytes.data(), int(bytes.size())); }
    std::vector<uint8_t> bytes;
    MemoryByteStream stream;
};

std::vector<uint8_t> written(MemoryBinaryStream& s)
{
    // tell() serves as the length, which is right only while the position still stands behind the
    // last byte written.
    const uint8_t* data = s.memory().data();
    return std::vector<uint8_t>(data, data + s.memory().tell());
}

TEST(BinaryStreamTest, TypedReadsInBothByteOrders)
{
    // Split as 1, 2, 4, 4 and 1 bytes, matching the reads below: 0x81 is -127 as a signed byte and
    // the last byte, 0xfe, is -2.
    const std::vector<uint8_t> input = {0x81, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x3f, 0x80, 0x00, 0x00, 0xfe};
    struct Case {
        int order;
        int8_t i8;
        uint16_t u16;
        uint32_t u32;
        uint32_t floatBits;
        int8_t last;
    };
    // Order 1 takes the low byte first, so 0x12 0x34 becomes 0x3412. Order 0 takes the high byte
    // first, and so does 2.
    const Case cases[] = {
        {1, -127, 0x3412, 0x04030201, 0x0000803f, -2},
        {0, -127, 0x1234, 0x01020304, 0x3f800000, -2}, // 1.0f
        {2, -127, 0x1234, 0x01020304, 0x3f800000, -2},
    };
    for (const auto& c : cases) {
        Bytes in(input);
        BinaryStream s(&in.stream);
        s.setByteOrder(c.order);
        EXPECT_EQ(s.readInt8(), c.i8) << c.order;
        EXPECT_EQ(s.readUInt16(), c.u16) << c.order;
        EXPECT_EQ(s.readUInt32(), c.u32) << c.order;
        // Compares bits, because the bytes read low byte first make a tiny denormal number that is
        // awkward to state as a float.
        EXPECT_EQ(std::bit_cast<uint32_t>(s.readFloat()), c.floatBits) << c.order;
        EXPECT_EQ(s.readInt8(), c.last);
        // Reading exactly to the end is not a failure; only asking for more than is there is.
        EXPECT_EQ(in.stream.state(), ByteStream::kAtEnd);
    }
}

TEST(BinaryStreamTest, SignedAndUnsignedReadsOfTheSameBytes)
{
    Bytes in({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    BinaryStream s(&in.stream);
    EXPECT_EQ(s.readUInt8(), 255);
    EXPECT_EQ(s.readInt32(), -1);
    EXPECT_EQ(s.readUInt32(), 0xffffffffu);
}

TEST(BinaryStreamTest, ShortReadsGiveZeroForMissingBytesAndFailTheStream)
{
    Bytes in({0x01, 0x02});
    BinaryStream s(&in.stream);
    // The two missing bytes count as zero. With no order set the low byte comes first, so 01 02 00
    // 00 gives 0x0201.
    EXPECT_EQ(s.readUInt32(), 0x0201u);
    EXPECT_EQ(in.stream.state(), ByteStream::kFailed);
    // A failed stream stays failed, and later reads return zero as well.
    EXPECT_EQ(s.readUInt16(), 0);
    EXPECT_EQ(s.readFloat(), 0.0f);
}

TEST(BinaryStreamTest, WritesInBothByteOrders)
{
    MemoryBinaryStream s;
    ASSERT_TRUE(s.open(3, 0, 16));
    s.setByteOrder(0);
    EXPECT_EQ(s.writeUInt32(1), 4);
    s.setByteOrder(1);
    EXPECT_EQ(s.writeUInt32(1), 4);
    // Only the low eight bits are stored, so 0x1ff becomes 0xff.
    EXPECT_EQ(s.writeUInt8(0x1ff), 1);
    EXPECT_EQ(s.writeBool(true), 1);
    EXPECT_EQ(s.writeBool(false), 1);
    EXPECT_EQ(s.writeBytes("xy", 2), 2);
    const std::vector<uint8_t> expected = {0, 0, 0, 1, 1, 0, 0, 0, 0xff, 1, 0, 'x', 'y'};
    EXPECT_EQ(written(s), expected);
}

TEST(BinaryStreamTest, WrittenValuesReadBack)
{
    for (int order : {0, 1}) {
        MemoryBinaryStream out;
        // The writes below take 4 + 4 + 7 + 6 = 21 bytes, more than either size given here, so the
        // buffer has to grow on the way.
        ASSERT_TRUE(out.open(3, 0, 8));
        out.setByteOrder(order);
        out.writeUInt32(0xdeadbeef);
        // These are the bits of 0.5f, written as an integer and read back as a float.
        out.writeUInt32(0x3f000000);
        // The explicit length keeps the zero byte inside the text; built from the bare literal the
        // string would end after the first letter.
        out.writeString(std::string("a\0b", 3));
        out.writeShortString("short");

        std::vector<uint8_t> bytes = written(out);
        Bytes in(bytes);
        BinaryStream s(&in.stream);
        s.setByteOrder(order);
        EXPECT_EQ(s.readUInt32(), 0xdeadbeefu);
        EXPECT_EQ(s.readFloat(), 0.5f);
        EXPECT_EQ(s.readString(), std::string("a\0b", 3));
        EXPECT_STREQ(s.readShortString().get(), "short");
        EXPECT_EQ(in.stream.state(), ByteStream::kAtEnd);
    }
}

TEST(BinaryStreamTest, ReadStringOfTheStoredLength)
{
    Bytes in({0x03, 0, 0, 0, 'a', 'b', 'c'});
    BinaryStream s(&in.stream);
    EXPECT_EQ(s.readString(), "abc");
    EXPECT_EQ(in.stream.state(), ByteStream::kAtEnd);

    Bytes empty({0, 0, 0, 0});
    BinaryStream e(&empty.stream);
    // A stored length of zero is a complete, empty string and leaves the stream unfailed.
    EXPECT_EQ(e.readString(), "");
    EXPECT_EQ(empty.stream.state(), ByteStream::kAtEnd);
}

// Bytes the stream does not deliver read as zero, but an absurd length
// prefix alone never decides how much memory is taken.
TEST(BinaryStreamTest, ReadStringOfAShortStream)
{
    // Up to 0x10000 bytes, a short string is padded with zeros to its stored length. From 0x10001
    // on, only the bytes that were delivered come back. A prefix cut to 01 00 reads as length 1,
    // whose single byte is then missing too.
    const struct {
        std::vector<uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {{0x05, 0, 0, 0, 'a', 'b'}, std::string("ab\0\0\0", 5)},
        {{0x00, 0x00, 0x01, 0x00}, std::string(0x10000, '\0')},
        {{0x01, 0x00, 0x01, 0x00, 'p'}, "p"}, // one beyond what is padded
        {{0x01, 0x00}, std::string(1, '\0')}, // the prefix itself is cut short
        {{0xfe, 0xff, 0xff, 0x7f, 'q', 'r'}, "qr"},
        {{0x01, 0x00, 0x00, 0x01}, ""},
    };
    for (const auto& c : cases) {
        Bytes in(c.bytes);
        BinaryStream s(&in.stream);
        EXPECT_EQ(s.readString(), c.expected);
        EXPECT_EQ(in.stream.state(), ByteStream::kFailed);
    }
}

// 0xFFFFFFFF is no string's length: the read throws the length error, in
// either byte order, and takes nothing more from the stream.
TEST(BinaryStreamTest, ReadStringOfTheErrorLengthThrows)
{
    for (int order : {BinaryStream::kStoredOrder, 0}) {
        Bytes in({0xff, 0xff, 0xff, 0xff, 'a', 'b'});
        BinaryStream s(&in.stream);
        s.setByteOrder(order);
        EXPECT_THROW(s.readString(), std::length_error) << order;
        // The next byte is the one right behind the prefix, so the throw neither consumed the text
        // nor failed the stream.
        EXPECT_EQ(s.readUInt8(), 'a') << order;
    }
    // One below it is an ordinary length that the stream cannot fill.
    Bytes in({0xfe, 0xff, 0xff, 0xff, 'a'});
    BinaryStream s(&in.stream);
    EXPECT_EQ(s.readString(), "a");
    EXPECT_EQ(in.stream.state(), ByteStream::kFailed);
}

TEST(BinaryStreamTest, ReadStringOfSeveralPieces)
{
    // Longer than one read piece, and complete.
    std::vector<uint8_t> big = {0x00, 0x00, 0x03, 0x00};
    // The prefix above is 0x30000 with its low byte first, so the loop has to supply exactly
    // 196608 letters.
    for (int i = 0; i < 0x30000; ++i)
        big.push_back(static_cast<uint8_t>('a' + i % 26));
    Bytes in(big);
    BinaryStream s(&in.stream);
    const std::string text = s.readString();
    ASSERT_EQ(text.size(), 0x30000u);
    // The last index is 196607, which leaves 21 when divided by 26, so the letter is 'v'. A piece
    // lost or shifted on the way would show here.
    EXPECT_EQ(text[0x2ffff], static_cast<char>('a' + 0x2ffff % 26));
    EXPECT_EQ(in.stream.state(), ByteStream::kAtEnd);
}

TEST(BinaryStreamTest, ShortStrings)
{
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(0, 0, 64));
    const std::string long300(300, 'z');
    // One length byte can count to 255, so the rest of the text is cut off. The result counts the
    // text without that length byte.
    EXPECT_EQ(out.writeShortString(long300.c_str()), 255);
    // Null is stored like an empty string. Both return 0 yet write a zero length byte, which
    // accounts for the last two bytes of the size checked below.
    EXPECT_EQ(out.writeShortString(nullptr), 0);
    EXPECT_EQ(out.writeShortString(""), 0);
    std::vector<uint8_t> bytes = written(out);
    ASSERT_EQ(bytes.size(), 1u + 255 + 1 + 1);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[256], 0);

    Bytes in(bytes);
    BinaryStream s(&in.stream);
    EXPECT_EQ(std::string(s.readShortString().get()), std::string(255, 'z'));
    EXPECT_STREQ(s.readShortString().get(), "");

    // A length byte that promises more than is there: the rest reads as zero.
    Bytes cut({4, 'a', 'b'});
    BinaryStream c(&cut.stream);
    auto text = c.readShortString();
    EXPECT_STREQ(text.get(), "ab");
    // The string comparison stops at the first zero, so the last of the four promised bytes needs
    // its own check.
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(cut.stream.state(), ByteStream::kFailed);
}

TEST(BinaryStreamTest, WithoutAStreamNothingHappens)
{
    BinaryStream s;
    EXPECT_EQ(s.readUInt32(), 0u);
    EXPECT_EQ(s.readString(), "");
    EXPECT_STREQ(s.readShortString().get(), "");
    EXPECT_EQ(s.writeUInt32(5), 0);
    EXPECT_EQ(s.writeString("abc"), 0);
    TaggedReader t(nullptr);
    EXPECT_FALSE(t.seekTag("PIC"));
    EXPECT_FALSE(t.findPicture(1));
}

TEST(BinaryStreamTest, MemoryBinaryStreamFailsWhenItsBufferIsFull)
{
    MemoryBinaryStream s;
    // The buffer holds six bytes and may not grow: the first value takes four, and the second gets
    // two of its four in before the stream fails.
    ASSERT_TRUE(s.open(3, 6, 0));
    EXPECT_EQ(s.writeUInt32(1), 4);
    EXPECT_EQ(s.writeUInt32(2), 2);
    EXPECT_EQ(s.memory().state(), ByteStream::kFailed);
    // Closing replaces the failed state, so the two can be told apart afterwards.
    s.close();
    EXPECT_EQ(s.memory().state(), ByteStream::kClosed);
}

// Tagged records for the picture lookup.
class TaggedReaderTest : public ::testing::Test {
public:
    // size, when given, is stored instead of the payload's true size.
    void record(const char* tag, std::vector<uint8_t> payload, std::optional<int32_t> size = std::nullopt)
    {
        // A record is three tag letters without a terminator, a four-byte size and the payload.
        // The tag passed in must have at least three characters.
        bytes.insert(bytes.end(), tag, tag + 3);
        word(size ? static_cast<uint32_t>(*size) : static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    void word(uint32_t v)
    {
        // Low byte first, the order a reader uses when none is set: 0x01020304 is stored as 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Static, so that the lambdas in HostileSizesEndTheWalk can call it without capturing
    // anything.
    static std::vector<uint8_t> words(std::initializer_list<uint32_t> list)
    {
        std::vector<uint8_t> out;
        for (uint32_t v : list)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    }
    // Call this after the last record: adding to the vector can move its memory and leave the
    // stream on the old block.
    void open() { stream.openOver(0, bytes.data(), int(bytes.size())); }

    std::vector<uint8_t> bytes;
    MemoryByteStream stream;
};

TEST_F(TaggedReaderTest, FindsAPictureByIdBehindOtherRecords)
{
    record("FNT", {1, 2, 3, 4});
    record("PIC", words({7, 42, 0xabcdef01}));
    open();
    TaggedReader r(&stream);
    ASSERT_TRUE(r.findPicture(42));
    // The records take 11 and 19 bytes, so the position is 26 of 30, just behind the id and in
    // front of the picture's data.
    EXPECT_EQ(stream.tell(), int(bytes.size()) - 4);
    EXPECT_EQ(r.readUInt32(), 0xabcdef01u);
    // 7 is the payload's first word; only the second word is compared as the id.
    EXPECT_FALSE(r.findPicture(7));
    EXPECT_FALSE(r.findPicture(43));
    // A later lookup rewinds first.
    EXPECT_TRUE(r.findPicture(42));
}

TEST_F(TaggedReaderTest, SkipsPicturesWithOtherIds)
{
    record("PIC", words({0, 1, 11, 12}));
    record("PIC", words({0, 2}));
    record("PIC", words({0, 3, 33}));
    open();
    TaggedReader r(&stream);
    ASSERT_TRUE(r.findPicture(3));
    EXPECT_EQ(r.readUInt32(), 33u);
    // Picture 2 ends right after its ids, so a hit with no data behind it must still leave a
    // usable stream.
    ASSERT_TRUE(r.findPicture(2));
    EXPECT_TRUE(stream.isUsable());
    ASSERT_TRUE(r.findPicture(1));
    EXPECT_EQ(r.readUInt32(), 11u);
}

TEST_F(TaggedReaderTest, SeekTagStopsOnTheSizeField)
{
    record("AAA", {9});
    record("BBB", {1, 2});
    open();
    TaggedReader r(&stream);
    ASSERT_TRUE(r.seekTag("BBB"));
    EXPECT_EQ(stream.tell(), 3 + 4 + 1 + 3);
    EXPECT_EQ(r.readInt32(), 2);
    EXPECT_FALSE(r.seekTag("BBB")); // nothing after the record's payload
    // seekTag goes on from the current position, unlike findPicture, so the test has to rewind by
    // itself.
    stream.seek(0, ByteStream::kFromStart);
    EXPECT_FALSE(r.seekTag("BB"));
    EXPECT_FALSE(r.seekTag("BBBB"));
}

TEST_F(TaggedReaderTest, HostileSizesEndTheWalk)
{
    // Several cases put a valid picture 1 behind the damaged record, so a walk that carried on
    // past the damage would find it. A size of -7 is the length of tag and size field together:
    // obeying it would step back to the same record forever. In the case with truncated ids, the
    // single byte 1 padded with zeros would read as the wanted id, so the failed read itself has
    // to be noticed.
    const struct {
        const char* what;
        std::function<void(TaggedReaderTest&)> build;
    } cases[] = {
        {"negative size", [](TaggedReaderTest& t) { t.record("XYZ", {0, 0, 0, 0}, -7); t.record("PIC", words({0, 1})); }},
        {"size past the end", [](TaggedReaderTest& t) { t.record("XYZ", {}, 1000); t.record("PIC", words({0, 1})); }},
        {"picture smaller than its ids", [](TaggedReaderTest& t) { t.record("PIC", words({0}), 4); t.record("PIC", words({0, 1})); }},
        {"negative picture size", [](TaggedReaderTest& t) { t.record("PIC", words({0, 2}), -8); }},
        {"truncated tag", [](TaggedReaderTest& t) { t.bytes = {'P', 'I'}; }},
        {"truncated size", [](TaggedReaderTest& t) { t.bytes = {'P', 'I', 'C', 8, 0}; }},
        {"truncated ids", [](TaggedReaderTest& t) { t.record("PIC", {0, 0, 0, 0, 1}, 8); }},
        {"empty", [](TaggedReaderTest& t) { t.bytes.clear(); }},
    };
    for (const auto& c : cases) {
        bytes.clear();
        c.build(*this);
        open();
        TaggedReader r(&stream);
        EXPECT_FALSE(r.findPicture(1)) << c.what;
    }
}

TEST(ResourceReaderTest, LoadsAResourceAndReadsItTyped)
{
    ResourceReader r;
    // A failed load must not spoil the reader, since the same object loads the existing resource
    // next.
    EXPECT_FALSE(r.load(1234, "TEST"));
    ASSERT_TRUE(r.load(7, "TEST"));
    r.setByteOrder(0);
    // Read high byte first; the other order would give 0x0100.
    EXPECT_EQ(r.readUInt16(), 0x0001);
    EXPECT_EQ(r.readUInt8(), 0x02);
    EXPECT_EQ(r.readInt8(), -1);
    EXPECT_EQ(r.readUInt8(), 0xfe);
    // Zeroed and one byte longer than the read, so the tag is terminated for the string
    // comparison.
    char tag[4] = {};
    EXPECT_EQ(r.readBytes(tag, 3), 3);
    EXPECT_STREQ(tag, "PIC");
}

} // namespace
