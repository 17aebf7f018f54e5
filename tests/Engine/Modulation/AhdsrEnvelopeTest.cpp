#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using modtest::Built;
using modtest::inBlocks;

namespace {

struct Times {
    float attack, hold, decay, sustain, release, curve;
};

AhdsrEnvelope& setUp(const Built& built, Times t, int controlStep = 1, float amount = 1.0f)
{
    auto& env = built.as<AhdsrEnvelope>();
    env.setControlStep(controlStep);
    env.setAmount(amount, false);
    env.setSustainLevel(t.sustain);
    env.setAttackCurve(t.curve);
    env.setAttackTime(t.attack);
    env.setHoldTime(t.hold);
    env.setDecayTime(t.decay);
    env.setReleaseTime(t.release);
    env.reset();
    return env;
}

// Per-frame values (amount 1, so the amplitude output is the stage value) and stages.
struct Trace {
    std::vector<float> value;
    std::vector<int> stage;
};

Trace run(AhdsrEnvelope& env, int frames, int releaseAt = -1)
{
    Trace t;
    for (int i = 0; i < frames; ++i) {
        if (i == releaseAt)
            env.release(0);
        float one = 1.0f;
        t.stage.push_back(static_cast<int>(env.stage()));
        env.renderAmplitude({&one, nullptr, 1});
        t.value.push_back(one);
    }
    return t;
}

int firstFrameOfStage(const Trace& t, int stage)
{
    for (size_t i = 0; i < t.stage.size(); ++i)
        if (t.stage[i] == stage)
            return static_cast<int>(i);
    return -1;
}

// The stage walk worked out one frame at a time in its plainest form, from
// the envelope's stage table: a value's curve is the anchor of its group of
// eight (counted from the stage's start, or from where a new ratio took
// over) times the ratio to the power of its place in the group, and the
// anchor moves on by the eighth power. Only the settings come from the
// envelope; the place in the stage, the chain and the curve under way are
// the walk's own.
struct FrameWalk {
    struct Stage {
        double curve, ratio;
        float scale, offset;
        uint32_t increment;
    };
    Stage stages[AhdsrEnvelope::kStages];
    int stage = 0;
    uint32_t phase = 0;
    double anchor = 0.0;
    int step = 0;

    // The table after a restart (restart), or after a release or a new stage
    // time, which leave the curve under way as it is.
    void take(const AhdsrEnvelope& env, bool restart)
    {
        if (restart) {
            stage = static_cast<int>(env.stage());
            phase = 0;
            step = 0;
        }
        for (int s = 0; s < AhdsrEnvelope::kStages; ++s) {
            const double curve = stages[s].curve;
            stages[s] = {env.stageCurve(s), env.stageRatio(s), env.stageScale(s), env.stageOffset(s),
                         static_cast<uint32_t>(env.stageIncrement(s))};
            if (!restart && s == stage)
                stages[s].curve = curve;
        }
    }
    float next()
    {
        Stage& s = stages[stage];
        const double m = s.ratio, m2 = m * m, m3 = m2 * m, m4 = m2 * m2;
        const double powers[9] = {1.0, m, m2, m3, m4, m4 * m, m4 * m2, m4 * m3, m4 * m4};
        if (step == 0 || anchor * powers[step] != s.curve) {
            anchor = s.curve;
            step = 0;
        }
        const auto value = static_cast<float>((anchor * powers[step] - 0.075) * s.scale + s.offset);
        if (++step == 8) {
            anchor *= powers[8];
            step = 0;
        }
        s.curve = anchor * powers[step];
        const uint32_t moved = phase + s.increment;
        if (moved & 0x80000000u) {
            stage = std::min(stage + 1, AhdsrEnvelope::kStages - 1);
            phase = 0;
            step = 0;
        } else {
            phase = moved;
        }
        return value;
    }
};

} // namespace

// 10 ms attack, 5 ms hold, 20 ms decay at 44100 Hz: 441, 220 and 882 frames,
// each lasting one step more since none is a power of two.
TEST(AhdsrEnvelopeTest, StagesLastTheirTimesAndHoldTheirLevels)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {10, 5, 20, 0.5f, 30, 0});
    Trace t = run(env, 3000, 2000);
    EXPECT_NEAR(t.value[0], 0.0f, 1e-6f);
    EXPECT_EQ(firstFrameOfStage(t, 1), 442);
    EXPECT_EQ(firstFrameOfStage(t, 2), 442 + 221);
    EXPECT_EQ(firstFrameOfStage(t, 3), 442 + 221 + 883);
    for (int i = 443; i < 442 + 221; ++i)
        ASSERT_EQ(t.value[i], 1.0f) << i;
    for (int i = 1547; i < 2000; ++i)
        ASSERT_EQ(t.value[i], 0.5f) << i;
    EXPECT_NEAR(t.value[441], 1.0f, 0.01f); // the top of the attack
    for (int i = 1; i < 441; ++i)
        ASSERT_GT(t.value[i], t.value[i - 1]) << i;
    for (int i = 664; i < 1546; ++i)
        ASSERT_LE(t.value[i], t.value[i - 1] + 1e-7f) << i;
    // Released in sustain: the release falls from 0.5 to 0 in 1323 frames.
    int release = firstFrameOfStage(t, 4);
    EXPECT_NEAR(release, 2001, 1);
    EXPECT_NEAR(t.value[release], 0.5f, 1e-6f);
    Trace rest = run(env, 1400);
    int finished = firstFrameOfStage(rest, 5);
    EXPECT_NEAR(finished + 3000 - release, 1324, 1);
    EXPECT_TRUE(env.isFinished());
    EXPECT_EQ(rest.value.back(), 0.0f);
}

// Whole blocks give the bits of one frame at a time, on both channels and in
// the record buffer, through every stage: a held sustain and the finished
// stage are one value for the whole block, the moving stages are not. Blocks
// that split the eight values between two anchors of the curve's chain give
// them all the same.
TEST(AhdsrEnvelopeTest, BlocksMatchSingleFramesThroughEveryStage)
{
    struct Case {
        int block;
        bool stereo, record;
    };
    const Times times{10, 5, 20, 0.5f, 30, 0};
    constexpr int kFrames = 5000;
    constexpr int kReleaseNear = 2048; // released at the block start at or before it
    for (Case c : {Case{512, false, false}, Case{512, true, true}, Case{64, false, true}, Case{256, true, false},
                   Case{37, false, false}, Case{13, true, true}, Case{3, false, false}}) {
        const int releaseAt = kReleaseNear - kReleaseNear % c.block;
        Built reference(7), blocked(7);
        AhdsrEnvelope& one = setUp(reference, times, 1, 0.8f);
        AhdsrEnvelope& env = setUp(blocked, times, 1, 0.8f);
        Trace expected = run(one, releaseAt);
        one.release(0);
        Trace rest = run(one, kFrames - releaseAt);
        expected.value.insert(expected.value.end(), rest.value.begin(), rest.value.end());
        if (c.record)
            env.setBufferMode(BufferMode::Replay);
        std::vector<float> left(kFrames, 1.0f), right(kFrames, 1.0f), record(512);
        inBlocks(
            kFrames,
            [&](int offset, int n) {
                if (offset == releaseAt)
                    env.release(0);
                env.beginSubBlock({0, c.record ? record.data() : nullptr});
                env.renderAmplitude({left.data() + offset, c.stereo ? right.data() + offset : nullptr, n});
                for (int i = 0; c.record && i < n; ++i)
                    ASSERT_EQ(record[i] * 0.8f, left[offset + i]) << c.block << " at " << offset + i;
            },
            c.block);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(left[i], expected.value[i]) << c.block << " at " << i;
            ASSERT_EQ(right[i], c.stereo ? expected.value[i] : 1.0f) << c.block << " at " << i;
        }
        EXPECT_TRUE(env.isFinished()) << c.block;
    }
}

// Blocks of any length give the bits of a frame-by-frame walk of the stage
// table, in every form and whatever the place in the groups of eight at which
// the blocks start (a lead-in of single frames): through an attack, a hold
// and a decay whose time changes part way (the new ratio takes over from the
// curve under way), a release in the middle of a group, at a block start or
// some values into the block, and the release to its end.
TEST(AhdsrEnvelopeTest, BlocksFollowAFrameByFrameWalkOfTheStageTable)
{
    enum Form { Mono, Stereo, Recorded, Pitch, Unipolar };
    const std::vector<std::vector<int>> patterns = {{1},  {7},  {31},  {32},
                                                    {33}, {64}, {512}, {5, 32, 1, 64, 33, 7, 31, 512}};
    constexpr int kFrames = 5000;
    constexpr int kNewDecayNear = 400;
    constexpr int kReleaseNear = 1500;
    int run = 0;
    for (const std::vector<int>& blocks : patterns) {
        for (int leadIn = 0; leadIn < 8; ++leadIn, ++run) {
            const auto form = static_cast<Form>(run % 5);
            const int releaseOffset = run % 3 == 0 ? 0 : 1 + run % 11;
            SCOPED_TRACE(testing::Message() << "blocks " << blocks[0] << " (of " << blocks.size() << "), lead-in "
                                            << leadIn << ", form " << form << ", release offset " << releaseOffset);
            Built built(7);
            // 132, 44, 1764 and 1102 frames: no stage ends on a group's end.
            AhdsrEnvelope& env = setUp(built, {3, 1, 40, 0.4f, 25, -0.3f});
            FrameWalk walk;
            walk.take(env, true);
            std::vector<float> record(512);
            if (form == Recorded)
                env.setBufferMode(BufferMode::Replay);
            bool newDecay = false, released = false;
            int done = 0;
            for (int b = 0; done < kFrames; ++b) {
                int n = b < leadIn ? 1 : blocks[static_cast<size_t>(b - leadIn) % blocks.size()];
                n = std::min(n, kFrames - done);
                if (!newDecay && done >= kNewDecayNear) {
                    ASSERT_EQ(env.stage(), AhdsrStage::Decay);
                    env.setDecayTime(60);
                    walk.take(env, false);
                    newDecay = true;
                }
                if (!released && done >= kReleaseNear) {
                    env.release(releaseOffset);
                    walk.take(env, false);
                    released = true;
                }
                std::vector<float> left(static_cast<size_t>(n), 1.0f), right(left);
                if (form == Recorded)
                    env.beginSubBlock({0, record.data()});
                if (form == Pitch)
                    env.renderPitchRatio({left.data(), n, 1, WriteMode::Set});
                else if (form == Unipolar)
                    env.renderUnipolar({left.data(), n, 1, WriteMode::Set});
                else
                    env.renderAmplitude({left.data(), form == Stereo ? right.data() : nullptr, n});
                std::vector<float> expected(static_cast<size_t>(n));
                for (float& v : expected)
                    v = walk.next();
                if (form == Pitch) {
                    std::vector<float> exponents(expected);
                    for (float& x : exponents)
                        x = x * 1.0f * modmath::kLn2;
                    modmath::pitchRatios(exponents.data(), expected.data(), n, true, modmath::kExpCoefficients);
                }
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(left[i], expected[i]) << "frame " << done + i;
                    if (form == Stereo) {
                        ASSERT_EQ(right[i], expected[i]) << "frame " << done + i;
                    }
                    if (form == Recorded) {
                        ASSERT_EQ(record[i], expected[i]) << "frame " << done + i;
                    }
                }
                done += n;
                ASSERT_EQ(static_cast<int>(env.stage()), walk.stage) << "frame " << done;
                ModulatorPosition at;
                env.getPosition(at);
                ASSERT_EQ(at.position, walk.phase * (1.0 / 2147483648.0)) << "frame " << done;
            }
            EXPECT_TRUE(env.isFinished());
        }
    }
}

// A block that ends just before a stage's last value, on it or just after it
// gives the frame-by-frame walk's bits, as do the blocks after it, from any
// place in the groups of eight.
TEST(AhdsrEnvelopeTest, BlocksEndingAroundAStageEndFollowTheFrameByFrameWalk)
{
    for (int leadIn = 0; leadIn < 8; ++leadIn) {
        for (int past = -2; past <= 2; ++past) {
            SCOPED_TRACE(testing::Message() << "lead-in " << leadIn << ", past " << past);
            Built built(7);
            AhdsrEnvelope& env = setUp(built, {0, 0, 40, 0.4f, 25, 0});
            ASSERT_EQ(env.stage(), AhdsrStage::Decay);
            FrameWalk walk;
            walk.take(env, true);
            // The decay's values, the one that ends it included.
            const int decay = static_cast<int>((0x80000000u + static_cast<uint32_t>(env.stageIncrement(2)) - 1)
                                               / static_cast<uint32_t>(env.stageIncrement(2)));
            // Single frames, then blocks of 64 up to a block that ends past
            // values after the decay's last (the ones before it when past is
            // negative).
            std::vector<int> blocks(static_cast<size_t>(leadIn), 1);
            int left = decay - leadIn;
            for (; left > 100; left -= 64)
                blocks.push_back(64);
            blocks.push_back(left + past);
            for (int n : {3, 32, 64})
                blocks.push_back(n);
            int done = 0;
            for (int n : blocks) {
                std::vector<float> audio(static_cast<size_t>(n), 1.0f);
                env.renderAmplitude({audio.data(), nullptr, n});
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(audio[i], walk.next()) << "frame " << done + i;
                done += n;
                ASSERT_EQ(static_cast<int>(env.stage()), walk.stage) << "frame " << done;
            }
            EXPECT_EQ(env.stage(), AhdsrStage::Sustain);
        }
    }
}

// Long stages stay on their geometric curves, rendered in blocks that split
// the chain's groups of eight: a decay of ten seconds from 1 to the sustain,
// then a release of ten seconds to 0, each within 1e-6 (relative, or 1e-9 near
// 0) of the curve worked out in long double, which falls from 1.075 to 0.075
// over the stage's frames.
TEST(AhdsrEnvelopeTest, LongStagesStayOnTheirCurves)
{
    constexpr float kMs = 10000.0f;
    constexpr float kSustain = 0.25f;
    constexpr int kStageFrames = 441000;
    constexpr int kBlock = 61;
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {0, 0, kMs, kSustain, kMs, 0});
    ASSERT_EQ(env.stage(), AhdsrStage::Decay);
    const long double ratio = std::pow(0.075L / 1.075L, 1.0L / kStageFrames);
    const auto check = [&](const std::vector<float>& values, long double scale, long double offset) {
        long double curve = 1.075L;
        for (int k = 0; k < kStageFrames; ++k, curve *= ratio) {
            const long double expected = (curve - 0.075L) * scale + offset;
            const long double error = std::fabs(values[static_cast<size_t>(k)] - expected);
            ASSERT_LE(error, std::max(1e-6L * std::fabs(expected), 1e-9L)) << k;
        }
    };
    const auto render = [&](int frames) {
        std::vector<float> values(static_cast<size_t>(frames), 1.0f);
        inBlocks(frames, [&](int offset, int n) { env.renderAmplitude({values.data() + offset, nullptr, n}); }, kBlock);
        return values;
    };
    check(render(kStageFrames), 1.0L - kSustain, kSustain);
    render(1000);
    ASSERT_EQ(env.stage(), AhdsrStage::Sustain);
    env.release(0);
    render(1); // the sustain's last value
    ASSERT_EQ(env.stage(), AhdsrStage::Release);
    check(render(kStageFrames), kSustain, 0.0L);
}

TEST(AhdsrEnvelopeTest, AttackCurveShapes)
{
    struct Case {
        float curve, lowest, highest;
    };
    // Value at half the attack.
    for (Case c : {Case{0.0f, 0.485f, 0.505f}, Case{-1.0f, 0.0f, 0.05f}, Case{1.0f, 0.95f, 1.0f}}) {
        Built built(7);
        AhdsrEnvelope& env = setUp(built, {100, 0, 0, 1.0f, 10, c.curve});
        Trace t = run(env, 4410 / 2 + 1);
        EXPECT_GE(t.value[2205], c.lowest) << c.curve;
        EXPECT_LE(t.value[2205], c.highest) << c.curve;
    }
}

TEST(AhdsrEnvelopeTest, ZeroTimesSkipStagesAtRestart)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {0, 0, 30, 0.25f, 10, 0});
    EXPECT_EQ(env.stage(), AhdsrStage::Decay);
    EXPECT_FLOAT_EQ(env.currentValue(), 1.0f);
    setUp(built, {0, 0, 0, 0.25f, 10, 0});
    EXPECT_EQ(env.stage(), AhdsrStage::Sustain);
    EXPECT_FLOAT_EQ(env.currentValue(), 0.25f);
}

// A release from any stage continues from the level reached, without a jump,
// and the envelope finishes after the release time.
TEST(AhdsrEnvelopeTest, ReleaseFromAnyStageIsContinuousAndFinishes)
{
    for (int releaseAt : {1, 100, 500, 700, 1200, 2000}) {
        Built built(7);
        AhdsrEnvelope& env = setUp(built, {10, 5, 20, 0.5f, 30, -0.5f});
        Trace t = run(env, 4000, releaseAt);
        for (int i = releaseAt; i < 4000; ++i)
            ASSERT_LT(std::fabs(t.value[i] - t.value[i - 1]), 0.01f) << releaseAt << " at " << i;
        int finished = firstFrameOfStage(t, 5);
        ASSERT_GT(finished, 0) << releaseAt;
        EXPECT_LE(finished - releaseAt, 1330) << releaseAt;
        EXPECT_TRUE(env.isReleased());
    }
}

TEST(AhdsrEnvelopeTest, ReleaseOffsetTimesTheReleaseInTheBlock)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {0, 0, 0, 0.5f, 10, 0});
    ASSERT_EQ(env.stage(), AhdsrStage::Sustain);
    env.release(4); // sustain lasts 4 more values: 2^31 / 4 is exact
    EXPECT_EQ(env.stageIncrement(3), 1 << 29);
    Trace t = run(env, 6);
    EXPECT_EQ(firstFrameOfStage(t, 4), 4);
    Built other(7);
    AhdsrEnvelope& again = setUp(other, {0, 0, 0, 0.5f, 10, 0});
    again.release(0); // acts after one value
    Trace u = run(again, 3);
    EXPECT_EQ(firstFrameOfStage(u, 4), 1);
}

// With a control step of 32 on a control-rate route the envelope keeps time
// with the frames, whatever the block length.
TEST(AhdsrEnvelopeTest, ControlRateEnvelopeKeepsTimeInOddBlocks)
{
    Times times{20, 10, 40, 0.3f, 20, 0};
    Built perFrame(7), perValue(7);
    AhdsrEnvelope& reference = setUp(perFrame, times, 1);
    AhdsrEnvelope& control = setUp(perValue, times, 32);
    Trace ref = run(reference, 6000);
    float out[16];
    const int blocks[] = {100, 37, 512, 64, 7, 300};
    int frame = 0;
    int checked = 0;
    for (int b = 0; frame < 5000; ++b) {
        int block = blocks[b % 6];
        control.renderUnipolar({out, block, 32, WriteMode::Set});
        frame += block;
        // At every block end the stage is one the reference passes within 40 frames.
        int lowest = ref.stage[std::max(0, frame - 40)];
        int highest = ref.stage[std::min(5999, frame + 40)];
        EXPECT_GE(static_cast<int>(control.stage()), lowest) << frame;
        EXPECT_LE(static_cast<int>(control.stage()), highest) << frame;
        ++checked;
    }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(control.stage(), AhdsrStage::Sustain);
    EXPECT_EQ(control.stageIncrement(2), control.nominalIncrement()[2]);
}

TEST(AhdsrEnvelopeTest, ControlOutputsAndTheirReplay)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {5, 0, 10, 0.5f, 10, 0}, 1, 0.5f);
    env.setBufferMode(BufferMode::Replay);
    std::vector<float> record(512);
    env.beginSubBlock({0, record.data()});
    float audio[512];
    std::fill(audio, audio + 512, 1.0f);
    env.renderAmplitude({audio, nullptr, 512}); // records one value per frame
    float unipolar[16];
    env.renderUnipolar({unipolar, 512, 32, WriteMode::Set}); // replays frames 0, 32, ...
    for (int j = 0; j < 16; ++j)
        EXPECT_FLOAT_EQ(unipolar[j], audio[j * 32]) << j;
    EXPECT_FLOAT_EQ(record[0] * 0.5f, audio[0]);
    // Unipolar values combine as 1 - (1 - old)(1 - new).
    float combined[1] = {0.5f};
    Built other(7);
    AhdsrEnvelope& flat = setUp(other, {0, 0, 0, 1.0f, 10, 0}, 1, 0.5f);
    flat.renderUnipolar({combined, 1, 32, WriteMode::Combine});
    EXPECT_FLOAT_EQ(combined[0], 0.75f);
}

// A held sustain and the finished stage hand the voice one gain, the factor
// renderAmplitude scales every frame by, in control and per-frame timing and
// at any amount; a stage that moves, and a copy recording for its other
// routes, hand none and stay where they were.
TEST(AhdsrEnvelopeTest, HeldStagesHandTheirGainAndMovingOnesNone)
{
    struct Case {
        int controlStep;
        float amount;
        bool inverted;
    };
    const Case cases[] = {{1, 1.0f, false}, {1, 0.6f, false}, {32, 0.6f, false}, {1, -0.5f, false}, {1, 0.7f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.controlStep << " amount " << c.amount << " inverted "
                                        << c.inverted);
        Built built(7);
        Built twin(7);
        AhdsrEnvelope& env = setUp(built, {2, 0, 3, 0.4f, 2, 0}, c.controlStep, c.amount);
        AhdsrEnvelope& plain = setUp(twin, {2, 0, 3, 0.4f, 2, 0}, c.controlStep, c.amount);
        for (AhdsrEnvelope* e : {&env, &plain}) {
            if (c.inverted) {
                e->setOptions(ModulatorOption::Inverted);
                e->setAmount(c.amount, false);
            }
        }
        std::vector<float> block(64, 1.0f);
        float gain = 0.0f;
        EXPECT_FALSE(env.holdsGain(64, gain)); // the attack moves
        for (int i = 0; i < 8; ++i) {
            for (AhdsrEnvelope* e : {&env, &plain}) {
                std::fill(block.begin(), block.end(), 1.0f);
                e->renderAmplitude({block.data(), nullptr, 64});
            }
        }
        ASSERT_EQ(env.stage(), AhdsrStage::Sustain);
        ASSERT_TRUE(env.holdsGain(64, gain));
        std::fill(block.begin(), block.end(), 1.0f);
        plain.renderAmplitude({block.data(), nullptr, 64});
        for (float v : block)
            ASSERT_EQ(v, gain);
        EXPECT_FALSE(env.holdsGain(0, gain));

        // Released: the release moves, then the finished stage holds.
        env.release(0);
        plain.release(0);
        EXPECT_FALSE(env.holdsGain(64, gain));
        for (int i = 0; i < 4; ++i) {
            for (AhdsrEnvelope* e : {&env, &plain}) {
                std::fill(block.begin(), block.end(), 1.0f);
                e->renderAmplitude({block.data(), nullptr, 64});
            }
        }
        ASSERT_TRUE(env.isFinished());
        ASSERT_TRUE(env.holdsGain(64, gain));
        std::fill(block.begin(), block.end(), 1.0f);
        plain.renderAmplitude({block.data(), nullptr, 64});
        EXPECT_EQ(block[0], gain);
    }

    // A copy recording for its other routes renders them itself.
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {0, 0, 0, 0.5f, 10, 0});
    float record[kMaxModulatorBlockFrames];
    env.setBufferMode(BufferMode::Replay);
    env.beginSubBlock(ModulatorSubBlock(0, record, ModulatorInputs{}, nullptr));
    float gain = 0.0f;
    EXPECT_FALSE(env.holdsGain(64, gain));
}

// A hold's curve stays put: while a block ends before the stage does, it
// hands its gain and moves its time on as renderAmplitude would; the block in
// which the hold ends goes through the walk. A twin rendering every block
// gives the same values, bit for bit, through the hold and after it.
TEST(AhdsrEnvelopeTest, HoldHandsItsGainUntilItsLastBlock)
{
    const Times times{1, 20, 10, 0.5f, 10, 0}; // a hold of 882 frames
    Built built(7), twin(7);
    AhdsrEnvelope& env = setUp(built, times, 1, 0.7f);
    AhdsrEnvelope& plain = setUp(twin, times, 1, 0.7f);
    int held = 0;
    for (int b = 0; b < 40; ++b) {
        std::vector<float> block(64, 1.0f), expected(64, 1.0f);
        plain.renderAmplitude({expected.data(), nullptr, 64});
        float gain = 0.0f;
        bool still = false;
        const AhdsrStage stage = env.stage();
        if (env.holdsGain(64, gain, &still)) {
            ASSERT_TRUE(stage == AhdsrStage::Hold || stage == AhdsrStage::Sustain) << b;
            // A hold runs towards its end; a sustain stays.
            EXPECT_EQ(still, stage == AhdsrStage::Sustain) << b;
            std::fill(block.begin(), block.end(), gain);
            held += stage == AhdsrStage::Hold ? 1 : 0;
        } else {
            env.renderAmplitude({block.data(), nullptr, 64});
        }
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], expected[i]) << b << " at " << i;
        ASSERT_EQ(env.stage(), plain.stage()) << b;
    }
    EXPECT_EQ(held, 13); // frames 64 to 895: the hold runs from frame 45 to 927
    EXPECT_EQ(env.stage(), AhdsrStage::Sustain);
}

// applyAmplitude is holdsGain and, where that answers false,
// renderAmplitude, in one call: a twin asked the two ways gives the same
// gains and audio, bit for bit, and the same state, through every stage, in
// blocks that end within a stage and across one, mono and stereo, at the
// frame rate and a control step, and for a copy that records.
TEST(AhdsrEnvelopeTest, ApplyAmplitudeIsHoldsGainThenRenderAmplitude)
{
    struct Case {
        int controlStep;
        bool stereo;
        bool recording;
    };
    const Case cases[] = {{1, false, false}, {1, true, false}, {32, false, false}, {1, false, true}};
    const Times times{2, 3, 30, 0.4f, 20, 0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.controlStep << " stereo " << c.stereo << " recording "
                                        << c.recording);
        Built built(7), twin(7);
        AhdsrEnvelope& env = setUp(built, times, c.controlStep, 0.8f);
        AhdsrEnvelope& pair = setUp(twin, times, c.controlStep, 0.8f);
        float record[2][kMaxModulatorBlockFrames];
        if (c.recording) {
            env.setBufferMode(BufferMode::Replay);
            pair.setBufferMode(BufferMode::Replay);
        }
        const int sizes[] = {32, 64, 17, 512, 5, 128};
        int frame = 0;
        bool moved = false;
        bool held = false;
        for (int b = 0; b < 160; ++b) {
            const int n = sizes[b % 6];
            if (frame >= 8000 && !env.isReleased()) {
                env.release(0);
                pair.release(0);
            }
            if (c.recording) {
                env.beginSubBlock(ModulatorSubBlock(0, record[0], ModulatorInputs{}, nullptr));
                pair.beginSubBlock(ModulatorSubBlock(0, record[1], ModulatorInputs{}, nullptr));
            }
            std::vector<float> left(n, 1.0f), right(n, -0.5f), pairLeft(left), pairRight(right);
            const AudioBlock audio{left.data(), c.stereo ? right.data() : nullptr, n};
            const AudioBlock pairAudio{pairLeft.data(), c.stereo ? pairRight.data() : nullptr, n};
            float gain = 0.0f;
            float pairGain = 0.0f;
            bool still = false;
            bool pairStill = false;
            const bool holds = env.applyAmplitude(audio, gain, &still);
            const bool pairHolds = pair.holdsGain(n, pairGain, &pairStill);
            if (!pairHolds)
                pair.renderAmplitude(pairAudio);
            ASSERT_EQ(holds, pairHolds) << b;
            if (holds) {
                ASSERT_EQ(gain, pairGain) << b;
                ASSERT_EQ(still, pairStill) << b;
            }
            held = held || holds;
            moved = moved || !holds;
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(left[i], pairLeft[i]) << b << " at " << i;
                ASSERT_EQ(right[i], pairRight[i]) << b << " at " << i;
            }
            if (c.recording) {
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(record[0][i], record[1][i]) << b << " recorded at " << i;
            }
            ASSERT_EQ(env.stage(), pair.stage()) << b;
            ASSERT_EQ(env.currentValue(), pair.currentValue()) << b;
            frame += n;
        }
        EXPECT_TRUE(env.isFinished());
        EXPECT_TRUE(moved);
        EXPECT_EQ(held, !c.recording);
    }
}

TEST(AhdsrEnvelopeTest, AmountAndInversionMapTheStageValue)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {10, 0, 10, 0.0f, 10, 0}, 1, -0.5f);
    Trace t = run(env, 460);
    EXPECT_NEAR(t.value[0], 0.5f, 1e-5f); // 0.5 (1 - v) at the attack start
    EXPECT_NEAR(t.value[441], 0.0f, 5e-3f);
    env.setOptions(ModulatorOption::Inverted);
    env.setAmount(0.5f, false);
    EXPECT_FLOAT_EQ(env.outputOffset(), 0.5f);
    env.setAmount(-0.5f, false);
    EXPECT_FLOAT_EQ(env.outputOffset(), -1.0f);
}

TEST(AhdsrEnvelopeTest, PitchRatioOfTheSustainLevel)
{
    struct Case {
        float amount, expected;
    };
    for (Case c : {Case{1.0f, 1.9999833f}, Case{2.0f, 4.0f}, Case{0.00001f, 1.0f}}) {
        Built built(7);
        AhdsrEnvelope& env = setUp(built, {0, 0, 0, 1.0f, 10, 0}, 1, c.amount);
        float ratio[2];
        env.renderPitchRatio({ratio, 2, 1, WriteMode::Set});
        EXPECT_NEAR(ratio[1], c.expected, 1e-4f) << c.amount;
    }
}

TEST(AhdsrEnvelopeTest, PositionRoundTrip)
{
    Built built(7);
    AhdsrEnvelope& env = setUp(built, {10, 5, 20, 0.5f, 30, 0});
    env.setPosition({0.5, 2});
    ModulatorPosition out;
    env.getPosition(out);
    EXPECT_EQ(out.stage, 2);
    EXPECT_DOUBLE_EQ(out.position, 0.5);
    // Halfway through the decay the value lies between 1 and the sustain level.
    EXPECT_GT(env.currentValue(), 0.5f);
    EXPECT_LT(env.currentValue(), 1.0f);
}

TEST(DbdEnvelopeTest, PitchFallsFromStartThroughBreakToUnity)
{
    Built built(8);
    auto& dbd = built.as<DbdEnvelope>();
    dbd.setAmount(1.0f, false);
    dbd.setBreakLevel(0.5f, false);
    dbd.setDecay1Time(10.0f); // 441 frames
    dbd.setDecay2Time(20.0f); // 882 frames
    dbd.reset();
    std::vector<float> ratio(1400);
    inBlocks(1400, [&](int offset, int n) { dbd.renderPitchRatio({ratio.data() + offset, n, 1, WriteMode::Set}); });
    EXPECT_FLOAT_EQ(ratio[0], 2.0f);
    EXPECT_NEAR(ratio[441], std::sqrt(2.0f), 1e-3f);
    EXPECT_NEAR(ratio[441 + 882], 1.0f, 1e-3f);
    EXPECT_EQ(ratio[1399], 1.0f);
    EXPECT_TRUE(dbd.isFinished());
    for (int i = 1; i < 1400; ++i)
        ASSERT_LE(ratio[i], ratio[i - 1]) << i;

    // It contributes nothing to the other outputs.
    float control[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    dbd.renderUnipolar({control, 100, 32, WriteMode::Set});
    EXPECT_EQ(control[3], 0.0f);
    float keep[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    dbd.renderBipolar({keep, 100, 32, WriteMode::Combine});
    EXPECT_EQ(keep[0], 0.3f);
    float audio[2] = {0.7f, 0.7f};
    dbd.renderAmplitude({audio, nullptr, 2});
    EXPECT_EQ(audio[0], 0.7f);
}

TEST(DbdEnvelopeTest, BreakLevelZeroReachesUnityAfterDecay1)
{
    Built built(8);
    auto& dbd = built.as<DbdEnvelope>();
    dbd.setAmount(1.0f, false);
    dbd.setBreakLevel(0.0f, false);
    dbd.setDecay1Time(5.0f);
    dbd.setDecay2Time(5.0f);
    dbd.reset();
    std::vector<float> ratio(600);
    dbd.renderPitchRatio({ratio.data(), 500, 1, WriteMode::Set});
    dbd.renderPitchRatio({ratio.data() + 500, 100, 1, WriteMode::Set});
    EXPECT_FLOAT_EQ(ratio[0], 2.0f);
    EXPECT_NEAR(ratio[220], 1.0f, 1e-3f);
    EXPECT_EQ(ratio[599], 1.0f);
}
