// Copies of a form window's back buffer to the screen: a whole 796 x 600
// panel and a small changed area, through shared memory and through plain
// XPutImage. Needs an X server in $DISPLAY (Xvfb will do).
#include "platform/X11Display.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times one image copy per iteration, over either transfer path and at three sizes. Each benchmark
// is a thin call into blit(), which takes the window shared by the whole process from
// benchWindow(), selects the path and then measures putImage together with the sync after it. The
// path is a setting of the shared display, so blit() sets it before the loop and turns shared
// memory back on afterwards.
constexpr int32_t kWidth = 796;
constexpr int32_t kHeight = 600;

platform::X11WindowId benchWindow()
{
    static platform::X11WindowId window = 0;
    // A window made once is handed to later benchmarks as it is. If the display does not open,
    // window stays 0, so the next benchmark tries again.
    if (window || !platform::X11Display::open(nullptr))
        return window;
    platform::X11Display* display = platform::X11Display::instance();
    platform::WindowRequest request;
    request.width = kWidth;
    request.height = kHeight;
    request.overrideRedirect = true;
    window = display->createWindow(request);
    display->showWindow(window, true);
    display->sync();
    return window;
}

void blit(benchmark::State& state, bool sharedMemory, int32_t side)
{
    const platform::X11WindowId window = benchWindow();
    if (!window) {
        state.SkipWithError("no X server in $DISPLAY");
        return;
    }
    platform::X11Display* display = platform::X11Display::instance();
    // A first "no" is not final: shared memory is asked for and queried once more before the run
    // is skipped.
    if (sharedMemory && !display->hasSharedMemory()) {
        display->useSharedMemory(true);
        if (!display->hasSharedMemory()) {
            state.SkipWithError("the server has no shared memory");
            return;
        }
    }
    display->useSharedMemory(sharedMemory);
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0xff232730);
    // A side of 0 stands for the whole panel, any other value for a square.
    const int32_t w = side ? side : kWidth;
    const int32_t h = side ? side : kHeight;
    for (auto _ : state) {
        // The remainder keeps the area inside the window: a width of 40 gives 100 % 757 = 100, the
        // full width gives 100 % 1 = 0.
        display->putImage(window, pixels.data(), kWidth, kWidth, kHeight, 100 % (kWidth - w + 1),
                          100 % (kHeight - h + 1), 0, 0, w, h);
        display->sync(); // count the server's work too
    }
    display->useSharedMemory(true);
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h); // pixels
}

void BM_BlitFullSharedMemory(benchmark::State& state) { blit(state, true, 0); }
void BM_BlitFullPlain(benchmark::State& state) { blit(state, false, 0); }
void BM_BlitSmallSharedMemory(benchmark::State& state) { blit(state, true, 40); }
void BM_BlitMediumSharedMemory(benchmark::State& state) { blit(state, true, 128); }
void BM_BlitMediumPlain(benchmark::State& state) { blit(state, false, 128); }
void BM_BlitSmallPlain(benchmark::State& state) { blit(state, false, 40); }

} // namespace

BENCHMARK(BM_BlitFullSharedMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitFullPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitSmallSharedMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitSmallPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitMediumSharedMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitMediumPlain)->Unit(benchmark::kMicrosecond);
