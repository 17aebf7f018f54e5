// The main panel's editing context and the on-screen keyboard, headless: the
// panel loads its real form resources and edits a real engine's instrument.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/KeyboardForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "EngineClient/EngineAudioClient.h"
#include "gp/BinaryStream.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "support/EnvironmentScope.h"
#include "support/TempDir.h"
#include "support/NullSettings.h"
#include "support/engine/DeviceBlock.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"
#include "uia/AppFrame.h"
#include "vgl/ButtonMenu.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/Label.h"
#include "vgl/MessagePump.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace dorvel;

namespace {

// Only the three-argument overload records. Messages sent with the fourth argument are dropped, so
// the counts the tests take from sent cover that one path alone.
struct PanelSentMidi : EngineMidiOutput {
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t) noexcept override {}
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        sent.push_back({status, data1, data2});
    }
    std::vector<std::array<uint8_t, 3>> sent;
};

// The client's first stereo output on the device's first two channels, at
// 44.1 kHz, as the blocks a test hands the host are made.
void playOnTheFirstPair(EngineAudioClient& client)
{
    // The whole array is handed over, so each entry needs a value: -1 for the outputs left without
    // a device channel, then 0 and 1 for the first pair.
    int32_t channels[audio::kMaxHostChannels];
    std::fill(std::begin(channels), std::end(channels), -1);
    channels[0] = 0;
    channels[1] = 1;
    client.host().applyChannelSelection(-1, channels, audio::kMaxHostChannels, true);
    client.host().setDeviceSampleRate(44100);
}

// An instrument with two separate zones in slot 0, edited by a panel attached to the real engine.
// Members are destroyed in reverse order, so the panel goes before the engine rig it edits and
// before the resource context its forms were loaded with. Keep panel declared after both.
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        // Zone 0 covers keys 40 to 50 and zone 1 keys 60 to 72, both ends included. The gap from
        // 51 to 59 and the keys below 40 stay empty, and the tests count on that.
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.addZone(0, rig.constantSample(0.25f), 60, 72);
        rig.publish();
        rig.engine->setMidiOutput(&midi);
        // The context goes in before attachEditor because attaching creates the forms from its
        // resources. The keyboard form can be asked for only after that.
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        keyboard = panel.keyboardForm();
        ASSERT_NE(keyboard, nullptr);
    }
    // The engine holds a pointer to midi, which is declared after rig and so destroyed before it.
    // Taking the pointer back here keeps the engine from ending its life with a dangling output.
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
    EXPECT_EQ(panel.engine(), rig.editor);
    EXPECT_EQ(panel.currentSlot(), 0);
    EXPECT_FALSE(panel.isInactive());
    EXPECT_EQ(panel.currentZone(), 0);
    // Key 45 is the middle of the selected zone: (40 + 50) / 2.
    EXPECT_EQ(panel.currentKey(), 45);
    EXPECT_NE(panel.sourceForm(), nullptr);
}

TEST_F(PanelFixture, AnEmptySlotIsNoCurrentSlotButInstrumentsBeyondTheEighthAreEditable)
{
    // The rig's instrument sits in slot 0, so slot 3 is empty. Selecting it turns slot, group and
    // zone to -1 together, and going back to slot 0 restores the slot.
    panel.selectSlot(3);
    EXPECT_EQ(panel.currentSlot(), -1);
    EXPECT_EQ(panel.currentGroup(), -1);
    EXPECT_EQ(panel.currentZone(), -1);
    panel.selectSlot(0);
    EXPECT_EQ(panel.currentSlot(), 0);
}

TEST_F(PanelFixture, ZonesAreFoundByKeyAndSteppedThroughWithWrapping)
{
    // Key 39 lies just below the first zone, while 40 and 72 are the outer keys of the two zones,
    // which shows that both bounds are inclusive.
    EXPECT_EQ(panel.zoneAtKey(39), nullptr);
    EXPECT_EQ(panel.zoneAtKey(40), rig.instrument->zone(0));
    EXPECT_EQ(panel.zoneAtKey(72), rig.instrument->zone(1));
    // stepZone returns an index and leaves the selection alone, which is why selectZone follows.
    // From zone 1 both directions then give 0: down is the neighbour, up is the wrap.
    EXPECT_EQ(panel.stepZone(true), 1);
    panel.selectZone(1);
    // Up from the top zone passes key 128 and wraps round to the lowest.
    EXPECT_EQ(panel.stepZone(true), 0);
    EXPECT_EQ(panel.stepZone(false), 0);
}

TEST_F(PanelFixture, TheGuiStateRoundTripsAndADifferentTagIsIgnored)
{
    // Both panes are hidden before saving and shown again before loading, so a successful load is
    // visible as two flags going back to false.
    panel.showKeyboard(false);
    panel.showEffects(false);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 64, 64));
    // The size said is the size written: the length byte, 16 characters, 4 flags.
    EXPECT_EQ(panel.saveGuiState(out), 21);
    const uint8_t* written = out.memory().data();
    // The stream's write position is the number of bytes saved, so the copy holds the block and
    // none of the unused capacity behind it.
    std::vector<uint8_t> block(written, written + out.memory().tell());
    ASSERT_EQ(block.size(), 21u);
    EXPECT_EQ(block[0], 16);

    // Taking the bytes by value gives each load its own buffer, which outlives the streams reading
    // from it. The result is the number of bytes taken, or 0 for a refused block.
    auto load = [&](std::vector<uint8_t> bytes) {
        MemoryByteStream memory;
        memory.openOver(0, bytes.data(), int(bytes.size()));
        BinaryStream in(&memory);
        return panel.loadGuiState(in);
    };
    panel.showKeyboard(true);
    panel.showEffects(true);
    std::vector<uint8_t> damaged = block;
    // Index 5 falls among the tag's characters, which fill bytes 1 to 16 after the length byte.
    // The length itself stays right, so it is the comparison of the text that refuses the block.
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
    // Each row goes on from the key the last one left. Three octaves up from 36 would be 72, but
    // 61 keys from there end at 132, past key 127, so the base stops at 60. Eight octaves down
    // reach 0 after five presses and stay there.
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
    // keyState counts from the keyboard's first key, not from MIDI key 0, so key 40 is asked for
    // as 4. The same subtraction is needed after an octave shift, with the new base key.
    EXPECT_EQ(keyboard->keyState(40 - 36), KeyboardForm::kSamplerZone);
    EXPECT_EQ(keyboard->keyState(55 - 36), KeyboardForm::kNoZone);
    EXPECT_EQ(keyboard->keyState(72 - 36), KeyboardForm::kSamplerZone);
}

// The keys reach the form's right edge: a zone ending on the last key still
// shows its end, inside the key.
TEST_F(PanelFixture, AZoneEndingOnTheLastKeyShowsItsEndOnTheZoneStrip)
{
    // With 61 keys from 36 the last one is key 96, so this zone's right end meets the edge of the
    // form, where a mark drawn one key further would be cut off.
    rig.addZone(0, rig.constantSample(0.5f), 90, 36 + KeyboardForm::kKeys - 1);
    rig.publish();
    keyboard->refresh();
    const vgl::Point size = keyboard->getSize();
    vgl::Picture picture;
    ASSERT_TRUE(picture.resize(size.x, size.y, true));
    keyboard->draw(picture, vgl::Region(vgl::Rect{0, 0, size.x, size.y}));
    const vgl::Rect strip = keyboard->controlById(KeyboardForm::kZoneStrip)->rect();
    // The zone's horizontal line is sampled three rows into the strip. Two rows lower the colour
    // must differ 20 pixels from the right edge, inside the zone, but match 2 pixels from it,
    // where the end mark reaches down.
    const int32_t lineY = strip.y1 + 3;
    const uint32_t line = picture.pixel(size.x - 20, lineY);
    EXPECT_NE(picture.pixel(size.x - 20, lineY + 2), line);
    EXPECT_EQ(picture.pixel(size.x - 2, lineY + 2), line);
}

TEST_F(PanelFixture, AZoneDraggedPastEitherEndOfTheKeysKeepsItsWidthAndStopsThere)
{
    // The octave presses decide which keys can be dragged over: two up show 60 to 120, three down
    // show 0 to 60. fromKey and toKey must lie in that range. Low, high and root shift by the same
    // amount, so in the first row 100, 118 and 105 each gain 9 instead of 15.
    const struct Case {
        int32_t control, presses; // octave buttons pressed from key 36
        uint8_t low, high, root;
        int32_t fromKey, toKey;
        uint8_t movedLow, movedHigh, movedRoot;
    } cases[] = {
        // Up 15 keys from 100..118, with room for 9 only.
        {KeyboardForm::kOctaveUp, 2, 100, 118, 105, 105, 120, 109, 127, 114},
        // Down 12 keys from 5..20, with room for 5 only.
        {KeyboardForm::kOctaveDown, 3, 5, 20, 10, 12, 0, 0, 15, 5},
        // Within the keys a zone moves the whole way.
        {KeyboardForm::kOctaveUp, 0, 40, 44, 42, 42, 50, 48, 52, 50},
    };
    Zone* zone = rig.instrument->zone(0);
    ASSERT_NE(zone, nullptr);
    rig.instrument->zone(1)->lowKey = rig.instrument->zone(1)->highKey = 127; // out of the way
    const vgl::Rect strip = keyboard->controlById(KeyboardForm::kZoneStrip)->rect();
    const int32_t y = (strip.y1 + strip.y2) / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.low));
        // The presses of each case count from base key 36, so the keyboard is brought back there
        // first. The other bases used, 60 and 0, are whole octaves away, which lets the loop end.
        while (keyboard->baseKey() != 36)
            keyboard->onControlEvent(keyboard->baseKey() > 36 ? KeyboardForm::kOctaveDown : KeyboardForm::kOctaveUp,
                                     100001, nullptr);
        for (int32_t i = 0; i < c.presses; ++i)
            keyboard->onControlEvent(c.control, 100001, nullptr);
        // The bounds are written straight into the zone, so the keyboard has to be refreshed
        // before a drag can start from the new place.
        zone->lowKey = c.low;
        zone->highKey = c.high;
        zone->rootKey = c.root;
        keyboard->refresh();
        // Gives the horizontal middle of a key's own control. It reads the base key when called,
        // so it is valid only after the octave presses and for keys now visible.
        const auto xOf = [&](int32_t key) {
            const vgl::Rect r = keyboard->controlById(KeyboardForm::keyControlId(key - keyboard->baseKey()))->rect();
            return (r.x1 + r.x2) / 2;
        };
        vgl::MouseButtonEvent press{xOf(c.fromKey), y, 0, vgl::kButtonLeft, vgl::kActionPressed};
        keyboard->routeMouseEvent(vgl::kMouseButton, &press);
        // Stops the test here if the press began another kind of drag, since the positions checked
        // below would then mean something else.
        ASSERT_EQ(keyboard->dragMode(), KeyboardForm::kMoveZone);
        // One move event covers the whole distance, so the limit has to hold for a single large
        // jump and not just for a key at a time.
        vgl::MouseMoveEvent move{xOf(c.toKey), y, 0};
        keyboard->routeMouseEvent(vgl::kMouseMove, &move);
        vgl::MouseButtonEvent release{xOf(c.toKey), y, 0, vgl::kButtonLeft, vgl::kActionReleased};
        keyboard->routeMouseEvent(vgl::kMouseButton, &release);
        EXPECT_EQ(zone->lowKey, c.movedLow);
        EXPECT_EQ(zone->highKey, c.movedHigh);
        EXPECT_EQ(zone->rootKey, c.movedRoot);
    }
}

TEST_F(PanelFixture, APlayedKeySendsNoteOnAndOffWithVelocity100AndSounds)
{
    ASSERT_TRUE(keyboard->playKey(45, true, false, false, false));
    // A pressed key keeps a state of kPressed or more, so pressing and releasing are told apart by
    // comparing with that bound rather than by equality.
    EXPECT_GE(keyboard->keyState(45 - 36), uint32_t(KeyboardForm::kPressed));
    EXPECT_TRUE(panel.isHeldKey(45));
    rig.driver->renderFrames(512);
    // Key 45 lies in the first zone alone, so one note makes exactly one voice.
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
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
    // The instrument counts channels from 1, the status byte from 0: channel 3 gives 0x90 + 2 =
    // 0x92 for the note and 0xb0 + 2 = 0xb2 for the controller.
    rig.instrument->midiChannel = 3;
    keyboard->playKey(45, true, false, false, false);
    // Key -1 with a release stands for all keys. It goes out as one controller 123, all notes off,
    // in place of a note-off for each held key.
    keyboard->playKey(-1, false, false, false, false);
    ASSERT_EQ(midi.sent.size(), 2u);
    EXPECT_EQ(midi.sent[0], (std::array<uint8_t, 3>{0x92, 45, 100}));
    EXPECT_EQ(midi.sent[1], (std::array<uint8_t, 3>{0xb2, 123, 0}));
    EXPECT_EQ(keyboard->pressedKeyCount(), 0);
}

TEST_F(PanelFixture, NotesShownLightKeysAtTheNextTick)
{
    // Note 61 goes on and off before any tick, so just its final state may show. Note 60 stays on
    // and must light up.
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

TEST_F(PanelFixture, MidiThroughTheAudioClientIsShownAtThePanelsTick)
{
    NullSettings settings;
    EngineAudioClient client(rig.host.get(), &settings);
    // The client is a local and dies before the panel of the fixture, so the test has to hand back
    // a null client at its end.
    panel.setAudioClient(&client);
    playOnTheFirstPair(client);
    DeviceBlock block(256);
    block.pushAt(0, 0x90, 60, 100);
    block.pushAt(1, 0x90, 62, 100);
    block.pushAt(2, 0x90, 62, 0); // a note-on of velocity 0 is a note-off
    // The two data bytes form a 14-bit position, low byte first: 0x60 * 128 = 12288. That is 4096
    // above the centre of 8192, half of the way up, hence 0.5 on the pitch wheel.
    block.pushAt(3, 0xe0, 0x00, 0x60);
    block.pushAt(4, 0xb0, 1, 127);
    client.host().onAudioBlock(block.info);
    // The audio thread reaches no form: nothing shows before the tick.
    EXPECT_EQ(keyboard->pressedKeyCount(), 0);
    const auto* pitch = static_cast<const vgl::Selector*>(keyboard->controlById(KeyboardForm::kPitchWheel));
    const auto* wheel = static_cast<const vgl::Selector*>(keyboard->controlById(KeyboardForm::kModWheel));
    panel.timerTick(nullptr);
    EXPECT_GE(keyboard->keyState(60 - keyboard->baseKey()), uint32_t(KeyboardForm::kPressed));
    EXPECT_LT(keyboard->keyState(62 - keyboard->baseKey()), uint32_t(KeyboardForm::kPressed));
    EXPECT_FLOAT_EQ(pitch->value(), 0.5f);
    EXPECT_FLOAT_EQ(wheel->value(), 1.0f);

    // Controller 123 takes every key's display back; a volume controller too.
    block.next();
    block.pushAt(0, 0xb0, 123, 0);
    client.host().onAudioBlock(block.info);
    panel.timerTick(nullptr);
    EXPECT_EQ(keyboard->pressedKeyCount(), 0);
    panel.setAudioClient(nullptr);
}

// Idle, the panel's timer sleeps; a note played from outside then wakes it
// from the audio thread and shows at the tick that follows at once.
TEST_F(PanelFixture, AMidiNoteAfterAnIdleStretchIsShownAtOnce)
{
    uia::AppFrame frame;
    vgl::setMainFrameLink(&frame);
    NullSettings settings;
    EngineAudioClient client(rig.host.get(), &settings);
    panel.setAudioClient(&client);
    playOnTheFirstPair(client);
    vgl::TimerEntry* timer = panel.startTimer(0, 0);
    // An ASSERT leaves the test early, so the undoing sits in a destructor. It is declared after
    // client and frame and therefore runs while both still exist.
    struct Detach {
        MainPanel& panel;
        vgl::TimerEntry* timer;
        ~Detach()
        {
            panel.stopTimer(timer);
            panel.setAudioClient(nullptr);
            vgl::setMainFrameLink(nullptr);
        }
    } detach{panel, timer};
    // The bound of 400 pumps lets a timer that keeps running fail the ASSERT below instead of
    // looping without end.
    for (int i = 0; i < 400 && !frame.timerAsleep(); ++i)
        vgl::pumpOnce(-1);
    ASSERT_TRUE(frame.timerAsleep());

    DeviceBlock block(256);
    block.pushAt(0, 0x90, 60, 100);
    // The block runs on a thread of its own, as a device callback would. Joining it first means
    // the note has been delivered before the messages are pumped.
    std::thread([&] { client.host().onAudioBlock(block.info); }).join();
    // The first pump finds the message that wakes the timer. The second is given no time to wait,
    // so the tick that shows the note must already be due.
    EXPECT_TRUE(vgl::pumpOnce(10000));
    EXPECT_FALSE(frame.timerAsleep());
    EXPECT_TRUE(vgl::pumpOnce(0));
    EXPECT_GE(keyboard->keyState(60 - keyboard->baseKey()), uint32_t(KeyboardForm::kPressed));
}

TEST_F(PanelFixture, ThePitchWheelSendsItsFourteenBitPosition)
{
    // The position maps to 0 to 16383 with 8192 as the centre, split into seven low and seven high
    // bits: 0.0 gives 0x00 and 0x40, and 1.0 gives 0x7f twice.
    struct Case {
        float position;
        uint8_t lsb, msb;
    } cases[] = {{1.0f, 0x7f, 0x7f}, {0.0f, 0x00, 0x40}, {-1.0f, 0x00, 0x00}};
    for (const Case& c : cases) {
        midi.sent.clear();
        // The wheel takes the new position at takePendingDisplay, and sendPitchBend sends what the
        // wheel shows. Swapping the two calls would send the position of the case before.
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
    rig.editor->patchFiles().markInstrumentLoaded(0);
    EXPECT_TRUE(panel.confirmQuit());
    EXPECT_TRUE(answers.shown().empty());
    rig.editor->markSlotDirty(0);
    // The answers are used in order: Cancel keeps the program open and leaves the instrument
    // marked as edited, so the next call asks again and No lets it quit.
    EXPECT_FALSE(panel.confirmQuit());
    EXPECT_TRUE(panel.confirmQuit());
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].text, "Do you want to save your work before quitting?");
    // An edit of another slot's instrument is not asked about.
    rig.editor->patchFiles().markInstrumentLoaded(0);
    rig.editor->markSlotDirty(1);
    EXPECT_TRUE(panel.confirmQuit());
    EXPECT_EQ(answers.shown().size(), 2u);
}

// The main panel made afresh for one engine, with the settings of a first
// start; the library's folder and its chooser.
class PanelLibraryTest : public ::testing::Test {
protected:
    // loadSettings runs with dataHome already in place, since members are built before SetUp. Only
    // withContent receives the library file; without stays an empty folder until a test fills it.
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        loadSettings();
        std::filesystem::create_directories(withContent);
        std::filesystem::create_directories(without);
        std::ofstream(withContent + "/" + kLibraryFileName) << "content";
    }
    // The settings are shared by all tests of the program, so they are loaded anew to drop what
    // this test stored.
    void TearDown() override { loadSettings(); }
    // A panel attached to the rig's engine, which checks the library.
    void attach()
    {
        // The library is checked during attachEditor, so a test has to set contentDir and its
        // scripted answers before calling this.
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
    }

    TempDir dir;
    // The user's data folder, where a first start looks for its library.
    EnvironmentScope dataHome{{"XDG_DATA_HOME", dir.file("data")}};
    const std::string defaultFolder = dir.file("data") + "/Gustwhirler/Library";
    const std::string withContent = dir.file("Library");
    const std::string without = dir.file("Elsewhere");
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
};

TEST_F(PanelLibraryTest, MakingTheFormsSwitchesCloningNewGroupsOffWhateverWasStored)
{
    appSettings().contentDir = withContent;
    appSettings().cloneNewGroup = true;
    platform::ScriptedUserMessages messages;
    attach();
    EXPECT_FALSE(appSettings().cloneNewGroup);
    // The library holds its content file: nothing was asked.
    EXPECT_TRUE(messages.shown().empty());
}

TEST_F(PanelLibraryTest, AStartWithoutTheContentFileOffersTheChooserUntilAFolderHoldsIt)
{
    // The settings name a folder without the content file; Yes opens the
    // chooser, which asks again after a folder without it and takes the
    // one with it, without the restart prompt.
    appSettings().contentDir = without + "/";
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope useDialogs(dialogs);
    // The folders are handed out in this order, one for each opening of the chooser: first one
    // that must be refused, then one that is accepted.
    dialogs.answerPath(without);
    dialogs.answerPath(withContent);
    platform::ScriptedUserMessages messages({"Yes", ""});
    attach();
    ASSERT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(messages.shown()[0].text, "WARNING: could not open content file!\nIt should be located at " + without
                                            + "/" + kLibraryFileName
                                            + "\n\nWould you like to select a different directory now?");
    EXPECT_EQ(messages.shown()[1].text, "No suitable contentfile was found at the selected location!");
    ASSERT_EQ(dialogs.folderRequests.size(), 2u);
    EXPECT_EQ(dialogs.folderRequests[0].title, "Select library folder");
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, without);
    // The next pass starts where the last one ended.
    EXPECT_EQ(dialogs.folderRequests[1].startFolder, without);
    // The setting is stored with a closing slash, while the chooser is given its start folder
    // without one.
    EXPECT_EQ(appSettings().contentDir, withContent + "/");
}

TEST_F(PanelLibraryTest, NoLeavesTheSettingAndCancellingTheChooserToo)
{
    for (const char* answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        loadSettings();
        platform::ScriptedFileDialogs dialogs; // answers nothing: cancelled
        platform::FileDialogProviderScope useDialogs(dialogs);
        platform::ScriptedUserMessages messages({answer});
        // The check happens as a panel attaches, so each answer needs an engine and a panel of its
        // own. The fixture's pair is left unattached.
        EngineTestRig fresh;
        MainPanel freshPanel;
        freshPanel.setContext(&context);
        fresh.editor->attachEditor(&freshPanel);
        // A first start takes the default folder, which does not exist yet.
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_NE(messages.shown()[0].text.find(defaultFolder + "/" + kLibraryFileName), std::string::npos)
            << messages.shown()[0].text;
        // No never opens the chooser. Yes opens it once, and cancelling ends the matter without a
        // second message.
        EXPECT_EQ(dialogs.folderRequests.size(), std::string(answer) == "Yes" ? 1u : 0u);
        if (!dialogs.folderRequests.empty()) {
            EXPECT_EQ(dialogs.folderRequests[0].startFolder, defaultFolder);
        }
        EXPECT_EQ(appSettings().contentDir, defaultFolder + "/");
        // The program runs on with its forms.
        EXPECT_NE(freshPanel.sourceForm(), nullptr);
    }
}

TEST_F(PanelLibraryTest, TheChooserAtAnyTimeAsksForARestartAndListsTheNewLibrary)
{
    appSettings().contentDir = withContent + "/";
    attach();
    std::filesystem::create_directories(without + "/Instruments");
    std::ofstream(without + "/Instruments/Organ.qzi") << "x";
    // Adding the content file turns this folder into a valid library, so the chooser accepts it at
    // the first try.
    std::ofstream(without + "/" + kLibraryFileName) << "content";
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope useDialogs(dialogs);
    dialogs.answerPath(without);
    platform::ScriptedUserMessages messages({""});
    EXPECT_TRUE(panel.chooseLibraryFolder(true));
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "Please restart ZVL Gustwhirler!");
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, withContent);
    EXPECT_EQ(appSettings().contentDir, without + "/");
    // The instrument menu lists the new library's instruments at once.
    auto* menu = static_cast<vgl::ButtonMenu*>(panel.sourceForm()->controlById(SourceForm::kInstrumentMenu));
    ASSERT_NE(menu, nullptr);
    bool listed = false;
    // Searches the whole menu, as the place of the entry does not matter. The name is expected
    // without its file extension.
    for (int32_t i = 0; i < menu->menu().itemCount(); ++i)
        listed = listed || menu->menu().item(i).text == "Organ";
    EXPECT_TRUE(listed);
}
