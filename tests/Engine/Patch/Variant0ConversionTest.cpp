/*
 * Runs the conversion to product variant 0 on instruments holding settings that variant doesn't
 * allow, and checks both the changed model and the exact text of the log. Most tests alter the
 * first group of a fresh instrument, call convert() and compare fields with the log of that run.
 * Modulators are expected in fixed slots, so a test places one elsewhere and looks for it at its
 * new index. The last test goes the whole way from patch XML through the loader and convertPatches
 * to the converted groups.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Conversion/PatchConversion.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Conversion/Variant0Conversion.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/StreamingExtension.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchFileTestSupport.h"
#include "PatchTextTestSupport.h"
#include "platform/UserMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The members are constructed in the order they are declared and destroyed in reverse, so the fake
// sample memory and the recording services are in place before the Multi and its instrument exist
// and are still there when they go.
class Variant0ConversionTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the instrument
    // without checking the pointer again.
    void SetUp() override
    {
        in = multi.createInstrument(0, 44100.0f, 120.0f, nullptr);
        ASSERT_NE(in, nullptr);
        context.createAutomation = testAutomationFactory();
    }
    Group& group() { return *in->groups[0]; }
    // Every call has a log of its own, so a second call returns only what the second run reported.
    std::string convert()
    {
        ConversionLog log;
        convertInstrumentVariant0(*in, 0, context, &log);
        return log.text();
    }
    // Matches up to the line end but not from the line start. The leading blanks don't tell levels
    // apart for sure: a line asked for with two blanks is also found inside the same line with
    // four.
    static bool has(const std::string& log, const std::string& line) { return log.find(line + "\r\n") != std::string::npos; }

    FakeSampleMemoryScope memory;
    RecordingServices services;
    Multi multi;
    Instrument* in = nullptr;
    ConversionContext context;
};

TEST_F(Variant0ConversionTest, AnLfoOnThePanBecomesTheVolumeLfoWithAnAllowedWave)
{
    // The LFO starts in slot 6, away from slot 2, where the conversion keeps the volume LFO.
    InternalModulator& lfo = group().internalModulators[6];
    lfo.modulatorType = kModulatorLfo;
    lfo.lfo.waveform = kWaveTriangle;
    // A route is target, index of the target modulator and intensity. The index is -1 when the
    // target isn't another modulator.
    lfo.routes[0] = {kTargetPan, -1, 0.5f};
    const std::string log = convert();
    const InternalModulator& moved = group().internalModulators[2];
    EXPECT_EQ(moved.modulatorType, kModulatorLfo);
    EXPECT_EQ(moved.routes[0].target, kTargetPan);
    EXPECT_EQ(moved.lfo.waveform, kWaveSine);
    EXPECT_TRUE(has(log, "    -> changed volume LFO type to <sine>!"));
    // An LFO on the pan counts as the volume LFO, so none is created for that role. The group has
    // none that fits the filter role, so that one is made and logged.
    EXPECT_FALSE(has(log, "    -> creating volume LFO"));
    EXPECT_TRUE(has(log, "    -> creating filter LFO"));
    // The modulator is moved, not copied: its old slot ends up empty.
    EXPECT_EQ(group().internalModulators[6].modulatorType, kModulatorNone);
}

TEST_F(Variant0ConversionTest, AnEnvelopeOnAModulatorsIntensityBecomesTheVolumeEnvelope)
{
    InternalModulator& env = group().internalModulators[5];
    env.modulatorType = kModulatorEnvelope;
    env.envelope.envelopeType = kEnvelopeAhdsr;
    // An attack of 33 serves as a mark by which the envelope is recognised in slot 0 after the
    // move.
    env.envelope.attack = 33.0f;
    // This route leads to the intensity of internal modulator 3, so here the index matters.
    env.routes[0] = {kTargetIntensity, 3, 1.0f};
    convert();
    EXPECT_EQ(group().internalModulators[0].envelope.attack, 33.0f);
    EXPECT_EQ(group().internalModulators[0].routes[0].target, kTargetIntensity);
    // The volume envelope slot was found, so it is not created afresh.
    EXPECT_EQ(group().internalModulators[0].bypass, false);
}

TEST_F(Variant0ConversionTest, FiltersInsertsAndSendsFollowTheProfile)
{
    // The same type number goes into the group filter and the master filter to show that the two
    // have different sets: the group's becomes 3 and is bypassed, the master's stays 7.
    group().filter.type = 7; // hp4pole: only for the master filter
    in->filterFx.executionOrder = 1;
    in->filterFx.filter.type = 7;
    in->chorus.on = 1;
    // Differs from the 0.75 expected later, which shows that killing the chorus also resets its
    // settings and doesn't just switch it off.
    in->chorus.depth = 0.1f;
    // An executionOrder above 0 puts an insert effect into the chain and 0 takes it out. The
    // compressors go out of both chains while the inverters stay.
    in->compressor.executionOrder = 2;
    in->inverter.executionOrder = 3;
    group().inverter.executionOrder = 1;
    group().compressor.executionOrder = 2;
    const std::string log = convert();
    EXPECT_EQ(group().filter.type, 3);
    EXPECT_EQ(group().filter.bypass, 1);
    EXPECT_EQ(in->filterFx.filter.type, 7);
    EXPECT_EQ(in->chorus.on, 0);
    EXPECT_EQ(in->chorus.depth, 0.75f);
    // The delay is inserted switched on but bypassed.
    EXPECT_EQ(in->delay.on, 1);
    EXPECT_EQ(in->delay.bypass, 1);
    EXPECT_EQ(in->compressor.executionOrder, 0);
    // Only the sign is checked, since the inverter's place may shift as other effects leave or
    // join the chain.
    EXPECT_GT(in->inverter.executionOrder, 0);
    EXPECT_GT(group().inverter.executionOrder, 0);
    EXPECT_EQ(group().compressor.executionOrder, 0);
    // LoFi and distortion follow the filter, bypassed.
    EXPECT_GT(group().lofi.executionOrder, 0);
    EXPECT_EQ(group().distortion.executionOrder, group().lofi.executionOrder + 1);
    EXPECT_EQ(group().lofi.bypass, 1);
    // Lines about the instrument are indented by two blanks, lines about a group by four.
    EXPECT_TRUE(has(log, "  -> chorus not allowed: killing it."));
    EXPECT_TRUE(has(log, "  -> inserting delay."));
    EXPECT_TRUE(has(log, "    -> wrong or no filter present. Setting it to LP2"));
    EXPECT_TRUE(has(log, "    -> (group) insert EFX not allowed. Killing it."));
    EXPECT_TRUE(has(log, "  -> (instrument) insert EFX not allowed. Killing it."));
}

// A streamed group (as an importer with streaming on load makes it) keeps
// its mode while streaming is switched on; without streaming, and the tone
// machine always, the group plays as a sampler.
TEST_F(Variant0ConversionTest, PlaybackModesTheEditionHasStay)
{
    // The streaming switch is global, so its value is kept here and put back after the loop. The
    // loop uses only EXPECT checks, which don't leave the test, so the restoring line is reached
    // even when a case fails.
    const bool enabled = HsxSettings::enableHSX;
    // Each row gives the mode before the conversion, the streaming switch and the mode expected
    // after it. The rows share one group, whose mode is set anew each time.
    const struct {
        const char* what;
        int32_t mode;
        bool streamingOn;
        int32_t converted;
    } cases[] = {
        {"streamed, streaming on", kGrainStreaming, true, kGrainStreaming},
        {"streamed, streaming off", kGrainStreaming, false, kGrainSampler},
        {"tone machine", kGrainToneMachine, true, kGrainSampler},
        {"sampler", kGrainSampler, true, kGrainSampler},
        {"time machine", kGrainTimeMachine, true, kGrainTimeMachine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HsxSettings::enableHSX = c.streamingOn;
        group().grain.type = c.mode;
        const std::string log = convert();
        EXPECT_EQ(group().grain.type, c.converted);
        // The line must appear exactly when the mode changes. Streaming with the switch off
        // becomes the sampler and is logged; a group that was a sampler already gives no line.
        EXPECT_EQ(has(log, "    -> streaming/tone_machine playback mode not allowed. Setting it to <sampler>"),
                  c.converted != c.mode);
    }
    HsxSettings::enableHSX = enabled;
}

TEST_F(Variant0ConversionTest, ModulatorsOutsideTheLayoutAreKilledByName)
{
    // A step modulator with a real target has no place in the layout and is removed.
    InternalModulator& step = group().internalModulators[6];
    step.modulatorType = kModulatorStep;
    step.routes[0] = {kTargetVolume, -1, 1.0f};
    // The same type without a target is left as it is, so it is the route that makes a modulator
    // count as used.
    InternalModulator& idle = group().internalModulators[7];
    idle.modulatorType = kModulatorStep;
    idle.routes[0].target = kTargetNone;
    // Velocity on the pan fits no external role. Such a modulator is switched off, and the log
    // names it by its source where internal ones are named by type.
    ExternalModulator& seven = group().externalModulators[7];
    seven.enabled = true;
    seven.source = kSourceVelocity;
    seven.routes[0] = {kTargetPan, -1, 1.0f};
    const std::string log = convert();
    EXPECT_EQ(group().internalModulators[6].modulatorType, kModulatorNone);
    EXPECT_EQ(group().internalModulators[7].modulatorType, kModulatorStep);
    EXPECT_FALSE(group().externalModulators[7].enabled);
    EXPECT_TRUE(has(log, "    -> killing unused modulator (type: step-mod)!"));
    EXPECT_TRUE(has(log, "    -> killing unused modulator (source: velocity)!"));
}

TEST_F(Variant0ConversionTest, PitchBendDelayIsFixedOnlyWhenItDiffers)
{
    // The fresh group has no pitch bend yet, so this first run sets one up in external slot 0 with
    // a delay of 125. The later steps change that delay.
    convert();
    EXPECT_EQ(group().externalModulators[0].source, kSourcePitchBend);
    EXPECT_EQ(group().externalModulators[0].delay, 125.0f);
    // Floats near 125 lie about 0.0000076 apart, so this literal is stored as 125 and the run has
    // nothing to fix. The 100 further down does differ and is set back.
    group().externalModulators[0].delay = 124.9999995f;
    EXPECT_FALSE(has(convert(), "    -> fixing pitchbend delay"));
    group().externalModulators[0].delay = 100.0f;
    EXPECT_TRUE(has(convert(), "    -> fixing pitchbend delay"));
    EXPECT_EQ(group().externalModulators[0].delay, 125.0f);
    // Controller 1 is the modulation wheel in MIDI.
    EXPECT_EQ(group().externalModulators[9].ccNumber, 1);
}

TEST_F(Variant0ConversionTest, EachZoneGetsItsOwnGroupAndHostParametersAreBound)
{
    // The samples live on the stack while the instrument belongs to the fixture and outlives them.
    // The zones' pointers are therefore cleared at the end, and the checks before that are EXPECT
    // so that none can skip it.
    Sample samples[3];
    for (int i = 0; i < 3; ++i) {
        samples[i].path.parseNative(("/s/zone" + std::to_string(i) + ".wav").c_str(), kStyleNative);
        samples[i].frameCount = 1000;
        // All three zones go into group 0, which the conversion has to split.
        in->addZone(0)->sample = &samples[i];
    }
    convert();
    // One group became three, and each zone is alone in its own.
    EXPECT_EQ(in->numGroups, 3);
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(in->zones[z]->group->numZones, 1);
    EXPECT_EQ(in->automation.count(), 15);
    TextCaptureFile file;
    EXPECT_FALSE(writeXml(in->automation, file, 0));
    for (int z = 0; z < in->numZones; ++z)
        in->zones[z]->sample = nullptr;
}

TEST_F(Variant0ConversionTest, ConvertingTwiceChangesNothingMore)
{
    // The LFO sits in a free slot with a negative intensity and the reverb is on, which gives the
    // first run something to convert.
    InternalModulator& lfo = group().internalModulators[9];
    lfo.modulatorType = kModulatorLfo;
    lfo.routes[0] = {kTargetFilterCutoff, -1, -0.5f};
    in->reverb.on = 1;
    // The second pass starts from the instrument the first one has already converted, so only the
    // selection flag is new. It shows that the outcome doesn't hang on whether the group is
    // selected.
    for (bool selected : {true, false}) {
        group().selectedForEdit = selected;
        convert();
        const std::string once = instrumentText(*in);
        const std::string log = convert();
        EXPECT_EQ(instrumentText(*in), once) << selected;
        // The change lines these tests look for all contain an arrow, so a log without one means
        // that the second run altered nothing. Other text, such as a heading, may still be there.
        EXPECT_EQ(log.find("->"), std::string::npos) << log;
    }
}

// A patch written by hand in the older style: a tone machine group with a
// versatile filter and a compressor, an LFO on the pan with a triangle wave
// in a free slot, and two zones in the one group.
TEST(Variant0HandWrittenPatch, LoadsAndConvertsToThisEditionsFeatures)
{
    // The parts that matter below are the chorus switched on, the tone machine, the versatile
    // filter, the compressor with order 2, the pan LFO at index 6, and two zones with keys 0 to 59
    // and 60 to 127 that share groupIdx 0. The list of external modulators is empty.
    const std::string text = R"(<?xml version="1.0"?>
<QwSS_Program index="0" name="Old" version="0.50">
  <Parameters><V name="midiChannel" value="1"/></Parameters>
  <Polyphony><VoiceGroup index="0" version="0.60"><V name="name" value="all"/></VoiceGroup></Polyphony>
  <FXDelay version="0.50"/><FXChorus version="0.50"><V name="on" value="yes"/></FXChorus>
  <FXFlanger version="0.50"/><FXPhaser version="0.50"/><FXReverb version="0.50"/>
  <FXCompressor version="0.60"/><FXInverter version="0.60"/><FXLoFi version="0.60"/>
  <FXShaper version="0.60"/><FXStereo version="0.70"/><FXFilter version="0.60"/><FXDistortion version="0.60"/>
  <Groups>
    <QwSS_Group index="0" name="Pad" version="0.60">
      <Parameters><V name="volume" value="0.5"/></Parameters>
      <PlayPosOffset version="0.50"/><LoopOffset version="0.50"/><SendLevels version="0.50"/>
      <Grain version="0.70"><V name="type" value="tone_machine"/></Grain>
      <Filter version="0.70"><V name="type" value="versatile"/><V name="executionOrder" value="1"/></Filter>
      <FXCompressor version="0.60"><V name="executionOrder" value="2"/></FXCompressor>
      <FXInverter version="0.60"/><FXLoFi version="0.60"/><FXShaper version="0.60"/><FXStereo version="0.70"/>
      <FXDistortion version="0.60"/>
      <IntModulators>
        <QwSS_IntMod index="6" version="0.50">
          <V name="target" value="pan"/><V name="intensity" value="0.5"/>
          <LFO type="triangle" version="0.50"><V name="delay" value="0"/></LFO>
        </QwSS_IntMod>
      </IntModulators>
      <ExtModulators/>
    </QwSS_Group>
  </Groups>
  <Zones>
    <QwSS_Zone index="0" groupIdx="0" version="0.60">
      <Parameters><V name="lowKey" value="0"/><V name="highKey" value="59"/></Parameters><Loops/>
      <Sample><V name="file_ex" value="@"/></Sample>
    </QwSS_Zone>
    <QwSS_Zone index="1" groupIdx="0" version="0.60">
      <Parameters><V name="lowKey" value="60"/><V name="highKey" value="127"/></Parameters><Loops/>
      <Sample><V name="file_ex" value="@"/></Sample>
    </QwSS_Zone>
  </Zones>
</QwSS_Program>
)";
    HandWrittenPatch patch;
    // The number passed here turns up again in the log heading as Instrument #1.
    Instrument* in = patch.load(text, 1);
    ASSERT_NE(in, nullptr) << patch.error;
    FakePatchEngine& engine = patch.engine;
    // The loaded state is pinned down first, so a failure in reading the XML isn't taken for one
    // in the conversion.
    ASSERT_EQ(in->numGroups, 1);
    ASSERT_EQ(in->numZones, 2);
    ASSERT_EQ(in->group(0)->grain.type, kGrainToneMachine);

    ConversionContext context;
    context.createAutomation = testAutomationFactory();
    ConversionLog log;
    // convertPatches supplies slot, instrument and log; the lambda puts them in the order
    // convertInstrumentVariant0 takes and adds the context. It holds the context by reference,
    // which is enough as the call ends before the context does.
    ASSERT_TRUE(convertPatches(
        engine.live, kProductVariant,
        [&](int slot, Instrument& instrument, ConversionLog* l) {
            return convertInstrumentVariant0(instrument, slot, context, l);
        },
        &log));
    // Each zone in a group of its own, with the group's converted settings.
    ASSERT_EQ(in->numGroups, 2);
    for (int z = 0; z < 2; ++z) {
        SCOPED_TRACE(z);
        // Reached through the zone and not by group index, so the check doesn't depend on the
        // order in which the split leaves the groups.
        const Group& g = *in->zones[z]->group;
        EXPECT_EQ(g.numZones, 1);
        EXPECT_EQ(g.grain.type, kGrainSampler);
        EXPECT_EQ(g.filter.type, 3); // lp2pole
        EXPECT_EQ(g.compressor.executionOrder, 0);
        EXPECT_GT(g.lofi.executionOrder, 0);
        // The LFO has moved from slot 6 to slot 2 in both groups, so the split carries the
        // converted modulators along.
        EXPECT_EQ(g.internalModulators[2].modulatorType, kModulatorLfo);
        EXPECT_EQ(g.internalModulators[2].lfo.waveform, kWaveSine);
        EXPECT_EQ(g.internalModulators[6].modulatorType, kModulatorNone);
    }
    EXPECT_EQ(in->chorus.on, 0);
    EXPECT_EQ(in->automation.count(), 15);

    const std::string expectedStart = "****************************************\r\nprocessing Instrument #1 (Old)\r\n";
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(log.text().rfind(expectedStart, 0), 0u) << log.text();
    // These lines may stand anywhere after the heading; neither their order nor how often they
    // occur is checked.
    for (const char* line : {"    -> wrong or no filter present. Setting it to LP2\r\n",
                             "    -> streaming/tone_machine playback mode not allowed. Setting it to <sampler>\r\n",
                             "    -> (group) insert EFX not allowed. Killing it.\r\n",
                             "    -> changed volume LFO type to <sine>!\r\n",
                             "  -> chorus not allowed: killing it.\r\n", "  -> inserting delay.\r\n"})
        EXPECT_NE(log.text().find(line), std::string::npos) << line << log.text();
}

} // namespace
