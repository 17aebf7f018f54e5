// Painting whole forms of skinned controls: a full redraw of an 800 x 600
// panel with 100 controls, and the typical tick where a few controls
// changed. The bar for the full redraw is 2 ms on one core.
#include "support/GalleryForm.h"

#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;
constexpr size_t kControls = 100;

struct Panel {
    Panel()
    {
        context.open(1, 1);
        controls = gallery::buildGrid(form, context, kWidth, kHeight, kControls);
        back.resize(kWidth, kHeight, true);
        vgl::Region ignored;
        form.takeUpdateRegion(ignored);
    }
    vgl::ResourceContext context;
    vgl::Form form;
    vgl::Picture back;
    size_t controls = 0;
};

void BM_FormFullRedraw(benchmark::State& state)
{
    Panel panel;
    const vgl::Region all(vgl::Rect{0, 0, kWidth, kHeight});
    for (auto _ : state) {
        panel.form.invalidateAll();
        vgl::Region region;
        panel.form.takeUpdateRegion(region);
        panel.form.draw(panel.back, region);
        benchmark::ClobberMemory();
    }
    state.counters["controls"] = double(panel.form.controls().size());
    state.counters["Mpx/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormFullRedraw)->Unit(benchmark::kMicrosecond);

// Two meters, a knob and a value field change between ticks: only their
// rectangles are repainted.
void BM_FormTickFewChanged(benchmark::State& state)
{
    Panel panel;
    std::vector<vgl::LevelMonitor*> meters;
    std::vector<vgl::Selector*> knobs;
    std::vector<vgl::ValueEdit*> fields;
    for (vgl::Control* c : panel.form.controls()) {
        if (auto* m = dynamic_cast<vgl::LevelMonitor*>(c); m && meters.size() < 2)
            meters.push_back(m);
        if (auto* k = dynamic_cast<vgl::Selector*>(c); k && knobs.empty() && k->frameMode())
            knobs.push_back(k);
        if (auto* v = dynamic_cast<vgl::ValueEdit*>(c); v && fields.empty())
            fields.push_back(v);
    }
    uint32_t tick = 0;
    for (auto _ : state) {
        ++tick;
        for (vgl::LevelMonitor* m : meters)
            m->setLevel(tick * 37 % 256);
        knobs[0]->setValue(float(tick % 100) / 100.0f);
        fields[0]->setValue(20.0f + float(tick % 1000));
        vgl::Region region;
        panel.form.takeUpdateRegion(region);
        panel.form.draw(panel.back, region);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormTickFewChanged)->Unit(benchmark::kMicrosecond);

} // namespace
