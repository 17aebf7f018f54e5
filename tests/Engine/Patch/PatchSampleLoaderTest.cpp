/*
 * Loads real sample files from a temporary folder into zones and checks what PatchSampleLoader
 * returns, what it asks the user and what it leaves in the zone. The fixture joins a pool, an
 * instrument with one default group and the loader, and replaces sample memory, free memory
 * readings and search places, so that no test depends on the machine. Questions and file dialogs
 * are answered from scripts that also record what was shown. The tests go from unreadable and odd
 * files through the memory guard and the search for missing samples to the loops and the part of a
 * sample kept in memory.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"

#include "PatchFileTestSupport.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/NativePath.h"
#include "support/PipeWatch.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The order of the members matters. The loader takes the pool in its constructor, so the pool is
// declared first, and the fake sample memory stands before everything that may allocate from it
// and is therefore destroyed last.
class PatchSampleLoaderTest : public ::testing::Test {
protected:
    PatchSampleLoaderTest() : loader(pool)
    {
        instrument.samplePool = &pool;
        instrument.createDefaultGroup(44100.0f, 120.0f);
        // The drives are this test's folder.
        SampleSearchPlaces places;
        // Both hooks keep a search inside the temporary folder: any location counts as lying on
        // that one drive, and the list of further drives is empty. Without them a test could find
        // files of the machine it runs on.
        places.driveOf = [this](const LocationPath&) { return folder(""); };
        places.drives = [] { return std::vector<LocationPath>(); };
        loader.search().setPlaces(places);
        loader.setFreeMemoryProbe([this] {
            // Takes the queued readings one by one and falls back to freeMemory when they are used
            // up. A test can thus give the first reading of a load another value than all later
            // ones.
            if (freeReadings.empty())
                return freeMemory;
            const uint64_t next = freeReadings.front();
            freeReadings.erase(freeReadings.begin());
            return next;
        });
    }
    ~PatchSampleLoaderTest() override
    {
        // Zones are removed from the end while the pool and the loader still exist, so the samples
        // they hold are let go before any member is destroyed.
        while (instrument.numZones > 0)
            instrument.removeZone(instrument.numZones - 1);
    }

    // The location of a folder below the temporary one, or of the temporary folder itself for an
    // empty name. The native path is first built as that of a file, and fileToDirectory() then
    // makes the same path stand for a directory.
    LocationPath folder(const std::string& name) const
    {
        LocationPath path = nativePath(dir.file(name));
        path.fileToDirectory();
        return path;
    }
    Zone& newZone() { return *instrument.addZone(0); }
    // Shortcut for samples that are plain files. Places inside a container need a location built
    // by the test, which then calls the loader directly.
    int load(Zone& zone, const std::string& path, ZoneSampleRequest request = {})
    {
        return loader.loadZoneSample(zone, nativePath(path), request);
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
    SamplePool pool;
    Instrument instrument;
    PatchSampleLoader loader;
    // 4 GiB, enough to keep the memory guard quiet in the tests that are not about it.
    uint64_t freeMemory = 1ull << 32;
    std::vector<uint64_t> freeReadings; // read before freeMemory
};

TEST_F(PatchSampleLoaderTest, FilesThatCannotBeReadAskWhetherToGoOn)
{
    const std::vector<int32_t> frames(64, 1000);
    // goOn is the result expected when the user chooses to continue. With No the result is
    // kLoadAborted whatever was wrong with the file.
    const struct {
        const char* name;
        std::string bytes;
        const char* question;
        int goOn;
    } cases[] = {
        {"damaged.wav", riffWave(riffChunk("fmt ", fmtBody(WavFormat{}))),
         "ERROR: could not load sample (file seems to be corrputed)\n\ndamaged.wav\n\nContinue loading?",
         PatchSampleLoader::kSampleUnreadable},
        {"feature.wav", wavFile(WavFormat{1, 16, 44100, 0x55}, pcmLE(frames, 16)),
         "ERROR: could not load sample (unsupported format feature)\n\nfeature.wav\n\nContinue loading?",
         PatchSampleLoader::kSampleUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        for (const bool yes : {true, false}) {
            platform::ScriptedUserMessages answers({yes ? "Yes" : "No"});
            Zone& zone = newZone();
            // Yes and No each get a new zone and a new script with a single answer. Exactly one
            // question may come per load, and in both cases the zone is left without a sample.
            EXPECT_EQ(load(zone, dir.file(c.name)), yes ? c.goOn : PatchSampleLoader::kLoadAborted);
            EXPECT_EQ(zone.sample, nullptr);
            ASSERT_EQ(answers.shown().size(), 1u);
            EXPECT_EQ(answers.shown()[0].text, c.question);
            EXPECT_EQ(answers.shown()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
        }
    }
    {
        // An image in a format the container does not hold.
        writeFileBytes(dir.file("odd.qzs"), writeMonolith(monolithFolder("", {monolithFile("odd.wav", monolithSampleEntry(3, "RIFF"))}),
                                                          MonolithReader::kOffsetKey));
        // The location names the container and the file inside it. The question shows the inner
        // name odd.wav, not the name of the container.
        LocationPath odd;
        ASSERT_TRUE(odd.makeMonolithLocation(nativePath(dir.file("odd.qzs")), nativePath("odd.wav")));
        platform::ScriptedUserMessages answers({"Yes"});
        EXPECT_EQ(loader.loadZoneSample(newZone(), odd, {}), PatchSampleLoader::kSampleUnreadable);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].text, "ERROR: could not load sample (unsupported format)\n\nodd.wav\n\nContinue loading?");
    }
    // Without anybody to ask, the load goes on without the sample.
    loader.setInteractive(false);
    // A script without answers. Nothing may be asked from here on, so its list of shown messages
    // has to stay empty. The results still tell the two cases apart: a damaged file is unreadable,
    // a missing one is ignored.
    platform::ScriptedUserMessages none;
    EXPECT_EQ(load(newZone(), dir.file("damaged.wav")), PatchSampleLoader::kSampleUnreadable);
    EXPECT_EQ(load(newZone(), dir.file("missing.wav")), PatchSampleLoader::kSampleIgnored);
    EXPECT_TRUE(none.shown().empty());
}

// A folder, a named pipe or a device where a sample file should be, or
// where the container that holds it should be, is no sample: the user is
// told what stands there, and the load goes on without it, without a wait
// on the pipe and without a search for the file.
TEST_F(PatchSampleLoaderTest, WhatIsNotAFileIsNamedAndTheLoadGoesOnWithoutIt)
{
    // Opening a named pipe for reading blocks until somebody opens it for writing, and nobody does
    // here. The loader therefore has to find out what stands at the path before it opens it, for
    // the sample as well as for the container.
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.qzs").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.wav"));
    // A link to a device that delivers zeros without end. The kind reported is that of the link's
    // target, so the expected answer is a device and not a link.
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.wav"));
    // Where a search would find them.
    std::filesystem::create_directory(dir.file("elsewhere"));
    for (const char* name : {"pipe.wav", "folder.wav", "zero.wav"})
        writeSampleFile(dir.file(std::string("elsewhere/") + name), 100, 0);
    // The watches cover the whole test. Whether one of them had to release a reader waiting on its
    // pipe is checked at the very end, after all loads.
    const PipeWatch watchSample(dir.file("pipe.wav"), std::chrono::seconds(20));
    const PipeWatch watchContainer(dir.file("pipe.qzs"), std::chrono::seconds(20));
    LocationPath inPipe;
    ASSERT_TRUE(inPipe.makeMonolithLocation(nativePath(dir.file("pipe.qzs")), nativePath("a.wav")));
    // shownName is the name in the question and reason the text for the list of samples left out.
    // For the sample inside the pipe container, the name is that of the inner file while the kind
    // describes the container.
    const struct {
        LocationPath location;
        const char* shownName;
        platform::FileKind kind;
        const char* reason;
    } cases[] = {
        {nativePath(dir.file("pipe.wav")), "pipe.wav", platform::FileKind::NamedPipe, "cannot be read: it is a named pipe"},
        {inPipe, "a.wav", platform::FileKind::NamedPipe, "cannot be read: it is a named pipe"},
        {nativePath(dir.file("folder.wav")), "folder.wav", platform::FileKind::Folder, "cannot be read: it is a folder"},
        {nativePath(dir.file("zero.wav")), "zero.wav", platform::FileKind::Device, "cannot be read: it is a device"},
    };
    ZoneSampleRequest request;
    request.baseFolder = folder("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownName);
        for (const bool yes : {true, false}) {
            platform::ScriptedUserMessages answers({yes ? "Yes" : "No"});
            Zone& zone = newZone();
            EXPECT_EQ(loader.loadZoneSample(zone, c.location, request),
                      yes ? PatchSampleLoader::kSampleNotAFile : PatchSampleLoader::kLoadAborted);
            EXPECT_EQ(zone.sample, nullptr);
            ASSERT_EQ(answers.shown().size(), 1u);
            EXPECT_EQ(answers.shown()[0].text, std::string("ERROR: could not load sample (it is ")
                                                   + platform::fileKindText(c.kind) + ", not a file)\n\n" + c.shownName
                                                   + "\n\nContinue loading?");
        }
    }
    // Without anybody to ask, nor the search beside the patch.
    loader.setInteractive(false);
    // Looking beside the patch is switched on to show that it does not apply here. Good files of
    // the same names wait in the folder elsewhere, below the base folder, and samplesFound() must
    // still be 0.
    loader.setFindBesidePatch(true);
    platform::ScriptedUserMessages none;
    for (const auto& c : cases)
        EXPECT_EQ(loader.loadZoneSample(newZone(), c.location, request), PatchSampleLoader::kSampleNotAFile)
            << c.shownName;
    EXPECT_TRUE(none.shown().empty());
    EXPECT_EQ(loader.samplesFound(), 0);
    const std::vector<PatchSampleLoader::LeftOutSample>& leftOut = loader.leftOut();
    // The four places were loaded twelve times in all, twice each with an answer and once without
    // questions, and the list holds one entry for each place, in the order of the cases.
    ASSERT_EQ(leftOut.size(), std::size(cases));
    for (size_t i = 0; i < leftOut.size(); ++i) {
        EXPECT_TRUE(leftOut[i].location.equals(cases[i].location, true)) << cases[i].shownName;
        EXPECT_EQ(leftOut[i].result, PatchSampleLoader::kSampleNotAFile) << cases[i].shownName;
        EXPECT_EQ(leftOut[i].standing, cases[i].kind) << cases[i].shownName;
        EXPECT_EQ(PatchSampleLoader::leftOutReason(leftOut[i]), cases[i].reason);
    }
    EXPECT_FALSE(watchSample.released()) << "the load waited on the named pipe";
    EXPECT_FALSE(watchContainer.released()) << "the load waited on the named pipe";
}

// A sample that stands at its place but cannot be opened (a link that
// leads to itself) is no missing one: a load without questions names it as
// unreadable with the system's cause, whether or not it may look beside the
// patch, and takes no namesake there in its place.
TEST_F(PatchSampleLoaderTest, ASampleThatCannotBeOpenedIsUnreadableAndNothingTakesItsPlace)
{
    std::filesystem::create_directories(dir.file("Samples"));
    // The target is relative to the link's own folder, so the link points at itself and opening it
    // fails with ELOOP. That is another error than the one for a file that does not exist, and the
    // loader must keep the two apart.
    std::filesystem::create_symlink("loop.wav", dir.file("Samples/loop.wav"));
    std::filesystem::create_directories(dir.file("patch/Other"));
    // A good sample of the same name below the base folder. Were the broken link treated as
    // missing, the second round of the loop, which may look beside the patch, would load this one.
    writeSampleFile(dir.file("patch/Other/loop.wav"), 100, 0);
    ZoneSampleRequest request;
    request.baseFolder = folder("patch");
    loader.setInteractive(false);
    platform::ScriptedUserMessages none;
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "looking beside the patch" : "not looking");
        loader.setFindBesidePatch(beside);
        Zone& zone = newZone();
        EXPECT_EQ(load(zone, dir.file("Samples/loop.wav"), request), PatchSampleLoader::kSampleUnreadable);
        EXPECT_EQ(zone.sample, nullptr);
    }
    EXPECT_EQ(loader.samplesFound(), 0);
    // Both rounds left out the same location, which makes one entry and not two. The reason ends
    // with the system's own message for the error.
    ASSERT_EQ(loader.leftOut().size(), 1u);
    EXPECT_EQ(PatchSampleLoader::leftOutReason(loader.leftOut()[0]),
              "cannot be read: Too many levels of symbolic links");
    EXPECT_TRUE(none.shown().empty());
}

TEST_F(PatchSampleLoaderTest, SampleTooLargeForMemoryAsksWhetherToGoOn)
{
    writeSampleFile(dir.file("big.wav"), 4000, 0);
    // The file itself is good, and the load fails only when memory for its frames is wanted.
    // Reading and checking the header must have worked before that.
    memory.system.failAllocationsAfter = 0;
    platform::ScriptedUserMessages answers({"Yes"});
    Zone& zone = newZone();
    EXPECT_EQ(load(zone, dir.file("big.wav")), PatchSampleLoader::kSampleNoMemory);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text,
              "ERROR: could not load sample (no big enough memory block available)\n\nbig.wav\n\nContinue loading?");
}

TEST_F(PatchSampleLoaderTest, TheMemoryGuardAsksOncePerLoad)
{
    // Each sample takes about 8000 bytes; 20000 were free when the load
    // began, and later readings stay above the low mark.
    for (int i = 0; i < 6; ++i)
        writeSampleFile(dir.file("s" + std::to_string(i) + ".wav"), 4000, 0);
    // Only the first reading, taken when the load begins, returns 20000. The later ones return the
    // 4 MiB set below, so just the sum of the samples loaded since the start can bring the
    // question.
    freeReadings = {20000};
    freeMemory = 4ull << 20;
    platform::ScriptedUserMessages answers({"Yes"});
    ZoneSampleRequest request;
    // After s0 and s1 about 16000 bytes are taken, and s2 would bring the sum to 24000, above
    // 20000, so the question comes at i = 2. If the repeated loads of s0.wav counted, it would
    // already come at i = 1. After Yes the rest of the load is not asked about again.
    for (int i = 0; i < 6; ++i) {
        request.firstSample = i == 0;
        EXPECT_EQ(load(newZone(), dir.file("s" + std::to_string(i) + ".wav"), request), 0) << i;
        // A sample another zone holds already counts nothing.
        EXPECT_EQ(load(newZone(), dir.file("s0.wav"), {}), 0);
        EXPECT_EQ(answers.shown().size(), i < 2 ? 0u : 1u) << i;
    }
    EXPECT_EQ(answers.shown()[0].text,
              "Physical memory is getting low!\nLoading more samples might cause problems\n\nReally proceed loading?");

    // A new load arms it again; No stops the load.
    platform::ScriptedUserMessages stop({"No"});
    freeMemory = 1000;
    // firstSample marks the beginning of a load and makes the guard ask again after the Yes given
    // before. A zone from the loop still holds s5.wav, but with only 1000 bytes free the question
    // comes all the same.
    request.firstSample = true;
    EXPECT_EQ(load(newZone(), dir.file("s5.wav"), request), PatchSampleLoader::kLoadAborted);
    EXPECT_EQ(stop.shown().size(), 1u);
}

TEST_F(PatchSampleLoaderTest, TheMissingSampleQuestionOffersWhatTheLocationAllows)
{
    LocationPath sf2;
    ASSERT_TRUE(sf2.makeSf2Location(nativePath("/gone/bank.sf2"), String("Piano"), String(), String()));
    LocationPath monolith;
    ASSERT_TRUE(monolith.makeMonolithLocation(nativePath("/gone/kit.qzs"), nativePath("a.wav")));
    // The buttons are listed in the order shown. A place inside a SoundFont can be picked by hand
    // but not searched for, so Auto-Find is absent there. The last case is a plain path for which
    // the test switches both offers off.
    const struct {
        const char* what;
        LocationPath location;
        std::vector<std::string> buttons;
    } cases[] = {
        {"plain file", nativePath("/gone/a.wav"), {"Find", "Auto-Find", "Ignore", "Abort Loading", "Retry"}},
        {"monolith", monolith, {"Find", "Auto-Find", "Ignore", "Abort Loading", "Retry"}},
        {"SoundFont", sf2, {"Find", "Ignore", "Abort Loading", "Retry"}},
        // What an AKAI disk allows.
        {"neither", nativePath("/gone/b.wav"), {"Ignore", "Abort Loading", "Retry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int kind = c.location.locationClass();
        const bool neither = std::string(c.what) == "neither";
        const bool autoFind = !neither && (kind == kClassFileSystem || kind == kClassMonolith);
        // The check box comes with Auto-Find and hands back what the user
        // made of it.
        bool nonInteractive = false;
        // The script ticks the check box and then chooses Retry. Where the question has no check
        // box, the tick has nothing to act on and nonInteractive keeps the false it was given.
        platform::ScriptedUserMessages answers({"[x] Retry"});
        EXPECT_EQ(PatchSampleLoader::askAboutMissingSample(c.location, !neither, autoFind, &nonInteractive),
                  PatchSampleLoader::kMissingRetry);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].buttons, c.buttons);
        EXPECT_EQ(answers.shown()[0].checkBoxLabel,
                  autoFind ? "non-interactive (don't ask for found samples)" : "");
        EXPECT_FALSE(answers.shown()[0].checked);
        EXPECT_EQ(nonInteractive, autoFind);
    }
}

TEST_F(PatchSampleLoaderTest, FindCancelledAsksAgainAndAPickedFileLoads)
{
    ::mkdir(dir.file("elsewhere").c_str(), 0755);
    writeSampleFile(dir.file("elsewhere/found.wav"), 3000, 0);
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    // The dialog answers are used in order. The first Find is cancelled, which must lead back to
    // the same question and not to a failed load; the second Find gets the path of a real file.
    dialogs.answerCancelled();
    dialogs.answerPath(dir.file("elsewhere/found.wav"));
    // The two Find answers belong to the missing sample question. After the file is picked one
    // more message appears, and No answers it, which makes three messages in all.
    platform::ScriptedUserMessages answers({"Find", "Find", "No"});
    Zone& zone = newZone();
    EXPECT_EQ(load(zone, dir.file("gone.wav")), 0);
    ASSERT_NE(zone.sample, nullptr);
    EXPECT_EQ(std::string(zone.sample->path.toNativeText().c_str()), dir.file("elsewhere/found.wav"));
    EXPECT_EQ(dialogs.fileRequests.size(), 2u);
    ASSERT_EQ(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[1].text, answers.shown()[0].text);
    EXPECT_EQ(loader.samplesFound(), 1);
}

TEST_F(PatchSampleLoaderTest, EachAnswerOfTheUserInterfacesQuestionDoesWhatItSays)
{
    ::mkdir(dir.file("patch").c_str(), 0755);
    ::mkdir(dir.file("picked").c_str(), 0755);
    writeSampleFile(dir.file("patch/auto.wav"), 3000, 0);
    writeSampleFile(dir.file("picked/found.wav"), 3000, 0);
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerPath(dir.file("picked/found.wav"));
    // One round for each answer the question can give. A question hook set by the test replaces
    // the message box here, so the answers are the codes themselves and not button texts.
    const struct {
        const char* missing;
        int answer;
        int result;
        const char* loadedFrom; // empty: no sample
    } cases[] = {
        {"ignored.wav", PatchSampleLoader::kMissingIgnore, PatchSampleLoader::kSampleIgnored, ""},
        {"aborted.wav", PatchSampleLoader::kMissingAbort, PatchSampleLoader::kLoadAborted, ""},
        // Retry after the file came back (the question puts it there).
        {"back.wav", PatchSampleLoader::kMissingRetry, PatchSampleLoader::kSampleLoaded, "back.wav"},
        {"found.wav", PatchSampleLoader::kMissingFind, PatchSampleLoader::kSampleLoaded, "picked/found.wav"},
        // Last: without questions, Auto-Find answers every later sample.
        {"auto.wav", PatchSampleLoader::kMissingAutoFind, PatchSampleLoader::kSampleLoaded, "patch/auto.wav"},
    };
    // Names the folder where Auto-Find looks. The file auto.wav lies in it, while found.wav lies
    // outside and can only be reached through the file dialog.
    loader.beginPatch(folder("patch"));
    loader.search().setNonInteractive(true);
    // The question goes back to none whatever the test's end.
    struct QuestionScope {
        // The hook is static and outlives the loader, and the function set below refers to local
        // variables of this test. Left in place, it would be called with dangling references by a
        // later test.
        ~QuestionScope() { PatchSampleLoader::setMissingSampleQuestion({}); }
    } questionScope;
    for (const auto& c : cases) {
        int asked = 0;
        PatchSampleLoader::setMissingSampleQuestion(
            [&](const std::string&, bool, bool, bool*) {
                // A loader that keeps asking would never return, so a second question is answered
                // with Ignore. The check that asked equals 1 then reports the fault instead of a
                // test that hangs.
                if (++asked > 1)
                    return int(PatchSampleLoader::kMissingIgnore);
                // The file is written before the answer is returned, so the loader finds it at the
                // original place when it tries again.
                if (c.answer == PatchSampleLoader::kMissingRetry)
                    writeSampleFile(dir.file(c.missing), 3000, 0);
                return c.answer;
            });
        Zone& zone = newZone();
        // For Retry the missing path must lie in the temporary folder, because the file is created
        // exactly there. The other cases use a path in a folder that does not exist.
        const std::string gone = c.answer == PatchSampleLoader::kMissingRetry ? dir.file(c.missing)
                                                                             : "/gone/" + std::string(c.missing);
        EXPECT_EQ(load(zone, gone), c.result) << c.missing;
        EXPECT_EQ(asked, 1) << c.missing;
        if (*c.loadedFrom) {
            ASSERT_NE(zone.sample, nullptr) << c.missing;
            EXPECT_EQ(std::string(zone.sample->path.toNativeText().c_str()), dir.file(c.loadedFrom)) << c.missing;
        } else {
            EXPECT_EQ(zone.sample, nullptr) << c.missing;
        }
    }
}

TEST_F(PatchSampleLoaderTest, WithoutQuestionsOneAutoFindAnswersTheRestOfTheLoad)
{
    ::mkdir(dir.file("patch").c_str(), 0755);
    ::mkdir(dir.file("patch/one").c_str(), 0755);
    ::mkdir(dir.file("patch/two").c_str(), 0755);
    writeSampleFile(dir.file("patch/one/a.wav"), 3000, 0);
    writeSampleFile(dir.file("patch/two/b.wav"), 3000, 0);
    // Set before beginPatch(), which must keep it. Otherwise the second sample would ask again,
    // and the script has no answer left for that.
    loader.search().setNonInteractive(true);
    loader.beginPatch(folder("patch"));
    // There is one answer for two missing samples. The second load therefore has to use the
    // earlier choice and search the patch folder by itself, down into its subfolders.
    platform::ScriptedUserMessages answers({"Auto-Find"});
    Zone& a = newZone();
    Zone& b = newZone();
    EXPECT_EQ(loader.loadZoneSample(a, nativePath("/gone/a.wav")), 0);
    // b is not in a's folder: it is searched for without the dialog.
    EXPECT_EQ(loader.loadZoneSample(b, nativePath("/gone/b.wav")), 0);
    ASSERT_NE(a.sample, nullptr);
    ASSERT_NE(b.sample, nullptr);
    EXPECT_EQ(std::string(b.sample->path.toNativeText().c_str()), dir.file("patch/two/b.wav"));
    EXPECT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(loader.search().places().recentFolders.size(), 1u) << "the first sample's folder is remembered";
}

TEST_F(PatchSampleLoaderTest, ASampleWithoutLoopsGetsTheRegionAndItsEighths)
{
    writeSampleFile(dir.file("plain.wav"), 8000, 0);
    // With keepZoneLoops off, the loader may fill in the loops of a zone that has none. The file
    // brings none either, so the loops are worked out from the length of the sample.
    ZoneSampleRequest request;
    request.keepZoneLoops = false;
    Zone& zone = newZone();
    zone.sampleStart = 100;
    ASSERT_EQ(load(zone, dir.file("plain.wav"), request), 0);
    // With 8000 frames and a start at 100, the first loop covers the played region: it begins at
    // 100 and is 7900 long. The step is 1000, so loop 1 begins at 1000, loop 2 at 2000, and each
    // of these is 1000 long. They are only prepared, and the mode stays off.
    const int32_t frames = zone.sample->frameCount;
    const int32_t step = frames / 8;
    EXPECT_EQ(zone.loops[0].loopStart, 100);
    EXPECT_EQ(zone.loops[0].loopLength, frames - 100);
    for (int k = 1; k < kZoneLoops; ++k) {
        EXPECT_EQ(zone.loops[k].loopStart, k * step) << k;
        EXPECT_EQ(zone.loops[k].loopLength, step) << k;
    }
    for (int k = 0; k < kZoneLoops; ++k)
        EXPECT_EQ(zone.loops[k].mode, kLoopOff) << k;
    // The group's unset time ranges take the played length.
    EXPECT_GT(zone.group->grain.noteValue_speed.referenceMs, 0.0f);
}

// Only a forward-playing streaming group streams its samples: their memory
// keeps the preload from the zone's sample start on (and a few frames
// more); every other zone holds its sample whole.
TEST_F(PatchSampleLoaderTest, OnlyForwardStreamingGroupsKeepJustTheHeadOfTheirSamples)
{
    writeSampleFile(dir.file("long.wav"), 8000, 0);
    // The last two numbers are what the sample must report after the load: how many frames it
    // holds and which is the first of them. Cases that hold the whole sample leave the latter at
    // 0, even though the zone starts at frame 100.
    struct Case {
        const char* name;
        int32_t mode;
        bool reverse;
        int32_t bufferBytes;
        int32_t framesInMemory;
        int32_t firstInMemory = 0;
    };
    // A buffer of 4000 bytes holds 2000 frames of 16 bits in one channel. The additional room
    // frames are the few more kept after them.
    const int32_t head = 2000 + kChannelRoomFrames;
    const Case cases[] = {
        {"streaming", kGrainStreaming, false, 4000, head, 100},
        {"streaming, reversed", kGrainStreaming, true, 4000, 8000},
        {"streaming without a buffer", kGrainStreaming, false, 0, 8000},
        {"plain sampler", kGrainSampler, false, 4000, 8000},
        {"time machine", kGrainTimeMachine, false, 4000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zone& zone = newZone();
        zone.sampleStart = 100;
        // Mode and direction belong to the group and not to the zone, so each case sets both
        // before its load, and nothing carries over from the case before.
        zone.group->grain.type = c.mode;
        zone.group->reverse = c.reverse ? 1 : 0;
        ZoneSampleRequest request;
        request.streamBufferSize = c.bufferBytes;
        request.analyse = false;
        ASSERT_EQ(load(zone, dir.file("long.wav"), request), 0);
        ASSERT_NE(zone.sample, nullptr);
        // The length of the sample is that of the file, however little of it is in memory. Code
        // that reads frames has to go by framesInMemory() and firstFrameInMemory() instead.
        EXPECT_EQ(zone.sample->frameCount, 8000);
        EXPECT_EQ(zone.sample->framesInMemory(), c.framesInMemory);
        EXPECT_EQ(zone.sample->firstFrameInMemory(), c.firstInMemory);
        // The zone goes before the next case, so that its sample is not still held with the memory
        // layout of this one when the same file is loaded again.
        instrument.removeZone(instrument.numZones - 1);
    }
}

TEST_F(PatchSampleLoaderTest, LoopsOfTheFileAreTakenWhenTheZoneHasNone)
{
    const std::vector<int32_t> values(6000, 500);
    // The loop end in a smpl chunk is the last frame played, not the one after it. A loop from
    // 1000 to 2999 therefore gives the zone a length of 2999 - 1000 + 1 = 2000.
    writeBytes(dir.file("looped.wav"), wavFile(WavFormat{}, pcmLE(values, 16),
                                               riffChunk("smpl", smplBody(60, {WavLoop{1000, 2999, 0}}))));
    ZoneSampleRequest request;
    request.keepZoneLoops = false;
    Zone& zone = newZone();
    ASSERT_EQ(load(zone, dir.file("looped.wav"), request), 0);
    EXPECT_TRUE(zone.loops[0].isActive());
    EXPECT_EQ(zone.loops[0].loopStart, 1000);
    EXPECT_EQ(zone.loops[0].loopLength, 2000);

    // A zone with a loop of its own keeps it.
    Zone& own = newZone();
    // One active loop in any place is enough for the zone to count as having loops. The file's
    // loop is then not taken at all, so loop 0 stays inactive although it was free, and
    // keepZoneLoops being off does not change that.
    own.loops[2].mode = kLoopUntilEnd;
    own.loops[2].loopStart = 7;
    own.loops[2].loopLength = 9;
    ASSERT_EQ(load(own, dir.file("looped.wav"), request), 0);
    EXPECT_EQ(own.loops[2].loopStart, 7);
    EXPECT_FALSE(own.loops[0].isActive());
}

} // namespace
