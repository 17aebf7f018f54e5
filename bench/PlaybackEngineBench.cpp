#include "BenchStatistics.h"
#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Render/Machines/SliceReader.h"
#include "Engine/Render/Machines/StretchedReader.h"
#include "Engine/Render/Machines/TimeMachine.h"
#include "Engine/Render/Machines/TimeMachine2Reader.h"
#include "Engine/Render/Machines/ToneMachine.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SliceMarkerList.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Cost per output frame of each playback engine (slice machine, tone
// machine with and without its DC filter, time machine with and without high
// quality, time machine 2) on one mono float sample, at grain speeds 0.5, 1
// and 2 and pitches -12, 0 and +12 semitones, beside the plain interpolating
// sample read of the same sample at the same pitches (the bar: each engine
// under four times that). items_per_second is output frames per second; ns
// per frame is its inverse. BM_EngineCalls gives the spread of single calls
// of each (the bar: none slower than ten times the median).

namespace {

constexpr int kSampleFrames = 1 << 16;
constexpr int kPeriod = 100;
constexpr int kBlock = kRenderSubBlockFrames;

struct BenchSource {
    BenchSource() {
        if (!sampleHeapExists())
            createSampleHeap();
        sample.frameCount = kSampleFrames;
        sample.channelCount = 1;
        data.resize(kSampleFrames + 2 * kChannelRoomFrames);
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<float>(0.6 * std::sin(2.0 * M_PI * static_cast<double>(k) / kPeriod));
        frame0 = data.data() + kChannelRoomFrames;
        periods.resize(kSampleFrames / kPeriod, kSampleFrames);
        for (int i = 0; i < periods.count(); ++i)
            periods.setPosition(i, i * kPeriod);
    }
    render::ChannelView view() const { return {frame0, kSampleFrames}; }

    Sample sample;
    std::vector<float> data;
    const float* frame0 = nullptr;
    SliceMarkerList periods;
};

BenchSource& source() {
    static BenchSource s;
    return s;
}

double pitchRatio(int64_t semitones) { return std::pow(2.0, static_cast<double>(semitones) / 12.0); }

// Arguments: pitch in semitones.
void BM_PlainRead(benchmark::State& state) {
    BenchSource& s = source();
    const float ratio = static_cast<float>(pitchRatio(state.range(0)) * 1.0001); // always interpolating
    alignas(64) static float out[2][kBlock];
    ReadBuffers buffers;
    buffers.out[0] = out[0];
    buffers.out[1] = out[1];
    LoopRecord loops[kLoopRecords];
    SampleReader reader;
    reader.start(&s.sample, loops, ReadStart{});
    const float* frame0[2] = {s.frame0, s.frame0};
    int64_t rendered = 0;
    for (auto _ : state) {
        const ReadResult r = reader.readFrames<FloatFrames>(frame0, buffers, kBlock, ratio, ReadFlags::None);
        benchmark::DoNotOptimize(out[0][0]);
        rendered += r.frames;
        if (r.status == ReadStatus::Done)
            reader.start(&s.sample, loops, ReadStart{});
    }
    state.SetItemsProcessed(rendered);
}

// The time machine in high quality: grains start on the period markers.
struct TimeMachineHq : render::TimeMachine {
    TimeMachineHq() noexcept { hiQuality = true; }
};

// One grain engine playing the bench sample at a speed and pitch: the
// engine, its cursor and loop (copyable, so a call can be replayed).
template <class Engine>
struct GrainPlay {
    GrainPlay(double speed, double pitch) : pitchRate(pitch) {
        BenchSource& s = source();
        e.markerList = &s.periods;
        e.endFrame = kSampleFrames;
        e.setSampleRate(44100.0f);
        e.speed = speed;
        e.updateSpeedRatio();
        e.setSmooth(0.5f);
        if constexpr (std::is_base_of_v<render::ToneMachine, Engine>)
            e.setGrainLength(static_cast<int32_t>(kPeriod / pitch)); // the note's period sets the pitch
        else
            e.setGrainLength(1024);
        e.rewind(0.0);
    }
    // One sub-block into out; the frames written.
    int32_t call(float* out) {
        render::StretchedBlock block;
        block.channels[0] = source().view();
        block.out[0] = out;
        block.pitchRate = pitchRate;
        int32_t frames = kBlock;
        if (render::renderStretched<FloatFrames>(e, cursor, loop, block, frames) != render::StretchedStatus::Playing) {
            e.rewind(0.0);
            cursor = {};
        }
        return frames;
    }

    Engine e;
    double pitchRate;
    render::StretchedCursor cursor;
    render::StretchedLoop loop;
};

// Arguments: speed in 1/100, pitch in semitones.
template <class Play>
void BM_Engine(benchmark::State& state) {
    Play play(static_cast<double>(state.range(0)) / 100.0, pitchRatio(state.range(1)));
    alignas(64) static float out[kBlock];
    int64_t rendered = 0;
    for (auto _ : state) {
        rendered += play.call(out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(rendered);
}

// The filtered tone machine's DC filter alone, over the sub-blocks the
// engine hands it (part of the cost of the filtered engine above).
void BM_ToneMachineDcFilter(benchmark::State& state) {
    render::ToneMachineFiltered design;
    design.setSampleRate(44100.0f);
    float c[5];
    design.dcCoefficients(c);
    render::DcFilter filter;
    filter.on = true;
    filter.setCoefficients(c[0], c[1], c[2], c[3], c[4]);
    alignas(64) static float out[kBlock];
    const float* in = source().frame0;
    for (auto _ : state) {
        std::copy(in, in + kBlock, out);
        filter.process(out, kBlock);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Slices of 1000 frames looped over the whole sample; at pitch 0 the
// grains are copied.
const SliceMarkerList& thousandFrameSlices() {
    static SliceMarkerList slices;
    if (!slices.hasData()) {
        slices.resize(kSampleFrames / 1000 + 1, kSampleFrames);
        for (int i = 0; i < slices.count(); ++i)
            slices.setPosition(i, i * 1000);
        slices.sliceLoops[0].loopStart = 0;
        slices.sliceLoops[0].loopLength = slices.count() - 1;
        slices.sliceLoops[0].mode = kLoopUntilEnd;
    }
    return slices;
}

struct SlicePlay {
    SlicePlay(double speed, double pitch) : pitchRate(pitch) {
        m.markerList = &thousandFrameSlices();
        m.targetSpeedRatio = 1.0 / speed;
        m.rewind(0.0);
    }
    int32_t call(float* out) {
        render::SliceBlock block;
        block.channels[0] = source().view();
        block.out[0] = out;
        block.pitchRate = pitchRate;
        render::renderSlices<FloatFrames>(m, block, kBlock);
        return kBlock;
    }

    render::SliceMachine m;
    double pitchRate;
};

// Transient markers every 1000 frames, every fourth one strong: weak
// slices lead into the strong ones.
const SliceMarkerList& transients() {
    static SliceMarkerList list;
    if (!list.hasData()) {
        list.resize(kSampleFrames / 1000 + 1, kSampleFrames);
        for (int i = 0; i < list.count(); ++i) {
            list.setPosition(i, std::min(i * 1000, kSampleFrames));
            const float strength = i % 4 == 0 ? 0.9f : 0.2f;
            int32_t bits = 0;
            std::memcpy(&bits, &strength, sizeof bits);
            list.setFlags(i, bits);
        }
    }
    return list;
}

render::TimeMachine2 timeMachine2(float speed) {
    render::TimeMachine2 e;
    e.markerList = &transients();
    e.setSpeed(speed);
    e.transientSize = 2048;
    e.rewind(0.0);
    return e;
}

struct TimeMachine2Play {
    TimeMachine2Play(double speed, double pitch) : e(timeMachine2(static_cast<float>(speed))), pitchRate(pitch) {}
    int32_t call(float* out) {
        render::TimeMachine2Block block;
        block.channels[0] = source().view();
        block.out[0] = out;
        block.pitchRate = pitchRate;
        block.playEnd = kSampleFrames;
        int32_t frames = kBlock;
        if (render::renderTimeMachine2<FloatFrames>(e, loop, block, frames) == render::StretchedStatus::Ended)
            e.rewind(0.0);
        return frames;
    }

    render::TimeMachine2 e;
    double pitchRate;
    render::StretchedLoop loop;
};

// Median, slowest and over-ten-times-the-median counts of a set of call
// times, under counter names ending in `suffix`.
void reportCallTimes(benchmark::State& state, std::vector<double> calls, const char* suffix) {
    if (calls.empty())
        return;
    const auto name = [&](const char* counter) { return std::string(counter) + suffix; };
    std::vector<double> sorted = calls;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double slowest = *std::max_element(calls.begin(), calls.end());
    state.counters[name("median_ns")] = median;
    state.counters[name("max_ns")] = slowest;
    state.counters[name("max_over_median")] = slowest / median;
    state.counters[name("calls_over_10x")] =
        static_cast<double>(std::count_if(calls.begin(), calls.end(), [&](double t) { return t > 10.0 * median; }));
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 999 / 1000, sorted.end());
    state.counters[name("p999_ns")] = sorted[sorted.size() * 999 / 1000];
}

// The spread of single calls of an engine at one speed and pitch: each
// call is timed in the thread's processor time and replayed twice from a
// copy of the state before it, and the "_work" counters take the least of
// the three (see BM_TimeMachine2WorstCall for why). The bar: no call slower
// than ten times the median.
template <class Play>
void BM_EngineCalls(benchmark::State& state) {
    Play play(static_cast<double>(state.range(0)) / 100.0, pitchRatio(state.range(1)));
    alignas(64) static float out[kBlock];
    constexpr size_t kTimedCalls = 1 << 16;
    std::vector<double> calls, work;
    calls.reserve(kTimedCalls);
    work.reserve(kTimedCalls);
    const auto timed = [&](Play& p) {
        const double t0 = threadCpuNanoseconds();
        p.call(out);
        const double t1 = threadCpuNanoseconds();
        benchmark::DoNotOptimize(out[0]);
        return t1 - t0;
    };
    for (auto _ : state) {
        const Play was = play;
        const double t = timed(play);
        double least = t;
        for (int replay = 0; replay < 2; ++replay) {
            Play again = was;
            least = std::min(least, timed(again));
        }
        if (calls.size() < kTimedCalls) {
            calls.push_back(t);
            work.push_back(least);
        }
    }
    reportCallTimes(state, calls, "");
    reportCallTimes(state, work, "_work");
    state.SetItemsProcessed(state.iterations() * 3 * kBlock);
}

// The slowest speed, pushed lower still by a speed modulation of -8 (a
// ratio of 4^-8 times 0.01), with every slice weak before a transient: the
// case whose repeat search once stepped through every repeat. Times each
// call in ns of the thread's processor time (so that a preempted call does
// not count as a slow one) and reports the median, the 99.9th percentile,
// the slowest call and the calls slower than ten times the median (the bar
// is none).
//
// Processor time still takes in what the machine does on the thread's
// behalf (interrupts, a virtual machine's exits), tens of microseconds now
// and then, whatever the call. So each call is also replayed twice from a
// copy of the engine's state before it, and the "_work" counters take the
// least of the three times: a call whose own work is slow is slow every
// time. The "_noise" counters time a fixed loop of arithmetic of about the
// same length after each call: the slow calls the machine alone makes.
void BM_TimeMachine2WorstCall(benchmark::State& state) {
    BenchSource& s = source();
    static SliceMarkerList leads;
    if (!leads.hasData()) {
        leads.resize(kSampleFrames / 64 + 1, kSampleFrames);
        for (int i = 0; i < leads.count(); ++i) {
            leads.setPosition(i, std::min(i * 64, kSampleFrames));
            const float strength = i % 2 ? 0.9f : 0.0f;
            int32_t bits = 0;
            std::memcpy(&bits, &strength, sizeof bits);
            leads.setFlags(i, bits);
        }
    }
    render::TimeMachine2 e;
    e.markerList = &leads;
    e.setSpeed(render::kMinTimeMachine2Speed);
    e.transientSize = 0;
    e.rewind(0.0);
    alignas(64) static float out[kBlock];
    static float modulation[kBlock];
    std::fill(std::begin(modulation), std::end(modulation), -8.0f);
    render::TimeMachine2Block block;
    block.channels[0] = s.view();
    block.out[0] = out;
    block.speed = modulation;
    block.playEnd = kSampleFrames;
    render::StretchedLoop loop;
    constexpr size_t kTimedCalls = 1 << 20;
    constexpr int kReplays = 2;
    std::vector<double> calls(kTimedCalls), work(kTimedCalls), noise(kTimedCalls);
    size_t timed = 0;
    int64_t mostSlices = 0;
    const auto timedCall = [&](render::TimeMachine2& engine, render::StretchedLoop& l) {
        int32_t frames = kBlock;
        const double t0 = threadCpuNanoseconds();
        render::renderTimeMachine2<FloatFrames>(engine, l, block, frames);
        const double t1 = threadCpuNanoseconds();
        benchmark::DoNotOptimize(out[0]);
        return t1 - t0;
    };
    for (auto _ : state) {
        const int64_t before = e.slicesStarted();
        const render::TimeMachine2 was = e;
        const render::StretchedLoop loopWas = loop;
        const double t = timedCall(e, loop);
        mostSlices = std::max(mostSlices, e.slicesStarted() - before);
        double least = t;
        for (int replay = 0; replay < kReplays; ++replay) {
            render::TimeMachine2 again = was;
            render::StretchedLoop loopAgain = loopWas;
            least = std::min(least, timedCall(again, loopAgain));
        }
        const double f0 = threadCpuNanoseconds();
        float x = 1.0f;
        for (int k = 0; k < 600; ++k)
            x = x * 1.0000001f + 1e-9f;
        benchmark::DoNotOptimize(x);
        const double f1 = threadCpuNanoseconds();
        if (timed < kTimedCalls) {
            calls[timed] = t;
            work[timed] = least;
            noise[timed++] = f1 - f0;
        }
    }
    calls.resize(timed);
    work.resize(timed);
    noise.resize(timed);
    state.counters["most_slices_per_call"] = static_cast<double>(mostSlices);
    reportCallTimes(state, calls, "");
    reportCallTimes(state, work, "_work");
    reportCallTimes(state, noise, "_noise");
    state.SetItemsProcessed(state.iterations() * (1 + kReplays) * kBlock);
}

void pitchArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pitch"});
    for (int pitch : {-12, 0, 12})
        b->Args({pitch});
}

void speedPitchArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"speed_x100", "pitch"});
    for (int speed : {50, 100, 200})
        for (int pitch : {-12, 0, 12})
            b->Args({speed, pitch});
}

BENCHMARK(BM_PlainRead)->Apply(pitchArguments);
BENCHMARK(BM_ToneMachineDcFilter);
BENCHMARK_TEMPLATE(BM_Engine, SlicePlay)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_Engine, GrainPlay<render::ToneMachine>)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_Engine, GrainPlay<render::ToneMachineFiltered>)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_Engine, GrainPlay<render::TimeMachine>)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_Engine, GrainPlay<TimeMachineHq>)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_Engine, TimeMachine2Play)->Apply(speedPitchArguments);
BENCHMARK_TEMPLATE(BM_EngineCalls, SlicePlay)->Apply(speedPitchArguments)->Iterations(20000);
BENCHMARK_TEMPLATE(BM_EngineCalls, GrainPlay<render::ToneMachine>)->Apply(speedPitchArguments)->Iterations(20000);
BENCHMARK_TEMPLATE(BM_EngineCalls, GrainPlay<render::ToneMachineFiltered>)
    ->Apply(speedPitchArguments)
    ->Iterations(20000);
BENCHMARK_TEMPLATE(BM_EngineCalls, GrainPlay<render::TimeMachine>)->Apply(speedPitchArguments)->Iterations(20000);
BENCHMARK_TEMPLATE(BM_EngineCalls, GrainPlay<TimeMachineHq>)->Apply(speedPitchArguments)->Iterations(20000);
BENCHMARK_TEMPLATE(BM_EngineCalls, TimeMachine2Play)->Apply(speedPitchArguments)->Iterations(20000);
BENCHMARK(BM_TimeMachine2WorstCall);

} // namespace
