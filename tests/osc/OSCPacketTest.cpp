/*
 * Checks the packet writer, the packet reader and the message splitter against bytes put together
 * by hand and against each other. Writer tests compare the finished bytes or feed them to a
 * reader; round-trip tests write arguments and read them back through split(). split() copies a
 * packet into a buffer of its own, lets OSC::splitPacket hand over each message and collects
 * addresses and arguments with readAll(). Damaged packets are built from helpers that check
 * nothing, and must end in OSC::TParseError. The last tests cover time tag conversion and the
 * length limit of addresses.
 */
#include "osc/OSCPacket.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Argument = std::variant<int32_t, float, std::string>;

// Copies embedded NULs too, but only if the std::string was built with an explicit length:
// std::string("/a\0\0", 4) gives four bytes, while the bare literal would end at the first NUL.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void appendWord(Bytes& bytes, uint32_t word)
{
    // Highest byte first, the byte order OSC uses: 16 becomes 00 00 00 10.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
}

// Builds a bundle without the writer: eight bytes of name, eight of time tag, then each element
// behind its size word. Elements are taken as they are, so tests can nest bundles or put in broken
// ones; no elements at all gives the bare 16-byte header.
Bytes bundleOf(const std::vector<Bytes>& elements, uint64_t tag = 1)
{
    Bytes bundle = bytesOf(std::string("#bundle\0", 8));
    appendWord(bundle, static_cast<uint32_t>(tag >> 32));
    appendWord(bundle, static_cast<uint32_t>(tag));
    for (const Bytes& element : elements) {
        appendWord(bundle, static_cast<uint32_t>(element.size()));
        bundle.insert(bundle.end(), element.begin(), element.end());
    }
    return bundle;
}

// Reads every argument by its tag.
std::vector<Argument> readAll(OSC::TMessage& message)
{
    std::vector<Argument> arguments;
    while (message.hasArguments()) {
        switch (message.peekTag()) {
        case 'i':
            arguments.emplace_back(message.readInt());
            break;
        case 'f':
            arguments.emplace_back(message.readFloat());
            break;
        case 's':
            arguments.emplace_back(std::string(message.readString()));
            break;
        default:
            // An unknown tag has no known size, so nothing after it could be read. It is reported
            // the way the reader reports damage, which the malformed-packet test counts on.
            message.nextTag();
            throw OSC::TParseError();
        }
    }
    return arguments;
}

// Owns copies of its texts, since split() frees the packet's buffer before the caller looks at the
// result.
struct Received {
    std::string address;
    std::vector<Argument> arguments;
};

// Splits a packet held in a buffer of exactly its size, so that any read
// past its end is caught by the address sanitizer.
std::vector<Received> split(const Bytes& packet)
{
    std::vector<Received> received;
    auto* exact = new uint8_t[packet.size() ? packet.size() : 1];
    if (!packet.empty())
        std::memcpy(exact, packet.data(), packet.size());
    try {
        OSC::splitPacket(exact, packet.size(), UDP::Endpoint{}, [&](OSC::TMessage& message) {
            received.push_back({message.address, {}});
            received.back().arguments = readAll(message);
        });
    } catch (...) {
        delete[] exact;
        throw;
    }
    delete[] exact;
    return received;
}

TEST(OSCPacketWriterTest, BarePingIsTwelveBytes)
{
    const Bytes packet = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginMessage("/__PING", 0);
        writer.endMessage();
    });
    // "/__PING" and its NUL fill eight bytes; the comma and three NULs make the empty type-tag
    // string.
    EXPECT_EQ(packet, bytesOf(std::string("/__PING\0,\0\0\0", 12)));
}

TEST(OSCPacketWriterTest, BundleWithTwoFloatsHasItsSizeWord)
{
    const Bytes packet = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginBundle(0x0000000100000002ull);
        writer.beginMessage("/x", 2);
        writer.addFloat(1.0f);
        writer.addFloat(-2.5f);
        writer.endMessage();
    });
    Bytes expected = bytesOf(std::string("#bundle\0\0\0\0\1\0\0\0\2", 16));
    // The size word counts the message alone: 4 bytes of address, 4 of tags and 8 of floats. With
    // 16 bytes of header and the word itself the packet comes to 36.
    appendWord(expected, 16);
    const Bytes message = bytesOf(std::string("/x\0\0,ff\0\x3f\x80\0\0\xc0\x20\0\0", 16));
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(packet, expected);
    EXPECT_EQ(packet.size(), 36u);
}

TEST(OSCPacketWriterTest, TextsArePaddedToWholeWords)
{
    struct Case {
        const char* address;
        int arguments;
        size_t expectedLength; // address part + type-tag part
    };
    const Case cases[] = {
        {"/abc", 0, 8 + 4},    // four characters take four NULs
        {"/abcd", 0, 8 + 4},   // five take three
        {"/ab", 2, 4 + 4},     // a comma, two tags and one NUL
        {"/ab", 3, 4 + 8},     // three to six tags take eight bytes
        {"/ab", 6, 4 + 8},
        {"/ab", 7, 4 + 12},
    };
    for (const Case& c : cases) {
        const Bytes packet = writePacket([&](OSC::TPacketWriter& writer) {
            writer.beginMessage(c.address, c.arguments);
            for (int i = 0; i < c.arguments; ++i)
                writer.addInt(i);
            writer.endMessage();
        });
        // Each int adds four bytes: "/ab" with three gives 4 for the address, 8 for the comma,
        // tags and NULs, and 12 of data, 24 in all.
        EXPECT_EQ(packet.size(), c.expectedLength + 4u * c.arguments) << c.address << " " << c.arguments;
        EXPECT_EQ(packet.size() % 4, 0u);
    }
}

TEST(OSCPacketWriterTest, TimeTagsAreClampedOnTheWire)
{
    struct Case {
        uint64_t written;
        uint64_t onWire;
    };
    // Only the two ends move: 0 goes up to 1 and the largest value down by one; the values tried
    // in between are written unchanged.
    const Case cases[] = {{0, 1}, {1, 1}, {~0ull, ~0ull - 1}, {~0ull - 1, ~0ull - 1}, {0x123456789ull, 0x123456789ull}};
    for (const Case& c : cases) {
        Bytes packet = writePacket([&](OSC::TPacketWriter& writer) {
            writer.beginBundle(c.written);
            writer.beginMessage("/t", 0);
            writer.endMessage();
        });
        OSC::TPacketReader reader(nullptr, packet.data(), packet.size(), UDP::Endpoint{});
        EXPECT_TRUE(reader.isBundle());
        EXPECT_EQ(reader.timeTag(), c.onWire) << c.written;
    }
}

TEST(OSCPacketWriterTest, RefusesAPacketThatDoesNotFit)
{
    // Room for the address and tags but not for the long text argument.
    Bytes buffer(40, 0xEE);
    OSC::TPacketWriter writer;
    // The writer is told of 32 of the 40 bytes, so the last eight show by their 0xEE whether it
    // wrote too far.
    writer.init(buffer.data(), 32);
    EXPECT_TRUE(writer.beginMessage("/__PONG", 1));
    // Address and tags take 8 + 4 bytes, leaving 20; the text with its NULs needs 44. The failure
    // sticks, so endMessage() and ok() report it too.
    EXPECT_FALSE(writer.addString(std::string(40, 'a').c_str()));
    EXPECT_FALSE(writer.endMessage());
    EXPECT_FALSE(writer.ok());
    for (size_t i = 32; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " beyond the capacity was written";

    // More arguments than announced are refused too.
    writer.init(buffer.data(), 32);
    writer.beginMessage("/a", 1);
    EXPECT_TRUE(writer.addInt(1));
    EXPECT_FALSE(writer.addInt(2));
    EXPECT_FALSE(writer.ok());

    // A bundle whose message does not fit.
    writer.init(buffer.data(), 24);
    EXPECT_TRUE(writer.beginBundle(1));
    // The bundle header takes 16 bytes and the size word 4, leaving 4 of 24; this message needs 12
    // + 4.
    EXPECT_FALSE(writer.beginMessage("/abcdefgh", 0));
}

TEST(OSCPacketRoundTripTest, EveryArgumentFormComesBackAsWritten)
{
    // The texts grow from one to five characters to cross a word boundary: with the closing NUL,
    // three fill one word and four need two. The smallest int is written as a subtraction because
    // its magnitude does not fit an int32_t literal.
    const std::vector<std::vector<Argument>> cases = {
        {},
        {int32_t{0}},
        {int32_t{-1}, int32_t{0x7FFFFFFF}, int32_t{-0x7FFFFFFF - 1}},
        {1.5f, -0.0f, 3.0e38f},
        {std::string()},
        {std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"), std::string("abcde")},
        {int32_t{120}, 2.5f, std::string("studio-23"), int32_t{7}},
    };
    for (const bool asBundle : {false, true}) {
        for (const auto& arguments : cases) {
            const Bytes packet = writePacket([&](OSC::TPacketWriter& writer) {
                if (asBundle)
                    writer.beginBundle(42);
                writer.beginMessage("/gw/test", static_cast<int>(arguments.size()));
                for (const Argument& argument : arguments) {
                    if (auto* i = std::get_if<int32_t>(&argument))
                        writer.addInt(*i);
                    else if (auto* f = std::get_if<float>(&argument))
                        writer.addFloat(*f);
                    else
                        writer.addString(std::get<std::string>(argument).c_str());
                }
                writer.endMessage();
            });
            ASSERT_FALSE(packet.empty());
            const std::vector<Received> received = split(packet);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].address, "/gw/test");
            EXPECT_EQ(received[0].arguments, arguments) << "bundle " << asBundle;
        }
    }
}

TEST(OSCPacketRoundTripTest, BundlesHoldSeveralAndNestedElementsInOrder)
{
    const Bytes first = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginMessage("/one", 1);
        writer.addInt(1);
        writer.endMessage();
    });
    const Bytes second = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginMessage("/two", 0);
        writer.endMessage();
    });
    // Nested bundles are opened where they stand, not put off to the end: first, then second and
    // first from inside, then second again.
    const Bytes packet = bundleOf({first, bundleOf({second, bundleOf({first})}), second});
    const std::vector<Received> received = split(packet);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].address, "/one");
    EXPECT_EQ(received[1].address, "/two");
    EXPECT_EQ(received[2].address, "/one");
    EXPECT_EQ(received[3].address, "/two");
    EXPECT_TRUE(split(bundleOf({})).empty()) << "an empty bundle holds no message";
    // A message without a type-tag string has no arguments.
    EXPECT_EQ(split(bytesOf(std::string("/old\0\0\0\0", 8))).size(), 1u);
}

TEST(OSCPacketReaderTest, TellsBundlesFromBareMessages)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool bundle;
    };
    // A bundle needs all eight bytes of "#bundle" with its NUL and the eight of the time tag; 15
    // bytes or one wrong letter make the packet a message here.
    const Case cases[] = {
        {"15 bytes starting like a bundle", bytesOf(std::string("#bundle\0\0\0\0\0\0\0\5", 15)), false},
        {"bundle header", bytesOf(std::string("#bundle\0\0\0\0\0\0\0\0\5", 16)), true},
        {"other first word", bytesOf(std::string("#bundlx\0\0\0\0\0\0\0\0\5", 16)), false},
        {"bare message", bytesOf(std::string("/__PING\0,\0\0\0", 12)), false},
    };
    for (const Case& c : cases) {
        Bytes copy = c.bytes;
        OSC::TPacketReader reader(nullptr, copy.data(), copy.size(), UDP::Endpoint{});
        EXPECT_EQ(reader.isBundle(), c.bundle) << c.name;
        if (!c.bundle) {
            EXPECT_EQ(reader.timeTag(), OSC::kTimeTagImmediately) << c.name;
        }
    }
}

TEST(OSCPacketReaderTest, FreesItsDatagramThroughTheGivenFunction)
{
    static int released = 0;
    // The release function cannot capture, so its counter is static, and it is reset in case the
    // test is run more than once in a process.
    released = 0;
    Bytes bytes = bytesOf(std::string("/a\0\0", 4));
    {
        UDP::Endpoint source;
        source.address = kTestLoopback;
        source.port = 4321;
        std::strcpy(source.hostName, "ignored");
        // The reader lives in an inner block, so its destructor has run when the counter is
        // checked. Of the source it keeps address and port but not the host name.
        OSC::TPacketReader reader([](void*) { ++released; }, bytes.data(), bytes.size(), source);
        EXPECT_EQ(reader.source().address, kTestLoopback);
        EXPECT_EQ(reader.source().port, 4321u);
        EXPECT_STREQ(reader.source().hostName, "");
    }
    EXPECT_EQ(released, 1);
}

// Joins head and argument bytes as given, without padding or checking, which lets a case break any
// one rule.
Bytes messageBytes(const std::string& addressAndTags, const Bytes& arguments = {})
{
    Bytes bytes = bytesOf(addressAndTags);
    bytes.insert(bytes.end(), arguments.begin(), arguments.end());
    return bytes;
}

TEST(OSCPacketReaderTest, RefusesMalformedAndHostilePackets)
{
    const Bytes good = messageBytes(std::string("/ok\0,i\0\0", 8), {0, 0, 0, 1});
    Bytes tooDeep = good;
    for (int depth = 0; depth < OSC::kMaxBundleDepth + 1; ++depth)
        tooDeep = bundleOf({tooDeep});
    Bytes hugeSize = bundleOf({good});
    // Bytes 16 to 19 are the first element's size word, right after name and time tag.
    hugeSize[16] = hugeSize[17] = hugeSize[18] = hugeSize[19] = 0xFF;
    Bytes manyTags = bytesOf("/h\0\0,");
    manyTags.insert(manyTags.end(), 1019, 'i');
    manyTags.resize(1028, 0);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"length not a whole word", bytesOf(std::string("/ab\0\0", 5))},
        {"address without a slash", messageBytes(std::string("ab\0\0", 4))},
        {"unterminated address", bytesOf("/abc")},
        {"address padding not zero", messageBytes(std::string("/a\0x,\0\0\0", 8))},
        {"type tags without a comma", messageBytes(std::string("/a\0\0i\0\0\0", 8))},
        {"unterminated type tags", bytesOf(std::string("/a\0\0,iii", 8))},
        {"integer without its bytes", messageBytes(std::string("/a\0\0,i\0\0", 8))},
        {"float cut short", bytesOf(std::string("/a\0\0,f\0\0", 8))},
        {"unterminated text", messageBytes(std::string("/a\0\0,s\0\0", 8), bytesOf("abcd"))},
        {"text padding not zero", messageBytes(std::string("/a\0\0,s\0\0", 8), bytesOf(std::string("ab\0z", 4)))},
        {"unknown tag", messageBytes(std::string("/a\0\0,x\0\0", 8), {0, 0, 0, 0})},
        {"huge tag count without data", manyTags},
        {"bundle cut in its header", bytesOf(std::string("#bundle\0\0\0\0\0", 12))},
        {"element size beyond the packet", [&] {
             Bytes b = bundleOf({good});
             // Only the lowest byte of the size word changes: 16 is claimed where 12 bytes follow.
             b[19] = static_cast<uint8_t>(good.size() + 4);
             return b;
         }()},
        {"element size 2^32 - 1", hugeSize},
        {"element size 0", [&] {
             Bytes b = bundleOf({});
             appendWord(b, 0);
             return b;
         }()},
        {"element size not a whole word", [&] {
             Bytes b = bundleOf({good});
             b[19] = static_cast<uint8_t>(good.size() - 2);
             return b;
         }()},
        {"element neither message nor bundle", bundleOf({bytesOf(std::string("#bun\0\0\0\0", 8))})},
        {"bundles nested too deep", tooDeep},
    };
    for (const Case& c : cases)
        EXPECT_THROW(split(c.bytes), OSC::TParseError) << c.name;
}

TEST(OSCPacketReaderTest, MessagesBeforeADamagedElementAreStillHandled)
{
    const Bytes good = messageBytes(std::string("/ok\0,\0\0\0", 8));
    Bytes packet = bundleOf({good, good});
    // The packet is 16 + 12 + 12 = 40 bytes long, so this is byte 31, the low end of the second
    // size word: it now claims 64 bytes with 8 left.
    packet[packet.size() - good.size() - 1] = 0x40; // second element's size too large
    int handled = 0;
    EXPECT_THROW(OSC::splitPacket(packet.data(), packet.size(), UDP::Endpoint{}, [&](OSC::TMessage&) { ++handled; }),
                 OSC::TParseError);
    // Elements are handed over as they are reached, not after the whole packet has been checked,
    // so an error can follow messages that have already been acted on.
    EXPECT_EQ(handled, 1);
}

TEST(OSCPacketReaderTest, ParseErrorsCarryTheirText)
{
    try {
        split(bytesOf("/abc"));
        FAIL() << "no error";
    } catch (const OSC::TError& error) {
        EXPECT_STREQ(error.what(), "OSC: parse error");
    }
}

TEST(OSCMessageTest, ArgumentsAreReadOnlyByTheirOwnTag)
{
    const Bytes packet = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginMessage("/m", 4);
        writer.addInt(120);
        writer.addInt(-7);
        writer.addFloat(251.6f);
        writer.addString("x");
        writer.endMessage();
    });
    forEachMessageOf(packet, [](OSC::TMessage& message) {
        EXPECT_EQ(message.readNumber(), 120.0);
        EXPECT_EQ(message.readNumber(), -7.0) << "an 'i' argument is signed";
        EXPECT_FLOAT_EQ(static_cast<float>(message.readNumber()), 251.6f);
        // The refused argument is used up all the same, which is why nothing is left on the next
        // line.
        EXPECT_THROW(message.readNumber(), OSC::TParseError) << "a text is no number";
        EXPECT_FALSE(message.hasArguments());
        EXPECT_THROW(message.nextTag(), OSC::TParseError) << "nothing left";
    });
    forEachMessageOf(packet, [](OSC::TMessage& message) { EXPECT_THROW(message.readString(), OSC::TParseError); });
}

TEST(OSCTimeTagTest, ConvertsSecondsAndClamps)
{
    // The upper 32 bits are whole seconds, the lower 32 the fraction: 1.5 gives 1 and 0x80000000.
    EXPECT_EQ(OSC::secondsToTimeTag(1.5), 0x180000000ull);
    EXPECT_EQ(OSC::secondsToTimeTag(-3.0), 0u);
    EXPECT_EQ(OSC::secondsToTimeTag(std::nan("")), 0u);
    EXPECT_EQ(OSC::secondsToTimeTag(1.0e12), ~0ull);
    EXPECT_DOUBLE_EQ(OSC::timeTagToSeconds(0x280000000ull), 2.5);
    EXPECT_EQ(OSC::clampTimeTag(0), 1u);
    EXPECT_EQ(OSC::clampTimeTag(~0ull), ~0ull - 1);
}

TEST(OSCAddressTest, KeepsAtMost126Characters)
{
    OSC::TAddress address;
    address.init();
    address.setName(std::string(200, 'n').c_str());
    EXPECT_EQ(address.text[0], '/');
    EXPECT_EQ(std::string(address.name), std::string(126, 'n'));
    // One slash and 126 characters make 127, so with its NUL the text takes 128 bytes.
    EXPECT_EQ(std::strlen(address.text), 127u);
    address.setName("tempo");
    EXPECT_STREQ(address.text, "/tempo");
}

} // namespace
