/*
 * Checks that openProgressWindow gives null while no script is in place, and that a living
 * ScriptedProgressWindows supplies the windows and records what they are told. Scripts nest by
 * scope: the innermost receives the windows, and its end hands them back to the one before.
 */
#include "platform/ProgressWindows.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressWindowsTest, WithoutAFactoryJobsRunWithoutAWindow)
{
    EXPECT_EQ(platform::openProgressWindow("loading", true, "loading patch: "), nullptr);
}

TEST(ProgressWindowsTest, ScriptedWindowsRecordWhatTheyShowAndCancelOnce)
{
    // Declared outside the block, since its records are read after the windows are gone.
    platform::ScriptedProgressWindows script(2);
    {
        auto fixed = platform::openProgressWindow("reloading samples", false, "");
        auto job = platform::openProgressWindow("/patches/a.qzi", true, "loading patch: ");
        ASSERT_NE(fixed, nullptr);
        ASSERT_NE(job, nullptr);
        EXPECT_FALSE(job->update({"loading... (10% finished)", "loading patch: ", 0.1}));
        // The second update cancels; the mark stays.
        EXPECT_TRUE(job->update({"loading... (20% finished)", "loading patch: ", 0.2}));
        EXPECT_TRUE(job->update({"loading... (30% finished)", "loading patch: ", 0.3}));
        EXPECT_FALSE(fixed->update({"a.wav", "loading: ", 0.5})) << "a window without Cancel never cancels";
    }
    ASSERT_EQ(script.opened().size(), 2u);
    // Records stand in opening order: 0 is the window without Cancel, 1 the job.
    const auto& job = script.opened()[1];
    EXPECT_EQ(job.heading, "/patches/a.qzi");
    EXPECT_EQ(job.text, "loading patch: ");
    EXPECT_TRUE(job.cancelable);
    ASSERT_EQ(job.updates.size(), 3u);
    EXPECT_EQ(job.updates[1].heading, "loading... (20% finished)");
    EXPECT_DOUBLE_EQ(job.updates[2].progress, 0.3);
    EXPECT_TRUE(job.closed);
    EXPECT_FALSE(script.opened()[0].cancelable);
}

TEST(ProgressWindowsTest, ScriptsNestAndRestoreTheFactoryBefore)
{
    platform::ScriptedProgressWindows outer;
    {
        platform::ScriptedProgressWindows inner;
        // The returned window is dropped at once; its record still counts.
        platform::openProgressWindow("inner", true, "");
        EXPECT_EQ(inner.opened().size(), 1u);
    }
    // The single record expected below also shows that the inner script's window never reached
    // this one.
    platform::openProgressWindow("outer", true, "");
    ASSERT_EQ(outer.opened().size(), 1u);
    EXPECT_EQ(outer.opened()[0].heading, "outer");
}

} // namespace
