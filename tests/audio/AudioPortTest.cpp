/*
 * Checks how an audio port answers property queries and how port description records are laid out,
 * sized and filled. Names and descriptions go through a minimal port that registers them with its
 * base class. The port list tests call the free functions directly on byte buffers, where a count
 * word is followed by fixed-size records. In these calls the size argument carries the buffer's
 * capacity in and the bytes used out.
 */
#include "audio/AudioPort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace audio;

namespace {

class NamedPort : public AudioPort {
public:
    // The name getter captures this and reads mName when it is called, so the port must stay at
    // the same address while its name can be queried. Registration happens in the body, after
    // mName has been built.
    NamedPort(std::string name, NameCopy copy) : AudioPort(PortKind::Audio), mName(std::move(name))
    {
        registerDeviceName([this] { return mName; }, copy);
        registerDeviceDescription(DriverType::DirectSound);
    }
    int32_t acquire(bool) override { return AudioOk; }
    bool isAcquired() const override { return false; }
    int32_t prime(bool) override { return AudioOk; }
    bool isPrimed() const override { return false; }

private:
    std::string mName;
};

} // namespace

TEST(AudioPort, DeviceNameShortBufferCopiesWithoutTerminatorAndKeepsTheSize)
{
    NamedPort port("WinMidi", AudioPort::NameCopy::Unterminated);
    int32_t size = 0, settable = 9;
    // The reported size is 8 for the seven letters of WinMidi plus a terminator. The 9 in settable
    // shows that the call really writes 0 there.
    ASSERT_EQ(port.propertyInfo("DeviceName", &size, &settable), AudioOk);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(settable, 0);
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    // Three bytes take "Win" and nothing else, so the '#' after it survives. With room for 20 the
    // text does end in a terminator, yet the count returned is 7, without it.
    uint32_t bytes = 3;
    ASSERT_EQ(port.getProperty("DeviceName", buffer, &bytes), AudioOk);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(buffer, 4), "Win#");
    bytes = 20;
    ASSERT_EQ(port.getProperty("DeviceName", buffer, &bytes), AudioOk);
    EXPECT_EQ(bytes, 7u);
    EXPECT_STREQ(buffer, "WinMidi");
    // An empty buffer takes nothing, and may be no buffer at all.
    bytes = 0;
    ASSERT_EQ(port.getProperty("DeviceName", nullptr, &bytes), AudioOk);
    EXPECT_EQ(bytes, 0u);
}

TEST(AudioPort, TerminatedDeviceNameCopyRefusesAnEmptyBuffer)
{
    NamedPort port("JackServer", AudioPort::NameCopy::Terminated);
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    // This copy mode gives up a character to fit the terminator: 4 bytes hold "Jac" and a zero.
    // Its count includes the terminator, so the 10 letters of JackServer report 11, and a size of
    // 0 fails because not even the terminator fits.
    uint32_t bytes = 4;
    ASSERT_EQ(port.getProperty("DeviceName", buffer, &bytes), AudioOk);
    EXPECT_EQ(bytes, 4u);
    EXPECT_STREQ(buffer, "Jac");
    bytes = 20;
    ASSERT_EQ(port.getProperty("DeviceName", buffer, &bytes), AudioOk);
    EXPECT_EQ(bytes, 11u);
    bytes = 0;
    EXPECT_EQ(port.getProperty("DeviceName", buffer, &bytes), AudioErrBadArgument);
}

TEST(AudioPort, DeviceDescriptionHasNoInfoButAGet)
{
    NamedPort port("x", AudioPort::NameCopy::Unterminated);
    int32_t size = 0, settable = 0;
    EXPECT_EQ(port.propertyInfo("DeviceDescription", &size, &settable), AudioErrUnknownProperty);
    uint8_t record[8] = {};
    uint32_t bytes = 8;
    // The record is two 32-bit words, the second holding the driver type, which is 3 for
    // DirectSound. One byte less than 8 is refused instead of giving a partial record.
    ASSERT_EQ(port.getProperty("DeviceDescription", record, &bytes), AudioOk);
    EXPECT_EQ(getU32(record), 0u);
    EXPECT_EQ(getU32(record + 4), 3u);
    bytes = 7;
    EXPECT_EQ(port.getProperty("DeviceDescription", record, &bytes), AudioErrBadArgument);
}

TEST(AudioPort, PortListSizesAndCounts)
{
    uint8_t value[4 + 76 * 3 + 4] = {};
    // A records request needs exactly 4 bytes of count plus 76 for each record: 80 for one, 156
    // for two. A count of 0 with the whole size asks for the full list. Near misses are bad: 79 is
    // a byte short, 80 with a count of 0 names no record, and three records would need 232, not
    // 156.
    struct Case {
        uint32_t count, size, whole;
        PortListRequest::Form form;
    } cases[] = {
        {0, 164, 164, PortListRequest::Whole},
        {1, 80, 164, PortListRequest::Records},
        {2, 156, 244, PortListRequest::Records},
        {2, 80, 164, PortListRequest::Bad},
        {1, 79, 164, PortListRequest::Bad},
        {0, 80, 164, PortListRequest::Bad},
        {3, 156, 244, PortListRequest::Bad},
    };
    for (const Case& c : cases) {
        putU32(value, c.count);
        EXPECT_EQ(classifyPortList(value, c.size, c.whole).form, c.form) << c.count << " " << c.size;
    }
}

TEST(AudioPort, PortRecordLayoutIsByteExact)
{
    PortDescriptionRecord r;
    r.index = 0x01020304;
    r.direction = 1;
    r.active = 1;
    r.enabled = 0;
    putName(r.name, "Speaker 1");
    uint8_t bytes[76];
    // Filling with 0xEE first makes the zero at offset 6 meaningful, since it must have been
    // written. The index is stored low byte first, so 0x01020304 begins with 0x04, and the name
    // starts at offset 12.
    std::memset(bytes, 0xEE, sizeof bytes);
    r.write(bytes);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 1);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 12), "Speaker 1");
    PortDescriptionRecord back = PortDescriptionRecord::read(bytes);
    EXPECT_EQ(back.index, r.index);
    EXPECT_STREQ(back.name, "Speaker 1");
}

// The description every port answers through: one input, two outputs.
TEST(AudioPort, PortDescriptionListsInputsThenOutputsAndFillsNamedRecords)
{
    const uint32_t whole = 4 + kAudioPortRecordBytes * 3;
    auto channels = [](bool input) { return input ? 1u : 2u; };
    // Channels are told apart by their flags: outputs are active, inputs are not, and index 1 is
    // enabled. Names count from 1, so output index 1 becomes "Out 2".
    auto describe = [](bool input, uint32_t index, PortDescriptionRecord& r) {
        r.active = input ? 0 : 1;
        r.enabled = index == 1 ? 1 : 0;
        putName(r.name, std::string(input ? "In " : "Out ") + std::to_string(index + 1));
    };
    std::vector<uint8_t> buffer(whole, 0xEE);

    uint32_t size = whole;
    // The false argument stands for a port that isn't acquired. The refusal also zeroes size,
    // which is why it is set again before the next call.
    EXPECT_EQ(getPortDescription(buffer.data(), &size, false, whole, channels, describe), AudioErrBadArgument);
    EXPECT_EQ(size, 0u) << "not acquired";

    size = whole;
    ASSERT_EQ(getPortDescription(buffer.data(), &size, true, whole, channels, describe), AudioOk);
    ASSERT_EQ(getU32(buffer.data()), 3u);
    const struct {
        uint32_t index;
        uint8_t direction, active, enabled;
        const char* name;
    } listed[] = {{0, 0, 0, 0, "In 1"}, {0, 1, 1, 0, "Out 1"}, {1, 1, 1, 1, "Out 2"}};
    for (uint32_t i = 0; i < 3; ++i) {
        const PortDescriptionRecord r = portRecordAt(buffer.data(), i);
        EXPECT_EQ(r.index, listed[i].index) << i;
        EXPECT_EQ(r.direction, listed[i].direction) << i;
        EXPECT_EQ(r.active, listed[i].active) << i;
        EXPECT_EQ(r.enabled, listed[i].enabled) << i;
        EXPECT_STREQ(r.name, listed[i].name) << i;
    }

    // Records that name channels get their flags; a channel the port does
    // not have is a bad argument.
    PortDescriptionRecord asked;
    asked.index = 1;
    asked.direction = 1;
    // Overwrites the 3 left by the full listing, turning the buffer into a request for one record.
    // Output index 1 must come back active and enabled.
    putU32(buffer.data(), 1);
    asked.write(portRecordBytes(buffer.data(), 0));
    size = kAudioPortRecordBytes;
    ASSERT_EQ(getPortDescription(buffer.data(), &size, true, whole, channels, describe), AudioOk);
    EXPECT_EQ(portRecordBytes(buffer.data(), 0)[5], 1);
    EXPECT_EQ(portRecordBytes(buffer.data(), 0)[6], 1);
    // Index 1 is valid for the two outputs, but the single input has index 0, so the same index is
    // refused in this direction.
    asked.direction = 0;
    asked.write(portRecordBytes(buffer.data(), 0));
    EXPECT_EQ(getPortDescription(buffer.data(), &size, true, whole, channels, describe), AudioErrBadArgument);
}

// A port counting more channels than its list's size holds is refused, and
// nothing is written past the buffer.
TEST(AudioPort, PortDescriptionNeverWritesPastTheList)
{
    // The list has room for one record while the port claims 4 inputs and 4 outputs. The buffer is
    // exactly as long as the list, so a second record would land outside it.
    const uint32_t whole = 4 + kAudioPortRecordBytes;
    std::vector<uint8_t> buffer(whole);
    uint32_t size = whole;
    EXPECT_EQ(getPortDescription(buffer.data(), &size, true, whole, [](bool) { return 4u; },
                                 [](bool, uint32_t, PortDescriptionRecord&) {}),
              AudioErrBadArgument);
}
