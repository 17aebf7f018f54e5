// What a block costs while nothing sounds: the engine with General MIDI
// presets of TimGM6mb loaded (as a player's multi has them, each converted to
// this edition, so with its master filter and its bypassed delay send) and
// no voice, in the device blocks of a live player. engineIdleBlock times the
// engine's processBlock; audioClientIdleBlock the audio client's render,
// which hands the engine its MIDI and its pieces as a device's callback
// does. Both in CPU time per block and as a share of one core at the blocks
// a second of 44.1 kHz; warm (the block's data in the caches from the block
// before) and cold (the caches swept between blocks, as a loaded machine
// leaves them).
//
// args: slots loaded, block frames, cold

#include "BenchStatistics.h"
#include "EngineClient/EngineAudioClient.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "support/NullSettings.h"
#include "tools/render/EngineLoad.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;

// An engine with programs 0, 1, ... of the bank in its first slots, each on
// a channel of its own; null, with the reason, when the bank is missing or a
// load failed.
struct IdleEngine {
    std::unique_ptr<EngineHost> host;
    Engine* engine = nullptr;
    EngineEditor* editor = nullptr;
    std::string error;

    explicit IdleEngine(int slots)
    {
        if (access(kTimGm, R_OK) != 0) {
            error = "timgm6mb-soundfont is not installed";
            return;
        }
        host = EngineHost::create(kRate);
        engine = &host->engine();
        editor = &host->editor();
        for (int s = 0; s < slots; ++s)
            if (loadIntoEngine(*editor, kTimGm, s, {}, s, &error) != kDispatchLoaded) {
                host.reset();
                engine = nullptr;
                editor = nullptr;
                return;
            }
    }
    ~IdleEngine()
    {
        host.reset();
    }
};

// The caches as a loaded machine leaves them between two device blocks:
// other programs' data has taken their place.
class CacheSweeper {
public:
    void sweep()
    {
        for (size_t i = 0; i < mBytes.size(); i += 64)
            mBytes[i] = static_cast<char>(mBytes[i] + 1);
        benchmark::DoNotOptimize(mBytes.data());
    }

private:
    std::vector<char> mBytes = std::vector<char>(32u << 20);
};

// Renders a block per iteration through block, the caches swept before each
// when asked; reports the thread's CPU time per block and the share of one
// core that the blocks of a second take.
template <typename Block>
void timeIdleBlocks(benchmark::State& state, int frames, bool cold, Block&& block)
{
    CacheSweeper sweeper;
    // The effects' first blocks after a load are not those of a player at rest.
    for (int b = 0; b < 200; ++b)
        block();
    double cpuNs = 0.0;
    if (cold) {
        // Each block timed on its own, the sweep left out.
        for (auto _ : state) {
            state.PauseTiming();
            sweeper.sweep();
            state.ResumeTiming();
            const double start = threadCpuNanoseconds();
            block();
            cpuNs += threadCpuNanoseconds() - start;
        }
    } else {
        const double start = threadCpuNanoseconds();
        for (auto _ : state)
            block();
        cpuNs = threadCpuNanoseconds() - start;
    }
    const double perBlock = state.iterations() > 0 ? cpuNs / static_cast<double>(state.iterations()) : 0.0;
    state.counters["cpu_ns_per_block"] = perBlock;
    state.counters["core_percent"] = perBlock * 1e-9 * kRate / frames * 100.0;
}

void engineIdleBlock(benchmark::State& state)
{
    const int slots = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    IdleEngine idle(slots);
    if (!idle.engine) {
        state.SkipWithError(idle.error.c_str());
        return;
    }
    std::vector<std::vector<float>> buffers(2, std::vector<float>(static_cast<size_t>(frames)));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    timeIdleBlocks(state, frames, state.range(2) != 0, [&] {
        idle.engine->processBlock(outputs, 2, frames);
        benchmark::DoNotOptimize(buffers[0].data());
    });
}

void audioClientIdleBlock(benchmark::State& state)
{
    const int slots = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    IdleEngine idle(slots);
    if (!idle.engine) {
        state.SkipWithError(idle.error.c_str());
        return;
    }
    NullSettings settings;
    EngineAudioClient client(idle.host.get(), &settings);
    std::vector<std::vector<float>> buffers(2, std::vector<float>(static_cast<size_t>(frames)));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    timeIdleBlocks(state, frames, state.range(2) != 0, [&] {
        client.render(nullptr, outputs, 0, 2, frames);
        benchmark::DoNotOptimize(buffers[0].data());
    });
}

template <int Cold>
void idleArgs(benchmark::internal::Benchmark* b)
{
    for (int slots : {0, 1, 16})
        for (int frames : {256, 64})
            b->Args({slots, frames, Cold});
    b->ArgNames({"slots", "frames", "cold"});
}

} // namespace

BENCHMARK(engineIdleBlock)->Apply(idleArgs<0>);
BENCHMARK(engineIdleBlock)->Apply(idleArgs<1>)->Iterations(2000);
BENCHMARK(audioClientIdleBlock)->Apply(idleArgs<0>);
BENCHMARK(audioClientIdleBlock)->Apply(idleArgs<1>)->Iterations(2000);
