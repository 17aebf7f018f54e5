// The program's dialogs in real windows: what they show when they open, and
// how their buttons switch pages and close them.
#include "DorvelUI/Dialogs/AboutDialog.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/AudioSetupWindow.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Dialogs/OptionsDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Edit/EngineHost.h"
#include "EngineClient/EngineAudioClient.h"

#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"
#include "audio/WinMidiDevice.h"
#include "audio/FakeMidiBackend.h"
#include "audio/SilentClockOnly.h"

#include "gp/SettingsStore.h"
#include "support/GuiTestSupport.h"
#include "support/MemorySettings.h"
#include "support/RegistrySandbox.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/PopupList.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/GuiEvents.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <tuple>

using namespace dorvel;

namespace {

std::string labelText(vgl::Form& form, int32_t id)
{
    auto* label = static_cast<vgl::Label*>(form.controlById(id));
    return label ? label->look().text() : std::string("(missing)");
}

// A committed notification of a switch, as a click sends it.
void press(vgl::Form& form, int32_t id)
{
    auto* control = form.controlById(id);
    ASSERT_NE(control, nullptr) << id;
    control->notify(100001, nullptr, false);
}

} // namespace

class DialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        registerApplicationKinds();
        ASSERT_TRUE(aboutContext.open(10000, 10000)) << aboutContext.lastError();
    }
    TestFrame frame;
    vgl::ResourceContext aboutContext;
};

TEST_F(DialogWindowTest, AboutOpensOnTheLibraryPageWithItsLinesAndTabsSwitchPages)
{
    const int32_t extension[3] = {1, 2, 3};
    AboutDialog dialog("About ZVL Gustwhirler", aboutContext, extension, true);
    vgl::Point size;
    std::vector<int32_t> pages;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            saveScreenshot(dialog, "about.png");
            size = dialog.getSize(true);
            pages.push_back(dialog.currentPage());
            press(dialog.page(AboutDialog::kAboutLibrary), 11); // the software sub-page
            pages.push_back(dialog.currentPage());
            press(dialog.page(AboutDialog::kAboutSoftware), 5); // forum
            pages.push_back(dialog.currentPage());
            saveScreenshot(dialog, "about-forum.png");
            press(dialog.page(AboutDialog::kForum), 2); // about: always the library page
            pages.push_back(dialog.currentPage());
            press(dialog.page(AboutDialog::kAboutLibrary), 1); // close
        },
    });
    vgl::WindowParams params;
    params.setTitle(dialog.title().c_str());
    EXPECT_TRUE(runModal([&] { return dialog.open(params, vgl::kDialogModal); }));
    EXPECT_EQ(size, (vgl::Point{482, 362}));
    EXPECT_EQ(pages, (std::vector<int32_t>{AboutDialog::kAboutLibrary, AboutDialog::kAboutSoftware,
                                           AboutDialog::kForum, AboutDialog::kAboutLibrary}));
    for (int32_t page : {AboutDialog::kAboutLibrary, AboutDialog::kAboutSoftware}) {
        EXPECT_EQ(labelText(dialog.page(page), 15), "HSX extension v1.2.3");
        EXPECT_EQ(labelText(dialog.page(page), 17), "SSE support enabled");
        EXPECT_FALSE(labelText(dialog.page(page), 14).empty());
    }
}

TEST_F(DialogWindowTest, AboutWithoutExtensionOrVectorUnitSaysSo)
{
    AboutDialog dialog("About", aboutContext, nullptr, false);
    EXPECT_EQ(labelText(dialog.page(AboutDialog::kAboutLibrary), 15), "- none -");
    EXPECT_EQ(labelText(dialog.page(AboutDialog::kAboutSoftware), 17), "SSE support NOT enabled");
    // Every page has the close button, and the link buttons carry addresses.
    for (int32_t page = 0; page < AboutDialog::kPageCount; ++page)
        EXPECT_NE(dialog.page(page).controlById(1), nullptr) << page;
    auto* readMe = static_cast<vgl::Switch*>(dialog.page(AboutDialog::kAboutLibrary).controlById(16));
    ASSERT_NE(readMe, nullptr);
    EXPECT_EQ(readMe->url(), "instdir://Readme.html");
}

TEST_F(DialogWindowTest, AudioSetupShowsTheDeviceAndItsPagesAndCancelRestoresTheStoredSettings)
{
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
    EngineAudioClient client(host.get(), nullptr);
    ASSERT_NE(client.engine(), nullptr);
    ASSERT_TRUE(client.startAudio(0));
    client.loadHostSettings();
    AudioMidiSetupWindow window(setupContext);
    window.setHost(&client.host(), &client);
    std::vector<vgl::Form*> pages;
    std::string deviceName;
    int32_t firstRouteFromTop = -1;
    TickScript script({
        [&] {
            waitUntilShown(window);
            saveScreenshot(window, "audio-setup.png");
            pages.push_back(window.currentPage());
            deviceName = labelText(window.audioPage(), 6);
            window.showPage(AudioMidiSetupWindow::kRoutingPageId);
            pages.push_back(window.currentPage());
            saveScreenshot(window, "audio-routing.png");
            if (auto* routes = static_cast<vgl::List*>(window.routingPage().controlById(RoutingPage::kList)))
                firstRouteFromTop = routes->cellRect(0, 0).y1 - routes->inner().y1;
            window.showPage(AudioMidiSetupWindow::kMidiPageId);
            pages.push_back(window.currentPage());
        },
        [&] { window.onControlEvent(2, 100001, nullptr); }, // Cancel
    });
    vgl::WindowParams params;
    params.setTitle("Audio Setup");
    EXPECT_TRUE(runModal([&] { return window.run(params); }));
    EXPECT_EQ(window.result(), 0);
    EXPECT_EQ(pages, (std::vector<vgl::Form*>{&window.audioPage(), &window.routingPage(), &window.midiPage()}));
    EXPECT_NE(deviceName, "- not selected -");
    EXPECT_FALSE(deviceName.empty());
    // The first channel's row at the list's top: no empty header bar above
    // it, which looked like a blank selected row.
    EXPECT_EQ(firstRouteFromTop, 0);
    client.stopAudio();
}

TEST_F(DialogWindowTest, AudioSetupOkStoresWhatTheNextStartFindsAndCancelLeavesIt)
{
    // The program's settings in a private folder, read afresh as a new
    // process would at each start.
    RegistrySandbox sandbox;
    ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
    const SilentClockOnly silentClock;
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    using Outputs = std::array<int32_t, 2>;
    // A start: the host's stored settings loaded; the device ports the
    // program's first two outputs are routed to.
    const auto start = [] {
        const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(host.get(), globalSettingsStore);
        client.startAudio(0);
        client.loadHostSettings();
        const audio::HostRouting& routing = client.host().routing();
        const Outputs outputs{routing[size_t(audio::kRoutingOutputs)], routing[size_t(audio::kRoutingOutputs + 1)]};
        client.stopAudio();
        return outputs;
    };
    const auto restart = [&] {
        destroySettingsStore();
        sandbox.restart();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
    };
    // The setup window run once, the routing page's outputs set to outputs,
    // then OK (control 1) or Cancel (control 2).
    const auto setUp = [&](const Outputs& outputs, int32_t button) {
        const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(host.get(), globalSettingsStore);
        ASSERT_TRUE(client.startAudio(0));
        client.loadHostSettings();
        AudioMidiSetupWindow window(setupContext);
        window.setHost(&client.host(), &client);
        TickScript script({
            [&] {
                waitUntilShown(window);
                window.routingPage().outputSelection[0] = outputs[0];
                window.routingPage().outputSelection[1] = outputs[1];
                window.onControlEvent(button, 100001, nullptr);
            },
        });
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        EXPECT_TRUE(runModal([&] { return window.run(params); }));
        EXPECT_EQ(window.result(), button == 1 ? 1 : 0);
        client.stopAudio();
    };

    const Outputs before = start();
    const Outputs swapped{before[1], before[0]};
    ASSERT_NE(before, swapped) << "the device needs two outputs in use";
    setUp(swapped, 1);
    restart();
    EXPECT_EQ(start(), swapped) << "OK stored the routing";

    setUp(before, 2);
    EXPECT_EQ(start(), swapped) << "Cancel stored nothing";
    restart();
    EXPECT_EQ(start(), swapped) << "nor at the next start";
    destroySettingsStore();
}

namespace {

// A first start (nothing stored, the silent clock the only device): the host
// plays on the default device, the setup window opens and is closed at once
// with button (1 OK, 2 Cancel), and then checks the client and the device it
// played on before the window opened.
void closeSetupAtAFirstStart(MemorySettings& settings, int32_t button,
                             const std::function<void(EngineAudioClient&, int32_t device)>& then)
{
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    audio::setDeviceEnumerator([](audio::AudioSystem& system) {
        system.addPort(std::make_unique<audio::SilentClockPort>(), audio::AudioSystem::DefaultRank::Fallback);
    });
    {
        const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(host.get(), &settings);
        ASSERT_TRUE(client.startAudio(0));
        EXPECT_FALSE(client.loadHostSettings());
        const int32_t device = client.host().audioDevice();
        // Blocks run on the default device before the window opens.
        pumpFor([] { return false; }, 200);
        AudioMidiSetupWindow window(setupContext);
        window.setHost(&client.host(), &client);
        TickScript script({
            [&] {
                waitUntilShown(window);
                window.onControlEvent(button, 100001, nullptr);
            },
        });
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        EXPECT_TRUE(runModal([&] { return window.run(params); }));
        EXPECT_EQ(window.result(), button == 1 ? 1 : 0);
        then(client, device);
        client.stopAudio();
    }
    audio::setDeviceEnumerator(nullptr);
}

} // namespace

// OK at once, without a look at the routing page, stores the routing the
// first start played with: the program's first stereo output on the
// device's first two ports.
TEST_F(DialogWindowTest, AudioSetupOkAtOnceOnAFirstStartKeepsTheFirstStereoOutputOnTheFirstTwoPorts)
{
    MemorySettings settings;
    closeSetupAtAFirstStart(settings, 1, [](EngineAudioClient& client, int32_t) {
        for (int32_t i = 0; i < 32; ++i)
            EXPECT_EQ(client.host().routing()[size_t(audio::kRoutingOutputs + i)], i < 2 ? i : -1) << i;
    });
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(settings.ints["AB OutputChannel " + std::to_string(i)], i < 2 ? i : -1) << i;
    EXPECT_EQ(settings.texts["AB AudioDevice"], audio::SilentClockPort::kName);
}

// Cancel: with nothing stored to go back to, the program plays on the
// default device as before the window opened, and the engine takes edits (a
// load) instead of waiting for blocks that never come.
TEST_F(DialogWindowTest, AudioSetupCancelledOnAFirstStartPlaysOnAndTheEngineTakesEdits)
{
    MemorySettings settings;
    closeSetupAtAFirstStart(settings, 2, [](EngineAudioClient& client, int32_t device) {
        EXPECT_TRUE(client.host().isRunning()) << "nothing plays after Cancel";
        EXPECT_EQ(client.host().audioDevice(), device);
        EXPECT_TRUE(client.engine()->suspend()) << "an edit found the engine still playing";
        client.engine()->resume();
    });
    EXPECT_TRUE(settings.texts.empty()) << "Cancel stored a device";
}

namespace {

// A device of a driver type with two output channels, which plays steadily
// as it starts; one that is gone (its server stopped) will not be had. One
// given a rate runs at it and reports it while it is had, as a JACK server
// does; it takes no other.
class TypedPort : public audio::AudioPort {
public:
    static constexpr uint32_t kFrames = 256;

    TypedPort(std::string name, audio::DriverType type, uint32_t rate = 0)
        : AudioPort(audio::PortKind::Audio), mName(std::move(name))
    {
        registerDeviceName([this] { return mName; });
        registerDeviceDescription(type);
        if (rate > 0)
            registerGet("SampleRate", [this, rate](void* buffer, uint32_t* size) {
                return mAcquired ? audio::getScalar(buffer, size, rate) : int32_t(audio::AudioErrBadArgument);
            });
        for (int32_t c = 0; c < 2; ++c) {
            mBuffers[c].assign(kFrames, 0.0f);
            mPointers[c] = mBuffers[c].data();
            mNumbers[c] = c;
        }
        mBlockInfo.frames = kFrames;
        mBlockInfo.sampleRate = rate;
        mBlockInfo.output = audio::StreamBuffers{kFrames, 2, mPointers, mNumbers};
        constexpr uint32_t listBytes = 4 + audio::kAudioPortRecordBytes * 2;
        registerInfo("PortDescription", [this](int32_t* size, int32_t* settable) {
            return audio::acquiredInfo(mAcquired, size, settable, int32_t(listBytes), 1);
        });
        registerGet("PortDescription", [this](void* buffer, uint32_t* size) {
            return audio::getPortDescription(
                buffer, size, mAcquired, listBytes, [](bool input) { return input ? 0u : 2u; },
                [this](bool, uint32_t index, audio::PortDescriptionRecord& r) {
                    audio::putName(r.name, mName + " " + std::to_string(index + 1));
                });
        });
    }
    int32_t acquire(bool on) override
    {
        if (on && gone)
            return audio::AudioErrBadArgument;
        mAcquired = on;
        return audio::AudioOk;
    }
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override
    {
        // As many blocks as a start waits for.
        mPrimed = on;
        for (uint64_t n = 0; on && n < audio::StandaloneHost::kSteadyBlocks; ++n)
            deliverBlock(0);
        return audio::AudioOk;
    }
    bool isPrimed() const override { return mPrimed; }

    bool gone = false;

private:
    std::string mName;
    bool mAcquired = false;
    bool mPrimed = false;
    std::vector<float> mBuffers[2];
    float* mPointers[2] = {};
    int32_t mNumbers[2] = {};
};

// Opens a menu of the sound card page with its switch and chooses the item
// that reads text, as a click on it does; false when there is none.
bool chooseInMenu(AudioPage& page, int32_t switchId, int32_t menuId, const std::string& text)
{
    press(page, switchId);
    vgl::PopupList& menu = page.menu();
    bool chosen = false;
    for (int32_t i = 0; i < menu.itemCount() && !chosen; ++i)
        if (menu.item(i).text == text) {
            vgl::PopupList::Choice choice{0, nullptr, i, &menu};
            page.onControlEvent(menuId, vgl::kCommit, &choice);
            chosen = true;
        }
    if (menu.isOpen())
        menu.closeTree();
    return chosen;
}

} // namespace

// Choosing a driver type starts on its default device, not on the last one
// listed: the server JACK_DEFAULT_SERVER names, ALSA's "default". After a
// server went away the setup starts on the lost device once it is back (OK
// then takes it again), and a choice of its type starts on it too.
TEST_F(DialogWindowTest, AudioSetupPreselectsTheDefaultOrTheLostDevice)
{
    struct Case {
        const char* what;
        const char* lost;        // played on, then lost; null for none
        bool lostIsBack;
        const char* shownAtOpen; // the device the setup opens on
        const char* type;        // then chosen; null for none
        const char* shownAfter;
    };
    const Case cases[] = {
        {"a JACK choice", nullptr, false, audio::SilentClockPort::kName, "JACK", "server default"},
        {"an ALSA choice", nullptr, false, audio::SilentClockPort::kName, "ALSA", "MME default"},
        {"a lost server back", "server other", true, "server other", nullptr, nullptr},
        {"a lost server still gone", "server other", false, audio::SilentClockPort::kName, "JACK", "server default"},
        {"a lost server back, chosen by type", "server other", true, "server other", "ALSA", "MME default"},
    };
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, TypedPort*> ports;
        audio::setDeviceEnumerator([&ports](audio::AudioSystem& system) {
            using audio::AudioSystem;
            using audio::DriverType;
            const std::tuple<const char*, DriverType, AudioSystem::DefaultRank> devices[] = {
                {"server first", DriverType::Asio, AudioSystem::DefaultRank::Never},
                {"server default", DriverType::Asio, AudioSystem::DefaultRank::LowLatency},
                {"server other", DriverType::Asio, AudioSystem::DefaultRank::Never},
                {"MME default", DriverType::Mme, AudioSystem::DefaultRank::Never},
                {"MME null", DriverType::Mme, AudioSystem::DefaultRank::Never},
                {"MME vdownmix", DriverType::Mme, AudioSystem::DefaultRank::Never},
            };
            for (const auto& [name, type, rank] : devices)
                ports[name] = static_cast<TypedPort*>(&system.addPort(std::make_unique<TypedPort>(name, type), rank));
            system.addPort(std::make_unique<audio::SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
        });
        MemorySettings settings;
        const std::unique_ptr<EngineHost> engineHost = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(engineHost.get(), &settings);
        ASSERT_TRUE(client.startAudio(0));
        audio::StandaloneHost& host = client.host();
        if (c.lost) {
            TypedPort& lost = *ports.at(c.lost);
            ASSERT_TRUE(host.startOnFirstTwoChannels(lost.portHandle()));
            ASSERT_TRUE(host.fallBackToSilentClock());
            lost.gone = !c.lostIsBack;
        } else {
            ASSERT_TRUE(host.fallBackToSilentClock());
        }
        AudioMidiSetupWindow window(setupContext);
        window.setHost(&host, &client);
        std::string atOpen, after;
        TickScript script({
            [&] {
                waitUntilShown(window);
                atOpen = labelText(window.audioPage(), 6);
                if (c.type) {
                    // The driver type's switch opens its menu.
                    chooseInMenu(window.audioPage(), 24, AudioPage::kTypeMenu, c.type);
                    after = labelText(window.audioPage(), 6);
                }
                saveScreenshot(window, (std::string("audio-setup-preselected-") + std::to_string(&c - cases) + ".png").c_str());
                window.onControlEvent(1, vgl::kCommit, nullptr); // OK
            },
        });
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        EXPECT_TRUE(runModal([&] { return window.run(params); }));
        EXPECT_EQ(atOpen, c.shownAtOpen);
        if (c.type) {
            EXPECT_EQ(after, c.shownAfter);
        }
        const std::string stored = c.type ? c.shownAfter : c.shownAtOpen;
        EXPECT_EQ(settings.texts["AB AudioDevice"], stored) << "OK did not store the device shown";
        client.stopAudio();
        audio::setDeviceEnumerator(nullptr);
    }
}

// Two JACK servers at rates of their own, as a user may run them: the
// setup's choice of the other one shows its rate, and after OK the engine
// plays at it, so the check after the setup asks for no restart; and back.
TEST_F(DialogWindowTest, AudioSetupSwitchingToADeviceOfAnotherRateShowsItAndTheEnginePlaysAtIt)
{
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    audio::setDeviceEnumerator([](audio::AudioSystem& system) {
        using audio::AudioSystem;
        system.addPort(std::make_unique<TypedPort>("server at 48k", audio::DriverType::Asio, 48000),
                       AudioSystem::DefaultRank::LowLatency);
        system.addPort(std::make_unique<TypedPort>("server at 44.1k", audio::DriverType::Asio, 44100),
                       AudioSystem::DefaultRank::Never);
        system.addPort(std::make_unique<audio::SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        MemorySettings settings;
        const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(host.get(), &settings);
        ASSERT_NE(client.engine(), nullptr);
        ASSERT_TRUE(client.startAudio(0));
        EXPECT_FALSE(client.loadHostSettings()); // a first start, on the default server
        ASSERT_EQ(client.engine()->sampleRate(), 48000.0f);
        const struct {
            const char* device;
            int rate;
        } steps[] = {{"server at 44.1k", 44100}, {"server at 48k", 48000}};
        std::string shownBefore = "48000 Hz";
        for (const auto& step : steps) {
            SCOPED_TRACE(step.device);
            AudioMidiSetupWindow window(setupContext);
            window.setHost(&client.host(), &client);
            std::string atOpen, chosen;
            TickScript script({
                [&] {
                    waitUntilShown(window);
                    atOpen = labelText(window.audioPage(), 22);
                    // The device's switch opens its menu.
                    EXPECT_TRUE(chooseInMenu(window.audioPage(), 14, AudioPage::kDeviceMenu, step.device));
                    chosen = labelText(window.audioPage(), 22);
                    window.onControlEvent(1, vgl::kCommit, nullptr); // OK
                },
            });
            vgl::WindowParams params;
            params.setTitle("Audio Setup");
            EXPECT_TRUE(runModal([&] { return window.run(params); }));
            const std::string rate = std::to_string(step.rate) + " Hz";
            EXPECT_EQ(atOpen, shownBefore);
            EXPECT_EQ(chosen, rate) << "the setup shows the rate of the device it let go";
            EXPECT_EQ(client.engine()->sampleRate(), float(step.rate)) << "the engine plays out of tune";
            EXPECT_TRUE(client.engineTakesSampleRate(2000)) << "the restart notice shows";
            shownBefore = rate;
        }
        client.stopAudio();
    }
    audio::setDeviceEnumerator(nullptr);
}

// A machine without MIDI ports (no ALSA sequencer, nothing connected): the
// MIDI page says so in each list rather than showing them empty, and the
// row that says it is no port to switch.
TEST_F(DialogWindowTest, TheMidiPageSaysThereIsNoMidiDevice)
{
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    audio::setDeviceEnumerator([](audio::AudioSystem& system) {
        auto backend = std::make_unique<FakeBackend>();
        backend->ins.clear();
        backend->outs.clear();
        system.setMidiDevice(&system.addPort(
            std::make_unique<audio::WinMidiDevice>(std::move(backend), system.midiCallbackSlot()),
            audio::AudioSystem::DefaultRank::Never));
        system.addPort(std::make_unique<audio::SilentClockPort>(), audio::AudioSystem::DefaultRank::Fallback);
    });
    MemorySettings settings;
    std::vector<std::string> shown[2];
    {
        const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
        EngineAudioClient client(host.get(), &settings);
        ASSERT_TRUE(client.startAudio(0));
        client.loadHostSettings();
        AudioMidiSetupWindow window(setupContext);
        window.setHost(&client.host(), &client);
        TickScript script({
            [&] {
                waitUntilShown(window);
                window.showPage(AudioMidiSetupWindow::kMidiPageId);
                settle();
                saveScreenshot(window, "audio-midi-none.png");
                for (int32_t id : {MidiPage::kInputList, MidiPage::kOutputList}) {
                    auto* list = static_cast<vgl::List*>(window.midiPage().controlById(id));
                    ASSERT_NE(list, nullptr);
                    for (int32_t row = 0; row < list->rowCount(); ++row)
                        shown[id - MidiPage::kInputList].push_back(list->row(row).texts[0] + "|"
                                                                    + list->row(row).texts[1]);
                }
                window.midiPage().toggle(false, 0);
                window.onControlEvent(2, 100001, nullptr); // Cancel
            },
        });
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        runModal([&] { return window.run(params); });
        EXPECT_EQ(window.midiPage().inputEnabled[0], 0);
        client.stopAudio();
    }
    audio::setDeviceEnumerator(nullptr);
    EXPECT_EQ(shown[0], std::vector<std::string>{"No MIDI input device|"});
    EXPECT_EQ(shown[1], std::vector<std::string>{"No MIDI output device|"});
}

TEST_F(DialogWindowTest, OptionsOpensWithItsSettingsAndClickedControlsActUntilTheCloseButton)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1)) << context.lastError();
    loadSettings();
    appSettings().contentDir = "/home/musician/Gustwhirler Library";
    OptionsDialog dialog(context, nullptr);
    vgl::Point size;
    bool inflated = false;
    bool closedByHand = false;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            saveScreenshot(dialog, "options.png");
            size = dialog.getSize(true);
            movePointer(dialog.inner().handler(), 36, 109); // "AUTO-CONVERT LOADED SAMPLES TO 32 BIT"
            settle();
            clickButton(1);
            settle();
            inflated = appSettings().inflateSamplesTo32Bit;
        },
        [&] {
            movePointer(dialog.inner().handler(), 205, 345); // "Close"
            settle();
            clickButton(1);
            settle();
        },
        // Reached only when the click did not close the dialog.
        [&] {
            closedByHand = true;
            dialog.closeDialog();
        },
    });
    vgl::WindowParams params;
    EXPECT_TRUE(runModal([&] { return dialog.open(params, vgl::kDialogModal); }));
    EXPECT_EQ(size, (vgl::Point{410, 370}));
    EXPECT_TRUE(inflated);
    EXPECT_FALSE(closedByHand);
    loadSettings();
}

TEST_F(DialogWindowTest, TheMainPanelsOptionsSwitchTheCurrentInstrumentsOutputWithTheGroupOutputs)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1)) << context.lastError();
    loadSettings();
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f), 40, 50);
    rig.publish();
    MainPanel panel;
    panel.setContext(&context);
    rig.editor->attachEditor(&panel);
    ASSERT_EQ(panel.currentSlot(), 0);
    const struct {
        bool groupOutputs;
        int8_t output;
    } steps[] = {{true, -1}, {false, 0}, {false, 0}};
    for (const auto& step : steps) {
        rig.instrument->output = 3;
        TickScript script({
            [&] {
                pumpFor([] { return false; }, 200);
                // What the switch would store; Esc closes the dialog.
                appSettings().useGroupOutput = step.groupOutputs;
                pointAtModalDialog();
                tapKey(0xff1b);
            },
        });
        runModal([&] { panel.showOptions(); });
        // Without a change the instrument keeps its output.
        const bool changed = &step != &steps[2];
        EXPECT_EQ(rig.instrument->output, changed ? step.output : 3) << step.groupOutputs;
    }
    rig.engine->detachEditor();
    loadSettings();
}
