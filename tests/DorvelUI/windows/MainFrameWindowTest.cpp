// The main frame as the program makes it, in a real window: the order of its
// start (the window and the audio before the panel's library check), the
// restart notice after the audio setup, and the engine's upkeep on the
// frame's timer (a new device rate, a controller mapped to a setting whose
// change rebuilds the group).
#include "DorvelUI/Dialogs/AudioSetupWindow.h"
#include "DorvelUI/Dialogs/MissingSampleDialog.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Shell/MainFrame.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "EngineClient/EngineAudioClient.h"
#include "audio/AudioSystem.h"
#include "audio/SilentClockOnly.h"
#include "gp/RelaxedAtomic.h"
#include "gp/SettingsStore.h"
#include "platform/UserMessages.h"
#include "support/Exs24Writer.h"
#include "support/FileBytes.h"
#include "support/GuiTestSupport.h"
#include "support/RegistrySandbox.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"
#include "support/WindowInspector.h"
#include "support/engine/DeviceBlock.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"
#include "uia/GuiSystem.h"
#include "vgl/MessageBox.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace dorvel;

namespace {

constexpr int kRate = 44100;
const std::string kRestartNotice = std::string(kPluginName)
                                   + " was not able to change to the new\nsamplerate configuration. Please close"
                                     " and re-open\nthe application for the new samplerate to become effective!";

// The program's settings in a private folder, a library folder with or
// without its content file, and no audio device at all: the test hands the
// host its blocks.
class MainFrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        registerApplicationKinds();
        uia::initSkinStyles();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        loadSettings();
        audio::setDeviceEnumerator([](audio::AudioSystem&) {});
        std::filesystem::create_directories(library.path());
        appSettings().contentDir = library.path() + "/";
    }
    void TearDown() override
    {
        if (created) {
            frame.destroy(true);
            vgl::setMainFrameLink(nullptr);
        }
        audio::setDeviceEnumerator(nullptr);
        destroySettingsStore();
        uia::exitSkinStyles();
    }
    void holdContentFile() { std::ofstream(library.file(kLibraryFileName)) << "content"; }
    // The frame made as the program makes it. Without a device to restore
    // the first start opens the audio setup, which OK closes at once.
    void create()
    {
        vgl::setMainFrameLink(&frame);
        created = true;
        TickScript closeSetup({[] { pressInSetupWindow(1); }}, setupWindowOpen);
        ASSERT_TRUE(runModal([&] { return frame.create(); }));
    }
    static AudioMidiSetupWindow* setupWindow()
    {
        return dynamic_cast<AudioMidiSetupWindow*>(vgl::dialogOwner());
    }
    static bool setupWindowOpen() { return setupWindow() != nullptr; }
    // Presses a button (1 OK, 2 Cancel) of the setup window that is open.
    static void pressInSetupWindow(int32_t button)
    {
        if (AudioMidiSetupWindow* window = setupWindow())
            window->onControlEvent(button, 100001, nullptr);
    }

    // The frame made with its library's content file, the vibrato bank in
    // its engine's first slot, engine outputs 0 and 1 on the device's first
    // two channels.
    void createWithBank();

    RegistrySandbox sandbox;
    TempDir library;
    TempDir sounds;
    std::string bank;
    MainFrame frame;
    bool created = false;
};

// Device blocks handed to the host on a thread of its own, as a device's
// thread would, until stopped.
class DeviceThread {
public:
    explicit DeviceThread(audio::StandaloneHost& host)
        : mThread([this, &host] {
              DeviceBlock block(256, kRate);
              while (!mStop.load(std::memory_order_acquire)) {
                  host.onAudioBlock(block.info);
                  block.next();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~DeviceThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

constexpr int kBlockFrames = 256;
constexpr int kMappedController = 20;

// A bank whose one preset sounds different at every rate the engine could
// wrongly keep: a looped sine with vibrato, a slow attack and a release.
std::string writeVibratoBank(const TempDir& dir)
{
    Sf2TestSample sine;
    sine.name = "Sine";
    sine.pitch = 69;
    for (int i = 0; i < 4410; ++i)
        sine.frames.push_back(int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate))));
    sine.loopStart = 0;
    sine.loopEnd = 4410;
    const Sf2TestZone zone = {
        {6, 50},     // vibrato LFO to pitch, cents
        {24, 0},     // vibrato LFO at 8.2 Hz
        {34, -1200}, // attack 0.5 s
        {38, 0},     // release 1 s
        {54, 1},     // looped
        {53, 0},
    };
    const std::string path = dir.file("vibrato.sf2");
    writeFileBytes(path, sf2PresetBank({sine}, {{"Vibrato", {zone}}}, {{"Vibrato", {{{41, 0}}}, 0, 0}}));
    return path;
}

// Engine outputs 0 and 1 on device channels 0 and 1, as the first start's
// routing has them.
void routeFirstTwoChannels(EngineAudioClient& client)
{
    int32_t channels[audio::kMaxHostChannels];
    std::fill(std::begin(channels), std::end(channels), -1);
    channels[0] = 0;
    channels[1] = 1;
    client.host().applyChannelSelection(-1, channels, audio::kMaxHostChannels, true);
}

// The left channel of blocks device blocks handed to the client's host, a
// note on key 69 at the first one's start.
std::vector<float> playNote(EngineAudioClient& client, DeviceBlock& block, int blocks)
{
    std::vector<float> left;
    block.pushAt(0, 0x90, 69, 100);
    for (int b = 0; b < blocks; ++b) {
        client.host().onAudioBlock(block.info);
        left.insert(left.end(), block.buffers[0].begin(), block.buffers[0].end());
        block.next();
    }
    return left;
}

// The same note from an engine of its own at rate, with the bank loaded and
// prepare's edits made through its editing side.
std::vector<float> referenceNote(const std::string& bank, int rate, int blocks,
                                 const std::function<void(EngineEditor&)>& prepare = {})
{
    std::unique_ptr<EngineHost> host = EngineHost::create(rate);
    if (!host || loadIntoEngine(host->editor(), bank) != kDispatchLoaded)
        return {};
    if (prepare)
        prepare(host->editor());
    EngineDriver driver(*host, kBlockFrames, 2);
    driver.schedule({0, 0x90, 69, 100});
    driver.renderBlocks(blocks);
    return driver.channel(0);
}

// The device's rate handed to the client's host and taken by the engine in
// a block; the frame's timer has done the groups' rebuild at it that the
// block asks for.
bool takeDeviceRate(EngineAudioClient& client, DeviceBlock& block)
{
    client.host().setDeviceSampleRate(block.rate);
    client.host().onAudioBlock(block.info);
    block.next();
    return pumpFor([&] { return !client.engineHost()->upkeepDue(); }, 5000);
}

void MainFrameWindowTest::createWithBank()
{
    holdContentFile();
    create();
    ASSERT_NE(frame.engineHost(), nullptr);
    bank = writeVibratoBank(sounds);
    ASSERT_EQ(loadIntoEngine(frame.engineHost()->editor(), bank), kDispatchLoaded);
    routeFirstTwoChannels(*frame.audioClient());
}

} // namespace

// Without the library's content file the start asks where it is while the
// main window already stands (the folder chooser's owner) and the audio has
// started, with the panel holding the audio client; the window shows after
// the answer.
TEST_F(MainFrameWindowTest, TheLibraryCheckComesAfterTheWindowAndTheAudio)
{
    bool asked = false, windowMade = false, audioStarted = false, panelHasClient = false, shownBefore = true;
    platform::setUserMessageHandler([&](const platform::UserMessage& message) {
        if (message.text.find("could not open content file") == std::string::npos)
            return -1;
        asked = true;
        MainPanel* panel = frame.panel();
        vgl::WindowHandle* window = panel ? panel->window() : nullptr;
        windowMade = window && window->hwnd() != 0;
        shownBefore = window && window->hwnd() != 0
                      && platform::X11Display::instance()->isViewable(window->hwnd());
        audioStarted = audio::audioSystem() != nullptr;
        panelHasClient = panel && frame.audioClient() && panel->audioClient() == frame.audioClient();
        return 1; // "No"
    });
    struct HandlerReset {
        ~HandlerReset() { platform::setUserMessageHandler(nullptr); }
    } reset;
    create();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(windowMade) << "the chooser would have no owner";
    EXPECT_FALSE(shownBefore);
    EXPECT_TRUE(audioStarted);
    EXPECT_TRUE(panelHasClient);
    // The panel's forms gave the window its size.
    ASSERT_NE(frame.panel(), nullptr);
    EXPECT_GT(frame.panel()->contentHeight(), 100);
    EXPECT_EQ(frame.panel()->window()->getSize(true),
              (vgl::Point{frame.panel()->contentWidth(), frame.panel()->contentHeight()}));
}

// The question about the content file belongs to the main window, which
// stands, not yet shown, while the start asks (WM_TRANSIENT_FOR, as the
// program's other dialogs and message boxes have), and it shows under a
// window manager all the same.
TEST_F(MainFrameWindowTest, TheLibraryQuestionBelongsToTheMainWindow)
{
    REQUIRE_MANAGED_TEST_DISPLAY();
    WindowInspector inspector(testDisplayName());
    ASSERT_TRUE(inspector.connected());
    bool asked = false, shown = false;
    WindowInspector::WindowId owner = 0, mainWindow = 0;
    platform::setUserMessageHandler([&](const platform::UserMessage& message) {
        if (message.text.find("could not open content file") == std::string::npos)
            return -1;
        asked = true;
        MainPanel* panel = frame.panel();
        if (const auto* main = panel ? dynamic_cast<vgl::NativeWindow*>(panel->window()->impl()) : nullptr)
            mainWindow = main->frameId();
        TickScript look({[&] {
            vgl::WindowHandle* box = nullptr;
            pumpFor([&] { return (box = dynamic_cast<vgl::DialogHandle*>(vgl::dialogOwner())) != nullptr; });
            const auto* native = box ? dynamic_cast<vgl::NativeWindow*>(box->impl()) : nullptr;
            if (!native) {
                vgl::postQuitMessage(0);
                return;
            }
            shown = pumpFor([&] { return inspector.isViewable(native->frameId()); });
            owner = inspector.transientFor(native->frameId());
            box->closeDialog(); // "No"
        }});
        return vgl::runMessageBox(message);
    });
    struct HandlerReset {
        ~HandlerReset() { platform::setUserMessageHandler(nullptr); }
    } reset;
    create();
    vgl::clearQuit();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(shown) << "the question did not show";
    EXPECT_NE(mainWindow, 0u);
    EXPECT_EQ(owner, mainWindow);
}

// A settings file cut short keeps the device but not the routing: the start
// plays on the device's first two channels, and the quit stores that
// routing, so that the next start plays the same without giving way again.
TEST_F(MainFrameWindowTest, TheQuitKeepsTheRoutingAStartPutInPlaceOfALostOne)
{
    holdContentFile();
    const SilentClockOnly silentClock;
    ASSERT_TRUE(globalSettingsStore->writeString("AB AudioDevice", audio::SilentClockPort::kName, 0));
    create();
    ASSERT_NE(frame.audioClient(), nullptr);
    EXPECT_NE(frame.audioClient()->host().audioDevice(), -1) << "the stored device did not start";
    frame.destroy(true);
    vgl::setMainFrameLink(nullptr);
    created = false;
    for (int32_t i = 0; i < audio::kMaxHostChannels; ++i) {
        int32_t channel = -2;
        EXPECT_TRUE(globalSettingsStore->readInt(("AB OutputChannel " + std::to_string(i)).c_str(), -2, channel,
                                                 SettingsScope::UserThenMachine))
            << i;
        EXPECT_EQ(channel, i < 2 ? i : -1) << i;
    }
}

// After the setup the engine plays at the host's new rate from its next
// block: no notice. A rate the engine does not take (below any it plays at)
// while blocks come is told once, with the program's own words.
TEST_F(MainFrameWindowTest, TheRestartNoticeFollowsOnlyARateTheEngineDidNotTake)
{
    holdContentFile();
    create();
    EngineAudioClient& client = *frame.audioClient();
    client.host().setDeviceSampleRate(kRate);
    DeviceThread blocks(client.host());
    ASSERT_TRUE(client.engineTakesSampleRate(10000));

    struct Case {
        int32_t deviceRate;
        bool told;
    } cases[] = {{kRate / 2, false}, {5, true}, {kRate, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceRate);
        platform::ScriptedUserMessages messages({"OK"});
        TickScript setup({[&] {
                              client.host().setDeviceSampleRate(c.deviceRate);
                              pressInSetupWindow(1);
                          }},
                          setupWindowOpen);
        runModal([&] { frame.runAudioSetup(); });
        if (c.told) {
            ASSERT_EQ(messages.shown().size(), 1u);
            EXPECT_EQ(messages.shown()[0].text, kRestartNotice);
        } else {
            EXPECT_TRUE(messages.shown().empty()) << messages.shown()[0].text;
        }
    }
}

// A device that changes its rate: the engine takes the rate at its next
// block and asks for its groups to be rebuilt at it, which the frame's timer
// does, woken from its idle sleep by the block. The next note then plays as
// from an engine made at the new rate, envelopes and vibrato in time.
TEST_F(MainFrameWindowTest, ANewDeviceRateIsHeardAsAnEngineMadeAtItOnceTheFramesTimerRan)
{
    ASSERT_NO_FATAL_FAILURE(createWithBank());
    EngineAudioClient& client = *frame.audioClient();
    EngineHost& host = *frame.engineHost();
    client.host().setDeviceSampleRate(kRate);
    DeviceBlock before(kBlockFrames, kRate);
    client.host().onAudioBlock(before.info);

    // Idle, the timer sleeps: the block that asks for the rebuild wakes it.
    ASSERT_TRUE(pumpFor([&] { return frame.timerAsleep(); }, 10000));
    constexpr int kNewRate = 48000;
    client.host().setDeviceSampleRate(kNewRate);
    DeviceBlock block(kBlockFrames, kNewRate);
    client.host().onAudioBlock(block.info);
    block.next();
    ASSERT_EQ(host.engine().sampleRate(), float(kNewRate));
    EXPECT_TRUE(pumpFor([&] { return !host.upkeepDue(); }, 5000)) << "the frame's timer did the upkeep";

    constexpr int kBlocks = kNewRate * 3 / 2 / kBlockFrames;
    const std::vector<float> heard = playNote(client, block, kBlocks);
    const std::vector<float> expected = referenceNote(bank, kNewRate, kBlocks);
    ASSERT_EQ(heard.size(), expected.size());
    EXPECT_TRUE(heard == expected);
    EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 0.01f);
}

// A load that asks about a missing sample runs the loop for its question,
// and the frame's timer with it. The upkeep a block asks for meanwhile (the
// groups of the instrument that plays, at its device's new rate) waits for
// the load's end, as the load builds the groups it brings itself; the timer
// does it then.
TEST_F(MainFrameWindowTest, TheUpkeepABlockAsksForDuringALoadWaitsForTheLoadsEnd)
{
    ASSERT_NO_FATAL_FAILURE(createWithBank());
    EngineAudioClient& client = *frame.audioClient();
    EngineHost& host = *frame.engineHost();
    DeviceBlock before(kBlockFrames, kRate);
    ASSERT_TRUE(takeDeviceRate(client, before));

    Exs24TestInstrument gone;
    gone.zones.push_back({});
    gone.groups.push_back({});
    gone.samples.push_back({"Gone.wav", kRate, "/no/such/folder"});
    const std::string path = sounds.file("gone.exs");
    const std::vector<uint8_t> bytes = exs24File(gone);
    writeFileBytes(path, std::string(bytes.begin(), bytes.end()));

    constexpr int kNewRate = 48000;
    DeviceBlock block(kBlockFrames, kNewRate);
    const auto question = [] { return dynamic_cast<MissingSampleDialog*>(vgl::dialogOwner()); };
    bool asked = false, loading = false, dueWhileAsked = false;
    TickScript answer(
        {[&] {
             asked = true;
             client.host().setDeviceSampleRate(kNewRate);
             client.host().onAudioBlock(block.info);
         },
         // The script's entry comes before the upkeep's in a tick: the
         // upkeep has run once since the block.
         [&] {
             loading = host.editor().patchFiles().loadInProgress();
             dueWhileAsked = host.upkeepDue();
             if (MissingSampleDialog* dialog = question())
                 dialog->closeDialog();
         }},
        [&] { return question() != nullptr; });
    runModal([&] { return host.editor().patchFiles().loadPatch(1, loadLocationFor(path)); });
    ASSERT_TRUE(asked) << "the load did not ask";
    EXPECT_TRUE(loading);
    EXPECT_EQ(host.engine().sampleRate(), float(kNewRate));
    EXPECT_TRUE(dueWhileAsked) << "the upkeep ran during the load";
    EXPECT_TRUE(pumpFor([&] { return !host.upkeepDue(); }, 5000)) << "the frame's timer did the upkeep";
}

// A controller mapped to a playback setting (the tone machine's formant)
// stores the value in the block, and the frame's timer, woken from its idle
// sleep by the block, rebuilds the group's playback engine: the next note
// plays the new formant.
TEST_F(MainFrameWindowTest, AControllerMappedToAPlaybackSettingChangesTheNextNote)
{
    ASSERT_NO_FATAL_FAILURE(createWithBank());
    EngineAudioClient& client = *frame.audioClient();
    EngineHost& host = *frame.engineHost();
    const auto toneMachine = [](EngineEditor& editor) {
        editor.parameters().set(0, ParameterId::grain_mode, parameterWord(int32_t{kGrainToneMachine}), 0, 0, 0);
    };
    toneMachine(host.editor());
    ASSERT_EQ(host.editor().editAutomation(0, 0, ParameterId::formant, kAutomationMidiController, kMappedController,
                                           0, 0.0f, 0.0f, 0),
              0);
    DeviceBlock block(kBlockFrames, kRate);
    ASSERT_TRUE(takeDeviceRate(client, block));
    ASSERT_TRUE(pumpFor([&] { return frame.timerAsleep(); }, 10000));
    const GroupRuntimeSet* built = &host.editor().instrument(0)->group(0)->runtime();
    block.pushAt(0, 0xB0, kMappedController, 127);
    client.host().onAudioBlock(block.info);
    block.next();
    const Group& group = *host.editor().instrument(0)->group(0);
    const float formant = relaxedLoad(group.grain.formantShift);
    ASSERT_NE(formant, 1.0f) << "the block stored the controller's value";
    EXPECT_TRUE(pumpFor([&] { return !host.upkeepDue(); }, 5000)) << "the frame's timer did the upkeep";
    EXPECT_NE(&group.runtime(), built) << "the group's playback engine was not rebuilt";

    constexpr int kBlocks = kRate / kBlockFrames;
    const std::vector<float> heard = playNote(client, block, kBlocks);
    const std::vector<float> unmoved = referenceNote(bank, kRate, kBlocks, toneMachine);
    const std::vector<float> moved = referenceNote(bank, kRate, kBlocks, [&](EngineEditor& editor) {
        toneMachine(editor);
        editor.parameters().set(0, ParameterId::formant, parameterWord(formant), 0, 0, 0);
    });
    ASSERT_EQ(heard.size(), moved.size());
    EXPECT_FALSE(moved == unmoved) << "the formant is heard";
    EXPECT_TRUE(heard == moved);
}

// A MIDI clock that the host follows changes the song tempo in the block
// while the frame's timer sleeps idle; the clock shows nothing, so only the
// block that asks for the groups' rebuild at the new tempo wakes the timer,
// which rebuilds them.
TEST_F(MainFrameWindowTest, AHostsNewTempoReachesTheGroupsOnceTheFramesTimerRan)
{
    ASSERT_NO_FATAL_FAILURE(createWithBank());
    EngineAudioClient& client = *frame.audioClient();
    EngineHost& host = *frame.engineHost();
    DeviceBlock block(kBlockFrames, kRate);
    ASSERT_TRUE(takeDeviceRate(client, block));
    const Group& group = *host.editor().instrument(0)->group(0);
    const float tempoBefore = group.songTempo;
    ASSERT_TRUE(pumpFor([&] { return frame.timerAsleep(); }, 10000));

    // A clock every 20 ms (125 beats a minute) for a second.
    constexpr long kFramesPerClock = kRate / 50;
    long clockAt = kFramesPerClock / 2;
    for (long start = 0; start < kRate; start += kBlockFrames) {
        for (; clockAt < start + kBlockFrames; clockAt += kFramesPerClock)
            block.pushAt(int32_t(clockAt - start), 0xF8, 0, 0);
        client.host().onAudioBlock(block.info);
        block.next();
    }
    const float tempo = host.engine().songTempo();
    ASSERT_GT(std::fabs(tempo - tempoBefore), 1.0f) << "the host did not follow the clock";
    EXPECT_TRUE(pumpFor([&] { return !host.upkeepDue(); }, 5000)) << "the frame's timer did the upkeep";
    EXPECT_EQ(group.songTempo, tempo);
}
