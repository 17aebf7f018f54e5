// Routes that reach a voice beyond volume, pan, pitch and filter: loop
// start and length, the levels of sends fed per voice, and an envelope
// follower that bends the pitch from the voice's own output.

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/Group.h"
#include "support/engine/EngineTestPeer.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

float out(const EngineTestRig& rig, int64_t frame)
{
    return rig.driver->channel(0)[static_cast<size_t>(frame)];
}

// Frame f of the ramp sample holds base + f.
Sample* routeRampSample(EngineTestRig& rig, int frames, int base = 0)
{
    return rig.makeSample(frames, [base](int f) { return static_cast<int16_t>(base + f); });
}

float rampSampleValue(int frame, int base = 0)
{
    return static_cast<float>(base + frame) / 32768.0f;
}


} // namespace

TEST(VoiceRoutes, LoopPointRoutesMoveTheLoopEveryControlStep)
{
    // A 4000-frame ramp looping 1000..1999. Each case's controller, held at
    // 127 from before the note, moves the loop; the frame played at voice
    // frame 2500 shows where the loop now is.
    struct Case {
        const char* name;
        int target;
        int controller; // value before the note; -1 for no route
        int expectedFrame;
    };
    const Case cases[] = {
        {"no route", kTargetLoopLength, -1, 1500},
        // The length grows by the value times the sample's length: up to its last frame.
        {"loop length at full", kTargetLoopLength, 127, 2500},
        {"loop length at none", kTargetLoopLength, 0, 1500},
        // The start moves by the value times the sample's length, as far as
        // the loop still fits: 1000 frames ending on the last frame.
        {"loop start at full", kTargetLoopStart, 127, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        Zone* zone = rig.addZone(0, routeRampSample(rig, 4000), 0, 127);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 1000;
        zone->loops[0].loopLength = 1000;
        if (c.controller >= 0)
            externalModulatorOn(*rig.group(0), 0, kSourceMidiCC, c.target).ccNumber = 1;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        if (c.controller >= 0)
            rig.driver->schedule(controllerAt(0, 1, c.controller));
        rig.driver->schedule({noteOnAt(256, 60)});
        rig.driver->renderFrames(256 + 3000);
        EXPECT_NEAR(out(rig, 256 + 2500), rampSampleValue(c.expectedFrame), 2.0f / 32768.0f);
    }
}

TEST(VoiceRoutes, SendLevelRoutesShapeOnlyTheirOwnSendsFeed)
{
    EngineTestRig rig(512);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    group.sendLevels.delay() = 0.8f;
    group.sendLevels.chorus() = 0.5f;
    // An envelope that sits at 0.25 after 1 ms, on the delay send's level.
    InternalModulator& envelope = group.internalModulators[0];
    envelope.modulatorType = kModulatorEnvelope;
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.envelope.attack = 0.0f;
    envelope.envelope.hold = 0.0f;
    envelope.envelope.decay = 1.0f;
    envelope.envelope.sustain = 0.25f;
    envelope.routeCount = 1;
    envelope.routes[0].target = kTargetSendLevelDelay;
    envelope.routes[0].intensity = 1.0f;
    rig.instrument->delay.on = 1;
    rig.instrument->chorus.on = 1;
    ASSERT_EQ(updateSendEffects(rig.editor->modelServices(), *rig.instrument, 44100.0f, 120.0f, kMaxVoiceBlockFrames, EffectUpdate::Allocate),
              0u);
    rig.instrument->sendModes[kSendDelay] = kSendPerGroup;
    rig.instrument->sendModes[kSendChorus] = kSendPerGroup;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderBlocks(4);

    const SendEffectBase* delay = instrumentSendEffect(*rig.instrument, kSendDelay);
    const SendEffectBase* chorus = instrumentSendEffect(*rig.instrument, kSendChorus);
    ASSERT_NE(delay, nullptr);
    ASSERT_NE(chorus, nullptr);
    // The last block's feeds: the delay's shaped by the envelope, the
    // chorus's at its plain level.
    for (int i = 0; i < 512; i += 51) {
        EXPECT_NEAR(delay->mScratchLeft[i], 0.5f * 0.25f * 0.8f, 1e-4f) << "frame " << i;
        EXPECT_NEAR(delay->mScratchRight[i], 0.5f * 0.25f * 0.8f, 1e-4f) << "frame " << i;
        EXPECT_NEAR(chorus->mScratchLeft[i], 0.5f * 0.5f, 1e-5f) << "frame " << i;
    }
    // The dry signal keeps its level (the delay and chorus returns add their
    // own parts on top, so look at the envelope's effect on the voice alone:
    // none at all). The first frames are the voice itself, before any return.
    EXPECT_NEAR(out(rig, 5), 0.5f, 1e-5f);
}

TEST(VoiceRoutes, EnvelopeFollowerOnPitchBendsByTheVoicesOwnLevel)
{
    // A rising ramp from 0.5: once the follower has caught up (attack 0),
    // each frame plays at 2 to the power of the level it has just heard.
    EngineTestRig rig;
    constexpr int kBase = 16384;
    rig.addZone(0, routeRampSample(rig, 16000, kBase), 0, 127);
    InternalModulator& follower = rig.group(0)->internalModulators[0];
    follower.modulatorType = kModulatorEnvelopeFollower;
    follower.follower.followerType = 0;
    follower.follower.attack = 0.0f;
    follower.follower.decay = 100.0f;
    follower.follower.adaptionSpeed = 0.01f;
    follower.follower.gain = 1.0f;
    follower.routeCount = 1;
    follower.routes[0].target = kTargetPitch;
    follower.routes[0].intensity = 1.0f;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderFrames(4096);

    for (int f : {600, 1500, 3000}) {
        const float ratio = (out(rig, f + 1) - out(rig, f)) * 32768.0f;
        EXPECT_NEAR(ratio, std::exp2(out(rig, f)), 0.02f) << "frame " << f;
    }
}

namespace {

// A 1 kHz sine of amplitude 0.5 at 44.1 kHz, one second long.
Sample* sineSample(EngineTestRig& rig, double hz = 1000.0)
{
    return rig.makeSample(44100, [hz](int f) {
        return static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * 3.141592653589793 * hz * f / 44100.0)));
    });
}

// Deterministic noise, for comparing filters across the whole band.
Sample* noiseSample(EngineTestRig& rig)
{
    return rig.makeSample(44100, [](int f) {
        const uint32_t x = static_cast<uint32_t>(f) * 1103515245u + 12345u;
        return static_cast<int16_t>(static_cast<int32_t>(x >> 16 & 0x3FFF) - 0x2000);
    });
}

double rms(const std::vector<float>& v, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Plays key 60 for frames frames after controller 1 was set to cc (no
// controller for cc < 0) and answers the left channel.
std::vector<float> playAfterController(EngineTestRig& rig, int cc, int64_t frames)
{
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    if (cc >= 0)
        rig.driver->schedule(controllerAt(0, 1, cc));
    rig.driver->schedule({noteOnAt(256, 60)});
    rig.driver->renderFrames(256 + frames);
    return rig.driver->channel(0);
}

} // namespace

TEST(VoiceRoutes, EqualiserBandRoutesMoveTheirBandsGain)
{
    // A sine at the centre of one band (base gain 0.5; the others far from
    // it at unity). A route multiplies the band's linear gain by 4 to the
    // power of its value, so the voice sounds as the band set to that gain.
    struct Case {
        const char* name;
        int filterType;
        int band;   // the band on the sine
        int target; // -1: no route
        float intensity;
        int cc;
        float soundsAsGain;
    };
    const Case cases[] = {
        {"no route", kFilterEq1Band, 0, -1, 1.0f, -1, 0.5f},
        // Gain 1 leaves the band flat: the sine passes as it is.
        {"band 1 gain at half depth", kFilterEq1Band, 0, kTargetEqFreq1 + 2, 0.5f, 127, 1.0f},
        {"band 1 gain at full depth", kFilterEq1Band, 0, kTargetEqFreq1 + 2, 1.0f, 127, 2.0f},
        {"band 1 gain at controller 0", kFilterEq1Band, 0, kTargetEqFreq1 + 2, 1.0f, 0, 0.5f},
        {"band 2 gain", kFilterEq2Band, 1, kTargetEqFreq1 + 5, 0.5f, 127, 1.0f},
        {"band 3 gain on a one-band equaliser", kFilterEq1Band, 0, kTargetEqFreq1 + 8, 1.0f, 127, 0.5f},
    };
    auto centreGain = [](const Case& c, float bandGain, bool routed) {
        EngineTestRig rig(512);
        rig.addZone(0, sineSample(rig), 0, 127);
        Group& group = *rig.group(0);
        group.filter.type = c.filterType;
        for (int b = 0; b < kNumEqBands; ++b)
            group.filter.bands[b] = b == c.band ? EqBand{1000.0f, 0.5f, bandGain} : EqBand{12000.0f, 0.5f, 1.0f};
        if (routed)
            externalModulatorOn(group, 0, kSourceMidiCC, c.target, c.intensity).ccNumber = 1;
        const std::vector<float> left = playAfterController(rig, routed ? c.cc : -1, 30000);
        // 100 whole periods once the band has settled.
        return rms(left, 256 + 20000, 4410) / (0.5 / std::sqrt(2.0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double heard = centreGain(c, 0.5f, c.target >= 0);
        EXPECT_NEAR(heard, centreGain(c, c.soundsAsGain, false), 0.002 * heard);
        if (c.soundsAsGain == 1.0f) {
            EXPECT_NEAR(heard, 1.0, 0.002);
        }
    }
    EXPECT_LT(centreGain(cases[0], 0.5f, false), 0.3) << "the base gain cuts the sine";
}

TEST(VoiceRoutes, VersatileFilterRoutesOffsetItsStageSettings)
{
    // A route of value e to the type, the stage amounts ("vfBypass") or the
    // shifts sounds as the filter set e higher on every stage, once the
    // filter's output level has settled on the new settings.
    struct Case {
        const char* name;
        int target;
        void (*setBase)(FilterSettings&, float);
    };
    const Case cases[] = {
        {"type", kTargetVfType,
         [](FilterSettings& f, float v) {
             f.typeA = f.typeB = f.typeC = v;
             f.bypA = f.bypB = f.bypC = 1.0f;
         }},
        {"bypass", kTargetVfBypass, [](FilterSettings& f, float v) { f.bypA = f.bypB = f.bypC = v; }},
        // Both shifts move: the third stage's note rises by both.
        {"shift", kTargetVfShift,
         [](FilterSettings& f, float v) {
             f.shiftB = f.shiftC = v;
             f.bypA = f.bypB = f.bypC = 1.0f;
         }},
    };
    constexpr float kBase = 0.2f;
    constexpr float kOffset = 0.5f;
    constexpr int kFrames = 16384;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto render = [&](float setting, bool routed) {
            EngineTestRig rig(512);
            rig.addZone(0, noiseSample(rig), 0, 127);
            Group& group = *rig.group(0);
            group.filter.type = kFilterVersatile;
            group.filter.cutoff = 0.3f;
            group.filter.resonance = 0.4f;
            c.setBase(group.filter, setting);
            if (routed)
                externalModulatorOn(group, 0, kSourceMidiCC, c.target, kOffset).ccNumber = 1;
            return playAfterController(rig, routed ? 127 : -1, kFrames);
        };
        const std::vector<float> routed = render(kBase, true);
        const std::vector<float> moved = render(kBase + kOffset, false);
        const std::vector<float> plain = render(kBase, false);
        double difference = 0.0;
        double effect = 0.0;
        for (size_t i = 256 + kFrames / 2; i < 256 + kFrames; ++i) {
            difference = std::max(difference, static_cast<double>(std::fabs(routed[i] - moved[i])));
            effect = std::max(effect, static_cast<double>(std::fabs(plain[i] - moved[i])));
        }
        EXPECT_LT(difference, 1e-4);
        EXPECT_GT(effect, 1e-2) << "the setting is heard";
    }
}

namespace {

// Key 60 on noise through the two-pole low-pass, for frames frames after
// controller 1 was set to cc (none for cc < 0), with the group set up by
// setUp; at frame change (if any) change edits the group and its run-time
// objects are rebuilt while the note sounds. Answers the left channel.
std::vector<float> playFiltered(int cc, const std::function<void(Group&)>& setUp, int64_t frames,
                                int64_t change = -1, const std::function<void(Group&)>& edit = {})
{
    EngineTestRig rig(64);
    rig.addZone(0, noiseSample(rig), 0, 127);
    Group& group = *rig.group(0);
    group.filter.type = kFilterLp2Pole;
    group.filter.cutoff = 0.4f;
    group.filter.resonance = 0.3f;
    setUp(group);
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    if (cc >= 0)
        rig.driver->schedule(controllerAt(0, 1, cc));
    rig.driver->schedule({noteOnAt(64, 60)});
    if (change < 0) {
        rig.driver->renderFrames(frames);
    } else {
        rig.driver->renderFrames(change);
        edit(group);
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->renderFrames(frames - change);
    }
    return rig.driver->channel(0);
}

// The summed distance of two recordings from frame from on.
double distanceFrom(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size() && i < b.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum;
}

} // namespace

TEST(VoiceRoutes, ControllerRoutesAtRestLeaveTheFilterSteady)
{
    const auto none = [](Group&) {};
    const auto wheelToCutoff = [](Group& g) { externalModulatorOn(g, 0, kSourceMidiCC, kTargetFilterCutoff).ccNumber = 1; };
    const std::vector<float> plain = playFiltered(-1, none, 8192);
    // An untouched wheel adds nothing: the filter sounds as without the
    // route, bit for bit.
    EXPECT_EQ(playFiltered(0, wheelToCutoff, 8192), plain);
    // A wheel that moved still moves the cutoff.
    EXPECT_GT(distanceFrom(playFiltered(100, wheelToCutoff, 8192), plain, 4096), 1.0);
}

TEST(VoiceRoutes, AFilterRoutePublishedWhileTheNoteSoundsReachesIt)
{
    // The note starts without a route to its filter; a rebuild while it
    // sounds adds an LFO on the cutoff, which the voice's render takes up
    // with the new set.
    const auto none = [](Group&) {};
    const auto addLfo = [](Group& g) {
        InternalModulator& lfo = internalModulatorOn(g, 1, kModulatorLfo, kTargetFilterCutoff, 0.8f);
        lfo.lfo.waveform = kWaveSine;
        lfo.frequency = 8.0f;
    };
    const std::vector<float> plain = playFiltered(-1, none, 16384);
    const std::vector<float> changed = playFiltered(-1, none, 16384, 4096, addLfo);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(changed[i], plain[i]) << "frame " << i;
    EXPECT_GT(distanceFrom(changed, plain, 8192), 1.0);
}

TEST(VoiceRoutes, EveryRouteOfATargetActsHoweverManyTheVoiceHas)
{
    // Two wheel modulators drive cutoff and resonance, the second naming
    // them in the other order; a third adds routes to the formant shift,
    // which a voice without a tone machine has no use for, few or more than
    // the voice's plan lists.
    const auto routes = [](bool second, int idle) {
        return [second, idle](Group& g) {
            ExternalModulator& a = externalModulatorOn(g, 0, kSourceMidiCC, kTargetFilterCutoff, 0.5f);
            a.ccNumber = 1;
            a.routeCount = 2;
            a.routes[1] = {static_cast<int16_t>(kTargetFilterQ), -1, 0.3f};
            if (second) {
                ExternalModulator& b = externalModulatorOn(g, 1, kSourceMidiCC, kTargetFilterQ, 0.2f);
                b.ccNumber = 1;
                b.routeCount = 2;
                b.routes[1] = {static_cast<int16_t>(kTargetFilterCutoff), -1, -0.6f};
            }
            if (idle > 0) {
                ExternalModulator& c = externalModulatorOn(g, 2, kSourceMidiCC, kTargetFormantShift);
                c.ccNumber = 1;
                c.routeCount = idle;
                for (int r = 1; r < idle; ++r)
                    c.routes[r] = {static_cast<int16_t>(kTargetFormantShift), -1, 1.0f};
            }
        };
    };
    const std::vector<float> both = playFiltered(100, routes(true, 0), 8192);
    EXPECT_GT(distanceFrom(both, playFiltered(100, routes(false, 0), 8192), 4096), 1.0);
    for (int idle : {1, kMaxModulationRoutes}) {
        SCOPED_TRACE(idle);
        EXPECT_EQ(playFiltered(100, routes(true, idle), 8192), both);
    }
}

TEST(VoiceRoutes, TheRoutesToATargetActInModulatorAndRouteOrder)
{
    // Volume gains multiply in the order of the routes, and a product's
    // bits depend on its order: the short list the voice's plan keeps must
    // give the bits of the walk through every modulator's routes, which a
    // voice of more routes than the list holds takes.
    const auto lfoOnVolume = [](Group& g, int k, float first, float second) {
        InternalModulator& lfo = internalModulatorOn(g, k, kModulatorLfo, kTargetVolume, first);
        lfo.lfo.waveform = kWaveSine;
        lfo.frequency = 5.0f + float(k);
        if (second != 0.0f) {
            lfo.routeCount = 2;
            lfo.routes[1] = {static_cast<int16_t>(kTargetVolume), -1, second};
        }
    };
    const struct {
        const char* what;
        std::function<void(Group&)> setUp;
    } cases[] = {
        {"two modulators",
         [&](Group& g) {
             lfoOnVolume(g, 0, 0.6f, 0.0f);
             lfoOnVolume(g, 1, 0.3f, 0.0f);
         }},
        {"one modulator's two routes", [&](Group& g) { lfoOnVolume(g, 0, 0.6f, 0.3f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto withIdleRoutes = [&](int idle) {
            return [&, idle](Group& g) {
                c.setUp(g);
                ExternalModulator& unused = externalModulatorOn(g, 2, kSourceMidiCC, kTargetFormantShift);
                unused.ccNumber = 1;
                unused.routeCount = idle;
                for (int r = 1; r < idle; ++r)
                    unused.routes[r] = {static_cast<int16_t>(kTargetFormantShift), -1, 1.0f};
            };
        };
        EXPECT_EQ(playFiltered(100, withIdleRoutes(1), 8192),
                  playFiltered(100, withIdleRoutes(kMaxModulationRoutes), 8192));
    }
}

namespace {

// The left channel of a 441 Hz tone through the two-pole low-pass whose
// cutoff (0.85) the modulation wheel raises past the top of its range, as an
// imported General MIDI preset routes it (full depth, 75 ms smoothing):
// the note starts at frame start, the wheel goes up and stays, and at the
// note-off, half a second in, the wheel goes back to 0 while the release
// (300 ms) sounds.
std::vector<float> playWheelReset(int64_t start, int64_t releaseAt, int64_t frames)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.makeSample(88200, [](int f) {
        return static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * f / 100.0));
    }), 0, 127);
    Group& group = *rig.group(0);
    group.filter.type = kFilterLp2Pole;
    group.filter.cutoff = 0.85f;
    group.filter.resonance = 0.3f;
    InternalModulator& envelope = internalModulatorOn(group, 0, kModulatorEnvelope, kTargetVolume);
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.envelope.attack = 2.0f;
    envelope.envelope.sustain = 1.0f;
    envelope.envelope.release = 300.0f;
    ExternalModulator& wheel = externalModulatorOn(group, 1, kSourceMidiCC, kTargetFilterCutoff);
    wheel.ccNumber = 1;
    wheel.delay = 75.0f;
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(start, 60), controllerAt(start + 4410, 1, 127), controllerAt(releaseAt, 1, 0),
                          noteOffAt(releaseAt, 60)});
    rig.driver->renderFrames(frames);
    return rig.driver->channel(0);
}

// The largest second difference in count frames from from, against the
// median of those within 441 frames of it (a click stands out of the
// tone's own curvature).
double largestStep(const std::vector<float>& v, size_t from, size_t count)
{
    std::vector<double> d2;
    for (size_t i = from; i < from + count; ++i)
        d2.push_back(std::fabs(static_cast<double>(v[i + 1]) - 2.0 * v[i] + v[i - 1]));
    double largest = 0.0;
    for (size_t i = 0; i < d2.size(); ++i) {
        const size_t lo = i < 441 ? 0 : i - 441;
        const size_t hi = std::min(d2.size(), i + 441);
        std::vector<double> near(d2.begin() + static_cast<std::ptrdiff_t>(lo), d2.begin() + static_cast<std::ptrdiff_t>(hi));
        std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2), near.end());
        const double median = near[near.size() / 2];
        if (median > 0.0)
            largest = std::max(largest, d2[i] / median);
    }
    return largest;
}

} // namespace

TEST(VoiceRoutes, AWheelResetInTheReleaseBringsTheFilterDownSmoothly)
{
    // As the cutoff leaves the top of its range the section's poles lie
    // near -1; coefficients that jumped there every 32 frames set off a tone
    // at half the rate, a click some 30 ms after the note-off, by how the
    // control frames fell. The section moves to each new set over its
    // control frame instead. The tone's curvature stays within a few times
    // its own level wherever the note starts.
    constexpr int64_t kRelease = 22050;
    for (int64_t start : {64, 72, 84, 96, 101}) {
        SCOPED_TRACE(start);
        const std::vector<float> played = playWheelReset(start, kRelease, kRelease + 13230);
        ASSERT_GE(played.size(), static_cast<size_t>(kRelease + 13230));
        EXPECT_GT(std::fabs(played[kRelease + 2000]), 0.0f) << "the release sounds";
        EXPECT_LT(largestStep(played, kRelease, 8820), 3.0);
    }
}

TEST(VoiceRoutes, AWheelHeldAwayFromRestFiltersAsTheModulatedFilter)
{
    // The wheel on the cutoff and resonance, set before the note and held:
    // the lean render designs the filter once for it and runs the steady
    // form, within a few parts in a million of the modulated filter run
    // frame by frame (same coefficients, the block form's rounding).
    const auto play = [](bool held) {
        EngineTestRig rig(64);
        EngineTestPeer::setHeldFilters(*rig.engine, held);
        rig.addZone(0, noiseSample(rig), 0, 127);
        rig.instrument->displayGroupIdx = 7; // unwatched: a watched voice takes the full render
        Group& group = *rig.group(0);
        group.filter.type = kFilterLp2Pole;
        group.filter.cutoff = 0.4f;
        group.filter.resonance = 0.3f;
        externalModulatorOn(group, 0, kSourceMidiCC, kTargetFilterCutoff, 0.3f).ccNumber = 1;
        externalModulatorOn(group, 1, kSourceMidiCC, kTargetFilterQ, 0.2f).ccNumber = 1;
        rig.publish();
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule({controllerAt(0, 1, 100), noteOnAt(64, 60)});
        rig.driver->renderFrames(8192);
        return rig.driver->channel(0);
    };
    const std::vector<float> modulated = play(false);
    const std::vector<float> held = play(true);
    ASSERT_EQ(held.size(), modulated.size());
    double largest = 0.0;
    for (size_t i = 0; i < held.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(held[i] - modulated[i])));
    EXPECT_GT(largest, 0.0) << "the lean render took the held wheel";
    EXPECT_LT(largest, 2e-6);
    EXPECT_GT(distanceFrom(held, playFiltered(-1, [](Group&) {}, 8192), 4096), 1.0) << "the wheel is heard";
}

TEST(VoiceRoutes, AWheelMovingOnTheFilterRendersAsTheFullRenderBitForBit)
{
    // The wheel on the cutoff and resonance keeps moving through the note
    // (a message every 100 frames, so it is never still at a sub-block's
    // start): the lean render runs the filter modulated, its routes rendered
    // as the full render's, and must give the full render's output to the
    // bit, mono and stereo, on a looped sample and one that ends.
    struct Case {
        const char* name;
        int channels;
        bool looped;
    };
    const Case cases[] = {{"mono, looped", 1, true}, {"stereo, looped", 2, true}, {"mono, ending", 1, false}};
    for (const Case& c : cases) {
        const auto play = [&c](bool lean) {
            EngineTestRig rig(64);
            EngineTestPeer::setHeldFilters(*rig.engine, lean);
            Sample* sample = rig.makeSample(
                6000,
                [](int f) {
                    const uint32_t x = static_cast<uint32_t>(f) * 1103515245u + 12345u;
                    return static_cast<int16_t>(static_cast<int32_t>(x >> 16 & 0x3FFF) - 0x2000);
                },
                c.channels);
            Zone* zone = rig.addZone(0, sample, 0, 127);
            if (c.looped) {
                zone->loops[0].mode = kLoopUntilRelease;
                zone->loops[0].loopStart = 1000;
                zone->loops[0].loopLength = 4000;
            }
            rig.instrument->displayGroupIdx = 7; // unwatched: a watched voice takes the full render
            Group& group = *rig.group(0);
            group.filter.type = kFilterLp2Pole;
            group.filter.cutoff = 0.5f;
            group.filter.resonance = 0.3f;
            // Smoothed over longer than the messages' spacing: never still.
            for (int m = 0; m < 2; ++m) {
                ExternalModulator& wheel = externalModulatorOn(group, m, kSourceMidiCC,
                                                               m == 0 ? kTargetFilterCutoff : kTargetFilterQ, 0.3f);
                wheel.ccNumber = 1;
                wheel.delay = 200.0f;
            }
            externalModulatorOn(group, 2, kSourceVelocity, kTargetFilterCutoff, 0.1f);
            rig.publish();
            EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
            rig.driver->schedule({noteOnAt(64, 60)});
            for (int at = 0, step = 0; at < 12000; at += 100, ++step)
                rig.driver->schedule(controllerAt(at, 1, 20 + (step * 37) % 100));
            rig.driver->renderFrames(12000);
            return std::make_pair(rig.driver->channel(0), rig.driver->channel(1));
        };
        const auto full = play(false);
        const auto lean = play(true);
        EXPECT_EQ(lean.first, full.first) << c.name;
        EXPECT_EQ(lean.second, full.second) << c.name;
        EXPECT_GT(rms(lean.first, 1000, 4000), 0.01) << c.name << ": the note sounds";
    }
}
