/*
 * Checks how an instrument keeps its groups, zones, samples and effects consistent as they are
 * added, removed, reset and published. The fixture supplies an instrument that already holds one
 * default group, a sample pool, and a zone helper that appends a zone to a given group. Tests that
 * need untouched or specially built state make their own Instrument instead. Removal tests save
 * Zone and Group pointers first, because the objects keep their addresses while their indexes
 * shift. Sample ownership is watched through the pool's counts, and requests to the outside are
 * watched through the call list of the recording services.
 */
#include "Engine/Model/Instrument.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

// Stands in for the effects subsystem's run-time effects.
class Effect {
public:
    int tag = 0;
};

namespace {

struct InstrumentTest : InstrumentFixture {
    // Logs requests as strings in calls, so a test can assert both that something was asked for
    // and that nothing was.
    RecordingServices services;
};

TEST_F(InstrumentTest, NewInstrumentDefaults)
{
    // A local instrument is needed here: the fixture's one already has its default group, so
    // numGroups would be 1 and not 0.
    Instrument in;
    EXPECT_EQ(in.numGroups, 0);
    EXPECT_EQ(in.numZones, 0);
    EXPECT_EQ(in.activeGroupIdx, 0);
    // An index of -1 means no zone or group is chosen. activeGroupIdx differs: it starts at 0 even
    // though there is no group yet.
    EXPECT_EQ(in.currentZoneIdx, -1);
    EXPECT_EQ(in.shownZoneIdx, -1);
    EXPECT_EQ(in.displayGroupIdx, -1);
    EXPECT_EQ(in.samplePool, nullptr);
    EXPECT_STREQ(in.name.c_str(), "Empty Instrument");
    EXPECT_EQ(in.playable, 0);
    EXPECT_EQ(in.busy, 0);
    EXPECT_FLOAT_EQ(in.masterVolume, 0.5f);
    EXPECT_FLOAT_EQ(in.masterPan, 0.5f);
    EXPECT_FLOAT_EQ(in.masterTune, 1.0f);
    EXPECT_EQ(in.lowVelocity, 1);
    EXPECT_EQ(in.highVelocity, 127);
    EXPECT_EQ(in.lowKey, 0);
    EXPECT_EQ(in.highKey, 127);
    EXPECT_EQ(in.lastKey, -1);
    EXPECT_EQ(in.inputQuantizeNoteValue, 1.0f);
    EXPECT_EQ(in.songTempo, 0.0f);
    EXPECT_EQ(in.recentNotes.key, -1);
    EXPECT_EQ(in.recentNotes.count, 0);
    EXPECT_EQ(in.pendingNote.key, -1);
    for (int k = 0; k < kNumSendEffects; ++k) {
        EXPECT_EQ(in.sharedSendLevels[k], 1.0f);
        EXPECT_EQ(in.sendModes[k], kSendOff);
        EXPECT_FALSE(in.sendEffects[k].holdsObject());
    }
    // Slot 0 is the instrument's own voice group, with a name and 32 voices. The loop below
    // therefore skips it for the name and voice checks, but includes it for the settings that the
    // slots have in common.
    EXPECT_STREQ(in.voiceGroups[0].name.c_str(), "<instrument>");
    EXPECT_EQ(in.voiceGroups[0].maxNumVoices, 32);
    for (int i = 0; i < kNumVoiceGroups; ++i) {
        const VoiceGroup& v = in.voiceGroups[i];
        if (i > 0) {
            EXPECT_TRUE(v.name.isEmpty());
            EXPECT_EQ(v.maxNumVoices, 1);
        }
        EXPECT_EQ(v.mode, kKillOldest);
        EXPECT_EQ(v.preferReleased, 1);
        EXPECT_EQ(v.msFadeTime, 10);
        EXPECT_EQ(v.exclusionGroup, -1);
    }
    EXPECT_EQ(in.delay.on, 0);
    EXPECT_EQ(in.delay.time, 500.0f);
    EXPECT_FLOAT_EQ(in.delay.feedback, 0.4f);
    EXPECT_FLOAT_EQ(in.chorus.baseDelay, 20.0f);
    EXPECT_FLOAT_EQ(in.chorus.phase, 0.85f);
    EXPECT_FLOAT_EQ(in.flanger.color, 1.5f);
    EXPECT_FLOAT_EQ(in.phaser.speed, 0.6f);
    EXPECT_FLOAT_EQ(in.reverb.preDelay, 25.0f);
    EXPECT_FLOAT_EQ(in.reverb.stereo, 0.8f);
    EXPECT_TRUE(in.phaser.noteValue_speed.round);
    // Order 0 means the insert effect is not in the chain, which is why hasActiveInsertEffects()
    // is false below. The filter nested inside filterFx has an order of its own that starts at 1
    // and does not put the insert into the chain.
    EXPECT_EQ(in.filterFx.executionOrder, 0);
    EXPECT_EQ(in.filterFx.filter.type, kFilterEq3Band);
    EXPECT_EQ(in.filterFx.filter.executionOrder, 1);
    EXPECT_EQ(in.filterFx.filter.bands[1].freq, 1450.0f);
    EXPECT_EQ(in.distortion.type, 0);
    EXPECT_EQ(in.compressor.model, 0);
    EXPECT_FALSE(in.hasActiveInsertEffects());
    for (int i = 0; i < kNumValueTrackers; ++i)
        EXPECT_TRUE(in.valueTrackers[i].isEmpty());
    EXPECT_EQ(in.knobLabels.count(), 0);
    EXPECT_EQ(in.userData.count(), 0);
    EXPECT_TRUE(in.sourceLocation.isEmpty());
}

TEST_F(InstrumentTest, DefaultGroupOnce)
{
    EXPECT_EQ(instrument->numGroups, 1);
    EXPECT_STREQ(instrument->group(0)->name.c_str(), "default group");
    EXPECT_EQ(instrument->group(0)->sampleRate, 44100.0f);
    EXPECT_EQ(instrument->group(0)->songTempo, 120.0f);
    // The default group is made once. A second request returns null and leaves the count at 1,
    // even with a different sample rate and tempo, so a caller must be ready for null.
    EXPECT_EQ(instrument->createDefaultGroup(48000.0f, 90.0f), nullptr);
    EXPECT_EQ(instrument->numGroups, 1);
}

// reset() puts the instrument's own settings back to their defaults but leaves the group and zone
// tables and the knob labels alone. To empty the tables, clear() is the call to use.
TEST_F(InstrumentTest, ResetKeepsTablesAndIsSilent)
{
    zone(0, 10, 20);
    instrument->markAllZonesPlayable();
    instrument->name = String("Piano");
    instrument->lowKey = 30;
    instrument->knobLabels.append(String("Cutoff"));
    instrument->reset();
    EXPECT_EQ(instrument->numZones, 1);
    EXPECT_EQ(instrument->numGroups, 1);
    EXPECT_EQ(instrument->knobLabels.count(), 1);
    EXPECT_STREQ(instrument->name.c_str(), "Empty Instrument");
    EXPECT_EQ(instrument->lowKey, 0);
    // The instrument's playable flag drops while the zone's stays at 1. An instrument can thus
    // hold playable zones and still be silent until markAllZonesPlayable() runs again.
    EXPECT_EQ(instrument->playable, 0);
    EXPECT_EQ(instrument->zone(0)->playable, 1);
    instrument->markAllZonesPlayable();
    EXPECT_EQ(instrument->playable, 1);
}

TEST_F(InstrumentTest, NewZoneDefaults)
{
    Zone* z = instrument->addZone(0);
    ASSERT_NE(z, nullptr);
    // A zone stores its group twice, as a pointer and as an index. Both must agree, and the
    // group's own zone count must rise with the add.
    EXPECT_EQ(z->group, instrument->group(0));
    EXPECT_EQ(z->groupIdx, 0);
    EXPECT_EQ(instrument->group(0)->numZones, 1);
    EXPECT_EQ(z->playable, 0);
    EXPECT_EQ(z->sample, nullptr);
    EXPECT_EQ(z->rootKey, 36);
    EXPECT_EQ(z->lowKey, 0);
    // A fresh zone has a high velocity of 0, unlike the instrument, whose range starts out as 1 to
    // 127. The range has to be set after addZone().
    EXPECT_EQ(z->highVelocity, 0);
    EXPECT_EQ(z->sampleStart, 0);
    EXPECT_EQ(z->sampleEnd, 0);
    EXPECT_EQ(z->zoneVolume, 1.0f);
    EXPECT_EQ(z->zonePan, 0.5f);
    EXPECT_EQ(z->zoneTune, 1.0f);
    EXPECT_EQ(z->origTempo, -1.0f);
    EXPECT_EQ(z->sourceZoneIdx, -1);
    EXPECT_EQ(z->expandedSliceKey, -1);
    EXPECT_EQ(z->viewSeparateChannels, 1);
    EXPECT_EQ(z->viewZoomExponent, -1);
    EXPECT_EQ(z->sampleRate, 44100.0f);
    EXPECT_EQ(z->mRetriggerInfo.active, 0);
    EXPECT_EQ(z->mRetriggerInfo.clockCount, 0);
    EXPECT_EQ(z->mRetriggerInfo.bars, -1);
    EXPECT_EQ(z->mRetriggerInfo.signDenominator, -1);
    for (const LoopRecord& l : z->loops) {
        EXPECT_FALSE(l.isActive());
        EXPECT_EQ(l.loopTuning, 1.0f);
    }
    EXPECT_EQ(z->sliceLoops[3].loopTuning, 1.0f);
    EXPECT_FALSE(z->hasSliceMarkers());
    EXPECT_FALSE(z->sliceSequence.holdsObject());
}

TEST_F(InstrumentTest, TablesHold4096AndRefuseMore)
{
    // Starts at 1 because the fixture's default group already takes the first place.
    for (int i = 1; i < kMaxGroups; ++i)
        ASSERT_NE(instrument->addGroup(-1, 44100.0f, 120.0f), nullptr) << i;
    EXPECT_EQ(instrument->numGroups, kMaxGroups);
    EXPECT_EQ(instrument->addGroup(-1, 44100.0f, 120.0f), nullptr);
    // Copying an existing group needs a free place just as adding a blank one does, so a full
    // table refuses both.
    EXPECT_EQ(instrument->addGroup(0, 44100.0f, 120.0f), nullptr);
    EXPECT_EQ(instrument->numGroups, kMaxGroups);
    // The modulo spreads the zones over the groups. Zone 4095 lands in group 4095, whose count of
    // 1 is checked at the end.
    for (int i = 0; i < kMaxZones; ++i)
        ASSERT_NE(instrument->addZone(i % kMaxGroups), nullptr) << i;
    EXPECT_EQ(instrument->addZone(0), nullptr);
    EXPECT_EQ(instrument->numZones, kMaxZones);
    EXPECT_EQ(instrument->group(4095)->numZones, 1);
}

TEST_F(InstrumentTest, TableRoomIsMadeAsZonesAreAdded)
{
    Instrument fresh;
    // Reading through a const reference uses the const access, which answers null for a place that
    // has no chunk yet instead of making one. The two chunk counts of 0 confirm that.
    const Instrument& view = fresh;
    EXPECT_EQ(view.zones[kMaxZones - 1], nullptr);
    EXPECT_EQ(view.groups[0], nullptr);
    EXPECT_EQ(fresh.zones.chunksMade(), 0); // reading made nothing
    EXPECT_EQ(fresh.groups.chunksMade(), 0);

    std::vector<Zone*> added;
    // 130 zones are enough to fill two chunks and begin a third, so the removal below has to carry
    // zones over two chunk borders.
    for (int i = 0; i < 130; ++i)
        added.push_back(instrument->addZone(0));
    EXPECT_EQ(instrument->zones.chunksMade(), 3);
    // Every later zone moves down a place, across the ends of the chunks.
    ASSERT_TRUE(instrument->removeZone(10));
    // Places 0 to 9 are unchanged. From place 10 on, each holds what was one further along: place
    // 10 now has added[11], and place 128 has added[129].
    for (int i = 0; i < 129; ++i)
        EXPECT_EQ(instrument->zone(i), added[i < 10 ? i : i + 1]) << i;
    // The place freed at the end must read as null, not as a second pointer to the zone that moved
    // down.
    EXPECT_EQ(instrument->zone(129), nullptr);
    EXPECT_EQ(instrument->group(0)->numZones, 129);
}

// addGroup() with a valid source index copies the settings, such as the filter type, but not the
// run-time filter object, and it asks the services for nothing. Whoever copies a group has to
// build its filter afterwards, or the holder stays empty.
TEST_F(InstrumentTest, CopiedGroupsAreLeftToTheCallerToBuild)
{
    instrument->group(0)->filter.reset(kFilterLp2Pole);
    Group* copy = instrument->addGroup(0, 44100.0f, 120.0f);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(instrument->indexOfGroup(copy), 1);
    EXPECT_EQ(copy->filter.type, kFilterLp2Pole);
    EXPECT_FALSE(copy->filterHolder.holdsObject());
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(InstrumentTest, BadIndexesGiveNull)
{
    EXPECT_EQ(instrument->group(-1), nullptr);
    EXPECT_EQ(instrument->group(1), nullptr);
    EXPECT_EQ(instrument->zone(0), nullptr);
    EXPECT_EQ(instrument->addZone(1), nullptr);
    EXPECT_EQ(instrument->addZone(-1), nullptr);
    // A source index of -1 asks for a blank group, but one past the last group is an error and
    // adds nothing.
    EXPECT_EQ(instrument->addGroup(5, 44100.0f, 120.0f), nullptr);
    EXPECT_FALSE(instrument->removeZone(0));
    EXPECT_FALSE(instrument->removeGroup(3));
    EXPECT_EQ(instrument->indexOfZone(nullptr), -1);
    // Lookup goes by identity: a zone that was not added to this instrument gives -1, as null
    // does.
    Zone stray;
    EXPECT_EQ(instrument->indexOfZone(&stray), -1);
    EXPECT_EQ(instrument->indexOfGroup(instrument->group(0)), 0);
}

TEST_F(InstrumentTest, RemovingAZoneRenumbersEveryZoneIndex)
{
    Group* second = instrument->addGroup(-1, 44100.0f, 120.0f);
    // Even zones go to group 0 and odd ones to group 1, five each. Every zone gets slice index 7,
    // so the checks can tell a cleared slice index from one left alone.
    for (int i = 0; i < 10; ++i)
        zone(i % 2, i, i)->sourceZoneSliceIdx = 7;
    // Saved before the removal, since afterwards an index no longer leads to the same zone.
    Zone* zones[10];
    for (int i = 0; i < 10; ++i)
        zones[i] = instrument->zone(i);
    // slice-trigger criteria naming zones 2, 3, 4 and 9
    const int named[4] = {2, 3, 4, 9};
    for (int c = 0; c < 4; ++c) {
        second->startCriteria[c].mode = kStartSliceTrigger;
        second->startCriteria[c].sliceZoneIdx = named[c];
        second->startCriteria[c].sliceZoneSliceIdx = 5;
    }
    zones[1]->sourceZoneIdx = 3;
    zones[2]->sourceZoneIdx = 8;
    zones[7]->sourceZoneIdx = 3;
    zones[8]->sourceZoneIdx = 0;
    instrument->currentZoneIdx = 6;
    instrument->shownZoneIdx = 3;
    Sample* s = addSample(pool, "/samples/kick.wav");
    zones[3]->sample = s;

    ASSERT_TRUE(instrument->removeZone(3));
    EXPECT_EQ(instrument->numZones, 9);
    EXPECT_EQ(pool.sampleCount(), 0); // released and purged
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(instrument->zone(i), zones[i]);
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(instrument->zone(i), zones[i + 1]);
    EXPECT_EQ(instrument->group(1)->numZones, 4);
    EXPECT_EQ(instrument->group(0)->numZones, 5);

    // The rule for a stored zone index when zone 3 goes: below 3 it stays, equal to 3 it becomes
    // -1 together with its slice index, above 3 it drops by one. So 2, 3, 4, 9 become 2, -1, 3, 8,
    // and the slice index 5 survives wherever the zone does.
    const int criteria[4][2] = {{2, 5}, {-1, -1}, {3, 5}, {8, 5}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(second->startCriteria[c].sliceZoneIdx, criteria[c][0]) << c;
        EXPECT_EQ(second->startCriteria[c].sliceZoneSliceIdx, criteria[c][1]) << c;
    }
    EXPECT_EQ(zones[1]->sourceZoneIdx, -1); // named the removed zone
    EXPECT_EQ(zones[1]->sourceZoneSliceIdx, -1);
    EXPECT_EQ(zones[2]->sourceZoneIdx, 7);  // before the removed one, renumbered too
    EXPECT_EQ(zones[7]->sourceZoneIdx, -1);
    EXPECT_EQ(zones[8]->sourceZoneIdx, 0);
    // The source zone 0 still exists, so the slice index into it is kept.
    EXPECT_EQ(zones[8]->sourceZoneSliceIdx, 7);
    // The current zone was 6 and follows its zone down to 5. The shown zone was the removed one,
    // so it is cleared rather than passed on to the neighbour.
    EXPECT_EQ(instrument->currentZoneIdx, 5);
    EXPECT_EQ(instrument->shownZoneIdx, -1);

    // Removing the last zone leaves no index past the end.
    instrument->currentZoneIdx = 8;
    // Nine zones are left, so 8 is the last index. Keeping currentZoneIdx at 8 would point one
    // past the end.
    ASSERT_TRUE(instrument->removeZone(8));
    EXPECT_EQ(instrument->currentZoneIdx, -1);
}

TEST_F(InstrumentTest, RemovingAGroupTakesItsZonesAndRenumbers)
{
    instrument->addGroup(-1, 44100.0f, 120.0f);
    instrument->addGroup(-1, 44100.0f, 120.0f);
    Group* third = instrument->group(2);
    Zone* keep0 = zone(0, 1, 1);
    Zone* gone = zone(1, 2, 2);
    Zone* keep2 = zone(2, 3, 3);
    gone->sample = addSample(pool, "/samples/snare.wav");
    // This zone sits at index 2 and names itself as its source. Both numbers have to fall to 1
    // together when zone 1 is taken out.
    keep2->sourceZoneIdx = 2;
    instrument->activeGroupIdx = 2;
    instrument->displayGroupIdx = 2;
    instrument->currentZoneIdx = 1;

    // The entry does nothing when applied, as the test needs it only to carry a group index that
    // must be renumbered.
    struct TestEntry : AutomationEntry {
        void apply() override {}
    };
    third->automation.add(std::make_unique<TestEntry>(), 5, kAutomationMidiController, 0, 2, 0);

    // Group 1 takes its one zone along and that zone's sample reference is released, so the pool
    // ends up empty. Zone indexes and group indexes are both renumbered by this one call.
    ASSERT_TRUE(instrument->removeGroup(1));
    EXPECT_EQ(instrument->numGroups, 2);
    EXPECT_EQ(instrument->numZones, 2);
    EXPECT_EQ(pool.sampleCount(), 0);
    EXPECT_EQ(instrument->group(1), third);
    EXPECT_EQ(instrument->zone(0), keep0);
    EXPECT_EQ(instrument->zone(1), keep2);
    EXPECT_EQ(keep2->groupIdx, 1);
    // The group object does not move, so the pointer still fits while groupIdx goes from 2 to 1.
    EXPECT_EQ(keep2->group, third);
    EXPECT_EQ(keep2->sourceZoneIdx, 1);
    EXPECT_EQ(instrument->activeGroupIdx, 1);
    EXPECT_EQ(instrument->displayGroupIdx, 1);
    EXPECT_EQ(instrument->currentZoneIdx, -1);
    EXPECT_EQ(third->automation.entryAt(0)->groupIndex, 1);
    // The invariant to keep through any removal: the group pointer of a zone and its group index
    // lead to the same group.
    for (int i = 0; i < instrument->numZones; ++i)
        EXPECT_EQ(instrument->zone(i)->group, instrument->group(instrument->zone(i)->groupIdx));

    // Removing the active group makes the first one active; the last one
    // leaves no index behind.
    instrument->activeGroupIdx = 1;
    // The two indexes react differently when their group is removed: activeGroupIdx falls back to
    // 0, while displayGroupIdx becomes -1.
    ASSERT_TRUE(instrument->removeGroup(1));
    EXPECT_EQ(instrument->activeGroupIdx, 0);
    EXPECT_EQ(instrument->displayGroupIdx, -1);
    ASSERT_TRUE(instrument->removeGroup(0));
    EXPECT_EQ(instrument->numGroups, 0);
    EXPECT_EQ(instrument->numZones, 0);
    // With no groups left the active index is still 0, so it does not prove that a group exists.
    // Check numGroups or the result of group() before use.
    EXPECT_EQ(instrument->activeGroupIdx, 0);
}

// clear() empties the groups and zones and releases the samples either way. Its argument decides
// whether the MIDI channel, the output and the key and velocity ranges survive; the master volume
// returns to 0.5 even when they do.
TEST_F(InstrumentTest, ClearKeepsChannelAndRangesWhenAsked)
{
    zone(0)->sample = addSample(pool, "/a/x.wav");
    instrument->midiChannel = 3;
    instrument->output = 2;
    instrument->lowKey = 20;
    instrument->highVelocity = 90;
    instrument->masterVolume = 0.9f;
    instrument->clear(true);
    EXPECT_EQ(instrument->numGroups, 0);
    EXPECT_EQ(instrument->numZones, 0);
    EXPECT_EQ(pool.sampleCount(), 0);
    EXPECT_EQ(instrument->midiChannel, 3);
    EXPECT_EQ(instrument->output, 2);
    EXPECT_EQ(instrument->lowKey, 20);
    EXPECT_EQ(instrument->highVelocity, 90);
    EXPECT_EQ(instrument->masterVolume, 0.5f);
    instrument->clear(false);
    EXPECT_EQ(instrument->midiChannel, 0);
    EXPECT_EQ(instrument->lowKey, 0);
}

TEST_F(InstrumentTest, SharedSamplesAreReleasedOncePerZone)
{
    Sample* s = addSample(pool, "/a/pad.wav");
    zone(0)->sample = s;
    // Each zone owns one reference. addSample() provides the first, so a second zone sharing the
    // sample must take its own with addRef(), or removing one zone would release the sample under
    // the other.
    zone(0)->sample = pool.addRef(s);
    EXPECT_EQ(pool.refCount(s), 2);
    instrument->removeZone(0);
    EXPECT_EQ(pool.refCount(s), 1);
    EXPECT_EQ(pool.sampleCount(), 1);
    // The dot matters: this destroys the instrument itself and is not a call to
    // Instrument::reset(), which keeps the zones. Destruction releases the reference held by the
    // remaining zone.
    instrument.reset();
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST_F(InstrumentTest, SampleSizeSumCountsEachSampleOnce)
{
    Sample* a = addSample(pool, "/a/a.wav", 1000);
    Sample* b = addSample(pool, "/a/b.wav", 500);
    b->format = kSample24Bit;
    b->channelCount = 2;
    // Two zones share a, one has b, and the last has no sample. The sum must count a once and pass
    // over the empty zone.
    zone(0)->sample = a;
    zone(0)->sample = pool.addRef(a);
    zone(0)->sample = b;
    zone(0);
    // Sample a takes 1000 frames of 2 bytes, 2000 in total. Sample b takes 500 frames by 2
    // channels by 3 bytes, 3000 in total. Passing true counts b at 2 bytes per value, which gives
    // 2000.
    EXPECT_EQ(instrument->sumSampleSizes(false), 2000u + 3000u);
    EXPECT_EQ(instrument->sumSampleSizes(true), 2000u + 2000u);
    // 2,000,000,000 frames by 2 channels by 2 bytes is 8,000,000,000, more than 32 bits can hold.
    // The sum must stop at the largest value instead of wrapping round to a small one.
    a->frameCount = 2000000000;
    a->channelCount = 2;
    EXPECT_EQ(instrument->sumSampleSizes(false), 0xFFFFFFFFu);
}

TEST_F(InstrumentTest, EditGroupSelection)
{
    for (int i = 0; i < 3; ++i)
        instrument->addGroup(-1, 44100.0f, 120.0f);
    // Sets the selection to exactly the listed groups by clearing all four flags first, so nothing
    // carries over from the previous step.
    auto select = [&](std::vector<int> on) {
        for (int i = 0; i < 4; ++i)
            instrument->group(i)->selectedForEdit = 0;
        for (int i : on)
            instrument->group(i)->selectedForEdit = 1;
    };
    auto selected = [&]() {
        std::vector<int> out;
        for (int i = 0; i < 4; ++i)
            if (instrument->group(i)->selectedForEdit)
                out.push_back(i);
        return out;
    };
    select({1});
    instrument->activeGroupIdx = 1;
    // The target is not selected, so the selection moves: the active group 1 is deselected and
    // group 3 takes its place.
    instrument->setEditGroup(3);
    EXPECT_EQ(selected(), (std::vector<int>{3}));
    EXPECT_EQ(instrument->activeGroupIdx, 3);

    select({0, 2});
    instrument->activeGroupIdx = 2;
    instrument->setEditGroup(0); // already selected: the selection stays
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(instrument->activeGroupIdx, 0);
    // Group 0 is active here, so it alone loses its flag. Group 2 was selected but not active and
    // stays, which turns {0, 2} into {2, 3}.
    instrument->setEditGroup(3); // moves away from the active group
    EXPECT_EQ(selected(), (std::vector<int>{2, 3}));

    select({0, 1, 2, 3});
    instrument->setEditGroup(1);
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(instrument->activeGroupIdx, 1);
    // An index past the last group is ignored and the active group stays as it was.
    instrument->setEditGroup(9);
    EXPECT_EQ(instrument->activeGroupIdx, 1);
}

// One row of the send mode table. levels holds one entry per group, and the second is unused when
// groups is 1. effectExists says whether an effect object is published, on whether the setting is
// switched on; both are needed for a send to run.
struct SendCase {
    const char* what;
    int groups;
    float levels[2];
    int8_t output;
    uint8_t modulationCount;
    bool effectExists;
    bool on;
    int16_t mode;
    float shared;
};

// A send is shared when one level can serve the whole instrument: a single unmodulated group, or
// groups with equal levels and an instrument output to feed. Otherwise it runs per group. A
// missing or switched-off effect turns it off whatever the levels are.
TEST_F(InstrumentTest, SendModes)
{
    const SendCase cases[] = {
        {"one group shares", 1, {0.7f, 0}, 0, 0, true, true, kSendShared, 0.7f},
        {"one group, modulated", 1, {0.7f, 0}, 0, 1, true, true, kSendPerGroup, 1.0f},
        {"equal levels share", 2, {0.4f, 0.4f}, 0, 0, true, true, kSendShared, 0.4f},
        {"within 1e-9 share", 2, {0.4f, 0.4f + 1e-10f}, 0, 0, true, true, kSendShared, 0.4f},
        {"different levels", 2, {0.4f, 0.5f}, 0, 0, true, true, kSendPerGroup, 1.0f},
        {"no instrument output", 2, {0.4f, 0.4f}, kNoOutput, 0, true, true, kSendPerGroup, 1.0f},
        {"one group, no output", 1, {0.4f, 0}, kNoOutput, 0, true, true, kSendShared, 0.4f},
        {"effect missing", 2, {0.4f, 0.5f}, 0, 0, false, true, kSendOff, 1.0f},
        {"effect off", 1, {0.4f, 0}, 0, 0, true, false, kSendOff, 1.0f},
    };
    for (const SendCase& c : cases) {
        Instrument in;
        for (int g = 0; g < c.groups; ++g) {
            Group* group = in.addGroup(-1, 44100.0f, 120.0f);
            group->sendLevels.levels[kSendFlanger] = c.levels[g];
        }
        // The modulation goes on the last group, which in a one-group case is also the first.
        in.group(c.groups - 1)->sendModulationCount[kSendFlanger] = c.modulationCount;
        in.output = c.output;
        in.flanger.on = c.on;
        if (c.effectExists) {
            auto stage = std::make_unique<InstrumentEffectStage>();
            stage->sends[kSendFlanger].emplace<Effect>();
            stage->set = std::make_unique<InstrumentEffectSet>();
            // publishEffects() hands back the stage it replaced, and that goes to the services to
            // be retired. The publishing has to come before updateEffectStates(), which looks for
            // the effect.
            services.retireInstrumentEffects(in.publishEffects(std::move(stage)));
        }
        in.updateEffectStates();
        EXPECT_EQ(in.sendModes[kSendFlanger], c.mode) << c.what;
        // The shared level carries a group level only in shared mode. In the other modes it must
        // be back at 1.0.
        EXPECT_FLOAT_EQ(in.sharedSendLevels[kSendFlanger], c.shared) << c.what;
        EXPECT_EQ(in.sendModes[kSendDelay], kSendOff) << c.what;
    }
}

TEST_F(InstrumentTest, InsertChainOrder)
{
    instrument->compressor.executionOrder = 1;
    instrument->lofi.executionOrder = 2;
    instrument->filterFx.executionOrder = 3;
    instrument->stereo.executionOrder = 4;
    // Taking out position 2 sets it to 0 and closes the gap: the filter goes from 3 to 2 and
    // stereo from 4 to 3, while the compressor before it stays at 1.
    instrument->removeInsertEffect(kInsertLofi);
    EXPECT_EQ(instrument->lofi.executionOrder, 0);
    EXPECT_EQ(instrument->compressor.executionOrder, 1);
    EXPECT_EQ(instrument->filterFx.executionOrder, 2);
    EXPECT_EQ(instrument->stereo.executionOrder, 3);
    instrument->removeInsertEffect(9);

    instrument->filterFx.bypass = 1;
    instrument->inverter.executionOrder = 4;
    instrument->inverter.bypass = 1;
    // The chain is now compressor 1, filter 2, stereo 3, inverter 4. Two effects leave in one
    // call, and stereo moves up one place, to 2, because just one of them stood before it.
    instrument->removeBypassedInsertEffects();
    EXPECT_EQ(instrument->filterFx.executionOrder, 0);
    EXPECT_EQ(instrument->inverter.executionOrder, 0);
    EXPECT_EQ(instrument->stereo.executionOrder, 2);
}

TEST_F(InstrumentTest, OldPatchesGetTheFixedEffectOrder)
{
    Instrument in;
    // The four effects share order 1 and so have no usable order among themselves. The loop visits
    // them in a different order from the expected result, which shows that the result does not
    // come from the order of setting.
    for (int kind : {kInsertCompressor, kInsertDistortion, kInsertLofi, kInsertFilter}) {
        in.insertSettings(kind)->executionOrder = 1;
        in.insertSettings(kind)->version = 0x50;
    }
    in.assignDefaultEffectOrder();
    EXPECT_EQ(in.lofi.executionOrder, 1);
    EXPECT_EQ(in.distortion.executionOrder, 2);
    EXPECT_EQ(in.filterFx.executionOrder, 3);
    EXPECT_EQ(in.compressor.executionOrder, 4);
    // An effect that is not in the chain stays out; numbering is for those with a nonzero order.
    EXPECT_EQ(in.shaper.executionOrder, 0);

    Instrument newer;
    newer.lofi.executionOrder = 1;
    newer.lofi.version = 0x50;
    newer.shaper.executionOrder = 5;
    newer.shaper.version = 0x60; // stops here
    newer.stereo.executionOrder = 7;
    newer.stereo.version = 0x50;
    newer.assignDefaultEffectOrder();
    EXPECT_EQ(newer.lofi.executionOrder, 1);
    EXPECT_EQ(newer.shaper.executionOrder, 5);
    // Stereo has the old version too, yet it keeps 7 and is not renumbered, because the newer
    // shaper ends the assignment.
    EXPECT_EQ(newer.stereo.executionOrder, 7);
}

TEST_F(InstrumentTest, TheLastActiveInsertCarriesTheOutputGains)
{
    EXPECT_EQ(instrument->lastActiveInsert(), kInsertNone);
    instrument->shaper.executionOrder = 1;
    instrument->stereo.executionOrder = 3;
    instrument->compressor.executionOrder = 2;
    instrument->stereo.bypass = 1;
    EXPECT_TRUE(instrument->hasActiveInsertEffects());
    // The highest order among effects that are not bypassed wins. Stereo has 3 but is bypassed, so
    // the compressor with 2 is last, ahead of the shaper with 1.
    EXPECT_EQ(instrument->lastActiveInsert(), kInsertCompressor) << "the bypassed stereo effect does not count";
}

TEST_F(InstrumentTest, PublishedEffectsAnswerTheReplacedOnes)
{
    auto first = std::make_unique<InstrumentEffectStage>();
    Effect* const filter = first->inserts[kInsertFilter].build<Effect>(40);
    first->set = std::make_unique<InstrumentEffectSet>();
    // The raw pointer is taken before the move, since the stage and its set change hands in
    // publishEffects().
    const InstrumentEffectSet* published = first->set.get();
    std::unique_ptr<InstrumentEffectStage> replaced = instrument->publishEffects(std::move(first));
    EXPECT_EQ(&instrument->effects(), published);
    // The test left the set's table unfilled, so publishEffects() itself must have pointed it at
    // the objects held by the stage.
    EXPECT_EQ(instrument->effects().inserts[kInsertFilter], filter);
    // Even the first publish returns a stage, though one without a filter, so callers can treat
    // the result the same way each time.
    ASSERT_NE(replaced, nullptr);
    EXPECT_FALSE(replaced->inserts[kInsertFilter].holdsObject()) << "nothing held before";

    auto second = std::make_unique<InstrumentEffectStage>();
    second->inserts[kInsertFilter].build<Effect>(40);
    second->set = std::make_unique<InstrumentEffectSet>();
    replaced = instrument->publishEffects(std::move(second));
    ASSERT_NE(replaced, nullptr);
    // The replaced set and the filter object come back together and still alive. The caller owns
    // them and decides when they are destroyed, which must not happen while a render may be
    // reading them.
    EXPECT_EQ(replaced->set.get(), published) << "the set the render may still read goes back";
    EXPECT_EQ(replaced->inserts[kInsertFilter].object(), filter);
}

TEST_F(InstrumentTest, TempoSyncOfGroupsAndSends)
{
    EXPECT_FALSE(instrument->usesTempoSync(false));
    instrument->group(0)->grain.noteValue_speed.sync = true;
    EXPECT_TRUE(instrument->usesTempoSync(false));
    // The argument selects what is examined: false finds the synced grain of a group, while true
    // passes over it and reports the instrument's own effects, such as the phaser below.
    EXPECT_FALSE(instrument->usesTempoSync(true));
    instrument->phaser.noteValue_speed.sync = true;
    EXPECT_TRUE(instrument->usesTempoSync(true));
}

TEST_F(InstrumentTest, GroupZoneReslicingFollowsThePlaybackEngine)
{
    instrument->addGroup(-1, 44100.0f, 120.0f);
    Zone* sliced = zone(1);
    sliced->sliceMarkers.resize(2, 100);
    zone(1); // no markers
    zone(0)->sliceMarkers.resize(2, 100);
    // Drops whatever the setup may have recorded, so the list holds just the requests made by
    // reslicing.
    services.calls.clear();
    instrument->resliceGroupZones(1, services);
    EXPECT_TRUE(services.calls.empty());
    instrument->group(1)->grain.type = kGrainSliceMachine;
    instrument->resliceGroupZones(1, services);
    instrument->resliceGroupZones(7, services);
    // One request in total: the marked zone of group 1. The zone without markers, the marked zone
    // of group 0 and the call for group 7, which does not exist, add nothing.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"reslice"}));
}

TEST_F(InstrumentTest, ZoneOffsetsAfterALoad)
{
    Group* g = instrument->group(0);
    // Set by hand so that the refresh has something to switch off. Without it the check on
    // playPosOffset could pass even if the refresh did nothing.
    g->playPosOffset.snapToZero = 1;
    zone(0)->sample = addSample(pool, "/a/a.wav");
    // The sample has no data to find crossings in.
    instrument->refreshZoneGroupOffsets();
    EXPECT_EQ(g->playPosOffset.snapToZero, 0);
    EXPECT_EQ(g->loopOffset.snapToZero, 0);
}

TEST_F(InstrumentTest, OwningListsOfLabelsAndUserData)
{
    StringList& labels = instrument->knobLabels;
    // Setting index 2 of an empty list grows it to three entries and fills 0 and 1 with empty
    // strings. A negative or absurdly large index is refused instead of growing the list.
    EXPECT_TRUE(labels.set(2, String("C")));
    EXPECT_EQ(labels.count(), 3);
    EXPECT_TRUE(labels.at(0)->isEmpty());
    EXPECT_STREQ(labels.at(2)->c_str(), "C");
    EXPECT_FALSE(labels.set(-1, String("x")));
    EXPECT_FALSE(labels.set(100000000, String("x")));
    EXPECT_EQ(labels.at(3), nullptr);
    instrument->clearKnobLabels();
    EXPECT_EQ(labels.count(), 0);

    instrument->setUserDataFloat("Gain", 0.5f);
    // The same key reuses its entry, so the count ends at 2 and not 3. The entry turns into a
    // string one, but the earlier number 0.5 stays in value; isFloat() has to be asked before
    // trusting it.
    instrument->setUserDataString("Gain", "x");
    instrument->setUserDataString("Mood", "calm");
    ASSERT_EQ(instrument->userData.count(), 2);
    const UserDataEntry* gain = instrument->userData.find("Gain");
    EXPECT_FALSE(gain->isFloat());
    EXPECT_EQ(gain->value, 0.5f);
    instrument->setUserDataFloat("Level", 1.0f);
    EXPECT_TRUE(instrument->userData.find("Level")->isFloat());
    // Keys are matched with regard to case.
    EXPECT_EQ(instrument->userData.find("level"), nullptr);
    instrument->clearUserData();
    EXPECT_EQ(instrument->userData.count(), 0);
}

} // namespace
