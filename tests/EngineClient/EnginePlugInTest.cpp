// The engine's plug-in facade, called directly as a plug-in host would.

#include "EngineClient/EnginePlugIn.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/BinaryStream.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The base with the smallest engine-free answers.
class BarePlugIn : public PlugInBase {
public:
    std::string getProgramName(int32_t maxLength) const override { return fitted("Bare", maxLength); }
    void setProgramName(const std::string&) override {}
    // Index 2 alone has a value. 0.125 is exact in binary and has three decimals, so the text made
    // from it can be compared literally as "0.125".
    float getParameter(int32_t index, int32_t) const override { return index == 2 ? 0.125f : 0.0f; }
    void setParameter(int32_t, float, int32_t, int32_t) override { ++sets; }
    std::string getParameterName(int32_t index, int32_t maxLength) const override
    {
        return fitted("P" + std::to_string(index), maxLength);
    }
    int sets = 0;
};

// Copies from the start of the stream's memory up to its current position, not the 4096 bytes it
// was opened with. Call it right after writing, while the position still marks the end of what was
// written.
std::vector<uint8_t> written(MemoryBinaryStream& stream)
{
    const uint8_t* data = stream.memory().data();
    return std::vector<uint8_t>(data, data + stream.memory().tell());
}

// Reads bytes through a stream over them, as a host hands a saved state.
bool readBack(EnginePlugIn& plugIn, std::vector<uint8_t> bytes)
{
    // The bytes come in by value, so the stream gets a writable copy that outlives it, and the
    // caller's saved state stays intact for another read.
    MemoryBinaryStream stream;
    stream.memory().openOver(0, bytes.data(), int(bytes.size()));
    return plugIn.readState(stream);
}

// A panel that keeps four bytes of its own and notes the byte order it
// read them in.
struct FourBytePanel : EnginePlugIn::PanelState {
    // Overwritten by each read, so a panel used for two restores reports the order of the later
    // one.
    int readOrder = 0;
    int restored = 0;
    std::vector<uint8_t> got;
    // Must equal what writeState puts out, because the plug-in's getStateSize is compared with the
    // real length of a saved state.
    int32_t stateSize() override { return 4; }
    bool writeState(BinaryStream& stream) override { return stream.writeBytes("PANL", 4) == 4; }
    bool readState(BinaryStream& stream) override
    {
        readOrder = stream.byteOrder();
        got.resize(4);
        return stream.readBytes(got.data(), 4) == 4;
    }
    // Counts calls, so a test can tell one notification after a restore from none or several.
    void stateRestored() override { ++restored; }
};

} // namespace

TEST(PlugIn, CanDoTablesOfTheBaseAndTheEngine)
{
    EngineTestRig rig;
    EnginePlugIn engine(*rig.host);
    BarePlugIn bare;
    struct Case {
        const char* text;
        int32_t base, facade;
    };
    // Answers follow the VST convention: 1 is yes, -1 is no, 0 is don't know. The facade differs
    // from the base in four rows: sendVstTimeInfo, offline, noRealTime and midiProgramNames.
    // "Offline" with a capital gets 0 from both, so the match is case-sensitive.
    const Case cases[] = {
        {"sendVstEvents", 1, 1},         {"sendVstMidiEvent", 1, 1},     {"sendVstTimeInfo", 1, -1},
        {"receiveVstEvents", 1, 1},      {"receiveVstMidiEvent", 1, 1},  {"receiveVstTimeInfo", 1, 1},
        {"conformsToWindowRules", 1, 1}, {"offline", -1, 1},             {"noRealTime", -1, 0},
        {"midiProgramNames", 0, -1},     {"Offline", 0, 0},              {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bare.canDo(c.text), c.base) << c.text;
        EXPECT_EQ(engine.canDo(c.text), c.facade) << c.text;
    }
    EXPECT_EQ(engine.canDo(nullptr), 0);
}

TEST(PlugIn, PinsAreNumberedInStereoPairsThenMono)
{
    EngineTestRig rig;
    EnginePlugIn plugIn(*rig.host);
    // The argument counts pairs, not channels: 4 makes pins 0 to 7 stereo, and pin 8 is the first
    // mono one.
    plugIn.setStereoOutputs(4);
    struct Case {
        int32_t index, maxLength;
        const char* label;
        int32_t flags;
    };
    // Both pins of a pair carry the same kind of label: index 3 lies in pair 3 / 2 = 1, which is
    // "3/4". A mono pin is numbered index + 1, so 8 becomes "9". A small maxLength selects the
    // short name in place of the long one.
    const Case cases[] = {
        {0, 8, "GWHRL 1/2", 3},   {0, 64, "ZVL Gustwhirler 1/2", 3}, {3, 64, "ZVL Gustwhirler 3/4", 3},
        {7, 64, "ZVL Gustwhirler 7/8", 3}, {8, 64, "ZVL Gustwhirler 9", 1}, {9, 10, "GWHRL 10", 1},
    };
    for (const Case& c : cases) {
        PinProperties pin;
        pin.maxLength = c.maxLength;
        plugIn.getOutputPinProperties(c.index, pin);
        EXPECT_EQ(pin.label, c.label) << c.index << "/" << c.maxLength;
        EXPECT_EQ(pin.flags, c.flags) << c.index;
    }
    PinProperties input;
    // Here maxLength counts the characters themselves: 5 keeps the five of "ZVL G". Program and
    // parameter names count differently.
    input.maxLength = 5;
    plugIn.getInputPinProperties(0, input);
    EXPECT_EQ(input.label, "ZVL G");
    EXPECT_EQ(input.flags, 3);
    // The number is padded to two places, hence the two spaces before the 3.
    EXPECT_EQ(plugIn.groupName(3), "MIDI-Chan.  3");
    EXPECT_EQ(plugIn.groupCount(), 1);
    EXPECT_EQ(plugIn.programCount(), 1);
}

TEST(PlugIn, ProgramNameIsTheMultis)
{
    EngineTestRig rig;
    EnginePlugIn plugIn(*rig.host);
    plugIn.setProgramName("Evening Set");
    EXPECT_STREQ(rig.engine->multi().name.c_str(), "Evening Set");
    EXPECT_EQ(plugIn.getProgramName(64), "Evening Set");
    // This maxLength includes the terminating zero, so 5 leaves four characters, and 0 gives an
    // empty name instead of failing.
    EXPECT_EQ(plugIn.getProgramName(5), "Even");
    EXPECT_EQ(plugIn.getProgramName(0), "");
}

TEST(PlugIn, ParametersNameAndMoveWhatTheUserAssigned)
{
    EngineTestRig rig;
    EnginePlugIn plugIn(*rig.host);
    // The whole parameter list sits in group 0; other group numbers, negative ones included,
    // report no parameters.
    EXPECT_EQ(plugIn.parameterCount(0), 128);
    EXPECT_EQ(plugIn.parameterCount(1), 0);
    EXPECT_EQ(plugIn.parameterCount(-1), 0);
    EXPECT_EQ(plugIn.getParameterName(0, 64), "Master Vol");
    EXPECT_EQ(plugIn.getParameterName(14, 64), "EQ Gain 3");
    EXPECT_EQ(plugIn.getParameterName(15, 64), "n/a");
    EXPECT_EQ(plugIn.getParameterName(20, 64), "n/a");
    EXPECT_EQ(plugIn.getParameterName(0, 5), "Mast");
    EXPECT_EQ(plugIn.getParameterText(20, 0), "n/a");

    // Unassigned: the value the host gave is kept.
    plugIn.setParameter(20, 0.3f, 0, 0);
    // Exact comparison is right here, as the stored float comes back unconverted. Index 500 lies
    // past the 128 parameters and reads as 0.
    EXPECT_EQ(plugIn.getParameter(20, 0), 0.3f);
    EXPECT_EQ(plugIn.getParameter(500, 0), 0.0f);

    // Host parameter 3 drives the instrument's volume.
    ASSERT_EQ(rig.editor->editAutomation(0, -1, ParameterId::volume, kAutomationHost, 3, 0, 0.0f, 0.5f, 0), 0);
    // The entry is fetched once and kept, so the checks below compare the plug-in's answers with
    // the live automation entry rather than with fixed strings.
    AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationHost, ParameterId::volume);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(plugIn.getParameterName(3, 64), entry->describeTarget(true));
    // The target's value with its unit, once.
    const std::string text = plugIn.getParameterText(3, 0);
    // Guards the substr below: with fewer than three characters, size() - 3 would wrap around.
    // Four also demands at least one character before " dB".
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 3), " dB") << text;
    // find gives the first occurrence; if that is already the one at the end, the unit was not
    // appended twice.
    EXPECT_EQ(text.find("dB"), text.size() - 2) << text;
    EXPECT_TRUE(plugIn.applyParameterChange(0, 0, 3, 0.75f));
    // Compared with the entry and not with 0.75, which shows that the plug-in reads an assigned
    // parameter from its automation entry.
    EXPECT_EQ(plugIn.getParameter(3, 0), entry->value);
    PlugInParameterInfo info;
    info.maxNameLength = 64;
    plugIn.getParameterInfo(3, info);
    EXPECT_EQ(info.name, entry->describeTarget(true));
    EXPECT_EQ(info.index, 3);
    EXPECT_EQ(info.defaultValue, 0.5f);
    EXPECT_EQ(info.maximum, 1.0f);
}

TEST(PlugIn, ValuesAsTextAndBack)
{
    BarePlugIn plugIn;
    EXPECT_EQ(plugIn.formatParameterValue(0, 0.25f), "0.250");
    EXPECT_EQ(plugIn.getParameterText(2, 0), "0.125");
    // 9.0 is a value neither text can produce, so it shows whether the parser wrote to its output.
    float value = 9.0f;
    EXPECT_TRUE(plugIn.parseParameterValue(0, "0.75", value));
    EXPECT_EQ(value, 0.75f);
    value = 9.0f;
    EXPECT_FALSE(plugIn.parseParameterValue(0, "loud", value));
    EXPECT_EQ(value, 9.0f) << "untouched";
    EXPECT_TRUE(plugIn.applyParameterChange(0, 0, 1, 0.5f));
    // The base passes a host's change on to setParameter, exactly once.
    EXPECT_EQ(plugIn.sets, 1);
    MemoryBinaryStream stream;
    // A plug-in that overrides no state methods reports size -1 and refuses both saving and
    // loading.
    EXPECT_EQ(plugIn.getStateSize(), -1);
    EXPECT_FALSE(plugIn.writeState(stream));
    EXPECT_FALSE(plugIn.readState(stream));
}

TEST(PlugIn, ParameterMapIsPlainUntilMappingIsOn)
{
    BarePlugIn plugIn;
    // Both start at -1, so the results below must have been written by mapParameter.
    int32_t parameter = -1, group = -1;
    plugIn.mapParameter(7, parameter, group);
    EXPECT_EQ(parameter, 7);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(plugIn.hostParameterIndex(9, 0), 9);
    plugIn.setMappingEnabled(true);
    EXPECT_TRUE(plugIn.refreshParameterMap());
    plugIn.mapParameter(7, parameter, group);
    EXPECT_EQ(parameter, 7);
    EXPECT_EQ(group, 0);
    // With mapping on, an index outside the map falls back to parameter 0 instead of being passed
    // through. In the other direction a group that does not exist gives -1.
    plugIn.mapParameter(500, parameter, group);
    EXPECT_EQ(parameter, 0);
    EXPECT_EQ(plugIn.hostParameterIndex(9, 0), 9);
    EXPECT_EQ(plugIn.hostParameterIndex(9, 3), -1);
}

TEST(PlugIn, StateIsHeaderPanelAndMultiChunk)
{
    EngineTestRig rig;
    rig.engine->multi().name = "Saved Multi";
    Zone* zone = rig.addZone(0, rig.constantSample(0.25f), 0, 127);
    zone->loops[0].loopStart = 100;
    // 333 is an odd length, so even a small rounding of the loop during saving would show in the
    // check below.
    zone->loops[0].loopLength = 333;
    FourBytePanel panel;
    EnginePlugIn plugIn(*rig.host, &panel);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(3, 0, 4096));
    ASSERT_TRUE(plugIn.writeState(out));
    const std::vector<uint8_t> state = written(out);
    // Five header bytes and the panel's four make nine; anything beyond them is the multi's chunk.
    ASSERT_GT(state.size(), 9u);
    EXPECT_EQ(std::memcmp(state.data(), EnginePlugIn::kStateHeader, 5), 0);
    EXPECT_EQ(std::memcmp(state.data() + 5, "PANL", 4), 0);
    // The size is worked out separately from writing, and has to match it with the panel included.
    EXPECT_EQ(plugIn.getStateSize(), int32_t(state.size()));
    // Saving moves no loop.
    EXPECT_EQ(zone->loops[0].loopStart, 100);
    EXPECT_EQ(zone->loops[0].loopLength, 333);

    EngineTestRig other;
    FourBytePanel otherPanel;
    EnginePlugIn reader(*other.host, &otherPanel);
    ASSERT_TRUE(readBack(reader, state));
    EXPECT_STREQ(other.engine->multi().name.c_str(), "Saved Multi");
    EXPECT_EQ(otherPanel.readOrder, EnginePlugIn::kStoredOrder);
    EXPECT_EQ(otherPanel.got, (std::vector<uint8_t>{'P', 'A', 'N', 'L'}));
    EXPECT_EQ(otherPanel.restored, 1);

    // The swapped header: the panel reads in the other byte order.
    std::vector<uint8_t> swapped = state;
    std::memcpy(swapped.data(), EnginePlugIn::kSwappedStateHeader, 5);
    // Just the five header bytes were exchanged, and the load still succeeds: the chunk that
    // follows is read the same way under either header.
    ASSERT_TRUE(readBack(reader, swapped));
    EXPECT_EQ(otherPanel.readOrder, EnginePlugIn::kSwappedOrder);
}

TEST(PlugIn, StateWithoutHeaderIsAMultiChunkAndGarbageChangesNothing)
{
    EngineTestRig rig;
    rig.engine->multi().name = "Bare Chunk";
    EnginePlugIn writer(*rig.host);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(3, 0, 4096));
    ASSERT_TRUE(writer.writeState(out));
    std::vector<uint8_t> state = written(out);
    // This writer has no panel, so dropping the five header bytes leaves the bare chunk.
    const std::vector<uint8_t> chunk(state.begin() + 5, state.end());

    EngineTestRig other;
    other.engine->multi().name = "Untouched";
    EnginePlugIn reader(*other.host);
    ASSERT_TRUE(readBack(reader, chunk));
    EXPECT_STREQ(other.engine->multi().name.c_str(), "Bare Chunk");

    // The successful load replaced the name, so it is set again; one check at the end then covers
    // the three failed loads.
    other.engine->multi().name = "Untouched";
    EXPECT_FALSE(readBack(reader, {0x3A, 0x01, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(readBack(reader, {0x3A}));
    EXPECT_FALSE(readBack(reader, {}));
    EXPECT_STREQ(other.engine->multi().name.c_str(), "Untouched");
}

// A plug-in host's rate change lands between blocks; the groups are rebuilt
// at the new rate by the host's idle call, as the program's timer does it.
TEST(PlugIn, TheHostsIdleCallRunsTheEnginesUpkeep)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.25f), 0, 127);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    EnginePlugIn plugIn(*rig.host);
    // Kept for comparing addresses and not to be dereferenced later, since the rebuild replaces
    // this set.
    const GroupRuntimeSet* before = &rig.group(0)->runtime();
    rig.engine->setSampleRate(48000);
    // The rate change by itself just marks the work as due; idle() below carries it out and clears
    // the mark.
    ASSERT_TRUE(rig.host->upkeepDue());
    plugIn.idle();
    EXPECT_FALSE(rig.host->upkeepDue());
    EXPECT_NE(&rig.group(0)->runtime(), before) << "the group was rebuilt at the new rate";
}
