// Voice limits and the stealing rules, the notes that find every voice
// sounding, and the edit lock's voice handling.

#include "platform/UserMessages.h"
#include "support/FakeSampleMemory.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// The keys of the voices still playing (not fading), in list order.
std::vector<int> playingKeys(const Engine& engine)
{
    std::vector<int> keys;
    for (int i = 0; i < EngineTestPeer::countVoices(engine, -1); ++i) {
        const Voice* v = EngineTestPeer::activeVoice(engine, i);
        if (v->killState == kVoicePlaying)
            keys.push_back(v->key);
    }
    return keys;
}

struct StealCase {
    const char* name;
    uint16_t mode;
    bool preferReleased;
    std::vector<int> keys;     // notes started in this order, one block apart
    int releasedKey;           // released before the last note; -1 none
    std::vector<int> expected; // playing after the last note
};

TEST(EngineVoiceLimits, StealingRulesChooseTheirVoice)
{
    const StealCase cases[] = {
        {"oldest", kKillOldest, false, {60, 62, 64, 66}, -1, {62, 64, 66}},
        {"newest spares the new note", kKillNewest, false, {60, 62, 64, 66}, -1, {60, 62, 66}},
        {"highest", kKillHighest, false, {60, 70, 64, 62}, -1, {60, 64, 62}},
        {"lowest", kKillLowest, false, {60, 70, 64, 62}, -1, {70, 64, 62}},
        {"any takes the first", kKillAny, false, {60, 62, 64, 66}, -1, {62, 64, 66}},
        {"oldest prefers a released younger voice", kKillOldest, true, {60, 62, 64, 66}, 64, {60, 62, 66}},
        {"highest prefers released", kKillHighest, true, {70, 60, 64, 66}, 60, {70, 64, 66}},
        {"any prefers released", kKillAny, true, {60, 62, 64, 66}, 62, {60, 64, 66}},
        {"a mode above the five fades nothing", 7, false, {60, 62, 64, 66}, -1, {60, 62, 64, 66}},
    };
    for (const StealCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(64);
        Zone* zone = rig.addZone(0, rig.constantSample(0.1f), 0, 127);
        zone->loops[0].mode = kLoopOneShot; // a released voice plays on
        VoiceGroup& limit = rig.instrument->voiceGroups[3];
        limit.maxNumVoices = 3;
        limit.mode = c.mode;
        limit.preferReleased = c.preferReleased;
        rig.instrument->group(0)->voiceGroup = 3;
        rig.publish();
        int64_t f = 0;
        for (size_t n = 0; n < c.keys.size(); ++n) {
            if (n + 1 == c.keys.size() && c.releasedKey >= 0)
                rig.driver->schedule(noteOffAt(f++, c.releasedKey));
            rig.driver->schedule(noteOnAt(f, c.keys[n]));
            f += 64;
        }
        rig.driver->renderFrames(f);
        EXPECT_EQ(playingKeys(*rig.engine), c.expected);
    }
}

TEST(EngineVoiceLimits, EqualAgesStealTheFirstInListOrder)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.1f), 0, 127);
    rig.instrument->voiceGroups[1].maxNumVoices = 2;
    rig.instrument->voiceGroups[1].mode = kKillLowest;
    rig.instrument->group(0)->voiceGroup = 1;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 40), noteOnAt(0, 40), noteOnAt(0, 50)});
    rig.driver->renderBlocks(1);
    const std::vector<int> expected{40, 50};
    EXPECT_EQ(playingKeys(*rig.engine), expected);
}

TEST(EngineVoiceLimits, ExclusionGroupFadesTheOtherVoiceGroup)
{
    EngineTestRig rig(64);
    // Closed hi-hat (voice group 1) and open hi-hat (voice group 2) share exclusion group 5.
    rig.addZone(0, rig.constantSample(0.1f), 42, 42);
    const int open = rig.addGroup();
    rig.addZone(open, rig.constantSample(0.2f), 46, 46);
    for (int vg : {1, 2}) {
        rig.instrument->voiceGroups[vg].maxNumVoices = 8;
        rig.instrument->voiceGroups[vg].exclusionGroup = 5;
    }
    rig.instrument->voiceGroups[1].msFadeTime = 3;
    rig.instrument->group(0)->voiceGroup = 1;
    rig.instrument->group(open)->voiceGroup = 2;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 46), noteOnAt(64, 42), noteOnAt(128, 42)});
    rig.driver->renderFrames(192);
    const std::vector<int> expected{42, 42};
    EXPECT_EQ(playingKeys(*rig.engine), expected) << "the closed hat ends the open one, not itself";
    const Voice* openVoice = EngineTestPeer::activeVoice(*rig.engine, 0);
    EXPECT_EQ(openVoice->key, 46);
    EXPECT_EQ(openVoice->fadeTimeMs, 3.0f) << "with the fade time of the closed hat's group";
}

// Two groups sounding together on every key (two halves of one sound),
// either in one voice group of a single voice or in two voice groups of one
// exclusion group: a note's two voices both sound, and the next note takes
// the place of both.
TEST(EngineVoiceLimits, VoicesOfOneNoteOnNeverTakeEachOthersPlace)
{
    for (const bool exclusion : {false, true}) {
        SCOPED_TRACE(exclusion ? "exclusion group" : "voice group of one voice");
        EngineTestRig rig(64);
        rig.addZone(0, rig.constantSample(0.1f), 0, 127);
        const int other = rig.addGroup();
        rig.addZone(other, rig.constantSample(0.2f), 0, 127);
        rig.instrument->group(0)->voiceGroup = 1;
        rig.instrument->group(other)->voiceGroup = exclusion ? 2 : 1;
        for (int vg : {1, 2}) {
            rig.instrument->voiceGroups[vg].maxNumVoices = exclusion ? 8 : 1;
            rig.instrument->voiceGroups[vg].exclusionGroup = exclusion ? 5 : -1;
        }
        rig.publish();
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderFrames(64);
        EXPECT_EQ(playingKeys(*rig.engine), (std::vector<int>{60, 60}));
        rig.driver->schedule(noteOnAt(64, 62));
        rig.driver->renderFrames(128);
        EXPECT_EQ(playingKeys(*rig.engine), (std::vector<int>{62, 62})) << "the earlier note gave way whole";
    }
}

struct LimitCase {
    const char* name;
    int16_t instrumentLimit;
    int16_t engineLimit;
    int playing;
};

TEST(EngineVoiceLimits, InstrumentAndEngineLimitsHoldAt256Voices)
{
    const LimitCase cases[] = {
        {"the pool is the limit", kMaxVoices, kMaxVoices, kMaxVoices},
        {"instrument limit", 200, kMaxVoices, 200},
        {"engine limit", kMaxVoices, 100, 100},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(64);
        rig.addZone(0, rig.constantSample(0.001f), 0, 127);
        rig.instrument->voiceGroups[0].maxNumVoices = c.instrumentLimit;
        rig.engine->multi().voiceGroup.maxNumVoices = c.engineLimit;
        rig.publish();
        std::vector<DriverEvent> notes;
        for (int n = 0; n < 300; ++n)
            notes.push_back(noteOnAt(n / 8, n % 128, 100, n % 16));
        rig.driver->schedule(notes);
        rig.driver->renderBlocks(1);
        // Fading voices hold their records until they are retired, so notes
        // beyond the pool find none.
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), kMaxVoices);
        EXPECT_EQ(static_cast<int>(playingKeys(*rig.engine).size()), c.playing);
        rig.driver->renderBlocks(20);
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), c.playing)
            << "the stolen voices faded and were retired";
    }
}

// gwRender gives a slot to another instrument while every one of the
// engine's voices sounds: the voices that gave the slot up, fading, make
// way for the notes of the instrument that takes it, their fades cut short,
// and no note is dropped. Before, they held their voices while they faded
// and the new notes found none.
TEST(EngineVoiceLimits, AtTheLimitVoicesThatGaveTheirSlotUpMakeWayForNewNotes)
{
    constexpr int kBlock = 64;
    constexpr int kOffset = 37;
    constexpr float kLevel = 1.0f / 1024.0f; // exact in the 16-bit sample
    EngineTestRig rig(kBlock);
    Engine& engine = *rig.engine;
    std::vector<DroppedNote> dropped;
    rig.editor->setDroppedNotesListener([&dropped](const std::vector<DroppedNote>& notes, uint32_t unrecorded) {
        dropped.insert(dropped.end(), notes.begin(), notes.end());
        EXPECT_EQ(unrecorded, 0u);
    });
    rig.addZone(0, rig.constantSample(kLevel), 0, 127);
    Instrument* other = rig.addInstrument(1);
    ASSERT_NE(other, nullptr);
    rig.addZone(*other, 0, rig.constantSample(kLevel), 0, 127);
    rig.instrument->channelSet = 0b1; // channel 1
    other->channelSet = 0b110;        // channels 2 and 3
    rig.publish();
    // Eight notes in slot 0, the rest of the voices in slot 1.
    std::vector<DriverEvent> notes;
    for (int key = 60; key < 68; ++key)
        notes.push_back(noteOnAt(0, key, 100, 0));
    for (int n = 0; n < kMaxVoices - 8; ++n)
        notes.push_back(noteOnAt(0, n % 124, 100, 1 + n / 124));
    rig.driver->schedule(notes);
    rig.driver->renderBlocks(2);
    ASSERT_EQ(EngineTestPeer::countVoices(engine, -1), kMaxVoices);

    ASSERT_EQ(engine.endSlotVoices(0, kOffset), 0b1u);
    ASSERT_TRUE(engine.removeInstrument(0));
    rig.instrument = rig.addInstrument(0);
    ASSERT_NE(rig.instrument, nullptr);
    rig.instrument->output = 1; // outputs 2 and 3, apart from the others
    rig.instrument->channelSet = 0b1;
    rig.addZone(0, rig.constantSample(kLevel), 0, 127);
    rig.publish();
    const int64_t at = 2 * kBlock + kOffset;
    rig.driver->schedule({noteOnAt(at, 72, 100, 0), noteOnAt(at, 76, 100, 0), noteOnAt(at, 79, 100, 0)});
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 0), 3) << "the new instrument's notes";
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 1), kMaxVoices - 8) << "the other slot's";
    EXPECT_EQ(EngineTestPeer::countVoices(engine, -1), kMaxVoices) << "five voices of the eight fade on";
    EXPECT_TRUE(dropped.empty());
    const std::vector<float>& now = rig.driver->channel(2);
    ASSERT_EQ(now.size(), static_cast<size_t>(3 * kBlock));
    EXPECT_EQ(now[at - 1], 0.0f);
    EXPECT_NEAR(now[at], 3.0f * kLevel, 1e-7f) << "all three at their frame";
}

// Every voice sounds: a note that finds none is recorded for the reader
// after the block (its frame, channel and key), as is one that sounds only
// in part (two zones, one voice left); past the records the engine keeps,
// further ones are counted.
TEST(EngineVoiceLimits, NotesThatFindEveryVoiceSoundingAreHandedToTheirReader)
{
    EngineTestRig rig(64);
    std::vector<std::vector<DroppedNote>> batches;
    std::vector<uint32_t> unrecorded;
    rig.editor->setDroppedNotesListener([&](const std::vector<DroppedNote>& notes, uint32_t more) {
        batches.push_back(notes);
        unrecorded.push_back(more);
    });
    rig.addZone(0, rig.constantSample(0.001f), 0, 127);
    const int layer = rig.addGroup();
    rig.addZone(layer, rig.constantSample(0.001f), 100, 100);
    rig.publish();
    std::vector<DriverEvent> notes;
    for (int n = 0; n < kMaxVoices - 1; ++n)
        notes.push_back(noteOnAt(0, n % 90, 100, n % 16));
    rig.driver->schedule(notes);
    rig.driver->renderBlocks(1);
    EXPECT_TRUE(batches.empty()) << "room for all";

    rig.driver->schedule({noteOnAt(64 + 10, 100, 100, 3), noteOnAt(64 + 20, 90, 100, 4)});
    rig.driver->renderBlocks(1);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    const DroppedNote& inPart = batches[0][0];
    EXPECT_EQ(inPart.frame, 74);
    EXPECT_EQ(inPart.channel, 4);
    EXPECT_EQ(inPart.key, 100);
    EXPECT_TRUE(inPart.inPart) << "one of its two voices sounds";
    const DroppedNote& none = batches[0][1];
    EXPECT_EQ(none.frame, 84);
    EXPECT_EQ(none.channel, 5);
    EXPECT_EQ(none.key, 90);
    EXPECT_FALSE(none.inPart);
    EXPECT_EQ(unrecorded[0], 0u);

    notes.clear();
    for (int n = 0; n < kDroppedNoteRecords + 5; ++n)
        notes.push_back(noteOnAt(128, n % 90, 100, 0));
    rig.driver->schedule(notes);
    rig.driver->renderBlocks(2);
    ASSERT_EQ(batches.size(), 2u) << "one upkeep finds them all";
    EXPECT_EQ(batches[1].size(), static_cast<size_t>(kDroppedNoteRecords));
    EXPECT_EQ(unrecorded[1], 5u);
}

// The headless driver, with no other listener for them when it is made,
// tells the user of the notes the engine drops, after their block: gwRender
// writes them to stderr.
TEST(EngineVoiceLimits, TheDriverTellsTheUserOfTheNotesTheEngineDrops)
{
    platform::ScriptedUserMessages messages;
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.001f), 0, 127);
    rig.publish();
    std::vector<DriverEvent> notes;
    for (int n = 0; n < kMaxVoices; ++n)
        notes.push_back(noteOnAt(0, n % 100, 100, n % 16));
    notes.push_back(noteOnAt(4410, 100, 100, 6));
    rig.driver->schedule(notes);
    rig.driver->renderBlocks(1);
    EXPECT_TRUE(messages.shown().empty());
    rig.driver->renderFrames(4410 + 64);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "at 0:00.1 the note of key 100 on channel 7 is not played: all 256 voices sound");
}

TEST(EngineVoiceLimits, StolenVoiceFadesWithoutAClick)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.instrument->voiceGroups[1].maxNumVoices = 1;
    rig.instrument->voiceGroups[1].mode = kKillOldest;
    rig.instrument->group(0)->voiceGroup = 1;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(1000, 61)});
    rig.driver->renderFrames(3000);
    const auto& out = rig.driver->channel(0);
    // The new voice starts at full level on top of the fading one: the sum
    // steps by the new voice's level once, then falls smoothly.
    float largestFall = 0.0f;
    for (size_t f = 1001; f < 3000; ++f)
        largestFall = std::max(largestFall, out[f - 1] - out[f]);
    EXPECT_LT(largestFall, 2.0f * 0.5f / 441.0f);
    EXPECT_NEAR(out[2000], 0.5f, 1e-4f);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
}

TEST(EngineEditLock, SuspendFadesEveryVoiceAndResumePlaysAgain)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(0, 64)});
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);

    // Without a running render, suspend ends the voices itself.
    EXPECT_TRUE(rig.engine->suspend());
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
    EXPECT_EQ(rig.instrument->busy.load(), 1);
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0) << "no note starts while suspended";
    // An edit inside another: only the outer resume ends the lock.
    EXPECT_TRUE(rig.engine->suspend());
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 1) << "the inner resume leaves the outer edit locked";
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
}

TEST(EngineEditLock, WaitIsBoundedWhenTheRenderStalls)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    rig.engine->setAudioRunning(true); // claims to render, but no block comes
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.engine->suspend());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(2));
    // Once blocks come again the fade completes.
    rig.driver->renderBlocks(20);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
    rig.engine->setAudioRunning(false);
    rig.engine->resume();
}

TEST(EngineEditLock, AnEditInsideOneThatTimedOutFailsToo)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    rig.engine->setAudioRunning(true); // claims to render, but no block comes
    ASSERT_FALSE(rig.engine->suspend());
    EXPECT_FALSE(rig.engine->suspend()) << "the inner edit has no lock either";
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 1) << "the outer edit still waits to give up";
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
    rig.engine->setAudioRunning(false);
    // A later edit gets the lock.
    EXPECT_TRUE(rig.engine->suspend());
    EXPECT_TRUE(rig.engine->suspend());
    rig.engine->resume();
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
}

TEST(EngineEditLock, AResumeWithoutASuspendChangesNothing)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    rig.engine->resume();
    rig.engine->resume();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1) << "notes still play";
    // The stray resumes are not counted against a later edit.
    ASSERT_TRUE(rig.engine->suspend());
    ASSERT_TRUE(rig.engine->suspend());
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 1) << "the outer edit keeps its lock";
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
    rig.engine->resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
}

TEST(EngineEditLock, MiddleVoiceRetiresKeepingTheOrder)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(0, 62), noteOnAt(0, 64), noteOffAt(64, 62)});
    rig.driver->renderBlocks(12);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->key, 60);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 1)->key, 64);
}

TEST(EngineTeardown, DestroyingWithSoundingVoicesFreesEverything)
{
    // LeakSanitizer checks what this leaves behind.
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.addGroup();
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(0, 61)});
    rig.driver->renderBlocks(2);
    ASSERT_TRUE(rig.engine->suspend());
    EXPECT_TRUE(rig.engine->removeInstrument(0));
    rig.engine->resume();
    EXPECT_EQ(rig.engine->multi().instrument(0), nullptr);
}


TEST(EngineVoiceLimits, OverloadShedsOneVoicePerBlockReleasedFirst)
{
    EngineTestRig rig(64);
    Zone* zone = rig.addZone(0, rig.constantSample(0.1f), 0, 127);
    zone->loops[0].mode = kLoopOneShot;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(0, 62), noteOnAt(0, 64), noteOffAt(10, 64)});
    rig.driver->renderBlocks(1);
    rig.engine->setCpuThrottleThreshold(50);
    rig.engine->reportCpuLoad(1000); // smoothed: 100 after one block
    rig.driver->renderBlocks(1);
    EXPECT_EQ(playingKeys(*rig.engine), (std::vector<int>{60, 62})) << "the released voice goes first";
    // The smoothed load restarts from 90 % of the load reported then (900),
    // so the next block still sheds; its restart from a light load ends it.
    rig.engine->reportCpuLoad(10);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(playingKeys(*rig.engine), (std::vector<int>{62})) << "equal ages: the first in the list";
    rig.driver->renderBlocks(20);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1) << "below the threshold nothing more is shed";
}


TEST(EngineEditLock, FadeThatNeverRunsStillEndsTheVoice)
{
    // A voice due far in the future renders nothing, so its fade never runs;
    // the render ends it once the fade's time is well past.
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    rig.publish();
    EngineTestPeer::noteOn(*rig.engine, 1, 60, 100, 10'000'000);
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_EQ(rig.engine->killAllVoices(), 1);
    rig.driver->renderBlocks(2);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1) << "not before its fade could have run";
    rig.driver->renderBlocks(6);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
}


TEST(EngineTeardown, StartWithoutSampleMemoryFailsClearly)
{
    FakeSampleMemoryScope memory(false);
    memory.system.heapCreatable = false;
    EngineStartResult result = EngineStartResult::Ok;
    EXPECT_EQ(Engine::create(44100, &result), nullptr);
    EXPECT_EQ(result, EngineStartResult::NoMemory);

    memory.system.heapCreatable = true;
    EXPECT_NE(Engine::create(44100, &result), nullptr);
    EXPECT_EQ(result, EngineStartResult::Ok);
}


// An instrument heard on several channels as players of their own
// (Instrument::channelSet): its exclusion groups and its limit count within
// each channel, as they would for a copy of it per channel.
TEST(EngineVoiceLimits, ChannelsApartCountTheirVoicesEachForItself)
{
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "channels apart" : "one player");
        EngineTestRig rig(64);
        rig.addZone(0, rig.constantSample(0.1f), 42, 42); // closed hat
        const int open = rig.addGroup();
        rig.addZone(open, rig.constantSample(0.2f), 46, 46);
        for (int vg : {1, 2}) {
            rig.instrument->voiceGroups[vg].maxNumVoices = 8;
            rig.instrument->voiceGroups[vg].exclusionGroup = 5;
        }
        rig.instrument->group(0)->voiceGroup = 1;
        rig.instrument->group(open)->voiceGroup = 2;
        rig.instrument->channelSet = apart ? 0b11 : 0;
        rig.publish();
        // Open hats on channels 1 and 2, then a closed hat on channel 2.
        rig.driver->schedule({noteOnAt(0, 46, 100, 0), noteOnAt(0, 46, 100, 1), noteOnAt(64, 42, 100, 1)});
        rig.driver->renderFrames(128);
        EXPECT_EQ(playingKeys(*rig.engine), (apart ? std::vector<int>{46, 42} : std::vector<int>{42}))
            << "the closed hat ends the open hat of its own channel only";
    }
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "channels apart" : "one player");
        EngineTestRig rig(64);
        rig.addZone(0, rig.constantSample(0.05f), 60, 80);
        rig.instrument->voiceGroups[0].maxNumVoices = 2;
        rig.instrument->voiceGroups[0].mode = kKillOldest;
        rig.instrument->channelSet = apart ? 0b11 : 0;
        rig.publish();
        // Far enough apart for a stolen voice's fade to end before the next.
        constexpr int kApart = 4096;
        rig.driver->schedule({noteOnAt(0, 60, 100, 0), noteOnAt(0, 70, 100, 1), noteOnAt(kApart, 61, 100, 0),
                              noteOnAt(2 * kApart, 71, 100, 1), noteOnAt(3 * kApart, 62, 100, 0)});
        rig.driver->renderFrames(4 * kApart);
        EXPECT_EQ(playingKeys(*rig.engine), (apart ? std::vector<int>{70, 61, 71, 62} : std::vector<int>{71, 62}))
            << "the oldest voice makes way within the limit of its channel";
    }
}

} // namespace
