/*
 * Checks that streaming stays off when the extension cannot be loaded: the load fails, and
 * starting a client turns the settings off.
 */
#include "Engine/Samples/StreamingExtension.h"

#include <gtest/gtest.h>

namespace {

// Puts back two shared flags that initialiseStreaming() changes, so later tests find the old
// values even when an expectation fails.
class SettingsScope {
public:
    SettingsScope() : mEnabled(HsxSettings::enableHSX), mUnavailable(hsxUnavailable) {}
    ~SettingsScope()
    {
        HsxSettings::enableHSX = mEnabled;
        hsxUnavailable = mUnavailable;
    }

private:
    bool mEnabled;
    bool mUnavailable;
};

TEST(StreamingExtensionTest, TheExtensionIsNotInstalled)
{
    EXPECT_EQ(loadHsxExtension(), 0);
    EXPECT_FALSE(hsxExtensionLoaded());
    unloadHsxExtension();
    StreamWorker::wake();
    StreamWorker::sync(true);
}

TEST(StreamingExtensionTest, WithoutAClientStreamingStaysOff)
{
    SettingsScope scope;
    HsxSettings::enableHSX = true;
    hsxUnavailable = false;
    EXPECT_EQ(hsxBufferSize(), HsxSettings::bufferSizeHSX.load());
    EXPECT_EQ(hsxVoiceCount(), HsxSettings::numVoicesHSX.load());

    // Starts at 5 so that the -1 afterwards can only come from the call.
    int32_t clientId = 5;
    initialiseStreaming(clientId);
    EXPECT_EQ(clientId, -1);
    EXPECT_TRUE(hsxUnavailable);
    EXPECT_FALSE(HsxSettings::enableHSX);
    EXPECT_EQ(hsxBufferSize(), 0);
    EXPECT_EQ(hsxVoiceBufferSize(), 0);
    EXPECT_EQ(hsxVoiceCount(), 0);
    unregisterStreamClient(clientId);
    EXPECT_EQ(clientId, -1);
}

} // namespace
