// libjack's and ALSA's own output goes through our debug output, one line
// each, and is left out where a failure is only an answer; without a
// sequencer the reason and the remedy are one plain line.
#include "platform/AlsaSequencer.h"
#include "platform/LibraryMessages.h"
#include "platform/UserMessages.h"

#include "support/DebugLines.h"
#include "support/ServerProcess.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

class LibraryMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::routeLibraryMessages(); }

    std::vector<std::string> lines() { return mTerminal.lines(); }

    // A JACK client for a server that does not run.
    static void joinNoServer()
    {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("gwtest", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                 &status, uniqueServerName("gwnoserver").c_str());
        if (client)
            jack_client_close(client);
    }

    // An ALSA PCM device that the configuration does not know.
    static void openNoDevice()
    {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "gw_no_such_device", SND_PCM_STREAM_PLAYBACK, 0) == 0)
            snd_pcm_close(pcm);
    }

    DebugLines mTerminal;
};

} // namespace

TEST_F(LibraryMessagesTest, TheLibrariesLinesComeThroughOurOutputOneLineEach)
{
    joinNoServer();
    openNoDevice();
    const std::vector<std::string> got = lines();
    bool jack = false, alsa = false;
    for (const std::string& line : got) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n') << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        jack = jack || line.rfind("JACK: ", 0) == 0;
        alsa = alsa || line.rfind("ALSA lib ", 0) == 0;
    }
    EXPECT_TRUE(jack) << "no line of libjack's";
    EXPECT_TRUE(alsa) << "no line of ALSA's";
}

TEST_F(LibraryMessagesTest, FailuresThatAreAnswersAreLeftOut)
{
    {
        platform::QuietLibraryMessages quiet;
        joinNoServer();
        {
            platform::QuietLibraryMessages nested;
            openNoDevice();
        }
        openNoDevice();
    }
    EXPECT_TRUE(lines().empty()) << lines().front();
    // Quiet ends with its scope.
    openNoDevice();
    EXPECT_FALSE(lines().empty());
}

TEST_F(LibraryMessagesTest, WithoutASequencerOneLineSaysWhyAndWhatToDo)
{
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    platform::AlsaSequencer sequencer;
    EXPECT_FALSE(sequencer.open("gwtest", [](int, const uint8_t*, size_t, int64_t) {}));
    EXPECT_LT(sequencer.openError(), 0);
    EXPECT_EQ(sequencer.openFailure(),
              "the ALSA sequencer (/dev/snd/seq) is not there; load its kernel module with \"sudo modprobe snd-seq\"");
    // ALSA's own "open /dev/snd/seq failed" is left to that line.
    EXPECT_TRUE(lines().empty()) << lines().front();
}
