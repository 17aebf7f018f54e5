/*
 * Exercises the list that owns automation entries and files them by tag, source and modulator
 * index. The tests add entries through one helper, which hands ownership to the list and gives
 * back the raw pointer, so an entry can be inspected while the list holds it. Removal may leave
 * holes among the slots, which is why the tests tell the used length, count(), from the number of
 * entries present, entryCount().
 */
#include "Engine/Model/AutomationList.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Adds one to a test's counter on destruction, which shows when the list lets go of an entry. A
// null pointer turns the counting off.
struct CountingEntry : AutomationEntry {
    explicit CountingEntry(int* deaths = nullptr) : mDeaths(deaths) {}
    ~CountingEntry() override
    {
        if (mDeaths)
            ++*mDeaths;
    }
    void apply() override {}
    int* mDeaths;
};

AutomationEntry* add(AutomationList& list, int tag, int source, int modIdx = 0, int* deaths = nullptr)
{
    return list.add(std::make_unique<CountingEntry>(deaths), tag, source, 0, -1, modIdx);
}

TEST(AutomationListTest, SameKeyReplacesTheEntry)
{
    AutomationList list;
    int deaths = 0;
    add(list, 116, kAutomationMidiController, -1, &deaths);
    AutomationEntry* second = add(list, 116, kAutomationMidiController, -1, &deaths);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.entryCount(), 1);
    // A modulator index of -1 is filed as 0, so both adds share one key and a search with 0 finds
    // the second entry.
    EXPECT_EQ(second->modIdx, 0);
    EXPECT_EQ(list.find(116, kAutomationMidiController, 0), second);
}

TEST(AutomationListTest, OneEntryPerSourceAndAnySourceFindsTheLowerSlot)
{
    AutomationList list;
    AutomationEntry* midi = add(list, 5, kAutomationMidiController);
    AutomationEntry* host = add(list, 5, kAutomationHost);
    EXPECT_EQ(list.entryCount(), 2);
    EXPECT_EQ(list.find(5, kAutomationAnySource, 0), midi);
    EXPECT_EQ(list.find(5, kAutomationHost, 0), host);
    EXPECT_TRUE(list.hasMidiController);
    EXPECT_TRUE(list.hasHostAutomation);
    // The host entry of the same tag stays behind, so the MIDI flag has to follow the sources
    // still present and not the tag.
    list.remove(5, kAutomationMidiController, 0);
    EXPECT_FALSE(list.hasMidiController);
}

TEST(AutomationListTest, RemovingTheLastSlotShrinksPastHoles)
{
    AutomationList list;
    for (int tag = 1; tag <= 4; ++tag)
        add(list, tag, kAutomationMidiController);
    list.remove(2, kAutomationMidiController, 0);
    // Tag 2 leaves a hole and the length stays 4. Once tags 3 and 4 are gone as well, the empty
    // tail is dropped back to tag 1, so the length is 1 and the next add lands in slot 1.
    EXPECT_EQ(list.count(), 4);
    list.remove(3, kAutomationMidiController, 0);
    list.remove(4, kAutomationMidiController, 0);
    EXPECT_EQ(list.count(), 1);
    AutomationEntry* e = add(list, 9, kAutomationMidiController);
    EXPECT_EQ(list.entryAt(1), e);
}

TEST(AutomationListTest, FullListRefusesAndKeepsItsCount)
{
    AutomationList list;
    for (int tag = 0; tag < AutomationList::kMaxEntries; ++tag)
        ASSERT_NE(add(list, tag, kAutomationMidiController), nullptr);
    int deaths = 0;
    // The caller has already given up ownership, so a refused entry is destroyed: the result is
    // null and the counter reaches 1.
    EXPECT_EQ(add(list, 999, kAutomationMidiController, 0, &deaths), nullptr);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.count(), 255);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.entryCount(), 0);
}

TEST(AutomationListTest, ModulatorSwapAndGroupIndex)
{
    AutomationList list;
    AutomationEntry* a = add(list, 138, kAutomationMidiController, 2);
    AutomationEntry* b = add(list, 122, kAutomationMidiController, 5);
    AutomationEntry* c = add(list, 154, kAutomationMidiController, 7);
    AutomationEntry* external = add(list, 158, kAutomationMidiController, 2);
    AutomationEntry* other = add(list, 60, kAutomationMidiController, 5);
    // The swap works both ways in one pass: a goes from 2 to 5 and b from 5 to 2, with neither
    // moved twice. An index outside the pair, such as c's 7, is kept.
    list.swapModulatorIndices(ModulatorFamily::Internal, 2, 5);
    EXPECT_EQ(a->modIdx, 5);
    EXPECT_EQ(b->modIdx, 2);
    EXPECT_EQ(c->modIdx, 7);
    EXPECT_EQ(external->modIdx, 2) << "names an external modulator";
    EXPECT_EQ(other->modIdx, 5) << "names no modulator";
    list.swapModulatorIndices(ModulatorFamily::External, 2, 5);
    EXPECT_EQ(external->modIdx, 5);
    EXPECT_EQ(a->modIdx, 5);
    EXPECT_EQ(b->modIdx, 2);
    EXPECT_EQ(other->modIdx, 5);
    list.setGroupIndex(3);
    EXPECT_EQ(a->groupIndex, 3);
    EXPECT_EQ(c->groupIndex, 3);
}

TEST(AutomationListTest, GrainEntriesFollowTheMode)
{
    AutomationList list;
    AutomationEntry* smooth = add(list, 30, kAutomationMidiController);
    AutomationEntry* speed = add(list, 32, kAutomationMidiController);
    AutomationEntry* attack = add(list, 34, kAutomationMidiController);
    AutomationEntry* other = add(list, 40, kAutomationMidiController);
    list.enableGrainEntries(4);
    EXPECT_FALSE(smooth->active);
    EXPECT_TRUE(speed->active);
    EXPECT_TRUE(attack->active);
    EXPECT_TRUE(other->active);
    // Each call sets the flags afresh for its mode, so tag 30, switched off under mode 4, comes
    // back under mode 2, while tag 34 goes the other way.
    list.enableGrainEntries(2);
    EXPECT_TRUE(smooth->active);
    EXPECT_FALSE(attack->active);
}

TEST(AutomationListTest, FindByControllerMatchesNumberAndSource)
{
    AutomationList list;
    AutomationEntry* e = add(list, 10, kAutomationHost);
    e->midiCC = 7;
    EXPECT_EQ(list.findByController(7, kAutomationHost), e);
    EXPECT_EQ(list.findByController(7, kAutomationMidiController), nullptr);
    EXPECT_EQ(list.findByController(8, kAutomationHost), nullptr);
}

} // namespace
