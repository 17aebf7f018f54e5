// Our sequencer client: the messages it builds for sending, and, where the
// machine has the kernel's sequencer, sending and receiving through it.

#include "platform/AlsaSequencer.h"
#include "platform/Clock.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using platform::encodeShortMessage;

// Each row is a raw MIDI message and the event it must become. A -1 marks a field that the row
// leaves unchecked, since that event type does not carry it.
TEST(AlsaSequencerEncode, ShortMessagesBecomeTheirEvents)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int type;
        int channel;
        int param;  // note or controller
        int value;  // velocity, controller value, bend, position
    };
    // Bend is 14 bits, low seven first, less 8192: 0x00 0x40 gives 64 * 128 - 8192 = 0. Song
    // position is joined the same way without the shift: 0x10 + 1 * 128 = 0x90. A note-on of
    // velocity 0 stays a note-on, and bytes beyond the message's own length, as in the three-byte
    // clock, do no harm.
    const Case cases[] = {
        {{0x93, 60, 100}, SND_SEQ_EVENT_NOTEON, 3, 60, 100},
        {{0x90, 60, 0}, SND_SEQ_EVENT_NOTEON, 0, 60, 0},
        {{0x8F, 61, 64}, SND_SEQ_EVENT_NOTEOFF, 15, 61, 64},
        {{0xA1, 62, 5}, SND_SEQ_EVENT_KEYPRESS, 1, 62, 5},
        {{0xB2, 7, 99}, SND_SEQ_EVENT_CONTROLLER, 2, 7, 99},
        {{0xC4, 12, 0}, SND_SEQ_EVENT_PGMCHANGE, 4, -1, 12},
        {{0xD5, 33}, SND_SEQ_EVENT_CHANPRESS, 5, -1, 33},
        {{0xE0, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND, 0, -1, 0},
        {{0xE0, 0x7F, 0x7F}, SND_SEQ_EVENT_PITCHBEND, 0, -1, 8191},
        {{0xE0, 0x00, 0x00}, SND_SEQ_EVENT_PITCHBEND, 0, -1, -8192},
        {{0xF2, 0x10, 0x01}, SND_SEQ_EVENT_SONGPOS, -1, -1, 0x90},
        {{0xF8, 0, 0}, SND_SEQ_EVENT_CLOCK, -1, -1, -1},
        {{0xFA}, SND_SEQ_EVENT_START, -1, -1, -1},
        {{0xFB}, SND_SEQ_EVENT_CONTINUE, -1, -1, -1},
        {{0xFC}, SND_SEQ_EVENT_STOP, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so what is checked below must have been set by the encoder.
        snd_seq_event_t ev;
        ASSERT_TRUE(encodeShortMessage(c.bytes.data(), c.bytes.size(), ev)) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(ev.type, c.type) << std::hex << int(c.bytes[0]);
        // The event's data is a union: these three types use its note member and the others
        // checked here its control member, so the type decides which may be read.
        const bool note = c.type == SND_SEQ_EVENT_NOTEON || c.type == SND_SEQ_EVENT_NOTEOFF
                          || c.type == SND_SEQ_EVENT_KEYPRESS;
        if (note) {
            EXPECT_EQ(ev.data.note.channel, c.channel);
            EXPECT_EQ(ev.data.note.note, c.param);
            // For key pressure this field holds the pressure, 5 in the 0xA1 row.
            EXPECT_EQ(ev.data.note.velocity, c.value);
        } else if (c.value != -1) {
            if (c.channel != -1) {
                EXPECT_EQ(ev.data.control.channel, c.channel) << std::hex << int(c.bytes[0]);
            }
            if (c.param != -1) {
                EXPECT_EQ(int(ev.data.control.param), c.param);
            }
            EXPECT_EQ(ev.data.control.value, c.value) << std::hex << int(c.bytes[0]);
        }
    }
}

TEST(AlsaSequencerEncode, AnythingButAWholeShortMessageIsRefused)
{
    const std::vector<uint8_t> cases[] = {
        {},
        {0x90, 60},        // cut short
        {0x90, 60, 0x80},  // a status where a data byte belongs
        {60, 100},         // running status needs its status byte here
        {0xF0, 0x7E, 0xF7}, // system exclusive goes another way
        {0xF4},
        {0xF9},
    };
    for (const auto& bytes : cases) {
        snd_seq_event_t ev;
        // The data pointer of the empty case may be null, so the length has to be checked before
        // the first byte is read.
        EXPECT_FALSE(encodeShortMessage(bytes.data(), bytes.size(), ev)) << bytes.size();
    }
}

namespace {

// Both rights are asked for because the tests send and receive; without them they skip instead of
// failing.
bool haveSequencer()
{
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// Collects what a client hears. The callback and the waiting test both reach the list, so both
// take the lock.
struct Received {
    std::mutex lock;
    std::vector<std::pair<int, std::vector<uint8_t>>> messages;
    platform::AlsaSequencer::Receive receiver()
    {
        // The callback holds a pointer to this object, so a Received must outlive the sequencer it
        // is given to; the tests declare it first, which destroys it last. The bytes are copied so
        // that they last beyond the call.
        return [this](int input, const uint8_t* bytes, size_t count, int64_t) {
            std::lock_guard<std::mutex> hold(lock);
            messages.emplace_back(input, std::vector<uint8_t>(bytes, bytes + count));
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
};

bool waitUntil(const std::function<bool()>& done)
{
    // Gives up after 2000 sleeps of a millisecond, two seconds or somewhat more; the call after
    // the loop decides the result.
    for (int i = 0; i < 2000 && !done(); ++i)
        platform::sleepMilliseconds(1);
    return done();
}

// Returns the position of the client's first port, or the list's size when it has none, which is
// what callers compare against.
size_t indexOf(const std::vector<platform::AlsaSequencer::Address>& list, int client)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].client == client)
            return i;
    return list.size();
}

} // namespace

// Two clients of the real sequencer: what one sends through its output
// port arrives at the other.
TEST(AlsaSequencer, SendsThroughTheRealSequencer)
{
    if (!haveSequencer())
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing; the snd-seq module is not loaded)";
    Received atProbe;
    platform::AlsaSequencer probe;
    // The process number keeps the client names of test runs going on side by side apart.
    ASSERT_TRUE(probe.open("gw-probe-" + std::to_string(getpid()), atProbe.receiver()));
    // Opened after the probe so that the probe's port is already there to be listed.
    platform::AlsaSequencer ours;
    ASSERT_TRUE(ours.open("gw-sender-" + std::to_string(getpid()), [](int, const uint8_t*, size_t, int64_t) {}));
    const size_t out = indexOf(ours.outputs(), probe.clientId());
    ASSERT_LT(out, ours.outputs().size()) << "the probe's input is listed";
    ASSERT_TRUE(ours.connectOutput(out, true));
    // Sent as three bytes, but the probe must hear the single byte 0xF8.
    const uint8_t clock[] = {0xF8, 0, 0};
    const uint8_t note[] = {0x91, 64, 90};
    ASSERT_TRUE(ours.send(out, clock, 3));
    ASSERT_TRUE(ours.send(out, note, 3));
    ASSERT_TRUE(waitUntil([&] { return atProbe.count() >= 2; }));
    EXPECT_EQ(atProbe.messages[0].second, (std::vector<uint8_t>{0xF8}));
    EXPECT_EQ(atProbe.messages[1].second, (std::vector<uint8_t>{0x91, 64, 90}));
}

// A program that connects itself to our input port (as aconnect does) is
// heard, though we never connected it and it came after our port list.
TEST(AlsaSequencer, ReceivesFromConnectionsMadeByOthers)
{
    if (!haveSequencer())
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing; the snd-seq module is not loaded)";
    Received atOurs;
    platform::AlsaSequencer ours;
    ASSERT_TRUE(ours.open("gw-ours-" + std::to_string(getpid()), atOurs.receiver()));
    platform::AlsaSequencer later;
    ASSERT_TRUE(later.open("gw-later-" + std::to_string(getpid()), [](int, const uint8_t*, size_t, int64_t) {}));
    // Ours was opened first, so its list cannot hold the later client, while the later one's list
    // holds ours.
    EXPECT_EQ(indexOf(ours.inputs(), later.clientId()), ours.inputs().size()) << "not in our list";
    const size_t toOurs = indexOf(later.outputs(), ours.clientId());
    ASSERT_LT(toOurs, later.outputs().size());
    // The connection is made from the other side; ours makes no connect call in this test.
    ASSERT_TRUE(later.connectOutput(toOurs, true));
    const uint8_t note[] = {0x90, 60, 100};
    ASSERT_TRUE(later.send(toOurs, note, 3));
    ASSERT_TRUE(waitUntil([&] { return atOurs.count() >= 1; }));
    // The index given to the receiver is a place in the input list, and -1 says that the sender
    // has none.
    EXPECT_EQ(atOurs.messages[0].first, -1) << "a source outside the list";
    EXPECT_EQ(atOurs.messages[0].second, (std::vector<uint8_t>{0x90, 60, 100}));
}
