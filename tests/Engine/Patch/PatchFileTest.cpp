/*
 * Saves and loads whole patch files, multis, state chunks and module presets against a fake
 * engine, and checks both what arrives and what stays untouched when something fails. Most round
 * trips fill an instrument from a seed, save it, load it into the engine's live multi and compare
 * the two models and their texts. Damaged files are built from text fragments, wrapped by
 * patchFileBytes and loaded; the live multi's text must then be the same before and after. The
 * fake engine counts suspends, resumes and rebuilt slots, which shows how far a load got.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/ModulePreset.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/SaveFormatLevel.h"
#include "platform/UserMessages.h"

#include "PatchFileTestSupport.h"
#include "PatchTextTestSupport.h"
#include "RandomInstrument.h"
#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/ChildProcess.h"
#include "support/CurrentFolderScope.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace patchtest;

namespace {

// Streaming settings as a test needs them, put back afterwards.
class StreamingScope {
public:
    // The buffer size is a process-wide setting. The old value is read in the initialiser list,
    // before the body overwrites it; two nested scopes therefore unwind in the right order.
    explicit StreamingScope(int32_t bufferSize) : mSaved(HsxSettings::bufferSizeHSX.load())
    {
        HsxSettings::bufferSizeHSX = bufferSize;
    }
    ~StreamingScope() { HsxSettings::bufferSizeHSX = mSaved; }

private:
    int32_t mSaved;
};

// Gives each test a temporary folder, a fake engine with a live multi and sample pool, and a
// sample loader that asks no questions unless the test turns that on. load and randomInstrument
// are the two helpers most tests start from.
class PatchFileTest : public ::testing::Test {
protected:
    // samples refers to the engine's pool, so engine has to be declared before it. With
    // interaction off, a missing sample does not lead to a dialog the test did not script.
    PatchFileTest() : samples(engine.pool) { samples.setInteractive(false); }

    // Uses a new PatchLoader for each call and keeps its error text in lastError, because the
    // loader is gone when this returns. Slot -1 leaves the choice of slot to the load: an
    // instrument then goes where its file says.
    int load(const std::string& path, PatchFileKind kind = PatchFileKind::Instrument, int slot = -1)
    {
        PatchLoader loader(engine, samples);
        const int result = loader.load(nativeLocation(path), kind, slot, true);
        lastError = loader.lastError();
        return result;
    }

    // Fills a with a random instrument whose zones play real files in the
    // four formats, kept in a folder below the patch.
    void randomInstrument(uint32_t seed, Instrument& a)
    {
        // Owns the filler's samples until the function ends. By then no zone may point at one of
        // them, which is why the loop below goes over all zones.
        std::vector<std::unique_ptr<Sample>> fakes;
        Filler(seed).instrument(a, fakes);
        a.samplePool = &engine.pool;
        ::mkdir(dir.file("Samples").c_str(), 0755);
        // Maps a filler sample to its pooled one, so that zones which shared a sample still share
        // one afterwards.
        std::map<Sample*, Sample*> real;
        for (int z = 0; z < a.numZones; ++z) {
            Zone& zone = *a.zones[z];
            if (!zone.sample)
                continue;
            // The lookup inserts a null entry for a sample not met before, and the reference lets
            // the result be stored straight into the map.
            Sample*& pooled = real[zone.sample];
            if (!pooled) {
                // The entry was inserted just above, so the count includes it and the numbers
                // start at 1. The number serves as part of the file name and picks the format
                // written.
                const int n = static_cast<int>(real.size());
                // The name holds a non-ASCII letter in UTF-8 and an ampersand, so each saved path
                // goes through text conversion and XML escaping. The seed in the name keeps
                // instruments in one folder apart.
                const std::string path
                    = dir.file("Samples/s" + std::to_string(seed) + "_" + std::to_string(n) + " \xC3\xA9&.wav");
                writeSampleFile(path, std::max<int>(zone.sample->frameCount, 2100), n);
                pooled = engine.pool.acquire(nativeLocation(path), false, 0, 0, nullptr, true);
                ASSERT_NE(pooled, nullptr) << path;
            } else {
                // The pool counts references per zone. The first zone has its own from acquire; a
                // further zone on the same sample must add one, or the sample would be released
                // too early.
                engine.pool.addRef(pooled);
            }
            zone.sample = pooled;
            // As any zone that gets its sample: the group's unset time
            // ranges take the sample's length, and the region's bounds are
            // among the slice markers.
            zone.extendGroupTimeRanges(true, false);
            zone.markRegionBounds();
            // A load snaps the loops that play to the end onto the slice
            // markers in the slice machine (Zone::validateLoops, tested
            // with the slicing): here they play once, and stay as saved.
            if (zone.group && zone.group->grain.type == kGrainSliceMachine && zone.hasSliceMarkers())
                for (LoopRecord& loop : zone.loops)
                    if (loop.mode >= kLoopUntilEnd)
                        loop.mode = kLoopOneShot;
        }
    }

    // The order of these members matters. They are destroyed from the last to the first: the
    // sample loader goes before the engine whose pool it uses, and the memory scope outlasts them
    // both.
    FakeSampleMemoryScope memory;
    RecordingServices services;
    platform::ScriptedUserMessages messages;
    TempDir dir;
    FakePatchEngine engine;
    PatchSampleLoader samples;
    std::string lastError;
};

// --- the header ------------------------------------------------------------------

TEST_F(PatchFileTest, HeaderKeepsEveryFieldAndTakesSwappedBytes)
{
    PatchHeader h = makePatchHeader(PatchFileKind::Multi, 0, 12345);
    unsigned char bytes[PatchHeader::kSize];
    h.encode(bytes);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0xAB);
    EXPECT_EQ(bytes[4], 36);
    EXPECT_EQ(bytes[8], saveFormatLevel.load());
    EXPECT_EQ(bytes[20], 0x11);
    PatchHeader back = PatchHeader::decode(bytes);
    // Starts out as true so that the check is seen to set it to false, and not merely to leave it.
    bool swapped = true;
    EXPECT_EQ(checkPatchHeader(back, PatchFileKind::Multi, swapped), PatchHeaderCheck::Ok);
    EXPECT_FALSE(swapped);
    EXPECT_EQ(back.sampleSizeSum, 12345u);

    PatchHeader reversed = h;
    reversed.byteSwap();
    // The check does more than recognise the reversed bytes: it turns the header back in place,
    // which is why formatLevel reads normally afterwards.
    EXPECT_EQ(checkPatchHeader(reversed, PatchFileKind::Multi, swapped), PatchHeaderCheck::Ok);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(reversed.formatLevel, saveFormatLevel.load());

    PatchHeader other = h;
    EXPECT_EQ(checkPatchHeader(other, PatchFileKind::Instrument, swapped), PatchHeaderCheck::WrongKind);
    // The highest accepted level depends on the kind: 0x80 for instruments and 0x50 for presets.
    // One more than that is too new.
    struct LevelCase {
        PatchFileKind kind;
        uint16_t level;
        PatchHeaderCheck check;
    } levels[] = {
        {PatchFileKind::Instrument, 0x80, PatchHeaderCheck::Ok},
        {PatchFileKind::Instrument, 0x81, PatchHeaderCheck::TooNew},
        {PatchFileKind::Preset, 0x50, PatchHeaderCheck::Ok},
        {PatchFileKind::Preset, 0x51, PatchHeaderCheck::TooNew},
    };
    for (const LevelCase& c : levels) {
        PatchHeader l = makePatchHeader(c.kind, 0, 0);
        // Uses the alternative magic number of each kind, which has to be accepted like the one
        // makePatchHeader sets.
        l.magic = c.kind == PatchFileKind::Preset ? kPresetMagicAlt : kInstrumentMagicAlt;
        l.formatLevel = c.level;
        EXPECT_EQ(checkPatchHeader(l, c.kind, swapped), c.check) << c.level;
    }
}

// --- round trips -------------------------------------------------------------------

TEST_F(PatchFileTest, RandomInstrumentsWithSamplesLoadBackFieldByField)
{
    StreamingScope streaming(65536);
    // Hides the fixture's member of the same name, so the check at the end of this test looks at
    // the messages collected here.
    platform::ScriptedUserMessages messages;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        auto a = std::make_unique<Instrument>();
        randomInstrument(seed, *a);
        const std::string name = "Round trip " + std::to_string(seed);
        a->name = String(name.c_str());
        // Differs from seed to seed. The load below is given no slot, so the instrument can land
        // here just by the number stored in the file.
        const int slot = static_cast<int>(seed % kNumSlots);
        const PatchSaveResult saved = saveInstrument(*a, nativeLocation(dir.file(name + ".qzi")), slot, 97.5f);
        ASSERT_TRUE(saved.ok) << saved.error;
        ASSERT_EQ(load(dir.file(name + ".qzi")), kPatchLoaded) << lastError;
        Instrument* b = engine.live.instrument(slot);
        ASSERT_NE(b, nullptr);
        expectSame(*a, *b);
        // The model comparison sees the fields; comparing the texts also shows a difference in
        // what the next save would write.
        expectSameLines(instrumentText(*b), instrumentText(*a));
        EXPECT_EQ(engine.rebuilt.back(), slot);
        // Samples were opened where the patch said they were, without a search.
        EXPECT_EQ(samples.samplesFound(), 0);
    }
    // Each suspend of the engine must have its resume, or it would stay silent after a load.
    EXPECT_EQ(engine.suspends, engine.resumes);
    for (const platform::UserMessage& m : messages.shown())
        EXPECT_EQ(m.text.find("filter modulations"), std::string::npos) << "a patch of this version needs no warning";
}

TEST_F(PatchFileTest, SavedWithTheirSamplesInstrumentsLoadFromTheCopies)
{
    StreamingScope streaming(65536);
    for (uint32_t seed = 40; seed <= 43; ++seed) {
        SCOPED_TRACE(seed);
        auto a = std::make_unique<Instrument>();
        randomInstrument(seed, *a);
        const std::string name = "Folder " + std::to_string(seed);
        a->name = String(name.c_str());
        // Paths are noted as text before the save. The save writes the copies' locations into the
        // patch, and the check after it makes sure the instrument in memory was not redirected to
        // them.
        std::vector<std::string> original;
        for (int z = 0; z < a->numZones; ++z)
            original.push_back(a->zones[z]->sample ? a->zones[z]->sample->path.toNativeText().c_str() : "");
        ASSERT_TRUE(saveInstrument(*a, nativeLocation(dir.file(name + ".qzi")), 0, 120.0f, kSaveWithSampleFolder).ok);
        // The instrument still names its own samples.
        for (int z = 0; z < a->numZones; ++z) {
            if (a->zones[z]->sample) {
                EXPECT_EQ(original[static_cast<size_t>(z)], a->zones[z]->sample->path.toNativeText().c_str());
            }
        }
        ASSERT_EQ(load(dir.file(name + ".qzi")), kPatchLoaded) << lastError;
        Instrument* b = engine.live.instrument(0);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->numZones, a->numZones);
        std::vector<Sample*> loaded;
        for (int z = 0; z < b->numZones; ++z) {
            Sample* copy = b->zones[z]->sample;
            loaded.push_back(copy);
            // Zones must agree on having a sample at all before the pointers are compared.
            ASSERT_EQ(copy != nullptr, a->zones[z]->sample != nullptr) << z;
            if (!copy)
                continue;
            EXPECT_NE(copy, a->zones[z]->sample);
            EXPECT_NE(std::string(copy->path.toNativeText().c_str()).find(name + " Samples/"), std::string::npos);
            EXPECT_EQ(copy->frameCount, a->zones[z]->sample->frameCount);
            // Puts the original sample in for the comparison, since expectSame would otherwise
            // stumble over the two different sample objects. The path and length of the copy have
            // been checked just above.
            b->zones[z]->sample = a->zones[z]->sample;
        }
        expectSame(*a, *b);
        // Gives the zones their own samples back. The references they hold in the pool belong to
        // the copies, so leaving the originals in place would release the wrong samples later.
        for (int z = 0; z < b->numZones; ++z)
            b->zones[z]->sample = loaded[static_cast<size_t>(z)];
    }
}

TEST_F(PatchFileTest, ContainerAndAbsoluteSavesNameTheSamplesByTheirFullLocations)
{
    StreamingScope streaming(65536);
    auto a = std::make_unique<Instrument>();
    randomInstrument(21, *a);
    // A plain save names samples relative to the patch. Full locations are expected when the
    // caller asks for them, and for a container save even when the caller does not.
    const struct {
        const char* file;
        PatchSaveMode mode;
        bool absolutePaths;
        bool fullLocations;
    } cases[] = {
        {"relative.qzi", kSavePatchOnly, false, false},
        {"absolute.qzi", kSavePatchOnly, true, true},
        {"container.qzi", kSaveMonolith, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A loaded instrument takes its name from the file, so the source gets the file's stem
        // first: "relative.qzi" gives "relative". Otherwise expectSame would find different names.
        a->name = String(std::string(c.file).substr(0, std::string(c.file).find('.')).c_str());
        ASSERT_TRUE(saveInstrument(*a, nativeLocation(dir.file(c.file)), 0, 120.0f, c.mode, nullptr, c.absolutePaths).ok);
        const std::string bytes = readFileBytes(dir.file(c.file));
        ASSERT_GE(bytes.size(), PatchHeader::kSize);
        unsigned char header[PatchHeader::kSize];
        std::memcpy(header, bytes.data(), sizeof header);
        // The header records the mode the file was saved with.
        EXPECT_EQ(PatchHeader::decode(header).moduleKind, c.mode);
        PatchLoader loader(engine, samples);
        ASSERT_EQ(loader.load(nativeLocation(dir.file(c.file)), PatchFileKind::Instrument, 0, true), kPatchLoaded);
        expectSame(*a, *engine.live.instrument(0));
        // The first zone's stored location, decoded.
        const std::string stored = inflatedFrom(bytes, PatchHeader::kSize);
        // Looks into the stored text because the loaded model cannot tell the cases apart:
        // relative or full, the samples resolve to the same files.
        const std::string key = "name=\"file_ex\" value=\"";
        const size_t at = stored.find(key);
        ASSERT_NE(at, std::string::npos);
        // Cuts out what lies between the key and the next quote. A quote inside the value would
        // have been escaped, so the first one found ends it.
        std::string value = stored.substr(at + key.size(), stored.find('"', at + key.size()) - at - key.size());
        // The value is still XML-escaped, and the sample names contain an ampersand. The search
        // goes on one character after each replacement, so that an ampersand just produced is not
        // taken for the start of another entity.
        for (const auto& [entity, text] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&apos;", "'"}}) {
            for (size_t e = value.find(entity); e != std::string::npos; e = value.find(entity, e + 1))
                value.replace(e, entity.size(), text);
        }
        LocationPath first;
        first.decode(value.c_str());
        EXPECT_EQ(first.isAbsolute(), c.fullLocations) << value;
    }
}

TEST_F(PatchFileTest, PatchesLoadFromInsideAContainer)
{
    StreamingScope streaming(65536);
    auto a = std::make_unique<Instrument>();
    randomInstrument(22, *a);
    a->name = String("Piano"); // the entry's name names it on load
    ASSERT_TRUE(saveInstrument(*a, nativeLocation(dir.file("packed.qzi")), 0, 120.0f, kSaveMonolith).ok);
    // The saved file's bytes are placed unchanged in a container built by the test, under a folder
    // and beside an entry that is no patch.
    const std::string patch = readFileBytes(dir.file("packed.qzi"));
    const MonolithNode root = monolithFolder(
        "", {monolithFile("readme.wav", monolithSampleEntry(1, "RIFF")),
             monolithFolder("Keys", {monolithFile("Piano.qzi", monolithPatchEntry(1, patch))})});
    writeBytes(dir.file("library.qzs"), writeMonolith(root, MonolithReader::kOffsetKey));

    // Joins the container's absolute path and a path inside it into one location, the form in
    // which the loader takes entries of a container.
    const auto inContainer = [&](const char* inner) {
        LocationPath container = nativeLocation(dir.file("library.qzs"));
        LocationPath innerPath;
        innerPath.parseNative(inner, kStyleNative);
        LocationPath location;
        EXPECT_TRUE(location.makeMonolithLocation(container, innerPath));
        return location;
    };
    PatchLoader loader(engine, samples);
    ASSERT_EQ(loader.load(inContainer("Keys/Piano.qzi"), PatchFileKind::Instrument, 3, true), kPatchLoaded)
        << loader.lastError();
    ASSERT_NE(engine.live.instrument(3), nullptr);
    expectSame(*a, *engine.live.instrument(3));

    // Entries that are not there, or are no patch, leave the slot alone.
    Instrument* before = engine.live.instrument(3);
    // A name that does not exist, an entry that is a sample, and a folder. All three give the same
    // result as a missing file.
    for (const char* inner : {"Keys/Organ.qzi", "readme.wav", "Keys"}) {
        SCOPED_TRACE(inner);
        EXPECT_EQ(loader.load(inContainer(inner), PatchFileKind::Instrument, 3, true), kPatchNotFound);
        EXPECT_EQ(engine.live.instrument(3), before);
    }
}

TEST_F(PatchFileTest, RandomMultisLoadBackSlotBySlot)
{
    StreamingScope streaming(65536);
    for (uint32_t seed = 20; seed <= 22; ++seed) {
        SCOPED_TRACE(seed);
        auto a = std::make_unique<Multi>();
        // The first slot, one in the middle and the last one.
        for (int slot : {0, 5, 15}) {
            Instrument* in = a->obtainInstrument(slot, &engine.pool);
            // Multiplying by 16 keeps the seeds apart, as slots stay below 16: seed 20 gives 320,
            // 325 and 335, and seed 21 starts at 336. Different seeds also mean different sample
            // file names.
            randomInstrument(seed * 16 + static_cast<uint32_t>(slot), *in);
        }
        a->numOutStereo = 3;
        a->numOutMono = 7;
        // A slot that the file does not fill is emptied by the load.
        engine.live.createInstrument(2, 44100.0f, 120.0f, &engine.pool);
        const std::string path = dir.file("Bank " + std::to_string(seed) + ".qzm");
        ASSERT_TRUE(saveMulti(*a, nativeLocation(path), 120.0f).ok);
        ASSERT_EQ(load(path, PatchFileKind::Multi), kPatchLoaded) << lastError;
        // The multi was not given a name; it takes the file's, without the extension.
        EXPECT_EQ(std::string(engine.live.name.c_str()), "Bank " + std::to_string(seed));
        EXPECT_EQ(engine.live.numOutStereo, 3);
        EXPECT_EQ(engine.live.numOutMono, 7);
        for (int slot = 0; slot < kNumSlots; ++slot) {
            // Checks occupancy in both directions, so that the instrument put into slot 2
            // beforehand must be gone.
            ASSERT_EQ(a->instrument(slot) != nullptr, engine.live.instrument(slot) != nullptr) << slot;
            if (a->instrument(slot))
                expectSame(*a->instrument(slot), *engine.live.instrument(slot));
        }
    }
}

TEST_F(PatchFileTest, MultiStateLoadsBackWithTheNamesOfTheText)
{
    StreamingScope streaming(65536);
    Multi a;
    a.name = String("State");
    Instrument* in = a.obtainInstrument(4, &engine.pool);
    randomInstrument(77, *in);
    in->name = String("Kept name");
    in->songTempo = 120.0f; // the writer records the song tempo
    const std::string before = instrumentText(*in);
    // -1 asks for the whole multi; a slot number asks for that slot's instrument.
    const std::vector<unsigned char> state = writeStateChunk(a, -1, 120.0f);
    ASSERT_GT(state.size(), PatchHeader::kSize);
    // Writing the state leaves the model as it was, loops included.
    EXPECT_EQ(writeStateChunk(a, -1, 120.0f).size(), state.size());
    expectSameLines(instrumentText(*in), before);
    PatchLoader loader(engine, samples);
    ASSERT_EQ(loader.loadMultiState(state.data(), state.size(), true), kPatchLoaded) << loader.lastError();
    ASSERT_NE(engine.live.instrument(4), nullptr);
    // There is no file name to take over here, so the names must come from the text. expectSame
    // covers the instrument's, the next line the multi's.
    expectSame(*in, *engine.live.instrument(4));
    EXPECT_STREQ(engine.live.name.c_str(), "State");

    // One slot's instrument, and an empty slot: header and declaration only.
    const std::vector<unsigned char> one = writeStateChunk(a, 4, 120.0f);
    // The instrument was written from slot 4 and goes into 9: the slot given to the loader wins
    // over the one in the text.
    ASSERT_EQ(loader.loadFromMemory(one.data(), one.size(), PatchFileKind::Instrument, 9, true), kPatchLoaded);
    ASSERT_NE(engine.live.instrument(9), nullptr);
    expectSame(*in, *engine.live.instrument(9));
    const std::vector<unsigned char> empty = writeStateChunk(a, 3, 120.0f);
    ASSERT_GT(empty.size(), PatchHeader::kSize);
    // A chunk of an empty slot has no instrument to offer, so the load fails and slot 9 keeps what
    // it has.
    EXPECT_EQ(loader.loadFromMemory(empty.data(), empty.size(), PatchFileKind::Instrument, 9, true), kPatchBusyOrInvalid);
    EXPECT_NE(engine.live.instrument(9), nullptr);
    // A slot past the end gives no bytes at all, not even a header.
    EXPECT_TRUE(writeStateChunk(a, 16, 120.0f).empty());
}

// --- damaged and hostile files -----------------------------------------------------

const char* const kSends = "<FXDelay version=\"0.50\"/><FXChorus version=\"0.50\"/><FXFlanger version=\"0.50\"/>"
                           "<FXPhaser version=\"0.50\"/><FXReverb version=\"0.50\"/>\n";

// Assembles a program from its parts in the order parameters, polyphony, send effects, groups,
// zones. The index is a text so that tests can pass numbers that fit no slot, and the parts are
// inserted unchecked, which is how broken grammar gets in.
std::string programText(const std::string& index, const std::string& groups, const std::string& zones,
                        const std::string& parameters = "<V name=\"midiChannel\" value=\"3\"/>",
                        const std::string& polyphony = "<VoiceGroup index=\"0\" version=\"0.50\">"
                                                       "<V name=\"name\" value=\"all\"/></VoiceGroup>")
{
    return "<QwSS_Program index=\"" + index + "\" name=\"Hostile\" version=\"0.50\">\n<Parameters>" + parameters
        + "</Parameters>\n<Polyphony>" + polyphony + "</Polyphony>\n" + kSends + groups + "\n" + zones
        + "\n</QwSS_Program>\n";
}

// One group whose volume is set and whose other elements are empty. The modulator part can be
// replaced, also by text that leaves an element open.
std::string groupText(const std::string& modulators = "<IntModulators/><ExtModulators/>")
{
    return "<QwSS_Group index=\"0\" name=\"G\" version=\"0.60\">\n<Parameters><V name=\"groupVolume\" "
           "value=\"0.5\"/></Parameters>\n<PlayPosOffset version=\"0.50\"/><LoopOffset version=\"0.50\"/>"
           "<SendLevels version=\"0.50\"/><Grain version=\"0.50\"/><Filter version=\"0.50\"/>"
           "<FXCompressor version=\"0.60\"/><FXLoFi version=\"0.60\"/><FXShaper version=\"0.60\"/>"
           "<FXStereo version=\"0.60\"/><FXDistortion version=\"0.60\"/>\n"
        + modulators + "\n</QwSS_Group>";
}

// One zone for the given group index, again passed as text so that it can be negative or too
// large. With the default "@" as its sample the zone loads without a question about a missing
// file.
std::string zoneText(const std::string& groupIdx, const std::string& loops = "<Loops/>",
                     const std::string& sample = "<V name=\"file_ex\" value=\"@\"/>")
{
    return "<QwSS_Zone index=\"0\" groupIdx=\"" + groupIdx + "\" version=\"0.60\">\n<Parameters><V name=\"lowKey\" "
        "value=\"40\"/></Parameters>\n" + loops + "\n<Sample>" + sample + "</Sample>\n</QwSS_Zone>";
}

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

// The smallest program with something in it: one group and one zone that belongs to it. Damage is
// applied to this one, so a failure comes from the damage and not from the program.
std::string goodProgram()
{
    return kDeclaration + programText("0", "<Groups>" + groupText() + "</Groups>", "<Zones>" + zoneText("0") + "</Zones>");
}

// One file image with the kind it is loaded as and the result that is expected. The kind written
// into the header can be a different one.
struct DamageCase {
    const char* what;
    std::string bytes;
    PatchFileKind kind;
    int result;
};

TEST_F(PatchFileTest, DamagedFilesLeaveEverySlotAsItWas)
{
    Instrument* keep = engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    keep->name = String("Keep me");
    engine.live.createInstrument(1, 44100.0f, 120.0f, &engine.pool)->name = String("Other");
    // The live multi as text. Comparing this after each load covers all slots at once, and not
    // just the one being loaded into.
    const std::string before = multiText(engine.live);

    const std::string good = patchFileBytes(PatchFileKind::Instrument, 0x70, goodProgram());
    std::string badMagic = good;
    // Flips bits in the first byte, which is part of the magic number.
    badMagic[0] ^= 0x5A;
    std::string badDeflate = good;
    // Spoils eight bytes half way through the file, well behind the header, so the header check
    // passes and decompression is what fails.
    for (size_t i = good.size() / 2; i < good.size() / 2 + 8; ++i)
        badDeflate[i] ^= 0xA5;
    const std::string hugeIndex = "99999999999999999999";
    // The cases run from the outside in: header, compressed data, format level, kind, grammar,
    // indices. Trouble with the header or the kind gives kPatchWrongKind or kPatchTooNew; trouble
    // further in gives kPatchBusyOrInvalid. In the bank with the broken second program, the intact
    // first one must not arrive either.
    const DamageCase cases[] = {
        {"empty file", "", PatchFileKind::Instrument, kPatchWrongKind},
        {"header cut short", good.substr(0, 20), PatchFileKind::Instrument, kPatchWrongKind},
        {"container cut short", good.substr(0, good.size() - 30), PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"no compressed data", good.substr(0, PatchHeader::kSize), PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"bad magic", badMagic, PatchFileKind::Instrument, kPatchWrongKind},
        {"bad deflate stream", badDeflate, PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"newer level", patchFileBytes(PatchFileKind::Instrument, 0x81, goodProgram()), PatchFileKind::Instrument,
         kPatchTooNew},
        {"multi loaded as instrument", patchFileBytes(PatchFileKind::Multi, 0x70, goodProgram()),
         PatchFileKind::Instrument, kPatchWrongKind},
        {"instrument loaded as multi", good, PatchFileKind::Multi, kPatchWrongKind},
        {"program text in a multi file", patchFileBytes(PatchFileKind::Multi, 0x70, goodProgram()),
         PatchFileKind::Multi, kPatchWrongKind},
        {"grammar error in the program",
         patchFileBytes(PatchFileKind::Instrument, 0x70,
                        kDeclaration + programText("0", "<Groups><Oops/></Groups>", "<Zones/>")),
         PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"grammar error in a group",
         patchFileBytes(PatchFileKind::Instrument, 0x70,
                        kDeclaration + programText("0", "<Groups>" + groupText("<IntModulators><Bad/>") + "</Groups>",
                                                   "<Zones/>")),
         PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"grammar error in a zone's values",
         patchFileBytes(PatchFileKind::Instrument, 0x70,
                        kDeclaration + programText("0", "<Groups>" + groupText() + "</Groups>",
                                                   "<Zones>" + zoneText("0", "<Loops/>", "<V name=\"file_ex\"/>")
                                                       + "</Zones>")),
         PatchFileKind::Instrument, kPatchBusyOrInvalid},
        {"grammar error in a bank",
         patchFileBytes(PatchFileKind::Multi, 0x70,
                        kDeclaration + "<QwSS_Bank name=\"b\" version=\"0.60\"><Parameters><V name=\"a\" value=\"1\"/>"
                                       "</Parameters>" + programText("3", "<Groups/>", "<Zones/>")
                            + programText("4", "<Groups><x/></Groups>", "<Zones/>") + "</QwSS_Bank>"),
         PatchFileKind::Multi, kPatchBusyOrInvalid},
        {"program index out of range",
         patchFileBytes(PatchFileKind::Multi, 0x70,
                        kDeclaration + "<QwSS_Bank name=\"b\" version=\"0.60\"><Parameters><V name=\"a\" value=\"1\"/>"
                                       "</Parameters>" + programText("99", "<Groups/>", "<Zones/>") + "</QwSS_Bank>"),
         PatchFileKind::Multi, kPatchBusyOrInvalid},
        {"negative program index",
         patchFileBytes(PatchFileKind::Multi, 0x70,
                        kDeclaration + "<QwSS_Bank name=\"b\" version=\"0.60\"><Parameters><V name=\"a\" value=\"1\"/>"
                                       "</Parameters>" + programText("-1", "<Groups/>", "<Zones/>") + "</QwSS_Bank>"),
         PatchFileKind::Multi, kPatchBusyOrInvalid},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("damaged.qzi"), c.bytes);
        // An instrument is aimed at slot 0, which is taken, so a load that got through too early
        // would replace "Keep me".
        const int result = load(dir.file("damaged.qzi"), c.kind, c.kind == PatchFileKind::Multi ? -1 : 0);
        EXPECT_EQ(result, c.result) << lastError;
        EXPECT_FALSE(lastError.empty());
        EXPECT_EQ(multiText(engine.live), before);
    }
    // The engine was not even suspended: the files are parsed and refused before the live multi is
    // touched.
    EXPECT_EQ(engine.suspends, 0);
    EXPECT_TRUE(engine.rebuilt.empty());
    // Only parse errors are put before the user, naming the line.
    ASSERT_FALSE(messages.shown().empty());
    EXPECT_NE(messages.shown()[0].text.find("ERROR parsing input file at line"), std::string::npos);
}

// Loads that reach the live multi while the engine's edit lock times out:
// every slot stays as it was, the load fails saying why, and each suspend
// is resumed.
TEST_F(PatchFileTest, ALoadWithoutTheEditLockLeavesEverySlotAsItWas)
{
    engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool)->name = String("Keep me");
    engine.live.createInstrument(1, 44100.0f, 120.0f, &engine.pool)->name = String("Other");
    const std::string before = multiText(engine.live);
    const struct {
        const char* what;
        std::string bytes;
        PatchFileKind kind;
    } cases[] = {
        {"instrument", patchFileBytes(PatchFileKind::Instrument, 0x70, goodProgram()), PatchFileKind::Instrument},
        {"multi",
         patchFileBytes(PatchFileKind::Multi, 0x70,
                        kDeclaration + "<QwSS_Bank name=\"b\" version=\"0.60\"><Parameters><V name=\"a\" value=\"1\"/>"
                                       "</Parameters>" + programText("3", "<Groups/>", "<Zones/>") + "</QwSS_Bank>"),
         PatchFileKind::Multi},
    };
    // From here on the fake engine refuses the edit lock, although the files themselves are good.
    engine.refuseEditLock = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("locked.qzi"), c.bytes);
        // Shares its result code with a broken file; the error text checked next is what tells the
        // two apart.
        EXPECT_EQ(load(dir.file("locked.qzi"), c.kind, c.kind == PatchFileKind::Multi ? -1 : 0), kPatchBusyOrInvalid);
        EXPECT_EQ(lastError, kEngineBusyMessage);
        EXPECT_EQ(multiText(engine.live), before);
    }
    // One suspend for each of the two loads. A refused lock does not excuse the resume.
    EXPECT_EQ(engine.suspends, 2);
    EXPECT_EQ(engine.resumes, 2);
    EXPECT_TRUE(engine.rebuilt.empty());
    // Once the lock is had the same file loads.
    engine.refuseEditLock = false;
    // The file still holds the last case's bytes, the multi, so it is loaded as one. This shows
    // that the failures above came from the lock.
    EXPECT_EQ(load(dir.file("locked.qzi"), PatchFileKind::Multi, -1), kPatchLoaded) << lastError;
    EXPECT_NE(multiText(engine.live), before);
}

// A save with its samples folder whose hold on the samples' locations is
// refused fails and leaves no copies behind.
TEST_F(PatchFileTest, ASaveWithSamplesWithoutTheHoldFailsAndLeavesNoCopies)
{
    // Refuses the hold and counts the calls, so the test can see that the save asked once and let
    // go once.
    class RefusingHold final : public SamplePathHold {
    public:
        bool hold() override
        {
            ++holds;
            return false;
        }
        void release() override { ++releases; }
        int holds = 0;
        int releases = 0;
    } hold;
    StreamingScope streaming(65536);
    auto a = std::make_unique<Instrument>();
    randomInstrument(44, *a);
    const PatchSaveResult saved
        = saveInstrument(*a, nativeLocation(dir.file("held.qzi")), 0, 120.0f, kSaveWithSampleFolder, &hold);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.error.empty());
    EXPECT_TRUE(saved.copies.empty());
    EXPECT_EQ(hold.holds, 1);
    // The release comes even after a hold that was refused, so an implementation of the hold must
    // be able to take it.
    EXPECT_EQ(hold.releases, 1);
    EXPECT_FALSE(platform::pathExists(dir.file("held.qzi").c_str()));
    const std::string folder = dir.file("held Samples");
    // The save may have created the folder before it asked for the hold. What counts is that no
    // copies are in it.
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// Where a copy's own name is taken by something that is no file, the save
// fails with that thing's own cause and leaves it as it was.
TEST_F(PatchFileTest, ACopyWhoseNameIsTakenByNoFileFailsWithItsCause)
{
    StreamingScope streaming(65536);
    writeSampleFile(dir.file("kick.wav"), 2100, 0);
    // Each case creates something named kick.wav in the samples folder that is no regular file.
    // The two fail with different system errors, which must reach the message.
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;
        const char* reason;
    } cases[] = {
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }, "Is a directory"},
        {"a pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }, "File exists"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string patch = dir.file("taken " + std::to_string(n) + ".qzi");
        // Named as the save will name it: the patch's stem and " Samples". The counter moves on
        // here, after both names have used it, so the cases do not meet in one folder.
        const std::string folder = dir.file("taken " + std::to_string(n++) + " Samples");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(c.make(folder + "/kick.wav"));
        auto a = std::make_unique<Instrument>();
        a->samplePool = &engine.pool;
        a->createDefaultGroup(44100.0f, 120.0f);
        Zone* zone = a->addZone(0);
        // The sample's own file name is the one already taken in the target folder.
        zone->sample = engine.pool.acquire(nativeLocation(dir.file("kick.wav")), false, 0, 0, nullptr, true);
        ASSERT_NE(zone->sample, nullptr);
        const PatchSaveResult saved = saveInstrument(*a, nativeLocation(patch), 0, 120.0f, kSaveWithSampleFolder);
        EXPECT_FALSE(saved.ok);
        EXPECT_NE(saved.error.find("could not be written to the samples folder"), std::string::npos) << saved.error;
        EXPECT_NE(saved.error.find(c.reason), std::string::npos) << saved.error;
        EXPECT_FALSE(platform::pathExists(patch.c_str()));
        // The obstacle is still there and nothing was added beside it, neither a copy under
        // another name nor a leftover.
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"kick.wav"});
    }
}

TEST_F(PatchFileTest, SliceMarkersAndLoopsOfResampledSamplesStayPutThroughSaves)
{
    // At 48 kHz a 44.1 kHz sample is converted when it loads: the patch
    // keeps positions in the frames the zone plays.
    StreamingScope streaming(65536);
    // Has to be set before the sample is acquired, because the conversion takes place while
    // loading.
    engine.pool.setEngineRate(48000);
    writeSampleFile(dir.file("loop.wav"), 20001, 0);
    auto a = std::make_unique<Instrument>();
    a->samplePool = &engine.pool;
    a->createDefaultGroup(48000.0f, 120.0f);
    Zone* zone = a->addZone(0);
    zone->sample = engine.pool.acquire(nativeLocation(dir.file("loop.wav")), false, 0, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    // Without a conversion the test would prove nothing, so this makes sure there was one.
    ASSERT_NE(zone->sample->loadRatio, 1.0);
    ModelServices unplaced;
    ASSERT_TRUE(zone->recomputeSlices(5, unplaced));
    zone->markRegionBounds();
    zone->loops[1].mode = kLoopUntilEnd;
    zone->loops[1].loopStart = 333;
    zone->loops[1].loopLength = 4321;
    // The marker positions in the zone's own frames, taken before the first save. Every later
    // round is compared with these and not with the round before.
    std::vector<int32_t> positions;
    for (int i = 0; i < zone->sliceMarkers.count(); ++i)
        positions.push_back(zone->sliceMarkers.position(i));

    // Starts with the built instrument and then moves on to the loaded one. Each round saves what
    // the previous round loaded, so a rounding error in the conversion of positions would add up
    // and show.
    Instrument* current = a.get();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir.file("round " + std::to_string(round) + ".qzi");
        ASSERT_TRUE(saveInstrument(*current, nativeLocation(path), 0, 120.0f).ok);
        ASSERT_EQ(load(path, PatchFileKind::Instrument, 0), kPatchLoaded) << lastError;
        // The load puts a new instrument into the slot, so the pointer has to be fetched again.
        current = engine.live.instrument(0);
        const Zone& back = *current->zones[0];
        ASSERT_EQ(back.sliceMarkers.count(), static_cast<int32_t>(positions.size()));
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(back.sliceMarkers.position(static_cast<int32_t>(i)), positions[i]) << i;
        EXPECT_EQ(back.loops[1].loopStart, 333);
        EXPECT_EQ(back.loops[1].loopLength, 4321);
    }
}

// A load snaps a slice machine's loops onto the slice markers, which may
// move a loop's start back past its crossfade: the crossfade is held to the
// new start, so that the saves after the load agree.
TEST_F(PatchFileTest, ACrossfadeFitsTheLoopALoadSnapped)
{
    writeSampleFile(dir.file("loop.wav"), 20001, 0);
    auto a = std::make_unique<Instrument>();
    a->samplePool = &engine.pool;
    a->createDefaultGroup(44100.0f, 120.0f);
    // The group type is what makes the load snap loops onto the markers; with another type they
    // would stay at 1500.
    a->group(0)->grain.type = kGrainSliceMachine;
    Zone* zone = a->addZone(0);
    zone->sample = engine.pool.acquire(nativeLocation(dir.file("loop.wav")), false, 0, 0, nullptr, true);
    ASSERT_NE(zone->sample, nullptr);
    ModelServices unplaced;
    ASSERT_TRUE(zone->recomputeSlices(5, unplaced)); // a marker every 4000 frames
    // Nearer the marker at 0 than the one at 4000: the load moves the start to 0.
    zone->loops[1].mode = kLoopUntilEnd;
    zone->loops[1].loopStart = 1500;
    zone->loops[1].loopLength = 6000;
    // Fits in front of a start at 1500 but not in front of one at 0, so the load has to shorten it
    // after moving the loop.
    zone->loops[1].xfadeLength = 1000;
    // Each file in a folder of its own, under the one name the instrument takes.
    const auto fileOf = [&](int round) {
        const std::string folder = dir.file("round " + std::to_string(round));
        ::mkdir(folder.c_str(), 0755);
        return folder + "/Loop.qzi";
    };
    ASSERT_TRUE(saveInstrument(*a, nativeLocation(fileOf(0)), 0, 120.0f).ok);

    std::vector<std::string> saves;
    std::vector<std::string> texts;
    // Round 0 loads the first file and writes the second; round 1 loads the second and writes the
    // third. The two saves compared are thus one load apart.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(load(fileOf(round), PatchFileKind::Instrument, 0), kPatchLoaded) << lastError;
        Instrument& in = *engine.live.instrument(0);
        const LoopRecord& loop = in.zones[0]->loops[1];
        EXPECT_EQ(loop.loopStart, 0);
        // With the start at 0 there are no frames before the loop, which leaves room just for a
        // crossfade of 0.
        EXPECT_LE(loop.xfadeLength, loop.loopStart) << "the crossfade fits before the loop";
        const std::string saved = fileOf(round + 1);
        ASSERT_TRUE(saveInstrument(in, nativeLocation(saved), 0, 120.0f).ok);
        saves.push_back(readFileBytes(saved));
        texts.push_back(instrumentText(in));
    }
    EXPECT_EQ(texts[0], texts[1]);
    // The header tells the second the file was saved in, which two saves
    // a moment apart need not share.
    for (std::string& save : saves) {
        ASSERT_GE(save.size(), PatchHeader::kSize);
        unsigned char bytes[PatchHeader::kSize];
        std::memcpy(bytes, save.data(), sizeof bytes);
        PatchHeader header = PatchHeader::decode(bytes);
        // Blanks the time and nothing else. The rest of the header and the compressed text must
        // match byte for byte.
        header.saveTime = 0;
        header.encode(bytes);
        save.replace(0, sizeof bytes, reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // Compares with == inside EXPECT_TRUE, so that a mismatch does not print two binary files.
    EXPECT_TRUE(saves[0] == saves[1]) << "the second save is the first";
}

// An index that fits no table costs the element that carries it and nothing more; the rest of the
// file must load. This is milder than a bad program index in a multi, which makes the whole load
// fail.
TEST_F(PatchFileTest, OutOfRangeIndicesSkipTheirElementOnly)
{
    // Indices too large, negative and huge. 1073741824 is 2^30: multiplied by an element size of 4
    // it no longer fits 32 bits, so a range check made after the multiplication would be fooled.
    const std::string mods
        = "<IntModulators><QwSS_IntMod index=\"40\" version=\"0.60\"><V name=\"target\" value=\"pan\"/>"
          "<LFO type=\"sine\" version=\"0.60\"><V name=\"frequency\" value=\"2\"/></LFO></QwSS_IntMod>"
          "<QwSS_IntMod index=\"-3\" version=\"0.60\"><V name=\"target\" value=\"pan\"/>"
          "<LFO type=\"sine\" version=\"0.60\"><V name=\"frequency\" value=\"2\"/></LFO></QwSS_IntMod></IntModulators>"
          "<ExtModulators><QwSS_ExtMod index=\"1073741824\" version=\"0.60\"><V name=\"source\" value=\"cc1\"/>"
          "<ModTable version=\"0.50\"><V name=\"t0\" value=\"1\"/></ModTable></QwSS_ExtMod></ExtModulators>"
          "<StatModulators><QwSS_StatMod index=\"-7\" version=\"0.50\"><V name=\"s\" value=\"1\"/>"
          "</QwSS_StatMod></StatModulators>";
    const std::string loops = "<Loops><Loop index=\"12\" version=\"0.50\"><V name=\"start\" value=\"1\"/></Loop>"
                              "<Loop index=\"-1\" version=\"0.50\"><V name=\"start\" value=\"1\"/></Loop></Loops>";
    // Four zones, of which the first two name groups that do not exist. The last one has slice
    // markers numbered 9999 and -1.
    const std::string zones = "<Zones>" + zoneText("77") + zoneText("-1") + zoneText("0", loops)
        + zoneText("0", "<Loops/>", "<V name=\"file_ex\" value=\"@\"/><V name=\"slice_9999\" value=\"12 2\"/>"
                                    "<V name=\"slice_-1\" value=\"12 2\"/>")
        + "</Zones>";
    // The voice groups replace the usual one, so the program has no voice group with a valid
    // index.
    const std::string voiceGroups = "<VoiceGroup index=\"99\" version=\"0.50\"><V name=\"name\" value=\"x\"/>"
                                    "</VoiceGroup><VoiceGroup index=\"-5\" version=\"0.50\"><V name=\"name\" "
                                    "value=\"x\"/></VoiceGroup>";
    writeBytes(dir.file("indices.qzi"),
               patchFileBytes(PatchFileKind::Instrument, 0x70,
                              kDeclaration + programText("0", "<Groups>" + groupText(mods) + "</Groups>", zones,
                                                         "<V name=\"activeGroupIdx\" value=\"5000\"/>", voiceGroups)));
    ASSERT_EQ(load(dir.file("indices.qzi")), kPatchLoaded) << lastError;
    Instrument* in = engine.live.instrument(0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->numGroups, 1);
    EXPECT_EQ(in->numZones, 2); // the zones of groups 77 and -1 are dropped
    // Neither index 40 nor -3 may have landed in one of the group's modulators, so all of them are
    // still of no type.
    for (const InternalModulator& m : in->groups[0]->internalModulators)
        EXPECT_EQ(m.modulatorType, kModulatorNone);
    // Zone 1 is the fourth in the text, as two were dropped before it. Its markers had no valid
    // number, so it has none.
    EXPECT_FALSE(in->zones[1]->hasSliceMarkers());
    // The text says "Hostile", but the file's name wins.
    EXPECT_EQ(std::string(in->name.c_str()), "indices");
}

// A group of an older patch, with its compressor element, a start
// criterion and a step modulator of the versions given.
std::string olderGroup(const char* compressorVersion, const char* threshold, const char* stepVersion,
                       const char* target)
{
    // The step modulator sits at index 4 with two steps, 0.5 and -0.25, so that a change of sign
    // can be told from values that were not read. Its single route goes to the given target.
    return std::string("<QwSS_Group index=\"0\" name=\"Old\" version=\"0.50\">\n<Parameters><V name=\"volume\" "
                       "value=\"0.5\"/></Parameters>\n<PlayPosOffset version=\"0.50\"/><LoopOffset version=\"0.50\"/>"
                       "<SendLevels version=\"0.50\"/><StartCriteria version=\"0.70\"><V name=\"mode\" "
                       "value=\"cycle_random\"/></StartCriteria><Grain version=\"0.50\"/><Filter version=\"0.50\"/>"
                       "<FXCompressor version=\"")
        + compressorVersion + "\"><V name=\"threshold\" value=\"" + threshold
        + "\"/></FXCompressor><FXLoFi version=\"0.50\"/><FXShaper version=\"0.50\"/><FXStereo version=\"0.50\"/>"
          "<FXDistortion version=\"0.50\"/>\n<IntModulators><QwSS_IntMod index=\"4\" version=\"0.50\">"
          "<V name=\"target\" value=\""
        + target + "\"/><Arpegg type=\"_32step\" version=\"" + stepVersion
        + "\"><V name=\"numSteps\" value=\"2\"/><V name=\"step_0\" value=\"0.5\"/><V name=\"step_1\" "
          "value=\"-0.25\"/></Arpegg></QwSS_IntMod></IntModulators><ExtModulators/>\n</QwSS_Group>";
}

// Three groups vary one thing at a time. The first has an old compressor and an old step
// modulator, the second has newer versions of both, and the third has an old step modulator on a
// target other than volume.
TEST_F(PatchFileTest, OlderElementVersionsLoadByTheirRules)
{
    const std::string groups = "<Groups>" + olderGroup("0.50", "-7", "0.50", "volume")
        + olderGroup("0.60", "-9", "0.60", "volume") + olderGroup("0.60", "-3", "0.50", "pan") + "</Groups>";
    writeBytes(dir.file("old.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x50,
                                                   kDeclaration + programText("0", groups, "<Zones/>")));
    ASSERT_EQ(load(dir.file("old.qzi")), kPatchLoaded) << lastError;
    Instrument& in = *engine.live.instrument(0);
    ASSERT_EQ(in.numGroups, 3);
    const Group plain;
    // Group inserts of version 0.50 belong to the instrument.
    EXPECT_EQ(in.compressor.threshold, -7.0f);
    // The old compressor went to the instrument, so the group it was written in keeps the default
    // threshold.
    EXPECT_EQ(in.groups[0]->compressor.threshold, plain.compressor.threshold);
    EXPECT_EQ(in.groups[1]->compressor.threshold, -9.0f);
    // Old step modulators with their one route on the volume ran the other
    // way round; newer ones, or ones on other targets, load as written.
    const struct {
        int group;
        float first;
        float second;
    } steps[] = {{0, -0.5f, 0.25f}, {1, 0.5f, -0.25f}, {2, 0.5f, -0.25f}};
    // Just group 0 meets both conditions, old version and volume target: 0.5 and -0.25 become -0.5
    // and 0.25.
    for (const auto& c : steps) {
        const InternalModulator& m = in.groups[c.group]->internalModulators[4];
        EXPECT_EQ(m.modulatorType, kModulatorStep) << c.group;
        EXPECT_EQ(m.step.steps[0], c.first) << c.group;
        EXPECT_EQ(m.step.steps[1], c.second) << c.group;
    }
    // A start criterion without an index is the first.
    EXPECT_EQ(in.groups[0]->startCriteria[0].mode, kStartCycleRandom);
}

TEST_F(PatchFileTest, MemoryRunningOutFailsTheLoadWithAMessage)
{
    Instrument* keep = engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    keep->name = String("Keep me");
    const std::string before = multiText(engine.live);
    writeBytes(dir.file("big.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x70, goodProgram()));
    // 0 makes the next allocation fail, and -1 lets them succeed again. It is set back right after
    // the load, before the checks need memory themselves.
    memory.system.failAllocationsAfter = 0;
    EXPECT_EQ(load(dir.file("big.qzi"), PatchFileKind::Instrument, 0), kPatchBusyOrInvalid);
    memory.system.failAllocationsAfter = -1;
    EXPECT_EQ(lastError, "There is not enough memory to load the patch.");
    ASSERT_FALSE(messages.shown().empty());
    // The text given to the user and the loader's error are the same.
    EXPECT_EQ(messages.shown().back().text, lastError);
    EXPECT_EQ(multiText(engine.live), before);
}

TEST_F(PatchFileTest, ProgramWithoutGroupsGetsADefaultGroupAndAMessage)
{
    writeBytes(dir.file("empty.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x70,
                                                     kDeclaration + programText("0", "<Groups/>", "<Zones/>")));
    // The text has index 0, but the slot passed in is 6 and decides.
    ASSERT_EQ(load(dir.file("empty.qzi"), PatchFileKind::Instrument, 6), kPatchLoaded);
    ASSERT_NE(engine.live.instrument(6), nullptr);
    EXPECT_EQ(engine.live.instrument(6)->numGroups, 1);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "ERROR: the loaded instrument contains no groups!\ncreating default group");
}

TEST_F(PatchFileTest, HeadersWrittenByteSwappedLoad)
{
    // The last argument writes the header with its bytes reversed. The level is 0x80, the highest
    // an instrument may have, so it must be compared after the bytes are put right.
    writeBytes(dir.file("swapped.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x80, goodProgram(), true));
    EXPECT_EQ(load(dir.file("swapped.qzi")), kPatchLoaded) << lastError;
    EXPECT_NE(engine.live.instrument(0), nullptr);
}

TEST_F(PatchFileTest, StreamedGroupsPlayFromMemoryWhenStreamingIsMissing)
{
    // A buffer size of 0 stands for streaming that is not there.
    StreamingScope streaming(0);
    const std::string group = groupText();
    std::string streamed = group;
    // 23 is the length of the empty Grain element that is replaced. The new one gives the type
    // twice, as a word and as a number, so both spellings go through the reader.
    streamed.replace(streamed.find("<Grain version=\"0.50\"/>"), 23,
                     "<Grain version=\"0.50\"><V name=\"type\" value=\"hsx\"/><V name=\"type\" value=\"3\"/></Grain>");
    writeBytes(dir.file("hsx.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x70,
                                                   kDeclaration + programText("0", "<Groups>" + streamed + "</Groups>",
                                                                              "<Zones/>")));
    ASSERT_EQ(load(dir.file("hsx.qzi")), kPatchLoaded) << lastError;
    // The streaming type is exchanged for the plain sampler, since the group could not play
    // otherwise.
    EXPECT_EQ(engine.live.instrument(0)->groups[0]->grain.type, kGrainSampler);
}

// Lets the first progress report pass and asks for a stop at the second. The load is then under
// way, not merely about to begin, when it is cancelled.
class CancellingProgress : public PatchLoadProgress {
public:
    bool update(const char* heading, double) override
    {
        headings.push_back(heading);
        // Returning true is the request to cancel.
        return headings.size() >= 2;
    }
    std::vector<std::string> headings;
};

TEST_F(PatchFileTest, CancelledLoadChangesNothing)
{
    Instrument* keep = engine.live.createInstrument(0, 44100.0f, 120.0f, &engine.pool);
    keep->name = String("Keep me");
    const std::string before = multiText(engine.live);
    writeBytes(dir.file("long.qzi"), patchFileBytes(PatchFileKind::Instrument, 0x70, goodProgram()));
    CancellingProgress progress;
    PatchLoader loader(engine, samples);
    loader.setProgress(&progress);
    EXPECT_EQ(loader.load(nativeLocation(dir.file("long.qzi")), PatchFileKind::Instrument, 0, true), kPatchCancelled);
    EXPECT_EQ(multiText(engine.live), before);
    ASSERT_GE(progress.headings.size(), 2u);
    // rfind with position 0 can match at the very start alone, so this tests for a prefix; what
    // follows the bracket is left open.
    EXPECT_EQ(progress.headings[0].rfind("loading... (", 0), 0u);
}

// The load itself succeeds when the engine cannot create some send effects. Those are switched off
// in the loaded instrument, and the others keep the state they were saved with.
TEST_F(PatchFileTest, FailedSendEffectsAreSwitchedOffWithOneMessage)
{
    // Bits 0 and 4, counted in the order delay, chorus, flanger, phaser, reverb.
    engine.failedSends = 0x11; // delay and reverb
    StreamingScope streaming(65536);
    auto a = std::make_unique<Instrument>();
    randomInstrument(5, *a);
    ASSERT_TRUE(saveInstrument(*a, nativeLocation(dir.file("sends.qzi")), 0, 120.0f).ok);
    ASSERT_EQ(load(dir.file("sends.qzi")), kPatchLoaded);
    EXPECT_EQ(engine.live.instrument(0)->delay.on, 0);
    EXPECT_EQ(engine.live.instrument(0)->reverb.on, 0);
    EXPECT_EQ(engine.live.instrument(0)->chorus.on, a->chorus.on);
    int memoryMessages = 0;
    for (const platform::UserMessage& m : messages.shown())
        memoryMessages += m.text == "Could not create effects processor(s): too short on memory!";
    // Two effects failed, yet the user is told once.
    EXPECT_EQ(memoryMessages, 1);
}

// --- saving --------------------------------------------------------------------------

TEST_F(PatchFileTest, FailedSaveKeepsThePreviousFile)
{
    StreamingScope streaming(65536);
    auto small = std::make_unique<Instrument>();
    small->samplePool = &engine.pool;
    small->createDefaultGroup(44100.0f, 120.0f);
    const std::string path = dir.file("kept.qzi");
    ASSERT_TRUE(saveInstrument(*small, nativeLocation(path), 0, 120.0f).ok);
    // The file's exact bytes, to be compared once the failed save is over.
    const std::string previous = readFileBytes(path);

    auto big = std::make_unique<Instrument>();
    randomInstrument(3, *big);
    // 200 more groups make the new file far larger than the old one, so it is sure to run into the
    // limit below.
    for (int g = 0; g < 200; ++g)
        big->addGroup(0, 44100.0f, 120.0f);
    {
        // Leaves room for the old size and 100 bytes more. The limit ends with this block, before
        // the file is read again.
        FileSizeLimit limit(previous.size() + 100);
        if (!limit.active())
            GTEST_SKIP() << "the file size limit cannot be lowered here";
        const PatchSaveResult result = saveInstrument(*big, nativeLocation(path), 0, 120.0f);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("The previous version was kept."), std::string::npos) << result.error;
        // A file that was not there has no previous version to keep.
        const std::string fresh = dir.file("fresh.qzi");
        const PatchSaveResult first = saveInstrument(*big, nativeLocation(fresh), 0, 120.0f);
        EXPECT_FALSE(first.ok);
        EXPECT_NE(first.error.find("The file could not be written"), std::string::npos) << first.error;
        // The words about a kept version may appear just when there was one.
        EXPECT_EQ(first.error.find("previous version"), std::string::npos) << first.error;
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    EXPECT_EQ(readFileBytes(path), previous);
    // A folder that does not exist is not created for the patch; the save fails.
    EXPECT_FALSE(saveInstrument(*small, nativeLocation(dir.file("no such folder/x.qzi")), 0, 120.0f).ok);
}

// A save that fails says why in the system's own words: a full file
// system, a read-only one, a folder the user may not write to. Each runs
// in a child process that has the file system to itself.
TEST_F(PatchFileTest, FailedSavesTellTheSystemsReason)
{
    StreamingScope streaming(65536);
    auto a = std::make_unique<Instrument>();
    randomInstrument(41, *a); // four zones with samples
    bool sampled = false;
    // The cases with a samples folder depend on there being something to copy, so this is checked
    // before they run.
    for (int z = 0; z < a->numZones; ++z)
        sampled = sampled || a->zone(z)->sample != nullptr;
    ASSERT_TRUE(sampled);
    enum class Place { full, readOnly, notOurs };
    // Each place is tried with and without samples, because the two fail at different points: at
    // the copies, or at the patch file itself. The failure text says what was being done and the
    // reason is the system's.
    const struct {
        const char* what;
        Place place;
        PatchSaveMode mode;
        const char* failure;
        const char* reason;
    } cases[] = {
        {"a full file system, with the samples", Place::full, kSaveWithSampleFolder,
         "could not be written to the samples folder", "No space left on device"},
        {"a full file system, the patch alone", Place::full, kSavePatchOnly, "The file could not be written",
         "No space left on device"},
        {"a read-only file system, with the samples", Place::readOnly, kSaveWithSampleFolder,
         "samples folder", "Read-only file system"},
        {"a read-only file system, the patch alone", Place::readOnly, kSavePatchOnly, "The file could not be created",
         "Read-only file system"},
        {"a folder of another user's, with the samples", Place::notOurs, kSaveWithSampleFolder, "samples folder",
         "Permission denied"},
        {"a folder of another user's, the patch alone", Place::notOurs, kSavePatchOnly,
         "The file could not be created", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file(std::string("target ") + std::to_string(int(c.place)) + " "
                                            + std::to_string(int(c.mode)));
        std::filesystem::create_directories(folder);
        // Takes the write permission away, for the owner as well. It is given back after the child
        // has run, so that the temporary folder can be removed.
        if (c.place == Place::notOurs)
            ::chmod(folder.c_str(), 0555);
        // Mounting a file system and giving up rights affect the whole process, so they happen in
        // a child. Its answer comes back as text: an error, "saved" or "skip".
        const std::optional<std::string> said = textFromChild([&]() -> std::string {
            // Permission bits do not stop the superuser, so the folder case needs those rights
            // dropped. The other two mount a file system of 64 KiB on the folder, read-only where
            // the case asks for it. Where that does not work, the child answers "skip".
            if (c.place == Place::notOurs ? !dropSuperuserRights()
                                          : !mountPrivateFileSystem(folder, 64 * 1024, c.place == Place::readOnly))
                return "skip";
            if (c.place == Place::full)
                fillFileSystem(folder);
            const PatchSaveResult result = saveInstrument(*a, nativeLocation(folder + "/Patch.qzi"), 0, 120.0f, c.mode);
            return result.ok ? "saved" : result.error;
        });
        ::chmod(folder.c_str(), 0755);
        // No text at all means that the child did not get to its answer, which is a failure and
        // not a reason to skip.
        ASSERT_TRUE(said.has_value());
        if (*said == "skip")
            GTEST_SKIP() << "no file system of a test's own can be mounted here, nor rights dropped";
        EXPECT_NE(said->find(c.failure), std::string::npos) << *said;
        EXPECT_NE(said->find(c.reason), std::string::npos) << *said;
    }
}

TEST_F(PatchFileTest, RelativeTargetsAreSavedInTheCurrentFolder)
{
    StreamingScope streaming(65536);
    std::filesystem::create_directories(dir.file("inner"));
    // The targets cover a bare name, a leading "./", a way back through "..", and a patch saved
    // without its samples. The second column is where the file must turn up.
    const struct {
        const char* target;       // as the caller gives it
        const char* savedAs;      // below the test's folder
        PatchSaveMode mode;
    } cases[] = {
        {"Plain.qzi", "Plain.qzi", kSaveWithSampleFolder},
        {"./inner/Dotted.qzi", "inner/Dotted.qzi", kSaveWithSampleFolder},
        {"inner/../Up.qzi", "Up.qzi", kSaveWithSampleFolder},
        {"inner/Only.qzi", "inner/Only.qzi", kSavePatchOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto a = std::make_unique<Instrument>();
        randomInstrument(45, *a);
        LocationPath relative;
        relative.parseNative(c.target, kStyleNative);
        // The test depends on the location still being relative when it reaches the save.
        ASSERT_FALSE(relative.isAbsolute());
        PatchSaveResult saved;
        {
            // The current folder is changed for the save alone. The load below uses a full path,
            // so a patch that landed elsewhere is not found.
            CurrentFolderScope inside(dir.path());
            saved = saveInstrument(*a, relative, 0, 120.0f, c.mode);
        }
        ASSERT_TRUE(saved.ok) << saved.error;
        const std::string patch = dir.file(c.savedAs);
        ASSERT_EQ(load(patch), kPatchLoaded) << lastError;
        const Instrument* b = engine.live.instrument(0);
        ASSERT_EQ(b->numZones, a->numZones);
        // Takes off the four characters of ".qzi". The samples folder has the stem with " Samples"
        // added.
        const std::string stem = patch.substr(0, patch.size() - 4);
        for (int z = 0; z < b->numZones; ++z) {
            if (!b->zones[z]->sample)
                continue;
            const std::string where = b->zones[z]->sample->path.toNativeText().c_str();
            // With a samples folder the loaded zones must play the copies beside the patch;
            // otherwise they play the original files.
            if (c.mode == kSaveWithSampleFolder)
                EXPECT_EQ(where.rfind(stem + " Samples/", 0), 0u) << where;
            else
                EXPECT_EQ(where, std::string(a->zones[z]->sample->path.toNativeText().c_str()));
        }
    }
}

// --- samples that moved ----------------------------------------------------------------

TEST_F(PatchFileTest, MovedSamplesAreFoundAndTheirFolderServesTheRest)
{
    StreamingScope streaming(65536);
    ::mkdir(dir.file("lib").c_str(), 0755);
    ::mkdir(dir.file("lib/drums").c_str(), 0755);
    ::mkdir(dir.file("patches").c_str(), 0755);
    auto a = std::make_unique<Instrument>();
    a->samplePool = &engine.pool;
    a->createDefaultGroup(44100.0f, 120.0f);
    // Three files of which one will change its case, one keeps its name and one is of another
    // format.
    for (const char* name : {"Kick.wav", "snare.wav", "hat.aif"}) {
        const std::string path = dir.file(std::string("lib/drums/") + name);
        writeSampleFile(path, 3000, name[0] == 'h' ? 3 : 0);
        Zone* zone = a->addZone(0);
        zone->sample = engine.pool.acquire(nativeLocation(path), false, 0, 0, nullptr, true);
        ASSERT_NE(zone->sample, nullptr);
    }
    ASSERT_TRUE(saveInstrument(*a, nativeLocation(dir.file("patches/kit.qzi")), 0, 120.0f).ok);
    // The zones let go of the samples and the pool forgets them. If they stayed there, the load
    // could be served from memory and no search would happen.
    a.reset();
    engine.pool.purge();

    // The drums move into a folder beside the patch, one file gets a new
    // case, and a link points back up the tree.
    ASSERT_EQ(::rename(dir.file("lib/drums").c_str(), dir.file("patches/drums").c_str()), 0);
    ASSERT_EQ(::rename(dir.file("patches/drums/Kick.wav").c_str(), dir.file("patches/drums/KICK.WAV").c_str()), 0);
    // The link leads from the patch folder back to the folder above it, so a search that followed
    // it without care would go round for ever.
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("patches/up").c_str()), 0);

    samples.setInteractive(true);
    // Offers no drives, which keeps the search near the patch and away from the rest of the
    // machine.
    SampleSearchPlaces places;
    places.drives = [] { return std::vector<LocationPath>(); };
    places.driveOf = [](const LocationPath&) { return LocationPath(); };
    samples.search().setPlaces(places);
    // Auto-Find, take the file, and look for the rest in its folder.
    platform::ScriptedUserMessages answers({"Auto-Find", "Yes", "Yes"});
    ASSERT_EQ(load(dir.file("patches/kit.qzi")), kPatchLoaded) << lastError;
    Instrument* b = engine.live.instrument(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->numZones, 3);
    for (int z = 0; z < 3; ++z)
        ASSERT_NE(b->zones[z]->sample, nullptr) << z;
    // The search found the first one; the other two came from its folder once the user had agreed
    // to that.
    EXPECT_EQ(samples.samplesFound(), 3);
    // The patch says "Kick.wav" and the file is now "KICK.WAV", so names are matched without
    // regard to case.
    EXPECT_NE(std::string(b->zones[0]->sample->path.toNativeText().c_str()).find("drums/KICK.WAV"), std::string::npos);
    // Three questions in all, and they concern the first sample. The other two did not ask again.
    ASSERT_EQ(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[0].text.rfind("could not find sample:\n", 0), 0u);
    EXPECT_EQ(answers.shown()[1].text.rfind("use this sample?\n\n", 0), 0u);
    EXPECT_EQ(answers.shown()[2].text, "use this path for the remaining samples also?");
    EXPECT_EQ(std::string(samples.search().remainingSamplesFolder().toNativeText().c_str()),
              dir.file("patches/drums/"));
}

TEST_F(PatchFileTest, MissingSampleAnswersDecideTheLoad)
{
    StreamingScope streaming(65536);
    // The first zone names a file that does not exist; the second one has no file to look for, so
    // one question is expected.
    const std::string zones = "<Zones>" + zoneText("0", "<Loops/>", "<V name=\"file\" value=\"/gone/a.wav\"/>")
        + zoneText("0") + "</Zones>";
    writeBytes(dir.file("missing.qzi"),
               patchFileBytes(PatchFileKind::Instrument, 0x70,
                              kDeclaration + programText("0", "<Groups>" + groupText() + "</Groups>", zones)));
    samples.setInteractive(true);
    {
        platform::ScriptedUserMessages answers({"Ignore"});
        ASSERT_EQ(load(dir.file("missing.qzi")), kPatchLoaded);
        // Ignoring the sample drops its zone, which leaves one of the two.
        EXPECT_EQ(engine.live.instrument(0)->numZones, 1);
        ASSERT_EQ(answers.shown().size(), 1u);
        const platform::UserMessage& asked = answers.shown()[0];
        EXPECT_EQ(asked.text, "could not find sample:\n/gone/a.wav\nfind it automatically or locate it manually?");
        EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Find", "Auto-Find", "Ignore", "Abort Loading", "Retry"}));
        // Pressing return must start the search and not end the load, hence the check on the
        // default button.
        EXPECT_EQ(asked.buttons[static_cast<size_t>(asked.defaultButton)], "Auto-Find");
    }
    Instrument* before = engine.live.instrument(0);
    {
        platform::ScriptedUserMessages answers({"Abort Loading"});
        EXPECT_EQ(load(dir.file("missing.qzi")), kPatchCancelled);
        // The slot still holds the very instrument of the load before, not an equal one.
        EXPECT_EQ(engine.live.instrument(0), before);
    }
    {
        // A dialog that closes without an answer ignores the sample.
        platform::ScriptedUserMessages answers;
        EXPECT_EQ(load(dir.file("missing.qzi")), kPatchLoaded);
        EXPECT_EQ(engine.live.instrument(0)->numZones, 1);
    }
}

// --- module presets ------------------------------------------------------------------

template <class Settings, class Writer>
std::string settingsText(const Settings& settings, Writer write)
{
    // Gives the text of one group of settings, so that two of them can be compared without naming
    // their fields.
    TextCaptureFile file;
    write(settings, file, 0);
    return file.text();
}

// Adds two random instruments: source, which presets are saved from, and target, which sits in
// slot 0 of the live multi and is what loadPreset changes.
class ModulePresetTest : public PatchFileTest {
protected:
    // Streaming is set before the instruments are filled. The scope is held by a pointer because
    // it starts here, and as a member it lasts until the test is over.
    void SetUp() override
    {
        streaming = std::make_unique<StreamingScope>(65536);
        source = std::make_unique<Instrument>();
        randomInstrument(31, *source);
        target = engine.live.obtainInstrument(0, &engine.pool);
        randomInstrument(32, *target);
    }
    // Loads into slot 0. A group of -1 means the instrument itself, and a module of -1 means that
    // the preset's kind has no numbered place.
    int loadPreset(const std::string& path, int group, int module)
    {
        PatchLoader loader(engine, samples);
        const int result = loader.loadModulePreset(nativeLocation(path), 0, group, module);
        lastError = loader.lastError();
        return result;
    }

    std::unique_ptr<StreamingScope> streaming;
    std::unique_ptr<Instrument> source;
    // Owned by the live multi, unlike source, so it is a plain pointer.
    Instrument* target = nullptr;
};

TEST_F(ModulePresetTest, CompressorFromAGroupSetsTheInstrumentsAndKeepsItsPlace)
{
    source->groups[0]->compressor.executionOrder = 2;
    // The target is named without an extension; the file to load afterwards is "comp.qzp".
    ASSERT_TRUE(saveModulePreset(*source, 0, -1, kPresetCompressor, nativeLocation(dir.file("comp"))).ok);
    // Both values are made to differ from what the preset brings. Position in the chain and bypass
    // belong to the place a module has, so the load must leave them alone.
    target->compressor.executionOrder = 5;
    target->compressor.bypass = 1;
    ASSERT_EQ(loadPreset(dir.file("comp.qzp"), -1, -1), kPatchLoaded) << lastError;
    EXPECT_EQ(target->compressor.executionOrder, 5);
    EXPECT_EQ(target->compressor.bypass, 1);
    // What the target should look like: the settings of the source's group with the two values of
    // the target put back in.
    CompressorSettings expected = source->groups[0]->compressor;
    expected.executionOrder = 5;
    expected.bypass = 1;
    EXPECT_EQ(settingsText(target->compressor, writeCompressorXml), settingsText(expected, writeCompressorXml));
    EXPECT_EQ(engine.suspends, 1);
    EXPECT_EQ(engine.resumes, 1);
}

// A modulator preset replaces what the modulator is and how it runs, but not where it is routed.
// It is saved from modulator 1 and loaded into 3, so the place is not taken from the file either.
TEST_F(ModulePresetTest, ModulatorPresetKeepsTheTargetsRoutes)
{
    Group& from = *source->groups[0];
    from.internalModulators[1].modulatorType = kModulatorLfo;
    // Gives the saved modulator a route to pan, so that routes leaking out of the preset could
    // show in the target.
    from.internalModulators[1].routes[0] = {kTargetPan, -1, 0.25f};
    ASSERT_TRUE(saveModulePreset(*source, 0, 1, kPresetFirstModulator, nativeLocation(dir.file("lfo.QZP"))).ok);
    EXPECT_TRUE(readFileBytes(dir.file("lfo.QZP")).size() > PatchHeader::kSize);
    InternalModulator& into = target->groups[0]->internalModulators[3];
    // Copies the route part of the modulator by value. A reference would change along with the
    // load and compare equal to itself.
    const ModulatorRoutes routes = into;
    ASSERT_EQ(loadPreset(dir.file("lfo.QZP"), 0, 3), kPatchLoaded) << lastError;
    EXPECT_EQ(into.routeCount, routes.routeCount);
    for (int r = 0; r < kMaxModulationRoutes; ++r)
        EXPECT_EQ(into.routes[r], routes.routes[r]) << r;
    EXPECT_EQ(into.bypass, routes.bypass);
    EXPECT_EQ(into.modulatorType, kModulatorLfo);
}

TEST_F(ModulePresetTest, SendPresetWithAGroupChangesNothing)
{
    ASSERT_TRUE(saveModulePreset(*source, -1, -1, kPresetDelay, nativeLocation(dir.file("delay.qzp"))).ok);
    const std::string before = instrumentText(*target);
    // Send effects belong to the instrument and not to a group. The call reports success with
    // group 0 and still leaves the whole text as it was; with -1 the same file sets the delay.
    ASSERT_EQ(loadPreset(dir.file("delay.qzp"), 0, -1), kPatchLoaded);
    EXPECT_EQ(instrumentText(*target), before);
    ASSERT_EQ(loadPreset(dir.file("delay.qzp"), -1, -1), kPatchLoaded);
    EXPECT_EQ(settingsText(target->delay, writeDelayXml), settingsText(source->delay, writeDelayXml));
}

// A save that no load could make sense of is refused before a file appears. 16 is the first
// modulator number past the table, and grain and modulators need a group to be read from.
TEST_F(ModulePresetTest, PresetsThatCouldNotBeReadBackAreNotWritten)
{
    const struct {
        const char* what;
        int group;
        int module;
        int kind;
    } refused[] = {
        {"grain without a group", -1, -1, kPresetGrain},
        {"modulator without a group", -1, 0, kPresetFirstModulator},
        {"modulator beyond the table", 0, 16, kPresetFirstModulator},
        {"table beyond the table", 0, 40, kPresetModTable},
        {"group that does not exist", 99, -1, kPresetCompressor},
        {"unknown kind", 0, 0, 40},
    };
    for (const auto& c : refused) {
        const PatchSaveResult r = saveModulePreset(*source, c.group, c.module, c.kind, nativeLocation(dir.file("x")));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        // The location was given as "x", so the file to look for has the extension added.
        EXPECT_FALSE(platform::pathExists(dir.file("x.qzp").c_str())) << c.what;
    }
}

// A module that is off is written in its empty form, which a load passes
// over: saving one is refused instead of reporting a preset that keeps none
// of its settings.
TEST_F(ModulePresetTest, PresetsOfModulesThatAreOffAreNotWritten)
{
    // The switches below change this group through the reference, and the instrument through the
    // fixture's member.
    Group& group = *source->groups[0];
    const struct {
        const char* what;
        int group;
        int kind;
        // Runs just before the save of its own case. The changes are not undone, which is harmless
        // here as each case turns off a different module.
        std::function<void()> switchOff;
    } refused[] = {
        {"group lo-fi outside the chain", 0, kPresetLoFi, [&] { group.lofi.executionOrder = 0; }},
        {"instrument compressor outside the chain", -1, kPresetCompressor, [&] { source->compressor.executionOrder = 0; }},
        {"delay not on", -1, kPresetDelay, [&] { source->delay.on = 0; }},
        {"reverb not on", 0, kPresetReverb, [&] { source->reverb.on = 0; }},
        {"group filter without a type", 0, kPresetFilter, [&] { group.filter.type = kFilterNone; }},
        {"master filter outside the chain", -1, kPresetFilter, [&] { source->filterFx.executionOrder = 0; }},
    };
    for (const auto& c : refused) {
        c.switchOff();
        const PatchSaveResult r = saveModulePreset(*source, c.group, -1, c.kind, nativeLocation(dir.file("off")));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_FALSE(platform::pathExists(dir.file("off.qzp").c_str())) << c.what;
    }
}

// The file is good and saved before the lock is refused, so the failure can come from the lock
// alone. The suspend must still be followed by its resume, and no slot is rebuilt.
TEST_F(ModulePresetTest, APresetWithoutTheEditLockLeavesTheInstrumentAlone)
{
    source->groups[0]->compressor.executionOrder = 2;
    ASSERT_TRUE(saveModulePreset(*source, 0, -1, kPresetCompressor, nativeLocation(dir.file("comp"))).ok);
    const std::string before = instrumentText(*target);
    engine.refuseEditLock = true;
    EXPECT_EQ(loadPreset(dir.file("comp.qzp"), -1, -1), kPatchBusyOrInvalid);
    EXPECT_EQ(lastError, kEngineBusyMessage);
    EXPECT_EQ(instrumentText(*target), before);
    EXPECT_EQ(engine.suspends, 1);
    EXPECT_EQ(engine.resumes, 1);
    EXPECT_TRUE(engine.rebuilt.empty());
}

TEST_F(ModulePresetTest, DamagedPresetsLeaveTheInstrumentAlone)
{
    const std::string before = instrumentText(*target);
    const std::string declaration = "<?xml version=\"1.0\"?>\n";
    // In the second case a compressor with a readable threshold comes before the error. Values
    // must not be applied while parsing is still going on, or -3 would already be in the
    // instrument.
    const struct {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"empty preset", patchFileBytes(PatchFileKind::Preset, 0x50, declaration + "<QwSS_Preset version=\"0.0\">\n</QwSS_Preset>\n"),
         kPatchBusyOrInvalid},
        {"error after good values",
         patchFileBytes(PatchFileKind::Preset, 0x50,
                        declaration + "<QwSS_Preset version=\"0.0\"><FXCompressor version=\"0.60\"><V name=\"threshold\" "
                                      "value=\"-3\"/></FXCompressor><Bad/></QwSS_Preset>"),
         kPatchBusyOrInvalid},
        {"instrument file as preset", patchFileBytes(PatchFileKind::Instrument, 0x70, goodProgram()), kPatchWrongKind},
        {"newer preset", patchFileBytes(PatchFileKind::Preset, 0x51, declaration + "<QwSS_Preset version=\"0.0\">"
                                        "<FXDelay version=\"0.50\"/></QwSS_Preset>"),
         kPatchTooNew},
        {"program text in a preset file", patchFileBytes(PatchFileKind::Preset, 0x50, goodProgram()), kPatchWrongKind},
    };
    for (const auto& c : cases) {
        writeBytes(dir.file("bad.qzp"), c.bytes);
        // Aimed at group 0, which exists and has a compressor, so the threshold of the broken
        // preset would have had a place to go.
        EXPECT_EQ(loadPreset(dir.file("bad.qzp"), 0, -1), c.result) << c.what;
        EXPECT_EQ(instrumentText(*target), before) << c.what;
        EXPECT_NE(engine.live.instrument(0), nullptr) << c.what;
    }
    // As with damaged patches, the engine is not disturbed for a preset that cannot be used.
    EXPECT_EQ(engine.suspends, 0);
}

// An extension that is already there is recognised in upper and lower case and kept as it was
// typed. The last case has a long folder name, so that a limit on the length of names would show.
TEST(ModulePresetLocationTest, AppendsTheExtensionOnlyWhenMissing)
{
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"/p/x.QZP", "/p/x.QZP"},
        {"/p/x.qzp", "/p/x.qzp"},
        {"/p/x", "/p/x.qzp"},
        {"/p/a very long folder name that stays whole/preset", "/p/a very long folder name that stays whole/preset.qzp"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(modulePresetLocation(nativeLocation(c.given)).toNativeText().c_str(), c.expected);
}

} // namespace
