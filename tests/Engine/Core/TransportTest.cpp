/*
 * Checks when clock ticks are sent and what song position and tempo the engine works with, against
 * values computed separately in the tests. The first tests drive a Transport directly, or an
 * engine by its internal clock; the later ones hand the engine a host's transport before a block
 * and look at the note clock, groups and send effects afterwards. RecordingOutput turns offsets
 * within a block into absolute frames, which works only if the driving code moves blockStart on
 * after the block and not before. Changes to groups and effects arrive later than the tempo
 * itself, through the upkeep that follows a block.
 */
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Core/Transport.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Effects/Sends/DelayEffect.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A message sent without an offset carries frame -1, which cannot match a computed tick frame.
struct SentMessage {
    uint8_t status;
    int64_t frame; // counted from the first advance
};

// Records what the clock sends, at frames counted over every block.
class RecordingOutput : public EngineMidiOutput {
public:
    void sendMidiEvent(uint8_t status, uint8_t, uint8_t, int32_t frameOffset) noexcept override
    {
        sent.push_back({status, blockStart + frameOffset});
    }
    void sendMidiEvent(uint8_t status, uint8_t, uint8_t) override { sent.push_back({status, -1}); }
    // Start and stop messages are left out and the order of sending is kept, so entry k is tick k
    // + 1.
    std::vector<int64_t> ticks() const
    {
        std::vector<int64_t> frames;
        for (const SentMessage& m : sent)
            if (m.status == kMidiClockTick)
                frames.push_back(m.frame);
        return frames;
    }

    std::vector<SentMessage> sent;
    // First frame of the block being rendered. It must stay unchanged during the block, because
    // offsets are added to it as messages arrive.
    int64_t blockStart = 0;
};

// Block sizes that vary, as a host's do.
int blockSize(int64_t block)
{
    // The modulo below has to equal the number of sizes. The largest, 512, is also the length of
    // the output buffers in the tests that render with these sizes.
    static const int sizes[] = {512, 1, 37, 256, 500, 511, 64, 300};
    return sizes[block % 8];
}

// Tick k (from 1) falls on the first frame (0-based) after which
// k x 60 x 10^6 x rate <= frames x 24 x tempo in millionths.
int64_t tickFrame(int64_t k, int rate, int64_t tempoMicros)
{
    // Integer arithmetic keeps the expectation free of rounding drift, and 128 bits leave room for
    // large tick numbers: at 96000 Hz the product passes 64 bits after about 1.6 million ticks.
    const __int128 needed = static_cast<__int128>(k) * 60 * 1000000 * rate;
    const __int128 step = static_cast<__int128>(24) * tempoMicros;
    // Rounds up to the number of frames needed, then turns that count into an index. Tick 1 at
    // 44100 Hz and 120 beats a minute needs 918.75 frames, hence 919, and falls on frame 918.
    return static_cast<int64_t>((needed + step - 1) / step) - 1;
}

// Runs the clock over frames in varying blocks, recording what it sends.
void run(Transport& transport, RecordingOutput& out, int64_t frames, int64_t& block)
{
    // The block counter belongs to the caller, so a second run goes on in the size pattern where
    // the first stopped.
    int64_t done = 0;
    while (done < frames) {
        // The last block is cut short so that exactly the requested number of frames passes.
        const int n = static_cast<int>(std::min<int64_t>(blockSize(block++), frames - done));
        transport.advance(n, &out);
        out.blockStart += n;
        done += n;
    }
}

TEST(TransportClock, TicksFallOnTheComputedFrames)
{
    const int rates[] = {44100, 48000, 96000, 22050};
    // At 1 beat a minute a tick takes 2.5 seconds, so the three-second run below still holds one
    // for the slowest tempo.
    const float tempos[] = {120.0f, 133.333f, 60.5f, 999.0f, 1.0f, 87.25f};
    for (int rate : rates) {
        for (float tempo : tempos) {
            SCOPED_TRACE(testing::Message() << tempo << " bpm at " << rate << " Hz");
            Transport transport(rate);
            transport.setTempo(tempo);
            transport.setClockOutput(true);
            RecordingOutput out;
            int64_t block = 0;
            run(transport, out, 3 * int64_t{rate}, block);
            const std::vector<int64_t> ticks = out.ticks();
            ASSERT_FALSE(ticks.empty());
            // The expectation uses the tempo the transport reports in millionths, as a value like
            // 133.333 has no exact float.
            for (size_t k = 0; k < ticks.size(); ++k)
                ASSERT_EQ(ticks[k], tickFrame(static_cast<int64_t>(k) + 1, rate, transport.tempoMicros())) << k;
            EXPECT_EQ(transport.clockTicks(), static_cast<int64_t>(ticks.size()));
            // The next tick must lie beyond the run; otherwise one missing at the very end would
            // go unnoticed.
            EXPECT_GE(tickFrame(static_cast<int64_t>(ticks.size()) + 1, rate, transport.tempoMicros()), 3 * rate);
            EXPECT_GE(transport.clockFraction(), 0.0);
            EXPECT_LT(transport.clockFraction(), 1.0);
        }
    }
}

TEST(TransportClock, ClockAt120BpmSends48TicksASecond)
{
    Transport transport(44100);
    transport.setClockOutput(true);
    RecordingOutput out;
    int64_t block = 0;
    run(transport, out, 44100, block);
    // No tempo is set, so this also fixes the default at 120. Tick 48 needs exactly 48 x 918.75 =
    // 44100 frames and lands on the last frame of the second, so a tick due exactly at a frame's
    // end still counts.
    EXPECT_EQ(out.ticks().size(), 48u);
    // 0.4 is 24 ticks a quarter divided by 60 seconds.
    EXPECT_DOUBLE_EQ(transport.ticksPerFrame(), 0.4 * 120 / 44100);
    EXPECT_DOUBLE_EQ(transport.songPosition(), 48.0);
}

// A float counter stops counting at 2^24; this one goes on, on schedule.
TEST(TransportClock, CountsOnPastTwoToTheTwentyFourTicks)
{
    // A low rate keeps the run affordable: at 0.3996 ticks a frame the target takes about 42
    // million frames, and 44100 Hz would take 44 times as many.
    constexpr int rate = 1000;
    Transport transport(rate);
    transport.setTempo(999.0f);
    transport.setClockOutput(true);
    const int64_t target = (int64_t{1} << 24) + 500;
    // One more than the target's frame index, so the run ends right on that tick.
    const int64_t frames = tickFrame(target, rate, 999000000) + 1;
    RecordingOutput out;
    int64_t done = 0;
    // Skips ahead without an output, which still counts ticks. Between 1 and 512 frames are left
    // for the recorded part, so the target tick is among them.
    while (done < frames - 512) {
        transport.advance(512, nullptr);
        done += 512;
    }
    // The skipped blocks did not pass through run, so the recorder has to be told where it now
    // stands.
    out.blockStart = done;
    int64_t block = 0;
    run(transport, out, frames - done, block);
    EXPECT_EQ(transport.clockTicks(), target);
    const std::vector<int64_t> ticks = out.ticks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), tickFrame(target, rate, transport.tempoMicros()));
    EXPECT_GT(transport.songPosition(), static_cast<double>(int64_t{1} << 24));
}

TEST(TransportClock, StartAndStopResetTheClockAndAreSentFirst)
{
    Transport transport(48000);
    transport.setClockOutput(true);
    RecordingOutput out;
    int64_t block = 0;
    run(transport, out, 10000, block);
    ASSERT_GT(transport.clockTicks(), 0);

    const bool states[] = {false, true};
    for (bool running : states) {
        transport.setRunning(running);
        EXPECT_EQ(transport.running(), running);
        // Clearing after setRunning loses nothing: the transport has no output to send to until
        // the next advance, which delivers the start or stop message at offset 0.
        out.sent.clear();
        const int64_t from = out.blockStart;
        run(transport, out, 5000, block);
        ASSERT_FALSE(out.sent.empty());
        EXPECT_EQ(out.sent.front().status, running ? kMidiClockStart : kMidiClockStop);
        EXPECT_EQ(out.sent.front().frame, from);
        // The clock starts again from 0 and runs either way.
        const std::vector<int64_t> ticks = out.ticks();
        ASSERT_FALSE(ticks.empty());
        // At 48000 Hz and 120 beats a minute a tick takes 1000 frames, so the first comes 999
        // frames after the change, whichever state was set.
        EXPECT_EQ(ticks.front() - from, tickFrame(1, 48000, transport.tempoMicros()));
        // Holds only if the count went back to 0, since the recorder was cleared as well: 5000
        // frames give 5 ticks in both.
        EXPECT_EQ(transport.clockTicks(), static_cast<int64_t>(ticks.size()));
    }
}

TEST(TransportClock, ClockOutputOffSendsNothingButCounts)
{
    Transport transport(44100);
    RecordingOutput out;
    int64_t block = 0;
    // A stop would normally be announced, so this also shows that the message is held back while
    // clock output is off.
    transport.setRunning(false);
    run(transport, out, 44100, block);
    EXPECT_TRUE(out.sent.empty());
    EXPECT_EQ(transport.clockTicks(), 48);
}

TEST(TransportClock, TempoChangeTakesEffectAtTheNextBlock)
{
    Transport transport(44100);
    transport.setClockOutput(true);
    transport.advance(100, nullptr);
    const double before = transport.songPosition();
    transport.setTempo(240.0f);
    EXPECT_EQ(transport.tempo(), 240.0f);
    transport.advance(100, nullptr);
    // The second 100 frames must run wholly at the new tempo, 100 x 96 / 44100 or about 0.218
    // ticks, with the position reached before them kept.
    EXPECT_NEAR(transport.songPosition() - before, 100 * 0.4 * 240 / 44100, 1e-12);
}

TEST(TransportClock, TempoIsKeptInRange)
{
    struct Case {
        float requested;
        float kept;
    };
    // Finite values out of range go to the nearer limit, but NaN and infinity are refused and
    // leave the earlier tempo. So 1e9 gives the maximum while INFINITY gives 100.
    const Case cases[] = {{0.0f, kMinSongTempo},   {-50.0f, kMinSongTempo}, {1e9f, kMaxSongTempo},
                          {NAN, 100.0f},           {INFINITY, 100.0f},      {140.5f, 140.5f}};
    for (const Case& c : cases) {
        Transport transport;
        // A known tempo comes first, so that a refused request can be told from one that was
        // clamped.
        transport.setTempo(100.0f);
        transport.setTempo(c.requested);
        EXPECT_EQ(transport.tempo(), c.kept) << c.requested;
    }
}

TEST(TransportClock, EngineSendsClockThroughItsMidiOutput)
{
    auto engine = Engine::create(44100);
    ASSERT_TRUE(engine);
    RecordingOutput out;
    engine->setMidiOutput(&out);
    engine->transport().setClockOutput(true);
    EngineEditor editor(*engine);
    TransportControl& control = editor;
    control.setSongTempo(150.0f);
    EXPECT_EQ(control.songTempo(), 150.0f);
    control.setTransportRunning(true);
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    int64_t block = 0;
    // The last block is not cut, so rendering ends at frame 44132. A tick takes 735 frames here:
    // the 60th falls on 44099 and the 61st would come at 44834, which leaves the count at 60.
    while (out.blockStart < 44100) {
        const int n = blockSize(block++);
        engine->processBlock(outputs, 2, n);
        out.blockStart += n;
    }
    ASSERT_FALSE(out.sent.empty());
    EXPECT_EQ(out.sent.front().status, kMidiClockStart);
    const std::vector<int64_t> ticks = out.ticks();
    ASSERT_EQ(ticks.size(), 60u); // 150 beats a minute, 24 ticks each
    for (size_t k = 0; k < ticks.size(); ++k)
        EXPECT_EQ(ticks[k], tickFrame(static_cast<int64_t>(k) + 1, 44100, 150000000)) << k;
    // The recorder is declared after the engine and so destroyed before it; the engine must let go
    // of the pointer first.
    engine->setMidiOutput(nullptr);
}

} // namespace

namespace {

// An engine under its host, with the clock sent to a recorder. The declaration order matters: the
// engine and editor pointers are taken from host, which must therefore be initialized before them.
struct HostDriven {
    std::unique_ptr<EngineHost> host = EngineHost::create(44100);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    RecordingOutput out;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);

    HostDriven()
    {
        engine->setMidiOutput(&out);
        engine->transport().setClockOutput(true);
    }
    // Runs before the members are destroyed, while both the engine and the recorder it points to
    // still exist.
    ~HostDriven() { engine->setMidiOutput(nullptr); }
    // Renders one block of at most 512 frames, the size of the buffers. A null transport stands
    // for a host that says nothing; the parameter hides the member of the same name. The transport
    // has to be handed over before the render for this block to use it.
    void block(int frames, const HostTransport* host)
    {
        if (host)
            engine->updateTransport(frames, *host);
        float* outputs[2] = {left.data(), right.data()};
        engine->processBlock(outputs, 2, frames);
        engine->afterBlock();
        out.blockStart += frames;
    }
};

constexpr int32_t kFollowing = HostTransport::PositionValid | HostTransport::TempoValid;

} // namespace

TEST(HostTransport, ValidPositionDrivesTheNoteClockAndHoldsTheInternalClock)
{
    HostDriven d;
    d.block(512, nullptr);
    const int64_t ticksBefore = d.engine->transport().clockTicks();
    HostTransport host{10.5, 96.0, kFollowing | HostTransport::Playing};
    for (int i = 0; i < 100; ++i) {
        // The position moves on as a host's would at 96 beats a minute, about 0.0186 quarters for
        // each 512 frames.
        host.ppqPosition = 10.5 + i * 512 * 96.0 / 60.0 / 44100.0;
        d.block(512, &host);
        const NoteClock& clock = EngineTestPeer::noteClock(*d.engine);
        // The note clock counts 24 ticks a quarter, so the first block starts at 10.5 x 24 = 252.
        ASSERT_DOUBLE_EQ(clock.songPosition, host.ppqPosition * 24.0) << i;
        ASSERT_DOUBLE_EQ(clock.ticksPerFrame, 96.0 * 24.0 / (60.0 * 44100.0));
        ASSERT_TRUE(clock.running);
    }
    EXPECT_EQ(d.engine->transport().clockTicks(), ticksBefore) << "the internal clock held still";
    EXPECT_TRUE(d.out.ticks().empty()) << "no clock of our own while following";

    // Without a valid position the internal clock takes over again, from
    // where it held.
    HostTransport tempoOnly{0.0, 96.0, HostTransport::TempoValid};
    d.block(512, &tempoOnly);
    // Tells resuming from continuing: the host had reached about tick 296, while the internal
    // clock must still be within one tick of its held count.
    EXPECT_LT(EngineTestPeer::noteClock(*d.engine).songPosition, double(ticksBefore + 1));
    // At 96 beats a minute a tick takes about 1148 frames, so ten blocks of 512 are enough to see
    // the count rise.
    for (int i = 0; i < 10; ++i)
        d.block(512, nullptr);
    EXPECT_GT(d.engine->transport().clockTicks(), ticksBefore);
    EXPECT_FALSE(d.out.ticks().empty());
}

TEST(HostTransport, TempoSyncedGroupsFollowAHostTempoOnTheEditorsThread)
{
    EngineTestRig rig;
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    struct Step {
        double tempo;
        float groupTempo; // after the refresh
    };
    // Changes below a tenth of a beat a minute wait for a larger one.
    const Step steps[] = {{140.0, 140.0f}, {140.05, 140.0f}, {140.2, 140.2f}, {60.0, 60.0f}};
    // The steps build on each other. 140.05 is 0.05 from the 140.0 the group holds and is passed
    // over; 140.2 is 0.2 away and is taken.
    for (const Step& s : steps) {
        const float before = rig.group(0)->songTempo;
        const HostTransport host{0.0, s.tempo, kFollowing};
        rig.engine->updateTransport(256, host);
        rig.engine->processBlock(outputs, 2, 256);
        rig.engine->afterBlock();
        EXPECT_EQ(rig.group(0)->songTempo, before) << "the render does not touch the groups";
        // The group is rebuilt here and not in the three calls above, which is why its tempo is
        // compared once before this call and once after.
        rig.host->runUpkeep();
        EXPECT_FLOAT_EQ(rig.group(0)->songTempo, s.groupTempo) << s.tempo;
    }
}

TEST(HostTransport, FlagsSayWhatIsTaken)
{
    struct Case {
        int32_t flags;
        bool tempoTaken;
        bool runningAfter; // starting from stopped
    };
    // A tempo needs its own flag, and Playing counts only together with Changed. Changed without
    // Playing means stopped, which here leaves the transport as it was.
    const Case cases[] = {
        {0, false, false},
        {HostTransport::TempoValid, true, false},
        {HostTransport::Playing, false, false}, // playing without a change is no start
        {HostTransport::Changed | HostTransport::Playing, false, true},
        {HostTransport::Changed, false, false},
        {kFollowing | HostTransport::Changed | HostTransport::Playing, true, true},
    };
    for (const Case& c : cases) {
        HostDriven d;
        // A fresh engine at 90 and stopped, so that 132 or a running transport can only have come
        // from the block's flags.
        d.editor->setSongTempo(90.0f);
        d.engine->setTransportRunning(false);
        const HostTransport host{4.0, 132.0, c.flags};
        d.block(256, &host);
        EXPECT_EQ(d.engine->songTempo(), c.tempoTaken ? 132.0f : 90.0f) << std::hex << c.flags;
        EXPECT_EQ(d.engine->transportRunning(), c.runningAfter) << std::hex << c.flags;
    }
}

TEST(HostTransport, HostStopAndStartReachTheTransport)
{
    HostDriven d;
    HostTransport host{0.0, 120.0, kFollowing | HostTransport::Changed | HostTransport::Playing};
    d.block(128, &host);
    EXPECT_TRUE(d.engine->transportRunning());
    // Changed with Playing left out is how a stop is told.
    host.flags = kFollowing | HostTransport::Changed;
    d.block(128, &host);
    EXPECT_FALSE(d.engine->transportRunning());
    // The note clock must stop as well, even though a valid host position still drives it.
    EXPECT_FALSE(EngineTestPeer::noteClock(*d.engine).running);
}

TEST(HostTransport, BadValuesChangeNothing)
{
    HostDriven d;
    d.editor->setSongTempo(100.0f);
    const double bad[] = {std::nan(""), INFINITY, -5.0, 0.0};
    for (double v : bad) {
        // The same value serves as position and tempo. The tempo must stay at exactly 100, while
        // the position is only required to be finite, as -5.0 and 0.0 already are.
        HostTransport host{v, v, kFollowing};
        d.block(64, &host);
        EXPECT_EQ(d.engine->songTempo(), 100.0f) << v;
        EXPECT_TRUE(std::isfinite(EngineTestPeer::noteClock(*d.engine).songPosition)) << v;
    }
}

// The headless driver given a tempo map is a host's transport: each block
// is handed the tempo and song position at its start, playing, the engine
// follows the tempo from that block, and the host's upkeep after it rebuilds
// the tempo-synced groups, as the program's timer does. Without a map the
// blocks carry no transport and the song tempo stays the editor's.
TEST(HostTransport, TheDriversTempoMapIsAHostsTransport)
{
    EngineTestRig rig(512);
    rig.group(0)->grain.noteValue_speed.sync = true;
    rig.group(0)->grain.noteValue_speed.referenceMs = 500.0f;
    rig.publish();
    rig.editor->setSongTempo(100.0f);
    rig.driver->renderBlocks(4);
    EXPECT_EQ(rig.engine->songTempo(), 100.0f);
    EXPECT_FLOAT_EQ(rig.group(0)->songTempo, 100.0f);

    // 90 beats a minute from the next block, 180 a second (a quarter and a
    // half) later.
    const int64_t start = rig.driver->framesRendered();
    // An entry holds a frame, the quarters reached there and the tempo from there on. One second
    // at 90 beats a minute is 1.5 quarters, so the second entry continues the first without a
    // jump.
    rig.driver->setTempoMap({{start, 0.0, 90.0}, {start + 44100, 1.5, 180.0}});
    for (int block = 0; block < 200; ++block) {
        // Taken before rendering, because the note clock read afterwards holds the position at the
        // block's start.
        const int64_t at = rig.driver->framesRendered() - start;
        rig.driver->renderBlocks(1);
        // A block keeps the tempo of its first frame. The one at 44032 spans the change yet stays
        // at 90; the next, at 44544, is the first at 180 and starts at 1.5 + 444 x 3 / 44100,
        // about 1.53 quarters.
        const bool changed = at >= 44100;
        const double tempo = changed ? 180.0 : 90.0;
        const double quarters = changed ? 1.5 + (at - 44100) * 3.0 / 44100 : at * 1.5 / 44100;
        SCOPED_TRACE(testing::Message() << "the block at " << at);
        ASSERT_EQ(rig.engine->songTempo(), static_cast<float>(tempo));
        ASSERT_FLOAT_EQ(rig.group(0)->songTempo, static_cast<float>(tempo)) << "rebuilt in the upkeep after it";
        const NoteClock& clock = EngineTestPeer::noteClock(*rig.engine);
        ASSERT_NEAR(clock.songPosition, quarters * kClockTicksPerQuarter, 1e-9);
        ASSERT_DOUBLE_EQ(clock.ticksPerFrame, tempo * kClockTicksPerQuarter / (60.0 * 44100.0));
        ASSERT_TRUE(clock.running);
    }
}

// A new song tempo reaches the instrument's synced send effects as it
// reaches the groups, whether the editor sets it or a host's transport
// brings it (through the upkeep): a delay of a quarter note follows it.
TEST(HostTransport, SyncedSendEffectsFollowTheSongTempo)
{
    EngineTestRig rig(512);
    rig.instrument->delay.on = 1;
    rig.instrument->delay.time = 1.0f;
    rig.instrument->delay.noteValue_time.sync = true;
    rig.instrument->delay.noteValue_time.length = 1.0f;
    rig.publish();
    rig.editor->modelServices().updateSendEffects(0);
    // Gives the delay's length in frames once a block has been rendered, or -1 if the instrument
    // has no delay effect, which fails the comparisons below.
    const auto delayFrames = [&rig] {
        rig.driver->renderBlocks(1); // the render takes a published set's settings
        const auto* delay = static_cast<const DelayEffect*>(instrumentSendEffect(*rig.instrument, kSendDelay));
        return delay ? delay->delayFrames() : -1;
    };
    // A quarter at 120 beats a minute lasts half a second, 22050 frames; at 60 it doubles, and at
    // 90 it is 44100 x 60 / 90 = 29400.
    EXPECT_EQ(delayFrames(), 22050);
    rig.editor->setSongTempo(60.0f);
    EXPECT_EQ(delayFrames(), 44100);
    rig.driver->setTempoMap({{rig.driver->framesRendered(), 0.0, 90.0}});
    // This block brings the tempo, and the upkeep after it updates the effect. The block rendered
    // inside delayFrames then takes the new settings, so both are needed.
    rig.driver->renderBlocks(1);
    EXPECT_EQ(delayFrames(), 29400);
}
