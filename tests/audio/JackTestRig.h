#pragma once

#include "support/JackServerRegistry.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "platform/JackServers.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// A JACK server with the dummy driver, private to one test, run synchronously
// with a long client time-out so that a loaded test machine causes no
// dropouts; and a second
// client that records what our outputs play and feeds a signal to our inputs.
class JackTestServer {
public:
    // Stem of every test server's name, for finding their dead places in
    // JACK's server registry.
    static constexpr const char* kStem = "gwjack";

    JackTestServer(int rate, int period, int channels = 2)
        : mName(uniqueServerName(kStem)), mRate(rate), mPeriod(period), mChannels(channels)
    {
        if (!programAvailable("jackd")) {
            mError = "jackd is not installed on this machine";
            return;
        }
        mInstalled = true;
        start();
    }
    ~JackTestServer() { kill(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;
    bool ready() const { return mReady; }
    // False when there is no jackd to start: the only reason for a test to
    // skip rather than fail.
    bool installed() const { return mInstalled; }
    const std::string& name() const { return mName; }
    // Why the server is not ready, with jackd's output.
    std::string log() const { return mError.empty() ? mProcess.log() : mError; }
    // Ends the server as a user would, giving it time to leave JACK's
    // registry and files; what a killed one leaves behind is removed.
    void kill()
    {
        mProcess.stop(kStopMs);
        mReady = false;
        cleanUp();
    }
    // The same server started again after kill(), as a user starts it anew.
    bool restart()
    {
        kill();
        return mInstalled && start();
    }

private:
    bool start()
    {
        mError.clear();
        if (!claimRegistryPlace())
            return false;
        mProcess.start({"jackd", "-r", "-S", "-t", "5000", "-n", mName, "-d", "dummy", "-r", std::to_string(mRate),
                        "-p", std::to_string(mPeriod), "-C", std::to_string(mChannels), "-P",
                        std::to_string(mChannels)},
                       {{"JACK_NO_AUDIO_RESERVATION", "1"}}, mFolder.file("jackd-" + std::to_string(++mStarts) + ".log"));
        // Ready once its socket is there and a client can join it.
        mReady = ServerProcess::waitFor(
            [this] {
                auto names = platform::runningJackServers();
                if (std::find(names.begin(), names.end(), mName) == names.end())
                    return false;
                jack_status_t status{};
                jack_client_t* probe = jack_client_open(
                    "gwprobe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, mName.c_str());
                if (probe)
                    jack_client_close(probe);
                return probe != nullptr;
            },
            10000);
        if (!mReady)
            mError = "jackd did not start:\n" + mProcess.log();
        return mReady;
    }

    // jackd ends within 1-2 s on SIGTERM, longer when it waits for a stuck
    // client (5 s time-out) on a loaded machine; SIGKILL is the last resort.
    static constexpr int kStopMs = 20000;
    // Servers of parallel tests may hold every place for a while.
    static constexpr int kPlaceWaitMs = 30000;

    bool claimRegistryPlace()
    {
        JackServerRegistry registry;
        const bool free = ServerProcess::waitFor(
            [&] {
                registry.reclaimDeadPlaces(kStem);
                return registry.freePlaces() > 0;
            },
            kPlaceWaitMs);
        if (free)
            return true;
        mError = "JACK's server registry (" + std::string(JackServerRegistry::kDefaultFile) + ") has no free place:";
        for (const auto& place : registry.places())
            mError += "\n  pid " + std::to_string(place.pid) + " " + place.server;
        return false;
    }

    void cleanUp()
    {
        // A server that had to be killed leaves its socket and semaphores
        // behind, where every later search for servers would find them, and
        // its place in the registry.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(platform::kJackSocketFolder, ignored)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("jack_" + mName + "_", 0) == 0
                || (file.rfind("jack_sem.", 0) == 0 && file.find("_" + mName + "_") != std::string::npos))
                std::filesystem::remove(entry.path(), ignored);
        }
        if (mInstalled)
            JackServerRegistry().reclaimDeadPlaces(kStem);
    }

    TempDir mFolder;
    ServerProcess mProcess;
    std::string mName;
    int mRate;
    int mPeriod;
    int mChannels;
    int mStarts = 0;
    std::string mError;
    bool mInstalled = false;
    bool mReady = false;
};

// Values of the test signal: frame n of channel c is ±(n + 1) / 2^20, exact
// in a float up to 16 M frames, so every sample tells which frame it is.
inline float rampSample(uint64_t frame, int channel)
{
    float v = float(frame + 1) * (1.0f / 1048576.0f);
    return channel == 0 ? v : -v;
}

// Checks that a recording holds the ramp without a gap or repeat from its
// first non-zero sample on; answers the number of ramp frames found, or -1.
inline long checkRamp(const std::vector<float>& recorded, int channel, size_t count)
{
    size_t first = 0;
    while (first < count && recorded[first] == 0.0f)
        ++first;
    if (first == count)
        return 0;
    float start = recorded[first] * (channel == 0 ? 1.0f : -1.0f) * 1048576.0f;
    uint64_t frame = uint64_t(start) - 1;
    for (size_t i = first; i < count; ++i, ++frame)
        if (recorded[i] != rampSample(frame, channel))
            return -1;
    return long(count - first);
}

class JackRecorder {
public:
    static constexpr size_t kCapacity = 1 << 20;

    explicit JackRecorder(const std::string& server)
    {
        // Servers of parallel tests starting and stopping can make a join
        // fail for a moment.
        for (int attempt = 0; attempt < 3 && !mClient; ++attempt) {
            jack_status_t status{};
            mClient = jack_client_open("gwrecorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                       &status, server.c_str());
            if (!mClient)
                ServerProcess::waitFor([] { return false; }, 100);
        }
        if (!mClient)
            return;
        for (int c = 0; c < 2; ++c) {
            mIn[c] = jack_port_register(mClient, ("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
            mOut[c] = jack_port_register(mClient, ("out_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            mRecorded[c].assign(kCapacity, 0.0f);
        }
        jack_set_process_callback(mClient, onProcess, this);
        jack_activate(mClient);
    }
    ~JackRecorder()
    {
        if (mClient)
            jack_client_close(mClient);
    }
    bool ok() const { return mClient != nullptr; }
    jack_client_t* client() const { return mClient; }

    // Connects our port's outputs to the recorder and the recorder's signal
    // to our port's inputs.
    bool connectTo(const std::string& ourClient)
    {
        bool ok = true;
        for (int c = 0; c < 2; ++c) {
            std::string n = std::to_string(c + 1);
            ok &= jack_connect(mClient, (ourClient + ":out_" + n).c_str(), jack_port_name(mIn[c])) == 0;
            ok &= jack_connect(mClient, jack_port_name(mOut[c]), (ourClient + ":in_" + n).c_str()) == 0;
        }
        return ok;
    }
    void startRecording() { mRecording.store(true); }
    size_t recordedFrames() const { return mCount.load(std::memory_order_acquire); }
    const std::vector<float>& recorded(int channel) const { return mRecorded[channel]; }

private:
    static int onProcess(jack_nframes_t frames, void* self)
    {
        auto* r = static_cast<JackRecorder*>(self);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(r->mOut[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = rampSample(r->mPlayed + i, c);
        }
        r->mPlayed += frames;
        if (!r->mRecording.load(std::memory_order_acquire))
            return 0;
        size_t at = r->mCount.load(std::memory_order_relaxed);
        size_t n = std::min<size_t>(frames, kCapacity - at);
        for (int c = 0; c < 2; ++c)
            std::memcpy(r->mRecorded[c].data() + at, jack_port_get_buffer(r->mIn[c], frames), n * sizeof(float));
        r->mCount.store(at + n, std::memory_order_release);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mIn[2] = {};
    jack_port_t* mOut[2] = {};
    std::vector<float> mRecorded[2];
    std::atomic<size_t> mCount{0};
    std::atomic<bool> mRecording{false};
    uint64_t mPlayed = 0;
};
