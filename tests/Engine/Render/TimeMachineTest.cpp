/*
 * Checks the time-stretching grain engine by rendering samples whose values reveal the frames they
 * came from, or by reading the engine's grain state directly. makeEngine sets up an engine and
 * rewinds it, which picks the first grain; play then calls renderStretched block by block with one
 * cursor, so a grain can run across a block border. The engine carries the grain state between the
 * calls, and the returned status tells when the voice has ended.
 */
#include "Engine/Render/Machines/TimeMachine.h"
#include "Engine/Render/Machines/StretchedReader.h"

#include "PlaybackTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace render_test;
using render::StretchedBlock;
using render::StretchedCursor;
using render::StretchedLoop;
using render::StretchedStatus;
using render::TimeMachine;

namespace {

class TimeMachineTest : public ::testing::Test {
    // As a fixture member it outlives the marker lists that the test bodies build as locals, so
    // their memory is still there when they are destroyed.
    FakeSampleMemoryScope mMemory;
};

// Rewind comes last because it picks the first grain from the settings made before it: the grid
// from the grain length, and in high quality the period from the markers. The engine keeps the
// markers by pointer, so the list must outlive it.
TimeMachine makeEngine(int32_t endFrame, double speed, int32_t grainLength, double start,
                       const SliceMarkerList* markers = nullptr, bool hiQuality = false) {
    TimeMachine e;
    e.markerList = markers;
    e.endFrame = endFrame;
    e.hiQuality = hiQuality;
    e.speed = speed;
    e.updateSpeedRatio();
    e.setGrainLength(grainLength);
    e.setSmooth(render::kMinSmooth);
    e.rewind(start);
    return e;
}

// Renders until `total` frames or the end, in sub-blocks of `block` frames.
std::vector<float> play(Format format, TimeMachine& e, const TestSample& s, double pitchRate, int total, int block,
                        StretchedStatus* last = nullptr) {
    std::vector<float> out;
    std::vector<float> buf(block);
    StretchedCursor cursor;
    StretchedLoop loop;
    StretchedStatus status = StretchedStatus::Playing;
    while (static_cast<int>(out.size()) < total && status == StretchedStatus::Playing) {
        StretchedBlock b;
        b.channels[0] = view(format, s, 0);
        b.out[0] = buf.data();
        b.pitchRate = pitchRate;
        // The last block is cut to what is left, for example 92 frames after eleven blocks of 128
        // when 1500 are asked for. The renderer lowers the count when the voice ends inside a
        // block.
        int32_t frames = std::min(block, total - static_cast<int>(out.size()));
        status = withFormat(format, [&](auto f) {
            return render::renderStretched<decltype(f)>(e, cursor, loop, b, frames);
        });
        out.insert(out.end(), buf.begin(), buf.begin() + frames);
    }
    if (last)
        *last = status;
    return out;
}

TEST_F(TimeMachineTest, GridGrainsFollowTheSpeedAndPlayAtThePitch) {
    // A ramp tells which source frame each output came from. Grains of G
    // source frames start on the grid at or below the source position,
    // which moves `speed` frames per output frame; inside a grain the read
    // advances at the pitch rate. The first frame of every later grain is
    // the ending grain's head carried on (the crossfade is one frame).
    constexpr int G = 100;
    struct Case {
        double speed;
        double rate; // -12, 0, +12 semitones
    };
    const Case cases[] = {{0.5, 0.5}, {0.5, 1.0}, {0.5, 2.0}, {1.0, 0.5}, {1.0, 1.0},
                          {1.0, 2.0}, {2.0, 0.5}, {2.0, 1.0}, {2.0, 2.0}, {0.0, 1.0}};
    // At speed 2 the 1500 frames move the source 3000 frames on from 250, well short of frame
    // 6000, so the voice keeps playing in every case.
    const auto src = TestSample::ramp(6000);
    for (Format format : kAllFormats) {
        for (const Case& c : cases) {
            TimeMachine e = makeEngine(6000, c.speed, G, 250.0);
            const std::vector<float> out = play(format, e, *src, c.rate, 1500, 128);
            ASSERT_EQ(out.size(), 1500u);
            const int grainOut = static_cast<int>(std::ceil(G / c.rate));
            double x = 250.0;
            int start = 200;
            int previous = 0;
            for (int k = 0; k < 1500; ++k) {
                const int g = k / grainOut;
                const int j = k % grainOut;
                if (j == 0 && g > 0) {
                    previous = start;
                    // At speed 2 and rate 0.5 the first grain lasts 200 frames, so x goes from 250
                    // to 650 and the next grain starts at 600.
                    x += grainOut * c.speed;
                    start = static_cast<int>(x / G) * G;
                }
                const double at = j == 0 && g > 0 ? previous + grainOut * c.rate : start + j * c.rate;
                // Between two frames the read is linear: position 200.5 gives the ramp's value at
                // 200 plus half a step.
                const float expected = intToFloat(static_cast<int>(at) + kRampOffset) +
                                       static_cast<float>(at - std::trunc(at)) * intToFloat(1);
                ASSERT_NEAR(out[k], expected, 2e-6f) << formatName(format) << " speed " << c.speed << " rate "
                                                     << c.rate << " frame " << k;
            }
        }
    }
}

TEST_F(TimeMachineTest, TheVoiceEndsWhenTheSourceReachesThePlayEnd) {
    const auto src = TestSample::ramp(3000);
    for (double speed : {0.5, 1.0, 2.0}) {
        TimeMachine e = makeEngine(3000, speed, 100, 0.0);
        StretchedStatus status;
        const std::vector<float> out = play(Format::Float, e, *src, 1.0, 100000, 512, &status);
        EXPECT_EQ(status, StretchedStatus::Ended);
        // 6000, 3000 and 1500 frames, give or take one grain of 100.
        EXPECT_NEAR(static_cast<double>(out.size()), 3000.0 / speed, 100.0) << speed;
    }
}

TEST_F(TimeMachineTest, GrainSizeModulationMovesOnALogScaleBetweenItsLimits) {
    struct Case {
        int32_t grainLength;
        double modulation;
        int32_t frames;
    };
    const Case cases[] = {
        {2205, 0.5, 4410}, {2205, 1.0, 4410}, {2205, -1.0, 13}, {22050, -1.0, 66}, {2205, 0.0005, 2205},
    };
    for (const Case& c : cases) {
        TimeMachine e;
        // The limits depend on the sample rate, so it is set first. At 44100 both 0.5 and 1.0 stop
        // at 4410 frames, a tenth of a second, while 0.0005 is too small to change the length.
        e.setSampleRate(44100.0f);
        e.setGrainLength(c.grainLength);
        EXPECT_EQ(e.modulatedGrainLength(c.modulation), c.frames) << c.grainLength << " " << c.modulation;
    }
}

TEST_F(TimeMachineTest, GridStartAndLeadFactor) {
    TimeMachine e = makeEngine(100000, 1.0, 300, 1000.7);
    // 1000.7 lies in the fourth grid cell of 300 frames, which starts at 900.
    EXPECT_EQ(e.state.grainStartA, 900);
    // The first grain has no earlier one to fade from, so it starts at full weight; the next grain
    // starts its fade at 0.
    EXPECT_EQ(e.fadeStartWeight, 1.0f);
    EXPECT_TRUE(e.nextGrain(0.0f, nullptr));
    EXPECT_EQ(e.fadeStartWeight, 0.0f);
    struct Lead {
        double step, factor;
    };
    for (const Lead& l : {Lead{1.0, 0.0}, Lead{0.2, 8.0}, Lead{0.5, 1.5}, Lead{2.0, -0.5}})
        EXPECT_EQ(TimeMachine::leadFactor(l.step), l.factor) << l.step;
}

TEST_F(TimeMachineTest, HighQualityGrainsStartAtPeriodsAndLastWholePeriods) {
    SliceMarkerList markers;
    setMarkers(markers, evenMarkers(30, 3000), 3000);
    TimeMachine e = makeEngine(3000, 1.0, 100, 75.0, &markers, true);
    // The period that holds frame 75 starts at 60. Three periods reach 150, only 90 frames on, so
    // a fourth is added and the grain ends at 180.
    EXPECT_EQ(e.state.grainStartA, 60);
    EXPECT_EQ(e.state.grainFrames, 120); // the first period end at least 100 frames on
}

TEST_F(TimeMachineTest, HighQualityWalkEndsWhereTheMarkersStopShort) {
    // A corrupt analysis cache: the markers end long before the play end.
    struct Case {
        std::vector<int32_t> markers;
        int32_t endFrame;
        int32_t frames;
    };
    const Case cases[] = {
        {{0, 30, 60}, 10000, 100},        // the grain length
        {{0, 30, 60}, 80, 80},            // the play end
        {std::vector<int32_t>(5000, 0), 10000, 100}, // equal markers
    };
    for (const Case& c : cases) {
        SliceMarkerList markers;
        setMarkers(markers, c.markers, c.endFrame);
        TimeMachine e = makeEngine(c.endFrame, 1.0, 100, 0.0, &markers, true);
        EXPECT_EQ(e.state.grainFrames, c.frames) << c.markers.size() << " markers";
        // Equal markers never bring the walk closer to the grain length, so its steps are capped
        // instead of running through all 5000.
        EXPECT_LE(e.walkSteps(), 256);
    }
}

TEST_F(TimeMachineTest, EveryGrainHasAFrameAndEveryCallReturns) {
    // Worst settings: the smallest grains, a standing source, rates far
    // from 1. Each call fills its frames or ends the voice.
    const auto src = TestSample::ramp(500);
    SliceMarkerList markers;
    setMarkers(markers, {0, 0, 0, 499}, 500);
    for (bool hq : {false, true}) {
        for (double rate : {0.0, 1e-6, 1.0, 64.0, -3.0}) {
            // At speed 0 the source stays at frame 10 and never reaches the end, so 512 frames are
            // due at each rate, the negative one included.
            TimeMachine e = makeEngine(500, 0.0, 16, 10.0, &markers, hq);
            e.setSampleRateValue(1.0f); // grain-size modulation gives 0-frame grains
            e.pitchInput = -1.0;
            StretchedStatus status;
            const std::vector<float> out = play(Format::Float, e, *src, rate, 512, 512, &status);
            EXPECT_EQ(out.size(), 512u) << "rate " << rate;
            EXPECT_GE(e.state.grainFrames, 1);
        }
    }
}

TEST_F(TimeMachineTest, BothChannelsReplayTheSameGrains) {
    const auto src = TestSample::ramp(4000, 2);
    TimeMachine e = makeEngine(4000, 1.5, 90, 40.0);
    e.setSmooth(0.4f);
    StretchedCursor cursor;
    StretchedLoop loop;
    std::vector<float> a(700), b(700);
    StretchedBlock block;
    block.channelCount = 2;
    block.channels[0] = view(Format::Float, *src, 0);
    block.channels[1] = view(Format::Float, *src, 1);
    block.out[0] = a.data();
    block.out[1] = b.data();
    block.pitchRate = 1.25;
    int32_t frames = 700;
    ASSERT_EQ(render::renderStretched<FloatFrames>(e, cursor, loop, block, frames), StretchedStatus::Playing);
    // The crossfade mixes two grains with weights that add up to 1, so the constant distance
    // between the channels survives it. It would change if the second channel started from the
    // grain state the first one left behind.
    for (int k = 0; k < frames; ++k)
        ASSERT_NEAR(b[k] - a[k], intToFloat(4000), 1e-5f) << k;
}

} // namespace
