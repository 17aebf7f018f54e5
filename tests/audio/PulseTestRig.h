/*
 * Gives audio tests a throwaway PulseAudio server, a recorder for what a sink plays and a port
 * object for a sink name. A PulseTestServer has to exist first and its ready() has to hold, since
 * the recorder and the device listing find the server through PULSE_SERVER, which it sets for the
 * whole process. The recorder's thread fills a buffer of fixed size and publishes its progress
 * through an atomic frame count that the test can poll.
 */
#pragma once

#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "audio/DirectSoundPort.h"
#include "platform/PulseDevices.h"

#include <pulse/simple.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// A PulseAudio server private to one test: its own runtime and home folders,
// null sinks at 44100 and 48000 Hz, and this process pointed at it through
// PULSE_SERVER for the test's length.
class PulseTestServer {
public:
    static constexpr const char* kSink44 = "gwnull44";
    static constexpr const char* kSink48 = "gwnull48";

    PulseTestServer()
    {
        std::string runtime = mFolder.file("run"), home = mFolder.file("home");
        mkdir(runtime.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        mSocket = runtime + "/native";
        mProcess.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--use-pid-file=no", "--disable-shm=yes", "--system=false", "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + mSocket, "-L",
                        std::string("module-null-sink sink_name=") + kSink44 + " rate=44100 channels=2 format=s16le",
                        "-L", std::string("module-null-sink sink_name=") + kSink48 + " rate=48000 channels=2 format=s16le"},
                       {{"XDG_RUNTIME_DIR", runtime}, {"HOME", home}}, mFolder.file("pulse.log"));
        const char* old = std::getenv("PULSE_SERVER");
        // An unset variable and an empty one are told apart, so that the destructor can restore
        // either exactly.
        mHadOld = old != nullptr;
        mOld = old ? old : "";
        setenv("PULSE_SERVER", ("unix:" + mSocket).c_str(), 1);
        // A started process isn't listening yet, so the device list is polled until both null
        // sinks show up; if the wait runs out first, ready() answers false.
        mReady = ServerProcess::waitFor([] { return platform::pulseDevices(500).sinks.size() >= 2; }, 10000);
    }
    ~PulseTestServer()
    {
        mProcess.stop();
        if (mHadOld)
            setenv("PULSE_SERVER", mOld.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    bool ready() const { return mReady; }
    std::string log() const { return mProcess.log(); }
    // Ends the server in mid-test; PULSE_SERVER keeps naming the dead socket until the destructor
    // runs.
    void kill() { mProcess.stop(); }

private:
    // Declared before mProcess, so the folder is destroyed after it.
    TempDir mFolder;
    ServerProcess mProcess;
    std::string mSocket, mOld;
    bool mHadOld = false;
    bool mReady = false;
};

// Records a sink's monitor as 16-bit stereo on a thread of its own.
class MonitorRecorder {
public:
    static constexpr size_t kChunk = 256;

    // Records at least frames frames (whole chunks).
    MonitorRecorder(const std::string& sink, uint32_t rate, size_t frames) : mWords((frames + kChunk) * 2, 0)
    {
        pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
        int error = 0;
        mStream = pa_simple_new(nullptr, "gwrecorder", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor",
                                &format, nullptr, nullptr, &error);
        if (mStream)
            mThread = std::thread([this] { run(); });
    }
    ~MonitorRecorder()
    {
        // The flag is looked at only between reads, so join() may wait for a chunk to finish. The
        // stream is freed after the join because the thread reads from it until then.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mStream)
            pa_simple_free(mStream);
    }
    bool ok() const { return mStream != nullptr; }
    size_t frames() const { return mFrames.load(std::memory_order_acquire); }
    const int16_t* words() const { return mWords.data(); }

private:
    void run()
    {
        int error = 0;
        // A chunk starts only when it fits whole: for 1000 requested frames the buffer holds 1256,
        // and the loop ends at 1024 because 1280 would not fit.
        while (!mStop && mFrames.load() + kChunk <= mWords.size() / 2) {
            size_t at = mFrames.load();
            if (pa_simple_read(mStream, mWords.data() + 2 * at, kChunk * 4, &error) < 0)
                break;
            // The release store pairs with the acquire load in frames(), so the samples below that
            // count are visible to whoever reads it.
            mFrames.store(at + kChunk, std::memory_order_release);
        }
    }

    pa_simple* mStream = nullptr;
    std::vector<int16_t> mWords;
    std::atomic<size_t> mFrames{0};
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Lists the server's devices into the process-wide tables the way the
// enumeration does, and answers the port for a sink.
inline std::unique_ptr<audio::DirectSoundPort> pulsePortFor(const std::string& sink)
{
    platform::PulseDevices devices = platform::pulseDevices();
    auto& table = audio::directSoundCaptureTable();
    table.clear();
    for (const auto& source : devices.sources)
        table.push_back({source.name, source.description});
    for (const auto& s : devices.sinks)
        if (s.name == sink)
            return std::make_unique<audio::DirectSoundPort>(s.description, s.driver, s.name);
    // The capture table has been replaced even when the sink isn't found.
    return nullptr;
}
