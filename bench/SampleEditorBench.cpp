// Painting the sample editor over a stereo 16-bit sample of one or ten
// minutes: one whole paint of the editor (the engine's columns, the layers
// and the ruler) at the fit, at 64 and at 1 frame per pixel, with the
// continuous zoom and with the power-of-two zoom that reads the overview.
// The bar is 5 ms per paint at the fit; the time per iteration is one paint.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/SampleEditor/SampleEditor.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/Zone.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace dorvel;

namespace {

enum Zoom : int64_t { kFit = 0, kOneTo64 = 64, kOneToOne = 1 };

struct EditorRig {
    explicit EditorRig(int32_t minutes, bool log2)
    {
        registerApplicationKinds();
        context.open(1, 1);
        appSettings().useLog2Zoom = log2;
        const int32_t frames = minutes * 60 * 44100;
        zone = rig.addZone(0,
                           rig.makeFormatSample(16, 2, frames,
                                                [](int c, int f) { return float(std::sin(f * (c ? 0.001 : 0.0013))); }),
                           0, 127);
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        editor = dynamic_cast<SampleEditor*>(panel.sourceForm()->sampleEditor());
        editor->resetView();
        picture.resize(796, 227, true);
    }
    ~EditorRig() { appSettings().useLog2Zoom = false; }

    void zoomTo(int64_t framesPerPixel)
    {
        if (framesPerPixel == kFit)
            return;
        if (appSettings().useLog2Zoom)
            zone->viewZoomExponent = int32_t(std::log2(double(framesPerPixel)));
        else
            zone->viewFramesPerPixel = float(framesPerPixel);
        // Somewhere in the middle of the sample.
        editor->setScrollOffset(-int32_t(zone->sample->frameCount / framesPerPixel / 2), editor->scrollY());
    }

    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    Zone* zone = nullptr;
    SampleEditor* editor = nullptr;
    vgl::Picture picture;
};

void paintEditor(benchmark::State& state, bool log2)
{
    EditorRig rig(int32_t(state.range(0)), log2);
    rig.zoomTo(state.range(1));
    for (auto _ : state) {
        rig.editor->draw(rig.picture);
        benchmark::ClobberMemory();
    }
}

void BM_SampleEditorPaintLinear(benchmark::State& state)
{
    paintEditor(state, false);
}

void BM_SampleEditorPaintPowerOfTwo(benchmark::State& state)
{
    paintEditor(state, true);
}

} // namespace

BENCHMARK(BM_SampleEditorPaintLinear)
    ->ArgsProduct({{1, 10}, {kFit, kOneTo64, kOneToOne}})
    ->ArgNames({"minutes", "zoom"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleEditorPaintPowerOfTwo)
    ->ArgsProduct({{1, 10}, {kFit, kOneTo64, kOneToOne}})
    ->ArgNames({"minutes", "zoom"})
    ->Unit(benchmark::kMillisecond);
