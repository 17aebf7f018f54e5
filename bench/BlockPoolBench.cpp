/*
 * Compares three ways of getting small fixed-size items: a plain block pool, a pool used under its
 * lock, and malloc. All three go through the same batch routine, which takes the allocate and
 * release steps as callables, so the differences come from those steps. The pools are configured
 * before the first allocation and released after the timed loop.
 */
#include "gp/BlockPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kBatch = 1024;
constexpr int kItemBytes = 24; // an update-region node

// Allocates a batch of items and frees them in a scattered order, as GUI
// region lists do; reports items per second.
template <class Allocate, class Free>
void allocateAndFreeBatches(benchmark::State& state, Allocate allocate, Free release)
{
    std::vector<void*> items(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            items[i] = allocate();
        benchmark::DoNotOptimize(items.data());
        // Even indexes go first, then odd ones, so items allocated one after the other are not
        // released in sequence. Each is still freed exactly once, and the next iteration starts
        // with none outstanding.
        for (int i = 0; i < kBatch; i += 2)
            release(items[i]);
        for (int i = 1; i < kBatch; i += 2)
            release(items[i]);
    }
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                   benchmark::Counter::kIsRate);
}

void BM_BlockPool(benchmark::State& state)
{
    GlobalBlockPool pool;
    pool.configure(kItemBytes, kBatch, 0, 0);
    allocateAndFreeBatches(state, [&] { return pool.allocate(); }, [&](void* p) { pool.free(p); });
    pool.releaseAll();
}
BENCHMARK(BM_BlockPool);

void BM_LockedBlockPool(benchmark::State& state)
{
    LockedBlockPool pool;
    pool.configure(kItemBytes, kBatch, 0, 0);
    allocateAndFreeBatches(
        state,
        [&] {
            // The caller takes the lock around each single call, which makes 2048 enter and leave
            // pairs per iteration of 1024 items.
            pool.lock().enter();
            void* p = pool.allocate();
            pool.lock().leave();
            return p;
        },
        [&](void* p) {
            pool.lock().enter();
            pool.free(p);
            pool.lock().leave();
        });
    pool.release();
}
BENCHMARK(BM_LockedBlockPool);

void BM_Malloc(benchmark::State& state)
{
    allocateAndFreeBatches(state, [] { return std::malloc(kItemBytes); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_Malloc);

} // namespace
