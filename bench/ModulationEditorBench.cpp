// The modulation editor while an envelope time is turned: each change is a
// knob commit (the parameter written into the group, the section refreshed)
// and the repaint of the envelope's curve, which runs an AHDSR envelope over
// its 173 columns. The bar is 1 ms per change on one core.
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Modulation/ModulationForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/ModulationSettings.h"
#include "gp/SettingsStore.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/GuiEvents.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"

#include <benchmark/benchmark.h>

namespace {

using dorvel::ModulationForm;

struct Editor {
    Editor()
    {
        dorvel::registerApplicationKinds();
        createSettingsStore("ZVL Gustwhirler Bench");
        context.open(1, 1);
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        Group& g = *rig.group(0);
        internalModulatorOn(g, 0, kModulatorEnvelope, kTargetVolume).bypass = false;
        rig.publish();
        rig.editor->rebuildGroupModules(0, 0);
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        form = dynamic_cast<ModulationForm*>(panel.paneForm(dorvel::MainPanel::kModulationPane));
        picture.resize(796, 95, true);
    }
    ~Editor() { destroySettingsStore(); }

    void turn(int32_t id, float position)
    {
        auto* knob = static_cast<vgl::Selector*>(form->controlById(id));
        knob->setValue(position);
        vgl::Selector::Change change{0, nullptr, 0, position};
        form->onControlEvent(id, vgl::kCommit, &change);
    }
    void repaint()
    {
        vgl::Region region;
        form->takeUpdateRegion(region);
        form->draw(picture, region);
    }

    vgl::ResourceContext context;
    EngineTestRig rig;
    dorvel::MainPanel panel;
    ModulationForm* form = nullptr;
    vgl::Picture picture;
};

// Knob commit and repaint, the attack, decay and release in turn.
void BM_EnvelopeTimeChange(benchmark::State& state)
{
    Editor editor;
    const int32_t knobs[] = {ModulationForm::kAttackKnob, ModulationForm::kDecayKnob, ModulationForm::kReleaseKnob};
    int n = 0;
    for (auto _ : state) {
        editor.turn(knobs[n % 3], float((n * 37) % 128) / 127.0f);
        editor.repaint();
        ++n;
        benchmark::ClobberMemory();
    }
    state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnvelopeTimeChange)->Unit(benchmark::kMicrosecond);

// The curve's repaint alone.
void BM_EnvelopeCurveRepaint(benchmark::State& state)
{
    Editor editor;
    editor.turn(ModulationForm::kAttackKnob, 0.5f);
    const vgl::Region area(editor.form->curveArea(ModulationForm::kAhdsr));
    for (auto _ : state) {
        editor.form->draw(editor.picture, area);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EnvelopeCurveRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
