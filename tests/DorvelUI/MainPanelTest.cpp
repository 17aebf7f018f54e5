// The main panel's editing context and the on-screen keyboard, headless: the
// panel loads its real form resources and edits a real engine's instrument.
#include "DorvelUI/KeyboardForm.h"
#include "DorvelUI/MainPanel.h"
#include "DorvelUI/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "gp/BinaryStream.h"
#include "platform/UserMessages.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dorvel;

namespace {

struct PanelSentMidi : EngineMidiOutput {
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t) noexcept override {}
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        sent.push_back({status, data1, data2});
    }
    std::vector<std::array<uint8_t, 3>> sent;
};

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.addZone(0, rig.constantSample(0.25f), 60, 72);
        rig.publish();
        rig.engine->setMidiOutput(&midi);
        panel.setContext(&context);
        rig.engine->attachEditor(&panel);
        keyboard = panel.keyboardForm();
        ASSERT_NE(keyboard, nullptr);
    }
    void TearDown() override { rig.engine->setMidiOutput(nullptr); }

    vgl::ResourceContext context;
    EngineTestRig rig;
    PanelSentMidi midi;
    MainPanel panel;
    KeyboardForm* keyboard = nullptr;
};

} // namespace

TEST_F(PanelFixture, AttachingCreatesTheFormsAndSelectsSlotZero)
{
    EXPECT_EQ(panel.engine(), rig.engine.get());
    EXPECT_EQ(panel.currentSlot(), 0);
    EXPECT_FALSE(panel.isInactive());
    EXPECT_EQ(panel.currentZone(), 0);
    EXPECT_EQ(panel.currentKey(), 45);
    EXPECT_NE(panel.sourceForm(), nullptr);
}

TEST_F(PanelFixture, AnEmptySlotIsNoCurrentSlotButInstrumentsBeyondTheEighthAreEditable)
{
    panel.selectSlot(3);
    EXPECT_EQ(panel.currentSlot(), -1);
    EXPECT_EQ(panel.currentGroup(), -1);
    EXPECT_EQ(panel.currentZone(), -1);
    panel.selectSlot(0);
    EXPECT_EQ(panel.currentSlot(), 0);
}

TEST_F(PanelFixture, ZonesAreFoundByKeyAndSteppedThroughWithWrapping)
{
    EXPECT_EQ(panel.zoneAtKey(39), nullptr);
    EXPECT_EQ(panel.zoneAtKey(40), rig.instrument->zone(0));
    EXPECT_EQ(panel.zoneAtKey(72), rig.instrument->zone(1));
    EXPECT_EQ(panel.stepZone(true), 1);
    panel.selectZone(1);
    // Up from the top zone passes key 128 and wraps round to the lowest.
    EXPECT_EQ(panel.stepZone(true), 0);
    EXPECT_EQ(panel.stepZone(false), 0);
}

TEST_F(PanelFixture, TheGuiStateRoundTripsAndADifferentTagIsIgnored)
{
    panel.showKeyboard(false);
    panel.showEffects(false);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 64, 64));
    // The size said is the size written: the length byte, 16 characters, 4 flags.
    EXPECT_EQ(panel.saveGuiState(out), 21);
    const uint8_t* written = out.memory().data();
    std::vector<uint8_t> block(written, written + out.memory().tell());
    ASSERT_EQ(block.size(), 21u);
    EXPECT_EQ(block[0], 16);

    auto load = [&](std::vector<uint8_t> bytes) {
        MemoryByteStream memory;
        memory.openOver(0, bytes.data(), int(bytes.size()));
        BinaryStream in(&memory);
        return panel.loadGuiState(in);
    };
    panel.showKeyboard(true);
    panel.showEffects(true);
    std::vector<uint8_t> damaged = block;
    damaged[5] ^= 1; // one character of the tag
    EXPECT_EQ(load(damaged), 0);
    EXPECT_TRUE(panel.keyboardShown());

    EXPECT_EQ(load(block), 21);
    EXPECT_FALSE(panel.keyboardShown());
    EXPECT_FALSE(panel.effectsShown());
    EXPECT_TRUE(panel.modulationShown());
}

TEST_F(PanelFixture, TheKeyboardStartsAtKey36AndItsOctaveButtonsStopAtTheEnds)
{
    EXPECT_EQ(keyboard->baseKey(), 36);
    struct Step {
        int32_t control;
        int32_t presses;
        int32_t baseKey;
    } steps[] = {{KeyboardForm::kOctaveUp, 3, 60}, {KeyboardForm::kOctaveDown, 8, 0}, {KeyboardForm::kOctaveUp, 1, 12}};
    for (const Step& step : steps) {
        for (int32_t i = 0; i < step.presses; ++i)
            keyboard->onControlEvent(step.control, 100001, nullptr);
        EXPECT_EQ(keyboard->baseKey(), step.baseKey);
    }
}

TEST_F(PanelFixture, KeysShowTheZonesOfTheInstrument)
{
    keyboard->refresh();
    // Keys 40..50 and 60..72 hold sampler zones; the keyboard starts at 36.
    EXPECT_EQ(keyboard->keyState(39 - 36), KeyboardForm::kNoZone);
    EXPECT_EQ(keyboard->keyState(40 - 36), KeyboardForm::kSamplerZone);
    EXPECT_EQ(keyboard->keyState(55 - 36), KeyboardForm::kNoZone);
    EXPECT_EQ(keyboard->keyState(72 - 36), KeyboardForm::kSamplerZone);
}

// The keys reach the form's right edge: a zone ending on the last key still
// shows its end, inside the key.
TEST_F(PanelFixture, AZoneEndingOnTheLastKeyShowsItsEndOnTheZoneStrip)
{
    rig.addZone(0, rig.constantSample(0.5f), 90, 36 + KeyboardForm::kKeys - 1);
    rig.publish();
    keyboard->refresh();
    const vgl::Point size = keyboard->getSize();
    vgl::Picture picture;
    ASSERT_TRUE(picture.resize(size.x, size.y, true));
    keyboard->draw(picture, vgl::Region(vgl::Rect{0, 0, size.x, size.y}));
    const vgl::Rect strip = keyboard->controlById(KeyboardForm::kZoneStrip)->rect();
    const int32_t lineY = strip.y1 + 3;
    const uint32_t line = picture.pixel(size.x - 20, lineY);
    EXPECT_NE(picture.pixel(size.x - 20, lineY + 2), line);
    EXPECT_EQ(picture.pixel(size.x - 2, lineY + 2), line);
}

TEST_F(PanelFixture, APlayedKeySendsNoteOnAndOffWithVelocity100AndSounds)
{
    ASSERT_TRUE(keyboard->playKey(45, true, false, false, false));
    EXPECT_GE(keyboard->keyState(45 - 36), uint32_t(KeyboardForm::kPressed));
    EXPECT_TRUE(panel.isHeldKey(45));
    rig.driver->renderFrames(512);
    EXPECT_EQ(rig.engine->countVoices(-1), 1);
    ASSERT_TRUE(keyboard->playKey(45, false, false, false, false));
    EXPECT_LT(keyboard->keyState(45 - 36), uint32_t(KeyboardForm::kPressed));
    EXPECT_FALSE(panel.isHeldKey(45));
    ASSERT_EQ(midi.sent.size(), 2u);
    EXPECT_EQ(midi.sent[0], (std::array<uint8_t, 3>{0x90, 45, 100}));
    EXPECT_EQ(midi.sent[1], (std::array<uint8_t, 3>{0x80, 45, 0}));
    // Outside the 61 visible keys nothing is played.
    EXPECT_FALSE(keyboard->playKey(20, true, false, false, false));
    EXPECT_EQ(midi.sent.size(), 2u);
}

TEST_F(PanelFixture, AllOffGoesOutOnTheInstrumentsOwnChannel)
{
    rig.instrument->midiChannel = 3;
    keyboard->playKey(45, true, false, false, false);
    keyboard->playKey(-1, false, false, false, false);
    ASSERT_EQ(midi.sent.size(), 2u);
    EXPECT_EQ(midi.sent[0], (std::array<uint8_t, 3>{0x92, 45, 100}));
    EXPECT_EQ(midi.sent[1], (std::array<uint8_t, 3>{0xb2, 123, 0}));
    EXPECT_EQ(keyboard->pressedKeyCount(), 0);
}

TEST_F(PanelFixture, NotesFromTheAudioThreadLightKeysAtTheNextTick)
{
    panel.onNote(60, true);
    panel.onNote(61, true);
    panel.onNote(61, false);
    EXPECT_EQ(keyboard->pressedKeyCount(), 0); // nothing shown before the tick
    keyboard->takePendingDisplay();
    EXPECT_GE(keyboard->keyState(60 - 36), uint32_t(KeyboardForm::kPressed));
    EXPECT_LT(keyboard->keyState(61 - 36), uint32_t(KeyboardForm::kPressed));
    panel.onNote(-1, false);
    keyboard->takePendingDisplay();
    EXPECT_EQ(keyboard->pressedKeyCount(), 0);
    // No MIDI goes out for notes only shown.
    EXPECT_TRUE(midi.sent.empty());
}

TEST_F(PanelFixture, ThePitchWheelSendsItsFourteenBitPosition)
{
    struct Case {
        float position;
        uint8_t lsb, msb;
    } cases[] = {{1.0f, 0x7f, 0x7f}, {0.0f, 0x00, 0x40}, {-1.0f, 0x00, 0x00}};
    for (const Case& c : cases) {
        midi.sent.clear();
        panel.onPitchBend(c.position);
        keyboard->takePendingDisplay();
        keyboard->sendPitchBend();
        ASSERT_EQ(midi.sent.size(), 1u) << c.position;
        EXPECT_EQ(midi.sent[0], (std::array<uint8_t, 3>{0xe0, c.lsb, c.msb})) << c.position;
    }
}

TEST_F(PanelFixture, QuittingAsksOnlyWhenSlotZerosInstrumentWasEditedSinceItsLoadOrSave)
{
    platform::ScriptedUserMessages answers({"Cancel", "No"});
    // As loaded: nothing to lose.
    rig.engine->patchFiles().markInstrumentLoaded(0);
    EXPECT_TRUE(panel.confirmQuit());
    EXPECT_TRUE(answers.shown().empty());
    rig.engine->markSlotDirty(0);
    EXPECT_FALSE(panel.confirmQuit());
    EXPECT_TRUE(panel.confirmQuit());
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].text, "Do you want to save your work before quitting?");
    // An edit of another slot's instrument is not asked about.
    rig.engine->patchFiles().markInstrumentLoaded(0);
    rig.engine->markSlotDirty(1);
    EXPECT_TRUE(panel.confirmQuit());
    EXPECT_EQ(answers.shown().size(), 2u);
}
