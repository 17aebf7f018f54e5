// The effect panels' response curves while a cutoff is dragged: each step
// is one mouse move on the master filter's handle (the parameters set, the
// fields filled) or one cutoff knob change of the group filter, followed by
// the panel's redraw with its curve from the filter's own design.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectInsertPanels.h"
#include "DorvelUI/Effects/EffectMasterFilterPanel.h"
#include "DorvelUI/Effects/EffectsForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/InstrumentParameters.h"
#include "gp/SettingsStore.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/GuiEvents.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"

#include <benchmark/benchmark.h>

using namespace dorvel;

namespace {

// A main panel over an engine with one instrument, as the program has it.
struct CurveScene {
    // The steps build on each other: the context is opened before the panel receives it, and the
    // zone is published before the instrument is converted. The refresh comes last, once panel and
    // editor are connected.
    CurveScene()
    {
        registerApplicationKinds();
        createSettingsStore("ZVL Gustwhirler Bench");
        context.open(1, 1);
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.publish();
        rig.editor->patchFiles().convertToFeatureSet(0);
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        panel.refresh(kRefreshAll);
    }
    ~CurveScene() { destroySettingsStore(); }

    // Members are destroyed in reverse order, so the panel goes before the rig and the context it
    // was connected to.
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
};

void BM_MasterFilterHandleDrag(benchmark::State& state)
{
    CurveScene scene;
    const auto type = int32_t(state.range(0));
    InstrumentParameters& p = scene.rig.editor->parameters();
    // BM_GroupFilterCutoffKnob writes the same two parameters with 0 as the fifth argument, where
    // the master filter has -1.
    p.set(0, 185, 0, -1, -1, 0);
    p.set(0, 184, uint32_t(type), -1, -1, 0);
    MasterFilterPanel* master = scene.panel.effectsForm()->masterFilterPanel();
    master->refresh();
    vgl::Picture picture;
    picture.resize(253, 116, true);
    const vgl::Region all(vgl::Rect{0, 0, 253, 116});
    // One draw before the loop keeps the cost of a first draw out of the timing.
    master->draw(picture, all);
    std::array<int32_t, MasterFilterPanel::kCurveColumns> heights{};
    std::array<MasterFilterPanel::Handle, 3> handles{};
    int32_t count = 0;
    master->computeCurve(heights, handles, count);
    const vgl::Rect area = master->controlById(MasterFilterPanel::kCurveArea)->rect();
    // Handle positions count from the area's left edge and upwards from its bottom, hence the
    // subtraction from y2. The 2 pixels move the press off the exact handle position: a handle at
    // 50, 40 is pressed at x1 + 52, y2 - 38.
    vgl::MouseButtonEvent press{area.x1 + handles[0].x + 2, area.y2 - handles[0].y + 2, 0, vgl::kButtonLeft,
                                vgl::kActionPressed};
    // Without a grabbed handle the moves would drag nothing and the loop would time little more
    // than redraws, so the run is reported as skipped.
    if (!master->routeMouseEvent(vgl::kMouseButton, &press) || master->draggedHandle() < 0) {
        state.SkipWithError("no handle to drag");
        return;
    }
    // Drives a triangle wave with a period of 220 steps. The offset from the area's left edge runs
    // from 30 at step 0 to 139 at step 109, is 140 at step 110, and falls to 31 at step 219, so
    // each move differs from the last by one pixel.
    int32_t step = 0;
    for (auto _ : state) {
        // Across the curve and back, a pixel a move.
        const int32_t x = area.x1 + 30 + (step % 220 < 110 ? step % 110 : 110 - step % 110);
        vgl::MouseMoveEvent move{x, area.y2 - 20, 0};
        master->routeMouseEvent(vgl::kMouseMove, &move);
        master->draw(picture, all);
        benchmark::DoNotOptimize(picture.pixels());
        ++step;
    }
    state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Counting thousandths of a change makes the inverted rate come out in milliseconds: 2000
    // changes in 1 s count as 2 and give 0.5.
    state.counters["ms_per_change"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MasterFilterHandleDrag)->Arg(6)->Arg(7)->Arg(8)->Arg(18)->Unit(benchmark::kMicrosecond);

// Sends the change straight to the panel's event handler instead of routing mouse events, so
// finding the control under the mouse is not part of the time.
void BM_GroupFilterCutoffKnob(benchmark::State& state)
{
    CurveScene scene;
    InstrumentParameters& p = scene.rig.editor->parameters();
    p.set(0, 185, 0, -1, 0, 0);
    p.set(0, 184, uint32_t(state.range(0)), -1, 0, 0);
    FilterPanel* filter = scene.panel.effectsForm()->filterPanel();
    filter->refresh();
    vgl::Picture picture;
    picture.resize(178, 116, true);
    const vgl::Region all(vgl::Rect{0, 0, 178, 116});
    auto* knob = static_cast<vgl::Selector*>(filter->controlById(FilterPanel::kCutoffKnob));
    int32_t step = 0;
    for (auto _ : state) {
        // Runs through 128 positions from 0 to 1 inclusive, then jumps back: step 127 gives 1 and
        // step 128 gives 0.
        const float position = float(step % 128) / 127.0f;
        // The knob and the change record carry the same position, so the panel sees one value
        // whichever it reads.
        knob->setValue(position);
        vgl::Selector::Change change{0, nullptr, 0, position};
        filter->onControlEvent(FilterPanel::kCutoffKnob, vgl::kCommit, &change);
        filter->draw(picture, all);
        benchmark::DoNotOptimize(picture.pixels());
        ++step;
    }
    state.counters["ms_per_change"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroupFilterCutoffKnob)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
