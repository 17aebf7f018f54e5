/*
 * Measures the drawing primitives of vgl: fills, picture copies, a nine-part panel, bitmap text
 * and set operations on regions of rectangles. The pixel benchmarks prepare their pictures before
 * the loop, draw into a target of 796 x 600 and then pass the pixels of one iteration to
 * pixelRate. Source pictures come from randomPixels, whose fixed seed gives each run the same
 * data. Where kernels are compared, a benchmark argument goes through kernelsFor and the result is
 * set on the target before drawing. The region benchmarks take their operands from grid and report
 * rates of operations or rectangles instead.
 */
#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

namespace pixels = vgl::pixels;

// A back buffer the size of the main panel.
constexpr int kWidth = 796;
constexpr int kHeight = 600;

// Call it after the timing loop, when the iteration count is final. The library divides the total
// by the measured time: 477600 pixels over 1000 iterations make 477.6 Mpx, which in half a second
// is 955.2 Mpx/s.
void pixelRate(benchmark::State& state, double pixelsPerIteration)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(pixelsPerIteration * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

std::vector<uint32_t> randomPixels(size_t count, bool translucent)
{
    std::mt19937 random(1);
    std::vector<uint32_t> out(count);
    for (uint32_t& p : out) {
        // Skin pictures: mostly opaque or empty, with anti-aliased edges.
        const uint32_t pick = random() % 8;
        // Of the eight picks, 0 to 2 give alpha 255, 3 to 5 give 0, and 6 and 7 draw a random
        // alpha, so about a quarter of the pixels need real blending.
        const uint32_t alpha = !translucent ? 255 : pick < 3 ? 255 : pick < 6 ? 0 : random() & 255;
        // The colour is random whatever the alpha and is not scaled by it, so even empty pixels
        // carry colour bits.
        p = alpha << 24 | (random() & 0xffffff);
    }
    return out;
}

// 0 plain, 1 SSE2, 2 AVX2 (the plain ones where the processor lacks them).
const pixels::Kernels& kernelsFor(int64_t which)
{
    const pixels::Kernels* k = which == 1 ? pixels::sse2Kernels() : which == 2 ? pixels::avx2Kernels() : nullptr;
    return k ? *k : pixels::plainKernels();
}

// Arguments: run length, kernel set. The picture fills the
// same number of pixels in runs of that length.
void BM_FillBlended(benchmark::State& state)
{
    const int run = int(state.range(0));
    vgl::Picture p;
    p.resize(kWidth, kHeight, true);
    p.setKernels(kernelsFor(state.range(1)));
    const int rows = kHeight;
    for (auto _ : state) {
        // The alpha byte 0x80 is neither empty nor opaque, so the fill has to mix with what is
        // already there.
        p.fillAreaUC(0, 0, run, rows, 0x80336699);
        benchmark::ClobberMemory();
    }
    // The pixel count grows with the run, 2400 for a run of 4 and 477600 for the full width; the
    // rate makes them comparable.
    pixelRate(state, double(run) * rows);
    // The label names the set really in use, which shows when a request for 1 or 2 fell back to
    // the plain kernels.
    state.SetLabel(kernelsFor(state.range(1)).name);
}
BENCHMARK(BM_FillBlended)->ArgsProduct({{1, 4, 8, 32, kWidth}, {0, 1, 2}});

void BM_FillOpaque(benchmark::State& state)
{
    vgl::Picture p;
    p.resize(kWidth, kHeight, true);
    for (auto _ : state) {
        // One column short of the full width, so the rows are not filled from edge to edge; the
        // rate below counts the same 795 columns.
        p.fillArea(0, 0, kWidth - 1, kHeight, 0xff336699);
        benchmark::ClobberMemory();
    }
    pixelRate(state, double(kWidth - 1) * kHeight);
}
BENCHMARK(BM_FillOpaque);

// Copies of a skin-sized picture (a 64 x 64 tile) over the back buffer.
void copyTiles(benchmark::State& state, bool transparent)
{
    const int tile = int(state.range(0));
    vgl::Picture target;
    target.resize(kWidth, kHeight, true);
    // The opaque copies are registered with a single argument, so range(1) may be read only for
    // the transparent ones.
    const pixels::Kernels& kernels = kernelsFor(transparent ? state.range(1) : 0);
    target.setKernels(kernels);
    vgl::Picture source;
    source.resize(tile, tile, true);
    const std::vector<uint32_t> px = randomPixels(size_t(tile) * tile, transparent);
    std::copy(px.begin(), px.end(), source.pixels());
    source.setTransparent(transparent);
    // Whole tiles only, so no copy crosses the target's edge. A tile of 64 gives 12 across and 9
    // down, 442368 pixels, and the strip left over is neither drawn nor counted.
    const int across = kWidth / tile, down = kHeight / tile;
    for (auto _ : state) {
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                target.copyAreaUC(x * tile, y * tile, tile, tile, source, 0, 0);
        benchmark::ClobberMemory();
    }
    pixelRate(state, double(across) * down * tile * tile);
    if (transparent)
        state.SetLabel(kernels.name);
}

void BM_CopyBlended(benchmark::State& state) { copyTiles(state, true); }
BENCHMARK(BM_CopyBlended)->ArgsProduct({{4, 8, 64, 256}, {0, 1, 2}});

void BM_CopyOpaque(benchmark::State& state) { copyTiles(state, false); }
BENCHMARK(BM_CopyOpaque)->Arg(8)->Arg(64)->Arg(256);

// A nine-part panel over the whole back buffer.
void BM_NinePart(benchmark::State& state)
{
    vgl::Picture target;
    target.resize(kWidth, kHeight, true);
    vgl::Picture frame;
    frame.resize(32, 32, true);
    const std::vector<uint32_t> px = randomPixels(32 * 32, true);
    std::copy(px.begin(), px.end(), frame.pixels());
    frame.setTransparent(true);
    frame.setTopBottomBorders(true);
    frame.setLeftRightBorders(true);
    // The four setters share one signature, so a loop over member pointers gives each border 6
    // pixels, leaving a centre of 20 x 20 in the 32 x 32 frame.
    for (auto set : {&vgl::Picture::setBorderTop, &vgl::Picture::setBorderBottom, &vgl::Picture::setBorderLeft,
                     &vgl::Picture::setBorderRight})
        (frame.*set)(6);
    for (auto _ : state) {
        target.drawNinePart({0, 0, kWidth, kHeight}, frame, 0);
        benchmark::ClobberMemory();
    }
    pixelRate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_NinePart);

// Text of 40 characters from a marker-row strip of 7-pixel glyphs.
void BM_DrawText(benchmark::State& state)
{
    vgl::Picture strip;
    const int cell = 7, height = 13;
    // The extra row on top holds the markers, above 13 rows of glyph pixels; 256 cells of 7 make
    // the strip 1792 wide.
    strip.resize(256 * cell, height + 1, true);
    const std::vector<uint32_t> px = randomPixels(size_t(256) * cell * (height + 1), true);
    std::copy(px.begin(), px.end(), strip.pixels());
    // The random fill also reached the marker row, where its pixels could pass for markers, so the
    // row is cleared before one marker is set at the first column of each cell. Character 65 gets
    // its marker at column 455.
    std::fill(strip.row(0), strip.row(0) + 256 * cell, 0u);
    for (int c = 0; c < 256; ++c)
        strip.row(0)[c * cell] = 0xffffffff;
    strip.setTransparent(true);
    vgl::BitmapFontRenderer font;
    font.setPicture(&strip);
    vgl::Picture target;
    target.resize(kWidth, kHeight, true);
    const char* text = "Cutoff 1.20 kHz  Resonance 35 %  Drive 3";
    for (auto _ : state) {
        font.drawText(target, 10, 10, 0, 0, 400, 20, text, false);
        benchmark::ClobberMemory();
    }
    // The 40 is the length of the text, spaces included, and has to change with it.
    state.counters["glyphs/s"] = benchmark::Counter(40.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawText);

// Regions of about 1000 rectangles: a grid of small squares, as a form with
// many dirty controls gives, against a second grid shifted by half a cell.
vgl::Region grid(int cells, int size, int gap, int offset)
{
    vgl::Region r;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            const int left = offset + x * (size + gap), top = offset + y * (size + gap);
            // With size 10, gap 4 and offset 5, cell x = 2, y = 1 becomes left 33, top 19, right
            // 43, bottom 29. A gap above zero keeps neighbours from touching, so they stay
            // separate rectangles.
            r.unite({left, top, left + size, top + size});
        }
    return r;
}

template <class Op>
void regionOp(benchmark::State& state, Op op)
{
    const vgl::Region a = grid(32, 10, 4, 0);  // 1024 rectangles
    // On each axis the first square of b spans 5 to 15, overlapping a's 0 to 10 by 5 and a's next,
    // 14 to 24, by 1. An inner square of b therefore cuts four squares of a.
    const vgl::Region b = grid(32, 10, 4, 5);
    // Kept across iterations, so each call gets the previous outcome as its target, and the
    // counter below reads the last one.
    vgl::Region result;
    for (auto _ : state) {
        op(result, a, b);
        benchmark::DoNotOptimize(result);
    }
    state.counters["rects in"] = double(a.rectCount());
    state.counters["rects out"] = double(result.rectCount());
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

using RegionOp = void (*)(vgl::Region&, const vgl::Region&, const vgl::Region&);
// The cast picks the static overload with three regions; grid calls another one that takes a
// rectangle.
void BM_RegionUnite(benchmark::State& state) { regionOp(state, RegionOp(&vgl::Region::unite)); }
void BM_RegionIntersect(benchmark::State& state) { regionOp(state, RegionOp(&vgl::Region::intersect)); }
void BM_RegionSubtract(benchmark::State& state) { regionOp(state, RegionOp(&vgl::Region::subtract)); }
BENCHMARK(BM_RegionUnite);
BENCHMARK(BM_RegionIntersect);
BENCHMARK(BM_RegionSubtract);

// Building a 1000-rectangle region one invalidated rectangle at a time.
void BM_RegionBuild(benchmark::State& state)
{
    for (auto _ : state) {
        vgl::Region r = grid(32, 10, 4, 0);
        benchmark::DoNotOptimize(r);
    }
    // 1024 is the 32 x 32 cells built above and must follow that argument.
    state.counters["rects/s"] = benchmark::Counter(1024.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionBuild);

} // namespace
