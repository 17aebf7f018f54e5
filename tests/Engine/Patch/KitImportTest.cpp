/*
 * Tests the import of drum kits on two levels. The lower one applies attribute pairs to a new
 * group through AppliedSlot and inspects the group, the slot state and the channel state. The
 * upper one writes a kit and its samples into a temporary directory, loads it with a PatchLoader
 * and inspects the instrument that appears in the engine's live multi. There the samples have to
 * be written before the load, because a sample that isn't found yields no zone.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/KitSlotAttributes.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "platform/UserMessages.h"

#include "PatchFileTestSupport.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A fresh group with the kit's attributes applied.
struct AppliedSlot {
    // Starts with new channel state, as for the first slot of a kit.
    explicit AppliedSlot(const Attributes& attributes) : AppliedSlot(attributes, KitChannels{}) {}
    // Takes the state left by an earlier slot, so a test can chain slots the way one kit would.
    AppliedSlot(const Attributes& attributes, KitChannels channels) : channels(channels)
    {
        // Borrows the characters of the attributes instead of copying them. That is enough because
        // the vector is only used during this constructor, while the argument still exists.
        std::vector<PatchValue> values;
        for (const auto& [name, value] : attributes)
            values.push_back({name.c_str(), value.c_str()});
        // The parameter hides the member of the same name. Without this-> the update would go to
        // the parameter and be lost when the constructor returns.
        applyKitSlotAttributes(values.data(), static_cast<int>(values.size()), group, slot, this->channels);
    }

    Group group;
    KitSlotState slot;
    // Tests pass this on to the next AppliedSlot to simulate consecutive slots.
    KitChannels channels;
};

// The slot has no status attribute, which is not the same as a status of 0: here loops are kept
// and no one-shot envelope is asked for, while StatusBits shows that 0 turns both on.
TEST(KitSlotAttributes, ALabelAloneGivesTheSlotDefaults)
{
    AppliedSlot s(Attributes{{"label", "Kick"}});
    EXPECT_STREQ(s.group.name.c_str(), "Kick");
    EXPECT_EQ(s.slot.lowKey, 60);
    EXPECT_EQ(s.slot.highKey, 60);
    EXPECT_EQ(s.slot.rootKey, 60);
    EXPECT_FLOAT_EQ(s.slot.volume, 1.0f);
    EXPECT_FLOAT_EQ(s.slot.pan, 0.5f);
    EXPECT_FLOAT_EQ(s.slot.pitch, 1.0f);
    EXPECT_FALSE(s.slot.clearLoops);
    EXPECT_FALSE(s.slot.oneShotEnvelope);
    EXPECT_EQ(s.group.internalModulators[0].modulatorType, kModulatorNone);
    EXPECT_FALSE(s.group.lofi.inChain());
    EXPECT_FALSE(s.group.shaper.inChain());
    for (const ExternalModulator& m : s.group.externalModulators)
        EXPECT_FALSE(m.inUse());
}

// Sets one attribute at a time and reads back one field. Names starting with v act on internal
// modulator 0, the volume envelope, and names starting with p on modulator 1, the pitch envelope.
TEST(KitSlotAttributes, EnvelopeCurves)
{
    // The expected times fit maximum * (value / 128)^3.2, with a maximum of 5000 for attack and
    // hold and 20000 for decay and release. For attack 64 that is 5000 * 0.10882 = 544.09. Sustain
    // fits (value / 127)^3, so 64 gives 0.504^3 = 0.128.
    const struct {
        const char* key;
        const char* value;
        std::function<float(const Group&)> field;
        // The pitch rows fit log2(value) / 3, limited to -1 at the bottom: 8 is three octaves and
        // gives 1, 1 gives 0, and 0.5 gives -1/3. Zero and negative ratios have no logarithm and
        // end at -1.
        float expected;
    } cases[] = {
        {"vattack", "64", [](const Group& g) { return g.internalModulators[0].envelope.attack; }, 544.09f},
        {"vattack", "128", [](const Group& g) { return g.internalModulators[0].envelope.attack; }, 5000.0f},
        {"vhold", "127", [](const Group& g) { return g.internalModulators[0].envelope.hold; }, 4876.07f},
        {"vdecay", "64", [](const Group& g) { return g.internalModulators[0].envelope.decay; }, 2176.38f},
        {"vrelease", "127", [](const Group& g) { return g.internalModulators[0].envelope.release; }, 19504.28f},
        {"vsustain", "127", [](const Group& g) { return g.internalModulators[0].envelope.sustain; }, 1.0f},
        {"vsustain", "64", [](const Group& g) { return g.internalModulators[0].envelope.sustain; }, 0.12798f},
        // A sustain level stays between silence and full.
        {"vsustain", "300", [](const Group& g) { return g.internalModulators[0].envelope.sustain; }, 1.0f},
        {"vsustain", "-64", [](const Group& g) { return g.internalModulators[0].envelope.sustain; }, 0.0f},
        {"pdecay1", "128", [](const Group& g) { return g.internalModulators[1].envelope.decay1; }, 5000.0f},
        {"pdecay2", "-4", [](const Group& g) { return g.internalModulators[1].envelope.decay2; }, 0.0f},
        {"pbreak", "0.5", [](const Group& g) { return g.internalModulators[1].envelope.breakLevel; }, -0.33333334f},
        {"pbreak", "1", [](const Group& g) { return g.internalModulators[1].envelope.breakLevel; }, 0.0f},
        {"pbreak", "8", [](const Group& g) { return g.internalModulators[1].envelope.breakLevel; }, 1.0f},
        {"pbreak", "0", [](const Group& g) { return g.internalModulators[1].envelope.breakLevel; }, -1.0f},
        {"pbreak", "-2", [](const Group& g) { return g.internalModulators[1].envelope.breakLevel; }, -1.0f},
        {"pamount", "2", [](const Group& g) { return g.internalModulators[1].routes[0].intensity; }, 0.33333334f},
    };
    for (const auto& c : cases) {
        AppliedSlot s(Attributes{{c.key, c.value}});
        // The tolerance is absolute because the expected times are rounded to two decimals.
        EXPECT_NEAR(c.field(s.group), c.expected, 0.01f) << c.key << " " << c.value;
    }
}

TEST(KitSlotAttributes, StatusBits)
{
    AppliedSlot none(Attributes{{"label", "x"}});
    EXPECT_FALSE(none.slot.clearLoops);
    EXPECT_FALSE(none.slot.oneShotEnvelope);

    // Once a status is given, its clear bits count as well: key tracking goes off, loops are to be
    // cleared and the one-shot envelope is requested.
    AppliedSlot zero(Attributes{{"status", "0"}});
    EXPECT_EQ(zero.group.keyTracking, 0);
    EXPECT_EQ(zero.group.reverse, 0);
    EXPECT_TRUE(zero.slot.clearLoops);
    EXPECT_TRUE(zero.slot.oneShotEnvelope);
    EXPECT_FALSE(zero.slot.playPosOffset);

    // The bits add up to 4600. Bits 1024 and below 8 stay out of it; 1024 has its own test below.
    AppliedSlot all(Attributes{{"status", std::to_string(8 | 16 | 32 | 64 | 128 | 256 | 4096)}});
    EXPECT_EQ(all.group.keyTracking, 1);
    EXPECT_EQ(all.group.reverse, 1);
    EXPECT_FALSE(all.slot.clearLoops);
    EXPECT_FALSE(all.slot.oneShotEnvelope);
    EXPECT_TRUE(all.slot.playPosOffset);
    // The volume envelope sits at index 0 and the pitch envelope at index 1. External modulation
    // refers to the envelopes by these indexes, so they can't be swapped freely.
    const InternalModulator& volume = all.group.internalModulators[0];
    EXPECT_EQ(volume.modulatorType, kModulatorEnvelope);
    EXPECT_EQ(volume.envelope.envelopeType, kEnvelopeAhdsr);
    EXPECT_EQ(volume.routes[0].target, kTargetVolume);
    const InternalModulator& pitch = all.group.internalModulators[1];
    EXPECT_EQ(pitch.envelope.envelopeType, kEnvelopeDbd);
    EXPECT_EQ(pitch.routes[0].target, kTargetPitch);
}

// The three fx attributes describe a loop, but they only take effect when the status has bit 1024;
// otherwise the length stays 0.
TEST(KitSlotAttributes, FxLoopNeedsItsStatusBit)
{
    const Attributes fx = {{"fxstart", "100"}, {"fxlength", "400"}, {"fxcount", "3"}};
    AppliedSlot without(fx);
    EXPECT_EQ(without.slot.fxLength, 0);
    Attributes with = fx;
    // The status comes after the fx values, so the bit can't be judged until all attributes have
    // been read.
    with.push_back({"status", "1024"});
    AppliedSlot kept(with);
    EXPECT_EQ(kept.slot.fxStart, 100);
    EXPECT_EQ(kept.slot.fxLength, 400);
    EXPECT_EQ(kept.slot.fxCount, 3);
}

// An execution order of 0 stands for an effect that is not in the chain. Weak settings add no
// effect at all: waveshaper 4 and bitreduction 0.5 both leave the chain empty.
TEST(KitSlotAttributes, InsertEffects)
{
    const struct {
        Attributes attributes;
        int shaperOrder;
        int lofiOrder;
        // The row with 24 expects 16, the upper limit for the bit depth. In rows without the lofi
        // effect the number is only a filler.
        float bits;
    } cases[] = {
        {{{"waveshaper", "4"}}, 0, 0, 0.0f},
        {{{"waveshaper", "8"}}, 1, 0, 0.0f},
        {{{"bitreduction", "0.5"}}, 0, 0, 0.0f},
        {{{"bitreduction", "24"}}, 0, 1, 16.0f},
        {{{"bitreduction", "8"}}, 0, 1, 8.0f},
        {{{"bitreduction", "8"}, {"waveshaper", "8"}}, 1, 2, 8.0f},
        {{{"modDest0", "13"}, {"modSrc0", "1"}, {"bitreduction", "8"}}, 2, 2, 8.0f},
    };
    // When both effects are present the shaper comes first and lofi second, even where
    // bitreduction is the first attribute in the row. A modulation with destination 13 brings the
    // shaper in without a waveshaper attribute.
    for (const auto& c : cases) {
        AppliedSlot s(Attributes(c.attributes));
        EXPECT_EQ(s.group.shaper.executionOrder, c.shaperOrder) << c.attributes[0].first;
        EXPECT_EQ(s.group.lofi.executionOrder, c.lofiOrder) << c.attributes[0].first;
        // Skips the filler value of the rows in which lofi is not in the chain.
        if (c.lofiOrder) {
            EXPECT_FLOAT_EQ(s.group.lofi.bits, c.bits);
        }
    }
    AppliedSlot shaped(Attributes{{"waveshaper", "8"}});
    EXPECT_FLOAT_EQ(shaped.group.shaper.shape, 0.5f);
}

TEST(KitSlotAttributes, ExternalModulation)
{
    // Source 2 stands for MIDI controller 1 and destination 1 for the volume. The amount is a
    // percentage, so 50 becomes an intensity of 0.5.
    AppliedSlot cc(Attributes{{"modSrc0", "2"}, {"modDest0", "1"}, {"modAmt0", "50"}});
    const ExternalModulator& m = cc.group.externalModulators[0];
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.source, kSourceMidiCC);
    EXPECT_EQ(m.ccNumber, 1);
    EXPECT_EQ(m.routes[0].target, kTargetVolume);
    EXPECT_FLOAT_EQ(m.routes[0].intensity, 0.5f);

    // An envelope destination without the envelope is dropped.
    AppliedSlot noEnvelope(Attributes{{"modSrc0", "1"}, {"modDest0", "3"}});
    EXPECT_FALSE(noEnvelope.group.externalModulators[0].enabled);
    // Status bit 32 switches on the volume envelope, so destination 3 now has something to act on.
    // The route points to modulator 0, where that envelope sits.
    AppliedSlot envelope(Attributes{{"status", "32"}, {"modSrc0", "1"}, {"modDest0", "3"}});
    EXPECT_EQ(envelope.group.externalModulators[0].routes[0].target, kTargetAhdsrAttack);
    EXPECT_EQ(envelope.group.externalModulators[0].routes[0].targetModIdx, 0);

    // A source without a destination leaves the modulator unused, so not even the source is
    // stored.
    AppliedSlot sourceOnly(Attributes{{"modSrc1", "3"}});
    EXPECT_EQ(sourceOnly.group.externalModulators[1].source, kSourceNone);

    // Source 9 is not a usable one and clears a destination that was set before it. The reversed
    // order below ends the same way, so the result doesn't depend on which attribute comes first.
    AppliedSlot resetBySource(Attributes{{"modDest0", "1"}, {"modSrc0", "9"}});
    EXPECT_EQ(resetBySource.group.externalModulators[0].routes[0].target, kTargetNone);
    EXPECT_FALSE(resetBySource.group.externalModulators[0].enabled);
    AppliedSlot destinationOnly(Attributes{{"modSrc0", "9"}, {"modDest0", "1"}});
    EXPECT_EQ(destinationOnly.group.externalModulators[0].routes[0].target, kTargetNone);
    EXPECT_EQ(destinationOnly.group.externalModulators[0].source, kSourceNone);

    // The indexes 6 and 7 enable no modulator, and neither do the two attributes that have nothing
    // to do with a modulation slot.
    AppliedSlot ignored(Attributes{{"modSrc6", "1"}, {"modDest7", "1"}, {"output", "3"}, {"masterAmount", "9"}});
    for (const ExternalModulator& e : ignored.group.externalModulators)
        EXPECT_FALSE(e.enabled);
}

TEST(KitSlotAttributes, ChannelsAndMuteGroups)
{
    const struct {
        const char* value;
        // Channels count from 0 in the kit and from 1 in the group, so 15 becomes 16. Only the low
        // byte matters: 271 is 256 + 15 and gives 16 too. Values whose low byte lies outside 0 to
        // 15 give 0.
        int channel;
    } cases[] = {{"-1", 0}, {"0", 1}, {"15", 16}, {"16", 0}, {"127", 0}, {"255", 0}, {"271", 16}};
    for (const auto& c : cases) {
        AppliedSlot s(Attributes{{"midiChannel", c.value}});
        EXPECT_EQ(s.group.midiChannel, c.channel) << c.value;
    }
    AppliedSlot first(Attributes{{"midiChannel", "0"}});
    // Continues with the state of the first slot. Channel 9 after channel 0 sets differ, which on
    // loading decides how the instrument itself listens.
    AppliedSlot second(Attributes{{"midiChannel", "9"}}, first.channels);
    EXPECT_TRUE(second.channels.differ);
    AppliedSlot same(Attributes{{"midiChannel", "9"}}, second.channels);
    // The state keeps the channel as the kit counts it, 9, not the 10 that goes into the group.
    EXPECT_EQ(same.channels.last, 9);

    // The engine keeps 64 voice groups; 0 is the instrument's own.
    const struct {
        const char* value;
        int voiceGroup;
    } groups[] = {{"0", -1}, {"-3", -1}, {"2", 2}, {"63", 63}, {"64", -1}, {"1000", -1}};
    for (const auto& g : groups) {
        AppliedSlot s(Attributes{{"muteGroup", g.value}});
        EXPECT_EQ(s.group.voiceGroup, g.voiceGroup) << g.value;
    }
}

// Kits loaded through the patch loader, samples beside them.
class KitLoadTest : public ::testing::Test {
protected:
    // Interactive mode is switched off so that loading samples doesn't wait for a user.
    KitLoadTest() : samples(engine.pool) { samples.setInteractive(false); }

    // Puts the body inside the root element and returns the path. The default version 4.0 is new
    // enough to load without a question. Calls that use the default name overwrite the same file,
    // so a test that wants to keep an earlier kit passes another name.
    std::string writeKit(const std::string& body, const std::string& root = R"(name="Drums" version="4.0")",
                         const std::string& file = "Drums.KIT")
    {
        const std::string path = dir.file(file);
        writeBytes(path, "<?xml version=\"1.0\"?>\n<TambrelPatch " + root + ">\n" + body
                             + "</TambrelPatch>\n");
        return path;
    }

    // Samples go into a folder next to the kit that shares the stem of the default file name,
    // Drums. Creating the folder may fail on later calls because it exists by then, so the result
    // is not looked at.
    void writeSample(const std::string& name, int frames)
    {
        ::mkdir(dir.file("Drums Samples").c_str(), 0755);
        writeSampleFile(dir.file("Drums Samples/" + name), frames, 0);
    }

    // With the default slot of -1 the tests find the kit in slot 0, also when they load several
    // kits one after another.
    int load(const std::string& path, int slot = -1)
    {
        PatchLoader loader(engine, samples);
        const int result = loader.load(nativeLocation(path), PatchFileKind::Instrument, slot, false);
        // Copied out because the loader, and the text with it, is gone when this function returns.
        lastError = loader.lastError();
        return result;
    }

    // Dereferences the slot without a check, so call it only after a load that succeeded; the
    // tests assert that first.
    Instrument& instrument(int slot = 0) { return *engine.live.instrument(slot); }

    // The order of these members matters. The sample loader takes the engine's pool in the
    // constructor, so the engine has to be declared before it, and the fake memory comes first so
    // that it is released last.
    FakeSampleMemoryScope memory;
    TempDir dir;
    FakePatchEngine engine;
    PatchSampleLoader samples;
    std::string lastError;
};

// The slot indexes in the file are 7, 3 and 5. Groups follow the order of the elements, not these
// numbers, and the zones follow their slots: 3 + 3 + 1 = 7.
TEST_F(KitLoadTest, SlotsBecomeGroupsInFileOrderWithTheirZones)
{
    writeSample("Kick.wav", 1000);
    writeSample("Snare.wav", 2000);
    writeSample("Hat.wav", 4000);
    const std::string path = writeKit(R"(
<SampleSlot index="7" label="Kick" lowKey="36" highKey="37" rootKey="36" volume="0.5" pan="0.2">
  <Sample file="Kick.wav" lowVelo="1" highVelo="63" layerVolume="0.8"/>
  <Sample file="Snare.wav" lowVelo="64" highVelo="100" layerVolume="1.0"></Sample>
  <Sample file="Hat.wav" lowVelo="101" highVelo="127" layerVolume="0.5"/>
</SampleSlot>
<SampleSlot index="3" label="Snare" sstart="1000" status="4096">
  <Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
  <Sample file="Snare.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
  <Sample file="Hat.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
</SampleSlot>
<SampleSlot index="5" label="Hat">
  <Sample file="Hat.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
</SampleSlot>
)");
    ASSERT_EQ(load(path), kPatchLoaded) << lastError;
    Instrument& in = instrument();
    EXPECT_STREQ(in.name.c_str(), "Drums");
    EXPECT_FLOAT_EQ(in.masterVolume, 1.0f) << "a kit without volume plays at full level";
    ASSERT_EQ(in.numGroups, 3);
    EXPECT_STREQ(in.groups[0]->name.c_str(), "Kick");
    EXPECT_STREQ(in.groups[1]->name.c_str(), "Snare");
    EXPECT_STREQ(in.groups[2]->name.c_str(), "Hat");
    ASSERT_EQ(in.numZones, 7);
    const Zone& first = *in.zones[0];
    EXPECT_EQ(first.group, in.groups[0].get());
    EXPECT_EQ(first.lowKey, 36);
    EXPECT_EQ(first.highKey, 37);
    EXPECT_EQ(first.rootKey, 36);
    EXPECT_EQ(first.lowVelocity, 1);
    EXPECT_EQ(first.highVelocity, 63);
    // Slot volume and layer volume are multiplied: 0.5 * 0.8 = 0.4 here, and 0.5 * 0.5 = 0.25 for
    // the third layer.
    EXPECT_FLOAT_EQ(first.zoneVolume, 0.4f);
    // The pan direction is mirrored between kit and zone: 0.2 becomes 1 - 0.2 = 0.8.
    EXPECT_FLOAT_EQ(first.zonePan, 0.8f);
    EXPECT_FLOAT_EQ(in.zones[2]->zoneVolume, 0.25f);
    // No sustaining loop: a one-shot of one frame.
    EXPECT_EQ(first.loops[0].mode, kLoopOneShot);
    EXPECT_EQ(first.loops[0].loopLength, 1);
    // The slot's last sample decides the play-position offset.
    EXPECT_FLOAT_EQ(in.groups[1]->playPosOffset.offset, 0.25f);
    // The whole load rebuilds the instrument in slot 0 once, not once for each group or zone.
    EXPECT_EQ(engine.rebuilt, std::vector<int>{0});
}

TEST_F(KitLoadTest, KitVolumeAndFxLoop)
{
    writeSample("Loop.wav", 5000);
    const std::string path = writeKit(R"(
<SampleSlot index="0" fxstart="100" fxlength="400" fxcount="127" status="1024">
  <Sample file="Loop.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
</SampleSlot>
)",
                                      R"(name="Loops" volume="0.25" version="3.10")");
    // Names a slot explicitly, so the instrument has to be looked up in slot 2 and not in slot 0.
    ASSERT_EQ(load(path, 2), kPatchLoaded) << lastError;
    Instrument& in = instrument(2);
    EXPECT_FLOAT_EQ(in.masterVolume, 0.25f);
    // The fx loop goes into the second loop record, as the first is for the sustaining loop. It
    // ends at 100 + 400 = 500, well inside the 5000 frames, so it is kept.
    const LoopRecord& loop = in.zones[0]->loops[1];
    EXPECT_EQ(loop.mode, kLoopUntilEnd);
    EXPECT_EQ(loop.loopStart, 100);
    EXPECT_EQ(loop.loopLength, 400);
    EXPECT_EQ(loop.loopCount, 0) << "127 repeats mean no limit";
    EXPECT_EQ(in.zones[0]->loops[0].mode, kLoopOff) << "a sustaining loop needs no one-shot";
}

// With streaming on load for drum kits every slot's group streams its
// samples; with the kit switch off (or streaming off) none does.
TEST_F(KitLoadTest, StreamingOnLoadLetsEverySlotStream)
{
    // The streaming settings are global. This object puts them back at the end of the test, also
    // when an assertion leaves it early.
    HsxSettingsScope restore;
    writeSample("Kick.wav", 1000);
    writeSample("Snare.wav", 2000);
    const std::string path = writeKit(R"(
<SampleSlot index="0" label="Kick" lowKey="36" highKey="36" rootKey="36">
  <Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
</SampleSlot>
<SampleSlot index="1" label="Snare" lowKey="38" highKey="38" rootKey="38">
  <Sample file="Snare.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
</SampleSlot>
)");
    // Streaming needs both switches. If either one is off, the groups fall back to the plain
    // sampler type.
    const struct {
        bool enabled, kits;
        int32_t grain;
    } cases[] = {{true, true, kGrainStreaming}, {true, false, kGrainSampler}, {false, true, kGrainSampler}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("streaming ") + (c.enabled ? "on" : "off") + ", kits " + (c.kits ? "on" : "off"));
        // Both settings have to be in place before the load, which is when the type of each group
        // is chosen.
        HsxSettings::enableHSX = c.enabled;
        HsxSettings::activateOnLoad[kHsxDrumKit] = c.kits;
        ASSERT_EQ(load(path), kPatchLoaded) << lastError;
        Instrument& in = instrument();
        ASSERT_EQ(in.numGroups, 2);
        ASSERT_EQ(in.numZones, 2);
        for (int g = 0; g < in.numGroups; ++g)
            EXPECT_EQ(in.groups[g]->grain.type, c.grain) << g;
        // The zones must have their samples in either mode; only the way of playing them differs.
        for (int z = 0; z < in.numZones; ++z)
            EXPECT_NE(in.zones[z]->sample, nullptr) << z;
    }
}

// The limit lies between 3.2, which asks, and 3.3, which doesn't. Each block has its own scripted
// answers, which end with the block, so no answer is left over for the next load.
TEST_F(KitLoadTest, OldVersionsAskFirst)
{
    writeSample("Kick.wav", 1000);
    const std::string body = R"(<SampleSlot index="0" label="K"><Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
)";
    {
        platform::ScriptedUserMessages answers({"Cancel"});
        const std::string path = writeKit(body, R"(name="Old" version="3.2")");
        EXPECT_EQ(load(path), kPatchCancelled);
        EXPECT_EQ(engine.live.instrument(0), nullptr) << "a declined kit leaves the slot as it was";
        // Exactly one question is asked, and declining it ends the load before anything reaches
        // the slot.
        ASSERT_EQ(answers.shown().size(), 1u);
    }
    {
        platform::ScriptedUserMessages answers({"OK"});
        const std::string path = writeKit(body, R"(name="Old" version="2.10")");
        EXPECT_EQ(load(path), kPatchLoaded) << lastError;
        EXPECT_EQ(instrument().numZones, 1);
    }
    {
        platform::ScriptedUserMessages answers;
        const std::string path = writeKit(body, R"(name="New" version="3.3")");
        EXPECT_EQ(load(path), kPatchLoaded) << lastError;
        // No answer was scripted here, and none may be needed.
        EXPECT_TRUE(answers.shown().empty());
    }
}

TEST_F(KitLoadTest, MissingSamplesDropOnlyTheirZones)
{
    writeSample("Kick.wav", 1000);
    const std::string path = writeKit(R"(
<SampleSlot index="0" label="K"><Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/>
<Sample file="Gone.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
)");
    ASSERT_EQ(load(path), kPatchLoaded) << lastError;
    // The load still counts as successful, and the slot keeps the one zone whose sample was found.
    EXPECT_EQ(instrument().numZones, 1);

    platform::ScriptedUserMessages answers({""});
    const std::string empty = writeKit(R"(
<SampleSlot index="0" label="K"><Sample file="Gone.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
)");
    // Even a kit without a single usable sample loads, since a missing file is no damage to the
    // kit itself.
    ASSERT_EQ(load(empty), kPatchLoaded) << lastError;
    EXPECT_EQ(instrument().numGroups, 1) << "the slot's group stays, without zones";
    EXPECT_EQ(instrument().numZones, 0);
}

TEST_F(KitLoadTest, DifferentChannelsLetEachGroupListenOnItsOwn)
{
    writeSample("Kick.wav", 1000);
    const std::string path = writeKit(R"(
<SampleSlot index="0" midiChannel="0"><Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
<SampleSlot index="1" midiChannel="9"><Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
)");
    ASSERT_EQ(load(path), kPatchLoaded) << lastError;
    // The cast makes the comparison hold whether the field is a signed or an unsigned byte. With a
    // signed one, 255 would otherwise be compared with -1.
    EXPECT_EQ(static_cast<uint8_t>(instrument().midiChannel), 255);
    // The kit's channel 9, counted from 0, is the group's channel 10, counted from 1.
    EXPECT_EQ(instrument().groups[1]->midiChannel, 10);
}

// Values past their ranges keep to the nearest playable one: keys and
// velocities to the MIDI range (not wrapped to their low byte), levels to
// silence or more, pans to the sides, a pitch at which the voice would stand
// still or run backwards to the sample's own, a start past the sample to its
// end, and a loop past the sample is none.
TEST_F(KitLoadTest, ValuesPastTheirRangesKeepToPlayableOnes)
{
    writeSample("Kick.wav", 1000);
    struct Case {
        // Raw attribute text that is pasted into the slot element; sample below is pasted into its
        // Sample element in the same way.
        const char* slot;
        const char* sample;
        std::function<void(const Instrument&, const Zone&)> check;
    };
    const Case cases[] = {
        {R"(lowKey="-5" highKey="300" rootKey="999")", R"(lowVelo="-5" highVelo="300")",
         [](const Instrument&, const Zone& z) {
             // Keys are limited to 0 to 127, but velocities start at 1, so -5 gives 0 for a key
             // and 1 for a velocity. Keeping the low byte would have turned 300 into 44.
             EXPECT_EQ(z.lowKey, 0);
             EXPECT_EQ(z.highKey, 127);
             EXPECT_EQ(z.rootKey, 127);
             EXPECT_EQ(z.lowVelocity, 1);
             EXPECT_EQ(z.highVelocity, 127);
         }},
        {R"(volume="-1" pan="7" pitch="0")", R"(lowVelo="1" highVelo="127")",
         [](const Instrument&, const Zone& z) {
             EXPECT_EQ(z.zoneVolume, 0.0f);
             // The pan of 7 is first limited to 1 and then mirrored like any other pan, which
             // gives 0. In the next case -3 becomes 0 and then 1.
             EXPECT_EQ(z.zonePan, 0.0f);
             EXPECT_EQ(z.zoneTune, 1.0f);
         }},
        {R"(pan="-3" pitch="-2" sstart="5000")", R"(lowVelo="1" highVelo="127")",
         [](const Instrument&, const Zone& z) {
             EXPECT_EQ(z.zonePan, 1.0f);
             EXPECT_EQ(z.zoneTune, 1.0f);
             // The start of 5000 lies past the 1000 frames of the sample, so the offset stops at
             // 1, its end.
             EXPECT_EQ(z.group->playPosOffset.offset, 1.0f);
         }},
        {R"(fxstart="900" fxlength="400" fxcount="3" status="1024")", R"(lowVelo="1" highVelo="127")",
         [](const Instrument&, const Zone& z) {
             // The loop would run to 900 + 400 = 1300 in a sample of 1000 frames, so it is dropped
             // whole instead of being shortened.
             EXPECT_EQ(z.loops[1].mode, kLoopOff) << "the loop would end past the sample";
             EXPECT_EQ(z.loops[0].mode, kLoopOneShot);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Each case overwrites the same kit file and replaces the instrument in slot 0, so its
        // check sees only its own values.
        const std::string path = writeKit(std::string("<SampleSlot index=\"0\" label=\"K\" ") + c.slot
                                              + "><Sample file=\"Kick.wav\" " + c.sample
                                              + " layerVolume=\"1\"/></SampleSlot>\n",
                                          R"(name="Drums" volume="-2" version="4.0")");
        ASSERT_EQ(load(path), kPatchLoaded) << lastError;
        const Instrument& in = instrument();
        // The root's volume of -2 is the same in all cases and is limited to silence.
        EXPECT_EQ(in.masterVolume, 0.0f);
        ASSERT_EQ(in.numZones, 1);
        c.check(in, *in.zones[0]);
    }
}

// Loads a good kit first and then tries kits that must be refused. A refusal has to come before
// the old instrument is touched, or the slot would be left half replaced.
TEST_F(KitLoadTest, DamagedKitsLeaveTheSlotAsItWas)
{
    writeSample("Kick.wav", 1000);
    const std::string good = writeKit(R"(
<SampleSlot index="0" label="Keep"><Sample file="Kick.wav" lowVelo="1" highVelo="127" layerVolume="1"/></SampleSlot>
)");
    ASSERT_EQ(load(good), kPatchLoaded);
    // The complete text of the instrument serves as a snapshot, so a change in any written field
    // shows up, not just a missing group or zone.
    const std::string before = instrumentText(instrument());
    // The first body has a sample without its upper velocity and layer volume, the second an
    // attribute that no slot knows, and the third an element that is never closed.
    const std::string cases[] = {
        "<SampleSlot index=\"0\" label=\"K\"><Sample file=\"Kick.wav\" lowVelo=\"1\"/></SampleSlot>\n",
        "<SampleSlot index=\"0\" nonsense=\"1\"><Sample file=\"Kick.wav\" lowVelo=\"1\" highVelo=\"2\" layerVolume=\"1\"/></SampleSlot>\n",
        "<SampleSlot index=\"0\">",
        "",
    };
    for (const std::string& body : cases) {
        // Written under another name, so the good kit on disk stays as it was.
        const std::string path = writeKit(body, R"(name="Bad" version="4.0")", "Bad.kit");
        EXPECT_NE(load(path), kPatchLoaded) << body;
        EXPECT_EQ(instrumentText(instrument()), before) << body;
    }
    writeBytes(dir.file("Empty.kit"), "");
    EXPECT_NE(load(dir.file("Empty.kit")), kPatchLoaded);
    // A well-formed instrument patch under a kit's file extension is refused as well, so the
    // extension alone does not make a file a kit.
    writeBytes(dir.file("Instrument.kit"), patchFileBytes(PatchFileKind::Instrument, 0x70, "<x/>"));
    EXPECT_NE(load(dir.file("Instrument.kit")), kPatchLoaded);
    EXPECT_EQ(instrumentText(instrument()), before);
}

} // namespace
