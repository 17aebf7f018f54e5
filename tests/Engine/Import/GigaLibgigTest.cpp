// GigaStudio files written by libgig, another implementation of the format,
// read and imported here: the reader's idea of the layout is checked against
// files it did not write itself.
#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Giga/GigaImport.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "support/FakeSampleMemory.h"
#include "support/TempDir.h"
#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#if GW_HAVE_LIBGIG
#include <gig.h>
#endif

#include <vector>

namespace {

#if GW_HAVE_LIBGIG
// A gig file of the second format version (the chunk layout the reader
// knows): one program whose region over keys 40..70 is split by velocity at
// 63 into two waves, the loud one looped.
void writeLibgigFile(const std::string& path)
{
    gig::File file;
    *file.pVersion = DLS::version_t{0, 2, 19992, 19996};
    // The order matters: index 0 is the soft wave and index 1 the loud one, and the dimension
    // regions pick their waves by that index.
    std::vector<gig::Sample*> samples;
    for (const char* name : {"soft", "loud"}) {
        gig::Sample* s = file.AddSample();
        s->pInfo->Name = name;
        s->Channels = 1;
        s->BitDepth = 16;
        s->FrameSize = 2;
        s->SamplesPerSecond = 44100;
        // Fixes the length at 1000 frames before Save, so that the saved file has room for the
        // data written afterwards.
        s->Resize(1000);
        samples.push_back(s);
    }
    gig::Instrument* instrument = file.AddInstrument();
    instrument->pInfo->Name = "Libgig Program";
    gig::Region* region = instrument->AddRegion();
    region->SetSample(samples[0]);
    region->SetKeyRange(40, 70);
    // One bit gives two zones, so adding this dimension leaves two dimension regions to fill, one
    // for each wave.
    gig::dimension_def_t velocity{gig::dimension_velocity, 1, 2, gig::split_type_normal, 0.0f};
    region->AddDimension(&velocity);
    // Zone 0 gets root key 52 and velocities up to 63, zone 1 root key 53 and velocities up to
    // 127. The differing roots show later which zone was read from which region.
    for (int i = 0; i < 2; ++i) {
        gig::DimensionRegion* d = region->pDimensionRegions[i];
        d->pSample = samples[static_cast<size_t>(i)];
        d->UnityNote = static_cast<uint8_t>(52 + i);
        d->VelocityUpperLimit = i == 0 ? 63 : 127;
    }
    DLS::sample_loop_t loop{sizeof(DLS::sample_loop_t), 0, 100, 800};
    region->pDimensionRegions[1]->AddSampleLoop(&loop);
    file.Save(path);
    // libgig writes sample data straight into the saved file, so this step has to come after Save.
    std::vector<int16_t> data(1000, 1000);
    for (gig::Sample* s : samples)
        s->Write(data.data(), data.size());
}
#endif

} // namespace

TEST(GigaLibgig, ReadsAndImportsAFileWrittenByLibgig)
{
#if !GW_HAVE_LIBGIG
    GTEST_SKIP() << "libgig-dev is not installed";
#else
    FakeSampleMemoryScope memory;
    TempDir dir;
    const std::string path = dir.file("libgig.gig");
    writeLibgigFile(path);
    LocationPath container;
    container.parseNative(path.c_str(), kStyleNative);

    DlsReader reader;
    ASSERT_EQ(reader.load(container), kDlsLoaded);
    const DlsCollection& c = *reader.collection();
    ASSERT_EQ(c.instrumentTotal(), 1);
    EXPECT_STREQ(c.instruments[0].name.c_str(), "Libgig Program");
    ASSERT_EQ(c.waveCount(), 2);
    EXPECT_STREQ(c.wave(1)->name.c_str(), "loud");
    // The length counts frames, not bytes: 1000 frames of 16-bit mono take 2000 bytes.
    EXPECT_EQ(reader.compressedWaveLength(1), 1000u);

    // The loader is given the wave names stored in the file, which are the names the import has to
    // ask for.
    FakeLoader loader;
    loader.add("soft", 1000);
    loader.add("loud", 1000);
    Multi multi;
    GigaImportContext context{multi, 0, nullptr, loader, reader};
    context.editionFlags = kFeatureGigaImport;
    LocationPath program;
    ASSERT_TRUE(program.makeGigaLocation(container, String(), String("Libgig Program"), -1, 0));
    ASSERT_EQ(importGiga(context, program), ImportStatus::Imported);
    const Instrument& ins = *multi.instrument(0);
    ASSERT_EQ(ins.numZones, 2);
    const Zone& soft = *ins.zone(0);
    const Zone& loud = *ins.zone(1);
    EXPECT_EQ(soft.lowKey, 40);
    EXPECT_EQ(soft.highKey, 70);
    EXPECT_EQ(soft.rootKey, 52);
    EXPECT_EQ(soft.highVelocity, 63);
    // The writer sets upper velocity limits only, so this lower limit has to be derived from the
    // zone below: 63 + 1 = 64.
    EXPECT_EQ(loud.lowVelocity, 64);
    EXPECT_EQ(loud.rootKey, 53);
    EXPECT_EQ(loud.loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(loud.loops[0].loopStart, 100);
    EXPECT_EQ(loud.loops[0].loopLength, 800);
    // The slot is emptied while the loader and the sample memory scope still exist.
    multi.clearSlot(0);
#endif
}
