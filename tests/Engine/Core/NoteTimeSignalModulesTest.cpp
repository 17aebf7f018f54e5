// Note values reaching a voice's own copies of its group's equaliser and
// inserts; each compared with a module given the settings the rules make.

#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kVelocity = 64;
// About 0.504. Being well away from 0 and 1, it gives a different result from an unmodulated or
// fully modulated setting.
const float kV = kVelocity / 127.0f;

// The voice's insert copy of the kind, or null.
const InsertEffect* voiceInsert(const Voice& voice, int32_t kind)
{
    // Slots may be null, so that is tested before the kind is read. The cast relies on every
    // effect in this list being an InsertEffect.
    for (const Effect* effect : voice.insertEffects)
        if (effect && static_cast<const InsertEffect*>(effect)->mKind == kind)
            return static_cast<const InsertEffect*>(effect);
    // The cases dereference the result without a check, so each must enable the effect it reads.
    return nullptr;
}

// Plays one note at kVelocity with a velocity record on target (intensity
// i) and answers the first voice.
const Voice* playWith(EngineTestRig& rig, int target, float i)
{
    // Group settings have to be in place before this call, because it publishes and rebuilds
    // before the note is scheduled.
    externalModulatorOn(*rig.group(0), 0, kSourceVelocity, target, i);
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60, kVelocity));
    rig.driver->renderBlocks(1);
    // The voice belongs to the rig's engine, so the pointer must not be used after the rig is
    // gone.
    return EngineTestPeer::activeVoice(*rig.engine, 0);
}

} // namespace

TEST(NoteTimeSignalModules, VelocityMovesInsertParametersOfThatVoice)
{
    // enable sets up the group, actual reads the voice's copy, and expected sends hand-calculated
    // settings through applyTo. Both sides thus hold values in the module's own units, whatever
    // conversion applyTo makes.
    struct Case {
        const char* name;
        int target;
        float intensity;
        std::function<void(Group&)> enable;
        std::function<float(const Voice&)> actual;
        std::function<float()> expected;
    };
    const Case cases[] = {
        {"shaper shape", kTargetShaper, 1.0f,
         [](Group& g) {
             g.shaper.executionOrder = 1;
             g.shaper.shape = 0.2f;
         },
         [](const Voice& v) { return static_cast<const ShaperEffect*>(voiceInsert(v, kKindShaper))->mValue; },
         [] {
             ShaperSettings s;
             s.executionOrder = 1;
             // The span rule moves the shape part of the way to 1: 0.2 + 0.504 x 0.8 is about
             // 0.603.
             s.shape = 0.2f + kV * 0.8f;
             ShaperEffect e;
             applyTo(s, e);
             return e.mValue;
         }},
        {"stereo spread, negative intensity", kTargetStereoSpreadIntensity, -1.0f,
         [](Group& g) {
             g.stereo.executionOrder = 1;
             g.stereo.spread = 0.6f;
         },
         [](const Voice& v) { return static_cast<const StereoEffect*>(voiceInsert(v, kKindStereo))->mValue; },
         [] {
             StereoSettings s;
             s.executionOrder = 1;
             // Negative intensity moves down by 1 - v, so a full velocity would leave the spread
             // alone; here 0.6 falls to about 0.302.
             s.spread = 0.6f - (1.0f - kV) * 0.6f;
             StereoEffect e;
             applyTo(s, e);
             return e.mValue;
         }},
        {"lo-fi bits", kTargetBitdepth, -1.0f,
         [](Group& g) {
             g.lofi.executionOrder = 1;
             g.lofi.bits = 16.0f;
             g.lofi.downSample = 16000.0f;
         },
         [](const Voice& v) { return static_cast<const LofiEffect*>(voiceInsert(v, kKindLofi))->mBits; },
         [] {
             // n = 1 moved down by (1 - v): bits = 1 + 15 v.
             LofiSettings s;
             s.executionOrder = 1;
             // About 8.56 bits. The setting of 16 is the top of the range and 1 the bottom, so the
             // rule works on a normalised value and the result is mapped back.
             s.bits = 1.0f + 15.0f * kV;
             s.downSample = 16000.0f;
             LofiEffect e;
             applyTo(s, e);
             return e.mBits;
         }},
        {"lo-fi down-sample at full", kTargetDownsample, 1.0f,
         [](Group& g) {
             g.lofi.executionOrder = 1;
             g.lofi.bits = 8.0f;
             g.lofi.downSample = 8025.0f;
         },
         [](const Voice& v) { return static_cast<const LofiEffect*>(voiceInsert(v, kKindLofi))->mDownSample; },
         [] {
             LofiSettings s;
             s.executionOrder = 1;
             s.bits = 8.0f;
             // Moves about half of the way from 8025 to 16000, giving roughly 12044.
             s.downSample = 8025.0f + kV * (16000.0f - 8025.0f);
             LofiEffect e;
             applyTo(s, e);
             return e.mDownSample;
         }},
        {"distortion drive", kTargetDistortionIntensity, 0.5f,
         [](Group& g) {
             g.distortion.executionOrder = 1;
             g.distortion.drive = 0.4f;
         },
         [](const Voice& v) {
             return static_cast<const DistortionEffect*>(voiceInsert(v, kKindDistortion))->mCurrentDrive;
         },
         [] {
             DistortionSettings s;
             s.executionOrder = 1;
             // Intensity 0.5 halves the distance covered: 0.4 + 0.504 x 0.6 x 0.5 is about 0.551.
             s.drive = 0.4f + kV * 0.6f * 0.5f;
             DistortionEffect e;
             applyTo(s, e);
             return e.mCurrentDrive;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        // Has to run before playWith, which builds the modules from these settings.
        c.enable(*rig.group(0));
        const Voice* voice = playWith(rig, c.target, c.intensity);
        ASSERT_NE(voice, nullptr);
        EXPECT_NEAR(c.actual(*voice), c.expected(), 1e-4f);
    }
}

TEST(NoteTimeSignalModules, VelocityMovesTheVoicesEqualiserBandNotTheGroups)
{
    EngineTestRig rig(128);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    group.filter.type = kFilterEq1Band;
    group.filter.bands[0] = {1000.0f, 0.5f, 1.0f};
    const Voice* voice = playWith(rig, kTargetEqFreq1, 1.0f);
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(voice->filter, nullptr);
    // The band position is compared, not the frequency, so the reference filter needs the engine's
    // 44.1 kHz sample rate before its band is set.
    Eq1BandFilter expected;
    expected.setSampleRate(44100.0f);
    // The cube takes 1000 Hz down to about 128 Hz; the other two band values stay as the group has
    // them.
    expected.setBand(0, 1000.0f * kV * kV * kV, 0.5f, 1.0f);
    const auto& eq = static_cast<const EqualiserFilter&>(*voice->filter);
    EXPECT_NEAR(eq.mBands[0].position, expected.mBands[0].position, 1e-5f) << "cube rule on the frequency";
    // Read after the note has played, so a note value written into the shared module instead of
    // the voice's copy would be caught.
    EXPECT_NEAR(static_cast<const EqualiserFilter&>(*rig.group(0)->filterHolder.object()).mBands[0].position,
                [] {
                    // A reference filter at the unmodulated 1000 Hz, built the same way as the one
                    // above.
                    Eq1BandFilter plain;
                    plain.setSampleRate(44100.0f);
                    plain.setBand(0, 1000.0f, 0.5f, 1.0f);
                    return plain.mBands[0].position;
                }(),
                1e-5f)
        << "the group's module keeps its setting";
}
