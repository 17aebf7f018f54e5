// The engine's block render playing imported instruments: General MIDI
// presets of Debian's SoundFont banks (a piano of each, an organ of each,
// the strings and a pad) through the SoundFont importer, a held chord of 256
// voices, nanoseconds per sounding voice-frame in blocks of 512, 128, 64 and
// 32 frames. importedBlockRatio gives how much more a voice-frame costs in
// the small blocks than in blocks of 512 frames, from blocks of both sizes
// timed side by side.

#include "BenchStatistics.h"
#include "ImportedChord.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// The chord is held this long before anything is timed (past the
// envelopes' attacks), and started again after this long of timing, so
// that decaying notes do not thin it out.
constexpr int kWarmUpFrames = kChordRate / 2;
constexpr int kHeldFrames = 2 * kChordRate;

// One engine per preset and copy, kept for the whole run: an import of a
// FluidR3 preset takes longer than a benchmark.
ImportedChordEngine* chordEngine(int preset, int copy, benchmark::State& state)
{
    static std::map<std::pair<int, int>, std::unique_ptr<ImportedChordEngine>> engines;
    std::unique_ptr<ImportedChordEngine>& engine = engines[{preset, copy}];
    if (!engine)
        engine = std::make_unique<ImportedChordEngine>(importedPresets()[static_cast<size_t>(preset)]);
    if (!engine->ready()) {
        state.SkipWithError(engine->error().c_str());
        return nullptr;
    }
    return engine.get();
}

void restartChord(ImportedChordEngine& chord, int frames)
{
    chord.silence(frames);
    chord.startChord();
    for (int done = 0; done < kWarmUpFrames; done += frames)
        chord.render(frames);
}

// One block of the timed loop, on its own so that a profiler can count it
// apart from the warm-up.
[[gnu::noinline]] void renderChordBlock(ImportedChordEngine& chord, int frames)
{
    chord.render(frames);
}

// args: preset, block frames
void importedRender(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(1));
    ImportedChordEngine* chord = chordEngine(static_cast<int>(state.range(0)), 0, state);
    if (!chord)
        return;
    restartChord(*chord, frames);
    double voiceFrames = 0.0;
    int held = 0;
    for (auto _ : state) {
        if (held >= kHeldFrames) {
            state.PauseTiming();
            restartChord(*chord, frames);
            held = 0;
            state.ResumeTiming();
        }
        voiceFrames += static_cast<double>(chord->voices()) * frames;
        renderChordBlock(*chord, frames);
        held += frames;
    }
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voiceFrames / (static_cast<double>(state.iterations()) * frames);
    state.SetLabel(importedPresets()[static_cast<size_t>(state.range(0))].label);
    chord->silence(frames);
}

void importedRenderArgs(benchmark::internal::Benchmark* b)
{
    for (int preset = 0; preset < static_cast<int>(importedPresets().size()); ++preset)
        for (int frames : {512, 128, 64, 32})
            b->Args({preset, frames});
    b->ArgNames({"preset", "frames"});
}

// The held chord's blocks after the warm-up, over the stretch that the
// timed benchmarks hold it (so through the same stages of its envelopes at
// every block size), and nothing else timed, for counting instructions:
// under callgrind with --toggle-collect='*renderChordBlock*' the counts at
// two block sizes, per voice and block, part the work of a voice-block into
// what every frame costs and what the block costs whatever its frames.
// args: preset, block frames
void importedProfile(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(1));
    ImportedChordEngine* chord = chordEngine(static_cast<int>(state.range(0)), 0, state);
    if (!chord)
        return;
    restartChord(*chord, frames);
    for (auto _ : state)
        renderChordBlock(*chord, frames);
    state.counters["voices"] = chord->voices();
    state.SetLabel(importedPresets()[static_cast<size_t>(state.range(0))].label);
    chord->silence(frames);
}

// How much more a voice-frame costs in small blocks than in blocks of 512
// frames: blocks of both sizes alternate in one loop, on two engines holding
// the same chord, each block timed on its own, and the figures are the
// medians of those times, so that a machine whose speed drifts does not
// enter the ratio; the CPU time of all the blocks stands beside them
// (cpu_ratio).
// args: preset, small block frames
void importedBlockRatio(benchmark::State& state)
{
    const int preset = static_cast<int>(state.range(0));
    const int small = static_cast<int>(state.range(1));
    constexpr int kLarge = 512;
    ImportedChordEngine* smallChord = chordEngine(preset, 0, state);
    ImportedChordEngine* largeChord = smallChord ? chordEngine(preset, 1, state) : nullptr;
    if (!largeChord)
        return;
    restartChord(*smallChord, small);
    restartChord(*largeChord, kLarge);
    const auto voiceFrames = [](int voices, int frames) { return static_cast<double>(std::max(voices, 1)) * frames; };
    BlockTimes smallTimes;
    BlockTimes largeTimes;
    int held = 0;
    for (auto _ : state) {
        if (held >= kHeldFrames) {
            state.PauseTiming();
            restartChord(*smallChord, small);
            restartChord(*largeChord, kLarge);
            held = 0;
            state.ResumeTiming();
        }
        // One large block, then as many small ones as make up its frames.
        largeTimes.time(voiceFrames(largeChord->voices(), kLarge), [&] { renderChordBlock(*largeChord, kLarge); });
        for (int done = 0; done < kLarge; done += small)
            smallTimes.time(voiceFrames(smallChord->voices(), small), [&] { renderChordBlock(*smallChord, small); });
        held += kLarge;
    }
    reportBlockRatio(state, smallTimes, largeTimes);
    state.SetLabel(importedPresets()[static_cast<size_t>(preset)].label);
    smallChord->silence(small);
    largeChord->silence(kLarge);
}

void importedBlockRatioArgs(benchmark::internal::Benchmark* b)
{
    for (int preset = 0; preset < static_cast<int>(importedPresets().size()); ++preset)
        for (int small : {128, 64, 32})
            b->Args({preset, small});
    b->ArgNames({"preset", "small"});
}

template <int Frames>
void importedProfileArgs(benchmark::internal::Benchmark* b)
{
    for (int preset = 0; preset < static_cast<int>(importedPresets().size()); ++preset)
        b->Args({preset, Frames});
    b->ArgNames({"preset", "frames"});
}

} // namespace

BENCHMARK(importedRender)->Apply(importedRenderArgs);
BENCHMARK(importedBlockRatio)->Apply(importedBlockRatioArgs);
BENCHMARK(importedProfile)->Apply(importedProfileArgs<512>)->Iterations(kHeldFrames / 512);
BENCHMARK(importedProfile)->Apply(importedProfileArgs<128>)->Iterations(kHeldFrames / 128);
BENCHMARK(importedProfile)->Apply(importedProfileArgs<64>)->Iterations(kHeldFrames / 64);
BENCHMARK(importedProfile)->Apply(importedProfileArgs<32>)->Iterations(kHeldFrames / 32);
