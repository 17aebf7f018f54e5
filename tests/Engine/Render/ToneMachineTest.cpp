/*
 * Checks the marker-based grain engine, its filtered variant and the settings of the shared base
 * class. The makeEngine helper gives an engine with its first grain picked; render then drives it
 * through renderStretched in blocks and gathers the frames, the last status and the number of
 * calls. A sample that repeats one period, or a ramp, makes the expected output computable. Other
 * tests leave the renderer out and step nextGrain or read the state themselves.
 */
#include "Engine/Render/Machines/ToneMachine.h"
#include "Engine/Render/Machines/StretchedReader.h"

#include "PlaybackTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace render_test;
using render::StretchedBlock;
using render::StretchedCursor;
using render::StretchedLoop;
using render::StretchedStatus;
using render::ToneMachine;

namespace {

constexpr int kPeriod = 50;

// Marker lists live in sample memory.
class ToneMachineTest : public ::testing::Test {
    FakeSampleMemoryScope mMemory;
};

// A sample whose every period of kPeriod frames is the same ramp, with a
// period marker at the start of each.
struct PeriodicSample {
    // The double modulo keeps the phase in 0 to 49 for frames before the start too: frame -1 gives
    // phase 49 and the value 443. The second channel lies 3000 higher.
    explicit PeriodicSample(int frames)
        : sample(frames, 2, [](int c, int k) { return ((k % kPeriod + kPeriod) % kPeriod) * 7 + 100 + 3000 * c; }) {
        setMarkers(markers, evenMarkers(kPeriod, frames), frames);
    }
    // Must stay the same formula as the sample's own. A phase past the period wraps, so phase 100
    // reads as phase 0.
    static float value(int phase, int channel = 0) {
        return intToFloat(((phase % kPeriod + kPeriod) % kPeriod) * 7 + 100 + 3000 * channel);
    }
    TestSample sample;
    SliceMarkerList markers;
};

// The engine keeps a pointer to the markers, so the list must outlive the copy returned here.
// Rewind uses the settings above it and so stays last.
ToneMachine makeEngine(const SliceMarkerList& markers, int32_t endFrame, double speed, int32_t grainLength,
                       float smooth = render::kMinSmooth) {
    ToneMachine e;
    e.markerList = &markers;
    e.endFrame = endFrame;
    e.speed = speed;
    e.updateSpeedRatio();
    e.setSmooth(smooth);
    e.setGrainLength(grainLength);
    e.rewind(0.0);
    return e;
}

struct GrainRun {
    std::vector<float> out[2];
    StretchedStatus status = StretchedStatus::Playing;
    int calls = 0;
};

// Renders sub-blocks of `block` frames until `total` frames or the end.
GrainRun render(Format format, render::GrainEngine& e, const TestSample& s, int channels, int total, int block,
           StretchedLoop loop = {}, const float* pitch = nullptr) {
    GrainRun r;
    // The cursor and the loop record last for the whole run, so reading goes on where the previous
    // block stopped. The record is a copy, which leaves the caller's alone.
    StretchedCursor cursor;
    std::vector<float> buf[2] = {std::vector<float>(block), std::vector<float>(block)};
    while (static_cast<int>(r.out[0].size()) < total && r.status != StretchedStatus::Ended) {
        StretchedBlock b;
        b.channelCount = channels;
        for (int c = 0; c < channels; ++c) {
            b.channels[c] = view(format, s, c);
            b.out[c] = buf[c].data();
        }
        // The same pitch buffer serves every block, so it needs at least as many values as a block
        // has frames.
        b.pitch = pitch;
        int32_t frames = std::min(block, total - static_cast<int>(r.out[0].size()));
        r.status = withFormat(format, [&](auto f) {
            return render::renderStretched<decltype(f)>(e, cursor, loop, b, frames);
        });
        ++r.calls;
        for (int c = 0; c < channels; ++c)
            r.out[c].insert(r.out[c].end(), buf[c].begin(), buf[c].begin() + frames);
        if (r.status == StretchedStatus::LoopDone)
            break;
    }
    return r;
}

TEST_F(ToneMachineTest, PeriodicSampleKeepsItsWaveformAtEverySpeedAndPitch) {
    // Every marker starts the same period, so whatever grain the speed
    // picks, grain frame j plays phase j; the first frame of each later grain
    // is the ending grain's head carried on, phase G.
    struct Case {
        double speed;
        int grainLength; // one period of the played note
    };
    const Case cases[] = {{0.5, 50}, {1.0, 50}, {2.0, 50}, {0.5, 100}, {1.0, 25}, {2.0, 25}, {0.0, 50}, {1.0, 37}};
    PeriodicSample src(4000);
    for (Format format : kAllFormats) {
        for (const Case& c : cases) {
            ToneMachine e = makeEngine(src.markers, 4000, c.speed, c.grainLength);
            const GrainRun r = render(format, e, src.sample, 1, 1200, 128);
            ASSERT_EQ(r.out[0].size(), 1200u) << formatName(format) << " speed " << c.speed;
            for (int k = 0; k < 1200; ++k) {
                const int g = k / c.grainLength;
                const int j = k % c.grainLength;
                // With grains of 37 frames, frame 74 opens the third grain and takes phase 37, the
                // value 359, instead of phase 0.
                const float expected = PeriodicSample::value(j == 0 && g > 0 ? c.grainLength : j);
                ASSERT_NEAR(r.out[0][k], expected, 1e-6f)
                    << formatName(format) << " speed " << c.speed << " grain " << c.grainLength << " frame " << k;
            }
        }
    }
}

TEST_F(ToneMachineTest, TheSourceMovesAtTheSpeedAndTheVoiceEndsAtThePlayEnd) {
    const double speeds[] = {0.5, 1.0, 2.0};
    PeriodicSample src(3000);
    for (double speed : speeds) {
        ToneMachine e = makeEngine(src.markers, 3000, speed, kPeriod);
        const GrainRun r = render(Format::Float, e, src.sample, 1, 100000, 256);
        EXPECT_EQ(r.status, StretchedStatus::Ended) << speed;
        // The B search ends the voice when one grain ahead reaches the end.
        const double expected = 3000.0 / speed;
        // The tolerance grows as the speed falls: 250 frames around 6000 at speed 0.5, 100 around
        // 1500 at speed 2.
        EXPECT_NEAR(static_cast<double>(r.out[0].size()), expected, 2.0 * kPeriod / speed + kPeriod) << speed;
    }
}

TEST_F(ToneMachineTest, FormatsGiveTheSameFrames) {
    const auto src = TestSample::ramp(2000);
    SliceMarkerList markers;
    setMarkers(markers, {0, 90, 170, 260, 400, 520, 610, 800, 1000, 1500}, 2000);
    std::vector<float> reference;
    for (Format format : kAllFormats) {
        ToneMachine e = makeEngine(markers, 2000, 1.3, 64, 0.3f);
        e.formantShift = 1.25f; // interpolating reads
        const GrainRun r = render(format, e, *src, 1, 900, 100);
        if (reference.empty())
            reference = r.out[0];
        else
            EXPECT_EQ(r.out[0], reference) << formatName(format);
    }
}

TEST_F(ToneMachineTest, BothChannelsReplayTheSameGrains) {
    PeriodicSample src(3000);
    SliceMarkerList markers;
    // Uneven markers make the grain starts and the blend change along the way. At speed 1.7 the
    // 1000 frames reach about 1700, past the last marker at 1200.
    setMarkers(markers, {0, 70, 130, 260, 333, 500, 800, 1200}, 3000);
    ToneMachine e = makeEngine(markers, 3000, 1.7, 45, 0.5f);
    const GrainRun r = render(Format::Float, e, src.sample, 2, 1000, 160);
    ASSERT_EQ(r.out[1].size(), r.out[0].size());
    // The second channel is the first plus a constant.
    for (size_t k = 0; k < r.out[0].size(); ++k)
        ASSERT_NEAR(r.out[1][k] - r.out[0][k], intToFloat(3000), 1e-5f) << k;
}

TEST_F(ToneMachineTest, ALoopWrapsTheSourceAndCountsItsRepetitions) {
    PeriodicSample src(4000);
    ToneMachine e = makeEngine(src.markers, 4000, 1.0, kPeriod);
    StretchedLoop loop{0.0, 1000.0, true, 2};
    const GrainRun r = render(Format::Float, e, src.sample, 1, 100000, 256, loop);
    EXPECT_EQ(r.status, StretchedStatus::LoopDone);
    // Two passes of the 1000-frame loop at speed 1, wrapped at grain ends.
    EXPECT_NEAR(static_cast<double>(r.out[0].size()), 2000.0, 2.0 * kPeriod);
    EXPECT_LT(e.state.sourcePosition + e.state.loopOffset, 1000.0);
}

TEST_F(ToneMachineTest, APitchAboveTheGrainLengthStillPlaysOneFramePerGrain) {
    // The ratio would leave grains of no frames, which read nothing and ask
    // for the next grain for ever.
    PeriodicSample src(4000);
    ToneMachine e = makeEngine(src.markers, 4000, 1.0, 16);
    std::vector<float> pitch(512, 1000.0f);
    e.pitchInput = 1000.0;
    e.nextGrain(0.0f, nullptr);
    EXPECT_GE(e.framesLeft(0), 1);
    // The increment is one over the fade length, so a fade of zero frames would make it infinite.
    EXPECT_TRUE(std::isfinite(e.state.fadeIncrement));
    const GrainRun r = render(Format::Float, e, src.sample, 1, 512, 512, {}, pitch.data());
    EXPECT_EQ(r.out[0].size(), 512u);
    // A call that returned early with the voice still playing would make render call again.
    EXPECT_EQ(r.calls, 1);
}

TEST_F(ToneMachineTest, TheMarkerSearchTakesAFewLookupsAtAnySpeedAndMarkerSpacing) {
    struct Case {
        double speed;
        std::vector<int32_t> markers;
        int32_t frames;
    };
    const Case cases[] = {
        {0.001, {0, 1000000}, 2000000}, // slow steps towards a far marker
        {0.0002, {0, 5, 10, 400000}, 500000},
        {8.0, {0}, 1000000},             // one marker only
        {0.01, {0, 0, 0, 0, 900000}, 1000000}, // equal markers
    };
    for (const Case& c : cases) {
        SliceMarkerList markers;
        setMarkers(markers, c.markers, c.frames);
        ToneMachine e = makeEngine(markers, c.frames, 1.0, 16);
        e.speed = c.speed;
        e.updateSpeedRatio();
        for (int g = 0; g < 50; ++g) {
            if (!e.nextGrain(static_cast<float>(e.framesLeft(0)), nullptr))
                break;
            // At speed 0.001 a grain of 16 frames moves the source by 0.016 frames, so a search
            // that advanced one such step at a time towards marker 1000000 would take millions of
            // them.
            ASSERT_LE(e.searchSteps(), 4) << "speed " << c.speed;
            // Nothing is rendered here, so the test moves the source past the grain itself.
            e.state.sourcePosition += e.step * e.state.grainFrames;
        }
    }
}

TEST_F(ToneMachineTest, TheBlendMovesFromMarkerAToMarkerB) {
    // A ramp sample: pair A reads frame k, pair B frame k + 100; the blend
    // reaches B when the source has covered the span to B.
    const auto src = TestSample::ramp(2000);
    SliceMarkerList markers;
    setMarkers(markers, evenMarkers(100, 2000), 2000);
    ToneMachine e = makeEngine(markers, 2000, 1.0, 100, 1.0f);
    const GrainRun r = render(Format::Float, e, *src, 1, 100, 100);
    for (int k = 0; k < 100; ++k) {
        const float v = static_cast<float>(k) / 100.0f;
        // The sum comes to ramp frame 2k: at k = 50, half of frame 50 and half of frame 150 make
        // frame 100.
        const float expected = (1.0f - v) * intToFloat(k + kRampOffset) + v * intToFloat(k + 100 + kRampOffset);
        ASSERT_NEAR(r.out[0][k], expected, 1e-6f) << k;
    }
}

// The filtered tone machine's high-pass: unit gain at the Nyquist
// frequency, none at DC, so a constant sample dies away while a grain's
// waveform passes.
TEST_F(ToneMachineTest, TheFilteredToneMachineTakesOutTheOffset) {
    render::ToneMachineFiltered design;
    design.setSampleRate(44100.0f);
    float c[5];
    design.dcCoefficients(c); // b0, b1, b2, a1, a2
    // The recursion adds a1 and a2, so the gain is (b0 + b1*z + b2*z*z) / (1 - a1*z - a2*z*z),
    // where z stands for a delay of one frame: -1 at the Nyquist frequency and 1 at DC. The two
    // checks put those values in.
    EXPECT_NEAR((c[0] - c[1] + c[2]) / (1.0f + c[3] - c[4]), 1.0f, 1e-5f);
    EXPECT_NEAR((c[0] + c[1] + c[2]) / (1.0f - c[3] - c[4]), 0.0f, 1e-4f);

    const TestSample constant(44100, 2, [](int, int) { return 8000; });
    SliceMarkerList markers;
    setMarkers(markers, evenMarkers(kPeriod, 44100), 44100);
    for (bool filtered : {false, true}) {
        render::ToneMachineFiltered f;
        ToneMachine plain;
        ToneMachine& e = filtered ? static_cast<ToneMachine&>(f) : plain;
        // The settings are made here and not through makeEngine, which returns a plain ToneMachine
        // by value and would cut the filter off. The sample rate matters because the filter's
        // coefficients depend on it.
        e.setSampleRate(44100.0f);
        e.markerList = &markers;
        e.endFrame = 44100;
        e.speed = 1.0;
        e.updateSpeedRatio();
        e.setSmooth(0.5f);
        e.setGrainLength(kPeriod);
        e.rewind(0.0);
        const GrainRun r = render(Format::Float, e, constant, 2, 30000, 512);
        ASSERT_EQ(r.out[0].size(), 30000u);
        for (int ch = 0; ch < 2; ++ch) {
            // Only the last frame is looked at, since the filter needs time to let the offset
            // decay; after 30000 frames less than 1 percent may remain.
            const float last = r.out[ch].back();
            if (filtered)
                EXPECT_LT(std::fabs(last), 0.01f * intToFloat(8000)) << ch;
            else
                EXPECT_NEAR(last, intToFloat(8000), 1e-6f) << ch;
        }
    }
}

TEST_F(ToneMachineTest, NoMarkersOrNoPlayRegionEndTheVoice) {
    const auto src = TestSample::ramp(500);
    SliceMarkerList empty;
    ToneMachine e = makeEngine(empty, 500, 1.0, 32);
    EXPECT_EQ(render(Format::Float, e, *src, 1, 512, 512).status, StretchedStatus::Ended);
    SliceMarkerList markers;
    setMarkers(markers, {0, 100}, 500);
    ToneMachine ended = makeEngine(markers, 0, 1.0, 32);
    const GrainRun r = render(Format::Float, ended, *src, 1, 512, 512);
    EXPECT_EQ(r.status, StretchedStatus::Ended);
    // The rewind may already have picked a grain, so up to one grain of 32 frames may come out
    // before the voice ends.
    EXPECT_LE(r.out[0].size(), 32u);
}

TEST(GrainEngineTest, SettingsFollowTheirLimits) {
    ToneMachine e;
    for (int32_t n : {0, 15, -4}) {
        e.setGrainLength(n);
        EXPECT_EQ(e.state.grainLength, 16);
    }
    e.setGrainLength(300);
    EXPECT_EQ(e.state.grainLength, 300);

    // With no frames in the grain the fade length has no usable reciprocal, so the increment falls
    // back to 1, a fade done in one frame.
    e.state.grainFrames = 0;
    e.setSmooth(0.0f);
    EXPECT_EQ(e.smooth, render::kMinSmooth);
    EXPECT_EQ(e.state.fadeIncrement, 1.0f);

    // Modulation -1 quarters the speed, 3 to 0.75. Upwards the step stops at 8, short of the 12 a
    // fourfold speed would give.
    e.speed = 3.0;
    e.speedModulation = 1.0;
    e.updateSpeedRatio();
    EXPECT_EQ(e.step, 8.0);
    e.speedModulation = -1.0;
    e.updateSpeedRatio();
    EXPECT_EQ(e.step, 0.75);
}

TEST(GrainEngineTest, CrossfadeRisesOverTheSmoothPartOfTheGrain) {
    ToneMachine e;
    // setSmooth turns the grain's frames into the fade increment, so they are set before it: 0.5
    // of 100 frames gives a fade of 50 and an increment of 0.02.
    e.state.grainFrames = 100;
    e.setSmooth(0.5f); // 50 frames of fade
    struct Case {
        int counter;
        float weight;
    };
    // The rise is a curve and not a line: frame 5 is a tenth of the way, and 4 * 0.1 * 0.1 * 0.1 =
    // 0.004; the same cubic gives 0.5 at frame 25. From frame 50 on the weight stays at 1.
    for (const Case& c : {Case{0, 0.0f}, Case{25, 0.5f}, Case{50, 1.0f}, Case{99, 1.0f}, Case{5, 0.004f}}) {
        e.state.grainCounter = c.counter;
        EXPECT_NEAR(e.crossfadeWeight(), c.weight, 1e-6f) << c.counter;
    }
}

TEST(GrainEngineTest, CopySettingsTakesTheGroupsSettingsButNotTheGrain) {
    ToneMachine group;
    group.formantShift = 0.8f;
    group.smooth = 0.25f;
    group.step = 2.0;
    group.speed = 2.0;
    ToneMachine voice;
    // The voice keeps its own grain, so the copied smooth has to be turned into an increment for
    // it: 0.25 of 40 frames is a fade of 10, one tenth per frame.
    voice.state.grainFrames = 40;
    voice.state.grainLength = 77;
    voice.copySettings(group);
    EXPECT_EQ(voice.formantShift, 0.8f);
    EXPECT_EQ(voice.smooth, 0.25f);
    EXPECT_EQ(voice.state.fadeIncrement, 0.1f);
    EXPECT_EQ(voice.step, 2.0);
    EXPECT_EQ(voice.state.grainLength, 77);
}

} // namespace
