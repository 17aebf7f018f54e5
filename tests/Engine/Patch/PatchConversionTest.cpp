/*
 * Covers the helpers that bring loaded patches up to date. convertPatches walks the occupied slots
 * in ascending order, writes a log header for each and calls the given converter, whose nonzero
 * result marks the multi as changed. The searches find the modulator a converter wants to alter,
 * and addHostAutomation adds entries that are left out of saved patches. The log starts empty on
 * each run.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Conversion/PatchConversion.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PatchConversionTest : public ::testing::Test {
protected:
    FakeSampleMemoryScope memory;
    RecordingServices services;
    Multi multi;
};

TEST_F(PatchConversionTest, EveryInstrumentGetsAHeaderInSlotOrder)
{
    // Created in the order 9, 2, so that visiting them as 2, 9 shows slot order and not order of
    // creation.
    multi.createInstrument(9, 44100.0f, 120.0f, nullptr)->name = String("Nine");
    multi.createInstrument(2, 44100.0f, 120.0f, nullptr)->name = String("Two");
    ConversionLog log;
    // Left in the log on purpose: the run has to drop it before writing its own text.
    log.instrumentRule("left over");
    std::vector<int> seen;
    const bool changed = convertPatches(
        multi, kProductVariant,
        [&](int slot, Instrument&, ConversionLog* l) {
            seen.push_back(slot);
            if (slot == 9)
                l->groupRule("creating pitch bend");
            return slot == 9 ? 1 : 0;
        },
        &log);
    EXPECT_TRUE(changed);
    EXPECT_EQ(seen, (std::vector<int>{2, 9}));
    const std::string rule(40, '*');
    EXPECT_EQ(log.text(), rule + "\r\nprocessing Instrument #2 (Two)\r\n" + rule + "\r\n\r\n" + rule
                              + "\r\nprocessing Instrument #9 (Nine)\r\n" + rule + "\r\n\r\n"
                              + "    -> creating pitch bend\r\n");
    log.groupHeader(3, "Pads");
    EXPECT_NE(log.text().find("  " + std::string(37, '=') + "\r\n  processing group #3 (Pads):\r\n"), std::string::npos);
}

TEST_F(PatchConversionTest, OtherVariantsAndEmptyMultisChangeNothing)
{
    ConversionLog log;
    log.instrumentRule("old");
    // With an empty multi the converter is not called, so a null one does no harm.
    EXPECT_FALSE(convertPatches(multi, kProductVariant, nullptr, &log));
    EXPECT_EQ(log.text(), "");
    multi.createInstrument(0, 44100.0f, 120.0f, nullptr);
    int calls = 0;
    EXPECT_FALSE(convertPatches(multi, 4, [&](int, Instrument&, ConversionLog*) { return ++calls; }, &log));
    EXPECT_EQ(calls, 0);
}

// Three envelopes share a target and differ in kind. The plain search passes over the Dbd envelope
// at 2 and takes 5, while the Dbd search takes 2. The last argument is the modulator index the
// route must carry, with -1 for no demand; the routes carry 3, so asking for 4 finds nothing.
TEST_F(PatchConversionTest, ModulatorSearchesTakeTheLowestThatQualifies)
{
    Group g;
    auto envelope = [&](int k, int kind, int target) {
        InternalModulator& m = g.internalModulators[k];
        m.modulatorType = kModulatorEnvelope;
        m.envelope.envelopeType = kind;
        m.routeCount = 2;
        m.routes[1] = {static_cast<int16_t>(target), 3, 1.0f};
    };
    envelope(2, kEnvelopeDbd, kTargetPan);
    envelope(5, kEnvelopeAhdsr, kTargetPan);
    envelope(7, kEnvelopeAhdsr, kTargetPan);
    EXPECT_EQ(findInternalModulatorWithRoute(g, kModulatorEnvelope, kTargetPan, -1), 5);
    EXPECT_EQ(findDbdModulatorWithRoute(g, kModulatorEnvelope, kTargetPan, -1), 2);
    EXPECT_EQ(findInternalModulatorWithRoute(g, kModulatorEnvelope, kTargetPan, 3), 5);
    EXPECT_EQ(findInternalModulatorWithRoute(g, kModulatorEnvelope, kTargetPan, 4), -1);
    // A route beyond the count in use does not count.
    g.internalModulators[5].routeCount = 1;
    EXPECT_EQ(findInternalModulatorWithRoute(g, kModulatorEnvelope, kTargetPan, -1), 7);

    // Same source, controller and target as the one at 4 but not enabled, so the search passes
    // over it despite its lower index.
    ExternalModulator& off = g.externalModulators[1];
    off.source = kSourceMidiCC;
    off.ccNumber = 11;
    off.routes[0].target = kTargetPan;
    ExternalModulator& on = g.externalModulators[4];
    on = off;
    on.enabled = true;
    EXPECT_EQ(findExternalModulatorWithRoute(g, kSourceMidiCC, kTargetPan, -1, -1), 4);
    EXPECT_EQ(findExternalModulatorWithRoute(g, kSourceMidiCC, kTargetPan, -1, 11), 4);
    EXPECT_EQ(findExternalModulatorWithRoute(g, kSourceMidiCC, kTargetPan, -1, 12), -1);
}

TEST_F(PatchConversionTest, HostAutomationIsSmoothedAndNeverSaved)
{
    AutomationList list;
    AutomationEntry* e = addHostAutomation(list, testAutomationFactory(), 116, 5, 0, -1, -1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->delayMS, 25.0f);
    EXPECT_EQ(e->midiCC, 5);
    EXPECT_EQ(e->softTakeOver, 0);
    EXPECT_EQ(e->sourceType, kAutomationHost);
    TextCaptureFile file;
    // The list holds an entry, yet the writer reports that it wrote nothing.
    EXPECT_FALSE(writeXml(list, file, 0));
    EXPECT_EQ(file.text(), "");
    // Without a factory no entry can be made, and null comes back.
    EXPECT_EQ(addHostAutomation(list, nullptr, 116, 5, 0, -1, -1), nullptr);
}

} // namespace
