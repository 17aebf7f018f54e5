// The steady render of voices that hold steady: a held note sounds the same
// with it as through the lean and full renders alone, sample for sample,
// and ends in the same block, whatever reaches the voice while it holds (a
// note-off, the pitch wheel, a routed controller, a pedal, a knob, a
// rebuild, a level refresh, a loop edit, a send that takes each voice on its
// own) and whatever moves within it (the end of its sample, a hold stage
// that runs out, a decay, a release that ends the voice).

#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Render/Voice.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kSteadySampleFrames = 12000;
constexpr int kSteadyLoopStart = 4000;
// Where the case's change comes, well after the envelope has settled, in
// the middle of a block of every size tested.
constexpr int64_t kSteadyChangeFrame = 8192 + 20;
constexpr int64_t kSteadyPlayedFrames = 16384;

// A held note of a voice whose routes allow the lean render: an envelope,
// the velocity and a volume controller on its volume, the pitch wheel on
// its pitch, the modulation wheel on its filter's cutoff.
struct SteadyNote {
    bool loop = true;
    int key = 62;        // two semitones up: the read interpolates
    float holdMs = 0.0f; // a hold stage at full level before the decay
    float sustain = 0.6f;
    bool filter = true;
    float decayMs = 10.0f;
    // The group sounds at the note-off, its envelope released at once.
    bool releaseTrigger = false;
    // The loop's length, from kSteadyLoopStart: a short one is crossed by
    // many blocks' reads, each of which wraps round its seam.
    int loopLength = kSteadySampleFrames - kSteadyLoopStart;
    bool operator==(const SteadyNote&) const = default;
};

// What a case does to the voice at kSteadyChangeFrame (events scheduled from
// there, or edits after the blocks before it).
struct SteadyCase {
    const char* name;
    SteadyNote note;
    std::function<void(EngineTestRig&)> change;
};

void setUpSteadyGroup(Group& group, const SteadyNote& note)
{
    InternalModulator& envelope = group.internalModulators[0];
    envelope.modulatorType = kModulatorEnvelope;
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.envelope.attack = 5.0f;
    envelope.envelope.hold = note.holdMs;
    envelope.envelope.decay = note.decayMs;
    envelope.envelope.sustain = note.sustain;
    envelope.envelope.release = 40.0f;
    envelope.routeCount = 1;
    envelope.routes[0].target = kTargetVolume;
    envelope.routes[0].intensity = 1.0f;
    externalModulatorOn(group, 0, kSourceVelocity, kTargetVolume);
    externalModulatorOn(group, 1, kSourcePitchBend, kTargetPitch, 2.0f / 12.0f);
    externalModulatorOn(group, 2, kSourceMidiCC, kTargetFilterCutoff, 0.5f).ccNumber = 1;
    externalModulatorOn(group, 3, kSourceMidiCC, kTargetVolume).ccNumber = 7;
    group.keyTracking = 1;
    group.filter.reset(note.filter ? kFilterLp2Pole : kFilterNone);
    group.filter.cutoff = 0.4f;
    group.filter.resonance = 0.2f;
    group.releaseTrigger = note.releaseTrigger ? 1 : 0;
}

// The case's note played: both output channels, and the voices sounding
// after each block.
struct SteadyPlay {
    std::vector<float> out;
    std::vector<int> voices;
};

// The case's note played in blocks of blockFrames with the steady render on
// or off; tookSteady, when given, tells whether a voice held steady when the
// change came.
SteadyPlay playSteadyCase(const SteadyCase& c, int blockFrames, bool steady, bool* tookSteady = nullptr)
{
    EngineTestRig rig(blockFrames);
    EngineTestPeer::setSteadyRender(*rig.engine, steady);
    // A tone with some noise in it, so that every frame differs.
    uint32_t noise = 12345;
    Sample* sample = rig.makeSample(kSteadySampleFrames, [&noise](int f) {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * f / 97.0) + static_cast<int>(noise >> 21) - 1024);
    });
    Zone* zone = rig.addZone(0, sample, 0, 127);
    zone->rootKey = 60;
    if (c.note.loop) {
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = kSteadyLoopStart;
        zone->loops[0].loopLength = c.note.loopLength;
    }
    setUpSteadyGroup(*rig.group(0), c.note);
    // The modulation monitor watches another group: a watched voice takes
    // the full render.
    rig.instrument->displayGroupIdx = 1;
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({controllerAt(0, 7, 100), noteOnAt(0, c.note.key, 90)});
    SteadyPlay play;
    const auto renderUpTo = [&](int64_t frames) {
        while (rig.driver->framesRendered() + blockFrames <= frames) {
            rig.driver->renderBlocks(1);
            play.voices.push_back(EngineTestPeer::activeVoiceCount(*rig.engine));
        }
    };
    renderUpTo(kSteadyChangeFrame);
    if (tookSteady)
        *tookSteady = EngineTestPeer::activeVoiceCount(*rig.engine) == 1
                      && EngineTestPeer::activeVoice(*rig.engine, 0)->steady.frames == blockFrames;
    c.change(rig);
    renderUpTo(kSteadyPlayedFrames);
    play.out = rig.driver->channel(0);
    const std::vector<float>& right = rig.driver->channel(1);
    play.out.insert(play.out.end(), right.begin(), right.end());
    return play;
}

DriverEvent steadyPitchBendAt(int64_t f, int value)
{
    return {f, 0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)};
}

ParameterResult setSteadyParameter(EngineTestRig& rig, int id, float value)
{
    return rig.editor->parameters().set(0, id, parameterWord(value), -1, 0, 0);
}

const std::vector<SteadyCase>& steadyCases()
{
    static const std::vector<SteadyCase> cases = {
        {"held through", {}, [](EngineTestRig&) {}},
        {"note-off", {}, [](EngineTestRig& rig) { rig.driver->schedule(noteOffAt(kSteadyChangeFrame, 62)); }},
        {"pitch wheel", {}, [](EngineTestRig& rig) { rig.driver->schedule(steadyPitchBendAt(kSteadyChangeFrame, 12000)); }},
        {"modulation wheel on the cutoff", {},
         [](EngineTestRig& rig) { rig.driver->schedule(controllerAt(kSteadyChangeFrame, 1, 90)); }},
        {"volume controller", {}, [](EngineTestRig& rig) { rig.driver->schedule(controllerAt(kSteadyChangeFrame, 7, 40)); }},
        {"sustain pedal, note-off, pedal up", {},
         [](EngineTestRig& rig) {
             rig.driver->schedule({controllerAt(kSteadyChangeFrame, 64, 127), noteOffAt(kSteadyChangeFrame + 300, 62),
                                   controllerAt(kSteadyChangeFrame + 2000, 64, 0)});
         }},
        {"cutoff knob", {},
         [](EngineTestRig& rig) { EXPECT_EQ(setSteadyParameter(rig, ParameterId::cutoff, 0.8f), ParameterResult::Done); }},
        {"decay knob while decaying", {true, 62, 0.0f, 0.2f, true, 2000.0f},
         [](EngineTestRig& rig) { EXPECT_EQ(setSteadyParameter(rig, ParameterId::decay, 0.1f), ParameterResult::Done); }},
        {"route depth rebuilt", {},
         [](EngineTestRig& rig) {
             rig.group(0)->externalModulators[3].routes[0].intensity = 0.5f;
             EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
         }},
        {"group volume", {},
         [](EngineTestRig& rig) {
             rig.group(0)->volume = 0.5f;
             rig.engine->refreshVoiceLevels(0);
         }},
        {"a send taking each voice on its own", {},
         [](EngineTestRig& rig) {
             rig.instrument->chorus.on = 1;
             EXPECT_EQ(updateSendEffects(rig.editor->modelServices(), *rig.instrument, 44100.0f, 120.0f,
                                         kMaxVoiceBlockFrames, EffectUpdate::Allocate),
                       0u);
             rig.instrument->sendModes[kSendChorus] = kSendPerGroup;
         }},
        {"loop switched off", {},
         [](EngineTestRig& rig) {
             std::atomic_ref<uint8_t>(rig.instrument->zone(0)->loops[0].mode).store(kLoopOff, std::memory_order_relaxed);
         }},
        {"sample end", {false}, [](EngineTestRig&) {}},
        {"sample end read straight", {false, 60}, [](EngineTestRig&) {}},
        {"group tune", {},
         [](EngineTestRig& rig) {
             rig.group(0)->tune = 1.01f;
             rig.engine->refreshVoiceLevels(0);
         }},
        {"hold stage running out", {true, 62, 300.0f}, [](EngineTestRig&) {}},
        {"no filter, note-off", {true, 62, 0.0f, 0.6f, false},
         [](EngineTestRig& rig) { rig.driver->schedule(noteOffAt(kSteadyChangeFrame, 62)); }},
        {"decaying, note-off", {true, 62, 0.0f, 0.2f, true, 2000.0f},
         [](EngineTestRig& rig) { rig.driver->schedule(noteOffAt(kSteadyChangeFrame, 62)); }},
        {"decay coming to rest", {true, 62, 0.0f, 0.2f, true, 150.0f}, [](EngineTestRig&) {}},
        {"released at once, ending by its envelope", {true, 62, 0.0f, 0.6f, true, 10.0f, true},
         [](EngineTestRig& rig) { rig.driver->schedule(noteOffAt(kSteadyChangeFrame, 62)); }},
        {"short loop, decaying, note-off", {true, 62, 0.0f, 0.2f, true, 2000.0f, false, 97},
         [](EngineTestRig& rig) { rig.driver->schedule(noteOffAt(kSteadyChangeFrame, 62)); }},
        {"short loop read straight, pitch wheel", {true, 60, 0.0f, 0.6f, true, 10.0f, false, 300},
         [](EngineTestRig& rig) { rig.driver->schedule(steadyPitchBendAt(kSteadyChangeFrame, 12000)); }},
    };
    return cases;
}

// The first frame at which two recordings differ, or -1.
int64_t firstSteadyDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<int64_t>(i);
    return -1;
}

} // namespace

TEST(SteadyRender, EveryCaseSoundsAsWithoutItSampleForSample)
{
    // Blocks of 36 frames: no whole number of an envelope's chains of eight.
    for (const SteadyCase& c : steadyCases()) {
        for (int block : {32, 36, 64, 512}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            const SteadyPlay without = playSteadyCase(c, block, false);
            const SteadyPlay with = playSteadyCase(c, block, true);
            EXPECT_EQ(firstSteadyDifference(with.out, without.out), -1);
            EXPECT_EQ(with.voices, without.voices) << "the voice ends in the same block";
        }
    }
}

TEST(SteadyRender, AHeldNoteTakesItBeforeItsChange)
{
    // Else the comparison above would compare the same render twice. A
    // sample without a loop takes it too, until its end nears, and an
    // envelope in its hold stage or its decay, asked again each block. (A
    // group released at once has no voice before its note-off.)
    for (const SteadyCase& c : steadyCases()) {
        if (c.note.releaseTrigger)
            continue;
        for (int block : {32, 36}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            bool took = false;
            playSteadyCase(c, block, true, &took);
            EXPECT_TRUE(took);
        }
    }
}

TEST(SteadyRender, AChangeReachesTheNoteAtItsFrame)
{
    // The changes sound at all: each case's output differs from the note
    // held through, from the change on and not before (a rebuild and a
    // level refresh at the next block).
    const SteadyCase& held = steadyCases()[0];
    const std::vector<float> through = playSteadyCase(held, 64, true).out;
    for (const SteadyCase& c : steadyCases()) {
        if (&c == &held || !(c.note == held.note))
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<float> changed = playSteadyCase(c, 64, true).out;
        const int64_t first = firstSteadyDifference(changed, through);
        EXPECT_GE(first, (kSteadyChangeFrame / 64) * 64);
        EXPECT_LT(first, kSteadyPlayedFrames);
        EXPECT_NE(first, -1);
    }
}

namespace {

// A chord whose filter runs frame by frame in the steady mode: a high-pass,
// or a low-pass at the top of its range.
struct FramewiseChord {
    const char* name;
    FilterType filter;
    float cutoff;
    bool loop;
    bool release;
};

// The chord (mono voices below key 64, stereo ones above, an odd count,
// more than one group of eight channels) played in blocks of blockFrames
// with the steady render on or off.
SteadyPlay playFramewiseChord(const FramewiseChord& c, int blockFrames, bool steady)
{
    EngineTestRig rig(blockFrames);
    EngineTestPeer::setSteadyRender(*rig.engine, steady);
    uint32_t noise = 777;
    const auto tone = [&noise](int f) {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * f / 61.0) + static_cast<int>(noise >> 20) - 2048);
    };
    Sample* mono = rig.makeSample(kSteadySampleFrames, tone);
    Sample* stereo = rig.makeSample(kSteadySampleFrames, tone, 2);
    for (auto [sample, low, high] : {std::tuple{mono, 0, 63}, std::tuple{stereo, 64, 127}}) {
        Zone* zone = rig.addZone(0, sample, low, high);
        zone->rootKey = 60;
        if (c.loop) {
            zone->loops[0].mode = kLoopUntilEnd;
            zone->loops[0].loopStart = kSteadyLoopStart;
            zone->loops[0].loopLength = kSteadySampleFrames - kSteadyLoopStart;
        }
    }
    SteadyNote note;
    setUpSteadyGroup(*rig.group(0), note);
    rig.group(0)->filter.reset(c.filter);
    rig.group(0)->filter.cutoff = c.cutoff;
    rig.group(0)->filter.resonance = 0.3f;
    rig.instrument->displayGroupIdx = 1;
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    const int keys[] = {43, 45, 48, 50, 55, 60, 62, 67, 72, 74, 76};
    std::vector<DriverEvent> events = {controllerAt(0, 7, 100)};
    for (const int key : keys)
        events.push_back(noteOnAt(0, key, 80 + key % 7));
    if (c.release)
        for (size_t k = 0; k < std::size(keys); k += 2)
            events.push_back(noteOffAt(kSteadyChangeFrame + 100 * static_cast<int64_t>(k), keys[k]));
    rig.driver->schedule(events);
    SteadyPlay play;
    while (rig.driver->framesRendered() + blockFrames <= kSteadyPlayedFrames) {
        rig.driver->renderBlocks(1);
        play.voices.push_back(EngineTestPeer::activeVoiceCount(*rig.engine));
    }
    play.out = rig.driver->channel(0);
    const std::vector<float>& right = rig.driver->channel(1);
    play.out.insert(play.out.end(), right.begin(), right.end());
    return play;
}

} // namespace

TEST(SteadyRender, VoicesFilteringFrameByFrameTogetherSoundAsWithoutIt)
{
    // Such voices take their steady blocks together, their filters side by
    // side in the lanes of a vector (up to eight channels; at 200 frames
    // the signal buffers hold two voices' blocks); each must sound as it
    // does alone.
    const FramewiseChord chords[] = {
        {"high-pass, held", kFilterHp2Pole, 0.3f, true, false},
        {"low-pass at the top, held", kFilterLp2Pole, 1.0f, true, false},
        {"high-pass, to the samples' ends", kFilterHp2Pole, 0.3f, false, false},
        {"low-pass at the top, some released", kFilterLp2Pole, 1.0f, true, true},
    };
    for (const FramewiseChord& c : chords) {
        for (int block : {32, 36, 64, 200, 512}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            const SteadyPlay without = playFramewiseChord(c, block, false);
            const SteadyPlay with = playFramewiseChord(c, block, true);
            EXPECT_EQ(firstSteadyDifference(with.out, without.out), -1);
            EXPECT_EQ(with.voices, without.voices) << "the voices end in the same blocks";
        }
    }
}
