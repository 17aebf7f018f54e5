// Voices under moving controllers, as a musician plays them: the pitch
// wheel's vibrato, the modulation wheel swept and held, an expression (CC11)
// sweep, channel and poly pressure, reaching several groups of three slots
// on four channels: one slot whose groups each keep to a channel of their
// own, one that hears every channel, one that plays its channels apart.
// Notes start while the wheels are away from rest and end while they move.
// With the pitch following the wheel frame by frame, the render must keep
// the bits it had when every controller message walked every group and
// every voice: a hash of its samples, recorded then, at each block size
// (and again when the modulated filter came to ramp its coefficients).
// With the pitch changing in steps of 64 frames, as the lean render takes a
// moving wheel, it must stay within a small distance of that render, sample
// for sample.

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "support/engine/EngineTestPeer.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kMovesRate = 44100;
constexpr int64_t kMovesFrames = kMovesRate / 2;
constexpr int kMovesSampleFrames = 9000;

DriverEvent bendAt(int64_t f, int value, int c)
{
    return {f, static_cast<uint8_t>(0xE0 | c), static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)};
}

DriverEvent channelPressureAt(int64_t f, int value, int c)
{
    return {f, static_cast<uint8_t>(0xD0 | c), static_cast<uint8_t>(value), 0};
}

DriverEvent polyPressureAt(int64_t f, int key, int value, int c)
{
    return {f, static_cast<uint8_t>(0xA0 | c), static_cast<uint8_t>(key), static_cast<uint8_t>(value)};
}

void envelopeOn(Group& group)
{
    InternalModulator& envelope = internalModulatorOn(group, 0, kModulatorEnvelope, kTargetVolume);
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.envelope.attack = 3.0f;
    envelope.envelope.decay = 60.0f;
    envelope.envelope.sustain = 0.7f;
    envelope.envelope.release = 30.0f;
}

void filterOn(Group& group, float cutoff)
{
    group.filter.reset(kFilterLp2Pole);
    group.filter.cutoff = cutoff;
    group.filter.resonance = 0.2f;
}

// The zone of group over keys low..high of the instrument, looped.
void loopedZone(EngineTestRig& rig, Instrument& in, int group, Sample* sample, int low, int high)
{
    Zone* zone = rig.addZone(in, group, sample, low, high);
    zone->rootKey = static_cast<uint8_t>(low);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 1000;
    zone->loops[0].loopLength = kMovesSampleFrames - 1000;
    in.group(group)->keyTracking = 1;
}

// Slot 0 (groups on channels of their own): group 0 on any channel, the
// wheel on its pitch, the modulation wheel on its cutoff, CC11 on its
// volume; group 1 on channel 2, channel pressure on its volume, poly
// pressure on its pitch, the modulation wheel on the depth of a pitch LFO,
// with a smoothing delay; group 2 on any channel over both, the wheel on
// its cutoff and CC11 on its pan.
void setUpGroupChannels(EngineTestRig& rig, Sample* sample)
{
    Instrument& in = *rig.instrument;
    in.midiChannel = -1;
    rig.addGroup();
    rig.addGroup();
    Group& g0 = *rig.group(0);
    envelopeOn(g0);
    filterOn(g0, 0.5f);
    externalModulatorOn(g0, 0, kSourcePitchBend, kTargetPitch, 2.0f / 12.0f);
    externalModulatorOn(g0, 1, kSourceMidiCC, kTargetFilterCutoff, 0.4f).ccNumber = 1;
    externalModulatorOn(g0, 2, kSourceMidiCC, kTargetVolume).ccNumber = 11;
    Group& g1 = *rig.group(1);
    g1.midiChannel = 2;
    envelopeOn(g1);
    InternalModulator& lfo = internalModulatorOn(g1, 1, kModulatorLfo, kTargetPitch, 0.02f);
    lfo.lfo.waveform = kWaveSine;
    lfo.frequency = 6.0f;
    externalModulatorOn(g1, 0, kSourceMonoAfterTouch, kTargetVolume);
    externalModulatorOn(g1, 1, kSourcePolyAfterTouch, kTargetPitch, 0.05f);
    ExternalModulator& depth = externalModulatorOn(g1, 2, kSourceMidiCC, kTargetIntensity, 1.0f, 1);
    depth.ccNumber = 1;
    depth.delay = 20.0f;
    Group& g2 = *rig.group(2);
    envelopeOn(g2);
    filterOn(g2, 0.3f);
    externalModulatorOn(g2, 0, kSourcePitchBend, kTargetFilterCutoff, 0.3f);
    externalModulatorOn(g2, 1, kSourceMidiCC, kTargetPan, 0.5f).ccNumber = 11;
    loopedZone(rig, in, 0, sample, 36, 59);
    loopedZone(rig, in, 1, sample, 60, 84);
    loopedZone(rig, in, 2, sample, 36, 84);
}

// Slot 1 hears every channel: the wheel on its pitch, the modulation wheel
// and poly pressure on its volume.
void setUpOmni(EngineTestRig& rig, Instrument& in, Sample* sample)
{
    Group& g = *in.group(0);
    envelopeOn(g);
    externalModulatorOn(g, 0, kSourcePitchBend, kTargetPitch, 7.0f / 12.0f);
    externalModulatorOn(g, 1, kSourceMidiCC, kTargetVolume, -0.5f).ccNumber = 1;
    externalModulatorOn(g, 2, kSourcePolyAfterTouch, kTargetVolume);
    loopedZone(rig, in, 0, sample, 40, 80);
}

// Slot 2 plays channels 3 and 4 apart: the wheel on its pitch, CC11 on its
// volume, channel pressure on its cutoff.
void setUpApart(EngineTestRig& rig, Instrument& in, Sample* sample)
{
    in.channelSet = 0b1100;
    Group& g = *in.group(0);
    envelopeOn(g);
    filterOn(g, 0.45f);
    externalModulatorOn(g, 0, kSourcePitchBend, kTargetPitch, 2.0f / 12.0f);
    externalModulatorOn(g, 1, kSourceMidiCC, kTargetVolume).ccNumber = 11;
    externalModulatorOn(g, 2, kSourceMonoAfterTouch, kTargetFilterCutoff, 0.5f);
    loopedZone(rig, in, 0, sample, 30, 90);
}

// The played part: notes on channels 1-4 at the start and while the
// wheels are away from rest, a bend every 10 ms on each channel, the
// modulation wheel swept and held, CC11 swept, pressure moving.
std::vector<DriverEvent> movesEvents(bool vibratoOnly)
{
    std::vector<DriverEvent> events;
    if (vibratoOnly) {
        // Two notes on channel 1 and the wheel's vibrato there alone, the
        // expression up.
        events.push_back(controllerAt(0, 11, 127, 0));
        events.push_back(noteOnAt(0, 40, 100, 0));
        events.push_back(noteOnAt(100, 64, 90, 0));
        for (int64_t f = 110; f < kMovesFrames; f += 441) {
            const double t = static_cast<double>(f) / kMovesRate;
            events.push_back(bendAt(f, 8192 + static_cast<int>(1500.0 * std::sin(2.0 * M_PI * 5.5 * t)), 0));
        }
        return events;
    }
    const int notes[4][2] = {{40, 64}, {45, 70}, {50, 62}, {52, 66}};
    for (int c = 0; c < 4; ++c) {
        events.push_back(noteOnAt(0, notes[c][0], 100, c));
        events.push_back(noteOnAt(100 + 37 * c, notes[c][1], 90, c));
        // Later notes start from the wheels where they stand.
        events.push_back(noteOnAt(9000 + 301 * c, notes[c][0] + 5, 110, c));
        events.push_back(noteOffAt(15000 + 97 * c, notes[c][1], c));
        for (int64_t f = 441 * (c + 1) / 4; f < kMovesFrames; f += 441) {
            const double t = static_cast<double>(f) / kMovesRate;
            events.push_back(bendAt(f, 8192 + static_cast<int>(1500.0 * std::sin(2.0 * M_PI * 5.5 * t + c)), c));
        }
        for (int k = 0; k < 40; ++k)
            events.push_back(controllerAt(2000 + 110 * k + 13 * c, 1, 3 * k, c));
        for (int k = 0; k < 60; ++k)
            events.push_back(controllerAt(6000 + 200 * k + 29 * c, 11, 127 - 2 * k, c));
        for (int k = 0; k < 30; ++k) {
            events.push_back(channelPressureAt(3000 + 300 * k + 7 * c, (k * 9) % 128, c));
            events.push_back(polyPressureAt(3100 + 300 * k + 7 * c, notes[c][1], (k * 13) % 128, c));
        }
    }
    return events;
}

uint64_t hashSamples(const std::vector<float>& left, const std::vector<float>& right)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::vector<float>* channel : {&left, &right})
        for (float v : *channel) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                hash ^= bits >> (8 * b) & 0xFFu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

struct MovesPlay {
    std::vector<float> left;
    std::vector<float> right;
    uint64_t hash = 0;
    double energy = 0.0;
};

MovesPlay playMoves(int blockFrames, bool shortcuts, bool vibratoOnly = false, bool watched = true)
{
    EngineTestRig rig(blockFrames, kMovesRate);
    EngineTestPeer::setPitchSteps(*rig.engine, shortcuts);
    EngineTestPeer::setHeldFilters(*rig.engine, shortcuts);
    uint32_t noise = 777;
    Sample* sample = rig.makeSample(kMovesSampleFrames, [&noise](int f) {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * f / 89.0) + static_cast<int>(noise >> 22) - 512);
    });
    setUpGroupChannels(rig, sample);
    Instrument* omni = rig.addInstrument(1);
    Instrument* apart = rig.addInstrument(2);
    EXPECT_TRUE(omni && apart);
    if (!omni || !apart)
        return {};
    setUpOmni(rig, *omni, sample);
    setUpApart(rig, *apart, sample);
    if (!watched) {
        // The modulation monitor watches no group: a watched voice takes the
        // full render.
        for (Instrument* in : {rig.instrument, omni, apart})
            in->displayGroupIdx = 7;
    }
    rig.publish();
    for (int g = 0; g < 3; ++g)
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, g));
    EXPECT_TRUE(rig.editor->rebuildGroupModules(1, 0));
    EXPECT_TRUE(rig.editor->rebuildGroupModules(2, 0));
    rig.driver->schedule(movesEvents(vibratoOnly));
    rig.driver->renderFrames(kMovesFrames);
    std::vector<float> left = rig.driver->channel(0);
    std::vector<float> right = rig.driver->channel(1);
    left.resize(kMovesFrames);
    right.resize(kMovesFrames);
    MovesPlay play;
    play.hash = hashSamples(left, right);
    for (size_t i = 0; i < left.size(); ++i)
        play.energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    play.left = std::move(left);
    play.right = std::move(right);
    return play;
}

} // namespace

TEST(ControllerMoves, EveryVoiceSoundsAsWhenEveryGroupWasWalked)
{
    struct Recorded {
        int blockFrames;
        uint64_t hash;
    };
    const Recorded recorded[] = {
        {32, 0x1d4515268a876c9dull},
        {64, 0x78f70289bb741e9eull},
        {100, 0x4f01c1b105f88d5full},
        {512, 0x9eec0acbd6d1b0b7ull},
    };
    for (const Recorded& r : recorded) {
        SCOPED_TRACE(r.blockFrames);
        const MovesPlay play = playMoves(r.blockFrames, false);
        EXPECT_GT(play.energy, 100.0) << "the voices sound";
        EXPECT_EQ(play.hash, r.hash) << std::hex << play.hash;
    }
}

TEST(ControllerMoves, APitchInStepsStaysCloseToItsPath)
{
    // A vibrato on the wheel: the steps hold the mean of the path over each
    // 64 frames, so the read's position meets the path's again at each
    // step's end and the two renders part by a small fraction of the signal
    // (about -45 dB), not by a drifting phase. (In blocks of 512 frames the
    // path's per-frame step falls below what its ratio series resolves, so
    // the path holds each block's first pitch; the steps follow the wheel.)
    for (int block : {32, 64, 100}) {
        SCOPED_TRACE(block);
        const MovesPlay path = playMoves(block, false, true, false);
        const MovesPlay steps = playMoves(block, true, true, false);
        ASSERT_EQ(steps.left.size(), path.left.size());
        double difference = 0.0;
        for (size_t i = 0; i < path.left.size(); ++i)
            for (const auto& [a, b] : {std::pair{path.left[i], steps.left[i]}, std::pair{path.right[i], steps.right[i]}}) {
                difference += (static_cast<double>(a) - b) * (static_cast<double>(a) - b);
            }
        EXPECT_NE(steps.hash, path.hash) << "the steps are taken";
        EXPECT_GT(path.energy, 100.0);
        EXPECT_LT(std::sqrt(difference / path.energy), 0.006);
    }
}
