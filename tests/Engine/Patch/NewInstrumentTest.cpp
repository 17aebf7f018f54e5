/*
 * Creates instruments in the slots of a multi and checks what they start with. newInstrument
 * either fills a free slot and returns the instrument, or returns null and leaves the multi as it
 * was. The multi owns the result, so the tests compare the returned pointer with the one in the
 * slot. Controller mappings are added through the automation factory if the caller asks for them.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Patch/NewInstrument.h"

#include "Engine/Model/ModelTestSupport.h"
#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

namespace {

class NewInstrumentTest : public ::testing::Test {
protected:
    // Declared ahead of the multi, so that it is destroyed after it.
    FakeSampleMemoryScope memory;
    RecordingServices services;
    Multi multi;
};

TEST_F(NewInstrumentTest, SlotMinusOneIsTheFirstAndTheGroupHasTheDefaultModulators)
{
    Instrument* in = newInstrument(multi, -1, 48000.0f, 100.0f, nullptr, false, testAutomationFactory());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(multi.instrument(0), in);
    EXPECT_EQ(in->numGroups, 1);
    EXPECT_EQ(in->numZones, 0);
    EXPECT_EQ(in->automation.count(), 0);
    EXPECT_EQ(in->dirty, 1);
    const Group& g = *in->groups[0];
    // The first three external modulators are switched on with one route; the loop after this
    // compares the rest with an untouched Group.
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(g.externalModulators[k].enabled) << k;
        EXPECT_EQ(g.externalModulators[k].routeCount, 1) << k;
    }
    Group plain;
    for (int k = 3; k < kNumExternalModulators; ++k)
        EXPECT_EQ(g.externalModulators[k].enabled, plain.externalModulators[k].enabled) << k;
}

TEST_F(NewInstrumentTest, StandardControllersAreMappedOnlyWhenAskedFor)
{
    Instrument* in = newInstrument(multi, 3, 44100.0f, 120.0f, nullptr, true, testAutomationFactory());
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->automation.count(), 2);
    const AutomationEntry* volume = in->automation.find(ParameterId::volume, kAutomationMidiController, 0);
    const AutomationEntry* pan = in->automation.find(ParameterId::pan, kAutomationMidiController, 0);
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(pan, nullptr);
    // Controllers 7 and 10 are the MIDI standard's channel volume and pan.
    EXPECT_EQ(volume->midiCC, 7);
    EXPECT_EQ(pan->midiCC, 10);
    EXPECT_EQ(volume->delayMS, 10.0f);
    EXPECT_EQ(volume->slot, 3);
    EXPECT_EQ(volume->isEngineDefault, 1);
    EXPECT_EQ(pan->softTakeOver, 0);
}

TEST_F(NewInstrumentTest, TakenOrInvalidSlotsChangeNothing)
{
    Instrument* first = newInstrument(multi, 2, 44100.0f, 120.0f, nullptr, false, testAutomationFactory());
    ASSERT_NE(first, nullptr);
    first->name = String("Mine");
    // Asks for the mappings as well, so that a refused call that still touched the automation
    // would show in the count.
    EXPECT_EQ(newInstrument(multi, 2, 44100.0f, 120.0f, nullptr, true, testAutomationFactory()), nullptr);
    EXPECT_EQ(multi.instrument(2), first);
    EXPECT_STREQ(first->name.c_str(), "Mine");
    EXPECT_EQ(first->automation.count(), 0);
    // 16 is the first slot past the end. -1 asks for a free slot, but -2 has no such meaning.
    EXPECT_EQ(newInstrument(multi, 16, 44100.0f, 120.0f, nullptr, false, testAutomationFactory()), nullptr);
    EXPECT_EQ(newInstrument(multi, -2, 44100.0f, 120.0f, nullptr, false, testAutomationFactory()), nullptr);
}

} // namespace
