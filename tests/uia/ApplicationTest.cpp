/*
 * Drives the application through init, message loop and exit, and checks main frame ownership,
 * link opening, version text and resource lookup. The frame and application subclasses append to
 * one global log, so comparing the whole log proves both which hooks ran and in what order. The
 * fixture empties that log and builds a new application for each test. Links go to a recording
 * opener kept in globals, so tests that install it put the previous one back.
 */
#include "platform/Resources.h"
#include "platform/UiWake.h"
#include "support/EnvironmentScope.h"
#include "support/TempDir.h"
#include "uia/AppFrame.h"
#include "uia/Application.h"
#include "uia/GuiSystem.h"
#include "vgl/Form.h"
#include "vgl/Switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace uia;

namespace {

// Shared by frame and application so that their calls interleave in one sequence.
std::vector<std::string> gLog;

class LoggingFrame : public AppFrame {
public:
    // Passing false makes create() report failure, which takes attachMainFrame down its failure
    // path.
    explicit LoggingFrame(bool createResult = true) : mCreateResult(createResult) {}
    ~LoggingFrame() override { gLog.push_back("frame deleted"); }
    bool create() override
    {
        gLog.push_back("create");
        return mCreateResult;
    }
    void destroy(bool initResult) override
    {
        // Logged before the base class call, so the entry stands ahead of whatever the base does.
        gLog.push_back(std::string("destroy ") + (initResult ? "true" : "false"));
        AppFrame::destroy(initResult);
    }

private:
    bool mCreateResult;
};

class TestApplication : public Application {
public:
    bool init() override
    {
        gLog.push_back("init");
        frameDuringInit = getMainFrame();
        if (quitAtOnce) {
            // The quit is requested before the loop starts, which lets runProgram return without
            // outside input. The frame is on the heap because destroyMainFrame, called from exit,
            // deletes it.
            auto* frame = new LoggingFrame;
            attachMainFrame(frame);
            frame->requestQuit();
        }
        return initResult;
    }
    void exit(bool result) override
    {
        gLog.push_back(std::string("exit ") + (result ? "true" : "false"));
        // Runs after the log entry, hence "exit true" precedes "destroy true" and "frame deleted".
        // With no frame attached it adds nothing to the log.
        destroyMainFrame();
    }
    bool initResult = true;
    bool quitAtOnce = false;
    AppFrame* frameDuringInit = nullptr;
};

// Tells "not called" apart from "called with an empty address". Nothing resets it automatically,
// so a test clears it before the step it checks.
bool gOpened = false;
std::string gOpenedUrl;
bool fakeOpener(const std::string& url)
{
    gOpened = true;
    gOpenedUrl = url;
    return true;
}

} // namespace

class ApplicationTest : public ::testing::Test {
protected:
    // Also drops entries left by frames that died at the end of an earlier test, after its last
    // comparison.
    void SetUp() override { gLog.clear(); }
    TestApplication app; // the first application of the process is the singleton
};

TEST_F(ApplicationTest, TheFirstApplicationIsTheSingletonAndTheEntryHandsItOut)
{
    EXPECT_EQ(getApplication(), &app);
    // Constructed while app is alive, so it must not take over the singleton.
    TestApplication second;
    EXPECT_EQ(getApplication(), &app);
    // The second argument decides here: 0 and -5 give the application, 1 gives null. A first
    // argument of 7 changes nothing.
    EXPECT_EQ(QWUIAEntry(0, 0), &app);
    EXPECT_EQ(QWUIAEntry(7, -5), &app);
    EXPECT_EQ(QWUIAEntry(0, 1), nullptr);
}

TEST_F(ApplicationTest, FailedInitSkipsTheLoopButStillExits)
{
    app.initResult = false;
    // A failed init still returns 0; the failure shows only in the false handed to exit.
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(gLog, (std::vector<std::string>{"init", "exit false"}));
}

TEST_F(ApplicationTest, ProgramRunsInitLoopAndExitInOrder)
{
    app.quitAtOnce = true;
    EXPECT_EQ(getMainFrame(), nullptr);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(gLog, (std::vector<std::string>{"init", "create", "exit true", "destroy true", "frame deleted"}));
    // Exit must clear the main frame link as well as delete the frame, or the global would dangle.
    EXPECT_EQ(getMainFrame(), nullptr);
    EXPECT_FALSE(app.isRunning());
}

TEST_F(ApplicationTest, MainFrameIsAttachedOnceAndAFailedCreateDestroysIt)
{
    ASSERT_TRUE(app.runInit());
    auto* failing = new LoggingFrame(false);
    // A failed create calls destroy(false) but neither deletes nor detaches the frame: the log has
    // no "frame deleted" entry.
    EXPECT_FALSE(app.attachMainFrame(failing));
    EXPECT_EQ(gLog, (std::vector<std::string>{"init", "create", "destroy false"}));
    EXPECT_EQ(getMainFrame(), failing); // stays attached
    // May live on the stack because the attach is refused while another frame is attached, so the
    // application does not take it over.
    LoggingFrame other;
    EXPECT_FALSE(app.attachMainFrame(&other));
    // Detaching hands the frame back undeleted, so the test deletes it itself. That comes before
    // runExit, whose destroyMainFrame then finds nothing attached.
    EXPECT_EQ(app.detachMainFrame(), failing);
    EXPECT_EQ(app.detachMainFrame(), nullptr);
    delete failing;
    app.runExit();
    EXPECT_EQ(getMainFrame(), nullptr);
}

TEST_F(ApplicationTest, OpenUrlRefusesNullAndHandsTheLinkToTheDesktop)
{
    const UrlOpener previous = setUrlOpener(fakeOpener);
    gOpened = false;
    EXPECT_FALSE(app.openUrl(nullptr));
    // Null is turned away before the opener is reached, not by the opener.
    EXPECT_FALSE(gOpened);
    EXPECT_TRUE(app.openUrl("https://example.org/"));
    EXPECT_EQ(gOpenedUrl, "https://example.org/");
    setUrlOpener(previous);
}

// The browser the desktop's opener starts gets the signals as a program
// started from the session has them: none blocked, though the program
// blocks its quit signals in its own threads for the one that takes them.
TEST_F(ApplicationTest, TheDesktopsOpenerStartsWithNoSignalBlocked)
{
    // This style runs the test again in a fresh process, which keeps the changed signal handling
    // and PATH out of the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        TempDir dir;
        const std::string opener = dir.file("xdg-open");
        // The signal mask survives exec, so grep reads in its own status the mask the opener was
        // started with. It matches only a SigBlk value made of zeros, and its exit status becomes
        // the script's.
        std::ofstream(opener) << "#!/bin/sh\nexec grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status\n";
        chmod(opener.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // The directory goes first so that this xdg-open is found before an installed one; the old
        // path stays behind it because the script needs grep.
        EnvironmentScope searched{{"PATH", dir.path() + ":" + (path ? path : "/usr/bin:/bin")}};
        // Must come before the opener starts: with no signals blocked in the parent, the check
        // would pass without proving anything.
        platform::installQuitSignals();
        setUrlOpener(nullptr);
        std::_Exit(app.openUrl("https://example.org/") ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

class LinkFrame : public AppFrame {
public:
    void resolveUrl(std::string& url, bool) override
    {
        if (url.rfind("instdir://", 0) == 0)
            url = "file:///opt/gustwhirler/" + url.substr(10);
    }
};

// A link switch in a form opens its address through the application, after
// the main frame has mapped it.
TEST_F(ApplicationTest, ALinkSwitchOpensItsAddressThroughTheApplication)
{
    const UrlOpener previous = setUrlOpener(fakeOpener);
    app.runInit();
    app.attachMainFrame(new LinkFrame);
    connectLinkSwitches();
    vgl::Form form;
    auto* link = new vgl::Switch;
    link->setRect({0, 0, 40, 20});
    link->setMode(vgl::Switch::kModeLink);
    link->setUrl("instdir://manual.html");
    form.addControl(link);
    gOpened = false;
    // A click needs both halves; the point 5,5 lies inside the 40 by 20 switch for each.
    for (int32_t action : {vgl::kActionPressed, vgl::kActionReleased}) {
        vgl::MouseButtonEvent e{5, 5, 0, vgl::kButtonLeft, action};
        form.dispatchEvent(vgl::kMouseButton, &e);
    }
    EXPECT_TRUE(gOpened);
    EXPECT_EQ(gOpenedUrl, "file:///opt/gustwhirler/manual.html");

    // The connection and the opener are global, so both are undone for the tests that follow.
    disconnectLinkSwitches();
    app.runExit();
    setUrlOpener(previous);
}

// The program's file version is its build's, as a version resource would
// give it (About shows it); appended to what the text holds.
TEST_F(ApplicationTest, FileVersionIsTheBuildsAndAppends)
{
    // The leading "v" must survive, which shows that the version is appended and does not replace
    // the text.
    std::string text = "v";
    setProgramVersion(nullptr);
    EXPECT_TRUE(app.getFileVersion(text));
    EXPECT_EQ(text, std::string("v") + platform::programFileVersion());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(v\d+\.\d+\.\d+)"))) << text;
    setProgramVersion("1.2.3");
    text = "v";
    EXPECT_TRUE(app.getFileVersion(text));
    EXPECT_EQ(text, "v1.2.3");
    // Null drops the override, so later tests see the build's version again.
    setProgramVersion(nullptr);
}

TEST_F(ApplicationTest, OpenResourceFindsEmbeddedFormsAndRefusesMissingOnes)
{
    EXPECT_NE(app.openResource(1, "PM", 1), nullptr);
    EXPECT_EQ(app.openResource(54321, "PM", 1), nullptr);
}
