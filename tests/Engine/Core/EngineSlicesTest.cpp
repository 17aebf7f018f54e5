// Slice markers edited through the engine, the conversion of a sliced zone
// into zones on consecutive keys and the bookkeeping of those linked zones,
// and the on-screen keyboard's queue.

#include "Engine/Core/EngineAutomation.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr int kFrames = 44100; // one second at the sample's rate

// The pool owns the sample and the instrument the zone, so both members are plain pointers, good
// only while the rig lives. The instrument gets the engine's pool before the zone is added, and
// the markers are in place before the instrument is published.
struct SliceRig : EngineTestRig {
    // A pooled one-second sample in zone 0 with markers at the positions
    // given; the first and last carry the region flags.
    explicit SliceRig(const std::vector<int32_t>& markers)
    {
        auto owned = std::make_unique<Sample>();
        owned->allocateData(1, 16, 44100.0f, kFrames);
        owned->sampleRate = 44100;
        // The name matters: groups made from slices carry it without its extension.
        owned->path = LocationPath::fromName("drumloop.wav", false);
        instrument->samplePool = &engine->samplePool();
        sample = engine->samplePool().add(std::move(owned));
        zone = addZone(0, sample, 36, 36);
        zone->sliceMarkers.resize(static_cast<int32_t>(markers.size()), kFrames);
        for (size_t i = 0; i < markers.size(); ++i) {
            zone->sliceMarkers.setPosition(static_cast<int32_t>(i), markers[i]);
            // Flag 2 marks a bound of the region. The editor refuses to remove a marker that
            // carries it.
            zone->sliceMarkers.setFlags(static_cast<int32_t>(i), i == 0 || i + 1 == markers.size() ? 2 : 0);
        }
        publish();
    }

    std::vector<int32_t> positions() const
    {
        std::vector<int32_t> p;
        for (int i = 0; i < editor->zoneSliceMarkerCount(0, 0); ++i)
            p.push_back(editor->zoneSliceStart(0, 0, i));
        return p;
    }

    Sample* sample = nullptr;
    Zone* zone = nullptr;
};

TEST(EngineSlices, MarkerRemovalRefusesTheRegionMarkers)
{
    SliceRig rig({0, 1000, 2000, 3000, kFrames});
    // Marker 2 becomes a bound in the middle, so the loop below covers both ends, a flagged inner
    // marker and an index out of range on either side.
    rig.zone->sliceMarkers.setFlags(2, 2);
    const std::vector<int32_t> all{0, 1000, 2000, 3000, kFrames};
    for (int i : {0, 4, 2, 7, -1}) {
        rig.editor->removeSliceMarker(0, 0, i);
        EXPECT_EQ(rig.positions(), all) << "marker " << i;
    }
    rig.editor->removeSliceMarker(0, 0, 1);
    // The region's markers are made again after the edit: the one flagged
    // as a bound that no longer bounds the region goes with it.
    EXPECT_EQ(rig.positions(), (std::vector<int32_t>{0, 3000, kFrames}));
    // The new marker is put in by position, not appended, and the end marker's index moves up to 3
    // with it.
    rig.editor->addSliceMarker(0, 0, 500);
    EXPECT_EQ(rig.positions(), (std::vector<int32_t>{0, 500, 3000, kFrames}));
    EXPECT_EQ(rig.zone->sliceMarkers.startMarkerIndex, 0);
    EXPECT_EQ(rig.zone->sliceMarkers.endMarkerIndex, 3);
    // An index past the last marker answers -1, which cannot be mistaken for a frame position.
    EXPECT_EQ(rig.editor->zoneSliceStart(0, 0, 9), -1);
}

TEST(EngineSlices, MarkerMovesStayBetweenTheirNeighbours)
{
    SliceRig rig({0, 1000, 2000, 3000, kFrames});
    rig.editor->moveSliceMarker(0, 0, 0, 10);
    EXPECT_EQ(rig.editor->zoneSliceStart(0, 0, 0), 0) << "marker 0 does not move";
    // The two limits differ: a marker has to stay below the next one but may land on the previous
    // one, which leaves a slice of no length.
    rig.editor->moveSliceMarker(0, 0, 2, 3000);
    EXPECT_EQ(rig.editor->zoneSliceStart(0, 0, 2), 2000) << "onto the next marker: refused";
    rig.editor->moveSliceMarker(0, 0, 2, 1000);
    EXPECT_EQ(rig.editor->zoneSliceStart(0, 0, 2), 1000) << "onto the previous marker: accepted";
    rig.editor->toggleSliceMarkerFlag(0, 0, 1);
    EXPECT_EQ(rig.zone->sliceMarkers.flags(1), 1);
}

TEST(EngineSlices, SlicingAgainRebuildsTheMarkersUnderTheEditLock)
{
    SliceRig rig({0, 1000, 2000, 3000, kFrames});
    // Four equal slices of 44100 frames are 11025 frames each and need five markers, the last on
    // the region's end.
    EXPECT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    EXPECT_EQ(rig.positions(), (std::vector<int32_t>{0, 11025, 22050, 33075, kFrames}));
    // A count of zero is refused and must leave the markers as they are; the size check two lines
    // on covers this call too.
    EXPECT_EQ(rig.editor->recomputeZoneSlices(0, 0, 0), 0);
    EXPECT_EQ(rig.editor->applyZoneParameter(0, 0, 0.25f), 0) << "the zone is sliced already";
    EXPECT_EQ(rig.positions().size(), 5u);

    // Several zones under one lock: no note starts until the last call.
    EXPECT_EQ(rig.editor->recomputeZoneRegion(0, 0, 0.25f, true), 1);
    // The last argument, true, keeps the instrument busy after the call returns. A caller that
    // passes it has to finish with a call that passes false, or notes stay refused.
    EXPECT_TRUE(rig.instrument->busy.load());
    EngineTestPeer::noteOn(*rig.engine, 1, 36, 100, 0);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 0);
    EXPECT_EQ(rig.editor->recomputeZoneRegion(0, 0, 0.25f, false), 1);
    EXPECT_FALSE(rig.instrument->busy.load());
    EXPECT_EQ(rig.positions(), (std::vector<int32_t>{0, kFrames})) << "a silent sample has no transients";

    // This zone has no sample and zone 9 does not exist. Each call must return 0 and, as the final
    // check shows, leave the instrument free.
    rig.addZone(0, nullptr, 40, 40);
    EXPECT_EQ(rig.editor->recomputeZoneRegion(0, 1, 0.25f), 0);
    EXPECT_EQ(rig.editor->recomputeZoneSlices(0, 1, 4), 0);
    EXPECT_EQ(rig.editor->applyZoneParameter(0, 1, 0.25f), 0);
    EXPECT_EQ(rig.editor->recomputeZoneSlices(0, 9, 4), 0);
    EXPECT_FALSE(rig.instrument->busy.load());
}

TEST(EngineSlices, SliceTimingIsExportedOnlyFromASlicedZone)
{
    SliceRig rig({0, 11025, 22050, 33075, kFrames});
    TempDir dir;
    const std::string written = dir.file("slices.mid");
    // The result is the tempo: four beats over 44100 frames at 44100 Hz last one second, and 4 *
    // 60 / 1 is 240.
    EXPECT_DOUBLE_EQ(rig.editor->exportSliceMidiFile(0, 0, nativePath(written), String("loop"), 36, 4, 4, 0.0f, 0.0),
                     240.0)
        << "four beats in one second";
    EXPECT_TRUE(std::filesystem::exists(written));
    // Without markers, or for a zone that does not exist, the result is 0.0 and no file may be
    // left behind.
    rig.zone->sliceMarkers.resize(0, kFrames);
    const std::string none = dir.file("none.mid");
    EXPECT_EQ(rig.editor->exportSliceMidiFile(0, 0, nativePath(none), String("loop"), 36, 4, 4, 0.0f, 120.0), 0.0);
    EXPECT_EQ(rig.editor->exportSliceMidiFile(0, 7, nativePath(none), String("loop"), 36, 4, 4, 0.0f, 120.0), 0.0);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST(EngineSlices, ConversionMapsSlicesUpToTheTopKey)
{
    SliceRig rig({0, 1000, 2000, 3000, 4000});
    EngineEditor::SliceConversion how;
    // Four slices starting at key 125 would need keys 125 to 128. The top key is 127, so three
    // zones are made and the last slice is left out.
    how.baseKey = 125;
    how.setStartCriteria = true;
    how.sequencerOnly = 1;
    EXPECT_EQ(rig.editor->convertSlicesToZones(0, 0, how), 3);
    ASSERT_EQ(rig.instrument->numZones, 4);
    // Zone 0 is the source, so made zone k holds slice k - 1 on key 124 + k.
    for (int k = 1; k <= 3; ++k) {
        const Zone& made = *rig.instrument->zone(k);
        EXPECT_EQ(made.lowKey, 124 + k);
        EXPECT_EQ(made.highKey, 124 + k);
        EXPECT_EQ(made.sourceZoneIdx, 0);
        EXPECT_EQ(made.sourceZoneSliceIdx, k - 1);
        EXPECT_EQ(made.sampleStart, (k - 1) * 1000);
        // The end is stored relative to the sample's end, so it is zero or negative: for k = 1 it
        // is 1000 - 44100 = -43100. The start counts from frame 0.
        EXPECT_EQ(made.sampleEnd, k * 1000 - kFrames);
        EXPECT_EQ(made.sample, rig.sample);
        EXPECT_EQ(made.group->startCriteria[0].mode, kStartSliceTrigger);
        EXPECT_EQ(made.group->startCriteria[0].sliceZoneSliceIdx, k - 1);
    }
    EXPECT_STREQ(rig.instrument->zone(1)->group->name.c_str(), "slice #0 (from: drumloop)");
    // One reference belongs to the source zone and three to the made ones.
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 4) << "each made zone holds the sample";

    EXPECT_TRUE(rig.editor->hasOtherLinkedZones(0, 0));
    EXPECT_TRUE(rig.editor->hasOtherLinkedZones(0, 0, true) == false);
    EXPECT_EQ(rig.editor->lowestLinkedKey(0, 0), 125);
    EXPECT_EQ(rig.editor->linkedZoneMaster(0, 2), rig.zone);
    // The source zone is the master of the others but has none itself.
    EXPECT_EQ(rig.editor->linkedZoneMaster(0, 0), nullptr);

    // The copy brings the source's key 36 along, so all slices would share one key, while the
    // start criteria stay. The sync after it gives slice 1 its own key back, 125 + 1.
    rig.editor->copyLinkedZoneSettings(0, 0);
    EXPECT_EQ(rig.instrument->zone(2)->lowKey, 36);
    EXPECT_EQ(rig.instrument->zone(2)->group->startCriteria[0].sequencerOnly, 1);
    rig.editor->syncLinkedZones(0, 0);
    EXPECT_EQ(rig.instrument->zone(2)->lowKey, 126);
    EXPECT_EQ(rig.instrument->zone(2)->group->startCriteria[0].sequencerOnly, 0);

    // Moving a marker moves the ends of the two slices beside it.
    rig.editor->moveSliceMarker(0, 0, 1, 1500);
    EXPECT_EQ(rig.instrument->zone(1)->sampleEnd, 1500 - kFrames);
    EXPECT_EQ(rig.instrument->zone(2)->sampleStart, 1500);

    // Any linked zone can name the set: index 2 is a made zone, yet all three go with their groups
    // and their references, and the source stays.
    rig.editor->removeSliceZones(0, 2);
    EXPECT_EQ(rig.instrument->numZones, 1);
    EXPECT_EQ(rig.instrument->numGroups, 1);
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 1);
}

TEST(EngineSlices, ConversionWithEnvelopes)
{
    SliceRig rig({0, kFrames});
    EngineEditor::SliceConversion how;
    how.createEnvelope = true;
    how.attackMs = 10.0f;
    how.releaseMs = 20.0f;
    how.stretch = 0.5f;
    ASSERT_EQ(rig.editor->convertSlicesToZones(0, 0, how), 1);
    const Group& group = *rig.instrument->zone(1)->group;
    const EnvelopeSettings& envelope = group.internalModulators[0].envelope;
    // The slice lasts 1000 ms; taking off 10 for the attack and 20 for the release leaves 970.
    EXPECT_FLOAT_EQ(envelope.hold, 970.0f);
    EXPECT_FLOAT_EQ(envelope.decay, 1020.0f);
    EXPECT_EQ(group.internalModulators[0].routes[0].target, kTargetVolume);
    EXPECT_TRUE(group.externalModulators[0].enabled);
    const LoopRecord& loop = rig.instrument->zone(1)->loops[0];
    EXPECT_EQ(loop.mode, kLoopUntilEnd);
    // A stretch of 0.5 loops 11025 frames of the 44100, a quarter of the slice and not half.
    EXPECT_EQ(loop.loopLength, kFrames / 4);
}

// Both overloads write to one list, so a test counts messages whichever way the engine sends them.
// Only the status byte is kept.
struct RecordedSliceMidi : EngineMidiOutput {
    void sendMidiEvent(uint8_t status, uint8_t, uint8_t) override { statuses.push_back(status); }
    void sendMidiEvent(uint8_t status, uint8_t, uint8_t, int32_t) noexcept override { statuses.push_back(status); }
    std::vector<uint8_t> statuses;
};

TEST(EngineSlices, KeyboardEventsGoOutAndPlayUnlessLocalOff)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.25f), 0, 127);
    rig.publish();
    RecordedSliceMidi midi;
    rig.engine->setMidiOutput(&midi);
    rig.engine->setLocalOff(true);
    // The event waits in the queue until a block is rendered, so the checks come after
    // renderBlocks.
    rig.engine->queueMidiEvent(0x90, 60, 100, 1);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0) << "local off: the outputs only";
    EXPECT_EQ(midi.statuses.size(), 1u);
    rig.engine->setLocalOff(false);
    rig.engine->queueMidiEvent(0x90, 62, 100, 1);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_EQ(midi.statuses.size(), 2u);
}

// A slice zone auditioned alone plays on the top key only, and gets its own
// keys back after: a slice mapped over several keys plays on each of them.
TEST(EngineSlices, AnAuditionedSliceGetsItsKeysBack)
{
    EngineTestRig rig(64);
    Zone* slice = rig.addZone(0, rig.constantSample(0.25f), 60, 63);
    slice->rootKey = 61;
    rig.publish();
    // Plays one key for a single block of 64 frames and notes whether a voice sounded. The 40
    // blocks after it let the voice end, so that one key's result cannot leak into the next.
    const auto sounds = [&](int key) {
        const int64_t now = rig.driver->framesRendered();
        rig.driver->schedule({noteOnAt(now, key), noteOffAt(now + 64, key)});
        rig.driver->renderBlocks(1);
        const bool sounding = EngineTestPeer::countVoices(*rig.engine, -1) > 0;
        rig.driver->renderBlocks(40);
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0) << "key " << key << " still sounds";
        return sounding;
    };
    rig.editor->setSliceZoneKeys(0, 0, 127, 127, 127, 0);
    EXPECT_TRUE(sounds(127));
    EXPECT_FALSE(sounds(61));
    // The keys are given as root, lowest, highest. The keys tried below include 59 and 64, just
    // outside the range, and 127, which must be silent again.
    rig.editor->setSliceZoneKeys(0, 0, 61, 60, 63, 0);
    EXPECT_EQ(slice->rootKey, 61);
    for (const int key : {59, 60, 62, 63, 64, 127})
        EXPECT_EQ(sounds(key), key >= 60 && key <= 63) << "key " << key;
}

TEST(EngineSlices, PlayCursorFollowsTheNewestVoiceOfTheShownZone)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.25f, 20000), 0, 59);
    rig.addZone(0, rig.constantSample(0.25f, 20000), 60, 127);
    rig.publish();
    rig.instrument->shownZoneIdx = 1;
    EXPECT_FALSE(rig.engine->isZonePlaying(0, 1));
    // One note falls in each zone, so zone 0 does have a voice when it is reported as not playing
    // with position 0.
    rig.driver->schedule({noteOnAt(0, 40), noteOnAt(0, 72)});
    rig.driver->renderBlocks(4);
    EXPECT_TRUE(rig.engine->isZonePlaying(0, 1));
    EXPECT_FALSE(rig.engine->isZonePlaying(0, 0)) << "only the shown zone is followed";
    const float early = rig.engine->zonePlayPosition(0, 1);
    EXPECT_GT(early, 0.0f);
    // Eight blocks of 256 are 2048 frames, well inside the sample's 20000, so the voice is still
    // moving at the second reading.
    rig.driver->renderBlocks(4);
    EXPECT_GT(rig.engine->zonePlayPosition(0, 1), early);
    EXPECT_EQ(rig.engine->zonePlayPosition(0, 0), 0.0f);
    EXPECT_FALSE(rig.engine->isZonePlaying(-1, 1));
}

TEST(EngineSlices, TransportStartsAndStopsWithClockMessagesWhenAsked)
{
    EngineTestRig rig;
    RecordedSliceMidi midi;
    rig.engine->setMidiOutput(&midi);
    rig.engine->setTransportRunning(true);
    rig.driver->renderBlocks(1);
    EXPECT_TRUE(rig.engine->transportRunning());
    EXPECT_TRUE(midi.statuses.empty()) << "clock out is off";
    // Clock out is switched on while the transport runs, so the first message recorded is the
    // stop. A block is rendered after each change to let its message go out.
    rig.engine->setMidiClockOut(true);
    rig.engine->setTransportRunning(false);
    rig.driver->renderBlocks(1);
    rig.engine->setTransportRunning(true);
    rig.driver->renderBlocks(1);
    // This has to stop the test on an empty list, since front() below needs an element.
    ASSERT_FALSE(midi.statuses.empty());
    EXPECT_EQ(midi.statuses.front(), 0xFC);
    // The start, 0xFA, is searched for and not expected at a fixed place, so other messages may
    // stand between it and the stop.
    EXPECT_NE(std::find(midi.statuses.begin(), midi.statuses.end(), 0xFA), midi.statuses.end());
}

} // namespace

namespace {

// A short sample with the constant value 8000: a preview ends after a few blocks, and a frame it
// plays cannot be zero by chance. The pool counts the zone's reference, which the tests use as
// their base of 1.
struct PreviewRig : EngineTestRig {
    PreviewRig()
    {
        instrument->samplePool = &engine->samplePool();
        auto owned = std::make_unique<Sample>();
        owned->allocateData(1, 16, 44100.0f, 2000);
        for (int f = 0; f < 2000; ++f)
            owned->data16[0].samples()[f] = 8000;
        sample = engine->samplePool().add(std::move(owned));
        addZone(0, sample, 0, 127);
        publish();
    }

    // Walks the active voices and counts the previews among them; a stopped one still counts until
    // its voice has ended.
    int previews() const
    {
        int n = 0;
        for (int i = 0; i < EngineTestPeer::countVoices(*engine, -1); ++i)
            n += EngineTestPeer::activeVoice(*engine, i)->isPreview() ? 1 : 0;
        return n;
    }

    Sample* sample = nullptr;
    // Left empty and passed as the path of each request, so that the zone's own sample is played.
    LocationPath none;
};

TEST(EnginePreview, RequestHoldsTheSampleUntilThePreviewEnds)
{
    PreviewRig rig;
    ASSERT_EQ(rig.engine->samplePool().refCount(rig.sample), 1);
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, false);
    // The reference is taken by the request itself, before a block is rendered. If it were taken
    // at the start of the voice, removing the zone first would leave the preview without its
    // sample.
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 2);
    // The zone goes before the preview has started: the preview still plays
    // a sample that is alive.
    ASSERT_EQ(rig.editor->removeZone(0, 0), 0);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(rig.previews(), 1);
    EXPECT_NE(rig.driver->channel(0)[100], 0.0f);
    // 2000 frames end within a few blocks; then the reference goes back.
    rig.driver->renderBlocks(8);
    EXPECT_EQ(rig.previews(), 0);
    // The end of the voice does not return the reference; this separate step does. With the zone
    // gone as well, the count falls to 0.
    EngineTestPeer::releaseFinishedPreviews(*rig.engine);
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 0);
}

// With a loop index the preview plays the zone's loops: they too must
// outlive the zone.
TEST(EnginePreview, ZoneLoopsOutliveTheZone)
{
    PreviewRig rig;
    LoopRecord& loop = rig.instrument->zone(0)->loops[0];
    loop.mode = kLoopUntilEnd;
    loop.loopStart = 100;
    loop.loopLength = 400;
    // The count of 2 bounds the loop from frame 100 to 500, so the preview ends by itself within
    // the blocks rendered below.
    loop.loopCount = 2;
    rig.engine->requestPreview(0, 0, rig.none, 0, -1, false, false);
    ASSERT_EQ(rig.editor->removeZone(0, 0), 0);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(rig.previews(), 1);
    rig.driver->renderBlocks(12);
    EXPECT_EQ(rig.previews(), 0);
    EngineTestPeer::releaseFinishedPreviews(*rig.engine);
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 0);
}

TEST(EnginePreview, ASecondRequestStopsThePreviewUnlessForced)
{
    PreviewRig rig;
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, false);
    rig.driver->renderBlocks(1);
    ASSERT_EQ(rig.previews(), 1);
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, false);
    rig.driver->renderBlocks(1);
    // The stopped voice may still be active while it fades, so its state is checked and not the
    // number of voices.
    for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i)
        EXPECT_NE(EngineTestPeer::activeVoice(*rig.engine, i)->killState, kVoicePlaying) << "stopped, nothing new";

    // These blocks let the stopped preview finish; otherwise the next request would count as a
    // second one and start nothing.
    rig.driver->renderBlocks(2);
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, false);
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, true);
    rig.engine->requestPreview(0, 0, rig.none, -1, -1, false, true);
    // The zone holds one reference and the two accepted previews one each. A dropped request must
    // not keep a reference, or the count would not return to 1 at the end.
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 3) << "two slots, the third request dropped";
    rig.driver->renderBlocks(1);
    EXPECT_EQ(rig.previews(), 2);
    rig.driver->renderBlocks(10);
    EngineTestPeer::releaseFinishedPreviews(*rig.engine);
    EXPECT_EQ(rig.engine->samplePool().refCount(rig.sample), 1);
}

} // namespace
