// A musician's first hour, as it was tried: a fresh HOME under a window
// manager, a library the set-up filled, no settings at all. The audio setup
// opens by itself and OK at once plays: an instrument picked from the
// "Library" menu sounds at each clicked key's pitch; a damaged settings file
// keeps the library; a JACK server that stops is told, and taken again from
// the setup once it runs; a server of another rate chosen in the setup plays
// in tune. And the same first start on a PulseAudio server.
#include "ProgramTestSupport.h"

#include "audio/PulseTestRig.h"
#include "platform/JackServers.h"
#include "support/FileBytes.h"
#include "uia/AppFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <csignal>
#include <sys/wait.h>

#include <X11/keysym.h>

namespace fs = std::filesystem;

// A namespace of its own: the test programs compile as one unit.
namespace firstHour {

constexpr double kAttackSeconds = 0.1;
constexpr double kMeasureSeconds = 0.25;

// White keys of the keyboard form, clicked on their fronts.
struct Key {
    const char* name;
    int midiKey;
    int32_t x; // the middle of the white key
};
constexpr Key kA4{"A4", 69, e2e::kKeyA4X};
constexpr Key kE5{"E5", 76, 553};

// What a recording heard: its frames so far, and frame i of its left channel.
struct Heard {
    std::function<size_t()> frames;
    std::function<float(size_t)> left;
    double rate = 0.0;
};

Heard heardOn(const JackRecorder& recorder, double rate = ProgramRig::kSampleRate)
{
    return {[&recorder] { return recorder.recordedFrames(); }, [&recorder](size_t i) { return recorder.recorded(0)[i]; },
            rate};
}

Heard heardOn(const MonitorRecorder& monitor, double rate)
{
    return {[&monitor] { return monitor.frames(); },
            [&monitor](size_t i) { return float(monitor.words()[2 * i]) / 32768.0f; }, rate};
}

class FirstHour {
public:
    // The "Audio Setup" window: the page selector (34 high), the page
    // (260), then OK and Cancel; its sound card page's switches that open
    // the driver type and device menus, which open below their labels with
    // rows of 16 after 4 of padding.
    static constexpr int32_t kSetupPageTop = 34;
    static constexpr int32_t kSetupOkX = 281;
    static constexpr int32_t kSetupButtonsFromBottom = 22;
    static constexpr int32_t kSetupSwitchX = 408;
    static constexpr int32_t kSetupTypeY = kSetupPageTop + 31;
    static constexpr int32_t kSetupDeviceY = kSetupPageTop + 63;
    static constexpr int32_t kSetupMenuX = 160;
    static constexpr int32_t kSetupMenuRowHeight = 16;
    static constexpr int32_t kSetupTypeMenuTop = kSetupPageTop + 42 + 4;
    static constexpr int32_t kSetupDeviceMenuTop = kSetupPageTop + 74 + 4;
    // The maker's badge that opens About, top right of the source form, and
    // About's "Read me" link.
    static constexpr int32_t kBadgeX = 720;
    static constexpr int32_t kBadgeY = ProgramRig::kMenuBarHeight + 25;
    static constexpr int32_t kReadMeX = 410;
    static constexpr int32_t kReadMeY = 336;
    static constexpr int32_t kAboutCloseX = 470;
    static constexpr int32_t kAboutCloseY = 14;
    // The "File" menu's title and its "Setup" row.
    static constexpr int32_t kFileTitleX = 20;
    static constexpr int32_t kSetupRow = 0;
    // The "Library" menu's "Save Instrument" row.
    static constexpr int32_t kSaveInstrumentRow = 1;

    explicit FirstHour(const ProgramRig::Options& options) : rig(options) {}

    // The library the set-up fills where the program looks without a setting.
    bool fillDefaultLibrary(std::string& output)
    {
        const std::string bank = rig.file("library-bank.sf2");
        writeFileBytes(bank, e2e::pianoAndOrganBank());
        return rig.runInWorld({GW_LIBRARY_SETUP, "--bank", bank}, 60000, output) == 0;
    }

    // The source form's instrument name field, and where the open "Library"
    // menu shows.
    std::vector<uint32_t> nameField()
    {
        return e2e::windowArea(rig, 250, ProgramRig::kMenuBarHeight + 60, 540, ProgramRig::kMenuBarHeight + 75);
    }
    std::vector<uint32_t> libraryMenu()
    {
        return e2e::windowArea(rig, 190, e2e::kLibraryMenuTop, 290, e2e::kLibraryMenuTop + 90);
    }
    // The keyboard form, which shows an instrument's keys in their zones'
    // colours.
    std::vector<uint32_t> keyboard()
    {
        return e2e::windowArea(rig, 0, rig.windowHeight() - e2e::kKeyboardHeight, rig.windowWidth(),
                               rig.windowHeight());
    }

    // A part of the window's picture once two looks a little apart agree
    // (or the last look after a few seconds).
    std::vector<uint32_t> settled(const std::function<std::vector<uint32_t>()>& look)
    {
        std::vector<uint32_t> last = look();
        for (int i = 0; i < 12; ++i) {
            pauseMs(250);
            std::vector<uint32_t> now = look();
            if (now == last)
                break;
            last = std::move(now);
        }
        return last;
    }

    // Picks row's instrument from the "Library" menu (the open menu
    // pictured as menuShot where named); false unless the name field then
    // shows another name. A pick that left the name as it was is tried once
    // more, as a user would: the menu can close under the click while the
    // window manager hands the focus back after a dialog.
    bool chooseFromLibrary(int32_t row, const std::string& menuShot = {})
    {
        // Where a dialog just closed the window may still be repainting:
        // the pictures to compare with are taken once they hold still.
        const std::vector<uint32_t> name = settled([this] { return nameField(); });
        for (int pick = 0; pick < 2; ++pick) {
            const std::vector<uint32_t> closed = settled([this] { return libraryMenu(); });
            // A click while the program is still busy closing a dialog (and
            // setting up its device) may be lost, as a user's would, and a
            // menu opened while the window manager hands the focus back may
            // close again: clicked again.
            bool open = false;
            for (int attempt = 0; attempt < 5 && !open; ++attempt) {
                answerNotice();
                rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
                open = ServerProcess::waitFor([&] { return libraryMenu() != closed; }, e2e::kWaitMs / 5)
                       && settled([this] { return libraryMenu(); }) != closed;
            }
            if (!open) {
                rig.screenshot("first-hour-menu-not-open.png");
                continue;
            }
            if (!menuShot.empty())
                rig.screenshot(menuShot);
            rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(row));
            XWindow box = 0;
            const bool loaded = ServerProcess::waitFor(
                [&] {
                    if (nameField() != name)
                        return true;
                    // A slow load shows its progress on the way: no failure.
                    box = rig.waitForDialog(60);
                    if (box && rig.titleOf(box) == e2e::kProgressTitle)
                        box = 0;
                    return box != 0;
                },
                e2e::kWaitMs);
            if (box) {
                // Why the load failed, for the one who reads the test's pictures.
                rig.waitUntilSettled(box, e2e::kWaitMs);
                rig.screenshot(box, "first-hour-load-failed.png");
                return false;
            }
            if (!loaded) {
                rig.screenshot("first-hour-not-loaded.png");
                continue;
            }
            if (!rig.waitUntilSettled(e2e::kWaitMs)) {
                rig.screenshot("first-hour-unsettled-1.png");
                pauseMs(250);
                rig.screenshot("first-hour-unsettled-2.png");
                return false;
            }
            return true;
        }
        return false;
    }
    bool choosePiano(const std::string& menuShot = {}) { return chooseFromLibrary(e2e::kPianoRow, menuShot); }
    bool chooseOrgan() { return chooseFromLibrary(e2e::kPianoRow - 1); }

    // A press of a white key of the keyboard form: how far from its own
    // pitch, in cents, it sounded on a steady stretch after its attack (huge
    // when nothing sounded), and whether the note ended with the release.
    struct Played {
        double centsOff = 1e9;
        bool endedOnRelease = false;
    };
    Played play(const Heard& heard, const Key& key)
    {
        const int32_t keyboardTop = rig.windowHeight() - e2e::kKeyboardHeight;
        const size_t pressedAt = heard.frames();
        rig.press(key.x, keyboardTop + e2e::kKeyFrontY);
        long onset = -1;
        const bool sounded = ServerProcess::waitFor(
            [&] {
                for (size_t i = pressedAt, end = heard.frames(); i < end && onset < 0; ++i)
                    if (std::fabs(heard.left(i)) > e2e::kSoundLevel)
                        onset = long(i);
                return onset >= 0;
            },
            e2e::kWaitMs);
        const size_t from = size_t(std::max(onset, 0L)) + size_t(kAttackSeconds * heard.rate);
        const size_t measured = size_t(kMeasureSeconds * heard.rate);
        const bool held
            = sounded && ServerProcess::waitFor([&] { return heard.frames() >= from + measured; }, e2e::kWaitMs);
        rig.release();
        Played played;
        if (!held)
            return played;
        std::vector<float> stretch(measured);
        for (size_t i = 0; i < measured; ++i)
            stretch[i] = heard.left(from + i);
        const double hertz = e2e::zeroCrossingHertz(stretch.data(), measured, heard.rate);
        const double expected = e2e::kToneHertz * std::pow(2.0, (key.midiKey - e2e::kPianoRoot) / 12.0);
        if (hertz > 0.0)
            played.centsOff = 1200.0 * std::log2(hertz / expected);
        if (std::fabs(played.centsOff) > 10.0) {
            // What a failure heard, to tell a wrong key (a semitone is 100
            // cents) from a dropout in the recording.
            size_t silent = 0, longest = 0;
            for (float x : stretch) {
                silent = std::fabs(x) > e2e::kSoundLevel ? 0 : silent + 1;
                longest = std::max(longest, silent);
            }
            std::printf("%s heard at %.2f Hz (%+.1f cents); longest silence in the measured stretch %.1f ms\n",
                        key.name, hertz, played.centsOff, 1000.0 * double(longest) / heard.rate);
        }
        // A tenth of a second of silence after the release.
        const size_t tenth = size_t(heard.rate / 10);
        played.endedOnRelease = ServerProcess::waitFor(
            [&] {
                const size_t now = heard.frames();
                if (now <= from + measured + tenth)
                    return false;
                for (size_t i = now - tenth; i < now; ++i)
                    if (std::fabs(heard.left(i)) > e2e::kSoundLevel)
                        return false;
                return true;
            },
            e2e::kWaitMs);
        return played;
    }
    double a4CentsOff(const Heard& heard) { return play(heard, kA4).centsOff; }

    // A message box's last button ("No" of "Yes", "No"; its only "OK").
    void clickLastButton(XWindow box)
    {
        const auto [width, height] = rig.sizeOf(box);
        rig.click(box, width - (e2e::kSecondLastButtonFromRight - 80), height - e2e::kButtonsFromBottom);
    }

    // A key pressed and let go, to the window with the focus.
    void pressKey(unsigned long keysym)
    {
        rig.key(keysym, true);
        pauseMs(60);
        rig.key(keysym, false);
    }

    bool gone(XWindow window)
    {
        return ServerProcess::waitFor([&] { return !rig.isViewable(window); }, e2e::kWaitMs);
    }

    // A key pressed and let go in window once the window manager gave it
    // the focus; false when it did not. Let go at once: a key let go after
    // the window closed on its press would reach the window that then has
    // the focus.
    bool pressKeyIn(XWindow window, unsigned long keysym)
    {
        if (!ServerProcess::waitFor([&] { return rig.focusedClient() == window; }, e2e::kWaitMs))
            return false;
        rig.key(keysym, true);
        rig.key(keysym, false);
        return true;
    }

    // Opens the file chooser of "Save Instrument" from the "Library" menu:
    // the chooser once painted, 0 when none shows.
    XWindow openSaveChooser()
    {
        const std::vector<uint32_t> closed = settled([this] { return libraryMenu(); });
        rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
        if (!ServerProcess::waitFor([&] { return libraryMenu() != closed; }, e2e::kWaitMs)
            || settled([this] { return libraryMenu(); }) == closed)
            return 0;
        rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(kSaveInstrumentRow));
        const XWindow chooser = rig.waitForDialog(e2e::kWaitMs);
        return chooser && rig.waitUntilPainted(chooser, e2e::kWaitMs) ? chooser : 0;
    }

    // The audio setup, pictured as shot, closed with OK.
    bool okInSetup(XWindow setup, const std::string& shot)
    {
        if (!setup || !rig.waitUntilSettled(setup, e2e::kWaitMs))
            return false;
        rig.screenshot(setup, shot);
        rig.click(setup, kSetupOkX, rig.sizeOf(setup).second - kSetupButtonsFromBottom);
        return gone(setup);
    }

    // The program may say, after the setup, that the sample rate changed (it
    // does whenever the engine's rate moved while the window was open, also
    // on a first start): a box that shows is answered.
    void answerNotice()
    {
        if (const XWindow notice = rig.waitForDialog(100)) {
            rig.waitUntilSettled(notice, e2e::kWaitMs);
            rig.screenshot(notice, "first-hour-notice-" + std::to_string(++mNotices) + ".png");
            clickLastButton(notice);
            gone(notice);
        }
    }

    // A click in window, and the picture it changes settled (a menu that
    // opens or closes).
    void clickAndSettle(XWindow window, int32_t x, int32_t y)
    {
        const std::vector<uint32_t> before = rig.screenshot(window, {});
        rig.click(window, x, y);
        ServerProcess::waitFor([&] { return rig.screenshot(window, {}) != before; }, 2000);
        rig.waitUntilSettled(window, e2e::kWaitMs);
    }

    // In the open setup: the driver type of row typeRow, then the device of
    // row deviceRow.
    void chooseDevice(XWindow setup, int32_t typeRow, int32_t deviceRow)
    {
        clickAndSettle(setup, kSetupSwitchX, kSetupTypeY);
        clickAndSettle(setup, kSetupMenuX, kSetupTypeMenuTop + typeRow * kSetupMenuRowHeight + kSetupMenuRowHeight / 2);
        pickDevice(setup, deviceRow);
    }

    // In the open setup: the device of row row, another than the one it
    // shows, of the driver type it shows. A pick that left the device shown
    // as it was is tried again, as a user would (a click that comes while
    // the window manager still hands the focus over is lost); false when
    // the device shown never changed.
    bool chooseOtherDevice(XWindow setup, int32_t row)
    {
        const auto deviceShown = [&] {
            return e2e::windowArea(rig, setup, kSetupMenuX - 20, kSetupDeviceY - 8, kSetupSwitchX - 30,
                                   kSetupDeviceY + 8);
        };
        const std::vector<uint32_t> before = deviceShown();
        for (int attempt = 0; attempt < 5; ++attempt) {
            pickDevice(setup, row);
            if (ServerProcess::waitFor([&] { return deviceShown() != before; }, 1000))
                return true;
        }
        return false;
    }

    // The device menu opened and its row row clicked.
    void pickDevice(XWindow setup, int32_t row)
    {
        clickAndSettle(setup, kSetupSwitchX, kSetupDeviceY);
        clickAndSettle(setup, kSetupMenuX, kSetupDeviceMenuTop + row * kSetupMenuRowHeight + kSetupMenuRowHeight / 2);
    }

    bool quitAskingNothing()
    {
        rig.clickCloseBox();
        int status = 0;
        return rig.waitForExit(e2e::kWaitMs, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ProgramRig rig;

private:
    int mNotices = 0;
};

} // namespace firstHour

using firstHour::FirstHour;

// Two starts of the program: the first start, on the JACK server, through
// the server's loss and return; then a start with the settings file damaged
// before everything it held and the JACK server gone, which meets the setup
// by itself as a first start does, this time on a PulseAudio server.
TEST(FirstHourTest, AFirstStartPlaysAfterOkAtOnceSurvivesALostServerAndADamagedSettingsFile)
{
    if (!programAvailable("pulseaudio"))
        GTEST_SKIP() << "pulseaudio is not installed on this machine";
    const auto began = std::chrono::steady_clock::now();
    // Every PulseAudio client of this test, the program too, finds the
    // server by PULSE_SERVER.
    PulseTestServer pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    FirstHour hour({.seedSettings = false, .jack = true, .windowManager = true});
    ProgramRig& rig = hour.rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string output;
    ASSERT_TRUE(hour.fillDefaultLibrary(output)) << output;
    // A machine without a browser.
    const std::string noBrowserFolder = rig.file("no-browser");
    fs::create_directories(noBrowserFolder);
    writeFileBytes(noBrowserFolder + "/xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(noBrowserFolder + "/xdg-open", fs::perms::owner_all);
    rig.prependToPath(noBrowserFolder);

    // The first start: no settings, so the setup opens by itself; OK at once.
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "first-hour-setup.png")) << rig.log();
    {
        const std::vector<uint32_t> emptyKeyboard = hour.keyboard();
        ASSERT_TRUE(hour.choosePiano("program-library-menu.png")) << "the piano did not load:\n" << rig.log();
        EXPECT_TRUE(ServerProcess::waitFor([&] { return hour.keyboard() != emptyKeyboard; }, e2e::kWaitMs))
            << "the keyboard shows no instrument";
        rig.screenshot("first-hour-piano.png");
        // Listened to once the program has started its device again after
        // the setup's OK (its window goes first), which it has when it
        // answered the load: ports joined before then close with the old
        // client.
        JackRecorder recorder(rig.jack().name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs)) << rig.log();
        recorder.startRecording();
        // Each clicked key at its own pitch, each note ended by the release.
        for (const firstHour::Key& key : {firstHour::kA4, firstHour::kE5}) {
            SCOPED_TRACE(key.name);
            const FirstHour::Played played = hour.play(firstHour::heardOn(recorder), key);
            EXPECT_NEAR(played.centsOff, 0.0, 10.0) << "not heard at its pitch after OK on a first start:\n"
                                                    << rig.log();
            EXPECT_TRUE(played.endedOnRelease) << "the note goes on after the release";
        }
    }

    // About, from the maker's badge; its "Read me" link meets no browser, and
    // the box that says so is answered with Return.
    rig.click(FirstHour::kBadgeX, FirstHour::kBadgeY);
    const XWindow about = rig.waitForWindow("About ZVL Gustwhirler", e2e::kWaitMs);
    ASSERT_NE(about, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(about, e2e::kWaitMs));
    rig.screenshot(about, "first-hour-about.png");
    rig.click(about, FirstHour::kReadMeX, FirstHour::kReadMeY);
    const XWindow noBrowser = rig.waitForDialog(e2e::kWaitMs, {about});
    ASSERT_NE(noBrowser, 0u) << "no word of the browser:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(noBrowser, e2e::kWaitMs));
    rig.screenshot(noBrowser, "first-hour-no-browser.png");
    hour.pressKey(XK_Return);
    ASSERT_TRUE(hour.gone(noBrowser)) << "Return did not answer the box";
    EXPECT_TRUE(rig.isViewable(about));
    rig.click(about, FirstHour::kAboutCloseX, FirstHour::kAboutCloseY);
    ASSERT_TRUE(hour.gone(about)) << "About did not close";

    // The JACK server stops: the program says so once and goes on.
    rig.jackServer().kill();
    const XWindow told = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(told, 0u) << "the lost server was not told:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(told, e2e::kWaitMs));
    rig.screenshot(told, "first-hour-server-lost.png");
    hour.clickLastButton(told); // "No"
    ASSERT_TRUE(hour.gone(told));
    // Still usable: another instrument loads (nothing edited: nothing asked),
    // and nothing more is told meanwhile.
    ASSERT_TRUE(hour.chooseOrgan()) << "the program does not respond:\n" << rig.log();
    EXPECT_EQ(rig.waitForDialog(60), 0u) << "told more than once";

    // The server back, chosen in the setup: its driver type (JACK, the
    // first), then the server, which JACK_DEFAULT_SERVER names: the first
    // of the servers (other tests' servers come and go beside it).
    ASSERT_TRUE(rig.jackServer().restart()) << rig.jack().log();
    ASSERT_TRUE(rig.chooseMenuItem(FirstHour::kFileTitleX, FirstHour::kSetupRow));
    const XWindow setup = rig.waitForWindow("Audio Setup", e2e::kWaitMs);
    ASSERT_NE(setup, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(setup, e2e::kWaitMs));
    hour.chooseDevice(setup, 0, 0);
    ASSERT_TRUE(hour.okInSetup(setup, "first-hour-setup-again.png")) << rig.log();
    ASSERT_TRUE(hour.choosePiano()) << rig.log();
    {
        JackRecorder recorder(rig.jack().name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs)) << rig.log();
        recorder.startRecording();
        EXPECT_NEAR(hour.a4CentsOff(firstHour::heardOn(recorder)), 0.0, 10.0)
            << "nothing heard from the server taken again:\n" << rig.log();
    }
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();

    // The settings file damaged right after its key's line (the device and
    // the library folder with the rest), and the JACK server gone: the
    // program says so, the setup opens by itself on the PulseAudio server,
    // OK plays there, and the library is still there.
    rig.jackServer().kill();
    const std::string settings = rig.file("config") + "/Quellwerk/user.reg";
    const std::string whole = readFileBytes(settings);
    const size_t device = whole.find("\"AB AudioDevice\"");
    ASSERT_NE(device, std::string::npos) << whole;
    const std::string damaged = whole.substr(0, device + 5);
    writeFileBytes(settings, damaged);
    // The server's first sink is the default device; both are recorded.
    constexpr size_t kRecordFrames = 48000 * 60;
    MonitorRecorder at44(PulseTestServer::kSink44, 44100, kRecordFrames);
    MonitorRecorder at48(PulseTestServer::kSink48, 48000, kRecordFrames);
    ASSERT_TRUE(at44.ok() && at48.ok());
    ASSERT_TRUE(rig.launchProgram());
    const XWindow damage = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(damage, 0u) << "the damage was not told (the program "
                          << (rig.programRunning() ? "runs" : "ended") << "):\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(damage, e2e::kWaitMs));
    rig.screenshot(damage, "first-hour-settings-damaged.png");
    hour.clickLastButton(damage); // "OK"
    ASSERT_TRUE(rig.waitForMainWindow()) << rig.log();
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "first-hour-pulse-setup.png"))
        << rig.log();
    EXPECT_EQ(readFileBytes(settings), damaged) << "the damaged file was written over at the start";
    ASSERT_TRUE(hour.choosePiano()) << "the library vanished with the settings:\n" << rig.log();
    double off = hour.a4CentsOff(firstHour::heardOn(at44, 44100.0));
    if (std::fabs(off) > 1e6)
        off = hour.a4CentsOff(firstHour::heardOn(at48, 48000.0));
    EXPECT_NEAR(off, 0.0, 10.0) << "A4 not heard at its pitch on the PulseAudio server:\n" << rig.log();
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
    // The damaged file is kept whole beside the new one, which names the
    // library and the device again.
    EXPECT_EQ(readFileBytes(settings + ".damaged"), damaged);
    const std::string rewritten = readFileBytes(settings);
    EXPECT_NE(rewritten.find("\"ContentDir\""), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\"AB AudioDevice\""), std::string::npos) << rewritten;
    std::printf("first hour: %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

namespace firstHour {

// The settings' JACK server, the library's piano loaded.
void startWithPiano(FirstHour& hour)
{
    ProgramRig& rig = hour.rig;
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string output;
    ASSERT_TRUE(rig.setUpLibrary(e2e::pianoAndOrganBank(), output)) << output;
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    ASSERT_TRUE(hour.choosePiano()) << rig.log();
}

} // namespace firstHour

using firstHour::startWithPiano;

namespace firstHour {

// The row of a JACK server in the setup's device menu, as the program lists
// the servers running at its start: the one JACK_DEFAULT_SERVER names (the
// rig's) first, then the others by name; -1 when it does not run.
int32_t jackServerRow(const ProgramRig& rig, const std::string& server)
{
    std::vector<std::string> rows = platform::runningJackServers();
    rows.erase(std::remove(rows.begin(), rows.end(), rig.jack().name()), rows.end());
    rows.insert(rows.begin(), rig.jack().name());
    const auto found = std::find(rows.begin(), rows.end(), server);
    return found == rows.end() ? -1 : int32_t(found - rows.begin());
}

} // namespace firstHour

// Two JACK servers at 48 and 44.1 kHz, the program on the first: the setup
// switches to the other and back, and each time A4 sounds at its pitch, with
// no restart and no notice that asks for one.
TEST(FirstHourTest, ASetupSwitchToAServerOfAnotherRatePlaysInTune)
{
    FirstHour hour({.seedSettings = true, .jack = true, .windowManager = true});
    ProgramRig& rig = hour.rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    constexpr int kOtherRate = 44100;
    static_assert(kOtherRate != ProgramRig::kSampleRate);
    JackTestServer other(kOtherRate, 256);
    ASSERT_TRUE(other.ready()) << other.log();
    ASSERT_NO_FATAL_FAILURE(startWithPiano(hour));
    const int32_t otherRow = firstHour::jackServerRow(rig, other.name());
    ASSERT_GT(otherRow, 0);

    const struct {
        const JackTestServer& server;
        int rate;
        int32_t row;
        const char* shot;
    } steps[] = {{other, kOtherRate, otherRow, "rate-switch-to-44k.png"},
                 {rig.jack(), ProgramRig::kSampleRate, 0, "rate-switch-back-to-48k.png"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.rate);
        ASSERT_TRUE(rig.chooseMenuItem(FirstHour::kFileTitleX, FirstHour::kSetupRow));
        const XWindow setup = rig.waitForWindow("Audio Setup", e2e::kWaitMs);
        ASSERT_NE(setup, 0u) << rig.log();
        ASSERT_TRUE(rig.waitUntilSettled(setup, e2e::kWaitMs));
        ASSERT_TRUE(hour.chooseOtherDevice(setup, step.row)) << "the setup shows no other device";
        ASSERT_TRUE(hour.okInSetup(setup, step.shot)) << rig.log();
        JackRecorder recorder(step.server.name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs))
            << "the program is not on the server chosen:\n" << rig.log();
        recorder.startRecording();
        const double off = hour.a4CentsOff(firstHour::heardOn(recorder, step.rate));
        std::printf("A4 on the server at %d Hz: %+.2f cents\n", step.rate, off);
        EXPECT_NEAR(off, 0.0, 2.0) << "A4 out of tune after the switch:\n" << rig.log();
        // The click that played it came after any notice would have shown.
        EXPECT_EQ(rig.waitForDialog(100), 0u) << "a notice after the setup";
    }
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

// The file chooser (zenity) over the main window: the program under a
// window manager, the piano loaded.
class FirstHourFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!programAvailable("zenity"))
            GTEST_SKIP() << "zenity is not installed on this machine";
        mHour = std::make_unique<FirstHour>(ProgramRig::Options{.seedSettings = true, .jack = true, .windowManager = true});
        if (!rig().unavailable().empty())
            GTEST_SKIP() << rig().unavailable();
        ASSERT_NO_FATAL_FAILURE(startWithPiano(*mHour));
    }
    FirstHour& hour() { return *mHour; }
    ProgramRig& rig() { return mHour->rig; }

private:
    std::unique_ptr<FirstHour> mHour;
};

// The file chooser (zenity) of "Save Instrument" stays in front of the main
// window: the main window raised, as a user does who lost the chooser, has
// the chooser still above it, and the chooser belongs to the main window.
TEST_F(FirstHourFileDialogTest, AFileDialogStaysInFrontOfTheMainWindow)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;

    // "Save Instrument", the menu's second row.
    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    pauseMs(500);
    rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(1));
    const XWindow chooser = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(chooser, 0u) << "no file dialog:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilPainted(chooser, e2e::kWaitMs));
    // The main window picked from a taskbar, as a user does who looks for
    // the program behind the chooser (which covers it).
    ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.stackedAbove(chooser, rig.mainWindow()); }, e2e::kWaitMs));
    rig.activate(rig.mainWindow());
    pauseMs(1000);
    EXPECT_TRUE(ServerProcess::waitFor([&] { return rig.stackedAbove(chooser, rig.mainWindow()); }, e2e::kWaitMs))
        << "the file dialog fell behind the main window";
    EXPECT_EQ(rig.transientFor(chooser), rig.mainWindow());
    rig.screenshotScreen("first-hour-file-dialog-in-front.png");

    // Cancelled with Esc, the program goes on: another instrument loads.
    rig.click(chooser, 40, 40);
    hour.pressKey(XK_Escape);
    ASSERT_TRUE(hour.gone(chooser)) << "the file dialog did not close";
    ASSERT_TRUE(hour.chooseOrgan()) << "the program does not respond after the file dialog:\n" << rig.log();
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

// The program's close box clicked as soon as the file chooser's window is
// gone, while the chooser still ends: the program ends, where it let the
// close go as if the chooser were still up.
TEST_F(FirstHourFileDialogTest, ACloseAsSoonAsTheFileDialogClosedEndsTheProgram)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;
    const XWindow chooser = hour.openSaveChooser();
    ASSERT_NE(chooser, 0u) << "no file dialog:\n" << rig.log();
    ASSERT_TRUE(hour.pressKeyIn(chooser, XK_Escape));
    ASSERT_TRUE(hour.gone(chooser)) << "the file dialog did not close";
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

namespace firstHour {

// A process's state as /proc tells it ('T' stopped, 'Z' ended but not
// reaped); 0 for none.
char processState(pid_t pid)
{
    const std::string stat = readFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(") ");
    return name == std::string::npos || name + 2 >= stat.size() ? 0 : stat[name + 2];
}

// The child process of parent that runs the program named name; 0 when
// there is none.
pid_t childRunning(pid_t parent, const std::string& name)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (name) state parent ...
        const std::string stat = readFileBytes(entry.path().string() + "/stat");
        const size_t open = stat.find(" ("), close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 2, close - open - 2) != name)
            continue;
        if (std::strtol(stat.c_str() + close + 4, nullptr, 10) == parent)
            return pid_t(std::stol(pid));
    }
    return 0;
}

// A setting only the quit writes: its save shows.
constexpr const char* kQuitsOwnSetting = "\"masterTune\"=";

std::string settingsFile(const ProgramRig& rig)
{
    return rig.file("config") + "/Quellwerk/user.reg";
}

// The file chooser (zenity) of "Save Instrument" opened, before any quit
// stored the settings, and stopped where asked (as a debugger or a hung
// desktop leaves it): its process in zenity.
void openZenityChooser(FirstHour& hour, bool stop, pid_t& zenity)
{
    ProgramRig& rig = hour.rig;
    ASSERT_EQ(readFileBytes(settingsFile(rig)).find(kQuitsOwnSetting), std::string::npos);
    const XWindow chooser = hour.openSaveChooser();
    ASSERT_NE(chooser, 0u) << "no file dialog:\n" << rig.log();
    zenity = childRunning(rig.programPid(), "zenity");
    ASSERT_GT(zenity, 0) << "the file dialog is no zenity of the program's";
    if (stop) {
        ASSERT_EQ(::kill(zenity, SIGSTOP), 0);
        ASSERT_TRUE(ServerProcess::waitFor([&] { return processState(zenity) == 'T'; }, e2e::kWaitMs));
    }
}

// The program ends (as end tells) with the chooser reaped, and its quit
// stored the settings.
void expectEndedWithTheChooser(ProgramRig& rig, pid_t zenity, const std::string& end)
{
    int status = 0;
    const bool ended = rig.waitForExit(e2e::kWaitMs, status);
    const char left = processState(zenity);
    // A chooser the program left behind goes with the test.
    if (left != 0 && readFileBytes("/proc/" + std::to_string(zenity) + "/comm") == "zenity\n")
        ::kill(zenity, SIGKILL);
    ASSERT_TRUE(ended) << "the program did not end:\n" << rig.log();
    EXPECT_EQ(e2e::describeEnd(status), end) << rig.log();
    EXPECT_EQ(left, 0) << "the file dialog outlived the program";
    const std::string stored = readFileBytes(settingsFile(rig));
    EXPECT_NE(stored.find(kQuitsOwnSetting), std::string::npos) << "the quit stored no settings:\n" << stored;
    for (const char* kept : {"\"AB AudioDevice\"=", "\"ContentDir\"="})
        EXPECT_NE(stored.find(kept), std::string::npos) << "the quit lost " << kept << "\n" << stored;
}

} // namespace firstHour

// A file chooser that does not end (stopped, as a debugger or a hung
// desktop leaves it) does not hold the program's quit: a logout's SIGTERM
// ends the chooser for good, and the program stores its settings and ends,
// the chooser reaped.
TEST_F(FirstHourFileDialogTest, AStoppedFileDialogDoesNotHoldTheQuit)
{
    ProgramRig& rig = hour().rig;
    pid_t zenity = 0;
    ASSERT_NO_FATAL_FAILURE(firstHour::openZenityChooser(hour(), true, zenity));
    ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
    firstHour::expectEndedWithTheChooser(rig, zenity, "exit status 0");
}

namespace firstHour {

// The X server gone while the file chooser is open, running or stopped
// (which no broken connection ends): the program ends as its quit does as
// far as that goes without a display, its settings stored, with an exit
// status that tells a failure and a line that says why; the chooser does
// not outlive it.
void expectEndWithoutDisplayWhileChoosing(FirstHour& hour, bool stopped)
{
    pid_t zenity = 0;
    ASSERT_NO_FATAL_FAILURE(openZenityChooser(hour, stopped, zenity));
    hour.rig.killXServer();
    expectEndedWithTheChooser(hour.rig, zenity, "exit status 1");
    EXPECT_NE(hour.rig.log().find("Gustwhirler: the connection to the display"), std::string::npos)
        << hour.rig.log();
}

} // namespace firstHour

TEST_F(FirstHourFileDialogTest, ALostDisplayEndsTheProgramWithTheFileDialogOpen)
{
    firstHour::expectEndWithoutDisplayWhileChoosing(hour(), false);
}

TEST_F(FirstHourFileDialogTest, ALostDisplayEndsTheProgramWithAStoppedFileDialogOpen)
{
    firstHour::expectEndWithoutDisplayWhileChoosing(hour(), true);
}

// Whatever a closed file chooser uncovers of the main window is painted at
// once, menu bar and panel, with no input to the program meanwhile: the
// window looks as it did before the chooser opened. The chooser closed
// with Esc; or its OK on the instrument's own name, the program's own
// question whether to replace the file answered "No" (its default, with
// Return), then Esc in the chooser that comes again (or the chooser's own
// question answered Cancel, then Esc). Each a few times, as
// the window stayed blank after some tries only.
TEST_F(FirstHourFileDialogTest, WhatAClosedFileDialogUncoversIsPaintedAtOnce)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;
    // The pointer where the click on "Save Instrument" leaves it, so that
    // the window shows the same under it before and after.
    rig.moveTo(e2e::kLibraryButtonX, e2e::libraryMenuRowY(FirstHour::kSaveInstrumentRow));
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    // The "Library" button keeps the look the click that opened its menu
    // left on it: left out of the comparison.
    const auto withoutLibraryButton = [&](std::vector<uint32_t> picture) {
        for (int32_t y = e2e::kLibraryButtonY - 12; y < e2e::kLibraryButtonY + 12; ++y)
            for (int32_t x = e2e::kLibraryButtonX - 34; x < e2e::kLibraryButtonX + 34; ++x)
                if (size_t at = size_t(y) * size_t(rig.windowWidth()) + size_t(x); at < picture.size())
                    picture[at] = 0;
        return picture;
    };
    const std::vector<uint32_t> before = withoutLibraryButton(rig.screenshot("closed-file-dialog-before.png"));

    constexpr int kRounds = 3;
    constexpr int kTimerQuietMs = uia::kQuietTicksBeforeSleep * uia::kDefaultTickPeriod;
    const struct {
        const char* name;
        bool replaceAnsweredNo;
    } closings[] = {{"cancel", false}, {"no-then-cancel", true}};
    for (const auto& closing : closings)
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(closing.name) + " " + std::to_string(round));
            XWindow chooser = hour.openSaveChooser();
            ASSERT_NE(chooser, 0u) << "no file dialog:\n" << rig.log();
            if (closing.replaceAnsweredNo) {
                ASSERT_TRUE(hour.pressKeyIn(chooser, XK_Return));
                // GTK's chooser may have completed the name to the file's
                // own, extension and all, as the folder it shows was read:
                // then it asks itself whether to replace the file, over
                // the chooser, and its Cancel (Esc) is the program's No.
                XWindow gtkQuestion = 0;
                ASSERT_TRUE(ServerProcess::waitFor(
                    [&] {
                        if (!rig.isViewable(chooser))
                            return true;
                        const XWindow focused = rig.focusedClient();
                        if (focused && focused != chooser && focused != rig.mainWindow())
                            gtkQuestion = focused;
                        return gtkQuestion != 0;
                    },
                    e2e::kWaitMs))
                    << "the file dialog did not close";
                if (gtkQuestion) {
                    ASSERT_TRUE(rig.waitUntilPainted(gtkQuestion, e2e::kWaitMs));
                    ASSERT_TRUE(hour.pressKeyIn(gtkQuestion, XK_Escape));
                    ASSERT_TRUE(hour.gone(gtkQuestion)) << "the chooser's question did not close";
                    ASSERT_TRUE(rig.waitUntilPainted(chooser, e2e::kWaitMs));
                }
            }
            if (closing.replaceAnsweredNo && !rig.isViewable(chooser)) {
                const XWindow question = rig.waitForDialog(e2e::kWaitMs);
                ASSERT_NE(question, 0u) << "no question whether to replace the file:\n" << rig.log();
                ASSERT_TRUE(rig.waitUntilPainted(question, e2e::kWaitMs));
                ASSERT_TRUE(hour.pressKeyIn(question, XK_Return));
                ASSERT_TRUE(hour.gone(question)) << "the question did not close";
                chooser = rig.waitForDialog(e2e::kWaitMs);
                ASSERT_NE(chooser, 0u) << "the file dialog did not come again:\n" << rig.log();
                ASSERT_TRUE(rig.waitUntilPainted(chooser, e2e::kWaitMs));
            }
            // The chooser open as long as a user keeps it, longer than the
            // program's timer ticks on after its last event: a tick would
            // also take in what the closing sent. Asleep, only an event
            // wakes the program.
            pauseMs(kTimerQuietMs + kTimerQuietMs / 2);
            ASSERT_TRUE(hour.pressKeyIn(chooser, XK_Escape));
            ASSERT_TRUE(hour.gone(chooser)) << "the file dialog did not close";
            std::vector<uint32_t> after;
            const bool painted = ServerProcess::waitFor(
                [&] {
                    after = withoutLibraryButton(rig.screenshot({}));
                    return after == before;
                },
                e2e::kWaitMs);
            if (!painted) {
                rig.screenshot(std::string("closed-file-dialog-") + closing.name + "-after.png");
                size_t differing = 0;
                for (size_t i = 0; i < std::min(after.size(), before.size()); ++i)
                    differing += after[i] != before[i] ? 1 : 0;
                FAIL() << differing << " of " << before.size()
                       << " pixels of the main window differ from before the file dialog opened";
            }
        }
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

namespace firstHour {

// How often the program's user-interface thread (its main thread) went to
// sleep and was woken so far.
long uiThreadWakeups(pid_t pid)
{
    const std::string status = readFileBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

} // namespace firstHour

// Idle with an instrument loaded the program sleeps as it does without
// one: nothing that did not change is drawn again, so its user-interface
// thread is not woken.
TEST(FirstHourTest, IdleWithAnInstrumentTheProgramSleeps)
{
    FirstHour hour({.seedSettings = true, .jack = true, .windowManager = false});
    ProgramRig& rig = hour.rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_NO_FATAL_FAILURE(startWithPiano(hour));
    // The pointer away from every control, and the timer's second of ticks
    // after the last event over.
    rig.moveTo(rig.windowWidth() - 2, 2);
    pauseMs(2500);
    constexpr int kIdleSeconds = 5;
    const long before = firstHour::uiThreadWakeups(rig.programPid());
    ASSERT_GE(before, 0) << "no wake-up count for the program";
    pauseMs(kIdleSeconds * 1000);
    const long wakeups = firstHour::uiThreadWakeups(rig.programPid()) - before;
    std::printf("idle with an instrument: %ld wake-ups in %d s\n", wakeups, kIdleSeconds);
    // A paint every tick would be 25 a second; a few stray ones are no loop.
    EXPECT_LT(wakeups, 2 * kIdleSeconds) << "the program keeps drawing while idle";
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

// Starts after a first one: a fresh HOME under a window manager, the JACK
// server that JACK_DEFAULT_SERVER names, a library the set-up filled and no
// settings, each test's first start to make them.
class FirstHourAgainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mHour = std::make_unique<FirstHour>(ProgramRig::Options{.seedSettings = false, .jack = true, .windowManager = true});
        if (!rig().unavailable().empty())
            GTEST_SKIP() << rig().unavailable();
        ASSERT_TRUE(rig().failure().empty()) << rig().failure();
        std::string output;
        ASSERT_TRUE(mHour->fillDefaultLibrary(output)) << output;
    }
    FirstHour& hour() { return *mHour; }
    ProgramRig& rig() { return mHour->rig; }

private:
    std::unique_ptr<FirstHour> mHour;
};

// A settings file cut short, as a full disk or a crash leaves it: the
// program's own file after a first start's OK, keeping its first 1,500
// bytes, which hold the device but not the routing (written after the MIDI
// ports) nor the library folder. The damage is told, then the program plays
// on the stored server on its first two outputs, as a first start does,
// without asking for the setup again.
TEST_F(FirstHourAgainTest, ASettingsFileCutShortStillPlays)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "cut-settings-first-setup.png"))
        << rig.log();
    hour.answerNotice();
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();

    constexpr size_t kKeptBytes = 1500;
    const std::string settings = rig.file("config") + "/Quellwerk/user.reg";
    const std::string whole = readFileBytes(settings);
    ASSERT_GT(whole.size(), kKeptBytes);
    const std::string cut = whole.substr(0, kKeptBytes);
    ASSERT_NE(cut.find("\"AB AudioDevice\""), std::string::npos) << cut;
    ASSERT_EQ(cut.find("\"AB OutputChannel 0\""), std::string::npos) << cut;
    writeFileBytes(settings, cut);

    ASSERT_TRUE(rig.launchProgram());
    const XWindow damage = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(damage, 0u) << "the damage was not told:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(damage, e2e::kWaitMs));
    hour.clickLastButton(damage); // "OK"
    ASSERT_TRUE(rig.waitForMainWindow()) << rig.log();
    EXPECT_EQ(rig.waitForWindow("Audio Setup", 1000), 0u) << "the stored server was not taken";
    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs))
        << "the program has no outputs on the server:\n" << rig.log();
    recorder.startRecording();
    ASSERT_TRUE(hour.choosePiano()) << rig.log();
    rig.screenshot("cut-settings-piano.png");
    EXPECT_NEAR(hour.a4CentsOff(firstHour::heardOn(recorder)), 0.0, 10.0)
        << "A4 not heard after a start with the settings file cut short:\n" << rig.log();
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}

// Two JACK servers, the program on the one JACK_DEFAULT_SERVER names; that
// one stops and starts again. The setup then opens on it, not on the silent
// clock that played meanwhile nor on the other server: OK at once plays on
// it again and stores it.
TEST_F(FirstHourAgainTest, TheSetupAfterALostServerStartsOnThatServer)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;
    JackTestServer other(ProgramRig::kSampleRate, 256);
    ASSERT_TRUE(other.ready()) << other.log();
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "lost-server-first-setup.png"))
        << rig.log();
    hour.answerNotice();
    // A load answered: the program has started its device again after the
    // setup's OK, so the server stops under the device it plays on.
    ASSERT_TRUE(hour.chooseOrgan()) << rig.log();
    {
        JackRecorder recorder(rig.jack().name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs))
            << "the program is not on the server:\n" << rig.log();
    }

    rig.jackServer().kill();
    const XWindow told = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(told, 0u) << "the lost server was not told:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(told, e2e::kWaitMs));
    hour.clickLastButton(told); // "No"
    ASSERT_TRUE(hour.gone(told));
    ASSERT_TRUE(rig.jackServer().restart()) << rig.jack().log();
    ASSERT_TRUE(rig.chooseMenuItem(FirstHour::kFileTitleX, FirstHour::kSetupRow));
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "lost-server-setup-again.png"))
        << rig.log();
    hour.answerNotice();
    ASSERT_TRUE(hour.choosePiano()) << rig.log();
    {
        JackRecorder recorder(rig.jack().name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs))
            << "the program is not on the server that came back:\n" << rig.log();
        recorder.startRecording();
        EXPECT_NEAR(hour.a4CentsOff(firstHour::heardOn(recorder)), 0.0, 10.0)
            << "nothing heard from the server that came back:\n" << rig.log();
    }
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
    const std::string settings = readFileBytes(rig.file("config") + "/Quellwerk/user.reg");
    EXPECT_NE(settings.find("\"AB AudioDevice\"=sz:\"" + rig.jack().name() + "\""), std::string::npos) << settings;
}

// A logout or a kill ends the program with SIGTERM: it ends as File > Quit
// does, without asking, and keeps what the setup chose. The next start
// opens no setup and plays on the device chosen.
TEST_F(FirstHourAgainTest, ASignalEndsTheProgramAsItsQuitDoes)
{
    FirstHour& hour = this->hour();
    ProgramRig& rig = hour.rig;
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    ASSERT_TRUE(hour.okInSetup(rig.waitForWindow("Audio Setup", e2e::kWaitMs), "signal-first-setup.png")) << rig.log();
    hour.answerNotice();
    ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(e2e::kWaitMs, status)) << "the program did not end:\n" << rig.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n" << rig.log();
    const std::string settings = readFileBytes(rig.file("config") + "/Quellwerk/user.reg");
    EXPECT_NE(settings.find("\"AB AudioDevice\"=sz:\"" + rig.jack().name() + "\""), std::string::npos) << settings;

    ASSERT_TRUE(rig.startProgram()) << "the main window did not show again:\n" << rig.log();
    EXPECT_EQ(rig.waitForWindow("Audio Setup", 2000), 0u) << "the setup opened again";
    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    EXPECT_TRUE(ServerProcess::waitFor([&] { return rig.connectOutputs(recorder); }, e2e::kWaitMs))
        << "the program is not on the server chosen:\n" << rig.log();
    ASSERT_TRUE(hour.quitAskingNothing()) << rig.log();
}
