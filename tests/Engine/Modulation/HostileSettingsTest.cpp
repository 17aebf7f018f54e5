/*
 * Stress tests that drive modulators with zero, negative, huge, tiny, infinite and NaN numbers and
 * check only that the output stays finite, not that it has a particular value. The first test
 * pushes such numbers through the setters with applyEverything, then releases, resets and renders
 * over many blocks. The second keeps the settings ordinary and sends the extreme numbers in
 * through wired modulation buffers instead.
 */
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using modtest::Built;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Settings a patch, an edit or a note-time modulation could hand a modulator.
const float kHostile[] = {0.0f, -1.0f, -1e9f, 1e9f, 1e-30f, kInf, -kInf, kNaN, 5e6f, 3.0f};

// The cast chain stops at the first matching type, so a class derived from an earlier one must be
// handled inside that branch. A kind that matches no branch gets only the amount.
void applyEverything(Modulator& m, float value)
{
    m.setAmount(value, true);
    if (auto* lfo = dynamic_cast<Lfo*>(&m)) {
        lfo->setFrequency(value);
        lfo->setDelay(value);
        lfo->setPulseWidth(value);
        // Converting a float that does not fit to int is undefined, so non-finite values become 0
        // and fmod keeps the rest within -999 to 999: 1e9 gives 0, -1 stays -1.
        lfo->setControlStep(static_cast<int>(std::isfinite(value) ? std::fmod(value, 1000.0f) : 0.0f));
        // Only NaN differs from itself, so NaN and anything above 100 become 1, while -1e9 and
        // minus infinity go through unchanged.
        lfo->setAmount(value > 100.0f || !(value == value) ? 1.0f : value, false);
        // Nested because the Lfo cast already catches this type; a later else-if would never be
        // reached.
        if (auto* multi = dynamic_cast<MultiLfo*>(lfo))
            multi->setLevels(value, value, 1.0f, value, value);
    } else if (auto* env = dynamic_cast<AhdsrEnvelope*>(&m)) {
        env->setSustainLevel(value);
        env->setAttackCurve(value);
        env->setAttackTime(value);
        env->setHoldTime(value);
        env->setDecayTime(value);
        env->setReleaseTime(value);
    } else if (auto* dbd = dynamic_cast<DbdEnvelope*>(&m)) {
        dbd->setBreakLevel(value, true);
        dbd->setDecay1Time(value);
        dbd->setDecay2Time(value);
    } else if (auto* multiStage = dynamic_cast<MultiStageEnvelope*>(&m)) {
        for (int i = -2; i < 40; ++i)
            multiStage->setStage(i, value, value, value);
        // Guards the int conversion: 3 stays 3 and 1e-30 truncates to 0, but 5e6, infinities and
        // NaN all become 99.
        int index = std::isfinite(value) && std::fabs(value) < 1e6f ? static_cast<int>(value) : 99;
        multiStage->setLoop(index, index, index);
    } else if (auto* step = dynamic_cast<StepModulator*>(&m)) {
        int count = std::isfinite(value) && std::fabs(value) < 1e6f ? static_cast<int>(value) : 99;
        step->setStepCount(count);
        step->setFrequency(value);
        step->setPitchAmount(value);
        for (int i = -1; i < 40; ++i)
            step->setStepValueAndRatio(i, value);
    } else if (auto* follower = dynamic_cast<EnvelopeFollower*>(&m)) {
        follower->setTypeA(value, value, value, value);
        follower->setTypeA(1.0f, 1.0f, 1.5f, 1.0f);
        follower->setTypeB(value, value, 1.0f);
    } else if (auto* glide = dynamic_cast<GlideModulator*>(&m)) {
        // NaN fails the comparison, so it takes PerSemitone along with zero and the negatives.
        glide->setGlideTime(value, value > 0.0f ? GlideTiming::Whole : GlideTiming::PerSemitone);
        glide->startGlide(127, 0);
    } else if (auto* controller = dynamic_cast<ControllerModulator*>(&m)) {
        controller->setDelay(value);
        controller->setSourceValue(value, -5);
        controller->setSourceValue(value, 500);
    }
}

} // namespace

// Whatever the settings, every output of every kind stays finite.
TEST(HostileSettingsTest, EveryKindGivesFiniteOutput)
{
    // Each kind meets 10 values at 4 rates, and a fresh object for each of the 40 combinations
    // keeps state from leaking between them.
    for (int kind = 1; kind <= kLastModulatorKind; ++kind) {
        for (float value : kHostile) {
            for (float rate : {44100.0f, 0.0f, -5.0f, kNaN}) {
                Built built(kind, rate);
                Modulator& m = *built;
                applyEverything(m, value);
                // Release comes before any reset, with a negative argument, and the first reset
                // runs before an input buffer is set.
                m.release(-100);
                m.reset();
                std::vector<float> input(512, 0.8f);
                m.setInputBuffer(input.data());
                m.reset();
                std::vector<float> audio(512, 1.0f), right(512, 1.0f), control(512, 0.5f), ratio(512, 1.0f);
                float* pair[2] = {audio.data(), right.data()};
                for (int block = 0; block < 20; ++block) {
                    // Set again before each render so that none depends on what the previous call
                    // did with the input.
                    m.setInputBuffer(input.data());
                    m.renderAmplitude({pair[0], pair[1], 512});
                    m.setInputBuffer(input.data());
                    m.renderUnipolar({control.data(), 512, 32, WriteMode::Combine});
                    m.setInputBuffer(input.data());
                    m.renderBipolar({control.data(), 100, 1, WriteMode::Combine});
                    m.setInputBuffer(input.data());
                    m.renderPitchRatio({ratio.data(), 512, 1, WriteMode::Set});
                    // Release follows the renders of block 10, so 11 blocks run before it and 9
                    // after.
                    if (block == 10)
                        m.release(5);
                    // Refilling stops results compounding: a finite gain of 1e9 applied repeatedly
                    // would overflow a float on the fifth block. The ratio buffer is written with
                    // Set and needs no refill.
                    std::fill(audio.begin(), audio.end(), 1.0f);
                    std::fill(right.begin(), right.end(), 1.0f);
                    std::fill(control.begin(), control.end(), 0.5f);
                }
                ASSERT_TRUE(modtest::allFinite(ratio)) << "kind " << kind << " value " << value << " rate " << rate;
                ASSERT_TRUE(std::isfinite(m.currentValue())) << "kind " << kind << " value " << value;
                m.setInputBuffer(input.data());
                // The second channel is null here, covering the one-channel case.
                m.renderAmplitude({audio.data(), nullptr, 512});
                m.setInputBuffer(input.data());
                m.renderBipolar({control.data(), 512, 1, WriteMode::Set});
                ASSERT_TRUE(modtest::allFinite(audio)) << "kind " << kind << " value " << value;
                ASSERT_TRUE(modtest::allFinite(control)) << "kind " << kind << " value " << value;
            }
        }
    }
}

// Modulation inputs beyond their range, infinite or not a number, are held.
TEST(HostileSettingsTest, ModulationInputsAreHeld)
{
    // Every kind in this range must be usable as an Lfo, since as<Lfo>() is called on each.
    for (int kind = 1; kind <= 6; ++kind) {
        for (float m : {kInf, -kInf, kNaN, 1e30f, -1e30f}) {
            Built built(kind);
            auto& lfo = built.as<Lfo>();
            lfo.setFrequency(3.0f);
            lfo.setAmount(1.0f, false);
            lfo.reset();
            // One buffer serves all three inputs and must outlive the render, because only its
            // pointer is passed on.
            std::vector<float> inputs(16, m);
            modtest::wire(lfo, {inputs.data(), inputs.data(), inputs.data()});
            lfo.setOptions(ModulatorOption::MultiRoute);
            std::vector<float> ratio(512);
            lfo.renderPitchRatio({ratio.data(), 512, 1, WriteMode::Set});
            // EXPECT lets the remaining combinations run after a failure, whereas the ASSERTs
            // above end their test at the first.
            EXPECT_TRUE(modtest::allFinite(ratio)) << kind << " " << m;
        }
    }
}
