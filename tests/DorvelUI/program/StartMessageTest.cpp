// The boxes and the setup the program shows as it starts, before the user
// has touched its main window: each shows and waits for its answer however
// earlier runs left the display, also where the key that answered an
// earlier box stayed down and the server repeats it to whichever window has
// the focus. Only a press made while a box is up answers it.
#include "ProgramRig.h"
#include "ProgramTestSupport.h"

#include "DorvelUI/Shell/Edition.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

// A namespace of its own: the test programs compile as one unit.
namespace startMessage {

// How long a box that has the focus must stay up while Return is held: the
// server repeats a held key 660 ms after its press, then every 40 ms.
constexpr int kHeldMs = 2000;

// The settings file cut off in its last line, as a full disk leaves it:
// what comes before is read, and the file counts as damaged.
std::string cutInItsLastLine(const std::string& settings)
{
    return settings + "\"AB Au";
}

// Return held down on the display for the object's lifetime, as a driver
// stopped between a key's press and its release leaves it: every answer
// is a press of its own (the key let go and pressed again), after which
// the key stays down.
class HeldReturn {
public:
    explicit HeldReturn(ProgramRig& rig) : mRig(rig) { mRig.key(XK_Return, true); }
    ~HeldReturn() { mRig.key(XK_Return, false); }
    HeldReturn(const HeldReturn&) = delete;
    HeldReturn& operator=(const HeldReturn&) = delete;
    void pressAgain()
    {
        mRig.key(XK_Return, false);
        pauseMs(60);
        mRig.key(XK_Return, true);
    }

private:
    ProgramRig& mRig;
};

// The window titled title other than except that shows next, once it has
// the keyboard focus and has stayed up kHeldMs with Return held, pictured
// as shot; 0 when none shows, or one that shows goes by itself.
XWindow boxThatWaits(ProgramRig& rig, const std::string& title, const std::string& shot, XWindow except = 0)
{
    XWindow box = 0;
    ServerProcess::waitFor(
        [&] {
            box = rig.waitForWindow(title, 1);
            return box && box != except;
        },
        e2e::kWaitMs);
    if (!box || box == except) {
        ADD_FAILURE() << "no window \"" << title << "\" showed:\n" << rig.log();
        return 0;
    }
    if (!ServerProcess::waitFor([&] { return rig.focusedClient() == box || !rig.isViewable(box); }, e2e::kWaitMs)
        || !rig.isViewable(box)) {
        ADD_FAILURE() << "\"" << title << "\" went before it had the focus:\n" << rig.log();
        return 0;
    }
    pauseMs(kHeldMs);
    if (!rig.isViewable(box)) {
        ADD_FAILURE() << "\"" << title << "\" went by itself while Return was held";
        return 0;
    }
    rig.waitUntilSettled(box, e2e::kWaitMs);
    rig.screenshot(box, shot);
    return box;
}

bool gone(ProgramRig& rig, XWindow window)
{
    return ServerProcess::waitFor([&] { return !rig.isViewable(window); }, e2e::kWaitMs);
}

// The main window's close box; true when the program then ended well.
bool closedByItsCloseBox(ProgramRig& rig)
{
    rig.clickCloseBox();
    int status = 0;
    return rig.waitForExit(e2e::kWaitMs, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace startMessage

// On one display: a start with a damaged settings file whose box is
// answered with Return, and the program ended by its main window's close
// box; then starts with the file damaged again, where the earlier answer's
// Return stayed down. Each shows the box before the main window and keeps
// it up while the key repeats, until a press of its own answers it.
TEST(StartMessageTest, TheDamagedSettingsBoxWaitsAtEveryStartWhereAnEarlierAnswersReturnStayedDown)
{
    using namespace startMessage;
    constexpr int kLaterStarts = 4;
    ProgramRig rig({.seedSettings = true, .jack = true, .windowManager = true});
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    const std::string settings = rig.file("config") + "/Quellwerk/user.reg";
    const std::string damaged = cutInItsLastLine(readFileBytes(settings));

    // The first start on a fresh display: its box answered with Return's
    // press, whose release never comes.
    writeFileBytes(settings, damaged);
    ASSERT_TRUE(rig.launchProgram());
    const XWindow first = rig.waitForWindow(dorvel::kProductName, e2e::kWaitMs);
    ASSERT_NE(first, 0u) << "the damage was not told:\n" << rig.log();
    ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.focusedClient() == first; }, e2e::kWaitMs));
    ASSERT_TRUE(rig.waitUntilSettled(first, e2e::kWaitMs));
    rig.screenshot(first, "start-damaged-box-0.png");
    HeldReturn held(rig);
    ASSERT_TRUE(gone(rig, first)) << "Return did not answer the box";
    ASSERT_TRUE(rig.waitForMainWindow()) << rig.log();
    ASSERT_TRUE(closedByItsCloseBox(rig)) << rig.log();

    int waited = 0;
    for (int start = 1; start <= kLaterStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::filesystem::remove(settings + ".damaged");
        writeFileBytes(settings, damaged);
        ASSERT_TRUE(rig.launchProgram());
        const XWindow box = boxThatWaits(rig, dorvel::kProductName, "start-damaged-box-" + std::to_string(start) + ".png");
        ASSERT_NE(box, 0u);
        ++waited;
        EXPECT_EQ(rig.waitForWindow(dorvel::kShortName, 1), 0u) << "the main window came before the box's answer";
        const auto [width, height] = rig.sizeOf(box);
        EXPECT_GT(width, 400) << "not the damaged file's box";
        EXPECT_GT(height, 100) << "not the damaged file's box";
        held.pressAgain();
        ASSERT_TRUE(gone(rig, box)) << "a press of its own did not answer the box";
        ASSERT_TRUE(rig.waitForMainWindow()) << rig.log();
        ASSERT_TRUE(closedByItsCloseBox(rig)) << rig.log();
        EXPECT_EQ(readFileBytes(settings + ".damaged"), damaged) << "the damaged file was not kept";
    }
    std::printf("the damaged settings box waited for its answer at %d of %d starts with Return held\n", waited,
                kLaterStarts);
}

// A start where the settings file is damaged, asks for more streaming than
// the program streams with and names no audio device, with Return held
// down since before the start: the damage's box, then the streaming box,
// then the audio setup each show and wait while the key repeats, and a
// press of its own answers each (the setup's OK).
TEST(StartMessageTest, TheStartsBoxesAndTheSetupWaitWhileReturnIsHeld)
{
    using namespace startMessage;
    ProgramRig rig({.seedSettings = true, .jack = true, .windowManager = true});
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    const std::string settings = rig.file("config") + "/Quellwerk/user.reg";
    std::string text = readFileBytes(settings);
    const size_t device = text.find("\"AB AudioDevice\"");
    ASSERT_NE(device, std::string::npos) << text;
    text.erase(device, text.find('\n', device) + 1 - device);
    text += "\"bufferSizeVoiceHSX\"=dword:7fffffff\n"; // a window no voice can have
    writeFileBytes(settings, cutInItsLastLine(text));

    HeldReturn held(rig);
    ASSERT_TRUE(rig.launchProgram());
    const XWindow damage = boxThatWaits(rig, dorvel::kProductName, "start-held-damaged.png");
    ASSERT_NE(damage, 0u);
    held.pressAgain();
    ASSERT_TRUE(gone(rig, damage));
    const XWindow streaming = boxThatWaits(rig, dorvel::kProductName, "start-held-streaming.png", damage);
    ASSERT_NE(streaming, 0u);
    held.pressAgain();
    ASSERT_TRUE(gone(rig, streaming));
    ASSERT_TRUE(rig.waitForMainWindow()) << rig.log();
    const XWindow setup = boxThatWaits(rig, "Audio Setup", "start-held-setup.png");
    ASSERT_NE(setup, 0u);
    held.pressAgain();
    ASSERT_TRUE(gone(rig, setup)) << "Return did not press the setup's OK";
    // After the setup the program may say that the sample rate changed.
    if (const XWindow notice = rig.waitForDialog(1000)) {
        held.pressAgain();
        EXPECT_TRUE(gone(rig, notice));
    }
    ASSERT_TRUE(closedByItsCloseBox(rig)) << rig.log();
    const std::string stored = readFileBytes(settings);
    EXPECT_NE(stored.find("\"AB AudioDevice\"=sz:\"" + rig.jack().name() + "\""), std::string::npos)
        << "the setup's OK did not choose the device:\n" << stored;
}
