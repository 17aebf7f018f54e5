// The program's edits beside an audio thread that stalls: while no block
// comes the edit lock times out, and every edit the forms make then either
// changes nothing and says so, or (a zone drag on the key strip) changes its
// zone as it would without the lock. Once blocks come again the next edits
// and notes must work: a lock that timed out is let go like one that held.
// Run again under ThreadSanitizer.
#include "DorvelUI/MainPanel/KeyboardForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"
#include "DorvelUI/Source/SourceForm.h"

#include "platform/UserMessages.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/RenderThread.h"
#include "vgl/Keys.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dorvel;

namespace {

constexpr const char* kRefusedNotice = "The change was not made: the engine was busy.\nPlease try again.";

// The main panel over an engine with two zones, 40..50 in group 0 and
// 60..72 in group 1, and an audio thread that renders while not stalled.
class StalledAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.addZone(rig.addGroup(), rig.constantSample(0.25f), 60, 72);
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        keyboard = panel.keyboardForm();
        source = panel.sourceForm();
        ASSERT_NE(keyboard, nullptr);
        ASSERT_NE(source, nullptr);
    }

    // Drags the zone holding key from on the key strip by keys.
    void dragZone(int32_t from, int32_t keys)
    {
        const vgl::Rect strip = keyboard->controlById(KeyboardForm::kZoneStrip)->rect();
        const int32_t y = (strip.y1 + strip.y2) / 2;
        const auto xOf = [&](int32_t key) {
            const vgl::Rect r = keyboard->controlById(KeyboardForm::keyControlId(key - keyboard->baseKey()))->rect();
            return (r.x1 + r.x2) / 2;
        };
        vgl::MouseButtonEvent press{xOf(from), y, 0, vgl::kButtonLeft, vgl::kActionPressed};
        keyboard->routeMouseEvent(vgl::kMouseButton, &press);
        ASSERT_EQ(keyboard->dragMode(), KeyboardForm::kMoveZone);
        vgl::MouseMoveEvent move{xOf(from + keys), y, 0};
        keyboard->routeMouseEvent(vgl::kMouseMove, &move);
        vgl::MouseButtonEvent release{xOf(from + keys), y, 0, vgl::kButtonLeft, vgl::kActionReleased};
        keyboard->routeMouseEvent(vgl::kMouseButton, &release);
    }
    void switchOn(int32_t id)
    {
        static_cast<vgl::Switch*>(source->controlById(id))->setState(1);
        vgl::Switch::Commit commit{0, nullptr, 1u};
        source->onControlEvent(id, vgl::kCommit, &commit);
    }
    void pressDelete()
    {
        vgl::KeyDownEvent e{int32_t(vgl::kKeyDelete), 83, true};
        source->dispatchEvent(vgl::kKeyDown, &e);
    }
    // Whether the audio thread renders a block that sounds, past the before
    // it had counted, within a generous wait. The count only grows: a note
    // that comes and goes between two looks, as it does when blocks come
    // faster than a device would ask for them, is still seen.
    static bool blockSounds(const RenderThread& audio, int before)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (audio.soundingBlocks() <= before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return audio.soundingBlocks() > before;
    }

    vgl::ResourceContext context;
    EngineTestRig rig{64};
    MainPanel panel;
    KeyboardForm* keyboard = nullptr;
    SourceForm* source = nullptr;
};

} // namespace

TEST_F(StalledAudioTest, EditsAfterALockThatTimedOutAndNotesWork)
{
    std::atomic<bool> stalled{true};
    RenderThread audio(*rig.engine, 64, [&](Engine&, int) {
        while (stalled.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    platform::ScriptedUserMessages messages({"OK", "OK"});
    const Zone* low = rig.instrument->zone(0);
    ASSERT_EQ(source->viewMode(), SourceForm::kViewSampler);

    // No block comes. A zone dragged on the key strip moves as it would
    // without the lock; the source form's switch to the beat view and the
    // zone menu's removal are refused, and the user is told once.
    dragZone(45, 2);
    EXPECT_EQ(low->lowKey, 42);
    EXPECT_EQ(low->highKey, 52);
    panel.selectZone(0);
    switchOn(SourceForm::kBeatSwitch);
    EXPECT_EQ(source->viewMode(), SourceForm::kViewSampler);
    EXPECT_EQ(rig.instrument->group(0)->grain.type, kGrainSampler);
    panel.setContextZone(1);
    panel.removeContextZone();
    EXPECT_EQ(rig.instrument->numZones, 2);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, kRefusedNotice);

    // Blocks come again: the same edits are made, and a key sounds.
    stalled.store(false, std::memory_order_release);
    audio.waitBlocks(4);
    dragZone(44, -2);
    EXPECT_EQ(low->lowKey, 40);
    panel.selectZone(0);
    switchOn(SourceForm::kBeatSwitch);
    EXPECT_EQ(source->viewMode(), SourceForm::kViewBeat);
    EXPECT_EQ(rig.instrument->group(0)->grain.type, kGrainSliceMachine);
    panel.selectZone(1);
    pressDelete();
    ASSERT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(messages.shown()[1].text, "Remove current Zone?");
    EXPECT_EQ(rig.instrument->numZones, 1);
    EXPECT_EQ(rig.instrument->zone(0), low);
    const int soundedBefore = audio.soundingBlocks();
    ASSERT_TRUE(keyboard->playKey(45, true, false, false, false));
    EXPECT_TRUE(blockSounds(audio, soundedBefore)) << "the engine starts no note";
    audio.stop();
}
