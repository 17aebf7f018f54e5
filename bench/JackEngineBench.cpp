// End to end: the engine with many sustained voices, driven by its audio
// client through the JACK port of a private jackd with the dummy driver, for
// a stretch of real time. Counts missed deadlines two ways: the server's
// xruns, and device blocks whose render took longer than the period.
//
// args: voices, period frames. GW_JACK_BENCH_SECONDS sets the run's length
// (30 s unless told).

#include "BenchStatistics.h"
#include "EngineClient/EngineAudioClient.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "audio/AudioSystem.h"
#include "platform/JackServers.h"
#include "support/NullSettings.h"
#include "support/ServerProcess.h"
#include "support/engine/EngineTestPeer.h"

#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

// The server, the engine, the sample and the deadline arithmetic share this rate. A period of 128
// frames is thus 128 * 1e6 / 44100, about 2902 us.
constexpr int kRate = 44100;

int runSeconds()
{
    // Text that atoi cannot read gives 0, which the clamp below turns into a run of one second, as
    // it does for negative values.
    const char* text = std::getenv("GW_JACK_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 30;
    return std::max(seconds, 1);
}

// The client with a stopwatch around each device block's render.
class TimedClient : public EngineAudioClient {
public:
    TimedClient(EngineHost& host, SettingsStoreBase* settings) : EngineAudioClient(&host, settings) {}
    void render(float* const* in, float* const* out, int32_t inCount, int32_t outCount,
                int32_t frames) noexcept override
    {
        const auto begin = std::chrono::steady_clock::now();
        // The audio thread's CPU time from block to block: the server's
        // wake-ups and the port's work around the render count too.
        const double cpu = threadCpuNanoseconds();
        // A block count of zero marks the start of a measured stretch. Setting blocks back to 0
        // from outside therefore makes the next block take fresh first stamps, with no separate
        // reset for them.
        if (blocks.load(std::memory_order_relaxed) == 0) {
            firstCpuNs.store(cpu, std::memory_order_relaxed);
            firstAt.store(begin.time_since_epoch().count(), std::memory_order_relaxed);
        }
        // Both stamps are taken at the start of a block, so the stretch from first to last covers
        // whole block-to-block intervals and leaves out the last block's own render.
        lastCpuNs.store(cpu, std::memory_order_relaxed);
        lastAt.store(begin.time_since_epoch().count(), std::memory_order_relaxed);
        // The policy is asked for once, on the audio thread itself because pthread_self names the
        // calling thread. The initial -1 means not asked yet.
        if (policy.load(std::memory_order_relaxed) < 0) {
            int p = 0;
            sched_param param{};
            pthread_getschedparam(pthread_self(), &p, &param);
            policy.store(p, std::memory_order_relaxed);
        }
        EngineAudioClient::render(in, out, inCount, outCount, frames);
        const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        // The deadline in microseconds follows from the frames this call was given, not from the
        // period asked of the server.
        const double period = frames * 1e6 / kRate;
        blocks.fetch_add(1, std::memory_order_relaxed);
        if (took > period)
            late.fetch_add(1, std::memory_order_relaxed);
        if (took > longest.load(std::memory_order_relaxed))
            longest.store(took, std::memory_order_relaxed);
        total.store(total.load(std::memory_order_relaxed) + took, std::memory_order_relaxed);
    }
    // The audio thread writes these figures in render while the benchmark thread resets and reads
    // them, hence the atomics. The times longest and total are in microseconds, and total over
    // blocks gives the mean.
    std::atomic<long> blocks{0};
    std::atomic<long> late{0};
    std::atomic<double> longest{0.0};
    std::atomic<double> total{0.0};
    std::atomic<int> policy{-1}; // the audio thread's scheduling policy
    std::atomic<double> firstCpuNs{0.0};
    std::atomic<double> lastCpuNs{0.0};
    std::atomic<int64_t> firstAt{0}; // steady clock ticks
    std::atomic<int64_t> lastAt{0};

    // The share of one core the audio thread took between the first and
    // the last block counted.
    double threadCorePercent() const
    {
        // Clock ticks become nanoseconds to match the CPU times. With 1.5 s of CPU time over 30 s
        // the result is 5 percent; with a single block both stamps are equal and the result is 0
        // instead of a division by zero.
        const double wallNs = std::chrono::duration<double, std::nano>(
                                  std::chrono::steady_clock::duration(lastAt.load() - firstAt.load()))
                                  .count();
        return wallNs > 0.0 ? 100.0 * (lastCpuNs.load() - firstCpuNs.load()) / wallNs : 0.0;
    }
};

// A watcher on the server that counts its xruns.
class XrunCounter {
public:
    explicit XrunCounter(const std::string& server)
    {
        // JackServerName makes the call read the server name passed last, and JackNoStartServer
        // keeps it from launching a server of its own when that one is absent. On failure mClient
        // stays null and ok() says so.
        jack_status_t status{};
        mClient = jack_client_open("gwxruns", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (!mClient)
            return;
        // JACK wants callbacks set before the client is activated, so these two calls keep this
        // order.
        jack_set_xrun_callback(mClient, onXrun, this);
        jack_activate(mClient);
    }
    ~XrunCounter()
    {
        if (mClient)
            jack_client_close(mClient);
    }
    bool ok() const { return mClient != nullptr; }
    long count() const { return mXruns.load(); }
    void reset() { mXruns = 0; }

private:
    // JACK takes a plain C function, so the object travels through the void pointer. The call
    // comes on a JACK thread while count() and reset() run on the benchmark's, hence the atomic
    // counter.
    static int onXrun(void* self)
    {
        ++static_cast<XrunCounter*>(self)->mXruns;
        return 0;
    }
    jack_client_t* mClient = nullptr;
    std::atomic<long> mXruns{0};
};

// Polls for up to ten seconds. A listed name alone is not enough: the server counts as ready once
// a probe client could be opened on it, and the probe is closed again at once.
bool serverReady(const std::string& name)
{
    return ServerProcess::waitFor(
        [&] {
            auto names = platform::runningJackServers();
            if (std::find(names.begin(), names.end(), name) == names.end())
                return false;
            jack_status_t status{};
            jack_client_t* probe = jack_client_open(
                "gwprobe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name.c_str());
            if (probe)
                jack_client_close(probe);
            return probe != nullptr;
        },
        10000);
}

void jackEngine(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int period = static_cast<int>(state.range(1));
    const int seconds = runSeconds();

    // A real-time server where the machine allows it, else an ordinary one.
    const std::string name = "gwbench" + std::to_string(getpid()) + "_" + std::to_string(period);
    const std::string log = "/tmp/" + name + ".log";
    // Declared ahead of the host and the client, so it is destroyed after them on every way out,
    // early returns included.
    ServerProcess server;
    bool realtime = true;
    for (bool rt : {true, false}) {
        std::vector<std::string> argv = {"jackd", "-n", name};
        // Ahead of -d this -r is jackd's own switch and turns real-time scheduling off. The -r
        // further down follows the driver's name and sets the sample rate.
        if (!rt)
            argv.push_back("-r");
        for (const char* a : {"-d", "dummy", "-C", "2", "-P", "2"})
            argv.push_back(a);
        argv.insert(argv.end(), {"-r", std::to_string(kRate), "-p", std::to_string(period)});
        // A process that started may still exit or refuse clients, so both checks must pass.
        // Otherwise it is stopped before the next attempt, which uses the same server name.
        if (server.start(argv, {{"JACK_NO_AUDIO_RESERVATION", "1"}}, log) && serverReady(name)) {
            realtime = rt;
            break;
        }
        server.stop();
    }
    if (!server.running()) {
        state.SkipWithError("jackd could not be started");
        return;
    }

    std::unique_ptr<EngineHost> host = EngineHost::create(kRate);
    if (!host) {
        state.SkipWithError("the engine could not be made");
        return;
    }
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    // One long sample played without key tracking, so that every voice
    // lasts the whole run.
    auto sample = std::make_unique<Sample>();
    // The five extra seconds cover device set-up and settling before the count begins: a run of 30
    // s gets 35 * 44100 = 1543500 frames.
    const int frames = (seconds + 5) * kRate;
    sample->allocateData(1, 16, float(kRate), frames);
    // The two sines add up to at most 10000 in magnitude, which fits 16 bits.
    for (int f = 0; f < frames; ++f)
        sample->data16[0].samples()[f] = static_cast<int16_t>(8000.0 * std::sin(0.031 * f) + 2000.0 * std::sin(0.0071 * f));
    Instrument* instrument = engine->multi().createInstrument(0, float(kRate), 120.0f, nullptr);
    instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
    Group* group = instrument->group(0);
    group->keyTracking = 0;
    for (StartCriteria& c : group->startCriteria)
        c.reset();
    Zone* zone = instrument->addZone(0);
    zone->sample = sample.get();
    // The zone spans the full key and velocity range, so each note below, on keys 32 to 127 at
    // velocity 100, falls inside it.
    zone->lowKey = 0;
    zone->highKey = 127;
    zone->lowVelocity = 1;
    zone->highVelocity = 127;
    zone->rootKey = 60;
    instrument->markAllZonesPlayable();
    engine->publishSlots();
    editor->rebuildGroupModules(0, 0);
    // Keys run from 32 to 127 and then wrap, so voice 96 would be back on key 32. With 0 voices
    // nothing is played and the run measures the idle engine.
    for (int v = 0; v < voices; ++v)
        EngineTestPeer::noteOn(*engine, 1, static_cast<uint8_t>(32 + v % 96), 100, 0);

    NullSettings settings;
    long xruns = 0, late = 0, blocks = 0;
    double longest = 0.0, meanUs = 0.0, threadPercent = 0.0;
    int sounding = 0;
    bool fifo = false;
    {
        // The client and the xrun counter live only in this block, and the results are copied to
        // the variables outside it, so both are gone before the host and the server are.
        TimedClient client(*host, &settings);
        audio::setDeviceEnumerator(nullptr);
        client.startAudio(0);
        int32_t device = -1;
        // Our server is recognised among the ports by its device name, which must equal the name
        // jackd was given; device stays -1 if none matches.
        for (const auto& port : audio::audioSystem()->ports()) {
            char text[256];
            uint32_t size = sizeof text;
            if (port->getProperty("DeviceName", text, &size) == audio::AudioOk && name == text)
                device = port->portHandle();
        }
        XrunCounter counter(name);
        // The order matters: the device is acquired only once the port was found and the xrun
        // watcher is connected.
        if (device == -1 || !counter.ok() || !client.host().acquireDevice(device, true)) {
            state.SkipWithError("our JACK server is not usable");
            return;
        }
        // Only the first two entries name a channel, 0 and 1, for the stereo pair; the rest stay
        // at -1.
        int32_t channels[audio::kMaxHostChannels];
        std::fill(std::begin(channels), std::end(channels), -1);
        channels[0] = 0;
        channels[1] = 1;
        client.host().applyChannelSelection(device, channels, audio::kMaxHostChannels, true);
        client.host().setSampleRate(device, kRate);
        client.host().primeDevice(device, true);
        // Let start-up settle before counting.
        ServerProcess::waitFor([] { return false; }, 500);
        // Drops what start-up caused. The audio thread is already running, and zeroing blocks also
        // restarts the stamps behind threadCorePercent. The policy is kept, since it is read only
        // once.
        counter.reset();
        client.late = 0;
        client.blocks = 0;
        client.longest = 0.0;
        client.total = 0.0;
        // The condition is never true, so waitFor serves as a sleep for the whole run while the
        // audio thread does the work. With one iteration the loop lasts just that long.
        for (auto _ : state)
            ServerProcess::waitFor([] { return false; }, seconds * 1000);
        // Everything is read while the device still runs, so that stopping it adds no xruns or
        // late blocks to the figures.
        sounding = EngineTestPeer::activeVoiceCount(*engine);
        fifo = client.policy.load() == SCHED_FIFO;
        xruns = counter.count();
        late = client.late.load();
        blocks = client.blocks.load();
        longest = client.longest.load();
        meanUs = blocks ? client.total.load() / double(blocks) : 0.0;
        threadPercent = client.threadCorePercent();
        client.host().primeDevice(device, false);
        client.stopAudio();
    }
    state.counters["xruns"] = double(xruns);
    state.counters["late_blocks"] = double(late);
    state.counters["blocks"] = double(blocks);
    state.counters["max_render_us"] = longest;
    state.counters["mean_render_us"] = meanUs;
    // At 128 frames the period is about 2902 us, so a mean render of 290 us shows as roughly 10
    // percent of a core below.
    state.counters["period_us"] = period * 1e6 / kRate;
    // The render's share of a core beside the whole audio thread's.
    state.counters["render_core_percent"] = meanUs / (period * 1e6 / kRate) * 100.0;
    state.counters["audio_thread_core_percent"] = threadPercent;
    state.counters["voices_at_end"] = sounding;
    state.counters["realtime_server"] = realtime ? 1 : 0;
    state.counters["fifo_audio_thread"] = fifo ? 1 : 0;
}

} // namespace

// One iteration is a full run of the chosen seconds. Real time is reported because this thread
// mostly sleeps, and its CPU time would say nothing about the engine.
BENCHMARK(jackEngine)
    ->Args({0, 128})
    ->Args({0, 256})
    ->Args({64, 64})
    ->Args({64, 128})
    ->ArgNames({"voices", "period"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
