/*
 * Checks the conversion to product variant 4, which replaces what that variant lacks and brings
 * the modulators into a fixed layout of slots. The tests set up one instrument in slot 3, convert
 * it and compare the model with the number of times a log line occurs, so a repeated action is
 * noticed as well as a missing one. Several convert a second time to show that a converted
 * instrument keeps its layout. The last test loads a patch from XML and runs
 * convertPatchesVariant4 over the whole engine.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Patch/Conversion/PatchConversion.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Conversion/Variant4Conversion.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchFileTestSupport.h"
#include "platform/UserMessages.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Numbers as they stand in a filter's type field. Which are allowed depends on the place: kLp2Pole
// is what a group filter falls back to, yet the master filter may not have it and turns into the
// EQ, while kBp4Pole stays in both.
constexpr int kLp2Pole = 3;
constexpr int kHp4Pole = 7;
constexpr int kBp4Pole = 8;
constexpr int kVersatile = 15;

// Declaration order matters: the fake sample memory and the services are constructed before the
// Multi and destroyed after it.
class Variant4ConversionTest : public ::testing::Test {
protected:
    // Slot 3 is used and not 0 so that host parameter numbers show the slot's share: they start at
    // 3 * 64 = 192. The product variant must be 4, or the conversion does nothing.
    void SetUp() override
    {
        in = multi.createInstrument(3, 44100.0f, 120.0f, nullptr);
        ASSERT_NE(in, nullptr);
        context.productVariant = 4;
        context.createAutomation = testAutomationFactory();
    }
    Group& group(int g = 0) { return *in->groups[g]; }
    // Hands back the log of this run alone. The result of the conversion is stored only when the
    // caller passes a pointer for it.
    std::string convert(int* changed = nullptr)
    {
        ConversionLog log;
        const int result = convertInstrumentVariant4(*in, 3, context, &log);
        if (changed)
            *changed = result;
        return log.text();
    }
    // Counts matches that reach to the line end. The start of the line isn't anchored, so the text
    // has to be given with its full indentation to be told from a longer line.
    static int count(const std::string& log, const std::string& line)
    {
        int n = 0;
        for (size_t at = log.find(line + "\r\n"); at != std::string::npos; at = log.find(line + "\r\n", at + 1))
            ++n;
        return n;
    }

    FakeSampleMemoryScope memory;
    RecordingServices services;
    Multi multi;
    Instrument* in = nullptr;
    Variant4Context context;
};

TEST_F(Variant4ConversionTest, OtherEditionsChangeNothing)
{
    group().filter.type = kVersatile;
    // Any filter outside the set would be replaced for variant 4; with 0 the versatile one must
    // survive.
    context.productVariant = 0;
    // Starts at -1 so that the 0 checked below must have come from the conversion.
    int changed = -1;
    EXPECT_EQ(convert(&changed), "");
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(group().filter.type, kVersatile);
    EXPECT_FALSE(convertPatchesVariant4(multi, context, nullptr));
}

TEST_F(Variant4ConversionTest, FiltersAndPlaybackModesOutsideTheSetAreReplaced)
{
    // Together with the group the instrument already has, this makes three, one for each row of
    // the table.
    in->addGroup(-1, 44100.0f, 120.0f);
    in->addGroup(-1, 44100.0f, 120.0f);
    // Filter and playback mode are judged separately. The second row loses its filter but keeps
    // streaming, and the last row keeps both.
    const struct {
        int filter;
        int grain;
        int expectFilter;
        int expectGrain;
        bool filterLine;
        bool grainLine;
    } cases[] = {
        {kVersatile, kGrainSliceMachine, kLp2Pole, kGrainSampler, true, true},
        {kHp4Pole, kGrainStreaming, kLp2Pole, kGrainStreaming, true, false},
        {kBp4Pole, kGrainSampler, kBp4Pole, kGrainSampler, false, false},
    };
    for (int g = 0; g < 3; ++g) {
        group(g).filter.type = cases[g].filter;
        // Cleared beforehand, so a 1 after the conversion can only come from the replacement,
        // which leaves its new filter bypassed.
        group(g).filter.bypass = 0;
        group(g).grain.type = cases[g].grain;
    }
    const std::string log = convert();
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(group(g).filter.type, cases[g].expectFilter);
        EXPECT_EQ(group(g).filter.bypass, cases[g].filterLine ? 1 : 0);
        EXPECT_EQ(group(g).grain.type, cases[g].expectGrain);
    }
    // Two rows have a filter to replace and one has a playback mode to replace, and each
    // replacement writes one line.
    EXPECT_EQ(count(log, "    -> wrong or no filter present. Setting it to LP2"), 2);
    EXPECT_EQ(count(log, "    -> granular playback mode not allowed. Setting it to <sampler>"), 1);
}

TEST_F(Variant4ConversionTest, InsertEffectsGoButTheInverterStays)
{
    // Three effects are in the group's chain and two in the instrument's. Only the inverter may
    // stay in either.
    group().lofi.executionOrder = 1;
    group().stereo.executionOrder = 2;
    group().inverter.executionOrder = 3;
    in->compressor.executionOrder = 1;
    in->inverter.executionOrder = 2;
    const std::string log = convert();
    // An order of 0 or below means that the effect isn't in the chain.
    EXPECT_LE(group().lofi.executionOrder, 0);
    EXPECT_LE(group().stereo.executionOrder, 0);
    EXPECT_GT(group().inverter.executionOrder, 0);
    EXPECT_LE(in->compressor.executionOrder, 0);
    EXPECT_GT(in->inverter.executionOrder, 0);
    // One line for each effect removed: LoFi and stereo in the group, the compressor in the
    // instrument.
    EXPECT_EQ(count(log, "    -> (group) insert EFX not allowed. Killing it."), 2);
    EXPECT_EQ(count(log, "  -> (instrument) insert EFX not allowed. Killing it."), 1);
}

TEST_F(Variant4ConversionTest, TheMasterFilterIsAlwaysThereAndOfAnAllowedType)
{
    // No master filter: a bypassed EQ goes first in the chain.
    in->filterFx.executionOrder = 0;
    // The inverter holds first place, so the new master filter has to push it back from 1 to 2.
    in->inverter.executionOrder = 1;
    std::string log = convert();
    EXPECT_EQ(count(log, "  -> inserting master filter / EQ"), 1);
    EXPECT_EQ(in->filterFx.executionOrder, 1);
    EXPECT_EQ(in->inverter.executionOrder, 2);
    EXPECT_EQ(in->filterFx.filter.type, kFilterEq3Band);
    EXPECT_EQ(in->filterFx.bypass, 1);
    EXPECT_EQ(in->filterFx.filter.bypass, 1);

    // A type outside the set becomes the EQ in its place; an allowed one stays.
    in->filterFx.filter.type = kLp2Pole;
    // Bypass is switched off before each of the next two runs, so that the filter counts as one in
    // use.
    in->filterFx.bypass = 0;
    log = convert();
    EXPECT_EQ(count(log, "  -> master filter type changed to eq3band"), 1);
    EXPECT_EQ(in->filterFx.executionOrder, 1);
    EXPECT_EQ(in->filterFx.filter.type, kFilterEq3Band);

    // An allowed type has to come through whole. The cutoff of 0.77 and the cleared bypass would
    // both show it if the filter were set up again.
    in->filterFx.filter.type = kBp4Pole;
    in->filterFx.filter.cutoff = 0.77f;
    in->filterFx.bypass = 0;
    log = convert();
    EXPECT_EQ(count(log, "  -> master filter type changed to eq3band"), 0);
    EXPECT_EQ(in->filterFx.filter.type, kBp4Pole);
    EXPECT_FLOAT_EQ(in->filterFx.filter.cutoff, 0.77f);
    EXPECT_EQ(in->filterFx.bypass, 0);
}

TEST_F(Variant4ConversionTest, FlangerGoesAndThePhaserIsLeftWhenOff)
{
    // The flanger is on, so it is switched off and its depth goes from 0.9 to the 0.5 expected
    // below. The phaser also has an unusual depth but is off, so it is neither reset nor logged.
    in->flanger.on = 1;
    in->flanger.depth = 0.9f;
    in->phaser.depth = 0.1f;
    const std::string log = convert();
    EXPECT_EQ(count(log, "  -> flanger not allowed: killing it."), 1);
    EXPECT_EQ(count(log, "  -> phaser not allowed: killing it."), 0);
    EXPECT_EQ(in->flanger.on, 0);
    EXPECT_FLOAT_EQ(in->flanger.depth, 0.5f);
    EXPECT_FLOAT_EQ(in->phaser.depth, 0.1f);
}

TEST_F(Variant4ConversionTest, EachSlotOwnsABlockOf64HostParameters)
{
    // A second group shows that each group gets entries of its own, bound to the same numbers.
    in->addGroup(-1, 44100.0f, 120.0f);
    convert();
    const AutomationEntry* volume = in->automation.find(ParameterId::volume, kAutomationHost, 0);
    ASSERT_NE(volume, nullptr);
    // The slot's block runs from 3 * 64 = 192 to 255, and volume is the first in it. For host
    // entries midiCC holds the parameter number, so it can go beyond the 127 of a MIDI controller.
    EXPECT_EQ(volume->midiCC, 192);
    for (int g = 0; g < 2; ++g) {
        const AutomationEntry* cutoff = group(g).automation.find(ParameterId::cutoff, kAutomationHost, 0);
        ASSERT_NE(cutoff, nullptr) << g;
        // 192 + 26, the place of the cutoff within the block.
        EXPECT_EQ(cutoff->midiCC, 218);
        const AutomationEntry* auxRelease = group(g).automation.find(ParameterId::release, kAutomationHost, 6);
        ASSERT_NE(auxRelease, nullptr);
        EXPECT_EQ(auxRelease->midiCC, 192 + 54);
    }
    // Converting again binds the same parameters once.
    const int before = in->automation.entryCount();
    convert();
    // Entries that exist are not added a second time; this compares the instrument's own
    // automation, not that of the groups.
    EXPECT_EQ(in->automation.entryCount(), before);
}

TEST_F(Variant4ConversionTest, AnLfoOnVolumeAndPanFillsBothSlots)
{
    Group& g = group();
    // Clears the modulators a new group comes with, so that only the LFO below can fill a role.
    for (InternalModulator& m : g.internalModulators)
        m.setDefaults();
    InternalModulator& lfo = g.internalModulators[9];
    lfo.modulatorType = kModulatorLfo;
    lfo.lfo.waveform = kWaveRandom;
    // Two routes are in use, so the count goes up along with the second one.
    lfo.routeCount = 2;
    lfo.routes[0] = {kTargetVolume, -1, -0.5f};
    lfo.routes[1] = {kTargetPan, -1, 0.25f};
    const std::string log = convert();
    // Both roles are served by one LFO, so its random wave is corrected and logged once, and
    // neither a volume nor a pan LFO is created. Nothing here leads to the pitch, so that LFO is
    // made.
    EXPECT_EQ(count(log, "    -> changed volume LFO type to <sine>!"), 1);
    EXPECT_EQ(count(log, "    -> creating volume LFO"), 0);
    EXPECT_EQ(count(log, "    -> creating pan LFO"), 0);
    EXPECT_EQ(count(log, "    -> creating pitch LFO"), 1);
    // Slot 3 is where the pan LFO belongs. It has the full LFO with both routes, the pan still
    // being the second.
    EXPECT_EQ(g.internalModulators[3].routes[1].target, kTargetPan);
    EXPECT_EQ(g.internalModulators[3].modulatorType, kModulatorLfo);
    // The first route's sign is made positive wherever it leads.
    EXPECT_FLOAT_EQ(g.internalModulators[3].routes[0].intensity, 0.5f);
    // The slot the LFO came from is emptied.
    EXPECT_EQ(g.internalModulators[9].modulatorType, kModulatorNone);
}

TEST_F(Variant4ConversionTest, OnlyAhdsrEnvelopesFillTheEnvelopeSlots)
{
    Group& g = group();
    // With all slots at their defaults, the DBD envelope is the only candidate for the volume
    // envelope.
    for (InternalModulator& m : g.internalModulators)
        m.setDefaults();
    InternalModulator& dbd = g.internalModulators[4];
    dbd.modulatorType = kModulatorEnvelope;
    // The target would fit the role, but the envelope type doesn't. The modulator is therefore
    // removed and an AHDSR envelope is created in slot 0.
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.routes[0] = {kTargetVolume, -1, 1.0f};
    const std::string log = convert();
    EXPECT_EQ(count(log, "    -> killing unused modulator (type: envelope)!"), 1);
    EXPECT_EQ(count(log, "    -> creating volume envelope"), 1);
    const InternalModulator& volume = g.internalModulators[0];
    EXPECT_EQ(volume.envelope.envelopeType, kEnvelopeAhdsr);
    // A created envelope starts out bypassed.
    EXPECT_TRUE(volume.bypass);
    EXPECT_FLOAT_EQ(volume.envelope.release, 5.0f);
    // Slot 7 of the layout is a glide, which the conversion supplies although the group had none.
    EXPECT_EQ(g.internalModulators[7].modulatorType, kModulatorGlide);
    EXPECT_EQ(g.internalModulators[7].glide.glideType, 1);
}

TEST_F(Variant4ConversionTest, ExternalRolesAreFoundCreatedOrLeftAlone)
{
    Group& g = group();
    // Every external slot is switched off and loses its source, so that the three set up below are
    // the only ones that can matter.
    for (ExternalModulator& m : g.externalModulators) {
        m.setDefaults();
        m.enabled = false;
        m.source = kSourceNone;
    }
    // A disabled modulator with routes is never matched nor stripped.
    ExternalModulator& idle = g.externalModulators[20];
    idle.source = kSourceVelocity;
    idle.routes[0] = {kTargetVolume, -1, 0.5f};
    // An enabled aftertouch on pan plays no role and is stripped.
    ExternalModulator& stray = g.externalModulators[21];
    stray.enabled = true;
    stray.source = kSourceMonoAfterTouch;
    stray.routes[0] = {kTargetPan, -1, 0.5f};
    // Pitch bend with a negative intensity is found and fixed.
    ExternalModulator& bend = g.externalModulators[12];
    bend.enabled = true;
    bend.source = kSourcePitchBend;
    // It starts in slot 12 with -0.3 and should end in slot 0 with 0.3 and a delay of 125. As it
    // was found, the log tells of a fix and not of a creation.
    bend.routes[0] = {kTargetPitch, -1, -0.3f};

    int changed = 0;
    const std::string log = convert(&changed);
    // The result isn't a count of edits: several modulators were moved, made and removed, and it
    // is still 1.
    EXPECT_EQ(changed, 1) << "roles 10 to 15 are never created";
    EXPECT_EQ(g.externalModulators[0].source, kSourcePitchBend);
    EXPECT_FLOAT_EQ(g.externalModulators[0].routes[0].intensity, 0.3f);
    EXPECT_FLOAT_EQ(g.externalModulators[0].delay, 125.0f);
    EXPECT_EQ(count(log, "    -> fixing pitchbend intensity"), 1);
    EXPECT_EQ(count(log, "    -> creating pitch bend"), 0);
    EXPECT_EQ(count(log, "    -> killing unused modulator (source: mono aftertouch)!"), 1);
    // Stripping switches the modulator off. The idle one in slot 20 was off from the start and
    // keeps its source.
    EXPECT_FALSE(g.externalModulators[21].enabled);
    EXPECT_EQ(g.externalModulators[20].source, kSourceVelocity);
    EXPECT_EQ(count(log, "    -> creating [key -> lfo_2 freq]"), 1);
    EXPECT_EQ(g.externalModulators[6].routes[0].target, kTargetFrequency);
    // The key follows through to the frequency of internal modulator 4, so this role relies on
    // that LFO being in its slot.
    EXPECT_EQ(g.externalModulators[6].routes[0].targetModIdx, 4);
    EXPECT_EQ(g.externalModulators[9].ccNumber, 1) << "the modwheel role";
    EXPECT_FLOAT_EQ(g.externalModulators[9].delay, 75.0f);
    // The velocity role in slot 1 works through a table, which must be both in use and marked
    // valid.
    EXPECT_TRUE(g.externalModulators[1].useModTable);
    EXPECT_TRUE(g.externalModulators[1].modTableValid);
    EXPECT_EQ(count(log, "    -> creating [velocity -> vel] table"), 1);

    // A second run keeps the layout and only warns about the table.
    const std::string again = convert();
    // The table made by the first run is now taken as existing: it brings a warning and is not
    // created again.
    EXPECT_EQ(count(again, "    WARNING: vel->vol table exists - possibly being changed!"), 1);
    EXPECT_EQ(again.find("creating"), std::string::npos);
    EXPECT_EQ(again.find("killing"), std::string::npos);
}

// A patch written by hand in the older style: a slice machine group with a
// versatile filter, LoFi in group and instrument, an LFO on the pan with a
// triangle wave and a negative intensity, a DBD envelope on the volume, and
// pitch bend on an odd external slot.
TEST(Variant4HandWrittenPatch, LoadsAndConvertsToTheVariantsLayout)
{
    // Indexes 6, 9 and 12 lie away from the slots where the conversion wants these modulators, so
    // each has to be moved or removed. The pitch bend intensity is already positive, and the list
    // of zones is empty.
    const std::string text = R"(<?xml version="1.0"?>
<QwSS_Program index="0" name="Old" version="0.50">
  <Parameters><V name="midiChannel" value="1"/></Parameters>
  <Polyphony><VoiceGroup index="0" version="0.60"><V name="name" value="all"/></VoiceGroup></Polyphony>
  <FXDelay version="0.50"/><FXChorus version="0.50"/><FXFlanger version="0.50"/><FXPhaser version="0.50"/>
  <FXReverb version="0.50"/><FXCompressor version="0.60"/><FXInverter version="0.60"/>
  <FXLoFi version="0.60"><V name="executionOrder" value="1"/></FXLoFi>
  <FXShaper version="0.60"/><FXStereo version="0.70"/><FXFilter version="0.60"/><FXDistortion version="0.60"/>
  <Groups>
    <QwSS_Group index="0" name="Loop" version="0.60">
      <Parameters><V name="volume" value="0.5"/></Parameters>
      <PlayPosOffset version="0.50"/><LoopOffset version="0.50"/><SendLevels version="0.50"/>
      <Grain version="0.70"><V name="type" value="slice_machine"/></Grain>
      <Filter version="0.70"><V name="type" value="versatile"/><V name="executionOrder" value="1"/></Filter>
      <FXCompressor version="0.60"/><FXInverter version="0.60"/>
      <FXLoFi version="0.60"><V name="executionOrder" value="2"/></FXLoFi>
      <FXShaper version="0.60"/><FXStereo version="0.70"/><FXDistortion version="0.60"/>
      <IntModulators>
        <QwSS_IntMod index="6" version="0.50">
          <V name="target" value="pan"/><V name="intensity" value="-0.5"/>
          <LFO type="triangle" version="0.50"><V name="delay" value="0"/></LFO>
        </QwSS_IntMod>
        <QwSS_IntMod index="9" version="0.50">
          <V name="target" value="volume"/><V name="intensity" value="1"/>
          <Envelope type="dbd" version="0.60"><V name="attack" value="0"/></Envelope>
        </QwSS_IntMod>
      </IntModulators>
      <ExtModulators>
        <QwSS_ExtMod index="12" version="0.80">
          <V name="target" value="pitch"/><V name="intensity" value="0.25"/><V name="source" value="pitchBend"/>
        </QwSS_ExtMod>
      </ExtModulators>
    </QwSS_Group>
  </Groups>
  <Zones/>
</QwSS_Program>
)";
    HandWrittenPatch patch;
    // The 2 given here comes back in the log heading as Instrument #2.
    Instrument* in = patch.load(text, 2);
    ASSERT_NE(in, nullptr) << patch.error;
    FakePatchEngine& engine = patch.engine;
    // Makes sure that the loader has put the LFO into slot 6 with its route to the pan; otherwise
    // the checks on its move would say nothing.
    ASSERT_EQ(in->group(0)->internalModulators[6].routes[0].target, kTargetPan);

    Variant4Context context;
    context.productVariant = 4;
    context.createAutomation = testAutomationFactory();
    ConversionLog log;
    // Takes the whole live Multi and finds the instrument and its slot by itself, where the
    // fixture tests name both.
    ASSERT_TRUE(convertPatchesVariant4(engine.live, context, &log));
    // Fetched after the conversion, so the reference doesn't have to survive any changes to the
    // groups.
    const Group& g = *in->group(0);
    EXPECT_EQ(g.grain.type, kGrainSampler);
    EXPECT_EQ(g.filter.type, kLp2Pole);
    EXPECT_LE(g.lofi.executionOrder, 0);
    EXPECT_LE(in->lofi.executionOrder, 0);
    EXPECT_EQ(in->filterFx.filter.type, kFilterEq3Band);
    // The pan LFO moved into its slot with a sine wave and a positive intensity.
    EXPECT_EQ(g.internalModulators[3].modulatorType, kModulatorLfo);
    EXPECT_EQ(g.internalModulators[3].lfo.waveform, kWaveSine);
    EXPECT_FLOAT_EQ(g.internalModulators[3].routes[0].intensity, 0.5f);
    // The DBD envelope plays no role; the volume envelope is made afresh.
    EXPECT_EQ(g.internalModulators[9].modulatorType, kModulatorNone);
    EXPECT_EQ(g.internalModulators[0].envelope.envelopeType, kEnvelopeAhdsr);
    EXPECT_EQ(g.externalModulators[0].source, kSourcePitchBend);
    // Moved from slot 12 to 0 with its value kept, since only a negative intensity is turned
    // round.
    EXPECT_FLOAT_EQ(g.externalModulators[0].routes[0].intensity, 0.25f);

    const std::string expectedStart = "****************************************\r\nprocessing Instrument #2 (Old)\r\n";
    // A match at position 0 means that the log begins with the heading.
    EXPECT_EQ(log.text().rfind(expectedStart, 0), 0u);
    // Each line has to occur somewhere in the log, in whatever order. Together they cover filter,
    // playback mode, inserts and modulators.
    for (const char* line : {"    -> wrong or no filter present. Setting it to LP2\r\n",
                             "    -> granular playback mode not allowed. Setting it to <sampler>\r\n",
                             "    -> (group) insert EFX not allowed. Killing it.\r\n",
                             "    -> changed pan LFO type to <sine>!\r\n",
                             "    -> inverting pan LFO intensity\r\n",
                             "    -> killing unused modulator (type: envelope)!\r\n",
                             "    -> creating volume envelope\r\n",
                             "  -> (instrument) insert EFX not allowed. Killing it.\r\n"})
        EXPECT_NE(log.text().find(line), std::string::npos) << line;
}

} // namespace
