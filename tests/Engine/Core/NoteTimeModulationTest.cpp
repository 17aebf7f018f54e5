// Per-note values applied to a voice's own module copies: the rules, and
// velocity and key reaching envelope times and the filter.

#include "Engine/Core/NoteTimeModulation.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kLevel = 0.5f;

// Frames until the output first reaches 90 % of level.
int framesToReach(const EngineTestRig& rig, float level)
{
    const std::vector<float>& out = rig.driver->channel(0);
    for (size_t f = 0; f < out.size(); ++f)
        if (out[f] >= 0.9f * level)
            return static_cast<int>(f);
    return -1;
}

} // namespace

TEST(NoteTimeModulation, RulesMoveTheBaseByValueAndIntensity)
{
    struct Case {
        const char* rule;
        float (*apply)(float, float, float);
        float b, v, i, expected;
    };
    const Case cases[] = {
        {"span up", spanRule, 0.4f, 0.5f, 1.0f, 0.7f},
        {"span down", spanRule, 0.4f, 0.5f, -1.0f, 0.2f},
        {"cube", cubeRule, 100.0f, 0.5f, 1.0f, 12.5f},
        {"cube, negative intensity", cubeRule, 100.0f, 0.5f, -1.0f, 12.5f},
        {"product", productRule, 0.8f, 0.5f, 1.0f, 0.4f},
        {"product, limited", productRule, 4.0f, 1.0f, 1.0f, 1.0f},
        {"scale", scaleRule, 0.8f, 0.5f, 1.0f, 0.4f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.apply(c.b, c.v, c.i), c.expected, 1e-5f) << c.rule;
}

TEST(NoteTimeModulation, VelocityShortensTheAttackOfThatNoteOnly)
{
    const auto attackFrames = [](int velocity) {
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(kLevel), 0, 127);
        Group& group = *rig.group(0);
        InternalModulator& envelope = group.internalModulators[0];
        envelope.modulatorType = kModulatorEnvelope;
        envelope.envelope.envelopeType = kEnvelopeAhdsr;
        envelope.envelope.attack = 200.0f;
        envelope.envelope.sustain = 1.0f;
        envelope.routeCount = 1;
        envelope.routes[0].target = kTargetVolume;
        ExternalModulator& byVelocity = group.externalModulators[0];
        byVelocity.enabled = true;
        byVelocity.source = kSourceVelocity;
        byVelocity.routeCount = 1;
        byVelocity.routes[0].target = kTargetAhdsrAttack;
        byVelocity.routes[0].targetModIdx = 0;
        byVelocity.routes[0].intensity = 1.0f;
        rig.publish();
        EXPECT_TRUE(rig.engine->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, 60, velocity));
        rig.driver->renderFrames(20000);
        return framesToReach(rig, kLevel * std::min(velocity / 127.0f * 2.0f, 1.0f));
    };
    const int loud = attackFrames(127);
    const int soft = attackFrames(64);
    ASSERT_GT(loud, 0);
    ASSERT_GT(soft, 0);
    // 200 ms at full velocity; (64/127)^3 of it at half.
    EXPECT_GT(loud, 4 * soft);
}
