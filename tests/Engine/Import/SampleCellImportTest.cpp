/*
 * Turns parsed instruments into zones, groups and start criteria of a Multi and checks the
 * outcome. A test describes a file as a FileLayout, and SampleCellFixture::run writes it with
 * instrumentFile, parses it and passes it to importSampleCellInstrument for slot 2. A fake loader
 * stands for the sample files, so removing a name from it before run makes that sample missing.
 * Questions are collected and answered with the value given to run.
 */
#include "Engine/Import/SampleCell/SampleCellImport.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "ImportTestSupport.h"
#include "support/FakeSampleMemory.h"
#include "support/SampleCellWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One zone as stored in the file: a pair of sample indices, where -1 stands for none, with the
// velocity split in steps of 8.
struct Layer {
    int sampleA;
    int sampleB;
    int split;
    int volume;
};

// Describes an instrument file; the defaults give one that imports without questions. The number
// in front of each list of layers is the top key of that key group.
struct FileLayout {
    SampleCellForm form = SampleCellForm::MacForm;
    bool general = true;
    std::vector<std::pair<int, std::vector<Layer>>> keyGroups;
    std::vector<std::string> files;
    std::string fileType = "AIFF";
    std::vector<SampleCellModulation> modulations;
    bool foreign = false;
};

std::vector<uint8_t> instrumentFile(const FileLayout& layout)
{
    SampleCellWriter w(layout.form, "SCin");
    if (layout.foreign)
        w.chunk("FILA", {0, 0, 0, 0});
    if (layout.general) {
        std::vector<uint8_t> g;
        for (int offset = 8; offset < 68; offset += 2) {
            // The words read back are MIDI channel 2 at offset 10, high key 100 at 14, tune -99 at
            // 20 and volume 99 at 54.
            const int v = offset == 10 ? 2 : offset == 14 ? 100 : offset == 16 ? 1 : offset == 18 ? 2
                : offset == 20 ? -99 : offset == 24 ? 1 : offset == 54 ? 99 : offset == 66 ? 255 : 0;
            w.put16(g, v);
        }
        w.chunk("GenP", g);
    }
    std::vector<uint8_t> keys;
    w.put16(keys, static_cast<int>(layout.keyGroups.size()));
    w.put16(keys, 0);
    w.put16(keys, 0);
    for (const auto& [top, layers] : layout.keyGroups) {
        w.put16(keys, top);
        w.put16(keys, 0);
        w.put16(keys, static_cast<int>(layers.size()));
        for (const Layer& l : layers) {
            w.put32(keys, l.sampleA);
            w.put32(keys, l.sampleB);
            w.put16(keys, l.split);
            w.put16(keys, l.volume);
            w.put16(keys, 0);
            w.put16(keys, 0);
            w.put16(keys, 60);
        }
    }
    w.chunk("KeyP", keys);
    std::vector<uint8_t> samples;
    for (size_t i = 0; i < layout.files.size(); ++i) {
        std::vector<uint8_t> rec;
        w.put32(rec, static_cast<int64_t>(i));
        // The start belongs at byte 10, so the record is padded to there first. The end behind it
        // stays 0.
        rec.resize(10, 0);
        w.put32(rec, 10);
        w.put32(rec, 0);
        rec.resize(64, 0);
        samples.insert(samples.end(), rec.begin(), rec.end());
    }
    w.longList("KeyS", static_cast<int64_t>(layout.files.size()), 64, samples);
    std::vector<uint8_t> refs;
    for (const std::string& f : layout.files) {
        const std::vector<uint8_t> r = sampleCellFileRef(w, f, layout.fileType);
        refs.insert(refs.end(), r.begin(), r.end());
    }
    w.longList("FILP", static_cast<int64_t>(layout.files.size()), 68, refs);
    // The chunk is left out altogether when there are no modulations.
    if (!layout.modulations.empty()) {
        std::vector<uint8_t> mods;
        for (const SampleCellModulation& m : layout.modulations) {
            w.put16(mods, 0);
            w.put16(mods, m.source);
            w.put16(mods, m.destination);
            w.put16(mods, m.amount);
        }
        w.shortList("ModP", static_cast<int>(layout.modulations.size()), 8, mods);
    }
    return w.bytes();
}

FileLayout threeKeyGroups()
{
    FileLayout s;
    s.files = {"a.aif", "b.aif", "c.aif", "d.aif"};
    // The cases differ on purpose: two layers split by velocity, a pair with only its second
    // sample, and a pair that names sample 3 twice.
    s.keyGroups = {{40, {{0, -1, 0, 99}, {1, -1, 8, 80}}}, {60, {{-1, 2, 0, 99}}}, {127, {{3, 3, 0, 99}}}};
    return s;
}

// Keeps the Multi, the loader and the questions of one import. The context is built from multi and
// loader, so these have to be declared before it.
struct SampleCellFixture {
    FakeSampleMemoryScope memory;
    Multi multi;
    FakeLoader loader;
    SampleCellImportContext context{multi, 2, nullptr, loader};
    std::vector<std::string> questions;

    SampleCellFixture()
    {
        for (const char* f : {"a.aif", "b.aif", "c.aif", "d.aif"})
            loader.add(f, 1000);
    }
    ImportStatus run(const FileLayout& layout, bool answer = true)
    {
        context.ask = [this, answer](const char* q) {
            questions.push_back(q);
            return answer;
        };
        const std::vector<uint8_t> bytes = instrumentFile(layout);
        SampleCellFile file;
        const SampleCellStatus read = file.parse(bytes.data(), bytes.size(), SampleCellKind::Instrument);
        if (read != SampleCellStatus::Ok)
            return static_cast<ImportStatus>(read);
        LocationPath location;
        // No such file is opened. The location supplies the instrument's name, Piano, and the
        // folder in which the samples are sought.
        location.setFromText("/lib/Piano.ins", kStyleSlash);
        return importSampleCellInstrument(context, file, location);
    }
    // Follows the slot's pointer, so it may be used only after an import that filled slot 2. Tests
    // that expect a refusal ask multi instead.
    Instrument& instrument() { return *multi.instrument(2); }
};

class SampleCellImportForms : public testing::TestWithParam<SampleCellForm> {};

TEST_P(SampleCellImportForms, KeyGroupsAndLayersBecomeZones)
{
    SampleCellFixture f;
    FileLayout layout = threeKeyGroups();
    layout.form = GetParam();
    ASSERT_EQ(f.run(layout), ImportStatus::Imported);
    Instrument& ins = f.instrument();
    EXPECT_STREQ(ins.name.c_str(), "Piano");
    EXPECT_EQ(ins.midiChannel, 2);
    EXPECT_EQ(ins.highKey, 100);
    // One octave and two semitones: 12 + 2.
    EXPECT_EQ(ins.transpose, 14);
    // The tune of -99 stands for 50 cents down.
    EXPECT_NEAR(ins.masterTune, std::exp2(-50.0 / 1200), 1e-6);
    EXPECT_FLOAT_EQ(ins.masterVolume, 1.0f);
    EXPECT_EQ(ins.numGroups, 1) << "layers that share every setting share a group";
    ASSERT_EQ(ins.numZones, 4) << "a pair naming one file makes one zone";
    struct Expect {
        int lowKey, highKey, lowVel, highVel;
    };
    // A key group starts one key above the top of the one before: 0 to 40, 41 to 60, 61 to 127.
    // The split of 8 becomes velocity 8 x 8 = 64, so the first layer ends at 63. A layer alone in
    // its key group gets the full range.
    const Expect expect[] = {{0, 40, 1, 63}, {0, 40, 64, 127}, {41, 60, 1, 127}, {61, 127, 1, 127}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Zone& z = *ins.zone(i);
        EXPECT_EQ(z.lowKey, expect[i].lowKey);
        EXPECT_EQ(z.highKey, expect[i].highKey);
        EXPECT_EQ(z.lowVelocity, expect[i].lowVel);
        EXPECT_EQ(z.highVelocity, expect[i].highVel);
        EXPECT_EQ(z.rootKey, 60);
        EXPECT_EQ(z.sampleStart, 10);
    }
    EXPECT_NEAR(ins.zone(1)->zoneVolume, sampleCellGain(80), 1e-7);
    // Volume 0 is 50 dB down at 6 dB for each halving, about 0.0031, and so not silent.
    EXPECT_NEAR(sampleCellGain(0), std::exp2(-50.0 / 6), 1e-6);
    EXPECT_EQ(f.questions.size(), 0u);
    EXPECT_EQ(f.loader.locations[0], "/lib/a.aif");
    // The loader was told of the same files, in the same order, before the first was loaded.
    EXPECT_EQ(f.loader.expectedBeforeLoads, f.loader.locations);
}

INSTANTIATE_TEST_SUITE_P(AllForms, SampleCellImportForms,
                         testing::Values(SampleCellForm::MacForm, SampleCellForm::PcRiff,
                                         SampleCellForm::ReversedForm, SampleCellForm::SwappedRiff));

TEST(SampleCellImport, FailedKeyGroupDoesNotWidenTheNext)
{
    SampleCellFixture f;
    // The sample of the middle key group is now missing, so keys 41 to 60 get no zone. The third
    // must still start at 61 and not reach down to 41.
    f.loader.samples.erase("c.aif");
    ASSERT_EQ(f.run(threeKeyGroups()), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numZones, 3);
    EXPECT_EQ(f.instrument().zone(2)->lowKey, 61);
}

TEST(SampleCellImport, ControllerLayers)
{
    SampleCellFixture f;
    FileLayout layout = threeKeyGroups();
    // Destination 5 lets a controller choose between layers. The first layer's velocities 1 to 63
    // become controller values 1 to 63, and its zone is opened to all velocities so that velocity
    // no longer selects.
    layout.modulations = {{3, 5, 50}, {6, 5, 99}};
    ASSERT_EQ(f.run(layout), ImportStatus::Imported);
    Instrument& ins = f.instrument();
    // Start criteria belong to a group, so layers that start on different controller values cannot
    // share one.
    ASSERT_GE(ins.numGroups, 2);
    const StartCriteria& c = ins.group(0)->startCriteria[0];
    EXPECT_EQ(c.mode, kStartOnController);
    EXPECT_EQ(c.controller, 64);
    EXPECT_EQ(c.cc_min, 1);
    EXPECT_EQ(c.cc_max, 63);
    EXPECT_EQ(ins.zone(0)->lowVelocity, 1);
    EXPECT_EQ(ins.zone(0)->highVelocity, 127);
}

TEST(SampleCellImport, QuestionsAndRefusals)
{
    {
        SampleCellFixture f;
        FileLayout layout = threeKeyGroups();
        layout.foreign = true;
        EXPECT_EQ(f.run(layout), ImportStatus::Refused);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
    }
    // The question covers all four references, and the answer decides between importing and
    // refusing the file.
    for (bool yes : {false, true}) {
        SampleCellFixture f;
        FileLayout layout = threeKeyGroups();
        layout.fileType = "SFIL";
        EXPECT_EQ(f.run(layout, yes), yes ? ImportStatus::Imported : ImportStatus::Refused);
        ASSERT_EQ(f.questions.size(), 1u) << "asked once for all references";
        EXPECT_STREQ(f.questions[0].c_str(), kSampleCellSampleTypeQuestion);
    }
    {
        SampleCellFixture f;
        FileLayout layout = threeKeyGroups();
        // Without the general record the import fails and the slot stays empty.
        layout.general = false;
        EXPECT_EQ(f.run(layout, false), ImportStatus::Failed);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
    }
}

TEST(SampleCellImport, StopEmptiesTheSlotAndDamagedIndicesAreSkipped)
{
    {
        SampleCellFixture f;
        // Loading starts with a.aif, so a zone may already exist when b.aif stops the import; the
        // slot still has to end up empty.
        f.loader.samples.erase("b.aif");
        f.loader.missing = 4;
        EXPECT_EQ(f.run(threeKeyGroups()), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
    }
    SampleCellFixture f;
    FileLayout layout = threeKeyGroups();
    // Only the middle layer can sound. Index 77 is past the four samples and is dropped, while its
    // partner 2 is used; the other layers have no valid index at all. The split of 40 would be
    // velocity 320, which kept in 8 bits would wrap to 64.
    layout.keyGroups = {{60, {{-1, -1, 0, 99}, {77, 2, 40, 99}, {9999, -5, 0, 99}}}};
    ASSERT_EQ(f.run(layout), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numZones, 1);
    // A split past 127 is clamped, not wrapped; the range is then put in order.
    EXPECT_EQ(f.instrument().zone(0)->highVelocity, 127);
    EXPECT_LE(f.instrument().zone(0)->lowVelocity, f.instrument().zone(0)->highVelocity);
}

} // namespace
