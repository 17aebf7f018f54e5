// Every importer that fills a slot holding an instrument takes the edit lock
// for it; a lock that is refused leaves the slot's instrument as it was and
// fails the import.

#include "AkaiTestRig.h"
#include "Engine/Import/Akai/AkaiImport.h"
#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Exs24/Exs24Import.h"
#include "Engine/Import/Giga/GigaImport.h"
#include "Engine/Import/Halion/HalionImport.h"
#include "Engine/Import/ImportServices.h"
#include "Engine/Import/Lm4/Lm4Import.h"
#include "Engine/Import/SampleCell/SampleCellImport.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "support/DlsWriter.h"
#include "support/FakeSampleMemory.h"
#include "support/Lm4Writer.h"
#include "support/TempDir.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

// The runners import into this slot and occupy fills the same one, so a test decides whether the
// slot is taken just by calling occupy or not.
constexpr int kLockSlot = 4;

// The edit lock as an importer sees it: granted or refused, counted.
struct LockProbe {
    bool grant = true;
    int suspends = 0;
    int resumes = 0;

    // The closures capture this probe by pointer, so the probe must outlive the context they are
    // put into. The grant flag is read when the lock is asked for, not when the closure is made.
    std::function<bool()> suspend()
    {
        return [this] {
            ++suspends;
            return grant;
        };
    }
    std::function<void()> resume()
    {
        return [this] { ++resumes; };
    }
};

// A fresh playground for one import. The memory scope is declared first so that it is set up
// before the Multi and torn down after it. The loader has no samples added, so a load answers its
// `missing` status.
struct Target {
    FakeSampleMemoryScope memory;
    Multi multi;
    FakeLoader loader;
};

using ImportRun = std::function<int(Target&, LockProbe&)>;

// Works for contexts that convert to ImportContext; runAkai assigns the same two callbacks by
// hand.
void takeLock(ImportContext& context, LockProbe& lock)
{
    context.suspend = lock.suspend();
    context.resume = lock.resume();
}

// The status is cast to int, as in the other runners, so that all of them fit the one ImportRun
// signature. A default-made program is enough, because the tests look at the slot and the lock,
// not at imported content.
int runHalion(Target& t, LockProbe& lock)
{
    HalionImportContext context{t.multi, kLockSlot, nullptr, t.loader};
    context.featureFlags = kFeatureHalionImport;
    takeLock(context, lock);
    return static_cast<int>(importHalion(context, HalionProgram(), LocationPath()));
}

int runExs(Target& t, LockProbe& lock)
{
    ExsImportContext context{t.multi, kLockSlot, nullptr, t.loader};
    takeLock(context, lock);
    return static_cast<int>(importExs(context, Exs24File(), LocationPath()));
}

int runSampleCell(Target& t, LockProbe& lock)
{
    SampleCellImportContext context{t.multi, kLockSlot, nullptr, t.loader};
    takeLock(context, lock);
    SampleCellFile file;
    file.hasGeneral = true;
    return static_cast<int>(importSampleCellInstrument(context, file, LocationPath()));
}

int runLm4(Target& t, LockProbe& lock)
{
    Lm4ImportContext context{t.multi, kLockSlot, nullptr, t.loader};
    takeLock(context, lock);
    const std::string script = lm4Script("Kit", "", {{"a.wav"}});
    return static_cast<int>(importLm4Script(context, script.data(), script.size(), LocationPath()));
}

// Goes through a real file, because the importer is given a location rather than parsed data. The
// location names the program inside the container, and that text must match the instrument's name,
// "Program".
int runGiga(Target& t, LockProbe& lock)
{
    GigaTestInstrument instrument;
    instrument.name = "Program";
    GigaTestFile file;
    file.instruments = {instrument};
    TempDir dir;
    const std::string path = dir.file("lib.gig");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the importer opens the file.
    std::ofstream(path, std::ios::binary) << gigaFile(file);
    LocationPath container, program;
    container.parseNative(path.c_str(), kStyleNative);
    EXPECT_TRUE(program.makeGigaLocation(container, String(), String("Program"), -1, 0));
    DlsReader reader;
    GigaImportContext context{t.multi, kLockSlot, nullptr, t.loader, reader};
    context.editionFlags = kFeatureGigaImport;
    takeLock(context, lock);
    return static_cast<int>(importGiga(context, program));
}

// Builds an image with one partition, one volume and one program with a single keygroup, then
// addresses that program by partition 0, volume 0 and its name "PROG".
int runAkai(Target& t, LockProbe& lock)
{
    AkaiTestProgram program;
    program.name = "PROG";
    program.keygroups.resize(1);
    AkaiReaderRig rig(writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"VOL", {}, {program}}}}}));
    LocationPath location;
    location.makeAkaiLocation(rig.device, 0, 0, String(), String(), String("PROG"));
    AkaiImportContext context(t.multi, kLockSlot, nullptr, t.loader);
    context.suspend = lock.suspend();
    context.resume = lock.resume();
    return static_cast<int>(importAkaiProgram(context, location));
}

struct ImporterCase {
    const char* name;
    ImportRun run;
    int failed; // the importer's status for a slot it could not take
};

const ImporterCase kImporters[] = {
    {"HALion", runHalion, static_cast<int>(ImportStatus::Failed)},
    {"EXS24", runExs, static_cast<int>(ImportStatus::Failed)},
    {"SampleCell", runSampleCell, static_cast<int>(ImportStatus::Failed)},
    {"LM4", runLm4, static_cast<int>(ImportStatus::Failed)},
    {"GigaStudio", runGiga, static_cast<int>(ImportStatus::Failed)},
    {"AKAI", runAkai, static_cast<int>(ImportStatus::Failed)},
};

// Returns the instrument so that a test can later compare the slot's pointer with it. The added
// group goes to the end, where the test finds it at numGroups - 1; the count is read back rather
// than assumed, since createInstrument can bring a group of its own.
Instrument* occupy(Multi& multi)
{
    Instrument* instrument = multi.createInstrument(kLockSlot, 44100.0f, 120.0f, nullptr);
    instrument->name = String("Keep");
    instrument->addGroup(-1, 44100.0f, 120.0f)->name = String("Old group");
    return instrument;
}

TEST(ImportEditLock, ARefusedLockLeavesTheSlotAsItWas)
{
    for (const ImporterCase& c : kImporters) {
        // A new Target and probe for each importer keep one importer's instrument and counts from
        // reaching the next check.
        Target t;
        Instrument* before = occupy(t.multi);
        const int groups = before->numGroups;
        LockProbe lock;
        lock.grant = false;
        EXPECT_EQ(c.run(t, lock), c.failed) << c.name;
        EXPECT_EQ(t.multi.instrument(kLockSlot), before) << c.name;
        EXPECT_STREQ(before->name.c_str(), "Keep") << c.name;
        EXPECT_EQ(before->numGroups, groups) << c.name;
        // If the count changed, the old index may no longer exist, so the name is checked only
        // when the count held. The count mismatch has already been reported above.
        if (before->numGroups == groups) {
            EXPECT_STREQ(before->group(groups - 1)->name.c_str(), "Old group") << c.name;
        }
        EXPECT_EQ(lock.suspends, 1) << c.name;
        EXPECT_EQ(lock.resumes, 1) << c.name << ": the refused suspend is still paired";
    }
}

// Success is status 0 for all importers. The test compares names instead of pointers, because a
// new instrument could be allocated at the address of the one it replaced.
TEST(ImportEditLock, AGrantedLockIsTakenOnceAroundReplacingTheInstrument)
{
    for (const ImporterCase& c : kImporters) {
        Target t;
        occupy(t.multi);
        LockProbe lock;
        EXPECT_EQ(c.run(t, lock), 0) << c.name;
        const Instrument* after = t.multi.instrument(kLockSlot);
        EXPECT_TRUE(after && std::string(after->name.c_str()) != "Keep") << c.name << ": the import replaced it";
        EXPECT_EQ(lock.suspends, 1) << c.name;
        EXPECT_EQ(lock.resumes, 1) << c.name;
    }
}

TEST(ImportEditLock, AnEmptySlotIsFilledWithoutTheLock)
{
    for (const ImporterCase& c : kImporters) {
        Target t;
        LockProbe lock;
        // The lock would be refused if asked for, so an importer that takes it for an empty slot
        // fails on its status as well as on the counts.
        lock.grant = false;
        EXPECT_EQ(c.run(t, lock), 0) << c.name;
        EXPECT_NE(t.multi.instrument(kLockSlot), nullptr) << c.name;
        EXPECT_EQ(lock.suspends, 0) << c.name;
        EXPECT_EQ(lock.resumes, 0) << c.name;
    }
}

// A cancelled import empties the slot only under the lock; without it the
// half-made instrument stays, as nothing may touch a slot the render reads.
TEST(ImportEditLock, ACancelledImportEmptiesTheSlotOnlyUnderTheLock)
{
    // When withLock is false the grant value plays no part, as the probe's callbacks are not
    // handed over.
    const struct {
        const char* what;
        bool withLock;
        bool grant;
        bool emptied;
    } cases[] = {
        {"no lock to take", false, false, true},
        {"granted", true, true, true},
        {"refused", true, false, false},
    };
    for (const auto& c : cases) {
        Target t;
        occupy(t.multi);
        LockProbe lock;
        lock.grant = c.grant;
        if (c.withLock)
            clearImportSlot(t.multi, kLockSlot, lock.suspend(), lock.resume());
        else
            clearImportSlot(t.multi, kLockSlot, {}, {});
        EXPECT_EQ(t.multi.instrument(kLockSlot) == nullptr, c.emptied) << c.what;
        // Holds in all three rows: without a lock both counts are 0, and with one a refused
        // suspend must still be answered by a resume.
        EXPECT_EQ(lock.suspends, lock.resumes) << c.what;
    }
}

} // namespace
