/*
 * Fills an Instrument with values drawn from one seeded generator and compares two instruments
 * field by field through gtest expectations. Filler::instrument is the way in: it fills the
 * top-level settings, adds groups and zones, hands each to its own filler, and puts the samples it
 * creates into a vector the caller owns. PathSampleLoader searches such a vector, so zones read
 * back can point at the very Sample objects of the original. The expectSame overloads walk the
 * same nesting and pass down a text that names the place of a mismatch, while expectSameLines
 * compares two plain texts.
 */
#pragma once

// Seeded random instruments that fill every field the patch text carries,
// and field-by-field comparison of two instruments.

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace patchtest {

// --- write and read back a randomly filled instrument ---------------------------------

class Filler {
public:
    // The seed fixes the whole sequence of draws, so a failing instrument can be made again from
    // its seed with the same standard library. The engine's output is standardised but that of the
    // distributions is not, so another library may build a different instrument from the same
    // seed.
    explicit Filler(uint32_t seed) : mRandom(seed) {}

    // Both ends are included and lo must not exceed hi. Callers that index an array therefore pass
    // the last index, not the size.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRandom); }
    bool flag() { return pick(0, 1) == 1; }
    // Floats of every kind of bit pattern the records hold.
    float real()
    {
        // Four sources with equal chance: small signed values, a wide range from zero up,
        // multiples of 1/8 that are exact in binary (pick 3 gives 0.375), and a mantissa scaled by
        // a power of two from -40 to 40 for very small and very large magnitudes. None of them
        // yields NaN or infinity.
        switch (pick(0, 3)) {
        case 0:
            return std::uniform_real_distribution<float>(-1.0f, 1.0f)(mRandom);
        case 1:
            return std::uniform_real_distribution<float>(0.0f, 20000.0f)(mRandom);
        case 2:
            return static_cast<float>(pick(-100, 100)) / 8.0f;
        default:
            return std::ldexp(std::uniform_real_distribution<float>(0.5f, 1.0f)(mRandom), pick(-40, 40));
        }
    }
    // At least 0.001, so never zero or negative. It serves where a zero would look the same as a
    // field that was not set.
    float positive() { return std::uniform_real_distribution<float>(0.001f, 100.0f)(mRandom); }
    String text()
    {
        // Holds the characters that markup must escape, a space that can land at either end of the
        // text, and two bytes above 0x7F that test the character encoding.
        static const char kChars[] = "abcXYZ 019&<>\"'_-.\xE9\xFC";
        std::string s;
        const int n = pick(1, 12);
        // sizeof counts the closing NUL as well: 20 characters make 21, so the highest index is 19
        // and the NUL is never picked. The text thus keeps its full length of 1 to 12 when it is
        // converted through c_str.
        for (int i = 0; i < n; ++i)
            s += kChars[pick(0, static_cast<int>(sizeof kChars) - 2)];
        return String(s.c_str());
    }
    void note(NoteValue& n)
    {
        // Resets first, so that without sync the value is exactly the reset state. The length is
        // drawn only together with sync.
        n.reset();
        if (flag()) {
            n.sync = true;
            n.length = positive();
        }
    }
    int target()
    {
        // Draws again until the number has a target name, since the range from 1 to kTargetLast
        // may have gaps. It ends only because at least one number in that range is named.
        for (;;) {
            const int t = pick(1, kTargetLast);
            if (modulationTargetName(t))
                return t;
        }
    }

    // Writes only the first routeCount routes, and at least one. The rest keep what the caller's
    // setDefaults left there, and expectSame compares those unused slots too.
    void routes(ModulatorRoutes& m)
    {
        m.routeCount = pick(1, kMaxModulationRoutes);
        for (int r = 0; r < m.routeCount; ++r) {
            ModulationRoute& route = m.routes[r];
            route.target = static_cast<int16_t>(target());
            route.intensity = real();
            // The modulator index is drawn only for targets that address a modulator; for the
            // others it is -1, so no index is set that has no meaning for the target.
            route.targetModIdx = targetAddressesModulator(route.target) ? static_cast<int16_t>(pick(0, 15)) : -1;
        }
        m.bypass = flag();
    }

    // Fills the part shared by the insert effects. The caller passes the version because it
    // differs by effect: 0x70 for stereo, 0x60 for the others.
    void insertHead(InsertSettingsHead& h, uint16_t version)
    {
        h.executionOrder = pick(1, kNumInsertEffects);
        h.outLevel = real();
        h.bypass = flag();
        h.version = version;
    }

    // Groups pass withHead true and allow kFilterNone. The instrument's filter effect passes
    // false, because its order and bypass sit in the effect's own head, and lets the type start at
    // 1.
    void filter(FilterSettings& f, bool withHead, int lowestType)
    {
        // Starts from a fresh object so that fields the drawn type does not use hold their
        // defaults, which is what the comparison then expects of the copy read back.
        f = FilterSettings();
        f.type = pick(lowestType, kFilterTypeLast);
        if (f.type == kFilterNone)
            return; // the empty form carries nothing
        f.version = 0x70;
        if (withHead) {
            f.executionOrder = pick(1, kNumInsertEffects);
            f.bypass = flag();
        }
        // Types up to kFilterVersatile are described by cutoff and resonance, and only the
        // versatile one adds the eleven further values. Types above it use the bands instead.
        if (f.type <= kFilterVersatile) {
            f.cutoff = real();
            f.resonance = real();
            if (f.type == kFilterVersatile) {
                for (float* v : {&f.shiftB, &f.shiftC, &f.resB, &f.resC, &f.typeA, &f.typeB, &f.typeC, &f.bypA,
                                 &f.bypB, &f.bypC, &f.gain})
                    *v = real();
            }
        } else {
            // The type number gives the band count: kFilterEq1Band fills one band, the type one
            // above it fills two, and so on. The EQ types must therefore stay consecutive. Values
            // inside the braces are drawn from left to right, which keeps the sequence fixed.
            for (int b = 0; b <= f.type - kFilterEq1Band; ++b)
                f.bands[b] = {real(), real(), real()};
        }
    }

    void inserts(CompressorSettings& c, InverterSettings& inv, LofiSettings& l, ShaperSettings& s,
                 StereoSettings& st, DistortionSettings& d)
    {
        // The effects are filled in one fixed order for both groups and the instrument. Moving a
        // block changes the values each effect gets from a given seed.
        insertHead(c, 0x60);
        c.threshold = real();
        c.ratio = real();
        c.attack = real();
        c.release = real();
        c.stereoLink = flag();
        c.model = pick(0, 1);
        insertHead(inv, 0x60);
        inv.phase = flag();
        inv.panorama = flag();
        insertHead(l, 0x60);
        l.bits = real();
        l.downSample = real();
        l.noiseLevel = real();
        l.noiseColor = real();
        insertHead(s, 0x60);
        s.shape = real();
        insertHead(st, 0x70);
        st.spread = real();
        insertHead(d, 0x60);
        d.drive = real();
        d.damping = real();
        d.type = pick(0, 1);
    }

    void internalModulator(InternalModulator& m)
    {
        // Everything not drawn below stays at these defaults. expectSame compares the settings of
        // all modulator types, not just the drawn one, so leftovers from another type would count
        // as a difference.
        m.setDefaults();
        // Draws across the span of type constants, so the types must be consecutive with the LFO
        // first and the glide last. A type added between them is picked up here and would fall
        // into the default branch of the switch.
        m.modulatorType = pick(kModulatorLfo, kModulatorGlide);
        m.elementVersion = 0x50;
        routes(m);
        m.retrigger = flag();
        // Only the LFO and the step modulator get a frequency; for the other types it stays at its
        // default.
        if (m.modulatorType == kModulatorLfo || m.modulatorType == kModulatorStep) {
            m.frequency = real();
            note(m.frequencyNoteValue);
        }
        switch (m.modulatorType) {
        case kModulatorLfo:
            m.pulseWidth = real();
            m.lfo.waveform = pick(0, kWaveMulti);
            m.lfo.delay = real();
            note(m.lfo.delayNoteValue);
            // The separate wave levels are drawn only for the mixed waveform, so for a plain
            // waveform they remain at their defaults.
            if (m.lfo.waveform == kWaveMulti) {
                for (float* v : {&m.lfo.levelSine, &m.lfo.levelRectangle, &m.lfo.levelTriangle,
                                 &m.lfo.levelSawtooth, &m.lfo.levelRandom})
                    *v = real();
            }
            break;
        case kModulatorEnvelope: {
            EnvelopeSettings& e = m.envelope;
            e.envelopeType = pick(0, 2);
            // Each envelope type fills only its own fields: AHDSR its stages and curve, KX9 the
            // stage arrays, and the remaining type the break level and two decays.
            if (e.envelopeType == kEnvelopeAhdsr) {
                for (float* v : {&e.sustain, &e.attack, &e.hold, &e.decay, &e.release, &e.atkCurving})
                    *v = real();
                for (NoteValue* n : {&e.attackNoteValue, &e.holdNoteValue, &e.decayNoteValue, &e.releaseNoteValue})
                    note(*n);
            } else if (e.envelopeType == kEnvelopeKx9) {
                // releaseEnd is the index of the last stage in use, so -1 means no stages and 3
                // fills stages 0 to 3. The loop points are drawn apart from it and from each
                // other, so they can lie beyond it or in reverse order.
                e.releaseEnd = pick(-1, kMaxEnvelopeStages - 1);
                e.loopStart = pick(-1, kMaxEnvelopeStages - 1);
                e.loopEnd = pick(-1, kMaxEnvelopeStages - 1);
                for (int i = 0; i <= e.releaseEnd; ++i) {
                    e.times[i] = real();
                    e.levels[i] = real();
                    e.slopes[i] = real();
                }
                // Sets only sync and length, on top of what setDefaults left, where note would
                // first reset the value.
                if (flag()) {
                    e.gridNoteValue.sync = true;
                    e.gridNoteValue.length = positive();
                }
            } else {
                e.breakLevel = real();
                e.decay1 = real();
                e.decay2 = real();
                note(e.decay1NoteValue);
                note(e.decay2NoteValue);
            }
            break;
        }
        case kModulatorStep:
            m.step.elementVersion = 0x70;
            m.step.numSteps = pick(1, kMaxSteps);
            m.step.singleTrigger = flag();
            // Fills the whole step array, even past numSteps. The comparison also covers the whole
            // array, so steps beyond the count have to survive the round trip.
            for (float& v : m.step.steps)
                v = real();
            break;
        case kModulatorEnvelopeFollower:
            m.follower.followerType = pick(0, 1);
            m.follower.attack = real();
            m.follower.decay = real();
            m.follower.gain = real();
            // The adaption speed is drawn for follower type 0 alone; type 1 leaves it at its
            // default.
            if (m.follower.followerType == 0)
                m.follower.adaptionSpeed = real();
            break;
        // Takes the glide type, the one value of the drawn range that has no case of its own.
        default:
            m.glide.glideType = pick(0, 1);
            m.glide.coef = real();
            note(m.glide.coefNoteValue);
            break;
        }
    }

    void externalModulator(ExternalModulator& m)
    {
        // Defaults come first here as well, so a controller number or table that is not drawn
        // keeps its initial state.
        m.setDefaults();
        m.enabled = true;
        m.elementVersion = 0x80;
        routes(m);
        // The range runs from pitch bend to the release trigger counter and relies on those source
        // constants being consecutive.
        m.source = static_cast<uint8_t>(pick(kSourcePitchBend, kSourceRlsTrigCounter));
        m.delay = real();
        // A controller number is drawn only when the source is a MIDI controller.
        if (m.source == kSourceMidiCC)
            m.ccNumber = static_cast<uint8_t>(pick(0, 127));
        if (flag()) {
            m.useModTable = true;
            m.modTableValid = true;
            // The reset must come before any point is set, and it takes the polarity of the source
            // drawn above. The source must therefore be known by this step.
            m.resetModTable(ExternalModulator::isBipolarSource(m.source));
            // Each inner entry has one chance in ten of being a point. The first and last entries
            // are left out, so they stay as the reset made them.
            for (int i = 1; i < kModTableSize - 1; ++i)
                m.setPoint(i, pick(0, 9) == 0);
            const bool bipolar = ExternalModulator::isBipolarSource(m.source);
            // Only points get a value here. A unipolar source takes the absolute value, so its
            // table holds nothing negative. Entries between points are not written, and expectSame
            // does not compare their values.
            for (int i = 0; i < kModTableSize; ++i) {
                if (m.isPoint(i))
                    m.modTable[i] = bipolar ? real() : std::fabs(real());
            }
        }
    }

    // Resets first and then draws only what the mode uses, so an inactive criterion stays in its
    // reset state with no follow-up operator drawn.
    void startCriterion(StartCriteria& c)
    {
        c.reset();
        c.mode = pick(kStartInactive, kStartSliceTrigger);
        if (c.mode == kStartInactive)
            return;
        c.nextCriteria = pick(0, 2);
        switch (c.mode) {
        // The low and high ends are drawn separately, so key_min may be above key_max: 90 and 20
        // is a possible pair. The same holds for the controller range.
        case kStartOnKey:
            c.key_min = pick(0, 127);
            c.key_max = pick(0, 127);
            break;
        case kStartOnController:
            c.controller = pick(0, 127);
            c.cc_min = pick(0, 127);
            c.cc_max = pick(0, 127);
            break;
        case kStartCycleRoundRobin:
            c.cycleClass = pick(0, 20);
            break;
        case kStartSliceTrigger:
            c.sliceZoneIdx = pick(-1, 4095);
            // A slice index has meaning only with a zone, so a zone index of -1 forces -1 here
            // too. With a zone, -1 can still be drawn for the slice.
            c.sliceZoneSliceIdx = c.sliceZoneIdx < 0 ? -1 : pick(-1, 100000);
            c.sequencerOnly = flag();
            break;
        // Modes without settings of their own keep just the mode and nextCriteria.
        default:
            break;
        }
    }

    void grain(GrainSettings& g)
    {
        g.reset();
        g.type = pick(kGrainSampler, kGrainTypeLast);
        // The plain sampler carries no grain settings, so the reset values stand.
        if (g.type == kGrainSampler)
            return;
        g.speed = real();
        g.retrigger = flag();
        note(g.noteValue_speed);
        // Speed, retrigger and the speed note are common to the types other than the sampler; the
        // rest is drawn by type, and fields of other types keep their reset values.
        switch (g.type) {
        case kGrainToneMachine:
            g.smooth = real();
            g.formantShift = real();
            g.dcFilter = flag();
            break;
        case kGrainTimeMachine:
            g.smooth = real();
            // Stays between 0.3 and 100 where the neighbouring fields take any float, so zero and
            // negative lengths do not occur.
            g.grainLength = std::uniform_real_distribution<float>(0.3f, 100.0f)(mRandom);
            g.hiQuality = flag();
            break;
        case kGrainSliceMachine:
            g.sliceAttack = real();
            g.sliceRelease = real();
            g.sliceAutoPlay = flag();
            break;
        case kGrainTimeMachine2:
            g.transientCopy = flag();
            g.transientSize = pick(0, 1 << 20);
            g.analysisGrainSize = pick(0, 1 << 12);
            break;
        default:
            break;
        }
    }

    // Expects a group just added to an instrument: whatever is skipped by a draw below keeps the
    // values the group was created with.
    void group(Group& g)
    {
        g.name = text();
        g.volume = real();
        g.pan = real();
        g.tune = real();
        g.keyTracking = flag();
        g.reverse = flag();
        g.releaseTrigger = flag();
        g.releaseTriggerNoteMonophonic = flag();
        g.rlsTrigCounter = pick(0, 100000);
        g.output = static_cast<int8_t>(pick(-128, 127));
        g.midiChannel = static_cast<int8_t>(pick(-1, 16));
        g.voiceGroup = pick(-1, kNumVoiceGroups - 1);
        g.selectedForEdit = flag();
        // About half the groups leave the play offset untouched and, by a separate draw, half
        // leave the loop offset untouched, so both the set and the default form come up.
        if (flag()) {
            g.playPosOffset.offset = positive();
            g.playPosOffset.snapToZero = flag();
            note(g.playPosOffset.noteValue_offset);
        }
        if (flag()) {
            g.loopOffset.offsetLoopStart = positive();
            g.loopOffset.offsetLoopLength = positive();
            g.loopOffset.snapToZero = flag();
            note(g.loopOffset.noteValue_offsetLoopStart);
            note(g.loopOffset.noteValue_offsetLoopLength);
        }
        // Half the levels are exactly 1.0 and the others arbitrary, so unity and changed sends
        // appear side by side in one group.
        for (float& level : g.sendLevels.levels)
            level = flag() ? real() : 1.0f;
        for (StartCriteria& c : g.startCriteria)
            startCriterion(c);
        grain(g.grain);
        filter(g.filter, true, kFilterNone);
        inserts(g.compressor, g.inverter, g.lofi, g.shaper, g.stereo, g.distortion);
        // About one modulator in four is filled. The gaps between them check that a modulator
        // comes back in its own slot and not in the next free one.
        for (int k = 0; k < kNumInternalModulators; ++k) {
            if (pick(0, 3) == 0)
                internalModulator(g.internalModulators[k]);
        }
        for (int k = 0; k < kNumExternalModulators; ++k) {
            if (pick(0, 3) == 0)
                externalModulator(g.externalModulators[k]);
        }
        // Comes after both modulator loops because they write routes straight into the modulators.
        // The group's sendModulationCount has to match those routes, as expectSame compares it
        // with the count of the group read back.
        g.recountAllSendTargets();
        const int entries = pick(0, 4);
        static const int kGroupTags[] = {2, 30, 63, 110, 116, 123, 138, 152, 154, 158};
        for (int i = 0; i < entries; ++i) {
            // The upper bound is the last index of the ten tags above, so it has to change along
            // with the table.
            const int tag = kGroupTags[pick(0, 9)];
            // The modulator index depends on the tag: 158 draws 0 to 31, the other tags from 122
            // up, such as 138, draw 0 to 15, and lower ones such as 63 use 0.
            const int modIdx = tag == 158 ? pick(0, 31) : tag >= 122 ? pick(0, 15) : 0;
            automation(g.automation, tag, 0, modIdx);
        }
    }

    // Adds one entry of the test type. The groups pass 0 as group index and the instrument passes
    // -1.
    void automation(AutomationList& list, int tag, int groupIndex, int modIdx)
    {
        const int source = flag() ? kAutomationMidiController : kAutomationHost;
        AutomationEntry* e = list.add(std::make_unique<TestAutomationEntry>(), tag, source, 0, groupIndex, modIdx);
        // When add returns no entry, this draw is dropped and nothing is filled in. The list can
        // therefore hold fewer entries than the caller asked for.
        if (!e)
            return;
        e->midiCC = pick(0, 127);
        e->delayMS = positive();
        e->softTakeOver = flag();
        // A fixed value rather than a random one: expectSame checks that the target value of the
        // entry read back is exactly 0.5.
        e->targetValue = 0.5f;
    }

    // The sample may be null and is not owned by the zone; it belongs to the vector that
    // instrument fills.
    void zone(Zone& z, Sample* sample)
    {
        z.sample = sample;
        z.sampleStart = pick(0, 1000);
        // Zero or negative, unlike the start, which is zero or positive.
        z.sampleEnd = -pick(0, 1000);
        // Velocity, key and fade limits cover the whole byte and are drawn independently, so a low
        // limit can exceed its high one and values above 127 occur. What is tested is that the
        // bytes survive, not that the zone could sound.
        z.lowVelocity = static_cast<uint8_t>(pick(0, 255));
        z.highVelocity = static_cast<uint8_t>(pick(0, 255));
        z.lowKey = static_cast<uint8_t>(pick(0, 255));
        z.highKey = static_cast<uint8_t>(pick(0, 255));
        z.fadeLowVelo = static_cast<uint8_t>(pick(0, 255));
        z.fadeHighVelo = static_cast<uint8_t>(pick(0, 255));
        z.fadeLowKey = static_cast<uint8_t>(pick(0, 255));
        z.fadeHighKey = static_cast<uint8_t>(pick(0, 255));
        z.rootKey = static_cast<uint8_t>(pick(0, 127));
        z.zoneVolume = real();
        z.zonePan = real();
        z.zoneTune = real();
        z.slicerSens = real();
        z.sourceZoneIdx = pick(-1, 4095);
        z.sourceZoneSliceIdx = pick(-1, 1000);
        z.expandedSliceKey = pick(-1, 127);
        z.origTempo = real();
        z.mRetriggerInfo.active = flag();
        z.mRetriggerInfo.clockCount = pick(0, 1000);
        z.mRetriggerInfo.lengthMode = pick(-1, 4);
        z.mRetriggerInfo.bars = pick(-1, 64);
        z.mRetriggerInfo.beats = pick(-1, 64);
        z.mRetriggerInfo.signNominator = pick(-1, 16);
        z.mRetriggerInfo.signDenominator = pick(-1, 16);
        for (int i = 0; i < kZoneLoops; ++i) {
            // A skipped loop keeps its initial record, so used and unused loop slots mix freely
            // within a zone.
            if (!flag())
                continue;
            LoopRecord& loop = z.loops[i];
            static const uint8_t kModes[] = {kLoopOneShot, kLoopUntilEnd, kLoopUntilRelease};
            loop.mode = kModes[pick(0, 2)];
            loop.loopStart = pick(0, 100000);
            loop.loopLength = pick(0, 100000);
            loop.loopCount = pick(0, 10);
            loop.alternatingLoop = flag();
            loop.loopTuning = positive();
            // The crossfade is never longer than the part before the loop: with loopStart 500 it
            // is 0 to 500, and with loopStart 0 it must be 0.
            loop.xfadeLength = pick(0, loop.loopStart);
        }
        // Markers need the length of a sample, so a zone without one gets none.
        if (sample && flag()) {
            const int n = pick(1, 20);
            // The expectation only records a failure and goes on, so the test is marked as failed
            // but the fill continues.
            EXPECT_TRUE(z.sliceMarkers.resize(n, sample->frameCount));
            for (int i = 0; i < n; ++i) {
                // Positions are neither sorted nor distinct and may equal frameCount itself.
                z.sliceMarkers.setPosition(i, pick(0, sample->frameCount));
                z.sliceMarkers.setFlags(i, pick(0, 7));
            }
        }
    }

    // Expects a newly made instrument. The samples vector must live as long as the zones are used,
    // since they hold plain pointers to its objects.
    void instrument(Instrument& in, std::vector<std::unique_ptr<Sample>>& samples)
    {
        in.name = text();
        in.midiChannel = static_cast<int8_t>(pick(-1, 16));
        in.output = static_cast<int8_t>(pick(-128, 127));
        in.transpose = static_cast<int8_t>(pick(-48, 48));
        in.masterVolume = real();
        in.masterPan = real();
        in.masterTune = real();
        in.lowVelocity = static_cast<uint8_t>(pick(0, 255));
        in.highVelocity = static_cast<uint8_t>(pick(0, 255));
        in.lowKey = static_cast<uint8_t>(pick(0, 255));
        in.highKey = static_cast<uint8_t>(pick(0, 255));
        in.inputQuantizeMode = pick(0, 2);
        in.inputQuantizeNoteValue = real();
        in.muteMode = static_cast<int16_t>(pick(0, 4));
        // The draw runs once, as the starting value, and gives 0 to 5 labels. The same label index
        // can come up more than once.
        for (int i = pick(0, 5); i > 0; --i)
            in.knobLabels.set(pick(0, 6), text());
        // The key is drawn before the kind of value, which is then a float or a text with equal
        // chance.
        for (int i = pick(0, 5); i > 0; --i) {
            const String key = text();
            if (flag())
                in.setUserDataFloat(key.c_str(), real());
            else
                in.setUserDataString(key.c_str(), text().c_str());
        }
        for (int i = 0; i < kNumVoiceGroups; ++i) {
            // Entry 0 is filled each time, the others with a chance of one in six, so most entries
            // keep their initial values.
            if (i != 0 && pick(0, 5) != 0)
                continue;
            VoiceGroup& v = in.voiceGroups[i];
            // An empty name is not written; entry 0 would read back with its
            // default name.
            v.name = i == 0 || flag() ? text() : String("");
            v.mode = static_cast<uint16_t>(pick(kKillAny, kKillLowest));
            v.preferReleased = flag();
            v.maxNumVoices = static_cast<int16_t>(pick(0, 32767));
            v.msFadeTime = pick(0, 100000);
            v.exclusionGroup = pick(-1, 100);
        }
        // The braces fill the members in declaration order, with the draws made from left to
        // right. A member added or moved in the struct needs the same change here. The note value
        // is filled by the call that follows.
        in.delay = {1, static_cast<uint8_t>(flag()), real(), real(), {}, real(), real(), real()};
        note(in.delay.noteValue_time);
        in.chorus.on = 1;
        in.chorus.bypass = flag();
        in.chorus.returnLevel = real();
        in.chorus.depth = real();
        in.chorus.speed = real();
        in.chorus.phase = real();
        note(in.chorus.noteValue_speed);
        // The flanger and the phaser draw no bypass flag, and the comparison checks none for them.
        in.flanger.on = 1;
        for (float* v : {&in.flanger.returnLevel, &in.flanger.color, &in.flanger.depth, &in.flanger.speed,
                         &in.flanger.phase, &in.flanger.feedback})
            *v = real();
        note(in.flanger.noteValue_speed);
        in.phaser.on = 1;
        for (float* v : {&in.phaser.returnLevel, &in.phaser.depth, &in.phaser.speed, &in.phaser.phase,
                         &in.phaser.feedback})
            *v = real();
        note(in.phaser.noteValue_speed);
        in.reverb.on = 1;
        in.reverb.bypass = flag();
        for (float* v : {&in.reverb.returnLevel, &in.reverb.preDelay, &in.reverb.roomsize, &in.reverb.color,
                         &in.reverb.stereo, &in.reverb.filter})
            *v = real();
        inserts(in.compressor, in.inverter, in.lofi, in.shaper, in.stereo, in.distortion);
        // The head lies on the effect and the filter settings inside it, so the two are filled by
        // separate calls.
        insertHead(in.filterFx, 0x60);
        filter(in.filterFx.filter, false, 1);
        static const int kInstrumentTags[] = {2, 3, 40, 72, 93, 101, 116, 117, 118};
        for (int i = pick(0, 5); i > 0; --i)
            automation(in.automation, kInstrumentTags[pick(0, 8)], -1, 0);

        // At least one group, so that the active group index and the group of each zone below fall
        // in a valid range.
        const int groups = pick(1, 4);
        for (int g = 0; g < groups; ++g)
            group(*in.addGroup(-1, 44100.0f, 120.0f));
        in.activeGroupIdx = pick(0, groups - 1);
        // Groups exist before the first zone is added, because each zone is given the index of a
        // random group. The count may be 0, which leaves the instrument without zones.
        for (int z = pick(0, 6); z > 0; --z) {
            Sample* sample = nullptr;
            if (flag()) {
                // Each sample is allocated on its own, so the pointers already stored in zones
                // stay valid when the vector grows and moves its elements.
                samples.push_back(std::make_unique<Sample>());
                sample = samples.back().get();
                // The number is the vector's size after the insertion, so the first sample of an
                // empty vector is s1, the next s2. The paths must differ because PathSampleLoader
                // finds a sample by its path alone. The space, the byte above 0x7F and the
                // ampersand test escaping in paths.
                std::string path = "/lib/s" + std::to_string(samples.size()) + " \xE9&.wav";
                sample->path.parseNative(path.c_str(), kStyleNative);
                // At least 100 frames, so marker positions have a real range to be drawn from.
                sample->frameCount = pick(100, 100000);
            }
            zone(*in.addZone(pick(0, groups - 1)), sample);
        }
    }

private:
    // One generator serves all the draws, so adding, removing or reordering a single draw changes
    // every later value for the same seed.
    std::mt19937 mRandom;
};

// Gives each zone the sample whose location the element names.
class PathSampleLoader : public ZoneSampleLoader {
public:
    // Keeps a reference and not a copy, so the vector must outlive the loader. Samples added to it
    // later are found as well.
    explicit PathSampleLoader(const std::vector<std::unique_ptr<Sample>>& samples) : mSamples(samples) {}
    int loadZoneSample(Zone& zone, const LocationPath& location) override
    {
        if (location.isEmpty())
            return 0; // a zone that had no sample keeps none
        // The first sample with an equal path wins. The zone receives the existing object, which
        // lets the zone comparison check the sample by pointer.
        for (const auto& s : mSamples) {
            if (s->path.equals(location, true)) {
                zone.sample = s.get();
                return 0;
            }
        }
        // An unknown location fails the test here, with the path in the message, and also returns
        // a nonzero result to the caller.
        ADD_FAILURE() << "no sample at " << location.toText(kStyleSlash).c_str();
        return 2;
    }

private:
    const std::vector<std::unique_ptr<Sample>>& mSamples;
};

// Reads a, b and where from the scope around it, so a function using it must have those names. The
// field may be a nested path such as lfo.waveform, which is pasted after each object and also
// printed in the message.
#define SAME(field) EXPECT_EQ(a.field, b.field) << where << " " #field
// For floats only, as sameBits takes floats. It prints both values itself because EXPECT_TRUE
// would show no more than a false result.
#define SAME_BITS(field) EXPECT_TRUE(sameBits(a.field, b.field)) << where << " " #field << " " << a.field << " " << b.field

inline bool sameBits(float x, float y)
{
    // Compares bits and not values: 0.0f and -0.0f count as different though they compare equal,
    // and a NaN equals a NaN with the same bits. A value that is merely close after the round trip
    // fails.
    return std::memcmp(&x, &y, sizeof x) == 0;
}

inline void expectSame(const NoteValue& a, const NoteValue& b, const std::string& where)
{
    SAME(sync);
    SAME_BITS(length);
    // The filler never sets round, referenceMs or noRound, so these lines check that reading
    // leaves them as a reset does.
    SAME(round);
    SAME_BITS(referenceMs);
    SAME(noRound);
}

inline void expectSame(const ModulatorRoutes& a, const ModulatorRoutes& b, const std::string& where)
{
    SAME(routeCount);
    SAME(bypass);
    // Goes over all slots and not just routeCount of them, so a reader that leaves something in an
    // unused slot is caught.
    for (int r = 0; r < kMaxModulationRoutes; ++r) {
        const std::string w = where + " route " + std::to_string(r);
        EXPECT_EQ(a.routes[r].target, b.routes[r].target) << w;
        EXPECT_EQ(a.routes[r].targetModIdx, b.routes[r].targetModIdx) << w;
        EXPECT_TRUE(sameBits(a.routes[r].intensity, b.routes[r].intensity)) << w;
    }
}

inline void expectSame(const InternalModulator& a, const InternalModulator& b, const std::string& where)
{
    // The cast selects the overload for the routes. Without it the call would match this same
    // function and recurse without end.
    expectSame(static_cast<const ModulatorRoutes&>(a), b, where);
    SAME(modulatorType);
    SAME(elementVersion);
    SAME_BITS(frequency);
    SAME_BITS(pulseWidth);
    SAME(retrigger);
    expectSame(a.frequencyNoteValue, b.frequencyNoteValue, where + " frequency");
    SAME(lfo.waveform);
    SAME_BITS(lfo.delay);
    expectSame(a.lfo.delayNoteValue, b.lfo.delayNoteValue, where + " lfo delay");
    SAME_BITS(lfo.levelSine);
    SAME_BITS(lfo.levelRectangle);
    SAME_BITS(lfo.levelTriangle);
    SAME_BITS(lfo.levelSawtooth);
    SAME_BITS(lfo.levelRandom);
    // Short names for the stage arrays and note values; the macros need the full path from a and b
    // instead.
    const EnvelopeSettings& ea = a.envelope;
    const EnvelopeSettings& eb = b.envelope;
    SAME(envelope.envelopeType);
    SAME_BITS(envelope.sustain);
    SAME_BITS(envelope.attack);
    SAME_BITS(envelope.hold);
    SAME_BITS(envelope.decay);
    SAME_BITS(envelope.release);
    SAME_BITS(envelope.atkCurving);
    SAME(envelope.loopEnd);
    SAME(envelope.loopStart);
    SAME(envelope.releaseEnd);
    SAME_BITS(envelope.breakLevel);
    SAME_BITS(envelope.decay1);
    SAME_BITS(envelope.decay2);
    // Compares all stages, including those after releaseEnd, which must still hold their defaults.
    for (int i = 0; i < kMaxEnvelopeStages; ++i) {
        EXPECT_TRUE(sameBits(ea.levels[i], eb.levels[i])) << where << " level " << i;
        EXPECT_TRUE(sameBits(ea.times[i], eb.times[i])) << where << " time " << i;
        EXPECT_TRUE(sameBits(ea.slopes[i], eb.slopes[i])) << where << " slope " << i;
    }
    expectSame(ea.attackNoteValue, eb.attackNoteValue, where + " attack");
    expectSame(ea.holdNoteValue, eb.holdNoteValue, where + " hold");
    expectSame(ea.decayNoteValue, eb.decayNoteValue, where + " decay");
    expectSame(ea.releaseNoteValue, eb.releaseNoteValue, where + " release");
    expectSame(ea.gridNoteValue, eb.gridNoteValue, where + " grid");
    expectSame(ea.decay1NoteValue, eb.decay1NoteValue, where + " decay1");
    expectSame(ea.decay2NoteValue, eb.decay2NoteValue, where + " decay2");
    SAME(step.elementVersion);
    SAME(step.stepType);
    SAME(step.numSteps);
    SAME(step.singleTrigger);
    for (int i = 0; i < kMaxSteps; ++i)
        EXPECT_TRUE(sameBits(a.step.steps[i], b.step.steps[i])) << where << " step " << i;
    SAME(follower.followerType);
    SAME_BITS(follower.attack);
    SAME_BITS(follower.decay);
    SAME_BITS(follower.gain);
    SAME_BITS(follower.adaptionSpeed);
    SAME(glide.glideType);
    SAME_BITS(glide.coef);
    expectSame(a.glide.coefNoteValue, b.glide.coefNoteValue, where + " glide");
}

inline void expectSame(const ExternalModulator& a, const ExternalModulator& b, const std::string& where)
{
    // Here too the cast picks the base overload instead of calling this function again.
    expectSame(static_cast<const ModulatorRoutes&>(a), b, where);
    SAME(elementVersion);
    SAME(useModTable);
    SAME(modTableValid);
    SAME(enabled);
    SAME(source);
    SAME(ccNumber);
    SAME_BITS(delay);
    // useModTable was compared above, so if a has no table and b has one, that is already reported
    // and the contents need no look.
    if (!a.useModTable)
        return;
    for (int i = 0; i < kModTableSize; ++i) {
        EXPECT_EQ(a.isPoint(i), b.isPoint(i)) << where << " point " << i;
        // Only the values at points count. For the entries between them it is enough that both
        // sides agree they are not points.
        if (a.isPoint(i)) {
            EXPECT_TRUE(sameBits(a.modTable[i], b.modTable[i])) << where << " table " << i;
        }
    }
}

// Compares only the shared head. An effect derived from it can be passed directly, but its own
// fields are then left to the caller.
inline void expectSame(const InsertSettingsHead& a, const InsertSettingsHead& b, const std::string& where)
{
    SAME(executionOrder);
    SAME_BITS(outLevel);
    SAME(bypass);
    SAME(version);
}

inline void expectSame(const FilterSettings& a, const FilterSettings& b, const std::string& where)
{
    SAME(type);
    SAME(version);
    SAME(executionOrder);
    SAME(bypass);
    // Walks the float members through member pointers. The message gives only the place and not
    // the field, so a failure here does not tell which of the values differs.
    for (float FilterSettings::*f : {&FilterSettings::cutoff, &FilterSettings::resonance, &FilterSettings::shiftB,
                                     &FilterSettings::shiftC, &FilterSettings::resB, &FilterSettings::resC,
                                     &FilterSettings::typeA, &FilterSettings::typeB, &FilterSettings::typeC,
                                     &FilterSettings::bypA, &FilterSettings::bypB, &FilterSettings::bypC,
                                     &FilterSettings::gain})
        EXPECT_TRUE(sameBits(a.*f, b.*f)) << where;
    // Covers every band, so bands beyond the drawn filter type must still match their defaults.
    for (int i = 0; i < kNumEqBands; ++i) {
        EXPECT_TRUE(sameBits(a.bands[i].freq, b.bands[i].freq)) << where << " band " << i;
        EXPECT_TRUE(sameBits(a.bands[i].bandWidth, b.bands[i].bandWidth)) << where << " band " << i;
        EXPECT_TRUE(sameBits(a.bands[i].gain, b.bands[i].gain)) << where << " band " << i;
    }
}

template <class Owner>
inline void expectSameInserts(const Owner& a, const Owner& b, const std::string& where)
{
    // Works for any owner with members of these names, here Group and Instrument. Each effect is
    // checked in two steps: the head through the overload, then its own fields through the macros.
    expectSame(a.compressor, b.compressor, where + " compressor");
    SAME_BITS(compressor.threshold);
    SAME_BITS(compressor.ratio);
    SAME_BITS(compressor.attack);
    SAME_BITS(compressor.release);
    SAME(compressor.stereoLink);
    SAME(compressor.model);
    expectSame(a.inverter, b.inverter, where + " inverter");
    SAME(inverter.phase);
    SAME(inverter.panorama);
    expectSame(a.lofi, b.lofi, where + " lofi");
    SAME_BITS(lofi.bits);
    SAME_BITS(lofi.downSample);
    SAME_BITS(lofi.noiseLevel);
    SAME_BITS(lofi.noiseColor);
    expectSame(a.shaper, b.shaper, where + " shaper");
    SAME_BITS(shaper.shape);
    expectSame(a.stereo, b.stereo, where + " stereo");
    SAME_BITS(stereo.spread);
    expectSame(a.distortion, b.distortion, where + " distortion");
    SAME_BITS(distortion.drive);
    SAME_BITS(distortion.damping);
    SAME(distortion.type);
}

inline void expectSame(const AutomationList& a, const AutomationList& b, const std::string& where)
{
    // Stops this function on unequal counts. The search for the next entry in b has no end check
    // of its own and relies on b having an entry for each one in a.
    ASSERT_EQ(a.entryCount(), b.entryCount()) << where;
    for (int i = 0, j = 0; i < a.count(); ++i) {
        const AutomationEntry* x = a.entryAt(i);
        if (!x)
            continue;
        // Pairs entries by their order and not by slot, since either list may have empty slots.
        // With a holding x, empty, y and b holding x, y, slot 2 of a is compared with slot 1 of b.
        while (!b.entryAt(j))
            ++j;
        const AutomationEntry* y = b.entryAt(j++);
        const std::string w = where + " automation " + std::to_string(i);
        EXPECT_EQ(x->tag, y->tag) << w;
        EXPECT_EQ(x->sourceType, y->sourceType) << w;
        EXPECT_EQ(x->modIdx, y->modIdx) << w;
        EXPECT_EQ(x->midiCC, y->midiCC) << w;
        EXPECT_EQ(x->softTakeOver, y->softTakeOver) << w;
        EXPECT_TRUE(sameBits(x->delayMS, y->delayMS)) << w;
        // Checks the copy against the constant the filler sets, so a lost or altered target value
        // shows up here.
        EXPECT_EQ(y->targetValue, 0.5f) << w;
    }
}

inline void expectSame(const Group& a, const Group& b, const std::string& where)
{
    SAME(name);
    SAME_BITS(volume);
    SAME_BITS(pan);
    SAME_BITS(tune);
    SAME(keyTracking);
    SAME(reverse);
    SAME(releaseTrigger);
    SAME(releaseTriggerNoteMonophonic);
    SAME(rlsTrigCounter);
    SAME(output);
    SAME(midiChannel);
    SAME(voiceGroup);
    SAME(selectedForEdit);
    SAME(playPosOffset.snapToZero);
    SAME_BITS(playPosOffset.offset);
    expectSame(a.playPosOffset.noteValue_offset, b.playPosOffset.noteValue_offset, where + " play offset");
    SAME(loopOffset.snapToZero);
    SAME_BITS(loopOffset.offsetLoopStart);
    SAME_BITS(loopOffset.offsetLoopLength);
    expectSame(a.loopOffset.noteValue_offsetLoopStart, b.loopOffset.noteValue_offsetLoopStart, where + " loop start");
    expectSame(a.loopOffset.noteValue_offsetLoopLength, b.loopOffset.noteValue_offsetLoopLength, where + " loop length");
    for (int k = 0; k < kNumSendEffects; ++k) {
        EXPECT_TRUE(sameBits(a.sendLevels.levels[k], b.sendLevels.levels[k])) << where << " send " << k;
        // The count is derived from the routes, so it also shows whether the reader brought it up
        // to date after loading the modulators.
        EXPECT_EQ(a.sendModulationCount[k], b.sendModulationCount[k]) << where << " send count " << k;
    }
    // Compares the fields of all modes, so a value read into a criterion whose mode does not use
    // it is reported.
    for (int i = 0; i < kNumStartCriteria; ++i) {
        const std::string w = where + " criterion " + std::to_string(i);
        const StartCriteria& x = a.startCriteria[i];
        const StartCriteria& y = b.startCriteria[i];
        EXPECT_EQ(x.mode, y.mode) << w;
        EXPECT_EQ(x.key_min, y.key_min) << w;
        EXPECT_EQ(x.key_max, y.key_max) << w;
        EXPECT_EQ(x.controller, y.controller) << w;
        EXPECT_EQ(x.cc_min, y.cc_min) << w;
        EXPECT_EQ(x.cc_max, y.cc_max) << w;
        EXPECT_EQ(x.sliceZoneIdx, y.sliceZoneIdx) << w;
        EXPECT_EQ(x.sliceZoneSliceIdx, y.sliceZoneSliceIdx) << w;
        EXPECT_EQ(x.sequencerOnly, y.sequencerOnly) << w;
        EXPECT_EQ(x.cycleClass, y.cycleClass) << w;
        EXPECT_EQ(x.nextCriteria, y.nextCriteria) << w;
    }
    SAME(grain.type);
    SAME_BITS(grain.smooth);
    SAME_BITS(grain.speed);
    expectSame(a.grain.noteValue_speed, b.grain.noteValue_speed, where + " grain speed");
    SAME(grain.hiQuality);
    SAME(grain.dcFilter);
    SAME_BITS(grain.formantShift);
    SAME_BITS(grain.grainLength);
    SAME(grain.retrigger);
    SAME_BITS(grain.sliceAttack);
    SAME_BITS(grain.sliceRelease);
    SAME(grain.sliceAutoPlay);
    SAME(grain.transientCopy);
    SAME(grain.transientSize);
    SAME(grain.analysisGrainSize);
    expectSame(a.filter, b.filter, where + " filter");
    expectSameInserts(a, b, where);
    for (int k = 0; k < kNumInternalModulators; ++k)
        expectSame(a.internalModulators[k], b.internalModulators[k], where + " internal " + std::to_string(k));
    for (int k = 0; k < kNumExternalModulators; ++k)
        expectSame(a.externalModulators[k], b.externalModulators[k], where + " external " + std::to_string(k));
    // If the entry counts differ, only the automation check returns early; the comparison of the
    // remaining groups and zones goes on.
    expectSame(a.automation, b.automation, where);
}

inline void expectSame(const Zone& a, const Zone& b, const std::string& where)
{
    SAME(groupIdx);
    // Compares pointers: both zones must refer to the same Sample object, or both to none.
    SAME(sample);
    SAME(sampleStart);
    SAME(sampleEnd);
    SAME(lowVelocity);
    SAME(highVelocity);
    SAME(lowKey);
    SAME(highKey);
    SAME(fadeLowVelo);
    SAME(fadeHighVelo);
    SAME(fadeLowKey);
    SAME(fadeHighKey);
    SAME(rootKey);
    SAME_BITS(zoneVolume);
    SAME_BITS(zonePan);
    SAME_BITS(zoneTune);
    SAME_BITS(slicerSens);
    SAME(sourceZoneIdx);
    SAME(sourceZoneSliceIdx);
    SAME(expandedSliceKey);
    SAME_BITS(origTempo);
    SAME(mRetriggerInfo.active);
    SAME(mRetriggerInfo.clockCount);
    SAME(mRetriggerInfo.lengthMode);
    SAME(mRetriggerInfo.bars);
    SAME(mRetriggerInfo.beats);
    SAME(mRetriggerInfo.signNominator);
    SAME(mRetriggerInfo.signDenominator);
    for (int i = 0; i < kZoneLoops; ++i) {
        const std::string w = where + " loop " + std::to_string(i);
        const LoopRecord& x = a.loops[i];
        const LoopRecord& y = b.loops[i];
        EXPECT_EQ(x.mode, y.mode) << w;
        EXPECT_EQ(x.loopStart, y.loopStart) << w;
        EXPECT_EQ(x.loopLength, y.loopLength) << w;
        EXPECT_EQ(x.loopCount, y.loopCount) << w;
        EXPECT_EQ(x.alternatingLoop, y.alternatingLoop) << w;
        EXPECT_TRUE(sameBits(x.loopTuning, y.loopTuning)) << w;
        EXPECT_EQ(x.xfadeLength, y.xfadeLength) << w;
    }
    // Must hold before the loop, which indexes both marker lists by the count of a.
    ASSERT_EQ(a.sliceMarkers.count(), b.sliceMarkers.count()) << where;
    EXPECT_EQ(a.sliceMarkers.length(), b.sliceMarkers.length()) << where;
    for (int i = 0; i < a.sliceMarkers.count(); ++i) {
        EXPECT_EQ(a.sliceMarkers.position(i), b.sliceMarkers.position(i)) << where << " marker " << i;
        EXPECT_EQ(a.sliceMarkers.flags(i), b.sliceMarkers.flags(i)) << where << " marker " << i;
    }
}

inline void expectSame(const Instrument& a, const Instrument& b)
{
    // Defined locally because the macros need a name called where; the smaller overloads get it as
    // a parameter.
    const std::string where = "instrument";
    SAME(name);
    SAME(midiChannel);
    SAME(output);
    SAME(transpose);
    SAME_BITS(masterVolume);
    SAME_BITS(masterPan);
    SAME_BITS(masterTune);
    SAME(lowVelocity);
    SAME(highVelocity);
    SAME(lowKey);
    SAME(highKey);
    SAME(activeGroupIdx);
    SAME(inputQuantizeMode);
    SAME_BITS(inputQuantizeNoteValue);
    SAME(muteMode);
    // The filler does not set the song tempo, so this checks that both instruments still carry the
    // same one.
    SAME_BITS(songTempo);
    // A fatal check, as the loop below reads both lists by the count of a. It ends the whole
    // comparison, so later differences are not listed.
    ASSERT_EQ(a.knobLabels.count(), b.knobLabels.count());
    for (int i = 0; i < a.knobLabels.count(); ++i)
        EXPECT_STREQ(a.knobLabels.at(i)->c_str(), b.knobLabels.at(i)->c_str()) << i;
    ASSERT_EQ(a.userData.count(), b.userData.count());
    for (int i = 0; i < a.userData.count(); ++i) {
        EXPECT_STREQ(a.userData.at(i)->key.c_str(), b.userData.at(i)->key.c_str()) << i;
        EXPECT_EQ(a.userData.at(i)->text, b.userData.at(i)->text) << i;
        // The text is compared for every entry, the number only for float entries.
        if (a.userData.at(i)->isFloat()) {
            EXPECT_TRUE(sameBits(a.userData.at(i)->value, b.userData.at(i)->value)) << i;
        }
    }
    // Covers all voice groups, so those the filler skipped must come back with their initial
    // values.
    for (int i = 0; i < kNumVoiceGroups; ++i) {
        const std::string w = "voice group " + std::to_string(i);
        const VoiceGroup& x = a.voiceGroups[i];
        const VoiceGroup& y = b.voiceGroups[i];
        EXPECT_STREQ(x.name.c_str(), y.name.c_str()) << w;
        EXPECT_EQ(x.mode, y.mode) << w;
        EXPECT_EQ(x.preferReleased, y.preferReleased) << w;
        EXPECT_EQ(x.maxNumVoices, y.maxNumVoices) << w;
        EXPECT_EQ(x.msFadeTime, y.msFadeTime) << w;
        EXPECT_EQ(x.exclusionGroup, y.exclusionGroup) << w;
    }
    SAME(delay.on);
    SAME(delay.bypass);
    SAME_BITS(delay.returnLevel);
    SAME_BITS(delay.time);
    SAME_BITS(delay.feedback);
    SAME_BITS(delay.damping);
    SAME_BITS(delay.panning);
    expectSame(a.delay.noteValue_time, b.delay.noteValue_time, "delay");
    SAME(chorus.on);
    SAME(chorus.bypass);
    SAME_BITS(chorus.returnLevel);
    SAME_BITS(chorus.depth);
    SAME_BITS(chorus.speed);
    SAME_BITS(chorus.phase);
    expectSame(a.chorus.noteValue_speed, b.chorus.noteValue_speed, "chorus");
    SAME(flanger.on);
    SAME_BITS(flanger.returnLevel);
    SAME_BITS(flanger.color);
    SAME_BITS(flanger.depth);
    SAME_BITS(flanger.speed);
    SAME_BITS(flanger.phase);
    SAME_BITS(flanger.feedback);
    expectSame(a.flanger.noteValue_speed, b.flanger.noteValue_speed, "flanger");
    SAME(phaser.on);
    SAME_BITS(phaser.returnLevel);
    SAME_BITS(phaser.depth);
    SAME_BITS(phaser.speed);
    SAME_BITS(phaser.phase);
    SAME_BITS(phaser.feedback);
    expectSame(a.phaser.noteValue_speed, b.phaser.noteValue_speed, "phaser");
    SAME(reverb.on);
    SAME(reverb.bypass);
    SAME_BITS(reverb.returnLevel);
    SAME_BITS(reverb.preDelay);
    SAME_BITS(reverb.roomsize);
    SAME_BITS(reverb.color);
    SAME_BITS(reverb.stereo);
    SAME_BITS(reverb.filter);
    expectSameInserts(a, b, where);
    // Two overloads for one effect: the first call converts to the head, the second takes the
    // filter settings inside it.
    expectSame(a.filterFx, b.filterFx, "filter effect");
    expectSame(a.filterFx.filter, b.filterFx.filter, "filter effect");
    expectSame(a.automation, b.automation, where);
    // The counts must agree before the groups, and below them the zones, are read by index from
    // both instruments. A mismatch ends the comparison here.
    ASSERT_EQ(a.numGroups, b.numGroups);
    for (int g = 0; g < a.numGroups; ++g)
        expectSame(*a.groups[g], *b.groups[g], "group " + std::to_string(g));
    ASSERT_EQ(a.numZones, b.numZones);
    for (int z = 0; z < a.numZones; ++z)
        expectSame(*a.zones[z], *b.zones[z], "zone " + std::to_string(z));
}

// Reports the first line where two texts differ instead of both texts.
inline void expectSameLines(const std::string& a, const std::string& b)
{
    // One offset serves both texts: the loop goes on only while the lines so far were equal,
    // newline included, so both stand at the same position. It also never passes the end of the
    // shorter text, which keeps substr in range.
    size_t start = 0;
    int line = 1;
    while (start < a.size() || start < b.size()) {
        const size_t endA = a.find('\n', start);
        const size_t endB = b.find('\n', start);
        const std::string la = a.substr(start, endA == std::string::npos ? std::string::npos : endA - start);
        const std::string lb = b.substr(start, endB == std::string::npos ? std::string::npos : endB - start);
        // Comparing the ends as well catches a missing last newline: for "x" against "x" plus a
        // newline the line texts are equal, but one end is not found and the other is 1.
        if (la != lb || endA != endB) {
            ADD_FAILURE() << "line " << line << ":\n  " << la << "\n  " << lb;
            return;
        }
        // Both ends are equal at this point, so if a has no further newline then neither has b,
        // and the last line matched.
        if (endA == std::string::npos)
            return;
        start = endA + 1;
        ++line;
    }
}
} // namespace patchtest
