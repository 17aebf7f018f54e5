/*
 * Exercises the XML form of automation entries in both directions. For writing, a list is filled
 * through add(), writeXml sends it to a TextCaptureFile, and the whole text is compared. For
 * reading, name and value pairs go to readXml together with a factory; the test then looks at the
 * returned entry, the entry count and the list's source flags. A read that cannot produce an entry
 * is expected to return nullptr, while a bad value inside a usable element falls back to a
 * default.
 */
#include "Engine/Model/AutomationList.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/PatchText.h"

#include "PatchTextTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

// Records what the reader hands to the entry after adding it.
class RecordingEntry : public AutomationEntry {
public:
    void apply() override {}
    // The base setter runs first so the entry's own state is set as usual; the value is then kept
    // for comparison with what the reader passed in.
    void setDelay(float ms) override
    {
        AutomationEntry::setDelay(ms);
        delays.push_back(ms);
    }
    void setTargetValue(float v) override
    {
        AutomationEntry::setTargetValue(v);
        targets.push_back(v);
    }
    // Vectors rather than single values: comparing with a one-element vector also proves that the
    // setter ran exactly once.
    std::vector<float> delays;
    std::vector<float> targets;
};

// The list takes ownership through the unique_ptr, so the result is a borrowed pointer. The fixed
// 0 and 2 are the same for each entry, leaving tag, source and modIdx to tell entries apart.
AutomationEntry* add(AutomationList& list, int tag, int source, int modIdx)
{
    return list.add(std::make_unique<TestAutomationEntry>(), tag, source, 0, 2, modIdx);
}

// Each name must lead back to the tag it came from, so two tags sharing a name would fail here.
// The exact count catches a name that is added or lost.
TEST(AutomationXmlTest, TagNames)
{
    int named = 0;
    for (int tag = 0; tag < 200; ++tag) {
        const char* name = automationTagName(tag);
        if (!name)
            continue;
        ++named;
        // No tag in the loop is -1, so a lookup that reports success without setting the result
        // still fails.
        int back = -1;
        EXPECT_TRUE(automationTagFromName(name, back));
        EXPECT_EQ(back, tag) << name;
    }
    EXPECT_EQ(named, 102);
    EXPECT_STREQ(automationTagName(122), "atkCurve");
    // Both spellings, rv_colour and fl_color, are pinned. Entries are stored under these names, so
    // making them uniform would change the stored text.
    EXPECT_STREQ(automationTagName(95), "rv_colour");
    EXPECT_STREQ(automationTagName(82), "fl_color");
    for (int unnamed : {0, 1, 4, 16, 27, 34, 35, 36, 56, 159})
        EXPECT_EQ(automationTagName(unnamed), nullptr) << unnamed;
    // The lookup is case-sensitive: "volume" is a name, "Volume" is not. A failed lookup must
    // leave the caller's 7 untouched.
    int tag = 7;
    EXPECT_FALSE(automationTagFromName("Volume", tag));
    EXPECT_EQ(tag, 7);
}

// Five entries go in and three come out, in the order they were added. The engine default and the
// entry whose tag has no name are skipped, and neither makes writeXml return false.
TEST(AutomationXmlTest, WrittenEntries)
{
    AutomationList list;
    AutomationEntry* midi = add(list, 116, kAutomationMidiController, 0);
    midi->midiCC = 7;
    midi->delayMS = 12.5f;
    midi->softTakeOver = 1;
    AutomationEntry* def = add(list, 117, kAutomationMidiController, 0);
    def->isEngineDefault = 1;
    AutomationEntry* host = add(list, 152, kAutomationHost, 3);
    host->midiCC = 40;
    // The element is still written, just without its type value. Read back, an element without a
    // type becomes a MIDI controller.
    AutomationEntry* odd = add(list, 2, 9, 0); // a source without a word
    AutomationEntry* unnamed = add(list, 34, kAutomationMidiController, 0);
    (void)odd;
    (void)unnamed;
    TextCaptureFile file;
    EXPECT_TRUE(writeXml(list, file, 1));
    EXPECT_EQ(file.text(),
              "  <Automation>\n"
              "    <AutObj version=\"0.50\">\n"
              "      <V name=\"type\" value=\"midiController\"/>\n"
              "      <V name=\"midiCC\" value=\"7\"/>\n"
              "      <V name=\"modIdx\" value=\"0\"/>\n"
              "      <V name=\"delayMS\" value=\"12.5\"/>\n"
              "      <V name=\"softTakeOver\" value=\"yes\"/>\n"
              "      <V name=\"targetTag\" value=\"volume\"/>\n"
              "    </AutObj>\n"
              "    <AutObj version=\"0.50\">\n"
              "      <V name=\"type\" value=\"hostAutomation\"/>\n"
              "      <V name=\"midiCC\" value=\"40\"/>\n"
              "      <V name=\"modIdx\" value=\"3\"/>\n"
              "      <V name=\"delayMS\" value=\"0\"/>\n"
              "      <V name=\"softTakeOver\" value=\"no\"/>\n"
              "      <V name=\"targetTag\" value=\"intmod_intensity\"/>\n"
              "    </AutObj>\n"
              "    <AutObj version=\"0.50\">\n"
              "      <V name=\"midiCC\" value=\"0\"/>\n"
              "      <V name=\"modIdx\" value=\"0\"/>\n"
              "      <V name=\"delayMS\" value=\"0\"/>\n"
              "      <V name=\"softTakeOver\" value=\"no\"/>\n"
              "      <V name=\"targetTag\" value=\"cutoff\"/>\n"
              "    </AutObj>\n"
              "  </Automation>\n");
}

// An engine default does not count as content, so the second call finds as little to write as the
// first. Neither call may leave an empty Automation element behind; the text is checked once for
// both.
TEST(AutomationXmlTest, NothingToWrite)
{
    AutomationList list;
    TextCaptureFile file;
    EXPECT_FALSE(writeXml(list, file, 0));
    add(list, 116, kAutomationMidiController, 0)->isEngineDefault = 1;
    EXPECT_FALSE(writeXml(list, file, 0));
    EXPECT_EQ(file.text(), "");
}

TEST(AutomationXmlTest, ReadingOneEntry)
{
    AutomationList list;
    RecordingEntry* made = nullptr;
    // The entry is moved into the list, so its address is noted beforehand to reach the recorded
    // calls later.
    const AutomationEntryFactory factory = [&](int) {
        auto e = std::make_unique<RecordingEntry>();
        made = e.get();
        return e;
    };
    // Three values test the limits of reading: modIdx -4 becomes 0, "Yes" is not the exact word
    // "yes" and so leaves softTakeOver at 0, and "decay" resolves to tag 125.
    const PairList pairs{{"type", "hostAutomation"}, {"midiCC", "12"}, {"modIdx", "-4"},
                         {"delayMS", "10"},          {"softTakeOver", "Yes"}, {"targetTag", "decay"}};
    AutomationEntry* e = readXml(list, pairs.data(), pairs.count(), 0x99, factory, 1, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, made);
    EXPECT_EQ(e->tag, 125);
    EXPECT_EQ(e->sourceType, kAutomationHost);
    EXPECT_EQ(e->midiCC, 12);
    EXPECT_EQ(e->modIdx, 0);
    EXPECT_EQ(e->softTakeOver, 0);
    EXPECT_EQ(e->groupIndex, 1);
    EXPECT_EQ(e->slot, 3);
    EXPECT_EQ(made->delays, (std::vector<float>{10.0f}));
    // No pair supplies 0.5; it is the starting value the entry receives on being read.
    EXPECT_EQ(made->targets, (std::vector<float>{0.5f}));
    EXPECT_TRUE(list.hasHostAutomation);
    EXPECT_FALSE(list.hasMidiController);

    // Without a type the entry is a MIDI controller; the same key replaces.
    const PairList again{{"type", "osc"}, {"targetTag", "decay"}, {"modIdx", "0"}, {"type", "hostAutomation"}};
    // The unknown word "osc" does not spoil the valid type after it. modIdx 0 equals the -4 read
    // as 0 above, so the key matches and the count stays at 1. Treat e and made as stale from here
    // on.
    readXml(list, again.data(), again.count(), 0x50, testAutomationFactory(), 1, 3);
    EXPECT_EQ(list.entryCount(), 1);
    const PairList plain{{"targetTag", "volume"}};
    AutomationEntry* midi = readXml(list, plain.data(), plain.count(), 0x50, testAutomationFactory(), 1, 3);
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->sourceType, kAutomationMidiController);
    EXPECT_TRUE(list.hasMidiController);
}

// A refused element gives nullptr and leaves the fresh list empty. A groupIndex of -1 means the
// instrument, which takes some tags, such as volume, but not those listed here.
TEST(AutomationXmlTest, ElementsTheListCannotTake)
{
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> pairs;
        int groupIndex;
    } cases[] = {
        {"no tag", {{"midiCC", "7"}}, 0},
        {"unknown tag", {{"targetTag", "loudness"}}, 0},
        {"modulator tag on the instrument", {{"targetTag", "attack"}}, -1},
        {"grain tag on the instrument", {{"targetTag", "speed"}}, -1},
        {"send level on the instrument", {{"targetTag", "dl_send"}}, -1},
        {"internal modulator beyond the table", {{"targetTag", "intmod_frequency"}, {"modIdx", "16"}}, 0},
        {"external modulator beyond the table", {{"targetTag", "extmod_intensity"}, {"modIdx", "32"}}, 0},
        {"huge index", {{"targetTag", "lfo_delay"}, {"modIdx", "99999999999"}}, 0},
    };
    for (const auto& c : cases) {
        AutomationList list;
        PairList pairs;
        std::vector<std::pair<std::string, std::string>> strings;
        for (const auto& p : c.pairs)
            strings.emplace_back(p.first, p.second);
        pairs.append(strings);
        EXPECT_EQ(readXml(list, pairs.data(), pairs.count(), 0x50, testAutomationFactory(), c.groupIndex, 0), nullptr)
            << c.what;
        EXPECT_EQ(list.entryCount(), 0) << c.what;
    }
    AutomationList list;
    // Index 31 is the last one accepted for an external modulator; 32 is refused above.
    const PairList valid{{"targetTag", "extmod_intensity"}, {"modIdx", "31"}};
    EXPECT_NE(readXml(list, valid.data(), valid.count(), 0x50, testAutomationFactory(), 0, 0), nullptr);
    const PairList instrumentLevel{{"targetTag", "volume"}};
    EXPECT_NE(readXml(list, instrumentLevel.data(), instrumentLevel.count(), 0x50, testAutomationFactory(), -1, 0),
              nullptr);
    // An empty factory and one that returns null both end in nullptr, so neither may be
    // dereferenced or called blindly.
    EXPECT_EQ(readXml(list, valid.data(), valid.count(), 0x50, AutomationEntryFactory(), 0, 0), nullptr);
    const AutomationEntryFactory none = [](int) { return std::unique_ptr<AutomationEntry>(); };
    EXPECT_EQ(readXml(list, instrumentLevel.data(), instrumentLevel.count(), 0x50, none, 0, 0), nullptr);
}

// A bad delay does not cost the entry: it is still made, with a delay of 0. 1e99 belongs here
// because it is beyond the range of a float.
TEST(AutomationXmlTest, DelaysThatWouldNeverSettle)
{
    for (const char* text : {"-5", "nan", "inf", "1e99"}) {
        AutomationList list;
        const PairList pairs{{"targetTag", "pan"}, {"delayMS", text}};
        AutomationEntry* e = readXml(list, pairs.data(), pairs.count(), 0x50, testAutomationFactory(), 0, 0);
        ASSERT_NE(e, nullptr) << text;
        EXPECT_EQ(e->delayMS, 0.0f) << text;
    }
}

// Tag 116 is "volume", so the loop fills the list with volume entries at modIdx 0, 1, 2 and so on.
// Index 5 is therefore an existing key and can be replaced at full capacity, while 300 has to lie
// outside the filled range for the first read to count as a new key.
TEST(AutomationXmlTest, AFullListDropsNewKeysAndReplacesOld)
{
    AutomationList list;
    for (int i = 0; i < AutomationList::kMaxEntries; ++i)
        ASSERT_NE(add(list, 116, kAutomationMidiController, i), nullptr);
    const PairList fresh{{"targetTag", "volume"}, {"modIdx", "300"}};
    EXPECT_EQ(readXml(list, fresh.data(), fresh.count(), 0x50, testAutomationFactory(), 0, 0), nullptr);
    const PairList same{{"targetTag", "volume"}, {"modIdx", "5"}, {"midiCC", "9"}};
    AutomationEntry* e = readXml(list, same.data(), same.count(), 0x50, testAutomationFactory(), 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->midiCC, 9);
    EXPECT_EQ(list.entryCount(), AutomationList::kMaxEntries);
}

} // namespace
