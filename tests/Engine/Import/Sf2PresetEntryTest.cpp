#include "Engine/Import/Sf2/Sf2InstrumentBuilder.h"
#include "Engine/Import/Sf2/Sf2PresetEntry.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "platform/FileDialogs.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
    bool suspend() override
    {
        ++suspends;
        locked = !refuseEditLock;
        return locked;
    }
    void resume() override { locked = false; }
    float sampleRate() const override { return 44100.0f; }
    float tempo() const override { return 120.0f; }
    ZoneSampleLoader& sampleLoader() override { return loader; }
    void inform(const std::string& text) override { messages.push_back(text); }

    FakeSampleMemoryScope memory;
    SamplePool mPool;
    Multi mMulti;
    CountingLoader loader;
    std::vector<std::string> messages;
    int suspends = 0;
    bool locked = false;
    // The edit lock times out: suspend answers that the caller holds none.
    bool refuseEditLock = false;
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

// A bank cut short is damaged, and the reason says where it ends; a file
// that is no bank at all is told apart from it.
TEST_F(Sf2PresetEntryTest, ABankCutShortIsToldDamaged)
{
    const std::string whole = readFileBytes(bankPath);
    writeFileBytes(bankPath, whole.substr(0, whole.find("pdta")));
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason.rfind("The SoundFont bank is damaged: the file ends after " + std::to_string(whole.find("pdta"))
                               + " of the " + std::to_string(whole.size()) + " bytes its header gives",
                           0),
              0u)
        << reason;
    EXPECT_EQ(host.mMulti.instrument(0), nullptr);
    writeFileBytes(bankPath, "RIFF\x04\0\0\0junk");
    EXPECT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason, "The file is not a SoundFont 2 bank.");
}

TEST_F(Sf2PresetEntryTest, ASoundFont3BankIsRefusedAsAnotherVersion)
{
    Sf2TestSample s;
    s.name = "A";
    s.frames.assign(64, 1);
    writeFileBytes(bankPath, sf3LikeBank({s}, {{"Inst", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}}));
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason.rfind("Only SoundFont 2 banks can be loaded", 0), 0u) << reason;
    EXPECT_EQ(host.mMulti.instrument(0), nullptr);
}

TEST_F(Sf2PresetEntryTest, AnOccupiedSlotWithoutTheEditLockStaysAsItWas)
{
    ASSERT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument* before = host.mMulti.instrument(1);
    const int loads = host.loader.calls;
    host.refuseEditLock = true;
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(host.mMulti.instrument(1), before);
    EXPECT_EQ(host.mMulti.instrument(1)->numZones, 1);
    EXPECT_EQ(host.loader.calls, loads) << "no sample was read";
}

TEST_F(Sf2PresetEntryTest, StoppingTheSampleLoadsEmptiesTheSlot)
{
    host.loader.answer = 4;
    EXPECT_EQ(loadSf2Preset(host, 3, entry(nullptr, "Grand")), kSf2EntryCancelled);
    EXPECT_EQ(host.mMulti.instrument(3), nullptr);
}

namespace {

Sf2TestSample namedSample(const char* name)
{
    Sf2TestSample s;
    s.name = name;
    s.frames.assign(64, 1);
    return s;
}

// A sample of a rate no engine plays.
Sf2TestSample slowSample(const char* name)
{
    Sf2TestSample s = namedSample(name);
    s.rate = 1;
    return s;
}

// A sample whose loop runs from its frame 10 to its frame 500, past its 64.
Sf2TestSample loopedPast(const char* name)
{
    Sf2TestSample s = namedSample(name);
    s.loopStart = 10;
    s.loopEnd = 500;
    return s;
}

// The sample-header table's chunk made to end keep bytes into its records.
std::string cutSampleTable(std::string bank, uint32_t keep)
{
    bank.replace(bank.find("shdr") + 4, 4, le32(keep));
    return bank;
}

// The first sample header's end far past the sample data.
std::string sampleEndPastData(std::string bank)
{
    bank.replace(bank.find("shdr") + 8 + 24, 4, le32(1u << 30));
    return bank;
}

struct EntryDamageCase {
    const char* name;
    std::string bank;
    int status;
    int zones;              // of the loaded instrument
    std::vector<const char*> said; // in the failure's reason, or in the one message of a load
};

} // namespace

// What a damaged bank cost a preset is told: the user hears of the zones
// left out of a preset that loads, and a preset left without a playable
// zone fails with the reason, its slot empty.
TEST_F(Sf2PresetEntryTest, DamagedReferencesAreToldAndAPresetWithNothingToPlayFails)
{
    const Sf2TestSample a = namedSample("A"), b = namedSample("B");
    const char* const noZone = "The preset \"Grand\" has no playable zone.";
    const char* const withoutSome = "The preset \"Grand\" was loaded without some of its zones; the bank is damaged:";
    const EntryDamageCase cases[] = {
        {"an instrument outside the table",
         sf2PresetBank({a}, {{"Inst", {{{53, 0}}}}}, {{"Grand", {{{41, 5}}}}}), kSf2EntryFailed, 0,
         {noZone, "\n1 preset zone names an instrument the bank does not hold"}},
        {"a sample outside the headers beside a good zone",
         sf2PresetBank({a}, {{"Inst", {{{43, sf2Range(0, 59)}, {53, 0}}, {{43, sf2Range(60, 127)}, {53, 9}}}}},
                       {{"Grand", {{{41, 0}}}}}),
         kSf2EntryLoaded, 1, {withoutSome, "\n1 zone names a sample the bank does not hold"}},
        // The cut record and the terminal one are lost; the whole records
        // before them are samples.
        {"the sample-header table cut inside its second record",
         cutSampleTable(sf2PresetBank({a, b}, {{"Inst", {{{43, sf2Range(0, 59)}, {53, 0}},
                                                         {{43, sf2Range(60, 127)}, {53, 1}}}}},
                                      {{"Grand", {{{41, 0}}}}}),
                        Sf2Bank::kSampleHeaderBytes + 30),
         kSf2EntryLoaded, 1,
         {withoutSome,
          "\n1 zone names a sample the bank does not hold (the bank's sample-header table is cut short)"}},
        {"only samples outside the headers",
         sf2PresetBank({a, b}, {{"Inst", {{{53, 2}}, {{53, 3}}}}}, {{"Grand", {{{41, 0}}}}}), kSf2EntryFailed, 0,
         {noZone, "\n2 zones name a sample the bank does not hold"}},
        {"a sample past the sample data beside a good zone",
         sampleEndPastData(sf2PresetBank({a, b}, {{"Inst", {{{43, sf2Range(0, 59)}, {53, 0}},
                                                             {{43, sf2Range(60, 127)}, {53, 1}}}}},
                                         {{"Grand", {{{41, 0}}}}})),
         kSf2EntryLoaded, 1, {withoutSome, "\n1 zone names a sample whose frames lie outside the bank's sample data"}},
        {"only a global zone", sf2PresetBank({a}, {{"Inst", {{{53, 0}}}}}, {{"Grand", {{{17, 100}}}}}),
         kSf2EntryFailed, 0, {noZone}},
        // Sample headers no real bank holds name their sample and what was
        // done with it.
        {"a sample of a rate the engine does not play beside a good zone",
         sf2PresetBank({a, slowSample("B")}, {{"Inst", {{{43, sf2Range(0, 59)}, {53, 0}},
                                                        {{43, sf2Range(60, 127)}, {53, 1}}}}},
                       {{"Grand", {{{41, 0}}}}}),
         kSf2EntryLoaded, 1,
         {withoutSome, "\nthe sample \"B\" has a rate of 1 Hz, outside the 1000 to 1000000 Hz the engine plays: "
                       "1 zone left out"}},
        {"only samples of a rate the engine does not play",
         sf2PresetBank({slowSample("B")}, {{"Inst", {{{53, 0}}, {{53, 0}}}}}, {{"Grand", {{{41, 0}}}}}),
         kSf2EntryFailed, 0,
         {noZone, "\nthe sample \"B\" has a rate of 1 Hz, outside the 1000 to 1000000 Hz the engine plays: "
                  "2 zones left out"}},
        {"a looping zone whose sample's loop ends past it",
         sf2PresetBank({a, loopedPast("B")}, {{"Inst", {{{43, sf2Range(0, 59)}, {53, 0}},
                                                         {{43, sf2Range(60, 127)}, {54, 1}, {53, 1}}}}},
                       {{"Grand", {{{41, 0}}}}}),
         kSf2EntryLoaded, 2,
         {"The preset \"Grand\" was loaded; the bank is damaged:",
          "\nthe sample \"B\" loops from frame 120 to 610, outside its frames 110 to 174: 1 zone plays it without "
          "the loop"}},
    };
    const auto written = std::filesystem::last_write_time(bankPath);
    int hours = 0;
    for (const EntryDamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        writeFileBytes(bankPath, c.bank);
        // Each case is another bank: the tables kept of the one before are not taken.
        std::filesystem::last_write_time(bankPath, written + std::chrono::hours(++hours));
        std::string reason;
        ASSERT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand"), &reason), c.status) << reason;
        const Instrument* instrument = host.mMulti.instrument(0);
        std::string said = reason;
        if (c.status == kSf2EntryLoaded) {
            ASSERT_NE(instrument, nullptr);
            EXPECT_EQ(instrument->numZones, c.zones);
            ASSERT_EQ(host.messages.size(), 1u);
            said = host.messages[0];
        } else {
            EXPECT_EQ(instrument, nullptr);
            EXPECT_TRUE(host.messages.empty());
        }
        std::string expected;
        for (const char* line : c.said)
            expected += line;
        EXPECT_EQ(said, expected);
    }
}

// A size the rest of the bank contradicts: its presets load, and the first
// to read the bank says what is wrong with it; a bank left with nothing to
// play is damaged, and says so rather than that its preset has no zone.
TEST_F(Sf2PresetEntryTest, ImpossibleChunkSizesAreToldOnceOrRefuseTheBank)
{
    std::string bank = sf2PresetBank({namedSample("A")}, {{"Inst", {{{53, 0}}}}},
                                     {{"Grand", {{{41, 0}}}}, {"Upright", {{{41, 0}}}}});
    const size_t smpl = bank.find("smpl");
    bank.replace(smpl + 4, 4, le32(0xffffffff));
    writeFileBytes(bankPath, bank);
    const std::string told = "The preset \"Grand\" was loaded; the bank is damaged:\nthe sample data (\"smpl\") states "
                             "4294967295 bytes, but its list holds "
                             + std::to_string((64 + 46) * 2);
    ASSERT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    EXPECT_EQ(host.mMulti.instrument(0)->numZones, 1);
    EXPECT_EQ(host.messages, std::vector<std::string>{told});
    ASSERT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Upright")), kSf2EntryLoaded);
    EXPECT_EQ(host.mMulti.instrument(1)->numZones, 1);
    EXPECT_EQ(host.messages.size(), 1u) << "told once";

    host.messages.clear();
    bank.replace(smpl + 4, 4, le32(0));
    const auto written = std::filesystem::last_write_time(bankPath);
    writeFileBytes(bankPath, bank);
    // Another bank of the same size: the tables kept of the one before are not taken.
    std::filesystem::last_write_time(bankPath, written + std::chrono::hours(1));
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 2, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason.rfind("The SoundFont bank is damaged: the sample data (\"smpl\") holds 0 frames", 0), 0u) << reason;
    EXPECT_EQ(host.mMulti.instrument(2), nullptr);
    EXPECT_TRUE(host.messages.empty());

    // A bank that cannot be opened says the system's cause.
    std::filesystem::remove(bankPath);
    EXPECT_EQ(loadSf2Preset(host, 2, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason, "The SoundFont bank cannot be read: No such file or directory.");
}

TEST_F(Sf2PresetEntryTest, APresetWhoseSamplesAllFailToLoadFails)
{
    host.loader.answer = 1; // the user chose to go on without the sample
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_EQ(reason, "The preset \"Grand\" has no playable zone.");
    EXPECT_EQ(host.mMulti.instrument(0), nullptr);
    EXPECT_TRUE(host.messages.empty());
}

namespace {

// Samples load through the pool out of the bank (in the fixture's sample
// memory), and streaming on load for SoundFont 2 is on.
class StreamingHost : public Sf2ImportHost {
public:
    StreamingHost() { samples.setInteractive(false); }
    Multi& multi() override { return mMulti; }
    SamplePool* samplePool() override { return &mPool; }
    bool suspend() override { return true; }
    void resume() override {}
    float sampleRate() const override { return 44100.0f; }
    float tempo() const override { return 120.0f; }
    ZoneSampleLoader& sampleLoader() override { return samples; }
    bool streamOnLoad() const override { return streaming; }
    int32_t streamBufferBytes() const override { return 4096; }
    std::string initialFolder() const override { return folder; }
    void inform(const std::string& text) override { messages.push_back(text); }
    bool progress(double fraction, const std::string& sampleName) override
    {
        reported.emplace_back(fraction, sampleName);
        return static_cast<int>(reported.size()) != cancelAt;
    }

    SamplePool mPool;
    Multi mMulti;
    PatchSampleLoader samples{mPool};
    std::vector<std::pair<double, std::string>> reported;
    int cancelAt = -1; // the report whose answer is Cancel
    bool streaming = true;
    std::string folder;
    std::vector<std::string> messages;
};

// A preset of three zones over two samples: "Piano.C4" (looped from frame
// 100 to 300) on the low and the middle keys, the middle zone with loop
// offsets of +10 and -20 frames, and "B" on the high keys.
std::string streamingBank()
{
    Sf2TestSample piano, b;
    piano.name = "Piano.C4";
    for (int i = 0; i < 400; ++i)
        piano.frames.push_back(static_cast<int16_t>(i * 10));
    piano.loopStart = 100;
    piano.loopEnd = 300;
    b.name = "B";
    b.frames.assign(200, 7);
    return sf2PresetBank({piano, b},
                         {{"Inst",
                           {{{43, sf2Range(0, 47)}, {54, 1}, {53, 0}},
                            {{43, sf2Range(48, 71)}, {54, 1}, {2, 10}, {3, -20}, {53, 0}},
                            {{43, sf2Range(72, 127)}, {53, 1}}}}},
                         {{"Grand", {{{41, 0}}}}});
}

} // namespace

// With streaming on load the user names the patch; every sample is written
// once as "<pool index>_<name>.wav" into "<patch name> Samples", the zones
// stream from those files, the streaming import moves the loops by the
// bank's loop offsets, and the patch is saved naming the files relative to
// itself.
TEST_F(Sf2PresetEntryTest, StreamingImportWritesEachSampleOnceBesideTheSavedPatch)
{
    writeFileBytes(bankPath, streamingBank());
    StreamingHost streaming;
    streaming.folder = dir.file("patches");
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerPath(dir.file("patches/Grand.qzi"));
    std::filesystem::create_directory(dir.file("patches"));

    ASSERT_EQ(loadSf2Preset(streaming, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].mode, platform::FileDialogMode::Save);
    EXPECT_EQ(dialogs.fileRequests[0].title, "Save Instrument");
    EXPECT_EQ(dialogs.fileRequests[0].fileName, "Grand");
    EXPECT_EQ(dialogs.fileRequests[0].initialFolder, streaming.folder);
    EXPECT_TRUE(streaming.messages.empty());

    // Pool indexes 0 and 1; the dot made safe.
    EXPECT_EQ(filesIn(dir.file("patches/Grand Samples")), (std::vector<std::string>{"0_Piano_C4.wav", "1_B.wav"}))
        << "the piano once for both of its zones";

    const Instrument& ins = *streaming.mMulti.instrument(0);
    EXPECT_STREQ(ins.name.c_str(), "Grand");
    ASSERT_EQ(ins.numZones, 3);
    for (int z = 0; z < ins.numZones; ++z) {
        const Zone& zone = *ins.zone(z);
        ASSERT_NE(zone.sample, nullptr) << z;
        EXPECT_STREQ(zone.sample->path.extension().c_str(), "wav") << z;
        EXPECT_TRUE(zone.sample->channelsReady()) << z;
        EXPECT_EQ(zone.group->grain.type, kGrainStreaming) << z;
    }
    EXPECT_EQ(ins.zone(0)->sample, ins.zone(1)->sample);
    EXPECT_EQ(ins.zone(0)->sample->frameCount, 400);
    EXPECT_EQ(ins.zone(0)->sample->data16[0].samples()[123], 1230);
    EXPECT_EQ(ins.zone(0)->loops[0].loopStart, 100);
    EXPECT_EQ(ins.zone(0)->loops[0].loopLength, 200);
    EXPECT_EQ(ins.zone(1)->loops[0].loopStart, 110) << "moved by the loop start offset";
    EXPECT_EQ(ins.zone(1)->loops[0].loopLength, 170) << "and by the loop end offset";

    // The saved patch names the files relative to itself.
    const std::string text = inflatedFrom(readFileBytes(dir.file("patches/Grand.qzi")), 36);
    EXPECT_NE(text.find("Grand Samples"), std::string::npos);
    EXPECT_NE(text.find("_Piano_C4.wav"), std::string::npos);
    EXPECT_EQ(text.find(dir.file("patches")), std::string::npos) << "sample paths relative to the patch";

    // Without streaming the zones play the same loops from memory.
    StreamingHost ordinary;
    ordinary.streaming = false;
    ASSERT_EQ(loadSf2Preset(ordinary, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument& plain = *ordinary.mMulti.instrument(0);
    ASSERT_EQ(plain.numZones, 3);
    for (int z = 0; z < plain.numZones; ++z) {
        EXPECT_EQ(plain.zone(z)->loops[0].loopStart, ins.zone(z)->loops[0].loopStart) << z;
        EXPECT_EQ(plain.zone(z)->loops[0].loopLength, ins.zone(z)->loops[0].loopLength) << z;
    }
    EXPECT_EQ(plain.zone(1)->group->grain.type, kGrainSampler);
    EXPECT_EQ(dialogs.fileRequests.size(), 1u) << "nothing asked";
}

// The ordinary import plays the loop each zone defines: the sample header's
// loop moved by the zone's loop offsets, fine and coarse (32768 frames a
// step), held inside the sample at four frames at least; a zone without
// offsets keeps the header's loop.
TEST_F(Sf2PresetEntryTest, TheOrdinaryImportMovesLoopsByTheZonesOffsets)
{
    Sf2TestSample s;
    s.name = "Long";
    for (int i = 0; i < 70000; ++i)
        s.frames.push_back(static_cast<int16_t>(i % 1000));
    s.loopStart = 40000;
    s.loopEnd = 69000;
    const struct {
        const char* what;
        Sf2TestZone offsets;
        int32_t loopStart, loopLength;
    } cases[] = {
        {"none", {}, 40000, 29000},
        {"fine", {{2, 10}, {3, -20}}, 40010, 28970},
        {"coarse", {{45, -1}, {50, -1}}, 40000 - 32768, 29000},
        {"coarse and fine together", {{45, -1}, {2, 100}, {50, 0}, {3, -1000}}, 40000 - 32768 + 100, 68000 - 7332},
        {"an end past the sample's", {{3, 20000}}, 40000, 30000},
        {"a start past the sample's", {{2, 32000}}, 69996, 4},
        {"an end before the start", {{3, -30000}}, 40000, 4},
    };
    std::vector<Sf2TestZone> zones;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Sf2TestZone zone = {{43, sf2Range(static_cast<int>(i) * 10, static_cast<int>(i) * 10 + 9)}, {54, 1}};
        zone.insert(zone.end(), cases[i].offsets.begin(), cases[i].offsets.end());
        zone.push_back({53, 0});
        zones.push_back(zone);
    }
    writeFileBytes(bankPath, sf2PresetBank({s}, {{"Inst", zones}}, {{"Grand", {{{41, 0}}}}}));
    StreamingHost plain;
    plain.streaming = false;
    ASSERT_EQ(loadSf2Preset(plain, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument& ins = *plain.mMulti.instrument(0);
    ASSERT_EQ(ins.numZones, static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Zone& zone = *ins.zone(static_cast<int>(i));
        ASSERT_NE(zone.sample, nullptr);
        EXPECT_EQ(zone.sample->frameCount, 70000);
        EXPECT_TRUE(zone.loops[0].isActive());
        EXPECT_EQ(zone.loops[0].loopStart, cases[i].loopStart);
        EXPECT_EQ(zone.loops[0].loopLength, cases[i].loopLength);
    }
    EXPECT_EQ(ins.zone(0)->sample, ins.zone(1)->sample) << "one sample, each zone its own loop";
}

TEST_F(Sf2PresetEntryTest, CancellingTheStreamingTargetEmptiesTheSlotAndWritesNothing)
{
    writeFileBytes(bankPath, streamingBank());
    StreamingHost streaming;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerCancelled();
    ASSERT_EQ(loadSf2Preset(streaming, 0, entry(nullptr, "Grand")), kSf2EntryFailed);
    EXPECT_EQ(streaming.mMulti.instrument(0), nullptr);
    EXPECT_EQ(streaming.mPool.sampleCount(), 0) << "no sample was loaded";
    EXPECT_TRUE(filesIn(dir.file("")).size() == 1u) << "only the bank";
}

// The progress hears of every zone's sample in turn; Cancel there stops the
// import and empties the slot.
TEST_F(Sf2PresetEntryTest, ProgressFollowsTheSamplesAndCancelEmptiesTheSlot)
{
    writeFileBytes(bankPath, streamingBank());
    StreamingHost listening;
    listening.streaming = false;
    ASSERT_EQ(loadSf2Preset(listening, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const std::vector<std::pair<double, std::string>> expected
        = {{1.0 / 3.0, "Piano.C4"}, {2.0 / 3.0, "Piano.C4"}, {1.0, "B"}};
    ASSERT_EQ(listening.reported.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(listening.reported[i].first, expected[i].first) << i;
        EXPECT_EQ(listening.reported[i].second, expected[i].second) << i;
    }

    StreamingHost cancelling;
    cancelling.streaming = false;
    cancelling.cancelAt = 2;
    EXPECT_EQ(loadSf2Preset(cancelling, 0, entry(nullptr, "Grand")), kSf2EntryCancelled);
    EXPECT_EQ(cancelling.mMulti.instrument(0), nullptr);
    EXPECT_EQ(cancelling.reported.size(), 2u);
}

// The loop offset generators move a loop and keep it at least four frames
// long inside the sample.
TEST(Sf2LoopOffsets, MoveTheLoopInsideTheSample)
{
    const struct {
        int32_t start, length, startOffset, endOffset, frames;
        int32_t movedStart, movedLength;
    } cases[] = {
        {100, 200, 10, -20, 400, 110, 170},  // both ends move
        {100, 200, -150, 0, 400, 0, 300},    // a start before the sample's
        {100, 200, 0, -250, 400, 100, 4},    // an end before the start
        {100, 200, 0, 500, 400, 100, 300},   // an end past the sample's
        {100, 200, 350, 0, 400, 396, 4},     // a start past the sample's
        {0, 2, 5, 5, 3, 0, 2},               // too short to move
    };
    for (const auto& c : cases) {
        LoopRecord loop;
        loop.loopStart = c.start;
        loop.loopLength = c.length;
        moveSf2Loop(loop, c.startOffset, c.endOffset, c.frames);
        EXPECT_EQ(loop.loopStart, c.movedStart) << c.start << " " << c.startOffset << " " << c.endOffset;
        EXPECT_EQ(loop.loopLength, c.movedLength) << c.start << " " << c.startOffset << " " << c.endOffset;
    }
}

// A bank's start and end offsets may point anywhere: the zone's region stays
// inside its sample with at least four frames, and its loop inside what
// plays (dropped when less than four frames of it remain).
TEST(Sf2ZoneRegion, OffsetsStayInsideTheSampleAndTheLoopInsideWhatPlays)
{
    const struct {
        const char* what;
        int32_t startOffset, endOffset;
        int32_t loopStart, loopLength; // 0 length: no loop
        int32_t start, end, fittedLoopStart, fittedLoopLength;
    } cases[] = {
        {"inside", 10, -20, 100, 200, 10, -20, 100, 200},
        {"negative start, positive end", -50, 70, 100, 200, 0, 0, 100, 200},
        {"start past the sample", 2000000000, 0, 100, 200, 396, 0, 0, 0},
        {"end before the sample", 0, -2000000000, 100, 200, 0, -396, 0, 0},
        {"start past the end", 300, -200, 100, 200, 196, -200, 196, 4},
        {"loop begins before the start", 150, 0, 100, 200, 150, 0, 150, 150},
        {"loop ends after the end", 0, -150, 100, 200, 0, -150, 100, 150},
        {"loop outside what plays", 320, 0, 100, 200, 320, 0, 0, 0},
        {"no loop", 10, -10, 0, 0, 10, -10, 0, 0},
    };
    Sample sample;
    sample.frameCount = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zone zone;
        zone.sample = &sample;
        if (c.loopLength > 0) {
            zone.loops[0].loopStart = c.loopStart;
            zone.loops[0].loopLength = c.loopLength;
            zone.loops[0].mode = kLoopUntilEnd;
        }
        fitSf2Region(zone, c.startOffset, c.endOffset);
        EXPECT_EQ(zone.sampleStart, c.start);
        EXPECT_EQ(zone.sampleEnd, c.end);
        EXPECT_EQ(zone.loops[0].isActive(), c.fittedLoopLength > 0);
        if (c.fittedLoopLength > 0) {
            EXPECT_EQ(zone.loops[0].loopStart, c.fittedLoopStart);
            EXPECT_EQ(zone.loops[0].loopLength, c.fittedLoopLength);
        }
        zone.sample = nullptr;
    }
}

// The same through a whole import: a hostile bank's coarse offsets and
// repeated fine ones (whose sum leaves the 32-bit range) give regions inside
// the loaded samples.
TEST_F(Sf2PresetEntryTest, HostileRegionOffsetsStayInsideTheLoadedSamples)
{
    Sf2TestSample s;
    s.name = "A";
    for (int i = 0; i < 400; ++i)
        s.frames.push_back(static_cast<int16_t>(i));
    s.loopStart = 100;
    s.loopEnd = 300;
    std::vector<Sf2TestGenerator> repeated;
    for (int i = 0; i < 80; ++i)
        repeated.push_back({4, 32767});
    repeated.push_back({54, 1});
    repeated.push_back({53, 0});
    writeFileBytes(bankPath, sf2PresetBank({s},
                                           {{"Inst",
                                             {{{43, sf2Range(0, 39)}, {4, 32767}, {54, 1}, {53, 0}},
                                              {{43, sf2Range(40, 79)}, {12, -32768}, {54, 1}, {53, 0}},
                                              {{43, sf2Range(80, 99)}, {0, 350}, {1, -300}, {54, 1}, {53, 0}},
                                              repeated}}},
                                           {{"Grand", {{{41, 0}}}}}));
    StreamingHost plain;
    plain.streaming = false;
    ASSERT_EQ(loadSf2Preset(plain, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const Instrument& instrument = *plain.mMulti.instrument(0);
    ASSERT_EQ(instrument.numZones, 4);
    for (int z = 0; z < instrument.numZones; ++z) {
        SCOPED_TRACE(z);
        const Zone& zone = *instrument.zone(z);
        ASSERT_NE(zone.sample, nullptr);
        const int32_t frames = zone.sample->frameCount;
        EXPECT_GE(zone.sampleStart, 0);
        EXPECT_LE(zone.sampleEnd, 0);
        EXPECT_GE(frames + zone.sampleEnd - zone.sampleStart, 4);
        const LoopRecord& loop = zone.loops[0];
        if (loop.isActive()) {
            EXPECT_GE(loop.loopStart, zone.sampleStart);
            EXPECT_LE(loop.loopStart + loop.loopLength, frames + zone.sampleEnd);
        }
    }
}

// Presets of one bank loaded one after another share its tables; a bank
// rewritten between two loads (here to the same size) is read again.
TEST_F(Sf2PresetEntryTest, ABankRewrittenBetweenLoadsIsReadAgain)
{
    ASSERT_EQ(loadSf2Preset(host, 0, entry(nullptr, "Grand")), kSf2EntryLoaded);
    ASSERT_EQ(loadSf2Preset(host, 1, entry(nullptr, "Grand")), kSf2EntryLoaded);
    const auto size = std::filesystem::file_size(bankPath);
    const auto written = std::filesystem::last_write_time(bankPath);
    Sf2TestSample s;
    s.name = "A";
    s.frames.assign(64, 1);
    writeFileBytes(bankPath, sf2PresetBank({s}, {{"Inst", {{{53, 0}}}}}, {{"Organ", {{{41, 0}}}}}));
    ASSERT_EQ(std::filesystem::file_size(bankPath), size);
    std::filesystem::last_write_time(bankPath, written + std::chrono::seconds(2));
    EXPECT_EQ(loadSf2Preset(host, 2, entry(nullptr, "Organ")), kSf2EntryLoaded);
    std::string reason;
    EXPECT_EQ(loadSf2Preset(host, 3, entry(nullptr, "Grand"), &reason), kSf2EntryFailed);
    EXPECT_NE(reason.find("no preset named"), std::string::npos) << reason;
}

// Samples without a name, or whose name the bank gives others too, play as
// samples of names of their own do: each zone the header it points to, also
// where two of them share that, also as a pair's right half, and the
// location a saved patch names it by finds it again; a sample whose name is
// its own keeps it as its location's name. A location that names a sample
// by a shared name alone, as one saved before did, finds the last of that
// name.
TEST_F(Sf2PresetEntryTest, SamplesWithoutANameOrNamedAlikeImportEachAsItself)
{
    const struct {
        const char* what;
        const char* shared; // the name of samples 0, 1 and 4 ("": none)
        const char* location[4];
        const char* partner; // the pair's right half, in the fourth zone's location
    } cases[] = {
        {"nameless", "",
         {"(nameless sample 0 of the bank)", "(nameless sample 1 of the bank)", "B", "Left"},
         "(nameless sample 4 of the bank)"},
        {"named alike", "s", {"s (sample 0 of the bank)", "s (sample 1 of the bank)", "B", "Left"},
         "s (sample 4 of the bank)"},
    };
    const auto sample = [](const char* name, int16_t value, uint8_t pitch) {
        Sf2TestSample s;
        s.name = name;
        s.frames.assign(64, value);
        s.pitch = pitch;
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sf2TestSample left = sample("Left", 44, 60);
        left.type = 4;
        left.link = 4;
        Sf2TestSample right = sample(c.shared, 55, 60);
        right.type = 2;
        right.link = 3;
        // A bank of its own: both are of one size, and a bank kept from a
        // load before is told apart by its file's size and time.
        bankPath = dir.file(std::string(c.what) + ".sf2");
        writeFileBytes(bankPath,
                       sf2PresetBank({sample(c.shared, 11, 70), sample(c.shared, 22, 56), sample("B", 33, 60), left, right},
                                     {{"Inst",
                                       {{{43, sf2Range(0, 31)}, {53, 0}},
                                        {{43, sf2Range(32, 63)}, {53, 1}},
                                        {{43, sf2Range(64, 95)}, {53, 2}},
                                        {{43, sf2Range(96, 127)}, {53, 3}}}}},
                                     {{"Grand", {{{41, 0}}}}}));
        StreamingHost samples;
        samples.streaming = false;
        std::string reason;
        ASSERT_EQ(loadSf2Preset(samples, 0, entry(nullptr, "Grand"), &reason), kSf2EntryLoaded) << reason;
        const Instrument& ins = *samples.mMulti.instrument(0);
        ASSERT_EQ(ins.numZones, 4);
        const struct {
            int16_t left;
            int16_t right; // 0: mono
            int rootKey;
        } expected[] = {{11, 0, 70}, {22, 0, 56}, {33, 0, 60}, {44, 55, 60}};
        for (int z = 0; z < 4; ++z) {
            SCOPED_TRACE(z);
            const Zone& zone = *ins.zone(z);
            const Sample* played = zone.sample;
            ASSERT_NE(played, nullptr);
            ASSERT_TRUE(played->channelsReady());
            EXPECT_EQ(zone.rootKey, expected[z].rootKey);
            EXPECT_EQ(played->channelCount, expected[z].right ? 2 : 1);
            EXPECT_EQ(played->data16[0].samples()[10], expected[z].left);
            if (expected[z].right) {
                EXPECT_EQ(played->data16[1].samples()[10], expected[z].right);
            }
            LocationPath container;
            char kind = 0;
            String name, partner, preset;
            ASSERT_TRUE(played->path.splitSf2Location(container, kind, name, partner, preset));
            EXPECT_STREQ(name.c_str(), c.location[z]);
            EXPECT_STREQ(partner.isEmpty() ? "" : partner.c_str(), expected[z].right ? c.partner : "");

            // As a saved patch stores the location, and a later load reads it.
            LocationPath stored;
            stored.decode(played->path.encode().c_str());
            Sample again;
            again.sf2Cache = played->sf2Cache;
            ASSERT_EQ(again.loadFromFile(stored, true, 0), kLoadOk);
            EXPECT_EQ(again.data16[0].samples()[10], expected[z].left);
        }
        EXPECT_TRUE(samples.samples.leftOut().empty());
        EXPECT_TRUE(samples.messages.empty());

        // The shared name alone, as a patch saved before names each of them.
        if (*c.shared) {
            LocationPath before;
            ASSERT_TRUE(before.makeSf2Location(nativePath(bankPath), String(c.shared), String(), String()));
            Sample old;
            old.sf2Cache = ins.zone(0)->sample->sf2Cache;
            ASSERT_EQ(old.loadFromFile(before, true, 0), kLoadOk);
            EXPECT_EQ(old.data16[0].samples()[10], 55) << "the last header of that name";
        }
    }
}
