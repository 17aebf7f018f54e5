// The modulation editor's curves: the AHDSR and DBD envelopes and the two
// LFOs as the engine's own modulator objects play them.
#include "DorvelUI/Modulation/ModulationForm.h"

#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Modulation/ModulatorPreview.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/Selector.h"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

// The column's top pixel in the line colour; a clipped fill blends it.
void markPixel(vgl::Picture& picture, int32_t x, int32_t y)
{
    picture.fillArea(x, y, 1, 1, kGuiColour2);
}

} // namespace

// The product is cut toward zero and held within the height on either side: 0.5 over 25 pixels is
// 12.5 and gives 12. A NaN or infinite product counts as 0, because converting it to an integer
// would be undefined.
int32_t ahdsrColumnHeight(float value, int32_t height)
{
    const double h = std::trunc(double(height) * double(value));
    return int32_t(std::clamp(std::isfinite(h) ? h : 0.0, double(-height), double(height)));
}

// A full swing is half the height. At height 40, 1 gives 20, while -1 gives -20 and is held to
// -19: drawLfo puts its mark at centre - v, and 19 below the centre is the area's last row.
int32_t lfoColumnHeight(float value, int32_t height)
{
    const int32_t half = height / 2;
    const double v = std::trunc(double(height) * double(value) * 0.5);
    return int32_t(std::clamp(std::isfinite(v) ? v : 0.0, double(1 - half), double(half)));
}

// A knob that is not bound counts as 0, so the curves can be computed without it.
float ModulationForm::knobPlace(int32_t controlId) const
{
    const auto* knob = parameterControl<vgl::Selector>(controlId);
    return knob ? knobPosition(*knob) : 0.0f;
}

// The AHDSR and LFO curves go over what the base form has painted, so they follow it. The LFO
// curves read their modulator and need an active section; the AHDSR curve is built from the knobs'
// places.
bool ModulationForm::draw(vgl::Picture& picture, const vgl::Region& region)
{
    // The scope draws the DBD values with the controls, so they come first.
    if (currentSlot() >= 0 && !isPanelInactive())
        computeDbd();
    const bool drawn = EditorForm::draw(picture, region);
    if (currentSlot() < 0)
        return drawn;
    if (region.classifyRect(curveArea(kAhdsr)) != vgl::Region::Classification::Outside)
        drawAhdsr(picture);
    for (int32_t section : {kLfo1, kLfo2})
        if (region.classifyRect(curveArea(section)) != vgl::Region::Classification::Outside
            && isSectionActive(section))
            drawLfo(picture, section);
    return drawn;
}

void ModulationForm::drawAhdsr(vgl::Picture& picture) const
{
    const vgl::Rect area = curveArea(kAhdsr);
    if (area.isEmpty())
        return;
    AhdsrPreviewKnobs knobs;
    // The curve knob's value is the one its mapping gives at its place.
    ParameterMapping curve;
    curve.resetFromTable(ParameterId::atkCurve);
    curve.currentPosition = knobPlace(kCurveKnob);
    knobs.attackCurve = curve.mappedValue();
    knobs.attack = knobPlace(kAttackKnob);
    knobs.hold = knobPlace(kHoldKnob);
    knobs.decay = knobPlace(kDecayKnob);
    knobs.sustain = knobPlace(kSustainKnob);
    knobs.release = knobPlace(kReleaseKnob);
    float columns[kAhdsrPreviewColumns];
    ahdsrPreview(knobs, columns);
    const int32_t height = int32_t(area.height());
    // A wider area stays without a curve on its right, and a narrower one cuts off the curve's
    // end.
    const int32_t count = int32_t(std::min<int64_t>(area.width(), kAhdsrPreviewColumns));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t h = ahdsrColumnHeight(columns[i], height);
        // A column without height gets no mark either, unlike in drawLfo.
        if (h <= 0)
            continue;
        picture.drawVLine(area.x1 + i, area.y2 - h, h, kGuiColour1);
        markPixel(picture, area.x1 + i, area.y2 - h);
    }
}

// The two decays come from the knobs' places and the modulator is passed along with them, giving
// one value per scope column.
void ModulationForm::computeDbd()
{
    const InternalModulator* m = modulator(kDbd);
    if (!mDbdScope || !m || mDbdValues.empty())
        return;
    const int32_t height = int32_t(mDbdScope->rect().height());
    dbdPreview(*m, knobPlace(kDecay1Knob), knobPlace(kDecay2Knob), mDbdValues.data(), int(mDbdValues.size()), height);
    mDbdScope->setValues(mDbdValues.data(), mDbdValues.size());
}

void ModulationForm::drawLfo(vgl::Picture& picture, int32_t section) const
{
    const vgl::Rect area = curveArea(section);
    const InternalModulator* m = modulator(section);
    if (area.isEmpty() || !m)
        return;
    const MainPanel* panel = mainPanel();
    // Without a panel or an engine the rate is worked out with a tempo of 0.
    const float tempo = panel && panel->engine() ? panel->engine()->songTempo() : 0.0f;
    float points[kLfoPreviewPoints];
    lfoPreview(m->lfo.waveform, m->normalisedRate, m->frequencyNoteValue.rateFactor(m->frequency, tempo, 0.02f, 210.0f),
               points);
    const int32_t height = int32_t(area.height());
    const int32_t centre = area.y2 - height / 2;
    const int32_t count = int32_t(std::min<int64_t>(area.width(), kLfoPreviewPoints));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = area.x1 + i;
        const int32_t v = lfoColumnHeight(points[i], height);
        // With v = 3 the line starts at centre - 3 and the mark covers its first pixel. With v =
        // -3 it starts at the centre, and the mark lands at centre + 3, just below its end. With v
        // = 0 there is only the mark.
        if (v >= 1)
            picture.drawVLine(x, centre - v, v, kGuiColour1);
        else if (v <= -1)
            picture.drawVLine(x, centre, -v, kGuiColour1);
        markPixel(picture, x, centre - v);
    }
}

} // namespace dorvel
