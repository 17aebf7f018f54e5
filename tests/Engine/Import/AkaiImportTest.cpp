/*
 * Tests the import of programs from an AKAI medium into the instrument model. library() describes
 * a volume, writeAkaiImage turns it into a disk image, and a fixture opens that image beside a new
 * pool, loader and Multi, so that a test can run an import and read back zones, groups and
 * samples. Fixture serves imports into a slot, BatchFixture the conversion of a partition into
 * patch files. Tests that save files must queue the dialog's answer before they start. Many
 * expected numbers derive from library(), so a change there moves the zone, group, file and
 * message counts checked further down.
 */
#include "Engine/Import/Akai/AkaiImport.h"

#include "AkaiTestRig.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/LocationPath.h"
#include "platform/FileDialogs.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// Not the first slot, so an import that ignored the slot given in the context would show up as an
// empty slot here.
constexpr int kSlot = 2;

// The frames form a ramp from 0 that grows by step, so the value of a frame can be computed: with
// a step of 2, frame 100 holds 200, with -2 it holds -200. A loop is given as end point, length
// and hold time in milliseconds.
AkaiTestSample sample(const std::string& name, size_t frames, int step, std::vector<AkaiTestLoop> loops = {})
{
    AkaiTestSample s;
    s.name = name;
    s.frames = akaiTestRamp(frames, 0, step);
    s.loops = std::move(loops);
    return s;
}

// Covers velocities 0 to 127 unless told otherwise; the import raises the lower end to 1. Pan,
// tuning, filter offset and the rest keep the rig's defaults until the caller sets them.
AkaiTestZone zone(const std::string& name, uint8_t low = 0, uint8_t high = 127)
{
    AkaiTestZone z;
    z.sample = name;
    z.lowVelocity = low;
    z.highVelocity = high;
    return z;
}

// A library volume: a mono piano over two velocity zones, a stereo string
// pair, a pad pair whose loops differ, a filtered and an aux-routed keygroup.
AkaiTestVolume library()
{
    // The start of a loop is not given but follows from end minus length: 1025 - 500 = 525, the
    // value the loop test expects.
    AkaiTestSample piano = sample("PIANO C3", 2000, 1, {{1025, 500, 9999}});
    piano.rootNote = 48;
    // The octave of coarse tuning is expected to go into the rate, 22050 * 2 = 44100, and not into
    // the zone's tuning, which stays at the -150 cents of the zone itself.
    piano.rate = 22050;
    piano.coarseTune = 12;
    // Both halves share this loop, which is what allows them to be joined. It starts at 1601 - 600
    // = 1001.
    const std::vector<AkaiTestLoop> stringLoop = {{1601, 600, 9999}};
    AkaiTestSample left = sample("STR-L", 1800, 2, stringLoop);
    // The opposite step gives the right channel negative values, so swapped or doubled channels
    // would be noticed after joining.
    AkaiTestSample right = sample("STR-R", 1800, -2, stringLoop);
    left.rootNote = right.rootNote = 60;
    // Same length, different end points: these loops start at 413 and 477. The halves therefore
    // stay two mono zones and cause the one message about L/R loops that several tests count.
    AkaiTestSample padLeft = sample("PAD-L", 1000, 1, {{513, 100, 9999}});
    AkaiTestSample padRight = sample("PAD-R", 1000, 1, {{577, 100, 9999}});
    // Ends like a left half but has no stem before the suffix, so no partner name can be formed
    // and it has to import as a plain mono sample.
    AkaiTestSample lone = sample("-L", 100, 1);
    lone.s3000 = true;

    AkaiTestProgram program;
    program.name = "MIX";
    // Together 120 cents, expected as the instrument's master tune of 2^(120/1200), about 1.072,
    // and not in the tuning of zones or groups.
    program.tuneSemitones = 1;
    program.tuneCents = 20;
    program.velocityToVolume = 25;
    AkaiTestKeygroup pianoGroup;
    pianoGroup.lowKey = 0;
    pianoGroup.highKey = 59;
    // Not cents on the instrument's side: 127 is expected to become 49 cents in the group's tune.
    pianoGroup.cents = 127;
    pianoGroup.envelope1 = {0, 99, 50, 30};
    pianoGroup.zones[0] = zone("PIANO C3", 0, 63);
    pianoGroup.zones[0].pan = -20;
    pianoGroup.zones[0].semitones = -1;
    pianoGroup.zones[0].cents = -128;
    // Slot 1 stays empty between two used ones, so the import has to skip a gap and not stop at
    // the first slot without a sample.
    pianoGroup.zones[2] = zone("PIANO C3", 64, 127);
    // Copying keeps filter, envelope and tuning equal, and that is what puts these zones into the
    // same group as the piano. Key ranges may differ, as they belong to the zones. A group setting
    // changed on one copy alone would raise the expected count of three groups.
    AkaiTestKeygroup strings = pianoGroup;
    strings.lowKey = 60;
    strings.highKey = 127;
    strings.zones = {zone("STR-L"), zone("STR-R"), zone("PAD-L", 0, 10), zone("PAD-R", 0, 10)};
    strings.zones[0].pan = 30; // a pair sits in the middle whatever its halves say
    AkaiTestKeygroup loneGroup = pianoGroup;
    // No sample called MISSING is in the volume. The import must drop that zone and still keep the
    // one beside it.
    loneGroup.zones = {zone("-L"), zone("MISSING"), {}, {}};
    AkaiTestKeygroup filtered = pianoGroup;
    filtered.filter = 50;
    // The amounts have different full scales in the expected intensities: -10 gives -0.2 and the
    // envelope's 50 gives 1.0, both over 50, while the key amount of 12 gives 0.5, over 24.
    filtered.velocityToFilter = -10;
    filtered.keyToFilter = 12;
    filtered.envelope2ToFilter = 50;
    // The attack of 16 is chosen close to a limit: 1000 * exp(16 * 0.084 - 6.3) is about 7.04 ms,
    // just below the 7.5 ms under which the filter envelope's attack is expected to be 0.
    filtered.envelope2 = {16, 40, 99, 20};
    filtered.velocityToEnvelope2 = 5;
    filtered.zones = {zone("PIANO C3"), {}, {}, {}};
    filtered.zones[0].filterOffset = -60;
    AkaiTestKeygroup routed = pianoGroup;
    routed.filter = 90;
    routed.zones = {zone("PIANO C3"), {}, {}, {}};
    routed.zones[0].filterOffset = 10;
    routed.zones[0].auxOffset = 1;
    routed.zones[0].keyTracking = 1;
    // Order matters. Groups are numbered as new settings appear, so the filtered keygroup becomes
    // group 1 and the routed one group 2. The routed one also has to stay last, because the stereo
    // test removes it with pop_back to get a program without aux offsets.
    program.keygroups = {pianoGroup, strings, loneGroup, filtered, routed};

    AkaiTestProgram empty;
    empty.name = "NOTHING";
    empty.keygroups.resize(1); // a keygroup without a zone
    return AkaiTestVolume{"LIBRARY", {piano, left, right, padLeft, padRight, lone}, {program, empty}};
}

// Members are built in declaration order and destroyed in reverse. The loader is built from the
// pool, and the context from multi, pool and loader, so the context must stay below all three.
struct Fixture {
    explicit Fixture(const AkaiTestVolume& volume = library()) : Fixture(writeAkaiImage({AkaiTestPartition{{volume}}})) {}
    explicit Fixture(const AkaiTestImage& image) : rig(image)
    {
        loader.setInteractive(false);
        // The callback captures this, so a copied or moved fixture would go on writing into the
        // messages of the old one.
        context.message = [this](const std::string& text) { messages.push_back(text); };
    }

    // The two sample names stay empty, which makes the location name a program. With a name in the
    // first of them it would point to a sample, which importAkaiProgram refuses.
    LocationPath program(const char* name) const
    {
        LocationPath location;
        location.makeAkaiLocation(rig.device, 0, 0, String(), String(), String(name));
        return location;
    }
    ImportStatus run(const char* name) { return importAkaiProgram(context, program(name)); }
    // Dereferences without a check. The slot is null before the first successful import and again
    // after a cancelled one, so assert ImportStatus::Imported before calling this.
    Instrument& instrument() { return *multi.instrument(kSlot); }

    FakeSampleMemoryScope memory;
    AkaiReaderRig rig;
    SamplePool pool;
    PatchSampleLoader loader{pool};
    Multi multi;
    AkaiImportContext context{multi, kSlot, &pool, loader};
    std::vector<std::string> messages;
};

// Returns the first match in zone order, or null. Ask for a low velocity of 1 where the source
// says 0, since the import raises it. Zones without a sample are passed over, which also keeps the
// channel test from reading through a null pointer.
const Zone* zoneWith(const Instrument& instrument, uint8_t lowKey, uint8_t lowVelocity, int channels)
{
    for (int i = 0; i < instrument.numZones; ++i) {
        const Zone* z = instrument.zone(i);
        if (z->lowKey == lowKey && z->lowVelocity == lowVelocity && z->sample && z->sample->channelCount == channels)
            return z;
    }
    return nullptr;
}

TEST(AkaiImportTest, AProgramBecomesZonesInGroupsOfEqualSettings)
{
    Fixture f;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
    Instrument& ins = f.instrument();
    EXPECT_STREQ(ins.name.c_str(), "MIX");
    EXPECT_FLOAT_EQ(ins.masterTune, static_cast<float>(std::exp2(1.0 / 12.0 + 20.0 / 1200.0)));
    EXPECT_FLOAT_EQ(ins.masterVolume, 1.0f);
    EXPECT_EQ(ins.output, -1) << "an aux output gives the groups their own outputs";

    // Piano twice, the string pair once, both pad halves alone, "-L"; the
    // missing sample is left out; the filtered and the routed piano. A
    // velocity of 0 cannot start a note: ranges begin at 1.
    struct Expected {
        uint8_t lowKey, highKey, lowVelocity, highVelocity;
        int channels;
        int frames;
        int groupIndex;
        float pan;
    };
    // Seven rows stand for eight zones: the two pad halves agree in every field compared here, so
    // one row matches both, and only the zone count shows that neither is lost. The pan of 0.3 is
    // 0.5 - 20/100; the string pair stays at 0.5 although its left half says 30.
    const Expected expected[] = {
        {0, 59, 1, 63, 1, 2000, 0, 0.3f},    {0, 59, 64, 127, 1, 2000, 0, 0.5f},
        {60, 127, 1, 127, 2, 1800, 0, 0.5f}, {60, 127, 1, 10, 1, 1000, 0, 0.5f},
        {0, 59, 1, 127, 1, 100, 0, 0.5f},    {0, 59, 1, 127, 1, 2000, 1, 0.5f},
        {0, 59, 1, 127, 1, 2000, 2, 0.5f},
    };
    EXPECT_EQ(ins.numZones, 8);
    ASSERT_EQ(ins.numGroups, 3);
    for (const Expected& e : expected) {
        const Zone* found = nullptr;
        for (int i = 0; i < ins.numZones && !found; ++i) {
            const Zone* z = ins.zone(i);
            if (z->lowKey == e.lowKey && z->highKey == e.highKey && z->lowVelocity == e.lowVelocity
                && z->highVelocity == e.highVelocity && z->sample && z->sample->channelCount == e.channels
                && z->sample->frameCount == e.frames && z->group == ins.group(e.groupIndex))
                found = z;
        }
        ASSERT_NE(found, nullptr) << int(e.lowKey) << "/" << int(e.lowVelocity) << " in " << e.groupIndex;
        EXPECT_FLOAT_EQ(found->zonePan, e.pan);
        EXPECT_EQ(found->sampleStart, 0);
        EXPECT_EQ(found->sampleEnd, 0);
    }
    for (int g = 0; g < ins.numGroups; ++g) {
        const std::string name = "AKAI imported #" + std::to_string(g + 1);
        EXPECT_STREQ(ins.group(g)->name.c_str(), name.c_str());
    }
    // Comparing the whole list also shows that the missing sample and the unpaired "-L" are
    // handled without a message.
    EXPECT_EQ(f.messages, std::vector<std::string>{"could not combine 2 samples\nbecause of different L/R loops"});
}

TEST(AkaiImportTest, SamplesKeepTheirRatesRootsTuningsAndLoops)
{
    Fixture f;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
    const Instrument& ins = f.instrument();
    // Four mono zones match key 0 and velocity 1: the piano, "-L", the filtered and the routed
    // piano. The checks below rely on zoneWith returning the first, from the first keygroup.
    const Zone* piano = zoneWith(ins, 0, 1, 1);
    ASSERT_NE(piano, nullptr);
    EXPECT_EQ(piano->rootKey, 48);
    EXPECT_EQ(piano->sample->sampleRate, 44100) << "22050 Hz an octave up";
    // Semitone -1 and fine -128: -1 semitone and -50 cents.
    EXPECT_FLOAT_EQ(piano->zoneTune, static_cast<float>(std::exp2(-150.0 / 1200.0)));
    EXPECT_EQ(piano->loops[0].loopStart, 525);
    EXPECT_EQ(piano->loops[0].loopLength, 500);
    EXPECT_TRUE(piano->loops[0].isActive());
    EXPECT_EQ(piano->sample->data16[0].samples()[1999], 1999);

    const Zone* strings = zoneWith(ins, 60, 1, 2);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->rootKey, 60);
    EXPECT_EQ(strings->sample->data16[0].samples()[100], 200);
    EXPECT_EQ(strings->sample->data16[1].samples()[100], -200);
    EXPECT_EQ(strings->loops[0].loopStart, 1001);
    EXPECT_EQ(strings->loops[0].loopLength, 600);
}

TEST(AkaiImportTest, KeygroupSettingsBecomeGroupSettings)
{
    Fixture f;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
    const Instrument& ins = f.instrument();
    const Group& plain = *ins.group(0);
    EXPECT_EQ(plain.filter.type, 0);
    EXPECT_EQ(plain.output, 0);
    EXPECT_EQ(plain.keyTracking, 1);
    EXPECT_FLOAT_EQ(plain.volume, 0.25f);
    // Only the keygroup's own fine tune of 127 counts here. The program's tuning sits in
    // masterTune and the zone's in zoneTune, so adding either to the group would apply it twice.
    EXPECT_FLOAT_EQ(plain.tune, static_cast<float>(std::exp2(49.0 / 1200.0)));
    const EnvelopeSettings& amp = plain.internalModulators[0].envelope;
    EXPECT_EQ(plain.internalModulators[0].modulatorType, kModulatorEnvelope);
    // Envelope times in the model are milliseconds: an attack of 0 gives about 1.84 ms, not zero,
    // and a decay of 99 more than 23 seconds.
    EXPECT_NEAR(amp.attack, 1000.0 * std::exp(-6.3), 1e-3);
    EXPECT_NEAR(amp.decay, 23637, 5);
    EXPECT_NEAR(amp.sustain, 0.0042, 0.0001);
    EXPECT_TRUE(plain.externalModulators[0].enabled);
    EXPECT_EQ(plain.externalModulators[0].source, kSourceVelocity);
    // A velocity amount of 25 out of 50.
    EXPECT_FLOAT_EQ(plain.externalModulators[0].routes[0].intensity, 0.5f);

    const Group& filtered = *ins.group(1);
    EXPECT_EQ(filtered.filter.type, 3);
    EXPECT_FLOAT_EQ(filtered.filter.cutoff, 0.0f) << "50 with an offset of -60";
    EXPECT_EQ(filtered.externalModulators[1].routes[0].target, kTargetFilterCutoff);
    EXPECT_FLOAT_EQ(filtered.externalModulators[1].routes[0].intensity, -0.2f);
    EXPECT_EQ(filtered.externalModulators[2].source, kSourceKeyPos);
    EXPECT_FLOAT_EQ(filtered.externalModulators[2].routes[0].intensity, 0.5f);
    const InternalModulator& filterEnvelope = filtered.internalModulators[1];
    EXPECT_EQ(filterEnvelope.modulatorType, kModulatorEnvelope);
    EXPECT_FLOAT_EQ(filterEnvelope.envelope.attack, 0.0f) << "below 7.5 ms";
    EXPECT_FLOAT_EQ(filterEnvelope.envelope.sustain, 1.0f);
    EXPECT_FLOAT_EQ(filterEnvelope.routes[0].intensity, 1.0f);
    // The model keeps velocity routes to a modulator's intensity on the
    // intensity's upper end.
    EXPECT_EQ(filtered.externalModulators[3].routes[0].target, kTargetIntensityUpper);
    // The index points to internalModulators[1], the filter envelope checked above. Moving that
    // envelope to another position has to move this index as well.
    EXPECT_EQ(filtered.externalModulators[3].routes[0].targetModIdx, 1);
    EXPECT_EQ(filtered.externalModulators[4].source, kSourcePitchBend);
    EXPECT_FLOAT_EQ(filtered.externalModulators[4].routes[0].intensity, 1.0f / 12.0f);

    const Group& routed = *ins.group(2);
    EXPECT_EQ(routed.filter.type, 0) << "90 with an offset of +10";
    EXPECT_EQ(routed.output, 1);
    EXPECT_EQ(routed.keyTracking, 0);
}

TEST(AkaiImportTest, TheProgramAuxOutputAndStereoCombining)
{
    {
        AkaiTestVolume volume = library();
        volume.programs[0].auxOutput = 2;
        Fixture f(volume);
        f.context.combineStereo = false;
        ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
        const Instrument& ins = f.instrument();
        // The program's output of 2 holds for zones without an offset; the routed zone adds its
        // offset of 1 and lands on 3.
        EXPECT_EQ(ins.group(0)->output, 2);
        EXPECT_EQ(ins.group(2)->output, 3);
        EXPECT_EQ(zoneWith(ins, 60, 1, 2), nullptr) << "no pairs while combining is off";
        // One more than the eight of a joined import, because the string halves now count
        // separately. The pads were separate before, and as no pair is tried there is no message
        // about them either.
        EXPECT_EQ(ins.numZones, 9);
        EXPECT_TRUE(f.messages.empty());
    }
    // An aux output of 255 and no zone offsets leave every output alone.
    AkaiTestVolume plain = library();
    plain.programs[0].keygroups.pop_back();
    Fixture g(plain);
    ASSERT_EQ(g.run("MIX"), ImportStatus::Imported);
    EXPECT_EQ(g.instrument().output, 0);
}

// The steps share one fixture and build on each other: the refusals run on an empty slot, then
// NOTHING fills it, so that the cancelled import at the end has an instrument to replace.
TEST(AkaiImportTest, RefusalsCancelsAndEmptyPrograms)
{
    Fixture f;
    LocationPath sampleLocation;
    ASSERT_TRUE(sampleLocation.makeAkaiLocation(f.rig.device, 0, 0, String("STR-L"), String(), String()));
    EXPECT_EQ(importAkaiProgram(f.context, sampleLocation), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(kSlot), nullptr);
    EXPECT_EQ(f.run("ABSENT"), ImportStatus::NotFound);
    LocationPath volumeOnly;
    ASSERT_TRUE(volumeOnly.makeAkaiLocation(f.rig.device, 0, 0, String(), String(), String()));
    EXPECT_EQ(importAkaiProgram(f.context, volumeOnly), ImportStatus::Failed);

    ASSERT_EQ(f.run("NOTHING"), ImportStatus::Imported);
    ASSERT_EQ(f.instrument().numGroups, 1);
    EXPECT_STREQ(f.instrument().group(0)->name.c_str(), "AKAI imported <empty>");

    int calls = 0;
    f.context.progress = [&](double fraction, const std::string&) {
        EXPECT_GE(fraction, 0.0);
        EXPECT_LT(fraction, 1.0);
        // The third call returns false. The count of exactly 3 below shows that the import does
        // not ask again once it has been told to stop.
        return ++calls < 3;
    };
    EXPECT_EQ(f.run("MIX"), ImportStatus::Cancelled);
    // NOTHING was in this slot before. A cancelled replacement thus does not bring back the
    // earlier instrument.
    EXPECT_EQ(f.multi.instrument(kSlot), nullptr) << "a cancelled import leaves the slot empty";
    EXPECT_EQ(calls, 3);
}

TEST(AkaiImportTest, DamagedImagesLeaveTheSlotAsItWas)
{
    const AkaiTestImage good = writeAkaiImage({AkaiTestPartition{{library()}}});
    const uint64_t mix = good.file("MIX").offset;
    const uint64_t mixEntry = good.file("MIX").directoryEntry;
    struct Case {
        const char* what;
        uint64_t at;
        uint8_t value;
    };
    // The first two cases damage the way to the volume, so even NOTHING is not found and the slot
    // is empty beforehand. The other three touch only MIX: NOTHING imports first, and the test can
    // check that this instrument outlives the failed import.
    const Case cases[] = {
        {"partition count past the table", 2 * 8192 + 1280, 200},
        {"volume name outside the character set", 202, 77},
        {"no keygroups", mix + 42, 0},
        {"program name outside the character set", mix + 3, 99},
        {"program beyond the medium", mixEntry + 21, 0xF0},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that the damage does not add up. The offsets were taken
        // from the undamaged image and stay valid because a single byte changes and nothing moves.
        AkaiTestImage damaged = good;
        damaged.bytes[c.at] = c.value;
        Fixture f(damaged);
        ASSERT_EQ(f.run("NOTHING"), c.at == 202 || c.at == 2 * 8192 + 1280 ? ImportStatus::NotFound
                                                                           : ImportStatus::Imported)
            << c.what;
        Instrument* before = f.multi.instrument(kSlot);
        const int groups = before ? before->numGroups : 0;
        const ImportStatus status = f.run("MIX");
        EXPECT_TRUE(status == ImportStatus::NotFound || status == ImportStatus::Failed) << c.what;
        // Compares the pointer, so an equal but newly built instrument would fail too.
        EXPECT_EQ(f.multi.instrument(kSlot), before) << c.what;
        if (before) {
            EXPECT_EQ(before->numGroups, groups) << c.what;
        }
    }
}

TEST(AkaiImportTest, AddingToAnInstrumentKeepsItsNameAndGroups)
{
    Fixture f;
    ASSERT_EQ(f.run("NOTHING"), ImportStatus::Imported);
    f.instrument().name = String("MINE");
    f.context.addToExisting = true;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
    EXPECT_STREQ(f.instrument().name.c_str(), "MINE");
    // The one group of NOTHING plus the three of MIX; the empty group is kept and not reused.
    EXPECT_EQ(f.instrument().numGroups, 4);
    f.multi.clearSlot(kSlot);
    // addToExisting is still set, and with the slot cleared the import must fail instead of
    // creating an instrument.
    EXPECT_EQ(f.run("MIX"), ImportStatus::Failed) << "nothing to add to";
}

// A partner exists only for names that end in a capital "-L" or "-R" with at least one character
// before it. Without one the result is an empty string, so callers have to test for that before
// searching.
TEST(AkaiImportTest, StereoPartnerNames)
{
    struct Case {
        const char* name;
        const char* partner;
    };
    const Case cases[] = {{"BASS-L", "BASS-R"}, {"BASS-R", "BASS-L"}, {"A-L", "A-R"}, {"-L", ""},
                          {"BASS-l", ""},       {"BASSL", ""},        {"BASS-X", ""}, {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(akaiStereoPartnerName(c.name), c.partner) << c.name;
}

// Samples inside an image load into the pool like files, pairs as one
// two-channel sample.
TEST(AkaiImportTest, ImageSamplesLoadIntoThePool)
{
    Fixture f;
    LocationPath pair;
    // Two sample names in one location stand for a stereo pair, and the pool treats that location
    // as a single sample.
    ASSERT_TRUE(pair.makeAkaiLocation(f.rig.device, 0, 0, String("STR-L"), String("STR-R"), String()));
    Sample* sample = f.pool.acquire(pair, false, 0, 0, nullptr, true);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->channelCount, 2);
    EXPECT_EQ(sample->frameCount, 1800);
    EXPECT_EQ(sample->sampleRate, 44100);
    EXPECT_EQ(sample->fileLoops[0].loopStart, 1001);
    EXPECT_EQ(f.pool.acquire(pair, false, 0, 0, nullptr, true), sample) << "pooled like a file";

    LocationPath missing;
    // Making a location does not look the sample up, so this succeeds for a name the volume lacks.
    // The failure only shows when the pool tries to load it.
    ASSERT_TRUE(missing.makeAkaiLocation(f.rig.device, 0, 0, String("NONE"), String(), String()));
    EXPECT_EQ(f.pool.acquire(missing, false, 0, 0, nullptr, true), nullptr);
    f.pool.releaseAll(true);
}

} // namespace

namespace {

// Declared here because tests use it ahead of its definition. The unnamed namespaces of one source
// file are the same namespace, so the later definition matches.
std::string patchText(const std::string& path);

// Looks at the folder itself and not at subfolders, and compares case. The size check comes first
// because the subtraction would wrap around for a name shorter than the ending. A folder that does
// not exist makes the iterator throw, which fails the test.
int filesEndingIn(const std::string& folder, const std::string& ending)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            ++count;
    }
    return count;
}

TEST(AkaiImportTest, StreamingOnLoadWritesWavFilesBesideTheNamedPatch)
{
    Fixture f;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    const std::string folder = f.rig.dir.file("patches");
    // The answer has to be queued before the import runs, as the save dialog opens in the middle
    // of it.
    dialogs.answerPath(folder + "/MIX.qzi");
    f.context.streamOnLoad = true;
    f.context.initialFolder = folder;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);

    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].mode, platform::FileDialogMode::Save);
    EXPECT_EQ(dialogs.fileRequests[0].fileName, "MIX");
    EXPECT_EQ(dialogs.fileRequests[0].title, "Save Instrument");
    EXPECT_EQ(dialogs.fileRequests[0].initialFolder, folder);
    EXPECT_TRUE(std::filesystem::file_size(folder + "/MIX.qzi") > 0);
    // The piano once however many zones play it, the pair as one file, the
    // two pad halves and "-L".
    EXPECT_EQ(filesEndingIn(folder + "/MIX Samples", ".wav"), 5);
    EXPECT_TRUE(f.messages.size() == 1) << "only the pairing message";
    const std::string text = patchText(folder + "/MIX.qzi");
    EXPECT_NE(text.find("MIX Samples"), std::string::npos);
    EXPECT_EQ(text.find(folder), std::string::npos) << "sample paths relative to the patch";

    const Instrument& ins = f.instrument();
    for (int i = 0; i < ins.numZones; ++i) {
        const Zone* z = ins.zone(i);
        ASSERT_NE(z->sample, nullptr);
        EXPECT_STREQ(z->sample->path.extension().c_str(), "wav");
        EXPECT_TRUE(z->sample->channelsReady());
        EXPECT_EQ(z->group->grain.type, kGrainStreaming);
    }
    // The frames now come from the WAV file, yet length, channel order and loop have to equal
    // those of an import straight from the medium.
    const Zone* strings = zoneWith(ins, 60, 1, 2);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->sample->frameCount, 1800);
    EXPECT_EQ(strings->sample->data16[1].samples()[100], -200);
    EXPECT_EQ(strings->loops[0].loopStart, 1001);
}

// The medium's samples are pooled: another slot that plays the program
// keeps its samples whole while a streaming import moves its own zones
// onto the WAV files.
TEST(AkaiImportTest, StreamingOnLoadLeavesSamplesOtherSlotsPlay)
{
    Fixture f;
    // Slots 0 and 1 are filled through the same context and therefore the same pool, which is what
    // makes the two imports share samples.
    f.context.slot = 0;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);
    const Instrument& playing = *f.multi.instrument(0);
    // Remembers pointer and length of each zone's sample, as the second import could either
    // exchange the sample or shorten it in place.
    std::vector<std::pair<const Sample*, int32_t>> before;
    for (int i = 0; i < playing.numZones; ++i)
        before.emplace_back(playing.zone(i)->sample, playing.zone(i)->sample->frameCount);

    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerPath(f.rig.dir.file("patches") + "/MIX.qzi");
    f.context.slot = 1;
    f.context.streamOnLoad = true;
    ASSERT_EQ(f.run("MIX"), ImportStatus::Imported);

    for (int i = 0; i < playing.numZones; ++i) {
        const Sample* sample = playing.zone(i)->sample;
        EXPECT_EQ(sample, before[static_cast<size_t>(i)].first);
        EXPECT_TRUE(sample->channelsReady()) << i;
        EXPECT_EQ(sample->frameCount, before[static_cast<size_t>(i)].second) << i;
        EXPECT_EQ(sample->streamLimit, 0) << i;
        EXPECT_EQ(sample->path.locationClass(), kClassAkai) << i;
        int zonesPlayingIt = 0;
        for (int j = 0; j < playing.numZones; ++j)
            zonesPlayingIt += playing.zone(j)->sample == sample ? 1 : 0;
        // The pool counts one reference per zone, so a sample played by four zones must count
        // four. A higher number would mean that the streaming import still holds what it moved
        // away from.
        EXPECT_EQ(f.pool.refCount(sample), zonesPlayingIt) << "only the first slot holds it now";
    }
    const Instrument& streamed = *f.multi.instrument(1);
    for (int i = 0; i < streamed.numZones; ++i)
        EXPECT_STREQ(streamed.zone(i)->sample->path.extension().c_str(), "wav") << i;
}

TEST(AkaiImportTest, StreamingOnLoadCancelledOrWithoutAFolderImportsNothing)
{
    Fixture f;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    f.context.streamOnLoad = true;
    // Closing the save dialog counts as Failed, not Cancelled, and says nothing: the single
    // message checked at the end comes from the second attempt.
    dialogs.answerCancelled();
    EXPECT_EQ(f.run("MIX"), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(kSlot), nullptr);

    // The sample folder would have to be made inside a file.
    std::ofstream(f.rig.dir.file("plain")) << "x";
    dialogs.answerPath(f.rig.dir.file("plain") + "/MIX.qzi");
    EXPECT_EQ(f.run("MIX"), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(kSlot), nullptr);
    ASSERT_EQ(f.messages.size(), 1u);
    // A result of 0 from this rfind means that the message starts with the text; what follows it
    // is left open.
    EXPECT_EQ(f.messages[0].rfind("could not create the folder", 0), 0u);
}

} // namespace

namespace {

// The text of a patch file: the zlib stream after its 36-byte header.
std::string patchText(const std::string& path)
{
    return inflatedFrom(readFileBytes(path), 36);
}

// Two partitions, so that a conversion can be seen to stop at the chosen one or to go on. SOLO
// plays the same piano as MIX to check that it is written once, and the second volume has a dot in
// its name to check how folders are named.
struct BatchFixture {
    static AkaiTestImage image()
    {
        AkaiTestVolume first = library();
        AkaiTestProgram solo;
        solo.name = "SOLO";
        solo.keygroups.resize(1);
        solo.keygroups[0].zones[0] = zone("PIANO C3");
        first.programs.push_back(solo);
        AkaiTestVolume second{"DRUMS.A", {sample("KICK", 300, 5)}, {}};
        AkaiTestProgram kit;
        kit.name = "KIT";
        kit.keygroups.resize(1);
        kit.keygroups[0].zones[0] = zone("KICK");
        second.programs.push_back(kit);
        return writeAkaiImage({AkaiTestPartition{{first}}, AkaiTestPartition{{second}}});
    }

    BatchFixture() : rig(image())
    {
        loader.setInteractive(false);
        context.message = [this](const std::string& text) { messages.push_back(text); };
        context.initialFolder = "/start";
    }

    // Without a volume the location names the whole partition. Passing one, or a partition of -1,
    // builds a location that the conversion refuses.
    ImportStatus convert(int partition, int volume = -1)
    {
        LocationPath location;
        location.makeAkaiLocation(rig.device, partition, volume, String(), String(), String());
        return convertAkaiPrograms(context, location);
    }

    FakeSampleMemoryScope memory;
    AkaiReaderRig rig;
    SamplePool pool;
    PatchSampleLoader loader{pool};
    Multi multi;
    AkaiImportContext context{multi, 0, &pool, loader};
    std::vector<std::string> messages;
    platform::ScriptedFileDialogs dialogs;
    // Must stay below dialogs: it is built from them and has to be gone before they are destroyed.
    platform::FileDialogProviderScope scope{dialogs};
};

TEST(AkaiImportTest, BatchConversionWritesEveryProgramOfAPartition)
{
    BatchFixture f;
    const std::string target = f.rig.dir.file("converted");
    f.dialogs.answerPath(target);
    ASSERT_EQ(f.convert(0), ImportStatus::Imported);
    ASSERT_EQ(f.dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(f.dialogs.folderRequests[0].startFolder, "/start");
    const std::string volume = target + "/Partition A/LIBRARY";
    for (const char* patch : {"MIX.qzi", "NOTHING.qzi", "SOLO.qzi"})
        EXPECT_TRUE(std::filesystem::exists(volume + "/" + patch)) << patch;
    // SOLO plays the piano MIX wrote already, and both name its file
    // relative to themselves.
    EXPECT_EQ(filesEndingIn(volume + "/LIBRARY Samples", ".wav"), 5);
    for (const char* patch : {"MIX.qzi", "SOLO.qzi"}) {
        const std::string text = patchText(volume + "/" + patch);
        EXPECT_NE(text.find("LIBRARY Samples"), std::string::npos) << patch;
        EXPECT_NE(text.find("PIANO C3.wav"), std::string::npos) << patch;
        EXPECT_EQ(text.find(target), std::string::npos) << patch;
    }
    EXPECT_FALSE(std::filesystem::exists(target + "/Partition B"));
    EXPECT_EQ(f.multi.instrument(0), nullptr) << "no slot is touched";
    EXPECT_EQ(f.messages, std::vector<std::string>{"could not combine 2 samples\nbecause of different L/R loops"});
}

TEST(AkaiImportTest, BatchConversionOfPartitionZTakesEveryPartition)
{
    BatchFixture f;
    const std::string target = f.rig.dir.file("all");
    f.dialogs.answerPath(target);
    // Counting from 0 for A, 25 is the letter Z. The image has only two partitions, so this index
    // names no real one and is taken as a request for the whole medium.
    ASSERT_EQ(f.convert(25), ImportStatus::Imported);
    EXPECT_TRUE(std::filesystem::exists(target + "/Partition A/LIBRARY/MIX.qzi"));
    // Dots in names are replaced in folder and file names.
    EXPECT_FALSE(std::filesystem::exists(target + "/Partition B/DRUMS.A"));
    int kits = 0;
    // Searches the whole tree, so the test does not depend on what the dot is replaced with. A
    // count of exactly 1 also rules out a second copy elsewhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target + "/Partition B"))
        kits += entry.path().filename() == "KIT.qzi" ? 1 : 0;
    EXPECT_EQ(kits, 1);
}

TEST(AkaiImportTest, BatchConversionNeedsAPartitionAndAFolder)
{
    BatchFixture f;
    // Both refusals have to come before the folder dialog, which the empty request list below
    // confirms.
    EXPECT_EQ(f.convert(0, 0), ImportStatus::Failed);
    EXPECT_EQ(f.convert(-1), ImportStatus::Failed);
    EXPECT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(f.messages[0], "Please select an AKAI partition or bank\nto do the batch conversion");
    EXPECT_TRUE(f.dialogs.folderRequests.empty());
    f.dialogs.answerCancelled();
    EXPECT_EQ(f.convert(0), ImportStatus::Failed);
    EXPECT_EQ(f.dialogs.folderRequests.size(), 1u);

    int calls = 0;
    // Stops at the second call, after the conversion has begun, and unlike a closed dialog this is
    // reported as Cancelled.
    f.context.progress = [&](double, const std::string&) { return ++calls < 2; };
    f.dialogs.answerPath(f.rig.dir.file("cancelled"));
    EXPECT_EQ(f.convert(0), ImportStatus::Cancelled);
}

} // namespace

namespace {

// A medium that fails in the middle of a sample's data fails the load: the
// sample is not kept with a silent or missing end.
TEST(AkaiImportTest, AMediumThatFailsInsideASampleFailsItsLoad)
{
    FakeSampleMemoryScope memory;
    AkaiTestImage image = writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"V", {sample("LONG", 100000, 1)}, {}}}}});
    // Keeps 16 * 8192 = 131072 bytes from the start of the file, while 100000 frames of two bytes
    // need 200000. The header stays whole and the medium ends inside the sample data.
    image.bytes.resize(image.file("LONG").offset + 16 * 8192);
    AkaiReaderRig rig(image);
    SamplePool pool;
    LocationPath location;
    ASSERT_TRUE(location.makeAkaiLocation(rig.device, 0, 0, String("LONG"), String(), String()));
    EXPECT_EQ(pool.acquire(location, false, 0, 0, nullptr, false) != nullptr, true) << "the header still reads";
    // Empties the pool so that the next acquire has to read the medium again and cannot hand back
    // the sample loaded by its header.
    pool.releaseAll(true);
    EXPECT_EQ(pool.acquire(location, false, 0, 0, nullptr, true), nullptr);
    EXPECT_EQ(pool.lastError, kLoadDamaged);
}

} // namespace

namespace {

// Feeds raw bytes straight into convertAkaiKeygroup, without an image, to reach sums and limits
// that library() does not cover. An aux byte of 255 adds nothing: with an offset of 1 the output
// is 1, and with no offset the group has no output of its own.
TEST(AkaiImportTest, KeygroupConversionTable)
{
    struct Case {
        uint8_t filter;
        int8_t offset;
        uint8_t aux;
        uint8_t auxOffset;
        uint8_t attack;
        int32_t filterType;
        float cutoff;
        int8_t output;
        bool ownOutput;
        double attackMs;
    };
    // The two ends of the attack curve, about 1.84 ms for a rate of 0 and about 7508 ms for 99.
    const double fastest = 1000.0 * std::exp(-6.3);
    const double slowest = 1000.0 * std::exp(99 * 0.084 - 6.3);
    const Case cases[] = {
        {99, 0, 255, 0, 0, 0, 0.0f, 0, false, fastest},
        {90, 10, 255, 0, 0, 0, 0.0f, 0, false, fastest},
        {97, 0, 255, 0, 0, 3, 97.0f / 99.0f, 0, false, fastest},
        {50, -60, 2, 0, 0, 3, 0.0f, 2, true, fastest},
        {255, -128, 255, 1, 99, 0, 0.0f, 1, true, slowest}, // 127 is held at 99: off
        {10, 0, 255, 0, 250, 3, 10.0f / 99.0f, 0, false, slowest}, // a damaged rate counts as 99
    };
    for (const Case& c : cases) {
        Group group;
        AkaiKeygroupInfo keygroup;
        keygroup.keygroupBytes[akaiKeygroupByte(7)] = c.filter;
        keygroup.keygroupBytes[akaiKeygroupByte(12)] = c.attack;
        AkaiProgramInfo program;
        program.programBytes[akaiProgramByte(22)] = c.aux;
        AkaiZoneInfo zone;
        // The offset is signed but kept in an unsigned byte, so -60 is stored as 196 and the
        // conversion has to read it back as signed before adding it to the filter value.
        zone.zoneBytes[5] = static_cast<uint8_t>(c.offset);
        zone.auxOffset = c.auxOffset;
        SCOPED_TRACE(testing::Message() << int(c.filter) << " " << int(c.offset));
        EXPECT_EQ(convertAkaiKeygroup(group, keygroup, program, zone), c.ownOutput);
        EXPECT_EQ(group.filter.type, c.filterType);
        // A switched-off filter has no cutoff worth checking; the 0.0f in those rows only fills
        // the column.
        if (c.filterType != 0) {
            EXPECT_FLOAT_EQ(group.filter.cutoff, c.cutoff);
        }
        EXPECT_EQ(group.output, c.output);
        // The tolerance is relative, because a fixed one would be too loose at 1.84 ms or too
        // strict at 7508 ms.
        EXPECT_NEAR(group.internalModulators[0].envelope.attack, c.attackMs, c.attackMs * 1e-6);
    }
}

} // namespace
