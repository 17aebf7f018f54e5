/*
 * Checks the editing operations of an Instrument that involve several zones: crossfading overlaps,
 * splitting zones into groups, merging neighbours, and finding and renaming samples with clashing
 * names. The tests place zones in the default group, set their ranges, samples or flags directly,
 * run one operation and then check the zones, groups and sample names together. Zones, groups and
 * samples refer to one another, so much of the checking is about these links staying in step: a
 * zone's group pointer with its index, group zone counts, and sample references with the pool.
 */
#include "Engine/Model/Instrument.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct InstrumentEditingTest : InstrumentFixture {
    RecordingServices services;
};

// The field order matters, since the tables fill this by position: velocities come first here,
// whereas Range puts the keys first.
struct Fades {
    int lowVelo;
    int highVelo;
    int lowKey;
    int highKey;
};

Fades fades(const Zone* z)
{
    return {z->fadeLowVelo, z->fadeHighVelo, z->fadeLowKey, z->fadeHighKey};
}

struct Range {
    int lowKey, highKey, lowVel, highVel;
};

// velocity selects whether velocity or key fades are computed. bothSides says whether the other
// zone is given a matching fade or left as it is.
struct CrossfadeCase {
    const char* what;
    Range target;
    Range other;
    bool velocity;
    bool bothSides;
    Fades targetFades;
    Fades otherFades;
};

TEST_F(InstrumentEditingTest, OverlapCrossfades)
{
    // A fade is as long as the overlap, both ends counted: velocities 60 to 80 give 80 - 60 + 1 =
    // 21, keys 55 to 60 give 6. For the zone inside the other, the overlap runs from key 60 to the
    // other's top at 127, which is 68. The other zone is wide enough for that, but the target
    // spans 11 keys and its fade is held to 11. Zones must overlap in both key and velocity to get
    // fades.
    const CrossfadeCase cases[] = {
        {"velocity overlap, both sides", {0, 127, 1, 80}, {0, 127, 60, 127}, true, true, {0, 21, 0, 0}, {21, 0, 0, 0}},
        {"velocity overlap, one side", {0, 127, 1, 80}, {0, 127, 60, 127}, true, false, {0, 21, 0, 0}, {0, 0, 0, 0}},
        {"from the upper zone", {0, 127, 60, 127}, {0, 127, 1, 80}, true, true, {21, 0, 0, 0}, {0, 21, 0, 0}},
        {"key overlap", {40, 60, 1, 127}, {55, 80, 1, 127}, false, true, {0, 0, 0, 6}, {0, 0, 6, 0}},
        {"disjoint velocities", {0, 127, 1, 50}, {0, 127, 51, 127}, true, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"keys apart", {0, 10, 1, 80}, {20, 30, 60, 127}, true, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"inside the other: one side fades", {60, 70, 1, 127}, {0, 127, 1, 127}, false, true,
         {0, 0, 11, 0}, {0, 0, 0, 68}},
        {"empty zone overlaps nothing", {11, 10, 81, 80}, {0, 127, 1, 127}, true, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const CrossfadeCase& c : cases) {
        // Each case has its own instrument, so neither zones nor fades carry over. The default
        // group has to exist before zones are added to group 0.
        Instrument in;
        in.createDefaultGroup(44100.0f, 120.0f);
        const Range ranges[2] = {c.target, c.other};
        for (const Range& r : ranges) {
            Zone* z = in.addZone(0);
            z->lowKey = uint8_t(r.lowKey);
            z->highKey = uint8_t(r.highKey);
            z->lowVelocity = uint8_t(r.lowVel);
            z->highVelocity = uint8_t(r.highVel);
        }
        in.computeOverlapCrossfades(0, c.velocity, c.bothSides);
        const Fades t = fades(in.zone(0));
        const Fades o = fades(in.zone(1));
        EXPECT_EQ(t.lowVelo, c.targetFades.lowVelo) << c.what;
        EXPECT_EQ(t.highVelo, c.targetFades.highVelo) << c.what;
        EXPECT_EQ(t.lowKey, c.targetFades.lowKey) << c.what;
        EXPECT_EQ(t.highKey, c.targetFades.highKey) << c.what;
        EXPECT_EQ(o.lowVelo, c.otherFades.lowVelo) << c.what;
        EXPECT_EQ(o.highVelo, c.otherFades.highVelo) << c.what;
        EXPECT_EQ(o.lowKey, c.otherFades.lowKey) << c.what;
        EXPECT_EQ(o.highKey, c.otherFades.highKey) << c.what;
        // An index past the last zone must be ignored; the call only has to return.
        in.computeOverlapCrossfades(5, true, true); // no such zone
    }
}

TEST_F(InstrumentEditingTest, FadesWiderThanTheZoneAreTrimmed)
{
    Zone* z = zone(0, 60, 70);
    // Keys 60 to 65 overlap at the low end, a fade of 6, and keys 64 to 70 at the high end, a fade
    // of 7. Both neighbours fade into the same zone, so the two lengths have to be trimmed
    // together.
    zone(0, 0, 65);
    zone(0, 64, 127);
    instrument->computeOverlapCrossfades(0, false, false);
    // 6 + 7 exceed the width of 11 by 2: each side gives up 1
    EXPECT_EQ(z->fadeLowKey, 5);
    EXPECT_EQ(z->fadeHighKey, 6);
}

TEST_F(InstrumentEditingTest, CrossfadesOfWideOldFadesStayWithinTheZone)
{
    Zone* z = zone(0, 0, 127, 1, 80);
    Zone* o = zone(0, 0, 127, 60, 70);
    o->fadeLowVelo = 200; // damaged value from a file
    instrument->computeOverlapCrossfades(0, true, true);
    // The limits are the zone widths: velocities 60 to 70 make 11, and 1 to 80 make 80. If the two
    // fades of a zone added up to more, they would run into each other.
    EXPECT_LE(o->fadeLowVelo + o->fadeHighVelo, 11);
    EXPECT_LE(z->fadeLowVelo + z->fadeHighVelo, 80);
}

TEST_F(InstrumentEditingTest, SplitMovesSelectedZonesIntoNamedCopies)
{
    Group* source = instrument->group(0);
    source->name = String("Drums");
    source->volume = 0.8f;
    // The new groups are named after the sample files, without directory and extension; the last
    // path shows that a missing extension is accepted.
    const char* paths[3] = {"/kit/Kick Hard.wav", "/kit/snare.aif", "/kit/hat"};
    for (const char* p : paths) {
        Zone* z = zone(0);
        z->sample = addSample(pool, p, 44100);
        z->selected = 1;
    }
    // A zone that is not selected stays behind and keeps the source group in use.
    Zone* lone = zone(0);
    lone->selected = 0;
    // Calls recorded during the setup are dropped, so the check at the end covers the split alone.
    services.calls.clear();
    EXPECT_TRUE(instrument->splitZonesIntoGroups(48000.0f, 100.0f));
    EXPECT_EQ(instrument->numGroups, 4);
    const char* names[3] = {"Kick Hard", "snare", "hat"};
    for (int i = 0; i < 3; ++i) {
        Zone* z = instrument->zone(i);
        // The zones keep their indices and the new groups are appended in zone order, so zone i
        // ends up in group i + 1.
        Group* g = instrument->group(i + 1);
        EXPECT_EQ(z->group, g);
        EXPECT_EQ(z->groupIdx, i + 1);
        EXPECT_EQ(g->numZones, 1);
        EXPECT_STREQ(g->name.c_str(), names[i]);
        EXPECT_EQ(g->volume, 0.8f);
        EXPECT_EQ(g->sampleRate, 48000.0f);
        EXPECT_FLOAT_EQ(g->grain.noteValue_speed.referenceMs, 1000.0f); // 44100 frames at 44.1 kHz
    }
    // By now each selected zone is alone in its group, which is why the second split below has
    // nothing to do.
    EXPECT_EQ(source->numZones, 1);
    EXPECT_EQ(lone->group, source);
    // the caller builds the copies' run-time objects
    EXPECT_TRUE(services.calls.empty());
    // a second split finds nothing to do
    EXPECT_FALSE(instrument->splitZonesIntoGroups(48000.0f, 100.0f));
}

TEST_F(InstrumentEditingTest, SplitZonesPlayWhereAndHowTheirGroupDid)
{
    // A drum group with a choke, its own output and channel, played reversed
    // and with release triggers: every zone split off keeps all of it.
    Group* source = instrument->group(0);
    // Group::copySettingsFrom leaves out channel, output, voice group and reverse, so the split
    // has to carry these over itself. All values differ from those of a new group, otherwise a
    // lost one would go unnoticed.
    source->midiChannel = 10;
    source->output = 3;
    source->voiceGroup = 2;
    source->reverse = 1;
    source->releaseTrigger = 1;
    source->releaseTriggerNoteMonophonic = 0;
    for (int i = 0; i < 3; ++i)
        zone(0)->selected = 1;
    ASSERT_TRUE(instrument->splitZonesIntoGroups(44100.0f, 120.0f));
    // Three zones make three groups, not four: one zone remains in the source, so no empty group
    // is left over. Group 0 is checked along with the two copies.
    ASSERT_EQ(instrument->numGroups, 3);
    for (int g = 0; g < instrument->numGroups; ++g) {
        const Group* group = instrument->group(g);
        SCOPED_TRACE(g);
        EXPECT_EQ(group->midiChannel, 10);
        EXPECT_EQ(group->output, 3);
        EXPECT_EQ(group->voiceGroup, 2);
        EXPECT_EQ(group->reverse, 1);
        EXPECT_EQ(group->releaseTrigger, 1);
        EXPECT_EQ(group->releaseTriggerNoteMonophonic, 0);
    }
}

TEST_F(InstrumentEditingTest, SplitStopsAtAFullGroupTable)
{
    // Together with the default group this makes kMaxGroups - 1 groups and leaves room for just
    // one more.
    for (int i = 1; i < kMaxGroups - 1; ++i)
        instrument->addGroup(-1, 44100.0f, 120.0f);
    for (int i = 0; i < 3; ++i)
        zone(0)->selected = 1;
    // Of the three selected zones one moves into the last free group. The split still reports
    // true, because something changed.
    EXPECT_TRUE(instrument->splitZonesIntoGroups(44100.0f, 120.0f));
    EXPECT_EQ(instrument->numGroups, kMaxGroups);
    int counted = 0;
    for (int i = 0; i < instrument->numZones; ++i) {
        Zone* z = instrument->zone(i);
        ASSERT_NE(z->group, nullptr);
        // Pointer and index name the same group, and both must be updated when a zone moves or
        // when the move is abandoned for lack of room.
        EXPECT_EQ(z->group, instrument->group(z->groupIdx));
    }
    for (int g = 0; g < instrument->numGroups; ++g)
        counted += instrument->group(g)->numZones;
    EXPECT_EQ(counted, 3);
    // The two zones that found no room are still counted in their old group, so no zone is lost or
    // counted twice.
    EXPECT_EQ(instrument->group(0)->numZones, 2);
}

TEST_F(InstrumentEditingTest, MergeFindsTheNeighbour)
{
    Sample* s = addSample(pool, "/a/pad.wav");
    Zone* low = zone(0, 40, 50, 1, 63);
    Zone* high = zone(0, 40, 50, 64, 127);
    Zone* other = zone(0, 40, 50, 64, 127);
    low->sample = s;
    // Each zone that holds the sample needs a reference of its own in the pool.
    high->sample = pool.addRef(s);
    other->sample = pool.addRef(s);
    other->zoneTune = 1.5f; // not alike
    // With false the neighbour is looked up and nothing is changed. With true its range is
    // widened: 1 to 63 and 64 to 127 become 1 to 127. low stays as it is, so removing it is left
    // to the caller.
    EXPECT_EQ(instrument->mergeAdjacentZone(low, false), high);
    EXPECT_EQ(high->lowVelocity, 64);
    EXPECT_EQ(instrument->mergeAdjacentZone(low, true), high);
    EXPECT_EQ(high->lowVelocity, 1);
    EXPECT_EQ(high->highVelocity, 127);

    // Ranges that fit are not enough; a difference in a single loop mode already rules out the
    // merge.
    high->loops[2].mode = kLoopUntilEnd;
    EXPECT_EQ(instrument->mergeAdjacentZone(low, false), nullptr);
    high->loops[2].mode = kLoopOff;
    high->lowKey = 52; // keys differ and velocities overlap but keys do not touch
    high->highKey = 60;
    EXPECT_EQ(instrument->mergeAdjacentZone(low, false), nullptr);
    // Key 51 follows directly on 50 and both velocity ranges are now 1 to 63, so the zones touch
    // in one dimension and agree in the other. The joined keys run from 40 to 60.
    high->lowKey = 51;
    high->lowVelocity = 1;
    high->highVelocity = 63;
    ZoneRange merged;
    ASSERT_TRUE(low->canMergeWith(*high, &merged));
    EXPECT_EQ(merged.lowKey, 40);
    EXPECT_EQ(merged.highKey, 60);
    EXPECT_EQ(instrument->mergeAdjacentZone(nullptr, true), nullptr);
}

TEST_F(InstrumentEditingTest, SampleNameConflicts)
{
    // Names are compared without the directory. A known audio extension is ignored in either case,
    // whereas .txt counts as part of the name, so kick.txt clashes with another kick.txt but not
    // with kick.wav. The name itself is case-sensitive.
    const struct {
        const char* a;
        const char* b;
        bool conflict;
    } cases[] = {
        {"/one/kick.aif", "/two/kick.wav", true},
        {"/one/kick.WAV", "/two/kick.aiff", true},
        {"/one/kick.snd", "/two/kick", true},
        {"/one/kick.txt", "/two/kick.wav", false},
        {"/one/Kick.wav", "/two/kick.wav", false},
        {"/one/kick.txt", "/two/kick.txt", true},
        {"/one/kick1.wav", "/two/kick.wav", false},
    };
    for (const auto& c : cases) {
        Instrument in;
        in.samplePool = &pool;
        in.createDefaultGroup(44100.0f, 120.0f);
        Zone* za = in.addZone(0);
        Zone* zb = in.addZone(0);
        za->sample = addSample(pool, c.a);
        zb->sample = addSample(pool, c.b);
        // The answer must be the same from either zone, whichever was created first.
        EXPECT_EQ(in.hasSampleNameConflict(zb), c.conflict) << c.a << " " << c.b;
        EXPECT_EQ(in.hasSampleNameConflict(za), c.conflict) << c.a << " " << c.b;
    }
    Zone* lone = zone(0);
    EXPECT_FALSE(instrument->hasSampleNameConflict(lone));
    lone->sample = addSample(pool, "/a/kick.wav");
    Zone* same = zone(0);
    same->sample = pool.addRef(lone->sample); // the same sample is no conflict
    EXPECT_FALSE(instrument->hasSampleNameConflict(same));
    EXPECT_FALSE(instrument->hasSampleNameConflict(nullptr));
}

// The way a loader or importer works: each zone is created, given its
// sample and checked before the next one.
TEST_F(InstrumentEditingTest, ConflictsOfZonesCheckedAsTheyAreCreated)
{
    // A check covers the zones that exist at that moment, so the first kick is clear when created
    // and clashes once the second arrives. Snare with a capital matches neither of the other two.
    const struct {
        const char* path;
        bool conflict; // with the zones created before
    } steps[] = {
        {"/a/kick.wav", false}, {"/a/snare.wav", false}, {"/b/kick.aif", true},
        {"/c/hat.wav", false},  {"/d/Snare.wav", false}, {"/e/snare.snd", true},
    };
    std::vector<Zone*> created;
    for (const auto& step : steps) {
        Zone* z = zone(0);
        z->sample = addSample(pool, step.path);
        EXPECT_EQ(instrument->hasSampleNameConflict(z), step.conflict) << step.path;
        created.push_back(z);
    }
    // Checked again later, the first holder of a name clashes as well.
    EXPECT_TRUE(instrument->hasSampleNameConflict(created[0]));
    EXPECT_FALSE(instrument->hasSampleNameConflict(created[3]));

    // A zone that shares another's sample adds no clash.
    Zone* sharing = zone(0);
    sharing->sample = pool.addRef(created[3]->sample);
    EXPECT_FALSE(instrument->hasSampleNameConflict(sharing));
    EXPECT_FALSE(instrument->hasSampleNameConflict(created[3]));

    // Removing the second kick leaves the first alone again.
    ASSERT_TRUE(instrument->removeZone(instrument->indexOfZone(created[2])));
    EXPECT_FALSE(instrument->hasSampleNameConflict(created[0]));

    // A zone given another sample is seen with it from its next check on.
    Zone* hat = created[3];
    // The index is noted so the test can show that exchanging the sample does not disturb the
    // lookup of the zone.
    const int hatIndex = instrument->indexOfZone(hat);
    // The zone's reference is given back before the pointer is overwritten, or the pool would go
    // on counting it. The sample is still referenced by the sharing zone.
    pool.release(hat->sample, false);
    hat->sample = addSample(pool, "/f/kick.wav");
    EXPECT_TRUE(instrument->hasSampleNameConflict(hat));
    EXPECT_TRUE(instrument->hasSampleNameConflict(created[0]));
    EXPECT_EQ(instrument->indexOfZone(hat), hatIndex);

    // After a clear nothing is left to clash with.
    instrument->clear(false);
    // Clearing removes the default group as well as the zones, so it is created again. The
    // pointers in created must not be used from here on.
    instrument->createDefaultGroup(44100.0f, 120.0f);
    Zone* fresh = zone(0);
    fresh->sample = addSample(pool, "/g/kick.wav");
    EXPECT_FALSE(instrument->hasSampleNameConflict(fresh));
}

TEST_F(InstrumentEditingTest, ResolvingConflictsNumbersTheLaterSamples)
{
    const char* paths[] = {"/a/kick.wav", "/b/kick.wav", "/c/kick.aif", "/d/snare3.wav", "/e/snare3.wav",
                           "/f/kick1.wav", "/g/hat.wav"};
    std::vector<Sample*> samples;
    for (const char* p : paths) {
        Zone* z = zone(0);
        z->sample = addSample(pool, p);
        // The flag is set on zones without a clash too, so the loop below shows that it is cleared
        // everywhere.
        z->sampleNameConflict = 1;
        samples.push_back(z->sample);
    }
    Zone* sharing = zone(0);
    sharing->sample = pool.addRef(samples[1]);
    samples[4]->streamLimit = 65536; // streamed samples are renamed too

    // Three samples get new names; the zone sharing samples[1] is the fourth in the count, so the
    // result is zones and not samples.
    EXPECT_EQ(instrument->resolveSampleNameConflicts(), 4);
    // The first holder keeps its name. kick1 is already taken by a later sample, so the next two
    // kicks become kick2 and kick3, each with its own extension. A name that ends in a number is
    // counted on from there: snare3 becomes snare4.
    const char* expected[] = {"kick.wav", "kick2.wav", "kick3.aif", "snare3.wav", "snare4.wav", "kick1.wav",
                              "hat.wav"};
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(fileName(samples[i]), expected[i]) << i;
        // Every path is reduced to the bare file name, also for samples that kept their name.
        EXPECT_EQ(samples[i]->path.elementCount(), 1) << i;
    }
    for (int i = 0; i < instrument->numZones; ++i) {
        EXPECT_EQ(instrument->zone(i)->sampleNameConflict, 0);
        EXPECT_FALSE(instrument->hasSampleNameConflict(instrument->zone(i))) << i;
    }
    // The new names do not clash with each other or with old ones, so a second run finds nothing
    // to rename.
    EXPECT_EQ(instrument->resolveSampleNameConflicts(), 0);
}

TEST_F(InstrumentEditingTest, ManyClashingNamesResolveQuickly)
{
    // Thousands of different samples with one name: each gets its own
    // number, without rescanning all others for every candidate name.
    for (int i = 0; i < kMaxZones; ++i) {
        std::string path = "/dir" + std::to_string(i) + "/loop.wav";
        zone(0)->sample = addSample(pool, path.c_str());
    }
    // All but the first sample are renamed. Numbering starts at 1 and follows zone order, so the
    // number equals the zone's index.
    EXPECT_EQ(instrument->resolveSampleNameConflicts(), kMaxZones - 1);
    EXPECT_EQ(fileName(instrument->zone(0)->sample), "loop.wav");
    EXPECT_EQ(fileName(instrument->zone(kMaxZones - 1)->sample), "loop4095.wav");
}

} // namespace
