/*
 * Checks that instruments and multis survive the trip between model and patch text. The writing
 * tests capture the text in memory and compare it with stored fixtures; the reading tests parse
 * text into a PatchNode tree and let readProgramTree or readBankTree fill a fresh object, which is
 * then inspected or written again. The hostile-value tests skip the tree and hand attribute pairs
 * straight to the element readers. The test fixture class supplies sample memory, services and a
 * recording loader, which last for the whole body of a test.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Samples/Sample.h"
#include "gp/SaveFormatLevel.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"
#include "RandomInstrument.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace patchtest;

// Resolves the name against the source directory compiled into the test, so the working directory
// doesn't matter. The bytes come back unchanged, and comparisons with them therefore cover
// indentation and line ends too.
std::string fixture(const char* name)
{
    return readFileBytes(std::string(GW_SOURCE_DIR) + "/tests/data/patchtext/" + name);
}

// Takes a non-const instrument because writing changes it: SmallInstrumentText sees dirty fall
// from 1 to 0 after a single call. Tests that write an instrument twice must reckon with that.
std::string programText(Instrument& in, int index = 0, float tempo = 120.0f)
{
    TextCaptureFile file;
    writeXml(in, file, index, 0, kZonePathAsStored, LocationPath(), tempo);
    return file.text();
}

// GoogleTest builds a new object of this class for each test, so nothing recorded by the loader or
// services carries over. Instruments are locals of the test bodies and are destroyed before these
// members.
class InstrumentXmlTest : public ::testing::Test {
protected:
    // Stands first so that it is constructed before the other members and destroyed after them.
    FakeSampleMemoryScope memory;
    RecordingServices services;
    RecordingSampleLoader loader;
};

// The small instrument of the fixture, built by hand.
void buildSmallInstrument(Instrument& in)
{
    // The name holds an ampersand and angle brackets, and the first knob label holds quotes, so
    // the fixture can only match if markup characters are escaped.
    in.name = String("Lead & <Pad>");
    in.midiChannel = 1;
    in.transpose = -2;
    in.knobLabels.set(0, String("Cut \"off\""));
    // Position 1 is left unset on purpose for the read-back test: the highest position is 2, so
    // three labels are expected there, not two.
    in.knobLabels.set(2, String("Res"));
    in.setUserDataFloat("Gain", 0.5f);
    in.setUserDataString("Author", "me");
    in.inputQuantizeMode = 1;
    in.inputQuantizeNoteValue = 0.25f;
    AutomationEntry* volume =
        in.automation.add(std::make_unique<TestAutomationEntry>(), 116, kAutomationMidiController, 0, -1, 0);
    volume->midiCC = 7;
    volume->delayMS = 10.0f;
    // Voice group 3 is the one the group below refers to through its voiceGroup field, so both
    // ends of the reference appear in the text.
    in.voiceGroups[3].mode = kKillAny;
    in.voiceGroups[3].maxNumVoices = 2;
    in.delay.on = 1;

    Group* g = in.addGroup(-1, 44100.0f, 120.0f);
    g->name = String("Bass 1");
    g->voiceGroup = 3;
    g->sendLevels.delay() = 0.5f;
    g->startCriteria[0].mode = kStartOnKey;
    g->startCriteria[0].key_min = 36;
    g->startCriteria[0].key_max = 48;
    g->filter.type = 3;
    g->filter.cutoff = 0.5f;
    g->filter.resonance = 0.25f;
    InternalModulator& lfo = g->internalModulators[0];
    lfo.modulatorType = kModulatorLfo;
    lfo.frequency = 2.0f;
    // The -1 says that the route aims at no other modulator; the last number is the intensity.
    // Neither this route nor the velocity route below targets a send, which the read-back test
    // relies on when it expects no send modulation.
    lfo.routes[0] = {kTargetPitch, -1, 0.25f};
    ExternalModulator& velocity = g->externalModulators[0];
    velocity.enabled = true;
    velocity.source = kSourceVelocity;
    velocity.routes[0] = {kTargetVolume, -1, 1.0f};

    Zone* z = in.addZone(0);
    z->lowVelocity = 1;
    z->highVelocity = 127;
    z->lowKey = 36;
    z->highKey = 48;
    z->loops[0].mode = kLoopUntilEnd;
    z->loops[0].loopStart = 100;
    z->loops[0].loopLength = 1000;
}

TEST_F(InstrumentXmlTest, SmallInstrumentText)
{
    Instrument in;
    // Set before the write so that the later check for 0 proves that writing clears the flag, not
    // that it was never set.
    in.dirty = 1;
    buildSmallInstrument(in);
    // Has to run before the two checks below, since they look at what this write leaves behind in
    // the instrument.
    EXPECT_EQ(programText(in), fixture("small_instrument.txt"));
    EXPECT_EQ(in.dirty, 0);
    EXPECT_EQ(in.songTempo, 120.0f);
}

// Starts from the stored text instead of buildSmallInstrument, so the reader is tested on its own
// input. The final comparison covers whatever the writer puts out; the checks before it name
// single fields, which makes a failure easier to place.
TEST_F(InstrumentXmlTest, SmallInstrumentReadsBackToTheSameText)
{
    const PatchNode root = parsePatchTree(fixture("small_instrument.txt"));
    ASSERT_EQ(root.children.size(), 1u);
    Instrument in;
    readProgramTree(root.children[0], in, loader);
    EXPECT_STREQ(in.name.c_str(), "Lead & <Pad>");
    ASSERT_EQ(in.knobLabels.count(), 3);
    EXPECT_STREQ(in.knobLabels.at(0)->c_str(), "Cut \"off\"");
    EXPECT_EQ(in.voiceGroups[3].mode, kKillAny);
    EXPECT_EQ(in.automation.entryCount(), 1);
    // The group has a delay send level of 0.5, yet the count stays 0 because it counts modulation
    // of the send, not the send itself.
    EXPECT_EQ(in.groups[0]->sendModulationCount[kSendDelay], 0);
    EXPECT_EQ(programText(in), fixture("small_instrument.txt"));
}

// Fills slot 9 before slot 2, so the order of creation differs from the order of the slots. The
// text is compared with the fixture first and then read into a second multi.
TEST_F(InstrumentXmlTest, SmallMultiText)
{
    // Declared before the multi, so it is destroyed after the instruments that were created with
    // it.
    SamplePool pool;
    Multi multi;
    multi.name = String("Live \"Set\"");
    multi.numOutStereo = 2;
    multi.dirty = 1;
    multi.obtainInstrument(9, &pool)->name = String("B");
    multi.instrument(9)->muteMode = kMuteMute;
    multi.obtainInstrument(2, &pool)->name = String("A");
    TextCaptureFile file;
    EXPECT_TRUE(writeXml(multi, file, 0, kZonePathAsStored, LocationPath(), 0.0f));
    EXPECT_EQ(file.text(), fixture("small_multi.txt"));
    EXPECT_EQ(multi.dirty, 0);

    Multi back;
    readBankTree(parsePatchTree(file.text()).children.at(0), back, loader);
    EXPECT_STREQ(back.name.c_str(), "Live \"Set\"");
    EXPECT_EQ(back.numOutStereo, 2);
    ASSERT_NE(back.instrument(2), nullptr);
    ASSERT_NE(back.instrument(9), nullptr);
    EXPECT_STREQ(back.instrument(9)->name.c_str(), "B");
    EXPECT_EQ(back.instrument(9)->muteMode, kMuteMute);
    // Goes through all slots, so an instrument that landed in a wrong slot is caught as well as a
    // missing one. The streamed slot number tells which one failed.
    for (int s = 0; s < kNumSlots; ++s)
        EXPECT_EQ(back.instrument(s) != nullptr, s == 2 || s == 9) << s;
}

TEST_F(InstrumentXmlTest, OlderSaveFormatLevel)
{
    // The older level holds until this object leaves scope at the end of the test, so both calls
    // of programText below write in that format.
    SaveLevelScope level(kSaveFormatLevelV070);
    Instrument in;
    buildSmallInstrument(in);
    const std::string text = programText(in);
    // At this level an inverter that is not in the chain is left out of the text altogether.
    EXPECT_EQ(text.find("FXInverter"), std::string::npos);
    // Inverters in use are kept.
    in.inverter.executionOrder = 1;
    in.groups[0]->inverter.executionOrder = 2;
    const std::string inUse = programText(in);
    // Two inverters are now in use, the instrument's and the group's. The second search starts one
    // character after the first hit, so it can only succeed on another occurrence.
    const size_t first = inUse.find("FXInverter version");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(inUse.find("FXInverter version", first + 1), std::string::npos);
    EXPECT_EQ(text.find("GroupStart"), std::string::npos);
    // At this level the start criterion follows the send levels directly, with neither a
    // GroupStart element around it nor an index on it. The literal includes the indentation, so a
    // change of nesting depth fails here too.
    EXPECT_NE(text.find("      </SendLevels>\n"
                        "        <StartCriteria version=\"0.70\">\n"
                        "          <V name=\"mode\" value=\"on_key\"/>\n"),
              std::string::npos);
    EXPECT_EQ(text.find("StartCriteria index"), std::string::npos);
}

// An untouched instrument writes one child under Polyphony. Changing two voice groups adds one
// element for each, giving 1 + 2 = 3.
TEST_F(InstrumentXmlTest, VoiceGroupsThatDifferInAnyWayAreWritten)
{
    Instrument in;
    std::string text = programText(in);
    EXPECT_EQ(parsePatchTree(text).children.at(0).child("Polyphony")->children.size(), 1u);
    // The two groups differ from the defaults in different fields, and mode and maxNumVoices stay
    // untouched in both. A writer that compared only those two would drop both groups.
    in.voiceGroups[5].msFadeTime = 40;
    in.voiceGroups[9].exclusionGroup = 2;
    text = programText(in);
    // Kept in a named variable because child returns a pointer into the tree and the same tree is
    // read again below.
    const PatchNode root = parsePatchTree(text);
    const auto groups = root.children.at(0).child("Polyphony")->children;
    ASSERT_EQ(groups.size(), 3u);
    Instrument back;
    readProgramTree(root.children.at(0), back, loader);
    EXPECT_EQ(back.voiceGroups[5].msFadeTime, 40);
    EXPECT_EQ(back.voiceGroups[9].exclusionGroup, 2);
}

// Reading parameters replaces the labels and user data already present: neither "old" entry is
// left after the call.
TEST_F(InstrumentXmlTest, KnobLabelsAndUserData)
{
    Instrument in;
    in.knobLabels.set(0, String("old"));
    in.setUserDataFloat("old", 1.0f);
    // KPLAYERKNOBLABEL_3 and userdatafloat_Tiny are accepted although their case differs from the
    // usual spelling, whereas MidiChannel is not taken for midiChannel and leaves the channel at
    // 0. The two Gain pairs share one key but carry different types.
    const PairList pairs{{"KPLAYERKNOBLABEL_3", "x"}, {"MidiChannel", "5"},     {"userDataFloat_Gain", "0.5"},
                         {"userDataString_Gain", "x"}, {"userdatafloat_Tiny", "0.0000001"}};
    readParameterXml(in, pairs.data(), pairs.count());
    // Position 3 is the highest one given, so the list grows to 3 + 1 = 4 entries and the
    // positions below it are filled in.
    ASSERT_EQ(in.knobLabels.count(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(in.knobLabels.at(i)->c_str(), "") << i;
    EXPECT_STREQ(in.knobLabels.at(3)->c_str(), "x");
    EXPECT_EQ(in.midiChannel, 0);
    ASSERT_EQ(in.userData.count(), 2);
    // Both Gain pairs end up in one entry. The string came last and decides the type, while the
    // number 0.5 from the first pair stays in value.
    const UserDataEntry* gain = in.userData.find("Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_FALSE(gain->isFloat());
    EXPECT_EQ(gain->value, 0.5f);
    EXPECT_EQ(gain->text, "x");
    const std::string text = programText(in);
    EXPECT_NE(text.find("<V name=\"userDataString_Gain\" value=\"x\"/>"), std::string::npos);
    // Floats keep every digit, so a small value survives.
    Instrument back;
    readProgramTree(parsePatchTree(text).children.at(0), back, loader);
    // With six fixed decimals 0.0000001 would be written as 0.000000 and read back as 0.
    EXPECT_EQ(back.userData.find("Tiny")->value, 1e-7f);
}

TEST_F(InstrumentXmlTest, UserTextWithQuotesStillReadsBack)
{
    Instrument in;
    in.knobLabels.set(0, String("say \"hi\" & <bye>"));
    // The key becomes part of the name attribute, after the userDataString_ prefix, so quotes have
    // to be escaped in attribute names as well as in values.
    in.setUserDataString("key \"q\"", "a \"b\" 'c'");
    const std::string text = programText(in);
    const PatchNode root = parsePatchTree(text);
    Instrument back;
    readProgramTree(root.children.at(0), back, loader);
    EXPECT_STREQ(back.knobLabels.at(0)->c_str(), "say \"hi\" & <bye>");
    ASSERT_NE(back.userData.find("key \"q\""), nullptr);
    EXPECT_EQ(back.userData.find("key \"q\"")->text, "a \"b\" 'c'");
}

TEST_F(InstrumentXmlTest, OldProgramIsConverted)
{
    const std::string text =
        "<QwSS_Program index=\"0\" name=\"old\" version=\"0.50\">\n"
        "  <Parameters>\n"
        "    <V name=\"masterVolume\" value=\"0.75\"/>\n"
        "  </Parameters>\n"
        "  <Polyphony>\n"
        "    <VoiceGroup index=\"1\" version=\"0.50\">\n"
        "      <V name=\"mode\" value=\"kill_any\"/>\n"
        "      <V name=\"maxNumVoices\" value=\"4\"/>\n"
        "    </VoiceGroup>\n"
        "  </Polyphony>\n"
        "  <FXStereo version=\"0.60\">\n"
        "    <V name=\"executionOrder\" value=\"2\"/>\n"
        "    <V name=\"spread\" value=\"0.75\"/>\n"
        "  </FXStereo>\n"
        "  <Groups>\n"
        "    <QwSS_Group index=\"0\" name=\"g\" version=\"0.50\">\n"
        "      <Parameters>\n"
        "        <V name=\"volume\" value=\"0.5\"/>\n"
        "      </Parameters>\n"
        "      <StartCriteria version=\"0.50\">\n"
        "        <V name=\"mode\" value=\"on_key\"/>\n"
        "        <V name=\"key\" value=\"60\"/>\n"
        "      </StartCriteria>\n"
        "      <Grain version=\"0.50\">\n"
        "        <V name=\"type\" value=\"time_machine\"/>\n"
        "        <V name=\"grainLength\" value=\"441\"/>\n"
        "      </Grain>\n"
        "      <FXLoFi version=\"0.50\">\n"
        "        <V name=\"executionOrder\" value=\"1\"/>\n"
        "        <V name=\"bits\" value=\"8\"/>\n"
        "      </FXLoFi>\n"
        "      <ExtModulators>\n"
        "        <QwSS_ExtMod index=\"0\" version=\"0.50\">\n"
        "          <V name=\"target\" value=\"intensity\"/>\n"
        "          <V name=\"intensity\" value=\"-1\"/>\n"
        "          <V name=\"targetModIdx\" value=\"0\"/>\n"
        "          <V name=\"source\" value=\"velocity\"/>\n"
        "        </QwSS_ExtMod>\n"
        "      </ExtModulators>\n"
        "    </QwSS_Group>\n"
        "  </Groups>\n"
        "</QwSS_Program>\n";
    Instrument in;
    readProgramTree(parsePatchTree(text).children.at(0), in, loader);
    ASSERT_EQ(in.numGroups, 1);
    const Group& g = *in.groups[0];
    // The text says kill_any, but in a voice group of version 0.50 that word means kill oldest.
    // The voice count next to it is taken as written.
    EXPECT_EQ(in.voiceGroups[1].mode, kKillOldest);
    EXPECT_EQ(in.voiceGroups[1].maxNumVoices, 4);
    // The stored 0.75 becomes 0.5 in a stereo effect of version 0.60, so the number changes its
    // scale on reading.
    EXPECT_EQ(in.stereo.spread, 0.5f);
    // The old criterion knows a single key, 60, which becomes a range of one key with both ends at
    // 60.
    EXPECT_EQ(g.startCriteria[0].key_min, 60);
    EXPECT_EQ(g.startCriteria[0].key_max, 60);
    // 441 frames at 44100 Hz last 10 ms. The comparison allows for rounding because such a
    // division need not come out exact in a float.
    EXPECT_FLOAT_EQ(g.grain.grainLength, 10.0f);
    // A group's insert of version 0.50 is the instrument's, and old effects get
    // their places in the chain: lofi first, then stereo.
    EXPECT_EQ(g.lofi.executionOrder, 0);
    EXPECT_EQ(in.lofi.bits, 8.0f);
    EXPECT_EQ(in.lofi.executionOrder, 1);
    EXPECT_EQ(in.stereo.executionOrder, 2);
    // An old velocity modulator of another modulator's intensity moves to its
    // upper intensity and its inverted table is turned.
    const ExternalModulator& m = g.externalModulators[0];
    EXPECT_EQ(m.routes[0].target, kTargetIntensityUpper);
    EXPECT_TRUE(m.useModTable);
    // The old intensity of -1 inverts the modulation, so the table starts at full value for the
    // lowest velocity.
    EXPECT_EQ(m.modTable[0], 1.0f);
}


// Uses fixed seeds, so a failure can be repeated, and the trace names the seed. Each round
// compares the two instruments directly and then their texts, since either check alone could miss
// a field that the other one covers.
TEST_F(InstrumentXmlTest, RandomInstrumentsReadBackFieldByField)
{
    int zonesWithMarkers = 0;
    // Indexed by modulator type, so the filler may only produce types below kModulatorXSync.
    int modulatorsOfEachType[kModulatorXSync] = {};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // Owns the samples that the zones of both instruments point to. It is declared before them
        // and is therefore destroyed after them.
        std::vector<std::unique_ptr<Sample>> samples;
        Instrument a;
        Filler(seed).instrument(a, samples);
        for (int z = 0; z < a.numZones; ++z)
            zonesWithMarkers += a.zones[z]->hasSliceMarkers();
        for (int g = 0; g < a.numGroups; ++g) {
            for (const InternalModulator& m : a.groups[g]->internalModulators)
                ++modulatorsOfEachType[m.modulatorType];
        }
        const std::string text = programText(a, 3, 97.5f);
        const PatchNode root = parsePatchTree(text);
        ASSERT_EQ(root.children.size(), 1u);
        Instrument b;
        // Finds samples in the same vector by their paths, so the zones of b end up with the
        // sample objects of a and no file is needed.
        PathSampleLoader paths(samples);
        readProgramTree(root.children[0], b, paths);
        expectSame(a, b);
        // Index and tempo are the same as in the first write, so a differing line comes from the
        // instrument.
        expectSameLines(programText(b, 3, 97.5f), text);
        // The vector owns the samples, so the zones let go of them before the instruments are
        // destroyed. The loop indexes b by the zone count of a and relies on both having equally
        // many.
        for (int z = 0; z < a.numZones; ++z)
            a.zones[z]->sample = b.zones[z]->sample = nullptr;
    }
    // The seeds reach every part of the text.
    EXPECT_GT(zonesWithMarkers, 0);
    for (int type = kModulatorLfo; type < kModulatorXSync; ++type)
        EXPECT_GT(modulatorsOfEachType[type], 0) << type;
}

// --- hostile pairs -------------------------------------------------------------------------

struct HostileCase {
    // Becomes the trace message, so a failed check names its case.
    const char* what;
    std::vector<std::pair<const char*, const char*>> pairs;
    // Receives a new instrument with one group and one zone, together with the pairs of the case.
    std::function<void(Instrument&, const PairList&)> read;
    // Runs after read on the same instrument, which it can't modify.
    std::function<void(const Instrument&)> check;
};

// Feeds the readers indexes, counts and numbers outside their ranges. Depending on the value, a
// reader ignores the pair, limits the number or falls back to a default, and each case states
// which of these it expects.
TEST_F(InstrumentXmlTest, HostilePairsStayInsideTheTables)
{
    auto group = [](Instrument& in) -> Group& { return *in.groups[0]; };
    // Lives outside the loop because one case leaves a zone pointing to it.
    Sample hostileSample;
    hostileSample.frameCount = 100;
    const HostileCase cases[] = {
        {"route suffixes beyond 16 routes",
         {{"target_20", "pan"}, {"intensity_99", "1"}, {"targetModIdx_2147483647", "3"}, {"target_-5", "pan"}},
         [&](Instrument& in, const PairList& p) {
             // None of the four suffixes names a usable route: two are too high, one is the
             // largest int and one is negative. The route count therefore stays at 1 instead of
             // growing towards the suffix.
             readInternalModulatorXml(group(in), p.data(), p.count(), 0, "LFO", "sine", 0x50, 0x50);
         },
         [&](const Instrument& in) { EXPECT_EQ(in.groups[0]->internalModulators[0].routeCount, 1); }},
        {"modulator index beyond the table",
         {{"target", "pan"}},
         [&](Instrument& in, const PairList& p) {
             readInternalModulatorXml(group(in), p.data(), p.count(), 16, "LFO", "sine", 0x50, 0x50);
             readExternalModulatorXml(group(in), p.data(), p.count(), 1 << 30, 0x80);
             readModTableXml(group(in), p.data(), p.count(), -7, 0);
         },
         [&](const Instrument& in) {
             for (const InternalModulator& m : in.groups[0]->internalModulators)
                 EXPECT_EQ(m.modulatorType, kModulatorNone);
         }},
        {"stage and step counts",
         {{"releaseEnd", "2147483647"}, {"loopEnd", "-2147483648"}, {"numSteps", "-1000"}, {"time99", "1"}},
         [&](Instrument& in, const PairList& p) {
             // The same pairs serve an envelope and a step modulator, and each reader picks the
             // names it knows. releaseEnd is limited to the last stage, loopEnd to -1 and numSteps
             // to at least 1.
             readInternalModulatorXml(group(in), p.data(), p.count(), 1, "Envelope", "kx9", 0x50, 0x60);
             readInternalModulatorXml(group(in), p.data(), p.count(), 2, "Arpegg", "_32step", 0x50, 0x70);
         },
         [&](const Instrument& in) {
             const Group& g = *in.groups[0];
             EXPECT_EQ(g.internalModulators[1].envelope.releaseEnd, kMaxEnvelopeStages - 1);
             EXPECT_EQ(g.internalModulators[1].envelope.loopEnd, -1);
             EXPECT_EQ(g.internalModulators[2].step.numSteps, 1);
             // Takes the limited envelope through the writer as well. The resulting text is not
             // compared.
             TextCaptureFile file;
             writeXml(g.internalModulators[1], file, 1, 0);
         }},
        {"loop index",
         {{"loopStart", "5"}},
         [&](Instrument& in, const PairList& p) {
             readLoopXml(*in.zones[0], 12, p.data(), p.count(), 0x60);
             readLoopXml(*in.zones[0], -1, p.data(), p.count(), 0x60);
         },
         [&](const Instrument& in) {
             for (const LoopRecord& l : in.zones[0]->loops)
                 EXPECT_EQ(l.loopStart, 0);
         }},
        {"knob label positions",
         {{"kPlayerKnobLabel_100000000", "x"}, {"kPlayerKnobLabel_-1", "y"}, {"kPlayerKnobLabel_", "z"}},
         [&](Instrument& in, const PairList& p) { readParameterXml(in, p.data(), p.count()); },
         [&](const Instrument& in) {
             // Position 100000000 does not enlarge the list and -1 is ignored. A label name with
             // no number after the underscore counts as position 0, so its value "z" is the only
             // entry.
             ASSERT_EQ(in.knobLabels.count(), 1);
             EXPECT_STREQ(in.knobLabels.at(0)->c_str(), "z");
         }},
        {"voice group indices",
         {{"maxNumVoices", "7"}},
         [&](Instrument& in, const PairList& p) {
             // The indexes lie just outside the table on both sides: 64 is one past the last voice
             // group and -1 is one before the first.
             readVoiceGroupXml(in, 64, p.data(), p.count(), 0x60);
             readVoiceGroupXml(in, -1, p.data(), p.count(), 0x60);
         },
         [&](const Instrument& in) {
             for (const VoiceGroup& v : in.voiceGroups)
                 EXPECT_NE(v.maxNumVoices, 7);
         }},
        {"group references",
         {{"voiceGroup", "1000"}, {"activeGroupIdx", "99999"}, {"output", "nonsense"}},
         [&](Instrument& in, const PairList& p) {
             // Both calls get all three pairs. An invalid reference falls back to a neutral value:
             // voiceGroup to -1, activeGroupIdx to 0 and the unknown output name to 0.
             readParameterXml(group(in), p.data(), p.count());
             readParameterXml(in, p.data(), p.count());
         },
         [&](const Instrument& in) {
             EXPECT_EQ(in.groups[0]->voiceGroup, -1);
             EXPECT_EQ(in.activeGroupIdx, 0);
             EXPECT_EQ(in.groups[0]->output, 0);
         }},
        {"start criterion index",
         {{"mode", "cycle_random"}},
         [&](Instrument& in, const PairList& p) {
             readGroupElementXml(in, 0, p.data(), p.count(), kPatchStartCriteria, 0x70, 2147483647, false);
             readGroupElementXml(in, 5, p.data(), p.count(), kPatchStartCriteria, 0x70, 0, false);
         },
         [&](const Instrument& in) { EXPECT_EQ(in.groups[0]->startCriteria[0].mode, kStartCycleRandom); }},
        {"slice entries beyond their count",
         {{"slice_9999", "1 1"}, {"slice_0000", "99999999999999 2"}, {"file", "/x.wav"}},
         [&](Instrument& in, const PairList& p) {
             RecordingSampleLoader give;
             give.sample = &hostileSample;
             readSampleXml(*in.zones[0], p.data(), p.count(), 0x60, LocationPath(), 0, give);
         },
         [&](const Instrument& in) {
             const Zone& z = *in.zones[0];
             // The two slice pairs give a count of 2, whatever their suffixes say. Suffix 9999
             // lies past that count and is dropped, so entry 1 stays at 0. This assertion comes
             // first because the next lines read both entries.
             ASSERT_EQ(z.sliceMarkers.count(), 2);
             // A position past the sample ends at its last frame.
             EXPECT_EQ(z.sliceMarkers.position(0), hostileSample.frameCount);
             EXPECT_EQ(z.sliceMarkers.position(1), 0);
         }},
        {"numbers that are not numbers",
         {{"volume", "nan"}, {"pan", "-inf"}, {"tune", "1e400"}, {"rlsTrigCounter", "abc"}, {"keyTracking", ""}},
         [&](Instrument& in, const PairList& p) { readParameterXml(group(in), p.data(), p.count()); },
         [&](const Instrument& in) {
             // The values nan, -inf and 1e400, which is too large for a float, leave volume, pan
             // and tune at the defaults of a new group. The text "abc" reads as 0.
             EXPECT_EQ(in.groups[0]->volume, 0.5f);
             EXPECT_EQ(in.groups[0]->pan, 0.5f);
             EXPECT_EQ(in.groups[0]->tune, 1.0f);
             EXPECT_EQ(in.groups[0]->rlsTrigCounter, 0);
             EXPECT_EQ(in.groups[0]->keyTracking, 0);
         }},
        {"automation with impossible targets",
         {{"targetTag", "intmod_intensity"}, {"modIdx", "99"}},
         [&](Instrument& in, const PairList& p) {
             readXml(group(in).automation, p.data(), p.count(), 0x50, testAutomationFactory(), 0, 0);
             readXml(in.automation, p.data(), p.count(), 0x50, testAutomationFactory(), -1, 0);
         },
         [&](const Instrument& in) {
             // An entry whose target can't exist is dropped as a whole instead of being kept with
             // a limited modulator index.
             EXPECT_EQ(in.groups[0]->automation.entryCount(), 0);
             EXPECT_EQ(in.automation.entryCount(), 0);
         }},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so what one case reads can't influence the next.
        Instrument in;
        ASSERT_NE(in.addGroup(-1, 44100.0f, 120.0f), nullptr);
        ASSERT_NE(in.addZone(0), nullptr);
        PairList pairs;
        std::vector<std::pair<std::string, std::string>> strings;
        for (const auto& p : c.pairs)
            strings.emplace_back(p.first, p.second);
        pairs.append(strings);
        c.read(in, pairs);
        c.check(in);
        // The slice case leaves this zone pointing to the local hostileSample, so the pointer is
        // cleared before the instrument is destroyed. A failed ASSERT in a check returns only from
        // that lambda, so this line is still reached.
        in.zones[0]->sample = nullptr;
    }
}

// Covers attributes that are present but have no value at all. One list holds names for the
// instrument, group, zone and modulator, and each of the four readers sees all of them.
TEST_F(InstrumentXmlTest, MissingValuesChangeNothing)
{
    Instrument in;
    ASSERT_NE(in.addGroup(-1, 44100.0f, 120.0f), nullptr);
    Zone* z = in.addZone(0);
    PairList pairs;
    for (const char* name : {"volume", "pan", "voiceGroup", "midiChannel", "keyTracking", "masterTune", "lowKey",
                             "rootKey", "zoneTune", "muteMode", "kPlayerKnobLabel_0", "userDataFloat_x",
                             "target", "target_1", "intensity", "mode", "time"})
        pairs.appendWithoutValue(name);
    // Supplies the expected defaults for the instrument's own fields. The group, zone and route
    // are compared with literal defaults instead.
    Instrument fresh;
    readParameterXml(in, pairs.data(), pairs.count());
    readParameterXml(*in.groups[0], pairs.data(), pairs.count());
    readParameterXml(*z, pairs.data(), pairs.count(), 0x60);
    readInternalModulatorXml(*in.groups[0], pairs.data(), pairs.count(), 0, "LFO", nullptr, 0x50, 0x50);
    EXPECT_EQ(in.masterTune, fresh.masterTune);
    EXPECT_EQ(in.muteMode, fresh.muteMode);
    EXPECT_EQ(in.groups[0]->volume, 0.5f);
    EXPECT_EQ(in.groups[0]->voiceGroup, -1);
    EXPECT_EQ(in.groups[0]->keyTracking, 1);
    EXPECT_EQ(z->rootKey, 36);
    EXPECT_EQ(z->zoneTune, 1.0f);
    EXPECT_EQ(in.groups[0]->internalModulators[0].routes[0].target, kTargetNone);
    EXPECT_EQ(in.groups[0]->internalModulators[0].routes[0].intensity, 1.0f);
}

// Needs none of the fixture's members, hence the plain TEST.
TEST(MultiXmlTest, BankParametersReadTheOutputCountsOnly)
{
    Multi multi;
    const PatchValue values[] = {{"numOutStereo", "6"}, {"streamingBufferSize", "65536"},
                                 {"numStreamingVoices", "32"}, {"numOutMono", "3x"}, {"NumOutStereo", "9"}};
    // The value "3x" gives 3, as reading stops at the first character that isn't a digit.
    // NumOutStereo differs in case and is ignored; otherwise its 9 would have replaced the 6. The
    // streaming settings don't make the call fail.
    EXPECT_EQ(readParameterXml(multi, values, 5, 0x50), 0);
    EXPECT_EQ(multi.numOutStereo, 6);
    EXPECT_EQ(multi.numOutMono, 3);
    EXPECT_STREQ(multi.name.c_str(), "New Multi");
}

} // namespace
