// A group's run-time modulators and filter, and each voice's copies of them:
// the envelope shaping a note's amplitude, the filter's response, pitch
// routes, and copies that keep to their own places.

#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Modulation/ModulatorFactory.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Each sample and tone is made at this level, so an output divided by it is the gain of the
// modules under test. The thresholds are written as fractions of it for the same reason.
constexpr float kModuleLevel = 0.5f;
// The filter setting's type number of the two-pole low-pass.
constexpr int32_t kLowPass2PoleType = 3;

// Frames count from the start of the driver's rendering, not from the start of a block. The frame
// must already have been rendered, as nothing here checks the range.
float levelAt(const EngineTestRig& rig, int64_t frame, int channel = 0)
{
    return rig.driver->channel(channel)[static_cast<size_t>(frame)];
}

// Fills in the settings of internal modulator k; no object exists for them until the group's
// modules are rebuilt. The hold is zero, so the decay starts where the attack ends. The reference
// returned lets a caller point the route elsewhere afterwards.
InternalModulator& envelopeOnVolume(Group& group, int k, float attackMs, float decayMs, float sustain,
                                    float releaseMs)
{
    InternalModulator& m = group.internalModulators[k];
    m.modulatorType = kModulatorEnvelope;
    m.envelope.envelopeType = kEnvelopeAhdsr;
    m.envelope.attack = attackMs;
    m.envelope.hold = 0.0f;
    m.envelope.decay = decayMs;
    m.envelope.sustain = sustain;
    m.envelope.release = releaseMs;
    m.routeCount = 1;
    m.routes[0].target = kTargetVolume;
    m.routes[0].intensity = 1.0f;
    return m;
}

// Like envelopeOnVolume, this writes settings that take effect at the next rebuild. It uses the
// first route alone; a route that drives another modulator also needs its targetModIdx, which the
// caller sets through the returned reference.
InternalModulator& sineLfo(Group& group, int k, float hz, int target, float intensity)
{
    InternalModulator& m = group.internalModulators[k];
    m.modulatorType = kModulatorLfo;
    m.lfo.waveform = kWaveSine;
    m.frequency = hz;
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = intensity;
    return m;
}

// The range is half open, so `to` itself is not read, and an empty range answers 0. Absolute
// values are taken so that the negative half of a wave counts as much as the positive one. It
// looks at channel 0.
float peakBetween(const EngineTestRig& rig, int64_t from, int64_t to)
{
    float peak = 0.0f;
    for (int64_t f = from; f < to; ++f)
        peak = std::max(peak, std::fabs(levelAt(rig, f)));
    return peak;
}

} // namespace

// Each stage lasts 20 ms, which is 882 frames at 44100 Hz. The attack should therefore peak near
// frame 882, the decay end near 1764, and the release, begun at 10000, be over near 10882. The
// frames looked at are chosen around these points.
TEST(VoiceModules, EnvelopeShapesTheNoteFromAttackThroughSustainToRelease)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    envelopeOnVolume(*rig.group(0), 0, 20.0f, 20.0f, 0.5f, 20.0f);
    rig.publish();
    // The modules are built from the settings as they stand now, so the envelope has to be filled
    // in before this call. Without a successful build the checks below would say nothing about the
    // envelope, hence ASSERT.
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(10000, 60)});
    rig.driver->renderFrames(16000);

    EXPECT_LT(levelAt(rig, 0), 0.1f * kModuleLevel) << "the attack starts from silence";
    // The loop stops at 800, short of the peak near 882, so that the start of the decay cannot
    // fail it. The small allowance is for rounding between neighbouring frames.
    for (int f = 1; f < 800; ++f)
        ASSERT_GE(levelAt(rig, f), levelAt(rig, f - 1) - 1e-6f) << "the attack rises, frame " << f;
    // The window from 800 to 1000 has the expected peak at 882 inside it, so the test does not
    // depend on the exact frame where attack turns into decay.
    EXPECT_GT(peakBetween(rig, 800, 1000), 0.9f * kModuleLevel) << "it peaks levelAt the attack's end";
    EXPECT_NEAR(levelAt(rig, 9000), 0.5f * kModuleLevel, 0.02f * kModuleLevel) << "then holds the sustain level";
    EXPECT_LT(levelAt(rig, 10000 + 1400), 0.05f * kModuleLevel) << "and releases after note-off";
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0) << "a finished volume envelope ends the voice";
}

// The gain is measured as output peak over input peak for one tone far below the cutoff and one at
// the top of the range. At 44100 Hz a period of 400 frames is about 110 Hz, and a period of 2 is
// 22050 Hz.
TEST(VoiceModules, GroupLowPassFilterPassesLowAndCutsHighFrequencies)
{
    struct Case {
        const char* name;
        int period; // frames of one cycle of the test tone
        // Bounds on the measured gain, where 1 means the tone comes through unchanged.
        float minGain;
        float maxGain;
    };
    const Case cases[] = {{"low tone passes", 400, 0.8f, 1.2f}, {"top octave is cut", 2, 0.0f, 0.05f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(512);
        // A sine, or levelAt a period of 2 frames the alternating top-octave tone.
        Sample* tone = rig.makeSample(20000, [&](int f) {
            // A sine with a period of 2 would be read at its zero crossings, as sin(pi * f) is
            // zero for each whole f. The tone would be silent and the cut would seem to work with
            // no filter at all, so the signs are alternated instead.
            const double wave = c.period == 2 ? (f % 2 ? -1.0 : 1.0) : std::sin(2.0 * M_PI * f / c.period);
            return static_cast<int16_t>(kModuleLevel * 32767.0 * wave);
        });
        rig.addZone(0, tone, 0, 127);
        Group& group = *rig.group(0);
        group.filter.type = kLowPass2PoleType;
        group.filter.cutoff = 0.3f;
        group.filter.resonance = 0.0f;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderFrames(8192);
        // The first 4000 frames are left out to let the filter settle after the note starts. The
        // 4000 that follow hold ten full cycles of the low tone, so its true peak is among them.
        const float gain = peakBetween(rig, 4000, 8000) / kModuleLevel;
        EXPECT_GE(gain, c.minGain);
        EXPECT_LE(gain, c.maxGain);
    }
}

// A 10 Hz cycle is 4410 frames, so the 1024 frames rendered are a little under a quarter of it.
// The LFO has not yet turned back by then, and its push on the read position has added up in one
// direction.
TEST(VoiceModules, PitchLfoMovesTheReadPositionAroundItsUnmodulatedCourse)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.makeSample(60000, [](int f) { return static_cast<int16_t>(f % 1000); }), 0, 127);
    // A 10 Hz LFO levelAt a large depth: over a quarter cycle the voice runs
    // clearly ahead of (or behind) one frame per frame.
    sineLfo(*rig.group(0), 0, 10.0f, kTargetPitch, 1.0f);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderFrames(1024);
    ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 1);
    const int32_t position = EngineTestPeer::activeVoice(*rig.engine, 0)->reader.position();
    // An unmodulated voice would stand at 1024. The absolute difference is used so that it does
    // not matter whether the LFO first speeds the voice up or slows it down.
    EXPECT_GT(std::abs(position - 1024), 50) << "position " << position;
}

// Where each of the voice's modulator copies stands in its slab, in places
// from the first, by holder.
std::vector<std::pair<int, size_t>> modulatorPlaces(const Voice& voice)
{
    std::vector<std::pair<int, size_t>> places;
    // Holders without a copy in this voice are passed over, so the result can be shorter than
    // kNumModulators. It is in holder order, which need not be the order of the places. The voice
    // must have a slab.
    for (int k = 0; k < kNumModulators; ++k)
        if (const Modulator* copy = voiceModulatorOfHolder(voice, k)) {
            // The distance is taken in bytes because the objects differ in size while the slots do
            // not. A copy two whole slots from the start gives place 2; one that does not start on
            // a slot boundary fails the check below.
            const auto offset = static_cast<size_t>(reinterpret_cast<const std::byte*>(copy)
                                                    - voice.moduleSlab->modulatorMemory);
            EXPECT_EQ(offset % VoiceModuleArena::modulatorSlotBytes(), 0u) << "holder " << k;
            places.emplace_back(k, offset / VoiceModuleArena::modulatorSlotBytes());
        }
    return places;
}

// Two rounds on one rig: in the first, holder 0 starts active and is bypassed mid-note, in the
// second it starts bypassed and is switched on. Holders 1 and 2 stay active throughout and must
// not move.
TEST(VoiceModules, CopiesSitSideBySideAndNeverOverlapWhateverTheBypasses)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    Group& group = *rig.group(0);
    envelopeOnVolume(group, 0, 1.0f, 100.0f, 1.0f, 50.0f);
    sineLfo(group, 1, 2.0f, kTargetPitch, 0.01f);
    sineLfo(group, 2, 3.0f, kTargetPitch, 0.01f);
    for (bool bypassFirst : {false, true}) {
        SCOPED_TRACE(bypassFirst ? "first bypassed" : "none bypassed");
        group.internalModulators[0].bypass = bypassFirst;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        // The second round starts with the driver's clock well past zero, so the note is placed at
        // the current frame rather than at 0.
        rig.driver->schedule({noteOnAt(rig.driver->framesRendered(), 60)});
        rig.driver->renderBlocks(1);
        ASSERT_GE(EngineTestPeer::activeVoiceCount(*rig.engine), 1);
        // The last active voice is taken as the one just started, which allows for an older voice
        // still in the list. The reference is used again after the switch below, while the same
        // note is held.
        const Voice& voice =
            *EngineTestPeer::activeVoice(*rig.engine, EngineTestPeer::activeVoiceCount(*rig.engine) - 1);
        ASSERT_NE(voice.moduleSlab, nullptr);
        EXPECT_EQ(voice.modulatorCount, bypassFirst ? 2 : 3);
        EXPECT_EQ(voiceModulatorOfHolder(voice, 0) != nullptr, !bypassFirst);
        for (int k = 1; k < 3; ++k) {
            const Modulator* copy = voiceModulatorOfHolder(voice, k);
            ASSERT_NE(copy, nullptr);
            // The copy's owner is the group's object it was made from, which is how a copy is tied
            // back to its holder.
            EXPECT_EQ(copy->owner(), group.modulatorHolders[k].object()) << "a copy, not the group's object";
        }
        // A new note's copies stand side by side from the first place.
        const auto started = modulatorPlaces(voice);
        ASSERT_EQ(started.size(), bypassFirst ? 2u : 3u);
        // Places follow the order of the active holders, not their numbers. With holder 0
        // bypassed, holders 1 and 2 stand at places 0 and 1; with none bypassed, holder and place
        // are the same.
        for (size_t i = 0; i < started.size(); ++i)
            EXPECT_EQ(started[i].second, i) << "holder " << started[i].first;

        // The first holder switched mid-note: the copies that stay keep their
        // places, and the one made or dropped takes or frees a place of its own.
        group.internalModulators[0].bypass = !bypassFirst;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->renderBlocks(2);
        // The count has now turned round: 3 active copies become 2, or 2 become 3. Two blocks are
        // rendered first, so that the sounding voice has had the chance to follow the rebuilt
        // group.
        ASSERT_EQ(voice.modulatorCount, bypassFirst ? 3 : 2);
        const auto refreshed = modulatorPlaces(voice);
        std::vector<size_t> used;
        for (const auto& [holder, place] : refreshed) {
            EXPECT_LT(place, static_cast<size_t>(kNumModulators));
            used.push_back(place);
            // A copy made by the switch has no entry in `started`, so this loop asks nothing of
            // it. It is held to the range check above and the check for shared places below. When
            // holder 0 is switched on, places 0 and 1 are taken, so it has to land on another.
            for (const auto& [before, was] : started)
                if (before == holder) {
                    EXPECT_EQ(place, was) << "holder " << holder << " moved";
                }
        }
        // adjacent_find compares neighbours, so equal places must be brought together first.
        std::sort(used.begin(), used.end());
        EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end()) << "two copies share a place";
        rig.driver->schedule({noteOffAt(rig.driver->framesRendered(), 60)});
        // Both rounds share the rig, so the note is let go and at least 20000 more frames are
        // rendered before the next one starts.
        rig.driver->renderFrames(rig.driver->framesRendered() + 20000);
    }
}

// Copies are placed in slots of one fixed size, so a slot smaller than some kind would let its
// copy run into the next. Object sizes depend on the platform, for example on pointer width, so
// this has to hold wherever the tests are built. A new kind is covered once kLastModulatorKind
// includes it.
TEST(VoiceModules, SlotsHoldTheLargestObjectOfEachFamilyOnThisPlatform)
{
    for (int kind = 1; kind <= kLastModulatorKind; ++kind) {
        EXPECT_GE(VoiceModuleArena::modulatorSlotBytes(), modulatorSize(kind)) << "kind " << kind;
        // The slot alignment must be a multiple of the object's own: a slot aligned to 16 suits an
        // object needing 8, as 16 % 8 is 0.
        EXPECT_EQ(kModulatorSlotAlignment % modulatorAlignment(kind), 0u) << "kind " << kind;
    }
    EXPECT_GE(VoiceModuleArena::filterSlotBytes(), maxDspModuleSize());
}

// The same call is made twice with nothing changed in between. If the failed settings were noted
// as already built, the second call would find nothing to do and report success. The last step
// shows that a failure does not block a later good build.
TEST(VoiceModules, AFailedBuildIsReportedEveryTimeItIsTried)
{
    EngineTestRig rig;
    rig.publish();
    Group& group = *rig.group(0);
    group.filter.type = 99; // no such filter
    EXPECT_FALSE(rig.editor->rebuildGroupModules(0, 0));
    EXPECT_FALSE(rig.editor->rebuildGroupModules(0, 0)) << "still failing, not remembered as built";
    group.filter.type = kLowPass2PoleType;
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    EXPECT_TRUE(group.filterHolder.holdsObject());
}

// With the bend held still, the voice should read 512 * 2^(bend * octaves) sample frames per block
// of 512. The value 0x3000 is 12288, a bend of (12288 - 8192) / 8192 = 0.5, so at one octave's
// depth a block moves the reader about 724 frames.
TEST(VoiceModules, SteadyPitchBendTunesByTheExactPowerOfTwoEvenOctavesAway)
{
    struct Case {
        float octaves; // the route's depth levelAt full bend
        int bend;      // 14-bit pitch-bend value
    };
    // 0x3000 comes as LSB 0x00 and MSB 0x60: half way up, which the bytes
    // taken the other way round would make nearly all the way down.
    const Case cases[] = {{3.0f, 16383}, {-2.5f, 16383}, {1.0f / 6.0f, 0}, {1.0f, 0x3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.octaves << " octaves, bend " << c.bend);
        EngineTestRig rig(512);
        rig.addZone(0, rig.makeSample(200000, [](int f) { return static_cast<int16_t>(f % 1000); }), 0, 127);
        ExternalModulator& bend = rig.group(0)->externalModulators[0];
        bend.enabled = true;
        bend.source = kSourcePitchBend;
        bend.delay = 0.0f;
        bend.routeCount = 1;
        bend.routes[0].target = kTargetPitch;
        bend.routes[0].intensity = c.octaves;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        // A pitch-bend message carries its low seven bits first and its high seven second, each in
        // a byte below 0x80. It arrives at frame 10, inside the first block, which leaves the rest
        // of the three blocks for the value to become steady.
        rig.driver->schedule({noteOnAt(0, 60), {10, 0xE0, static_cast<uint8_t>(c.bend & 0x7F),
                                                 static_cast<uint8_t>(c.bend >> 7)}});
        rig.driver->renderBlocks(3);
        ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 1);
        const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, 0);
        // Holders number the internal modulators first, so kNumInternalModulators is external
        // modulator 0, the bend set above. The cast is unchecked and relies on a pitch-bend source
        // being built as a ControllerModulator.
        const auto* controller =
            static_cast<const ControllerModulator*>(voiceModulatorOfHolder(voice, kNumInternalModulators));
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(controller->isSteady());
        // The centre 8192 gives 0 and the lowest value 0 gives exactly -1, but the highest, 16383,
        // gives 8191 / 8192, just short of 1. The expected tuning uses this value and not a
        // rounded 1.
        const double bent = (c.bend - 8192) / 8192.0;
        EXPECT_FLOAT_EQ(controller->input(), static_cast<float>(bent));
        const int32_t before = voice.reader.position();
        rig.driver->renderBlocks(1);
        const double expected = 512.0 * std::exp2(bent * c.octaves);
        // The reader's position is a whole number while the true advance has a fraction, so the
        // difference of two positions can be off by up to a frame.
        EXPECT_NEAR(voice.reader.position() - before, expected, 1.0);
    }
}

// Velocity and key position are settled when the note starts, so a record in the group's runtime
// is enough for them. A pitch bend can move while the note sounds and needs an object. Each
// external slot is checked for both, so that none gets the wrong one.
TEST(VoiceModules, NoteTimeSourcesGetARecordAndContinuousOnesAControllerObject)
{
    EngineTestRig rig;
    Group& group = *rig.group(0);
    group.setDefaultExternalModulators(); // velocity to volume, key to cutoff, bend to pitch
    for (ExternalModulator& m : group.externalModulators)
        if (m.source != kSourceNone)
            m.enabled = true;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const ExternalModulator& m = group.externalModulators[k];
        SCOPED_TRACE(testing::Message() << "external modulator " << k << ", source " << int{m.source});
        const bool noteTime = m.source == kSourceVelocity || m.source == kSourceKeyPos;
        // A slot whose source is continuous or absent must have a record with source 0.
        EXPECT_EQ(int{group.runtime().noteTimeModulation[k].source}, noteTime ? int{m.source} : 0);
        EXPECT_EQ(group.modulatorHolders[kNumInternalModulators + k].holdsObject(), m.source == kSourcePitchBend);
    }
}

// The constant sample makes the inverter's work plain: 0.5 goes in and -0.5 must come out. As the
// one effect switched on, it takes place 0 of the voice's chain.
TEST(VoiceModules, InsertEffectsRunOnEachVoicesOwnCopyInChainOrder)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    Group& group = *rig.group(0);
    group.inverter.executionOrder = 1;
    group.inverter.phase = 1;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    EXPECT_NEAR(levelAt(rig, 300), -kModuleLevel, 1e-4f) << "the inverter turned the voice upside down";
    const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, 0);
    ASSERT_NE(voice.insertEffects[0], nullptr);
    EXPECT_NE(voice.insertEffects[0], group.insertHolders[groupInsertHolderIndex(kKindInverter)].object())
        << "the voice runs its own copy";
}

TEST(VoiceModules, PanLfoSwingsAMonoVoiceTurningDownOnlyTheFarSide)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    sineLfo(*rig.group(0), 0, 20.0f, kTargetPan, 1.0f);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderFrames(4410); // two cycles
    // Both start at the unpanned level and can only fall. Both must end below half of it, which
    // shows that the LFO swings to each side and not just to one.
    float lowestLeft = kModuleLevel;
    float lowestRight = kModuleLevel;
    for (int f = 0; f < 4410; ++f) {
        const float left = levelAt(rig, f, 0);
        const float right = levelAt(rig, f, 1);
        // The louder of the two channels has to stay at the voice's own level at each frame. A pan
        // law that lowers both sides at the centre would fail here.
        ASSERT_NEAR(std::max(left, right), kModuleLevel, 1e-4f) << "the near side keeps its level, frame " << f;
        lowestLeft = std::min(lowestLeft, left);
        lowestRight = std::min(lowestRight, right);
    }
    EXPECT_LT(lowestLeft, 0.5f * kModuleLevel);
    EXPECT_LT(lowestRight, 0.5f * kModuleLevel);
}

TEST(VoiceModules, PanLfoBeyondTheEdgeStopsTheFarSideAtSilence)
{
    // Two full-depth LFOs on pan swing past either edge: the far side reaches
    // silence and stays there, never turned over, and neither side rises
    // above the voice's level. Blocks of 253 frames leave odd tails.
    EngineTestRig rig(253);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    sineLfo(*rig.group(0), 0, 20.0f, kTargetPan, 1.0f);
    sineLfo(*rig.group(0), 1, 20.0f, kTargetPan, 1.0f);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderFrames(4410);
    int silent[2] = {};
    for (int f = 0; f < 4410; ++f) {
        for (int c = 0; c < 2; ++c) {
            // The sample is constant and positive, so a negative output would mean that the far
            // side's gain had gone through zero and turned the signal over.
            ASSERT_GE(levelAt(rig, f, c), 0.0f) << "channel " << c << ", frame " << f;
            ASSERT_LE(levelAt(rig, f, c), kModuleLevel + 1e-4f) << "channel " << c << ", frame " << f;
            // Exact zeros are counted, not near-silence. A gain that merely passed through zero
            // would give few of them, so more than 100 on each side shows that it stops there for
            // a while.
            silent[c] += levelAt(rig, f, c) == 0.0f ? 1 : 0;
        }
    }
    EXPECT_GT(silent[0], 100);
    EXPECT_GT(silent[1], 100);
}

// Three renders are compared. The first two differ in block length alone and must sound nearly
// alike; the third drops the cross routes and must sound different. Without the third, routes that
// did nothing would pass the first comparison.
TEST(VoiceModules, ModulatorsDrivingAnotherOneSoundTheSameInShortAndLongBlocks)
{
    // LFO 0 on volume; LFO 1 drives its frequency and envelope 2 its amount.
    const auto render = [](int blockFrames, bool crossRoutes) {
        EngineTestRig rig(blockFrames);
        rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
        Group& group = *rig.group(0);
        sineLfo(group, 0, 4.0f, kTargetVolume, 1.0f);
        InternalModulator& frequency = sineLfo(group, 1, 3.0f, kTargetFrequency, 0.5f);
        frequency.routes[0].targetModIdx = 0;
        InternalModulator& amount = envelopeOnVolume(group, 2, 50.0f, 100.0f, 0.3f, 100.0f);
        // The helper routes the envelope to volume, so the route is turned here to the intensity
        // of modulator 0.
        amount.routes[0].target = kTargetIntensity;
        amount.routes[0].targetModIdx = 0;
        if (!crossRoutes)
            frequency.routes[0].target = amount.routes[0].target = kTargetNone;
        rig.publish();
        // EXPECT is used because the ASSERT macros return without a value, which a lambda
        // returning a vector does not allow.
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderFrames(8192);
        // The samples are copied out because the rig ends with the lambda. The length is fixed at
        // 8192 so that all renders can be compared frame by frame, although blocks of 5 do not
        // divide it evenly.
        return std::vector<float>(rig.driver->channel(0).begin(), rig.driver->channel(0).begin() + 8192);
    };
    const std::vector<float> shortBlocks = render(5, true);
    const std::vector<float> longBlocks = render(512, true);
    const std::vector<float> unmodulated = render(512, false);
    float largestDifference = 0.0f;
    float crossEffect = 0.0f;
    for (size_t f = 0; f < longBlocks.size(); ++f) {
        largestDifference = std::max(largestDifference, std::fabs(shortBlocks[f] - longBlocks[f]));
        crossEffect = std::max(crossEffect, std::fabs(unmodulated[f] - longBlocks[f]));
    }
    EXPECT_LT(largestDifference, 0.02f * kModuleLevel) << "the block length does not change the sound";
    EXPECT_GT(crossEffect, 0.05f * kModuleLevel) << "the driving modulators are heard";
}

TEST(VoiceModules, SoundingVoicesTakeOverEditsAndKeepTheirCopiesInPlace)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kModuleLevel), 0, 127);
    Group& group = *rig.group(0);
    envelopeOnVolume(group, 0, 1.0f, 100.0f, 1.0f, 50.0f);
    sineLfo(group, 1, 2.0f, kTargetPan, 0.5f);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(4);
    const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, 0);
    // The address is kept to compare after the edit: the same address means the copy was updated
    // where it stands. It also lets the later positions be read from the same copy.
    const Modulator* lfo = voiceModulatorOfHolder(voice, 1);
    ASSERT_NE(lfo, nullptr);
    ModulatorPosition before;
    lfo->getPosition(before);

    // A new LFO rate, and the envelope bypassed: the LFO copy keeps its slot
    // and its phase and takes the new rate.
    group.internalModulators[1].frequency = 7.0f;
    group.internalModulators[0].bypass = true;
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->renderBlocks(2);
    EXPECT_EQ(voiceModulatorOfHolder(voice, 1), lfo);
    EXPECT_EQ(voiceModulatorOfHolder(voice, 0), nullptr);
    EXPECT_EQ(voice.modulatorCount, 1);
    // The voice's list of active modulators closes up, so the LFO is now its first entry, although
    // the object itself has not moved in memory.
    EXPECT_EQ(voice.modulators[0], lfo);
    ModulatorPosition after;
    lfo->getPosition(after);
    EXPECT_GT(after.position, before.position) << "it ran on rather than starting again";
    rig.driver->renderBlocks(1);
    ModulatorPosition later;
    lfo->getPosition(later);
    // The rate is measured over one more block, after the edit has been taken over. At 7 Hz, 256
    // frames advance the phase by about 0.0406 of a cycle; the old 2 Hz would give 0.0116, far
    // outside the tolerance.
    EXPECT_NEAR(later.position - after.position, 7.0 * 256 / 44100.0, 1e-3) << "levelAt the new rate";
}
