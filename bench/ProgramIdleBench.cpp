// The program as a user meets it, measured from outside: the release binary
// under a private Xvfb with a window manager (openbox), a JACK dummy server
// as its sound card and fresh settings (the end-to-end tests' ProgramRig).
//
// programFirstFrame: from the start of the process to the first painted frame
// of its main window (bar: 1 s).
// programIdle: the user-interface thread's processor time, as a share of one
// core, over a stretch with nothing changing (bar: 1 %), and how often a
// second it wakes.
// programNoteHeld: the same while an on-screen key holds a looped note.
//
// Each repetition starts the program anew; the figures are the median and
// minimum over the repetitions.
#include "ProgramTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double kMeasureSeconds = 5.0;
constexpr int kRepetitions = 5;

// The looped sine instrument the note plays, and where its menu row is.
constexpr int32_t kInstrumentRow = 3;
constexpr int32_t kKeyX = 476; // A4's white key

// As a desktop runs it: under a window manager.
const ProgramRig::Options kDesktop{.windowManager = true};

struct ThreadCounters {
    double cpuSeconds = 0.0;
    long wakeups = 0;
};

// The thread's time on a processor (schedstat, nanoseconds) and its
// voluntary context switches: each is one sleep it woke from.
ThreadCounters countersOf(pid_t pid)
{
    ThreadCounters c;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long ns = 0;
    schedstat >> ns;
    c.cpuSeconds = double(ns) * 1e-9;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            c.wakeups = std::stol(line.substr(line.find(':') + 1));
    return c;
}

// Measures the user-interface thread for kMeasureSeconds.
void measureThread(benchmark::State& state, ProgramRig& rig)
{
    const ThreadCounters before = countersOf(rig.programPid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const ThreadCounters after = countersOf(rig.programPid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
    state.counters["wakeups_per_s"] = double(after.wakeups - before.wakeups) / seconds;
}

bool startOrSkip(benchmark::State& state, ProgramRig& rig)
{
    if (!rig.unavailable().empty() || !rig.failure().empty()) {
        state.SkipWithError((rig.unavailable() + rig.failure()).c_str());
        return false;
    }
    if (!rig.startProgram()) {
        state.SkipWithError(("the program did not show its window:\n" + rig.log()).c_str());
        return false;
    }
    return true;
}

void programFirstFrame(benchmark::State& state)
{
    for (auto _ : state) {
        ProgramRig rig{kDesktop};
        if (!startOrSkip(state, rig))
            return;
        state.SetIterationTime(rig.firstFrameSeconds());
    }
}

void programIdle(benchmark::State& state)
{
    for (auto _ : state) {
        ProgramRig rig{kDesktop};
        if (!startOrSkip(state, rig))
            return;
        // The start's own work (loading, the first paints) is over.
        pauseMs(1000);
        measureThread(state, rig);
    }
}

void programNoteHeld(benchmark::State& state)
{
    // A looped sine that goes on as long as the key is held.
    const std::vector<Sf2TestHeader> instruments = {{"Sine A", {{{54, 1}, {58, 69}, {53, 0}}}}};
    const std::vector<Sf2TestHeader> presets = {{"Sine Piano", {{{41, 0}}}, 0, 0}};
    const std::string bank = sf2PresetBank({e2e::loopedSine("Sine440", 440.0, 2205, 69, 16000.0)}, instruments, presets);
    for (auto _ : state) {
        ProgramRig rig{kDesktop};
        std::string output;
        if (!rig.setUpLibrary(bank, output)) {
            state.SkipWithError(("the library set-up failed:\n" + output).c_str());
            return;
        }
        if (!startOrSkip(state, rig))
            return;
        const int32_t keyboardTop = rig.windowHeight() - e2e::kKeyboardHeight;
        auto keyboard = [&] { return e2e::windowArea(rig, 0, keyboardTop, rig.windowWidth(), rig.windowHeight()); };
        const std::vector<uint32_t> empty = keyboard();
        rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
        pauseMs(500);
        rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(kInstrumentRow));
        if (!ServerProcess::waitFor([&] { return keyboard() != empty; }, e2e::kWaitMs)) {
            state.SkipWithError("the instrument did not load");
            return;
        }
        rig.waitUntilSettled(e2e::kWaitMs);
        rig.press(kKeyX, keyboardTop + e2e::kKeyFrontY);
        pauseMs(500);
        measureThread(state, rig);
        rig.release();
    }
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

} // namespace

// One run a repetition, each timed by hand; the median and the minimum.
void programRuns(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", minimum)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(programFirstFrame)->Apply(programRuns);
BENCHMARK(programIdle)->Apply(programRuns);
BENCHMARK(programNoteHeld)->Apply(programRuns);
