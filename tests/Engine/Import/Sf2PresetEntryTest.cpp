#include "Engine/Import/Sf2PresetEntry.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/ZoneXml.h"
#include "Engine/Samples/SamplePool.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

class CountingLoader : public ZoneSampleLoader {
public:
    int answer = 0;
    int calls = 0;
    int loadZoneSample(Zone&, const LocationPath&) override
    {
        ++calls;
        return answer;
    }
};

class FakeHost : public Sf2ImportHost {
public:
    Multi& multi() override { return mMulti; }
    SamplePool* samplePool() override { return &mPool; }
    void suspend() override
    {
        ++suspends;
        locked = true;
    }
    void resume() override { locked = false; }
    float sampleRate() const override { return 44100.0f; }
    float tempo() const override { return 120.0f; }
    ZoneSampleLoader& sampleLoader() override { return loader; }

    FakeSampleMemoryScope memory;
    SamplePool mPool;
    Multi mMulti;
    CountingLoader loader;
    int suspends = 0;
    bool locked = false;
};

struct Sf2PresetEntryTest : testing::Test {
    Sf2PresetEntryTest()
    {
        Sf2TestSample s;
        s.name = "A";
        s.frames.assign(64, 1);
        bankPath = dir.file("bank.sf2");
        writeFileBytes(bankPath, sf2PresetBank({s}, {{"Inst", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}}));
    }

    LocationPath entry(const char* sample, const char* preset) const
    {
        LocationPath location;
        EXPECT_TRUE(location.makeSf2Location(nativePath(bankPath), String(sample), String(), String(preset)));
        return location;
    }

    TempDir dir;
    std::string bankPath;
    FakeHost host;
};

} // namespace

TEST_F(Sf2PresetEntryTest, LoadsThePresetIntoTheSlot)
{
    EXPECT_EQ(loadSf2Preset(host, 2, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument* instrument = host.mMulti.instrument(2);
    ASSERT_NE(instrument, nullptr);
    EXPECT_STREQ(instrument->name.c_str(), "Grand");
    EXPECT_EQ(instrument->numZones, 1);
    EXPECT_EQ(host.loader.calls, 1);
    EXPECT_EQ(host.suspends, 0); // the slot was empty
}

TEST_F(Sf2PresetEntryTest, SampleLocationsAreRefusedAndTheSlotStays)
{
    ASSERT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument* before = host.mMulti.instrument(0);
    EXPECT_EQ(loadSf2Preset(host, 0, entry("A", nullptr)), kSf2EntryNoPreset);
    EXPECT_EQ(host.mMulti.instrument(0), before);
}

TEST_F(Sf2PresetEntryTest, MissingPresetOrBankEmptiesTheSlot)
{
    ASSERT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Grand")), kSf2EntryLoaded);
    EXPECT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Nothing")), kSf2EntryFailed);
    EXPECT_EQ(host.mMulti.instrument(1), nullptr);
    EXPECT_GE(host.suspends, 1);
    EXPECT_FALSE(host.locked);
    writeFileBytes(bankPath, "RIFF\x04\0\0\0junk");
    EXPECT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Grand")), kSf2EntryFailed);
    EXPECT_EQ(host.mMulti.instrument(1), nullptr);
}

TEST_F(Sf2PresetEntryTest, StoppingTheSampleLoadsEmptiesTheSlot)
{
    host.loader.answer = 4;
    EXPECT_EQ(loadSf2Preset(host, 3, entry(nullptr, "Grand")), kSf2EntryCancelled);
    EXPECT_EQ(host.mMulti.instrument(3), nullptr);
}
