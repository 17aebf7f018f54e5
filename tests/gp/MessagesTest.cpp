/*
 * Exercises message boxes, their caption, the debug trace and the fatal error exit without a
 * person at the screen. A scripted handler stands in for the user and records what was shown,
 * while a sink or captured standard error takes the plain output. Caption, handler and sink are
 * shared by the whole process, so the fixture clears the caption after a test, each script lives
 * only inside its own block, and a replaced sink is put back. The fatal error cases run as death
 * tests in a child process, so what they set there does not reach the other tests.
 */
#include "gp/Messages.h"

#include "platform/UserMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class MessagesTest : public ::testing::Test {
protected:
    // The caption outlives a test, and the first check of the Caption test expects it to be empty,
    // so it is cleared with "" here; a null pointer would select the built-in caption instead.
    void TearDown() override { setMessageCaption(""); }
};

TEST_F(MessagesTest, Caption)
{
    EXPECT_EQ(messageCaption(), "");
    EXPECT_EQ(setMessageCaption("ZVL Gustwhirler"), 1);
    EXPECT_EQ(messageCaption(), "ZVL Gustwhirler");
    // Of 300 characters the first 255 are kept; the rest are dropped without an error.
    const std::string longText(300, 'c');
    setMessageCaption(longText.c_str());
    EXPECT_EQ(messageCaption(), std::string(255, 'c'));
    // Null and empty differ: null brings back "Quellwerk", while "" leaves the caption empty.
    setMessageCaption(nullptr);
    EXPECT_EQ(messageCaption(), "Quellwerk");
    setMessageCaption("");
    EXPECT_EQ(messageCaption(), "");
}

TEST_F(MessagesTest, ButtonSetsAndTheirDefaultButton)
{
    using Labels = std::vector<std::string>;
    // The numbers are cast to the enums so that sets which do not exist can be tried too: 9 and -1
    // fall back to a lone OK button. A default answer that the set does not offer selects the
    // first button, so {2, kAnswerCancel} gives index 0 of Yes/No, while {3, kAnswerCancel} gives
    // index 2 of Yes/No/Cancel.
    const struct {
        int buttons;
        int defaultAnswer;
        Labels labels;
        int defaultButton;
    } cases[] = {
        {0, kAnswerNoPreference, {"OK"}, 0},
        {0, kAnswerCancel, {"OK"}, 0},
        {1, kAnswerCancel, {"OK", "Cancel"}, 1},
        {1, kAnswerOk, {"OK", "Cancel"}, 0},
        {2, kAnswerNo, {"Yes", "No"}, 1},
        {2, kAnswerCancel, {"Yes", "No"}, 0},
        {3, kAnswerNo, {"Yes", "No", "Cancel"}, 1},
        {3, kAnswerCancel, {"Yes", "No", "Cancel"}, 2},
        {3, kAnswerNoPreference, {"Yes", "No", "Cancel"}, 0},
        {4, kAnswerCancel, {"Retry", "Cancel"}, 1},
        {5, kAnswerRetry, {"Abort", "Retry", "Ignore"}, 1},
        {5, kAnswerIgnore, {"Abort", "Retry", "Ignore"}, 2},
        {5, kAnswerYes, {"Abort", "Retry", "Ignore"}, 0},
        {9, kAnswerCancel, {"OK"}, 0},
        {-1, kAnswerNoPreference, {"OK"}, 0},
    };
    setMessageCaption("Caption");
    for (const auto& c : cases) {
        // The scripted label is empty because the answer does not matter here; a new script for
        // each case keeps shown() at exactly one message.
        platform::ScriptedUserMessages script({""});
        showMessageBox("Question?", static_cast<MessageButtons>(c.buttons), static_cast<MessageAnswer>(c.defaultAnswer));
        ASSERT_EQ(script.shown().size(), 1u);
        const auto& shown = script.shown()[0];
        EXPECT_EQ(shown.buttons, c.labels) << c.buttons << "/" << c.defaultAnswer;
        EXPECT_EQ(shown.defaultButton, c.defaultButton) << c.buttons << "/" << c.defaultAnswer;
        EXPECT_EQ(shown.caption, "Caption");
        EXPECT_EQ(shown.text, "Question?");
    }
}

TEST_F(MessagesTest, AnswersOfThePressedButtons)
{
    // The script presses a button by its label, and the answer has to follow from that label's
    // place in the set, not from the place alone: the second button means Cancel in one set and No
    // in another.
    const struct {
        MessageButtons buttons;
        const char* press;
        MessageAnswer answer;
    } cases[] = {
        {kButtonsOk, "OK", kAnswerOk},
        {kButtonsOkCancel, "Cancel", kAnswerCancel},
        {kButtonsYesNo, "Yes", kAnswerYes},
        {kButtonsYesNo, "No", kAnswerNo},
        {kButtonsYesNoCancel, "Cancel", kAnswerCancel},
        {kButtonsRetryCancel, "Retry", kAnswerRetry},
        {kButtonsAbortRetryIgnore, "Abort", kAnswerAbort},
        {kButtonsAbortRetryIgnore, "Ignore", kAnswerIgnore},
    };
    for (const auto& c : cases) {
        platform::ScriptedUserMessages script({c.press});
        EXPECT_EQ(showMessageBox("?", c.buttons), c.answer) << c.press;
    }
}

TEST_F(MessagesTest, AMessageNobodyAnswersCommitsToNothing)
{
    // The answer for each set when no valid button was pressed: Cancel where it is offered,
    // otherwise No, Abort, or OK where that is the only button.
    const struct {
        MessageButtons buttons;
        MessageAnswer answer;
    } cases[] = {
        {kButtonsOk, kAnswerOk},           {kButtonsOkCancel, kAnswerCancel},   {kButtonsYesNo, kAnswerNo},
        {kButtonsYesNoCancel, kAnswerCancel}, {kButtonsRetryCancel, kAnswerCancel}, {kButtonsAbortRetryIgnore, kAnswerAbort},
    };
    for (const auto& c : cases) {
        // No script left, a label that is not offered, and a handler that
        // answers a button that does not exist.
        platform::ScriptedUserMessages script({"Maybe"});
        // The first call meets the label "Maybe", the second an exhausted script. kAnswerYes is
        // passed as the default to show that a preselected button is not taken for an answer, even
        // in the sets that offer Yes.
        EXPECT_EQ(showMessageBox("?", c.buttons, kAnswerYes), c.answer);
        EXPECT_EQ(showMessageBox("?", c.buttons, kAnswerYes), c.answer);
        // This replaces the script's handler. Index 7 lies beyond every set, as the largest has
        // three buttons, 0 to 2.
        platform::setUserMessageHandler([](const platform::UserMessage&) { return 7; });
        EXPECT_EQ(showMessageBox("?", c.buttons, kAnswerYes), c.answer);
    }
    // Without any handler the message goes to standard error, unanswered.
    testing::internal::CaptureStderr();
    // The message box adds the line end itself, which debugTrace does not do.
    EXPECT_EQ(showMessageBox("Save changes?", kButtonsYesNo), kAnswerNo);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Save changes?\n");
}

TEST_F(MessagesTest, NullTextShowsAnEmptyMessage)
{
    platform::ScriptedUserMessages script({"OK"});
    EXPECT_EQ(showMessageBox(nullptr), kAnswerOk);
    EXPECT_EQ(script.shown().at(0).text, "");
}

// The sink receives nothing but the text, so it collects into this global, which the test clears
// before each trace it compares.
std::string traced;
void captureTrace(const char* text)
{
    traced += text;
}

TEST_F(MessagesTest, DebugTraceCutsAt511Characters)
{
    // The earlier sink is kept so that it can be put back below; the last part of the test needs
    // it for its text to reach standard error.
    const auto previous = platform::setDebugOutputSink(captureTrace);
    traced.clear();
    debugTrace("%s %d \n", "fill", 42);
    EXPECT_EQ(traced, "fill 42 \n");

    traced.clear();
    const std::string long600(600, 'x');
    // 600 characters go in and 511 come out; the cut applies to the formatted text, not to the
    // format.
    debugTrace("%s", long600.c_str());
    EXPECT_EQ(traced, std::string(511, 'x'));

    traced.clear();
    debugTrace("no line end");
    EXPECT_EQ(traced, "no line end");
    platform::setDebugOutputSink(previous);

    testing::internal::CaptureStderr();
    debugTrace("to %s", "stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr");
}

TEST_F(MessagesTest, DebugTraceFromManyThreads)
{
    std::vector<std::thread> threads;
    // Capturing starts before the first thread and is read after the last join, so it covers all 4
    // x 50 lines. The order between threads is left open; only one line is looked for, and it must
    // be in one piece.
    testing::internal::CaptureStderr();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                debugTrace("thread %d line %d\n", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("thread 3 line 49\n"), std::string::npos);
}

TEST(FatalErrorDeathTest, ReportsFileAndLineAndEndsWithCodeOne)
{
    // Without a caption the text starts directly with "Error"; with one, as below, the caption and
    // a colon come first.
    EXPECT_EXIT(fatalError("Engine/Voice.cpp", 321), ::testing::ExitedWithCode(1), "^Error Engine/Voice\\.cpp:321\n$");
    EXPECT_EXIT(
        {
            setMessageCaption("ZVL Gustwhirler");
            fatalError("a.cpp", 7);
        },
        ::testing::ExitedWithCode(1), "^ZVL Gustwhirler: Error a\\.cpp:7\n$");
}

TEST(FatalErrorDeathTest, TheTextIsCutTo99Characters)
{
    // "Error " takes 6 characters, so 93 of the 200 letters fill the 99; the colon and the line
    // number 5 fall away, and the line end still follows the cut.
    const std::string path(200, 'p');
    EXPECT_EXIT(fatalError(path.c_str(), 5), ::testing::ExitedWithCode(1), "^Error p{93}\n$");
}

TEST(FatalErrorDeathTest, OpenStreamsAreFlushed)
{
    // The pattern asks for the earlier text in front of the error line, so output written before
    // the fatal error must not be lost or come after it.
    EXPECT_EXIT(
        {
            std::fprintf(stdout, "buffered");
            std::fputs("unflushed text\n", stderr);
            fatalError("x.cpp", 1);
        },
        ::testing::ExitedWithCode(1), "unflushed text\nError x\\.cpp:1");
}

TEST(FatalErrorDeathTest, OnlyTheFirstFatalErrorIsReported)
{
    // A fatal error raised while the first one is being shown ends the
    // program at once, without a second message.
    EXPECT_EXIT(
        {
            platform::setUserMessageHandler([](const platform::UserMessage& m) {
                std::fprintf(stderr, "shown: %s\n", m.text.c_str());
                fatalError("second.cpp", 2);
                return 0;
            });
            fatalError("first.cpp", 1);
        },
        ::testing::ExitedWithCode(1), "^shown: Error first\\.cpp:1\n$");

    // Another thread failing meanwhile waits for the first report to end the program.
    EXPECT_EXIT(
        {
            platform::setUserMessageHandler([](const platform::UserMessage& m) {
                std::fprintf(stderr, "shown: %s\n", m.text.c_str());
                // The thread is detached because joining one that waits for the program to end
                // would hang the handler. The pause gives it time to reach its own fatalError
                // while the first report is still under way.
                std::thread other([] { fatalError("other.cpp", 3); });
                other.detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return 0;
            });
            fatalError("first.cpp", 1);
        },
        ::testing::ExitedWithCode(1), "^shown: Error first\\.cpp:1\n$");
}

} // namespace
