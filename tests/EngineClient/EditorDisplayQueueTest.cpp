// The queue of the incoming MIDI's displays between the audio client and the
// panel: order, the client's meaning of each message, and a full ring.
#include "EngineClient/EditorDisplayQueue.h"

#include "Engine/Edit/EditorListener.h"
#include "EngineClient/EngineAudioClient.h"
#include "support/NullSettings.h"
#include "support/engine/DeviceBlock.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes each display it is handed as a line of text.
struct DisplayLog : EditorListener {
    std::vector<std::string> lines;

    void setEngine(EngineEditor*) override {}
    void createForms() override {}
    void onNote(int32_t key, bool on) override { lines.push_back("note " + std::to_string(key) + (on ? " on" : " off")); }
    void onPitchBend(float value) override { lines.push_back("bend " + std::to_string(value)); }
    void onModWheel(float value) override { lines.push_back("wheel " + std::to_string(value)); }
    void onController(int32_t controller, int32_t value) override
    {
        lines.push_back("cc " + std::to_string(controller) + " " + std::to_string(value));
    }
};

} // namespace

TEST(EditorDisplayQueue, DisplaysReachTheListenerInTheirOrderOnce)
{
    EditorDisplayQueue queue;
    DisplayLog log;
    EXPECT_EQ(queue.drainTo(log), 0);
    EXPECT_TRUE(queue.push({EditorDisplay::kNote, true, 60, 0, 0.0f}));
    EXPECT_TRUE(queue.push({EditorDisplay::kController, false, 74, 12, 0.0f}));
    EXPECT_TRUE(queue.push({EditorDisplay::kNote, false, 60, 0, 0.0f}));
    EXPECT_EQ(queue.drainTo(log), 3);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"note 60 on", "cc 74 12", "note 60 off"}));
    EXPECT_EQ(queue.drainTo(log), 0);
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST(EditorDisplayQueue, AFullRingDropsTheRestAndTakesEveryKeyBack)
{
    // A key whose release was dropped must not stay lit.
    EditorDisplayQueue queue;
    for (uint32_t i = 0; i < EditorDisplayQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.push({EditorDisplay::kNote, true, int16_t(i % 128), 0, 0.0f}));
    EXPECT_FALSE(queue.push({EditorDisplay::kNote, false, 5, 0, 0.0f}));
    DisplayLog log;
    EXPECT_EQ(queue.drainTo(log), int(EditorDisplayQueue::kCapacity));
    ASSERT_EQ(log.lines.size(), EditorDisplayQueue::kCapacity + 1);
    EXPECT_EQ(log.lines.back(), "note -1 off");
    // Room again, and the loss is told once.
    log.lines.clear();
    EXPECT_TRUE(queue.push({EditorDisplay::kNote, true, 7, 0, 0.0f}));
    queue.drainTo(log);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"note 7 on"}));
}

TEST(EditorDisplayQueue, ClearingForgetsALossWithTheDisplays)
{
    // The panel clears the queue when it attaches: a loss from before is
    // no reason to take back the keys pressed since.
    EditorDisplayQueue queue;
    for (uint32_t i = 0; i < EditorDisplayQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.push({EditorDisplay::kNote, true, 60, 0, 0.0f}));
    EXPECT_FALSE(queue.push({EditorDisplay::kNote, false, 60, 0, 0.0f}));
    queue.clear();
    EXPECT_TRUE(queue.push({EditorDisplay::kNote, true, 62, 0, 0.0f}));
    DisplayLog log;
    EXPECT_EQ(queue.drainTo(log), 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"note 62 on"}));
}

TEST(EditorDisplayQueue, TheAudioClientQueuesWhatEachMessageShowsWhileAListenerIsAttached)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.25f), 0, 127);
    rig.publish();
    NullSettings settings;
    EngineAudioClient client(rig.host.get(), &settings);
    client.host().setDeviceSampleRate(44100);
    DeviceBlock block(256);
    // Without a listener nothing is queued.
    block.pushAt(0, 0x90, 50, 100);
    client.host().onAudioBlock(block.info);
    DisplayLog log;
    EXPECT_EQ(client.displays().drainTo(log), 0);

    rig.editor->attachEditor(&log);
    block.next();
    block.pushAt(0, 0x90, 60, 100);
    block.pushAt(0, 0x90, 60, 0); // velocity 0: a note-off, played unchanged
    block.pushAt(0, 0x80, 61, 64);
    block.pushAt(0, 0xe0, 0x00, 0x40);
    block.pushAt(0, 0xb0, 1, 127);
    block.pushAt(0, 0xb0, 7, 90); // volume: every key's display goes off first
    block.pushAt(0, 0xb0, 123, 0);
    client.host().onAudioBlock(block.info);
    client.displays().drainTo(log);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"note 60 on", "note 60 off", "note 61 off", "bend 0.000000",
                                                   "wheel 1.000000", "cc 1 127", "note -1 off", "cc 7 90",
                                                   "note -1 off", "cc 123 0"}));
    rig.engine->detachEditor();
}
