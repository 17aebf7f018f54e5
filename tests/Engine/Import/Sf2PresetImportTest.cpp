#include "Engine/Import/Sf2/Sf2PresetImport.h"
#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/Sample.h"

#include "support/NativePath.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using Result = Sf2PresetImport::Result;

// Reads a written bank and imports its first preset.
struct Imported {
    Sf2Bank bank;
    Result result;
    Imported(const std::string& bytes, bool combineStereo = true, const std::string& preset = {})
    {
        MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(bank.read(stream), Sf2Bank::Status::ok);
        Sf2PresetImport importer(bank);
        importer.setCombineStereo(combineStereo);
        result = preset.empty() ? importer.importPreset(0) : importer.importPreset(preset);
    }
};

Sf2TestZone withSample(int index, Sf2TestZone generators = {})
{
    generators.push_back({53, static_cast<int16_t>(index)});
    return generators;
}

Sf2TestZone withInstrument(int index, Sf2TestZone generators = {})
{
    generators.push_back({41, static_cast<int16_t>(index)});
    return generators;
}

} // namespace

TEST(Sf2PresetImport, ZonesGetRangesRootKeysAndTuning)
{
    Sf2TestSample c4 = sf2Sample("C4", 100, 60), c5 = sf2Sample("C5", 100, 255);
    c4.correction = -50;
    const Imported imp(sf2PresetBank({c4, c5},
                                     {{"Piano",
                                       {withSample(0, {{43, sf2Range(0, 64)}, {44, sf2Range(1, 100)}}),
                                        withSample(1, {{43, sf2Range(65, 127)}, {58, 84}, {51, -1}})}}},
                                     {{"Grand", {withInstrument(0)}}}));
    EXPECT_EQ(imp.result.status, Sf2PresetImport::Status::ok);
    EXPECT_EQ(imp.result.name, "Grand");
    ASSERT_EQ(imp.result.zones.size(), 2u);
    const Sf2ConvertedZone& low = imp.result.zones[0];
    EXPECT_EQ(low.keyLow, 0);
    EXPECT_EQ(low.keyHigh, 64);
    EXPECT_EQ(low.velocityLow, 1);
    EXPECT_EQ(low.velocityHigh, 100);
    EXPECT_EQ(low.rootKey, 60);
    EXPECT_NEAR(low.tune, std::exp2(-50 / 1200.0), 1e-6);
    const Sf2ConvertedZone& high = imp.result.zones[1];
    EXPECT_EQ(high.keyLow, 65);
    EXPECT_EQ(high.keyHigh, 127); // no range at either level: every key up to 127
    EXPECT_EQ(high.rootKey, 84);
    EXPECT_NEAR(high.tune, std::exp2(-1 / 12.0), 1e-6);
}

TEST(Sf2PresetImport, UnpitchedSampleWithoutOverrideGetsKey60)
{
    const Imported imp(sf2PresetBank({sf2Sample("Drum", 50, 255)}, {{"Kit", {withSample(0)}}},
                                     {{"Kit", {withInstrument(0)}}}));
    ASSERT_EQ(imp.result.zones.size(), 1u);
    EXPECT_EQ(imp.result.zones[0].rootKey, 60);
    EXPECT_EQ(imp.result.zones[0].keyHigh, 127);
}

TEST(Sf2PresetImport, GlobalZonesHandDownTheirValues)
{
    const Imported imp(sf2PresetBank(
        {sf2Sample("A", 64), sf2Sample("B", 64)},
        {{"Inst", {{{17, 200}, {57, 100}}, withSample(0), withSample(1, {{17, -200}}), {{34, 0}}}}},
        {{"Pre", {{{56, 0}}, withInstrument(0), {{41, 0}, {56, 100}}}}}));
    // The later preset zone without an instrument generator at its end still
    // names instrument 0; both preset zones import the instrument's zones.
    ASSERT_EQ(imp.result.zones.size(), 4u);
    EXPECT_FLOAT_EQ(imp.result.zones[0].pan, 0.7f);
    EXPECT_FLOAT_EQ(imp.result.zones[1].pan, 0.3f);
    EXPECT_EQ(imp.result.zones[0].voiceGroup, 63);
    EXPECT_FALSE(imp.result.zones[0].keyTracking); // preset global scale tuning 0
    EXPECT_FALSE(imp.result.zones[2].keyTracking); // preset's own 100 after a global 0: replaced, but 100 >= 50
}

// Keys or velocities outside the preset zone's leave the instrument zone
// out: no note could select it (FluidR3's organs have many such zones).
TEST(Sf2PresetImport, PresetRangesLimitZones)
{
    const Imported imp(sf2PresetBank(
        {sf2Sample("A", 64)},
        {{"Inst", {withSample(0, {{43, sf2Range(0, 40)}, {44, sf2Range(0, 90)}}),
                   withSample(0, {{43, sf2Range(50, 70)}, {44, sf2Range(0, 90)}}),
                   withSample(0, {{43, sf2Range(50, 70)}, {44, sf2Range(0, 30)}})}}},
        {{"Pre", {withInstrument(0, {{43, sf2Range(45, 127)}, {44, sf2Range(60, 127)}})}}}));
    ASSERT_EQ(imp.result.zones.size(), 1u);
    EXPECT_EQ(imp.result.zones[0].keyLow, 50);
    EXPECT_EQ(imp.result.zones[0].keyHigh, 70);
    EXPECT_EQ(imp.result.zones[0].velocityLow, 60);
    EXPECT_EQ(imp.result.zones[0].velocityHigh, 90);
    EXPECT_EQ(imp.result.skippedZones, 2);
    EXPECT_FALSE(imp.result.damaged()) << "ranges that select nothing are no damage";
}

TEST(Sf2PresetImport, LinkedPairBecomesOneStereoZone)
{
    Sf2TestSample left = sf2Sample("Pad L", 64), right = sf2Sample("Pad R", 64);
    left.type = Sf2Bank::kLeft;
    left.link = 1;
    right.type = Sf2Bank::kRight;
    right.link = 0;
    const std::string bank = sf2PresetBank({left, right}, {{"Pad", {withSample(0, {{17, -500}}), withSample(1)}}},
                                           {{"Pad", {withInstrument(0)}}});
    const Imported stereo(bank);
    ASSERT_EQ(stereo.result.zones.size(), 1u);
    EXPECT_EQ(stereo.result.zones[0].leftSample, 0);
    EXPECT_EQ(stereo.result.zones[0].rightSample, 1);
    const Imported mono(bank, false);
    ASSERT_EQ(mono.result.zones.size(), 2u);
    EXPECT_EQ(mono.result.zones[1].leftSample, 1);
    EXPECT_EQ(mono.result.zones[1].rightSample, -1);
}

TEST(Sf2PresetImport, LoopsComeFromTheHeaderWhenTheZoneLoops)
{
    Sf2TestSample s = sf2Sample("Loop", 100);
    s.loopStart = 20;
    s.loopEnd = 80;
    const Imported imp(sf2PresetBank({s}, {{"I", {withSample(0, {{54, 1}}), withSample(0, {{54, 0}})}}},
                                     {{"P", {withInstrument(0)}}}));
    ASSERT_EQ(imp.result.zones.size(), 2u);
    EXPECT_TRUE(imp.result.zones[0].loop);
    EXPECT_EQ(imp.result.zones[0].loopStart, 20u);
    EXPECT_EQ(imp.result.zones[0].loopEnd, 80u);
    EXPECT_FALSE(imp.result.zones[1].loop);
}

TEST(Sf2PresetImport, EnvelopesLfosAndFilter)
{
    // Volume attack 2^(-7200/1200) s = 15.6 ms with a preset factor of 2; decay 1 s;
    // sustain 12 dB; modulation envelope to pitch one octave; vibrato at 60 cents
    // (no modulator) and a cutoff of 12300 cents.
    const Imported imp(sf2PresetBank(
        {sf2Sample("A", 64)},
        {{"I", {withSample(0, {{34, -7200}, {36, 0}, {37, 120}, {7, 1200}, {26, -8400}, {6, 60}, {5, 61},
                               {8, 12300}, {9, 480}, {22, 1200}, {21, -1200}})}}},
        {{"P", {withInstrument(0, {{34, 1200}, {37, 60}})}}}));
    ASSERT_EQ(imp.result.zones.size(), 1u);
    const Sf2ConvertedZone& z = imp.result.zones[0];
    EXPECT_NEAR(z.volumeEnvelope.attack, 31.25f, 0.01f);
    EXPECT_NEAR(z.volumeEnvelope.decay, 1000.0f, 0.01f);
    EXPECT_NEAR(z.volumeEnvelope.sustain, std::exp2(-18.0f / 6.0f), 1e-6);
    EXPECT_NEAR(z.volumeEnvelope.release, 1000.0f / 1024.0f, 1e-4f); // the format's default, -12000 cents
    EXPECT_FLOAT_EQ(z.modEnvToPitch, 1);
    EXPECT_NEAR(z.modEnvelope.attack, 7.8125f, 1e-3);
    EXPECT_EQ(z.modEnvToCutoff, 0);
    EXPECT_EQ(z.vibLfoToPitch, 0);
    EXPECT_NEAR(z.modLfoToPitch, 61 / 1200.0f, 1e-6);
    EXPECT_NEAR(z.modLfo.frequency, 16.352f, 1e-3);
    EXPECT_NEAR(z.modLfo.delay, 0.5f, 1e-6);
    EXPECT_TRUE(z.velocityToCutoff);
    EXPECT_TRUE(z.filter);
    const float c = normalisedCutoff(8.176f * std::exp2(12300 / 1200.0f));
    EXPECT_NEAR(z.cutoff, c * 2 / 3, 1e-5);
    EXPECT_NEAR(z.velocityToCutoffIntensity, 1 - (1 - 2 * c / 3) * (1 - c), 1e-5);
    EXPECT_NEAR(z.resonance, 0.5f, 1e-6);
}

// The modulation envelope's sustain is a fall from its peak in 0.1 % steps;
// a preset zone adds its own fall. A zone without envelope generators has
// the format's defaults: about 1 ms times and full sustain.
TEST(Sf2PresetImport, ModulationSustainIsAFallFromThePeak)
{
    struct Case {
        int16_t zoneSustain;
        int16_t presetSustain; // 0: no generator
        float expected;
    };
    const Case cases[] = {
        {500, 0, 0.5f},
        {0, 0, 1.0f},
        {1000, 0, 0.0f},
        {250, 250, 0.5f},
        {800, 800, 0.0f}, // the sum is limited to the whole fall
    };
    for (const Case& c : cases) {
        Sf2TestZone preset = c.presetSustain ? Sf2TestZone{{29, c.presetSustain}} : Sf2TestZone{};
        const Imported imp(sf2PresetBank({sf2Sample("A", 64)}, {{"I", {withSample(0, {{7, 1200}, {29, c.zoneSustain}})}}},
                                         {{"P", {withInstrument(0, preset)}}}));
        ASSERT_EQ(imp.result.zones.size(), 1u);
        EXPECT_NEAR(imp.result.zones[0].modEnvelope.sustain, c.expected, 1e-5) << c.zoneSustain << "+" << c.presetSustain;
    }

    const Imported plain(sf2PresetBank({sf2Sample("A", 64)}, {{"I", {withSample(0)}}}, {{"P", {withInstrument(0)}}}));
    ASSERT_EQ(plain.result.zones.size(), 1u);
    const float shortest = 1000.0f / 1024.0f;
    for (const Sf2Envelope* e : {&plain.result.zones[0].volumeEnvelope, &plain.result.zones[0].modEnvelope}) {
        EXPECT_NEAR(e->attack, shortest, 1e-4f);
        EXPECT_NEAR(e->hold, shortest, 1e-4f);
        EXPECT_NEAR(e->decay, shortest, 1e-4f);
        EXPECT_NEAR(e->release, shortest, 1e-4f);
        EXPECT_FLOAT_EQ(e->sustain, 1.0f);
    }
}

TEST(Sf2PresetImport, OpenDefaultZoneMakesNoFilter)
{
    const Imported imp(sf2PresetBank({sf2Sample("A", 64)}, {{"I", {withSample(0, {{34, -8400}})}}},
                                     {{"P", {withInstrument(0)}}}));
    ASSERT_EQ(imp.result.zones.size(), 1u);
    EXPECT_LT(imp.result.zones[0].volumeEnvelope.attack, 8.0f);
    EXPECT_FALSE(imp.result.zones[0].velocityToCutoff);
    EXPECT_FALSE(imp.result.zones[0].filter);
}

TEST(Sf2PresetImport, MissingPresetAndEmptyPresets)
{
    const std::string bytes = sf2PresetBank({sf2Sample("A", 64)}, {{"I", {withSample(0)}}},
                                            {{"Global only", {{{17, 10}}}}, {"No bags", {}}});
    EXPECT_EQ(Imported(bytes, true, "Nope").result.status, Sf2PresetImport::Status::noSuchPreset);
    const Imported global(bytes, true, "Global only");
    EXPECT_EQ(global.result.status, Sf2PresetImport::Status::ok);
    EXPECT_TRUE(global.result.zones.empty());
    EXPECT_EQ(Imported(bytes, true, "No bags").result.status, Sf2PresetImport::Status::noBags);
}

TEST(Sf2PresetImport, HostileIndicesAndSamplesLeaveZonesOut)
{
    Sf2TestSample outside = sf2Sample("Out", 64), badLoop = sf2Sample("BadLoop", 64);
    badLoop.loopStart = 10;
    badLoop.loopEnd = 500; // past the sample's end
    Sf2TestSample linkedAway = sf2Sample("Linked", 64);
    linkedAway.type = Sf2Bank::kLeft;
    linkedAway.link = 9999;
    std::string bytes = sf2PresetBank({sf2Sample("Ok", 64), outside, badLoop, linkedAway},
                                      {{"I", {withSample(0), withSample(1), withSample(2, {{54, 1}}),
                                              withSample(3), withSample(77)}}},
                                      {{"P", {withInstrument(0), withInstrument(12), withInstrument(1)}}});
    // Sample 1 claims frames far past the sample data.
    const size_t shdr = bytes.find("shdr") + 8;
    bytes.replace(shdr + 46 + 24, 4, std::string("\xff\xff\xff\x7f", 4));
    const Imported imp(bytes);
    ASSERT_EQ(imp.result.zones.size(), 3u);
    EXPECT_EQ(imp.result.zones[0].leftSample, 0);
    EXPECT_EQ(imp.result.zones[1].leftSample, 2);
    EXPECT_FALSE(imp.result.zones[1].loop);
    EXPECT_EQ(imp.result.zones[2].leftSample, 3);
    EXPECT_EQ(imp.result.zones[2].rightSample, -1);
    // Sample 1, sample 77, instrument 12 and instrument 1: the table holds
    // one instrument, so the index equal to its count is outside it too.
    EXPECT_EQ(imp.result.skippedZones, 4);
    EXPECT_EQ(imp.result.unusableSamples, 1);
    EXPECT_EQ(imp.result.missingSamples, 1);
    EXPECT_EQ(imp.result.missingInstruments, 2);
    // The looping zone of the sample whose loop ends past it plays without
    // the loop, and the sample is named for it.
    EXPECT_FALSE(imp.result.zones[1].loop);
    EXPECT_TRUE(imp.result.zones[1].loopOutsideSample);
    ASSERT_EQ(imp.result.damagedSamples.size(), 1u);
    EXPECT_EQ(imp.result.damagedSamples[0].sample, 2);
    EXPECT_EQ(imp.result.damagedSamples[0].fit, Sf2ZoneFit::made);
    EXPECT_EQ(imp.result.damagedSamples[0].zones, 1);
    EXPECT_TRUE(imp.result.damaged());
    EXPECT_TRUE(imp.result.zonesLeftOut());
}

// Sample headers no real bank holds: a rate the engine does not play leaves
// the sample's zones out (the other half's rate counts for a pair), a loop
// outside the sample leaves the zone without its loop; each sample is
// counted once however many zones it costs. A zone that does not loop
// cares nothing for its sample's loop points.
TEST(Sf2PresetImport, SampleHeadersNoBankHoldsAreRefusedBySample)
{
    struct Case {
        const char* what;
        uint32_t rate;
        uint32_t loopStart, loopEnd; // relative to the sample's start
        bool zonesLoop;
        Sf2ZoneFit fit;              // made: only the loop refused
    };
    const Case cases[] = {
        {"a rate of 1 Hz", 1, 10, 40, true, Sf2ZoneFit::unplayableRate},
        {"a rate just below the engine's", 999, 10, 40, false, Sf2ZoneFit::unplayableRate},
        {"a rate just above the engine's", uint32_t(kMaxSampleRate) + 1, 10, 40, false, Sf2ZoneFit::unplayableRate},
        {"a rate of 0xFFFFFFFF", 0xffffffffu, 10, 40, true, Sf2ZoneFit::unplayableRate},
        {"a loop ending past the sample", 44100, 10, 0xfffff000u, true, Sf2ZoneFit::made},
        {"a loop ending where it starts", 44100, 20, 20, true, Sf2ZoneFit::made},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sf2TestSample bad = sf2Sample("Bad", 64);
        bad.rate = c.rate;
        bad.loopStart = c.loopStart;
        bad.loopEnd = c.loopEnd;
        const Sf2TestZone mode = c.zonesLoop ? Sf2TestZone{{54, 1}} : Sf2TestZone{};
        const std::string bytes = sf2PresetBank(
            {sf2Sample("Good", 64), bad},
            {{"I", {withSample(0, {{43, sf2Range(0, 40)}}), withSample(1, mode), withSample(1, mode)}}},
            {{"P", {withInstrument(0)}}});
        const Imported imp(bytes);
        ASSERT_EQ(imp.result.damagedSamples.size(), 1u);
        EXPECT_EQ(imp.result.damagedSamples[0].sample, 1);
        EXPECT_EQ(imp.result.damagedSamples[0].fit, c.fit);
        EXPECT_EQ(imp.result.damagedSamples[0].zones, 2);
        EXPECT_EQ(imp.result.zonesLeftOut(), c.fit != Sf2ZoneFit::made);
        EXPECT_EQ(imp.result.zones.size(), c.fit == Sf2ZoneFit::made ? 3u : 1u);
        for (const Sf2ConvertedZone& zone : imp.result.zones)
            EXPECT_FALSE(zone.loop);
    }
    // The engine's own lowest and highest rates play.
    for (const int rate : {kMinSampleRate, kMaxSampleRate}) {
        SCOPED_TRACE(rate);
        Sf2TestSample edge = sf2Sample("Edge", 64);
        edge.rate = uint32_t(rate);
        const Imported imp(sf2PresetBank({edge}, {{"I", {withSample(0)}}}, {{"P", {withInstrument(0)}}}));
        EXPECT_EQ(imp.result.zones.size(), 1u);
        EXPECT_FALSE(imp.result.damaged());
    }
    // A pair whose right half has no rate to play: the pair's zone is left
    // out, and the right half is the one named.
    Sf2TestSample left = sf2Sample("L", 64), right = sf2Sample("R", 64);
    left.type = Sf2Bank::kLeft;
    left.link = 1;
    right.type = Sf2Bank::kRight;
    right.link = 0;
    right.rate = 5;
    const Imported pair(sf2PresetBank({left, right}, {{"I", {withSample(0)}}}, {{"P", {withInstrument(0)}}}));
    EXPECT_TRUE(pair.result.zones.empty());
    ASSERT_EQ(pair.result.damagedSamples.size(), 1u);
    EXPECT_EQ(pair.result.damagedSamples[0].sample, 1);
    // Loop points outside the sample in a zone that does not loop: nothing to tell.
    Sf2TestSample odd = sf2Sample("Odd", 64);
    odd.loopStart = 10;
    odd.loopEnd = 900;
    const Imported quiet(sf2PresetBank({odd}, {{"I", {withSample(0)}}}, {{"P", {withInstrument(0)}}}));
    EXPECT_EQ(quiet.result.zones.size(), 1u);
    EXPECT_FALSE(quiet.result.damaged());
}

// The General MIDI banks Debian ships: every preset imports with zones that
// name usable samples and sane values.
class DebianBank : public testing::TestWithParam<const char*> {};

TEST_P(DebianBank, EveryPresetImports)
{
    const std::string path = std::string("/usr/share/sounds/sf2/") + GetParam();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed (Debian packages timgm6mb-soundfont, fluid-soundfont-gm)";
    Sf2Bank bank;
    ASSERT_EQ(bank.open(nativePath(path)), Sf2Bank::Status::ok);
    ASSERT_GE(bank.presets().size(), 128u);
    EXPECT_EQ(bank.damage(), std::vector<std::string>{}) << "a sound bank is told as damaged";
    Sf2PresetImport importer(bank);
    size_t zones = 0, stereo = 0, looped = 0;
    for (size_t p = 0; p < bank.presets().size(); ++p) {
        const Result result = importer.importPreset(static_cast<int>(p));
        ASSERT_EQ(result.status, Sf2PresetImport::Status::ok) << result.name;
        EXPECT_FALSE(result.zones.empty()) << result.name;
        for (const Sf2ConvertedZone& z : result.zones) {
            const auto& header = bank.samples()[static_cast<size_t>(z.leftSample)];
            EXPECT_TRUE(header.usable);
            EXPECT_GE(header.sampleRate, 1000u);
            EXPECT_LE(z.keyLow, z.keyHigh) << result.name;
            EXPECT_TRUE(z.rootKey >= 0 && z.rootKey <= 127);
            EXPECT_TRUE(z.tune > 1.0f / 1024 && z.tune < 1024.0f) << result.name << " tune " << z.tune;
            EXPECT_TRUE(z.volumeEnvelope.attack >= 0 && z.volumeEnvelope.release < 200000.0f) << result.name;
            EXPECT_TRUE(z.cutoff >= 0 && z.cutoff <= 1);
            if (z.loop) {
                EXPECT_LE(z.loopEnd, header.end - header.start);
            }
            if (z.rightSample >= 0) {
                // The halves of a pair belong together: same rate, left and right.
                const auto& right = bank.samples()[static_cast<size_t>(z.rightSample)];
                EXPECT_EQ(right.sampleRate, header.sampleRate) << result.name << " " << header.name;
                EXPECT_TRUE((header.type & Sf2Bank::kLeft) && (right.type & Sf2Bank::kRight)) << header.name;
                ++stereo;
            }
            looped += z.loop;
        }
        zones += result.zones.size();
    }
    EXPECT_GT(zones, bank.presets().size());
    EXPECT_GT(looped, 0u);
    // Debian's banks link no pairs (FluidR3 writes link 0 everywhere): their
    // left and right halves stay panned mono zones.
    RecordProperty("stereoZones", static_cast<int>(stereo));
}

INSTANTIATE_TEST_SUITE_P(Sf2, DebianBank, testing::Values("TimGM6mb.sf2", "FluidR3_GM.sf2"));

TEST(Sf2PresetImport, PairsFollowTheHalfThatLinksRight)
{
    // The left half links to a mono sample, as some banks write it; the
    // right half links to the left. A left sample linking to another left
    // one pairs with nothing.
    Sf2TestSample mono = sf2Sample("Mono", 64), left = sf2Sample("Str L", 64), right = sf2Sample("Str R", 64),
                  lonely = sf2Sample("Lone L", 64);
    left.type = Sf2Bank::kLeft;
    left.link = 0;
    right.type = Sf2Bank::kRight;
    right.link = 1;
    lonely.type = Sf2Bank::kLeft;
    lonely.link = 1;
    const Imported imp(sf2PresetBank({mono, left, right, lonely},
                                     {{"I", {withSample(1, {{43, sf2Range(0, 60)}}), withSample(2, {{43, sf2Range(0, 60)}}),
                                             withSample(3, {{43, sf2Range(61, 127)}})}}},
                                     {{"P", {withInstrument(0)}}}));
    ASSERT_EQ(imp.result.zones.size(), 2u);
    EXPECT_EQ(imp.result.zones[0].leftSample, 1);
    EXPECT_EQ(imp.result.zones[0].rightSample, 2);
    EXPECT_EQ(imp.result.zones[1].leftSample, 3);
    EXPECT_EQ(imp.result.zones[1].rightSample, -1);
}
